#pragma once

// A TQX500 as seen from its serial line: a byte-level state machine that
// takes host commands, answers them, and streams sample frames on its own
// millisecond clock. Transport-agnostic: the test (or an adapter) feeds the
// host's bytes to `receive`, moves time on with `advance` and collects what
// the device sent with `takeOutput`. Faults are armed by the test.
//
// Every public operation takes the emulator's own lock, so an adapter thread
// may pump bytes while the test arms faults.

#include "support/tqx500_wire.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirast::testing {

struct Tqx500EmulatorConfig {
    wire::Version version; // firmware version and identity
    wire::Status status;   // acquiring is cleared at power-up
    wire::MeasurementTypes measurementTypes;
    wire::Sensor sensor;
    std::uint32_t deviceClockMs = 1000; // device millisecond counter at power-up
    double clockRatio = 1.0;            // device milliseconds per host millisecond
    std::uint16_t firstFrameSequence = 0;
    std::int32_t nanovoltsPerCode = 29; // electrical value of a raw code
    // Raw code of sample n since the start of sampling; a default ramp when
    // empty. Called under the emulator's lock, so it must not call back.
    std::function<std::int32_t(std::uint64_t)> signal;
};

// How the device answers the next command of one op.
enum class Tqx500Answer {
    normal,
    silent,      // no answer at all
    reject,      // a 0x85 frame
    errorAck,    // a 0x81 frame with a non-zero error code
    ackThenData, // for data commands: an acknowledgement, then the data frame
    dataThenAck, // for data commands: the data frame, then a late acknowledgement
    ignored,     // for write commands: acknowledged, but nothing changes
    lostAfter,   // carried out, then the line hangs up before its answer leaves
    answerLost,  // carried out, its answer lost on the way; the line stays up
};

class Tqx500Emulator {
public:
    explicit Tqx500Emulator(Tqx500EmulatorConfig config = {});

    // Bytes the host wrote; whole 16-byte commands are executed at once.
    void receive(std::span<const std::uint8_t> bytes);
    // Moves host time on; the device clock follows at `clockRatio` and the
    // sample frames that fall due are queued.
    void advance(double hostMilliseconds);
    // Removes and returns up to `maxBytes` of what the device sent.
    wire::Bytes takeOutput(std::size_t maxBytes = SIZE_MAX);
    std::size_t pendingOutput() const;

    // The host's side notes the thread of each write it makes, where the
    // bytes reach the emulator on another thread (a pseudo-terminal's pump).
    // The in-process transport notes its writes itself.
    void noteHostWrite();
    // The threads of the host's writes, in order.
    std::vector<std::thread::id> hostWriteThreads() const;

    // What the device was told, in order.
    std::vector<wire::Command> commands() const;
    std::size_t commandCount(std::uint8_t op) const;

    // Faults.
    void script(std::uint8_t op, Tqx500Answer answer, std::uint8_t errorCode = 5);
    void setAnswering(bool answering);                // false: no command is answered
    void setStreaming(bool streaming);                // false: sampling goes on, frames are withheld
    // true: sampling goes on, frames are dropped before they are numbered, so
    // the stream resumes without a sequence gap but with its clock ahead.
    void setOutputPaused(bool paused);
    void dropNextFrames(std::size_t count);           // frames made and lost on the way
    void shiftNextSequence(std::int32_t delta);       // next sequence = previous + 1 + delta
    void shiftDeviceClock(std::int64_t milliseconds); // the reported counter jumps
    void markNextFramesInvalid(std::size_t count);
    void overrideValidMask(std::optional<std::uint16_t> mask);
    void injectUnknownFrame(std::uint8_t type = 0x42);
    void injectBytes(std::span<const std::uint8_t> bytes);
    void hangUp();
    // Device milliseconds the electrical-table and portable-image commits
    // stay pending (bank mode 1, chunk commit state 1) after their command.
    void setCommitLatency(double deviceMilliseconds);
    bool hungUp() const;
    // The last command got no answer (none given, or one lost on the way),
    // or found the portable image's commit still being stored, and the host
    // has written nothing since on a line still up: the host is waiting for
    // its time-out or its commit limit.
    bool keepsHostWaiting() const;

