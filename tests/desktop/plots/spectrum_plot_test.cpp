/*
 * Checks how SpectrumPlot draws a spectrum and how its frequency cursor behaves. The drawing tests
 * render the widget into an image and compare its pixels with a curve computed bin by bin, or with
 * the column spans from thinSpectrum. The cursor tests mostly go through PlotFixture, which hands
 * over a spectrum and paints once, then turn bins into pixels and drive the plot with picks,
 * clicks and keys. Painting has to come before pixel positions are computed, because it sets the
 * plot rectangle they are derived from.
 */
#include "desktop/plots/spectrum_plot.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace mirast::desktop {
namespace {

// Builds the one-sided spectrum of a real signal: a window of N samples has N / 2 + 1 bins, so
// 1025 amplitudes give windowSamples 2048.
AmplitudeSpectrumPtr spectrum(std::vector<double> amplitudes, double binHz = 1.0)
{
    auto s = std::make_shared<AmplitudeSpectrum>();
    // The size is unsigned, so subtracting one from an empty vector would wrap around. The line
    // must also run before the amplitudes are moved out below.
    s->windowSamples = amplitudes.empty() ? 0 : (amplitudes.size() - 1) * 2;
    s->binHz = binHz;
    s->amplitudes = std::move(amplitudes);
    return s;
}

std::vector<double> flat(std::size_t bins, double level = 1.0)
{
    return std::vector<double>(bins, level);
}

// Frequency of the last bin, used as the upper limit that shows the whole spectrum: five bins of 2
// Hz end at 8 Hz. A single bin gives 0.
double lastHz(const AmplitudeSpectrumPtr& s)
{
    return s->amplitudes.empty() ? 0.0 : double(s->amplitudes.size() - 1) * s->binHz;
}

void paint(QWidget& widget)
{
    // A widget of 0 x 0 would make a null image, which cannot be painted on, so the image is at
    // least one pixel in each direction.
    QImage image(widget.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    widget.render(&image);
}

// Places the plot so that its rectangle is known; the first paint sets it.
struct PlotFixture {
    explicit PlotFixture(AmplitudeSpectrumPtr s, SpectrumResolution r = SpectrumResolution::highResolution,
                         QSize size = {500, 300})
        : data(std::move(s))
    {
        plot.resize(size);
        // Reads data, not s, because s has already been moved from.
        plot.setSpectrum(data, lastHz(data), r, Qt::blue, QString());
        paint(plot);
    }
    // Inverse of a pick: limitHz() lies on the right edge, so with 1025 bins of 1 Hz bin 512 sits
    // halfway across. It is valid for the last painted rectangle.
    double xOf(std::size_t bin) const
    {
        const QRectF r = plot.plotRect();
        return r.left() + double(bin) * data->binHz / plot.limitHz() * r.width();
    }
    void click(double x, Qt::MouseButton button = Qt::LeftButton)
    {
        // Mouse events carry whole pixels, so the click can land up to half a pixel away from x.
        const QPoint p(int(std::lround(x)), int(plot.plotRect().center().y()));
        QTest::mousePress(&plot, button, {}, p);
        QTest::mouseRelease(&plot, button, {}, p);
    }
    // Keeps the bin width, since a different one makes the plot drop its cursor. Nothing is
    // painted here, so what a test sees afterwards comes from setSpectrum alone.
    void next(std::vector<double> amplitudes, SpectrumResolution r = SpectrumResolution::highResolution)
    {
        data = spectrum(std::move(amplitudes), data->binHz);
        plot.setSpectrum(data, lastHz(data), r, Qt::blue, QString());
    }

    AmplitudeSpectrumPtr data;
    SpectrumPlot plot{nullptr};
};

// The curve's colour: neither the grid nor the labels use it.
const QRgb kCurve = qRgb(0, 0, 255);

QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels; the white fill keeps leftovers from being taken for the
    // curve.
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

// Topmost row of each image column that holds the curve's colour.
std::map<int, int> columnTops(const QImage& image)
{
    // A column without the curve gets no entry, so the size of the map is the number of columns
    // the curve reaches.
    std::map<int, int> tops;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) == kCurve) {
                tops[x] = y;
                // Rows are scanned downwards, so the first match is the topmost one.
                break;
            }
    return tops;
}

