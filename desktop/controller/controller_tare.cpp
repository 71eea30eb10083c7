/*
 * Zeroes the selected physical channel at its present reading and takes that zero back again. tare
 * and gross both ask canTare first, then install a new offset through installTaredScale, refresh
 * the task metadata, announce the channels and poll. noteTaresLeaving and clearedTaresNote share
 * clearedTares_, so that zeros lost with a disconnected device can be told after it returns.
 */
#include "desktop/controller/controller.h"

#include "desktop/controller/task_run.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mirast::desktop {

namespace {

constexpr const char* kVoltageNameplateRevision = "voltage-nameplate-v1";

// Does not return, so code after a refused check may rely on it, as tare does when it dereferences
// channel and reading.
[[noreturn]] void refuse(const char* source)
{
    throw std::logic_error(uiString(source));
}

// The snapshot's recording status shows the task writers only while the
// manual writer is idle, and a manual writer that has written a file stays
// finished; the task states say whether a task writer is busy.
bool taskWriterBusy(const EngineSnapshot& snapshot)
{
    return std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(), [](const auto& entry) {
        return entry.second.state == TaskState::kRecording || entry.second.state == TaskState::kFinalizing;
    });
}

} // namespace

bool Controller::canTare() const
{
    if (!engine_)
        return false;
    if (snapshot_.recording.state == RecordingState::kRecording ||
        snapshot_.recording.state == RecordingState::kFinishing || taskWriterBusy(snapshot_))
        return false;
    if (!aggregateTaskStatus_.active || taskRuns_.empty())
        return true;
    // A run that is waiting, or armed for its trigger, does not stand in the way. Once a run is
    // past that, a selected channel recorded by the active task is refused, and so is every
    // channel while a run is stabilizing or taring.
    for (const auto& [id, run] : taskRuns_) {
        if (run.phase == TaskRun::waiting)
            continue;
        if (run.phase == TaskRun::triggerRecording && engineTaskStatus(id).state == TaskState::kArmed)
            continue;
        if (channelRecordedByActiveTask(selectedChannelId_, std::string()))
            return false;
        if (run.phase == TaskRun::stabilizing || run.phase == TaskRun::taring)
            return false;
    }
    return true;
}

bool Controller::tare()
{
    return reportFailures([&] {
        if (!canTare())
            refuse("正在记录文件，请等待本次记录完成或停止任务后再调零。");
        const ChannelDescriptor* channel = selectedChannel();
        if (channel && channel->calculated)
            refuse("请选择物理输入通道执行此操作");
        const ChannelSnapshot* reading = snapshot_.channel(selectedChannelId_);
        // A non-finite reading would make the offset, and every later value,
        // non-finite until gross.
        if (!channel || !reading || !channel->scale.valid || !hasReadings(*reading) || !reading->status.empty() ||
            !std::isfinite(reading->value)) {
            // Throws with the acquisition's own failure if that is why there is no reading;
            // otherwise the general request to start the preview follows.
            refuseIfStoppedOnFailure();
            refuse("请先开始预览并取得有效单位读数");
        }
        // The offset is added to the scaled input, so taking the reading off it brings the same
        // input to zero. With offset 2 and reading 5 the new offset is -3, and the input that gave
        // 5 now gives 0.
        installTaredScale(*channel, channel->scale.offset - reading->value);
        refreshTaskMetadata();
        emit channelsChanged();
        poll();
    });
}

bool Controller::gross()
{
    // Kept apart from the result of reportFailures, because having no selected channel is no
    // failure and yet changes nothing.
    bool changed = false;
    reportFailures([&] {
        if (!canTare())
            refuse("正在记录文件，请等待本次记录完成或停止任务后再调零。");
        const ChannelDescriptor* channel = selectedChannel();
        if (!channel)
            return;
        if (channel->calculated)
            refuse("请选择物理输入通道执行此操作");
        const auto& nameplate = channel->sensor.voltageNameplate;
        // A voltage nameplate has its zero at zeroVolts, not at 0 V. With zeroVolts 0.5 and factor
        // 100 the offset is -50, so 0.5 V reads 0; other scales go back to offset 0.
        const double offset = channel->scale.revision == kVoltageNameplateRevision && nameplate
                                  ? -nameplate->zeroVolts * channel->scale.factor
                                  : 0.0;
        installTaredScale(*channel, offset);
        refreshTaskMetadata();
        emit channelsChanged();
        poll();
        changed = true;
    });
    return changed;
}

void Controller::installTaredScale(const ChannelDescriptor& channel, double offset)
{
    // Works on a copy and changes only the offset; channels_ shows it once refreshTaskMetadata has
    // reloaded the channels.
    ScaleModel scale = channel.scale;
    scale.offset = offset;
    // A tare needs no device: a device job under way goes on.
    engine_.beside().setScale(channel.id, scale);
}

// A tare lives in the engine only, so it leaves with its device; the
// channels it leaves are told once they are back.
void Controller::noteTaresLeaving(const std::vector<std::string>& deviceIds)
{
    for (const ChannelDescriptor& channel : channels_) {
        const bool leaving = std::find(deviceIds.begin(), deviceIds.end(), channel.deviceId) != deviceIds.end();
        // An offset equal to baseOffset means no tare is in force, so there is nothing to report
        // as lost.
        if (leaving && !channel.calculated && channel.scale.valid && channel.scale.offset != channel.scale.baseOffset)
            clearedTares_.insert(channel.id);
    }
}

QString Controller::clearedTaresNote()
{
    QStringList names;
    for (const ChannelDescriptor& channel : channels_) {
        const auto found = clearedTares_.find(channel.id);
        // A channel that is not back yet, or whose offset still differs from its base, stays in
        // the set for a later call; erasing the others makes each be told once.
        if (found == clearedTares_.end() || channel.scale.offset != channel.scale.baseOffset)
            continue;
        names << distinctChannelName(channel, channels_);
        clearedTares_.erase(found);
    }
    if (names.isEmpty())
        return {};
    return uiText("重新连接已清除 %1 的调零，现显示毛重，需要时请重新调零。").arg(names.join(uiText("、")));
}

void Controller::refreshTaskMetadata()
{
    // Reloaded first, so that the metadata is built after the new offset has been read back.
    reloadChannels();
    for (auto& [id, run] : taskRuns_) {
        run.metadata = taskMetadata(run.settings);
        // Runs in this phase also have the new text passed to the engine; for the others it is
        // only kept in run.metadata.
        if (run.phase == TaskRun::triggerRecording)
            engine_.beside().updateTaskRecordingMetadata(id, run.metadata.toUtf8().toStdString());
    }
}

} // namespace mirast::desktop
