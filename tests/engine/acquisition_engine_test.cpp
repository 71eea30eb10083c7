/*
 * Drives the acquisition engine with scripted sources and checks what its snapshots report. Blocks
 * of samples are pushed into a fake device, the engine's worker reads and checks them, and a poll
 * through take() returns readings, plot points, spectrum, capture state and error text. The
 * fixture shares the device and a fake clock with the engine, so a test decides when data arrives
 * and how time passes. Tests push, wait until the worker has handled the batch, and then poll;
 * without the wait the poll would race the worker. The last two tests run the simulator instead.
 */
#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "core/amplitude_spectrum.h"
#include "core/simulator.h"
#include "core/source_group.h"
#include "support/fake_data_source.h"
#include "support/fake_steady_clock.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mirast {
namespace {

using testing::channelOf;
using testing::FakeDevice;
using testing::FakeSteadyClock;
using testing::makeChannel;
using testing::makeRawBlock;
using testing::makeValueBlock;
using testing::ThreadedFakeSource;
using namespace std::chrono_literals;

// A rate is a fraction, samples over seconds: 4800 samples make one second at k4800, and
// neighbouring samples at k10 are 0.1 s apart. The expected times and counts below are worked out
// from these two rates.
constexpr SampleRate k4800{4800, 1};
constexpr SampleRate k10{10, 1};

// Gathers the arguments of one poll with defaults, so that a test names just the settings it cares
// about. The setters return the object itself for chaining; on a temporary View() the result must
// be copied or used within the same statement, because a reference kept to it would dangle.
struct View {
    std::string spectrumChannel;
    double displaySeconds = 10.0;
    bool whole = false;
    PlotDisplayType type = PlotDisplayType::raw;
    double statisticsSeconds = 0.1;
    std::vector<std::string> displayed;
    std::vector<PlotRequest> requests;
    bool spectrum = false;
    SpectrumResolution resolution = SpectrumResolution::highResolution;

    View& seconds(double v)
    {
        displaySeconds = v;
        return *this;
    }
    View& statistics(double v)
    {
        statisticsSeconds = v;
        return *this;
    }
    View& shown(std::vector<std::string> ids)
    {
        displayed = std::move(ids);
        return *this;
    }
    View& plots(std::vector<PlotRequest> r)
    {
        requests = std::move(r);
        return *this;
    }
    // Choosing a channel also switches the spectrum on. A test that wants the channel kept but no
    // spectrum has to clear the spectrum field afterwards.
    View& spectrumOf(std::string id)
    {
        spectrumChannel = std::move(id);
        spectrum = true;
        return *this;
    }
};

// The one place where a View is spread over the positional arguments of snapshot(), so a change of
// that signature is made here. Without a View no channel is displayed and no spectrum is asked
// for, which is enough for counters, errors and capture state.
EngineSnapshot take(const AcquisitionEngine& engine, const View& v = {})
{
    return engine.snapshot(v.spectrumChannel, v.displaySeconds, v.whole, v.type, v.statisticsSeconds, v.displayed,
                           v.requests, v.spectrum, v.resolution);
}

// An engine over a device-like source whose batches the test pushes.
class EngineTest : public ::testing::Test {
protected:
    // The source is handed to the engine for good, but the device behind it is shared, so the test
    // can still push data and count stops. The device is read at this moment: a test that wants a
    // fresh one must replace it before calling build().
    void build(ChannelList channels)
    {
        auto source = std::make_unique<ThreadedFakeSource>(std::move(channels), device);
        engine = std::make_unique<AcquisitionEngine>(std::move(source), clock.function());
    }

    // Returns once the worker has handled every batch pushed so far.
    void push(SampleBlocks batch) { ASSERT_TRUE(device->pushAndWaitHandled(std::move(batch))); }

    // Pushes a batch that ends the acquisition and waits for the worker's end.
    void pushFatal(SampleBlocks batch)
    {
        // Waits for the reader to leave rather than for the batch to be handled, since the worker
        // ends on this batch. The assertion returns from this helper only; the calling test goes
        // on and reports the failure together with its own checks.
        device->push(std::move(batch));
        ASSERT_TRUE(device->waitForReaderExit());
    }

