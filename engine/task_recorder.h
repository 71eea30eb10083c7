#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_block.h"
#include "engine/segment_writer.h"
#include "recording/recording_writer.h"
#include "engine/task_recording_status.h"
#include "engine/trigger_condition.h"
#include "engine/trigger_expression.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirast {

// Where and what an acquisition task writes.
struct TaskRecordingOutput {
    std::filesystem::path folder;      // must be an existing directory
    std::string baseName;              // [0-9A-Za-z_-]+
    std::string metadata;              // recording metadata JSON, not empty
    std::vector<std::string> channels; // ids of the recorded channels, not empty
};

// Trigger settings of an acquisition task.
struct TriggerRecordingConfig {
    std::string channel;        // single-rule form; also the primary trigger channel
    TriggerCondition condition; // single-rule form
    double holdSeconds = 0.0;
    double preSeconds = 0.0;
    // The controller fills only what the user changed, so these defaults are
    // the ones it relies on: one segment of one second.
    std::optional<double> postSeconds = 1.0; // absent: open-ended segment
    std::uint64_t maxSegments = 1;           // 0: unlimited
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::int32_t endCondition = 0; // 0 none, 1 below, 2 above endThreshold, 3 endRules
    double endThreshold = 0.0;
    std::vector<TriggerChannelRule> rules; // empty: the single-rule form
    TriggerLogic logic = TriggerLogic::any;
    std::uint32_t minMatchCount = 2;
    std::string expression;
    std::vector<TriggerChannelRule> endRules;
    TriggerLogic endLogic = TriggerLogic::any;
    std::uint32_t endMinMatchCount = 2;
    std::string endExpression;
    double endHoldSeconds = 0.0;
    double postEndSeconds = 0.0;
};

// The clocks a task recorder reads: the steady clock for deadlines and
// watchdogs, the system clock only for the "createdAt" stamp of a segment.
struct TaskClock {
    std::function<std::chrono::steady_clock::time_point()> steady;
    std::function<std::chrono::system_clock::time_point()> system;
};

TaskClock systemTaskClock();

inline constexpr const char* kTaskBusy = "已有记录或采集任务正在运行。";
inline constexpr const char* kTaskOutputInvalid = "采集任务的输出文件夹、文件名、通道或记录配置无效。";
inline constexpr const char* kTaskUnknownChannel = "采集任务包含未知通道。";
inline constexpr const char* kTaskDurationInvalid = "采集时长无效。";
inline constexpr const char* kTriggerSettingsInvalid = "触发设置无效。";
inline constexpr const char* kEndConditionInvalid = "结束条件设置无效。";
inline constexpr const char* kPreTriggerBufferTooSmall =
    "触发前缓冲区不足，请缩短触发前时长或保持时间，或减少记录通道。";
inline constexpr const char* kPreTriggerDataMissing = "未收到所有已选通道的触发前数据。";
inline constexpr const char* kNoSamplesInWindow = "记录时间窗口内没有收到样本。";
inline constexpr const char* kWindowDataMissing = "记录时间窗口结束时，仍有已选通道未收到足够数据。";

// Bound of the pre-trigger history of one task, in queue-cost bytes.
inline constexpr std::uint64_t kPreTriggerBudgetBytes = 8'388'608;

// Records one acquisition task, timed or trigger-armed, into numbered segment
// files. It has no thread and no lock: the engine calls it only under its
// mutex and is its writer's only producer.
class TaskRecorder {
public:
    using CompiledExpression = CompiledTriggerExpression;

    struct Retained {
        std::uint64_t sequence = 0; // arrival order over all streams
        SampleBlockPtr block;
        std::uint64_t written = 0; // leading samples handled for the current segment
    };

    struct Stream {
        std::optional<double> latest;   // last sample time of the newest block
        std::optional<double> runStart; // first sample time of the current contiguous run
        // The pending trigger's time and the start of the run that reached it, kept
        // when a later break starts a new run before the trigger's segment opens.
        std::optional<std::pair<double, double>> runAtTrigger;
        std::uint64_t nextIndex = 0;
        std::deque<Retained> retained; // oldest first
        // Blocks were left out of `retained` (companions readers rebuild), so
        // its oldest block does not tell where the stream's history starts.
        bool leavesOut = false;
    };

    struct RuleState {
        std::string channel;
        TriggerCondition condition;
        std::int32_t group = 1;
        bool matched = false;
        bool ready = true;
        bool crossed = false;
        std::optional<double> previous;
        std::optional<double> lastTime; // present once a valid sample was seen
        std::optional<double> firstTime;
        std::optional<double> matchStart;
    };

    struct GroupState {
        std::int32_t group = 1;
        std::vector<std::uint64_t> rules; // indices into the rule states
        bool ready = true;
        std::optional<double> matchStart;
    };

    // Over the task's recording writer, owned by the engine's task slot,
    // which must outlive the recorder.
    explicit TaskRecorder(RecordingWriter& writer, TaskClock clock = systemTaskClock());
    // Over any segment writer (tests script one).
    explicit TaskRecorder(SegmentWriter& writer, TaskClock clock = systemTaskClock());
    TaskRecorder(const TaskRecorder&) = delete;
    TaskRecorder& operator=(const TaskRecorder&) = delete;

    // Starts a timed task whose one segment holds the samples with
    // startSeconds <= t < startSeconds + duration (open-ended without one).
    void startTimed(TaskRecordingOutput output, const ChannelList& channels, double startSeconds,
                    std::optional<double> durationSeconds);
    // Arms a trigger task.
    void arm(TaskRecordingOutput output, TriggerRecordingConfig config, const ChannelList& channels);
    // Metadata of the segments opened later; only while armed.
    bool updateMetadata(std::string metadata);

