/*
 * Records chosen channels into numbered segment files, either over a time window or around
 * triggers. Blocks enter through enqueue, which tracks each stream's time and then cuts them to
 * the window for the writer or retains them as history; update moves the task from armed through
 * recording to finalizing. The retained blocks serve both the pre-trigger span and the samples
 * held back while end rules are undecided. Finishing takes two steps: finishSegment asks the
 * writer to finish, and a later pollWriter sees the result and re-arms, completes, stops or fails
 * the task. startTimed and arm run configure first, and update has to be called repeatedly for
 * windows, waits and deadlines to take effect.
 */
#include "engine/task_recorder.h"

#include "core/scale_model.h"
#include "engine/recording_segment_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

namespace mirast {
namespace {

// Stands as the end of an open-ended segment, so a finite segmentEnd_ means that the end is
// already known.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Longest wait, by the steady clock, for the recorded streams to reach a detected trigger.
constexpr double kPreTriggerWaitSeconds = 6.0;
// Added to the span of data still to come before a silent segment is given up.
constexpr double kWatchdogGraceSeconds = 6.0;

// Dots, separators and spaces are refused, so a base name cannot add a path component when
// openSegment joins it to the folder.
bool isBaseNameCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// The empty name needs its own test because all_of is true of an empty range.
bool validBaseName(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), isBaseNameCharacter);
}

// A text search, not a parse: the quoted key counts at whatever depth it stands in the metadata.
bool hasDeviceElectricalKey(const std::string& metadata)
{
    return metadata.find("\"deviceElectrical\"") != std::string::npos;
}

// The same measure as the writer's queue, so that the history budget and the
// queue limit speak of the same bytes.
std::uint64_t retainedCost(const SampleBlock& block) { return RecordingWriter::queueCost(block); }

// The result points into the caller's list and is valid only while that list lives unchanged; null
// means the id is unknown.
const ChannelDescriptor* findChannel(const ChannelList& channels, const std::string& id)
{
    const auto it =
        std::find_if(channels.begin(), channels.end(), [&](const ChannelDescriptor& c) { return c.id == id; });
    return it == channels.end() ? nullptr : &*it;
}

// The isfinite test also turns away NaN and infinity, which would spoil the window arithmetic
// later on.
bool finiteNonNegative(double x) { return std::isfinite(x) && x >= 0.0; }

