#pragma once

#include "core/amplitude_spectrum.h"
#include "core/channel_descriptor.h"
#include "core/data_source.h"
#include "core/math_channel_definition.h"
#include "core/math_channels.h"
#include "engine/calibration_capture.h"
#include "engine/display_buffer.h"
#include "engine/engine_snapshot.h"
#include "engine/plot_series.h"
#include "engine/publish_pool.h"
#include "engine/task_recorder.h"
#include "engine/window_statistics.h"
#include "recording/recording_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mirast {

// The live measurement. Owns the data source and runs one worker thread from
// the start to the end of an acquisition: the worker reads batches without a
// lock, then checks, scales and records them under the engine mutex, computes
// the spectrum with the mutex released, and publishes a snapshot every 33 ms.
// Every public operation takes the mutex itself; callers must not hold it.
class AcquisitionEngine {
    // ---- Channel and device configuration (engine_configuration.cpp) and
    // calculated channels (engine_calculated.cpp) ----
public:
    // Not running, no manual recording being written or finished, no task
    // recorder active or finalizing.
    bool canChangeDevices() const;
    // The calculated-channel definitions last accepted.
    std::vector<MathChannelDefinition> mathChannelDefinitions() const;
    // Validates the definitions against the physical channels and makes them
    // the engine's calculated channels. Refused while acquiring or recording.
    void setMathChannels(std::vector<MathChannelDefinition> definitions);
    // Adds and removes devices of a SourceGroup source; formulas that read a
    // removed channel are dropped transitively. Returns the definitions kept.
    // With `leaving`, the removed sources are handed over there instead of
    // being destroyed here.
    std::vector<MathChannelDefinition> changeDevices(std::vector<std::unique_ptr<DataSource>> added,
                                                     const std::vector<std::string>& removedDeviceIds,
                                                     std::vector<std::unique_ptr<DataSource>>* leaving = nullptr);

    void configure(const std::string& id, const InputSettings& settings);
    // The sensor the device stores for channel `id`, read again; the
    // channels take it (a TEDS sensor stays over it until cleared).
    SensorProfile readSensorProfile(const std::string& id);
    void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                         std::optional<std::uint32_t> serial);
    void configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range);
    void configureBridgeInput(const std::string& id, BridgeType type);
    void configureBridgeExcitation(const std::string& id, double volts);
    void configureVoltageSensorType(const std::string& id, SensorType type);
    // Allowed while acquiring; the worker sees the old or the new scale for a
    // whole batch.
    void setScale(const std::string& id, const ScaleModel& scale, std::optional<std::string> unit = std::nullopt,
                  std::optional<VoltageNameplateSettings> nameplate = std::nullopt);

    // Pass-throughs to the device source that owns the channel; refused
    // while acquiring.
    void saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t slot, const std::string& id);
    std::vector<CalibrationPoint> recallCalibration(const std::string& id);
    void savePortableCalibration(const PortableLoadingCalibration& calibration, const std::string& id);
    std::optional<PortableLoadingCalibration> readPortableCalibration(const std::string& id);
    StoredCalibration readStoredCalibration(const std::string& id);
    TedsReadout readTeds(const std::string& id);

    void applyTedsBridgeSensor(const std::string& id, const BridgeSensorSettings& settings,
                               std::optional<std::uint32_t> serial, std::optional<std::string> name);
    bool clearTedsBridgeSensor(const std::string& id);
    bool hasTedsBridgeOverride(const std::string& id) const;

private:
    ChannelList physicalChannelsLocked() const;
    // Builds the evaluator for `physical` and the stored definitions first and
    // only then replaces list and evaluator together, so a failed build
    // changes nothing.
    void commitChannelsLocked(ChannelList physical);
    void refreshMathChannelsLocked();
    // Takes `physical` whatever the definitions say: a definition that no
    // longer fits leaves the engine without calculated channels until the next
    // successful rebuild instead of with an evaluator that disagrees with the list.
    // Clears the display and publishes; returns the rebuild's failure.
    std::exception_ptr takeDeviceChannelsLocked(ChannelList physical);
    void resynchroniseLocked(const std::string& id);
    bool changesRefusedLocked() const;
    bool scaleChangeRefusedLocked(const std::string& id) const;
    void clearBuffersAndPublishLocked();
    void republishChannelLocked(const std::string& id);
    ChannelDescriptor& engineChannelLocked(const std::string& id);

    std::vector<MathChannelDefinition> mathDefinitions_;
    std::unique_ptr<MathChannels> mathChannels_;
    std::unordered_map<std::string, SensorProfile> tedsOverrides_;
    // ---- end of channel and device configuration ----

