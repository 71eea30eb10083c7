/*
 * Turns a time-ordered series into pixel geometry along two roads and writes dense curves straight
 * into an image. On the first, buildTraceLines maps points onto the plot while LineBuilder sorts
 * and clips the parts into normal and over-range lists. On the second, the span builders reset a
 * ColumnSpans and feed segments to a SpanCover, which widens the extent of the columns they cross;
 * fillColumnSpans later converts those extents to rows and writes pixels. Both roads share
 * firstPaintedIndex and clipToPlot, so changing either function moves both pictures.
 */
#include "desktop/plots/waveform_trace_lines.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mirast::desktop {

namespace {

// One end of a segment. The data value travels beside the pixel position because band cuts are
// worked out in data units and then applied to the pixels as a fraction.
struct Vertex {
    QPointF pos;
    double value = 0.0;
    bool flag = false;
};

class LineBuilder {
public:
    LineBuilder(const TraceMapping& mapping, const std::optional<std::pair<double, double>>& band,
                TraceLines& out)
        : band_(band), out_(out), left_(mapping.plot.left()), right_(mapping.plot.right())
    {
    }

    void addSegment(const Vertex& a, const Vertex& b)
    {
        if (a.flag == b.flag) {
            addSameClass(a, b);
            return;
        }
        // With equal values there is no slope to cut along, and without a band there is no level
        // to cut at, so the whole segment takes the normal colour.
        if (a.value == b.value || !band_) {
            addPart(a.pos, b.pos, false);
            return;
        }
        const double f = a.flag ? a.value : b.value;
        const auto [lo, hi] = *band_;
        // A flagged end whose value lies inside the band gives no edge between the two ends to cut
        // at.
        if (f <= hi && f >= lo) {
            addPart(a.pos, b.pos, false);
            return;
        }
        const double level = f > hi ? hi : lo;
        // The cut sits where the value passes the edge nearest the flagged end. With a band of 0
        // to 10, an unflagged 4 and a flagged 14 give (10 - 4) / 10 = 0.6, so the last 40 % is
        // over range. The clamp matters when the unflagged end is also beyond that edge: 12 to 14
        // gives -1, held to 0, and the whole length becomes over range.
        const double q = std::clamp((level - a.value) / (b.value - a.value), 0.0, 1.0);
        const QPointF cut = a.pos + (b.pos - a.pos) * q;
        addPart(a.pos, cut, a.flag);
        addPart(cut, b.pos, b.flag);
    }

private:
    void addSameClass(const Vertex& a, const Vertex& b)
    {
        // Two flagged ends can lie on opposite sides of the band, and then the middle of the
        // segment is in range. From -5 to 15 with a band of 0 to 10 the cuts fall at 0.25 and
        // 0.75; a falling segment meets the upper edge first, and its negative span keeps the
        // fractions positive.
        if (a.flag && band_ && a.value != b.value) {
            const auto [lo, hi] = *band_;
            const bool rising = a.value < lo && b.value > hi;
            const bool falling = b.value < lo && a.value > hi;
            if (rising || falling) {
                const double first = rising ? lo : hi;
                const double second = rising ? hi : lo;
                const double span = b.value - a.value;
                const QPointF p1 = a.pos + (b.pos - a.pos) * ((first - a.value) / span);
                const QPointF p2 = a.pos + (b.pos - a.pos) * ((second - a.value) / span);
                addPart(a.pos, p1, true);
                addPart(p1, p2, false);
                addPart(p2, b.pos, true);
                return;
            }
        }
        addPart(a.pos, b.pos, a.flag);
    }

    void addPart(QPointF p, QPointF q, bool overRange)
    {
        // Clipping comes first so that the length counts just the visible part. It may also swap
        // the ends, which leaves the length unchanged.
        if (!clipHorizontally(p, q)) return;
        (overRange ? out_.overRange : out_.normal).emplace_back(p, q);
        const double dx = q.x() - p.x();
        const double dy = q.y() - p.y();
        out_.length += std::sqrt(dx * dx + dy * dy);
    }

