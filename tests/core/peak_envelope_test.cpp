/*
 * Checks that peakEnvelope thins a plotted series to a point limit without losing its peaks. The
 * helper series gives points the times 0, 1, 2 and so on, so a kept time is also the index of the
 * input point that survived, and times reduces a result to those numbers for comparison. The limit
 * is spent on the first and last point plus at most two points, minimum and maximum, per bucket of
 * the points in between. The last test covers the stepping that places the bucket borders.
 */
#include "core/peak_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace mirast {
namespace {

std::vector<PlotPoint> series(const std::vector<double>& values)
{
    std::vector<PlotPoint> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({static_cast<double>(i), values[i], false, false});
    return points;
}

std::vector<double> times(const std::vector<PlotPoint>& points)
{
    std::vector<double> t;
    for (const PlotPoint& p : points)
        t.push_back(p.t);
    return t;
}

TEST(PeakEnvelope, NeedsAtLeastFourPoints)
{
    const std::vector<PlotPoint> empty;
    // Even an empty series is refused with these limits, so the limit must be checked before any
    // shortcut for short input. Four is the smallest limit that holds both ends and the two
    // extremes of one bucket.
    for (std::uint64_t maxPoints : {0u, 3u}) {
        try {
            peakEnvelope(empty, maxPoints);
            FAIL() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Envelope needs at least four points");
        }
    }
    EXPECT_TRUE(peakEnvelope(empty, 4).empty());
}

TEST(PeakEnvelope, ShortSeriesPassUnchanged)
{
    std::vector<PlotPoint> in = series({3, 1, 4, 1});
    in[1].gap = true;
    in[2].flag = true;
    const std::vector<PlotPoint> out = peakEnvelope(in, 4);
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i].t, in[i].t);
        EXPECT_EQ(out[i].value, in[i].value);
        EXPECT_EQ(out[i].gap, in[i].gap);
        EXPECT_EQ(out[i].flag, in[i].flag);
    }
}

