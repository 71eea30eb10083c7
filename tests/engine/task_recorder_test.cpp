/*
 * Drives a task recorder through timed and triggered recordings and checks its states, the files
 * it opens and the samples it puts in them. Channel a, and b where a test needs it, mostly runs at
 * 10 Hz, so sample i lies at i / 10 s and an expected window reads as a range of indices. Blocks
 * go in through feed or stream, or straight through enqueue, and update then lets the recorder act
 * on them. A fake writer stands in for the disk, so a segment stays in finalizing until the test
 * calls complete, and a manual clock moves only when advanced. Tests that loop over cases build a
 * fresh writer and recorder for each one where state left by a case would spoil the next. The last
 * two tests check the createdAt metadata helpers on their own.
 */
#include "task_recorder_fixture.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace mirast::testing {
namespace {

using std::chrono::steady_clock;

// `count` samples of `value` for each run, in order.
std::vector<double> runs(std::initializer_list<std::pair<std::size_t, double>> parts)
{
    std::vector<double> values;
    // The parts are appended in turn, so {{2, 0.0}, {3, 10.0}} gives 0, 0, 10, 10, 10. The count
    // before a step is therefore the index of the first sample after it, and at 10 Hz a tenth of
    // it is the trigger time in seconds.
    for (const auto& [count, value] : parts)
        values.insert(values.end(), count, value);
    return values;
}

// Builds a trigger on channel a that fires when its value rises through the threshold. An empty
// post span leaves the segment open until an end condition, the deadline or finishUnlimited closes
// it. Tests change the returned config further before they arm with it.
TriggerRecordingConfig risingEdge(double threshold, double pre, std::optional<double> post)
{
    TriggerRecordingConfig config;
    config.channel = "a";
    config.condition = {TriggerCondition::kRisingEdge, threshold, 0.0};
    config.preSeconds = pre;
    config.postSeconds = post;
    // Zero sets no limit, so the task arms again after each segment. The default is one segment;
    // tests that need the task to complete set their own maximum.
    config.maxSegments = 0;
    return config;
}

// Runs the call and requires std::invalid_argument with exactly this text. A call that returns
// normally is reported as a failure without ending the test, so later cases in a loop still run.
// An exception of another type is not caught here and fails the test through the framework.
template <typename Call> void expectInvalidArgument(Call call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), text);
    }
}

TEST_F(TaskRecorderTest, OutputIsValidatedBeforeAnythingChanges)
{
    // A path that exists but is no directory, for the "folder is a file" case. The temporary
    // stream closes at the end of the statement, so the file is on disk before the cases run.
    std::ofstream(folder / "file") << "x";
    struct Case {
        const char* name;
        std::string baseName;
        std::string metadata;
        std::vector<std::string> ids;
        std::filesystem::path folder;
        std::string error;
    };
    const std::string bad = kTaskOutputInvalid;
    const std::vector<Case> cases = {
        {"space", "a b", "{}", {"a"}, folder, bad},
        {"dot", "a.b", "{}", {"a"}, folder, bad},
        {"slash", "a/b", "{}", {"a"}, folder, bad},
        {"non-ASCII letter", "\xC3\xA9", "{}", {"a"}, folder, bad},
        {"empty name", "", "{}", {"a"}, folder, bad},
        {"empty metadata", "run", "", {"a"}, folder, bad},
        {"no channels", "run", "{}", {}, folder, bad},
        {"folder is a file", "run", "{}", {"a"}, folder / "file", bad},
        {"folder missing", "run", "{}", {"a"}, folder / "missing", bad},
        {"unknown channel", "run", "{}", {"a", "zz"}, folder, kTaskUnknownChannel},
    };
    // The cases share one recorder on purpose: a refused start must leave it as it was, so each
    // following case begins from an untouched status again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectInvalidArgument(
            [&] {
                recorder.startTimed({c.folder, c.baseName, c.metadata, c.ids}, channels, 0.0, 1.0);
            },
            c.error);
        // Compared with a default status as a whole, so a path, message or count left behind by
        // the refused start would show up, and not just a changed state.
        EXPECT_EQ(recorder.status(), TaskRecordingStatus{});
        EXPECT_TRUE(writer.segments.empty());
    }
    // The two punctuation characters a base name may hold. They are tried in starts that succeed,
    // which also shows how the path is put together: folder, base name, a dash, the segment number
    // and the extension.
    for (const std::string name : {"-", "_"}) {
        TaskRecorder fresh(writer, clock.clock());
        fresh.startTimed({folder, name, "{}", {"a"}}, channels, 0.0, 1.0);
        EXPECT_EQ(writer.segments.back().path, folder / (name + "-1.mra"));
        // A stop with a reason aborts the shared writer. Stopped without one, the writer would
        // still be finishing and would refuse the start for the second name.
        fresh.stop("reason");
    }
}

TEST_F(TaskRecorderTest, TimedDurationMustBeFinitePositiveWithAFiniteEnd)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start;
        double duration;
    };
    // Each pair is a start and a duration. In the last one both numbers are finite, but their sum
    // of 2e308 is beyond the largest double and becomes infinite, so checking the two values
    // separately would let it through.
    for (const Case& c : std::vector<Case>{{0, 0}, {0, -1}, {0, inf}, {0, std::nan("")}, {1e308, 1e308}}) {
        SCOPED_TRACE(c.duration);
        expectInvalidArgument([&] { recorder.startTimed(output(), channels, c.start, c.duration); },
                              kTaskDurationInvalid);
        EXPECT_EQ(recorder.status().state, TaskState::kIdle);
    }
}

TEST_F(TaskRecorderTest, TimedSegmentHoldsExactlyTheSamplesOfItsWindow)
{
    // The window is [1.0 s, 3.0 s), samples 10 to 29: the start belongs to it, the end does not.
    recorder.startTimed(output(), channels, 1.0, 2.0);
    EXPECT_EQ(recorder.status().state, TaskState::kRecording);
    EXPECT_EQ(recorder.status().path, folder / "run-1.mra");

    // Covers samples 15 to 24, wholly inside the window. It is kept in a variable so that the
    // pointer the writer receives can be compared with it below.
    const auto inside = block("a", 15, std::vector<double>(10, 1.0));
    feed(block("a", 5, std::vector<double>(10, 1.0)));
    recorder.update();
    feed(inside);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kRecording);
    // Samples 25 to 34 reach past the end at 3.0 s. Samples 25 to 29 are written, and the update
    // that follows finishes the segment.
    feed(block("a", 25, std::vector<double>(10, 1.0)));
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
    feed(block("a", 35, std::vector<double>(10, 1.0)));

    ASSERT_EQ(writer.segments.size(), 1u);
    EXPECT_EQ(writer.segments[0].metadata, "{}");
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(10, 20));
    // Blocks 5 to 14, 15 to 24 and 25 to 34 arrive as pieces of 5, 10 and 5 samples, 20 in all.
    // The first is cut at the front and so starts at index 10.
    ASSERT_EQ(writer.segments[0].blocks.size(), 3u);
    EXPECT_EQ(writer.segments[0].blocks[0]->startIndex, 10u);
    EXPECT_EQ(writer.segments[0].blocks[1], inside); // passed on shared, not copied
    EXPECT_EQ(writer.finishes, 1);

    writer.complete();
    // No update runs after the writer completes: asking for the status is enough for the recorder
    // to take the writer's end into account.
    const TaskRecordingStatus status = recorder.status();
    EXPECT_EQ(status.state, TaskState::kCompleted);
    EXPECT_EQ(status.segments, 1u);
    EXPECT_EQ(status.message, "");
}

