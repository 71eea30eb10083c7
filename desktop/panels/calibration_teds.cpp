#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/panels/live_reading_text.h"

#include <QLabel>
#include <QSpinBox>

namespace mirast::desktop {

void CalibrationPanel::refreshTeds()
{
    tedsCard->refresh(*controller, {captureTarget != -1, calibrationDirty, nameplateDraftPending});
}

void CalibrationPanel::refreshLiveReading()
{
    calibrationLiveReading->setText(liveReadingText(controller->selectedChannel(), controller->snapshot(),
                                                    controller->hardwareMode(), calibrationDecimals->value()));
}

} // namespace mirast::desktop
