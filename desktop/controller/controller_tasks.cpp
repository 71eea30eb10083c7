/*
 * Starts acquisition tasks and vets their settings before any run exists. A start request passes a
 * gate on the controller's state, then the validators, then the hold that keeps the computer
 * awake. Only after that are a run and its status stored under the task id, the shared timer
 * started and the new run advanced once. The validators signal a bad setting by throwing localized
 * text, which the start turns into a refusal. Wall time and steady time both come through
 * replaceable clock functions.
 */
#include "desktop/controller/controller.h"

#include "desktop/controller/acquisition_awake.h"
#include "desktop/controller/logind_sleep_inhibitor.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"
#include "engine/trigger_expression.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace mirast::desktop {

namespace {

constexpr double kMaxTaskSeconds = 2678400.0; // 31 days

// Both bounds are inclusive. NaN and infinities fail, so a value that passes can be rounded to an
// integer later.
bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// Zero passes here, which suits delays and hold times that may be absent. Recording lengths are
// checked with a lower bound of 0.1 s instead.
bool validSpan(double seconds)
{
    return within(seconds, 0.0, kMaxTaskSeconds);
}

[[noreturn]] void refuse(const char* source)
{
    throw std::invalid_argument(uiString(source));
}

// An unknown id gives a null descriptor and counts as not physical, just like a calculated
// channel.
bool physicalIn(const std::vector<ChannelDescriptor>& channels, const std::string& id)
{
    const ChannelDescriptor* channel = channelById(channels, id);
    return channel && !channel->calculated;
}

// Serves both the start rules and the end rules, so the caller supplies the refusal text for the
// count. With 3 rules, atLeastN accepts 1 to 3; with no rules it accepts nothing. Other logic
// kinds need no check here.
void checkLogic(TriggerLogic logic, const std::string& expression, std::uint32_t minMatchCount,
                std::size_t ruleCount, const char* countRefusal)
{
    if (logic == TriggerLogic::expression) {
        const TriggerExpressionValidation result = validateTriggerExpression(expression, ruleCount);
        if (!result.ok)
            throw std::invalid_argument(localize(QString::fromStdString(result.error)).toStdString());
    }
    if (logic == TriggerLogic::atLeastN && (minMatchCount < 1 || minMatchCount > ruleCount))
        refuse(countRefusal);
}

// The random tail keeps tasks started within the same second apart. Id128 yields 32 hex digits
// without braces or dashes, of which 12 are kept: 14:07:09 local time on 5 March 2024 gives
// MIRAST_20240305_140709_ and those 12 digits.
QString newBaseName(const QDateTime& now)
{
    const QString unique = QUuid::createUuid().toString(QUuid::Id128).left(12);
    return QStringLiteral("MIRAST_") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QLatin1Char('_') + unique;
}

} // namespace

const char* modeKey(AcquisitionTaskMode mode)
{
    // There is no default branch, so a compiler can warn when a new mode lacks a key. The throw
    // below is reached only by a value outside the listed modes.
    switch (mode) {
    case AcquisitionTaskMode::normal:
        return "normal";
    case AcquisitionTaskMode::periodic:
        return "periodic";
    case AcquisitionTaskMode::timed:
        return "timed";
    case AcquisitionTaskMode::countdown:
        return "countdown";
    case AcquisitionTaskMode::trigger:
        return "trigger";
    }
    throw std::invalid_argument("Unknown acquisition task mode");
}

// Either function may be left empty; the matching real clock is then used for that one alone.
void Controller::setTaskTime(TaskTime time)
{
    taskTime_ = std::move(time);
}

// Set this before the first task starts: holdAcquisitionAwake creates a logind inhibitor when none
// is set, and builds no second hold while one exists.
void Controller::setSleepInhibitor(std::shared_ptr<SleepInhibitor> inhibitor)
{
    sleepInhibitor_ = std::move(inhibitor);
}

QDateTime Controller::taskUtcNow() const
{
    return taskTime_.utcNow ? taskTime_.utcNow().toUTC() : QDateTime::currentDateTimeUtc();
}

