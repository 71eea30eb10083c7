/*
 * Builds the texts that tell the live page about running tasks, and the badge's style sheet.
 * liveTaskHint fills the badge text for any running task, but the hint for empty plots only where
 * waitingText has a title or several tasks run.
 */
#include "desktop/mainwindow/live_task_hint.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/task_draft.h"
#include "desktop/panels/task_files_text.h"

#include <QStringList>

namespace mirast::desktop {
namespace {

struct WaitingText {
    QString title;
    QString detail;
};

// An empty title means that there is nothing to wait for: no mode is known, or the mode is normal.
WaitingText waitingText(std::optional<AcquisitionTaskMode> mode)
{
    if (!mode)
        return {};
    switch (*mode) {
    case AcquisitionTaskMode::periodic:
        return {uiText("周期采集等待中"), uiText("到达本轮开始时间后将自动开始采集并显示实时曲线")};
    case AcquisitionTaskMode::timed:
        return {uiText("定时采集等待中"), uiText("到达开始时间后将自动开始采集并显示实时曲线")};
    case AcquisitionTaskMode::countdown:
        return {uiText("倒计时采集等待中"), uiText("倒计时结束后将自动开始采集并显示实时曲线")};
    case AcquisitionTaskMode::trigger:
        return {uiText("触发采集等待中"), uiText("等待采集数据与触发条件，满足条件后自动记录")};
    case AcquisitionTaskMode::normal:
        break;
    }
    return {};
}

} // namespace

LiveTaskHint liveTaskHint(const AcquisitionTaskStatus& task)
{
    // Without an active task the default hint is returned, with shown false and both texts empty.
    LiveTaskHint hint;
    if (!task.active || task.runningTasks == 0)
        return hint;
    // The mode is used only when exactly one task runs; several share a general title.
    const bool single = task.runningTasks == 1;
    hint.shown = true;
    QString title;
    if (!single)
        title = uiText("多任务采集");
    else if (task.mode)
        title = taskModeName(static_cast<int>(*task.mode));
    else
        title = uiText("采集任务");
    hint.text = title;
    if (!task.message.isEmpty())
        hint.text += QStringLiteral(" · ") + task.message;
    if (task.files > 0)
        hint.text += savedRecordingsSuffix(task.files);

    // Several tasks have a title but no detail. A single timed task with a message gives three
    // lines: title, message, detail.
    const WaitingText waiting = single ? waitingText(task.mode) : WaitingText{uiText("多任务采集"), QString()};
    if (waiting.title.isEmpty())
        return hint;
    QStringList lines{waiting.title};
    if (!task.message.isEmpty())
        lines << task.message;
    if (!waiting.detail.isEmpty())
        lines << waiting.detail;
    hint.emptyHint = lines.join(QLatin1Char('\n'));
    return hint;
}

QString liveTaskHintStyle(bool writing, bool dark)
{
    // The four styles share border width, radius, padding and font size, so switching between them
    // changes only colours.
    if (writing)
        return dark ? QStringLiteral("color:#4ade80;background:#133122;border:1px solid #1f513b;"
                                     "border-radius:12px;padding:4px 12px;font-size:12px;")
                    : QStringLiteral("color:#15803d;background:#e6f7ee;border:1px solid #a7e3c2;"
                                     "border-radius:12px;padding:4px 12px;font-size:12px;");
    return dark ? QStringLiteral("color:#fbbf24;background:#2b2414;border:1px solid #59411a;"
                                 "border-radius:12px;padding:4px 12px;font-size:12px;")
                : QStringLiteral("color:#b45309;background:#fff7e6;border:1px solid #f5d08a;"
                                 "border-radius:12px;padding:4px 12px;font-size:12px;");
}

} // namespace mirast::desktop
