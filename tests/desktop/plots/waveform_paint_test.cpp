/*
 * Paints waveform widgets into off-screen images and checks the pixels, covering traces, gaps,
 * over-range parts, themes and automatic Y. Tests on the fixture often go through show(), which
 * hands over the points and then renders, and afterwards ask at() where a data point landed. Tests
 * that vary size, theme or sharing build their own traces and render directly. The refresh tests
 * put a visible widget on the event loop and count its paint events instead. denseCurve() supplies
 * noise that is the same on each call, so separate pictures of it can be compared.
 */
#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QImage>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace mirast::desktop {
namespace {

// The two colours differ by 135 + 86 + 168 = 389 in the measure of near(), far beyond its
// tolerance of 40, so one cannot be taken for the other.
const QColor kBlue(QStringLiteral("#3876ce"));
const QColor kOverRange(QStringLiteral("#bf2026"));

// Adds up the red, green and blue differences, so the three channels share the tolerance; alpha is
// ignored. The slack lets a slightly blended pixel still count, while white is 385 away from
// kBlue.
bool near(QColor a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// Holds one widget with a fixed Y range of -1 to 1 and the last picture show() took of it. The
// colour checks read that picture, so show() has to run before them.
class WaveformPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to match the image that show() creates, or the picture would be cut off or leave
        // part of the image black.
        waveform.resize(600, 300);
        waveform.setExternalHeader(true);
        waveform.setYRange(-1, 1);
    }
    // The theme is kept outside the fixture and would outlive a test that switched to dark,
    // changing the backgrounds that later tests expect.
    void TearDown() override { setCurrentTheme(UiTheme::Light, false); }

    // Replaces the series with a single trace and paints it into a fresh image. The optional band
    // is the value range whose edges decide where an over-range line changes colour.
    void show(std::vector<PlotPoint> points, std::optional<std::pair<double, double>> band = std::nullopt)
    {
        Waveform::Trace t;
        t.name = QStringLiteral("a");
        t.color = kBlue;
        t.points = std::move(points);
        t.channelId = "a";
        t.valueBand = band;
        std::vector<Waveform::Trace> traces{t};
        waveform.setSeries(traces, 10, false, false, 0, std::nullopt);
        image = QImage(600, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        // Passing DrawWindowBackground alone leaves out DrawChildren, so the buttons and the
        // slider that sit on the widget do not appear in the picture.
        waveform.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }

    // Uses the time window and Y range now in force, so it is to be called after show(). The image
    // has the widget's size and no offset, so the same position applies in both.
    QPointF at(double t, double v) const { return waveform.paintedPosition({t, v, false, false}); }

    // Whether a pixel of the colour lies within two pixels of a data point.
    bool colourNear(double t, double v, const QColor& colour) const
    {
        // toPoint() rounds to the nearest pixel; the 5 by 5 block around it absorbs that rounding.
        const QPoint p = at(t, v).toPoint();
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; ++dy) {
                if (near(image.pixelColor(p.x() + dx, p.y() + dy), colour)) return true;
            }
        }
        return false;
    }

    // Searches one column over the full height of the plot, which makes a negative answer strong:
    // no line passes that time at any value in view.
    bool colourInColumn(double t, const QColor& colour) const
    {
        // The value passed is of no account here, since x follows from the time.
        const int x = static_cast<int>(std::lround(at(t, 0).x()));
        const QRectF plot = waveform.plotRect();
        for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y) {
            if (near(image.pixelColor(x, y), colour)) return true;
        }
        return false;
    }

    Waveform waveform;
    QImage image;
};

TEST_F(WaveformPaint, DrawsTheTraceInItsColourAndLeavesGapsEmpty)
{
    // The gap mark sits on the sample at t = 6 and cuts the line leading to it from t = 4. The
    // probes at 2 and 8 are the middles of the two lines that remain, and 5 is the middle of the
    // cut.
    show({{0, 0.5, false, false}, {4, 0.5, false, false}, {6, -0.5, true, false}, {10, -0.5, false, false}});
    EXPECT_TRUE(colourNear(2, 0.5, kBlue));
    EXPECT_TRUE(colourNear(8, -0.5, kBlue));
    EXPECT_FALSE(colourInColumn(5, kBlue)) << "no line crosses the gap";
    EXPECT_TRUE(near(image.pixelColor(at(2, -0.9).toPoint()), Qt::white)) << "plot background";
}