// First sample index whose time is at or after `t`; the size when none is.
std::uint64_t firstIndexAtOrAfter(const SampleBlock& block, double t)
{
    // Binary search over [low, high), which relies on sample times not decreasing within a block.
    // For times 0, 1, 2, 3 and t = 1.5 it narrows to index 2.
    std::uint64_t low = 0;
    std::uint64_t high = block.size();
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (block.secondsAt(mid) < t)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// A segment's edges are a trigger or end time plus or minus a span, so a
// sample lying exactly on an edge can come out one rounding step either side
// of it, and a window would hold one sample more or less depending on where
// the trigger fell. Within a nanosecond of an edge a sample counts as on it,
// the same slack the pre-trigger history check allows.
constexpr double kEdgeSlack = 1e-9;

// Both edges of a window are looked up this way, so a sample on the start edge goes in and one on
// the end edge stays out. With an edge at 2.0, a sample computed as 1.9999999999 still counts as
// lying on it.
std::uint64_t firstIndexAtOrAfterEdge(const SampleBlock& block, double edge)
{
    return firstIndexAtOrAfter(block, edge - kEdgeSlack);
}

// Cuts the half-open index range [from, to), which must lie within the block.
SampleBlockPtr slice(const SampleBlockPtr& block, std::uint64_t from, std::uint64_t to)
{
    // The whole range gives back the same pointer without a copy; piece compares pointers to tell
    // that nothing was cut.
    if (from == 0 && to == block->size())
        return block;
    auto part = std::make_shared<SampleBlock>();
    part->channelId = block->channelId;
    // Keeps the channel's running sample number: cutting from 200 in a block that starts at 5000
    // gives a piece that starts at 5200.
    part->startIndex = block->startIndex + from;
    part->rate = block->rate;
    // Flags are copied as they stand, though the over-range one may be untrue of a shorter piece;
    // keepTrueRangeFlag settles that afterwards.
    part->flags = block->flags;
    std::visit(
        [&](const auto& samples) {
            using Samples = std::decay_t<decltype(samples)>;
            part->samples = Samples(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                    samples.begin() + static_cast<std::ptrdiff_t>(to));
        },
        block->samples);
    // The anchor has to move to the piece's own first sample, or all its times would be early by
    // the part cut off in front.
    if (block->timeAnchor)
        part->timeAnchor = block->secondsAt(from);
    part->tag = block->tag;
    part->samplePeriod = block->samplePeriod;
    // The companion is cut by the same indices, which match the same samples only when both blocks
    // have equal length; otherwise the piece goes without one.
    if (block->companion && block->companion->size() == block->size())
        part->companion = slice(block->companion, from, to);
    return part;
}

// A block is recorded with one over-range flag, set when any of its samples
// was over range, and readers take it for every sample only when none of
// them is over range by its own tests. A piece keeps the flag where readers
// would still find it true of the piece.
void keepTrueRangeFlag(SampleBlock& part, const SampleBlock& whole, const ChannelDescriptor* channel)
{
    // Nothing to correct when the channel is unknown, the flag is clear, or the recorded flag
    // already holds for the whole block and so for each piece of it.
    if (!channel || (part.flags & BlockFlag::kOutsideRange) == 0 || recordedFlagCoversBlock(whole, *channel))
        return;
    // One over-range sample in the piece is enough to keep the flag.
    for (std::uint64_t i = 0; i < part.size(); ++i)
        if (sampleOverRange(part, *channel, i))
            return;
    part.flags &= ~BlockFlag::kOutsideRange;
}

// Keeps the order of the rules, because groupStates refers to them by index.
std::vector<TaskRecorder::RuleState> ruleStates(const std::vector<TriggerChannelRule>& rules)
{
    std::vector<TaskRecorder::RuleState> states;
    states.reserve(rules.size());
    for (const TriggerChannelRule& rule : rules) {
        TaskRecorder::RuleState state;
        state.channel = rule.channel;
        state.condition = rule.condition;
        // Group 0 counts as group 1, so rules without a group number end up together.
        state.group = rule.group == 0 ? 1 : rule.group;
        states.push_back(std::move(state));
    }
    return states;
}

// Groups in ascending group number, compared as unsigned as the user stores them.
std::vector<TaskRecorder::GroupState> groupStates(const std::vector<TaskRecorder::RuleState>& rules)
{
    std::map<std::uint32_t, TaskRecorder::GroupState> byNumber;
    for (std::uint64_t i = 0; i < rules.size(); ++i) {
        // The cast sets the order of the map: a group of -1 becomes key 4294967295 and sorts last.
        auto& group = byNumber[static_cast<std::uint32_t>(rules[i].group)];
        group.group = rules[i].group;
        // Stores a position in the rule list, so that list must not be reordered or shortened
        // while the groups are in use.
        group.rules.push_back(i);
    }
    std::vector<TaskRecorder::GroupState> groups;
    for (auto& entry : byNumber)
        groups.push_back(std::move(entry.second));
    return groups;
}

// Turns a reported compile error into an exception carrying its text, which lets arm refuse the
// settings before anything is changed.
void compileOrThrow(const std::string& text, std::uint64_t count, CompiledTriggerExpression* output)
{
    const TriggerExpressionValidation result = compileTriggerExpression(text, count, output);
    if (!result.ok)
        throw std::invalid_argument(result.error);
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipJsonSpace(const std::string& text, std::size_t i)
{
    while (i < text.size() && isJsonSpace(text[i]))
        ++i;
    return i;
}

// Index of the closing quote of the string whose opening quote is at `open`,
// or npos when the string does not end.
std::size_t closingQuote(const std::string& text, std::size_t open)
{
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        // Steps over the escaped character, so the quote in a\"b does not end the string.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i;
    }
    return std::string::npos;
}

} // namespace

// Replaces the first createdAt key that has a string value and leaves the rest of the text byte
// for byte; metadata without such a key comes back unchanged.
std::string replaceCreatedAt(std::string metadata, const std::string& stamp)
{
    static const std::string key = "\"createdAt\"";
    std::size_t pos = 0;
    while ((pos = metadata.find(key, pos)) != std::string::npos) {
        // Moving past the key first means that each continue below searches on from there instead
        // of finding the same key again.
        pos += key.size();
        std::size_t i = skipJsonSpace(metadata, pos);
        // Without a colon after it, the match is a string value that happens to read createdAt,
        // not a key.
        if (i >= metadata.size() || metadata[i] != ':')
            continue;
        i = skipJsonSpace(metadata, i + 1);
        if (i >= metadata.size() || metadata[i] != '"')
            continue;
        const std::size_t close = closingQuote(metadata, i);
        if (close == std::string::npos)
            continue;
        // The quotes stay and only the text between them changes. The stamp goes in unescaped, so
        // it must not hold quotes or backslashes; formatUtcTimestamp produces neither.
        metadata.replace(i + 1, close - i - 1, stamp);
        return metadata;
    }
    return metadata;
}

std::string formatUtcTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps the time of day non-negative before 1970 too: 1
    // ms before the epoch gives the previous day at 23:59:59.999.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// Waits and deadlines use the steady clock, so setting the system time does not disturb them; the
// system clock only dates segments.
TaskClock systemTaskClock()
{
    return {[] { return std::chrono::steady_clock::now(); }, [] { return std::chrono::system_clock::now(); }};
}

// Keeps a reference to the writer, which must outlive the recorder.
TaskRecorder::TaskRecorder(SegmentWriter& writer, TaskClock clock) : writer_(writer), clock_(std::move(clock)) {}

