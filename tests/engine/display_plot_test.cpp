/*
 * Checks how a display buffer turns stored samples into the points of a plot: the limit on their
 * number, the left edge of the window, statistics buckets, min/max bins and the choice of windows
 * for a channel. Helpers feed a fresh buffer with generated blocks and build plot settings for it;
 * the tests then compare plotSeries with a series computed directly from the same samples, or with
 * edges worked out by hand. Feeding comes before building the settings, because these take the
 * sample step from the buffer's current state. A window of 0.0 stands for the whole stored
 * history.
 */
#include "engine/display_buffer.h"

#include "engine/engine_snapshot.h"
#include "support/display_feed.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace mirast {
namespace {

using testing::FedPoint;
using testing::feedBlock;
using testing::RandomStream;

// Millisecond number of a time in seconds: 0.0127 s gives 12. The expected series are grouped by
// this integer, so dividing it by 100 yields buckets of 0.1 s.
std::int64_t keyOf(double t) { return static_cast<std::int64_t>(std::floor(t * 1000.0)); }

ChannelDescriptor channelAt(std::uint64_t hz) { return testing::makeChannel("a", "dev", SampleRate{hz, 1}); }

// Without an elapsed time the left edge depends on the data alone. slowestStep covers just this
// one channel; the test with a slower second channel overwrites it afterwards.
PlotSettings settingsFor(const ChannelDescriptor& channel, const DisplayBuffer& buffer, PlotDisplayType type,
                         double statisticsSeconds = 0.1, std::optional<double> elapsed = std::nullopt)
{
    PlotSettings settings;
    settings.type = type;
    settings.statisticsSeconds = statisticsSeconds;
    settings.slowestStep = plotSampleStep(channel, &buffer);
    settings.elapsed = elapsed;
    return settings;
}

void expectSamePoints(const std::vector<PlotPoint>& actual, const std::vector<PlotPoint>& expected)
{
    // A failed ASSERT leaves this helper but not the calling test, and it keeps the loop from
    // indexing past the shorter list. Times and values are compared exactly, so expected points
    // must come from the same samples or the same arithmetic.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].t, expected[i].t);
        EXPECT_EQ(actual[i].value, expected[i].value);
        EXPECT_EQ(actual[i].gap, expected[i].gap);
        EXPECT_EQ(actual[i].flag, expected[i].flag);
    }
}

void expectSameSeries(const PlotSeries& actual, const PlotSeries& expected)
{
    EXPECT_EQ(actual.window, expected.window);
    EXPECT_EQ(actual.bucketSeconds, expected.bucketSeconds);
    expectSamePoints(actual.points, expected.points);
}

