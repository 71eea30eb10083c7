// The manual recording of AcquisitionEngine and the recording stage of the
// worker's pass: every validated block goes to the active tasks or, when none
// is active, to the manual writer.

#include "engine/acquisition_engine.h"

#include "core/electrical_companion.h"

#include <stdexcept>

namespace mirast {

namespace {

constexpr const char* kPreviewRequired = "Preview must be running";
constexpr const char* kInterruptedPrefix = "Acquisition interrupted: ";

bool hasDeviceElectricalMarker(const std::string& metadata)
{
    return metadata.find("\"deviceElectrical\"") != std::string::npos;
}

bool writerBusy(const RecordingStatus& status)
{
    return status.state == RecordingState::kRecording || status.state == RecordingState::kFinishing;
}

// Writer states by how much they say about the recordings as a whole.
int writerPriority(std::int32_t state)
{
    switch (state) {
    case RecordingState::kIdle:
        return 1;
    case RecordingState::kRecording:
        return 5;
    case RecordingState::kFinishing:
        return 4;
    case RecordingState::kFinished:
        return 2;
    case RecordingState::kFailed:
        return 3;
    default:
        return 0;
    }
}

RecordingStatus mergedWriterStatus(const std::vector<std::shared_ptr<RecordingWriter>>& writers)
{
    RecordingStatus merged;
    for (const auto& writer : writers) {
        const RecordingStatus s = writer->status();
        merged.blocksWritten += s.blocksWritten;
        merged.refusedBlocks += s.refusedBlocks;
        if (merged.refusal.empty())
            merged.refusal = s.refusal;
        if (!s.path.empty())
            merged.path = s.path;
        if (writerPriority(s.state) > writerPriority(merged.state)) {
            merged.state = s.state;
            if (!s.error.empty())
                merged.error = s.error;
        }
    }
    return merged;
}

} // namespace

void AcquisitionEngine::startRecording(const std::filesystem::path& path, const std::string& metadata)
{
    std::lock_guard lock(mutex_);
    if (!running_.load() || anyTaskRecorderActiveLocked())
        throw std::logic_error(kPreviewRequired);
    // The marker belongs to the file the writer records: a start the writer
    // refuses, while it still records the previous file, must not change
    // which companions that file gets.
    const bool hasDeviceElectrical = hasDeviceElectricalMarker(metadata);
    manualWriter_.start(path, metadata);
    manualMetadataHasDeviceElectrical_ = hasDeviceElectrical;
    manualWriterStarted_ = true;
}

void AcquisitionEngine::stopRecording()
{
    std::lock_guard lock(mutex_);
    if (anyTaskRecorderActiveLocked())
        stopRecordersLocked("");
    else
        finishManualRecording();
}

void AcquisitionEngine::waitForRecording()
{
    std::vector<std::shared_ptr<RecordingWriter>> writers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, slot] : tasks_)
            writers.push_back(slot.writer);
    }
    manualWriter_.wait();
    for (const auto& writer : writers)
        writer->wait();
}

bool AcquisitionEngine::manualRecordingActive() const { return writerBusy(manualWriter_.status()); }

bool AcquisitionEngine::manualWriterFinishing() const
{
    return manualWriter_.status().state == RecordingState::kFinishing;
}

void AcquisitionEngine::abortRecordingsLocked(const std::string& reason)
{
    manualWriter_.abort(kInterruptedPrefix + reason);
    manualWriterStarted_ = false;
}

// Under the engine mutex or while no worker runs.
void AcquisitionEngine::finishManualRecording()
{
    manualWriter_.finish();
    manualWriterStarted_ = false;
}

void AcquisitionEngine::waitForRecordingWriters() { waitForRecording(); }

// A companion is left out of a file only where a reader rebuilds it bit for
// bit from the raw partner right before it and the companion's own table.
bool AcquisitionEngine::companionReproducibleLocked(const SampleBlock& block, const ChannelDescriptor& own,
                                                    const SampleBlockPtr& previous) const
{
    if (!own.deviceCalculated || !own.deviceElectricalByChop || !own.deviceElectrical ||
        own.deviceElectrical->points.size() < 2)
        return false;
    if (!previous || previous->companion.get() != &block)
        return false;
    const ChannelDescriptor* partner = findChannelLocked(previous->channelId);
    if (!partner || partner->deviceCalculated || !electricalTableFor(*partner, own))
        return false;
    return canReconstructElectricalVoltage(*previous, block, *partner, own);
}

void AcquisitionEngine::recordBlockLocked(const SampleBlockPtr& block, const ChannelDescriptor& channel,
                                          std::uint32_t accumulatedFlags, const SampleBlockPtr& previous)
{
    if (!manualWriterStarted_ && tasks_.empty())
        return;
    SampleBlockPtr toRecord = block;
    if (accumulatedFlags != block->flags) {
        auto flagged = std::make_shared<SampleBlock>(*block);
        flagged->flags = accumulatedFlags;
        toRecord = std::move(flagged);
    }
    const bool reproducible = companionReproducibleLocked(*block, channel, previous);
    bool taskActive = false;
    for (auto& [id, slot] : tasks_) {
        if (!slot.recorder->active())
            continue;
        taskActive = true;
        slot.recorder->enqueue(toRecord, reproducible);
    }
    if (taskActive || (reproducible && manualMetadataHasDeviceElectrical_))
        return;
    manualWriter_.enqueue(std::move(toRecord));
}

void AcquisitionEngine::copyRecordingStatus(EngineSnapshot& result, const TaskWriters& taskWriters) const
{
    result.recording = manualWriter_.status();
    if (result.recording.state != RecordingState::kIdle || taskWriters.writers.empty())
        return;
    if (taskWriters.writers.size() == 1 && taskWriters.writers.front() == taskWriters.unnamedTask)
        result.recording = taskWriters.unnamedTask->status();
    else
        result.recording = mergedWriterStatus(taskWriters.writers);
}

} // namespace mirast