// Wraps the recording writer in an adapter that the recorder owns. writer_ binds to that adapter,
// so ownedWriter_ has to be initialised first, which takes its declaration ahead of writer_.
TaskRecorder::TaskRecorder(RecordingWriter& writer, TaskClock clock)
    : ownedWriter_(std::make_unique<RecordingSegmentWriter>(writer)), writer_(*ownedWriter_), clock_(std::move(clock))
{
}

// Checks everything before replacing the previous task's settings, so a refused call leaves those
// in place.
void TaskRecorder::configure(TaskRecordingOutput output, const ChannelList& channels)
{
    // Polling first lets a segment that has finished since the last call end its task, instead of
    // being reported as busy.
    pollWriter();
    // The writer is asked as well as the task, since a task that has already ended may leave its
    // writer still at work.
    const std::int32_t writerState = writer_.status().state;
    if (taskStatus_.active() || writerState == SegmentWriterState::kRecording ||
        writerState == SegmentWriterState::kFinishing)
        throw std::logic_error(kTaskBusy);
    if (output.metadata.empty() || output.channels.empty() || !validBaseName(output.baseName) ||
        !std::filesystem::is_directory(output.folder))
        throw std::invalid_argument(kTaskOutputInvalid);
    // Built in locals because an unknown channel further down the list can still throw.
    std::map<std::string, Stream> streams;
    std::map<std::string, ChannelDescriptor> descriptors;
    for (const std::string& id : output.channels) {
        const ChannelDescriptor* channel = findChannel(channels, id);
        if (!channel)
            throw std::invalid_argument(kTaskUnknownChannel);
        // A channel listed twice gets one stream, as try_emplace ignores the repeat.
        streams.try_emplace(id);
        descriptors.try_emplace(id, *channel);
        // The descriptor is kept for range checks whenever the companion exists, but a stream is
        // added only for a device-calculated one. The difference matters: updateRecording waits
        // for each stream to reach the segment's end.
        const ChannelDescriptor* companion = findChannel(channels, id + "/voltage");
        if (companion)
            descriptors.try_emplace(companion->id, *companion);
        if (companion && companion->deviceCalculated)
            streams.try_emplace(companion->id);
    }

    metadataHasDeviceElectrical_ = hasDeviceElectricalKey(output.metadata);
    output_ = std::move(output);
    streams_ = std::move(streams);
    descriptors_ = std::move(descriptors);
    config_.reset();
    startRules_.clear();
    startGroups_.clear();
    startExpression_ = {};
    endRules_.clear();
    endGroups_.clear();
    endExpression_ = {};
    endLogic_ = TriggerLogic::any;
    endMinMatchCount_ = 1;
    endChannelTimes_.clear();
    taskStatus_ = {};
    refusedInClosedSegments_ = 0;
    retainedBytes_ = 0;
    blockSequence_ = 0;
    combinedReady_ = true;
    stopRequested_ = false;
    combinedMatchStart_.reset();
    triggerTime_.reset();
    endTime_.reset();
    endMatchStart_.reset();
    watchedTimes_.clear();
}

// Opens its one segment at once, without history or end rules. With no duration the end is
// infinite, and the segment runs until stop or finishUnlimited.
void TaskRecorder::startTimed(TaskRecordingOutput output, const ChannelList& channels, double startSeconds,
                              std::optional<double> durationSeconds)
{
    // The sum is tested too, because finite parts can overflow to infinity, which would pass for
    // an open-ended recording.
    if (durationSeconds && (!std::isfinite(*durationSeconds) || *durationSeconds <= 0.0 ||
                            !std::isfinite(startSeconds + *durationSeconds)))
        throw std::invalid_argument(kTaskDurationInvalid);
    configure(std::move(output), channels);
    try {
        openSegment(startSeconds, durationSeconds ? startSeconds + *durationSeconds : kInfinity);
    } catch (const std::exception& error) {
        // When the writer refuses to start, the state is not yet recording, so fail marks the task
        // failed without aborting a file.
        fail(error.what());
        throw;
    }
}