TEST_F(TaskRecorderTest, SliceKeepsTimingTagFlagsAndCompanion)
{
    // The companion channel is marked as calculated by the device. The output below lists only a,
    // and a/voltage is recorded along with it, as the last check of the test confirms.
    ChannelDescriptor voltage = makeChannel("a/voltage", "dev", kTenHertz);
    voltage.deviceCalculated = true;
    channels.push_back(voltage);
    // The window is [100.25 s, 100.75 s). With sample 40 anchored at 100.0 s, sample i lies at
    // 100.0 + (i - 40) / 10, so the first sample inside is 43 at 100.3 s and the last is 47 at
    // 100.7 s.
    recorder.startTimed(output(), channels, 100.25, 0.5);

    // Copied into a block of its own so that the anchor can be set. Without the anchor sample 40
    // would lie at 4.0 s, far outside the window.
    auto companion = std::make_shared<SampleBlock>(*block("a/voltage", 40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    companion->timeAnchor = 100.0;
    auto raw = std::make_shared<SampleBlock>(
        *makeRawBlock("a", 40, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, kTenHertz, BlockFlag::kSimulated));
    raw->timeAnchor = 100.0;
    raw->tag = 77;
    raw->companion = companion;
    recorder.enqueue(raw, false);

    ASSERT_EQ(writer.segments[0].blocks.size(), 1u);
    const SampleBlock& part = *writer.segments[0].blocks[0];
    // Three samples are cut from the front, so the start index, the anchor and the companion must
    // all move by the same three samples. If one of them stayed behind, the piece would carry
    // wrong times or voltages that belong to other raw codes.
    EXPECT_EQ(part.startIndex, 43u);
    EXPECT_EQ(part.raw(), (RawSamples{30, 40, 50, 60, 70}));
    EXPECT_EQ(part.flags, BlockFlag::kSimulated);
    EXPECT_EQ(part.tag, 77u);
    // The piece's anchor is 100.0 s plus three sample periods of 0.1 s. That sum may differ from
    // the literal in its last bits, so the comparison allows a few units of rounding.
    EXPECT_DOUBLE_EQ(*part.timeAnchor, 100.3);
    ASSERT_TRUE(part.companion);
    EXPECT_EQ(part.companion->values(), (ValueSamples{3, 4, 5, 6, 7}));
    EXPECT_EQ(part.companion->startIndex, 43u);
    EXPECT_TRUE(recorder.recordsChannel("a/voltage"));
}

// A block is recorded with one over-range flag for all its samples; a piece
// cut from it for a segment keeps the flag only where it still holds for the
// piece: a sample of the piece over range, or the device's flag on a block
// without any sample over range.
TEST_F(TaskRecorderTest, SegmentPiecesKeepTheOverRangeFlagOnlyWhereItHolds)
{
    // With a factor of 1 the sample values are compared with the range of 50 as they stand, so 60
    // is over range and 0 is not.
    channels[0].scale.valid = true;
    channels[0].scale.factor = 1.0;
    channels[0].scale.outputRange = 50.0;
    struct Case {
        const char* name;
        std::uint64_t start;
        std::vector<double> values; // 60 is over range
        std::uint32_t expected;
    };
    // Each block holds samples 5 to 14 and the segment starts at 1.0 s, so the piece is samples 10
    // to 14, the last five values. In the first case 60 stands at sample 7 and is cut away, in the
    // second at sample 12 and stays. In the third no sample explains the flag, so it came from the
    // device and is kept.
    const Case cases[] = {
        {"over range before the segment", 5, {0, 0, 60, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"over range inside the segment", 5, {0, 0, 0, 0, 0, 0, 0, 60, 0, 0}, BlockFlag::kOutsideRange},
        {"the device's flag", 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, BlockFlag::kOutsideRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter segments;
        TaskRecorder task(segments, clock.clock());
        task.startTimed(output(), channels, 1.0, 2.0);
        // The simulated flag travels with the over-range flag to show that only the latter is
        // judged again for the piece; the former must come through whatever the values are.
        task.enqueue(block("a", c.start, c.values, BlockFlag::kOutsideRange | BlockFlag::kSimulated), false);
        ASSERT_EQ(segments.segments.size(), 1u);
        ASSERT_EQ(segments.segments[0].blocks.size(), 1u);
        const SampleBlock& piece = *segments.segments[0].blocks[0];
        EXPECT_EQ(piece.startIndex, 10u);
        EXPECT_EQ(piece.flags, BlockFlag::kSimulated | c.expected);
    }
}

TEST_F(TaskRecorderTest, ReproducibleCompanionsAreSkippedOnlyWithDeviceElectricalMetadata)
{
    ChannelDescriptor voltage = makeChannel("a/voltage", "dev", kTenHertz);
    voltage.deviceCalculated = true;
    channels.push_back(voltage);
    struct Case {
        std::string metadata;
        bool reproducible;
        bool companionWritten;
    };
    // A companion is left out only if both conditions hold: the caller says it can be rebuilt, and
    // the metadata contains the word deviceElectrical with its closing quote. The key with an X at
    // its end fails on that quote, so its companion is written.
    const std::vector<Case> cases = {
        {R"({"deviceElectrical":[]})", true, false},
        {R"({"deviceElectrical":[]})", false, true},
        {R"({"deviceElectricalX":1})", true, true},
        {R"({"note":"deviceElectrical"})", true, false}, // the quoted word, wherever it stands
        {"{}", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata + (c.reproducible ? " reproducible" : ""));
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        task.startTimed(output({"a"}, c.metadata), channels, 0.0, 10.0);
        task.enqueue(block("a", 0, {1, 2}), false);
        task.enqueue(block("a/voltage", 0, {1, 2}), c.reproducible);
        // The samples of a itself are written in every case; only the companion depends on the
        // metadata.
        EXPECT_EQ(own.times(0, "a").size(), 2u);
        EXPECT_EQ(own.times(0, "a/voltage").size(), c.companionWritten ? 2u : 0u);
    }
}

TEST_F(TaskRecorderTest, OpenEndedTimedTaskEndsStoppedThroughFinishUnlimited)
{
    // Without a duration the segment has no end, so no amount of data finishes it.
    recorder.startTimed(output(), channels, 0.0, std::nullopt);
    stream("a", 0, std::vector<double>(50, 1.0));
    // An hour without data does not fail the task. The watchdog that fails a timed segment counts
    // from the segment's length, and this one has none.
    clock.advance(3600);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kRecording);
    recorder.finishUnlimited();
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
    writer.complete();
    // A task ended by finishUnlimited counts as stopped, not completed, although its file is whole
    // and holds all 50 samples.
    EXPECT_EQ(recorder.status().state, TaskState::kStopped);
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(0, 50));
}

TEST_F(TaskRecorderTest, SegmentWithoutSamplesFails)
{
    struct Case {
        const char* name;
        bool openEnded;
    };
    for (const Case& c : {Case{"window passed", false}, Case{"finish unlimited", true}}) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        // The bounded case has the window [5.0 s, 6.0 s) and is then given samples from 6.0 s on,
        // so the data passes the window without a sample in it. The open-ended case is finished
        // before anything arrives.
        task.startTimed(output(), channels, 5.0, c.openEnded ? std::nullopt : std::optional<double>(1.0));
        if (c.openEnded)
            task.finishUnlimited();
        else
            task.enqueue(block("a", 60, std::vector<double>(10, 1.0)), false);
        task.update();
        // The file was opened at the start, so it is named twice: as the current path and as the
        // file left incomplete. No segment is counted.
        EXPECT_EQ(task.status(), (TaskRecordingStatus{TaskState::kFailed, 0, folder / "run-1.mra", kNoSamplesInWindow,
                                                      0, "", folder / "run-1.mra"}));
        EXPECT_EQ(own.abortReasons, std::vector<std::string>{kNoSamplesInWindow});
    }
}

// Samples held back while the end rules wait for their channel belong to the
// open segment: finishing it writes them rather than failing it as empty.
TEST_F(TaskRecorderTest, FinishUnlimitedWritesTheSamplesTheEndRulesHeldBack)
{
    TriggerRecordingConfig config = risingEdge(5, 0.0, std::nullopt);
    // End condition 3 judges by the end rules. The single rule watches b, which delivers nothing
    // in this test, so the recorder cannot tell whether the segment has already ended and holds
    // the samples of a back.
    config.endCondition = 3;
    config.endRules = {{"b", {TriggerCondition::kLess, 0.0, 0.0}, 1}};
    recorder.arm(output(), config, channels);
    // a rises at sample 20, so the segment opens at 2.0 s and samples 20 to 39 belong to it,
    // though the writer has not seen them yet.
    stream("a", 0, runs({{20, 0.0}, {20, 10.0}}));
    ASSERT_EQ(recorder.status().state, TaskState::kRecording);
    EXPECT_TRUE(writer.times(0, "a").empty()) << "the end channel has not been seen yet";

    // Nothing more can come to decide the end rules, so the held samples must be handed over
    // before the writer is told to finish; it takes no blocks after that.
    recorder.finishUnlimited();
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
    EXPECT_TRUE(writer.abortReasons.empty());
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(20, 20));
}

