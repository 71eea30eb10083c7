#pragma once

#include "core/channel_types.h"

#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QtGui/qrgb.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

class QColor;
class QImage;
class QPainter;
class QRect;

namespace mirast::desktop {

// Pixel geometry of one series, split into the parts drawn in the series
// colour and the parts drawn in the over-range colour. Kept between paints so
// that a refresh reuses the buffers instead of allocating them again.
struct TraceLines {
    std::vector<QLineF> normal;
    std::vector<QLineF> overRange;
    std::vector<QPointF> normalPoints;
    std::vector<QPointF> overRangePoints;
    double length = 0.0; // pixel length of every drawn part

    void clear();
};

// How data coordinates map onto the plot rectangle of one paint.
struct TraceMapping {
    double from = 0.0;
    double to = 1.0;
    double yMin = 0.0;
    double yMax = 1.0;
    QRectF plot;
};

// Walks a time-ordered series from just before the window start, cuts it at
// the reveal end and splits segments at the value band where the over-range
// marking changes. Segments outside the plot horizontally are dropped.
void buildTraceLines(std::span<const PlotPoint> points, const TraceMapping& mapping, double revealEnd,
                     const std::optional<std::pair<double, double>>& band, TraceLines& out);

// Vertical extent of the lines within each pixel column of the plot. Dense
// curves are drawn as one span per column: the same pixels as their lines at
// a fraction of the drawing cost.
struct ColumnSpans {
    std::vector<float> low;
    std::vector<float> high;
    int first = 0; // first and last column that holds a span
    int last = -1;
};

// Columns start at `left` (a whole pixel) and are one pixel wide.
void buildColumnSpans(std::span<const QLineF> lines, double left, int columns, ColumnSpans& out);

// The same for a polyline whose points go from left to right; columns start
// at `left`, which need not be a whole pixel.
void buildPolylineColumnSpans(std::span<const QPointF> points, double left, int columns, ColumnSpans& out);

// The rows a column's span covers: from floor(low) to floor(high) + 1, the
// rows of a solid rectangle one pixel taller than the extent, limited to
// `lowest`..`highest` (nothing when it lies wholly outside or is empty).
std::optional<std::pair<int, int>> columnSpanRows(float low, float high, int lowest, int highest);

// An image that spans are written into directly: `offset` maps plot pixels
// onto image pixels, and nothing outside `clip` (image pixels) is touched.
// The image holds 32-bit RGB pixels (RGB32, ARGB32 or their premultiplied form).
struct ColumnSpanTarget {
    QImage* image = nullptr;
    QPoint offset;
    QRegion clip;
};

// Writes every span of columns starting at `left` as opaque `color`, two
// pixels wide: the pixels the rectangles drawn for the spans would cover.
void fillColumnSpans(const ColumnSpans& spans, int left, QRgb color, const ColumnSpanTarget& target);

// The image under the painter when spans can be written into it directly,
// bypassing the raster engine's rectangle fills: a 32-bit image, painted
// unscaled at a whole-pixel offset, opaquely. The clip combines the painter's
// own clip with the region the paint event may touch.
std::optional<ColumnSpanTarget> columnSpanTarget(QPainter& painter);

// Paints the spans of columns starting at pixel `left`, two pixels wide:
// straight into `direct` when given and the colour is opaque, else as one
// rectangle per column (`rects` is scratch space kept between paints).
void paintColumnSpans(QPainter& painter, const ColumnSpanTarget* direct, const ColumnSpans& spans, int left,
                      const QRectF& plot, const QColor& color, std::vector<QRect>& rects);

// The spans of a series straight from its points, without building its
// lines: the same pixels as buildTraceLines followed by the line overload
// when nothing is cut at a reveal end. Returns the number of segments drawn,
// or nothing when a point is flagged over range (its parts need their own
// colour, so the caller takes the line road).
std::optional<std::size_t> buildColumnSpans(std::span<const PlotPoint> points, const TraceMapping& mapping,
                                            double left, int columns, ColumnSpans& out);

// Index of the point just before the first point at or after `from`, or 0.
std::size_t firstPaintedIndex(std::span<const PlotPoint> points, double from);

} // namespace mirast::desktop