// Brings the short and the full form of the settings to one list of rules, validates them all, and
// only then lets configure replace the old task. Rule state is filled in last because configure
// clears it.
void TaskRecorder::arm(TaskRecordingOutput output, TriggerRecordingConfig config, const ChannelList& channels)
{
    const auto invalid = [] { return std::invalid_argument(kTriggerSettingsInvalid); };
    // Settings without rules describe one condition on one channel, which becomes a single rule in
    // group 1.
    std::vector<TriggerChannelRule> startRules = config.rules;
    if (startRules.empty())
        startRules.push_back({config.channel, config.condition, 1});
    const std::string primary = config.channel.empty() ? startRules.front().channel : config.channel;
    const auto usable = [&](const TriggerChannelRule& rule) {
        return findChannel(channels, rule.channel) && rule.condition.valid();
    };
    const bool startValid = findChannel(channels, primary) && std::all_of(startRules.begin(), startRules.end(), usable);

    std::vector<TriggerChannelRule> endRules = config.endRules;
    TriggerLogic endLogic = config.endLogic;
    std::uint32_t endMinMatchCount = config.endMinMatchCount;
    // The short form of an end condition is used only when no end rules are given: 1 becomes a
    // less-than rule and 2 a greater-than rule on the primary channel, while 3 needs rules and is
    // refused without them.
    if (endRules.empty()) {
        if (config.endCondition == 1 || config.endCondition == 2) {
            const std::int32_t type = config.endCondition == 1 ? TriggerCondition::kLess : TriggerCondition::kGreater;
            endRules.push_back({primary, {type, config.endThreshold, 0.0}, 1});
            endLogic = TriggerLogic::any;
        } else if (config.endCondition == 3) {
            throw invalid();
        }
    }
    if (!std::all_of(endRules.begin(), endRules.end(), usable) || !startValid)
        throw invalid();
    // The negated comparisons refuse NaN as well. The last test catches two finite spans whose sum
    // overflows.
    if (!finiteNonNegative(config.holdSeconds) || !finiteNonNegative(config.preSeconds) ||
        !finiteNonNegative(config.endHoldSeconds) || !finiteNonNegative(config.postEndSeconds) ||
        (config.postSeconds && (!std::isfinite(*config.postSeconds) || *config.postSeconds <= 0.0)) ||
        ((config.endCondition == 1 || config.endCondition == 2) && !std::isfinite(config.endThreshold)) ||
        !std::isfinite(config.holdSeconds + config.preSeconds))
        throw invalid();

    CompiledExpression startExpression;
    // The count must lie between 1 and the number of rules: zero would hold without a match, and 4
    // of 3 rules could not be met.
    if (config.logic == TriggerLogic::atLeastN &&
        (config.minMatchCount < 1 || config.minMatchCount > startRules.size()))
        throw invalid();
    if (config.logic == TriggerLogic::expression)
        compileOrThrow(config.expression, startRules.size(), &startExpression);
    CompiledExpression endExpression;
    if (!endRules.empty()) {
        if (endLogic == TriggerLogic::expression)
            compileOrThrow(config.endExpression, endRules.size(), &endExpression);
        if (endLogic == TriggerLogic::atLeastN && (endMinMatchCount == 0 || endMinMatchCount > endRules.size()))
            throw std::invalid_argument(kEndConditionInvalid);
    }

    configure(std::move(output), channels);

    double bytesPerSecond = 0.0;
    // Counts 8 bytes a sample for the streams that configure has just set up: two channels at 1
    // MHz with 2 s of span need 32,000,000 bytes.
    for (const ChannelDescriptor& channel : channels)
        if (streams_.count(channel.id))
            bytesPerSecond += 8.0 * channel.rate.hertz();
    if ((config.preSeconds + config.holdSeconds) * bytesPerSecond > static_cast<double>(kPreTriggerBudgetBytes)) {
        // The old task is already gone here, so the refusal is recorded in the status as well as
        // thrown; no file is open that would need aborting.
        taskStatus_ = {TaskState::kFailed, 0, {}, kPreTriggerBufferTooSmall, 0, {}};
        throw std::invalid_argument(kPreTriggerBufferTooSmall);
    }

    config_ = std::move(config);
    startExpression_ = std::move(startExpression);
    startRules_ = ruleStates(startRules);
    startGroups_ = groupStates(startRules_);
    endExpression_ = std::move(endExpression);
    endRules_ = ruleStates(endRules);
    endGroups_ = groupStates(endRules_);
    endLogic_ = endLogic;
    endMinMatchCount_ = endMinMatchCount;
    // An empty time means that the channel has not reported yet, and flushTriggeredBlocks holds
    // everything back until each end channel has.
    for (const RuleState& rule : endRules_)
        endChannelTimes_[rule.channel] = std::nullopt;
    state() = TaskState::kArmed;
}

// Accepted only while armed, since openSegment reads the metadata when it starts a file. The key
// test is repeated because it decides whether enqueue may leave out reproducible companions.
bool TaskRecorder::updateMetadata(std::string metadata)
{
    if (state() != TaskState::kArmed || metadata.empty())
        return false;
    metadataHasDeviceElectrical_ = hasDeviceElectricalKey(metadata);
    output_.metadata = std::move(metadata);
    return true;
}

// Polls first, so the answer takes in a writer that has finished or failed meanwhile.
bool TaskRecorder::active()
{
    pollWriter();
    return taskStatus_.active();
}

TaskRecordingStatus TaskRecorder::status()
{
    pollWriter();
    // A failed writer still writes the blocks it was handed.
    if (state() == TaskState::kFailed && !taskStatus_.incomplete.empty())
        taskStatus_.incompleteBlocks = writer_.status().blocksWritten;
    return taskStatus_;
}

bool TaskRecorder::deadlinePassed() const { return config_ && config_->deadline && steadyNow() >= *config_->deadline; }

