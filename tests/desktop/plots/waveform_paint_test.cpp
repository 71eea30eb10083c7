#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirast::desktop {
namespace {

const QColor kBlue(QStringLiteral("#3876ce"));
const QColor kOverRange(QStringLiteral("#bf2026"));

bool near(QColor a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

class WaveformPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        waveform.resize(600, 300);
        waveform.setExternalHeader(true);
        waveform.setYRange(-1, 1);
    }
    void TearDown() override { setCurrentTheme(UiTheme::Light, false); }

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
        waveform.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }

    QPointF at(double t, double v) const { return waveform.paintedPosition({t, v, false, false}); }

    // Whether a pixel of the colour lies within two pixels of a data point.
    bool colourNear(double t, double v, const QColor& colour) const
    {
        const QPoint p = at(t, v).toPoint();
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; ++dy) {
                if (near(image.pixelColor(p.x() + dx, p.y() + dy), colour)) return true;
            }
        }
        return false;
    }

    bool colourInColumn(double t, const QColor& colour) const
    {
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
    EXPECT_TRUE(colourNear(2, 0.16, kBlue));
    EXPECT_FALSE(colourNear(2, 0.16, kOverRange));
    EXPECT_TRUE(colourNear(8, 0.64, kOverRange));
    EXPECT_FALSE(colourNear(8, 0.64, kBlue));
}

TEST_F(WaveformPaint, CrossingTheWholeBandShowsANormalMiddle)
{
    show({{0, -0.9, false, true}, {10, 0.9, false, true}}, std::make_pair(-0.45, 0.45));
    EXPECT_TRUE(colourNear(1, -0.72, kOverRange));
    EXPECT_TRUE(colourNear(5, 0, kBlue));
    EXPECT_TRUE(colourNear(9, 0.72, kOverRange));
}

TEST_F(WaveformPaint, IsolatedSamplesStayVisibleAsDots)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    show({{2, 0.5, false, false}, {5, nan, false, false}, {8, -0.5, false, true}});
    EXPECT_TRUE(colourNear(2, 0.5, kBlue));
    EXPECT_TRUE(colourNear(8, -0.5, kOverRange));
    EXPECT_FALSE(colourInColumn(5, kBlue));
}

TEST_F(WaveformPaint, DarkThemeUsesItsBackgrounds)
{
    setCurrentTheme(UiTheme::Dark, false);
    show({{0, 0, false, false}, {10, 0, false, false}});
    EXPECT_EQ(image.pixelColor(1, 1), QColor(QStringLiteral("#191c22")));
    EXPECT_EQ(image.pixelColor(at(3, 0.7).toPoint()), QColor(QStringLiteral("#101216")));
    EXPECT_TRUE(colourNear(5, 0, kBlue));
}

TEST_F(WaveformPaint, AutomaticYCentresConstantDataOnTheFloor)
{
    waveform.setAutoY(true);
    show({{0, 3, false, false}, {10, 3, false, false}});
    EXPECT_NEAR(waveform.yMin(), 2.99, 1e-12);
    EXPECT_NEAR(waveform.yMax(), 3.01, 1e-12);
    EXPECT_TRUE(colourNear(5, 3, kBlue));
}

TEST_F(WaveformPaint, SurvivesDegenerateData)
{
    const double inf = std::numeric_limits<double>::infinity();
    show({{0, inf, false, false}, {0, -inf, true, true}, {0, 1e308, false, false}, {0, -1e308, false, true}});
    waveform.setAutoY(true);
    waveform.render(&image);
    SUCCEED();
}

TEST_F(WaveformPaint, DenseCurvesKeepTheirShapeAndGaps)
{
    // Four points per pixel column: drawn as one span per column.
    std::vector<PlotPoint> points;
    for (int i = 0; i <= 2000; ++i) {
        const double t = i * 0.005;
        points.push_back({t, t < 5 ? 0.5 : -0.5, t == 6.0, false});
    }
    points.insert(points.begin() + 1401, {7.0, std::numeric_limits<double>::quiet_NaN(), false, false});
    show(points);
    EXPECT_TRUE(colourNear(2, 0.5, kBlue));
    EXPECT_TRUE(colourNear(8, -0.5, kBlue));
    EXPECT_TRUE(colourInColumn(5.0025, kBlue)) << "the step is drawn";
    EXPECT_FALSE(colourNear(3, 0, kBlue));
    EXPECT_TRUE(near(image.pixelColor(at(2, -0.9).toPoint()), Qt::white));
}

} // namespace
} // namespace mirast::desktop
