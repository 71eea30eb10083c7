#include "desktop/plots/waveform_trace_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace mirast::desktop {
namespace {

const TraceMapping kMapping{0, 10, 0, 1, QRectF(100, 0, 1000, 100)};
constexpr double kNoReveal = std::numeric_limits<double>::infinity();

TEST(TraceLines, RevealEndCutsTheSegmentAndEndsTheWalk)
{
    TraceLines lines;
    const std::vector<PlotPoint> points{{0, 0, false, false}, {4, 0.4, false, false}, {8, 0.8, false, false}};
    buildTraceLines(points, kMapping, 6, std::nullopt, lines);
    ASSERT_EQ(lines.normal.size(), 2u);
    EXPECT_DOUBLE_EQ(lines.normal[1].p2().x(), 700);
    EXPECT_DOUBLE_EQ(lines.normal[1].p2().y(), 40);
    EXPECT_EQ(lines.normalPoints.size(), 2u) << "the unrevealed sample is not marked";
}

TEST(TraceLines, SegmentsAreClippedToThePlotAndStartJustBeforeTheWindow)
{
    TraceLines lines;
    const std::vector<PlotPoint> points{{-20, 0, false, false}, {-5, 0, false, false}, {5, 1, false, false},
                                        {15, 1, false, false}, {25, 0, false, false}};
    buildTraceLines(points, kMapping, kNoReveal, std::nullopt, lines);
    ASSERT_EQ(lines.normal.size(), 2u) << "the segment before the window start and the one after the end are dropped or cut";
    EXPECT_DOUBLE_EQ(lines.normal[0].p1().x(), 100);
    EXPECT_DOUBLE_EQ(lines.normal[0].p1().y(), 50);
    EXPECT_DOUBLE_EQ(lines.normal[1].p2().x(), 1100);
    EXPECT_EQ(lines.normalPoints.size(), 1u);
}

TEST(TraceLines, OverRangeSplitsFollowTheBand)
{
    struct Case {
        const char* what;
        PlotPoint a;
        PlotPoint b;
        std::optional<std::pair<double, double>> band;
        std::size_t normal;
        std::size_t overRange;
    };
    const auto band = std::make_pair(0.25, 0.75);
    const Case cases[] = {
        {"both above, never crossing", {0, 0.8, false, true}, {10, 0.9, false, true}, band, 0, 1},
        {"crossing the whole band", {0, 0.1, false, true}, {10, 0.9, false, true}, band, 1, 2},
        {"into the band from above", {0, 0.5, false, false}, {10, 0.9, false, true}, band, 1, 1},
        {"flag change without a band", {0, 0.5, false, false}, {10, 0.9, false, true}, std::nullopt, 1, 0},
        {"flagged end inside the band", {0, 0.3, false, false}, {10, 0.5, false, true}, band, 1, 0},
    };
    for (const Case& c : cases) {
        TraceLines lines;
        const std::vector<PlotPoint> points{c.a, c.b};
        buildTraceLines(points, kMapping, kNoReveal, c.band, lines);
        EXPECT_EQ(lines.normal.size(), c.normal) << c.what;
        EXPECT_EQ(lines.overRange.size(), c.overRange) << c.what;
    }
}

TEST(ColumnSpans, CoverWhatTheLinesCrossInEachColumn)
{
    ColumnSpans spans;
    const std::vector<QLineF> lines{QLineF(10.5, 0, 14.5, 40), QLineF(14.5, 40, 14.8, 20), QLineF(30, 5, 31, 5)};
    buildColumnSpans(lines, 10, 8, spans);
    EXPECT_EQ(spans.first, 0);
    EXPECT_EQ(spans.last, 7) << "points past the last column land in it";
    const std::vector<std::pair<float, float>> expected{{0, 5}, {5, 15}, {15, 25}, {25, 35}, {20, 40}};
    for (std::size_t c = 0; c < expected.size(); ++c) {
        EXPECT_FLOAT_EQ(spans.low[c], expected[c].first) << c;
        EXPECT_FLOAT_EQ(spans.high[c], expected[c].second) << c;
    }
    EXPECT_FALSE(spans.low[5] <= spans.high[5]) << "an empty column holds no span";
    EXPECT_FLOAT_EQ(spans.low[7], 5);
    EXPECT_FLOAT_EQ(spans.high[7], 5);
}

// The direct road from points must give exactly the spans of the line road,
// including gaps, non-finite values and points on both sides of the window.
TEST(ColumnSpans, FromPointsEqualTheSpansOfTheLines)
{
    std::vector<PlotPoint> points;
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < 5000; ++i) {
        const double t = -1.0 + 12.0 * i / 5000.0;
        const double value = i % 997 == 0 ? std::numeric_limits<double>::quiet_NaN() : next();
        points.push_back({t, value, i % 613 == 0, false});
    }
    for (const int columns : {0, 1, 7, 1001}) {
        SCOPED_TRACE(columns);
        TraceLines lines;
        buildTraceLines(points, kMapping, kNoReveal, std::nullopt, lines);
        ColumnSpans viaLines;
        buildColumnSpans(lines.normal, 100, columns, viaLines);
        ColumnSpans direct;
        const std::optional<std::size_t> segments = buildColumnSpans(points, kMapping, 100, columns, direct);
        ASSERT_TRUE(segments.has_value());
        if (columns > 0)
            EXPECT_EQ(*segments, lines.normal.size());
        EXPECT_EQ(direct.first, viaLines.first);
        EXPECT_EQ(direct.last, viaLines.last);
        EXPECT_EQ(direct.low, viaLines.low);
        EXPECT_EQ(direct.high, viaLines.high);
    }
    points[2500].flag = true;
    ColumnSpans spans;
    EXPECT_FALSE(buildColumnSpans(points, kMapping, 100, 1001, spans).has_value())
        << "an over-range point needs the line road";
}

} // namespace
} // namespace mirast::desktop