// Draws the curve through every bin, cut at the plot's right edge, with a pen
// two pixels wide and no antialiasing: pixel column X shows the stretch of the
// curve that passes within a pixel of its centre, x in [X - 0.5, X + 1.5),
// from the row of its highest point down to its lowest. Clipped like the plot,
// one pixel around its rectangle.
QImage referenceCurve(QSize size, const std::vector<double>& amplitudes, std::size_t drawn, QRectF plot, double step,
                      double top)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const auto xOf = [&](std::size_t i) { return plot.left() + double(i) * step; };
    const auto yOf = [&](std::size_t i) { return plot.bottom() - amplitudes[i] / top * plot.height(); };
    // One column of margin on each side: a plot from 50 to 550 covers columns 49 to 550, which is
    // its width plus two.
    const int firstColumn = int(plot.left()) - 1;
    const int lastColumn = int(plot.right());
    for (std::size_t i = 1; i <= drawn; ++i) {
        const double x0 = xOf(i - 1);
        const double y0 = yOf(i - 1);
        const double x1 = xOf(i);
        const double y1 = yOf(i);
        const auto yAt = [&](double x) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); };
        // Only the drawn stretch is shortened. yAt still interpolates towards the real next bin,
        // so the slope up to the cut is that of the full segment.
        const double end = std::min(x1, plot.right());
        // Segments run from left to right, so once one starts beyond the edge the later ones do
        // too.
        if (end < x0) break;
        for (int X = firstColumn; X <= lastColumn; ++X) {
            const double from = std::max(x0, X - 0.5);
            // nextafter gives the largest double below X + 1.5, which makes the upper end
            // exclusive: column 10 covers 9.5 up to but not including 11.5.
            const double to = std::min(end, std::nextafter(X + 1.5, 0.0));
            if (from > to) continue;
            const double a = yAt(from);
            const double b = yAt(to);
            // A straight segment has its extremes at its two ends, so a and b are enough. The
            // extra row is the pen's second pixel: a level stretch at y = 100.3 fills rows 100 and
            // 101.
            for (int y = int(std::floor(std::min(a, b))); y <= int(std::floor(std::max(a, b))) + 1; ++y)
                if (y >= int(plot.top()) - 1 && y <= int(plot.bottom())) image.setPixel(X, y, kCurve);
        }
    }
    return image;
}