    bool clipHorizontally(QPointF& p, QPointF& q) const;

    // Held by reference, like the output, so both must outlive the builder.
    const std::optional<std::pair<double, double>>& band_;
    TraceLines& out_;
    double left_;
    double right_;
};

bool clipToPlot(QPointF& p, QPointF& q, double left, double right);

bool LineBuilder::clipHorizontally(QPointF& p, QPointF& q) const { return clipToPlot(p, q, left_, right_); }

// Values exactly on an edge count as inside, and without a band nothing is outside.
bool outsideBand(const std::optional<std::pair<double, double>>& band, double value)
{
    return band && (value < band->first || value > band->second);
}

} // namespace

void TraceLines::clear()
{
    normal.clear();
    overRange.clear();
    normalPoints.clear();
    overRangePoints.clear();
    length = 0.0;
}

namespace {

void resetSpans(int columns, ColumnSpans& out)
{
    const auto size = static_cast<std::size_t>(std::max(columns, 0));
    // Reversed infinities let the first min and max accept any finite value, and leave an
    // untouched column with low above high, which is how readers recognise an empty one.
    out.low.assign(size, std::numeric_limits<float>::infinity());
    out.high.assign(size, -std::numeric_limits<float>::infinity());
    out.first = columns;
    out.last = -1;
}

// Columns and crossings are found with few branches: dense curves change
// direction at random, and every mispredicted branch costs more than the
// arithmetic of a segment.
class SpanCover {
public:
    // Takes raw pointers into the vectors and its own copy of the column range, so resetSpans must
    // have sized the output before, and the vectors must not be resized while this object lives.
    SpanCover(double left, int columns, ColumnSpans& out)
        : left_(left), maxColumn_(static_cast<double>(columns - 1)), low_(out.low.data()), high_(out.high.data()),
          first_(out.first), last_(out.last), out_(out)
    {
    }
    // The range reaches the output here and not earlier, so first and last are out of date until
    // the cover goes out of scope.
    ~SpanCover()
    {
        out_.first = first_;
        out_.last = last_;
    }

    void add(QPointF p, QPointF q)
    {
        if (p.x() > q.x()) std::swap(p, q);
        addOrdered(p.x(), p.y(), q.x(), q.y());
    }

    // px ≤ qx. Most segments of a dense curve end in their own column or the
    // next one; both cases are covered without a branch on which it is.
    void addOrdered(double px, double py, double qx, double qy)
    {
        const int c0 = column(px);
        const int c1 = column(qx);
        first_ = std::min(first_, c0);
        last_ = std::max(last_, c1);
        // A vertical segment divides by zero here. The infinite or NaN result does no harm,
        // because both ends then share a column and the split below takes qy instead of the
        // crossing.
        const double slope = (qy - py) / (qx - px);
        if (c1 - c0 > 1) {
            addAcross(c0, c1, px, py, qy, slope);
            return;
        }
        // Height at the right edge of the first column. With left 0, a segment from (0.5, 10) to
        // (1.5, 20) has slope 10 and crosses at 15, so column 0 covers 10 to 15 and column 1
        // covers 15 to 20.
        const double crossing = py + slope * (left_ + c0 + 1 - px);
        const double split = c1 > c0 ? crossing : qy;
        cover(c0, py, split);
        cover(c1, split, qy);
    }

private:
    // floor(x - left) held to the columns; truncation equals floor once negatives are held at 0.
    int column(double x) const { return static_cast<int>(std::min(std::max(0.0, x - left_), maxColumn_)); }

    void addAcross(int c0, int c1, double px, double py, double qy, double slope)
    {
        double y = py;
        for (int c = c0; c < c1; ++c) {
            // Computed from the start point each time, so rounding does not build up over a long
            // segment. Passing the same height to the next column keeps neighbouring spans
            // touching.
            const double next = py + slope * (left_ + c + 1 - px);
            cover(c, y, next);
            y = next;
        }
        cover(c1, y, qy);
    }