// The end rules may watch a channel that is not recorded, and another device's
// channel arrives behind the recorded ones. When the end condition is not met
// the post-trigger span ends the segment as soon as the recorded channels reach
// its end; the samples held back for the lagging end channel belong to it.
TEST_F(TaskRecorderTest, ASegmentEndedByItsPostSpanWritesTheSamplesItsEndRulesHeldBack)
{
    struct Case {
        const char* name;
        int lag; // blocks of 0.5 s by which b arrives behind a
        bool bRecorded;
    };
    const std::vector<Case> cases = {
        {"end channel in step", 0, false},
        {"unrecorded end channel one second behind", 2, false},
        {"recorded end channel one second behind", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        // feed and stream drive whatever target points to. It is set back at the end of the round,
        // because this recorder dies with the loop body and the pointer would outlive it.
        target = &task;
        TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
        config.endCondition = 3;
        // The rule asks for b below 0 while b stays at 1, so the end condition is never met and
        // the post span alone must end the segment.
        config.endRules = {{"b", {TriggerCondition::kLess, 0.0, 0.0}, 1}};
        task.arm(output(c.bRecorded ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"}), config,
                 channels);
        // a rises at 2.0 s; the segment is [1.5 s, 3.0 s).
        for (int k = 0; k < 20 && own.state() != SegmentWriterState::kFinishing; ++k) {
            // The loop ends when the writer is told to finish; the bound of 20 blocks, 10 s of
            // data, keeps a segment that never ends from hanging the test. a turns high in block
            // 4, at sample 20.
            feed(block("a", 5 * static_cast<std::uint64_t>(k), std::vector<double>(5, k >= 4 ? 10.0 : 0.0)));
            // With a lag of 2, block k - 2 of b arrives together with block k of a. When a has
            // reached 3.0 s with block 5, b has only come to 2.0 s, so the samples of a from there
            // on are still waiting for the end rule.
            if (k >= c.lag)
                feed(block("b", 5 * static_cast<std::uint64_t>(k - c.lag), std::vector<double>(5, 1.0)));
            task.update();
        }
        ASSERT_EQ(own.segments.size(), 1u);
        EXPECT_EQ(task.status().state, TaskState::kFinalizing);
        EXPECT_EQ(own.times(0, "a"), tenthsFrom(15, 15));
        // If b is recorded, the segment must also wait for b to reach 3.0 s, two rounds later, and
        // then holds the same 15 samples of both channels.
        if (c.bRecorded) {
            EXPECT_EQ(own.times(0, "b"), tenthsFrom(15, 15));
        }
        target = &recorder;
    }
}

// A user's stop keeps the recorded part as a complete file: the writer is
// finished (last page, tail index, footer), never aborted.
TEST_F(TaskRecorderTest, StopWhileRecordingFinishesTheSegment)
{
    // The window is 10 s long and gets 2 s of data, so the stop falls in the middle of the
    // segment.
    recorder.startTimed(output(), channels, 0.0, 10.0);
    stream("a", 0, std::vector<double>(20, 1.0));
    recorder.stop("");
    EXPECT_EQ(writer.finishes, 1);
    EXPECT_TRUE(writer.abortReasons.empty());
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
    // The task stays active until the writer has closed the file, so no other recording can start
    // on the same writer in the meantime.
    EXPECT_TRUE(recorder.active());
    writer.complete();
    // The shortened segment counts as a full one: one segment, no message and no incomplete file.
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kStopped, 1, folder / "run-1.mra", "", 0, "", {}}));
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(0, 20));
}

TEST_F(TaskRecorderTest, StopEndsEachPhase)
{
    enum class Phase { armed, recording, finalizing };
    struct Case {
        const char* name;
        Phase phase;
        std::string reason;
        std::int32_t stateAfterStop;
        std::int32_t finalState;
        std::vector<std::string> aborts;
        bool leavesIncompleteFile;
    };
    // A stop with a reason is a failure, one without is the user's wish. While recording, the
    // reason also aborts the writer and leaves a cut file. While finalizing, the file is already
    // complete, so it is allowed to finish without an abort and only the final state turns to
    // failed.
    const std::vector<Case> cases = {
        {"armed", Phase::armed, "", TaskState::kStopped, TaskState::kStopped, {}, false},
        {"armed with reason", Phase::armed, "boom", TaskState::kFailed, TaskState::kFailed, {}, false},
        {"recording with reason", Phase::recording, "boom", TaskState::kFailed, TaskState::kFailed, {"boom"}, true},
        {"finalizing", Phase::finalizing, "", TaskState::kFinalizing, TaskState::kStopped, {}, false},
        {"finalizing with reason", Phase::finalizing, "boom", TaskState::kFinalizing, TaskState::kFailed, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        if (c.phase == Phase::armed) {
            task.arm(output(), risingEdge(5, 0, 1.0), channels);
        } else {
            // The data reaches 2.0 s. That is past the end of a 1 s segment, which puts the task
            // in finalizing, and well inside a 10 s segment, which leaves it recording.
            task.startTimed(output(), channels, 0.0, c.phase == Phase::finalizing ? 1.0 : 10.0);
            task.enqueue(block("a", 0, std::vector<double>(20, 1.0)), false);
            task.update();
        }
        task.stop(c.reason);
        EXPECT_EQ(task.status().state, c.stateAfterStop);
        // This acts only on a writer that is finishing. In the armed and aborted cases it changes
        // nothing, so the state after the stop must already be the final one.
        own.complete();
        const TaskRecordingStatus status = task.status();
        EXPECT_EQ(status.state, c.finalState);
        EXPECT_EQ(status.message, c.reason);
        EXPECT_EQ(own.abortReasons, c.aborts);
        EXPECT_EQ(own.segments.size(), c.phase == Phase::armed ? 0u : 1u);
        EXPECT_EQ(status.incomplete, c.leavesIncompleteFile ? folder / "run-1.mra" : std::filesystem::path());
    }
}

TEST_F(TaskRecorderTest, ActiveTaskRefusesAStartAndAnEndedOneNumbersFromOneAgain)
{
    recorder.startTimed(output(), channels, 0.0, 1.0);
    // A busy recorder answers with std::logic_error rather than std::invalid_argument: the
    // settings are fine, the moment is not.
    try {
        recorder.arm(output(), risingEdge(5, 0, 1.0), channels);
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), kTaskBusy);
    }
    stream("a", 0, std::vector<double>(20, 1.0));
    writer.complete();
    EXPECT_EQ(recorder.status().state, TaskState::kCompleted);

    recorder.startTimed(output(), channels, 1.0, 1.0);
    // The second task starts its count of segments and its file numbers afresh, so the path is
    // run-1 again. The fake writer creates no files, so the name does not collide.
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kRecording, 0, folder / "run-1.mra", "", 0, "", {}}));
    // Frees both sides for the next start: the task ends as failed and the abort takes the writer
    // out of recording.
    recorder.stop("x");

    // Makes the writer refuse to open the file. The caller gets the writer's own exception, and
    // the task also ends as failed with that text, unlike a start refused for bad settings, which
    // leaves the status alone.
    writer.startError = "Recording file already exists";
    try {
        recorder.startTimed(output(), channels, 2.0, 1.0);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Recording file already exists");
    }
    EXPECT_EQ(recorder.status().state, TaskState::kFailed);
    EXPECT_EQ(recorder.status().message, "Recording file already exists");
}

