#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QTableWidget>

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
    if (start == MultipointSession::CaptureStart::started)
        refresh();
    else if (before)
        setRowCells(row, *before);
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
void CalibrationPanel::editParameterField()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel && channel->input == InputKind::iepe && !calibrationDirty && captureTarget == -1 && !captures.empty())
        reset();
    // A bridge calibration goes out only under saved parameters: once the
    // editors hold others, "Save parameters" has to come first again.
    const MultipointParameters edited = editedLoadingParameters();
    if (edited.unitCode != storedParameters.unitCode || edited.range != storedParameters.range ||
        edited.referenceFrequencyHz != storedParameters.referenceFrequencyHz)
        parametersSaved = false;
    updateLoadingLimits();
    refresh();
}

void CalibrationPanel::editCapacity()
{
    if (!captures.empty())
        reset();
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
    captures[static_cast<std::size_t>(item->row())].reset();
    parametersSaved = false;
    refresh();
}

void CalibrationPanel::togglePreview()
{
    if (controller->snapshot().running)
        controller->stopPreview();
    else
        controller->startPreview();
}

} // namespace mirast::desktop