    void cover(int c, double a, double b)
    {
        const auto i = static_cast<std::size_t>(c);
        low_[i] = std::min(low_[i], static_cast<float>(std::min(a, b)));
        high_[i] = std::max(high_[i], static_cast<float>(std::max(a, b)));
    }

    double left_;
    double maxColumn_;
    float* low_;
    float* high_;
    int first_;
    int last_;
    ColumnSpans& out_;
};

// The same horizontal clip as the line builder, so both roads give the same pixels.
bool clipToPlot(QPointF& p, QPointF& q, double left, double right)
{
    if (p.x() > q.x()) std::swap(p, q);
    // A segment that just touches an edge is kept.
    if (q.x() < left || p.x() > right) return false;
    const double dx = q.x() - p.x();
    if (p.x() < left && dx > 0) p = QPointF(left, p.y() + (q.y() - p.y()) * (left - p.x()) / dx);
    // Starts from p as already moved by the left cut. With a plot from 0 to 100, (-50, 0) to (150,
    // 200) first becomes (0, 50) to (150, 200) and then ends at (100, 150).
    if (q.x() > right && dx > 0) q = QPointF(right, p.y() + (q.y() - p.y()) * (right - p.x()) / (q.x() - p.x()));
    return true;
}

} // namespace

void buildColumnSpans(std::span<const QLineF> lines, double left, int columns, ColumnSpans& out)
{
    resetSpans(columns, out);
    // The reset has already run, so a refused call does not leave spans of an earlier paint
    // behind.
    if (columns <= 0) return;
    SpanCover spans(left, columns, out);
    for (const QLineF& line : lines) spans.add(line.p1(), line.p2());
}

void buildPolylineColumnSpans(std::span<const QPointF> points, double left, int columns, ColumnSpans& out)
{
    resetSpans(columns, out);
    if (columns <= 0 || points.empty()) return;
    SpanCover spans(left, columns, out);
    // A lone point becomes a segment of no length, so its column still gets a span.
    if (points.size() == 1) spans.addOrdered(points[0].x(), points[0].y(), points[0].x(), points[0].y());
    for (std::size_t i = 1; i < points.size(); ++i)
        spans.addOrdered(points[i - 1].x(), points[i - 1].y(), points[i].x(), points[i].y());
}

namespace {

// Rows floor(low) .. floor(high) + 1 held to lowest .. highest; top > bottom
// when nothing is left. Clamped in doubles before the conversion (a value far
// outside the Y range maps to a row no int can hold), and truncation equals
// floor once the distance to `lowest` is not negative.
struct Rows {
    int top;
    int bottom;
};

inline Rows rowsOf(float low, float high, int lowest, int highest)
{
    const double base = lowest;
    // One past the last row, counted from lowest. A span wholly below the range puts top there,
    // which is beyond the largest possible bottom and so marks it as empty.
    const double limit = static_cast<double>(highest) - base + 1.0;
    const double top = std::min(std::max(static_cast<double>(low) - base, 0.0), limit);
    const double bottom = std::min(std::max(static_cast<double>(high) - base + 1.0, -1.0), limit);
    // Truncation would turn -0.5 into row 0. With lowest 10 and high 8.5 the span ends at row 9,
    // just outside, and must stay there; low 12.7 and high 15.2 give rows 12 to 16.
    const int bottomRow = bottom < 0 ? -1 : static_cast<int>(bottom);
    return {lowest + static_cast<int>(top), lowest + std::min(bottomRow, highest - lowest)};
}

} // namespace

