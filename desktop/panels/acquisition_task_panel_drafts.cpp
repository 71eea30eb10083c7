/*
 * Moves task data between three forms: the editors on screen, the stored TaskDraft, and the
 * AcquisitionTaskSettings used for a start. Saving reads the editors and rule rows into the
 * current draft; loading writes them back under a flag that suspends saving, then rebuilds the
 * channel lists. Both routes to settings end in settingsFromDraft(), but settings() first reads
 * the widgets into a temporary draft and collects the channels from the table. The blocked-start
 * check builds on the stored draft, so the task on screen has to be saved before its answer
 * reflects the latest edits.
 */
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/panels/task_channel_table.h"
#include "desktop/panels/date_time_edit.h"
#include "desktop/panels/duration_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>

#include <memory>

namespace mirast::desktop {
namespace {

// A box without a selection has no data and therefore reads as 0.
int dataOf(const QComboBox* box)
{
    return box->currentData().toInt();
}

// Selects by item data, so reordering the entries does not change what a stored value means. A
// value the box does not offer leaves the selection as it was.
void selectData(QComboBox* box, const QVariant& value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// Blocks the signals of a set of editors and restores each one's previous
// state, also when an error unwinds.
class EditorBlock {
public:
    explicit EditorBlock(std::initializer_list<QObject*> objects)
    {
        for (QObject* object : objects)
            blockers_.push_back(std::make_unique<QSignalBlocker>(object));
    }

private:
    std::vector<std::unique_ptr<QSignalBlocker>> blockers_;
};

// Every rule row restored before lowers the limit of a minimum count to the
// conditions present so far, so the draft's count is set once all its rows
// are back; the refresh that follows applies the limit of the full rows.
void restoreMinCount(QSpinBox* box, int value)
{
    const QSignalBlocker blocker(box);
    // setValue() clamps to the maximum. With a limit of 1 left from the first row, a stored count
    // of 3 would become 1; raising the limit first lets the 3 through.
    box->setMaximum(8);
    box->setValue(value);
}

// Raises the flag for the life of a scope and clears it on every way out, exceptions included. It
// clears to false rather than to the previous value, so two of them must not be nested on one
// flag; a copy would likewise clear it too early.
class LoadingFlag {
public:
    explicit LoadingFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~LoadingFlag() { flag_ = false; }
    LoadingFlag(const LoadingFlag&) = delete;
    LoadingFlag& operator=(const LoadingFlag&) = delete;

private:
    bool& flag_;
};

} // namespace

int AcquisitionTaskPanel::mode() const
{
    return dataOf(modeBox);
}

// Replaces the target list, one rule per row in row order. The values are passed by position, so
// their order has to match the members of ExtraRuleDraft.
void AcquisitionTaskPanel::saveRules(const std::vector<RuleRow>& rows, std::vector<ExtraRuleDraft>& rules) const
{
    rules.clear();
    for (const RuleRow& row : rows)
        rules.push_back({row.channel->currentData().toString().toStdString(), dataOf(row.condition),
                         row.threshold->value(), row.upper->value(), dataOf(row.group)});
}

void AcquisitionTaskPanel::saveCurrentTaskDraft()
{
    // During a load the editors hold a mix of the old and the new task, and saving that mix would
    // damage the draft being loaded.
    if (drafts.empty() || loadingDraft)
        return;
    TaskDraft& d = drafts[currentTask];
    readEditors(d);
    // These maps and the message have no place in readEditors(), so they are copied separately;
    // loadCurrentTaskDraft() restores the same four.
    d.channelSelection = channelSelection;
    d.channelAutoTare = channelAutoTare;
    d.channelTareSeconds = channelTareSeconds;
    d.lastError = taskMessage;
}

// Shared by saving and by settings(), so a new editor field added here reaches both;
// writeEditors() needs the matching line.
void AcquisitionTaskPanel::readEditors(TaskDraft& d) const
{
    d.mode = mode();
    d.outputDirectory = folderField->text();
    d.startImmediately = startImmediatelyBox->isChecked();
    d.startAt = startAtEdit->dateTime();
    d.unlimitedDuration = unlimitedDurationBox->isChecked();
    d.durationSeconds = durationEdit->value();
    d.intervalSeconds = intervalEdit->value();
    d.delaySeconds = delayEdit->value();
    d.repeatCount = repeatCountBox->value();
    d.unlimitedRepeats = unlimitedRepeatsBox->isChecked();
    d.limitEnd = limitEndBox->isChecked();
    d.endAt = endAtEdit->dateTime();
    d.triggerChannel = triggerChannelBox->currentData().toString().toStdString();
    d.triggerCondition = dataOf(triggerConditionBox);
    d.threshold = thresholdField->value();
    d.upperThreshold = upperThresholdField->value();
    d.triggerGroup = dataOf(triggerGroupBox);
    d.triggerLogic = dataOf(triggerLogicBox);
    d.triggerMinCount = triggerMinCountBox->value();
    d.triggerExpression = triggerExpressionField->text();
    saveRules(extraRuleRows, d.extraTriggerRules);
    d.holdSeconds = holdSecondsField->value();
    d.endCondition = dataOf(endConditionBox);
    d.endValue = endValueField->value();
    d.endTriggerLogic = dataOf(endLogicBox);
    d.endTriggerMinCount = endMinCountBox->value();
    d.endTriggerExpression = endExpressionField->text();
    saveRules(endRuleRows, d.endTriggerRules);
    d.endHoldSeconds = endHoldSecondsField->value();
    d.endPostSeconds = endPostSecondsField->value();
    d.preSeconds = preSecondsField->value();
    d.postSeconds = postSecondsEdit->value();
}

// Writes the fixed editors only. The two minimum counts are missing here on purpose: they depend
// on the rule rows, which loadCurrentTaskDraft() restores afterwards.
void AcquisitionTaskPanel::writeEditors(const TaskDraft& d)
{
    // Silences the listed widgets until the function returns, so their change handlers do not run
    // while only part of the draft has been written.
    const EditorBlock block{modeBox, folderField, startImmediatelyBox, startAtEdit, unlimitedDurationBox,
                            repeatCountBox, unlimitedRepeatsBox, limitEndBox, endAtEdit, triggerChannelBox,
                            triggerConditionBox, thresholdField, upperThresholdField, triggerGroupBox, triggerLogicBox,
                            triggerMinCountBox, triggerExpressionField, holdSecondsField, endConditionBox,
                            endValueField, endLogicBox, endMinCountBox, endExpressionField, endHoldSecondsField,
                            endPostSecondsField, preSecondsField};
    selectData(modeBox, d.mode);
    folderField->setText(d.outputDirectory);
    folderField->setToolTip(plainToolTip(d.outputDirectory));
    startImmediatelyBox->setChecked(d.startImmediately);
    // A draft without a valid start time leaves the time already in the field; the end time below
    // is treated the same way.
    if (d.startAt.isValid())
        startAtEdit->setDateTime(d.startAt);
    unlimitedDurationBox->setChecked(d.unlimitedDuration);
    durationEdit->setValue(d.durationSeconds);
    intervalEdit->setValue(d.intervalSeconds);
    delayEdit->setValue(d.delaySeconds);
    repeatCountBox->setValue(d.repeatCount);
    unlimitedRepeatsBox->setChecked(d.unlimitedRepeats);
    limitEndBox->setChecked(d.limitEnd);
    if (d.endAt.isValid())
        endAtEdit->setDateTime(d.endAt);
    // An empty id means that no channel was stored, so the present selection stays.
    if (!d.triggerChannel.empty())
        selectData(triggerChannelBox, QString::fromStdString(d.triggerChannel));
    selectData(triggerConditionBox, d.triggerCondition);
    thresholdField->setValue(d.threshold);
    upperThresholdField->setValue(d.upperThreshold);
    selectData(triggerGroupBox, d.triggerGroup);
    selectData(triggerLogicBox, d.triggerLogic);
    triggerExpressionField->setText(d.triggerExpression);
    holdSecondsField->setValue(d.holdSeconds);
    selectData(endConditionBox, d.endCondition);
    endValueField->setValue(d.endValue);
    selectData(endLogicBox, d.endTriggerLogic);
    endExpressionField->setText(d.endTriggerExpression);
    endHoldSecondsField->setValue(d.endHoldSeconds);
    endPostSecondsField->setValue(d.endPostSeconds);
    preSecondsField->setValue(d.preSeconds);
    postSecondsEdit->setValue(d.postSeconds);
}

void AcquisitionTaskPanel::loadRules(const std::vector<ExtraRuleDraft>& rules, bool end)
{
    std::vector<RuleRow>& rows = end ? endRuleRows : extraRuleRows;
    // Without this the rules of the previous task would remain in front of the loaded ones.
    clearRuleRows(rows, end ? endTriggersLayout : extraTriggersLayout);
    for (const ExtraRuleDraft& rule : rules) {
        const std::size_t before = rows.size();
        if (end)
            addEndTriggerRule();
        else
            addExtraTriggerRule();
        // The add call may decline to create a row. Going on would make rows.back() an earlier
        // row, so a third rule that got no row would overwrite the second, or there would be no
        // row at all.
        if (rows.size() == before)
            return;
        // Fetched anew on each pass, because adding a row can move the vector's elements.
        const RuleRow& row = rows.back();
        const EditorBlock block{row.channel, row.condition, row.group};
        selectData(row.channel, QString::fromStdString(rule.channel));
        selectData(row.condition, rule.condition);
        selectData(row.group, rule.group);
        row.threshold->setValue(rule.threshold);
        row.upper->setValue(rule.upperThreshold);
    }
}

void AcquisitionTaskPanel::loadCurrentTaskDraft()
{
    if (drafts.empty())
        return;
    {
        // The reference below points into drafts, so a save set off by an editor would overwrite
        // values that have not been read yet. The flag prevents that, and the inner scope drops it
        // before the lists are rebuilt.
        const LoadingFlag loading(loadingDraft);
        const TaskDraft& d = drafts[currentTask];
        writeEditors(d);
        loadRules(d.extraTriggerRules, false);
        loadRules(d.endTriggerRules, true);
        // Has to follow both loadRules() calls, since adding rows changes the limits of the
        // counts.
        restoreMinCount(triggerMinCountBox, d.triggerMinCount);
        restoreMinCount(endMinCountBox, d.endTriggerMinCount);
        channelSelection = d.channelSelection;
        channelAutoTare = d.channelAutoTare;
        channelTareSeconds = d.channelTareSeconds;
        taskMessage = d.lastError;
    }
    // Runs after the editors are filled, because rebuilding keeps the channel each box has
    // selected at that moment.
    rebuildChannels();
    syncSelectAllCheck();
    refreshTaskBarStates();
}

AcquisitionTaskSettings AcquisitionTaskPanel::settingsForDraft(const TaskDraft& draft) const
{
    // The last argument tells whether at least two drafts exist: false for one task, true from the
    // second on.
    return settingsFromDraft(draft, controller->visibleChannels(), drafts.size() >= 2);
}

// Goes through saveRules() so that live rows are read exactly as they are when a draft is saved.
std::vector<TriggerChannelRule> AcquisitionTaskPanel::rowRules(const std::vector<RuleRow>& rows) const
{
    std::vector<ExtraRuleDraft> rules;
    saveRules(rows, rules);
    std::vector<TriggerChannelRule> result;
    for (const ExtraRuleDraft& rule : rules)
        result.push_back({rule.channel, {rule.condition, rule.threshold, rule.upperThreshold}, rule.group});
    return result;
}

// The current task straight from the editors: the same rules as a draft, but
// the channels are the checked rows and C1 has no fallback channel.
AcquisitionTaskSettings AcquisitionTaskPanel::settings() const
{
    // A temporary draft keeps this method free of side effects on the stored one. The id and name
    // have no editor here, so they are taken from the stored draft.
    TaskDraft draft;
    if (!drafts.empty()) {
        draft.id = drafts[currentTask].id;
        draft.name = drafts[currentTask].name;
    }
    readEditors(draft);
    // The channel list is passed empty on purpose; the loop below adds the checked rows in table
    // order.
    AcquisitionTaskSettings s = settingsFromDraft(draft, {}, drafts.size() >= 2);
    const auto offersAutoTare = [this](const std::string& id) {
        const ChannelDescriptor* channel = channelById(controller->visibleChannels(), id);
        // An id that is no longer among the visible channels yields null and counts as not
        // eligible.
        return channel && eligibleForAutoTare(*channel);
    };
    for (int row = 0; row < channelTable->rowCount(); ++row) {
        const QTableWidgetItem* item = channelTable->item(row, 0);
        if (!item || item->checkState() != Qt::Checked)
            continue;
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        s.channels.push_back(id);
        // The maps keep a tick after its channel lost its scale; the table then
        // shows a dash that cannot be unticked, so the tick must not count.
        const auto tare = channelAutoTare.find(id);
        if (!offersAutoTare(id) || tare == channelAutoTare.end() || !tare->second)
            continue;
        const auto seconds = channelTareSeconds.find(id);
        // A ticked channel without a stored time gets 1.0, while one with 2.5 stored keeps 2.5.
        s.autoTareChannels.push_back({id, seconds == channelTareSeconds.end() ? 1.0 : seconds->second});
    }
    // Derived from the list, so the switch cannot be on without a channel to tare.
    s.autoTare = !s.autoTareChannels.empty();
    // Takes the channel from the box as it stands, even when nothing is selected and the id is
    // empty. The first rule is the main condition and has to name the same channel; front() relies
    // on trigger mode having at least one rule.
    if (s.mode == AcquisitionTaskMode::trigger) {
        s.triggerChannel = triggerChannelBox->currentData().toString().toStdString();
        s.triggerRules.front().channel = s.triggerChannel;
    }
    return s;
}

bool AcquisitionTaskPanel::taskRuns(const std::string& id) const
{
    // An entry under the id is enough to count as running; what the entry holds is not looked at.
    return controller->taskRuns().count(id) != 0;
}

QString AcquisitionTaskPanel::draftStartBlockedReason(const TaskDraft& draft) const
{
    // Tested first, so a running task shows no reason even while the conditions below would block
    // a new start.
    if (taskRuns(draft.id))
        return {};
    if (startBlocked)
        return uiText("请先应用或放弃待生效的通道配置");
    if (controller->connectionWaiting())
        return uiText("正在连接设备，请等待连接完成或取消连接。");
    if (!controller->canStartAcquisitionTask())
        return uiText("请先停止采集");
    // Checked last, so obstacles that affect every task are reported before faults in this draft's
    // own settings.
    return settingsBlockedReason(settingsForDraft(draft), controller->visibleChannels());
}

} // namespace mirast::desktop
