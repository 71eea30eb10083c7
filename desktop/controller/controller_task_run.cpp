/*
 * Moves acquisition tasks through their phases, one step per tick: waiting, then stabilizing and
 * taring where needed, then recording, and for periodic tasks back to waiting. Live tasks sit in
 * taskRuns_, while taskStatuses_ keeps each task's result after its run is erased, and
 * syncAggregatedTaskStatus condenses both into one status. All tasks share one stream, which is
 * stopped when no other task outside the waiting phase needs it. The engine's progress is read
 * from snapshot_, which poll() refreshes. A task may be gone after a poll, so the code looks it up
 * again before going on.
 */
#include "desktop/controller/controller.h"

#include "desktop/controller/acquisition_awake.h"
#include "desktop/controller/file_failure.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

namespace {

// Both limits must be met before a freshly started stream counts as stable: the time since the
// start, and the samples on each awaited channel.
constexpr std::int64_t kStabilizeMs = 200;
constexpr std::uint64_t kStabilizeSamples = 2;

void addOnce(std::vector<std::string>& list, const std::string& id)
{
    if (std::find(list.begin(), list.end(), id) == list.end())
        list.push_back(id);
}

std::int64_t roundedMs(double seconds)
{
    // Rounds to the nearest millisecond instead of cutting off, since a product can land just
    // below the whole number: 1.005 s must give 1005, not 1004.
    return std::llround(seconds * 1000.0);
}

// Only a held inhibitor lock keeps the computer awake; where the system
// offers none, the status must not claim that sleep is paused.
QString waitingForTrigger(const AcquisitionAwake* awake)
{
    return awake && awake->active() ? uiText("等待触发，自动休眠已暂停。") : uiText("等待触发。");
}

bool isPeriodic(const AcquisitionTaskSettings& settings)
{
    return settings.mode == AcquisitionTaskMode::periodic;
}

// The channels a task depends on: what it records and, for a trigger task,
// what it watches. May hold empty ids and repeats.
std::vector<std::string> candidateChannels(const AcquisitionTaskSettings& settings)
{
    std::vector<std::string> candidates = settings.channels;
    // Rules left in the settings of another mode are not watched, so they must not add channels.
    if (settings.mode != AcquisitionTaskMode::trigger)
        return candidates;
    candidates.push_back(settings.triggerChannel);
    for (const TriggerChannelRule& rule : settings.triggerRules)
        candidates.push_back(rule.channel);
    for (const TriggerChannelRule& rule : settings.endRules)
        candidates.push_back(rule.channel);
    return candidates;
}

// The files of a task that ends while it records. A file cut short by an
// interruption stays on disk and replays up to its last sound page, so it
// counts among them when a page reached it whole. Answers the text that
// tells the end, with that file named.
QString countKeptFiles(AcquisitionTaskStatus& status, const TaskRecordingStatus& engine, int phase,
                       bool stopRecording, const QString& text)
{
    using Run = Controller::TaskRun;
    // A trigger recording is counted here however it ended. A timed one is counted only when it is
    // being stopped, because advanceTaskRecording has already added its files on normal completion
    // and they would count twice. In the other phases nothing was being recorded.
    if (phase != Run::triggerRecording && !(phase == Run::timedRecording && stopRecording))
        return text;
    const bool cut = !engine.incomplete.empty();
    const bool readable = cut && engine.incompleteBlocks > 0;
    const std::uint64_t kept = engine.segments + (readable ? 1 : 0);
    // The engine's segment count covers a trigger task's whole run, so it replaces the total. Each
    // round of a periodic task is a recording of its own, so it adds to it: with 3 files saved and
    // the fourth cut short but readable, kept is 1 and the total becomes 4.
    status.files = phase == Run::triggerRecording ? kept : status.files + kept;
    if (!cut)
        return text;
    const QString path = QString::fromStdString(engine.incomplete.string());
    if (readable)
        status.incompleteFile = path;
    return keptFileFailureText(text, path, readable);
}

} // namespace

// Advances every live task by one step. The ids are copied first because a step can end its task
// and erase it from taskRuns_, which would break a loop running over the map itself.
void Controller::advanceAcquisitionTask()
{
    std::vector<std::string> ids;
    for (const auto& entry : taskRuns_)
        ids.push_back(entry.first);
    for (const std::string& id : ids)
        advanceSingleAcquisitionTask(id);
}

