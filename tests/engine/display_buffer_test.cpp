/*
 * Streams samples into display buffers and compares what they report with plain computations over
 * the same samples. The feeding helpers keep the finite samples as reference points, and
 * bruteForce turns those into the expected statistics of a time window. Other tests feed a few
 * hand-picked blocks and read the buffer's public fields, to pin down gaps, valid runs, counters
 * and the merging of bins. The last tests run two buffers side by side on equal streams and
 * compare their readings, statistics and plot points. Sample indices matter throughout: a block
 * that starts past the buffer's next expected index counts as missing samples.
 */
#include "engine/display_buffer.h"

#include "engine/engine_snapshot.h"
#include "support/display_feed.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace mirast {
namespace {

using testing::FedPoint;
using testing::feedBlock;
using testing::RandomStream;

// Statistics of every reference point at or after `from`, computed plainly.
WindowStatistics bruteForce(const std::vector<FedPoint>& points, double from)
{
    // Works in two passes: the first collects count, extremes, sums and marks, the second sums
    // squared deviations around the finished mean. This avoids running updates, so it shares no
    // rounding shortcuts with a buffer that updates as samples come and go.
    WindowStatistics s;
    double sum = 0.0;
    double sumSquares = 0.0;
    for (const FedPoint& p : points) {
        // A point exactly at `from` is counted. Callers pass -1.0 to take in the whole stream,
        // since sample times start at 0 or later.
        if (p.t < from)
            continue;
        // The first point in the window seeds both extremes. Starting from the default values
        // instead would let a default win over the data, for example a minimum of 0 for samples
        // that are all positive.
        if (s.count == 0)
            s.min = s.max = p.value;
        s.min = std::min(s.min, p.value);
        s.max = std::max(s.max, p.value);
        sum += p.value;
        sumSquares += p.value * p.value;
        s.flags |= p.outside ? 1 : 0;
        ++s.count;
    }
    // With no point in the window the default statistics go back as they are, before the divisions
    // by a count of zero below.
    if (s.count == 0)
        return s;
    const double n = static_cast<double>(s.count);
    s.mean = sum / n;
    s.rms = std::sqrt(sumSquares / n);
    double deviations = 0.0;
    for (const FedPoint& p : points)
        if (p.t >= from)
            deviations += (p.value - s.mean) * (p.value - s.mean);
    // Divides by n, not n - 1, so a single point gives a deviation of 0 and the buffer is held to
    // the population form.
    s.std = std::sqrt(deviations / n);
    return s;
}

// Count, extremes and flags must match exactly, because they are picked from the samples and not
// calculated. Mean, rms and deviation depend on the order of additions, so they get a tolerance
// that grows with the expected size but never falls below the absolute one for 1.0. The deviation
// is allowed a hundred times more, as it comes from differences of nearly equal numbers.
void expectStatistics(const WindowStatistics& actual, const WindowStatistics& expected)
{
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.min, expected.min);
    EXPECT_EQ(actual.max, expected.max);
    EXPECT_EQ(actual.flags, expected.flags);
    const double scale = std::max(1.0, std::abs(expected.mean));
    EXPECT_NEAR(actual.mean, expected.mean, 1e-9 * scale);
    EXPECT_NEAR(actual.rms, expected.rms, 1e-9 * scale);
    EXPECT_NEAR(actual.std, expected.std, 1e-7 * std::max(1.0, expected.std));
}

TEST(DisplayBufferStatistics, EqualBruteForceOnRandomDataWithGaps)
{
    struct Case {
        double hz;
        double seconds; // length of the stream
        std::uint32_t seed;
    };
    // The rates and lengths put the windows in different positions. 75 s at 100 S/s is longer than
    // the largest window, so old samples must have left; 6 s at 12800 S/s is shorter than several
    // windows, which then cover the whole stream. At 3 S/s samples lie a third of a second apart,
    // so the 0.1 s and 0.25 s windows hold just the newest point.
    const Case cases[] = {{100.0, 75.0, 1}, {1000.0, 70.0, 2}, {4800.0, 23.0, 3}, {12800.0, 6.0, 4}, {3.0, 200.0, 5}};
    const double windows[] = {0.1, 0.25, 0.5, 1.0, 3.3, 10.0, 20.0, 59.9, 60.0};
    for (const Case& c : cases) {
        DisplayBuffer buffer;
        RandomStream stream(c.hz, c.seed);
        // The same buffer is asked at a third of the stream and again at its end, so asking for
        // statistics part-way must not disturb what is recorded later.
        for (double until : {c.seconds / 3.0, c.seconds}) {
            stream.feedUntil(buffer, until);
            // Windows are measured back from the newest finite sample, since the reference holds
            // no others. The stream has to have produced at least one before this line.
            const double newest = stream.points.back().t;
            for (double seconds : windows) {
                SCOPED_TRACE(::testing::Message() << c.hz << " S/s, " << until << " s, window " << seconds);
                expectStatistics(buffer.statistics(seconds), bruteForce(stream.points, newest - seconds));
            }
        }
    }
}

