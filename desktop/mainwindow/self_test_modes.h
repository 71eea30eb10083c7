#pragma once

#include <QString>

#include <cstdint>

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
// from the simulator, and the seconds from the earliest sample to the end of
// the latest one's period (0 without samples).
struct ReplayCount {
    std::uint64_t samples = 0;
    std::uint64_t alarmSamples = 0;
    bool rawOnly = true;
    double spanSeconds = 0.0;
};
ReplayCount countReplay(const Controller& controller);

} // namespace mirast::desktop
