#include "desktop/plots/waveform_trace_lines.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace mirast::desktop