TEST_F(WaveformPaint, MarksOverRangeFromTheBandCrossingOn)
{
    // From an unflagged sample inside the band to a flagged one above it: over-range from the crossing.
    show({{0, 0, false, false}, {10, 0.8, false, true}}, std::make_pair(-0.4, 0.4));
    // The line rises 0.08 per second and meets the band's upper edge of 0.4 at t = 5. At t = 2 it
    // stands at 0.16, inside the band, and at t = 8 at 0.64, outside it. Checking that the other
    // colour is absent shows that one part is not painted over the other.
    EXPECT_TRUE(colourNear(2, 0.16, kBlue));
    EXPECT_FALSE(colourNear(2, 0.16, kOverRange));
    EXPECT_TRUE(colourNear(8, 0.64, kOverRange));
    EXPECT_FALSE(colourNear(8, 0.64, kBlue));
}

TEST_F(WaveformPaint, CrossingTheWholeBandShowsANormalMiddle)
{
    // Both ends are flagged, yet the line climbs 0.18 per second and is inside the band from t =
    // 2.5 to 7.5. That stretch has to return to the trace's own colour, so the flags alone cannot
    // decide for the whole line.
    show({{0, -0.9, false, true}, {10, 0.9, false, true}}, std::make_pair(-0.45, 0.45));
    EXPECT_TRUE(colourNear(1, -0.72, kOverRange));
    EXPECT_TRUE(colourNear(5, 0, kBlue));
    EXPECT_TRUE(colourNear(9, 0.72, kOverRange));
}

TEST_F(WaveformPaint, IsolatedSamplesStayVisibleAsDots)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The missing value leaves neither neighbour a line to belong to, so a painter that drew
    // nothing but lines would lose both samples. No band is given; the second dot gets the
    // over-range colour from its flag.
    show({{2, 0.5, false, false}, {5, nan, false, false}, {8, -0.5, false, true}});
    EXPECT_TRUE(colourNear(2, 0.5, kBlue));
    EXPECT_TRUE(colourNear(8, -0.5, kOverRange));
    EXPECT_FALSE(colourInColumn(5, kBlue));
}

TEST_F(WaveformPaint, DarkThemeUsesItsBackgrounds)
{
    // Has to come before show(), because the image is a picture of one moment and does not follow
    // a later change of theme.
    setCurrentTheme(UiTheme::Dark, false);
    show({{0, 0, false, false}, {10, 0, false, false}});
    // Exact equality works because both probes hit flat background: (1, 1) outside the plot, and
    // (3, 0.7) inside it, clear of the trace at 0 and of the grid lines.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(QStringLiteral("#191c22")));
    EXPECT_EQ(image.pixelColor(at(3, 0.7).toPoint()), QColor(QStringLiteral("#101216")));
    EXPECT_TRUE(colourNear(5, 0, kBlue));
    // The grid must read on the dark plot: drawn, and clearly lighter than the plot.
    int gridPixels = 0;
    // The comparison yields 0 or 1, so the sum counts the pixels that have exactly the grid
    // colour.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) gridPixels += image.pixelColor(x, y) == darkPlotGrid();
    EXPECT_GT(gridPixels, 0);
    // Relative luminance as used for contrast ratios. The channels are made linear before they are
    // weighted, because raw channel values would misjudge the difference between two dark colours.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // With 0.05 added on both sides the ratio is 1 for equal colours and stays finite even over
    // pure black.
    EXPECT_GE((luminance(darkPlotGrid()) + 0.05) / (luminance(darkPlotBackground()) + 0.05), 1.6);
}

TEST_F(WaveformPaint, AutomaticYCentresConstantDataOnTheFloor)
{
    // Replaces the fixture's fixed range. Constant data has a span of 0, so the range falls back
    // to a width of 0.02 around the value: 3 - 0.01 to 3 + 0.01.
    waveform.setAutoY(true);
    show({{0, 3, false, false}, {10, 3, false, false}});
    EXPECT_NEAR(waveform.yMin(), 2.99, 1e-12);
    EXPECT_NEAR(waveform.yMax(), 3.01, 1e-12);
    EXPECT_TRUE(colourNear(5, 3, kBlue));
}

