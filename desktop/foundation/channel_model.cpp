/*
 * Presents channel descriptors as table rows and joins them by id with the latest engine snapshot.
 * Descriptor columns are worked out on request in text(), while the value and status cells come
 * from readings_, a cache with one entry per channel in row order. setChannels() rebuilds that
 * cache inside a model reset; setSnapshot() either compares old and new readings and reports the
 * differences, or marks the cache stale for readingAt() to refill. Export checks live in two id
 * sets, the candidates and the selected ones, and show up as check boxes in the channel column
 * during export mode.
 */
#include "desktop/foundation/channel_model.h"

#include "core/sample_block.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/foundation/widget_updates.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QStringList>

namespace mirast::desktop {
namespace {

const QString kDash = QStringLiteral("—");
const char kOverRangeColour[] = "#bf2026";
constexpr int kBoldWeight = 700;

bool hasValue(const ChannelSnapshot* entry) { return entry && hasReadings(*entry); }

bool isOverRange(const ChannelSnapshot* entry)
{
    // An entry with a status text does not count as over range even if the flag is set, because
    // that text takes the place of the number.
    return entry && entry->status.empty() && (entry->flags & BlockFlag::kOutsideRange) != 0;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool isCentred(int column)
{
    return column == ChannelModel::unitColumn || column == ChannelModel::rateColumn ||
           column == ChannelModel::valueColumn;
}

QString columnTitle(int section)
{
    // The titles are indexed by column number, so their order must follow the model's column
    // constants. A column added without a title here would leave a null pointer at the end.
    static const char* const titles[ChannelModel::columnTotal] = {
        "通道", "设备", "测量类型", "输入量程", "激励电压", "物理量", "单位", "采样率", "低通滤波", "当前值", "状态", "设置",
    };
    return uiText(titles[section]);
}

QString idleStatus(const ChannelDescriptor& channel)
{
    return channel.simulated ? uiText("模拟就绪") : uiText("真实设备已连接");
}

QString rateText(const SampleRate& rate)
{
    if (!rate.valid()) return kDash;
    // The 'g' format drops trailing zeros, so 2000.0 hertz reads "2000 SPS".
    return QString::number(rate.hertz(), 'g', 8) + QStringLiteral(" SPS");
}

QFont boldFont()
{
    QFont font;
    font.setWeight(static_cast<QFont::Weight>(kBoldWeight));
    return font;
}

QString supportedTypesText(const ChannelDescriptor& channel)
{
    QStringList names;
    // The caller must have checked that the channel has capabilities.
    for (const MeasurementType type : channel.capabilities->supported) names << measurementTypeName(type);
    const QString joined = names.join(QStringLiteral(", "));
    return channel.simulated ? joined : uiText("固件支持的测量类型：%1").arg(joined);
}

} // namespace

ChannelModel::~ChannelModel() = default;

int ChannelModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent gets zero rows.
    return parent.isValid() ? 0 : static_cast<int>(channels_.size());
}

int ChannelModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnTotal; }

// The pointer leads into channels_ and is invalid after the next setChannels(). A row out of range
// gives null.
const ChannelDescriptor* ChannelModel::channel(int row) const
{
    if (row < 0 || row >= static_cast<int>(channels_.size())) return nullptr;
    return &channels_[static_cast<std::size_t>(row)];
}