    // Device memory and state.
    void setStatus(const wire::Status& status);
    wire::Status status() const;
    wire::Sensor sensor() const;
    std::string deviceSerial() const;
    void setBanks(const std::array<wire::Bank, 2>& banks);
    std::array<wire::Bank, 2> banks() const;
    void setCalibration(const wire::Calibration& calibration);
    wire::Calibration calibration() const;
    void setTeds(const wire::TedsHeader& header, std::vector<std::uint8_t> memory);
    void setTedsError(std::uint8_t error); // answer op 5 with the 4-byte error frame
    std::vector<std::uint8_t> tedsMemory() const;
    void setPortableImage(std::optional<std::array<std::uint8_t, wire::kPortableImageSize>> image,
                          std::uint8_t commitState = 0);
    std::optional<std::array<std::uint8_t, wire::kPortableImageSize>> portableImage() const;
    std::uint64_t samplesSent() const;

private:
    struct CalibrationWrite {
        std::uint32_t count = 0;
        std::uint8_t direction = 0;
        std::vector<wire::PointPair> points;
    };
    struct PortableWrite {
        std::uint32_t crc = 0;
        std::array<std::uint8_t, wire::kPortableImageSize> image{};
    };
    struct Scripted {
        Tqx500Answer answer;
        std::uint8_t errorCode;
    };

    std::uint32_t firmware() const;
    bool electricalFirmware() const;
    bool supports(std::uint8_t op) const;
    void execute(const wire::Command& command);
    void answer(const wire::Command& command, std::uint8_t error);
    void answerData(const wire::Command& command, Tqx500Answer mode, const wire::Bytes& data);
    std::uint8_t apply(const wire::Command& command, wire::Bytes& data);
    std::uint8_t applySampling(const wire::Command& command);
    std::uint8_t applySettings(const wire::Command& command);
    std::uint8_t applyCalibration(const wire::Command& command);
    std::uint8_t applyElectrical(const wire::Command& command);
    std::uint8_t applyPortable(const wire::Command& command);
    std::uint8_t applyTeds(const wire::Command& command);
    std::uint8_t applyDeviceSerial(const wire::Command& command);
    wire::Bytes dataFor(const wire::Command& command);
    wire::Bytes tedsAnswer() const;
    wire::Bytes portableChunk(std::uint32_t index) const;
    void settleCommits();
    void startSampling();
    std::size_t samplesPerFrame() const;
    double sampleIntervalMs() const;
    void emitDueFrames();
    void emitFrame(std::size_t count);
    void emitBytes(const wire::Bytes& frame);

    mutable std::mutex mutex_;
    Tqx500EmulatorConfig config_;
    wire::Status status_;
    wire::Sensor sensor_;
    wire::Calibration calibration_;
    std::array<wire::Bank, 2> banks_;
    std::optional<std::array<wire::Bank, 2>> bankWrite_;
    std::optional<CalibrationWrite> calibrationWrite_;
    std::optional<PortableWrite> portableWrite_;
    std::optional<std::array<std::uint8_t, wire::kPortableImageSize>> portable_;
    std::uint8_t portableCommitState_ = 0;
    std::uint32_t portableSequence_ = 0;
    double commitLatencyMs_ = 0.0;
    std::optional<double> electricalDoneMs_;
    std::optional<double> portableDoneMs_;
    wire::TedsHeader tedsHeader_;
    std::vector<std::uint8_t> tedsMemory_;
    std::uint8_t tedsError_ = 2;
    std::vector<std::uint8_t> tedsWrite_;
    std::string serialWrite_;

    wire::Bytes input_;
    wire::Bytes output_;
    std::vector<wire::Command> commands_;
    std::vector<std::thread::id> hostWriteThreads_;
    std::map<std::uint8_t, std::deque<Scripted>> scripts_;
    bool answering_ = true;
    bool streaming_ = true;
    bool outputPaused_ = false;
    bool hungUp_ = false;
    bool keepsHostWaiting_ = false;

    double deviceMs_ = 0.0; // device time since power-up
    std::int64_t clockShiftMs_ = 0;
    double samplingStartMs_ = 0.0;
    std::uint64_t nextSample_ = 0;
    std::uint16_t nextSequence_ = 0;
    std::size_t framesToDrop_ = 0;
    std::size_t framesInvalid_ = 0;
    std::optional<std::uint16_t> validMask_;
    std::uint64_t samplesSent_ = 0;
};

} // namespace mirast::testing