TEST(SpectrumPlot, ThinnedCurveHasTheHighestPointOfEveryColumnDrawnFromEveryBin)
{
    struct Case {
        const char* what;
        std::size_t bins;
        double limitHz; // bin width 1 Hz
        QSize size;
    };
    // One plot for all cases: a new size or spectrum must never show the curve thinned for the last.
    const Case cases[] = {
        {"full band", 2049, 2048, {640, 300}},
        {"full band, wider plot", 2049, 2048, {1500, 420}},
        {"limit between two bins, a taller bin beyond it", 1025, 700.5, {700, 300}},
        {"two bins per column", 1025, 1024, {560, 300}},
    };
    SpectrumPlot plot(nullptr);
    AmplitudeSpectrumPtr data;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> bins = flat(c.bins, 0.0237);
        // First bin at or beyond the limit: 701 for 700.5, and the limit's own bin for a whole
        // number.
        const std::size_t limitBin = std::size_t(std::ceil(c.limitHz));
        bins[c.bins / 3] = 1.0; // a peak one bin wide
        // 7919 leaves remainder 2 modulo 13, so neighbouring bins differ and the heights run
        // through 13 levels from 0.05 to about 0.33. The pattern is the same on every run.
        for (std::size_t i = c.bins / 2; i < c.bins / 2 + 60; ++i) bins[i] = 0.05 + 0.3 * double((i * 7919) % 13) / 13;
        bins[std::size_t(c.limitHz)] = 0.8; // a peak at the limit
        // Applies to the 700.5 case: bin 701 is taller than the 0.8 at bin 700, so the curve is
        // still rising where the limit cuts it.
        if (limitBin < c.bins && limitBin != std::size_t(c.limitHz)) bins[limitBin] = 0.95;
        // The same spectrum on a wider plot is kept, so only the new size can make it thinned again.
        if (!data || data->amplitudes != bins) data = spectrum(bins);
        plot.resize(c.size);
        plot.setSpectrum(data, c.limitHz, SpectrumResolution::highResolution, QColor(kCurve), QString());
        const QImage image = rendered(plot);
        const QRectF rect = plot.plotRect();
        const std::size_t drawn = std::min(c.bins - 1, limitBin);
        // The vertical scale leaves a tenth above the highest drawn bin, counting the one just
        // past the limit. The added one is there because the end of the range is exclusive.
        const double top = 1.1 * *std::max_element(bins.begin(), bins.begin() + drawn + 1);
        const std::map<int, int> expected =
            columnTops(referenceCurve(c.size, bins, drawn, rect, 1.0 / c.limitHz * rect.width(), top));
        const std::map<int, int> actual = columnTops(image);
        ASSERT_EQ(expected.size(), std::size_t(rect.width()) + 2) << "every column of the plot holds the curve";
        EXPECT_EQ(actual, expected);
        // The narrow peak, and the peak at a limit on a bin, are as high as their bins.
        std::vector<std::size_t> peaks{c.bins / 3};
        // With a limit of 700.5 the curve climbs on from bin 700 towards bin 701, so the column's
        // top need not be bin 700's height and that bin is left out.
        if (limitBin == std::size_t(c.limitHz)) peaks.push_back(limitBin);
        for (const std::size_t bin : peaks) {
            const double x = rect.left() + double(bin) / c.limitHz * rect.width();
            const int row = int(std::floor(rect.bottom() - bins[bin] / top * rect.height()));
            // Rounding x to the nearest column picks one whose stretch, from X - 0.5 to X + 1.5,
            // contains the peak.
            EXPECT_EQ(actual.at(int(std::floor(x + 0.5))), row) << "bin " << bin;
        }
    }
}

TEST(SpectrumPlot, SpectrumNarrowerThanThePlotStillDrawsEveryBin)
{
    struct Case {
        std::size_t bins;
        QSize size;
    };
    // Fewer bins than columns: a few (drawn as lines) and more than one per two columns (drawn per column).
    for (const auto& c : {Case{21, {600, 300}}, Case{401, {600, 300}}}) {
        SCOPED_TRACE(c.bins);
        std::vector<double> bins(c.bins);
        // Odd bins are 1.0 and even ones at most 0.44, so each bin is a local peak or dip and
        // skipping one would change the curve's shape.
        for (std::size_t i = 0; i < c.bins; ++i) bins[i] = i % 2 ? 1.0 : 0.2 + 0.3 * double(i % 5) / 5;
        const AmplitudeSpectrumPtr data = spectrum(bins);
        SpectrumPlot plot(nullptr);
        plot.resize(c.size);
        plot.setSpectrum(data, lastHz(data), SpectrumResolution::highResolution, QColor(kCurve), QString());
        const QImage image = rendered(plot);
        const QRectF rect = plot.plotRect();
        ASSERT_LT(double(c.bins), rect.width());
        const double top = 1.1;
        // Bins are 1 Hz wide, so lastHz equals the number of gaps between bins and step comes out
        // as pixels per bin.
        const SpectrumMapping mapping{rect, rect.width() / lastHz(data), rect.height() / top};
        const ColumnSpans spans = thinSpectrum(bins, mapping);
        for (std::size_t i = 0; i < c.bins; ++i) {
            SCOPED_TRACE(i);
            const QPointF p(rect.left() + double(i) * mapping.step, rect.bottom() - bins[i] * mapping.scale);
            // The thinned columns hold the bin ...
            const auto column = std::size_t(std::floor(p.x() - (spectrumColumnLeft(rect) - 0.5)));
            ASSERT_LT(column, spans.low.size());
            // Pixel rows grow downwards, so low is the upper end of the column's span and high the
            // lower end.
            EXPECT_LE(spans.low[column], p.y() + 1e-3);
            EXPECT_GE(spans.high[column], p.y() - 1e-3);
            // ... and the plot shows it: a pixel next to it is mostly the curve's colour.
            int strongest = 255;
            // Searches the 3 x 3 pixels around the bin for the lowest red value. Where the blue
            // curve blends into white, red falls from 255 towards 0, so below 100 means over 60
            // percent curve.
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    strongest = std::min(strongest, qRed(image.pixel(int(p.x()) + dx, int(p.y()) + dy)));
            EXPECT_LT(strongest, 100);
        }
    }
}

