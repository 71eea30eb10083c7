#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QTableWidget>

namespace mirast::desktop {
namespace {

QTableWidgetItem* dashItem()
{
    auto* item = new QTableWidgetItem(QStringLiteral("—"));
    item->setFlags(Qt::NoItemFlags);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

void setChannelOptions(QComboBox* box, const ComboOptionsModel::Options& options)
{
    const QSignalBlocker blocker(box);
    const QVariant remembered = box->currentData();
    if (auto* model = qobject_cast<ComboOptionsModel*>(box->model()))
        model->setOptions(options, false);
    const int index = box->findData(remembered);
    box->setCurrentIndex(index >= 0 ? index : (options.empty() ? -1 : 0));
}

} // namespace

// The channel table with its record check boxes and the channel lists of all
// rule combo boxes. The auto-tare columns and the table header's own drawing
// plug in here (the auto-tare check box and its seconds in columns 2 and 3,
// kept in `channelAutoTare` and `channelTareSeconds`).
void AcquisitionTaskPanel::rebuildChannels()
{
    ComboOptionsModel::Options options;
    {
        const QSignalBlocker tableBlocker(channelTable);
        const std::vector<ChannelDescriptor>& channels = controller->visibleChannels();
        channelTable->setRowCount(static_cast<int>(channels.size()));
        for (int row = 0; row < static_cast<int>(channels.size()); ++row) {
            const ChannelDescriptor& channel = channels[static_cast<std::size_t>(row)];
            const QString name = dataText(channel.name);
            const QString device = measurementDeviceName(channel);
            auto* item = new QTableWidgetItem(name);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setData(Qt::UserRole, QString::fromStdString(channel.id));
            item->setToolTip(name);
            const bool recorded = channelSelection.try_emplace(channel.id, true).first->second;
            item->setCheckState(recorded ? Qt::Checked : Qt::Unchecked);
            channelTable->setItem(row, 0, item);
            auto* deviceItem = new QTableWidgetItem(device);
            deviceItem->setFlags(Qt::ItemIsEnabled);
            deviceItem->setToolTip(device);
            channelTable->setItem(row, 1, deviceItem);
            for (int column = 2; column <= 3; ++column) {
                channelTable->removeCellWidget(row, column);
                channelTable->setItem(row, column, dashItem());
            }
            if (!channel.calculated)
                options.emplace_back(device + QStringLiteral(" · ") + name, QString::fromStdString(channel.id));
        }
    }
    setChannelOptions(triggerChannelBox, options);
    for (std::vector<RuleRow>* rows : {&extraRuleRows, &endRuleRows})
        for (const RuleRow& row : *rows)
            setChannelOptions(row.channel, options);
    refreshMode();
}

void AcquisitionTaskPanel::syncSelectAllCheck()
{
    int checked = 0;
    const int rows = channelTable->rowCount();
    for (int row = 0; row < rows; ++row)
        if (const QTableWidgetItem* item = channelTable->item(row, 0); item && item->checkState() == Qt::Checked)
            ++checked;
    const QSignalBlocker blocker(selectAllBox);
    selectAllBox->setEnabled(rows > 0);
    selectAllBox->setTristate(checked > 0 && checked < rows);
    selectAllBox->setCheckState(checked == 0 ? Qt::Unchecked : (checked == rows ? Qt::Checked : Qt::PartiallyChecked));
}

} // namespace mirast::desktop
