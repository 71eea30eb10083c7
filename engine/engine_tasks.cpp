// The acquisition tasks of AcquisitionEngine: one task recorder and one
// recording writer per task id, driven by the controller and fed by the worker.

#include "engine/acquisition_engine.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace mirast {

namespace {

// Keeps a slot per task id, pairing a recorder with the writer it feeds, and turns the calls made
// on tasks into calls on those recorders. Starting a task creates its slot on first use, and the
// slot stays after the task stops until removeTaskRecording erases it. Public methods take mutex_
// themselves, while those ending in Locked expect the caller to hold it. Waiting for a writer
// happens outside the mutex. Status reads go the other way: they copy each recorder's status and
// merge several into one for display.
constexpr const char* kTaskNeedsPreview = "请先启动预览，并退出校准采点，再启动采集任务。";
constexpr const char* kTaskNeedsManualStopped = "请先停止手动记录，再启动采集任务。";

// Priorities of task states 1..6 when several tasks are shown as one.
constexpr std::array<std::uint8_t, 6> kTaskStatePriority{4, 6, 5, 2, 1, 3};

// Maps a state to its table entry, shifted by one: state 2 reads index 1 and gets 6, the top rank,
// while state 5 gets 1, the lowest. A state outside 1..6 ranks 0, so it never displaces a listed
// one.
int taskPriority(std::int32_t state)
{
    return state >= 1 && state <= 6 ? kTaskStatePriority[static_cast<std::size_t>(state - 1)] : 0;
}

// Folds one task into the running total, so the result depends on the order of calls: the first
// refusal is kept, but the last non-empty path wins.
void mergeTaskStatus(TaskRecordingStatus& merged, const TaskRecordingStatus& s)
{
    merged.segments += s.segments;
    merged.refusedBlocks += s.refusedBlocks;
    if (merged.refusal.empty())
        merged.refusal = s.refusal;
    if (!s.path.empty())
        merged.path = s.path;
    // Text and count are taken as a pair from the same task; the counts are not summed.
    if (!s.incomplete.empty()) {
        merged.incomplete = s.incomplete;
        merged.incompleteBlocks = s.incompleteBlocks;
    }
    // The strict comparison lets the earlier task keep its place on a tie. With states 3 and then
    // 2, ranks 5 and 6, state 2 takes over; its message replaces the old one only if it has any.
    if (taskPriority(s.state) > taskPriority(merged.state)) {
        merged.state = s.state;
        if (!s.message.empty())
            merged.message = s.message;
    } else if (merged.message.empty() && !s.message.empty()) {
        merged.message = s.message;
    }
}

} // namespace

// The returned clock captures this, so whatever holds it must not outlive the engine. The
// recorders qualify because the engine's own slots own them.
TaskClock AcquisitionEngine::taskClock() const
{
    return {[this] { return now(); }, systemTaskClock().system};
}

AcquisitionEngine::TaskSlot& AcquisitionEngine::taskSlotLocked(const std::string& taskId)
{
    auto found = tasks_.find(taskId);
    if (found != tasks_.end())
        return found->second;
    TaskSlot slot;
    // The recorder is built on a reference to the writer. Moving the slot into the map moves only
    // the pointers, so the writer stays at its heap address and the reference holds.
    slot.writer = std::make_shared<RecordingWriter>(kRecordingQueueLimit);
    slot.recorder = std::make_unique<TaskRecorder>(*slot.writer, taskClock());
    return tasks_.emplace(taskId, std::move(slot)).first->second;
}

AcquisitionEngine::TaskSlot* AcquisitionEngine::findTaskLocked(const std::string& taskId)
{
    const auto found = tasks_.find(taskId);
    return found == tasks_.end() ? nullptr : &found->second;
}

// Both kinds of start call this before taskSlotLocked, so a start refused here leaves no new slot
// behind. A manual recording that is still finishing also blocks the start.
void AcquisitionEngine::checkTaskStartLocked() const
{
    if (!running_.load() || capture_.active)
        throw std::logic_error(kTaskNeedsPreview);
    if (manualRecordingActive())
        throw std::logic_error(kTaskNeedsManualStopped);
}

