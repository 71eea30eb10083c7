#pragma once

#include "core/amplitude_spectrum.h"
#include "desktop/plots/waveform_trace_lines.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace mirast::desktop {

// Bins a spectrum can show: none when it is missing, holds no amplitude or has
// no usable bin width, so no index arithmetic below runs on an empty spectrum.
bool spectrumUsable(const AmplitudeSpectrumPtr& spectrum);

// Where the bins land on the plot: bin i at x = plot.left + i × step, an
// amplitude a at y = plot.bottom − a × scale.
struct SpectrumMapping {
    QRectF plot;
    double step = 1.0;
    double scale = 1.0;
};

// The curve through the bins, in plot pixels. It ends at the plot's right
// edge: the line to a bin beyond the frequency limit is cut there.
std::vector<QPointF> spectrumCurve(std::span<const double> amplitudes, const SpectrumMapping& mapping);

// The curve thinned to the pixel columns of the plot: per column the bins in
// it reduced to the extent from their largest to their smallest amplitude,
// widened by the lines to the neighbouring columns' bins. Every peak keeps its
// height and its column. Column c holds the curve for x in
// [spectrumColumnLeft(plot) + c − 0.5, spectrumColumnLeft(plot) + c + 0.5) and
// is painted two pixels wide from pixel spectrumColumnLeft(plot) + c − 1, so
// that it is centred on its bins as the stroke through them would be.
ColumnSpans thinSpectrum(std::span<const double> amplitudes, const SpectrumMapping& mapping);
int spectrumColumnLeft(const QRectF& plot);

// The amplitude-spectrum drawing with a cursor that the user places on a peak
// and that then follows that peak from one spectrum to the next.
class SpectrumPlot : public QWidget {
public:
    explicit SpectrumPlot(QWidget* parent);

    std::function<void()> cursorChanged;

    void setSpectrum(AmplitudeSpectrumPtr spectrum, double limitHz, SpectrumResolution resolution,
                     QColor colour, QString emptyText);
    void pickFrequency(double x);
    // A channel change: the picked peak belongs to the old channel.
    void forgetCursor();
    void resetLabelWidth() { labelWidth_ = 0; }

    std::optional<std::size_t> cursorBin() const { return cursorBin_; }
    std::optional<std::size_t> trackedBin() const { return trackedBin_; }
    bool tracking() const { return tracking_; }
    QRectF plotRect() const { return plotRect_; }
    const QString& emptyText() const { return emptyText_; }
    double limitHz() const { return limitHz_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<std::size_t> highestBin() const;
    void dropCursor();
    void moveCursor(std::size_t bin);
    void trackPeak();
    void paintSpectrum(QPainter& painter, const QColor& labelColour);
    void paintGrid(QPainter& painter, const QColor& labelColour, double top);
    void paintCurve(QPainter& painter, std::size_t drawn, double top);
    double binX(std::size_t bin) const;

    // The thinned curve of the last paint, kept while the spectrum, the
    // frequency limit and the plot's size stay: a repaint for the cursor or an
    // exposed area does not thin the bins again.
    struct Curve {
        AmplitudeSpectrumPtr spectrum;
        double limitHz = 0.0;
        std::size_t drawn = 0;
        QRectF plot;
        double top = 0.0;
        std::optional<ColumnSpans> spans;
        std::optional<std::vector<QPointF>> points;
    };

    QRectF plotRect_;
    int labelWidth_ = 0;
    std::optional<std::size_t> cursorBin_;
    std::optional<std::size_t> trackedBin_;
    bool dragging_ = false;
    bool tracking_ = false;
    AmplitudeSpectrumPtr spectrum_;
    double limitHz_ = 0.0;
    QColor colour_;
    QString emptyText_;
    SpectrumResolution resolution_ = SpectrumResolution::fastResponse;
    Curve curve_;
    std::vector<QRect> columnRects_;
};

} // namespace mirast::desktop