TEST(SpectrumPlot, DegenerateSpectraAndPlotSizesNeverIndexOutsideTheBins)
{
    struct Case {
        std::size_t bins;
        double binHz;
        QSize size;
        // False where there are no bins, the bin width is zero or negative, or the widget is too
        // small to hold a plot.
        bool cursorPossible;
    };
    // A single bin makes lastHz, and so the limit, 0 Hz, yet a cursor is still expected. Widths 99
    // and 100 lie on either side of the point where a cursor becomes possible.
    const Case cases[] = {
        {0, 1.0, {500, 300}, false},  {1, 1.0, {500, 300}, true},  {2, 1.0, {500, 300}, true},
        {3, 0.0, {500, 300}, false},  {3, -2.0, {500, 300}, false}, {1, 1.0, {100, 55}, true},
        {5, 1.0, {0, 0}, false},      {5, 1.0, {99, 300}, false},   {5, 1.0, {127, 300}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bins << " bins, " << c.binHz << " Hz, " << c.size.width() << "x"
                                        << c.size.height());
        PlotFixture f(spectrum(flat(c.bins), c.binHz), SpectrumResolution::highResolution, c.size);
        int changes = 0;
        f.plot.cursorChanged = [&] { ++changes; };
        // Positions far outside the plot on both sides must end on a valid bin, or be ignored
        // where no cursor is possible.
        for (const double x : {-50.0, 0.0, 20.0, 260.0, 1e9}) f.plot.pickFrequency(x);
        if (c.cursorPossible) f.click(f.plot.plotRect().center().x());
        // With one or two bins these keys push against both ends of the spectrum.
        QTest::keyClick(&f.plot, Qt::Key_Right);
        QTest::keyClick(&f.plot, Qt::Key_Left);
        QTest::keyClick(&f.plot, Qt::Key_Left);
        paint(f.plot);
        EXPECT_EQ(f.plot.cursorBin().has_value(), c.cursorPossible);
        if (f.plot.cursorBin()) {
            EXPECT_LT(*f.plot.cursorBin(), c.bins);
        }
        EXPECT_EQ(changes > 0, c.cursorPossible);
        // A new spectrum of the same kind keeps tracking within the bins.
        f.next(flat(c.bins, 2.0));
        if (f.plot.cursorBin()) {
            EXPECT_LT(*f.plot.cursorBin(), c.bins);
        }
    }
}

TEST(SpectrumPlot, NarrowWidgetsHaveNoPlotRectangleAndIgnorePicks)
{
    PlotFixture f(spectrum(flat(9)), SpectrumResolution::highResolution, {80, 300});
    EXPECT_TRUE(f.plot.plotRect().isEmpty());
    f.plot.pickFrequency(40);
    EXPECT_FALSE(f.plot.cursorBin());
    // Just wide enough: the plot is one pixel wide and every pick lands on a bin.
    f.plot.resize(101, 300);
    // The rectangle follows from painting, so the new width needs a paint before plotRect() is
    // read.
    paint(f.plot);
    ASSERT_GT(f.plot.plotRect().width(), 0);
    f.plot.pickFrequency(f.plot.plotRect().right() + 100);
    ASSERT_TRUE(f.plot.cursorBin());
    EXPECT_LE(*f.plot.cursorBin(), 8u);
}

