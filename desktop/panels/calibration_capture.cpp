#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>

namespace mirast::desktop {

void CalibrationPanel::capture(bool naturalZeroCapture)
{
    if (captureTarget != -1)
        return;
    const int row = calibrationPoints->currentRow();
    if (!naturalZeroCapture && (row < 0 || row >= static_cast<int>(captures.size())))
        return;
    // A refused start puts the row back as it was: its accepted point, if
    // any, stays in the draft until a new one is accepted.
    std::optional<RowCells> before;
    if (!naturalZeroCapture) {
        before = rowCells(row);
        setRowCells(row, RowCells::preparing());
    }
    const MultipointSession::CaptureStart start =
        session.capture(naturalZeroCapture, row, calibrationReferenceFrequency->value());
    if (start == MultipointSession::CaptureStart::started) {
        if (before)
            rowBeforeCapture = {row, *before};
        // Fields that are edited later go back to these values when the user
        // keeps the points the edit would discard.
        rememberFields();
        refresh();
    } else if (before) {
        setRowCells(row, *before);
    }
}

// The periodic update: the running capture first, then every control of the
// page, the TEDS card and the live reading.
void CalibrationPanel::refresh()
{
    refreshPending = false;
    pollCapture();
    const CalibrationControls controls = calibrationControls(controlInputs());
    applyControls(controls);
    refreshTeds();
    refreshLiveReading();
}

void CalibrationPanel::refreshIfShown()
{
    // A panel whose window is not shown at all (built but not yet shown, or
    // on its own) keeps refreshing as before.
    if (isVisible() || !window()->isVisible()) {
        refresh();
        return;
    }
    refreshPending = true;
    pollCapture();
}

void CalibrationPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (refreshPending)
        refresh();
}

bool CalibrationPanel::complete() const
{
    return session.draft.complete(controller->selectedChannel(), useNaturalZero->isChecked());
}

// Edits of the unit, range or reference frequency: a clean IEPE table is
// rebuilt on the next generation, so it is dropped at once.
void CalibrationPanel::editParameterField(QWidget* field)
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel && channel->input == InputKind::iepe && !calibrationDirty && captureTarget == -1 && !captures.empty()) {
        if (!mayDiscardPoints(field))
            return;
        reset();
    }
    // A bridge calibration goes out only under saved parameters: once the
    // editors hold others, "Save parameters" has to come first again.
    const MultipointParameters edited = editedLoadingParameters();
    if (edited.unitCode != storedParameters.unitCode || edited.range != storedParameters.range ||
        edited.referenceFrequencyHz != storedParameters.referenceFrequencyHz)
        parametersSaved = false;
    updateLoadingLimits();
    refresh();
    rememberFields();
}

void CalibrationPanel::editCapacity(QWidget* field)
{
    if (!captures.empty()) {
        if (!mayDiscardPoints(field))
            return;
        reset();
    }
    rememberFields();
    auto* spin = static_cast<QDoubleSpinBox*>(field);
    (field == positiveCalibrationCapacity ? typedLimits.positive : typedLimits.negative) = spin->value();
    const bool rangeMissing = editedLoadingParameters().range <= 0.0;
    showLimitHint(rangeMissing, false);
    if (rangeMissing)
        showStatus(uiText("传感器量程未设置，请先填写量程；已填写的上限会保留。"));
}

void CalibrationPanel::editTableShape(QWidget* field)
{
    if (!mayDiscardPoints(field))
        return;
    reset();
    rememberFields();
}

int CalibrationPanel::acceptedPointCount() const
{
    return static_cast<int>(
        std::count_if(captures.begin(), captures.end(), [](const auto& slot) { return slot.has_value(); }));
}

void CalibrationPanel::rememberFields()
{
    shownFields = {loadingSensorUnit->currentIndex(),      loadingSensorRange->value(),
                   calibrationReferenceFrequency->value(), positiveCalibrationCapacity->value(),
                   negativeCalibrationCapacity->value(),   calibrationPointCount->value(),
                   calibrationBothDirections->isChecked()};
}

bool CalibrationPanel::holdsUnsavedPoints() const
{
    return calibrationDirty && acceptedPointCount() > 0;
}

// Accepted points are the user's work: they go only when the user agrees.
bool CalibrationPanel::mayDiscardAcceptedPoints()
{
    // Points a saved calibration holds are not lost with the table.
    if (!holdsUnsavedPoints())
        return true;
    const int accepted = acceptedPointCount();
    const QString question = uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(accepted);
    if (askToDiscardPoints)
        return askToDiscardPoints(question);
    return QMessageBox::question(this, uiText("多点标定"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// The edit of `field` would empty the point table. When the user keeps the
// accepted points, the field shows again what it showed before the edit.
bool CalibrationPanel::mayDiscardPoints(QWidget* field)
{
    if (mayDiscardAcceptedPoints())
        return true;
    const QSignalBlocker blocker(field);
    if (field == loadingSensorUnit)
        loadingSensorUnit->setCurrentIndex(shownFields.unitIndex);
    else if (field == loadingSensorRange)
        loadingSensorRange->setValue(shownFields.range);
    else if (field == calibrationReferenceFrequency)
        calibrationReferenceFrequency->setValue(shownFields.referenceFrequency);
    else if (field == positiveCalibrationCapacity)
        positiveCalibrationCapacity->setValue(shownFields.positiveCapacity);
    else if (field == negativeCalibrationCapacity)
        negativeCalibrationCapacity->setValue(shownFields.negativeCapacity);
    else if (field == calibrationPointCount)
        calibrationPointCount->setValue(shownFields.pointCount);
    else if (field == calibrationBothDirections)
        calibrationBothDirections->setChecked(shownFields.bothDirections);
    return false;
}

void CalibrationPanel::toggleNaturalZero()
{
    parametersSaved = false;
    calibrationDirty = !captures.empty();
    refresh();
}

void CalibrationPanel::editPoint(QTableWidgetItem* item)
{
    if (!item || item->tableWidget() != calibrationPoints || item->column() != 1 ||
        item->row() >= static_cast<int>(captures.size()))
        return;
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (!channel || channel->input != InputKind::iepe)
        calibrationDirty = true;
    const int row = item->row();
    const bool hadCapture = captures[static_cast<std::size_t>(row)].has_value();
    captures[static_cast<std::size_t>(row)].reset();
    parametersSaved = false;
    // The reading belonged to the old target: the row waits for a new one.
    setRowCells(row, {{QStringLiteral("—"), QStringLiteral("—"), uiText("待采集")}, {}});
    if (hadCapture)
        showStatus(
            uiText("「%1」的目标值已更改，原读数已清除；请重新采集此点，采齐后才能保存标定。").arg(rowLabel(row)));
    refresh();
}

QString CalibrationPanel::rowLabel(int row) const
{
    const QTableWidgetItem* item = calibrationPoints->item(row, 0);
    return item ? item->text() : QString::number(row + 1);
}

// The rows still without an accepted capture, and the natural zero where
// the calibration asks for one; empty without a table.
QStringList CalibrationPanel::rowsWaitingForCapture() const
{
    QStringList waiting;
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel && channel->input == InputKind::bridge && useNaturalZero->isChecked() && !naturalZero &&
        !captures.empty())
        waiting << uiText("自然零点");
    for (int row = 0; row < static_cast<int>(captures.size()); ++row)
        if (!captures[static_cast<std::size_t>(row)])
            waiting << rowLabel(row);
    return waiting;
}

void CalibrationPanel::togglePreview()
{
    if (controller->snapshot().running)
        controller->stopPreview();
    else
        controller->startPreview();
}

} // namespace mirast::desktop