void Controller::advanceSingleAcquisitionTask(const std::string& taskId)
{
    // The id comes from a copied list, so its task may have ended before its turn.
    if (!taskRuns_.count(taskId))
        return;
    QString reason;
    try {
        advanceTaskUnguarded(taskId);
        return;
    } catch (const std::exception& error) {
        reason = localize(QString::fromUtf8(error.what()));
    } catch (...) {
        reason = QString::fromLatin1(kUnexpectedFailure);
    }
    // An exception thrown by the step ends this task with the exception's text as reason, and the
    // other tasks still get their turn.
    interruptAcquisitionTask(taskId, uiText("采集任务已中断。%1").arg(reason));
}

// The order of the checks matters: a lost device ends the task whatever its phase, a running
// recording is handled before the end time, and only then does the phase decide the next step.
void Controller::advanceTaskUnguarded(const std::string& taskId)
{
    const QDateTime now = taskUtcNow();
    // The port matters only with real hardware.
    if (hardwareMode_ && portMissing_) {
        interruptAcquisitionTask(taskId, uiText("采集器已断开，任务已中断。"));
        return;
    }
    TaskRun* run = &taskRuns_.at(taskId);
    if (run->phase == TaskRun::timedRecording || run->phase == TaskRun::triggerRecording) {
        // While a recording goes on, the tick stops here. The end time below therefore does not
        // cut off a periodic round that is already recording, and an armed trigger task gets its
        // end time from the deadline set in recordTaskNow.
        if (!advanceTaskRecording(taskId, now))
            return;
        // Looked up again because advanceTaskRecording may have polled or changed the map; its
        // true result promises that the task is still there.
        run = &taskRuns_.at(taskId);
    }
    const AcquisitionTaskSettings& settings = run->settings;
    if ((isPeriodic(settings) || settings.mode == AcquisitionTaskMode::trigger) && settings.endsAt.isValid()) {
        // A periodic task ends early when its next round could not start in time. With an end at
        // 10:00 and the next start at 10:05, it ends right away rather than idling until 10:00.
        const bool nextTooLate =
            run->phase == TaskRun::waiting && isPeriodic(settings) && run->nextStart >= settings.endsAt;
        if (now >= settings.endsAt || nextTooLate) {
            endAcquisitionTask(taskId, uiText("采集任务已到设定的结束时间。"), false);
            return;
        }
    }
    switch (run->phase) {
    case TaskRun::waiting:
        advanceTaskWaiting(taskId, now);
        break;
    case TaskRun::stabilizing:
        advanceTaskStabilizing(taskId);
        break;
    case TaskRun::taring:
        advanceTaskTaring(taskId);
        break;
    default:
        break;
    }
}

TaskRecordingStatus Controller::engineTaskStatus(const std::string& taskId) const
{
    // A task the engine does not know yields a default status. The result is a copy, so it stays
    // valid when a later poll replaces the snapshot.
    const auto found = snapshot_.tasks.find(taskId);
    return found == snapshot_.tasks.end() ? TaskRecordingStatus{} : found->second;
}

QString Controller::interruptionText(const std::string& reason) const
{
    if (reason.empty())
        return uiText("采集任务已中断。");
    return uiText("采集任务已中断。%1").arg(withFailedDevice(localize(QString::fromStdString(reason))));
}