TEST(DisplayBufferStatistics, WindowLongerThanDataCoversWhatIsThere)
{
    DisplayBuffer buffer;
    RandomStream stream(1000.0, 7, 0.0, 0.0, 0.0);
    stream.feedUntil(buffer, 30.0);
    const WindowStatistics s = buffer.statistics(60.0);
    // The count is checked against the stream itself as well, so an error shared by the buffer and
    // the reference window could not hide a lost sample.
    EXPECT_EQ(s.count, stream.points.size());
    expectStatistics(s, bruteForce(stream.points, -1.0));
}

TEST(DisplayBufferStatistics, EmptyBufferAndNonFiniteChannelGiveNoData)
{
    DisplayBuffer empty;
    EXPECT_EQ(empty.statistics(10.0), WindowStatistics{});
    DisplayBuffer nonFinite;
    // Non-finite samples are counted elsewhere but never enter the statistics, so a channel with
    // nothing else must look the same here as an empty buffer.
    feedBlock(nonFinite, 0, 100.0, {std::nan(""), INFINITY, -INFINITY});
    EXPECT_EQ(nonFinite.statistics(10.0), WindowStatistics{});
}

TEST(DisplayBufferStatistics, WindowOutsideLimitsIsRefused)
{
    // Two values lie just beyond the limits. NaN is listed because each ordered comparison with it
    // is false, so a test of the form "below 0.1 or above 60" would let it pass.
    const double refused[] = {0.0999, 60.0001, -1.0, std::nan(""), INFINITY};
    for (double seconds : refused) {
        SCOPED_TRACE(seconds);
        try {
            checkStatisticsWindow(seconds);
            // Reached only if the check returned without throwing. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Numeric statistics window must be between 0.1 and 60 seconds");
        }
    }
    // Both limits belong to the accepted range.
    EXPECT_NO_THROW(checkStatisticsWindow(0.1));
    EXPECT_NO_THROW(checkStatisticsWindow(60.0));
}

// The 10-second readings of a snapshot against a plain computation over the
// finite samples of the 10 seconds before the newest one.
TEST(DisplayBufferReadings, TenSecondWindowAndExtremesEqualBruteForce)
{
    struct Case {
        double hz;
        std::uint32_t seed;
    };
    for (const Case& c : {Case{100.0, 11}, Case{1000.0, 12}, Case{4800.0, 13}}) {
        SCOPED_TRACE(c.hz);
        DisplayBuffer buffer;
        RandomStream stream(c.hz, c.seed, 0.02, 0.05, 0.001);
        const ChannelDescriptor channel = testing::makeChannel("a");
        // At 3 s the window still covers the whole stream, so the windowed and overall extremes
        // agree. At 12.5 s the first samples have left the window, and at 31 s it has moved on by
        // several times its length in small steps.
        for (double until : {3.0, 12.5, 31.0}) {
            stream.feedUntil(buffer, until);
            ChannelSnapshot snapshot;
            buffer.fillReadings(snapshot, channel);
            const double newest = stream.points.back().t;
            const WindowStatistics expected = bruteForce(stream.points, newest - 10.0);
            const WindowStatistics overall = bruteForce(stream.points, -1.0);
            EXPECT_EQ(snapshot.min, expected.min);
            EXPECT_EQ(snapshot.max, expected.max);
            EXPECT_NEAR(snapshot.mean, expected.mean, 1e-9 * std::abs(expected.mean));
            EXPECT_NEAR(snapshot.rms, expected.rms, 1e-9 * expected.rms);
            EXPECT_NEAR(snapshot.std, expected.std, 1e-7 * expected.std);
            EXPECT_EQ(snapshot.overallMin, overall.min);
            EXPECT_EQ(snapshot.overallMax, overall.max);
            EXPECT_EQ(snapshot.outsideRange, overall.flags != 0);
            EXPECT_EQ(snapshot.value, stream.points.back().value);
            EXPECT_EQ(snapshot.raw, stream.points.back().value * 10.0);
            EXPECT_EQ(buffer.windowCount, expected.count);
            // The reference keeps finite samples only, whereas sampleCount includes the non-finite
            // ones, so these are added back.
            EXPECT_EQ(snapshot.sampleCount, stream.points.size() + snapshot.nonFiniteSamples);
        }
    }
}