TEST_F(TaskRecorderTest, WatchdogFailsWhenAChannelFallsBehindTheSegmentEnd)
{
    recorder.startTimed(output({"a", "b"}), channels, 0.0, 1.0);
    // a passes the end at 1.0 s, while b stops at 0.4 s. The segment cannot finish without b, and
    // only the clock can show that b will not come.
    stream("a", 0, std::vector<double>(20, 1.0));
    stream("b", 0, std::vector<double>(5, 1.0));
    clock.advance(7.0); // watchdog: segment length 1 s + 6 s
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kRecording);
    // Exactly 7 s is still in time; the millisecond after it is too late.
    clock.advance(0.001);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kFailed);
    EXPECT_EQ(recorder.status().message, kWindowDataMissing);
    EXPECT_EQ(writer.abortReasons, std::vector<std::string>{kWindowDataMissing});
}

// A writer that fails leaves its file cut short on disk; the task names that
// file, and only a file it had opened.
TEST_F(TaskRecorderTest, WriterFailureFailsTheTaskAndNamesTheFileItLeftIncomplete)
{
    enum class When { recording, finishing, secondSegment, opening };
    struct Case {
        const char* name;
        When when;
        std::uint64_t segments;
        const char* incomplete;
    };
    const Case cases[] = {
        {"while recording", When::recording, 0, "run-1.mra"},
        {"while finishing", When::finishing, 0, "run-1.mra"},
        {"in the second trigger segment", When::secondSegment, 1, "run-2.mra"},
        {"before its file exists", When::opening, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        target = &task;
        if (c.when == When::secondSegment) {
            // The first trigger at 3.0 s gives the segment [2.5 s, 4.0 s), which the data passes.
            // After the writer completes, a falls back to 0 and rises again at sample 80. The
            // second segment is [7.5 s, 9.0 s) and the data ends at 8.4 s, so run-2 is still open
            // when the writer fails.
            TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
            config.maxSegments = 2;
            task.arm(output(), config, channels);
            stream("a", 0, runs({{30, 0.0}, {30, 10.0}}));
            own.complete();
            stream("a", 60, runs({{20, 0.0}, {5, 10.0}}));
            ASSERT_EQ(task.status().state, TaskState::kRecording);
        } else if (c.when == When::opening) {
            // The start throws and the task has already failed before the writer's state is
            // changed below. As no file was opened, none may be named as incomplete.
            own.startError = "Recording write failed";
            EXPECT_THROW(task.startTimed(output(), channels, 0.0, 10.0), std::runtime_error);
        } else {
            task.startTimed(output(), channels, 0.0, c.when == When::finishing ? 1.0 : 10.0);
            stream("a", 0, std::vector<double>(c.when == When::finishing ? 20 : 5, 1.0));
            ASSERT_EQ(task.status().state, c.when == When::finishing ? TaskState::kFinalizing : TaskState::kRecording);
        }
        own.failWith("Recording write failed");
        // No update is needed for the failure to show: the recorder looks at the writer when it is
        // asked.
        EXPECT_FALSE(task.active());
        const TaskRecordingStatus status = task.status();
        EXPECT_EQ(status.state, TaskState::kFailed);
        EXPECT_EQ(status.message, "Recording write failed");
        EXPECT_EQ(status.segments, c.segments);
        EXPECT_EQ(status.incomplete, *c.incomplete ? folder / c.incomplete : std::filesystem::path());
        target = &recorder;
    }
}

// Whether the file a failure cut short holds anything readable is known
// only once its writer has written what it was handed: the count follows
// the writer after the failure, from none at all to the pages it still wrote.
TEST_F(TaskRecorderTest, AFailedTaskCountsTheBlocksItsIncompleteFileHolds)
{
    struct Case {
        const char* name;
        bool writerFails; // or the task fails and aborts the writer
        std::uint64_t atFailure;
        std::uint64_t afterwards;
    };
    const Case cases[] = {
        {"nothing reached the disk", true, 0, 0},
        {"pages before the failure", true, 3, 3},
        {"pages written after an abort", false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        target = &task;
        // b is recorded but never fed, so in the abort case the watchdog ends the task after the 1
        // s of the segment plus 6 s.
        task.startTimed(output({"a", "b"}), channels, 0.0, 1.0);
        stream("a", 0, std::vector<double>(5, 1.0));
        own.written(c.atFailure);
        if (c.writerFails) {
            own.failWith("Recording write failed");
        } else {
            clock.advance(7.001);
            task.update();
        }
        TaskRecordingStatus status = task.status();
        ASSERT_EQ(status.state, TaskState::kFailed);
        EXPECT_EQ(status.incomplete, folder / "run-1.mra");
        EXPECT_EQ(status.incompleteBlocks, c.atFailure);
        // The writer may go on writing after the task has failed. The second status must show the
        // new count, so the number is read from the writer again and not frozen at the failure.
        own.written(c.afterwards);
        EXPECT_EQ(task.status().incompleteBlocks, c.afterwards);
        target = &recorder;
    }
}

// The controller fills only the fields the user set and relies on the rest.
TEST(TriggerRecordingConfig, DefaultsAreOneSegmentOfOneSecond)
{
    const TriggerRecordingConfig config;
    EXPECT_EQ(config.condition.type, TriggerCondition::kGreater);
    // By default a trigger task ends by itself: the segment closes one second after the trigger,
    // and the limit of one segment then completes the task. Losing either default would leave it
    // running.
    EXPECT_EQ(config.postSeconds, std::optional<double>(1.0));
    EXPECT_EQ(config.maxSegments, 1u);
    EXPECT_EQ(config.minMatchCount, 2u);
    EXPECT_EQ(config.endMinMatchCount, 2u);
    EXPECT_EQ(config.logic, TriggerLogic::any);
    EXPECT_EQ(config.endLogic, TriggerLogic::any);
    EXPECT_EQ(config.holdSeconds, 0.0);
    EXPECT_EQ(config.preSeconds, 0.0);
    EXPECT_FALSE(config.deadline);
    EXPECT_EQ(config.endCondition, 0);
    EXPECT_TRUE(config.channel.empty() && config.rules.empty() && config.endRules.empty());
    EXPECT_TRUE(config.expression.empty() && config.endExpression.empty());
    EXPECT_EQ(config.endHoldSeconds, 0.0);
    EXPECT_EQ(config.postEndSeconds, 0.0);
}

TEST_F(TaskRecorderTest, RefusedBlocksAddUpOverSegmentsAndOutliveTheTask)
{
    TriggerRecordingConfig config = risingEdge(5, 0.0, 0.5);
    config.maxSegments = 2;
    recorder.arm(output(), config, channels);
    // The trigger at sample 20 with a post span of 0.5 s gives the segment [2.0 s, 2.5 s). The
    // data goes beyond it, so the blocks are refused while the writer is already finishing.
    stream("a", 0, runs({{20, 0.0}, {20, 10.0}}));
    writer.refuse("Invalid sample block dimensions");
    writer.refuse("Sample index overflow");
    EXPECT_EQ(recorder.status().refusedBlocks, 2u);
    writer.complete();
    TaskRecordingStatus status = recorder.status();
    EXPECT_EQ(status.state, TaskState::kArmed);
    EXPECT_EQ(status.refusedBlocks, 2u);
    // The text of the first refusal is kept and later ones only raise the count, in this segment
    // as well as in the next.
    EXPECT_EQ(status.refusal, "Invalid sample block dimensions");

    // The writer starts the next file from zero; the task keeps counting.
    stream("a", 40, runs({{20, 0.0}, {20, 10.0}}));
    writer.refuse("Invalid sample timestamp");
    writer.complete();
    status = recorder.status();
    EXPECT_EQ(status.state, TaskState::kCompleted);
    // Two refusals from the first file and one from the second. The fake writer resets its count
    // in start, so the recorder must have saved the first two before it opened the second file.
    EXPECT_EQ(status.refusedBlocks, 3u);
    EXPECT_EQ(status.refusal, "Invalid sample block dimensions");

    recorder.startTimed(output(), channels, 10.0, 10.0);
    writer.refuse("Invalid sample timestamp");
    writer.failWith("Recording write failed");
    status = recorder.status();
    EXPECT_EQ(status.state, TaskState::kFailed);
    // A new task begins its own count and its own first text, and both survive the failure of the
    // writer.
    EXPECT_EQ(status.refusedBlocks, 1u);
    EXPECT_EQ(status.refusal, "Invalid sample timestamp");
}

TEST_F(TaskRecorderTest, ArmRefusesInvalidTriggerSettings)
{
    using Edit = std::function<void(TriggerRecordingConfig&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::string error;
    };
    const std::string invalid = kTriggerSettingsInvalid;
    const TriggerChannelRule ruleA{"a", {TriggerCondition::kGreater, 1, 0}, 1};
    const TriggerChannelRule ruleB{"b", {TriggerCondition::kLess, 1, 0}, 2};
    // Each case spoils one aspect of a config that is otherwise valid. "At least N" needs N from 1
    // to the number of rules, so 0 and 3 of 2 are both refused. Expressions number their
    // conditions from C1 and report their own text, such as C2 with a single rule being out of
    // range.
    const std::vector<Case> cases = {
        {"custom end without rules", [](auto& c) { c.endCondition = 3; }, invalid},
        {"at least 0",
         [&](auto& c) {
             c.rules = {ruleA, ruleB};
             c.logic = TriggerLogic::atLeastN;
             c.minMatchCount = 0;
         },
         invalid},
        {"at least 3 of 2",
         [&](auto& c) {
             c.rules = {ruleA, ruleB};
             c.logic = TriggerLogic::atLeastN;
             c.minMatchCount = 3;
         },
         invalid},
        {"negative hold", [](auto& c) { c.holdSeconds = -0.1; }, invalid},
        {"infinite pre", [](auto& c) { c.preSeconds = std::numeric_limits<double>::infinity(); }, invalid},
        {"post 0", [](auto& c) { c.postSeconds = 0.0; }, invalid},
        {"unknown rule channel",
         [&](auto& c) {
             c.rules = {ruleA, {"zz", {}, 1}};
         },
         invalid},
        {"unknown primary channel", [](auto& c) { c.channel = "zz"; }, invalid},
        {"NaN threshold", [](auto& c) { c.condition.threshold = std::nan(""); }, invalid},
        {"end threshold NaN",
         [](auto& c) {
             c.endCondition = 1;
             c.endThreshold = std::nan("");
         },
         invalid},
        {"end rule on unknown channel",
         [](auto& c) {
             c.endCondition = 3;
             c.endRules = {{"zz", {}, 1}};
         },
         invalid},
        {"bad expression",
         [&](auto& c) {
             c.rules = {ruleA, ruleB};
             c.logic = TriggerLogic::expression;
             c.expression = "C1 &&";
         },
         "逻辑表达式语法不完整，缺少条件编号（如 C1）。"},
        {"bad end expression",
         [&](auto& c) {
             c.endCondition = 3;
             c.endRules = {ruleA};
             c.endLogic = TriggerLogic::expression;
             c.endExpression = "C2";
         },
         "条件编号超出范围：C2（当前共 1 条条件）"},
        {"end at least 2 of 1",
         [&](auto& c) {
             c.endCondition = 3;
             c.endRules = {ruleA};
             c.endLogic = TriggerLogic::atLeastN;
             c.endMinMatchCount = 2;
         },
         kEndConditionInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
        c.edit(config);
        expectInvalidArgument([&] { recorder.arm(output(), config, channels); }, c.error);
        // The settings are checked before the recorder changes, so it stays idle and can be armed
        // with the next case.
        EXPECT_EQ(recorder.status().state, TaskState::kIdle);
    }
    // Minus zero compares equal to zero and is a valid pre-trigger span; a check on the sign bit
    // would wrongly refuse it.
    TriggerRecordingConfig negativeZero = risingEdge(5, -0.0, 1.0);
    recorder.arm(output(), negativeZero, channels);
    EXPECT_EQ(recorder.status().state, TaskState::kArmed);
}

TEST_F(TaskRecorderTest, ArmChecksThePreTriggerBudget)
{
    for (int i = 0; i < 5; ++i)
        channels.push_back(makeChannel("fast" + std::to_string(i), "dev", SampleRate{100'000, 1}));
    TriggerRecordingConfig config = risingEdge(5, 2.0, 1.0);
    // The hold time counts towards the history to keep: 4 channels × 100,000 samples a second ×
    // 2.5 s × 8 bytes are the 8,000,000 bytes that fit. Five channels need 10,000,000 and are
    // refused. Were the hold left out, five channels would also come to 8,000,000 and pass.
    config.holdSeconds = 0.5;
    recorder.arm(output({"fast0", "fast1", "fast2", "fast3"}), config, channels); // 8,000,000 bytes
    EXPECT_EQ(recorder.status().state, TaskState::kArmed);
    recorder.stop("");

    expectInvalidArgument(
        [&] {
            recorder.arm(output({"fast0", "fast1", "fast2", "fast3", "fast4"}), config, channels);
        },
        kPreTriggerBufferTooSmall);
    // Unlike invalid settings, a budget refusal is kept in the status: the task counts as failed
    // with the same text that the exception carries.
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kFailed, 0, {}, kPreTriggerBufferTooSmall, 0, "", {}}));
}

TEST_F(TaskRecorderTest, RisingEdgeRecordsItsWindowAndReArmsForTheNextSegment)
{
    TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
    config.maxSegments = 2;
    recorder.arm(output({"a"}, R"({"createdAt":"old","n":1})"), config, channels);
    // Set after arming, because the creation time is worked out when the segment opens and not
    // when the task is armed.
    clock.system = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(6);

    // The trigger at sample 30 gives [2.5 s, 4.0 s): samples 25 to 39, five before the trigger and
    // ten from it on.
    stream("a", 0, runs({{30, 0.0}, {30, 10.0}}));
    ASSERT_EQ(writer.segments.size(), 1u);
    EXPECT_EQ(writer.segments[0].path, folder / "run-1.mra");
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(25, 15));
    // Opened with the newest watched sample at 3.9 s, 1.4 s after the segment start.
    EXPECT_EQ(writer.segments[0].metadata, R"({"createdAt":"2026-12-14T05:59:58.600Z","n":1})");
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);

    writer.complete();
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kArmed, 1, folder / "run-1.mra", "", 0, "", {}}));
    // a has stayed high since the first trigger and must fall before it can rise again. It does so
    // at sample 60 and rises at 80, so the second segment holds samples 75 to 89.
    stream("a", 60, runs({{20, 0.0}, {40, 10.0}}));
    ASSERT_EQ(writer.segments.size(), 2u);
    EXPECT_EQ(writer.segments[1].path, folder / "run-2.mra");
    EXPECT_EQ(writer.times(1, "a"), tenthsFrom(75, 15));

    writer.complete();
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kCompleted, 2, folder / "run-2.mra", "", 0, "", {}}));
    // A completed task will not trigger again, so its pre-trigger history is released.
    EXPECT_EQ(recorder.retainedBytes(), 0u);
}