std::chrono::steady_clock::time_point Controller::taskSteadyNow() const
{
    return taskTime_.steadyNow ? taskTime_.steadyNow() : std::chrono::steady_clock::now();
}

// Uses the steady clock, so changes to the system time do not disturb it. The cast truncates:
// 1.9996 s gives 1999. Without a starting point the result is 0.
std::int64_t Controller::elapsedMs(const std::optional<std::chrono::steady_clock::time_point>& since) const
{
    if (!since)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(taskSteadyNow() - *since).count();
}

bool Controller::canStartAcquisitionTask() const
{
    if (!engine_ || sleeping_ || recovering_ || snapshot_.captureActive || engine_->manualRecordingActive())
        return false;
    // Once a task runs, canConfigure is no longer asked, so further tasks can join it.
    return !taskRuns_.empty() || canConfigure();
}

AcquisitionTaskStatus Controller::acquisitionTaskStatus(const std::string& taskId) const
{
    // Looks up with find, so asking about an unknown id adds no entry; the caller gets a default
    // status carrying that id.
    const auto found = taskStatuses_.find(taskId);
    if (found != taskStatuses_.end())
        return found->second;
    AcquisitionTaskStatus inactive;
    inactive.taskId = taskId;
    return inactive;
}

bool Controller::startAcquisitionTask(const AcquisitionTaskSettings& settings)
{
    if (settings.mode == AcquisitionTaskMode::normal && !settings.multipleTasks)
        return false;
    // Tested before the last outcome is forgotten, so a duplicate start leaves the running task's
    // status alone.
    if (taskRuns_.count(settings.taskId)) {
        refuseRequest(uiText("该采集任务已在运行中。"));
        return false;
    }
    forgetLastRun(settings.taskId);
    if (!taskRuns_.empty()) {
        // A running snapshot is no obstacle here, unlike for the first task below, because other
        // tasks are already at work.
        if (!engine_ || sleeping_ || recovering_ || snapshot_.captureActive || engine_->manualRecordingActive()) {
            refuseRequest(uiText("请先停止手动记录或校准采点，再启动采集任务。"));
            return false;
        }
    } else if (!canConfigure() || !engine_ || snapshot_.running || snapshot_.captureActive) {
        refuseRequest(uiText("请先停止预览和记录，再启动采集任务。"));
        return false;
    }

    // Read once, so the default start, the checks and the file name share one instant. A start
    // that defaults to now therefore cannot count as lying in the past.
    const QDateTime now = taskUtcNow();
    const QDateTime start = settings.startsAt.isValid() ? settings.startsAt.toUTC() : now;
    TaskRun run;
    const bool valid = reportFailures([&] {
        validateTaskSettings(settings, now, start);
        run.metadata = taskMetadata(settings);
    });
    // The short circuit matters: invalid settings never reach the awake hold, so nothing has to be
    // released for them.
    if (!valid || !holdAcquisitionAwake())
        return false;

    run.settings = settings;
    // Made absolute so that a later change of working directory cannot redirect the recording.
    run.settings.outputDirectory = QFileInfo(settings.outputDirectory).absoluteFilePath();
    run.nextStart = start;
    run.sinceStart = taskSteadyNow();
    run.baseName = newBaseName(now);
    const std::string taskId = settings.taskId;
    // The run is moved into the map here and must not be used below this point.
    taskRuns_.insert_or_assign(taskId, std::move(run));

    AcquisitionTaskStatus& status = taskStatuses_[taskId];
    status = {true, settings.mode, uiText("采集任务已启动"), 0, taskId, 1, {}};
    syncAggregatedTaskStatus();
    updateSleepInhibitor();
    logEvent("acquisition_task_started", {{QStringLiteral("mode"), QString::fromLatin1(modeKey(settings.mode))},
                                          {QStringLiteral("taskId"), QString::fromStdString(taskId)}});
    // One timer serves the runs; restarting it while active would put off the tick the others are
    // waiting for.
    if (!taskTimer_.isActive())
        taskTimer_.start();
    advanceSingleAcquisitionTask(taskId);
    // The first advance may already have ended the run, so the result is looked up again.
    return taskRuns_.count(taskId) > 0;
}