// The window's extremes after every block, where they sit in a bin that
// leaves the window in part, in a long monotone run and in the open bin, and
// the sign of a zero extreme: the newest of the equal values; also with
// missing blocks and non-finite samples between bins, after a pause longer
// than the window, and once bins leave the minute's history.
TEST(DisplayBufferReadings, WindowExtremesFollowEveryBlock)
{
    // A case makes each sample from its index and the rate. The default 12.5 s is longer than the
    // 10-second window, so its oldest samples leave before the stream ends; `skipped` names blocks
    // that are never fed, and a null pointer means that none are left out.
    struct Case {
        const char* name;
        double hz;
        double (*signal)(std::uint64_t i, double hz);
        double seconds = 12.5;
        bool (*skipped)(std::uint64_t block) = nullptr;
    };
    const Case cases[] = {
        {"rising ramp", 2000.0, [](std::uint64_t i, double) { return static_cast<double>(i); }},
        {"falling ramp", 2000.0, [](std::uint64_t i, double) { return -static_cast<double>(i); }},
        {"sine in 16-sample bins", 16000.0,
         [](std::uint64_t i, double hz) { return std::sin(2.0 * 3.14159265358979 * 0.07 * static_cast<double>(i) / hz); }},
        {"spikes", 4800.0,
         [](std::uint64_t i, double) { return i % 997 == 0 ? 1e3 : (i % 1301 == 0 ? -1e3 : 0.5 * static_cast<double>(i % 7)); }},
        {"signed zeros", 1000.0, [](std::uint64_t i, double) { return i % 3 == 0 ? 0.0 : (i % 3 == 1 ? -0.0 : 1.0); }},
        {"missing blocks and non-finite samples", 4800.0,
         [](std::uint64_t i, double) {
             // Blocks last 20 ms, so leaving out 400 to 959 makes a pause from 8 s to 19.2 s,
             // longer than the window. The first block after it must find the window empty of
             // older samples. The block in seven that is also skipped gives short gaps in between.
             return i % 211 == 5 ? std::nan("") : static_cast<double>((i * 7919) % 1009) - 500.0;
         },
         24.0, [](std::uint64_t block) { return block % 7 == 3 || (block >= 400 && block < 960); }},
        {"bins leaving the minute", 500.0,
         [](std::uint64_t i, double) { return static_cast<double>((i * 104729) % 2003) * (i % 2 == 0 ? 1.0 : -1.0); },
         66.0, [](std::uint64_t block) { return block % 500 == 17; }},
    };
    const ChannelDescriptor channel = testing::makeChannel("a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayBuffer buffer;
        std::vector<FedPoint> reference;
        const auto block = static_cast<std::uint64_t>(c.hz / 50.0);
        // `start` moves on for skipped blocks too, so the next block fed carries a later index and
        // the buffer sees a true gap.
        for (std::uint64_t start = 0; start < static_cast<std::uint64_t>(c.hz * c.seconds); start += block) {
            if (c.skipped && c.skipped(start / block))
                continue;
            std::vector<double> values(block);
            for (std::uint64_t i = 0; i < block; ++i)
                values[i] = c.signal(start + i, c.hz);
            feedBlock(buffer, start, c.hz, values, 0, {}, &reference);
            ChannelSnapshot snapshot;
            buffer.fillReadings(snapshot, channel);
            // The reference must not be empty here. That holds because no case skips block 0 and
            // each first block contains finite samples.
            const double from = reference.back().t - 10.0;
            // The reference is in time order, so a binary search finds the first point at or after
            // `from`. The boundary point is included, as in bruteForce.
            const auto held = std::lower_bound(reference.begin(), reference.end(), from,
                                               [](const FedPoint& p, double t) { return p.t < t; });
            const FedPoint* low = nullptr;
            const FedPoint* high = nullptr;
            for (const FedPoint& p : std::span(held, reference.end())) {
                // Accepting equal values makes the newest of them win, which matters for zeros:
                // 0.0 and -0.0 compare equal but differ in sign. With signed zeros the first
                // 20-sample block ends on index 19, which is -0.0, so the minimum is negative; the
                // second ends on index 39, which is 0.0, and the sign turns positive.
                if (!low || p.value <= low->value)
                    low = &p;
                if (!high || p.value >= high->value)
                    high = &p;
            }
            // Signs are compared apart from values because an equality check accepts 0.0 for -0.0.
            // Assertions that stop the test are used so that one wrong block does not report again
            // for each block after it.
            ASSERT_EQ(std::signbit(snapshot.min), std::signbit(low->value)) << "block at " << start;
            ASSERT_EQ(snapshot.min, low->value) << "block at " << start;
            ASSERT_EQ(std::signbit(snapshot.max), std::signbit(high->value)) << "block at " << start;
            ASSERT_EQ(snapshot.max, high->value) << "block at " << start;
        }
    }
}