void AcquisitionEngine::startTimedRecording(const std::string& taskId, TaskRecordingOutput output,
                                            std::optional<double> durationSeconds)
{
    std::lock_guard lock(mutex_);
    checkTaskStartLocked();
    const double elapsed = startValid_ ? secondsSinceStartLocked(now()) : 0.0;
    taskSlotLocked(taskId).recorder->startTimed(std::move(output), channels_, elapsed, durationSeconds);
}

void AcquisitionEngine::startTimedRecording(TaskRecordingOutput output, std::optional<double> durationSeconds)
{
    startTimedRecording(std::string(), std::move(output), durationSeconds);
}

void AcquisitionEngine::armTriggerRecording(const std::string& taskId, TaskRecordingOutput output,
                                            TriggerRecordingConfig config)
{
    std::lock_guard lock(mutex_);
    checkTaskStartLocked();
    taskSlotLocked(taskId).recorder->arm(std::move(output), std::move(config), channels_);
}

void AcquisitionEngine::armTriggerRecording(TaskRecordingOutput output, TriggerRecordingConfig config)
{
    armTriggerRecording(std::string(), std::move(output), std::move(config));
}

bool AcquisitionEngine::updateTaskRecordingMetadata(const std::string& taskId, std::string metadata)
{
    std::lock_guard lock(mutex_);
    TaskSlot* slot = findTaskLocked(taskId);
    return slot && slot->recorder->updateMetadata(std::move(metadata));
}

bool AcquisitionEngine::updateTaskRecordingMetadata(std::string metadata)
{
    return updateTaskRecordingMetadata(std::string(), std::move(metadata));
}

// Without an id this stops every task, whereas the start overloads without an id address just the
// unnamed one.
void AcquisitionEngine::stopTaskRecording()
{
    std::lock_guard lock(mutex_);
    stopRecordersLocked("");
}

void AcquisitionEngine::stopTaskRecording(const std::string& taskId)
{
    std::lock_guard lock(mutex_);
    if (TaskSlot* slot = findTaskLocked(taskId))
        slot->recorder->stop("");
}

void AcquisitionEngine::finishUnlimitedTaskRecording()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : tasks_)
        slot.recorder->finishUnlimited();
}

void AcquisitionEngine::finishUnlimitedTaskRecording(const std::string& taskId)
{
    std::lock_guard lock(mutex_);
    if (TaskSlot* slot = findTaskLocked(taskId))
        slot->recorder->finishUnlimited();
}

// Only sets a flag; the recorder runs on until finishRecordersAtStopLocked acts on it.
void AcquisitionEngine::finishUnlimitedTaskRecordingAtStop(const std::string& taskId)
{
    std::lock_guard lock(mutex_);
    if (TaskSlot* slot = findTaskLocked(taskId))
        slot->finishUnlimitedAtStop = true;
}

void AcquisitionEngine::waitForTaskRecording(const std::string& taskId)
{
    // The shared pointer is copied under the mutex and waited on without it, so other engine calls
    // can proceed meanwhile and the writer survives even if its slot is erased.
    std::shared_ptr<RecordingWriter> writer;
    {
        std::lock_guard lock(mutex_);
        if (TaskSlot* slot = findTaskLocked(taskId))
            writer = slot->writer;
    }
    if (writer)
        writer->wait();
}

// Works in three steps: stop under the mutex, wait without it, then erase under it again. The
// local pointer keeps the writer alive while erase destroys the recorder that refers to it. An
// unknown id passes through with no effect.
void AcquisitionEngine::removeTaskRecording(const std::string& taskId)
{
    std::shared_ptr<RecordingWriter> writer;
    {
        std::lock_guard lock(mutex_);
        if (TaskSlot* slot = findTaskLocked(taskId)) {
            slot->recorder->stop("");
            writer = slot->writer;
        }
    }
    if (writer)
        writer->wait();
    {
        std::lock_guard lock(mutex_);
        tasks_.erase(taskId);
    }
    // The writer object ends here, outside the mutex, when nobody else holds it.
    writer.reset();
}