// A new attempt, whether it starts or is refused, leaves the last run's
// outcome behind: its files lie in the folder that run wrote to, which need
// not be the one tried now.
void Controller::forgetLastRun(const std::string& taskId)
{
    const auto last = taskStatuses_.find(taskId);
    if (last == taskStatuses_.end() || last->second.active)
        return;
    last->second = {};
    // The reset above also cleared the id, which has to match the map key.
    last->second.taskId = taskId;
    syncAggregatedTaskStatus();
    emit updated();
}

bool Controller::holdAcquisitionAwake()
{
    if (acquisitionAwake_)
        return true;
    try {
        if (!sleepInhibitor_)
            sleepInhibitor_ = std::make_shared<LogindSleepInhibitor>();
        // Kept local until acquire succeeds, so a throw leaves no half-made hold and the next
        // start tries again.
        auto awake = std::make_unique<AcquisitionAwake>(sleepInhibitor_);
        awake->acquire();
        if (awake->unavailable() && !idleSleepUnavailableLogged_) {
            // Containers and minimal systems have no inhibitor; the task runs
            // all the same, and the log tells why the computer may still sleep.
            logEvent("idle_sleep_not_preventable",
                     {{QStringLiteral("reason"), QStringLiteral("no systemd-logind inhibitor on this system")}});
            idleSleepUnavailableLogged_ = true;
        }
        acquisitionAwake_ = std::move(awake);
        return true;
    } catch (const std::exception& error) {
        refuseRequest(uiText("无法阻止系统自动休眠，采集任务未启动。") + QLatin1Char(' ') +
                      localize(QString::fromUtf8(error.what())));
    } catch (...) {
        refuseRequest(uiText("无法阻止系统自动休眠，采集任务未启动。") + QLatin1Char(' ') +
                      localize(QString::fromLatin1(kUnexpectedFailure)));
    }
    return false;
}

void Controller::validateTaskSettings(const AcquisitionTaskSettings& settings, const QDateTime& now,
                                      const QDateTime& start) const
{
    const QFileInfo folder(settings.outputDirectory);
    if (settings.outputDirectory.isEmpty() || !folder.isDir() || !folder.isWritable())
        refuse("请选择可写入的记录文件夹。");
    std::set<std::string> seen;
    // A failed insert means the id is listed twice; that gets the same refusal as a channel that
    // is no longer visible.
    for (const std::string& id : settings.channels)
        if (!seen.insert(id).second || !channelById(visibleChannels_, id))
            refuse("记录通道已变更，请重新选择。");
    if (settings.channels.empty())
        refuse("请至少选择一个记录通道。");

    const AcquisitionTaskMode mode = settings.mode;
    const bool periodic = mode == AcquisitionTaskMode::periodic;
    const bool timed = mode == AcquisitionTaskMode::timed;
    const bool countdown = mode == AcquisitionTaskMode::countdown;
    const bool trigger = mode == AcquisitionTaskMode::trigger;
    // A timed task needs an explicit start, while a periodic one may omit it and begin now.
    if ((timed && !settings.startsAt.isValid()) || ((periodic || timed) && start < now))
        refuse("开始时间必须在当前时间之后。");
    // An invalid end time means no limit was given. A trigger task's end is measured from now, a
    // periodic task's from its start.
    if (settings.endsAt.isValid() && ((trigger && settings.endsAt <= now) || (periodic && settings.endsAt <= start)))
        refuse("结束时间必须晚于任务的开始时间。");
    if (periodic) {
        if (!settings.durationSeconds || !within(*settings.durationSeconds, 0.1, kMaxTaskSeconds))
            refuse("请输入有效的采集时长。");
        // Compared in whole milliseconds: with a duration of 1.0 s, an interval of 1.0004 s rounds
        // to 1000 and is refused, while 1.001 s gives 1001 and passes.
        if (!within(settings.intervalSeconds, 0.1, kMaxTaskSeconds) ||
            std::llround(settings.intervalSeconds * 1000.0) <= std::llround(*settings.durationSeconds * 1000.0))
            refuse("采集周期必须大于每次采集时长。");
    }
    if ((timed || countdown) && settings.durationSeconds && !within(*settings.durationSeconds, 0.1, kMaxTaskSeconds))
        refuse("请输入有效的采集时长。");
    if (countdown && !validSpan(settings.delaySeconds))
        refuse("请输入有效的倒计时。");
    if (trigger)
        validateTriggerSettings(settings);
    validateAutoTare(settings);
    if (hardwareMode_ && portMissing_)
        throw std::logic_error(uiString("有采集器已断开，请重新连接后启动任务。"));
}