TEST(DisplayBufferReadings, SampleAfterLongPauseLeavesNoResidue)
{
    DisplayBuffer buffer;
    feedBlock(buffer, 0, 10.0, {0.1, 0.7, 1e8, 0.3});
    // Index 1000 at 10 S/s is 100 s, while the last sample before it was at 0.3 s, so the window
    // keeps only the new value. Had the sums been cleared by subtracting the old samples, the
    // rounding caused by 1e8 would remain in them; this is why the checks below ask for exactly
    // 0.2 and 0.0 without a tolerance.
    feedBlock(buffer, 1000, 10.0, {0.2});
    EXPECT_EQ(buffer.windowCount, 1u);
    ChannelSnapshot snapshot;
    buffer.fillReadings(snapshot, testing::makeChannel("a"));
    EXPECT_EQ(snapshot.mean, 0.2);
    EXPECT_EQ(snapshot.std, 0.0);
    EXPECT_EQ(snapshot.rms, 0.2);
    EXPECT_EQ(snapshot.min, 0.2);
    EXPECT_EQ(snapshot.max, 0.2);
    EXPECT_EQ(snapshot.overallMax, 1e8);
    // The first block ended at index 3, so indices 4 to 999 are missing, which makes 996.
    EXPECT_EQ(snapshot.missingSamples, 996u);
}

TEST(DisplayBufferReadings, CountersFlagsAndWarning)
{
    ChannelDescriptor plain = testing::makeChannel("a");
    ChannelDescriptor voltage = plain;
    voltage.scale.voltageInput = true;
    ChannelDescriptor device = plain;
    device.deviceCalculated = true;

    DisplayBuffer buffer;
    feedBlock(buffer, 0, 100.0, {1.0, 2.0, std::nan("")}, BlockFlag::kSimulated);
    struct Case {
        const char* name;
        const ChannelDescriptor* channel;
        const char* status;
    };
    // The last sample is non-finite for each channel, yet the warning is due only where the
    // channel is a voltage input or is calculated by the device. One buffer serves the three
    // cases, so the difference comes from the descriptor passed in.
    for (const Case& c : {Case{"plain", &plain, ""}, Case{"voltage", &voltage, kElectricalVoltageWarning},
                          Case{"device", &device, kElectricalVoltageWarning}}) {
        SCOPED_TRACE(c.name);
        ChannelSnapshot snapshot;
        buffer.fillReadings(snapshot, *c.channel);
        EXPECT_EQ(snapshot.status, c.status);
        EXPECT_EQ(snapshot.sampleCount, 3u);
        EXPECT_EQ(snapshot.nonFiniteSamples, 1u);
        // Value and time come from different samples: 2.0 is the last finite value, at index 1,
        // while 0.02 s is the time of the non-finite sample at index 2.
        EXPECT_EQ(snapshot.value, 2.0);
        EXPECT_EQ(snapshot.time, 0.02);
        EXPECT_EQ(snapshot.flags, BlockFlag::kSimulated);
    }
    // A finite sample ends the warning.
    feedBlock(buffer, 3, 100.0, {4.0});
    ChannelSnapshot snapshot;
    buffer.fillReadings(snapshot, voltage);
    EXPECT_EQ(snapshot.status, "");
    // The non-finite sample is not stored as a point, so the next finite one carries the gap mark
    // that shows the break.
    EXPECT_TRUE(buffer.points.back().gap);
}

TEST(DisplayBufferReadings, AllNonFiniteChannelHasCountersButNoReadings)
{
    DisplayBuffer buffer;
    feedBlock(buffer, 0, 100.0, {std::nan(""), std::nan("")});
    ChannelSnapshot snapshot;
    snapshot.id = "a";
    buffer.fillReadings(snapshot, testing::makeChannel("a"));
    EXPECT_EQ(snapshot.sampleCount, 2u);
    EXPECT_EQ(snapshot.nonFiniteSamples, 2u);
    // Time still advances to the last sample, index 1 at 100 S/s, although no value could be read.
    // The readings below keep their defaults.
    EXPECT_EQ(snapshot.time, 0.01);
    EXPECT_EQ(snapshot.value, 0.0);
    EXPECT_EQ(snapshot.min, 0.0);
    EXPECT_TRUE(snapshot.points.empty());
}

