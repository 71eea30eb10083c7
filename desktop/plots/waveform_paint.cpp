/*
 * Paints the plot widget and decides for each curve which drawing route is cheapest. paintAll
 * settles the value range and plot rectangle first, and the later steps, as well as the mouse
 * code, map against what it stored. A curve goes straight from points to column spans, from lines
 * to column spans, or is stroked, depending on how dense it is. Spans, value extents and grid
 * pixels are kept between paints and rebuilt when their inputs change. If the painter draws into a
 * suitable 32-bit image, opaque spans bypass it and go directly into the pixels.
 */
#include "desktop/plots/waveform.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform_format.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>

namespace mirast::desktop {

namespace {

const QColor kOverRange(QStringLiteral("#bf2026"));
const QColor kCursor(QStringLiteral("#eab308"));
// paintColors compares the plot colour with this one to pick the grid and message colours that
// belong to the dark default.
const QColor kDarkPlotDefault = darkPlotBackground();

QPen cosmeticPen(const QColor& color, double width, Qt::PenStyle style, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(color, width, style, cap, join);
    // A cosmetic pen keeps its width in device pixels whatever scale the painter has.
    pen.setCosmetic(true);
    return pen;
}

// Whether a line is drawn from the point before `p` to `p`.
bool joinedToPrevious(std::vector<PlotPoint>::const_iterator p)
{
    // Reads the point before p, so p must not be the first one; the callers test that beforehand.
    return std::isfinite(p->value) && std::isfinite(std::prev(p)->value) && !p->gap;
}

// Minimum and maximum of the finite values in view, with the point beyond
// each edge whose line reaches into the view. A point beyond a gap mark or a
// missing value shows nowhere, and data that have left the view altogether
// leave the range alone. The end is found first, so the scan itself has no
// branch that noisy data could make unpredictable.
void extendRange(const std::vector<PlotPoint>& points, double from, double to, double& low, double& high)
{
    const auto less = [](const PlotPoint& p, double t) { return p.t < t; };
    auto begin = std::lower_bound(points.begin(), points.end(), from, less);
    auto end = std::lower_bound(begin, points.end(), to, less);
    // With points at 0 and 10 and a view of 4 to 6, both searches stop at 10. This step takes in 0
    // and the next takes in 10, so the line crossing the view counts although no point lies
    // inside.
    if (begin != points.begin() && begin != points.end() && joinedToPrevious(begin)) --begin;
    // The search stops before a point exactly on the right edge, so that one is added here even
    // when no line leads to it.
    if (end != points.end() && (end->t == to || (end != points.begin() && joinedToPrevious(end)))) ++end;
    double l = low;
    double h = high;
    for (auto it = begin; it < end; ++it) {
        const double v = it->value;
        const bool finite = std::isfinite(v);
        // A missing value is replaced by the running minimum, which leaves it unchanged without a
        // jump in the code.
        l = std::min(l, finite ? v : l);
        h = std::max(h, finite ? v : h);
    }
    low = l;
    high = h;
}

// Frames showing the same series over the same window find the same extent:
// the first one scans, the others read what it found.
void extendRange(const SharedPlotPoints& series, double from, double to, double& low, double& high)
{
    SeriesMemo* memo = series.memo();
    if (!memo) return;
    // Exact comparison is intended: any change of the window, however small, scans again.
    if (!memo->extent || memo->extent->from != from || memo->extent->to != to) {
        // Starts from an empty range instead of the caller's, so the memo holds this series'
        // extent alone and not that of the traces merged before it. If nothing finite is found,
        // the infinities stay and the merge below changes nothing.
        double l = std::numeric_limits<double>::infinity();
        double h = -l;
        extendRange(series.vector(), from, to, l, h);
        memo->extent = SeriesMemo::Extent{from, to, l, h};
    }
    low = std::min(low, memo->extent->low);
    high = std::max(high, memo->extent->high);
}

bool sameMapping(const TraceMapping& a, const TraceMapping& b)
{
    // The rectangle is compared side by side because QRectF's own operator only tests for
    // approximate equality, which could reuse spans built for a slightly different plot.
    return a.from == b.from && a.to == b.to && a.yMin == b.yMin && a.yMax == b.yMax && a.plot.x() == b.plot.x() &&
           a.plot.y() == b.plot.y() && a.plot.width() == b.plot.width() && a.plot.height() == b.plot.height();
}

void shiftLines(std::vector<QLineF>& lines, double pixel)
{
    for (QLineF& line : lines) {
        const QPointF d = line.p2() - line.p1();
        // Moves a steep line sideways and a flat one down, so the second pass widens the stroke
        // instead of lengthening it. A line of 10 across and 2 down moves down.
        line.translate(std::abs(d.y()) > std::abs(d.x()) ? QPointF(pixel, 0) : QPointF(0, pixel));
    }
}

void drawLineList(QPainter& painter, const std::vector<QLineF>& lines)
{
    if (!lines.empty()) painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

// Draws connected parts as polylines; with `offset` each run is drawn again
// shifted across its main direction, which widens it by that many pixels.
void drawRuns(QPainter& painter, const std::vector<QLineF>& lines, std::vector<QPointF>& run, double offset)
{
    std::size_t i = 0;
    while (i < lines.size()) {
        // The buffer belongs to the caller and is reused from run to run, which saves an
        // allocation for each.
        run.clear();
        run.push_back(lines[i].p1());
        double across = 0.0;
        double along = 0.0;
        std::size_t j = i;
        // The first line is taken without a test, so the outer loop advances even when no line
        // connects to it.
        do {
            run.push_back(lines[j].p2());
            along += std::abs(lines[j].dx());
            across += std::abs(lines[j].dy());
            ++j;
        } while (j < lines.size() && lines[j].p1() == lines[j - 1].p2());
        painter.drawPolyline(run.data(), static_cast<int>(run.size()));
        if (offset > 0) {
            // One shift for the whole run, by its summed extents: 40 pixels along and 100 across
            // move it sideways. Shifting each line by itself would tear the polyline apart.
            const QPointF shift = across > along ? QPointF(offset, 0) : QPointF(0, offset);
            for (QPointF& p : run) p += shift;
            painter.drawPolyline(run.data(), static_cast<int>(run.size()));
        }
        i = j;
    }
}

void drawPointList(QPainter& painter, const std::vector<QPointF>& points)
{
    if (!points.empty()) painter.drawPoints(points.data(), static_cast<int>(points.size()));
}

bool holdsRgb32(QImage::Format format)
{
    // These formats store a pixel as one 32-bit value, and an opaque colour has the same value in
    // all three.
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

// Finds the image behind the painter if spans can be written into it with the same result as
// painting them. Any condition that fails gives no target, and the callers then draw through the
// painter.
std::optional<ColumnSpanTarget> columnSpanTarget(QPainter& painter)
{
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return std::nullopt;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    auto* image = static_cast<QImage*>(device);
    // A shared image would be copied on write, away from the buffer the engine draws into.
    if (!holdsRgb32(image->format()) || !image->isDetached()) return std::nullopt;
    // Direct writes replace pixels, so they match the painter only at full opacity with plain
    // source-over composition.
    if (painter.opacity() < 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const QTransform transform = painter.deviceTransform();
    // Only whole-pixel shifts pass: with an offset of 10.5 a column would straddle two pixels. The
    // limit of 1e7 keeps the conversion to int below within range.
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::round(transform.dx()) ||
        transform.dy() != std::round(transform.dy()) || std::abs(transform.dx()) > 1e7 || std::abs(transform.dy()) > 1e7)
        return std::nullopt;
    ColumnSpanTarget target;
    target.image = image;
    target.offset = QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    target.clip = QRegion(image->rect());
    // The painter's clip is in logical coordinates, so it is moved by the offset into image pixels
    // before the two are intersected.
    if (painter.hasClipping()) target.clip &= painter.clipRegion().translated(target.offset);
    if (const QRegion system = engine->systemClip(); !system.isEmpty()) target.clip &= system;
    return target;
}

// Colours resolved once for each paint, so that all its steps agree on the theme and the plot
// background.
struct Waveform::PaintColors {
    QColor widget;
    QColor plot;
    QColor grid;
    QColor text;
    QColor emptyText;
    QColor selectionEdge;
    bool lightBackground = true;
};

Waveform::PaintColors Waveform::paintColors() const
{
    const bool dark = isDarkTheme();
    PaintColors c;
    c.widget = dark ? QColor(QStringLiteral("#191c22")) : QColor(QStringLiteral("#ffffff"));
    // In the dark theme a white plot background is replaced by the dark default; any other colour
    // is kept.
    c.plot = dark && plotBackground_ == QColor(Qt::white) ? kDarkPlotDefault : plotBackground_;
    // Contrast inside the plot follows the plot's own lightness and not the theme, as a dark plot
    // can stand in a light window.
    c.lightBackground = c.plot.lightnessF() >= 0.5;
    const bool darkDefault = c.plot == kDarkPlotDefault;
    c.grid = darkDefault ? darkPlotGrid()
                         : (c.lightBackground ? QColor(QStringLiteral("#edf0f4")) : QColor(255, 255, 255, 60));
    // Axis labels lie outside the plot on the widget background, so their colour follows the
    // theme.
    c.text = dark ? QColor(QStringLiteral("#a1a9b8")) : QColor(QStringLiteral("#646c78"));
    c.emptyText = c.lightBackground ? QColor(QStringLiteral("#475569"))
                                    : (darkDefault ? QColor(QStringLiteral("#cbd5e1")) : QColor(Qt::white));
    c.selectionEdge = c.lightBackground ? QColor(QStringLiteral("#576b83")) : QColor(QStringLiteral("#a7c7e6"));
    return c;
}

void Waveform::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    try {
        paintAll(painter);
    } catch (const std::exception&) {
        // A paint must never throw into the event loop; the next refresh paints again.
    }
}

// The order matters: the window gives the value range, the range gives the labels, their width
// gives the plot rectangle, and everything after that maps into the rectangle.
void Waveform::paintAll(QPainter& painter)
{
    const PaintColors colors = paintColors();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), colors.widget);
    const auto [from, to] = timeWindow();
    applyAutoY(from, to);

