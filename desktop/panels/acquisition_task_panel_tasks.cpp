/*
 * Manages several task drafts behind one set of editors: adding, removing, selecting, starting and
 * stopping them. The editors belong to drafts[currentTask], so they are saved before another task
 * is selected or a start is made, and loaded again once currentTask has moved. Starts go through
 * startDraft, which gathers the controller's messages in taskMessage by way of captureMessage.
 * refreshTaskStatus then decides which controls are enabled and which line is shown.
 */
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/foundation/widget_updates.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/task_channel_table.h"
#include "desktop/panels/task_files_text.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/user_storage_dir.h"
#include "engine/trigger_expression.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTableWidget>

#include <optional>

namespace mirast::desktop {
namespace {

// These values must match the constants of the same names in acquisition_task_panel_mode.cpp, as
// both read the same boxes.
constexpr int kTrigger = 4;
constexpr int kEndRules = 3;
constexpr int kLogicExpression = 4;
const char* const kOutputDirectoryKey = "acquisitionTask/outputDirectory";

void rememberOutputDirectory(const QString& folder)
{
    QSettings().setValue(QLatin1String(kOutputDirectoryKey), folder);
}

bool expressionInvalid(const QLineEdit* field, std::size_t count)
{
    // The text is trimmed just as for the hint under the field, so both give the same verdict. The
    // count is the number of conditions the expression may refer to.
    return !validateTriggerExpression(field->text().trimmed().toStdString(), count).ok;
}

} // namespace

AcquisitionTaskPanel::TaskDraft& AcquisitionTaskPanel::activeTask()
{
    // Needs a non-empty list and a currentTask within it; nothing is checked here.
    return drafts[currentTask];
}

const AcquisitionTaskPanel::TaskDraft& AcquisitionTaskPanel::activeTask() const
{
    return drafts[currentTask];
}

// Names follow the position while ids stay: after the first of three tasks is removed, the former
// second one is called 任务 1 but keeps its id.
void AcquisitionTaskPanel::renumberTaskNames()
{
    for (std::size_t i = 0; i < drafts.size(); ++i)
        drafts[i].name = uiText("任务 %1").arg(i + 1);
}

void AcquisitionTaskPanel::rebuildTaskBar()
{
    // The buttons are deleted at once, so this must not be called from the clicked handler of a
    // tab.
    for (QPushButton* button : tabButtons) {
        tabLayout->removeWidget(button);
        delete button;
    }
    tabButtons.clear();
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("acquisitionTaskTab_%1").arg(i));
        button->setCheckable(true);
        button->setProperty("taskTab", true);
        button->setFixedHeight(30);
        // The captured index stays right because adding and removing a task both rebuild the whole
        // bar.
        connect(button, &QPushButton::clicked, this, [this, i] { selectTask(i); });
        tabLayout->addWidget(button);
        tabButtons.push_back(button);
    }
    refreshTaskBarStates();
}

void AcquisitionTaskPanel::refreshTaskBarStates()
{
    for (std::size_t i = 0; i < tabButtons.size() && i < drafts.size(); ++i) {
        QPushButton* button = tabButtons[i];
        const bool running = taskRuns(drafts[i].id);
        // The current draft may lag behind the editors, so its tab takes the mode from the
        // editors.
        const int tabMode = i == currentTask ? mode() : drafts[i].mode;
        setTextIfChanged(button, (running ? QStringLiteral("● ") : QString()) + drafts[i].name + QStringLiteral(" · ")
                                     + taskModeName(tabMode));
        if (button->isChecked() != (i == currentTask))
            button->setChecked(i == currentTask);
        measureInCheckedWeight(button);
        setStyleProperty(button, "taskRunning", running);
    }
    removeButton->setEnabled(drafts.size() >= 2 && !taskRuns(activeTask().id));
}

void AcquisitionTaskPanel::addTask()
{
    // Saving comes first because the mode of the last draft is read below, and that may be the one
    // being edited.
    saveCurrentTaskDraft();
    TaskDraft draft;
    // The number only counts up here, so removing a task does not free its id for the next one.
    draft.id = "task_" + std::to_string(nextTaskNumber++);
    // The new task alternates with the last one: a trigger task is followed by mode 1, anything
    // else by a trigger task.
    draft.mode = drafts.back().mode == kTrigger ? 1 : kTrigger;
    draft.outputDirectory = folderField->text().trimmed();
    if (draft.outputDirectory.isEmpty())
        draft.outputDirectory = defaultUserStorageDir();
    const QDateTime now = QDateTime::currentDateTime();
    // Added at 12:00:00, a task gets the start 12:01:00 and the end 13:00:00.
    draft.startAt = now.addSecs(60);
    draft.endAt = now.addSecs(3600);
    for (const ChannelDescriptor& channel : controller->visibleChannels())
        draft.channelSelection[channel.id] = true;
    drafts.push_back(std::move(draft));
    renumberTaskNames();
    currentTask = drafts.size() - 1;
    rebuildTaskBar();
    loadCurrentTaskDraft();
}

