// The engine's manual recording and acquisition tasks, read back from the
// files they write.
#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "core/electrical_companion.h"
#include "core/simulator.h"
#include "recording/recording_reader.h"
#include "support/failure_text.h"
#include "support/fake_data_source.h"
#include "support/fake_steady_clock.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <bit>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mirast {
namespace {

using testing::failureText;
using testing::FakeDevice;
using testing::FakeSteadyClock;
using testing::freshFolder;
using testing::makeChannel;
using testing::makeRawBlock;
using testing::makeValueBlock;
using testing::take;
using testing::ThreadedFakeSource;
using namespace std::chrono_literals;

// Drives the acquisition engine with scripted sources, lets it write manual recordings and task
// segments, and compares the files and status snapshots with what was fed in. The usual course is
// to build and start an engine, begin a recording, push batches, end the recording, wait for its
// writer and then read the file back. Batches are normally pushed so that the worker has handled
// them before the test goes on, which keeps thread timing out of the results. Sample i at ten
// hertz lies at i / 10 seconds, so expected windows follow from sample indexes.
constexpr SampleRate kTenHertz{10, 1};
// Says that the preview must be running and the calibration capture left before a task starts; the
// engine answers both situations with this one text.
constexpr const char* kTaskNeedsPreview = "请先启动预览，并退出校准采点，再启动采集任务。";
constexpr const char* kTaskNeedsManualStopped = "请先停止手动记录，再启动采集任务。";

RecordingFile readRecording(const std::filesystem::path& path)
{
    RecordingReader reader(path);
    return reader.scan({}, std::uint64_t{1} << 32);
}

// One sample of a stream as it must come back from a file: index, time,
// value bits and the flags of its block.
struct StoredSample {
    std::uint64_t index = 0;
    // Times and values are kept as bit patterns, so the defaulted comparison is exact: 0.0 and
    // -0.0 differ, and a NaN equals the same NaN.
    std::uint64_t time = 0;
    std::uint64_t value = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const StoredSample&, const StoredSample&) = default;
};

using Streams = std::map<std::string, std::vector<StoredSample>>;

// The writer merges neighbouring blocks, so files are compared sample by sample.
void appendSamples(Streams& streams, const SampleBlock& block)
{
    auto& samples = streams[block.channelId];
    for (std::uint64_t i = 0; i < block.size(); ++i)
        samples.push_back({block.startIndex + i, std::bit_cast<std::uint64_t>(block.secondsAt(i)),
                           std::bit_cast<std::uint64_t>(block.rawAt(i)), block.flags});
}

Streams streamsOf(const SampleBlocks& blocks)
{
    Streams streams;
    for (const SampleBlockPtr& block : blocks)
        appendSamples(streams, *block);
    return streams;
}

// Passes the simulator through once the test opens the gate and keeps a copy
// of every block handed on; ends the data after `seconds` of sample time.
class RecordedWindow : public DataSource {
public:
    RecordedWindow(std::unique_ptr<DataSource> inner, double seconds) : inner_(std::move(inner)), seconds_(seconds) {}

    ChannelList channels() const override { return inner_->channels(); }
    void configure(const std::string& id, const InputSettings& settings) override { inner_->configure(id, settings); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }

    // While the gate is closed or after the window has ended, whatever the inner source produced
    // is dropped, so the engine receives exactly the blocks kept in delivered_. The batch that
    // reaches the limit is still handed on whole. With a first sample at 0.5 s and a window of 10
    // s, it is the first batch holding a block that ends at 10.5 s or later.
    SampleBlocks read() override
    {
        // The inner source is read before the gate is checked and outside the lock, so it keeps
        // running while the gate is closed and does not hold up open() or waitUntilDone().
        SampleBlocks blocks = inner_->read();
        std::lock_guard lock(mutex_);
        if (!open_ || done_)
            return {};
        for (const SampleBlockPtr& block : blocks) {
            // The window is measured from the first sample let through, not from zero, because the
            // source may have produced data before the gate opened.
            if (!first_)
                first_ = block->secondsAt(0);
            delivered_.push_back(block);
            // No break here: later blocks of the same batch are returned too and must be in the
            // copy. A block needs at least one sample, since size() - 1 would wrap around at zero.
            if (block->secondsAt(block->size() - 1) >= *first_ + seconds_)
                done_ = true;
        }
        // The waiter can wake before the engine has received this batch, so the comparison in the
        // test also covers a batch that arrives while the engine is being stopped.
        if (done_)
            changed_.notify_all();
        return blocks;
    }

    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    void waitUntilDone()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers a window that ended before the wait began, as well as spurious
        // wakeups.
        changed_.wait(lock, [this] { return done_; });
    }
    SampleBlocks delivered() const
    {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    std::unique_ptr<DataSource> inner_;
    double seconds_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // open_, done_, first_ and delivered_ are shared between the reading thread and the test, and
    // are touched only with mutex_ held.
    bool open_ = false;
    bool done_ = false;
    std::optional<double> first_;
    SampleBlocks delivered_;
};

