/*
 * Draws an amplitude spectrum with its grid and lets the user place a cursor on a bin. Painting
 * sets plotRect_, and picking by mouse works from that last painted rectangle, so a press has no
 * effect before the first paint. Cursor changes go through moveCursor and dropCursor, which tell
 * the owner through cursorChanged. A cursor picked by mouse also follows its peak when setSpectrum
 * brings a new spectrum, until an arrow key or a drop ends the tracking. The mapped curve is
 * cached between paints in curve_.
 */
#include "desktop/plots/spectrum_plot.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {
namespace {

bool highResolution(SpectrumResolution resolution)
{
    return resolution != SpectrumResolution::fastResponse;
}

// Among equal amplitudes the bin strictly closer to `centre` wins; the range
// is inclusive and already clamped to the spectrum.
std::size_t strongestBin(const std::vector<double>& amplitudes, std::size_t from, std::size_t to,
                         double centre)
{
    // Starting at the first bin and replacing it on a strict gain makes the lower bin win when
    // amplitude and distance are both equal.
    std::size_t best = from;
    for (std::size_t i = from + 1; i <= to; ++i) {
        const double a = amplitudes[i];
        const double b = amplitudes[best];
        if (a > b || (a == b && std::abs(double(i) - centre) < std::abs(double(best) - centre))) best = i;
    }
    return best;
}

// The second pass goes across the curve's main direction, as the waveforms'
// sparse curves do.
void drawDoubled(QPainter& painter, const std::vector<QPointF>& points, const QColor& colour)
{
    QPen pen(colour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points.data(), static_cast<int>(points.size()));
    double along = 0.0;
    double across = 0.0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        along += std::abs(points[i].x() - points[i - 1].x());
        across += std::abs(points[i].y() - points[i - 1].y());
    }
    // Half a device pixel in painter units: 0.5 unscaled, 0.25 at a scale of 2. The lower bound
    // avoids a division by zero when the transform has no horizontal scale.
    const double half = 0.5 / std::max(std::abs(painter.deviceTransform().m11()), 1e-6);
    // A steep curve is shifted sideways and a flat one downwards, since moving a line along itself
    // would not widen it.
    const QPointF shift = across > along ? QPointF(half, 0) : QPointF(0, half);
    std::vector<QPointF> shifted(points);
    for (QPointF& p : shifted) p += shift;
    painter.drawPolyline(shifted.data(), static_cast<int>(shifted.size()));
}

} // namespace

// A spectrum that passes has a last bin at size() - 1 and a binHz that can be divided by; the
// methods below depend on both.
bool spectrumUsable(const AmplitudeSpectrumPtr& spectrum)
{
    return spectrum && !spectrum->amplitudes.empty() && std::isfinite(spectrum->binHz) && spectrum->binHz > 0;
}

std::vector<QPointF> spectrumCurve(std::span<const double> amplitudes, const SpectrumMapping& mapping)
{
    std::vector<QPointF> points;
    points.reserve(amplitudes.size());
    const double left = mapping.plot.left();
    const double right = mapping.plot.right();
    const double bottom = mapping.plot.bottom();
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
        const QPointF p(left + double(i) * mapping.step, bottom - amplitudes[i] * mapping.scale);
        if (p.x() > right && !points.empty()) {
            const QPointF q = points.back();
            // The first point past the right edge is replaced by the crossing with that edge. With
            // the edge at 100, points (90, 50) and (110, 30) end the curve at (100, 40). A
            // previous point already on the edge needs no extra one.
            if (q.x() < right) points.emplace_back(right, q.y() + (p.y() - q.y()) * (right - q.x()) / (p.x() - q.x()));
            break;
        }
        points.push_back(p);
    }
    return points;
}

int spectrumColumnLeft(const QRectF& plot)
{
    return static_cast<int>(std::floor(plot.left()));
}

ColumnSpans thinSpectrum(std::span<const double> amplitudes, const SpectrumMapping& mapping)
{
    const double origin = spectrumColumnLeft(mapping.plot) - 0.5;
    // For a plot from 40 to 140 the origin is 39.5 and there are 102 columns, so a point on the
    // right edge still falls inside the last ones.
    const int columns = static_cast<int>(std::ceil(mapping.plot.right() - origin)) + 1;
    ColumnSpans spans;
    buildPolylineColumnSpans(spectrumCurve(amplitudes, mapping), origin, columns, spans);
    return spans;
}

