#include "desktop/panels/calibration_panel.h"

namespace mirast::desktop {

// The TEDS card and the live reading line are built on top of this shell.
void CalibrationPanel::refreshTeds()
{
}

void CalibrationPanel::refreshLiveReading()
{
}

} // namespace mirast::desktop
