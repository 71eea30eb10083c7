#include "desktop/mainwindow/main_window.h"

#include "desktop/mainwindow/calibration_panel_link.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/panels/calibration_panel.h"

namespace mirast::desktop {

// The nameplate form and the configuration page see the calibration panel
// only through this link.
void MainWindow::linkCalibrationPanel()
{
    CalibrationPanel* panel = calibrationPanel_;
    CalibrationPanelLink link;
    link.calibrationInProgress = [panel] { return panel->calibrationDirty || panel->captureTarget != -1; };
    link.hasSensorSerialDraft = [panel] { return panel->hasSensorSerialDraft(); };
    link.pendingSensorSerial = [panel] { return panel->pendingSensorSerial(); };
    link.discardSensorSerialDraft = [panel] { panel->discardSensorSerialDraft(); };
    link.setNameplateDraft = [panel](bool pending) { panel->nameplateDraftPending = pending; };
    link.refresh = [panel] { panel->refreshIfShown(); };
    link.selectActiveMethod = [panel] { panel->selectActiveMethod(); };
    link.showOutcome = [panel](const QString& text, bool failed) { panel->showOutcome(text, failed); };
    nameplateForm_->setCalibrationLink(std::move(link));
    connect(panel, &CalibrationPanel::sensorSerialDraftChanged, this, [this] { refreshSnapshot(); });
}

void MainWindow::closeWithoutQuestions()
{
    closeUnasked_ = true;
    close();
}

// Closing ends the program, and with it the calibration draft.
bool MainWindow::mayCloseOverCalibrationPoints()
{
    if (closeUnasked_ || !calibrationPanel_ || !calibrationPanel_->holdsUnsavedPoints())
        return true;
    return calibrationPanel_->mayDiscardAcceptedPoints();
}

} // namespace mirast::desktop
