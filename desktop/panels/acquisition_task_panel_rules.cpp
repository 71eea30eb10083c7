#include "desktop/panels/acquisition_task_panel.h"

#include <QVBoxLayout>
#include <QWidget>

namespace mirast::desktop {

// Rule rows plug in here: a row is built into `extraRuleRows` (at most 7) or
// `endRuleRows` (at most 8) inside `extraTriggersLayout` / `endTriggersLayout`,
// and every add or removal ends with refreshMode(). Until the rule-row widgets
// exist no row is added, so a trigger task has its primary rule C1 only and
// the multi-channel end condition stays blocked for want of an end channel.
void AcquisitionTaskPanel::addExtraTriggerRule()
{
    refreshMode();
}

void AcquisitionTaskPanel::addEndTriggerRule()
{
}

void AcquisitionTaskPanel::clearRuleRows(std::vector<RuleRow>& rows, QVBoxLayout* layout)
{
    for (const RuleRow& row : rows) {
        layout->removeWidget(row.container);
        delete row.container;
    }
    rows.clear();
}

} // namespace mirast::desktop