void AcquisitionTaskPanel::removeCurrentTask()
{
    // One draft must remain, and a running task must keep the draft that its id belongs to.
    if (drafts.size() < 2 || taskRuns(activeTask().id))
        return;
    drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(currentTask));
    renumberTaskNames();
    // Removing index 2 of three leaves two drafts, so the selection moves to 1; removing index 0
    // keeps 0, now the former second task. The editors are not saved first, as they held the
    // erased draft.
    currentTask = std::min(currentTask, drafts.size() - 1);
    rebuildTaskBar();
    loadCurrentTaskDraft();
}

void AcquisitionTaskPanel::selectTask(std::size_t index)
{
    // A click on the current tab has already toggled its checked state, so the refresh has to
    // check it again.
    if (index >= drafts.size() || index == currentTask) {
        refreshTaskBarStates();
        return;
    }
    saveCurrentTaskDraft();
    currentTask = index;
    loadCurrentTaskDraft();
}

// Starts one task while collecting the controller's messages. A refusal
// always leaves a reason: the controller's last message, or a generic text
// when it said nothing.
bool AcquisitionTaskPanel::startDraft(TaskDraft& draft, const AcquisitionTaskSettings& s)
{
    draft.lastError.clear();
    taskMessage.clear();
    // captureMessage stores text only while this is set, so messages that arrive outside a start
    // do not replace taskMessage.
    capturingMessages = true;
    bool started = false;
    try {
        started = controller->startAcquisitionTask(s);
    } catch (const std::exception& error) {
        // The exception text replaces any message captured before it was thrown.
        taskMessage = localize(QString::fromUtf8(error.what()));
    }
    capturingMessages = false;
    if (started) {
        // The folder is remembered only after a successful start, so a refused one does not change
        // the stored choice.
        rememberOutputDirectory(s.outputDirectory);
        draft.lastError.clear();
        taskMessage.clear();
        return true;
    }
    if (taskMessage.isEmpty())
        taskMessage = uiText("采集任务启动失败");
    draft.lastError = taskMessage;
    return false;
}

bool AcquisitionTaskPanel::allTasksRun() const
{
    for (const TaskDraft& draft : drafts)
        if (!taskRuns(draft.id))
            return false;
    // An empty list also gives true, so startAllTasks deals with that case before it gets here.
    return true;
}

void AcquisitionTaskPanel::startCurrentTask()
{
    saveCurrentTaskDraft();
    const AcquisitionTaskSettings s = settings();
    const bool started = startDraft(activeTask(), s);
    refreshTaskStatus();
    // With several tasks the signal waits for the start that leaves none idle.
    if (started && (drafts.size() == 1 || allTasksRun()))
        emit taskStarted();
}

void AcquisitionTaskPanel::startAllTasks()
{
    if (drafts.empty())
        return;
    saveCurrentTaskDraft();
    std::optional<std::size_t> firstFailure;
    int startedCount = 0;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        // Running tasks count neither as started nor as failed. If all of them run already,
        // startedCount stays 0 and no signal is sent.
        if (taskRuns(drafts[i].id))
            continue;
        // A refusal does not end the loop: later tasks still get their start, and only the first
        // failure is kept for display.
        if (startDraft(drafts[i], settingsForDraft(drafts[i])))
            ++startedCount;
        else if (!firstFailure)
            firstFailure = i;
    }
    if (firstFailure && *firstFailure == currentTask) {
        // A later start may have overwritten taskMessage. If the current task 0 fails and task 1
        // then starts, the message is empty by now and has to come back from the draft.
        taskMessage = activeTask().lastError;
    } else if (firstFailure) {
        // The editors were saved before the loop; saving again would hand the
        // current draft the message of whichever start ran last.
        currentTask = *firstFailure;
        loadCurrentTaskDraft();
    } else {
        taskMessage.clear();
    }
    refreshTaskStatus();
    if (!firstFailure && startedCount > 0 && allTasksRun())
        emit taskStarted();
}

void AcquisitionTaskPanel::stopCurrentTask()
{
    controller->stopAcquisitionTask(activeTask().id);
}

void AcquisitionTaskPanel::captureMessage(const QString& text)
{
    if (capturingMessages)
        taskMessage = text;
}

bool AcquisitionTaskPanel::anyRecordedRow() const
{
    // A cell without an item counts as not ticked.
    for (int row = 0; row < channelTable->rowCount(); ++row)
        if (const QTableWidgetItem* item = channelTable->item(row, 0); item && item->checkState() == Qt::Checked)
            return true;
    return false;
}

