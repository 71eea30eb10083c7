/*
 * Keeps the condition form in step with the mode, the combo boxes and the rule rows. refreshMode
 * reads the editors, stores a changed mode in the current draft, updates units and labels, and
 * shows the rows the mode needs. It hands the trigger logic, end logic, rule rows and schedule
 * rows to helpers and finishes with refreshTaskStatus. Row changes go through setRowVisible, which
 * leaves a row alone when it is already in the wanted state.
 */
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/date_time_edit.h"
#include "desktop/panels/duration_edit.h"
#include "desktop/panels/task_fields.h"
#include "engine/trigger_expression.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>

namespace mirast::desktop {
namespace {

// The first four are values of mode(); mode 0 has no constant and hides the conditions column. The
// kLogic values are item data of the two logic boxes, and kEndRules is item data of
// endConditionBox.
constexpr int kPeriodic = 1;
constexpr int kTimed = 2;
constexpr int kCountdown = 3;
constexpr int kTrigger = 4;
constexpr int kLogicAtLeastN = 2;
constexpr int kLogicGroups = 3;
constexpr int kLogicExpression = 4;
constexpr int kEndRules = 3;

int dataOf(const QComboBox* box)
{
    // Without a current item the data is an invalid QVariant and this gives 0, which matches none
    // of the constants above.
    return box->currentData().toInt();
}

bool rangeComparison(int type)
{
    // Both comparisons work with two bounds, so they need the upper field and a lower-bound label
    // on the first one.
    return type == TriggerCondition::kBetween || type == TriggerCondition::kOutside;
}

// The field whose row a widget stands for: a combo box stands in its container.
QWidget* rowField(const QFormLayout* form, QWidget* widget)
{
    return form->indexOf(widget) >= 0 ? widget : widget->parentWidget();
}

// Shows or hides a row through its widgets, the form invalidated before each
// change because showing a widget lays out its visible ancestors at once.
void setRowVisible(QFormLayout* form, QWidget* field, bool visible)
{
    QWidget* row = rowField(form, field);
    QWidget* label = form->labelForField(row);
    // isHidden() reports the widget's own flag, while isVisible() would also be false under a
    // hidden ancestor. Equality means a change is due: hidden is true and visible is true, so the
    // row must be shown.
    const bool change = row->isHidden() == visible || (label && label->isHidden() == visible);
    if (!change)
        return;
    if (label) {
        form->invalidate();
        label->setVisible(visible);
    }
    form->invalidate();
    row->setVisible(visible);
    form->invalidate();
}

void limitMinCount(QSpinBox* box, int maximum)
{
    // Lowering the maximum can clamp the value and emit valueChanged, so the blocker keeps that
    // from passing as a user edit. A value of 5 with maximum 3 silently becomes 3; a higher
    // maximum leaves the value as it is.
    const QSignalBlocker blocker(box);
    box->setMaximum(maximum);
    if (box->value() > maximum)
        box->setValue(maximum);
}

} // namespace

void AcquisitionTaskPanel::showFormRow(QWidget* field, bool visible)
{
    setRowVisible(conditionForm, field, visible);
}

void AcquisitionTaskPanel::setFormLabel(QWidget* field, const QString& text)
{
    // The lookup goes through rowField because labelForField finds no label for a combo box that
    // sits inside a container.
    setTextIfChanged(qobject_cast<QLabel*>(conditionForm->labelForField(rowField(conditionForm, field))), text);
}

void AcquisitionTaskPanel::showRuleRow(const RuleRow& row, QWidget* field, bool visible)
{
    setRowVisible(row.form, field, visible);
}

void AcquisitionTaskPanel::setValueUnit(QDoubleSpinBox* field, const QString& channelId)
{
    // An unknown channel id leaves the field without suffix or tooltip. A channel without
    // capabilities counts as not TTL and shows its sensor unit, or "count" while its scale is not
    // valid.
    const ChannelDescriptor* channel = channelById(controller->visibleChannels(), channelId.toStdString());
    const bool ttl = channel && channel->capabilities && channel->capabilities->current == MeasurementType::ttl;
    QString suffix;
    if (channel && !ttl)
        suffix = QLatin1Char(' ')
                 + (channel->scale.valid ? QString::fromStdString(channel->sensor.unit) : QStringLiteral("count"));
    // Setting a suffix rewrites the text in the spin box, so an equal one is left alone.
    if (field->suffix() != suffix)
        field->setSuffix(suffix);
    field->setToolTip(ttl ? uiText("TTL 低电平为 0，高电平为 1。") : QString());
}

void AcquisitionTaskPanel::refreshPageAreas(bool manualOnly)
{
    // Manual-only hides the folder, form and buttons behind the hint. The conditions column
    // follows the mode alone: with two drafts and mode 0 the folder and buttons stay, but the
    // column goes.
    normalHint->setVisible(manualOnly);
    headerSpacer->setVisible(manualOnly);
    folderRow->setVisible(!manualOnly);
    scrollArea->setVisible(!manualOnly);
    buttonRow->setVisible(!manualOnly);
    conditionsColumn->setVisible(mode() != 0);
}

void AcquisitionTaskPanel::refreshMode()
{
    const int current = mode();
    const QString triggerChannel = triggerChannelBox->currentData().toString();
    const int comparison = dataOf(triggerConditionBox);
    const int endCondition = dataOf(endConditionBox);
    const bool trigger = current == kTrigger;
    // Ending by rules needs at least one rule, so choosing it adds the first. addEndTriggerRule
    // runs refreshMode again with the new row in place, so this outer call has nothing left to do.
    // If no row was added, the size is unchanged and this call carries on itself.
    if (trigger && endCondition == kEndRules && endRuleRows.empty() && !loadingDraft) {
        const std::size_t before = endRuleRows.size();
        addEndTriggerRule();
        if (endRuleRows.size() != before)
            return;
    }
    refreshPageAreas(current == 0 && drafts.size() == 1);
    // The loadingDraft check keeps a refresh during loading from writing the editors' mode back
    // into the draft.
    if (!drafts.empty() && !loadingDraft && drafts[currentTask].mode != current) {
        drafts[currentTask].mode = current;
        // A refusal answered the mode left behind and may name a field this
        // mode does not have.
        drafts[currentTask].lastError.clear();
        taskMessage.clear();
    }

    for (QDoubleSpinBox* field : {thresholdField, upperThresholdField, endValueField})
        setValueUnit(field, triggerChannel);
    setFormLabel(thresholdField, rangeComparison(comparison) ? uiText("区间下限") : uiText("触发值"));
    triggerChannelBox->setToolTip(plainToolTip(triggerChannelBox->currentText()));

    showFormRow(startImmediatelyBox, current == kPeriodic);
    // A timed task always needs its start time; a periodic one only when it does not start
    // immediately.
    showFormRow(startAtEdit, current == kTimed || (current == kPeriodic && !startImmediatelyBox->isChecked()));
    showFormRow(delayEdit, current == kCountdown);
    for (QWidget* field : {static_cast<QWidget*>(triggerChannelBox), static_cast<QWidget*>(triggerConditionBox),
                           static_cast<QWidget*>(addTriggerButton), static_cast<QWidget*>(holdSecondsField),
                           static_cast<QWidget*>(preSecondsField), static_cast<QWidget*>(endConditionBox)})
        showFormRow(field, trigger);

    const int extraCount = static_cast<int>(extraRuleRows.size());
    refreshTriggerLogic(extraCount);
    const bool hasChannels = triggerChannelBox->count() > 0;
    // With six extra rules a seventh can still be added, which makes eight conditions with the
    // main trigger. The end rules have no main row, so their limit below is 7 for the same total
    // of eight.
    addTriggerButton->setEnabled(extraCount <= 6 && hasChannels);
    refreshRuleRows(extraRuleRows, false, trigger && extraCount > 0 && dataOf(triggerLogicBox) == kLogicGroups);

    const bool unlimited = unlimitedDurationBox->isChecked();
    showFormRow(unlimitedDurationBox, current == kTimed || current == kCountdown || trigger);
    // The periodic mode has no unlimited box, so its duration shows whatever that hidden box
    // holds. The trigger mode uses postSecondsEdit instead.
    showFormRow(durationEdit, current == kPeriodic || ((current == kTimed || current == kCountdown) && !unlimited));
    showFormRow(intervalEdit, current == kPeriodic);
    showFormRow(thresholdField, trigger);
    showFormRow(upperThresholdField, trigger && rangeComparison(comparison));
    showFormRow(postSecondsEdit, trigger && !unlimited);
    showFormRow(endValueField, trigger && (endCondition == 1 || endCondition == 2));

    const bool endRules = trigger && endCondition == kEndRules;
    const int endCount = static_cast<int>(endRuleRows.size());
    // A count of 0 hides the logic rows even if end rules from an earlier choice still exist.
    refreshEndLogic(endRules ? endCount : 0);
    showFormRow(endTriggers, endRules);
    showFormRow(addEndButton, endRules);
    addEndButton->setEnabled(endCount <= 7 && hasChannels);
    refreshRuleRows(endRuleRows, true, endRules && endCount >= 2 && dataOf(endLogicBox) == kLogicGroups);

    refreshScheduleRows(current);
    refreshTaskStatus();
}

void AcquisitionTaskPanel::refreshTriggerLogic(int extraCount)
{
    // The main trigger is condition C1, so a single extra rule is enough to make a logic choice
    // meaningful.
    const bool logicShown = mode() == kTrigger && extraCount > 0;
    const int logic = dataOf(triggerLogicBox);
    setFormLabel(triggerChannelBox, logicShown ? uiText("触发通道 C%1").arg(1) : uiText("触发通道"));
    showFormRow(triggerGroupBox, logicShown && logic == kLogicGroups);
    showFormRow(triggerLogicBox, logicShown);
    showFormRow(triggerMinCountBox, logicShown && logic == kLogicAtLeastN);
    showFormRow(triggerExpressionField, logicShown && logic == kLogicExpression);
    // Two extra rules allow a minimum count of up to 3, as the main trigger counts too.
    if (logicShown && logic == kLogicAtLeastN)
        limitMinCount(triggerMinCountBox, extraCount + 1);
    // The main trigger's group goes first, so that entry i belongs to condition C(i+1). The number
    // of entries is also the number of conditions an expression may use.
    std::vector<unsigned> groups{static_cast<unsigned>(dataOf(triggerGroupBox))};
    for (const RuleRow& row : extraRuleRows)
        groups.push_back(static_cast<unsigned>(dataOf(row.group)));
    refreshLogicHint(triggerLogicHint, triggerExpressionField, std::move(groups),
                     logicShown && logic == kLogicExpression, logicShown && logic == kLogicGroups);
    showFormRow(extraTriggers, logicShown);
}

void AcquisitionTaskPanel::refreshEndLogic(int endCount)
{
    // End conditions come from the rows alone, so it takes two rows before they can be combined.
    const bool logicShown = endCount >= 2;
    const int logic = dataOf(endLogicBox);
    showFormRow(endLogicBox, logicShown);
    showFormRow(endMinCountBox, logicShown && logic == kLogicAtLeastN);
    showFormRow(endExpressionField, logicShown && logic == kLogicExpression);
    if (logicShown && logic == kLogicAtLeastN)
        limitMinCount(endMinCountBox, endCount);
    std::vector<unsigned> groups;
    for (const RuleRow& row : endRuleRows)
        groups.push_back(static_cast<unsigned>(dataOf(row.group)));
    refreshLogicHint(endLogicHint, endExpressionField, std::move(groups), logicShown && logic == kLogicExpression,
                     logicShown && logic == kLogicGroups);
}

void AcquisitionTaskPanel::refreshLogicHint(QLabel* hint, QLineEdit* expression, std::vector<unsigned> groups,
                                            bool expressionLogic, bool groupLogic)
{
    if (expressionLogic) {
        // An empty expression is filled with text built from the current groups. Signals are
        // blocked so that this is not reported as typing.
        if (expression->text().trimmed().isEmpty()) {
            const QSignalBlocker blocker(expression);
            expression->setText(buildGroupPreview(groups, true));
        }
        // The group count bounds the channel numbers: with three conditions the hint offers C1 to
        // C3.
        const TriggerExpressionValidation result =
            validateTriggerExpression(expression->text().trimmed().toStdString(), groups.size());
        setTextIfChanged(hint, result.ok ? uiText("表达式有效 · 支持 C1~C%1、&&/且、||/或、!/非、括号").arg(groups.size())
                                         : localize(QString::fromStdString(result.error)));
        styleHintLabel(hint, !result.ok);
    } else if (groupLogic) {
        setTextIfChanged(hint, uiText("逻辑预览：%1").arg(buildGroupPreview(groups, false)));
        styleHintLabel(hint, false);
    }
    // When neither logic applies, the hint keeps its old text and only its row is hidden.
    showFormRow(hint, expressionLogic || groupLogic);
}

void AcquisitionTaskPanel::refreshRuleRows(std::vector<RuleRow>& rows, bool end, bool groupLogic)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RuleRow& row = rows[i];
        // Row 0 of the extra triggers is C2, because C1 is the main trigger; row 0 of the end
        // rules is C1.
        setTextIfChanged(row.label, end ? uiText("结束通道 C%1").arg(i + 1) : uiText("触发通道 C%1").arg(i + 2));
        row.channel->setToolTip(plainToolTip(row.channel->currentText()));
        // The last end rule cannot be removed, since ending by rules needs one. Extra trigger
        // rules may all go.
        if (end)
            row.remove->setEnabled(rows.size() >= 2);
        const QString channel = row.channel->currentData().toString();
        setValueUnit(row.threshold, channel);
        setValueUnit(row.upper, channel);
        const bool range = rangeComparison(dataOf(row.condition));
        setTextIfChanged(qobject_cast<QLabel*>(row.form->labelForField(row.threshold)),
                         range ? uiText("区间下限") : (end ? uiText("结束值") : uiText("触发值")));
        showRuleRow(row, row.upper, range);
        showRuleRow(row, row.group, groupLogic);
    }
}

void AcquisitionTaskPanel::refreshScheduleRows(int current)
{
    const bool trigger = current == kTrigger;
    const int endCondition = dataOf(endConditionBox);
    // Values 1 and 2 compare one end value and 3 uses the rules; hold and post seconds apply to
    // all three. Any other value hides both rows.
    const bool endSet = trigger && endCondition >= 1 && endCondition <= 3;
    showFormRow(startTriggerHeading, trigger);
    showFormRow(endTriggerHeading, trigger);
    showFormRow(durationHeading, current != 0);
    showFormRow(scheduleHeading, current != 0);
    showFormRow(endHoldSecondsField, endSet);
    showFormRow(endPostSecondsField, endSet);
    // Only periodic and trigger tasks repeat, so only they have a count and an end date; the date
    // also needs limitEndBox ticked.
    const bool counted = current == kPeriodic || trigger;
    showFormRow(countRow, counted);
    showFormRow(limitEndBox, counted);
    showFormRow(endAtEdit, counted && limitEndBox->isChecked());
    setFormLabel(countRow, trigger ? uiText("触发次数") : uiText("采集次数"));
    repeatCountBox->setEnabled(!unlimitedRepeatsBox->isChecked());
}

} // namespace mirast::desktop
