/*
 * Feeds the channels visible in the controller to the channel table, then hands the options the
 * table returns to the start trigger's channel box and to the one in each rule row.
 */
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/panels/task_channel_table.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace mirast::desktop {
namespace {

// Keeps the chosen channel while it is still offered, else takes the first.
void setChannelOptions(QComboBox* box, const ComboOptionsModel::Options& options)
{
    const QSignalBlocker blocker(box);
    // Read before the options are replaced, since the index may then point to another channel.
    // With C chosen from A, B, C and new options A, C, the lookup finds C at 1; without C it falls
    // back to 0, and an empty list gives -1.
    const QVariant remembered = box->currentData();
    if (auto* model = qobject_cast<ComboOptionsModel*>(box->model()))
        model->setOptions(options, false);
    const int index = box->findData(remembered);
    box->setCurrentIndex(index >= 0 ? index : (options.empty() ? -1 : 0));
}

} // namespace

void AcquisitionTaskPanel::rebuildChannels()
{
    const ComboOptionsModel::Options options = channelTable->rebuild(controller->visibleChannels());
    setChannelOptions(triggerChannelBox, options);
    for (std::vector<RuleRow>* rows : {&extraRuleRows, &endRuleRows})
        for (const RuleRow& row : *rows)
            setChannelOptions(row.channel, options);
    // The boxes changed with their signals blocked, so the editors that depend on the chosen
    // channels are refreshed explicitly.
    refreshMode();
}

void AcquisitionTaskPanel::syncSelectAllCheck()
{
    channelTable->syncSelectAllCheck();
}

} // namespace mirast::desktop
