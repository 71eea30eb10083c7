// Stages of the acquisition worker's pass and of the engine's life cycle that
// belong to the calculated channels, the acquisition tasks and the manual
// recording. Each is called at its place in the cycle already; until the
// owning feature fills it in, it does nothing (no calculated channels, no
// tasks, no recording) and every other step runs as it will with them.

#include "engine/acquisition_engine.h"

namespace mirast {

// Tasks: collects, once per block, the task recorders that watch the channel
// as a trigger.
void AcquisitionEngine::beginTriggerObservationLocked(const std::string&) {}

// Tasks: TaskRecorder::observeTrigger on every recorder collected for the block.
void AcquisitionEngine::observeTriggerLocked(const std::string&, double, double, bool, bool) {}

// Recording: routes the block (with its accumulated flags) to the active task
// recorders, or else to the manual writer.
void AcquisitionEngine::recordBlockLocked(const SampleBlockPtr&, std::uint32_t,
                                          const SampleBlockPtr&)
{
}

// Tasks: TaskRecorder::update() on every recorder after each batch.
void AcquisitionEngine::updateTasksLocked() {}

// Tasks: some recorder is armed, recording or finalizing.
bool AcquisitionEngine::anyTaskRecorderActiveLocked() const { return false; }

// Tasks: some recorder is finalizing its segment.
bool AcquisitionEngine::anyTaskRecorderFinalizingLocked() const { return false; }

// Recording: the manual writer is finishing its file.
bool AcquisitionEngine::manualWriterFinishing() const { return false; }

// Tasks: TaskRecorder::stop(reason) on every recorder.
void AcquisitionEngine::stopRecordersLocked(const std::string&) {}

// Recording: aborts the manual writer with "Acquisition interrupted: " + reason.
void AcquisitionEngine::abortRecordingsLocked(const std::string&) {}

// Recording: RecordingWriter::finish() on the manual writer.
void AcquisitionEngine::finishManualRecording() {}

// Tasks: each recorder's status by task id and the merged status; collects
// the task writers.
AcquisitionEngine::TaskWriters AcquisitionEngine::copyTaskStatusesLocked(EngineSnapshot&) const
{
    return {};
}

// Recording: the manual writer's status, or the task writers' while it is idle.
// Called after the engine mutex was released.
void AcquisitionEngine::copyRecordingStatus(EngineSnapshot&, const TaskWriters&) const {}

// Recording: joins the manual and task writer threads (waitForRecording), on
// destruction after the acquisition has stopped.
void AcquisitionEngine::waitForRecordingWriters() {}

} // namespace mirast