// Fixes the window and its watchdog, then starts the file. The state turns to recording only after
// the writer has accepted the start.
void TaskRecorder::openSegment(double start, double end)
{
    segmentStart_ = start;
    segmentEnd_ = end;
    segmentEndSetAt_ = steadyNow();
    const double reached = newestWatchedTime().value_or(start);
    // Allows for the data still to come plus the grace: an end at 15 with the newest watched
    // sample at 12 gives 3 + 6 = 9 s. An infinite end gives an infinite wait.
    watchdogSeconds_ = std::max(end - reached, 0.0) + kWatchdogGraceSeconds;
    wroteData_ = false;
    // Only finished segments are counted, so after two of them the next file ends in -3.mra.
    const std::filesystem::path path =
        output_.folder / (output_.baseName + "-" + std::to_string(taskStatus_.segments + 1) + ".mra");
    std::string metadata = output_.metadata;
    if (config_) {
        // Dates the segment at the wall-clock time of its first sample,
        // estimated from how far the newest watched sample lies after it.
        const double lag = std::max(newestWatchedTime().value_or(start) - start, 0.0);
        const auto lagMs = std::chrono::milliseconds(std::llround(lag * 1000.0));
        // If the segment starts at 10.0 and the newest watched sample is at 12.5, the stamp lies
        // 2500 ms before now.
        metadata = replaceCreatedAt(std::move(metadata), formatUtcTimestamp(clock_.system() - lagMs));
    }
    writer_.start(path, metadata);
    taskStatus_.path = path;
    state() = TaskState::kRecording;
}

// The file is noted as incomplete before the state changes, as the state tells whether one was
// open. A file already finalizing is noted but not aborted.
void TaskRecorder::fail(const std::string& message)
{
    if (state() == TaskState::kRecording || state() == TaskState::kFinalizing)
        taskStatus_.incomplete = taskStatus_.path;
    if (state() == TaskState::kRecording) {
        // Last chance to take over the refusals, since pollWriter does nothing once the state is
        // failed.
        noteRefusals(writer_.status());
        writer_.abort(message);
    }
    state() = TaskState::kFailed;
    taskStatus_.message = message;
    clearHistory();
}

// Resets the rule and segment state but keeps the streams, their history and the watched times, so
// the next segment's pre-trigger span can reach back before this point.
void TaskRecorder::rearm()
{
    combinedReady_ = false;
    combinedMatchStart_.reset();
    endTime_.reset();
    endMatchStart_.reset();
    for (RuleState& rule : startRules_) {
        rule.ready = false;
        rule.crossed = false;
        rule.matchStart.reset();
    }
    for (GroupState& group : startGroups_) {
        group.ready = false;
        group.matchStart.reset();
    }
    for (RuleState& rule : endRules_) {
        rule.matched = false;
        rule.crossed = false;
        rule.lastTime.reset();
    }
    state() = TaskState::kArmed;
}

// The one place where a finished file leads to the next state. Calling it again is harmless,
// because each outcome leaves the states it acts on.
void TaskRecorder::pollWriter()
{
    if (state() != TaskState::kRecording && state() != TaskState::kFinalizing)
        return;
    const SegmentWriterStatus writer = writer_.status();
    noteRefusals(writer);
    if (writer.state == SegmentWriterState::kFailed) {
        fail(writer.error);
        return;
    }
    // A finished writer counts only after finishSegment has asked for it.
    if (writer.state != SegmentWriterState::kFinished || state() != TaskState::kFinalizing)
        return;
    // The writer counts refusals for its current file, so the total is carried over: 3 in the
    // first file and 2 in the second are reported as 5.
    refusedInClosedSegments_ = taskStatus_.refusedBlocks;
    taskStatus_.segments += 1;
    // A segment limit of 0 means no limit, and a timed recording, having no config_, is done after
    // its one segment.
    const bool done = stopRequested_ || !config_ || deadlinePassed() ||
                      (config_->maxSegments != 0 && taskStatus_.segments >= config_->maxSegments);
    if (!done) {
        rearm();
        return;
    }
    if (stopRequested_)
        state() = taskStatus_.message.empty() ? TaskState::kStopped : TaskState::kFailed;
    else
        state() = TaskState::kCompleted;
    clearHistory();
}

// Sets the total from its two parts instead of adding to it, so frequent polls do not count a
// refusal twice. The first refusal text is kept.
void TaskRecorder::noteRefusals(const SegmentWriterStatus& writer)
{
    taskStatus_.refusedBlocks = refusedInClosedSegments_ + writer.refusedBlocks;
    if (taskStatus_.refusal.empty())
        taskStatus_.refusal = writer.refusal;
}

// Samples held back must be flushed before this call, as the file is closed to them afterwards.
void TaskRecorder::finishSegment(bool stopRequested)
{
    stopRequested_ = stopRequested;
    writer_.finish();
    state() = TaskState::kFinalizing;
}

void TaskRecorder::stop(std::string reason)
{
    pollWriter();
    if (!taskStatus_.active())
        return;
    // The file is already being finished, so the stop only prevents another segment; pollWriter
    // ends the task once the writer is done.
    if (state() == TaskState::kFinalizing) {
        stopRequested_ = true;
        if (!reason.empty())
            taskStatus_.message = std::move(reason);
        return;
    }
    // A reason marks a failure: the open file is aborted rather than finished.
    if (!reason.empty()) {
        fail(reason);
        return;
    }
    if (state() == TaskState::kRecording) {
        // The user's stop keeps what was recorded: the segment is finished
        // with its last page, tail index and footer, not aborted.
        if (config_ && !endRules_.empty())
            flushTriggeredBlocks(segmentEnd_);
        finishSegment(true);
        return;
    }
    // Only the armed state is left here, with no file to close.
    state() = TaskState::kStopped;
    clearHistory();
}