// The reasons of draftStartBlockedReason, read from the editors.
QString AcquisitionTaskPanel::currentBlockedReason(bool active) const
{
    // The first match wins, so blocks that concern the whole panel come before missing channels,
    // folder and trigger settings. An empty result means the task may start.
    if (active)
        return {};
    if (startBlocked)
        return uiText("请先应用或放弃待生效的通道配置");
    if (controller->connectionWaiting())
        return uiText("正在连接设备，请等待连接完成或取消连接。");
    if (!controller->canStartAcquisitionTask())
        return uiText("请先停止采集");
    if (!anyRecordedRow())
        return uiText("请勾选至少一个记录通道");
    if (folderField->text().trimmed().isEmpty())
        return uiText("请选择保存目录");
    if (mode() != kTrigger)
        return {};
    bool triggerMissing = triggerChannelBox->currentIndex() < 0;
    for (const RuleRow& row : extraRuleRows)
        triggerMissing = triggerMissing || row.channel->currentIndex() < 0;
    if (triggerMissing)
        return uiText("请选择触发通道");
    const bool endRules = endConditionBox->currentData().toInt() == kEndRules;
    // Ending by rules with no rule at all counts as a missing channel. Rows left over from another
    // end condition are ignored.
    bool endMissing = endRules && endRuleRows.empty();
    for (const RuleRow& row : endRuleRows)
        endMissing = endMissing || (endRules && row.channel->currentIndex() < 0);
    if (endMissing)
        return uiText("请选择结束条件通道");
    // The expression matters only while it is in use, so faulty text in a hidden field does not
    // block the start. The extra 1 is the main trigger, C1.
    if (!extraRuleRows.empty() && triggerLogicBox->currentData().toInt() == kLogicExpression
        && expressionInvalid(triggerExpressionField, extraRuleRows.size() + 1))
        return uiText("请修正触发逻辑表达式");
    if (endRules && endRuleRows.size() >= 2 && endLogicBox->currentData().toInt() == kLogicExpression
        && expressionInvalid(endExpressionField, endRuleRows.size()))
        return uiText("请修正结束逻辑表达式");
    return {};
}

void AcquisitionTaskPanel::refreshStartAll(const QString& currentReason)
{
    startAllButton->setVisible(drafts.size() >= 2);
    if (drafts.size() < 2)
        return;
    QString blocked;
    bool anyIdle = false;
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        if (taskRuns(drafts[i].id))
            continue;
        anyIdle = true;
        // The current task is judged by its editors, which may hold unsaved changes, and the
        // others by their drafts.
        const QString reason = i == currentTask ? currentReason : draftStartBlockedReason(drafts[i]);
        // One blocked idle task disables the button for all; the tooltip names the first such
        // task.
        if (blocked.isEmpty() && !reason.isEmpty())
            blocked = drafts[i].name + QStringLiteral("：") + reason;
    }
    startAllButton->setEnabled(anyIdle && blocked.isEmpty());
    startAllButton->setToolTip(anyIdle ? blocked : uiText("全部任务已在运行中"));
}

void AcquisitionTaskPanel::refreshTaskStatus()
{
    if (drafts.empty())
        return;
    const AcquisitionTaskStatus status = controller->acquisitionTaskStatus(activeTask().id);
    const QString reason = currentBlockedReason(status.active);
    modeBox->setEnabled(!status.active);
    folderRow->setEnabled(!status.active);
    // Only the content is disabled, not the scroll area, so the settings can still be scrolled
    // through during a run.
    scrollArea->widget()->setEnabled(!status.active);
    startButton->setEnabled(!status.active && reason.isEmpty());
    startButton->setToolTip(reason);
    stopButton->setEnabled(status.active);
    refreshStartAll(reason);

    QString line = uiText("任务未启动");
    // A message from a refused start comes first but only while the task is idle. Then follow the
    // controller's own message, the blocking reason and the default text.
    if (!status.active && !taskMessage.isEmpty())
        line = taskMessage;
    else if (!status.message.isEmpty())
        line = status.message;
    else if (!reason.isEmpty())
        line = reason;
    setTextIfChanged(statusLabel, line);
    if (status.files > 0) {
        setTextIfChanged(fileCountLabel, keptFilesText(status.files, status.incompleteFile));
        fileCountLabel->show();
    } else {
        fileCountLabel->hide();
    }
    refreshTaskBarStates();
}

void AcquisitionTaskPanel::setStartBlocked(bool blocked)
{
    if (blocked == startBlocked)
        return;
    startBlocked = blocked;
    refreshTaskStatus();
}

void AcquisitionTaskPanel::chooseDirectory()
{
    QFileDialog dialog(this, uiText("选择目录"), folderField->text().trimmed());
    dialog.setObjectName(QStringLiteral("acquisitionTaskDirectoryDialog"));
    // Qt's own dialog is requested because a native one would not take the styling applied below.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    styleFileDialog(dialog);
    // Cancelling leaves the folder field as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        folderField->setText(dialog.selectedFiles().constFirst());
}

} // namespace mirast::desktop