TEST(DisplayBufferBlocks, OutsideFlagReflectsTheLastSampleOnly)
{
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<bool> outside;
        std::uint32_t blockFlags;
        std::uint32_t expected;
    };
    const double nan = std::nan("");
    // The over-range bit is worked out anew from the last sample's own mark: an earlier mark, a
    // non-finite last sample or a bit passed in with the block does not set it. The other block
    // flags pass through unchanged.
    const Case cases[] = {
        {"last over", {1, 2}, {false, true}, 0, BlockFlag::kOutsideRange},
        {"earlier over", {1, 2}, {true, false}, 0, 0},
        {"last non-finite", {1, nan}, {true, false}, 0, 0},
        {"passed flag 8 cleared", {1}, {false}, BlockFlag::kOutsideRange, 0},
        {"other flags kept",
         {1},
         {false},
         BlockFlag::kInvalid | BlockFlag::kSimulated,
         BlockFlag::kInvalid | BlockFlag::kSimulated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayBuffer buffer;
        feedBlock(buffer, 0, 100.0, c.values, c.blockFlags, c.outside);
        EXPECT_EQ(buffer.lastFlags, c.expected);
    }
}

TEST(DisplayBufferBlocks, ContinuityGapsAndValidRun)
{
    DisplayBuffer buffer;
    // Asking about index 50 must leave nothing behind: the block at 10 that follows counts no
    // missing samples and starts the valid run at 10.
    EXPECT_FALSE(buffer.beginBlock(50)); // no previous block: no jump
    feedBlock(buffer, 10, 100.0, {1, 2, 3});
    EXPECT_EQ(buffer.missingSamples, 0u);
    EXPECT_TRUE(buffer.points.front().gap == false);
    EXPECT_TRUE(buffer.hasValidRun);
    EXPECT_EQ(buffer.validRunStart, 10u);
    EXPECT_EQ(buffer.nextIndex, 13u);

    feedBlock(buffer, 13, 100.0, {4, 5});
    EXPECT_EQ(buffer.validRunStart, 10u);
    EXPECT_NEAR(buffer.sampleInterval, 0.01, 1e-12);
    const double interval = buffer.sampleInterval;

    // Index 15 was expected, so 15 to 19 are the five missing samples. The valid run cannot span
    // them and starts again at 20.
    feedBlock(buffer, 20, 100.0, {6});
    EXPECT_EQ(buffer.missingSamples, 5u);
    EXPECT_TRUE(buffer.points.back().gap);
    EXPECT_EQ(buffer.validRunStart, 20u);
    EXPECT_EQ(buffer.sampleInterval, interval); // not measured across the gap
    feedBlock(buffer, 21, 100.0, {7});
    EXPECT_FALSE(buffer.points.back().gap);

    // The index follows on directly here. The block flag alone is enough to mark a gap and restart
    // the run.
    feedBlock(buffer, 22, 100.0, {8}, BlockFlag::kGapBefore);
    EXPECT_TRUE(buffer.points.back().gap);
    EXPECT_EQ(buffer.validRunStart, 22u);

    // The over-range sample is the last of the block, so no valid run is open at its end. The next
    // in-range sample, index 25, begins a new one.
    feedBlock(buffer, 23, 100.0, {9, 10}, 0, {false, true});
    EXPECT_FALSE(buffer.hasValidRun);
    feedBlock(buffer, 25, 100.0, {11});
    EXPECT_EQ(buffer.validRunStart, 25u);
    feedBlock(buffer, 26, 100.0, {12}, BlockFlag::kInvalidComputed);
    EXPECT_FALSE(buffer.hasValidRun);
    feedBlock(buffer, 27, 100.0, {13}, BlockFlag::kInvalid);
    EXPECT_FALSE(buffer.hasValidRun);
    // Index 29 is non-finite and breaks the run that began at 28, so the run left open starts at
    // 30. The total below counts it too: the blocks fed since the start add up to 16 samples.
    feedBlock(buffer, 28, 100.0, {14, std::nan(""), 15});
    EXPECT_EQ(buffer.validRunStart, 30u);
    EXPECT_EQ(buffer.totalSamples, 16u);
    EXPECT_EQ(buffer.nonFiniteSamples, 1u);
}

