#include "engine/raw_summary.h"

#include "core/peak_envelope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace mirast {
namespace {

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// A window thinned from the summary gives, point for point, what thinning
// the copied points gives: not-a-number values (leading a bucket, inside a
// group, everywhere), signed zeros and infinities that tie, sparse and
// dense marks, with the ring wrapping and releasing old points and the
// window reaching before the summary's first group.
TEST(RawSummary, ThinsShortWindowsLikeTheCopiedPoints)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Values {
        const char* name;
        std::function<double(std::uint64_t)> at;
    };
    const Values values[] = {
        {"coarse noise", [](std::uint64_t p) { return static_cast<double>((p * 2654435761u >> 7) % 9); }},
        {"not-a-number every 37th", [&](std::uint64_t p) { return p % 37 == 0 ? nan : std::sin(0.01 * p); }},
        {"not-a-number runs", [&](std::uint64_t p) { return p % 400 < 90 ? nan : static_cast<double>(p % 11); }},
        {"zeros and infinities",
         [&](std::uint64_t p) {
             const double table[] = {0.0, -0.0, inf, -inf, 1.0, -0.0, 0.0};
             return table[(p * 7 + p / 13) % 7];
         }},
        {"equal", [](std::uint64_t) { return 5.0; }},
    };
    struct Marks {
        const char* name;
        std::function<bool(std::uint64_t)> gap;
        std::function<bool(std::uint64_t)> flag;
    };
    const Marks marks[] = {
        {"none", [](std::uint64_t) { return false; }, [](std::uint64_t) { return false; }},
        {"sparse", [](std::uint64_t p) { return p % 1501 == 0; }, [](std::uint64_t p) { return p % 2777 < 3; }},
        {"dense", [](std::uint64_t p) { return p % 3 == 0; }, [](std::uint64_t p) { return p % 5 == 1; }},
    };
    constexpr double kStep = 0.0001; // the summary reaches 30000 points back
    for (const Values& v : values) {
        for (const Marks& m : marks) {
            SCOPED_TRACE(::testing::Message() << v.name << ", marks " << m.name);
            PointRing ring;
            ring.reserve(45000); // wraps: old points are released below
            RawSummary summary;
            std::uint64_t end = 0;
            for (const std::uint64_t more : {17000u, 3u, 5u, 24000u, 19999u, 7u, 33333u, 1u, 25000u}) {
                for (std::uint64_t i = 0; i < more; ++i, ++end)
                    ring.push_back(PlotPoint{static_cast<double>(end) * kStep, v.at(end), m.gap(end), m.flag(end)});
                while (ring.size() > 40000)
                    ring.pop_front();
                ring.releaseBefore(ring.firstPosition());
                summary.update(ring);
                for (const std::uint64_t length : {1600u, 1601u, 2403u, 9001u, 24000u, 31000u, 40000u}) {
                    if (length > ring.size())
                        continue;
                    SCOPED_TRACE(::testing::Message() << "end " << end << ", window of " << length);
                    const std::uint64_t first = end - length;
                    std::vector<PlotPoint> copied;
                    for (std::uint64_t p = first; p < end; ++p)
                        copied.push_back(ring.at(p));
                    const std::vector<PlotPoint> expected = peakEnvelope(std::span<const PlotPoint>(copied), 1600);
                    const RawWindow window(ring, summary, first);
                    for (const std::vector<PlotPoint>& actual : {thinEnvelope(window, 1600), window.thin(1600)}) {
                        ASSERT_EQ(actual.size(), expected.size());
                        for (std::size_t i = 0; i < expected.size(); ++i) {
                            const PlotPoint& a = actual[i];
                            const PlotPoint& e = expected[i];
                            ASSERT_TRUE(same(a.t, e.t) && same(a.value, e.value) && a.gap == e.gap && a.flag == e.flag)
                                << "point " << i << ": " << a.t << " " << a.value << " expected " << e.t << " "
                                << e.value;
                        }
                    }
                }
            }
            EXPECT_GT(ring.keptFrom(), 0u);
        }
    }
}

// The summary follows the ring: it covers only the newest seconds, lets go
// of what the ring released, and starts again when the ring was cleared and
// its positions start from 0 below the summary's end.
TEST(RawSummary, CoversTheNewestSecondsOfTheRing)
{
    PointRing ring;
    RawSummary summary;
    const auto feed = [&](std::uint64_t count, double value) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t p = ring.endPosition();
            ring.push_back(PlotPoint{static_cast<double>(p) * 0.01, value, false, false});
        }
    };
    feed(1003, 1.0);
    summary.update(ring);
    // 3 s at 100 points a second, whole groups only.
    EXPECT_EQ(summary.endGroup(), 1003u / RawSummary::kGroup);
    EXPECT_LE((summary.endGroup() - summary.firstGroup()) * RawSummary::kGroup, 310u);
    EXPECT_GE((summary.endGroup() - summary.firstGroup()) * RawSummary::kGroup, 290u);
    feed(500, 2.0);
    summary.update(ring);
    EXPECT_EQ(summary.endGroup(), 1503u / RawSummary::kGroup);
    EXPECT_LE((summary.endGroup() - summary.firstGroup()) * RawSummary::kGroup, 310u);
    EXPECT_EQ(summary.group(summary.endGroup() - 1).max, 2.0);

    ring.clear();
    feed(900, 7.0);
    summary.update(ring);
    EXPECT_EQ(summary.endGroup(), 900u / RawSummary::kGroup);
    for (std::uint64_t g = summary.firstGroup(); g < summary.endGroup(); ++g)
        ASSERT_EQ(summary.group(g).min, 7.0) << g;
}

} // namespace
} // namespace mirast