TEST(SpectrumPlot, PicksSnapToTheStrongestBinWithinEightPixels)
{
    std::vector<double> bins = flat(1025, 0.1);
    bins[500] = 5.0;
    PlotFixture f(spectrum(bins));
    const double pixelsPerBin = f.plot.plotRect().width() / 1024.0;
    // Half a pixel inside the snapping radius of eight.
    f.plot.pickFrequency(f.xOf(500) + 7.5);
    ASSERT_TRUE(f.plot.cursorBin());
    EXPECT_EQ(*f.plot.cursorBin(), 500u);
    EXPECT_EQ(*f.plot.trackedBin(), 500u);
    EXPECT_TRUE(f.plot.tracking());
    // Beyond the radius the strongest nearby bin is an ordinary one; equal
    // amplitudes give the bin closest to the pointer.
    const double far = f.xOf(500) + 8 + 4 * std::max(1.0, pixelsPerBin);
    // The position is at least four pixels and four bins past the radius, so rounding cannot bring
    // bin 500 back into reach.
    f.plot.pickFrequency(far);
    EXPECT_NE(*f.plot.cursorBin(), 500u);
    // Fractional bin under the pointer. The nearest whole bin is at most half a bin away; 1e-9
    // absorbs rounding.
    const double g = (far - f.plot.plotRect().left()) / f.plot.plotRect().width() * 1024.0;
    EXPECT_NEAR(double(*f.plot.cursorBin()), g, 0.5 + 1e-9);
}

TEST(SpectrumPlot, TrackingFollowsADriftingPeakOneBinPerSpectrumWithinItsRange)
{
    struct Case {
        SpectrumResolution resolution;
        double neighbour; // amplitude of bin 51 against 1.0 at the cursor's bin 50
        bool follows;
    };
    // The pairs bracket how much stronger a neighbour must be before the cursor moves: between 14
    // and 16 percent for fastResponse, between 4 and 6 percent for highResolution.
    const Case cases[] = {
        {SpectrumResolution::fastResponse, 1.16, true},  {SpectrumResolution::fastResponse, 1.14, false},
        {SpectrumResolution::highResolution, 1.06, true}, {SpectrumResolution::highResolution, 1.04, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.resolution) << " " << c.neighbour);
        std::vector<double> bins = flat(201, 0.01);
        bins[50] = 1.0;
        PlotFixture f(spectrum(bins), c.resolution);
        f.plot.pickFrequency(f.xOf(50));
        ASSERT_EQ(*f.plot.cursorBin(), 50u);
        bins[51] = c.neighbour;
        f.next(bins, c.resolution);
        EXPECT_EQ(*f.plot.cursorBin(), c.follows ? 51u : 50u);
    }
    for (const auto resolution : {SpectrumResolution::fastResponse, SpectrumResolution::highResolution}) {
        // Largest distance from the picked bin that tracking may cover: from bin 50 to 51, or to
        // 53.
        const std::size_t reach = resolution == SpectrumResolution::fastResponse ? 1 : 3;
        std::vector<double> bins = flat(201, 0.01);
        bins[50] = 1.0;
        PlotFixture f(spectrum(bins), resolution);
        f.plot.pickFrequency(f.xOf(50));
        std::vector<std::size_t> path;
        for (int step = 0; step < 6; ++step) {
            // The peak jumped far away; each new spectrum pulls the cursor a bin.
            std::vector<double> moved = flat(201, 0.01);
            // Amplitudes climb from 0.6 at bin 51 to 1.5 at bin 60. Bin 52 beats 51 by 16.7
            // percent and bin 54 beats 53 by 12.5 percent, both above the thresholds tested
            // earlier, so it is the range that stops the cursor.
            for (std::size_t i = 51; i <= 60; ++i) moved[i] = 0.5 + 0.1 * double(i - 50);
            f.next(moved, resolution);
            path.push_back(*f.plot.cursorBin());
        }
        SCOPED_TRACE(int(resolution));
        EXPECT_EQ(path.front(), 51u);
        EXPECT_EQ(path.back(), 50 + reach);
        // The difference is unsigned, so a step backwards would wrap to a huge value and fail as
        // well.
        for (std::size_t i = 1; i < path.size(); ++i) EXPECT_LE(path[i] - path[i - 1], 1u);
    }
}

