/*
 * Moves calibration data between the panel's table and the session: saving parameters, saving
 * points, showing a recalled calibration and clearing the draft. The session does the actual
 * saving and recalling, and the panel changes its display only when that succeeds. Each successful
 * path ends in refresh(), so the controls are judged on the new state.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QCheckBox>
#include <QTableWidget>

namespace mirast::desktop {

void CalibrationPanel::saveParameters()
{
    // The button's enabled state is the precondition, so other callers are held to it too.
    if (!saveCalibrationParameters->isEnabled())
        return;
    const MultipointParameters parameters = editedLoadingParameters();
    if (!session.saveParameters(parameters, useNaturalZero->isChecked()))
        return;
    // Both copies move together. setAsideVanishedDrafts() compares the editors with
    // shownStoredParameters, and values just saved would otherwise pass for unsaved typing.
    storedParameters = parameters;
    shownStoredParameters = parameters;
    refresh();
}

void CalibrationPanel::saveCalibration()
{
    if (!controller->selectedChannel())
        return;
    QStringList targets;
    for (int row = 0; row < calibrationPoints->rowCount(); ++row) {
        // Column 1 holds the target. A missing item still adds an empty text, so that the list
        // keeps one entry per row and its indexes match the rows.
        const QTableWidgetItem* item = calibrationPoints->item(row, 1);
        targets << (item ? item->text() : QString());
    }
    if (session.saveCalibration(targets, calibrationBothDirections->isChecked(), useNaturalZero->isChecked(),
                                editedLoadingParameters()))
        refresh();
}

void CalibrationPanel::recall()
{
    // Without a result the present table is left as it was.
    const std::optional<RecalledTable> table = session.recall();
    if (!table)
        return;
    // Filling the cells must not be reported as the user editing them.
    const QSignalBlocker blocker(calibrationPoints);
    const ChannelDescriptor* channel = controller->selectedChannel();
    // Empty headers mean an IEPE or voltage channel, whose headers are built from the unit that
    // was read back.
    if (!table->headers.isEmpty())
        calibrationPoints->setHorizontalHeaderLabels(table->headers);
    else if (channel && controller->calibrationReadback())
        setCapturePointHeaders(*channel, controller->calibrationReadback()->unit);
    calibrationPoints->setRowCount(static_cast<int>(table->rows.size()));
    for (std::size_t row = 0; row < table->rows.size(); ++row)
        for (int column = 0; column < table->rows[row].size(); ++column) {
            // setItem() hands the item to the table, which deletes it later. Recalled cells are
            // made read-only first.
            auto* item = new QTableWidgetItem(table->rows[row][column]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            calibrationPoints->setItem(static_cast<int>(row), column, item);
        }
    refresh();
}

void CalibrationPanel::reset()
{
    // The whole draft is cleared before the closing refresh(), because controlInputs() reads these
    // members.
    captureTarget = -1;
    captures.clear();
    tableInputSettings.reset();
    naturalZero.reset();
    parametersSaved = false;
    calibrationDirty = false;
    calibrationPoints->setRowCount(0);
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (channel) {
        setCapturePointHeaders(*channel, {});
        if (channel->input == InputKind::voltage)
            showStatus(uiText("请设置参考范围和点数，再生成标定点表。"));
        else if (channel->input == InputKind::iepe)
            showStatus(uiText("请设置单位、量程、参考频率和点数，再生成标定点表。"));
        else
            showStatus(uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
    } else {
        showStatus(uiText("请设置加载点数、方向和满量程，再生成加载点表。"));
    }
    refresh();
}

} // namespace mirast::desktop