std::optional<std::pair<int, int>> columnSpanRows(float low, float high, int lowest, int highest)
{
    // Written as a negation so that NaN is refused together with the reversed infinities of an
    // untouched column.
    if (!(low <= high) || lowest > highest) return std::nullopt;
    const Rows rows = rowsOf(low, high, lowest, highest);
    if (rows.top > rows.bottom) return std::nullopt;
    return std::make_pair(rows.top, rows.bottom);
}

namespace {

void fillColumnSpansIn(const ColumnSpans& spans, int left, QRgb color, QImage& image, QPoint offset, const QRect& clip)
{
    // Pixels are written through raw pointers, so the clip has to be cut to the image first.
    const QRect area = clip & image.rect();
    if (area.isEmpty()) return;
    // Only the columns whose two pixels can touch the area.
    const int firstColumn = std::max(spans.first, area.left() - offset.x() - left - 1);
    const int lastColumn = std::min(spans.last, area.right() - offset.x() - left);
    // QImage::bits() detaches shared pixel data, so it is called once, before any row address is
    // derived from it.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int lowest = area.top() - offset.y();
    const int highest = area.bottom() - offset.y();
    for (int c = firstColumn; c <= lastColumn; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (!(spans.low[i] <= spans.high[i])) continue;
        const Rows rows = rowsOf(spans.low[i], spans.high[i], lowest, highest);
        const int x = left + c + offset.x();
        // At the borders both writes land on one pixel: in an area from 0 to 99, a column at x =
        // -1 fills pixel 0 twice and one at 99 fills pixel 99 twice.
        const int x0 = std::max(x, area.left());
        const int x1 = std::min(x + 1, area.right());
        uchar* line = bits + static_cast<qsizetype>(rows.top + offset.y()) * stride;
        for (int y = rows.top; y <= rows.bottom; ++y, line += stride) {
            auto* pixels = reinterpret_cast<QRgb*>(line);
            pixels[x0] = color;
            pixels[x1] = color;
        }
    }
}

} // namespace

void fillColumnSpans(const ColumnSpans& spans, int left, QRgb color, const ColumnSpanTarget& target)
{
    if (!target.image || spans.first > spans.last) return;
    for (const QRect& rect : target.clip) fillColumnSpansIn(spans, left, color, *target.image, target.offset, rect);
}

std::optional<std::size_t> buildColumnSpans(std::span<const PlotPoint> points, const TraceMapping& mapping,
                                            double left, int columns, ColumnSpans& out)
{
    resetSpans(columns, out);
    const double timeSpan = mapping.to - mapping.from;
    const double valueSpan = mapping.yMax - mapping.yMin;
    // The negated comparisons also refuse NaN. A result of 0 means nothing was drawn, which
    // differs from nullopt, where the caller must take the other road.
    if (columns <= 0 || !(timeSpan > 0) || !(valueSpan > 0) || !std::isfinite(timeSpan) || !std::isfinite(valueSpan))
        return std::size_t{0};
    const double xScale = mapping.plot.width() / timeSpan;
    const double yScale = mapping.plot.height() / valueSpan;
    const double plotLeft = mapping.plot.left();
    const double plotRight = mapping.plot.right();
    const double bottom = mapping.plot.bottom();
    SpanCover spans(left, columns, out);
    std::size_t segments = 0;
    double previousX = 0.0;
    double previousY = 0.0;
    bool hasPrevious = false;
    for (std::size_t i = firstPaintedIndex(points, mapping.from); i < points.size(); ++i) {
        const PlotPoint& p = points[i];
        if (!std::isfinite(p.value)) {
            hasPrevious = false;
            continue;
        }
        // The spans gathered so far stay in the output, so a caller that gets nullopt must not
        // paint them. The test precedes any position check, so a flagged neighbour just outside
        // the window counts too.
        if (p.flag) return std::nullopt; // over-range parts need their own colour
        const double x = plotLeft + (p.t - mapping.from) * xScale;
        const double y = bottom - (p.value - mapping.yMin) * yScale;
        // A gap suppresses the segment leading to this point, yet the point can still begin the
        // next one.
        if (hasPrevious && !p.gap) {
            // Segments that lie in order and inside the plot skip the clip; the others are cut at
            // the plot edges.
            if (previousX <= x && previousX >= plotLeft && x <= plotRight) {
                spans.addOrdered(previousX, previousY, x, y);
                ++segments;
            } else {
                QPointF a(previousX, previousY);
                QPointF b(x, y);
                if (clipToPlot(a, b, plotLeft, plotRight)) {
                    spans.add(a, b);
                    ++segments;
                }
            }
        }
        previousX = x;
        previousY = y;
        hasPrevious = true;
        // Tested after the segment is added, so the line leaving the right edge is still drawn.
        if (p.t > mapping.to) break;
    }
    return segments;
}