int ChannelModel::rowOf(const std::string& id) const
{
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

const ChannelSnapshot* ChannelModel::snapshotEntry(const ChannelDescriptor& channel) const
{
    // Entries are matched by id, so the snapshot may list channels in another order than the rows
    // or leave some out.
    for (const ChannelSnapshot& entry : snapshot_.channels) {
        if (entry.id == channel.id) return &entry;
    }
    return nullptr;
}

bool ChannelModel::isExportCheckable(const ChannelDescriptor& channel) const
{
    return exportMode_ && exportCandidates_.count(channel.id) > 0;
}

bool ChannelModel::isLive(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const
{
    (void)channel;
    // hasValue() also rejects a null entry, so it must come before the tests that dereference
    // `entry`.
    return !replay_ && snapshot_.running && snapshot_.error.empty() && hasValue(entry) && entry->status.empty() &&
           !isOverRange(entry) && (entry->flags & BlockFlag::kInvalid) == 0;
}

QVariant ChannelModel::data(const QModelIndex& index, int role) const
{
    // An invalid index or one of another model gives no row and ends in an empty answer.
    const ChannelDescriptor* row = index.model() == this ? channel(index.row()) : nullptr;
    const int column = index.column();
    if (!row || column < 0 || column >= columnTotal) return {};
    if (role == channelIdRole) return QString::fromStdString(row->id);
    if (role == Qt::CheckStateRole && column == channelColumn && isExportCheckable(*row))
        return exportSelection_.count(row->id) ? Qt::Checked : Qt::Unchecked;
    // This must precede the value and status branch, which returns for every role and would leave
    // the value column without its centring.
    if (role == Qt::TextAlignmentRole && isCentred(column)) return int(Qt::AlignCenter);
    if (column == valueColumn || column == statusColumn) {
        // Both cells of a row read the same cached Reading, so number, status, colour and font
        // stem from one snapshot.
        const Reading& reading = readingAt(index.row());
        if (role == liveIndicatorRole && column == statusColumn) return reading.live;
        if (role == Qt::FontRole && reading.overRange) return boldFont();
        if (role == Qt::ForegroundRole && reading.overRange) return QBrush(QColor(QString::fromLatin1(kOverRangeColour)));
        const QString& shown = column == valueColumn ? reading.value : reading.status;
        if (role == Qt::DisplayRole) return shown;
        if (role == Qt::ToolTipRole) return plainToolTip(shown);
        return {};
    }
    if (role == Qt::DisplayRole) return text(*row, column, false);
    if (role == Qt::ToolTipRole) return plainToolTip(text(*row, column, true).toString());
    return {};
}

ChannelModel::Reading ChannelModel::readingOf(const ChannelDescriptor& channel) const
{
    const ChannelSnapshot* entry = snapshotEntry(channel);
    // The order follows the fields of Reading: value, status, over range, live.
    return {valueText(channel, entry), statusText(channel, entry), isOverRange(entry), isLive(channel, entry)};
}

std::vector<ChannelModel::Reading> ChannelModel::currentReadings() const
{
    std::vector<Reading> readings;
    readings.reserve(channels_.size());
    for (const ChannelDescriptor& channel : channels_) readings.push_back(readingOf(channel));
    return readings;
}

const ChannelModel::Reading& ChannelModel::readingAt(int row) const
{
    // The first cell asked for after an unshown snapshot refills the cache for every row; later
    // cells then reuse it. The row must already be checked against channels_, as data() does.
    if (readingsStale_) {
        readings_ = currentReadings();
        readingsStale_ = false;
    }
    return readings_[static_cast<std::size_t>(row)];
}

QVariant ChannelModel::text(const ChannelDescriptor& channel, int column, bool toolTip) const
{
    switch (column) {
    case channelColumn: return dataText(channel.name);
    case deviceColumn: return measurementDeviceName(channel);
    case measurementColumn: return measurementText(channel, toolTip);
    case rangeColumn: return rangeText(channel, toolTip);
    case excitationColumn:
        if (!channel.bridgeExcitationVolts) return kDash;
        return QStringLiteral("%1 V").arg(QString::number(*channel.bridgeExcitationVolts, 'g', 4));
    case quantityColumn: return physicalQuantityName(channel);
    case unitColumn: return unitText(channel, toolTip);
    case rateColumn: return rateText(channel.rate);
    // The value and status columns do not get here, since data() answers them from the cache; the
    // settings column has no text of its own.
    default: return {};
    }
}

QString ChannelModel::measurementText(const ChannelDescriptor& channel, bool toolTip) const
{
    // The most specific source wins: the calculation's own description, then the reported
    // capabilities, then the input kind. A calculated channel therefore ignores its capabilities.
    if (channel.calculated) return channelInputDescription(channel);
    if (channel.capabilities) {
        if (toolTip) return supportedTypesText(channel);
        // For a bridge the cell names the bridge type rather than the general measurement type.
        if (channel.capabilities->current == MeasurementType::bridge)
            return bridgeMeasurementTypeName(channel.bridgeType);
        return measurementTypeName(channel.capabilities->current);
    }
    // Reached only without capabilities, so the tool tip explains why a TQX500 channel is shown by
    // its input kind instead.
    if (toolTip && !channel.simulated && startsWith(channel.deviceId, "tqx500/"))
        return uiText("旧版固件：按 TQX500 桥路能力显示");
    if (channel.input == InputKind::bridge) return bridgeMeasurementTypeName(channel.bridgeType);
    return channelInputModeName(channel.input);
}

QString ChannelModel::rangeText(const ChannelDescriptor& channel, bool toolTip) const
{
    // A configured limit takes precedence over what the input kind suggests, and the bridge limit
    // over the voltage limit.
    if (channel.bridgeLimitMvPerV) return bridgeRangeName(*channel.bridgeLimitMvPerV);
    if (channel.voltageLimit) return voltageRangeName(*channel.voltageLimit);
    if (channel.input != InputKind::bridge || channel.calculated) return kDash;
    if (!startsWith(channel.deviceId, "tqx500/") && channel.deviceId != "sim-bridge") return kDash;
    // The gain test also keeps the division below from dividing by zero. A gain of 128 gives 1000
    // / 128 = 7.8125 as the full scale.
    if (toolTip && channel.gain != 0 && (channel.sixWire || channel.simulated)) {
        return uiText("ADC 理论满量程 %1（PGA %2）")
            .arg(bridgeRangeName(1000.0 / channel.gain), QString::number(channel.gain));
    }
    return uiText("原始量程");
}

QString ChannelModel::unitText(const ChannelDescriptor& channel, bool toolTip) const
{
    // Without a valid scale the number is a raw count, whatever unit the sensor names.
    const QString current = channel.scale.valid ? QString::fromStdString(channel.sensor.unit) : QStringLiteral("count");
    // With the hint on, the cell shows the unit proposed for the channel's physical quantity
    // instead of the current one. Calculated channels are left out and keep their own unit.
    const std::string_view proposed = unitHint_ && !channel.calculated ? defaultPhysicalQuantityUnit(channel) : "";
    if (proposed.empty()) return current;
    const QString proposedText = QString::fromUtf8(proposed.data(), static_cast<qsizetype>(proposed.size()));
    // The tool tip mentions the current unit only where it differs: with "count" now and "N"
    // proposed, the cell reads "N" and the tip names "count".
    if (!toolTip || proposedText == current) return proposedText;
    return uiText("铭牌标定应用前，当前输出单位为 %1").arg(current);
}

QString ChannelModel::valueText(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const
{
    if (!entry) return kDash;
    // The engine also gives the electrical-voltage warning to a measured channel whose
    // scale takes the device's voltage, which is no calculation of its own.
    if (!entry->status.empty())
        return channel.deviceCalculated || channel.scale.voltageInput ? uiText("电气电压无效") : uiText("无效运算");
    // The status test comes first, so an entry with a status shows its failure text even when it
    // has no readings.
    if (!hasValue(entry)) return kDash;
    // Three decimals are shown, so 1.23456 reads "1.235". setSnapshot() compares this text and not
    // the raw number.
    return QString::number(entry->value, 'f', 3);
}

QString ChannelModel::statusText(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const
{
    // The order of the tests sets the priority. Replay is settled first, so acquisition errors do
    // not appear over recorded data; in live use the entry's own status outranks a general error,
    // and that outranks the flags.
    if (replay_ && isOverRange(entry)) return uiText("回放 · ") + uiText("⚠ 超量程");
    if (replay_) return hasValue(entry) ? uiText("回放 · 光标读数") : uiText("回放 · 无光标读数");
    if (!entry) return snapshot_.errorConcerns(channel) ? uiText("采集异常") : idleStatus(channel);
    if (!entry->status.empty()) return localize(QString::fromStdString(entry->status));
    if (snapshot_.errorConcerns(channel)) return uiText("采集异常");
    if (!hasValue(entry)) return idleStatus(channel);
    // The invalid flag is tested before over range, so a reading with both shows the condition
    // alarm here, though data() still gives it the over-range colour and font.
    if (entry->flags & BlockFlag::kInvalid)
        return snapshot_.running ? uiText("采集中 · 测量条件报警") : uiText("已停止 · 测量条件报警");
    if (isOverRange(entry)) return uiText("⚠ 超量程");
    if (snapshot_.running) return channel.simulated ? uiText("模拟采集中") : uiText("真实设备采集中");
    return uiText("已停止 · 最后值");
}

bool ChannelModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // flags() grants the check box only to an export candidate in the channel column of this
    // model, so passing this test also proves that the row is within channels_.
    if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
    bool isInt = false;
    const int state = value.toInt(&isInt);
    // Partially checked is refused too, as a single channel is either selected or not.
    if (!isInt || (state != Qt::Unchecked && state != Qt::Checked)) return false;
    const std::string& id = channels_[static_cast<std::size_t>(index.row())].id;
    // insert() and erase() tell whether the set really changed. Setting the state a box already
    // has succeeds without emitting a signal.
    const bool changed = state == Qt::Checked ? exportSelection_.insert(id).second : exportSelection_.erase(id) > 0;
    if (changed) {
        emit dataChanged(index, index, {Qt::CheckStateRole});
        emit exportSelectionChanged();
    }
    return true;
}

QVariant ChannelModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (section < 0 || section >= columnTotal) return {};
        return columnTitle(section);
    }
    // Rows are numbered from one, so section 0 shows 1.
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) return section + 1;
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
        return int(isCentred(section) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags ChannelModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // The model is compared before the row is used, because a foreign index could carry a row
    // number that happens to exist here.
    const ChannelDescriptor* row = index.isValid() && index.model() == this ? channel(index.row()) : nullptr;
    if (row && index.column() == channelColumn && isExportCheckable(*row)) result |= Qt::ItemIsUserCheckable;
    return result;
}

void ChannelModel::setChannels(std::vector<ChannelDescriptor> channels, bool exportMode, bool unitHint)
{
    // Views must not read cells between here and endResetModel(), while channels_ and readings_
    // can differ in length.
    beginResetModel();
    channels_ = std::move(channels);
    exportMode_ = exportMode;
    unitHint_ = unitHint;
    // Computed after channels_ and unitHint_ are set, from the snapshot already held, so the new
    // rows show readings at once. The export sets are left as they were.
    readings_ = currentReadings();
    readingsStale_ = false;
    endResetModel();
}

void ChannelModel::reportExportChecksChanged()
{
    // With no rows the last index would be row -1, which is invalid.
    if (!channels_.empty()) {
        emit dataChanged(index(0, channelColumn), index(rowCount() - 1, channelColumn), {Qt::CheckStateRole});
    }
    emit exportSelectionChanged();
}

void ChannelModel::resetExportChannels(std::set<std::string> ids)
{
    exportCandidates_ = std::move(ids);
    // The old selection goes with the old candidates, which keeps the selection a subset of the
    // candidates. exportCheckState() depends on that.
    exportSelection_.clear();
    // Outside export mode no check boxes are shown, so no cell changes, but listeners still learn
    // that the selection was cleared.
    if (exportMode_ && !channels_.empty()) {
        emit dataChanged(index(0, channelColumn), index(rowCount() - 1, channelColumn), {Qt::CheckStateRole});
    }
    emit exportSelectionChanged();
}

Qt::CheckState ChannelModel::exportCheckState() const
{
    // Tested first so that a model without candidates reads unchecked; otherwise 0 == 0 would
    // count as fully checked.
    if (exportSelection_.empty()) return Qt::Unchecked;
    // Comparing sizes is enough because the selection holds nothing but candidates: 5 of 5 is
    // checked, 2 of 5 partially checked.
    if (exportSelection_.size() == exportCandidates_.size()) return Qt::Checked;
    return Qt::PartiallyChecked;
}

void ChannelModel::setAllExportChannelsChecked(bool checked)
{
    if (!exportMode_ || exportCandidates_.empty()) return;
    // This return and the next keep a request that changes nothing from emitting signals.
    if (!checked && exportSelection_.empty()) return;
    if (checked && exportSelection_.size() == exportCandidates_.size()) return;
    exportSelection_ = checked ? exportCandidates_ : std::set<std::string>{};
    reportExportChecksChanged();
}

void ChannelModel::setSnapshot(const EngineSnapshot& snapshot, bool replay, bool shown)
{
    snapshot_ = snapshot;
    replay_ = replay;
    // While the table is not shown, texts are not formatted for each snapshot; the stale mark
    // defers that work to readingAt() or to the next shown snapshot.
    if (!shown) {
        readingsStale_ = true;
        return;
    }
    // The cache still holds the previous readings here, which makes it a sound base for the
    // comparison.
    if (!readingsStale_) {
        reportChangedReadings(currentReadings());
        return;
    }
    // What the cells held while unshown was never reported; they all go out once.
    readings_ = currentReadings();
    // The mark is cleared before the signal, so views that call data() in response use the fresh
    // cache without filling it again.
    readingsStale_ = false;
    if (!channels_.empty())
        emit dataChanged(index(0, valueColumn), index(rowCount() - 1, statusColumn),
                         {Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole, Qt::FontRole, liveIndicatorRole});
}

// Views repaint what is reported; a poll that changed nothing shown reports
// nothing. Each cell goes out on its own: a view repaints a range of more than
// one cell as its whole viewport.
void ChannelModel::reportChangedReadings(std::vector<Reading> readings)
{
    // Formatted texts are compared, so a move from 1.2341 to 1.2344 is no change: both read
    // "1.234". Over range counts in both columns since it sets their colour and font.
    const auto valueChanged = [](const Reading& a, const Reading& b) {
        return a.value != b.value || a.overRange != b.overRange;
    };
    const auto statusChanged = [](const Reading& a, const Reading& b) {
        return a.status != b.status || a.overRange != b.overRange || a.live != b.live;
    };
    // The differences are noted before the cache is replaced, as the old readings are gone
    // afterwards. Both lists must have one entry per channel in the same order.
    std::vector<bool> values(readings.size()), statuses(readings.size());
    for (std::size_t row = 0; row < readings.size(); ++row) {
        values[row] = valueChanged(readings_[row], readings[row]);
        statuses[row] = statusChanged(readings_[row], readings[row]);
    }
    // Replaced before anything is emitted, because a view may answer dataChanged by calling data()
    // straight away and must find the new readings.
    readings_ = std::move(readings);
    const auto report = [this](const std::vector<bool>& changed, int column, const QList<int>& roles) {
        for (std::size_t row = 0; row < changed.size(); ++row) {
            if (!changed[row]) continue;
            const QModelIndex cell = index(static_cast<int>(row), column);
            emit dataChanged(cell, cell, roles);
        }
    };
    report(values, valueColumn, {Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole, Qt::FontRole});
    // The live indicator role belongs to the status column alone, so the value report above omits
    // it.
    report(statuses, statusColumn,
           {Qt::DisplayRole, Qt::ToolTipRole, Qt::ForegroundRole, Qt::FontRole, liveIndicatorRole});
}

} // namespace mirast::desktop