TEST(EngineManualRecording, TenSecondsOfTheSimulationReadBackBitExact)
{
    const auto folder = freshFolder("manual");
    FakeSteadyClock time;
    // The simulator's sleep moves the fake clock forward instead of waiting, and the engine reads
    // the same clock, so ten seconds of samples do not need ten seconds of real time.
    Simulator::Timing timing{time.function(), [&time](Simulator::Clock::duration d) { time.advance(d); }};
    auto window = std::make_unique<RecordedWindow>(
        std::make_unique<Simulator>(SimulationScenario::multiMeasurement, timing), 10.0);
    // Taken before the window is moved into the engine, which owns it from then on; valid as long
    // as the engine lives.
    RecordedWindow& source = *window;
    AcquisitionEngine engine(std::move(window), time.function());
    ASSERT_EQ(engine.channels().size(), 9u);

    engine.start();
    engine.startRecording(folder / "run.mra", R"({"name":"manual"})");
    EXPECT_TRUE(engine.manualRecordingActive());
    // Opened only once the recording runs, so the first block delivered is also the first the
    // writer can see.
    source.open();
    source.waitUntilDone();
    engine.stop();
    engine.waitForRecording();
    EXPECT_FALSE(engine.manualRecordingActive());

    const SampleBlocks delivered = source.delivered();
    const RecordingFile file = readRecording(folder / "run.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(file.metadata, R"({"name":"manual"})");
    const Streams expected = streamsOf(delivered);
    const Streams stored = streamsOf(file.blocks);
    EXPECT_EQ(expected.size(), 9u);
    ASSERT_EQ(stored.size(), expected.size());
    for (const auto& [id, samples] : expected) {
        SCOPED_TRACE(id);
        EXPECT_GE(samples.size(), 10u);
        EXPECT_TRUE(stored.at(id) == samples);
    }
    const EngineSnapshot snapshot = take(engine);
    EXPECT_EQ(snapshot.recording.state, RecordingState::kFinished);
    EXPECT_EQ(snapshot.recording.path, folder / "run.mra");
    std::filesystem::remove_all(folder);
}

// An engine over a source whose batches the test pushes, on a clock that
// stands still unless the test moves it.
class EngineRecordingTest : public ::testing::Test {
public:
    void SetUp() override { folder = freshFolder("engine-recording"); }
    void TearDown() override
    {
        // The engine goes first, so that no writer still uses the folder when it is deleted.
        engine.reset();
        std::filesystem::remove_all(folder);
    }

    // The source takes the device the fixture holds at this moment, so a test that needs a fresh
    // one replaces `device` before calling. An engine from an earlier call is replaced.
    void build(ChannelList channels = {makeChannel("a", "dev", kTenHertz), makeChannel("b", "dev", kTenHertz)})
    {
        auto source = std::make_unique<ThreadedFakeSource>(std::move(channels), device);
        engine = std::make_unique<AcquisitionEngine>(std::move(source), time.function());
    }

    // Returns once the worker has handled every batch pushed so far.
    void push(SampleBlocks batch) { ASSERT_TRUE(device->pushAndWaitHandled(std::move(batch))); }

    // Channels a and b from sample `start` on, one batch per ten samples.
    void streamAB(std::uint64_t start, const std::vector<double>& a)
    {
        // The size of `a` must be a multiple of ten, because ten values are read at each step.
        // From sample 30 with 20 values, batches start at 30 and 40. Channel b carries a constant
        // -1.0 beside it.
        for (std::size_t i = 0; i < a.size(); i += 10) {
            const auto first = a.begin() + static_cast<std::ptrdiff_t>(i);
            push({makeValueBlock("a", start + i, std::vector<double>(first, first + 10), kTenHertz),
                  makeValueBlock("b", start + i, std::vector<double>(10, -1.0), kTenHertz)});
        }
    }

    // Segment files are named from the base and a number starting at 1, so base timed gives
    // timed-1.mra in the folder. Without ids the task takes both channels.
    TaskRecordingOutput output(const std::string& base, std::vector<std::string> ids = {"a", "b"}) const
    {
        return {folder, base, R"({"task":true})", std::move(ids)};
    }

    // At ten hertz the window is 5 samples before the edge and 10 from the edge on, 15 in all. One
    // segment is the limit, so the task completes after its first window.
    static TriggerRecordingConfig risingEdgeAt5()
    {
        TriggerRecordingConfig config;
        config.channel = "a";
        config.condition = {TriggerCondition::kRisingEdge, 5.0, 0.0};
        config.preSeconds = 0.5;
        config.postSeconds = 1.0;
        config.maxSegments = 1;
        return config;
    }

    FakeSteadyClock time;
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::unique_ptr<AcquisitionEngine> engine;
    std::filesystem::path folder;
};

// Times come in file order, so comparing them with a sequence also finds gaps, repeats and swapped
// blocks. A channel absent from the file gives an empty list.
std::vector<double> sampleTimes(const RecordingFile& file, const std::string& id)
{
    std::vector<double> times;
    for (const SampleBlockPtr& block : file.blocks)
        if (block->channelId == id)
            for (std::uint64_t i = 0; i < block->size(); ++i)
                times.push_back(block->secondsAt(i));
    return times;
}

// Divides the index afresh for each entry instead of adding 0.1 repeatedly, since the lists are
// compared without tolerance and a running sum would drift. tenthsFrom(25, 15) gives 2.5 to 3.9.
std::vector<double> tenthsFrom(std::uint64_t first, std::uint64_t count)
{
    std::vector<double> times;
    for (std::uint64_t i = first; i < first + count; ++i)
        times.push_back(static_cast<double>(i) / 10.0);
    return times;
}

TEST_F(EngineRecordingTest, ManualRecordingAndTasksExcludeEachOther)
{
    struct Case {
        const char* name;
        bool running;
        // Optional setup that must succeed; the action after it is the one expected to be refused.
        std::function<void(EngineRecordingTest&)> before;
        std::function<void(EngineRecordingTest&)> action;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"manual recording while stopped",
         false,
         {},
         [](EngineRecordingTest& t) { t.engine->startRecording(t.folder / "m.mra", "{}"); },
         "Preview must be running"},
        {"manual recording beside an armed task", true,
         [](EngineRecordingTest& t) { t.engine->armTriggerRecording("x", t.output("x"), risingEdgeAt5()); },
         [](EngineRecordingTest& t) { t.engine->startRecording(t.folder / "m.mra", "{}"); }, "Preview must be running"},
        {"timed task while stopped",
         false,
         {},
         [](EngineRecordingTest& t) { t.engine->startTimedRecording(t.output("t"), 1.0); },
         kTaskNeedsPreview},
        {"trigger task while stopped",
         false,
         {},
         [](EngineRecordingTest& t) { t.engine->armTriggerRecording(t.output("t"), risingEdgeAt5()); },
         kTaskNeedsPreview},
        {"timed task during a calibration capture", true,
         [](EngineRecordingTest& t) { t.engine->beginCapture("a", 1.0); },
         [](EngineRecordingTest& t) { t.engine->startTimedRecording("t", t.output("t"), 1.0); }, kTaskNeedsPreview},
        {"timed task during a manual recording", true,
         [](EngineRecordingTest& t) { t.engine->startRecording(t.folder / "m.mra", "{}"); },
         [](EngineRecordingTest& t) { t.engine->startTimedRecording("t", t.output("t"), 1.0); },
         kTaskNeedsManualStopped},
        {"trigger task during a manual recording", true,
         [](EngineRecordingTest& t) { t.engine->startRecording(t.folder / "m.mra", "{}"); },
         [](EngineRecordingTest& t) { t.engine->armTriggerRecording(t.output("t"), risingEdgeAt5()); },
         kTaskNeedsManualStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        if (c.running)
            engine->start();
        if (c.before)
            c.before(*this);
        // A setup may already have added a task, so the count is compared with this one instead of
        // zero: a refused start must not leave an entry behind.
        const std::size_t tasksBefore = take(*engine).tasks.size();
        EXPECT_EQ(failureText([&] { c.action(*this); }), c.expected);
        EXPECT_EQ(take(*engine).tasks.size(), tasksBefore);
        // Destroys the engine before the folder is emptied. Several cases use m.mra, and a file
        // left behind would carry over into the next one.
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// A capture refused beside a task leaves the last point's result as it was,
// so the calibration workspace does not show a cleared or half-begun point.
TEST_F(EngineRecordingTest, ACaptureWaitsForTheTasksAndKeepsTheLastPoint)
{
    build();
    engine->start();
    // A capture of 0.1 s at ten hertz spans one sample interval, whose two ends make the count of
    // 2 expected below.
    engine->beginCapture("a", 0.1);
    streamAB(0, std::vector<double>(10, 3.0));
    const EngineSnapshot before = take(*engine);
    ASSERT_TRUE(before.captureDone);
    ASSERT_EQ(before.captureCount, 2u);

    // An armed task is enough to refuse a capture, even though it has not written anything yet.
    engine->armTriggerRecording("x", output("x"), risingEdgeAt5());
    EXPECT_EQ(failureText([&] { engine->beginCapture("a", 1.0); }), kCaptureRefusedText);
    const EngineSnapshot refused = take(*engine);
    EXPECT_FALSE(refused.captureActive);
    EXPECT_TRUE(refused.captureDone);
    EXPECT_EQ(refused.captureCount, before.captureCount);
    EXPECT_EQ(refused.captureTarget, before.captureTarget);
    EXPECT_EQ(refused.captureMean, before.captureMean);
    EXPECT_EQ(refused.captureError, "");

    // No wait for the task's writer follows: stopping the task alone makes room for a capture.
    engine->stopTaskRecording("x");
    EXPECT_EQ(failureText([&] { engine->beginCapture("a", 1.0); }), "no failure");
    EXPECT_TRUE(take(*engine).captureActive);
}

TEST_F(EngineRecordingTest, TimedTaskWritesItsSegmentFile)
{
    build();
    engine->start();
    engine->startTimedRecording("timed", output("timed"), 1.0);
    EXPECT_EQ(take(*engine).tasks.at("timed").state, TaskState::kRecording);
    // Twice as many samples as the task takes: the end is exclusive, so 0.0 to 0.9 s are stored
    // and the sample at 1.0 s is not.
    streamAB(0, std::vector<double>(20, 1.5));
    engine->waitForTaskRecording("timed");

    const EngineSnapshot snapshot = take(*engine);
    EXPECT_EQ(snapshot.tasks.at("timed"),
              (TaskRecordingStatus{TaskState::kCompleted, 1, folder / "timed-1.mra", "", 0, "", {}}));
    EXPECT_EQ(snapshot.task, snapshot.tasks.at("timed"));
    const RecordingFile file = readRecording(folder / "timed-1.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(sampleTimes(file, "a"), tenthsFrom(0, 10));
    EXPECT_EQ(sampleTimes(file, "b"), tenthsFrom(0, 10));
}

TEST_F(EngineRecordingTest, TriggerTaskWritesTheWindowAroundTheEdge)
{
    build();
    engine->start();
    engine->armTriggerRecording("edge", output("edge"), risingEdgeAt5());
    EXPECT_EQ(take(*engine).tasks.at("edge").state, TaskState::kArmed);
    // The edge is at index 30, or 3.0 s. Half a second before it and one second after it give 2.5
    // to 3.9 s, indexes 25 to 39; the sample at 4.0 s is outside. The leading samples arrive in a
    // batch before the one with the edge, so the engine must have held them back while armed.
    std::vector<double> a(30, 0.0);
    a.resize(60, 10.0);
    streamAB(0, a);
    engine->waitForTaskRecording("edge");

    EXPECT_EQ(take(*engine).tasks.at("edge"),
              (TaskRecordingStatus{TaskState::kCompleted, 1, folder / "edge-1.mra", "", 0, "", {}}));
    const RecordingFile file = readRecording(folder / "edge-1.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(sampleTimes(file, "a"), tenthsFrom(25, 15));
    // The trigger watches only a, but b is cut to the same window.
    EXPECT_EQ(sampleTimes(file, "b"), tenthsFrom(25, 15));
}

TEST_F(EngineRecordingTest, TaskStatusesMergeByPriority)
{
    build();
    engine->start();
    EXPECT_EQ(take(*engine).task, TaskRecordingStatus{});
    EXPECT_EQ(take(*engine).recording.state, RecordingState::kIdle);

    // A failed task with a message beside a recording one without.
    std::ofstream(folder / "failing-1.mra") << "keep";
    // A start that fails on its file throws, yet the task stays listed as failed with the message.
    // That differs from a start refused for the engine's state, which adds no entry.
    EXPECT_EQ(failureText([&] { engine->startTimedRecording("failing", output("failing"), 5.0); }),
              "Recording file already exists");
    engine->startTimedRecording("running", output("running"), 5.0);
    EngineSnapshot snapshot = take(*engine);
    EXPECT_EQ(snapshot.tasks.at("failing").state, TaskState::kFailed);
    // The combined status is put together from several tasks: the state comes from the running
    // task, the message from the failed one.
    EXPECT_EQ(snapshot.task.state, TaskState::kRecording);
    EXPECT_EQ(snapshot.task.message, "Recording file already exists");
    // No manual recording was started, so this state comes from the task writers.
    EXPECT_EQ(snapshot.recording.state, RecordingState::kRecording);

    // Stopped (1) under armed (4).
    engine->stopTaskRecording("running");
    engine->waitForTaskRecording("running");
    engine->removeTaskRecording("failing");
    engine->armTriggerRecording("armed", output("armed"), risingEdgeAt5());
    snapshot = take(*engine);
    EXPECT_EQ(snapshot.tasks.at("running").state, TaskState::kStopped);
    EXPECT_EQ(snapshot.task.state, TaskState::kArmed);
    // The armed task has no segment yet; the count and the path come from the stopped one, which
    // has its segment although no sample was pushed.
    EXPECT_EQ(snapshot.task.segments, 1u);
    EXPECT_EQ(snapshot.task.path, folder / "running-1.mra");
    EXPECT_EQ(snapshot.recording.state, RecordingState::kFinished);

    // The task without an id is shown as it is, whatever the others do.
    engine->startTimedRecording(output("unnamed"), 5.0);
    engine->stopTaskRecording("");
    engine->waitForTaskRecording("");
    snapshot = take(*engine);
    // Armed would outrank stopped in the merge, so equality here shows that the task with the
    // empty id bypasses it.
    EXPECT_EQ(snapshot.task, snapshot.tasks.at(""));
    EXPECT_EQ(snapshot.task.state, TaskState::kStopped);
}

TEST_F(EngineRecordingTest, StopRecordingStopsTheTasksAndLeavesTheManualWriter)
{
    build();
    engine->start();
    engine->armTriggerRecording("armed", output("armed"), risingEdgeAt5());
    engine->startTimedRecording("timed", output("timed"), std::nullopt);
    engine->stopTaskRecording("timed");
    // One task has already been stopped and two are still active, one armed and one recording,
    // when stopRecording is called.
    engine->startTimedRecording("again", output("again"), std::nullopt);
    streamAB(0, std::vector<double>(10, 1.0));
    engine->stopRecording();
    engine->waitForRecording();
    const EngineSnapshot snapshot = take(*engine);
    EXPECT_EQ(snapshot.tasks.at("armed").state, TaskState::kStopped);
    EXPECT_EQ(snapshot.tasks.at("again").state, TaskState::kStopped);
    EXPECT_EQ(snapshot.tasks.at("again").segments, 1u);
    EXPECT_EQ(snapshot.recording.state, RecordingState::kFinished); // the task writers, merged
    EXPECT_FALSE(engine->manualRecordingActive());

    // With no task active the manual file is finished instead.
    engine->startRecording(folder / "manual.mra", "{}");
    streamAB(10, std::vector<double>(10, 2.0));
    engine->stopRecording();
    engine->waitForRecording();
    const RecordingFile file = readRecording(folder / "manual.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(sampleTimes(file, "a"), tenthsFrom(10, 10));
}

// A block the file format cannot hold is left out of a file that still ends
// finished; the snapshot must say so for the manual recording and the tasks.
TEST_F(EngineRecordingTest, BlocksTheWritersRefuseReachTheSnapshot)
{
    const std::string longId(257, 'x');
    build({makeChannel("a", "dev", kTenHertz), makeChannel(longId, "dev", kTenHertz)});
    engine->start();
    // Each batch pairs one block that can be stored with one that cannot, so the number of
    // refusals equals the number of batches pushed during a recording: 2 for the manual file, then
    // 1 for the task.
    const auto streamBoth = [&](std::uint64_t start) {
        push({makeValueBlock("a", start, std::vector<double>(10, 1.0), kTenHertz),
              makeValueBlock(longId, start, std::vector<double>(10, 2.0), kTenHertz)});
    };

    engine->startRecording(folder / "manual.mra", "{}");
    streamBoth(0);
    streamBoth(10);
    engine->stopRecording();
    engine->waitForRecording();
    EngineSnapshot snapshot = take(*engine);
    EXPECT_EQ(snapshot.recording.state, RecordingState::kFinished);
    EXPECT_EQ(snapshot.recording.refusedBlocks, 2u);
    EXPECT_EQ(snapshot.recording.refusal, "Invalid sample block dimensions");
    EXPECT_EQ(sampleTimes(readRecording(folder / "manual.mra"), "a"), tenthsFrom(0, 20));

    engine->startTimedRecording("t", output("t", {"a", longId}), std::nullopt);
    // This task does not take the long channel, so its counters must stay at zero beside the other
    // task's refusal.
    engine->startTimedRecording("clean", output("clean", {"a"}), std::nullopt);
    streamBoth(20);
    engine->stopRecording();
    engine->waitForRecording();
    snapshot = take(*engine);
    EXPECT_EQ(snapshot.tasks.at("t").state, TaskState::kStopped);
    EXPECT_EQ(snapshot.tasks.at("t").refusedBlocks, 1u);
    EXPECT_EQ(snapshot.tasks.at("t").refusal, "Invalid sample block dimensions");
    EXPECT_EQ(snapshot.tasks.at("clean").refusedBlocks, 0u);
    EXPECT_EQ(snapshot.tasks.at("clean").refusal, "");
    EXPECT_EQ(snapshot.task.refusedBlocks, 1u);
    EXPECT_EQ(snapshot.task.refusal, "Invalid sample block dimensions");
    // The manual writer is finished, so the recording status stays its own.
    EXPECT_EQ(snapshot.recording.refusedBlocks, 2u);
}

TEST_F(EngineRecordingTest, RemovedTaskIsJoinedAndStartsAfreshUnderItsId)
{
    build();
    engine->start();
    engine->startTimedRecording("t", output("t"), std::nullopt);
    streamAB(0, std::vector<double>(10, 1.0));
    // Removal stops the task and waits for its writer, so the file can be read right away without
    // waitForTaskRecording.
    engine->removeTaskRecording("t");
    EXPECT_EQ(take(*engine).tasks.count("t"), 0u);
    const RecordingFile file = readRecording(folder / "t-1.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(sampleTimes(file, "a"), tenthsFrom(0, 10));

    // The id is reused with another base name, because t-1.mra still exists and would make the
    // start fail.
    engine->startTimedRecording("t", output("u"), std::nullopt);
    const TaskRecordingStatus fresh = take(*engine).tasks.at("t");
    EXPECT_EQ(fresh.state, TaskState::kRecording);
    EXPECT_EQ(fresh.segments, 0u);
    EXPECT_FALSE(engine->updateTaskRecordingMetadata("missing", "{}"));
    engine->removeTaskRecording("missing");
}

// A file describes its channels' scales once, at its start; a new scale for a
// channel being written would make the rest of its samples lie about their unit.
TEST_F(EngineRecordingTest, AScaleChangeWaitsForTheRecordingsOfItsChannel)
{
    // Says that the recording has to be stopped first, as the conversion stored with it may not
    // change.
    constexpr const char* kRefused = "请先停止记录，不能改变记录中的换算快照";
    struct Case {
        const char* name;
        std::function<void(EngineRecordingTest&)> begin;
        std::string onA; // what setScale on a and on b answer; "" = accepted
        std::string onB;
    };
    // A manual recording takes both channels, so both are locked; a task locks just the channels
    // it writes, and an armed one locks none, as its file has not begun.
    const std::vector<Case> cases{
        {"preview only", {}, "", ""},
        {"manual recording", [](EngineRecordingTest& t) { t.engine->startRecording(t.folder / "m.mra", "{}"); },
         kRefused, kRefused},
        {"task recording a",
         [](EngineRecordingTest& t) { t.engine->startTimedRecording("t", t.output("t", {"a"}), std::nullopt); },
         kRefused, ""},
        {"armed task",
         [](EngineRecordingTest& t) { t.engine->armTriggerRecording("x", t.output("x"), risingEdgeAt5()); }, "", ""},
    };
    ScaleModel user;
    user.revision = "user";
    user.factor = 2.0;
    user.valid = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build();
        engine->start();
        if (c.begin)
            c.begin(*this);
        for (const auto& [id, expected] : {std::pair{"a", c.onA}, std::pair{"b", c.onB}}) {
            SCOPED_TRACE(id);
            const std::string answer = failureText([&] { engine->setScale(id, user, "kN"); });
            EXPECT_EQ(answer, expected.empty() ? "no failure" : expected);
            const ChannelList channels = engine->channels(); // a copy: the pointer below points into it
            const ChannelDescriptor* channel = channelById(channels, id);
            ASSERT_NE(channel, nullptr);
            // A refused change must leave the descriptor untouched, not merely throw: the revision
            // is still empty.
            EXPECT_EQ(channel->scale.revision, expected.empty() ? "user" : "");
        }
        engine->stopRecording();
        engine->waitForRecording();
        // Once the files are closed the scale may change again.
        EXPECT_EQ(failureText([&] { engine->setScale("a", user); }), "no failure");
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// A tare while a trigger task is armed moves the readings in one step; the
// signal itself did not cross the threshold, so only a later crossing fires.
TEST_F(EngineRecordingTest, AScaleChangeWhileArmedIsNoEdgeOfTheSignal)
{
    struct Case {
        const char* name;
        TriggerCondition condition;
        std::vector<double> afterTare; // values as fed, before the +20 offset
        std::int32_t expected; // a TaskState
    };
    // The tare turns a reading of -20 into 0. Taken as a signal, that step would pass -5 upwards
    // and fire the first case. In the last case ten samples stay at 0 and index 40 jumps from 0 to
    // 15, a real crossing of 5 at 4.0 s.
    const std::vector<Case> cases{
        {"rising through the step", {TriggerCondition::kRisingEdge, -5.0, 0.0}, std::vector<double>(30, -20.0),
         TaskState::kArmed},
        {"falling through the step", {TriggerCondition::kFallingEdge, 10.0, 0.0}, std::vector<double>(30, -20.0),
         TaskState::kArmed},
        {"a real crossing afterwards", {TriggerCondition::kRisingEdge, 5.0, 0.0},
         [] {
             std::vector<double> v(10, -20.0);
             v.resize(40, -5.0);
             return v;
         }(),
         TaskState::kCompleted},
    };
    ScaleModel tare;
    tare.valid = true;
    tare.factor = 1.0;
    tare.offset = 20.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build();
        engine->start();
        TriggerRecordingConfig config = risingEdgeAt5();
        config.condition = c.condition;
        config.preSeconds = 0.5;
        config.postSeconds = 0.5;
        engine->armTriggerRecording("edge", output("edge"), config);
        // Thirty samples under the old scale give the trigger a previous reading, without which
        // the step would have nothing to cross from.
        streamAB(0, std::vector<double>(30, -20.0));
        engine->setScale("a", tare);
        streamAB(30, c.afterTare);
        // The other cases are not waited for, because nothing would end their armed task before
        // stopRecording. Their state can be checked at once, as streamAB returns only after the
        // worker has handled the samples.
        if (c.expected == TaskState::kCompleted)
            engine->waitForTaskRecording("edge");
        EXPECT_EQ(take(*engine).tasks.at("edge").state, c.expected);
        engine->stopRecording();
        engine->waitForRecording();
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

TEST_F(EngineRecordingTest, AFailureStopsEveryTaskWithItsText)
{
    build();
    engine->start();
    engine->armTriggerRecording("x", output("x"), risingEdgeAt5());
    engine->armTriggerRecording("y", output("y"), risingEdgeAt5());
    // A plain push, not the waiting one: this block ends the reader, so the exit is what the test
    // waits for.
    device->push({makeValueBlock("unknown", 0, {1.0}, kTenHertz)});
    ASSERT_TRUE(device->waitForReaderExit());
    engine->waitForRecording();
    const EngineSnapshot snapshot = take(*engine);
    for (const char* id : {"x", "y"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(snapshot.tasks.at(id).state, TaskState::kFailed);
        EXPECT_EQ(snapshot.tasks.at(id).message, "Source channel/rate differs from configuration snapshot");
    }
}

TEST_F(EngineRecordingTest, AnEndedAcquisitionAbortsTheManualRecording)
{
    struct Case {
        const char* name;
        std::function<void(EngineRecordingTest&)> end;
        std::string error;
    };
    const std::vector<Case> cases{
        {"interrupted", [](EngineRecordingTest& t) { t.engine->interrupt("sleep"); }, "Acquisition interrupted: sleep"},
        {"failed",
         [](EngineRecordingTest& t) {
             t.device->push({makeValueBlock("unknown", 20, {1.0}, kTenHertz)});
             // The assertion returns from this lambda only; the checks after it in the test still
             // run.
             ASSERT_TRUE(t.device->waitForReaderExit());
         },
         "Acquisition interrupted: Source channel/rate differs from configuration snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build();
        engine->start();
        engine->startRecording(folder / "m.mra", "{}");
        streamAB(0, std::vector<double>(10, 1.0));
        c.end(*this);
        engine->waitForRecording();
        const EngineSnapshot snapshot = take(*engine);
        EXPECT_EQ(snapshot.recording.state, RecordingState::kFailed);
        EXPECT_EQ(snapshot.recording.error, c.error);
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// A source's fault ends the recordings alike whether the next read throws it
// or the stop does, because no read followed the one that held it back.
TEST_F(EngineRecordingTest, AFaultFromStopEndsTheRecordingsAsOneFromAReadDoes)
{
    // Says that device timestamps repeated or ran backwards and the acquisition was interrupted;
    // it has to come through word for word.
    const std::string fault = "TQX500 设备时间戳重复或倒退，采集已中断";
    for (const bool fromStop : {false, true}) {
        for (const bool task : {false, true}) {
            SCOPED_TRACE(std::string(fromStop ? "from stop" : "from a read") + (task ? ", task" : ", manual"));
            device = std::make_shared<FakeDevice>();
            build();
            engine->start();
            if (task)
                engine->startTimedRecording("timed", output("timed"), std::nullopt);
            else
                engine->startRecording(folder / "m.mra", "{}");
            streamAB(0, std::vector<double>(10, 1.0));
            if (fromStop) {
                // The fault is set before the stop and comes out of it, and engine->stop() must
                // not throw it on: it is reported in the snapshot.
                device->failStopWith(fault);
                engine->stop();
            } else {
                device->failReadWith(fault);
                ASSERT_TRUE(device->waitForReaderExit());
            }
            engine->waitForRecording();
            const EngineSnapshot snapshot = take(*engine);
            EXPECT_EQ(snapshot.error, fault);
            if (task) {
                EXPECT_EQ(snapshot.tasks.at("timed").state, TaskState::kFailed);
                // A task carries the fault text as it is; the manual recording puts a prefix
                // before it.
                EXPECT_EQ(snapshot.tasks.at("timed").message, fault);
            } else {
                EXPECT_EQ(snapshot.recording.state, RecordingState::kFailed);
                EXPECT_EQ(snapshot.recording.error, "Acquisition interrupted: " + fault);
            }
            engine.reset();
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
        }
    }
}

// A device's last frame, which only the bytes after it prove whole, comes
// out of the stop: the engine records it as the acquisition's last, in the
// manual file and in a task's, after the samples read before it.
TEST_F(EngineRecordingTest, TheBlocksTheStopVouchesForAreRecordedLast)
{
    for (const bool task : {false, true}) {
        SCOPED_TRACE(task ? "task" : "manual");
        device = std::make_shared<FakeDevice>();
        build();
        engine->start();
        if (task)
            engine->startTimedRecording("timed", output("timed"), std::nullopt);
        else
            engine->startRecording(folder / "m.mra", "{}");
        streamAB(0, std::vector<double>(10, 1.0));
        // These continue at index 10, right behind the streamed samples 0 to 9, and are handed
        // over by the stop, not by a push.
        device->setFinalBlocks({makeValueBlock("a", 10, std::vector<double>(10, 2.0), kTenHertz),
                                makeValueBlock("b", 10, std::vector<double>(10, -2.0), kTenHertz)});
        engine->stop();
        engine->waitForRecording();
        EXPECT_EQ(take(*engine).error, "");
        std::vector<std::filesystem::path> files;
        // The name depends on the kind of recording (m.mra or timed-1.mra), so take the only file
        // there is.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        const RecordingFile file = readRecording(files.front());
        EXPECT_TRUE(file.complete) << file.error;
        EXPECT_EQ(sampleTimes(file, "a"), tenthsFrom(0, 20));
        // Ten times 1.0 followed by ten times 2.0 shows that the final blocks were appended after
        // the earlier ones, not just that the times are complete.
        std::vector<double> values;
        for (const SampleBlockPtr& block : file.blocks)
            if (block->channelId == "a")
                for (std::uint64_t i = 0; i < block->size(); ++i)
                    values.push_back(block->rawAt(i));
        std::vector<double> expected(10, 1.0);
        expected.resize(20, 2.0);
        EXPECT_EQ(values, expected);
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }

}

// A raw channel whose "/voltage" companion the device computes from its own table.
ChannelList companionChannels(bool companionHasTable)
{
    ChannelDescriptor raw = makeChannel("c", "dev", kTenHertz);
    raw.scale.voltageInput = true;
    ChannelDescriptor voltage = makeChannel("c/voltage", "dev", kTenHertz);
    voltage.calculated = true;
    voltage.deviceCalculated = true;
    voltage.deviceElectricalByChop = true;
    if (companionHasTable) {
        DeviceElectricalProfile profile;
        profile.gain = raw.gain;
        profile.chop = true;
        profile.points = {{-1000.0, -10.0}, {1000.0, 10.0}};
        voltage.deviceElectrical = profile;
    }
    return {raw, voltage, makeChannel("a", "dev", kTenHertz)};
}

// The raw block and its companion as the device delivers them.
std::pair<SampleBlockPtr, SampleBlockPtr> rawWithCompanion(const ChannelList& channels, std::uint64_t start)
{
    auto raw = std::make_shared<SampleBlock>(*makeRawBlock("c", start, {1, 2, 3, 4}, kTenHertz));
    ChannelDescriptor withTable = channels[1];
    // When the channel has no table, one is put into a local copy just to compute the block. The
    // engine's own channel list stays without it, so it cannot repeat the calculation.
    if (!withTable.deviceElectrical) {
        DeviceElectricalProfile profile;
        profile.gain = channels[0].gain;
        profile.points = {{-1000.0, -10.0}, {1000.0, 10.0}};
        withTable.deviceElectrical = profile;
    }
    SampleBlockPtr companion = reconstructElectricalVoltage(*raw, channels[0], withTable);
    if (!companion)
        throw std::logic_error("companion not rebuilt");
    raw->companion = companion;
    return {raw, companion};
}

TEST_F(EngineRecordingTest, ReproducibleCompanionsAreLeftOutOfTheManualFile)
{
    struct Case {
        const char* name;
        bool companionHasTable;
        std::string metadata;
        bool separated;
        bool companionStored;
    };
    // The companion is left out only when three things hold together: its channel has a table, the
    // metadata contains deviceElectrical so a reader could rebuild it, and its block comes
    // directly after the raw one. The last three cases break one condition each.
    const std::vector<Case> cases{
        {"rebuilt from its table", true, R"({"channels":[{"deviceElectrical":{}}]})", false, false},
        {"metadata without tables", true, R"({"channels":[]})", false, true},
        {"separated from its partner", true, R"({"channels":[{"deviceElectrical":{}}]})", true, true},
        {"no table of its own", false, R"({"channels":[{"deviceElectrical":{}}]})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelList channels = companionChannels(c.companionHasTable);
        build(channels);
        engine->start();
        engine->startRecording(folder / "m.mra", c.metadata);
        const auto [raw, companion] = rawWithCompanion(channels, 0);
        SampleBlocks batch{raw, companion};
        if (c.separated)
            batch = {raw, makeValueBlock("a", 0, {0.0}, kTenHertz), companion};
        push(batch);
        engine->stopRecording();
        engine->waitForRecording();
        const RecordingFile file = readRecording(folder / "m.mra");
        EXPECT_TRUE(file.complete) << file.error;
        EXPECT_EQ(sampleTimes(file, "c").size(), 4u);
        EXPECT_EQ(sampleTimes(file, "c/voltage").size(), c.companionStored ? 4u : 0u);
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// From the block whose companion the table no longer rebuilds (a clipped
// code, say) the companion is written; it must follow its own block, which
// had already been merged behind the blocks whose companions were left out.
TEST_F(EngineRecordingTest, ACompanionThatStopsBeingRebuiltFollowsItsOwnBlock)
{
    const ChannelList channels = companionChannels(true);
    build(channels);
    engine->start();
    engine->startRecording(folder / "m.mra", R"({"channels":[{"deviceElectrical":{}}]})");
    // Two blocks whose companions are rebuilt and left out; their raw samples 0 to 7 can be merged
    // into one block.
    for (std::uint64_t start : {0, 4}) {
        const auto [raw, companion] = rawWithCompanion(channels, start);
        push(SampleBlocks{raw, companion});
    }
    const auto [rebuiltRaw, rebuilt] = rawWithCompanion(channels, 8);
    auto delivered = std::make_shared<SampleBlock>(*rebuilt);
    std::get<ValueSamples>(delivered->samples)[0] += 1.0; // not what the table gives
    auto raw = std::make_shared<SampleBlock>(*rebuiltRaw);
    raw->companion = delivered;
    push(SampleBlocks{raw, delivered});
    engine->stopRecording();
    engine->waitForRecording();

    const RecordingFile file = readRecording(folder / "m.mra");
    ASSERT_TRUE(file.complete) << file.error;
    EXPECT_EQ(sampleTimes(file, "c").size(), 12u);
    // The size of the list stands for not found; the assertions after the loop rule that out and
    // make sure a block exists before the companion.
    std::size_t voltage = file.blocks.size();
    for (std::size_t i = 0; i < file.blocks.size(); ++i)
        if (file.blocks[i]->channelId == "c/voltage")
            voltage = i;
    ASSERT_LT(voltage, file.blocks.size());
    ASSERT_GT(voltage, 0u);
    // Had the raw block stayed merged with the earlier ones, this would start at 0 instead of 8
    // and the companion would no longer sit beside a block of the same range.
    const SampleBlock& partner = *file.blocks[voltage - 1];
    EXPECT_EQ(partner.channelId, "c");
    EXPECT_EQ(partner.startIndex, 8u);
    EXPECT_EQ(partner.size(), 4u);
    EXPECT_EQ(std::get<ValueSamples>(file.blocks[voltage]->samples), std::get<ValueSamples>(delivered->samples));
}


// A second start that the writer refuses while it still records leaves the
// running file's companions as its own metadata has them.
TEST_F(EngineRecordingTest, ARefusedStartKeepsTheRunningFilesCompanions)
{
    struct Case {
        const char* name;
        std::string running;
        std::string refused;
        std::size_t companionSamples;
    };
    const std::string withTables = R"({"channels":[{"deviceElectrical":{}}]})";
    const std::string withoutTables = R"({"channels":[]})";
    // Two blocks of 4 are pushed, one before and one after the refused start. If the refused
    // metadata took effect, the second block would be treated the other way and the count would be
    // 4 in both cases.
    const std::vector<Case> cases{
        {"file without tables", withoutTables, withTables, 8},
        {"file with tables", withTables, withoutTables, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelList channels = companionChannels(true);
        build(channels);
        engine->start();
        engine->startRecording(folder / "m.mra", c.running);
        const auto [raw, companion] = rawWithCompanion(channels, 0);
        push(SampleBlocks{raw, companion});
        EXPECT_EQ(failureText([&] { engine->startRecording(folder / "n.mra", c.refused); }),
                  "Recording already active");
        const auto [laterRaw, laterCompanion] = rawWithCompanion(channels, 4);
        push(SampleBlocks{laterRaw, laterCompanion});
        engine->stopRecording();
        engine->waitForRecording();
        const RecordingFile file = readRecording(folder / "m.mra");
        EXPECT_TRUE(file.complete) << file.error;
        EXPECT_EQ(sampleTimes(file, "c").size(), 8u);
        EXPECT_EQ(sampleTimes(file, "c/voltage").size(), c.companionSamples);
        engine.reset();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

} // namespace
} // namespace mirast
