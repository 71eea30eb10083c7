#pragma once

#include <QString>

namespace mirast::desktop {

class CommandLine;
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

} // namespace mirast::desktop
