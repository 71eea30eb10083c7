/*
 * Checks how plotted samples become drawable geometry. Points go through buildTraceLines into
 * clipped segments, segments are reduced to one vertical span per pixel column, and
 * fillColumnSpans writes such spans into an image. Spans can also be built straight from the
 * points, and one test holds both ways to the same result. The tests that start from points share
 * one mapping, from which the expected coordinates can be worked out by hand.
 */
#include "desktop/plots/waveform_trace_lines.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace mirast::desktop {
namespace {

// Times 0 to 10 map to x 100 to 1100, so one unit is 100 pixels, and values 0 to 1 map to y 100 up
// to y 0. Time 6 with value 0.6 therefore lands at x 700, y 40.
const TraceMapping kMapping{0, 10, 0, 1, QRectF(100, 0, 1000, 100)};
constexpr double kNoReveal = std::numeric_limits<double>::infinity();

TEST(TraceLines, RevealEndCutsTheSegmentAndEndsTheWalk)
{
    TraceLines lines;
    const std::vector<PlotPoint> points{{0, 0, false, false}, {4, 0.4, false, false}, {8, 0.8, false, false}};
    // The segment from time 4 to 8 is cut at 6, where the line between 0.4 and 0.8 has reached
    // 0.6. The cut end gets no mark, because no sample lies there.
    buildTraceLines(points, kMapping, 6, std::nullopt, lines);
    ASSERT_EQ(lines.normal.size(), 2u);
    EXPECT_DOUBLE_EQ(lines.normal[1].p2().x(), 700);
    EXPECT_DOUBLE_EQ(lines.normal[1].p2().y(), 40);
    EXPECT_EQ(lines.normalPoints.size(), 2u) << "the unrevealed sample is not marked";
}

TEST(TraceLines, SegmentsAreClippedToThePlotAndStartJustBeforeTheWindow)
{
    TraceLines lines;
    // From -5 to 5 the value climbs from 0 to 1, so the line meets the window edge at 0.5, which
    // is y 50. Only the sample at 5 is inside the window and gets a mark.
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
    // The band cuts a segment at 0.25 and 0.75: from 0.1 to 0.9 that leaves one normal piece
    // between two over-range ones. A flag alone is not enough, so a flagged end at 0.5 stays
    // normal.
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
    // Columns are one pixel wide from x 10. The first line rises 10 per pixel, so column 0 sees 0
    // to 5 and column 1 sees 5 to 15. Column 4 merges its end, 35 to 40, with the drop to 20.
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
    // The plot is 1000 pixels wide, so an end at its right edge falls in column 1000; 1001 columns
    // hold it without folding it into a neighbour.
    for (const int columns : {0, 1, 7, 1001}) {
        SCOPED_TRACE(columns);
        TraceLines lines;
        buildTraceLines(points, kMapping, kNoReveal, std::nullopt, lines);
        ColumnSpans viaLines;
        buildColumnSpans(lines.normal, 100, columns, viaLines);
        ColumnSpans direct;
        const std::optional<std::size_t> segments = buildColumnSpans(points, kMapping, 100, columns, direct);
        ASSERT_TRUE(segments.has_value());
        if (columns > 0) {
            EXPECT_EQ(*segments, lines.normal.size());
        }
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

// Spans written into an image: two pixels wide, rows floor(low) to
// floor(high) + 1, moved by the offset, and only inside the clip, which may
// be several rectangles. Spans far beyond any row are held to the clip.
TEST(ColumnSpans, FillWritesTheRectanglePixelsInsideTheClipOnly)
{
    ColumnSpans spans;
    // With left edge 3 and offset 2, column c covers x 5 + c and 6 + c, so neighbours overlap by
    // one pixel. Bounds of 1e30 do not fit in an int and must be limited before they become row
    // numbers.
    spans.low = {2.5f, 4.0f, std::numeric_limits<float>::infinity(), -1e30f, 7.2f};
    spans.high = {3.9f, 4.0f, -std::numeric_limits<float>::infinity(), 1e30f, 7.9f};
    spans.first = 0;
    spans.last = 4;
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    const QRgb colour = qRgb(10, 20, 30);
    const QRegion clip = QRegion(0, 0, 20, 10) + QRegion(0, 14, 20, 3);
    fillColumnSpans(spans, 3, colour, ColumnSpanTarget{&image, QPoint(2, 1), clip});
    const auto painted = [&](int x, int y) { return image.pixel(x, y) == colour; };
    // Column 0 at x 5 and 6, rows 2..4, moved down by one.
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(painted(5, y), y >= 3 && y <= 5) << y;
    }
    EXPECT_TRUE(painted(6, 3) && painted(6, 5) && painted(7, 5) && painted(7, 6)) << "columns 0 and 1 share x 6";
    EXPECT_FALSE(painted(7, 3) || painted(7, 7)) << "column 2 (x 7 and 8) holds no span";
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(painted(8, y), (y < 10 || (y >= 14 && y < 17))) << "the far column fills its clip only, row " << y;
    }
    EXPECT_TRUE(painted(10, 8) && painted(10, 9) && !painted(10, 7)) << "column 4: rows 7..8 moved to 8..9";
    EXPECT_FALSE(painted(9, 10)) << "row 10 lies outside the clip";
    EXPECT_FALSE(painted(11, 9)) << "two pixels wide";
}

} // namespace
} // namespace mirast::desktop
