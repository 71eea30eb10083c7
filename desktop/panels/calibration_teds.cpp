/*
 * Runs a TEDS read from the panel and keeps the TEDS card and live reading current. readTeds()
 * connects the controller's messages to the status line for the length of one read, and
 * endTedsReadCapture() cuts them off again.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/live_reading_text.h"

#include <QLabel>
#include <QSpinBox>

namespace mirast::desktop {

void CalibrationPanel::refreshTeds()
{
    tedsCard->refresh(*controller, {captureTarget != -1, calibrationDirty, nameplateDraftPending});
}

void CalibrationPanel::readTeds()
{
    // Connections of an earlier read go first, or each message would be handled twice.
    endTedsReadCapture();
    tedsReadShown =
        connect(controller, &Controller::message, status, [this](const QString& text) { showStatus(text); });
    // A failure comes right after its message and puts it in the error tone.
    tedsReadFailed =
        connect(controller, &Controller::failure, status, [this](const QString& text) { showStatus(text, true); });
    // A read that begins and is already over takes the else branch, so the connections do not
    // outlive it.
    if (controller->beginReadTeds() && controller->tedsReadRunning())
        showStatus(uiText("正在读取 TEDS 电子铭牌…"));
    else
        endTedsReadCapture();
    refresh();
}

void CalibrationPanel::endTedsReadCapture()
{
    // Disconnecting a connection that is empty or already cut does nothing, so this may be called
    // at any time.
    disconnect(tedsReadShown);
    disconnect(tedsReadFailed);
}

void CalibrationPanel::refreshLiveReading()
{
    calibrationLiveReading->setText(liveReadingText(controller->selectedChannel(), controller->snapshot(),
                                                    controller->hardwareMode(), calibrationDecimals->value()));
}

} // namespace mirast::desktop
