#include "engine/display_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace mirast {
namespace {

// A trace fed with bins of one or two points, every value drawn from a few
// levels so that equal extremes are common, marks sprinkled rarely or
// densely, and the oldest bins dropped as a history drops them; the points
// it should hold are kept alongside by position.
struct TraceFixture {
    BinTrace trace;
    std::vector<PlotPoint> all; // by position since the last clear
    std::uint64_t first = 0;    // position of the oldest point held
    std::vector<std::uint64_t> binStarts;
    std::size_t oldestBin = 0;
    std::int64_t key = 0;

    void feed(std::mt19937& random, std::size_t bins, int markOneIn)
    {
        std::uniform_int_distribution<int> level(0, 6);
        std::uniform_int_distribution<int> mark(0, markOneIn - 1);
        std::uniform_int_distribution<int> count(1, 2);
        for (std::size_t b = 0; b < bins; ++b) {
            PlotPoint drawn[2];
            const int n = count(random);
            for (int i = 0; i < n; ++i) {
                drawn[i].t = static_cast<double>(all.size() + i) * 1e-3;
                drawn[i].value = static_cast<double>(level(random)) - 3.0;
                drawn[i].gap = mark(random) == 0;
                drawn[i].flag = mark(random) == 0;
            }
            binStarts.push_back(all.size());
            trace.closeBin(key++, drawn, static_cast<std::size_t>(n));
            all.insert(all.end(), drawn, drawn + n);
        }
    }