    const QStringList labels = valueAxisLabels(yMin_, yMax_);
    // At least 54 pixels, so the left edge of the plot stays put while the labels are short.
    int labelWidth = 54;
    for (const QString& label : labels) labelWidth = std::max(labelWidth, fontMetrics().horizontalAdvance(label) + 4);

    int top = 12;
    if (!externalHeader_) {
        top = 30;
        if (!traces_.empty()) {
            int legendRow = 0;
            paintLegend(painter, colors.text, labelWidth, legendRow);
            // The legend is laid out before the plot because its rows push the plot down: a single
            // row at 25 puts the top at 43, a second one at 61.
            top = legendRow + 18;
        }
    }
    const bool extended = hasSeries_ || replayMode_;
    const int reserveRight = extended ? 47 : 27;
    const int reserveBottom = extended ? 54 : 40;
    // At least one pixel each way, so a tiny widget does not lead to a division by zero or a
    // negative size. At a width of 800 with 54-pixel labels and the extended margins, the plot
    // starts at 62 and is 698 wide.
    plotRect_ = QRectF(labelWidth + 8, top, std::max(1, width() - 1 - labelWidth - reserveRight),
                       std::max(1, height() - top - reserveBottom));
    painter.fillRect(plotRect_, colors.plot);
    // Kept for the mouse code, which must map positions with the ranges on screen and not with
    // ones that have moved on since.
    paintedTimeRange_ = {from, to};
    paintedValueRange_ = {yMin_, yMax_};
    // An empty plot draws no time-axis title, so the area of one drawn earlier must not stay clickable.
    axisTitleRect_ = QRectF();

