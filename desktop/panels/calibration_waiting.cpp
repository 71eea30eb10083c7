/*
 * Keeps unsaved calibration work while its device is away and puts it back when the same device
 * and sensor return. setAsideVanishedDrafts() files the work in `waiting` under the channel id.
 * settleWaitingDrafts() sorts those entries once channels are back: serials return to their
 * drafts, work of another owner is dropped with a message, and the rest waits on.
 * restoreWaitingTable() then takes out the entry of one channel and refills the widgets. An entry
 * carries a whole table or only typed fields, possibly with a serial beside them.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace mirast::desktop {
namespace {

QString tableDroppedText(const QString& channel, int points)
{
    return uiText("「%1」的标定点表（已采集 %2 点）已丢弃：重新接入的设备或传感器与之前不同。")
        .arg(channel)
        .arg(points);
}

QString fieldsDroppedText(const QString& channel)
{
    return uiText("「%1」多点标定中填写的量程或上限已丢弃：重新接入的设备或传感器与之前不同。").arg(channel);
}

} // namespace

// The special members are defined here, where QTableWidgetItem is a complete type, which is needed
// to delete the cells an entry owns.
CalibrationPanel::WaitingCalibration::WaitingCalibration() = default;
CalibrationPanel::WaitingCalibration::~WaitingCalibration() = default;
CalibrationPanel::WaitingCalibration::WaitingCalibration(WaitingCalibration&&) noexcept = default;
CalibrationPanel::WaitingCalibration&
CalibrationPanel::WaitingCalibration::operator=(WaitingCalibration&&) noexcept = default;

// Counts filled slots only: five slots with three captures give 3. Without hasTable the result is
// 0, whatever the draft still holds.
int CalibrationPanel::WaitingCalibration::acceptedPoints() const
{
    return hasTable ? static_cast<int>(std::count_if(draft.captures.begin(), draft.captures.end(),
                                                     [](const auto& slot) { return slot.has_value(); }))
                    : 0;
}

// Creates the entry on first use, so a serial and a table of one channel share it. The owner is
// filled in once, from what was noted for the channel, and later calls leave it alone.
CalibrationPanel::WaitingCalibration& CalibrationPanel::waitingEntry(const std::string& channelId)
{
    WaitingCalibration& entry = waiting[channelId];
    if (entry.owner.owner.empty())
        entry.owner = owners.noted(channelId);
    return entry;
}

// Must be built exactly like the identity in keepFields(), context key, line break, owner, since
// the two strings are compared.
std::string CalibrationPanel::identityOf(const ChannelDescriptor& channel) const
{
    return contextKeyOf(channel, controller->channels()) + "\n" + DraftOwners::ownerOf(*controller, channel);
}

QString CalibrationPanel::setAsideVanishedDrafts(const std::vector<ChannelDescriptor>& all)
{
    // Serials may be typed on several channels, so each draft is checked and not just that of the
    // channel on show.
    for (const auto& [id, text] : sensorSerialDrafts)
        if (!channelById(all, id))
            waitingEntry(id).serialDraft = text;
    if (contextChannelId.empty() || channelById(all, contextChannelId))
        return {};
    // No capture slots means no generated table, so only typed fields can be lost. They are kept
    // without a message, and only if a limit was typed or unit or range differ from the stored
    // values last shown.
    if (captures.empty()) {
        const MultipointParameters edited = editedLoadingParameters();
        const bool typed = typedLimits.positive || typedLimits.negative ||
                           edited.unitCode != shownStoredParameters.unitCode ||
                           edited.range != shownStoredParameters.range;
        if (typed) {
            WaitingCalibration& entry = waitingEntry(contextChannelId);
            entry.hasFields = true;
            keepFields(entry);
        }
        return {};
    }
    // A capture the device's leaving cut off never ends: its row shows
    // again what it showed before.
    if (captureTarget >= 0 && rowBeforeCapture && rowBeforeCapture->first == captureTarget)
        setRowCells(captureTarget, rowBeforeCapture->second);
    rowBeforeCapture.reset();
    WaitingCalibration& entry = waitingEntry(contextChannelId);
    entry.hasTable = true;
    // A table already includes its fields, so an entry is marked as one or the other. keepFields()
    // still runs, because putBackTable() restores the fields as well.
    entry.hasFields = false;
    keepFields(entry);
    entry.draft = session.draft;
    // The interrupted capture is not resumed later: the kept draft has no target, while points
    // already captured stay in it.
    entry.draft.captureTarget = CalibrationDraft::kNothing;
    entry.headers.clear();
    for (int column = 0; column < calibrationPoints->columnCount(); ++column) {
        const QTableWidgetItem* header = calibrationPoints->horizontalHeaderItem(column);
        entry.headers << (header ? header->text() : QString());
    }
    entry.rows.clear();
    for (int row = 0; row < calibrationPoints->rowCount(); ++row) {
        auto& cells = entry.rows.emplace_back();
        for (int column = 0; column < calibrationPoints->columnCount(); ++column) {
            // Cells are cloned because the table goes on owning its items. An empty cell is kept
            // as null so that the columns stay aligned.
            const QTableWidgetItem* item = calibrationPoints->item(row, column);
            cells.emplace_back(item ? item->clone() : nullptr);
        }
    }
    entry.currentRow = calibrationPoints->currentRow();
    return uiText("设备已断开：「%1」的标定点表（已采集 %2 点）已保留，同一设备和传感器重新接入后恢复。")
        .arg(entry.owner.channelName)
        .arg(entry.acceptedPoints());
}

void CalibrationPanel::keepFields(WaitingCalibration& entry)
{
    // Uses the noted owner, since the device can no longer be asked.
    entry.identity = contextKey + "\n" + entry.owner.owner;
    entry.stored = storedParameters;
    entry.typed = typedLimits;
    // The values are matched by position, so their order must follow the members of the struct.
    entry.fields = {loadingSensorUnit->currentIndex(),      loadingSensorRange->value(),
                    calibrationReferenceFrequency->value(), positiveCalibrationCapacity->value(),
                    negativeCalibrationCapacity->value(),   calibrationPointCount->value(),
                    calibrationBothDirections->isChecked()};
    entry.decimals = calibrationDecimals->value();
    entry.naturalZeroTicked = useNaturalZero->isChecked();
}

void CalibrationPanel::settleWaitingDrafts(const std::vector<ChannelDescriptor>& all)
{
    QStringList dropped;
    bool tableBack = false;
    // The iterator advances inside the loop: erase() already returns the next entry, and a second
    // step would skip one.
    for (auto it = waiting.begin(); it != waiting.end();) {
        const ChannelDescriptor* channel = channelById(all, it->first);
        if (!channel) {
            ++it;
            continue;
        }
        WaitingCalibration& entry = it->second;
        // A serial needs only the same owner, while tables and fields must match the full identity
        // with its context key. A serial can therefore come back although the table beside it is
        // dropped.
        const bool sameOwner = DraftOwners::ownerOf(*controller, *channel) == entry.owner.owner;
        if (entry.serialDraft) {
            if (sameOwner)
                sensorSerialDrafts[it->first] = *entry.serialDraft;
            else
                dropped << uiText("「%1」未保存的传感器 SN %2 已丢弃：重新接入的设备或传感器与之前不同。")
                               .arg(entry.owner.channelName, *entry.serialDraft);
            entry.serialDraft.reset();
        }
        if ((entry.hasTable || entry.hasFields) && identityOf(*channel) != entry.identity) {
            // The text is made before the flags are cleared, because acceptedPoints() returns 0
            // once hasTable is false.
            dropped << (entry.hasTable ? tableDroppedText(entry.owner.channelName, entry.acceptedPoints())
                                       : fieldsDroppedText(entry.owner.channelName));
            entry.hasTable = false;
            entry.hasFields = false;
        }
        // Also ends entries that held nothing but a serial, now handed back or dropped.
        if (!entry.hasTable && !entry.hasFields) {
            it = waiting.erase(it);
            continue;
        }
        // Kept fields set this as well as tables. The channel already selected needs no change of
        // selection.
        tableBack = tableBack || it->first != controller->selectedChannelId();
        ++it;
    }
    if (!dropped.isEmpty())
        emit draftsDropped(dropped.join(QLatin1Char(' ')));
    // Once the controller has announced the channels in full.
    if (tableBack)
        QTimer::singleShot(0, this, [this] { selectWaitingChannel(); });
}

// The channel whose table waited takes the selection back, unless the user
// has begun another draft meanwhile: that one is never cut off.
void CalibrationPanel::selectWaitingChannel()
{
    if (!captures.empty() || calibrationDirty || captureTarget != -1)
        return;
    // Stops at the first match, so one channel is selected however many are waiting.
    for (const auto& [id, entry] : waiting)
        if ((entry.hasTable || entry.hasFields) && channelById(controller->channels(), id) &&
            id != controller->selectedChannelId()) {
            controller->selectChannel(id);
            return;
        }
}

bool CalibrationPanel::restoreWaitingTable(const ChannelDescriptor& c)
{
    const auto found = waiting.find(c.id);
    if (found == waiting.end() || (!found->second.hasTable && !found->second.hasFields))
        return false;
    // Taken out of the map before any signal or widget change, so an entry is used at most once. A
    // true result means that fields or a table were put back.
    WaitingCalibration entry = std::move(found->second);
    waiting.erase(found);
    // Checked again at the moment of use, so points never land on a channel with another identity.
    if (identityOf(c) != entry.identity) {
        emit draftsDropped(entry.hasTable ? tableDroppedText(entry.owner.channelName, entry.acceptedPoints())
                                          : fieldsDroppedText(entry.owner.channelName));
        return false;
    }
    if (!entry.hasTable) {
        putBackFields(entry);
        return true;
    }
    putBackTable(entry);
    showStatus(uiText("设备已重新接入：「%1」的标定点表已恢复（已采集 %2 点）。")
                   .arg(entry.owner.channelName)
                   .arg(entry.acceptedPoints()));
    return true;
}

void CalibrationPanel::putBackFields(WaitingCalibration& entry)
{
    {
        // Blocked so that putting values back one by one does not look like the user editing a
        // half-restored form.
        const QSignalBlocker unit(loadingSensorUnit);
        const QSignalBlocker range(loadingSensorRange);
        const QSignalBlocker frequency(calibrationReferenceFrequency);
        const QSignalBlocker count(calibrationPointCount);
        const QSignalBlocker both(calibrationBothDirections);
        const QSignalBlocker zero(useNaturalZero);
        loadingSensorUnit->setCurrentIndex(entry.fields.unitIndex);
        loadingSensorRange->setValue(entry.fields.range);
        calibrationReferenceFrequency->setValue(entry.fields.referenceFrequency);
        calibrationPointCount->setValue(entry.fields.pointCount);
        calibrationBothDirections->setChecked(entry.fields.bothDirections);
        useNaturalZero->setChecked(entry.naturalZeroTicked);
        calibrationDecimals->setValue(entry.decimals);
    }
    typedLimits = entry.typed;
    // The order matters: the limits are updated from the restored fields and typed flags, and the
    // kept capacities are written afterwards so that they have the last word.
    updateLoadingLimits();
    {
        const QSignalBlocker positive(positiveCalibrationCapacity);
        const QSignalBlocker negative(negativeCalibrationCapacity);
        positiveCalibrationCapacity->setValue(entry.fields.positiveCapacity);
        negativeCalibrationCapacity->setValue(entry.fields.negativeCapacity);
    }
    shownFields = entry.fields;
}

void CalibrationPanel::putBackTable(WaitingCalibration& entry)
{
    // Compares the parameters stored now with those stored when the device left. A difference in
    // unit, range or reference frequency withdraws parametersSaved at the end.
    const bool parametersStillStored = storedParameters.unitCode == entry.stored.unitCode &&
                                       storedParameters.range == entry.stored.range &&
                                       storedParameters.referenceFrequencyHz == entry.stored.referenceFrequencyHz;
    putBackFields(entry);
    {
        const QSignalBlocker table(calibrationPoints);
        // The rows must exist before setItem() can place cells in them.
        calibrationPoints->setRowCount(static_cast<int>(entry.rows.size()));
        calibrationPoints->setHorizontalHeaderLabels(entry.headers);
        // release() passes each cell to the table, which owns it from then on. Null cells are
        // skipped and stay empty.
        for (int row = 0; row < static_cast<int>(entry.rows.size()); ++row)
            for (int column = 0; column < static_cast<int>(entry.rows[row].size()); ++column)
                if (auto& item = entry.rows[row][column])
                    calibrationPoints->setItem(row, column, item.release());
        if (entry.currentRow >= 0)
            calibrationPoints->selectRow(entry.currentRow);
    }
    // Copied rather than moved, because restoreWaitingTable() still counts the accepted points of
    // this entry for its message.
    session.draft = entry.draft;
    // Parameters saved for the table only count while the controller still
    // holds them.
    if (!parametersStillStored)
        parametersSaved = false;
}

bool CalibrationPanel::holdsWaitingPoints() const
{
    // Both conditions are needed: a draft without unsaved work, or one with no captured point, has
    // nothing to lose.
    return std::any_of(waiting.begin(), waiting.end(), [](const auto& entry) {
        return entry.second.draft.calibrationDirty && entry.second.acceptedPoints() > 0;
    });
}

bool CalibrationPanel::askToDiscard(const QString& question, const QString& title)
{
    // A handler that has been set answers in place of the dialog.
    if (askToDiscardPoints)
        return askToDiscardPoints(question);
    // No is the default button, and only an explicit Yes counts as consent.
    return QMessageBox::question(this, title.isEmpty() ? uiText("多点标定") : title, question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool CalibrationPanel::mayDiscardAllPoints()
{
    // Points on the panel are asked about first, then those of each waiting channel in turn. The
    // first refusal ends the questions with false. This loop removes nothing itself; it only
    // reports whether discarding is allowed.
    if (!mayDiscardAcceptedPoints())
        return false;
    for (const auto& [id, entry] : waiting) {
        if (!entry.draft.calibrationDirty || entry.acceptedPoints() == 0)
            continue;
        const QString question = uiText("「%1」的 %2 个已采集加载点正在等待设备重新接入，继续将丢弃这些点。是否继续？")
                                     .arg(entry.owner.channelName)
                                     .arg(entry.acceptedPoints());
        if (!askToDiscard(question))
            return false;
    }
    return true;
}

} // namespace mirast::desktop