TEST(SpectrumPlot, KeysStepTheCursorAndStopTracking)
{
    PlotFixture f(spectrum(flat(5)));
    // Without a cursor an arrow key must not create one.
    QTest::keyClick(&f.plot, Qt::Key_Right);
    EXPECT_FALSE(f.plot.cursorBin());
    f.plot.pickFrequency(f.xOf(3));
    ASSERT_EQ(*f.plot.cursorBin(), 3u);
    QTest::keyClick(&f.plot, Qt::Key_Right);
    EXPECT_EQ(*f.plot.cursorBin(), 4u);
    EXPECT_FALSE(f.plot.tracking());
    EXPECT_FALSE(f.plot.trackedBin());
    // Bin 4 is the last of five, so a further step right stays there.
    QTest::keyClick(&f.plot, Qt::Key_Right);
    EXPECT_EQ(*f.plot.cursorBin(), 4u);
    for (int i = 0; i < 6; ++i) QTest::keyClick(&f.plot, Qt::Key_Left);
    EXPECT_EQ(*f.plot.cursorBin(), 0u);
}

TEST(SpectrumPlot, CursorIsDroppedByRightClickNullSpectrumNewBinWidthAndALowerLimit)
{
    PlotFixture f(spectrum(flat(101)));
    // Restores the full spectrum and limit, so each case starts from the same state whatever the
    // previous one did. Equal amplitudes make the pick land on the bin asked for. A failed ASSERT
    // leaves just the lambda, not the test.
    auto pickAt = [&](std::size_t bin) {
        f.plot.setSpectrum(f.data, lastHz(f.data), SpectrumResolution::highResolution, Qt::blue, QString());
        paint(f.plot);
        f.plot.pickFrequency(f.xOf(bin));
        ASSERT_EQ(*f.plot.cursorBin(), bin);
    };
    pickAt(60);
    f.click(f.xOf(60), Qt::RightButton);
    EXPECT_FALSE(f.plot.cursorBin());
    EXPECT_FALSE(f.plot.tracking());

    pickAt(60);
    f.plot.setSpectrum(nullptr, 0, SpectrumResolution::highResolution, Qt::blue, QStringLiteral("x"));
    EXPECT_FALSE(f.plot.cursorBin());

    pickAt(60);
    // The number of bins is unchanged and the limit covers them, so the new width is what drops
    // the cursor: bin 60 would now mean 120 Hz.
    f.plot.setSpectrum(spectrum(flat(101), 2.0), 200, SpectrumResolution::highResolution, Qt::blue, QString());
    EXPECT_FALSE(f.plot.cursorBin());

    pickAt(60);
    // Bin 60 lies at 60 Hz, just past the limit; bin 40 further down stays below its limit of 50
    // and is kept.
    f.plot.setSpectrum(f.data, 59.5, SpectrumResolution::highResolution, Qt::blue, QString());
    EXPECT_FALSE(f.plot.cursorBin());
    pickAt(40);
    f.plot.setSpectrum(f.data, 50, SpectrumResolution::highResolution, Qt::blue, QString());
    EXPECT_EQ(*f.plot.cursorBin(), 40u);
}

} // namespace
} // namespace mirast::desktop