    if (!externalHeader_) paintHeader(painter, colors.text);
    if (!hasPlotData()) {
        paintEmptyMessage(painter, colors);
        return;
    }
    // Where the painter lets spans go straight into its image, grid lines may be copied into it too.
    const std::optional<ColumnSpanTarget> target = columnSpanTarget(painter);
    paintGrid(painter, target.has_value(), colors, labels, labelWidth);
    paintTimeAxis(painter, colors);
    painter.save();
    // The clip covers curves and overlays only; save and restore lift it again afterwards.
    painter.setClipRect(plotRect_);
    paintTraces(painter);
    paintOverlays(painter, colors);
    painter.restore();
    updateLiveCursorExpiry();
}

void Waveform::applyAutoY(double from, double to)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    if (traces_.empty()) {
        extendRange(points_, from, to, low, high);
    } else {
        for (const Trace& trace : traces_) extendRange(trace.points, from, to, low, high);
    }
    // Without a finite value in view low is still above high, and the previous range stays.
    if (!autoY_ || !(low <= high)) return;
    double floor = 0.02;
    // Live traces may ask for a wider minimum span, and the largest request wins. Replay keeps the
    // floor of 0.02.
    if (!replayMode_) {
        for (const Trace& trace : traces_) {
            if (std::isfinite(trace.minYSpan) && trace.minYSpan > floor) floor = trace.minYSpan;
        }
    }
    // The factor leaves a margin of 12 percent of the extent at each end: values from 0 to 10 give
    // -1.2 to 11.2. A flat value of 5 gets the floor, 4.99 to 5.01.
    const double span = std::max(floor, 1.24 * (high - low));
    const double centre = (low + high) / 2;
    yMin_ = centre - span / 2;
    yMax_ = centre + span / 2;
    // Far from zero the floor is finer than the spacing of doubles and the
    // range would close on the value, which then maps to no pixel at all;
    // the neighbouring doubles keep flat data drawn.
    if (!(yMin_ < yMax_) && std::isfinite(centre)) {
        // Near 1e17, for example, doubles lie 16 apart, so adding 0.01 changes nothing.
        yMin_ = std::nextafter(centre, -std::numeric_limits<double>::infinity());
        yMax_ = std::nextafter(centre, std::numeric_limits<double>::infinity());
    }
}

