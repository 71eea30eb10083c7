#include "engine/point_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mirast {
namespace {

PlotPoint pointAt(std::uint64_t position)
{
    return PlotPoint{static_cast<double>(position) * 0.5, static_cast<double>(position % 17), position % 5 == 0,
                     position % 7 == 0};
}

// Every sample reads back whole by position and by history index across
// wraps and growth, samples that left the history stay readable until
// released, and the marks of any run (packed four to a byte) are those of
// its samples, at every start and length around the ring's wrap.
TEST(PointRing, KeepsSamplesAndMarksAcrossWrapsGrowthAndRelease)
{
    PointRing ring;
    ring.reserve(30); // not a multiple of four: the last marks byte is partial
    std::uint64_t end = 0;
    for (int step = 0; step < 400; ++step) {
        const std::uint64_t more = step < 300 ? 3 : 7; // later steps outgrow the ring
        for (std::uint64_t i = 0; i < more; ++i)
            ring.push_back(pointAt(end++));
        while (ring.size() > 20)
            ring.pop_front();
        ring.releaseBefore(ring.firstPosition() > 4 ? ring.firstPosition() - 4 : 0);
        ASSERT_EQ(ring.endPosition(), end);
        for (std::uint64_t p = ring.keptFrom(); p < end; ++p) {
            const PlotPoint got = ring.at(p);
            const PlotPoint want = pointAt(p);
            ASSERT_TRUE(got.t == want.t && got.value == want.value && got.gap == want.gap && got.flag == want.flag)
                << "position " << p << " at step " << step;
        }
        ASSERT_EQ(ring.front().t, pointAt(ring.firstPosition()).t);
        for (std::uint64_t a = ring.keptFrom(); a < end; ++a) {
            bool gap = false;
            bool flag = false;
            for (std::uint64_t z = a; z < end; ++z) {
                gap = gap || pointAt(z).gap;
                flag = flag || pointAt(z).flag;
                ASSERT_EQ(ring.anyMarks(a, z), std::make_pair(gap, flag)) << a << " to " << z << " at step " << step;
            }
        }
        const auto [older, newer] = ring.runs(ring.firstPosition());
        ASSERT_EQ(older.size() + newer.size(), ring.size());
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const PointRing::Sample& s = i < older.size() ? older[i] : newer[i - older.size()];
            ASSERT_EQ(s.t, ring[i].t);
        }
    }
    EXPECT_GT(ring.keptFrom(), 0u);
}

// The history never loses a sample to a release asked beyond its start.
TEST(PointRing, ReleaseStopsAtTheHistory)
{
    PointRing ring;
    for (std::uint64_t p = 0; p < 10; ++p)
        ring.push_back(pointAt(p));
    ring.pop_front();
    ring.pop_front();
    ring.releaseBefore(8);
    EXPECT_EQ(ring.keptFrom(), 2u);
    EXPECT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring.front().t, pointAt(2).t);
    ring.clear();
    EXPECT_TRUE(ring.empty());
    ring.push_back(pointAt(3));
    EXPECT_EQ(ring.firstPosition(), 0u);
    EXPECT_EQ(ring.back().value, pointAt(3).value);
}

} // namespace
} // namespace mirast
