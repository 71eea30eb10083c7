#pragma once

#include "core/data_source.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirast {

// One data source over the sources of several devices: merged channel list,
// per-channel calls routed to the owning device, a common time base and one
// read() for all. With several devices each has its own reader thread
// feeding a bounded queue; read() serves the queues in turn.
class SourceGroup : public DataSource {
public:
    using Clock = std::chrono::steady_clock;
    // Reads the steady clock; called from the threads that start the devices.
    using SteadyNow = std::function<Clock::time_point()>;
    using Sources = std::vector<std::unique_ptr<DataSource>>;

    static constexpr std::size_t kMaxQueuedBatches = 4096;
    static constexpr std::size_t kMaxBatchesPerRead = 32;
    static constexpr std::chrono::milliseconds kReadWait{20};

    // Takes the sources over; fails with std::invalid_argument when they are
    // empty or share a channel, clock, device or group identity.
    explicit SourceGroup(Sources sources, SteadyNow now = {});
    // Stops the group; a device's failing stop() is swallowed here.
    ~SourceGroup() override;

    SourceGroup(const SourceGroup&) = delete;
    SourceGroup& operator=(const SourceGroup&) = delete;

    ChannelList channels() const override;
    DataSource& calibrationSource(const std::string& id) override;
    const DataSource& calibrationSource(const std::string& id) const override;

    void configure(const std::string& id, const InputSettings& settings) override;
    void configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range) override;
    void configureBridgeExcitation(const std::string& id, double volts) override;
    void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                         std::optional<std::uint32_t> serial) override;

    bool supportsExcitationPreheat() const override;
    bool excitationPreheatEnabled() const override;
    void setExcitationPreheat(bool on) override;

    void start() override;
    SampleBlocks read() override;
    // Stops every device even when some fail, then rethrows the first failure.
    void stop() override;
    // Every device's final blocks, on the group's time base, once after a
    // stop: with several devices each member's batches still queued at the
    // stop come first, so that its last frames follow its other samples
    // without a hole. Members follow one another in the group's order; each
    // keeps its own sample indices, so devices whose last frames differ in
    // length stay aligned by index. Nothing after a failed acquisition.
    SampleBlocks takeFinalBlocks() override;
    // The first member's fault that no read threw, naming that member as
    // failed; every member's is taken.
    std::string takeFaultAtStop() override;
    std::string streamDamage() const override;
    // The member whose start, read or stop threw the failure the group
    // handed out first since its last start; empty when that failure was the
    // group's own (its queue overflowed).
    std::string failedDevice() const override;

    // The channels the group would have after changeDevices(added, removed);
    // validates and changes nothing.
    ChannelList previewChange(const Sources& added, const std::vector<std::string>& removedDeviceIds) const;
    // Removes the sources of the given devices and appends `added`, whose
    // pointers are moved out only when the change succeeds.
    // With `leaving`, the removed sources are moved there.
    void changeDevices(Sources&& added, const std::vector<std::string>& removedDeviceIds, Sources* leaving = nullptr);

    // The earliest device start time of the current or last acquisition.
    Clock::time_point groupStartTime() const { return groupStartTime_; }
    // Seconds by which each device's timestamps are moved onto that time base.
    const std::vector<double>& clockOffsets() const { return clockOffsets_; }
    std::size_t sourceCount() const { return sources_.size(); }

private:
    using Batch = SampleBlocks;

    void startOne();
    void startConcurrently();
    // With `failedMember`, tells the index of the member whose stop threw
    // the failure returned. With `keepTails`, the batches still queued and
    // the members' final blocks are kept for takeFinalBlocks().
    std::exception_ptr stopAll(std::size_t* failedMember = nullptr, bool keepTails = false);
    void keepTailsLocked();
    void readerLoop(std::size_t index);
    void keepReaderFailure(std::size_t index, bool overflow);
    SampleBlocks readQueued();
    void refuseWhileStarted() const;
    // Remembers the member (or none, for the group's own failure) behind the
    // first failure handed out since the start.
    void noteFailure(std::optional<std::size_t> member);
    void noteFailureLocked(std::optional<std::size_t> member);

    Sources sources_;
    // The device of each member, in the members' order.
    std::vector<std::string> memberDevices_;
    std::vector<double> clockOffsets_;
    Clock::time_point groupStartTime_{};
    std::size_t readCursor_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> readers_;
    SteadyNow now_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::deque<Batch>> queues_;
    // What takeFinalBlocks() hands out, already on the group's time base.
    SampleBlocks finalBlocks_;
    // Members a reader stopped after its last read, and their stops' failures.
    std::vector<bool> stoppedByReader_;
    std::vector<std::exception_ptr> stopFailures_;
    std::exception_ptr readerError_;
    // The reader whose failure readerError_ holds, or kNoReader for an overflow.
    static constexpr std::size_t kNoReader = static_cast<std::size_t>(-1);
    std::size_t failedReader_ = kNoReader;
    bool failureNoted_ = false;
    std::string failedDevice_;
};

} // namespace mirast