    bool active();
    TaskRecordingStatus status();
    // An empty reason ends the task stopped, finishing the current segment;
    // a reason (an acquisition failure) ends it failed.
    void stop(std::string reason);
    // Ends an open-ended segment.
    void finishUnlimited();

    bool watchesTrigger(const std::string& channelId) const;
    // One sample of a watched channel, in stream order, before its block is enqueued.
    void observeTrigger(const std::string& channelId, double value, double time, bool valid, bool discontinuity);
    // The same for the channel of the first start rule.
    void observeTrigger(double value, double time, bool valid, bool discontinuity);
    bool evaluateEndCondition() const;

    // One block of the acquisition; it carries at least one sample.
    void enqueue(const SampleBlockPtr& block, bool companionReproducible);
    // The periodic step, once per read cycle of the worker.
    void update();

    bool deadlinePassed() const;
    bool hasEndCondition() const { return !endRules_.empty(); }

    // For the engine's test whether a channel is recorded by this task.
    const TaskRecordingOutput& output() const { return output_; }
    bool recordsChannel(const std::string& channelId) const { return streams_.count(channelId) != 0; }

    // Detection state, read by tests.
    std::optional<double> pendingTriggerTime() const { return triggerTime_; }
    std::optional<double> endTime() const { return endTime_; }
    std::uint64_t retainedBytes() const { return retainedBytes_; }
    const std::vector<RuleState>& startRules() const { return startRules_; }
    const std::vector<RuleState>& endRules() const { return endRules_; }

private:
    void configure(TaskRecordingOutput output, const ChannelList& channels);
    void openSegment(double start, double end);
    void fail(const std::string& message);
    void pollWriter();
    void writeBlock(const SampleBlockPtr& block);
    // Samples [from, to) of a block as one block for the segment file.
    SampleBlockPtr piece(const SampleBlockPtr& block, std::uint64_t from, std::uint64_t to) const;
    void flushTriggeredBlocks(double limit);
    void flushTriggeredBlocks();
    void pruneHistory();
    std::optional<double> newestWatchedTime() const;
    std::optional<double> oldestWatchedTime() const;
    void clearHistory();
    void rearm();
    void finishSegment(bool stopRequested);

    bool updateArmed();
    bool updateRecording();
    void observeEnd(const std::string& channelId, double value, double time, bool valid, bool discontinuity);
    void observeWaiting(const std::string& channelId, double value, double time, bool valid, bool discontinuity);
    void followEndRules(const std::string& channelId, double value, bool unusable);
    void firePerRule(const std::string& channelId, double value, double time);
    void fireCombined(const std::string& channelId, double value, double time);
    void fireGroups(double time);
    bool combinationHolds() const;
    bool preTriggerSpanCovered(double matchStart) const;
    void fire(double time);
    bool usesPerRuleFiring() const;
    void noteRefusals(const SegmentWriterStatus& writer);

    std::int32_t& state() { return taskStatus_.state; }
    std::chrono::steady_clock::time_point steadyNow() const { return clock_.steady(); }

    std::unique_ptr<SegmentWriter> ownedWriter_; // the adapter over a RecordingWriter
    SegmentWriter& writer_;
    TaskClock clock_;
    TaskRecordingStatus taskStatus_;
    std::uint64_t refusedInClosedSegments_ = 0; // the writer counts one file only
    TaskRecordingOutput output_;
    std::optional<TriggerRecordingConfig> config_;
    std::vector<RuleState> startRules_;
    std::vector<GroupState> startGroups_;
    CompiledExpression startExpression_;
    std::vector<RuleState> endRules_;
    std::vector<GroupState> endGroups_;
    CompiledExpression endExpression_;
    TriggerLogic endLogic_ = TriggerLogic::any;
    std::uint32_t endMinMatchCount_ = 1;
    std::map<std::string, std::optional<double>> endChannelTimes_;
    std::map<std::string, Stream> streams_;
    // The recorded channels and their voltage companions, by id.
    std::map<std::string, ChannelDescriptor> descriptors_;
    std::uint64_t retainedBytes_ = 0;
    std::uint64_t blockSequence_ = 0;
    bool combinedReady_ = true;
    bool wroteData_ = false;
    bool stopRequested_ = false;
    bool metadataHasDeviceElectrical_ = false;
    std::optional<double> combinedMatchStart_;
    std::optional<double> triggerTime_;
    double firedAt_ = 0.0; // time of the newest trigger; end rules count samples from there on
    std::optional<double> endTime_;
    std::optional<double> endMatchStart_;
    // Newest end time per watched channel: the newest of them dates segments
    // and sets their watchdogs; a trigger can still come from the one furthest
    // behind, so history is kept back from there.
    std::map<std::string, double> watchedTimes_;
    double segmentStart_ = 0.0;
    double segmentEnd_ = 0.0;
    double watchdogSeconds_ = 0.0;
    std::chrono::steady_clock::time_point segmentEndSetAt_;
    std::chrono::steady_clock::time_point triggerDetectedAt_;
};

// `metadata` with the string value of its first "createdAt" key replaced by
// `stamp`; unchanged when no such key holds a string.
std::string replaceCreatedAt(std::string metadata, const std::string& stamp);

// A system-clock time as "YYYY-MM-DDTHH:MM:SS.mmmZ", cut to whole milliseconds.
std::string formatUtcTimestamp(std::chrono::system_clock::time_point time);

} // namespace mirast