TEST_F(WaveformPaint, AutomaticYKeepsFlatDataFarFromZeroVisible)
{
    // Beyond about 1e14 the 0.02 floor is finer than the spacing of doubles.
    waveform.setAutoY(true);
    // At 1e15 neighbouring doubles are 0.125 apart, so 1e15 - 0.01 and 1e15 + 0.01 both round to
    // 1e15. A range built that way would have no height and give no usable mapping to pixels.
    for (double v : {1e15, 1e30, -1e30, 3.5e31}) {
        show({{0, v, false, false}, {10, v, false, false}});
        EXPECT_LT(waveform.yMin(), waveform.yMax()) << v;
        EXPECT_TRUE(std::isfinite(waveform.yMin()) && std::isfinite(waveform.yMax())) << v;
        const QPointF p = at(5, v);
        EXPECT_TRUE(waveform.plotRect().contains(p)) << v;
        // EXPECT lets the test go on after a failure, so the position is tested again before the
        // pixels around it are read; it might lie outside the image.
        if (waveform.plotRect().contains(p)) {
            EXPECT_TRUE(colourNear(5, v, kBlue)) << v;
        }
    }
}

// Automatic Y over a replay window takes the values the window shows: a
// sample beyond the window's edge counts only when its line reaches into
// the window, not across a gap mark or a missing value, and a window beside
// the data leaves the range where the last paint put it.
TEST(WaveformAutomaticY, TakesOnlyTheValuesThatReachTheWindow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected pair holds the lowest and highest value taken, without the margin, which is
    // added further down.
    struct Case {
        const char* what;
        std::vector<PlotPoint> points;
        std::pair<double, double> window;
        std::optional<std::pair<double, double>> shown; // none: the range stays as it was
    };
    // In the second case both samples lie outside the window, where the line itself runs from 4 to
    // 6, yet the range takes the samples' full values 0 and 10. In the third, the mark at t = 5
    // breaks the line leading to it and so keeps the 10 at t = 0 out.
    const std::vector<Case> cases{
        {"a line from before the window", {{0, 10, false, false}, {5, 0, false, false}, {10, 0, false, false}},
         {4, 10}, std::make_pair(0.0, 10.0)},
        {"a line across the whole window", {{0, 0, false, false}, {10, 10, false, false}}, {4, 6},
         std::make_pair(0.0, 10.0)},
        {"a sample before a gap mark", {{0, 10, false, false}, {5, 0, true, false}, {10, 0, false, false}}, {4, 10},
         std::make_pair(0.0, 0.0)},
        {"a sample after a gap mark", {{0, 0, false, false}, {5, 0, false, false}, {10, 10, true, false}}, {0, 6},
         std::make_pair(0.0, 0.0)},
        {"a sample before a missing value",
         {{0, 10, false, false}, {5, nan, false, false}, {6, 0, false, false}, {10, 0, false, false}}, {4, 10},
         std::make_pair(0.0, 0.0)},
        {"a window inside a gap", {{0, 10, false, false}, {10, 0, true, false}}, {4, 6}, std::nullopt},
        {"a window after the data", {{0, 5, false, false}, {1, 10, false, false}}, {4, 10}, std::nullopt},
        {"a window before the data", {{6, 10, false, false}, {7, 10, false, false}}, {0, 5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Waveform w;
        w.resize(600, 300);
        w.setExternalHeader(true);
        w.setReplayBounds(0, 10);
        Waveform::Trace t;
        t.name = QStringLiteral("a");
        t.color = kBlue;
        t.points = c.points;
        t.channelId = "a";
        w.setSeries({t}, 0, false, false, 0, std::nullopt);
        w.setReplayWindow(c.window.first, c.window.second, false);
        // Read before the paint, since painting is what adapts the range. Where no line reaches
        // the window, these are the values that have to survive.
        const double yMin = w.yMin();
        const double yMax = w.yMax();
        QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        if (!c.shown) {
            EXPECT_EQ(w.yMin(), yMin);
            EXPECT_EQ(w.yMax(), yMax);
            continue;
        }
        const auto [low, high] = *c.shown;
        // The values get a margin of 12 percent of their span above and below, with 0.02 as the
        // least width. For 0 to 10 the width is 12.4 and the range -1.2 to 11.2; for constant 0 it
        // is -0.01 to 0.01.
        const double span = std::max(0.02, 1.24 * (high - low));
        EXPECT_NEAR(w.yMin(), (low + high - span) / 2, 1e-9);
        EXPECT_NEAR(w.yMax(), (low + high + span) / 2, 1e-9);
    }
}

TEST_F(WaveformPaint, SurvivesDegenerateData)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The four samples share t = 0, so the lines between them have no duration, and the difference
    // of 1e308 and -1e308 overflows to infinity. The points are painted with the fixed range first
    // and then with automatic Y.
    show({{0, inf, false, false}, {0, -inf, true, true}, {0, 1e308, false, false}, {0, -1e308, false, true}});
    waveform.setAutoY(true);
    waveform.render(&image);
    // Getting here is the whole check; the picture itself is not judged.
    SUCCEED();
}

TEST_F(WaveformPaint, DenseCurvesKeepTheirShapeAndGaps)
{
    // Four points per pixel column: drawn as one span per column.
    std::vector<PlotPoint> points;
    for (int i = 0; i <= 2000; ++i) {
        const double t = i * 0.005;
        // The value drops from 0.5 to -0.5 between i = 999 and i = 1000. The gap mark falls on i =
        // 1200, where i * 0.005 comes out as exactly 6.0.
        points.push_back({t, t < 5 ? 0.5 : -0.5, t == 6.0, false});
    }
    // Goes in right behind the sample at t = 7.0 (i = 1400) with the same time, which keeps the
    // points in time order while a missing value breaks the curve once more.
    points.insert(points.begin() + 1401, {7.0, std::numeric_limits<double>::quiet_NaN(), false, false});
    show(points);
    EXPECT_TRUE(colourNear(2, 0.5, kBlue));
    EXPECT_TRUE(colourNear(8, -0.5, kBlue));
    EXPECT_TRUE(colourInColumn(5.0025, kBlue)) << "the step is drawn";
    // Away from the step a column's span may cover just the values found in it; one stretched to
    // the axis or to the other level would hit 0 here.
    EXPECT_FALSE(colourNear(3, 0, kBlue));
    EXPECT_TRUE(near(image.pixelColor(at(2, -0.9).toPoint()), Qt::white));
}

// A noisy curve of 1600 points over 10 s: dense enough to be drawn as column spans.
std::vector<PlotPoint> denseCurve(double amplitude, int flagEvery = 0)
{
    std::vector<PlotPoint> points;
    // Unsigned arithmetic wraps at 32 bits by definition, so the fixed start value gives the same
    // noise on each call. A test can therefore build an equal copy of a curve by calling again.
    std::uint32_t state = 99;
    for (int i = 0; i < 1600; ++i) {
        state = state * 1664525u + 1013904223u;
        // Runs from -0.5 to 10.5, past both ends of a window from 0 to 10, so that such a window
        // cuts the curve on the left and right.
        const double t = -0.5 + 11.0 * i / 1599;
        // The upper 24 bits divided by 2^24 give 0 up to just under 1. Less 0.5 and times 0.3, the
        // noise stays within 0.15 of the sine.
        const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
        // Marks 40 samples in a row at the start of each block: with flagEvery 300 these are 0 to
        // 39, 300 to 339 and so on. Testing for 0 first keeps the remainder from dividing by zero.
        const bool flag = flagEvery > 0 && i % flagEvery < 40;
        points.push_back({t, amplitude * std::sin(t) + 0.3 * noise, i == 800, flag});
    }
    return points;
}

// Takes the largest difference in a single channel, unlike near(), which adds them up; alpha is
// left out.
int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Spans written straight into a 32-bit image must give the picture the
// painter's own rectangle fills give on any other target (here RGBX8888):
// same pixels at the plot's edges, with an offset and within a partial region.
TEST_F(WaveformPaint, DirectSpansPaintWhatRectangleFillsPaint)
{
    struct Case {
        const char* what;
        UiTheme theme;
        double amplitude; // 1.6 runs far over the ±1 range: the clip cuts the spans at the plot's top and bottom
        int flagEvery;    // over-range samples take the line road, still drawn as spans
        QPoint offset;
        // An empty region makes QWidget::render() paint the whole widget.
        QRegion region;
        QSize size{600, 300}; // a new size moves the grid lines the paint copies
    };
    const std::vector<Case> cases{
        {"light", UiTheme::Light, 0.6, 0, {}, {}},
        {"dark", UiTheme::Dark, 0.6, 0, {}, {}},
        {"beyond the range", UiTheme::Light, 1.6, 0, {}, {}},
        {"over-range samples", UiTheme::Dark, 0.6, 300, {}, {}},
        {"offset", UiTheme::Light, 1.6, 0, {23, 17}, {}},
        {"partial region", UiTheme::Dark, 1.6, 0, {}, QRegion(90, 40, 200, 150)},
        {"resized", UiTheme::Dark, 0.6, 0, {}, {}, QSize(500, 263)},
        {"resized in light", UiTheme::Light, 0.6, 0, {}, {}, QSize(500, 263)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setCurrentTheme(c.theme, false);
        // The fixture's one widget goes through the cases in turn, so a new theme or size acts on
        // what the earlier paints left behind.
        waveform.resize(c.size);
        Waveform::Trace trace;
        trace.name = QStringLiteral("a");
        trace.color = kBlue;
        trace.points = denseCurve(c.amplitude, c.flagEvery);
        trace.channelId = "a";
        trace.valueBand = std::make_pair(-0.5, 0.5);
        waveform.setSeries({trace}, 10, false, false, 0, std::nullopt);
        // Larger than the widget, so that a picture of 600 by 300 moved by (23, 17) ends at 623 by
        // 317 and still fits.
        QImage direct(660, 340, QImage::Format_ARGB32_Premultiplied);
        QImage filled(660, 340, QImage::Format_RGBX8888);
        for (QImage* target : {&direct, &filled}) {
            target->fill(Qt::black);
            waveform.render(target, c.offset, c.region, QWidget::DrawWindowBackground);
        }
        filled = filled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        int differing = 0;
        int traced = 0;
        for (int y = 0; y < direct.height(); ++y) {
            for (int x = 0; x < direct.width(); ++x) {
                const QRgb a = direct.pixel(x, y);
                // A difference of up to 2 in a channel passes as rounding. Counting exact trace
                // pixels alongside keeps two equally empty pictures from passing.
                differing += channelDifference(a, filled.pixel(x, y)) > 2;
                traced += channelDifference(a, kBlue.rgb()) == 0;
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(traced, 500) << "the curve is drawn";
        if (!c.region.isEmpty()) {
            // The region is 200 wide and 150 high. Drawn at its own place or at the image's
            // origin, it ends before x = 300 and y = 200, so this square must still have the black
            // fill.
            const QRect outside(300, 200, 80, 80);
            for (int y = outside.top(); y <= outside.bottom(); ++y) {
                for (int x = outside.left(); x <= outside.right(); ++x) ASSERT_EQ(direct.pixel(x, y), qRgb(0, 0, 0));
            }
        }
    }
}

// Waveforms handed one shared series (the deck's frames showing a channel)
// reuse what another paint found in it only when it holds for them: another
// size, Y range or window paints as if each had its own copy of the points.
TEST(WaveformSharedSeries, PaintsAsIfEachWaveformHadItsOwnCopy)
{
    struct Case {
        const char* what;
        QSize size;
        std::optional<std::pair<double, double>> yRange; // none: automatic Y
        double seconds;
    };
    // The waveform painted first has automatic Y, 600 by 300 and 10 s. The case named automatic Y
    // matches it in all three, so reuse holds there; the other cases differ from it in size, range
    // or window.
    const std::vector<Case> cases{
        {"the same frame", QSize(600, 300), std::make_pair(-1.0, 1.0), 10},
        {"another size", QSize(500, 263), std::make_pair(-1.0, 1.0), 10},
        {"another Y range", QSize(600, 300), std::make_pair(-2.0, 0.5), 10},
        {"another window", QSize(600, 300), std::make_pair(-1.0, 1.0), 4},
        {"automatic Y", QSize(600, 300), std::nullopt, 10},
        {"automatic Y over another window", QSize(600, 300), std::nullopt, 2},
    };
    auto traceOf = [](SharedPlotPoints points) {
        Waveform::Trace t;
        t.name = QStringLiteral("a");
        t.color = kBlue;
        t.points = std::move(points);
        t.channelId = "a";
        return t;
    };
    auto prepare = [](Waveform& w, const Case& c) {
        w.resize(c.size);
        w.setExternalHeader(true);
        w.setDisplaySeconds(c.seconds);
        w.setAutoY(!c.yRange);
        if (c.yRange) w.setYRange(c.yRange->first, c.yRange->second);
    };
    auto paint = [](Waveform& w) {
        QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        w.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    };
    // Copies of this object hand one series to several traces, whereas another call of
    // denseCurve(0.8) gives equal points in a series of their own.
    const SharedPlotPoints shared = denseCurve(0.8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Waveform first;
        prepare(first, Case{"", QSize(600, 300), std::nullopt, 10});
        Waveform second;
        Waveform alone;
        prepare(second, c);
        prepare(alone, c);
        first.setSeries({traceOf(shared)}, 10, false, false, 0, std::nullopt);
        second.setSeries({traceOf(shared)}, 10, false, false, 0, std::nullopt);
        alone.setSeries({traceOf(denseCurve(0.8))}, 10, false, false, 0, std::nullopt);
        // The order matters: first paints before second, so that second meets a series already
        // used by another paint, and first paints again at the end to show that second did not
        // disturb it in turn.
        const QImage before = paint(first);
        const QImage image = paint(second);
        EXPECT_EQ(image, paint(alone));
        EXPECT_EQ(second.yMin(), alone.yMin());
        EXPECT_EQ(second.yMax(), alone.yMax());
        EXPECT_EQ(paint(first), before) << "the first frame painted again after the second";
    }
}

// Clipping at the plot's edges: a curve running far over the range touches
// no pixel above or below the plot, nor left or right of it.
TEST_F(WaveformPaint, DenseCurvesStayInsideThePlot)
{
    Waveform::Trace trace;
    trace.name = QStringLiteral("a");
    trace.color = kBlue;
    // With a range 2 high, the peaks of 40 lie 20 plot heights from the middle, so the spans have
    // to be cut at the top and bottom.
    trace.points = denseCurve(40);
    trace.channelId = "a";
    waveform.setSeries({trace}, 10, false, false, 0, std::nullopt);
    image = QImage(600, 300, QImage::Format_ARGB32_Premultiplied);
    waveform.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QRect plot = waveform.plotRect().toRect();
    int inside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != kBlue.rgb()) continue;
            // ASSERT ends the test at the first stray pixel, where EXPECT would report them one by
            // one.
            ASSERT_TRUE(plot.contains(x, y)) << x << "," << y;
            ++inside;
        }
    }
    // The loop would also pass on an empty plot, so enough of the curve has to be found inside.
    EXPECT_GT(inside, 500);
    EXPECT_EQ(image.pixel(plot.left() + 100, plot.top() - 3), qRgb(255, 255, 255)) << "widget background above";
}

// Counts the paint events sent to the object it is installed on. Qt merges update requests made
// before the event loop runs, so one refresh shows up as one paint.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on; true would swallow it and leave the widget unpainted.
        return false;
    }
    int paints = 0;
};