// For some trigger samples the segment start (trigger − 0.5 s) rounds just
// past the sample on it: 1.1 − 0.5 and 2.2 − 0.5 come out above 0.6 and 1.7.
// The window holds its samples wherever the trigger falls.
TEST_F(TaskRecorderTest, TriggerWindowHoldsItsSamplesWhereverItsEdgesRound)
{
    for (const std::size_t edge : {30u, 11u, 22u, 44u}) {
        SCOPED_TRACE(edge);
        FakeSegmentWriter segmentWriter;
        TaskRecorder taskRecorder{segmentWriter, clock.clock()};
        target = &taskRecorder;
        taskRecorder.arm(output(), risingEdge(5, 0.5, 1.0), channels);
        stream("a", 0, runs({{edge, 0.0}, {20, 10.0}}));
        ASSERT_EQ(segmentWriter.segments.size(), 1u);
        // For the edge at 11 the segment runs from 0.6 s to 2.1 s and holds samples 6 to 20. If
        // the rounded start were taken literally, sample 6 would be lost and only 14 would remain.
        EXPECT_EQ(segmentWriter.times(0, "a"), tenthsFrom(edge - 5, 15));
    }
    target = &recorder;
}

TEST_F(TaskRecorderTest, WithoutMaximumTheTaskReArmsAfterEverySegment)
{
    recorder.arm(output(), risingEdge(5, 0.0, 0.5), channels);
    for (std::uint64_t n = 0; n < 3; ++n) {
        // Each round is 40 samples long: 20 low ones, which let the edge occur again, and 20 high
        // ones. The trigger falls on sample n × 40 + 20, and the post span of 0.5 s keeps five
        // samples.
        stream("a", n * 40, runs({{20, 0.0}, {20, 10.0}}));
        // The task arms again only after the writer is done with the file; without this the next
        // edge would find it still finalizing.
        writer.complete();
        EXPECT_EQ(recorder.status().state, TaskState::kArmed);
        EXPECT_EQ(writer.times(n, "a"), tenthsFrom(n * 40 + 20, 5));
    }
    EXPECT_EQ(recorder.status().segments, 3u);
}