SpectrumPlot::SpectrumPlot(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::CrossCursor);
    setToolTip(uiText("点击或拖动跟踪附近峰值，左右方向键逐点移动，右键清除光标。"));
}

std::optional<std::size_t> SpectrumPlot::highestBin() const
{
    if (!spectrumUsable(spectrum_)) return std::nullopt;
    const std::size_t last = spectrum_->amplitudes.size() - 1;
    // The small addend absorbs rounding: 0.3 / 0.1 comes out just under 3 and would otherwise lose
    // bin 3. A limit below the first step leaves bin 0 alone.
    const double bins = std::trunc(limitHz_ / spectrum_->binHz + 1e-10);
    if (!(bins > 0)) return std::size_t{0};
    return bins >= double(last) ? last : std::size_t(bins);
}

// Tracking ends even without a cursor, but the owner is told just when there was one to remove.
// The cursor is cleared before the callback, so an owner that reads it back finds none.
void SpectrumPlot::dropCursor()
{
    tracking_ = false;
    trackedBin_.reset();
    if (!cursorBin_) return;
    cursorBin_.reset();
    if (cursorChanged) cursorChanged();
    update();
}

void SpectrumPlot::forgetCursor()
{
    dropCursor();
    // The label width otherwise only grows; resetting it lets the next channel start with the room
    // its own numbers need.
    labelWidth_ = 0;
}

void SpectrumPlot::moveCursor(std::size_t bin)
{
    cursorBin_ = bin;
    if (cursorChanged) cursorChanged();
    update();
}

void SpectrumPlot::setSpectrum(AmplitudeSpectrumPtr spectrum, double limitHz, SpectrumResolution resolution,
                               QColor colour, QString emptyText)
{
    const bool changed = spectrum != spectrum_;
    // The cursor is a bin index, so with another bin width it would land on another frequency: bin
    // 100 is 50 Hz at 0.5 Hz per bin, but 100 Hz at 1 Hz. The check must come before the old
    // spectrum is replaced.
    if (!spectrum || (spectrum_ && spectrum->binHz != spectrum_->binHz)) dropCursor();
    spectrum_ = std::move(spectrum);
    limitHz_ = std::isfinite(limitHz) ? std::max(limitHz, 0.0) : 0.0;
    resolution_ = resolution;
    const auto top = highestBin();
    // A lowered limit can leave the cursor to the right of the plot.
    if (cursorBin_ && (!top || *cursorBin_ > *top)) dropCursor();
    // Follows the peak once per new spectrum. Without the test for a change, repeated calls with
    // the same data could move the cursor bin by bin.
    if (changed && tracking_ && cursorBin_ && trackedBin_) trackPeak();
    colour_ = colour;
    emptyText_ = std::move(emptyText);
    update();
}

// Lets the cursor drift at most one bin per spectrum and stay within reach of the bin picked by
// mouse, which does not move along. In high resolution, with bin 100 picked and the cursor on 103,
// bins 102 and 103 are compared.
void SpectrumPlot::trackPeak()
{
    const auto top = highestBin();
    if (!top) return;
    const auto& amplitudes = spectrum_->amplitudes;
    const long long reach = highResolution(resolution_) ? 3 : 1;
    // Signed, because cursor - 1 at bin 0 would wrap around in an unsigned type.
    const long long cursor = static_cast<long long>(*cursorBin_);
    const long long tracked = static_cast<long long>(*trackedBin_);
    const long long from = std::max({cursor - 1, tracked - reach, 0LL});
    const long long to = std::min({cursor + 1, tracked + reach, static_cast<long long>(*top)});
    if (from > to) return;
    const std::size_t winner = strongestBin(amplitudes, std::size_t(from), std::size_t(to), double(cursor));
    // A neighbour must be clearly stronger, by 5 or 15 percent, or the cursor would flicker
    // between bins of nearly equal height.
    const double factor = highResolution(resolution_) ? 1.05 : 1.15;
    if (winner != *cursorBin_ && amplitudes[winner] > amplitudes[*cursorBin_] * factor) moveCursor(winner);
}