TEST(DisplayBufferBins, MergeFollowsWelfordAndKeepsEarliestExtremes)
{
    // Builds a bin as the buffer would, opening it with the first point and adding the rest in
    // order. The list must not be empty, as its front is read at once.
    const auto binOf = [](std::int64_t key, std::vector<PlotPoint> points) {
        DisplayBuffer::Bin bin = DisplayBuffer::Bin::of(key, points.front());
        for (std::size_t i = 1; i < points.size(); ++i)
            bin.add(points[i]);
        return bin;
    };
    const PlotPoint a{0.0, 5.0, true, false};
    const PlotPoint b{0.001, 1.0, false, false};
    const PlotPoint c{0.002, 5.0, false, true};
    const PlotPoint d{0.003, 1.0, false, false};
    const PlotPoint e{0.004, 3.0, false, false};
    DisplayBuffer::Bin merged = binOf(0, {a, b});
    // The values 5, 1 and 5, 1, 3 both have mean 3 and squared deviations of 8, so the merged bin
    // must reach 8 + 8 = 16. The equal extremes lie on both sides of the merge, and the gap mark
    // comes from the left bin and the over-range mark from the right, so losing either side's part
    // shows.
    merged.merge(binOf(2, {c, d, e}));
    const DisplayBuffer::Bin direct = binOf(0, {a, b, c, d, e});
    EXPECT_EQ(merged.key, 0);
    EXPECT_EQ(merged.count, 5u);
    EXPECT_EQ(merged.first.t, a.t);
    EXPECT_EQ(merged.last.t, e.t);
    EXPECT_EQ(merged.min.t, b.t); // the earliest of equal minima
    EXPECT_EQ(merged.max.t, a.t);
    EXPECT_TRUE(merged.anyGap);
    EXPECT_TRUE(merged.anyOutside);
    EXPECT_EQ(merged.sum, 15.0);
    EXPECT_EQ(merged.sumSquares, 61.0);
    EXPECT_DOUBLE_EQ(merged.mean, 3.0);
    EXPECT_DOUBLE_EQ(merged.m2, direct.m2);
    EXPECT_DOUBLE_EQ(merged.m2, 16.0);
}

TEST(DisplayBufferBins, OneSampleBinsBelowOneKilohertzAndBoundedSpan)
{
    struct Case {
        double hz;
        double seconds;
        double reach; // seconds of bins kept behind the newest sample
    };
    for (const Case& c : {Case{100.0, 80.0, 61.0}, Case{10.0, 80.0, 61.0}, Case{0.2, 200.0, 80.0}}) {
        SCOPED_TRACE(c.hz);
        DisplayBuffer buffer;
        RandomStream stream(c.hz, 21, 0.0, 0.0, 0.0);
        stream.feedUntil(buffer, c.seconds);
        for (const DisplayBuffer::Bin& bin : buffer.bins())
            EXPECT_EQ(bin.count, 1u);
        const double newest = stream.points.back().t;
        const double oldest = buffer.bins().front().first.t;
        EXPECT_LE(newest - oldest, c.reach + 1e-9);
        // The oldest bin may fall short of the reach by less than two sample periods, since bins
        // leave whole. At 0.2 S/s a period is 5 s, so the span must lie above 70 s and up to 80 s.
        EXPECT_GT(newest - oldest, c.reach - 2.0 / c.hz - 1e-9);
        EXPECT_GE(buffer.points.front().t, newest - 60.0);
        // Together with the line above this fixes the cut exactly: the oldest point lies within 60
        // s of the newest, and one sample earlier would lie outside.
        EXPECT_LT(buffer.points.front().t - 1.0 / c.hz, newest - 60.0);
    }
}

TEST(DisplayBufferBins, HistoryWidthDoublesPastThirtyTwoHundredBins)
{
    struct Case {
        double hz;
        std::size_t samples;
        std::int64_t width;
        std::size_t historyBins;
    };
    // Sample times i / rate put some one-millisecond keys twice and skip
    // others, so the first doubling at 1000 S/s comes a little after 3.2 s.
    const Case cases[] = {
        {1000.0, 3225, 1, 3200},       {1000.0, 3226, 2, 1613}, {1000.0, 6401, 2, 3200},
        {1000.0, 6402, 4, 1601},       {100.0, 4000, 16, 2499}, // ten keys apart: widths 2 to 8 merge nothing
        {4800.0, 26 * 4800, 16, 1625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.samples << " samples at " << c.hz << " S/s");
        DisplayBuffer buffer;
        for (std::size_t start = 0; start < c.samples; start += 37) {
            // The last block is cut short so that exactly c.samples are fed. A single extra sample
            // would turn one row of the table into the next.
            std::vector<double> values(std::min<std::size_t>(37, c.samples - start));
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<double>((start + i) % 11);
            feedBlock(buffer, start, c.hz, values);
        }
        EXPECT_EQ(buffer.historyBinWidth, c.width);
        EXPECT_EQ(buffer.history.size(), c.historyBins);
        EXPECT_EQ(buffer.history.front().key, 0);
        // Dividing a key by the width gives its slot. Strictly rising slots mean that the bins are
        // in order and that no two of them should still have been merged.
        for (std::size_t i = 1; i < buffer.history.size(); ++i)
            EXPECT_GT(buffer.history[i].key / c.width, buffer.history[i - 1].key / c.width);
    }
}