    // A step of 40 ms is longer than the 33 ms that must lie between two publications, so the
    // interval never holds back new data in these tests. Tests about timing set the step to zero
    // and move the clock by hand. Members are destroyed in reverse order, so the engine goes
    // before the clock it reads.
    FakeSteadyClock clock{40ms}; // every reading is one publication interval later
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::unique_ptr<AcquisitionEngine> engine;
};

// The limit applies to the input before scaling, in both directions. With limit 5, codes 6 and -7
// count as outside the range even where the scale turns them into 2.0 and -4.5.
ChannelDescriptor voltageChannel(const std::string& id, SampleRate rate, double limit)
{
    ChannelDescriptor channel = makeChannel(id, "dev", rate);
    channel.input = InputKind::voltage;
    channel.voltageLimit = limit;
    return channel;
}

// A channel whose values the device itself computes. It differs from a plain calculated channel in
// that a capture may use it, while a formula channel is refused; non-finite samples are accepted
// and counted instead of ending the acquisition.
ChannelDescriptor deviceVoltageChannel(const std::string& id, SampleRate rate)
{
    ChannelDescriptor channel = makeChannel(id, "dev", rate);
    channel.calculated = true;
    channel.deviceCalculated = true;
    return channel;
}

TEST(AcquisitionEngineLifecycle, ConstructionNeedsSourceAndPublishesIds)
{
    try {
        AcquisitionEngine engine(nullptr);
        FAIL() << "accepted an empty source";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Data source is required");
    }
    AcquisitionEngine engine(
        std::make_unique<testing::FakeDataSource>(ChannelList{makeChannel("a"), makeChannel("b")}));
    const EngineSnapshot s = take(engine);
    // An elapsed time of -1 means that no acquisition has run yet, which keeps it apart from a run
    // that has just begun at 0. The channel list is there from construction, with zero counts.
    EXPECT_EQ(s.elapsed, -1.0);
    EXPECT_FALSE(s.running);
    ASSERT_EQ(s.channels.size(), 2u);
    EXPECT_EQ(s.channels[0].id, "a");
    EXPECT_EQ(s.channels[1].id, "b");
    EXPECT_EQ(s.channels[0].sampleCount, 0u);
    EXPECT_EQ(engine.channels().size(), 2u);
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Volatile, because a compiler may drop a malloc whose block is merely freed again, and then the
// threshold would never move. The test is left out under the sanitizers, which bring their own
// allocator, so glibc's heap figures would say nothing about it.
void* volatile freedBlock = nullptr;

// A poll of the largest snapshot allocates and frees about 5 MB; had the heap
// handed that back to the kernel, the next poll would fault every page in again.
TEST(AcquisitionEngineLifecycle, MemoryFreedByAPollStaysForTheNext)
{
    // Freeing a 2 MiB block makes glibc's own top-of-heap threshold 4 MiB,
    // below the size of the copy.
    freedBlock = std::malloc(std::size_t{2} << 20);
    ASSERT_NE(freedBlock, nullptr);
    std::free(freedBlock);
    // The engine is constructed after the threshold has moved and is not polled. The vectors below
    // take the place of a poll's memory, so what keeps the heap has to be in effect once the
    // constructor is done.
    AcquisitionEngine engine(std::make_unique<testing::FakeDataSource>(ChannelList{makeChannel("a")}));

    std::vector<std::vector<PlotPoint>> copy;
    for (std::size_t i = 0; i < AcquisitionEngine::kMaxDisplayedChannels * AcquisitionEngine::kMaxPlotRequests; ++i)
        copy.emplace_back(kMaxPlotPoints);
    // arena counts the bytes glibc has obtained for its heap, whether in use or free. It falls
    // only when memory goes back to the kernel, so an unchanged figure after the vectors are gone
    // shows that the pages stayed.
    const std::size_t held = mallinfo2().arena;
    copy.clear();
    copy.shrink_to_fit();
    EXPECT_GE(mallinfo2().arena, held);
}
#endif

TEST(AcquisitionEngineLifecycle, StopAndInterruptOnAnEngineThatNeverRan)
{
    auto source = std::make_unique<testing::FakeDataSource>(ChannelList{makeChannel("a")});
    // Taken before the move, because the unique pointer is empty afterwards. The raw pointer stays
    // valid as long as the engine owns the source.
    auto* fake = source.get();
    AcquisitionEngine engine(std::move(source));
    engine.stop();
    EXPECT_EQ(fake->startCount(), 0);
    EXPECT_EQ(take(engine).elapsed, -1.0);
    try {
        engine.interrupt("");
        FAIL() << "accepted an empty reason";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Interruption reason is required");
    }
    // An interruption is recorded even when nothing is running, so a poll shows the reason on an
    // engine that was never started.
    engine.interrupt("系统休眠");
    const EngineSnapshot s = take(engine);
    EXPECT_EQ(s.error, "系统休眠");
    EXPECT_FALSE(s.running);
}

TEST(AcquisitionEngineSnapshot, ArgumentLimits)
{
    AcquisitionEngine engine(std::make_unique<testing::FakeDataSource>(ChannelList{makeChannel("a")}));
    const std::string display = "Display window must be between 0.1 and 60 seconds";
    const std::string statistics = "Statistics window must be between 0.001 and 60 seconds";
    const std::string tooMany = "最多同时显示16个通道";
    const std::string windows = "Invalid plot windows";
    // The ids are copies of the same one, so the limit of 16 counts entries, not distinct
    // channels.
    const auto ids = [](std::size_t n) { return std::vector<std::string>(n, "a"); };
    const auto requests = [](std::size_t n, double w) { return std::vector<PlotRequest>(n, {{"a"}, w}); };
    // NaN compares false with both bounds. A check written as "too small or too large" would let
    // it through, so it has cases of its own.
    const double nan = std::nan("");
    struct Case {
        const char* name;
        View view;
        std::string error; // empty = accepted
    };
    // Both ends of a range are tested from either side. A plot window of 0 is accepted although
    // 0.05 is too short, so 0 is a value with its own meaning and not the low end of the range.
    // Where two arguments are wrong at once, the display window is reported.
    const std::vector<Case> cases = {
        {"display 0.1", View().seconds(0.1), ""},
        {"display 60", View().seconds(60.0), ""},
        {"display 0.09", View().seconds(0.09), display},
        {"display 60.01", View().seconds(60.01), display},
        {"display NaN", View().seconds(nan), display},
        {"statistics 0.001", View().statistics(0.001), ""},
        {"statistics 0.0009", View().statistics(0.0009), statistics},
        {"statistics 60.5", View().statistics(60.5), statistics},
        {"display checked first", View().seconds(0.0).statistics(0.0), display},
        {"16 displayed", View().shown(ids(16)), ""},
        {"17 displayed", View().shown(ids(17)), tooMany},
        {"8 requests", View().plots(requests(8, 1.0)), ""},
        {"9 requests", View().plots(requests(9, 1.0)), windows},
        {"window 0", View().plots(requests(1, 0.0)), ""},
        {"window 0.1", View().plots(requests(1, 0.1)), ""},
        {"window 0.05", View().plots(requests(1, 0.05)), windows},
        {"window -1", View().plots(requests(1, -1.0)), windows},
        {"window 61", View().plots(requests(1, 61.0)), windows},
        {"window NaN", View().plots(requests(1, nan)), windows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            take(engine, c.view);
            // Reached when the poll was accepted, so an expected text here is a failure. In the
            // other direction, a refusal of a case meant to be accepted fails in the handler, as
            // its text is not empty.
            EXPECT_TRUE(c.error.empty());
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

// Every check of a block ends the acquisition with its own text.
TEST_F(EngineTest, BlockChecksEndTheAcquisitionWithTheirText)
{
    const double nan = std::nan("");
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Copies the block to set its time anchor before it is shared. The two-sample blocks start at
    // index 0 and 2, which is seamless, so the index check passes and the time check alone can
    // refuse the second one.
    const auto anchored = [](std::uint64_t start, double anchor) {
        auto block = std::make_shared<SampleBlock>(*makeRawBlock("a", start, {1, 2}, k4800));
        block->timeAnchor = anchor;
        return SampleBlockPtr(block);
    };
    struct Case {
        const char* name;
        std::vector<SampleBlocks> batches; // the last one fails
        std::string error;
    };
    // In the overflow case two samples starting at the largest index but one would put the end
    // index past the type's range, where it wraps to 0. In the backwards case the first block
    // covers indices 0 to 2, so a start at 2 repeats a sample; a start beyond 3 would instead
    // count as missing samples.
    const std::vector<Case> cases = {
        {"empty pointer", {{nullptr}}, "Invalid sample block"},
        {"no samples", {{makeRawBlock("a", 0, {}, k4800)}}, "Invalid sample block"},
        {"index overflow", {{makeRawBlock("a", max - 1, {1, 2}, k4800)}}, "Invalid sample block"},
        {"unknown channel",
         {{makeRawBlock("x", 0, {1}, k4800)}},
         "Source channel/rate differs from configuration snapshot"},
        {"other rate", {{makeRawBlock("a", 0, {1}, k10)}}, "Source channel/rate differs from configuration snapshot"},
        {"index backwards",
         {{makeRawBlock("a", 0, {1, 2, 3}, k4800)}, {makeRawBlock("a", 2, {4}, k4800)}},
         "Source sample index went backwards"},
        {"time repeated", {{anchored(0, 1.0)}, {anchored(2, 1.0)}}, "Source sample time went backwards or repeated"},
        {"time backwards", {{anchored(0, 1.0)}, {anchored(2, 0.5)}}, "Source sample time went backwards or repeated"},
        {"non-finite raw-scaled value", {{makeValueBlock("a", 0, {1.0, nan}, k4800)}}, "Non-finite sample"},
        {"bad block after good ones in one batch",
         {{makeRawBlock("a", 0, {1}, k4800), makeRawBlock("x", 0, {1}, k4800)}},
         "Source channel/rate differs from configuration snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build({makeChannel("a", "dev", k4800)});
        engine->start();
        // Pushes the batches that must be accepted, leaving the last one for pushFatal(). For a
        // case with a single batch the loop does nothing.
        for (std::size_t i = 0; i + 1 < c.batches.size(); ++i)
            push(c.batches[i]);
        pushFatal(c.batches.back());
        const EngineSnapshot s = take(*engine);
        EXPECT_EQ(s.error, c.error);
        EXPECT_FALSE(s.running);
        // The worker has stopped the source itself after the failure; the test never calls stop().
        // The count is exact because each case has a device of its own.
        EXPECT_EQ(device->stops(), 1);
        // Ends the old engine before the next case replaces the device. Without this, build()
        // would construct the new engine while the previous one still existed, since the
        // assignment destroys the old one last.
        engine.reset();
    }
}

TEST_F(EngineTest, SourceFailuresBecomeTheErrorAndTheFirstWins)
{
    struct Case {
        const char* name;
        std::string startError, readError, stopError;
        std::string expected;
    };
    // start() does not throw when the source cannot be started; the failure shows up as the error
    // of the next snapshot. When reading and stopping both fail, the read error came first and is
    // kept, because the later one is just a consequence of tearing down.
    const std::vector<Case> cases = {
        {"start fails", "端口打不开", "", "", "端口打不开"},
        {"read fails", "", "设备已断开", "", "设备已断开"},
        // A source failing in stop() (a device unplugged) must not take the
        // program down; its text becomes the error when it is the first one.
        {"stop fails alone", "", "", "stop failed", "stop failed"},
        {"read and stop fail", "", "设备已断开", "stop failed", "设备已断开"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        if (!c.startError.empty())
            device->failStartWith(c.startError);
        if (!c.stopError.empty())
            device->failStopWith(c.stopError);
        build({makeChannel("a", "dev", k4800)});
        engine->start();
        if (!c.readError.empty()) {
            device->failReadWith(c.readError);
            ASSERT_TRUE(device->waitForReaderExit());
        } else if (c.startError.empty()) {
            push({makeRawBlock("a", 0, {1, 2}, k4800)});
        }
        engine->stop();
        // One acquisition stops its source exactly once, also when the start failed, and also when
        // the worker ended by itself before stop() was called.
        EXPECT_EQ(device->stops(), 1);
        const EngineSnapshot s = take(*engine);
        EXPECT_EQ(s.error, c.expected);
        EXPECT_FALSE(s.running);
        engine.reset();
    }
}

TEST_F(EngineTest, FailingStopLeavesTheEngineReadyForTheNextStart)
{
    device->failStopWith("USB 设备已拔出");
    build({makeChannel("a", "dev", k4800)});
    engine->start();
    push({makeRawBlock("a", 0, {1, 2}, k4800)});
    engine->stop();
    EXPECT_EQ(take(*engine).error, "USB 设备已拔出");
    engine->start();
    EXPECT_EQ(take(*engine).error, "");
    // Index 0 comes a second time and is accepted, because the index check begins anew with each
    // start. The count of 1 shows that the two samples of the first run are not carried over.
    push({makeRawBlock("a", 0, {5}, k4800)});
    EXPECT_EQ(channelOf(take(*engine), "a").sampleCount, 1u);
    engine->stop();
}

TEST_F(EngineTest, InterruptReplacesTheErrorAndStartClearsIt)
{
    device->failStopWith("stop failed");
    build({makeChannel("a", "dev", k4800)});
    engine->start();
    push({makeRawBlock("a", 0, {1, 2}, k4800)});
    EXPECT_THROW(engine->start(), std::logic_error);
    // The device is set to fail in stop(), so this interruption produces a second error while it
    // tears the run down. The given reason has to survive that.
    engine->interrupt("计算机进入睡眠");
    EngineSnapshot s = take(*engine);
    EXPECT_EQ(s.error, "计算机进入睡眠"); // the later stop failure does not replace it
    EXPECT_FALSE(s.running);
    EXPECT_GT(s.elapsed, 0.0);
    const double frozen = s.elapsed;
    // The fake clock moves 40 ms with each reading, so two equal values prove that the elapsed
    // time was fixed at the end of the run and is not computed at the poll.
    EXPECT_EQ(take(*engine).elapsed, frozen);

    // Unlike source failures, where the first one wins, an explicit interruption replaces whatever
    // error is there, even on a stopped engine.
    engine->interrupt("second");
    EXPECT_EQ(take(*engine).error, "second");
    engine->start();
    s = take(*engine);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(channelOf(s, "a").sampleCount, 0u); // display history discarded
    engine->stop();
}

TEST_F(EngineTest, StartWhileRunningIsRefused)
{
    build({makeChannel("a", "dev", k4800)});
    engine->start();
    try {
        engine->start();
        FAIL() << "started twice";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Acquisition already running");
    }
    EXPECT_TRUE(take(*engine).running);
    engine->stop();
    EXPECT_FALSE(take(*engine).running);
}

// A block fails at its first non-finite sample; what came before it stays
// in the display history, as it would had the block stopped there.
TEST_F(EngineTest, SamplesBeforeAFailingSampleAreKept)
{
    build({makeChannel("a", "dev", k4800)});
    engine->start();
    // The NaN is the third of four samples. The first two are kept as value, maximum and points,
    // and the 4.0 behind it is never taken in, though it is finite.
    pushFatal({makeValueBlock("a", 0, {1.0, 2.0, std::nan(""), 4.0}, k4800)});
    const EngineSnapshot s = take(*engine, View().shown({"a"}).plots({{{"a"}, 1.0}}));
    EXPECT_EQ(s.error, "Non-finite sample");
    const ChannelSnapshot& a = channelOf(s, "a");
    EXPECT_EQ(a.value, 2.0);
    EXPECT_EQ(a.max, 2.0);
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_EQ(a.points[0].value, 1.0);
}

TEST_F(EngineTest, SnapshotCarriesReadingsAndPlotDataOfDisplayedChannels)
{
    build({makeChannel("a", "dev", k4800), makeChannel("b", "dev", k4800)});
    engine->start();
    push({makeRawBlock("a", 0, {10, 20, 30}, k4800), makeRawBlock("b", 0, {7}, k4800)});
    // Channel a has delivered indices 0 to 2, so a block starting at 4 leaves index 3 missing.
    // That gives 4 samples received, 1 missing and a gap on the last point. The channel's flags
    // still hold just kSimulated, so the jump is not reported there.
    push({makeRawBlock("a", 4, {40}, k4800, BlockFlag::kSimulated)});
    const View view = View().shown({"a"}).plots({{{"a"}, 1.0}});
    const EngineSnapshot s = take(*engine, view);
    EXPECT_TRUE(s.running);
    EXPECT_GT(s.elapsed, 0.0);
    const ChannelSnapshot& a = channelOf(s, "a");
    EXPECT_EQ(a.sampleCount, 4u);
    EXPECT_EQ(a.missingSamples, 1u);
    EXPECT_EQ(a.value, 40.0);
    EXPECT_EQ(a.flags, BlockFlag::kSimulated);
    EXPECT_EQ(a.min, 10.0);
    EXPECT_EQ(a.max, 40.0);
    EXPECT_EQ(a.points.size(), 4u);
    EXPECT_TRUE(a.points.back().gap);
    const ChannelSnapshot& b = channelOf(s, "b");
    EXPECT_EQ(b.value, 7.0);
    // Channel b is not among the displayed ones: its readings are filled in, but its points stay
    // empty.
    EXPECT_TRUE(b.points.empty());

    engine->stop();
    const EngineSnapshot after = take(*engine, view);
    EXPECT_FALSE(after.running);
    EXPECT_EQ(channelOf(after, "a").sampleCount, 4u); // the last picture stays
}

TEST_F(EngineTest, PlotRequestsGiveOneSeriesPerDistinctWindow)
{
    build({makeChannel("a", "dev", k4800), makeChannel("b", "dev", k4800)});
    engine->start();
    push({makeRawBlock("a", 0, {1, 2, 3, 4}, k4800), makeRawBlock("b", 0, {1, 2}, k4800)});
    // Channel a asks for 1 s twice and for 5 s once. The repeated window adds nothing, and series
    // lists just the 5 s one. Channel b has the 1 s window alone and therefore no series.
    const View view = View().shown({"a", "b"}).plots({{{"a"}, 1.0}, {{"a", "b"}, 1.0}, {{"a"}, 5.0}});
    const EngineSnapshot s = take(*engine, view);
    const ChannelSnapshot& a = channelOf(s, "a");
    EXPECT_EQ(a.points.size(), 4u);
    ASSERT_EQ(a.series.size(), 1u);
    EXPECT_EQ(a.series[0].window, 5.0);
    EXPECT_TRUE(channelOf(s, "b").series.empty());
    engine->stop();
}

// Compares the bit patterns instead of using ==, which calls two NaNs unequal and treats 0.0 and
// -0.0 as equal. The comparison of serial and pooled results needs both told apart correctly.
bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expectSamePoints(const std::vector<PlotPoint>& a, const std::vector<PlotPoint>& b, const std::string& where)
{
    // The size is asserted first, because the loop indexes both vectors by the length of the
    // first. An assertion in the loop ends the helper at the first differing point, so one
    // difference does not flood the output.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(sameBits(a[i].t, b[i].t) && sameBits(a[i].value, b[i].value) && a[i].gap == b[i].gap &&
                    a[i].flag == b[i].flag)
            << where << " point " << i;
}

// Expects the channels in the same order in both snapshots and compares them by position. The size
// assertions guard the indexing; the remaining checks go on after a difference, so that one run
// shows which readings are affected.
void expectSameChannels(const EngineSnapshot& serial, const EngineSnapshot& pooled)
{
    ASSERT_EQ(serial.channels.size(), pooled.channels.size());
    for (std::size_t c = 0; c < serial.channels.size(); ++c) {
        const ChannelSnapshot& a = serial.channels[c];
        const ChannelSnapshot& b = pooled.channels[c];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.sampleCount, b.sampleCount) << a.id;
        EXPECT_EQ(a.missingSamples, b.missingSamples) << a.id;
        EXPECT_EQ(a.nonFiniteSamples, b.nonFiniteSamples) << a.id;
        EXPECT_EQ(a.flags, b.flags) << a.id;
        EXPECT_EQ(a.status, b.status) << a.id;
        EXPECT_EQ(a.outsideRange, b.outsideRange) << a.id;
        const std::vector<double> readingsA{a.value, a.min, a.max, a.mean, a.rms, a.raw, a.overallMin,
                                            a.overallMax, a.std, a.time, a.sampleInterval, a.bucketSeconds};
        const std::vector<double> readingsB{b.value, b.min, b.max, b.mean, b.rms, b.raw, b.overallMin,
                                            b.overallMax, b.std, b.time, b.sampleInterval, b.bucketSeconds};
        for (std::size_t i = 0; i < readingsA.size(); ++i)
            EXPECT_TRUE(sameBits(readingsA[i], readingsB[i])) << a.id << " reading " << i;
        expectSamePoints(a.points, b.points, a.id);
        ASSERT_EQ(a.series.size(), b.series.size()) << a.id;
        for (std::size_t s = 0; s < a.series.size(); ++s) {
            EXPECT_TRUE(sameBits(a.series[s].window, b.series[s].window)) << a.id;
            EXPECT_TRUE(sameBits(a.series[s].bucketSeconds, b.series[s].bucketSeconds)) << a.id;
            expectSamePoints(a.series[s].points, b.series[s].points, a.id + " series " + std::to_string(s));
        }
    }
}

// Six seconds of six channels with lost samples, non-finite values and
// readings outside the input, so that every window has bins, gaps and marks.
void feedSixSeconds(const std::function<void(SampleBlocks)>& push)
{
    constexpr std::uint64_t kSecond = 4800;
    for (std::uint64_t second = 0; second < 6; ++second) {
        SampleBlocks batch;
        for (const char* id : {"a", "b", "c", "d", "v"}) {
            RawSamples codes(kSecond);
            for (std::size_t i = 0; i < codes.size(); ++i)
                codes[i] = static_cast<std::int32_t>(1000.0 * std::sin(0.001 * static_cast<double>(i * (id[0] - 'a' + 1))) +
                                                      (i % 977 == 0 ? 4'000'000 : 0));
            // Channel b loses the first tenth of every other second.
            const std::uint64_t skip = id[0] == 'b' && second % 2 == 1 ? kSecond / 10 : 0;
            // Erasing the first 480 codes and raising the start index by the same 480 leaves the
            // remaining codes at their true indices. The engine sees a jump at seconds 1, 3 and 5,
            // not a shifted signal.
            codes.erase(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(skip));
            batch.push_back(makeRawBlock(id, second * kSecond + skip, std::move(codes), k4800));
        }
        ValueSamples values(kSecond);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = i % 1500 < 40 ? std::nan("") : std::cos(0.002 * static_cast<double>(i));
        // The values contain runs of 40 NaNs every 1500 samples, which is 4 runs or 160 non-finite
        // samples in each second. The channel has to be a calculated one, otherwise the first of
        // them would end the acquisition.
        batch.push_back(makeValueBlock("x/voltage", second * kSecond, std::move(values), k4800));
        push(std::move(batch));
    }
}

TEST_F(EngineTest, PublishingOnHelperThreadsEqualsTheSerialPublication)
{
    ChannelDescriptor scaled = makeChannel("v", "dev", k4800);
    scaled.scale.voltageInput = true;
    scaled.scale.valid = true;
    build({makeChannel("a", "dev", k4800), makeChannel("b", "dev", k4800), makeChannel("c", "dev", k4800),
           makeChannel("d", "dev", k4800), scaled, deviceVoltageChannel("x/voltage", k4800)});
    engine->start();
    feedSixSeconds([&](SampleBlocks batch) { push(std::move(batch)); });
    // Stopping before the comparison fixes the history. Both polls then work on the same samples,
    // and a difference can only come from the way they were published.
    engine->stop();

    const std::vector<std::string> all{"a", "b", "c", "d", "v", "x/voltage"};
    for (const PlotDisplayType type : {PlotDisplayType::raw, PlotDisplayType::mean, PlotDisplayType::max}) {
        // The windows run from 0.25 s to 60 s over six seconds of data, with 0 as a special value,
        // so some cover a part of the history and others more than there is. The channels are
        // mixed over the requests to give them different numbers of series.
        View view = View().shown(all).plots({{{"a", "b", "v"}, 0.25},
                                             {{"a", "c", "x/voltage"}, 1.0},
                                             {{"b", "d", "x/voltage"}, 5.0},
                                             {{"a", "d", "v", "x/voltage"}, 0.0},
                                             {{"c", "b"}, 10.0},
                                             {{"a", "x/voltage"}, 60.0}});
        view.type = type;
        View other = view;
        other.displaySeconds = 11.0;
        std::vector<EngineSnapshot> taken;
        // Zero helpers gives the serial publication that serves as the reference, and three gives
        // the pooled one. The order matters to the reader of a failure: taken[0] is always the
        // serial result.
        for (const std::size_t helpers : {0u, 3u}) {
            engine->setPublishHelpers(helpers, std::chrono::nanoseconds(0));
            take(*engine, other); // a change of settings makes the next poll publish anew
            taken.push_back(take(*engine, view));
        }
        EXPECT_EQ(taken[0].error, "");
        // These two checks make sure the comparison has something to compare: an empty series or a
        // feed without non-finite values would also be equal on both sides.
        EXPECT_FALSE(channelOf(taken[0], "b").series.empty());
        EXPECT_GT(channelOf(taken[0], "x/voltage").nonFiniteSamples, 0u);
        expectSameChannels(taken[0], taken[1]);
    }
}

TEST_F(EngineTest, NonFiniteSamplesAreAcceptedOnCalculatedAndVoltageScaledChannels)
{
    ChannelDescriptor scaled = makeChannel("v", "dev", k4800);
    scaled.scale.voltageInput = true;
    scaled.scale.valid = true;
    ChannelDescriptor computed = deviceVoltageChannel("a/voltage", k4800);
    build({scaled, computed});
    engine->start();
    // No companion: the voltage input is missing for every sample.
    push({makeRawBlock("v", 0, {1, 2}, k4800), makeValueBlock("a/voltage", 0, {std::nan(""), 3.0}, k4800)});
    const EngineSnapshot s = take(*engine);
    EXPECT_EQ(s.error, "");
    const ChannelSnapshot& v = channelOf(s, "v");
    // The two codes are finite, but the scale of this channel needs a voltage that never arrives,
    // so both results count as non-finite and the channel carries a warning. On a plain raw
    // channel a non-finite value ends the acquisition instead.
    EXPECT_EQ(v.nonFiniteSamples, 2u);
    EXPECT_EQ(v.flags, BlockFlag::kInvalidComputed);
    EXPECT_EQ(v.status, kElectricalVoltageWarning);
    const ChannelSnapshot& a = channelOf(s, "a/voltage");
    EXPECT_EQ(a.nonFiniteSamples, 1u);
    // The reading is the last finite value; the NaN before it is counted and leaves the status
    // empty.
    EXPECT_EQ(a.value, 3.0);
    EXPECT_EQ(a.status, "");
    engine->stop();
}

// Changes a copy, so the given block keeps its own timing. Sample i then has the time anchor + i *
// period: with 2.0 and 0.25 the times are 2.0, 2.25 and 2.5, whatever the nominal rate of the
// channel.
SampleBlockPtr withPeriod(const SampleBlockPtr& block, double period, double anchor)
{
    auto timed = std::make_shared<SampleBlock>(*block);
    timed->samplePeriod = period;
    timed->timeAnchor = anchor;
    return timed;
}

// Blocks that nobody observes take the worker's tight loop; what it makes of
// each sample is what the per-sample evaluation makes of it.
TEST_F(EngineTest, EverySampleIsScaledTimedAndRangeChecked)
{
    const double nan = std::nan("");
    ChannelDescriptor scaled = voltageChannel("v", k10, 5.0);
    scaled.scale.valid = true;
    scaled.scale.factor = 0.5;
    scaled.scale.offset = -1.0;
    ChannelDescriptor computed = makeChannel("c", "dev", k10);
    computed.calculated = true;
    // Divides an integer by 10 instead of adding up steps of 0.1, because the times are compared
    // exactly and a running sum would collect rounding errors.
    const auto at = [](int i) { return static_cast<double>(i) / 10.0; };
    struct Case {
        const char* name;
        SampleBlockPtr block;
        std::vector<PlotPoint> points;
        bool outside;
        std::uint64_t nonFinite;
    };
    // With factor 0.5 and offset -1 the codes 2, 6, -7 and 4 become 0, 2, -4.5 and 1. The marks
    // come from comparing the codes with the limit of 5, not the results. A NaN gives no point of
    // its own: the following sample keeps its time of 0.2 s and has its gap set.
    const std::vector<Case> cases = {
        {"codes through the line, beyond the input limit flagged",
         makeRawBlock("v", 0, {2, 6, -7, 4}, k10),
         {{at(0), 0.0, false, false}, {at(1), 2.0, false, true}, {at(2), -4.5, false, true}, {at(3), 1.0, false, false}},
         true,
         0},
        {"a value that is not finite breaks the line",
         makeValueBlock("c", 0, {1.0, nan, 3.0, 4.0}, k10),
         {{at(0), 1.0, false, false}, {at(2), 3.0, true, false}, {at(3), 4.0, false, false}},
         false,
         1},
        {"times from the block's period",
         withPeriod(makeValueBlock("c", 0, {1.0, 2.0, 3.0}, k10), 0.25, 2.0),
         {{2.0, 1.0, false, false}, {2.25, 2.0, false, false}, {2.5, 3.0, false, false}},
         false,
         0},
        {"a block over range marks every sample",
         makeValueBlock("c", 0, {1.0, 2.0}, k10, BlockFlag::kOutsideRange),
         {{at(0), 1.0, false, true}, {at(1), 2.0, false, true}},
         true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build({scaled, computed});
        engine->start();
        push({c.block});
        const std::string& id = c.block->channelId;
        // A one second window is longer than any of these blocks, so each finite sample appears as
        // its own point and the values can be compared one by one.
        const EngineSnapshot s = take(*engine, View().shown({id}).plots({{{id}, 1.0}}));
        EXPECT_EQ(s.error, "");
        const ChannelSnapshot& channel = channelOf(s, id);
        ASSERT_EQ(channel.points.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(channel.points[i].t, c.points[i].t);
            EXPECT_EQ(channel.points[i].value, c.points[i].value);
            EXPECT_EQ(channel.points[i].gap, c.points[i].gap);
            EXPECT_EQ(channel.points[i].flag, c.points[i].flag);
        }
        EXPECT_EQ(channel.outsideRange, c.outside);
        EXPECT_EQ(channel.nonFiniteSamples, c.nonFinite);
        engine.reset();
    }
}

// hz is the sampling rate; the tone itself is fixed at 600 Hz, which is 8 samples per period at
// 4800. The start index goes into the phase, so consecutive blocks join without a step.
std::vector<double> sine(std::uint64_t start, std::size_t n, double hz)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::sin(2.0 * std::numbers::pi * 600.0 * static_cast<double>(start + i) / hz);
    return v;
}

TEST_F(EngineTest, SpectrumFollowsItsSettingsAndTheValidRun)
{
    ChannelDescriptor a = makeChannel("a", "dev", k4800);
    a.calculated = true; // value samples, non-finite accepted
    ChannelDescriptor b = makeChannel("b", "dev", k4800);
    b.calculated = true;
    build({a, b});
    const std::uint64_t n = spectrumWindowSamples(k4800, SpectrumResolution::highResolution);
    const View view = View().spectrumOf("a");
    // Polled before the start, so the engine already knows which channel's spectrum is wanted when
    // the first samples arrive.
    take(*engine, view);
    engine->start();
    // The window needs n samples in an unbroken run. With n - 1 there is no spectrum, and the
    // single sample that follows completes it, so the limit is tested exactly.
    push({makeValueBlock("a", 0, sine(0, n - 1, 4800.0), k4800)});
    EXPECT_FALSE(take(*engine, view).spectrum); // one sample short
    push({makeValueBlock("a", n - 1, sine(n - 1, 1, 4800.0), k4800)});
    AmplitudeSpectrumPtr spectrum = take(*engine, view).spectrum;
    ASSERT_TRUE(spectrum);
    EXPECT_EQ(spectrum->windowSamples, n);

    // Another channel: the spectrum is dropped until that one has N samples.
    View other = view;
    other.spectrumChannel = "b";
    EXPECT_FALSE(take(*engine, other).spectrum);
    // Going back to channel a does not bring its spectrum back at once, although a has delivered a
    // full window. While the acquisition runs it appears after further data, here a block of 8
    // samples.
    EXPECT_TRUE(take(*engine, view).spectrum == nullptr);
    push({makeValueBlock("a", n, sine(n, 8, 4800.0), k4800)});
    ASSERT_TRUE(take(*engine, view).spectrum);

    // A non-finite sample starts a new run; older windows are withheld.
    push({makeValueBlock("a", n + 8, {std::nan("")}, k4800)});
    push({makeValueBlock("a", n + 9, sine(n + 9, 100, 4800.0), k4800)});
    EXPECT_FALSE(take(*engine, view).spectrum);
    // After the NaN at index n + 8 the new run holds 100 samples, which is too few. These n more
    // take it past a full window, and the spectrum is shown again. The start index n + 109 follows
    // on seamlessly, so no lost samples blur the result.
    push({makeValueBlock("a", n + 109, sine(n + 109, n, 4800.0), k4800)});
    EXPECT_TRUE(take(*engine, view).spectrum);

    View off = view;
    off.spectrum = false;
    EXPECT_FALSE(take(*engine, off).spectrum);
    engine->stop();
}

// An ended acquisition keeps its last picture: picking another channel, or
// the same one again, still shows the spectrum of its kept history.
TEST_F(EngineTest, AfterTheEndEveryPickedChannelHasTheSpectrumOfItsHistory)
{
    ChannelDescriptor a = makeChannel("a", "dev", k4800);
    a.calculated = true;
    ChannelDescriptor b = makeChannel("b", "dev", k4800);
    b.calculated = true;
    ChannelDescriptor c = makeChannel("c", "dev", k4800);
    c.calculated = true;
    build({a, b, c});
    const std::uint64_t n = spectrumWindowSamples(k4800, SpectrumResolution::highResolution);
    const View view = View().spectrumOf("a");
    take(*engine, view);
    engine->start();
    // Channels a and b get the same signal with a full window, c gets one sample less. During the
    // run only a is selected, so whatever b shows later must come from its history.
    push({makeValueBlock("a", 0, sine(0, n, 4800.0), k4800), makeValueBlock("b", 0, sine(0, n, 4800.0), k4800),
          makeValueBlock("c", 0, sine(0, n - 1, 4800.0), k4800)});
    const AmplitudeSpectrumPtr live = take(*engine, view).spectrum;
    ASSERT_TRUE(live);
    engine->stop();

    View other = view;
    other.spectrumChannel = "b";
    const AmplitudeSpectrumPtr ofB = take(*engine, other).spectrum;
    ASSERT_TRUE(ofB);
    EXPECT_EQ(ofB->windowSamples, n);
    // The amplitudes are compared exactly. This holds because the same samples go through the same
    // calculation, whether the spectrum was made during the run or after its end.
    EXPECT_EQ(ofB->amplitudes, live->amplitudes); // the same signal
    const AmplitudeSpectrumPtr again = take(*engine, view).spectrum;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->amplitudes, live->amplitudes);

    View fast = view;
    fast.resolution = SpectrumResolution::fastResponse;
    const AmplitudeSpectrumPtr coarse = take(*engine, fast).spectrum;
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->windowSamples, spectrumWindowSamples(k4800, SpectrumResolution::fastResponse));

    View shortRun = view;
    shortRun.spectrumChannel = "c";
    EXPECT_FALSE(take(*engine, shortRun).spectrum) << "one sample short of a window";
    View off = view;
    off.spectrum = false;
    EXPECT_FALSE(take(*engine, off).spectrum);
}

TEST_F(EngineTest, WindowStatisticsFrozenSnapshotsAndClearing)
{
    build({makeChannel("a", "dev", k10)});
    take(*engine, View().shown({"a"}));
    engine->start();
    push({makeRawBlock("a", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, k10)});
    engine->stop();
    EXPECT_THROW(engine->windowStatistics("a", 0.05), std::invalid_argument);
    // An unknown channel gives empty statistics instead of an exception, while a window of 0.05 s
    // is refused here even though a poll accepts statistics windows down to 0.001 s.
    EXPECT_EQ(engine->windowStatistics("zz", 1.0).count, 0u);
    // The twelve samples lie at 0 to 1.1 s. A window of 0.55 s reaches back to 0.55, halfway
    // between two samples, so rounding cannot change the count: the values 7 to 12 remain.
    const WindowStatistics last = engine->windowStatistics("a", 0.55);
    EXPECT_EQ(last.count, 6u); // times 0.6 .. 1.1
    EXPECT_EQ(last.max, 12.0);

    const std::array<double, 6> windows{0.25, 1, 5, 20, 60, 0};
    // Returns one snapshot per window in the order given, with the elapsed time the caller passes
    // in rather than the engine's own. Index 4 is the 60 s window and index 5 the window 0; both
    // hold the whole history of 12 points.
    const auto frozen = engine->frozenPlotSnapshots(windows, 7.5);
    ASSERT_EQ(frozen.size(), 6u);
    EXPECT_EQ(frozen[3].elapsed, 7.5);
    EXPECT_FALSE(frozen[3].running);
    EXPECT_EQ(channelOf(frozen[4], "a").points.size(), 12u);
    EXPECT_EQ(channelOf(frozen[5], "a").points.size(), 12u);

    engine->clearDisplayHistory();
    // Kept as a value, because the snapshot it is taken from is a temporary that is gone after
    // this statement.
    const ChannelSnapshot a = channelOf(take(*engine, View().shown({"a"})), "a");
    EXPECT_EQ(a.sampleCount, 12u); // counters stay
    EXPECT_TRUE(a.points.empty());
    EXPECT_EQ(engine->windowStatistics("a", 1.0).count, 0u);
}

TEST_F(EngineTest, PublicationsAreAtLeast33MillisecondsApart)
{
    // The clock stands still from here on and moves only through advance(), so the interval
    // between publications is under the test's control.
    clock.setStep(0ns);
    build({makeChannel("a", "dev", k4800)});
    const View view = View().shown({"a"});
    take(*engine, view);
    device->push({makeRawBlock("a", 0, {1}, k4800)});
    engine->start();
    // The second read shows that the worker has finished its first cycle, the one that published
    // the batch pushed before the start.
    ASSERT_TRUE(device->waitForReads(2)); // the first cycle publishes at once
    EXPECT_EQ(channelOf(take(*engine, view), "a").sampleCount, 1u);
    push({makeRawBlock("a", 1, {2}, k4800)});
    push({makeRawBlock("a", 2, {3}, k4800)});
    // Both later batches have been handled, but no time has passed, so the poll still sees the
    // earlier publication with one sample.
    EXPECT_EQ(channelOf(take(*engine, view), "a").sampleCount, 1u);
    // The worker cycles on empty reads too: once the interval has passed, its
    // next cycle publishes what it holds, new data or not.
    clock.advance(33ms);
    // Two more reads are needed: the first may belong to a cycle that looked at the clock before
    // it was moved. By the second, one whole cycle has run with the new time.
    ASSERT_TRUE(device->waitForReads(device->reads() + 2));
    EXPECT_EQ(channelOf(take(*engine, view), "a").sampleCount, 3u);
    // Other display settings republish at once.
    View mean = view;
    mean.type = PlotDisplayType::mean;
    // The clock has not moved since the last publication, so the fourth sample can show up only
    // because the changed display type forces a new one.
    push({makeRawBlock("a", 3, {4}, k4800)});
    EXPECT_EQ(channelOf(take(*engine, mean), "a").sampleCount, 4u);
    engine->stop();
}

TEST_F(EngineTest, ElapsedOfASourceGroupCountsFromItsStartTime)
{
    // The device reports a start time earlier than anything the engine's clock returns. An elapsed
    // time of at least 1 s, both during the run and after it, shows that the group's start time is
    // used and kept.
    device->setStartTime(FakeSteadyClock::TimePoint{}); // one second before the engine's clock
    SourceGroup::Sources sources;
    sources.push_back(std::make_unique<ThreadedFakeSource>(ChannelList{makeChannel("a", "dev", k4800)}, device));
    engine = std::make_unique<AcquisitionEngine>(
        std::make_unique<SourceGroup>(std::move(sources), &ThreadedFakeSource::startTimeOnThisThread),
        clock.function());
    engine->start();
    push({makeRawBlock("a", 0, {1}, k4800)});
    EXPECT_GE(take(*engine).elapsed, 1.0);
    engine->stop();
    EXPECT_GE(take(*engine).elapsed, 1.0);
}

// --- Calibration capture ---

TEST(CalibrationCaptureTarget, SecondsTimesRateRoundedUpAtLeastTwo)
{
    struct Case {
        double seconds;
        SampleRate rate;
        std::uint64_t target;
    };
    // The product is rounded up and then raised to 2 if needed: 0.35 s at 10 per second is 3.5 and
    // gives 4, while 0.25 s at 3 per second is 0.75, rounds up to 1 and ends at 2. A rate of {1,
    // 3} is one sample in three seconds.
    const std::vector<Case> cases = {
        {1.0, {4800, 1}, 4800}, {0.1, {10, 1}, 2},  {0.3, {4800, 1}, 1440}, {10.0, {12800, 1}, 128000},
        {0.25, {3, 1}, 2},      {0.5, {3, 1}, 2},   {1.0, {3, 1}, 3},       {0.1, {1, 3}, 2},
        {0.7, {100, 1}, 70},    {0.15, {10, 1}, 2}, {0.35, {10, 1}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(CalibrationCapture::targetFor(c.seconds, c.rate), c.target);
    }
}

TEST_F(EngineTest, BeginCaptureRefusals)
{
    ChannelDescriptor formula = makeChannel("math/f", "math", k10);
    formula.calculated = true;
    build({makeChannel("a", "dev", k10), formula, deviceVoltageChannel("a/voltage", k10)});
    // Turns the outcome into a text, where an empty one means accepted. An accepted call really
    // begins a capture, which affects the calls that follow.
    const auto refusal = [&](const std::string& id, double seconds) -> std::string {
        try {
            engine->beginCapture(id, seconds);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    EXPECT_EQ(refusal("a", 1.0), kCaptureRefusedText); // not running
    engine->start();
    struct Case {
        std::string id;
        double seconds;
        std::string error;
    };
    // The order of the cases matters. The capture of a/voltage is accepted and stays active, as no
    // data arrives, so the last case is refused for that reason although 10 s is a permitted
    // length.
    const std::vector<Case> cases = {
        {"a", 0.09, kCaptureRefusedText},           {"a", 10.5, kCaptureRefusedText},
        {"a", std::nan(""), kCaptureRefusedText},   {"zz", 1.0, "Unknown channel"},
        {"math/f", 1.0, kCaptureNeedsPhysicalText}, {"a/voltage", 0.1, ""},
        {"a", 10.0, kCaptureRefusedText}, // one at a time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.seconds));
        EXPECT_EQ(refusal(c.id, c.seconds), c.error);
    }
    const EngineSnapshot s = take(*engine);
    EXPECT_TRUE(s.captureActive);
    // 0.1 s at 10 samples per second is a single sample, raised to the minimum of 2.
    EXPECT_EQ(s.captureTarget, 2u);
    engine->stop();
    EXPECT_EQ(take(*engine).captureError, kCaptureStoppedText);
}

TEST_F(EngineTest, CaptureCompletesMidBlockAndAveragesRawCodes)
{
    ChannelDescriptor a = makeChannel("a", "dev", k10);
    a.scale.valid = true;
    a.scale.factor = 1000.0; // the capture ignores the scale of a raw channel
    build({a});
    engine->start();
    push({makeRawBlock("a", 0, {1}, k10)});
    // The target is 0.3 s at 10 per second, which is 3 samples. The code 1 pushed before this call
    // belongs to the history and does not count.
    engine->beginCapture("a", 0.3);
    push({makeRawBlock("a", 1, {10, 20}, k10, BlockFlag::kSimulated)});
    EngineSnapshot s = take(*engine);
    EXPECT_TRUE(s.captureActive);
    EXPECT_EQ(s.captureCount, 2u);
    // The third sample completes the capture in the middle of the block. Indices 3 and 4 are
    // missing, which does not reject the capture but adds kGapBefore to its flags.
    push({makeRawBlock("a", 5, {60, 99, 99}, k10)}); // after a jump; 99s are not captured
    s = take(*engine);
    EXPECT_FALSE(s.captureActive);
    EXPECT_TRUE(s.captureDone);
    EXPECT_EQ(s.captureError, "");
    EXPECT_EQ(s.captureCount, 3u);
    EXPECT_EQ(s.captureTarget, 3u);
    EXPECT_DOUBLE_EQ(s.captureMean, 30.0);
    // The mean of 10, 20 and 60 is 30, the deviations are 20, 10 and 30, and the squares are
    // divided by the 3 samples, not by 2. The result is about 21.6 in raw codes, untouched by the
    // factor of 1000.
    EXPECT_DOUBLE_EQ(s.captureStd, std::sqrt(((20.0 * 20) + (10.0 * 10) + (30.0 * 30)) / 3.0));
    EXPECT_EQ(s.captureFlags, BlockFlag::kSimulated | BlockFlag::kGapBefore);

    engine->beginCapture("a", 0.1); // at once after a completed capture
    EXPECT_TRUE(take(*engine).captureActive);
    engine->stop();
    s = take(*engine);
    // The earlier capture had been completed, but its result no longer counts: the state always
    // describes the latest capture, and this one was stopped before it had its samples.
    EXPECT_FALSE(s.captureDone);
    EXPECT_EQ(s.captureError, kCaptureStoppedText);
}

TEST_F(EngineTest, CaptureRejections)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        SampleBlockPtr block;
        std::string error;
        std::uint64_t counted;
    };
    // A flag on the whole block rejects the capture before a sample is counted, hence 0. A bad
    // sample within a block ends it at that sample, so the good one ahead of it is still in the
    // count of 1. Code 6 fails against the input limit of 5.
    const std::vector<Case> cases = {
        {"raw input outside its range", makeRawBlock("v", 0, {1, 6}, k10), kCaptureOutOfInputText, 1},
        {"device value over its range", makeValueBlock("e", 0, {1.0}, k10, BlockFlag::kOutsideRange),
         kCaptureOverElectricalText, 0},
        {"device block invalid", makeValueBlock("e", 0, {1.0}, k10, BlockFlag::kInvalid), kCaptureInvalidVoltageText,
         0},
        {"device value not finite", makeValueBlock("e", 0, {2.0, nan}, k10), kCaptureInvalidVoltageText, 1},
        // Raw codes of a block the device marked invalid measure nothing.
        {"raw block invalid", makeRawBlock("v", 0, {1, 2}, k10, BlockFlag::kInvalid), kCaptureInvalidDataText, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_shared<FakeDevice>();
        build({voltageChannel("v", k10, 5.0), deviceVoltageChannel("e", k10)});
        engine->start();
        engine->beginCapture(c.block->channelId, 1.0);
        push({c.block});
        const EngineSnapshot s = take(*engine);
        EXPECT_FALSE(s.captureActive);
        EXPECT_FALSE(s.captureDone);
        EXPECT_EQ(s.captureError, c.error);
        EXPECT_EQ(s.captureCount, c.counted);
        // A rejected capture is a matter of the capture alone. Its text goes into captureError,
        // and the acquisition keeps running without an error.
        EXPECT_EQ(s.error, ""); // the acquisition goes on
        EXPECT_TRUE(s.running);
        engine.reset();
    }
}

TEST_F(EngineTest, CaptureTimesOutAfterFifteenSecondsWhateverItsLength)
{
    clock.setStep(0ns);
    build({makeChannel("a", "dev", k10), makeChannel("b", "dev", k10)});
    engine->start();
    engine->beginCapture("a", 10.0);
    // Exactly at 15 s the capture is still alive; one nanosecond more ends it. The time limit
    // counts from beginCapture() and does not depend on the requested 10 s.
    clock.advance(15s);
    // Data comes on channel b only. The worker therefore has to check the deadline even when the
    // captured channel stays silent, which is the case a timeout is for.
    push({makeRawBlock("b", 0, {1}, k10)});
    EXPECT_TRUE(take(*engine).captureActive); // not later than the deadline yet
    clock.advance(1ns);
    push({makeRawBlock("b", 1, {1}, k10)});
    const EngineSnapshot s = take(*engine);
    EXPECT_FALSE(s.captureActive);
    EXPECT_EQ(s.captureError, kCaptureTimeoutText);
    engine->stop();
}

TEST_F(EngineTest, LateSamplesStillCompleteACaptureWithinFifteenSeconds)
{
    clock.setStep(0ns);
    build({makeChannel("a", "dev", k10)});
    engine->start();
    engine->beginCapture("a", 10.0);
    clock.advance(15s);
    // 10 s at 10 per second needs 100 samples, and this one block brings them all at the very
    // limit of 15 s. The samples count, and no timeout is reported.
    push({makeRawBlock("a", 0, std::vector<std::int32_t>(100, 7), k10)});
    const EngineSnapshot s = take(*engine);
    EXPECT_TRUE(s.captureDone);
    EXPECT_EQ(s.captureError, "");
    EXPECT_EQ(s.captureCount, 100u);
    engine->stop();
}

TEST_F(EngineTest, InterruptEndsTheCaptureWithItsReason)
{
    build({makeChannel("a", "dev", k10)});
    engine->start();
    engine->beginCapture("a", 1.0);
    engine->interrupt("休眠");
    const EngineSnapshot s = take(*engine);
    // The capture reports the reason of the interruption, not the general text that a normal
    // stop() leaves, and the next start clears it.
    EXPECT_EQ(s.captureError, "休眠");
    EXPECT_FALSE(s.captureActive);
    engine->start();
    EXPECT_EQ(take(*engine).captureError, "");
    engine->stop();
}

// --- Threads ---

// The simulator on a fake clock that never sleeps, the application's 33 ms
// poll on another thread changing its settings as a user would.
TEST(AcquisitionEngineThreads, SimulatedAcquisitionWithAConcurrentPoller)
{
    FakeSteadyClock clock;
    const Simulator::Timing timing = clock.simulatorTiming();
    auto simulator = std::make_unique<Simulator>(SimulationScenario::multiMeasurement, timing);
    // Fetched before the simulator is moved into the engine, since the pointer is empty
    // afterwards.
    const ChannelList channels = simulator->channels();
    AcquisitionEngine engine(std::move(simulator), clock.function());
    std::vector<std::string> ids;
    for (const ChannelDescriptor& channel : channels)
        ids.push_back(channel.id);

    engine.start();
    std::thread poller([&] {
        bool delivered = false;
        // Polls at least 300 times and then goes on until the first samples have shown up. The
        // upper bound makes a worker that never delivers fail the test below instead of hanging
        // it.
        for (int i = 0; i < 300 || (!delivered && i < 1'000'000); ++i) {
            // The settings change at different paces: the spectrum channel every 50 polls, the
            // resolution every 100, the display type every 60, and one plot window on each poll.
            // Various combinations thus meet the running worker, and forced republishing happens
            // all the time.
            View view = View()
                            .spectrumOf(ids[static_cast<std::size_t>(i / 50) % ids.size()])
                            .shown(ids)
                            .plots({{ids, 1.0}, {{ids[0]}, i % 2 ? 0.0 : 5.0}});
            view.spectrum = i % 7 != 0;
            view.resolution = static_cast<SpectrumResolution>(i / 100 % 2);
            view.type = static_cast<PlotDisplayType>(i / 60 % 5);
            const EngineSnapshot s = take(engine, view);
            ASSERT_EQ(s.error, "");
            delivered = delivered || channelOf(s, ids[0]).sampleCount > 0;
            if (i % 40 == 0)
                engine.clearDisplayHistory();
            if (i % 25 == 0)
                (void)engine.windowStatistics(ids[0], 1.0);
        }
    });
    // Joined before stop(), so every poll meets a running engine. The thread uses the engine and
    // the ids by reference and must be finished before they go out of scope. A failed assertion
    // leaves just the thread's function, so the join still returns.
    poller.join();
    engine.stop();
    const EngineSnapshot s = take(engine);
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(s.running);
    EXPECT_GT(channelOf(s, ids[0]).sampleCount, 0u);
}

TEST(AcquisitionEngineThreads, FiftyStartStopCycles)
{
    FakeSteadyClock clock;
    const Simulator::Timing timing = clock.simulatorTiming();
    AcquisitionEngine engine(std::make_unique<Simulator>(SimulationScenario::singleBridge, timing), clock.function());
    const std::string id = engine.channels().front().id;
    const View view = View().spectrumOf(id).shown({id});
    for (int i = 0; i < 50; ++i) {
        engine.start();
        // Odd cycles begin a capture right after the start, so start() must have the engine marked
        // as running when it returns. The capture may still be active at the end of the cycle, and
        // the next one is accepted only if stopping has ended it.
        if (i % 2)
            engine.beginCapture(id, 0.1);
        take(engine, view);
        // Cycles 9, 19 and so on end by interruption, always with a capture begun. The cycle after
        // each of them expects an empty error, which shows that start() has cleared the reason.
        if (i % 10 == 9)
            engine.interrupt("cycle");
        else
            engine.stop();
        const EngineSnapshot s = take(engine, view);
        ASSERT_FALSE(s.running);
        ASSERT_EQ(s.error, i % 10 == 9 ? "cycle" : "");
    }
}

} // namespace
} // namespace mirast
