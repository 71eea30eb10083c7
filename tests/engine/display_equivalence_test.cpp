// The plot data and window statistics of a display buffer compared, bit for
// bit, with a straightforward implementation that walks every bin and every
// sample. The buffer answers long windows from aggregates; these tests prove
// the answers did not change.
#include "engine/display_buffer.h"

#include "core/peak_envelope.h"
#include "support/display_feed.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <span>

namespace mirast {
namespace {

using Bin = DisplayBuffer::Bin;

// ---- Reference: every bin, every sample, in order. ----

std::int64_t refKey(double seconds) { return static_cast<std::int64_t>(std::floor(seconds * 1000.0)); }

// Division that rounds down for negative keys too, where C++ division rounds toward zero; width
// must be positive. With width 250, key -1 gives q 0 and remainder -1, so the result is -1; key
// -250 divides evenly and stays -1.
std::int64_t refFloorDiv(std::int64_t key, std::int64_t width)
{
    const std::int64_t q = key / width;
    return (key % width != 0 && key < 0) ? q - 1 : q;
}

// Keeps the list strictly ascending in time. An earlier point is dropped whole; one at the same
// time as the last hands over its gap mark only, so the value and flag already stored win.
void refAdd(std::vector<PlotPoint>& list, const PlotPoint& point)
{
    if (!list.empty() && point.t <= list.back().t) {
        if (point.t == list.back().t)
            list.back().gap = list.back().gap || point.gap;
        return;
    }
    list.push_back(point);
}

// Reduces a bin to its two extremes in time order, since refAdd would drop the earlier one if it
// came second.
void refMinMax(std::vector<PlotPoint>& list, const Bin& bin)
{
    // Equal times count as minimum first, so a bin whose extremes are one sample has a defined
    // early point.
    const bool minFirst = bin.min.t <= bin.max.t;
    PlotPoint early = minFirst ? bin.min : bin.max;
    PlotPoint late = minFirst ? bin.max : bin.min;
    // An over-range sample need not be an extreme. The bin's mark goes on the early point unless
    // the late one already carries it, so it is not lost and not doubled.
    early.flag = early.flag || (bin.anyOutside && !late.flag);
    early.gap = early.gap || bin.anyGap;
    refAdd(list, early);
    // Extremes at one time, as in a bin of a single sample, give one point.
    if (late.t != early.t) {
        late.gap = late.gap || bin.anyGap;
        refAdd(list, late);
    }
}

// Needs a bin with at least one sample, because the mean and rms divide by count. Raw and unknown
// types fall through to the mean.
double refValue(const Bin& b, PlotDisplayType type)
{
    switch (type) {
    case PlotDisplayType::min:
        return b.min.value;
    case PlotDisplayType::max:
        return b.max.value;
    case PlotDisplayType::rms:
        return std::sqrt(std::max(b.sumSquares / static_cast<double>(b.count), 0.0));
    default:
        return b.sum / static_cast<double>(b.count);
    }
}

// Binary search for the first bin whose key is not below the given one; end when there is none, so
// callers must check before they dereference.
template <typename It> It refLowerKey(It begin, It end, std::int64_t key)
{
    return std::lower_bound(begin, end, key, [](const Bin& b, std::int64_t k) { return b.key < k; });
}

// Builds the list of candidate points in one of three ways: samples for short raw windows, bin
// extremes for longer raw ones, one value per bucket for statistics. The list is then thinned.
// With no points or no bins only the window is filled in.
PlotSeries referencePlot(const DisplayBuffer& buf, const ChannelDescriptor& channel, double window,
                         const PlotSettings& s)
{
    PlotSeries series;
    series.window = window;
    if (buf.points.empty() || buf.bins().empty())
        return series;
    const std::size_t n = buf.points.size();
    // The sample step is taken from the two newest points; a single point has no distance, so the
    // channel's rate stands in.
    double step = n >= 2 ? buf.points[n - 1].t - buf.points[n - 2].t : 1.0 / channel.rate.hertz();
    step = std::max(step, s.slowestStep);
    // A window of exactly 0.0 asks for the whole history. The 60 s span then only feeds the search
    // start, since the history is visited from its front.
    const bool whole = window == 0.0;
    const double span = whole ? 60.0 : window;
    const double start = buf.points.back().t - span;
    const double statistics = s.type != PlotDisplayType::raw ? s.statisticsSeconds : 0.0;
    // Reads some data before the visible start: twice the longer of statistics time and step, at
    // least 0.1 s. A 10 s mean plot with 0.25 s statistics and newest sample at 60 s starts at 50
    // and reads from 49.5.
    double from = start - std::max(2.0 * std::max(statistics, step), 0.1);
    if (s.elapsed) {
        // The elapsed time can move the start earlier, never later, and by no more than the larger
        // of 1 s and four steps. For raw data with a step of 1/4800 s the step rounds up to 0.001,
        // the lag becomes 0.09 + 0.08 = 0.17. Elapsed 0.05 past the newest sample then gives start
        // - 0.12 instead of start - 0.1; 3 s past it changes nothing.
        const double lag = std::max(std::ceil((step - 1e-9) * 1000.0) / 1000.0 + 0.08, 0.09) + 0.08;
        from = std::max(std::min(*s.elapsed - span - lag, from), from - std::max(4.0 * step, 1.0));
    }
    std::vector<PlotPoint> list;
    const bool raw = s.type == PlotDisplayType::raw;
    if (!whole && window <= 1.0 && raw) {
        auto first = std::lower_bound(buf.points.begin(), buf.points.end(), from,
                                      [](const PlotPoint& p, double t) { return p.t < t; });
        // One sample before the range is kept, so the trace enters from the left edge instead of
        // beginning inside it.
        if (first != buf.points.begin())
            --first;
        list.assign(first, buf.points.end());
    } else {
        const std::int64_t k0 = refKey(from);
        auto found = refLowerKey(buf.bins().begin(), buf.bins().end(), k0);
        // The bins are known to be non-empty here, so stepping back from the end is valid and
        // found can be dereferenced below.
        if (found == buf.bins().end())
            found = std::prev(buf.bins().end());
        if (raw && found != buf.bins().begin())
            --found;
        // The whole-history plot begins at the oldest history bin; without history it falls back
        // to the bin found by key.
        const Bin& firstBin = whole && !buf.history.empty() ? buf.history.front() : *found;
        const std::int64_t divisor = whole ? buf.historyBinWidth : 1;
        const double dataStart = whole ? firstBin.first.t : start;
        // Bucket width in units of divisor: the larger of the data's span over 798 and the
        // statistics time, rounded up. For a 10 s window and 0.1 s statistics, 10/798 is about
        // 0.013, so 0.1 wins and q is 100 keys, or 0.1 s.
        std::int64_t q = static_cast<std::int64_t>(
            std::ceil(std::max((buf.points.back().t - dataStart) / 798.0, s.statisticsSeconds) * 1000.0 /
                      static_cast<double>(divisor)));
        // Also catches zero and negative results, so the bucket width cannot become a zero divisor
        // through q.
        if (q < 2)
            q = 1;
        const std::int64_t bucketKeys = q * divisor;
        std::vector<Bin> visit;
        if (whole) {
            visit.assign(buf.history.begin(), buf.history.end());
            // The newest bin is appended to the history bins. In the raw trace, refAdd drops
            // whatever part of it is not later than the points already listed.
            visit.push_back(buf.bins().back());
        } else {
            // Statistics begin at the bucket boundary at or below k0, so the first bucket gets its
            // bins from the boundary on. With 100-key buckets, k0 49537 starts at 49500. Raw needs
            // no alignment and starts at the bin found.
            auto from0 =
                raw ? found : refLowerKey(buf.bins().begin(), buf.bins().end(), refFloorDiv(k0, bucketKeys) * bucketKeys);
            visit.assign(from0, buf.bins().end());
        }
        if (raw) {
            // The first bin's first sample and the newest sample are added around the extremes, so
            // the trace reaches both ends of the data even when neither sample is an extreme.
            refAdd(list, firstBin.first);
            for (const Bin& b : visit)
                refMinMax(list, b);
            refAdd(list, buf.points.back());
        } else {
            series.bucketSeconds = static_cast<double>(bucketKeys) / 1000.0;
            // Holds the bucket being gathered; empty means none is open. Buckets without bins
            // never open, so they yield no point.
            std::optional<Bin> acc;
            std::int64_t current = 0;
            auto emit = [&] {
                // A bucket's point sits at the time of its last sample, which keeps the times
                // ascending and puts the newest bucket at the newest data.
                refAdd(list, {acc->last.t, refValue(*acc, s.type), acc->anyGap, acc->anyOutside});
                acc.reset();
            };
            for (const Bin& b : visit) {
                const std::int64_t bucket = refFloorDiv(b.key, bucketKeys);
                // The finished bucket must go out before current changes and the next bin is taken
                // in.
                if (acc && bucket != current)
                    emit();
                current = bucket;
                if (!acc)
                    acc = b;
                else
                    acc->merge(b);
            }
            // The last bucket has no successor to push it out, so it is emitted here, even if only
            // partly filled.
            if (acc)
                emit();
        }
    }
    // The thinning is not written out a second time: peakEnvelope does it, so this reference is
    // independent only in how the list is built.
    series.points = peakEnvelope(std::span<const PlotPoint>(list), kMaxPlotPoints);
    return series;
}

// Bins wholly inside the window are combined from their aggregates; a bin cut by the window's
// start is taken sample by sample. The order of the floating-point operations is part of the
// expected result, since the comparison is on bits: regrouping a sum here can change the last
// digit.
WindowStatistics referenceStatistics(const DisplayBuffer& buf, double seconds)
{
    WindowStatistics r;
    if (buf.points.empty())
        return r;
    double m2 = 0.0;
    double sumSquares = 0.0;
    // Must run before count is raised: a count of zero is what makes the first values replace the
    // defaults instead of being compared with them.
    auto extremes = [&](double lo, double hi) {
        r.min = r.count == 0 ? lo : std::min(r.min, lo);
        r.max = r.count == 0 ? hi : std::max(r.max, hi);
    };
    const double from = buf.points.back().t - seconds;
    for (auto b = refLowerKey(buf.bins().begin(), buf.bins().end(), refKey(from)); b != buf.bins().end(); ++b) {
        if (b->first.t >= from) {
            r.flags |= b->anyOutside ? 1 : 0;
            extremes(b->min.value, b->max.value);
            const double n = static_cast<double>(r.count + b->count);
            // Joins two groups by their means and sums of squared deviations. Two samples of mean
            // 1 joined by two of mean 3 give d 2, mean 1 + 2*2/4 = 2 and an extra 2*2*2*2/4 = 4 in
            // m2. The counts are read before r.count changes.
            const double d = b->mean - r.mean;
            const double a = static_cast<double>(r.count);
            const double c = static_cast<double>(b->count);
            r.mean += d * c / n;
            m2 += b->m2 + d * d * a * c / n;
            sumSquares += b->sumSquares;
            // Bins that end before the window match neither branch and are skipped.
            r.count += b->count;
        } else if (b->last.t >= from) {
            // Starts at the first sample inside the window and stops at this bin's last one, so
            // the samples of later bins are not counted twice.
            auto p = std::lower_bound(buf.points.begin(), buf.points.end(), from,
                                      [](const PlotPoint& x, double t) { return x.t < t; });
            for (; p != buf.points.end() && p->t <= b->last.t; ++p) {
                r.flags |= p->flag ? 1 : 0;
                extremes(p->value, p->value);
                // The one-sample form of the same join. With one sample of value 4, adding 8 gives
                // d 4, mean 6 and m2 raised by 1*16/2 = 8, which is 2*2 + 2*2.
                const double before = static_cast<double>(r.count);
                const double d = p->value - r.mean;
                r.count += 1;
                r.mean += d / static_cast<double>(r.count);
                m2 += before * d * d / static_cast<double>(r.count);
                sumSquares += p->value * p->value;
            }
        }
    }
    // An empty window keeps the default rms and std instead of dividing by zero. The deviation
    // divides by the count, not by the count less one.
    if (r.count > 0) {
        r.rms = std::sqrt(std::max(sumSquares / static_cast<double>(r.count), 0.0));
        r.std = std::sqrt(std::max(m2 / static_cast<double>(r.count), 0.0));
    }
    return r;
}

// ---- Comparison ----

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Comparing bits tells 0.0 from -0.0 and lets equal NaNs match. A failed ASSERT leaves only this
// function, so the tests check HasFatalFailure themselves to stop.
void expectIdentical(const PlotSeries& actual, const PlotSeries& expected)
{
    ASSERT_TRUE(same(actual.window, expected.window));
    ASSERT_TRUE(same(actual.bucketSeconds, expected.bucketSeconds));
    // Has to hold before the loop, which indexes both lists by the expected size.
    ASSERT_EQ(actual.points.size(), expected.points.size());
    for (std::size_t i = 0; i < expected.points.size(); ++i) {
        const PlotPoint& a = actual.points[i];
        const PlotPoint& e = expected.points[i];
        ASSERT_TRUE(same(a.t, e.t) && same(a.value, e.value) && a.gap == e.gap && a.flag == e.flag)
            << "point " << i << ": " << a.t << " " << a.value << " " << a.gap << a.flag << " expected " << e.t << " "
            << e.value << " " << e.gap << e.flag;
    }
}

// These are non-fatal checks, so a difference here is reported but does not trip the
// HasFatalFailure checks in the tests.
void expectIdentical(const WindowStatistics& a, const WindowStatistics& e)
{
    EXPECT_EQ(a.count, e.count);
    EXPECT_TRUE(same(a.min, e.min) && same(a.max, e.max) && same(a.mean, e.mean) && same(a.rms, e.rms) &&
                same(a.std, e.std));
    EXPECT_EQ(a.flags, e.flags);
}

// ---- Random streams ----

// Blocks of random size with non-finite samples, skipped indices, over-range
// samples and, when `coarse`, values on a coarse grid so extremes tie often.
class Stream {
public:
    Stream(double hz, std::uint32_t seed, bool coarse) : hz_(hz), random_(seed), coarse_(coarse) {}