TEST_F(TaskRecorderTest, TriggerWithoutFullPreTriggerHistoryIsDiscarded)
{
    struct Case {
        const char* name;
        bool bFromStart;      // b delivers from index 0 on
        std::uint64_t bStart; // first index of b's block with the trigger
        std::uint64_t bCount;
        std::uint32_t bFlags;
    };
    // The trigger at 3.0 s needs b without a break from 2.5 s on. Starting at sample 28, b lacks
    // 25 to 27. In the second case the flag marks a break right before sample 30, the one at the
    // trigger time. In the third no flag is set, and the jump from 29 to 31 alone must be seen as
    // a break.
    const std::vector<Case> cases = {
        {"b starts late", false, 28, 12, 0},
        {"b has a gap", true, 30, 10, BlockFlag::kGapBefore},
        {"b skips samples", true, 31, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        task.arm(output({"a", "b"}), risingEdge(5, 0.5, 1.0), channels);
        // Observes ten samples without handing over a block, so the pending trigger can be checked
        // between the two steps. Observing comes before enqueue and update, the same order that
        // feed keeps.
        const auto observe = [&](std::uint64_t first, double value) {
            for (std::uint64_t i = first; i < first + 10; ++i)
                task.observeTrigger("a", value, static_cast<double>(i) / 10.0, true, false);
        };
        for (std::uint64_t i = 0; i < 30; i += 10) {
            observe(i, 0.0);
            task.enqueue(block("a", i, std::vector<double>(10, 0.0)), false);
            if (c.bFromStart)
                task.enqueue(block("b", i, std::vector<double>(10, 0.0)), false);
            task.update();
        }
        observe(30, 10.0);
        // The trigger is already pending after the observation, before any block that contains it
        // has been handed over.
        EXPECT_EQ(task.pendingTriggerTime(), 3.0);
        task.enqueue(block("a", 30, std::vector<double>(10, 10.0)), false);
        task.enqueue(block("b", c.bStart, std::vector<double>(c.bCount, 0.0), c.bFlags), false);
        task.update();
        EXPECT_FALSE(task.pendingTriggerTime());
        // A discarded trigger does not fail the task: it goes back to waiting and opens no file.
        EXPECT_EQ(task.status().state, TaskState::kArmed);
        EXPECT_TRUE(own.segments.empty());
    }
}

// A second device whose blocks lag behind delivers its pre-trigger span only
// after the trigger fired. Frames it lost after the trigger's time leave that
// span whole and must not discard the trigger; frames lost inside it must.
TEST_F(TaskRecorderTest, ABreakAfterTheTriggerTimeKeepsTheTriggerOfALaggingDevice)
{
    constexpr SampleRate rate{4800, 1};
    constexpr std::uint64_t n = 48; // 10 ms blocks
    channels = {makeChannel("a", "dev1", rate), makeChannel("b", "dev2", rate)};
    struct Case {
        const char* name;
        int lostAfterBlock; // b loses 5 blocks after this block; -1: none
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"no break", -1, true},
        {"break right after the trigger", 300, true},
        {"break inside the pre-trigger span", 250, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        target = &task;
        // Block 300 starts at sample 14,400, which is 3.0 s at 4800 samples a second. The
        // pre-trigger span of 1 s is therefore blocks 200 to 299, and the post span of 2 s ends
        // with block 499.
        TriggerRecordingConfig config = risingEdge(5, 1.0, 2.0);
        config.maxSegments = 1;
        task.arm(output({"a", "b"}), config, channels);
        std::uint64_t bIndex = 0;
        int bBlock = 0;
        // Feeds the blocks of b up to the given one and remembers where it stopped, so a call with
        // an earlier or negative block does nothing. After the catch-up to block 301, the calls
        // for 299 to 301 add nothing, and b is three blocks behind again.
        const auto feedBUpTo = [&](int last) {
            for (; bBlock <= last; ++bBlock) {
                std::uint32_t flags = 0;
                // The second test is needed for the case without a break: there -1 + 1 would match
                // block 0 and mark a loss at the very start.
                if (bBlock == c.lostAfterBlock + 1 && c.lostAfterBlock >= 0) {
                    // Moves the stream index on by five blocks without feeding them. The block
                    // counter does not jump, so the next block arrives on time but carries later
                    // samples, together with the flag.
                    bIndex += 5 * n;
                    flags = BlockFlag::kGapBefore;
                }
                feed(makeValueBlock("b", bIndex, std::vector<double>(n, 0.0), rate, flags));
                bIndex += n;
            }
        };
        // a rises at block 300 (6.25 s); b lags three blocks until the cycle
        // after the trigger, in which it catches up.
        for (int k = 0; k < 1000 && own.state() != SegmentWriterState::kFinishing; ++k) {
            feed(makeValueBlock("a", n * k, std::vector<double>(n, k >= 300 ? 10.0 : 0.0), rate));
            // When the trigger fires at k = 300, b has come to block 297 and its span is not whole
            // yet. At k = 301 blocks 298 to 301 arrive in one go, so the last of the span and the
            // break after block 300 reach the recorder before the same update.
            feedBUpTo(k == 301 ? k : k - 3);
            task.update();
        }
        EXPECT_EQ(own.segments.size(), c.recorded ? 1u : 0u);
        // After a discarded trigger a stays high and has no second edge, so the task is still
        // armed when the loop runs out.
        EXPECT_EQ(task.status().state, c.recorded ? TaskState::kFinalizing : TaskState::kArmed);
        target = &recorder;
    }
}

TEST_F(TaskRecorderTest, AWatchedChannelRunningAheadKeepsThePreTriggerSpanOfOneBehind)
{
    // Two devices: b's blocks arrive `lead` blocks of 0.5 s ahead of a's, and
    // a's rising edge at 4.2 s needs 0.5 s of both before it. Whether b is
    // watched by a rule of its own must not matter.
    for (const int lead : {0, 1, 2}) {
        for (const bool bWatched : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "lead " << lead << ", b watched " << bWatched);
            FakeSegmentWriter own;
            TaskRecorder task(own, clock.clock());
            target = &task;
            TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
            if (bWatched) {
                // The rule on b can never hold, since b stays at 0. It only makes b a watched
                // channel, whose samples then also tell the recorder how far time has come.
                config.rules = {{"a", config.condition, 1}, {"b", {TriggerCondition::kGreater, 100.0, 0.0}, 1}};
                config.logic = TriggerLogic::any;
            }
            task.arm(output({"a", "b"}), config, channels);
            std::vector<double> a(100, 0.0);
            // The edge at sample 42 gives the segment [3.7 s, 5.2 s), samples 37 to 51 of both
            // channels. With a lead of 2, b has come to 5.4 s in the round in which a delivers its
            // edge. History cut 0.5 s before that time would begin at 4.9 s, and the pre-trigger
            // samples would be gone.
            std::fill(a.begin() + 42, a.end(), 10.0);
            const auto fiveOf = [](const std::vector<double>& values, int k) {
                return std::vector<double>(values.begin() + 5 * k, values.begin() + 5 * k + 5);
            };
            // Gives b its lead before the first round; from then on both channels advance by one
            // block a round, so the distance stays the same until b has delivered its 20 blocks.
            for (int k = 0; k < lead; ++k)
                feed(block("b", 5 * static_cast<std::uint64_t>(k), std::vector<double>(5, 0.0)));
            for (int k = 0; k < 20; ++k) {
                if (k + lead < 20)
                    feed(block("b", 5 * static_cast<std::uint64_t>(k + lead), std::vector<double>(5, 0.0)));
                feed(block("a", 5 * static_cast<std::uint64_t>(k), fiveOf(a, k)));
                task.update();
            }
            ASSERT_EQ(own.segments.size(), 1u);
            EXPECT_EQ(own.times(0, "a"), tenthsFrom(37, 15));
            EXPECT_EQ(own.times(0, "b"), tenthsFrom(37, 15));
            target = &recorder;
        }
    }
}