public:
    using Clock = std::chrono::steady_clock;
    // Reads the steady clock; tests inject their own time.
    using SteadyNow = std::function<Clock::time_point()>;
    using Buffer = DisplayBuffer;

    static constexpr std::chrono::milliseconds kPublishInterval{33};
    static constexpr std::chrono::milliseconds kSpectrumInterval{50};
    static constexpr std::size_t kMaxDisplayedChannels = 16;
    static constexpr std::size_t kMaxPlotRequests = 8;

    // Throws std::invalid_argument "Data source is required" on an empty source.
    explicit AcquisitionEngine(std::unique_ptr<DataSource> source, SteadyNow now = {});
    ~AcquisitionEngine();
    AcquisitionEngine(const AcquisitionEngine&) = delete;
    AcquisitionEngine& operator=(const AcquisitionEngine&) = delete;

    // Discards the last acquisition's display, error and capture and starts
    // the worker. Logic errors "Acquisition already running" and "Wait for
    // recording finalization".
    void start();
    // Ends the acquisition, waits for the worker and publishes.
    void stop();
    // Asks the worker to end the acquisition and waits for it no longer than
    // `patience`: a device that does not answer its stop holds only the
    // worker, which then ends on its own (within the device's answer time)
    // and publishes its end itself; until then the engine reads as running.
    // True when the worker has ended, as after stop().
    bool stopWithin(std::chrono::milliseconds patience);
    // Ends the acquisition with `reason` as its error (replacing any earlier
    // one); for the computer going to sleep. Invalid argument on an empty reason.
    void interrupt(std::string reason);

    // The latest published snapshot with the live elapsed time, error and
    // capture state. Republishes first when the display settings changed.
    EngineSnapshot snapshot(const std::string& spectrumChannel, double displaySeconds, bool wholeAcquisition,
                            PlotDisplayType displayType, double statisticsSeconds,
                            const std::vector<std::string>& displayedChannels,
                            const std::vector<PlotRequest>& plotRequests, bool spectrumEnabled,
                            SpectrumResolution resolution) const;

    ChannelList channels() const;
    // The source the engine reads. Its pre-heat, TEDS and calibration-source
    // operations are reached directly; they guard themselves against a
    // running acquisition.
    DataSource& dataSource() { return *source_; }
    const DataSource& dataSource() const { return *source_; }

    // Statistics of the newest `seconds` (0.1 to 60) of one channel.
    WindowStatistics windowStatistics(const std::string& channelId, double seconds) const;
    // One snapshot per window (0 = whole acquisition) for a frozen display.
    std::vector<EngineSnapshot> frozenPlotSnapshots(std::span<const double> windows, double elapsed) const;
    // Threads besides the publishing one that fill the channels' plot data,
    // up to PublishPool::kMaxHelpers; 0 publishes on that thread alone. The
    // default follows the cores. `spreadFrom` is the work of a publication
    // from which the next one spreads (PublishPool::kSpreadFrom by default).
    void setPublishHelpers(std::size_t helpers,
                           std::chrono::nanoseconds spreadFrom = PublishPool::kSpreadFrom);
    // Empties every display history and drops the spectrum; counters stay.
    void clearDisplayHistory();

    // Starts capturing a calibration point of `channelId` over `seconds`
    // (0.1 to 10) on the running acquisition; progress and result come with
    // the snapshots.
    void beginCapture(const std::string& channelId, double seconds);

    // ---- Manual recording and acquisition tasks (engine_recording.cpp, engine_tasks.cpp) ----
    // A manual recording and the tasks exclude each other; several tasks, told
    // apart by id, may run at once. The forms without an id use the task "".
    static constexpr std::uint64_t kRecordingQueueLimit = 16'777'216;

    // Logic error "Preview must be running" unless running with no task active;
    // the writer's own refusals pass through.
    void startRecording(const std::filesystem::path& path, const std::string& metadata);
    // Stops every task while one is active, else finishes the manual file.
    void stopRecording();
    // Joins the manual and every task writer, with the engine mutex released.
    void waitForRecording();
    bool manualRecordingActive() const;

    void startTimedRecording(const std::string& taskId, TaskRecordingOutput output,
                             std::optional<double> durationSeconds);
    void startTimedRecording(TaskRecordingOutput output, std::optional<double> durationSeconds);
    void armTriggerRecording(const std::string& taskId, TaskRecordingOutput output, TriggerRecordingConfig config);
    void armTriggerRecording(TaskRecordingOutput output, TriggerRecordingConfig config);
    // False when no task has the id.
    bool updateTaskRecordingMetadata(const std::string& taskId, std::string metadata);
    bool updateTaskRecordingMetadata(std::string metadata);
    void stopTaskRecording();
    void stopTaskRecording(const std::string& taskId);
    void finishUnlimitedTaskRecording();
    void finishUnlimitedTaskRecording(const std::string& taskId);
    // As finishUnlimitedTaskRecording, done by the acquisition's stop once the
    // device's last blocks, which only the stop proves whole, are recorded.
    void finishUnlimitedTaskRecordingAtStop(const std::string& taskId);
    void waitForTaskRecording(const std::string& taskId);
    // Stops the task, joins its writer and forgets it.
    void removeTaskRecording(const std::string& taskId);