// Has no effect on a segment whose end is known; that one runs to its end.
void TaskRecorder::finishUnlimited()
{
    if (state() != TaskState::kRecording || std::isfinite(segmentEnd_))
        return;
    // Blocks held back while the end rules were still deciding belong to this
    // segment: write them before judging whether the segment has any data, so
    // neither its tail is lost nor a segment of held-back samples counted empty.
    if (config_ && !endRules_.empty())
        flushTriggeredBlocks(segmentEnd_);
    if (!wroteData_) {
        fail(kNoSamplesInWindow);
        return;
    }
    // When the deadline brought this about, the segment is not marked as stopped, and pollWriter
    // then reports the task completed; otherwise it ends as stopped.
    finishSegment(!(config_ && deadlinePassed()));
}

// Updates the times first, for watched channels that are not recorded too, and then retains or
// writes the samples of recorded ones.
void TaskRecorder::enqueue(const SampleBlockPtr& block, bool companionReproducible)
{
    pollWriter();
    if (!taskStatus_.active() || !block || block->size() == 0)
        return;
    const double last = block->secondsAt(block->size() - 1);
    if (config_) {
        if (watchesTrigger(block->channelId)) {
            const auto [watched, added] = watchedTimes_.try_emplace(block->channelId, last);
            if (!added)
                watched->second = std::max(watched->second, last);
        }
        const auto endChannel = endChannelTimes_.find(block->channelId);
        if (endChannel != endChannelTimes_.end())
            endChannel->second = last;
    }
    const auto found = streams_.find(block->channelId);
    if (found == streams_.end())
        return;
    Stream& stream = found->second;
    // A run continues only when the index follows on: after a block of 500 samples from 1000 the
    // next must start at 1500, and one at 1600 opens a new run.
    if (!stream.latest || stream.nextIndex != block->startIndex || (block->flags & BlockFlag::kGapBefore)) {
        // A break after the pending trigger's time says nothing about its
        // pre-trigger span: remember the run that covered the trigger.
        if (triggerTime_ && stream.runStart && *stream.latest >= *triggerTime_ &&
            !(stream.runAtTrigger && stream.runAtTrigger->first == *triggerTime_))
            stream.runAtTrigger = std::make_pair(*triggerTime_, *stream.runStart);
        stream.runStart = block->secondsAt(0);
    }
    stream.latest = last;
    stream.nextIndex = block->startIndex + block->size();
    // The times above are already updated, so the stream still counts in the gap and end checks
    // although its blocks are neither retained nor written.
    if (companionReproducible && metadataHasDeviceElectrical_) {
        stream.leavesOut = true;
        return; // readers rebuild it from the metadata
    }
    if (config_) {
        // One sequence runs across all streams, so blocks can later be written in the order they
        // arrived.
        stream.retained.push_back({++blockSequence_, block, 0});
        retainedBytes_ += retainedCost(*block);
    }
    // With end rules the blocks wait for flushTriggeredBlocks, because the segment may yet turn
    // out to end before them.
    if (state() != TaskState::kRecording || (config_ && !endRules_.empty()))
        return;
    writeBlock(block);
}

// Writes the part of the block inside the window. A block of 1000 samples at 1 kHz from 9.5 s, in
// a segment from 10.0 to 10.2, gives indices 500 up to but not including 700.
void TaskRecorder::writeBlock(const SampleBlockPtr& block)
{
    const std::uint64_t from = firstIndexAtOrAfterEdge(*block, segmentStart_);
    const std::uint64_t to = firstIndexAtOrAfterEdge(*block, segmentEnd_);
    if (from >= to)
        return;
    writer_.enqueue(piece(block, from, to));
    wroteData_ = true;
}

// Cuts a block for the writer and corrects the range flags of the piece; an uncut block is passed
// on as it is.
SampleBlockPtr TaskRecorder::piece(const SampleBlockPtr& block, std::uint64_t from, std::uint64_t to) const
{
    SampleBlockPtr part = slice(block, from, to);
    if (part == block)
        return part;
    const auto descriptor = [&](const std::string& id) {
        const auto it = descriptors_.find(id);
        return it == descriptors_.end() ? nullptr : &it->second;
    };
    auto own = std::make_shared<SampleBlock>(*part);
    keepTrueRangeFlag(*own, *block, descriptor(block->channelId));
    // The companion has its own channel, so its flag is judged by its own descriptor and samples.
    if (own->companion && block->companion) {
        auto companion = std::make_shared<SampleBlock>(*own->companion);
        keepTrueRangeFlag(*companion, *block->companion, descriptor(block->companion->channelId));
        own->companion = std::move(companion);
    }
    return own;
}

