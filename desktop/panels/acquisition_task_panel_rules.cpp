/*
 * Adds and clears the rule rows for the trigger and for its end condition. Both kinds share
 * addRuleRow, which picks the vector and layout, wires the new row to refreshMode and then
 * refreshes the form.
 */
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller.h"

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace mirast::desktop {

void AcquisitionTaskPanel::addExtraTriggerRule()
{
    addRuleRow(RuleKind::start);
}

void AcquisitionTaskPanel::addEndTriggerRule()
{
    addRuleRow(RuleKind::end);
}

void AcquisitionTaskPanel::addRuleRow(RuleKind kind)
{
    const bool start = kind == RuleKind::start;
    std::vector<RuleRow>& rows = start ? extraRuleRows : endRuleRows;
    QVBoxLayout* layout = start ? extraTriggersLayout : endTriggersLayout;
    const RuleRow* row = appendRuleRow(kind, rows, layout, triggerChannelBox,
                                       triggerChannelOptions(controller->visibleChannels()), labelWidth);
    if (!row)
        return;
    for (QComboBox* box : {row->channel, row->condition, row->group})
        connect(box, &QComboBox::currentIndexChanged, this, &AcquisitionTaskPanel::refreshMode);
    // The handler identifies its row by the container, because RuleRow elements can move when
    // their vector changes.
    QWidget* container = row->container;
    connect(row->remove, &QPushButton::clicked, this, [this, kind, container] {
        const bool startRow = kind == RuleKind::start;
        if (removeRuleRow(kind, startRow ? extraRuleRows : endRuleRows,
                          startRow ? extraTriggersLayout : endTriggersLayout, container))
            refreshMode();
    });
    refreshMode();
}

void AcquisitionTaskPanel::clearRuleRows(std::vector<RuleRow>& rows, QVBoxLayout* layout)
{
    // Deleting a container deletes its child widgets too, so the row's pointers are dead until the
    // vector is cleared. The form is not refreshed here.
    for (const RuleRow& row : rows) {
        layout->removeWidget(row.container);
        delete row.container;
    }
    rows.clear();
}

} // namespace mirast::desktop
