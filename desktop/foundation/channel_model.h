#pragma once

#include "core/channel_descriptor.h"
#include "engine/engine_snapshot.h"

#include <QAbstractTableModel>

#include <set>
#include <string>
#include <vector>

namespace mirast::desktop {

// One row per channel, drawn from whole channel lists and whole engine
// snapshots; the low-pass and settings columns are left to the views' own widgets.
class ChannelModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        channelColumn = 0,
        deviceColumn,
        measurementColumn,
        rangeColumn,
        excitationColumn,
        quantityColumn,
        unitColumn,
        rateColumn,
        lowPassColumn,
        valueColumn,
        statusColumn,
        settingsColumn,
        columnTotal,
    };
    static constexpr int channelIdRole = Qt::UserRole;
    static constexpr int liveIndicatorRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    ~ChannelModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const ChannelDescriptor* channel(int row) const;
    int rowOf(const std::string& id) const;
    void setChannels(std::vector<ChannelDescriptor> channels, bool exportMode, bool unitHint);
    void resetExportChannels(std::set<std::string> ids);
    const std::set<std::string>& exportCandidates() const { return exportCandidates_; }
    Qt::CheckState exportCheckState() const;
    void setAllExportChannelsChecked(bool checked);
    // Reports a data change only for the value and status cells whose
    // content differs from what they showed before. While no view shows the
    // model (`shown` false) it only keeps the snapshot; its texts are made
    // when asked for, or reported whole once it is shown again.
    void setSnapshot(const EngineSnapshot& snapshot, bool replay, bool shown = true);
    const EngineSnapshot& snapshot() const { return snapshot_; }

signals:
    void exportSelectionChanged();

private:
    // What the value and status cells of a row show, kept between snapshots
    // so that an unchanged cell is neither reported nor formatted again.
    struct Reading {
        QString value;
        QString status;
        bool overRange = false;
        bool live = false;
    };
    Reading readingOf(const ChannelDescriptor& channel) const;
    std::vector<Reading> currentReadings() const;
    const Reading& readingAt(int row) const;
    void reportChangedReadings(std::vector<Reading> readings);

    const ChannelSnapshot* snapshotEntry(const ChannelDescriptor& channel) const;
    bool isExportCheckable(const ChannelDescriptor& channel) const;
    bool isLive(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const;
    // The texts of the columns that describe the channel (not 9 and 10).
    QVariant text(const ChannelDescriptor& channel, int column, bool toolTip) const;
    QString measurementText(const ChannelDescriptor& channel, bool toolTip) const;
    QString rangeText(const ChannelDescriptor& channel, bool toolTip) const;
    QString unitText(const ChannelDescriptor& channel, bool toolTip) const;
    QString valueText(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const;
    QString statusText(const ChannelDescriptor& channel, const ChannelSnapshot* entry) const;
    void reportExportChecksChanged();

    std::vector<ChannelDescriptor> channels_;
    mutable std::vector<Reading> readings_; // one per row
    mutable bool readingsStale_ = false;    // readings_ lag the snapshot
    std::set<std::string> exportCandidates_;
    std::set<std::string> exportSelection_;
    EngineSnapshot snapshot_;
    bool replay_ = false;
    bool exportMode_ = false;
    bool unitHint_ = false;
};

} // namespace mirast::desktop