namespace {

// The pointers reach into the streams' retained lists, so no block may be added or pruned while
// the caller walks them.
std::vector<TaskRecorder::Retained*> unwrittenInArrivalOrder(std::map<std::string, TaskRecorder::Stream>& streams)
{
    std::vector<TaskRecorder::Retained*> blocks;
    for (auto& entry : streams)
        for (TaskRecorder::Retained& retained : entry.second.retained)
            if (retained.written < retained.block->size())
                blocks.push_back(&retained);
    // The map yields blocks stream by stream; sorting brings back the order of arrival.
    std::sort(blocks.begin(), blocks.end(), [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    return blocks;
}

} // namespace

// Until an end is found, writes only as far as the slowest end channel has reported, since an end
// rule may still match later than that.
void TaskRecorder::flushTriggeredBlocks()
{
    double limit = segmentEnd_;
    if (!endTime_) {
        std::optional<double> observed;
        for (const auto& entry : endChannelTimes_) {
            if (!entry.second)
                return;
            observed = observed ? std::min(*observed, *entry.second) : *entry.second;
        }
        if (observed)
            limit = std::min(segmentEnd_, std::nextafter(*observed, kInfinity));
    }
    flushTriggeredBlocks(limit);
}

void TaskRecorder::flushTriggeredBlocks(double limit)
{
    for (Retained* retained : unwrittenInArrivalOrder(streams_)) {
        const SampleBlock& block = *retained->block;
        // Resumes where the last flush stopped: a block written up to 300 and now allowed up to
        // 700 sends 300 to 699.
        const std::uint64_t from = std::max(retained->written, firstIndexAtOrAfterEdge(block, segmentStart_));
        // An observed end channel's time is a sample's own time, not an edge.
        const std::uint64_t to =
            limit == segmentEnd_ ? firstIndexAtOrAfterEdge(block, limit) : firstIndexAtOrAfter(block, limit);
        if (from < to) {
            writer_.enqueue(piece(retained->block, from, to));
            wroteData_ = true;
        }
        // At the segment's end the whole block is marked done, even the part outside the window,
        // so that pruneHistory may drop it. Otherwise max keeps the mark from moving back.
        retained->written = limit == segmentEnd_ ? block.size() : std::max(from, to);
    }
}

std::optional<double> TaskRecorder::newestWatchedTime() const
{
    const auto newest = std::max_element(watchedTimes_.begin(), watchedTimes_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return newest == watchedTimes_.end() ? std::nullopt : std::optional<double>(newest->second);
}

std::optional<double> TaskRecorder::oldestWatchedTime() const
{
    const auto oldest = std::min_element(watchedTimes_.begin(), watchedTimes_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return oldest == watchedTimes_.end() ? std::nullopt : std::optional<double>(oldest->second);
}

// Drops blocks that neither a coming trigger nor the open segment can need, then checks what
// remains against the budget.
void TaskRecorder::pruneHistory()
{
    if (!config_)
        return;
    const double keep = config_->preSeconds + config_->holdSeconds;
    // Measured from the watched channel furthest behind, not from the newest
    // watched time: a device that runs ahead of the one a trigger comes from
    // must still hold that trigger's pre-trigger span.
    const double watched = oldestWatchedTime().value_or(0.0);
    // With end rules, retained blocks may hold samples not yet in the file, and dropping those
    // would lose them.
    const bool holdUnwritten = state() == TaskState::kRecording && !endRules_.empty();
    for (auto& entry : streams_) {
        Stream& stream = entry.second;
        if (stream.retained.empty())
            continue;
        // With the watched time at 100, this stream at 98 and a span of 3 s, the horizon is 95. A
        // pending trigger can only move it earlier.
        double horizon = std::min(watched, stream.latest.value_or(0.0)) - keep;
        if (triggerTime_)
            horizon = std::min(horizon, *triggerTime_ - config_->preSeconds);
        while (stream.retained.size() > 1) {
            const Retained& oldest = stream.retained.front();
            if (holdUnwritten && oldest.written < oldest.block->size())
                break;
            // The oldest block goes only if the next one already covers the horizon. With blocks
            // from 93, 94.5 and 96 and a horizon of 95, the first is dropped and the second stays.
            if (stream.retained[1].block->secondsAt(0) > horizon)
                break;
            retainedBytes_ -= retainedCost(*oldest.block);
            stream.retained.pop_front();
        }
    }
    // Measures the real blocks, whose cost can differ from the estimate made in arm.
    if (retainedBytes_ > kPreTriggerBudgetBytes)
        fail(kPreTriggerBufferTooSmall);
}

void TaskRecorder::clearHistory()
{
    for (auto& entry : streams_)
        entry.second.retained.clear();
    retainedBytes_ = 0;
}

// A trigger can open its segment and have it served in the same call, as updateArmed returns true
// after opening. Pruning comes last, when the flush has marked what is written.
void TaskRecorder::update()
{
    pollWriter();
    if (state() == TaskState::kArmed && !updateArmed())
        return;
    if (state() == TaskState::kRecording && !updateRecording())
        return;
    pollWriter();
    if (taskStatus_.active())
        pruneHistory();
}

// False when the step ends `update`.
bool TaskRecorder::updateArmed()
{
    if (triggerTime_ && config_->preSeconds > 0.0) {
        // Each stream must run unbroken from here: a trigger at 50 with a pre-trigger span of 2 s
        // needs data from 48.
        const double reach = *triggerTime_ - config_->preSeconds + 1e-9;
        const bool gap = std::any_of(streams_.begin(), streams_.end(), [&](const auto& entry) {
            const Stream& s = entry.second;
            // A run noted for this same trigger takes precedence, so a break that came after the
            // trigger does not discard it.
            const std::optional<double> runStart = s.runAtTrigger && s.runAtTrigger->first == *triggerTime_
                                                       ? std::optional<double>(s.runAtTrigger->second)
                                                       : s.runStart;
            // Besides the run, the history itself must reach back far enough. Streams left out of
            // the file retain nothing and are judged by their run alone.
            return (runStart && *runStart > reach) ||
                   (!s.leavesOut && !s.retained.empty() && s.retained.front().block->secondsAt(0) > reach);
        });
        // An incomplete pre-trigger span drops the trigger, not the task, which stays armed for
        // the next one.
        if (gap) {
            triggerTime_.reset();
            endTime_.reset();
            endMatchStart_.reset();
        } else {
            // A stream that has not reached the trigger could still reveal a gap before it, so
            // opening waits.
            const bool incomplete = std::any_of(streams_.begin(), streams_.end(), [&](const auto& entry) {
                return !entry.second.latest || *entry.second.latest < *triggerTime_;
            });
            if (incomplete) {
                const std::chrono::duration<double> waited = steadyNow() - triggerDetectedAt_;
                if (waited.count() > kPreTriggerWaitSeconds)
                    fail(kPreTriggerDataMissing);
                else
                    pruneHistory();
                return false;
            }
        }
    }
    if (triggerTime_) {
        try {
            const double trigger = *triggerTime_;
            openSegment(trigger - config_->preSeconds,
                        config_->postSeconds ? trigger + *config_->postSeconds : kInfinity);
            for (auto& entry : streams_)
                for (Retained& retained : entry.second.retained)
                    retained.written = 0;
            // Without end rules the history is written at once and later blocks go straight
            // through enqueue; with them, updateRecording flushes it.
            if (endRules_.empty())
                for (Retained* retained : unwrittenInArrivalOrder(streams_))
                    writeBlock(retained->block);
            // Cleared so that the same trigger does not open another segment after rearm.
            triggerTime_.reset();
        } catch (const std::exception& error) {
            fail(error.what());
            return false;
        }
        return true;
    }
    if (deadlinePassed()) {
        state() = TaskState::kCompleted;
        clearHistory();
        return false;
    }
    return true;
}

bool TaskRecorder::updateRecording()
{
    if (config_) {
        // A found end can only shorten the segment: one planned to 20 with an end at 12 and 1.5 s
        // after it now stops at 13.5. The watchdog starts afresh for the new end.
        if (endTime_ && *endTime_ + config_->postEndSeconds < segmentEnd_) {
            segmentEnd_ = *endTime_ + config_->postEndSeconds;
            segmentEndSetAt_ = steadyNow();
            watchdogSeconds_ = std::max(config_->postEndSeconds, 0.0) + kWatchdogGraceSeconds;
        }
        if (!endRules_.empty())
            flushTriggeredBlocks();
        // The deadline cuts short only a segment that is still open-ended; one with a known end
        // runs to it.
        if (!config_->postSeconds && deadlinePassed() && !std::isfinite(segmentEnd_)) {
            finishUnlimited();
            return false;
        }
    }
    // Each stream must have a sample at the end or beyond it, which proves that nothing inside is
    // still to come. For an end of 10.0 a last sample at 9.999 is not enough, and an infinite end
    // is not reached.
    const bool reached = std::all_of(streams_.begin(), streams_.end(), [&](const auto& entry) {
        return entry.second.latest && *entry.second.latest >= segmentEnd_ - kEdgeSlack;
    });
    if (reached) {
        // The segment ends now: samples still held back for an end channel
        // that lags behind the recorded ones (another device, or a channel
        // that is watched but not recorded) lie inside it and go with it.
        if (config_ && !endRules_.empty())
            flushTriggeredBlocks(segmentEnd_);
        // An empty segment is aborted through fail rather than finished as a valid file.
        if (!wroteData_) {
            fail(kNoSamplesInWindow);
            return false;
        }
        // Not a user's stop, so pollWriter may re-arm for a further segment.
        finishSegment(false);
        return true;
    }
    const std::chrono::duration<double> waited = steadyNow() - segmentEndSetAt_;
    // Catches a stream that falls silent; for an open-ended segment the limit is infinite and this
    // does not trigger.
    if (waited.count() > watchdogSeconds_) {
        fail(kWindowDataMissing);
        return false;
    }
    return true;
}

} // namespace mirast
