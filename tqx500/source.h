#pragma once

#include "core/data_source.h"
#include "tqx500/device_link.h"
#include "tqx500/frame_timeline.h"
#include "tqx500/portable_calibration.h"
#include "tqx500/protocol.h"
#include "tqx500/sequence_tracker.h"
#include "tqx500/serial_endpoint.h"
#include "tqx500/source_clock.h"
#include "tqx500/transport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirast::tqx500 {

// One connected TQX500 as a data source: its bridge channel and, on firmware
// with electrical tables, the "/voltage" companion of device-computed
// nanovolts. Constructing it is the connection handshake; a Source exists
// only connected. start, read and stop run on the acquisition worker; every
// other operation on one other thread while no acquisition runs.
class Source : public DataSource {
public:
    // Identifies the device, checks its firmware and reads its state; throws
    // with the user text of the first failure.
    Source(std::unique_ptr<Transport> transport, SerialEndpoint endpoint, bool disambiguateBySerial,
           SourceClock clock = SourceClock::steady());
    // Stops a running acquisition with the plain stop and switches the
    // excitation off; device errors are swallowed.
    ~Source() override;

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    ChannelList channels() const override;

    void configure(const std::string& id, const InputSettings& settings) override;
    // Once the words went out, a failure other than the device's refusal
    // throws UnconfirmedWrite: the device may hold the new sensor.
    void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                         std::optional<std::uint32_t> sensorSerial) override;
    SensorProfile readSensorProfile() override;
    void saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t direction) override;
    std::vector<CalibrationPoint> recallCalibration() override;
    StoredCalibration readStoredCalibration() override;

    bool supportsTeds() const override { return true; }
    bool tedsPresent() const override { return status_.auxFlag; }
    TedsReadout readTeds() override;
    // Programs the sensor's TEDS memory and returns the verified read-out.
    TedsReadout writeTeds(std::span<const std::uint8_t> image);
    bool supportsPortableCalibration() const override { return hasPortableCalibration_; }
    std::optional<PortableLoadingCalibration> portableCalibration() const override { return portable_; }
    // An image that cannot be used reads as none, its problem kept as at
    // the connection.
    std::optional<PortableLoadingCalibration> readPortableCalibration() override;
    // Why the stored image was set aside at connection (a commit that failed
    // or is pending, a damaged or changing image); empty when it was not, and
    // again once a calibration has been saved.
    const std::string& portableCalibrationProblem() const { return portableProblem_; }
    bool supportsExcitationPreheat() const override { return hasElectricalTables_; }
    bool excitationPreheatEnabled() const override { return preheatEnabled_.load(); }
    void setExcitationPreheat(bool on) override;
    // A failure once the commit went out, other than the device refusing the
    // commit, throws UnconfirmedWrite: the device may hold the image.
    void savePortableCalibration(const PortableLoadingCalibration& calibration) override;

    // Service operations: the device's electrical tables, the bridge
    // excitation on its own and the device serial number.
    void writeElectricalBanks(const std::array<ElectricalBank, 2>& banks);
    void setCalibrationExcitation(bool on);
    // True when the excitation was kept on.
    bool stopCalibrationCapture(bool keepExcitation);
    void writeDeviceSerial(const std::string& serial);

    void start() override;
    // A frame that cannot be trusted, or a break in the byte stream, ends the
    // acquisition with its fault; the blocks of the good frames before it in
    // the same read are returned first and the fault is thrown by the next
    // read. A plain sample frame carries no check of its own: it is returned
    // only once the header right after it and the header after that one both
    // carry on from the frame before them, so the last two received wait for
    // the next reads, and those followed by a fault or a break are never
    // returned. The first frame returned after frames that were dropped
    // carries the gap flag.
    SampleBlocks read() override;
    // Never throws for the device. The plain sample frames still waiting are
    // kept for takeFinalBlocks() when the stop's own answer is cut right
    // where the last of them ended, or sample frames still on their way carry
    // the chain on; otherwise they are dropped. After a failure nothing more
    // is proved or delivered. Nothing that arrives after the stop is
    // delivered.
    void stop() override;
    SampleBlocks takeFinalBlocks() override;
    // A fault no read has thrown: one met after good frames in the last read,
    // or a jump in the numbers that nothing followed.
    std::string takeFaultAtStop() override;
    // The plain frames dropped for want of proof, and what the stop met on
    // the line.
    std::string streamDamage() const override;

    const SerialEndpoint& endpoint() const { return endpoint_; }
    const Version& version() const { return version_; }
    // Firmware that stores eleven loading-calibration points instead of ten.
    bool hasExtendedCalibration() const { return hasExtendedCalibration_; }
    const DeviceStatus& status() const { return status_; }

