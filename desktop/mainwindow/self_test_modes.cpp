#include "desktop/mainwindow/self_test_modes.h"

#include "desktop/mainwindow/command_line.h"
#include "desktop/mainwindow/main_window.h"

namespace mirast::desktop {

// Without the sensor-settings write of the controller nothing can be
// verified, so the check does not pass.
int runSensorSettingsCheck(MainWindow&, const QString&)
{
    return kSensorCheckNotPassed;
}

void scheduleSelfTests(MainWindow&, const CommandLine&) {}

} // namespace mirast::desktop