// Picks the strongest bin within about 8 pixels of x, or within one bin where bins are wide. With
// 2000 bins over 500 pixels, a click in the middle gives g = 1000 and a radius of 32, so bins 968
// to 1032 are searched.
void SpectrumPlot::pickFrequency(double x)
{
    const auto top = highestBin();
    if (!top || !(plotRect_.width() > 0) || !(plotRect_.height() > 0)) return;
    const double bins = limitHz_ / spectrum_->binHz;
    const double g = std::clamp((x - plotRect_.left()) / plotRect_.width(), 0.0, 1.0) * bins;
    const double radius = std::max(1.0, 8.0 * bins / plotRect_.width());
    tracking_ = true;
    const std::size_t from = std::min(*top, std::size_t(std::ceil(std::max(g - radius, 0.0))));
    const std::size_t to = std::min(*top, std::size_t(std::floor(g + radius)));
    const std::size_t winner = strongestBin(spectrum_->amplitudes, std::min(from, to), to, g);
    // Set even when the cursor stays where it is, so that tracking starts afresh around this bin.
    trackedBin_ = winner;
    if (cursorBin_ == winner) return;
    moveCursor(winner);
}

void SpectrumPlot::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // An empty plotRect_ contains no point, so presses before the first paint or on the empty
    // message go to the base class.
    if (!spectrumUsable(spectrum_) || !plotRect_.contains(pos)) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        dragging_ = true;
        pickFrequency(pos.x());
    } else if (event->button() == Qt::RightButton) {
        dropCursor();
    } else {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
}

void SpectrumPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // A drag begun inside the plot may leave it: pickFrequency clamps the position to the
        // plot's edges.
        pickFrequency(event->position().x());
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SpectrumPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        pickFrequency(event->position().x());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SpectrumPlot::keyPressEvent(QKeyEvent* event)
{
    const auto top = highestBin();
    const bool step = event->key() == Qt::Key_Right || event->key() == Qt::Key_Left;
    if (!cursorBin_ || !top || !step) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A step by hand fixes the bin; with tracking on, the next spectrum could pull the cursor back
    // to the peak.
    tracking_ = false;
    trackedBin_.reset();
    // Accepted even at the first or last bin, so that an arrow key without effect does not pass on
    // to the parent widget.
    event->accept();
    const std::size_t bin = *cursorBin_;
    if (event->key() == Qt::Key_Right && bin < *top) moveCursor(bin + 1);
    else if (event->key() == Qt::Key_Left && bin > 0) moveCursor(bin - 1);
}

double SpectrumPlot::binX(std::size_t bin) const
{
    // A single-bin spectrum has no frequency span: its only bin sits on the left edge.
    const double fraction = limitHz_ > 0 ? double(bin) * spectrum_->binHz / limitHz_ : 0.0;
    return plotRect_.left() + fraction * plotRect_.width();
}

void SpectrumPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor labelColour(isDarkTheme() ? "#a1a9b8" : "#5c6b80");
    // Cleared first, so that mouse input finds no plot while the message is shown. The height
    // check leaves the plot at least 6 pixels.
    plotRect_ = QRectF();
    if (!spectrumUsable(spectrum_) || width() < 100 || height() <= 54) {
        painter.setPen(labelColour);
        painter.drawText(rect(), Qt::AlignCenter, emptyText_);
        return;
    }
    paintSpectrum(painter, labelColour);
}

void SpectrumPlot::paintSpectrum(QPainter& painter, const QColor& labelColour)
{
    const auto& amplitudes = spectrum_->amplitudes;
    // Rounded up, so the curve includes the bin past the limit and can be cut exactly at the right
    // edge. A limit of 50 Hz at 0.8 Hz per bin draws up to bin 63 at 50.4 Hz, while the cursor
    // stops at bin 62.
    const double lastBin = std::ceil(limitHz_ / spectrum_->binHz);
    const std::size_t drawn = std::min(amplitudes.size() - 1, lastBin > 0 ? std::size_t(lastBin) : 0);
    const double largest = *std::max_element(amplitudes.begin(), amplitudes.begin() + drawn + 1);
    // Leaves a tenth of headroom above the largest drawn bin. An all-zero spectrum gets a scale of
    // 1, as the mapping divides by this value.
    const double top = largest > 0 ? 1.1 * largest : 1.0;
    // Kept at its widest so far, so the plot's left edge does not jump as the scale gains and
    // loses digits.
    labelWidth_ = std::max(labelWidth_, painter.fontMetrics().horizontalAdvance(QString::number(top, 'f', 3)));
    const int w = width();
    const int left = std::min(w / 2, labelWidth_ + 6);
    const int plotWidth = w - 1 - left >= 26 ? w - 1 - left - 24 : 1;
    // Of the 49 pixels, 8 lie above the plot and 41 below it, where the frequency labels and the
    // axis title end 40 pixels under its bottom edge.
    plotRect_ = QRectF(left, 8, plotWidth, height() - 49);
    paintGrid(painter, labelColour, top);
    paintCurve(painter, drawn, top);
    if (cursorBin_ && *cursorBin_ < amplitudes.size()) {
        const double y = plotRect_.bottom() - amplitudes[*cursorBin_] / top * plotRect_.height();
        drawPlotCrosshair(painter, plotRect_, QPointF(binX(*cursorBin_), y));
    }
}