void feedContinuous(DisplayBuffer& buffer, double hz, const std::vector<double>& values,
                    const std::vector<bool>& outside = {})
{
    // start is passed as the index of the block's first sample, so consecutive blocks join without
    // a gap: 120 values arrive as 50, 50 and 20 at indices 0, 50 and 100.
    for (std::size_t start = 0; start < values.size(); start += 50) {
        const std::size_t end = std::min(values.size(), start + 50);
        std::vector<double> block(values.begin() + static_cast<std::ptrdiff_t>(start),
                                  values.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<bool> over;
        // An empty list means no flags and leaves over empty. Otherwise outside needs at least as
        // many entries as values, since the same offsets are applied to both.
        if (!outside.empty())
            over.assign(outside.begin() + static_cast<std::ptrdiff_t>(start),
                        outside.begin() + static_cast<std::ptrdiff_t>(end));
        feedBlock(buffer, start, hz, block, 0, over);
    }
}

TEST(DisplayPlot, EverySeriesIsBoundedAndInTimeOrder)
{
    DisplayBuffer buffer;
    RandomStream stream(4800.0, 41, 0.01, 0.03, 0.002);
    stream.feedUntil(buffer, 75.0);
    const ChannelDescriptor channel = channelAt(4800);
    const double newest = stream.points.back().t;
    // The cast value 9 stands beside the five named types. It has to obey the same limits and,
    // like every type here except raw, report a bucket width.
    const PlotDisplayType types[] = {PlotDisplayType::raw, PlotDisplayType::mean, PlotDisplayType::rms,
                                     PlotDisplayType::max, PlotDisplayType::min,  static_cast<PlotDisplayType>(9)};
    const double windows[] = {0.1, 0.25, 1.0, 1.5, 5.0, 20.0, 60.0, 0.0};
    // No clock, a clock slightly ahead of the newest sample, and one 3 s behind it, which is far
    // enough back to move the left edge.
    const std::optional<double> clocks[] = {std::nullopt, newest + 0.05, newest - 3.0};
    for (PlotDisplayType type : types) {
        for (double window : windows) {
            for (const std::optional<double>& elapsed : clocks) {
                SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type) << ", window " << window
                                                  << ", elapsed " << elapsed.value_or(-1));
                const PlotSeries series =
                    buffer.plotSeries(channel, window, settingsFor(channel, buffer, type, 0.1, elapsed));
                EXPECT_EQ(series.window, window);
                // A width of zero marks a raw series; the combined types must report the width
                // they used.
                EXPECT_EQ(series.bucketSeconds == 0.0, type == PlotDisplayType::raw);
                ASSERT_FALSE(series.points.empty());
                EXPECT_LE(series.points.size(), kMaxPlotPoints);
                // Strictly increasing, so two points at the same time fail as well.
                for (std::size_t i = 1; i < series.points.size(); ++i)
                    ASSERT_LT(series.points[i - 1].t, series.points[i].t) << "at " << i;
                // A combined point carries the time of the last sample in its bucket, so the
                // series ends at the newest sample whichever type is drawn and wherever the clock
                // stands.
                EXPECT_EQ(series.points.back().t, newest);
                // The whole history has no window length to measure the span against. Only raw is
                // held to start exactly at the first sample, because a bucket's point sits at its
                // last one.
                if (window == 0.0) {
                    if (type == PlotDisplayType::raw) {
                        EXPECT_EQ(series.points.front().t, stream.points.front().t);
                    }
                    continue;
                }
                const double span = newest - series.points.front().t;
                // The first point may lie before the window but not inside it, or the left part of
                // the plot would be blank.
                EXPECT_GE(span, window);
                EXPECT_LE(span, window + 2.2); // margin, delay and one bucket at most
            }
        }
    }
}