// A refresh with new data repaints the plot; the stretch controls on the
// right edge stand on plain background and are left as they are.
TEST(WaveformRefresh, NewDataRepaintsThePlotButNotTheStretchControls)
{
    Waveform waveform;
    waveform.resize(600, 300);
    Waveform::Trace trace;
    trace.name = QStringLiteral("a");
    trace.color = kBlue;
    trace.points = denseCurve(0.6);
    trace.channelId = "a";
    waveform.setSeries({trace}, 10, true, true, 0.033, 10.0);
    waveform.show();
    // Lets the first paint happen before the counters are installed, so that they see what the
    // refresh causes and nothing earlier.
    QApplication::processEvents();
    auto* zoomIn = waveform.findChild<QToolButton*>(QStringLiteral("waveformZoomIn"));
    ASSERT_NE(zoomIn, nullptr);
    ASSERT_TRUE(zoomIn->isVisible());
    PaintCounter plot;
    PaintCounter button;
    waveform.installEventFilter(&plot);
    zoomIn->installEventFilter(&button);
    trace.points = denseCurve(0.3);
    waveform.setSeries({trace}, 10.033, true, true, 0.033, 10.033);
    QApplication::processEvents();
    EXPECT_EQ(plot.paints, 1);
    EXPECT_EQ(button.paints, 0);
    // Shows that the button's counter does work; the 0 before it would also come from a filter
    // that saw nothing.
    waveform.resize(500, 280);
    QApplication::processEvents();
    EXPECT_EQ(button.paints, 1) << "a full repaint still draws them";
}