void Waveform::paintLegend(QPainter& painter, const QColor&, int labelWidth, int& legendBottom)
{
    const int x0 = labelWidth + 8;
    int x = x0;
    int y = bufferedScrolling_ && acquiring_ ? 43 : 25;
    const int limit = width() - 1 - 39;
    for (const Trace& trace : traces_) {
        const QString text = trace.name + QStringLiteral(" [") + trace.unit + QStringLiteral("]");
        // The text starts 17 pixels in, behind the colour stroke, which leaves 9 pixels of the 26
        // before the next entry.
        const int advance = fontMetrics().horizontalAdvance(text) + 26;
        // The first entry of a row stays there even if it is too wide, since wrapping it would
        // only leave an empty row.
        if (x > x0 && x + advance > limit) {
            x = x0;
            y += 18;
        }
        painter.setPen(QPen(trace.color));
        painter.drawLine(QPointF(x, y + 5), QPointF(x + 12, y + 5));
        painter.drawText(QPointF(x + 17, y + 10), text);
        x += advance;
    }
    // The caller places the plot below this last row.
    legendBottom = y;
}

void Waveform::paintHeader(QPainter& painter, const QColor& textColor)
{
    const QRectF row(plotRect_.left(), 4, plotRect_.width(), 20);
    painter.setPen(textColor);
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, headerType(true));
    QString right;
    if (replayMode_) {
        right = uiText("回放 · 显示 %1").arg(formatDisplayDuration(replayWindow_.second - replayWindow_.first));
    } else if (hasSeries_) {
        // A fixed width is shown with three significant digits; the acquired time follows only
        // while acquisition runs.
        right = autoX_ ? uiText("X 自动 · 本次采集全部时间")
                       : uiText("显示 %1 秒").arg(QString::number(displaySeconds_, 'g', 3));
        if (acquiring_) right += formatAcquiredTime(now_);
    }
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, right);
}

void Waveform::paintEmptyMessage(QPainter& painter, const PaintColors& colors)
{
    // The first text that is not empty wins: the hint, then the status, then a default for the
    // mode.
    QString message = emptyHint_;
    if (message.isEmpty()) message = statusText_;
    if (message.isEmpty()) message = replayMode_ ? uiText("该通道无有效记录数据") : uiText("开始预览以查看波形");
    painter.setPen(colors.emptyText);
    painter.drawText(plotRect_.adjusted(20, 12, -20, -12), Qt::AlignCenter | Qt::TextWordWrap, message);
}

void Waveform::paintGrid(QPainter& painter, bool raster, const PaintColors& colors, const QStringList& labels,
                         int labelWidth)
{
    // Lines closer than a few pixels would overlap their neighbours' copied pixels.
    const bool copied = raster && plotRect_.height() >= 16;
    if (copied) {
        updateGridLineCache(colors);
        // A line that changed no pixel has a null image, for which nothing is drawn.
        for (const auto& [at, pixels] : gridLines_.lines) painter.drawImage(at, pixels);
    }
    for (int i = 0; i <= 4; ++i) {
        const double y = plotRect_.top() + plotRect_.height() * i * 0.25;
        if (!copied) {
            painter.setPen(QPen(colors.grid, 1));
            painter.drawLine(QPointF(plotRect_.left(), y), QPointF(plotRect_.right(), y));
        }
        painter.setPen(colors.text);
        // Row 0 is the top of the plot, matching the label order from the top of the range
        // downwards.
        painter.drawText(QRectF(0, y - 10, labelWidth, 20), Qt::AlignRight | Qt::AlignVCenter, labels[i]);
    }
}