TEST(DisplayPlot, CombinedTypesGiveOnePointPerBucketOfStatisticsSeconds)
{
    const double hz = 1000.0;
    std::vector<double> values(15000);
    std::vector<bool> outside(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A slow sine plus a sawtooth makes mean, rms, minimum and maximum differ within a bucket,
        // so swapped statistics show up. The single flagged sample lies at 12.345 s, in bucket
        // 123.
        values[i] = std::sin(static_cast<double>(i) * 0.013) * 50.0 + static_cast<double>(i % 7);
        outside[i] = i == 12345;
    }
    DisplayBuffer buffer;
    feedContinuous(buffer, hz, values, outside);
    const double newest = static_cast<double>(values.size() - 1) / hz;
    const double from = newest - 10.0 - 0.2;
    // The series starts with a whole bucket. newest is 14.999 and from is 4.799, which falls in
    // bucket 47, so samples from 4.7 s on count although some lie before from. With the newest
    // sample in bucket 149 that makes 103 points.
    const std::int64_t firstBucket = keyOf(from) / 100;

    // min and max start at opposite infinities so that the first sample replaces both. last
    // becomes the time of the expected point.
    struct Bucket {
        double last = 0.0;
        double sum = 0.0;
        double sumSquares = 0.0;
        double min = INFINITY;
        double max = -INFINITY;
        int count = 0;
        bool outside = false;
    };
    std::map<std::int64_t, Bucket> buckets;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double t = static_cast<double>(i) / hz;
        const std::int64_t bucket = keyOf(t) / 100;
        if (bucket < firstBucket)
            continue;
        Bucket& b = buckets[bucket];
        b.last = t;
        b.sum += values[i];
        b.sumSquares += values[i] * values[i];
        b.min = std::min(b.min, values[i]);
        b.max = std::max(b.max, values[i]);
        b.outside = b.outside || outside[i];
        ++b.count;
    }
    struct Case {
        PlotDisplayType type;
        double (*expected)(const Bucket&);
    };
    // Captureless lambdas convert to the plain function pointer in Case. The type value 77 is
    // expected to fall back to the mean.
    const Case cases[] = {
        {PlotDisplayType::mean, [](const Bucket& b) { return b.sum / b.count; }},
        {PlotDisplayType::rms, [](const Bucket& b) { return std::sqrt(b.sumSquares / b.count); }},
        {PlotDisplayType::max, [](const Bucket& b) { return b.max; }},
        {PlotDisplayType::min, [](const Bucket& b) { return b.min; }},
        {static_cast<PlotDisplayType>(77), [](const Bucket& b) { return b.sum / b.count; }},
    };
    const ChannelDescriptor channel = channelAt(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const PlotSeries series = buffer.plotSeries(channel, 10.0, settingsFor(channel, buffer, c.type));
        EXPECT_EQ(series.bucketSeconds, 0.1);
        // Equal sizes keep the i++ below in range. The map iterates by bucket number, which is
        // also time order, so both sides advance together.
        ASSERT_EQ(series.points.size(), buckets.size());
        std::size_t i = 0;
        for (const auto& [number, bucket] : buckets) {
            const PlotPoint& p = series.points[i++];
            EXPECT_EQ(p.t, bucket.last);
            // The tolerance is relative, as sums may round differently when accumulated another
            // way: 1e-9 up to magnitude 1, 5e-8 at 50.
            EXPECT_NEAR(p.value, c.expected(bucket), 1e-9 * std::max(1.0, std::abs(p.value)));
            EXPECT_EQ(p.flag, bucket.outside);
            EXPECT_FALSE(p.gap);
        }
    }
}