private:
    // The recorder refers to the writer without owning it; members are
    // destroyed in reverse order, so the recorder goes first.
    struct TaskSlot {
        std::shared_ptr<RecordingWriter> writer;
        std::unique_ptr<TaskRecorder> recorder;
        bool finishUnlimitedAtStop = false;
    };

    TaskSlot& taskSlotLocked(const std::string& taskId);
    TaskSlot* findTaskLocked(const std::string& taskId);
    void checkTaskStartLocked() const;
    bool channelBusyInTaskRecordingLocked(const std::string& channelId) const;
    TaskRecordingStatus aggregateTaskStatusLocked() const;
    bool companionReproducibleLocked(const SampleBlock& block, const ChannelDescriptor& own,
                                     const SampleBlockPtr& previous) const;
    TaskClock taskClock() const;

    RecordingWriter manualWriter_{kRecordingQueueLimit};
    bool manualMetadataHasDeviceElectrical_ = false;
    // Whether the manual writer may be recording: set when it starts, cleared
    // when it is told to finish or abort. Without it and without tasks a
    // block goes nowhere, and costs no copy, check or writer lock.
    bool manualWriterStarted_ = false;
    std::unordered_map<std::string, TaskSlot> tasks_;
    std::vector<TaskRecorder*> triggerObservers_; // of the block being handled
    // Channels whose next sample a trigger rule must not compare with the
    // ones before it: their scale changed while tasks were watching.
    std::set<std::string> rescaledChannels_;
    // ---- end of manual recording and acquisition tasks ----