    void dropOldest(std::size_t bins)
    {
        for (std::size_t i = 0; i < bins; ++i) {
            ++oldestBin; // keys count bins from 0
            trace.dropOldestBin(static_cast<std::int64_t>(oldestBin));
            first = oldestBin < binStarts.size() ? binStarts[oldestBin] : all.size();
        }
    }
};

BinTrace::Summary walk(const std::vector<PlotPoint>& all, std::uint64_t first, std::uint64_t last)
{
    BinTrace::Summary s{all[first].value, all[first].value, first, first, true};
    for (std::uint64_t i = first + 1; i <= last; ++i) {
        if (all[i].value < s.minValue) {
            s.minValue = all[i].value;
            s.minIndex = i;
        }
        if (all[i].value > s.maxValue) {
            s.maxValue = all[i].value;
            s.maxIndex = i;
        }
    }
    return s;
}

bool anyMark(const std::vector<PlotPoint>& all, std::uint64_t first, std::uint64_t last, bool PlotPoint::*mark)
{
    for (std::uint64_t i = first; i <= last; ++i)
        if (all[i].*mark)
            return true;
    return false;
}

// Summaries of any run find the first extremes a walk finds, and mark
// cursors answer as a walk whether runs are asked for forwards, as a
// thinning asks, or out of order; also after old bins left and with marks
// on none, few or most points.
TEST(BinTrace, RunsAndMarksAnswerAsAWalkOverThePoints)
{
    for (const int markOneIn : {1000000, 40, 2}) {
        SCOPED_TRACE(::testing::Message() << "marks one in " << markOneIn);
        std::mt19937 random(static_cast<std::uint32_t>(markOneIn));
        TraceFixture f;
        f.trace.reserve(512);
        f.feed(random, 300, markOneIn);
        f.dropOldest(37);
        f.feed(random, 100, markOneIn);
        ASSERT_EQ(f.trace.end(), f.all.size());
        ASSERT_EQ(f.trace.binStart(0), f.first);

        std::uniform_int_distribution<std::uint64_t> position(f.first, f.all.size() - 1);
        BinTrace::MarkCursor forwardGaps(f.trace.gaps());
        BinTrace::MarkCursor forwardOutside(f.trace.outside());
        for (std::uint64_t a = f.first; a < f.all.size(); a += 3) {
            const std::uint64_t z = std::min<std::uint64_t>(a + a % 29, f.all.size() - 1);
            EXPECT_EQ(forwardGaps.any(a, z), anyMark(f.all, a, z, &PlotPoint::gap)) << a << ".." << z;
            EXPECT_EQ(forwardOutside.any(a, z), anyMark(f.all, a, z, &PlotPoint::flag)) << a << ".." << z;
        }
        BinTrace::MarkCursor anyOrder(f.trace.gaps());
        for (int i = 0; i < 2000; ++i) {
            std::uint64_t a = position(random);
            std::uint64_t z = position(random);
            if (z < a)
                std::swap(a, z);
            const BinTrace::Summary s = f.trace.summarise(a, z);
            const BinTrace::Summary expected = walk(f.all, a, z);
            ASSERT_TRUE(s.any);
            EXPECT_EQ(s.minIndex, expected.minIndex) << a << ".." << z;
            EXPECT_EQ(s.maxIndex, expected.maxIndex) << a << ".." << z;
            EXPECT_EQ(s.minValue, expected.minValue);
            EXPECT_EQ(s.maxValue, expected.maxValue);
            EXPECT_EQ(anyOrder.any(a, z), anyMark(f.all, a, z, &PlotPoint::gap)) << a << ".." << z;
            EXPECT_EQ(f.trace.time(a), f.all[a].t);
            EXPECT_EQ(f.trace.value(z), f.all[z].value);
        }
    }
}

// Summaries still answer as a walk when bins left mid-way through a run of
// summarised points, or all of them left before new ones came, so that the
// summaries start again part-way.
TEST(BinTrace, SummariesAfterOldBinsLeftAnswerAsAWalk)
{
    struct Case {
        std::size_t before;
        std::size_t dropped;
        std::size_t after;
    };
    const Case cases[] = {{200, 1, 200}, {200, 13, 150}, {120, 120, 300}, {5, 5, 90}, {300, 299, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " bins, " << c.dropped << " dropped, " << c.after << " more");
        std::mt19937 random(static_cast<std::uint32_t>(c.before * 7 + c.dropped));
        TraceFixture f;
        f.trace.reserve(64);
        f.feed(random, c.before, 1000000);
        f.dropOldest(c.dropped);
        f.feed(random, c.after, 1000000);
        ASSERT_EQ(f.trace.binStart(0), f.first);
        for (std::uint64_t a = f.first; a < f.all.size(); a += 5) {
            for (std::uint64_t z = a; z < f.all.size(); z += 1 + (z - a) / 3) {
                const BinTrace::Summary s = f.trace.summarise(a, z);
                const BinTrace::Summary expected = walk(f.all, a, z);
                ASSERT_EQ(s.minIndex, expected.minIndex) << a << ".." << z;
                ASSERT_EQ(s.maxIndex, expected.maxIndex) << a << ".." << z;
                ASSERT_EQ(s.minValue, expected.minValue);
                ASSERT_EQ(s.maxValue, expected.maxValue);
            }
        }
    }
}

// A cleared trace starts again at position 0 and holds nothing of before.
TEST(BinTrace, ClearForgetsPointsAndMarks)
{
    std::mt19937 random(7);
    TraceFixture f;
    f.feed(random, 50, 2);
    f.trace.clear();
    TraceFixture fresh;
    fresh.key = f.key;
    std::swap(fresh.trace, f.trace);
    fresh.feed(random, 20, 1000000);
    EXPECT_TRUE(fresh.trace.matches(20, f.key, f.key + 19));
    EXPECT_EQ(fresh.trace.end(), fresh.all.size());
    EXPECT_FALSE(BinTrace::MarkCursor(fresh.trace.gaps()).any(0, fresh.all.size() - 1));
    EXPECT_FALSE(BinTrace::MarkCursor(fresh.trace.outside()).any(0, fresh.all.size() - 1));
    const BinTrace::Summary s = fresh.trace.summarise(0, fresh.all.size() - 1);
    const BinTrace::Summary expected = walk(fresh.all, 0, fresh.all.size() - 1);
    EXPECT_EQ(s.minIndex, expected.minIndex);
    EXPECT_EQ(s.maxIndex, expected.maxIndex);
}

} // namespace
} // namespace mirast