std::size_t firstPaintedIndex(std::span<const PlotPoint> points, double from)
{
    // The binary search relies on points sorted by time. For times 0, 1, 2, 3 and a start of 1.5
    // it finds index 2 and the function returns 1, whose segment enters the window from the left.
    const auto it = std::lower_bound(points.begin(), points.end(), from,
                                     [](const PlotPoint& p, double t) { return p.t < t; });
    const auto index = static_cast<std::size_t>(it - points.begin());
    return index > 0 ? index - 1 : 0;
}

void buildTraceLines(std::span<const PlotPoint> points, const TraceMapping& mapping, double revealEnd,
                     const std::optional<std::pair<double, double>>& band, TraceLines& out)
{
    out.clear();
    const double timeSpan = mapping.to - mapping.from;
    const double valueSpan = mapping.yMax - mapping.yMin;
    if (!(timeSpan > 0) || !(valueSpan > 0) || !std::isfinite(timeSpan) || !std::isfinite(valueSpan)) return;
    const double xScale = mapping.plot.width() / timeSpan;
    const double yScale = mapping.plot.height() / valueSpan;
    const double left = mapping.plot.left();
    const double bottom = mapping.plot.bottom();
    auto map = [&](double t, double v) { return QPointF(left + (t - mapping.from) * xScale, bottom - (v - mapping.yMin) * yScale); };

    LineBuilder builder(mapping, band, out);
    Vertex previous;
    bool hasPrevious = false;
    double previousTime = 0.0;
    for (std::size_t i = firstPaintedIndex(points, mapping.from); i < points.size(); ++i) {
        const PlotPoint& p = points[i];
        // A value that is not finite breaks the curve, so the points on either side are not
        // joined.
        if (!std::isfinite(p.value)) {
            hasPrevious = false;
            continue;
        }
        if (p.t > revealEnd) {
            if (hasPrevious && !p.gap && previousTime < revealEnd) {
                // Interpolates the end at the reveal time; the denominator is positive because the
                // previous time lies before it and this one after. From value 10 at 1 s to 20 at 2
                // s, a reveal end of 1.25 s gives q = 0.25 and value 12.5.
                const double q = (revealEnd - previousTime) / (p.t - previousTime);
                const double value = previous.value + (p.value - previous.value) * q;
                // The new end has no mark of its own, so the band decides. Without a band it is
                // over range just when both neighbours are.
                const bool flag = band ? outsideBand(band, value) : (previous.flag && p.flag);
                builder.addSegment(previous, Vertex{map(revealEnd, value), value, flag});
            }
            return;
        }
        const Vertex vertex{map(p.t, p.value), p.value, p.flag};
        if (hasPrevious && !p.gap) builder.addSegment(previous, vertex);
        // Markers are limited to the window, while the segments above also use the neighbours
        // outside it.
        if (p.t >= mapping.from && p.t <= mapping.to) {
            (p.flag ? out.overRangePoints : out.normalPoints).push_back(vertex.pos);
        }
        previous = vertex;
        hasPrevious = true;
        previousTime = p.t;
        // Everything after the first point beyond the window lies outside the plot.
        if (p.t > mapping.to) return;
    }
}

} // namespace mirast::desktop