TEST(DisplayBufferBins, HistoryKeepsEverySampleInKeyOrder)
{
    for (double hz : {1000.0, 4800.0, 12800.0}) {
        SCOPED_TRACE(hz);
        DisplayBuffer buffer;
        RandomStream stream(hz, 31, 0.01, 0.02, 0.01);
        stream.feedUntil(buffer, 15.0);
        EXPECT_LE(buffer.history.size(), DisplayBuffer::kMaxHistoryBins);
        const std::int64_t width = buffer.historyBinWidth;
        // The newest bin is still open and not yet part of the history, so the totals start from
        // it. Without it the count would miss the latest samples.
        std::uint64_t count = buffer.bins().back().count;
        double sum = buffer.bins().back().sum;
        bool anyOutside = buffer.bins().back().anyOutside;
        for (std::size_t i = 0; i < buffer.history.size(); ++i) {
            const DisplayBuffer::Bin& bin = buffer.history[i];
            count += bin.count;
            sum += bin.sum;
            anyOutside = anyOutside || bin.anyOutside;
            if (i > 0) {
                EXPECT_GT(bin.key / width, buffer.history[i - 1].key / width);
            }
        }
        // An equal count shows that widening the bins neither dropped a sample nor took one in
        // twice.
        EXPECT_EQ(count, stream.points.size());
        const WindowStatistics all = bruteForce(stream.points, -1.0);
        EXPECT_NEAR(sum / static_cast<double>(count), all.mean, 1e-9 * all.mean);
        EXPECT_EQ(anyOutside, all.flags != 0);
        EXPECT_EQ(buffer.history.front().first.t, stream.points.front().t);
    }
}

TEST(DisplayBufferClear, EmptiesDisplayButKeepsCountersAndContinuity)
{
    DisplayBuffer buffer;
    // Each of these samples is marked over range, so a mark that survived clearing would show
    // later. The next block starts at 5010 instead of 5000, which gives the ten missing samples,
    // and ends with a non-finite one.
    feedBlock(buffer, 0, 1000.0, std::vector<double>(5000, 2.0), 0, std::vector<bool>(5000, true));
    feedBlock(buffer, 5010, 1000.0, {3.0, std::nan("")});
    buffer.clearDisplay();
    EXPECT_TRUE(buffer.points.empty());
    EXPECT_TRUE(buffer.bins().empty());
    EXPECT_TRUE(buffer.history.empty());
    EXPECT_EQ(buffer.historyBinWidth, 1);
    EXPECT_EQ(buffer.windowCount, 0u);
    EXPECT_FALSE(buffer.hasOverall);
    EXPECT_FALSE(buffer.anyOutside);
    EXPECT_EQ(buffer.totalSamples, 5002u);
    EXPECT_EQ(buffer.missingSamples, 10u);
    EXPECT_EQ(buffer.nonFiniteSamples, 1u);
    EXPECT_EQ(buffer.nextIndex, 5012u);
    EXPECT_TRUE(buffer.pendingGap);
    // Until the next finite sample there is nothing to read, although samples were counted.
    ChannelSnapshot cleared;
    buffer.fillReadings(cleared, testing::makeChannel("a"));
    EXPECT_EQ(cleared.sampleCount, 5002u);
    // A counted sample is not enough for a reading, so callers must ask hasReadings rather than
    // look at sampleCount.
    EXPECT_FALSE(hasReadings(cleared));

    // The acquisition goes on without a gap report; the extremes start afresh.
    feedBlock(buffer, 5012, 1000.0, {-1.0, 4.0});
    EXPECT_EQ(buffer.missingSamples, 10u);
    ChannelSnapshot snapshot;
    buffer.fillReadings(snapshot, testing::makeChannel("a"));
    EXPECT_EQ(snapshot.overallMin, -1.0);
    EXPECT_EQ(snapshot.overallMax, 4.0);
    EXPECT_FALSE(snapshot.outsideRange);
    // The mean of -1 and 4 alone; any of the cleared samples left in the window would pull it
    // towards 2.
    EXPECT_EQ(snapshot.mean, 1.5);
    EXPECT_TRUE(hasReadings(snapshot));
    EXPECT_EQ(buffer.statistics(60.0).count, 2u);
}

// A difference in size ends this helper at once, before the loop could index past the shorter
// list. Such an assertion returns from the helper only, so its caller carries on with the next
// comparison.
void expectSamePoints(const std::vector<PlotPoint>& actual, const std::vector<PlotPoint>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PlotPoint& a = actual[i];
        const PlotPoint& e = expected[i];
        ASSERT_TRUE(a.t == e.t && a.value == e.value && a.gap == e.gap && a.flag == e.flag) << "point " << i;
    }
}