private:
    // What the worker found out about one sample.
    struct SampleEvaluation {
        double raw = 0.0;
        double input = 0.0;
        double value = 0.0;
        double time = 0.0;
        bool outsideInput = false;
        bool overRange = false;
        bool startGap = false;
    };

    Clock::time_point now() const { return now_(); }
    double secondsSinceStartLocked(Clock::time_point at) const;

    // The worker.
    void run();
    void startPhase();
    void cycle(Clock::time_point& nextPublish, Clock::time_point& nextSpectrum);
    void processReadLocked(SampleBlocks& blocks);
    void processFinalBlocksLocked(SampleBlocks& blocks);
    const ChannelDescriptor& processBlockLocked(const SampleBlockPtr& block, const SampleBlockPtr& previous);
    class BlockEvaluator;
    const ChannelDescriptor& checkedChannelLocked(const SampleBlockPtr& block);
    const ChannelDescriptor* blockChannelLocked(const std::string& id);
    Buffer& bufferLocked(const std::string& id, const ChannelDescriptor& channel);
    void failLocked(const std::string& message);
    void endPhase();
    void updateSpectrum(std::unique_lock<std::mutex>& lock) const;

    void publish(EngineSnapshot& target, double displaySeconds, bool wholeAcquisition,
                 const std::vector<PlotRequest>& requests) const;
    void publish() const;
    // Outside the mutex; ends the poll's count in snapshotCopies_.
    void copyChannels(EngineSnapshot& result, const EngineSnapshot& published) const;
    void fillReadingsLocked(EngineSnapshot& target) const;
    PlotSettings plotSettingsLocked(const std::vector<PlotRequest>& requests) const;
    bool displaySettingsDifferLocked(const std::string& spectrumChannel, double displaySeconds, bool wholeAcquisition,
                                     PlotDisplayType displayType, double statisticsSeconds,
                                     const std::vector<std::string>& displayedChannels,
                                     const std::vector<PlotRequest>& plotRequests) const;
    const ChannelDescriptor* findChannelLocked(const std::string& id) const;
    void joinWorker();

    // Stages of the worker's cycle: calculated channels (engine_calculated.cpp),
    // triggers and tasks (engine_tasks.cpp), recording (engine_recording.cpp).
    void resetCalculatedChannelsLocked();
    void appendCalculatedBlocksLocked(SampleBlocks& blocks);
    std::string calculatedChannelErrorLocked(const ChannelDescriptor& channel) const;
    void beginTriggerObservationLocked(const std::string& channelId);
    void observeTriggerLocked(const std::string& channelId, double value, double time, bool valid, bool discontinuity);
    // `previous`: the block before it in this batch as delivered, or null.
    // `channel`: the block's own.
    void recordBlockLocked(const SampleBlockPtr& block, const ChannelDescriptor& channel, std::uint32_t accumulatedFlags,
                           const SampleBlockPtr& previous);
    void updateTasksLocked();
    bool anyTaskRecorderActiveLocked() const;
    bool anyTaskRecorderFinishingLocked() const;
    bool manualWriterFinishing() const;
    void stopRecordersLocked(const std::string& reason);
    void finishRecordersAtStopLocked();
    void abortRecordingsLocked(const std::string& reason);
    void finishManualRecording();
    // The task writers a snapshot collects under the mutex and asks for their
    // statuses after releasing it.
    struct TaskWriters {
        std::vector<std::shared_ptr<RecordingWriter>> writers;
        std::shared_ptr<RecordingWriter> unnamedTask; // the writer of task id ""
    };
    TaskWriters copyTaskStatusesLocked(EngineSnapshot& result) const;
    void copyRecordingStatus(EngineSnapshot& result, const TaskWriters& taskWriters) const;
    void waitForRecordingWriters();

    SteadyNow now_;
    Clock::time_point startTime_{};
    double elapsedAtStop_ = -1.0;
    bool startValid_ = false;
    std::unique_ptr<DataSource> source_;
    ChannelList channels_;
    std::atomic<bool> running_{false};
    // Set by stopWithin(): the worker leaves its loop and ends as after stop().
    std::atomic<bool> stopRequested_{false};
    std::thread worker_;
    // Whether the worker has not yet ended, for stopWithin() to wait on.
    std::mutex workerEndMutex_;
    std::condition_variable workerEnded_;
    bool workerAlive_ = false;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Buffer> buffers_;
    // Buffers of the last acquisition, emptied when their channel delivers again.
    std::unordered_map<std::string, Buffer> spareBuffers_;
    std::string error_;
    std::string errorDevice_;
    std::string streamDamage_;

    // A poll takes the pointer under the mutex and copies the plot data after
    // it; a publication rewrites the snapshot only when no poll is copying,
    // and replaces it otherwise.
    mutable std::shared_ptr<EngineSnapshot> published_ = std::make_shared<EngineSnapshot>();
    mutable std::atomic<int> snapshotCopies_{0};
    mutable std::string spectrumChannel_;
    mutable double displaySeconds_ = 10.0;
    mutable bool wholeHistory_ = false;
    mutable PlotDisplayType displayType_ = PlotDisplayType::raw;
    mutable double statisticsSeconds_ = 0.1;
    mutable std::vector<std::string> displayedChannels_;
    mutable std::vector<PlotRequest> plotRequests_;
    mutable bool spectrumEnabled_ = false;
    mutable SpectrumResolution spectrumResolution_ = SpectrumResolution::highResolution;
    mutable AmplitudeSpectrumPtr spectrum_;
    mutable std::uint64_t spectrumEndIndex_ = 0;
    std::vector<DisplaySample> displaySamples_; // the worker's block being evaluated
    std::size_t channelHint_ = 0;               // where the worker looks for the next block's channel first

    CalibrationCapture capture_;

    // A channel of the publication in progress that gets plot data.
    struct PlotJob {
        std::size_t channel = 0;
        const Buffer* buffer = nullptr;
    };
    mutable std::vector<PlotJob> plotJobs_;
    // Its threads only read the buffers and write their own channel's part of
    // the snapshot while the publishing thread holds the mutex and waits.
    mutable PublishPool publishPool_;
};

} // namespace mirast