// Returns whether the task goes on in its waiting phase.
bool Controller::advanceTaskRecording(const std::string& taskId, const QDateTime& now)
{
    TaskRun& run = taskRuns_.at(taskId);
    const TaskRecordingStatus engine = engineTaskStatus(taskId);
    AcquisitionTaskStatus& status = taskStatuses_[taskId];
    const bool trigger = run.phase == TaskRun::triggerRecording;
    // The file count of a trigger task follows the engine while it runs, so new segments show at
    // once. A timed task's count changes only on completion, below.
    if (trigger && status.files != engine.segments) {
        status.files = engine.segments;
        syncAggregatedTaskStatus();
        emit updated();
    }
    if (engine.state == TaskState::kStopped || engine.state == TaskState::kFailed || !snapshot_.running) {
        // The task's recorder may tell a failing acquisition before a poll has
        // placed that failure on its device.
        poll();
        // The recorder's own message is closer to the cause; the acquisition's error is used only
        // when there is none.
        interruptAcquisitionTask(taskId, interruptionText(engine.message.empty() ? snapshot_.error : engine.message));
        return false;
    }
    if (engine.state == TaskState::kCompleted) {
        // A trigger task's count was already brought up to date above, so adding here would count
        // its segments twice.
        if (!trigger) {
            status.files += engine.segments;
            syncAggregatedTaskStatus();
        }
        const std::uint32_t count = run.settings.repeatCount;
        // A repeat count of 0 means no limit. With a count of 3 and one file per round, 2 files
        // schedule another round and 3 end the task.
        if (isPeriodic(run.settings) && (count == 0 || status.files < count)) {
            scheduleNextPeriod(taskId, now);
            // scheduleNextPeriod polls, and the task may be gone afterwards; the caller reads the
            // run again on true.
            return taskRuns_.count(taskId) > 0;
        }
        endAcquisitionTask(taskId, uiText("采集任务已完成。"), false);
        return false;
    }
    if (engine.state == TaskState::kFinalizing)
        setTaskStatusText(taskId, uiText("正在保存记录文件…"));
    else if (engine.state == TaskState::kRecording)
        setTaskStatusText(taskId, uiText("正在记录…"));
    else
        setTaskStatusText(taskId, waitingForTrigger(acquisitionAwake_.get()));
    // Still recording or armed, so there is nothing more to do in this tick.
    return false;
}

// Puts a periodic task back to waiting. The finished recording is removed from the engine first,
// so the next round can start one under the same id, and the stream rests unless another task uses
// it.
void Controller::scheduleNextPeriod(const std::string& taskId, const QDateTime& now)
{
    engine_.exclusive().removeTaskRecording(taskId);
    if (!anyOtherTaskNeedsStream(taskId)) {
        stopStream();
        // A task whose start falls in this same tick must see the stream
        // stopped, or it would hand its recording to a stopped engine; one
        // still ending is seen so too (streamEnding_).
        poll();
        if (!taskRuns_.count(taskId))
            return;
    }
    TaskRun& run = taskRuns_.at(taskId);
    run.phase = TaskRun::waiting;
    // Must round to at least 1 ms, because the missed rounds are found by dividing by it.
    const std::int64_t interval = roundedMs(run.settings.intervalSeconds);
    // The interval is added to the planned start, not to now, so the time a round takes to finish
    // does not shift the later ones.
    run.nextStart = run.nextStart.addMSecs(interval);
    if (run.nextStart > now)
        return;
    // Rounds whose start has passed are skipped, and the schedule keeps its grid. With a 60 s
    // interval, a next start of 10:01:00 and now at 10:03:30, 150 s / 60 s gives 2, plus 1 is 3
    // missed rounds, and the next start becomes 10:04:00. A start exactly at now also counts as
    // missed.
    const std::int64_t missed = run.nextStart.msecsTo(now) / interval + 1;
    run.missedPeriods += static_cast<std::uint64_t>(missed);
    run.nextStart = run.nextStart.addMSecs(missed * interval);
    logEvent("acquisition_task_periods_missed", {{QStringLiteral("taskId"), QString::fromStdString(taskId)},
                                                 {QStringLiteral("count"), QString::number(missed)}});
}