void Controller::validateTriggerSettings(const AcquisitionTaskSettings& settings) const
{
    const std::vector<TriggerChannelRule> rules = settings.effectiveTriggerRules();
    // Calling front() needs at least one rule from effectiveTriggerRules. The separate trigger
    // channel is checked only when it is set.
    const bool channelsPhysical =
        physicalIn(visibleChannels_, rules.front().channel) &&
        (settings.triggerChannel.empty() || physicalIn(visibleChannels_, settings.triggerChannel)) &&
        std::all_of(rules.begin(), rules.end(),
                    [&](const TriggerChannelRule& rule) { return physicalIn(visibleChannels_, rule.channel); });
    if (!channelsPhysical)
        refuse("请选择一个有效的物理触发通道。");
    checkLogic(settings.triggerLogic, settings.triggerExpression, settings.triggerMinMatchCount, rules.size(),
               "至少满足条件数必须在有效范围内。");
    if (settings.endCondition == 3) {
        // The test for emptiness is needed because all_of is true for an empty list.
        const bool endRulesValid =
            !settings.endRules.empty() &&
            std::all_of(settings.endRules.begin(), settings.endRules.end(), [&](const TriggerChannelRule& rule) {
                return physicalIn(visibleChannels_, rule.channel) && rule.condition.valid();
            });
        if (!endRulesValid)
            refuse("请检查结束条件的物理通道和阈值设置。");
        checkLogic(settings.endLogic, settings.endExpression, settings.endMinMatchCount, settings.endRules.size(),
                   "结束条件的至少满足数必须在有效范围内。");
    }
    // The end threshold has to be finite only for end conditions 1 and 2. A post-recording time is
    // optional, but must be at least 0.1 s when given.
    const bool timingValid =
        std::all_of(rules.begin(), rules.end(), [](const TriggerChannelRule& rule) { return rule.condition.valid(); }) &&
        validSpan(settings.preSeconds) && validSpan(settings.holdSeconds) && validSpan(settings.endHoldSeconds) &&
        validSpan(settings.postEndSeconds) &&
        (!settings.postSeconds || within(*settings.postSeconds, 0.1, kMaxTaskSeconds)) &&
        ((settings.endCondition != 1 && settings.endCondition != 2) || std::isfinite(settings.endThreshold));
    if (!timingValid)
        refuse("请检查触发阈值、保持时间和前后记录时长。");
}

void Controller::validateAutoTare(const AcquisitionTaskSettings& settings) const
{
    for (const AutoTareChannelConfig& entry : settings.autoTareChannels) {
        if (!within(entry.seconds, 0.2, 30.0))
            refuse("自动调零时长须在 0.2 至 30 秒之间。");
        if (channelRecordedByActiveTask(entry.channel, settings.taskId))
            throw std::logic_error(uiString("所选自动调零通道正在被其他任务记录，请关闭自动调零或待其他任务完成后再启动。"));
    }
    // The common tare time counts only when no channel has its own entry; otherwise the loop has
    // checked each entry's time.
    if (settings.autoTareChannels.empty() && settings.autoTare && !within(settings.autoTareSeconds, 0.2, 30.0))
        refuse("自动调零时长须在 0.2 至 30 秒之间。");
}

} // namespace mirast::desktop