// Readings, statistics and plot data of two buffers agree bit for bit.
void expectSameAnswers(const DisplayBuffer& reused, const DisplayBuffer& fresh, const ChannelDescriptor& channel)
{
    for (const double seconds : {0.1, 5.0, 60.0})
        expectStatistics(reused.statistics(seconds), fresh.statistics(seconds));
    ChannelSnapshot a;
    ChannelSnapshot b;
    reused.fillReadings(a, channel);
    fresh.fillReadings(b, channel);
    EXPECT_EQ(a.sampleCount, b.sampleCount);
    EXPECT_EQ(a.missingSamples, b.missingSamples);
    EXPECT_EQ(a.nonFiniteSamples, b.nonFiniteSamples);
    EXPECT_EQ(a.overallMin, b.overallMin);
    EXPECT_EQ(a.overallMax, b.overallMax);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.std, b.std);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.outsideRange, b.outsideRange);
    for (const PlotDisplayType type : {PlotDisplayType::raw, PlotDisplayType::mean}) {
        PlotSettings settings;
        settings.type = type;
        // The step is taken from one buffer and used for both, so a difference in the plots can
        // only come from what the buffers hold.
        settings.slowestStep = plotSampleStep(channel, &fresh);
        for (const double window : {0.25, 1.0, 10.0, 60.0, 0.0}) {
            SCOPED_TRACE(window);
            const PlotSeries x = reused.plotSeries(channel, window, settings);
            const PlotSeries y = fresh.plotSeries(channel, window, settings);
            // The bucket width is compared before the points, so that thinning at another width is
            // reported as such and not merely as differing points.
            EXPECT_EQ(x.bucketSeconds, y.bucketSeconds);
            expectSamePoints(x.points, y.points);
        }
    }
}

// The engine hands a channel the last acquisition's buffer, reset, instead
// of a new one: nothing of the earlier stream may show, also where the
// storage was sized for a lower rate and has to grow while wrapped.
TEST(DisplayBufferReuse, ResetBufferAnswersAsANewOne)
{
    const ChannelDescriptor channel = testing::makeChannel("a");
    DisplayBuffer reused;
    reused.reserveFor(500.0);
    RandomStream earlier(2000.0, 3, 0.01, 0.05, 0.01);
    // 75 s is longer than the minute of points kept, so old data has already been dropped when the
    // reset comes. Seed, and therefore content, differs from the later stream, which makes
    // leftovers visible.
    earlier.feedUntil(reused, 75.0);
    reused.reset();
    reused.reserveFor(500.0);
    DisplayBuffer fresh;
    RandomStream later(2000.0, 4, 0.01, 0.05, 0.01);
    // Feeding moves a stream forward, so each buffer needs its own; the same rate, seed and
    // chances make the two deliver the same samples.
    RandomStream same(2000.0, 4, 0.01, 0.05, 0.01);
    later.feedUntil(reused, 70.0);
    same.feedUntil(fresh, 70.0);

    expectSameAnswers(reused, fresh, channel);
}

// The worker hands the history a whole evaluated block; that must answer
// exactly as the same samples recorded one at a time, across non-finite
// samples, skipped indices, over-range marks and a history that wraps.
TEST(DisplayBufferBlocks, OnePassOverABlockAnswersAsSampleBySample)
{
    const ChannelDescriptor channel = testing::makeChannel("a");
    for (const double hz : {500.0, 4800.0}) {
        SCOPED_TRACE(hz);
        DisplayBuffer onePass;
        DisplayBuffer bySample;
        onePass.reserveFor(hz);
        bySample.reserveFor(hz);
        RandomStream whole(hz, 9, 0.02, 0.05, 0.01);
        RandomStream single(hz, 9, 0.02, 0.05, 0.01);
        // Must be set before feeding starts. Only this stream hands over whole blocks; its twin,
        // built from the same seed, records sample by sample.
        whole.feedInOnePass(true);
        whole.feedUntil(onePass, 75.0);
        single.feedUntil(bySample, 75.0);
        // The valid run and the sample interval are not among the readings compared below, so they
        // are checked here. The history size would reveal bins closed or widened at different
        // moments.
        EXPECT_EQ(onePass.validRunStart, bySample.validRunStart);
        EXPECT_EQ(onePass.hasValidRun, bySample.hasValidRun);
        EXPECT_EQ(onePass.sampleInterval, bySample.sampleInterval);
        EXPECT_EQ(onePass.history.size(), bySample.history.size());
        expectSameAnswers(onePass, bySample, channel);
    }
}

} // namespace
} // namespace mirast