// Companions the table rebuilds are not kept in the history, so the history
// of a "/voltage" stream starts where the device values first had to be
// written (codes at a rail, say). That is no gap in the stream: a trigger
// whose pre-trigger span reaches back before it still records its segment,
// with the written companions of its window.
TEST_F(TaskRecorderTest, ACompanionFirstWrittenInsideThePreTriggerSpanKeepsTheTrigger)
{
    ChannelDescriptor voltage = makeChannel("a/voltage", "dev", kTenHertz);
    voltage.deviceCalculated = true;
    channels.push_back(voltage);
    struct Case {
        const char* name;
        std::uint64_t firstWritten; // first block whose companion the table does not rebuild
        std::vector<double> companionTimes;
    };
    // The trigger at sample 30 gives the segment samples 25 to 39. Companions written from 30 on
    // give samples 30 to 39; from 20 on, the block 20 to 29 is cut at 25. With 1000, beyond the 60
    // samples fed, no companion is written, and the segment of a must still be whole.
    const std::vector<Case> cases = {
        {"written from the trigger's block on", 30, tenthsFrom(30, 10)},
        {"written from the block before the pre-trigger span", 20, tenthsFrom(25, 15)},
        {"always rebuilt", 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        target = &task;
        task.arm(output({"a"}, R"({"deviceElectrical":[]})"), risingEdge(5, 0.5, 1.0), channels);
        for (std::uint64_t start = 0; start < 60; start += 10) {
            feed(block("a", start, std::vector<double>(10, start < 30 ? 0.0 : 10.0)));
            // The second argument says that the table can rebuild this companion, which together
            // with the deviceElectrical metadata leaves it out of the history as well as out of
            // the file.
            feed(block("a/voltage", start, std::vector<double>(10, 1.0)), start < c.firstWritten);
            task.update();
        }
        ASSERT_EQ(own.segments.size(), 1u);
        EXPECT_EQ(own.times(0, "a"), tenthsFrom(25, 15));
        EXPECT_EQ(own.times(0, "a/voltage"), c.companionTimes);
        target = &recorder;
    }
}

TEST_F(TaskRecorderTest, PreTriggerDataMissingFailsAfterSixSeconds)
{
    recorder.arm(output({"a", "b"}), risingEdge(5, 0.5, 1.0), channels);
    for (std::uint64_t i = 0; i < 30; i += 10) {
        feed(block("a", i, std::vector<double>(10, 0.0)));
        feed(block("b", i, std::vector<double>(10, 0.0)));
        recorder.update();
    }
    // Only a goes on. b ends at sample 29, short of the trigger time of 3.0 s, so the trigger
    // stays pending.
    feed(block("a", 30, std::vector<double>(10, 10.0)));
    recorder.update();
    EXPECT_EQ(recorder.pendingTriggerTime(), 3.0);
    // Six seconds exactly are still allowed; the task fails in the millisecond after. The limit
    // runs on the steady clock, so it works although no data arrives.
    clock.advance(6.0);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kArmed);
    clock.advance(0.001);
    recorder.update();
    // No file was opened for the pending trigger, so the status names neither a path nor an
    // incomplete file.
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kFailed, 0, {}, kPreTriggerDataMissing, 0, "", {}}));
    EXPECT_TRUE(writer.segments.empty());
}

TEST_F(TaskRecorderTest, WithoutPreTriggerSpanTheSegmentOpensAtOnce)
{
    recorder.arm(output({"a", "b"}), risingEdge(5, 0.0, 1.0), channels);
    // The edge at sample 5 opens the segment [0.5 s, 1.5 s). With no history to wait for, there is
    // no need to hear from b first.
    feed(block("a", 0, runs({{5, 0.0}, {5, 10.0}})));
    recorder.update();
    ASSERT_EQ(writer.segments.size(), 1u); // b has delivered nothing yet
    feed(block("b", 0, std::vector<double>(20, 1.0)));
    feed(block("a", 10, std::vector<double>(10, 10.0)));
    recorder.update();
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(5, 10));
    // The block of b starts at 0, before the trigger, and ends at 1.9 s, so it is cut on both
    // sides to samples 5 to 14.
    EXPECT_EQ(writer.times(0, "b"), tenthsFrom(5, 10));
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
}

