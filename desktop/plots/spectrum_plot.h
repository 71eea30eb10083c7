#pragma once

#include "core/amplitude_spectrum.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>

namespace mirast::desktop {

// Bins a spectrum can show: none when it is missing, holds no amplitude or has
// no usable bin width, so no index arithmetic below runs on an empty spectrum.
bool spectrumUsable(const AmplitudeSpectrumPtr& spectrum);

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
    double binX(std::size_t bin) const;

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
};

} // namespace mirast::desktop
