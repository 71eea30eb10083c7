#include "desktop/mainwindow/main_window.h"

#include "desktop/mainwindow/calibration_panel_link.h"
#include "desktop/mainwindow/sensor_nameplate_form.h"
#include "desktop/panels/calibration_panel.h"

#include <QApplication>
#include <QDialog>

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
    if (!closeAsking_) {
        close();
        return;
    }
    // A close already runs and waits on its question; a second close would
    // be refused as one already under way.
    if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        question->reject();
}

// Closing ends the program, and with it the calibration draft.
bool MainWindow::mayCloseOverCalibrationPoints()
{
    if (closeUnasked_ || !calibrationPanel_ || !calibrationPanel_->holdsUnsavedPoints())
        return true;
    closeAsking_ = true;
    const bool discard = calibrationPanel_->mayDiscardAcceptedPoints();
    closeAsking_ = false;
    // The system ended the program while the question was open.
    return discard || closeUnasked_;
}

} // namespace mirast::desktop
