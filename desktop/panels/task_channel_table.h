#pragma once

#include "desktop/foundation/combo_options_model.h"

#include <QTableWidget>

#include <map>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace mirast {
struct ChannelDescriptor;
}

namespace mirast::desktop {

// The per-channel choices of the draft being edited, keyed by channel id.
// Entries of channels that disappear stay, so their choices return with the
// channel.
struct TaskChannelChoices {
    std::map<std::string, bool>* selection = nullptr;
    std::map<std::string, bool>* autoTare = nullptr;
    std::map<std::string, double>* tareSeconds = nullptr;
};

// The channels a task records ("acquisitionTaskChannels"), with per-channel
// auto-tare for channels whose scale converts to engineering values. The
// choices live with the owner, which outlives the table.
class TaskChannelTable : public QTableWidget {
    Q_OBJECT

public:
    explicit TaskChannelTable(const TaskChannelChoices& choices, QWidget* parent = nullptr);
    ~TaskChannelTable() override;

    // Rebuilds every row from `channels` (new channels start recorded, auto-tare
    // off, 1.0 s) and returns the options of the trigger channel combo boxes.
    ComboOptionsModel::Options rebuild(const std::vector<ChannelDescriptor>& channels);
    // Checked, unchecked or partly checked after the rows; disabled when empty.
    void syncSelectAllCheck();

    QCheckBox* selectAllBox() const { return selectAll_; }
    QLabel* headingLabel() const { return title_; }
    // "auto-tare timing" text of the two auto-tare columns.
    static QString autoTareTimingToolTip();

signals:
    // The user changed which channels are recorded (a row or select-all).
    void selectionEdited();

private:
    void addAutoTareCells(int row, const std::string& id);
    void selectAllClicked(bool checked);
    void itemEdited(QTableWidgetItem* item);

    TaskChannelChoices choices_;
    QLabel* title_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
};

// True when the task may tare the channel: a physical channel with a valid scale.
bool eligibleForAutoTare(const ChannelDescriptor& channel);

} // namespace mirast::desktop