    // Continues from next_, so successive calls make one stream. It stops after the block that
    // reaches the given time, which can overshoot, and feeds nothing if that time has already
    // passed.
    void feedUntil(DisplayBuffer& buffer, double seconds)
    {
        std::uniform_int_distribution<int> size(1, 400);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 3.0);
        while (static_cast<double>(next_) / hz_ < seconds) {
            // About 3 % of blocks skip ahead by at least one index: mostly up to 0.02 s, one time
            // in ten up to 3 s. At 4800 Hz that is up to 96 or 14400 samples beyond the first.
            if (unit(random_) < 0.03)
                next_ += 1 + static_cast<std::uint64_t>(unit(random_) * hz_ * (unit(random_) < 0.1 ? 3.0 : 0.02));
            std::vector<double> values(static_cast<std::size_t>(size(random_)));
            std::vector<bool> outside(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double t = static_cast<double>(next_ + i) / hz_;
                double v = 100.0 + 40.0 * std::sin(t * 7.0) + noise(random_);
                if (coarse_)
                    v = std::round(v / 8.0) * 8.0;
                values[i] = unit(random_) < 0.005 ? std::nan("") : v;
                outside[i] = unit(random_) < 0.002;
            }
            // The gap mark is drawn apart from the skips above, so marks without a skip and skips
            // without a mark both occur.
            const std::uint32_t flags = unit(random_) < 0.02 ? BlockFlag::kGapBefore : 0;
            testing::feedBlock(buffer, next_, hz_, values, flags, outside);
            next_ += values.size();
        }
    }

private:
    double hz_;
    std::mt19937 random_;
    bool coarse_;
    std::uint64_t next_ = 0;
};

// Needs a buffer with at least one point, as it reads the newest time. It runs each combination of
// type, statistics time, elapsed time and window.
void compareEverything(const DisplayBuffer& buffer, const ChannelDescriptor& channel)
{
    // The raw reference changes from samples to bins above 1.0, so windows lie on both sides of
    // it; 0.0 is the whole history.
    const double windows[] = {0.1, 0.5, 1.0, 1.5, 2.0, 5.0, 10.0, 20.0, 30.0, 59.9, 60.0, 0.0};
    // The cast value 7 matches none of the cases in refValue and is expected to plot as the mean.
    const PlotDisplayType types[] = {PlotDisplayType::raw, PlotDisplayType::mean, PlotDisplayType::rms,
                                     PlotDisplayType::max, PlotDisplayType::min,  static_cast<PlotDisplayType>(7)};
    const double newest = buffer.points.back().t;
    const std::optional<double> elapsedValues[] = {std::nullopt, newest + 0.05, newest + 3.0};
    for (const PlotDisplayType type : types) {
        for (const double statisticsSeconds : {0.1, 0.25, 2.0}) {
            for (const auto& elapsed : elapsedValues) {
                PlotSettings settings;
                settings.type = type;
                settings.statisticsSeconds = statisticsSeconds;
                settings.slowestStep = plotSampleStep(channel, &buffer);
                settings.elapsed = elapsed;
                for (const double window : windows) {
                    SCOPED_TRACE(::testing::Message()
                                 << "type " << static_cast<int>(type) << " stat " << statisticsSeconds << " window "
                                 << window << " elapsed " << elapsed.value_or(-1.0));
                    expectIdentical(buffer.plotSeries(channel, window, settings),
                                    referencePlot(buffer, channel, window, settings));
                }
            }
        }
    }
    for (const double seconds : {0.1, 0.37, 1.0, 5.0, 10.0, 33.3, 59.99, 60.0}) {
        SCOPED_TRACE(seconds);
        expectIdentical(buffer.statistics(seconds), referenceStatistics(buffer, seconds));
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set where the compiler defines these macros, as GCC does under its address and thread
// sanitizers.
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

TEST(DisplayEquivalence, LongWindowsMatchTheBinByBinWalk)
{
    struct Case {
        std::uint64_t hz;
        std::uint32_t seed;
        bool coarse;
    };
    const Case cases[] = {{4800, 1, false}, {4800, 2, true}, {1000, 3, true},
                          {750, 4, false},  {100, 5, true},  {20000, 6, true}};
    for (const Case& c : cases) {
        // The walk is single-threaded arithmetic; instrumented builds check
        // its memory use on the slower rates only, which take minutes there.
        if (kInstrumented && c.hz > 1000)
            continue;
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, seed " << c.seed);
        const ChannelDescriptor channel = testing::makeChannel("a", "dev", SampleRate{c.hz, 1});
        DisplayBuffer buffer;
        Stream stream(static_cast<double>(c.hz), c.seed, c.coarse);
        // The stops cover a nearly empty buffer, a partly filled 60 s span and data that runs past
        // it.
        for (const double until : {0.4, 3.0, 7.0, 40.0, 66.0, 75.0}) {
            SCOPED_TRACE(until);
            stream.feedUntil(buffer, until);
            compareEverything(buffer, channel);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // The stream keeps its index over the clearing, so the new samples carry on in time rather
        // than starting again at zero.
        buffer.clearDisplay();
        stream.feedUntil(buffer, 78.0);
        SCOPED_TRACE("after clearing");
        compareEverything(buffer, channel);
    }
}

// Streams shaped to reach the trace's corners: runs of non-finite and
// over-range samples, skipped stretches short and longer than the history,
// equal values everywhere, slow rates with single-sample bins, and long
// feeds whose positions wrap the rings several times.
struct Pattern {
    const char* name;
    std::uint64_t hz;
    double seconds;
    // A period of zero turns its feature off; feedPattern tests for that before taking a
    // remainder.
    std::uint64_t nanEvery = 0; // samples; the first nanRun of each period are NaN
    std::uint64_t nanRun = 0;
    std::uint64_t outsideEvery = 0; // samples; the first outsideRun are over range
    std::uint64_t outsideRun = 0;
    std::uint64_t jumpEvery = 0; // blocks; then jumpSeconds of samples are skipped
    double jumpSeconds = 0.0;
    bool constant = false;
};

// The caller owns next and passes it to each call, so the stream continues. Nothing is random: the
// same pattern and the same stops give the same samples.
void feedPattern(DisplayBuffer& buffer, const Pattern& p, std::uint64_t& next, double until)
{
    constexpr std::size_t kBlock = 97;
    const double hz = static_cast<double>(p.hz);
    // Derived from the index on each call, so samples skipped by earlier jumps count as blocks
    // too.
    std::uint64_t blocks = next / kBlock;
    while (static_cast<double>(next) / hz < until) {
        std::uint32_t flags = 0;
        if (p.jumpEvery != 0 && ++blocks % p.jumpEvery == 0) {
            next += static_cast<std::uint64_t>(p.jumpSeconds * hz);
            // Every second jump carries the gap mark. With jumpEvery 7, block 7 skips silently and
            // block 14 skips with the mark.
            flags = blocks % (2 * p.jumpEvery) == 0 ? BlockFlag::kGapBefore : 0;
        }
        std::vector<double> values(kBlock);
        std::vector<bool> outside(kBlock);
        for (std::size_t i = 0; i < kBlock; ++i) {
            const std::uint64_t index = next + i;
            const double t = static_cast<double>(index) / hz;
            values[i] = p.constant ? 5.0 : 100.0 + 40.0 * std::sin(t * 7.0) + static_cast<double>(index * 7919 % 13);
            // Within a run, NaN and infinity alternate by position in the block, so both kinds of
            // non-finite value are met.
            if (p.nanEvery != 0 && index % p.nanEvery < p.nanRun)
                values[i] = i % 2 == 0 ? std::nan("") : HUGE_VAL;
            outside[i] = p.outsideEvery != 0 && index % p.outsideEvery < p.outsideRun;
        }
        testing::feedBlock(buffer, next, hz, values, flags, outside);
        next += kBlock;
    }
}

// Varies only window and elapsed time; type and statistics time stay at the defaults of
// PlotSettings. The buffer must hold a point.
void compareRaw(const DisplayBuffer& buffer, const ChannelDescriptor& channel)
{
    // 1.0 is the longest raw window the reference reads from samples, and 1.001 already goes
    // through the bins.
    const double windows[] = {1.0, 1.001, 1.002, 1.5, 2.0, 7.25, 30.0, 59.0, 59.999, 60.0};
    const double newest = buffer.points.back().t;
    const std::optional<double> elapsedValues[] = {std::nullopt, newest + 0.05, newest + 1.0};
    PlotSettings settings;
    settings.slowestStep = plotSampleStep(channel, &buffer);
    for (const auto& elapsed : elapsedValues) {
        settings.elapsed = elapsed;
        for (const double window : windows) {
            SCOPED_TRACE(::testing::Message() << "window " << window << " elapsed " << elapsed.value_or(-1.0));
            expectIdentical(buffer.plotSeries(channel, window, settings),
                            referencePlot(buffer, channel, window, settings));
        }
    }
    for (const double seconds : {0.1, 1.0, 59.99, 60.0}) {
        SCOPED_TRACE(seconds);
        expectIdentical(buffer.statistics(seconds), referenceStatistics(buffer, seconds));
    }
}

TEST(DisplayEquivalence, ShapedStreamsMatchTheBinByBinWalk)
{
    // Values follow the order of Pattern's members. In the first row 2400 of every 9600 samples at
    // 4800 Hz are non-finite, half a second in every two. In the pause row 3000 blocks of 97
    // samples, about 60 s, pass before the 70 s jump.
    const Pattern patterns[] = {
        {"non-finite runs", 4800, 70.0, 9600, 2400},
        {"one non-finite sample per bin", 2000, 65.0, 2, 1},
        {"over-range runs", 4800, 70.0, 0, 0, 20000, 3000},
        {"every sample over range", 1000, 62.0, 0, 0, 1, 1},
        {"short skipped stretches", 4800, 70.0, 0, 0, 0, 0, 7, 0.0031},
        {"pause longer than the history", 4800, 140.0, 0, 0, 0, 0, 3000, 70.0},
        {"equal values", 4800, 65.0, 0, 0, 0, 0, 0, 0.0, true},
        {"one sample per bin", 1000, 64.0, 5000, 3, 7001, 2},
        {"bins apart", 250, 66.0, 0, 0, 997, 5, 50, 0.5},
        {"rings wrapped several times", 4800, 250.0, 48000, 700, 30000, 40, 101, 0.002},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        const ChannelDescriptor channel = testing::makeChannel("a", "dev", SampleRate{p.hz, 1});
        DisplayBuffer buffer;
        std::uint64_t next = 0;
        for (const double share : {0.02, 0.5, 0.77, 1.0}) {
            feedPattern(buffer, p, next, share * p.seconds);
            SCOPED_TRACE(::testing::Message() << "at " << static_cast<double>(next) / static_cast<double>(p.hz));
            // compareRaw reads the newest point, so an empty buffer is passed over until a later
            // share has stored one.
            if (buffer.points.empty())
                continue;
            compareRaw(buffer, channel);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The buffer searches bins from the key a bin per millisecond gives and adds
// later bins whole while keys ascend; a stream whose times step back (which
// the worker refuses, the buffer does not) must still get the answers of the
// plain walk, before the stepped-back bins leave the history and after.
TEST(DisplayEquivalence, TimesSteppingBackMatchTheBinByBinWalk)
{
    const ChannelDescriptor channel = testing::makeChannel("a", "dev", SampleRate{4800, 1});
    DisplayBuffer buffer;
    std::vector<double> values(480);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>((i * 7) % 23);
    std::uint64_t index = 0;
    // A block of 480 samples is 0.1 s at 4800 Hz, which is the step of the loop.
    const auto feedSeconds = [&](double seconds) {
        for (double fed = 0.0; fed < seconds; fed += 0.1) {
            testing::feedBlock(buffer, index, 4800.0, values);
            index += values.size();
        }
    };
    feedSeconds(20.0);
    index -= 4800 * 5; // five seconds back
    feedSeconds(3.0);
    const auto bins = buffer.bins();
    // Confirms that the step back really left keys out of order; otherwise the comparison below
    // would not exercise this case.
    ASSERT_FALSE(bins.keysAscending());
    compareEverything(buffer, channel);
    // Time now runs from about 18 s to about 88 s, far enough for the stepped-back stretch to fall
    // out of a 60 s history.
    feedSeconds(70.0);
    compareEverything(buffer, channel);
}

// A short raw window is thinned where its points lie in the ring; the
// ring's wrap splits them in two runs. The wrap is met at the window's start,
// middle and end, with a bucket boundary at every offset from it over the
// many blocks fed.
TEST(DisplayEquivalence, ShortWindowsAcrossTheRingsWrap)
{
    const double hz = 4800.0;
    const ChannelDescriptor channel = testing::makeChannel("a", "dev", SampleRate{4800, 1});
    DisplayBuffer buffer;
    buffer.reserveFor(hz); // a fixed capacity, so that the ring wraps rather than grows
    Stream stream(hz, 7, false);
    stream.feedUntil(buffer, 61.0);
    PlotSettings settings;
    settings.slowestStep = plotSampleStep(channel, &buffer);
    int straddled = 0;
    for (double until = 61.0; until < 140.0 && straddled < 40; until += 0.013) {
        stream.feedUntil(buffer, until);
        const auto& points = buffer.points;
        // Looks 1.2 s back, a little more than the longest window below with its 0.1 s margin, so
        // a wrap near the window's start is caught as well.
        const auto first = static_cast<std::size_t>(
            std::lower_bound(points.begin(), points.end(), points.back().t - 1.2,
                             [](const PlotPoint& p, double t) { return p.t < t; }) -
            points.begin());
        const auto span = static_cast<std::ptrdiff_t>(points.size() - 1 - first);
        // In one unbroken run the distance between the two addresses equals the distance between
        // the positions. Any other value means the ring's wrap lies between them, and only those
        // states are compared.
        if (&points.sampleAt(points.endPosition() - 1) - &points.sampleAt(points.firstPosition() + first) == span)
            continue;
        ++straddled;
        for (const double window : {0.1, 0.5, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "at " << until << " window " << window);
            expectIdentical(buffer.plotSeries(channel, window, settings),
                            referencePlot(buffer, channel, window, settings));
        }
        if (::testing::Test::HasFailure())
            return;
    }
    // Fails the test if the wrap was met too seldom, so it cannot pass by having compared nothing.
    EXPECT_GE(straddled, 40);
}

// Short raw windows are thinned from summaries of groups of points that each
// read extends over the points that arrived since the one before: reads
// often and seldom (the summary then starts afresh), between blocks that end
// inside a group, as the ring wraps and releases old points, with over-range
// and gap marks, skipped stretches and non-finite samples, and after the
// display was cleared.
TEST(DisplayEquivalence, ShortWindowsReadAsTheyArriveMatchTheWalk)
{
    struct Case {
        std::uint64_t hz;
        std::uint32_t seed;
        bool coarse;
        double readEvery; // seconds of samples between reads
        double seconds;
    };
    // The read intervals go from less than an average block, 0.0071 s at 4800 Hz being some 34
    // samples, up to 4.1 s, longer than any window read here.
    const Case cases[] = {
        {38400, 11, false, 0.033, 64.0}, {38400, 12, true, 4.1, 66.0}, {4800, 13, true, 0.0071, 63.0},
        {100000, 14, false, 0.5, 62.5},  {1000, 15, false, 0.29, 64.0}, {250, 16, true, 0.7, 65.0},
    };
    for (const Case& c : cases) {
        if (kInstrumented && c.hz > 5000)
            continue;
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, seed " << c.seed);
        const double hz = static_cast<double>(c.hz);
        const ChannelDescriptor channel = testing::makeChannel("a", "dev", SampleRate{c.hz, 1});
        DisplayBuffer buffer;
        buffer.reserveFor(hz); // a fixed capacity, so that the ring wraps rather than grows
        Stream stream(hz, c.seed, c.coarse);
        PlotSettings settings;
        int reads = 0;
        const auto compare = [&] {
            if (buffer.points.empty())
                return;
            // Worked out again for each read, because the buffer it is derived from has grown
            // since.
            settings.slowestStep = plotSampleStep(channel, &buffer);
            const double newest = buffer.points.back().t;
            const std::optional<double> elapsedValues[] = {std::nullopt, newest + 0.05, newest + 1.0};
            for (const double window : {0.05, 0.25, 0.5, 1.0}) {
                // Four windows against three elapsed values: the pairing shifts by one with each
                // call, so after three calls each window has met each value.
                settings.elapsed = elapsedValues[reads++ % 3];
                SCOPED_TRACE(::testing::Message() << "at " << newest << " window " << window << " elapsed "
                                                  << settings.elapsed.value_or(-1.0));
                expectIdentical(buffer.plotSeries(channel, window, settings),
                                referencePlot(buffer, channel, window, settings));
            }
        };
        // Declared outside the loop because the feed after clearing continues from where it ended.
        double until = 0.0;
        for (; until < c.seconds && !::testing::Test::HasFatalFailure(); until += c.readEvery) {
            stream.feedUntil(buffer, until);
            // Reads at fast rates on the last seconds only: feeding is what the test waits for.
            if (c.hz < 5000 || until > c.seconds - 2.5 || until < 2.0)
                compare();
        }
        buffer.clearDisplay();
        stream.feedUntil(buffer, until + 1.5);
        SCOPED_TRACE("after clearing");
        compare();
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace mirast