TEST(PeakEnvelope, KeepsEndsAndBucketExtremesInTimeOrder)
{
    struct Case {
        const char* name;
        std::vector<double> values;
        std::uint64_t maxPoints;
        std::vector<double> keptTimes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A limit of 4 leaves (4 - 2) / 2 = 1 bucket over indexes 1 to 8, and 5 rounds down to the
    // same. Twelve points with a limit of 6 give the buckets 1 to 5 and 6 to 10. Only a strictly
    // better value replaces an extreme, so ties keep the earliest index, and a leading
    // not-a-number stays because comparisons with it are false.
    const Case cases[] = {
        {"maximum before minimum", {0, 5, 3, 9, 1, -2, 4, 4, 6, 7}, 4, {0, 3, 5, 9}},
        {"minimum before maximum", {0, 5, -3, 9, 1, 2, 4, 4, 6, 7}, 4, {0, 2, 3, 9}},
        {"five behaves as four", {0, 5, 3, 9, 1, -2, 4, 4, 6, 7}, 5, {0, 3, 5, 9}},
        {"equal values keep only the first", {8, 2, 2, 2, 2, 2, 2, 2, 2, 8}, 4, {0, 1, 9}},
        {"earliest of equal extremes", {0, 1, 9, 9, 1, -2, -2, 1, 9, 0}, 4, {0, 2, 5, 9}},
        {"not-a-number never replaces an extreme", {0, 1, nan, 7, nan, -1, 0, 0, 0, 0}, 4, {0, 3, 5, 9}},
        {"bucket led by not-a-number", {0, nan, 1, 7, -1, 0, 0, 0, 0, 0}, 4, {0, 1, 9}},
        {"two buckets", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, {0, 1, 5, 6, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(times(peakEnvelope(series(c.values), c.maxPoints)), c.keptTimes);
    }
}

TEST(PeakEnvelope, CarriesFlagsOfDroppedPointsForward)
{
    // Kept points of {0, 5, 3, 9, 1, -2, 4, 4, 6, 7}: 0, 3, 5 and 9.
    struct Case {
        const char* name;
        std::vector<std::size_t> gaps, outside;
        std::vector<bool> keptGaps, keptOutside;
    };
    // A gap on dropped point 2 moves to the next kept point, 3. An over-range mark moves the same
    // way, but only if the previous kept point is unmarked: with marks on 2 and 4, point 3 takes
    // the first one and point 5 stays clear.
    const Case cases[] = {
        {"gap on a dropped point", {2}, {}, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"gap before the last point", {8}, {}, {0, 0, 0, 1}, {0, 0, 0, 0}},
        {"gap on kept points", {0, 5}, {}, {1, 0, 1, 0}, {0, 0, 0, 0}},
        {"dropped over-range point", {}, {2}, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"already marked before", {}, {0, 2}, {0, 0, 0, 0}, {1, 0, 0, 0}},
        {"marked by carrying, then dropped again", {}, {2, 4}, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"kept point marked itself", {}, {3, 4}, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {"dropped before the last point", {}, {7}, {0, 0, 0, 0}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlotPoint> in = series({0, 5, 3, 9, 1, -2, 4, 4, 6, 7});
        for (std::size_t i : c.gaps)
            in[i].gap = true;
        for (std::size_t i : c.outside)
            in[i].flag = true;
        const std::vector<PlotPoint> out = peakEnvelope(in, 4);
        ASSERT_EQ(times(out), (std::vector<double>{0, 3, 5, 9}));
        for (std::size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].gap, c.keptGaps[k]) << "kept point " << k;
            EXPECT_EQ(out[k].flag, c.keptOutside[k]) << "kept point " << k;
        }
    }
}

TEST(PeakEnvelope, LongSeriesKeepEveryPeakWithinTheBudget)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::size_t n : {1601u, 1602u, 5000u, 100000u}) {
        SCOPED_TRACE(n);
        std::vector<double> values(n);
        for (double& v : values)
            v = value(rng);
        // Both values lie outside the random range of -1 to 1, so each must win its bucket and
        // survive.
        values[n / 3] = 5.0;
        values[n / 2] = -5.0;
        const std::vector<PlotPoint> out = peakEnvelope(series(values), 1600);
        EXPECT_LE(out.size(), 1600u);
        // A limit of 1600 gives 799 buckets, and even a bucket of equal values yields one point
        // besides the two ends.
        EXPECT_GE(out.size(), 2u + 799u);
        EXPECT_EQ(out.front().t, 0.0);
        EXPECT_EQ(out.back().t, static_cast<double>(n - 1));
        EXPECT_TRUE(
            std::is_sorted(out.begin(), out.end(), [](const PlotPoint& a, const PlotPoint& b) { return a.t <= b.t; }));
        const auto has = [&out](double v) {
            return std::any_of(out.begin(), out.end(), [v](const PlotPoint& p) { return p.value == v; });
        };
        EXPECT_TRUE(has(5.0));
        EXPECT_TRUE(has(-5.0));
    }
    // Buckets of about 125 points span several cycles of 0 to 6, so minimum and maximum always
    // differ and the result is 2 + 2 * 799 = 1600 points. The odd limit 1601 leaves one place
    // unused.
    std::vector<double> saw(100000);
    for (std::size_t i = 0; i < saw.size(); ++i)
        saw[i] = static_cast<double>(i % 7);
    EXPECT_EQ(peakEnvelope(series(saw), 1600).size(), 1600u);
    EXPECT_EQ(peakEnvelope(series(saw), 1601).size(), 1600u);
}

// Stepping from one bucket start to the next must land where the product
// formula does, also where the product needs more than 64 bits.
TEST(PeakEnvelope, SteppedBucketStartsEqualTheProductFormula)
{
    struct Case {
        std::uint64_t interior;
        std::uint64_t buckets;
    };
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 3;
    // 1598 splits evenly into 799 buckets of 2, while 1599 leaves a remainder the stepping has to
    // spread. With huge, the product exceeds 64 bits from b = 4 on.
    const Case cases[] = {{1598, 799}, {1599, 799}, {38398, 799}, {120001, 799}, {800, 799}, {huge, 799}, {huge, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.interior << " in " << c.buckets);
        EnvelopeBucketStarts starts(c.interior, c.buckets);
        for (std::uint64_t b = 0; b <= c.buckets; ++b) {
            ASSERT_EQ(starts.start(), envelopeBucketStart(b, c.interior, c.buckets)) << "bucket " << b;
            starts.next();
        }
    }
}

} // namespace
} // namespace mirast