void Controller::advanceTaskWaiting(const std::string& taskId, const QDateTime& now)
{
    const TaskRun& run = taskRuns_.at(taskId);
    switch (run.settings.mode) {
    case AcquisitionTaskMode::countdown: {
        const std::int64_t remaining = roundedMs(run.settings.delaySeconds) - elapsedMs(run.sinceStart);
        if (remaining > 0) {
            // Rounded up, so the display reaches 0 only when the task starts: 2500 ms left shows 3
            // seconds and 1 ms left shows 1.
            const qint64 seconds = (remaining + 999) / 1000;
            setTaskStatusText(taskId, uiText("倒计时 %1 秒").arg(seconds));
            return;
        }
        break;
    }
    case AcquisitionTaskMode::periodic:
    case AcquisitionTaskMode::timed:
        if (now < run.nextStart) {
            // The plan is shown in local time, together with the total of rounds skipped so far in
            // this run.
            QString text = uiText("等待开始 · %1")
                               .arg(run.nextStart.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            if (run.missedPeriods != 0)
                text += run.missedPeriods == 1 ? uiText(" · 已跳过 1 轮")
                                               : uiText(" · 已跳过 %1 轮").arg(run.missedPeriods);
            setTaskStatusText(taskId, text);
            return;
        }
        break;
    // Normal and trigger tasks have nothing to wait for and start on their first tick.
    default:
        break;
    }
    startTaskNow(taskId);
}

// Leads a waiting task towards its recording. If the stream already runs, the task joins it and
// goes straight to the taring decision; otherwise the stream is started and its channels get time
// to settle first.
void Controller::startTaskNow(const std::string& taskId)
{
    if (snapshot_.running && streamEnding_) {
        // The stream a task rested or ended still stops beside the window;
        // recording on it would end with it. Started afresh once it has.
        poll();
        // If the stream still runs after the poll, the phase stays waiting and the next tick tries
        // again.
        if (!taskRuns_.count(taskId) || snapshot_.running)
            return;
    }
    if (snapshot_.running) {
        decideAutoTare(taskId, true);
        return;
    }
    // Stays false unless the preview really starts, so a start that fails in any way ends the task
    // below.
    bool started = false;
    reportFailures([&] { started = startPreviewImpl(); });
    if (!taskRuns_.count(taskId))
        return;
    if (!started) {
        interruptAcquisitionTask(taskId, uiText("采集任务无法启动预览。"));
        return;
    }
    TaskRun& run = taskRuns_.at(taskId);
    run.waitChannels = taskWaitChannels(run.settings);
    // Nothing to wait for, which is the case without hardware, so stabilizing is skipped.
    if (run.waitChannels.empty()) {
        decideAutoTare(taskId, true);
        return;
    }
    run.phase = TaskRun::stabilizing;
    run.stabilizeTimer = taskSteadyNow();
    setTaskStatusText(taskId, uiText("正在稳定信号…"));
}

// Polls once; a task whose acquisition has stopped ends with the stop's reason.
bool Controller::pollTaskAcquisition(const std::string& taskId)
{
    poll();
    if (!taskRuns_.count(taskId))
        return false;
    if (!snapshot_.running) {
        interruptAcquisitionTask(taskId, interruptionText(snapshot_.error));
        return false;
    }
    return true;
}

// Holds the task until the new stream delivers steadily on every channel it depends on, then moves
// on to the taring decision. pollTaskAcquisition comes first, so the samples are judged on a fresh
// snapshot and a stopped stream ends the task instead of leaving it waiting.
void Controller::advanceTaskStabilizing(const std::string& taskId)
{
    if (!pollTaskAcquisition(taskId))
        return;
    const TaskRun& run = taskRuns_.at(taskId);
    const bool settled =
        elapsedMs(run.stabilizeTimer) >= kStabilizeMs &&
        std::all_of(run.waitChannels.begin(), run.waitChannels.end(), [&](const std::string& id) {
            // A channel that is missing from the snapshot counts as not settled.
            const ChannelSnapshot* reading = snapshot_.channel(id);
            return reading && reading->sampleCount >= kStabilizeSamples;
        });
    if (!settled) {
        setTaskStatusText(taskId, uiText("正在稳定信号…"));
        return;
    }
    // Drops the readings from the settling time, so they do not enter the window mean used for
    // taring. The history is shared, so it is cleared only when no other task is running, which
    // might be averaging over it.
    if (taskRuns_.size() == 1)
        engine_.exclusive().clearDisplayHistory();
    decideAutoTare(taskId, false);
}

// Chooses between recording at once and taring first. An explicit channel list takes precedence
// over the general autoTare switch, and fromWaiting tells that no stabilizing phase came before.
void Controller::decideAutoTare(const std::string& taskId, bool fromWaiting)
{
    TaskRun& run = taskRuns_.at(taskId);
    const AcquisitionTaskSettings& settings = run.settings;
    // A task tares at most once: tareDone survives the return to waiting, so later rounds of a
    // periodic task record without taring again.
    if ((settings.autoTareChannels.empty() && !settings.autoTare) || run.tareDone) {
        recordTaskNow(taskId);
        return;
    }
    run.tareChannels.clear();
    std::vector<std::string> taken;
    if (!settings.autoTareChannels.empty()) {
        for (const AutoTareChannelConfig& entry : settings.autoTareChannels) {
            const ChannelDescriptor* channel = channelById(channels_, entry.channel);
            // Entries that cannot be tared are dropped: unknown channels, calculated ones and
            // those without a valid scale. When a channel is listed twice, the first entry and its
            // averaging time win.
            if (!channel || channel->calculated || !channel->scale.valid ||
                std::find(taken.begin(), taken.end(), entry.channel) != taken.end())
                continue;
            taken.push_back(entry.channel);
            run.tareChannels.push_back(entry);
        }
    } else {
        // Without an explicit list, the chosen channels all share one averaging time.
        for (const std::string& id : autoTareCandidates(settings))
            run.tareChannels.push_back({id, settings.autoTareSeconds});
    }
    if (run.tareChannels.empty()) {
        // Marked as done although nothing was tared, so later rounds do not search again.
        run.tareDone = true;
        recordTaskNow(taskId);
        return;
    }
    // After stabilizing the history has just been cleared under the same condition. Coming
    // straight from waiting it may hold readings from before the task, which must not enter the
    // mean.
    if (fromWaiting && taskRuns_.size() == 1)
        engine_.exclusive().clearDisplayHistory();
    run.phase = TaskRun::taring;
    run.tareTimer = taskSteadyNow();
    setTaskStatusText(taskId, uiText("正在自动调零…"));
}

// Waits until every channel has a usable value, shifts the scales so that these values become the
// new zero, and starts the recording. Values are gathered in one pass and installed in a second.
void Controller::advanceTaskTaring(const std::string& taskId)
{
    if (!pollTaskAcquisition(taskId))
        return;
    TaskRun& run = taskRuns_.at(taskId);
    const std::int64_t elapsed = elapsedMs(run.tareTimer);
    // The window mean where the display history has one, else the latest
    // reading; empty when neither is usable yet.
    const auto tareValue = [&](const AutoTareChannelConfig& entry) -> std::optional<double> {
        const WindowStatistics statistics = engine_->windowStatistics(entry.channel, entry.seconds);
        // A window without samples, or with a mean that is not finite, falls through to the latest
        // reading.
        if (statistics.count > 0 && std::isfinite(statistics.mean))
            return statistics.mean;
        const ChannelSnapshot* reading = snapshot_.channel(entry.channel);
        // A reading that carries a status text is not used as a zero point.
        if (reading && hasReadings(*reading) && reading->status.empty())
            return reading->value;
        return std::nullopt;
    };
    // The slowest channel decides for all: with averaging times of 1 s and 3 s, both values are
    // taken after 3 s. A channel without a usable value holds the task in this phase even when the
    // time is up.
    const bool ready = std::all_of(run.tareChannels.begin(), run.tareChannels.end(), [&](const auto& entry) {
        const std::optional<double> value = tareValue(entry);
        return elapsed >= roundedMs(entry.seconds) && value && std::isfinite(*value);
    });
    if (!ready) {
        setTaskStatusText(taskId, uiText("正在自动调零…"));
        return;
    }
    // Every value is taken before the first scale changes: with calculated
    // channels a new scale restarts the display history of every channel,
    // and the later channels would lose their windows.
    std::vector<std::pair<std::string, double>> offsets;
    for (const AutoTareChannelConfig& entry : run.tareChannels) {
        // Checked again, because the channel list may have changed since decideAutoTare chose the
        // channels.
        const ChannelDescriptor* channel = channelById(channels_, entry.channel);
        if (!channel || channel->calculated || !channel->scale.valid)
            continue;
        const std::optional<double> value = tareValue(entry);
        if (!value || !std::isfinite(*value))
            continue;
        // The value is taken off the existing offset, so earlier adjustments stay in effect: an
        // offset of 2.0 and a mean of 0.5 give 1.5.
        offsets.emplace_back(entry.channel, channel->scale.offset - *value);
    }
    bool changed = false;
    for (const auto& [id, offset] : offsets) {
        // Found anew for each offset rather than kept from the loop above, since installing a
        // scale may change the channel list.
        const ChannelDescriptor* channel = channelById(channels_, id);
        if (!channel)
            continue;
        installTaredScale(*channel, offset);
        changed = true;
    }
    // Metadata and listeners are updated once, after all scales are in place, rather than once per
    // channel.
    if (changed) {
        refreshTaskMetadata();
        emit channelsChanged();
    }
    // The history still holds readings made with the old offsets, which would not match the new
    // ones.
    if (taskRuns_.size() == 1)
        engine_.exclusive().clearDisplayHistory();
    taskRuns_.at(taskId).tareDone = true;
    recordTaskNow(taskId);
}

// Hands the task to the engine, as an armed trigger recording or as a timed one. The phase changes
// only after the engine call returns, so if that call throws, the task is interrupted in its
// former phase and no files are counted for it.
void Controller::recordTaskNow(const std::string& taskId)
{
    TaskRun& run = taskRuns_.at(taskId);
    const AcquisitionTaskSettings& settings = run.settings;
    // Built here and not when the task is created, so it describes the state after any taring.
    run.metadata = taskMetadata(settings);
    QString base = run.baseName;
    // Each periodic round needs a file name of its own. With base "run" and 2 files saved, this
    // round is named "run_3".
    if (isPeriodic(settings))
        base += QLatin1Char('_') + QString::number(taskStatuses_[taskId].files + 1);
    TaskRecordingOutput output{nativePath(settings.outputDirectory), base.toStdString(),
                               run.metadata.toUtf8().toStdString(), settings.channels};
    const bool trigger = settings.mode == AcquisitionTaskMode::trigger;
    if (trigger) {
        TriggerRecordingConfig config;
        // The effective rules must not be empty, as the first one supplies the channel when the
        // settings name none.
        config.rules = settings.effectiveTriggerRules();
        config.channel = settings.triggerChannel.empty() ? config.rules.front().channel : settings.triggerChannel;
        config.condition = settings.condition;
        config.logic = settings.triggerLogic;
        config.minMatchCount = settings.triggerMinMatchCount;
        config.expression = settings.triggerExpression;
        config.endCondition = settings.endCondition;
        config.endThreshold = settings.endThreshold;
        config.endRules = settings.endRules;
        config.endLogic = settings.endLogic;
        config.endMinMatchCount = settings.endMinMatchCount;
        config.endExpression = settings.endExpression;
        config.holdSeconds = settings.holdSeconds;
        config.preSeconds = settings.preSeconds;
        config.postSeconds = settings.postSeconds;
        config.endHoldSeconds = settings.endHoldSeconds;
        config.postEndSeconds = settings.postEndSeconds;
        // For a trigger task the repeat count limits the number of segments within one armed
        // recording, while a periodic task counts its rounds in advanceTaskRecording.
        config.maxSegments = settings.repeatCount;
        // The end is given as wall-clock time but the engine gets a steady deadline: with 90 s
        // left it lies 90 s after the steady now, and later changes to the system clock do not
        // move it.
        if (settings.endsAt.isValid())
            config.deadline = taskSteadyNow() + std::chrono::milliseconds(taskUtcNow().msecsTo(settings.endsAt));
        engine_.exclusive().armTriggerRecording(taskId, std::move(output), std::move(config));
        run.phase = TaskRun::triggerRecording;
    } else {
        // A normal task has no limit, so a duration still present in its settings is ignored.
        const std::optional<double> duration =
            settings.mode == AcquisitionTaskMode::normal ? std::nullopt : settings.durationSeconds;
        engine_.exclusive().startTimedRecording(taskId, std::move(output), duration);
        run.phase = TaskRun::timedRecording;
    }
    interruptedRecording_.reset();
    poll();
    // The poll may have ended the task, whose final message must not be overwritten.
    if (taskRuns_.count(taskId))
        setTaskStatusText(taskId, trigger ? waitingForTrigger(acquisitionAwake_.get()) : uiText("正在记录…"));
}

// Ends a task in a fixed order: stop the stream if no one else needs it, wait for the file, poll
// the final state, count the files, and only then remove the recording and the run. Returns the
// text that tells the end, or the given reason unchanged when the task is already gone.
QString Controller::endAcquisitionTask(const std::string& taskId, const QString& reason, bool stopRecording)
{
    const auto found = taskRuns_.find(taskId);
    if (found == taskRuns_.end())
        return reason;
    // Noted before the stop and the poll, since it decides below how the files are counted.
    const int phase = found->second.phase;
    // The acquisition's own stop ends the recording once the device's last
    // frames, which only the stop proves, are in it.
    if (!anyOtherTaskNeedsStream(taskId))
        reportFailures([&] { stopStream(); });
    reportFailures([&] {
        if (stopRecording)
            engine_.exclusive().stopTaskRecording(taskId);
        // Waits even when the recording was not told to stop, so that the poll below sees the
        // finished file and not one still being written.
        engine_.exclusive().waitForTaskRecording(taskId);
    });
    // Brings the final segment count and any file cut short into the snapshot. It has to come
    // before removeTaskRecording, which takes the recording away from the engine.
    poll();

    AcquisitionTaskStatus& status = taskStatuses_[taskId];
    status.taskId = taskId;
    QString text = reason;
    if (const auto engine = snapshot_.tasks.find(taskId); engine != snapshot_.tasks.end())
        text = countKeptFiles(status, engine->second, phase, stopRecording, reason);
    reportFailures([&] { engine_.exclusive().removeTaskRecording(taskId); });
    // Only the run goes; the status stays in taskStatuses_ so that the result can still be shown.
    taskRuns_.erase(taskId);
    status.active = false;
    status.mode.reset();
    // A kept file is named on the line of saved files beside the status; the
    // status names only a file that holds nothing readable, which that line
    // does not count.
    status.message = status.incompleteFile.isEmpty() ? text : reason;
    status.runningTasks = 0;

    // The timer and the hold against sleep serve all tasks, so only the last one to end releases
    // them.
    if (taskRuns_.empty()) {
        taskTimer_.stop();
        acquisitionAwake_.reset();
    }
    // Must follow the erase, or the ended task would still be counted as running.
    syncAggregatedTaskStatus();
    updateSleepInhibitor();
    poll();
    QJsonObject ended{{QStringLiteral("taskId"), QString::fromStdString(taskId)},
                      {QStringLiteral("message"), text},
                      {QStringLiteral("files"), QString::number(status.files)}};
    if (!status.incompleteFile.isEmpty())
        ended.insert(QStringLiteral("incompleteFile"), status.incompleteFile);
    logEvent("acquisition_task_ended", std::move(ended));
    emit updated();
    emit message(text);
    return text;
}

// A task the user started that ends on a failure is told as one, so the
// window keeps it in view until the user acts.
void Controller::interruptAcquisitionTask(const std::string& taskId, const QString& reason)
{
    // A task that is already gone has told its end, so no second failure is raised.
    if (!taskRuns_.count(taskId))
        return;
    // The task may have told its end before a poll placed the failure.
    const QString text = withFailedDevice(endAcquisitionTask(taskId, reason, true));
    emit failure(text);
    noteUnnamedFailure(text);
}

// Stops a task at the user's request, which is reported as a message and not as a failure. The
// recording is told how to finish before endAcquisitionTask stops the stream. If another task
// keeps the stream going, no stop is coming, so the file is finished right away.
void Controller::stopAcquisitionTask(const std::string& taskId)
{
    if (!taskRuns_.count(taskId))
        return;
    // When the stream ends with this task, its stop finishes the file after
    // the device's last samples.
    reportFailures([&] {
        if (snapshot_.running && !anyOtherTaskNeedsStream(taskId))
            engine_.exclusive().finishUnlimitedTaskRecordingAtStop(taskId);
        else
            engine_.exclusive().finishUnlimitedTaskRecording(taskId);
    });
    endAcquisitionTask(taskId, uiText("采集任务已停止。"), true);
}

void Controller::stopAcquisitionTask()
{
    // Copied because each stop erases its task from the map.
    std::vector<std::string> ids;
    for (const auto& entry : taskRuns_)
        ids.push_back(entry.first);
    for (const std::string& id : ids)
        stopAcquisitionTask(id);
}

// Condenses the statuses of all tasks into one. A single running task is shown as it is. Several
// are shown as a count with their files added up, so 2 and 3 files give 5, and with no id, as none
// stands for all. When nothing runs, a lone remembered status keeps its result visible; otherwise
// the files of all remembered tasks are added up.
void Controller::syncAggregatedTaskStatus()
{
    const std::size_t running = taskRuns_.size();
    AcquisitionTaskStatus& aggregate = aggregateTaskStatus_;
    if (running == 1) {
        const std::string& id = taskRuns_.begin()->first;
        AcquisitionTaskStatus& entry = taskStatuses_[id];
        entry.taskId = id;
        aggregate = entry;
        aggregate.active = true;
        aggregate.runningTasks = 1;
        return;
    }
    aggregate.mode.reset();
    aggregate.active = running > 1;
    aggregate.runningTasks = running;
    if (running > 1) {
        aggregate.files = 0;
        for (const auto& entry : taskRuns_)
            aggregate.files += taskStatuses_[entry.first].files;
        aggregate.taskId.clear();
        aggregate.incompleteFile.clear();
        aggregate.message = uiText("运行中 %1 个任务").arg(running);
        return;
    }
    if (taskStatuses_.size() == 1) {
        const AcquisitionTaskStatus& only = taskStatuses_.begin()->second;
        aggregate.message = only.message;
        aggregate.files = only.files;
        aggregate.taskId = only.taskId;
        aggregate.incompleteFile = only.incompleteFile;
        return;
    }
    aggregate.incompleteFile.clear();
    aggregate.files = 0;
    for (const auto& entry : taskStatuses_)
        aggregate.files += entry.second.files;
    aggregate.taskId.clear();
}

void Controller::setTaskStatusText(const std::string& taskId, const QString& text)
{
    AcquisitionTaskStatus& status = taskStatuses_[taskId];
    // This is called on every tick, so an unchanged text must not trigger an update. A countdown
    // thus signals about once a second.
    if (status.message == text)
        return;
    status.message = text;
    syncAggregatedTaskStatus();
    emit updated();
}

bool Controller::anyOtherTaskNeedsStream(const std::string& taskId) const
{
    return std::any_of(taskRuns_.begin(), taskRuns_.end(), [&](const auto& entry) {
        // Only waiting tasks can do without the stream. Stabilizing and taring ones count as users
        // too, since stopping it would interrupt them.
        return entry.first != taskId && entry.second.phase != TaskRun::waiting;
    });
}

// Tells whether a task other than exceptTaskId is writing this channel to a file right now.
bool Controller::channelRecordedByActiveTask(const std::string& channelId, const std::string& exceptTaskId) const
{
    for (const auto& [id, run] : taskRuns_) {
        if (id == exceptTaskId)
            continue;
        const std::int32_t state = engineTaskStatus(id).state;
        // A timed recording writes from its start. An armed trigger task does so only once the
        // engine reports recording or finalizing, so while it waits for its trigger it does not
        // count.
        const bool recording = run.phase == TaskRun::timedRecording ||
                               (run.phase == TaskRun::triggerRecording &&
                                (state == TaskState::kRecording || state == TaskState::kFinalizing));
        if (!recording)
            continue;
        for (const std::string& recorded : run.settings.channels) {
            if (recorded == channelId)
                return true;
            const ChannelDescriptor* channel = channelById(channels_, recorded);
            // A channel calculated outside the device depends on other channels, and which ones is
            // not traced here. The answer is therefore yes for any channel while such a one is
            // being recorded.
            if (channel && channel->calculated && !channel->deviceCalculated)
                return true;
        }
    }
    return false;
}

// Trigger channels must deliver too: a task must not arm on a device that
// has not started streaming.
std::vector<std::string> Controller::taskWaitChannels(const AcquisitionTaskSettings& settings) const
{
    std::vector<std::string> wait;
    // Without hardware there is no device start to wait for; the empty list makes startTaskNow
    // skip stabilizing.
    if (!hardwareMode_)
        return wait;
    const std::vector<std::string> candidates = candidateChannels(settings);
    bool all = false;
    for (const std::string& id : candidates) {
        const ChannelDescriptor* channel = id.empty() ? nullptr : channelById(channels_, id);
        if (!channel || channel->simulated)
            continue;
        // The inputs of a calculated channel are not traced, so one such channel makes the task
        // wait for every real channel. The same happens when no candidate gave a channel to wait
        // for.
        if (channel->calculated)
            all = true;
        else
            addOnce(wait, id);
    }
    if (all || wait.empty())
        for (const ChannelDescriptor& channel : channels_)
            if (!channel.simulated && !channel.calculated)
                addOnce(wait, channel.id);
    return wait;
}

// Picks the channels to tare when the settings list none. A calculated channel has no offset of
// its own to shift, so it stands for every channel that does. Channels without a valid scale are
// skipped, and an empty result makes decideAutoTare record without taring.
std::vector<std::string> Controller::autoTareCandidates(const AcquisitionTaskSettings& settings) const
{
    const std::vector<std::string> candidates = candidateChannels(settings);
    std::vector<std::string> taken;
    bool all = false;
    for (const std::string& id : candidates) {
        const ChannelDescriptor* channel = id.empty() ? nullptr : channelById(channels_, id);
        if (!channel)
            continue;
        if (channel->calculated)
            all = true;
        else if (channel->scale.valid)
            addOnce(taken, id);
    }
    if (all)
        for (const ChannelDescriptor& channel : channels_)
            if (!channel.calculated && channel.scale.valid)
                addOnce(taken, channel.id);
    return taken;
}

} // namespace mirast::desktop