bool AcquisitionEngine::anyTaskRecorderActiveLocked() const
{
    for (const auto& [id, slot] : tasks_)
        if (slot.recorder->active())
            return true;
    return false;
}

bool AcquisitionEngine::anyTaskRecorderFinishingLocked() const
{
    for (const auto& [id, slot] : tasks_)
        if (slot.recorder->status().state == TaskState::kFinalizing)
            return true;
    return false;
}

void AcquisitionEngine::stopRecordersLocked(const std::string& reason)
{
    for (auto& [id, slot] : tasks_)
        slot.recorder->stop(reason);
}

void AcquisitionEngine::finishRecordersAtStopLocked()
{
    // The exchange clears the flag as it reads it, so one request is served once and does not
    // carry over to a later stop.
    for (auto& [id, slot] : tasks_)
        if (std::exchange(slot.finishUnlimitedAtStop, false))
            slot.recorder->finishUnlimited();
}

void AcquisitionEngine::updateTasksLocked()
{
    for (auto& [id, slot] : tasks_)
        slot.recorder->update();
}

// Collects the recorders that watch this channel, so observeTriggerLocked need not ask every task
// for each sample. The list holds raw pointers: call this before observing a channel, and let no
// task be removed in between.
void AcquisitionEngine::beginTriggerObservationLocked(const std::string& channelId)
{
    triggerObservers_.clear();
    for (auto& [id, slot] : tasks_)
        if (slot.recorder->watchesTrigger(channelId))
            triggerObservers_.push_back(slot.recorder.get());
}

void AcquisitionEngine::observeTriggerLocked(const std::string& channelId, double value, double time, bool valid,
                                             bool discontinuity)
{
    for (TaskRecorder* recorder : triggerObservers_)
        recorder->observeTrigger(channelId, value, time, valid, discontinuity);
}

// While a task records a calculated channel every channel counts as busy: a
// changed scale would change what the calculation writes into the segment.
bool AcquisitionEngine::channelBusyInTaskRecordingLocked(const std::string& channelId) const
{
    for (const auto& [id, slot] : tasks_) {
        const std::int32_t state = slot.recorder->status().state;
        // A task that is neither recording nor finalizing, such as one still waiting for its
        // trigger, makes no channel busy.
        if (state != TaskState::kRecording && state != TaskState::kFinalizing)
            continue;
        if (slot.recorder->recordsChannel(channelId))
            return true;
        for (const std::string& recorded : slot.recorder->output().channels) {
            const ChannelDescriptor* channel = findChannelLocked(recorded);
            // Channels calculated by the device do not count here, and a recorded id that no
            // longer resolves to a channel is skipped.
            if (channel && channel->calculated && !channel->deviceCalculated)
                return true;
        }
    }
    return false;
}

// If the unnamed task exists, its status stands alone and the named tasks are not merged in, even
// when they are active.
TaskRecordingStatus AcquisitionEngine::aggregateTaskStatusLocked() const
{
    const auto unnamed = tasks_.find(std::string());
    if (unnamed != tasks_.end())
        return unnamed->second.recorder->status();
    TaskRecordingStatus merged;
    for (const auto& [id, slot] : tasks_)
        mergeTaskStatus(merged, slot.recorder->status());
    return merged;
}

// Returns the writers as shared pointers, so copyRecordingStatus can still read them if a slot is
// erased meanwhile.
AcquisitionEngine::TaskWriters AcquisitionEngine::copyTaskStatusesLocked(EngineSnapshot& result) const
{
    TaskWriters writers;
    result.tasks.clear();
    for (const auto& [id, slot] : tasks_) {
        result.tasks[id] = slot.recorder->status();
        writers.writers.push_back(slot.writer);
        if (id.empty())
            writers.unnamedTask = slot.writer;
    }
    result.task = aggregateTaskStatusLocked();
    return writers;
}

} // namespace mirast
