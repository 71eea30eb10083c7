#pragma once

#include "core/channel_descriptor.h"

#include <QString>

#include <cstdint>
#include <map>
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
// The first such channel of `channels` (those the device measured; calculated
// channels follow their inputs), or none.
std::optional<SampleShortfall> sampleShortfall(const ReplayCount& count, const std::vector<ChannelDescriptor>& channels,
                                               double recordingSeconds);

} // namespace mirast::desktop