namespace {

// The pixels one antialiased grid line changes, drawn over the widget and
// plot backgrounds exactly as a paint lays them down. The raster engine's
// output moves with whole-pixel translations, so the copy fits anywhere the
// line lands at the same fraction.
std::pair<QPoint, QImage> renderGridLine(const QRectF& plot, double y, const QColor& widget, const QColor& background,
                                         const QColor& grid)
{
    // The strip extends 3 pixels beyond the plot on both sides and around the line, which leaves
    // room for antialiased edges and line ends.
    const QRect area(static_cast<int>(std::floor(plot.left())) - 3, static_cast<int>(std::floor(y)) - 3,
                     static_cast<int>(std::ceil(plot.width())) + 7, 7);
    QImage beneath(area.size(), QImage::Format_ARGB32_Premultiplied);
    beneath.fill(widget);
    {
        QPainter p(&beneath);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The strip's corner is a whole pixel, so the shift keeps the fraction of y on which the
        // antialiasing depends.
        p.translate(-area.topLeft());
        p.fillRect(plot, background);
    }
    // Two copies of the same background, one with the line and one without; comparing them shows
    // which pixels the line touches.
    QImage drawn = beneath.copy();
    {
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(-area.topLeft());
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // Grows to the bounding box of the differences. Unchanged pixels within it hold the
    // background, so copying them to the screen alters nothing.
    QRect changed;
    for (int row = 0; row < drawn.height(); ++row) {
        const auto* a = reinterpret_cast<const QRgb*>(drawn.constScanLine(row));
        const auto* b = reinterpret_cast<const QRgb*>(beneath.constScanLine(row));
        for (int x = 0; x < drawn.width(); ++x) {
            if (a[x] != b[x]) changed |= QRect(x, row, 1, 1);
        }
    }
    // Happens, for instance, when the grid colour equals the background.
    if (changed.isEmpty()) return {area.topLeft(), QImage()};
    return {area.topLeft() + changed.topLeft(), drawn.copy(changed)};
}

} // namespace

void Waveform::updateGridLineCache(const PaintColors& colors)
{
    GridLineCache& cache = gridLines_;
    // The pixels have the backgrounds blended in, so a change of any of the three colours or of
    // the rectangle makes them stale. The test for no lines covers the first use.
    if (cache.plot == plotRect_ && cache.widget == colors.widget.rgba() && cache.background == colors.plot.rgba() &&
        cache.grid == colors.grid.rgba() && !cache.lines.empty())
        return;
    cache.plot = plotRect_;
    cache.widget = colors.widget.rgba();
    cache.background = colors.plot.rgba();
    cache.grid = colors.grid.rgba();
    cache.lines.clear();
    for (int i = 0; i <= 4; ++i) {
        // Must stay the same formula as in paintGrid, or the value labels would drift away from
        // their lines.
        const double y = plotRect_.top() + plotRect_.height() * i * 0.25;
        cache.lines.push_back(renderGridLine(plotRect_, y, colors.widget, colors.plot, colors.grid));
    }
}

bool Waveform::wallClockLabels() const { return wallClockAxis_ && recordStart_.isValid(); }

QString Waveform::tickLabel(double x, double from, double to, bool wallClock, bool daysDiffer) const
{
    if (wallClock) {
        // Axis time minus timeOrigin_ is the number of seconds since the record start, rounded
        // here to whole milliseconds.
        const QDateTime at = recordStart_.toLocalTime().addMSecs(std::llround((x - timeOrigin_) * 1000));
        const QString time = to - from < 5 ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss");
        return at.toString(daysDiffer ? QStringLiteral("MM-dd ") + time : time);
    }
    // Replay times count from the origin, and the clamp keeps a window edge slightly before it
    // from showing a negative time.
    const double y = replayMode_ ? std::max(x - timeOrigin_, 0.0) : x;
    if ((replayMode_ || frozen()) && to - from < 1) {
        // Narrower windows get more decimals so that neighbouring labels differ: a span of 0.5 s
        // gives k = 1 and three decimals, 0.05 s gives k = 2 and four. Six is the most.
        const int k = static_cast<int>(std::ceil(-std::log10(to - from)));
        const int precision = k < 0 ? 2 : (k < 4 ? k + 2 : 6);
        return QString::number(y, 'f', precision);
    }
    return formatMinuteSeconds(y);
}

void Waveform::paintTimeAxis(QPainter& painter, const PaintColors& colors)
{
    const auto [from, to] = paintedTimeRange_;
    const bool wallClock = wallClockLabels();
    bool daysDiffer = false;
    if (wallClock) {
        const QDateTime local = recordStart_.toLocalTime();
        // Decided once from both ends of the window, so either all labels carry a date or none
        // does.
        daysDiffer = local.addMSecs(std::llround((from - timeOrigin_) * 1000)).date() !=
                     local.addMSecs(std::llround((to - timeOrigin_) * 1000)).date();
    }
    const int half = wallClock ? 60 : 40;
    const int edge = wallClock ? 130 : 90;
    const int keepOut = wallClock ? 150 : 130;
    const double left = plotRect_.left();
    const double right = plotRect_.right();
    const double bottom = plotRect_.bottom();
    for (double t : timeTicks()) {
        const double x = left + plotRect_.width() * (t - from) / (to - from);
        painter.setPen(QPen(colors.grid, 1));
        painter.drawLine(QPointF(x, plotRect_.top()), QPointF(x, bottom));
        // Keeps tick labels clear of the two end labels. In minutes and seconds, a tick 130 pixels
        // in has its 80-pixel box start at 90, just where the end label's box stops. The grid line
        // is drawn either way.
        if (left + keepOut < x && x < right - keepOut) {
            painter.setPen(colors.text);
            painter.drawText(QRectF(x - half, bottom + 5, 2 * half, 20), Qt::AlignCenter,
                             tickLabel(t, from, to, wallClock, daysDiffer));
        }
    }
    painter.setPen(colors.text);
    // The two end labels need 2 * 90 = 180 pixels, or 260 with wall-clock times. On a narrower
    // plot only the right one is drawn.
    if (plotRect_.width() > (wallClock ? 270 : 190)) {
        painter.drawText(QRectF(left, bottom + 5, edge, 20), Qt::AlignLeft | Qt::AlignVCenter,
                         tickLabel(from, from, to, wallClock, daysDiffer));
    }
    painter.drawText(QRectF(right - edge, bottom + 5, edge, 20), Qt::AlignRight | Qt::AlignVCenter,
                     tickLabel(to, from, to, wallClock, daysDiffer));
    paintAxisTitle(painter, colors, wallClock, to - from);
}

void Waveform::paintAxisTitle(QPainter& painter, const PaintColors& colors, bool wallClock, double span)
{
    // Cleared first, so that the early returns below leave no clickable area behind.
    axisTitleRect_ = QRectF();
    if (xSlider_->isVisible()) return;
    // The unit follows tickLabel, which switches to decimal seconds under the same condition.
    QString text = wallClock ? uiText("实际时间")
                             : ((replayMode_ || frozen()) && span < 1 ? uiText("时间 / s") : uiText("时间 / min:s"));
    // The same condition that pressAxisTitle tests, so the arrow sign appears only where a press
    // toggles the axis.
    const bool clickable = replayMode_ && recordStart_.isValid();
    const bool extended = hasSeries_ || replayMode_;
    const QRectF base(plotRect_.left(), height() - 1 + (extended ? -25 : -19), plotRect_.width(), 18);
    if (!clickable) {
        painter.setPen(colors.text);
        painter.drawText(base, Qt::AlignCenter, text);
        return;
    }
    text += QStringLiteral(" ⇄");
    const double w = fontMetrics().horizontalAdvance(text) + 18;
    // This rectangle is also the hit area for pressing and hovering, and is 9 pixels wider than
    // the text on each side.
    axisTitleRect_ = QRectF(base.center().x() - w / 2, base.y() - 1, w, 20);
    QColor textColor = colors.text;
    if (axisTitleHovered_) {
        painter.setPen(QPen(colors.lightBackground ? QColor(QStringLiteral("#2f61e8")) : QColor(QStringLiteral("#f59e0b")), 1));
        painter.setBrush(colors.lightBackground ? QColor(QStringLiteral("#eaf0ff")) : QColor(QStringLiteral("#2a2315")));
        painter.drawRoundedRect(axisTitleRect_, 4, 4);
        painter.setBrush(Qt::NoBrush);
        textColor = colors.lightBackground ? QColor(QStringLiteral("#2f61e8")) : QColor(QStringLiteral("#fbbf24"));
    }
    painter.setPen(textColor);
    painter.drawText(axisTitleRect_, Qt::AlignCenter, text);
}

void Waveform::paintTraces(QPainter& painter)
{
    // Asked for again here although paintAll has a target already: the clip was set in between,
    // and direct writes must respect it.
    const std::optional<ColumnSpanTarget> target = columnSpanTarget(painter);
    const ColumnSpanTarget* direct = target ? &*target : nullptr;
    if (traces_.empty()) {
        // Without traces the plain point list is drawn as one curve, with no reveal limit and no
        // value band.
        paintSeries(painter, direct, points_, QColor(QStringLiteral("#c53632")), std::numeric_limits<double>::infinity(),
                    std::nullopt);
        return;
    }
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        paintSeries(painter, direct, traces_[i].points, traces_[i].color, revealEnd(i), traces_[i].valueBand);
    }
}

