/*
 * Carries capture progress and results into columns 2 to 4 of the calibration point table.
 * pollCapture writes the running count into the status cell, then hands a finished capture to
 * showCaptureResult, which writes the whole row through setRowCells. rowCells reads the same three
 * cells back, so a row's texts and colours can be kept and put back. Cells are written with the
 * table's signals blocked, and a cell that does not exist yet is made first.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QColor>
#include <QSignalBlocker>
#include <QTableWidget>

namespace mirast::desktop {
namespace {

constexpr int kFirstResultColumn = 2;

// The panel writes cells itself with the table's signals blocked, so that
// only the user's edits reach the item-changed handler.
QTableWidgetItem* cell(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, column, item);
    }
    return item;
}

} // namespace

CalibrationPanel::RowCells CalibrationPanel::RowCells::preparing()
{
    return {{QStringLiteral("—"), QStringLiteral("—"), uiText("准备采集…")}, {}};
}

CalibrationPanel::RowCells CalibrationPanel::rowCells(int row) const
{
    RowCells cells;
    for (int i = 0; i < 3; ++i)
        if (const QTableWidgetItem* item = calibrationPoints->item(row, kFirstResultColumn + i)) {
            cells.texts[static_cast<std::size_t>(i)] = item->text();
            // A cell without a colour of its own gives an invalid QVariant; setRowCells writes
            // that back and the default colour returns.
            cells.colors[static_cast<std::size_t>(i)] = item->data(Qt::ForegroundRole);
        }
    return cells;
}

void CalibrationPanel::setRowCells(int row, const RowCells& cells)
{
    const QSignalBlocker blocker(calibrationPoints);
    for (int i = 0; i < 3; ++i) {
        QTableWidgetItem* item = cell(calibrationPoints, row, kFirstResultColumn + i);
        item->setText(cells.texts[static_cast<std::size_t>(i)]);
        item->setData(Qt::ForegroundRole, cells.colors[static_cast<std::size_t>(i)]);
    }
}

void CalibrationPanel::showCaptureResult(const MultipointSession::Finished& finished)
{
    const int t = finished.target;
    // A target outside the captures or the table is dropped, as the row it was taken for no longer
    // exists.
    if (t < 0 || t >= static_cast<int>(captures.size()) || t >= calibrationPoints->rowCount())
        return;
    RowCells cells{{finished.shown.measured, finished.shown.secondary, finished.shown.status}, {}};
    if (finished.shownRejected)
        cells.colors.fill(QColor(QLatin1String(kRejectedColor)));
    setRowCells(t, cells);
    // Only an accepted point moves the selection on. In a table of 5 rows target 4 stays selected,
    // as 5 < 5 fails.
    if (finished.accepted && t + 1 < calibrationPoints->rowCount())
        calibrationPoints->selectRow(t + 1);
}

void CalibrationPanel::pollCapture()
{
    if (captureTarget == -1)
        return;
    const auto progress = session.progress();
    if (progress && captureTarget < calibrationPoints->rowCount()) {
        const QSignalBlocker blocker(calibrationPoints);
        cell(calibrationPoints, captureTarget, 4)
            ->setText(uiText("采集中 %1 / %2").arg(progress->first).arg(progress->second));
    }
    if (const auto finished = session.collect(useNaturalZero->isChecked()))
        showCaptureResult(*finished);
}

} // namespace mirast::desktop