// A refresh that brings what the plot already shows (equal points in a new
// series, a gap included) draws nothing; any change that shows does.
TEST(WaveformRefresh, OnlyARefreshThatChangesSomethingRepaints)
{
    struct Input {
        Waveform::Trace trace;
        double now = 10;
        bool acquiring = false;
        std::optional<double> stop;
    };
    Input base;
    base.trace.name = QStringLiteral("a");
    base.trace.unit = QStringLiteral("N");
    base.trace.color = kBlue;
    base.trace.channelId = "a";
    std::vector<PlotPoint> points = denseCurve(0.6);
    // NaN compares unequal to itself, so a plain comparison of values would find a change between
    // equal series and repaint. The cases that expect 0 paints need the missing value to be
    // recognised as the same.
    points[400].value = std::numeric_limits<double>::quiet_NaN();
    points[401].gap = true;
    base.trace.points = points;

    struct Case {
        const char* what;
        bool acquiring;
        std::function<void(Input&)> change;
        int paints;
    };
    // The change of 1e-9 in one value is far too small to move a pixel and still calls for a
    // paint: the data decide, not the picture. The added point at 10.6 follows the curve's last
    // one at 10.5, so the times stay in order.
    const std::vector<Case> cases{
        {"the same points in a new series, stopped", false, [](Input&) {}, 0},
        {"the same points in a new series, live", true, [](Input&) {}, 0},
        {"one value", false, [](Input& in) { in.trace.points = [&] { auto p = in.trace.points.vector(); p[10].value += 1e-9; return p; }(); }, 1},
        {"one more point", true, [](Input& in) { in.trace.points = [&] { auto p = in.trace.points.vector(); p.push_back({10.6, 0.0, false, false}); return p; }(); }, 1},
        {"an over-range flag", false, [](Input& in) { in.trace.points = [&] { auto p = in.trace.points.vector(); p[20].flag = true; return p; }(); }, 1},
        {"the colour", false, [](Input& in) { in.trace.color = kOverRange; }, 1},
        {"an error", false, [](Input& in) { in.trace.error = QStringLiteral("x"); }, 1},
        {"the time, live", true, [](Input& in) { in.now += 0.033; }, 1},
        {"the stop time", true, [](Input& in) { in.stop = 9.5; }, 1},
        {"stopping", true, [](Input& in) { in.acquiring = false; }, 1},
    };
    for (const Case& c : cases) {
        Waveform waveform;
        waveform.resize(600, 300);
        Input input = base;
        input.acquiring = c.acquiring;
        waveform.setSeries({input.trace}, input.now, input.acquiring, true, 0.033, input.stop);
        waveform.show();
        QApplication::processEvents();
        PaintCounter counter;
        waveform.installEventFilter(&counter);
        Input next = input;
        // Copying the vector gives the refresh a new series with equal contents, so the two have
        // to be found equal by their points. It comes before the change, which then edits the new
        // series.
        next.trace.points = std::vector<PlotPoint>(input.trace.points.vector());
        c.change(next);
        waveform.setSeries({next.trace}, next.now, next.acquiring, true, 0.033, next.stop);
        QApplication::processEvents();
        EXPECT_EQ(counter.paints, c.paints) << c.what;
        waveform.removeEventFilter(&counter);
    }
}

} // namespace
} // namespace mirast::desktop
