#pragma once

#include "core/channel_descriptor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

class CommandLine;
class Controller;
class MainWindow;

// The unattended self-test modes of the command line. The entry calls these
// two hooks at the points where the modes start; the modes themselves live
// in self_test_modes.cpp.

// --verify-sensor-settings: runs at once after the device connection, without
// showing the window; the result is the process exit code.
int runSensorSettingsCheck(MainWindow& window, const QString& reportPath);

// The timelines of --config-screenshot, --startup-screenshot,
// --record-hardware, --screenshot and --record-demo, in this order, started
// just before the event loop.
void scheduleSelfTests(MainWindow& window, const CommandLine& commandLine);

inline constexpr int kSensorCheckNotPassed = 10;

// Names the cause of a self-test's end with `code` (not 0) on standard error.
void tellSelfTestFailure(int code, const QString& cause);

// The last failure the controller reports while this lives: the cause of a
// step that only answers false.
class FailureWitness {
public:
    explicit FailureWitness(Controller& controller);
    ~FailureWitness();
    FailureWitness(const FailureWitness&) = delete;
    FailureWitness& operator=(const FailureWitness&) = delete;

    const QString& last() const { return *last_; }

private:
    std::shared_ptr<QString> last_;
    QMetaObject::Connection connection_;
};

struct HardwareVerdict;

// --record-hardware step by step. scheduleSelfTests runs the steps on the
// mode's timers: begin at once, startRecording at 400 ms, endLive at 5400 ms
// and finish 300 ms later.
class HardwareRecordingSelfTest {
public:
    // `end` ends the mode with its exit code; the event loop's end by default.
    HardwareRecordingSelfTest(MainWindow& window, QString path, std::function<void(int)> end = &QApplication::exit);
    HardwareRecordingSelfTest(const HardwareRecordingSelfTest&) = delete;
    HardwareRecordingSelfTest& operator=(const HardwareRecordingSelfTest&) = delete;

    void begin();
    // False when the mode ended here (exit code 6).
    bool startRecording();
    // The figures of the live view, its screenshot and the end of the
    // acquisition.
    void endLive();
    // Once the writer has finished (or given up waiting for it): the replay,
    // the CSV export, the report and the end of the mode with its exit code.
    void finish();

private:
    void report(HardwareVerdict& verdict);
    // Names the cause of a code other than 0 on standard error first.
    void end(int code, const QString& cause = {});

    MainWindow& window_;
    QString path_;
    std::function<void(int)> end_;
    FailureWitness failures_;
    QElapsedTimer recording_;
    // Read as the live view ends; the error once the acquisition has stopped.
    std::uint64_t polls_ = 0;
    std::int64_t longestIntervalMs_ = 0;
    double recordingSeconds_ = 0.0;
    std::string error_;
    std::string streamDamage_;
};

// The figures of the open replay that the hardware and demo recordings report:
// all samples, the samples of blocks flagged invalid, whether no block came
// from the simulator, the seconds from the earliest sample to the end of the
// latest one's period (0 without samples), and the samples of each channel.
struct ReplayCount {
    std::uint64_t samples = 0;
    std::uint64_t alarmSamples = 0;
    bool rawOnly = true;
    double spanSeconds = 0.0;
    std::map<std::string, std::uint64_t> channelSamples;
};
ReplayCount countReplay(const Controller& controller);

// A recorded channel with fewer samples than kMinRecordedShare of what its
// rate gives over the recording's seconds.
struct SampleShortfall {
    std::string channelId;
    std::uint64_t recorded = 0;
    std::uint64_t expected = 0;
};
inline constexpr double kMinRecordedShare = 0.9;
// Whether the samples span kMinRecordedShare of the recording's seconds. The
// samples a device still held inside at the stop, less than one frame of
// `frameSeconds`, cannot be in the file and are allowed for.
bool spansRecording(const ReplayCount& count, double recordingSeconds, double frameSeconds);
// The first such channel of `channels` (those the device measured; calculated
// channels follow their inputs), or none. One frame of each channel's
// frameSamples, still inside the device at the stop, is allowed for.
std::optional<SampleShortfall> sampleShortfall(const ReplayCount& count, const std::vector<ChannelDescriptor>& channels,
                                               double recordingSeconds);

// The cause of a failed recording, naming the damage the device's byte
// stream showed (the engine's streamDamage) when the acquisition ended
// without an error of its own to name it.
QString withStreamDamage(const QString& cause, const std::string& acquisitionError, const std::string& streamDamage);

} // namespace mirast::desktop