private:
    Frame request(std::uint8_t op, std::uint8_t expectedType, std::uint32_t a = 0, std::uint32_t b = 0,
                  std::uint32_t c = 0, std::chrono::milliseconds timeout = DeviceLink::kAnswerTimeout);
    // The requests of a goodbye (a stop, the excitation switched off as the
    // source goes): once one of them met a device that sent nothing at all
    // for its whole answer time, the rest share one brief wait, so that a
    // device that no longer answers holds its goodbye for about one answer
    // time, not for each request. Nested goodbyes are one.
    class Farewell {
    public:
        explicit Farewell(Source& source);
        ~Farewell();
        Farewell(const Farewell&) = delete;
        Farewell& operator=(const Farewell&) = delete;

    private:
        Source& source_;
        bool outermost_;
    };
    // Runs `step` (a read-back or an abandon) while a failure is on its way
    // to the caller; a failure of `step` itself is dropped, so the first
    // failure is the one the user sees.
    static void attemptAfterFailure(const std::function<void()>& step);

    // Handshake steps.
    void readIdentity();
    void buildIdentifiers(bool disambiguateBySerial);
    void readMeasurementTypes();
    void readElectricalTables();
    void buildVoltageDescriptor();

    void readSettings();
    void readSensor();
    ElectricalBank readElectricalBank(std::uint32_t bank);
    std::optional<PortableImage> readPortablePayload();
    void updateVoltageDescriptor();
    void updateChannelNameplateScale();

    // Configuration.
    void requireIdleChannel(const std::string& id) const;
    void sendInputSettings(const InputSettings& settings);
    DeviceCalibration readDeviceCalibration();
    void writeCalibrationPoints(const std::vector<CalibrationPoint>& points, std::uint8_t direction);
    void sendElectricalBanks(const std::array<ElectricalBank, 2>& banks);
    std::array<ElectricalBank, 2> awaitElectricalCommit();
    void switchExcitation(bool on);
    void checkPortableFits(const PortableLoadingCalibration& calibration) const;
    // Sets `commitSent` once the commit is on its way and the device has not refused it.
    void writePortableImage(const PortableImage& image, bool& commitSent);
    std::optional<PortableImage> awaitPortableCommit();
    void readTedsPages(TedsReadout& readout);

    // Acquisition.
    void startLocked();
    void stopLocked();
    bool preheatStop();
    void plainStop();
    SampleBlocks readFrames();
    void takeSampleFrames(SampleBlocks& blocks);
    void handleSampleFrame(const Frame& frame, SampleBlocks& blocks);
    std::uint32_t frameCount(const SampleFrame& frame) const;
    std::uint32_t checkHeader(const SampleFrame& frame);
    bool chainsToLast(const SampleFrame& next, std::uint32_t lost) const;
    bool countsAsProof(const SampleFrame& header) const;
    bool followsJump(const SampleFrame& next, std::uint32_t lost) const;
    void advanceChain(const SampleFrame& header, SampleBlocks& blocks);
    void deliver(std::shared_ptr<SampleBlock> block, SampleBlocks& blocks);
    bool isStopAnswer(const Frame& frame, std::uint16_t firstStopSequence) const;
    void proveHeldFramesAtStop(std::uint16_t firstStopSequence);
    void holdJump(const SampleFrame& frame, std::uint32_t lost, bool chained);
    void dropHeldFrames();
    std::string pendingFault();
    [[noreturn]] void settleJump(const Frame& next, bool afterForeignFrame, SampleBlocks& blocks);
    std::exception_ptr faultOfRead(std::exception_ptr fault, bool streamBroke);
    void checkFrameFormat(const SampleFrame& frame) const;
    void checkFrameCount(std::uint32_t count) const;
    std::shared_ptr<SampleBlock> sampleBlock(const SampleFrame& frame, std::uint32_t lost);
    void appendElectricalRuns(const SampleFrame& frame, const std::shared_ptr<SampleBlock>& block,
                              SampleBlocks& blocks) const;
    bool settlingPauseNeeded() const;
    void setAcquiring(bool on);

    DeviceLink link_; // owns the transport; destroyed last
    SerialEndpoint endpoint_;
    mutable std::mutex mutex_;
    Version version_;
    std::uint32_t firmware_ = 0;
    DeviceStatus status_;
    // A command to switch the excitation may have reached the device and no
    // status read since tells what it did: a goodbye switches it off, and the
    // next switch asks the device whatever it was before.
    bool excitationUnconfirmed_ = false;
    SensorDescriptor sensor_;
    // The start on the acquisition worker and a device job read the device's
    // settings and sensor into the descriptors while the controller copies
    // them on its own thread: those writes and channels() take this lock.
    mutable std::mutex descriptorMutex_;
    ChannelDescriptor descriptor_;
    ChannelDescriptor voltageDescriptor_;
    bool hasElectricalTables_ = false;
    bool hasPortableCalibration_ = false;
    std::optional<PortableLoadingCalibration> portable_;
    std::string portableProblem_;
    std::optional<std::string> tedsSerial_;
    std::array<ElectricalBank, 2> electricalBanks_{};

    SequenceTracker sequenceTracker_;
    // The fault of a frame met after good ones in the same read; thrown by
    // the next read (or by stop when no read follows).
    std::exception_ptr deferredFault_;
    // The plain sample frames received and not yet proved, oldest first, each
    // with the headers that carried the chain on after it.
    struct HeldFrame {
        std::shared_ptr<SampleBlock> block;
        unsigned headersAfter = 0;
    };
    std::vector<HeldFrame> held_;
    // The last sample frame handled, held back or jumped to: what the header
    // after it is checked against.
    struct FrameMark {
        std::uint32_t deviceTimeMs = 0;
        std::uint32_t count = 0;
    };
    std::optional<FrameMark> lastFrame_;
    // A frame other than a sample frame was cut since the last sample frame.
    bool foreignFrame_ = false;
    // Frames were dropped since the last block delivered.
    bool holeBefore_ = false;
    // A fault was thrown or held back: the stop proves and tells nothing more.
    bool failed_ = false;
    // The frames held back at the stop that the bytes after them proved
    // whole, until takeFinalBlocks().
    SampleBlocks finalBlocks_;
    // A fault the acquisition met that no read threw, until takeFaultAtStop().
    std::string faultAtStop_;
    // What the stop met on the line, and the plain frames dropped unproved
    // since the start; for reports.
    std::vector<std::string> stopDamage_;
    std::uint64_t framesDropped_ = 0;
    // A sequence jump in a plain frame on timed firmware whose header carried
    // on from the frame before it, until the header after it tells frames
    // lost by the device from a header read out of place.
    struct SequenceJump {
        std::uint32_t lost = 0;
        std::uint16_t sequence = 0;
        std::uint32_t deviceTimeMs = 0;
    };
    std::optional<SequenceJump> jump_;
    std::uint64_t streamIndex_ = 0;
    bool acquiring_ = false;
    bool hasTimedFrames_ = false;
    bool hasFixedGain_ = false;
    bool hasExtendedCalibration_ = false;
    std::atomic<bool> preheatEnabled_{false};
    bool inFarewell_ = false;
    bool farewellUnheard_ = false;
    SourceClock::TimePoint farewellDeadline_{};
    SourceClock::TimePoint lastSampleTime_{};
    SourceClock::TimePoint startTime_{};
    FrameTimeline timeline_;
};

// Writes the device serial over a bare transport, for a device that has no
// Source; returns the version read back.
Version writeFactoryDeviceSerial(Transport& transport, const std::string& serial);

} // namespace mirast::tqx500