TEST_F(TaskRecorderTest, EndConditionShortensTheSegment)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> values;
        std::uint64_t lastWritten; // index of the last sample in the segment
    };
    // The segment ends once the value has been below 2 for 0.5 s. In the first case that starts at
    // 5.0 s, so 54 is the last sample. In the second, sample 53 is unusable and 54 follows a
    // break, so the hold counts from 55 and ends after 59. In the third, the dip at 50 lasts 0.3
    // s, and the next starts at 58 and ends after 62.
    const std::vector<Case> cases = {
        {"below 2 for 0.5 s", runs({{30, 0.0}, {20, 10.0}, {30, 1.0}}), 54},
        {"unusable sample restarts the hold", runs({{30, 0.0}, {20, 10.0}, {3, 1.0}, {1, nan}, {26, 1.0}}), 59},
        {"short dip does not end", runs({{30, 0.0}, {20, 10.0}, {3, 1.0}, {5, 10.0}, {22, 1.0}}), 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config = risingEdge(5, 0.5, std::nullopt);
        config.endCondition = 1;
        config.endThreshold = 2.0;
        config.endHoldSeconds = 0.5;
        task.arm(output(), config, channels);
        // Lives outside the block loop, so a non-finite sample at the end of one block still marks
        // the first sample of the next.
        bool afterNonFinite = false;
        for (std::size_t i = 0; i < c.values.size(); i += 10) {
            const std::vector<double> part(c.values.begin() + static_cast<std::ptrdiff_t>(i),
                                           c.values.begin() + static_cast<std::ptrdiff_t>(i + 10));
            const auto b = block("a", i, part);
            for (std::uint64_t k = 0; k < part.size(); ++k) {
                // As the engine marks it: a sample after a non-finite one follows a discontinuity.
                task.observeTrigger("a", part[k], b->secondsAt(k), std::isfinite(part[k]), afterNonFinite);
                afterNonFinite = !std::isfinite(part[k]);
            }
            task.enqueue(b, false);
            task.update();
        }
        ASSERT_EQ(own.segments.size(), 1u);
        // The segment starts at sample 25, half a second before the trigger at 30, so the count up
        // to and including lastWritten is lastWritten - 24: 30 samples for 54.
        EXPECT_EQ(own.times(0, "a"), tenthsFrom(25, c.lastWritten - 24));
        EXPECT_EQ(task.status().state, TaskState::kFinalizing);
    }
}

TEST_F(TaskRecorderTest, DeadlineCompletesAnArmedTask)
{
    TriggerRecordingConfig config = risingEdge(5, 0.0, 1.0);
    config.deadline = clock.steady + std::chrono::seconds(10);
    recorder.arm(output(), config, channels);
    clock.advance(9.9);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kArmed);
    // The two steps add up to the deadline itself, so it must take effect when it is reached and
    // not only once it has passed. An armed task that never triggered then counts as completed.
    clock.advance(0.1);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kCompleted);
}

TEST_F(TaskRecorderTest, DeadlineFinishesAnOpenEndedTriggerSegmentAsCompleted)
{
    // With neither a post span nor an end condition only the deadline closes this segment. The
    // task then counts as completed, while the same kind of segment closed by finishUnlimited
    // counts as stopped.
    TriggerRecordingConfig config = risingEdge(5, 0.0, std::nullopt);
    config.deadline = clock.steady + std::chrono::seconds(10);
    recorder.arm(output(), config, channels);
    stream("a", 0, runs({{5, 0.0}, {15, 10.0}}));
    EXPECT_EQ(recorder.status().state, TaskState::kRecording);
    clock.advance(10);
    recorder.update();
    EXPECT_EQ(recorder.status().state, TaskState::kFinalizing);
    writer.complete();
    EXPECT_EQ(recorder.status().state, TaskState::kCompleted);
    EXPECT_EQ(writer.times(0, "a"), tenthsFrom(5, 15));
}

TEST_F(TaskRecorderTest, MetadataChangesOnlyWhileArmed)
{
    recorder.startTimed(output(), channels, 0.0, 1.0);
    // The metadata was handed to the writer when the file was opened, so a change now could no
    // longer reach it and is refused.
    EXPECT_FALSE(recorder.updateMetadata(R"({"k":1})"));
    recorder.stop("x");

    recorder.arm(output(), risingEdge(5, 0.0, 1.0), channels);
    EXPECT_FALSE(recorder.updateMetadata(""));
    EXPECT_TRUE(recorder.updateMetadata(R"({"k":2})"));
    EXPECT_EQ(recorder.output().metadata, R"({"k":2})");
    stream("a", 0, runs({{5, 0.0}, {5, 10.0}}));
    // The first segment belongs to the timed task stopped above, so the triggered one has index 1.
    // It must carry the text set while the task was armed.
    ASSERT_EQ(writer.segments.size(), 2u);
    EXPECT_EQ(writer.segments[1].metadata, R"({"k":2})");
    EXPECT_FALSE(recorder.updateMetadata(R"({"k":3})"));
}

TEST_F(TaskRecorderTest, HistoryKeepsOnlyThePreTriggerSpan)
{
    recorder.arm(output(), risingEdge(5, 0.5, 1.0), channels);
    stream("a", 0, std::vector<double>(1000, 0.0));
    // The newest block covers 99.0 s to 99.9 s and alone reaches back further than the 0.5 s span,
    // so the 99 blocks before it are dropped. What remains is 225 bytes, however long the task
    // stays armed.
    EXPECT_EQ(recorder.retainedBytes(), 1u + 8u * 10u + 144u); // the newest block only
}

TEST_F(TaskRecorderTest, HistoryBeyondTheBudgetFailsTheTask)
{
    // The watched channel stays silent, so no history of b can be pruned.
    TriggerRecordingConfig config = risingEdge(5, 0.5, 1.0);
    recorder.arm(output({"b"}), config, channels);
    for (std::uint64_t i = 0; i < 11; ++i) {
        // The estimate made when arming sees b at 10 Hz for 0.5 s and passes easily. The real
        // history grows because a, which would move the time forward, is silent: 11 blocks of
        // 100,000 values are 8,800,000 bytes, so the budget must also be checked while the task
        // runs.
        recorder.enqueue(block("b", i * 100'000, std::vector<double>(100'000, 0.0)), false);
        recorder.update();
    }
    EXPECT_EQ(recorder.status(), (TaskRecordingStatus{TaskState::kFailed, 0, {}, kPreTriggerBufferTooSmall, 0, "", {}}));
    // Failing releases the history, or a failed task would go on holding the memory that made it
    // fail.
    EXPECT_EQ(recorder.retainedBytes(), 0u);
}

TEST(CreatedAt, ReplacesTheFirstStringValueOfTheKey)
{
    struct Case {
        std::string metadata;
        std::string expected;
    };
    // Only a key followed by a colon and a closed string counts. A number as the value, the word
    // standing as a value itself, or a string without its end is passed over, and the search goes
    // on behind it. An escaped quote does not end the old value, spaces around the colon stay, and
    // only the first match is replaced.
    const std::vector<Case> cases = {
        {R"({"a":1,"createdAt":"old"})", R"({"a":1,"createdAt":"NOW"})"},
        {R"({"createdAt" :  "old", "b":2})", R"({"createdAt" :  "NOW", "b":2})"},
        {R"({"createdAt":"a\"b","c":"d"})", R"({"createdAt":"NOW","c":"d"})"},
        {R"({"createdAt":5})", R"({"createdAt":5})"},
        {R"({"x":{"createdAt":1},"createdAt":"old"})", R"({"x":{"createdAt":1},"createdAt":"NOW"})"},
        {R"({"k":"createdAt","createdAt":"old"})", R"({"k":"createdAt","createdAt":"NOW"})"},
        {R"({"createdAt":"a","createdAt":"b"})", R"({"createdAt":"NOW","createdAt":"b"})"},
        {R"({"created":"old"})", R"({"created":"old"})"},
        {R"({"createdAt":"open)", R"({"createdAt":"open)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        EXPECT_EQ(replaceCreatedAt(c.metadata, "NOW"), c.expected);
    }
}

TEST(CreatedAt, TimestampIsUtcCutToMilliseconds)
{
    using namespace std::chrono;
    struct Case {
        system_clock::time_point time;
        std::string expected;
    };
    // The time is cut, not rounded: 999,999 µs after 23:59:59 on a leap day stays at .999, where
    // rounding would carry it over into the next month. The last case checks that 7 ms is padded
    // to three digits.
    const std::vector<Case> cases = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59) + microseconds(999'999),
         "2024-02-29T23:59:59.999Z"},
        {sys_days{year{2026} / 12 / 14} + hours(6) + milliseconds(7), "2026-12-14T06:00:00.007Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatUtcTimestamp(c.time), c.expected);
}

} // namespace
} // namespace mirast::testing