TEST(DisplayPlot, BucketsNeverNarrowerThanSpanOver798)
{
    DisplayBuffer buffer;
    // 70 s of data is more than the longest window, so the 60 s cases are completely filled when
    // the point limit is checked.
    feedContinuous(buffer, 1000.0, std::vector<double>(70000, 1.0));
    const ChannelDescriptor channel = channelAt(1000);
    struct Case {
        double window;
        double statisticsSeconds;
        double bucketSeconds;
    };
    // The expected width is the larger of the requested one and window / 798 rounded up to whole
    // milliseconds: 60 / 798 is about 0.0752 and gives 0.076, 5 / 798 is about 0.0063 and gives
    // 0.007. The requests of 0.1 and 2.0 are wide enough already and stay unchanged.
    const Case cases[] = {{60.0, 0.001, 0.076}, {60.0, 0.1, 0.1},    {20.0, 0.001, 0.026},
                          {5.0, 0.001, 0.007},  {1.5, 0.001, 0.002}, {5.0, 2.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        const PlotSeries series = buffer.plotSeries(
            channel, c.window, settingsFor(channel, buffer, PlotDisplayType::mean, c.statisticsSeconds));
        EXPECT_DOUBLE_EQ(series.bucketSeconds, c.bucketSeconds);
        EXPECT_LE(series.points.size(), kMaxPlotPoints);
    }
}

TEST(DisplayPlot, RawWindowUpToOneSecondHoldsEverySample)
{
    const double hz = 1000.0;
    std::vector<double> values(5000);
    // 37 and 101 share no factor, so 101 consecutive samples all have different values and a
    // shifted or missing sample breaks the comparison.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>((i * 37) % 101);
    DisplayBuffer buffer;
    feedContinuous(buffer, hz, values);
    const ChannelDescriptor channel = channelAt(1000);
    const double newest = 4.999;
    const PlotSeries series = buffer.plotSeries(channel, 1.0, settingsFor(channel, buffer, PlotDisplayType::raw));
    // Every sample of the last 1.1 seconds plus the one before.
    const double from = newest - 1.1;
    std::vector<PlotPoint> expected;
    for (const PlotPoint& p : buffer.points)
        if (p.t >= from)
            expected.push_back(p);
    ASSERT_FALSE(expected.empty());
    // The edge is near 3.899 s while the data begin at 0, so std::prev below has an element to
    // step back to.
    const auto before =
        std::find_if(buffer.points.begin(), buffer.points.end(), [&](const PlotPoint& p) { return p.t >= from; });
    expected.insert(expected.begin(), *std::prev(before));
    EXPECT_EQ(series.points.size(), expected.size());
    EXPECT_EQ(series.bucketSeconds, 0.0);
    // The size check above does not stop the test, so the loop covers only the shorter length.
    for (std::size_t i = 0; i < std::min(series.points.size(), expected.size()); ++i) {
        EXPECT_EQ(series.points[i].t, expected[i].t);
        EXPECT_EQ(series.points[i].value, expected[i].value);
    }
}

// The min/max series of one-millisecond bins, built plainly from the samples.
std::vector<PlotPoint> minMaxSeries(const std::vector<FedPoint>& samples, const std::vector<bool>& gaps)
{
    // The first sample opens the series whatever its value, so out is never empty when add reads
    // its back. samples and gaps must not be empty.
    std::vector<PlotPoint> out{{samples.front().t, samples.front().value, gaps.front(), samples.front().outside}};
    // A later point is appended, one at the same time only merges its gap mark, and an earlier one
    // is dropped. The first bin needs this when its first sample is also an extreme, as that
    // sample is already in out.
    const auto add = [&](PlotPoint p) {
        if (p.t > out.back().t)
            out.push_back(p);
        else if (p.t == out.back().t)
            out.back().gap = out.back().gap || p.gap;
    };
    std::size_t i = 0;
    while (i < samples.size()) {
        std::size_t end = i;
        std::size_t lo = i;
        std::size_t hi = i;
        bool gap = false;
        bool over = false;
        for (; end < samples.size() && keyOf(samples[end].t) == keyOf(samples[i].t); ++end) {
            // Strict comparisons keep the earliest of equal values: a bin of 2, 5, 5, 2 yields the
            // first 2 and the first 5. A flat bin leaves lo equal to hi and gives one point.
            if (samples[end].value < samples[lo].value)
                lo = end;
            if (samples[end].value > samples[hi].value)
                hi = end;
            gap = gap || gaps[end];
            over = over || samples[end].outside;
        }
        // The extremes go out in time order, whichever of them is the minimum; add would drop the
        // earlier one if it came second.
        const std::size_t p = std::min(lo, hi);
        const std::size_t q = std::max(lo, hi);
        // A gap anywhere in the bin marks both points. An outside flag on a sample that is neither
        // extreme would be lost, so the earlier point takes it unless the later point is flagged
        // itself.
        add({samples[p].t, samples[p].value, gaps[p] || gap, samples[p].outside || (over && !samples[q].outside)});
        if (q != p)
            add({samples[q].t, samples[q].value, gaps[q] || gap, samples[q].outside});
        i = end;
    }
    // The newest sample closes the series even when it is no extreme of its bin.
    if (out.back().t != samples.back().t)
        out.push_back({samples.back().t, samples.back().value, gaps.back(), samples.back().outside});
    return out;
}

TEST(DisplayPlot, RawBinsShowMinimumAndMaximumOfEveryMillisecond)
{
    // 4096 S/s: four or five samples per millisecond; the pattern puts the
    // maximum before the minimum in some bins and leaves ties in others.
    const double hz = 4096.0;
    const double pattern[] = {2.0, 5.0, -1.0, 3.0, 5.0, -1.0, 0.5};
    std::vector<double> values(1200);
    std::vector<bool> outside(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Integer division raises the pattern by one every 97 samples, so bins at different places
        // do not look alike.
        values[i] = pattern[i % 7] + static_cast<double>(i / 97);
        outside[i] = i % 211 == 3;
    }
    DisplayBuffer buffer;
    std::vector<FedPoint> samples;
    // 1200 values make twelve full blocks, so start + 100 stays inside the vectors; another length
    // would need a clamp as in feedContinuous.
    for (std::size_t start = 0; start < values.size(); start += 100) {
        std::vector<double> block(values.begin() + static_cast<std::ptrdiff_t>(start),
                                  values.begin() + static_cast<std::ptrdiff_t>(start + 100));
        std::vector<bool> over(outside.begin() + static_cast<std::ptrdiff_t>(start),
                               outside.begin() + static_cast<std::ptrdiff_t>(start + 100));
        // One lost stretch: the first sample after it starts a new line.
        const std::uint64_t index = start >= 600 ? start + 10 : start;
        feedBlock(buffer, index, hz, block, 0, over, &samples);
    }
    // Gap marks come from the buffer's own points, paired with samples by position. The check on
    // sample 600 confirms that the ten skipped indices were noticed.
    std::vector<bool> gaps(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        gaps[i] = buffer.points[i].gap;
    ASSERT_TRUE(gaps[600]);
    const std::vector<PlotPoint> expected = minMaxSeries(samples, gaps);

    const ChannelDescriptor channel = channelAt(4096);
    // The data cover about 0.3 s, so a 1.5 s window and the whole history hold the same samples
    // and share one expected series. Neither is a window of up to one second, where raw plots hold
    // every sample.
    for (double window : {1.5, 0.0}) {
        SCOPED_TRACE(window);
        const PlotSeries series =
            buffer.plotSeries(channel, window, settingsFor(channel, buffer, PlotDisplayType::raw));
        expectSamePoints(series.points, expected);
    }
}

TEST(DisplayPlot, LeftEdgeFollowsTheWallClockWithinLimits)
{
    DisplayBuffer buffer;
    feedContinuous(buffer, 1000.0, std::vector<double>(10001, 1.0)); // newest at 10 s
    const ChannelDescriptor channel = channelAt(1000);
    struct Case {
        std::optional<double> elapsed;
        double from; // left edge: the first point is the last one before it
    };
    // Data-based edge 10 − 1 − 0.1; delay 0.17 s behind the wall clock; at
    // most max(4 × step, 1 s) earlier than the data-based edge.
    const Case cases[] = {{std::nullopt, 8.9}, {10.5, 8.9}, {9.8, 8.63}, {5.0, 7.9}};
    // The wall clock edge is elapsed - 0.17 - 1. For 10.5 that is 9.33, later than 8.9, so the
    // data-based edge stays. For 9.8 it is 8.63, which is earlier and wins. For 5.0 it is 3.83,
    // held at 8.9 - 1 = 7.9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed.value_or(-1.0));
        const PlotSeries series =
            buffer.plotSeries(channel, 1.0, settingsFor(channel, buffer, PlotDisplayType::raw, 0.1, c.elapsed));
        ASSERT_GE(series.points.size(), 2u);
        // The tolerance is just over one sample step of 1 ms, so rounding at the edge may move the
        // start by one sample.
        EXPECT_NEAR(series.points[0].t, c.from - 0.001, 0.0011);
        EXPECT_NEAR(series.points[1].t, c.from, 0.0011);
    }
}

TEST(DisplayPlot, SlowestPlottedStepWidensTheMargin)
{
    DisplayBuffer buffer;
    feedContinuous(buffer, 1000.0, std::vector<double>(10001, 1.0));
    const ChannelDescriptor channel = channelAt(1000);
    PlotSettings settings = settingsFor(channel, buffer, PlotDisplayType::raw);
    // The margin grows from 0.1 to 0.4, twice this step, which puts the edge at 8.6 although the
    // plotted channel itself is fast.
    settings.slowestStep = 0.2; // another plotted channel at 5 S/s
    const PlotSeries series = buffer.plotSeries(channel, 1.0, settings);
    EXPECT_NEAR(series.points[1].t, 10.0 - 1.0 - 0.4, 0.0011);

    ChannelDescriptor slow = testing::makeChannel("s", "dev", SampleRate{5, 1});
    // Without a buffer the step is the nominal 1 / 5. With one, the larger of nominal step and
    // measured interval counts: 0.5 beats 0.2, but 0.1 does not.
    EXPECT_EQ(plotSampleStep(slow, nullptr), 0.2);
    DisplayBuffer sparse;
    sparse.sampleInterval = 0.5;
    EXPECT_EQ(plotSampleStep(slow, &sparse), 0.5);
    sparse.sampleInterval = 0.1;
    EXPECT_EQ(plotSampleStep(slow, &sparse), 0.2);
}

TEST(DisplayPlot, SinglePointAndInvalidRate)
{
    DisplayBuffer buffer;
    feedBlock(buffer, 0, 100.0, {3.0});
    const ChannelDescriptor channel = channelAt(100);
    // One sample gives one point with its own value in both types, as the rms of a single 3.0 is
    // sqrt(9) = 3.
    for (PlotDisplayType type : {PlotDisplayType::raw, PlotDisplayType::rms}) {
        for (double window : {0.5, 5.0, 0.0}) {
            const PlotSeries series = buffer.plotSeries(channel, window, settingsFor(channel, buffer, type));
            ASSERT_EQ(series.points.size(), 1u);
            EXPECT_EQ(series.points[0].value, 3.0);
        }
    }
    const ChannelDescriptor broken = testing::makeChannel("a", "dev", SampleRate{0, 1});
    try {
        buffer.plotSeries(broken, 1.0, PlotSettings{});
        // Reached only if plotSeries returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid sample rate");
    }
}

TEST(DisplayPlot, WindowsOfAChannelFromThePlotRequests)
{
    const std::vector<PlotRequest> requests = {
        {{"a", "b"}, 5.0}, {{"b"}, 0.0}, {{"a"}, 5.0}, {{"c", "a"}, 0.0}, {{"a"}, 0.25}};
    struct Case {
        const char* id;
        std::vector<double> windows;
    };
    // Windows keep the order of the requests and repeats are dropped: "a" asks for 5.0 twice and
    // gets it once. "d" occurs in no request and receives the fallback of 10.0.
    const Case cases[] = {{"a", {5.0, 0.0, 0.25}}, {"b", {5.0, 0.0}}, {"c", {0.0}}, {"d", {10.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(plotWindows(c.id, requests, 10.0), c.windows);
    }
}

TEST(DisplayPlot, FillPlotDataPutsFurtherWindowsInSeries)
{
    DisplayBuffer buffer;
    feedContinuous(buffer, 1000.0, std::vector<double>(3000, 2.0));
    const ChannelDescriptor channel = channelAt(1000);
    const PlotSettings settings = settingsFor(channel, buffer, PlotDisplayType::mean);
    ChannelSnapshot snapshot;
    // The first window fills the snapshot's own points and bucket width; the remaining ones go to
    // series in the order given.
    fillPlotData(snapshot, channel, buffer, {5.0, 0.0, 0.25}, settings);
    const PlotSeries first = buffer.plotSeries(channel, 5.0, settings);
    expectSamePoints(snapshot.points, first.points);
    EXPECT_EQ(snapshot.bucketSeconds, first.bucketSeconds);
    ASSERT_EQ(snapshot.series.size(), 2u);
    expectSameSeries(snapshot.series[0], buffer.plotSeries(channel, 0.0, settings));
    expectSameSeries(snapshot.series[1], buffer.plotSeries(channel, 0.25, settings));

    // An empty buffer leaves the snapshot without points and without any entry in series.
    ChannelSnapshot untouched;
    fillPlotData(untouched, channel, DisplayBuffer{}, {5.0}, settings);
    EXPECT_TRUE(untouched.points.empty());
    EXPECT_TRUE(untouched.series.empty());
}

} // namespace
} // namespace mirast