void Waveform::paintSeries(QPainter& painter, const ColumnSpanTarget* direct, const SharedPlotPoints& series,
                           const QColor& color, double revealLimit,
                           const std::optional<std::pair<double, double>>& band)
{
    // The dense route is tried first, because it avoids building lines altogether.
    if (paintDenseSeries(painter, direct, series, color, revealLimit))
        return;
    TraceLines& lines = traceLines_;
    const TraceMapping mapping{paintedTimeRange_.first, paintedTimeRange_.second, yMin_, yMax_, plotRect_};
    buildTraceLines(series.vector(), mapping, revealLimit, band, lines);
    if (!lines.normal.empty()) {
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The size of one device pixel in logical units, 0.5 at a scale of 2. The lower bound
        // avoids a division by zero.
        const double pixel = 1.0 / std::max(std::abs(painter.deviceTransform().m11()), 1e-6);
        if (paintColumns(painter, direct, lines.normal, color)) {
            // Drawn as one span per pixel column.
        } else if (lines.length * ratio <= 12000) {
            // A 1.5-pixel antialiased stroke goes through the general stroker, which costs
            // tens of milliseconds for a deck of curves; two one-pixel antialiased passes half
            // a pixel apart give the same width through the fast cosmetic path.
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(cosmeticPen(color, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            drawRuns(painter, lines.normal, runScratch_, 0.5 * pixel);
        } else {
            // Long curves: two one-pixel passes without antialiasing look as wide and cost far less.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(cosmeticPen(color, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            drawLineList(painter, lines.normal);
            // Shifts the lines in place. That does no harm, as below this only whether the list is
            // empty matters and the next curve builds its own.
            shiftLines(lines.normal, pixel);
            drawLineList(painter, lines.normal);
            painter.setRenderHint(QPainter::Antialiasing, true);
        }
    }
    // Single points are drawn as dots only when the curve has no line at all in view.
    if (lines.normal.empty() && lines.overRange.empty()) {
        painter.setPen(cosmeticPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        drawPointList(painter, lines.normalPoints);
    }
    // Drawn after the normal curve, so that over-range parts stay visible where the two overlap.
    if (!lines.overRange.empty() || !lines.overRangePoints.empty()) {
        painter.setPen(cosmeticPen(kOverRange, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        drawLineList(painter, lines.overRange);
        drawPointList(painter, lines.overRangePoints);
    }
}

// A curve with about a segment or more per pixel column is drawn as the
// vertical extent it covers in each column, two pixels wide and one pixel
// taller, like its doubled one-pixel lines, with one filled rectangle per
// column instead of a stroke per segment. Only on an unscaled device, where
// columns are device pixels.
bool Waveform::paintColumns(QPainter& painter, const ColumnSpanTarget* direct, const std::vector<QLineF>& lines,
                            const QColor& color)
{
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate) return false;
    const double left = std::floor(plotRect_.left());
    const int columns = static_cast<int>(std::ceil(plotRect_.right() - left)) + 1;
    // Too sparse for columns: a plot of 700 columns needs at least 350 lines.
    if (static_cast<double>(lines.size()) * 2 < columns) return false;
    buildColumnSpans(lines, left, columns, columnSpans_);
    paintColumnSpans(painter, direct, columnSpans_, left, color);
    return true;
}

// A dense series whose window holds no over-range point and no reveal cut
// goes straight from its points to column spans; building its lines first
// costs as much again.
bool Waveform::paintDenseSeries(QPainter& painter, const ColumnSpanTarget* direct, const SharedPlotPoints& shared,
                                const QColor& color, double revealLimit)
{
    const std::vector<PlotPoint>& series = shared.vector();
    const auto [from, to] = paintedTimeRange_;
    // Written as a negation so that a limit that is not a number also falls back to the line
    // route.
    if (!(revealLimit >= to) || painter.deviceTransform().type() > QTransform::TxTranslate) return false;
    const double left = std::floor(plotRect_.left());
    const int columns = static_cast<int>(std::ceil(plotRect_.right() - left)) + 1;
    const std::size_t first = firstPaintedIndex(series, from);
    const auto end = std::upper_bound(series.begin() + static_cast<std::ptrdiff_t>(first), series.end(), to,
                                      [](double t, const PlotPoint& p) { return t < p.t; });
    // A cheap count of the points in the window, made before anything is built.
    if (static_cast<double>(end - series.begin() - static_cast<std::ptrdiff_t>(first)) * 2 < columns) return false;
    const TraceMapping mapping{from, to, yMin_, yMax_, plotRect_};
    // Frames of the same size showing the series over the same window and
    // value range cover the same columns: the first one builds them.
    SeriesMemo* memo = shared.memo();
    if (!memo) return false;
    const bool known = memo->columns && sameMapping(memo->columns->mapping, mapping) && memo->columns->left == left &&
                       memo->columns->columns == columns;
    if (!known) {
        // An existing entry is overwritten in place, so its span storage can be used again. The
        // colour is not part of the entry, since spans hold only geometry.
        SeriesMemo::Columns& built = memo->columns ? *memo->columns : memo->columns.emplace();
        built.segments = buildColumnSpans(series, mapping, left, columns, built.spans);
        built.mapping = mapping;
        built.left = left;
        built.columns = columns;
    }
    const SeriesMemo::Columns& found = *memo->columns;
    // A series that cannot take this route is remembered too, as an entry without a segment count,
    // so later frames fall back without trying again. The count is tested once more because gaps
    // can leave far fewer segments than points.
    if (!found.segments || static_cast<double>(*found.segments) * 2 < columns) return false;
    paintColumnSpans(painter, direct, found.spans, left, color);
    return true;
}

void Waveform::paintColumnSpans(QPainter& painter, const ColumnSpanTarget* direct, const ColumnSpans& spans,
                                double left, const QColor& color)
{
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    mirast::desktop::paintColumnSpans(painter, direct, spans, static_cast<int>(left), plotRect_, color, columnRects_);
}

void paintColumnSpans(QPainter& painter, const ColumnSpanTarget* direct, const ColumnSpans& spans, int left,
                      const QRectF& plot, const QColor& color, std::vector<QRect>& rects)
{
    // Direct filling stores the colour without blending, so a translucent one must go through the
    // painter.
    if (direct && color.alpha() == 255) {
        fillColumnSpans(spans, left, color.rgba(), *direct);
        return;
    }
    rects.clear();
    // Rows a little beyond the plot are enough: the clip cuts there anyway.
    const int lowest = static_cast<int>(std::floor(plot.top())) - 2;
    const int highest = static_cast<int>(std::ceil(plot.bottom())) + 2;
    for (int c = spans.first; c <= spans.last; ++c) {
        const auto i = static_cast<std::size_t>(c);
        // Limits the rows to just around the plot; a column with nothing there gives no rectangle.
        const auto rows = columnSpanRows(spans.low[i], spans.high[i], lowest, highest);
        if (!rows) continue;
        // Both rows are inclusive, so 10 to 14 makes a height of 5. The width of 2 overlaps the
        // next column and gives the curve its thickness.
        rects.emplace_back(left + c, rows->first, 2, rows->second - rows->first + 1);
    }
    // Turned off so that the rectangles fill whole pixels, and on again below because the
    // following steps expect it.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRects(rects.data(), static_cast<int>(rects.size()));
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, true);
}

void Waveform::paintOverlays(QPainter& painter, const PaintColors& colors)
{
    const auto [from, to] = paintedTimeRange_;
    // A live cursor outside the painted window is left out of the picture but not deleted.
    if (const Trace* trace = liveCursorTrace(); trace && liveCursor_->point.t >= from && liveCursor_->point.t <= to) {
        const QPointF p = paintedPosition(liveCursor_->point);
        if (liveHitArea().contains(p)) {
            // The hit area decides whether the point shows; one it accepts beyond the plot's edge
            // is drawn on that edge.
            const QPointF clamped(std::clamp(p.x(), plotRect_.left(), plotRect_.right()),
                                  std::clamp(p.y(), plotRect_.top(), plotRect_.bottom()));
            drawPlotCrosshair(painter, plotRect_, clamped);
        }
    }
    // Maps a time linearly onto the plot: with a window of 10 to 20 s and a plot 698 wide starting
    // at 62, 15 s falls on 411.
    auto xOf = [&](double t) { return plotRect_.left() + plotRect_.width() * (t - from) / (to - from); };
    if ((replayMode_ || frozen()) && selection_) {
        const double x1 = xOf(selection_->first);
        const double x2 = xOf(selection_->second);
        painter.fillRect(QRectF(x1, plotRect_.top(), x2 - x1, plotRect_.height()), QColor(90, 150, 210, 35));
        painter.setPen(QPen(colors.selectionEdge, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(x1, plotRect_.top()), QPointF(x1, plotRect_.bottom()));
        painter.drawLine(QPointF(x2, plotRect_.top()), QPointF(x2, plotRect_.bottom()));
        painter.drawText(QRectF(x1 + 3, plotRect_.top() + 3, 24, 18), QStringLiteral("I"));
        painter.drawText(QRectF(x2 + 3, plotRect_.top() + 3, 24, 18), QStringLiteral("II"));
    }
    if (replayCursor_) {
        const double x = xOf(*replayCursor_);
        painter.setPen(QPen(kCursor, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(x, plotRect_.top()), QPointF(x, plotRect_.bottom()));
    }
}

void drawPlotCrosshair(QPainter& painter, const QRectF& plotRect, const QPointF& point)
{
    painter.setPen(QPen(kCursor, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawLine(QPointF(point.x(), plotRect.top()), QPointF(point.x(), plotRect.bottom()));
    painter.drawLine(QPointF(plotRect.left(), point.y()), QPointF(plotRect.right(), point.y()));
    painter.setPen(QPen(kCursor, 1.5, Qt::SolidLine));
    painter.setBrush(isDarkTheme() ? QColor(QStringLiteral("#191c22")) : QColor(Qt::white));
    // Drawn last and filled, so the ring covers the crossing of the two dashed lines.
    painter.drawEllipse(point, 3.0, 3.0);
    painter.setBrush(Qt::NoBrush);
}

} // namespace mirast::desktop