// As the waveforms draw theirs: a curve with a bin or more per two pixel
// columns is drawn as its extent in each column, one filled span per column
// instead of a stroke through thousands of bins. A sparser one, or one on a
// scaled device, is drawn as two one-pixel antialiased passes half a pixel
// apart: as wide as the 1.5-pixel stroke, whose stroker costs a hundred times
// more on a spiky spectrum.
void SpectrumPlot::paintCurve(QPainter& painter, std::size_t drawn, double top)
{
    // A change in what shapes the curve discards both cached forms; each is built again when its
    // branch needs it. The colour is not part of the key, because it is applied while drawing.
    if (curve_.spectrum != spectrum_ || curve_.limitHz != limitHz_ || curve_.drawn != drawn || curve_.plot != plotRect_
        || curve_.top != top)
        curve_ = Curve{spectrum_, limitHz_, drawn, plotRect_, top, std::nullopt, std::nullopt};
    const double step = limitHz_ > 0 ? spectrum_->binHz / limitHz_ * plotRect_.width() : 0.0;
    const SpectrumMapping mapping{plotRect_, step, plotRect_.height() / top};
    const std::span<const double> bins(spectrum_->amplitudes.data(), drawn + 1);
    const int columns = static_cast<int>(std::ceil(plotRect_.width())) + 1;
    // A plot 319 wide has 320 columns and counts as dense from 160 drawn bins on. Column spans are
    // used only when the painter does no more than shift, as scaling or rotation would break their
    // match with device pixels.
    const bool dense = double(drawn) * 2 >= columns && painter.deviceTransform().type() <= QTransform::TxTranslate;
    painter.save();
    // One pixel of margin keeps strokes that run along the plot's edge from being cut.
    painter.setClipRect(plotRect_.adjusted(-1, -1, 1, 1));
    if (dense) {
        if (!curve_.spans) curve_.spans = thinSpectrum(bins, mapping);
        const std::optional<ColumnSpanTarget> target = columnSpanTarget(painter);
        paintColumnSpans(painter, target ? &*target : nullptr, *curve_.spans, spectrumColumnLeft(plotRect_) - 1,
                         plotRect_, colour_, columnRects_);
    } else {
        if (!curve_.points) curve_.points = spectrumCurve(bins, mapping);
        drawDoubled(painter, *curve_.points, colour_);
    }
    painter.restore();
}

void SpectrumPlot::paintGrid(QPainter& painter, const QColor& labelColour, double top)
{
    const bool dark = isDarkTheme();
    if (dark) painter.fillRect(plotRect_, darkPlotBackground());
    const QColor grid = dark ? darkPlotGrid() : QColor(QStringLiteral("#e7edf4"));
    const int fontHeight = painter.fontMetrics().height();
    const double left = plotRect_.left();
    const double bottom = plotRect_.bottom();
    const double h = plotRect_.height();
    for (const double k : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const double x = left + k * plotRect_.width();
        const double y = bottom - k * h;
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plotRect_.top()), QPointF(x, bottom));
        painter.drawLine(QPointF(left, y), QPointF(plotRect_.right(), y));
        painter.setPen(labelColour);
        // Amplitude labels thin out as the plot gets lower. With a font height of 15, all five
        // show from 60 pixels, three from 30, top and zero from 15, and below that the top one
        // alone.
        const bool label = k == 1.0 || (k == 0.5 && h >= 2 * fontHeight) || (k == 0.0 && h >= fontHeight)
                           || h >= 4 * fontHeight;
        if (label)
            painter.drawText(QRectF(0, y - 9, left - 4, 18), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(top * k, 'f', 3));
        painter.drawText(QRectF(x - 29, bottom + 4, 58, 18), Qt::AlignCenter,
                         QString::number(k * limitHz_, 'g', 5));
    }
    painter.drawText(QRectF(left, bottom + 22, plotRect_.width(), 18), Qt::AlignCenter, uiText("频率（Hz）"));
}

} // namespace mirast::desktop
