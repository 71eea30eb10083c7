/*
 * Carries state between the calibration panel and the rules that decide which of its controls may
 * be used. controlInputs() only reads: it flattens the controller, its snapshot, the capture draft
 * and several widgets into one plain struct. applyControls() goes the other way and writes a
 * decided CalibrationControls to the widgets as enabled states, texts and tool tips. The one thing
 * worked out here is the tool tip that explains a blocked save.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include "core/sensor_units.h"
#include "recording/recording_status.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace mirast::desktop {

CalibrationControlInputs CalibrationPanel::controlInputs() const
{
    const EngineSnapshot& snapshot = controller->snapshot();
    // These are the values now in the editors, which may differ from the stored ones, so
    // parametersComplete below follows the user's typing.
    const MultipointParameters p = editedLoadingParameters();
    CalibrationControlInputs in;
    in.channel = controller->selectedChannel();
    in.canConfigure = controller->canConfigure();
    in.hardwareConnected = controller->hardwareMode();
    in.calibrationPointLimit = static_cast<int>(controller->calibrationPointLimit());
    in.previewRunning = snapshot.running;
    // A recording that is still finishing counts as busy too, not just one that is running.
    in.recordingBusy = snapshot.recording.state == RecordingState::kRecording ||
                       snapshot.recording.state == RecordingState::kFinishing;
    in.taskRunning = controller->aggregateTaskStatus().active;
    in.captureRecordActive = snapshot.captureActive;
    // -1 is the idle value of captureTarget. Anything else counts as a capture in progress, not
    // only row indexes.
    in.capturing = captureTarget != -1;
    in.deviceRequest = controller->deviceRequestRunning();
    in.calibrationDirty = calibrationDirty;
    in.slotsExist = !captures.empty();
    in.allCaptured = complete();
    in.parametersSaved = parametersSaved;
    // Both halves are needed: a unit code that nameplateUnit() knows and a range above zero. A
    // known unit with range 0 is still incomplete.
    in.parametersComplete = nameplateUnit(p.unitCode) != nullptr && p.range > 0.0;
    in.serialDraft = hasSensorSerialDraft();
    // Differs from serialDraft when the typed text is no valid number: "12a" is a draft without a
    // pending serial, while an emptied field is a draft whose pending serial is 0.
    in.pendingSerial = pendingSensorSerial().has_value();
    in.nameplateDraftPending = nameplateDraftPending;
    in.nameplateTypeItems = nameplateSensorType->count() > 0;
    in.loadingTypeItems = loadingSensorType->count() > 0;
    in.bothDirections = calibrationBothDirections->isChecked();
    in.useNaturalZero = useNaturalZero->isChecked();
    in.rowCount = calibrationPoints->rowCount();
    return in;
}

void CalibrationPanel::applyControls(const CalibrationControls& c)
{
    nameplateSensorSerial->setEnabled(c.serialEditors);
    loadingSensorSerial->setEnabled(c.serialEditors);
    loadingSensorUnit->setEnabled(c.sensorUnit);
    loadingSensorRange->setEnabled(c.sensorRange);
    calibrationReferenceFrequency->setEnabled(c.referenceFrequency);
    saveLoadingSensorSerial->setEnabled(c.saveSerial);
    saveLoadingSensorSerial->setToolTip(c.saveSerialTip);
    nameplateSensorType->setEnabled(c.nameplateType);
    loadingSensorType->setEnabled(c.loadingType);
    nameplateSensorType->setToolTip(c.sensorTypeTip);
    loadingSensorType->setToolTip(c.sensorTypeTip);
    calibrationPoints->setEnabled(c.table);
    generateCalibration->setEnabled(c.generate);
    calibrationPreview->setEnabled(c.preview);
    calibrationPreview->setText(c.previewText);
    captureCalibrationPoint->setEnabled(c.capture);
    captureNaturalZero->setEnabled(c.captureNaturalZero);
    saveCalibrationParameters->setEnabled(c.saveParameters);
    saveLoadingCalibration->setEnabled(c.saveCalibration);
    // A save held back by points still to capture says which ones.
    const QStringList waiting = c.saveCalibration && c.saveParameters ? QStringList() : rowsWaitingForCapture();
    // Stays empty when no row waits, which the two tool tips below use as the sign that there is
    // nothing to explain.
    const QString waitingTip =
        waiting.isEmpty() ? QString()
                          : uiText("待采集：%1。各点采齐后才能保存。").arg(waiting.join(QStringLiteral(" / ")));
    // The storage tip is the normal text. The list of waiting rows replaces it only while this
    // save is disabled and rows are really missing.
    const QString calibrationTip = c.saveCalibration || waitingTip.isEmpty() ? storageTip : waitingTip;
    // Compared first so that a refresh that changes nothing leaves the tool tip alone; the
    // parameters button below does the same.
    if (saveLoadingCalibration->toolTip() != calibrationTip)
        saveLoadingCalibration->setToolTip(calibrationTip);
    // This button has no normal tip, so an enabled button or an empty waiting list clears it.
    const QString parametersTip = c.saveParameters ? QString() : waitingTip;
    if (saveCalibrationParameters->toolTip() != parametersTip)
        saveCalibrationParameters->setToolTip(parametersTip);
    recallLoadingCalibration->setEnabled(c.recall);
    cancelCalibration->setEnabled(c.cancel);
    for (QWidget* w : std::initializer_list<QWidget*>{calibrationPointCount, calibrationDecimals,
                                                       positiveCalibrationCapacity, calibrationBothDirections,
                                                       useNaturalZero})
        w->setEnabled(c.tableSettings);
    // Kept out of the loop above because the reverse limit has a flag of its own and can be locked
    // while the other table settings are open.
    negativeCalibrationCapacity->setEnabled(c.negativeLimit);
    simulatedCalibrationVoltage->setEnabled(c.simulatedVoltage);
    simulatedCalibrationIepeRms->setEnabled(c.simulatedIepe);
    updateActiveMethodIndicator(c.sensitivityActive, c.multipointActive);
    applyNameplateScale->setText(c.applyNameplateText);
    applyNameplateScale->setEnabled(c.applyNameplate);
    enableLoadingCalibration->setText(c.enableLoadingText);
    enableLoadingCalibration->setEnabled(c.enableLoading);
    // An empty iepeStep means the step label keeps its present text, so the optional must be
    // tested before it is read.
    if (c.iepeStep && loadingCalibrationStep->text() != *c.iepeStep)
        loadingCalibrationStep->setText(*c.iepeStep);
}

} // namespace mirast::desktop
