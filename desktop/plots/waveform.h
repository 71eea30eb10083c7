/*
 * Declares the widget that draws time-domain curves and turns pointer, key and slider input into
 * changes of window, selection or cursor. Curves arrive through setSeries() as traces or through
 * setData() as one point list, and each kind has its own member. Setters and input handlers change
 * the shared state, the paint methods draw from it, and signals report changes to the owner.
 * Because it is a QWidget, calls must come from the GUI thread.
 */
#pragma once

#include "core/channel_types.h"
#include "desktop/plots/shared_plot_points.h"
#include "desktop/plots/waveform_trace_lines.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class QSlider;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace mirast::desktop {

// The time-domain plot: live, frozen and replay views of one or more curves.
class Waveform : public QWidget {
    Q_OBJECT

public:
    // LiveCursor and LivePress carry the same `channelId` and no index, so a curve can be found
    // again by id after the list is reordered or replaced.
    struct Trace {
        QString name;
        QString unit;
        QColor color;
        SharedPlotPoints points;
        QString error;
        double revealSeconds = 0.0;
        std::string channelId;
        int channelNumber = 0;
        std::optional<std::pair<double, double>> valueBand;
        double minYSpan = 0.0;
    };

    // Progress of one curve's gradual reveal. nextReveals() returns a fresh list and is const, so
    // the old entries in reveals_ stay readable until the caller stores the new ones.
    struct Reveal {
        QString id;
        double targetEnd = 0.0;
        double startEnd = 0.0;
        double startTime = 0.0;
        double duration = 0.0;
    };

    // Holds a copy of the point and not an index into the samples, so the cursor keeps its
    // position when the data behind it is trimmed or replaced.
    struct LiveCursor {
        std::string channelId;
        PlotPoint point;
    };

    struct LivePress {
        QPointF pressPos;
        std::optional<LiveCursor> picked;
        std::string channelId;
        double pointerX = 0.0;
        // A default-constructed QElapsedTimer is invalid, so start() has to run before elapsed()
        // means anything.
        QElapsedTimer timer;
        bool scrubbing = false;
    };

    // A snapshot for zoomHistory_. It holds `autoY` beside `yRange` so that stepping back can
    // restore automatic scaling and not just the numbers it had produced. `window` and `yRange`
    // default to 0 to 0, so both must be filled before the entry is used.
    struct ReplayView {
        std::pair<double, double> window;
        std::pair<double, double> yRange;
        bool autoY = true;
        std::optional<std::pair<double, double>> selection;
    };

    explicit Waveform(QWidget* parent = nullptr);
    ~Waveform() override;

    void applyTheme();

    // `traces` is taken by value, so a caller that is done with its list can move it in. An empty
    // `stopTime` is not the same as a stop at 0.0.
    void setSeries(std::vector<Trace> traces, double now, bool acquiring, bool running,
                   double batchSeconds, std::optional<double> stopTime);
    void setData(std::vector<PlotPoint> points, QString valueTitle, QString statusText, bool series);
    bool hasPlotData() const;

    void setDisplaySeconds(double seconds);
    void setAutoX(bool on);
    void setBufferedScrolling(bool on);
    void setAutoY(bool on);
    void setYRange(double low, double high);
    void setFrozenEnd(std::optional<double> end);

    std::pair<double, double> timeWindow() const;
    std::vector<double> timeTicks() const;
    double revealEnd(size_t traceIndex) const;

    QString headerCursorReading() const;
    QString headerType(bool always) const;
    QString headerTime() const;
    QString headerLegend() const;

    // Lends a pointer and passes no ownership. The live cursor is optional, so check for null, and
    // do not hold the pointer across a change of the trace list.
    const Trace* liveCursorTrace() const;
    QRectF liveHitArea() const;
    QPointF paintedPosition(const PlotPoint& point) const;
    bool visibleLivePoint(const PlotPoint& point, double limit) const;
    std::optional<LiveCursor> pickLivePoint(QPointF pos) const;
    bool trackLivePress(std::pair<double, double> range);
    bool liveCursorInView() const;
    QString liveCursorReading() const;
    void updateLiveCursorExpiry();

    QRect timeSliderHoverArea() const;
    void revealTimeSlider();
    // In Qt, returning true keeps the event from reaching `watched`, so events that are merely
    // observed must return false.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Replay and frozen views share the window, selection and zoom history.
    void resetFrozenRegion();
    void rememberReplayView();
    void syncReplaySlider();
    void setReplayWindow(double from, double to, bool remember);
    void replaySpan(double span, bool remember);
    void setReplayBounds(double from, double to);
    // Grows the bounds while the record is still loading.
    void extendReplayBounds(double from, double to);
    void setWallClockAxis(const QDateTime& recordStart, double timeOrigin, bool enabled);
    void resetReplayView();
    void clearReplaySelection();
    void replayZoomBack();
    double replayTimeAt(double x) const;
    // The replay cursor is placed by the replay view, never by the widget itself.
    void setCursor(std::optional<double> time, QString label);
    using QWidget::setCursor;
    std::pair<double, double> replayBounds() const { return replayBounds_; }
    // Test for presence and not for a non-zero number: 0.0 is a valid cursor time.
    std::optional<double> replayCursor() const { return replayCursor_; }
    const QString& replayCursorLabel() const { return replayCursorLabel_; }
    bool wallClockAxis() const { return wallClockAxis_; }
    std::size_t zoomHistorySize() const { return zoomHistory_.size(); }

    // Written directly by the plot deck.
    void setDisplayLabel(const QString& label) { displayLabel_ = label; }
    // Like the other inline setters here, this only stores the value and does not call update(),
    // so a visible change waits for the next repaint.
    void setEmptyHint(const QString& hint) { emptyHint_ = hint; }
    void setPlotBackground(const QColor& color) { plotBackground_ = color; }
    void setExternalHeader(bool external) { externalHeader_ = external; }
    // A replay plot has no time span to tell until a recording gives it one.
    void setReplayPlot(bool replay) { replayPlot_ = replay; }
    const QString& displayLabel() const { return displayLabel_; }
    const QString& emptyHint() const { return emptyHint_; }
    const QColor& plotBackground() const { return plotBackground_; }
    bool externalHeader() const { return externalHeader_; }

    // Refers to the widget's own list, so copy whatever must outlive the next setSeries().
    const std::vector<Trace>& traces() const { return traces_; }
    const std::vector<PlotPoint>& points() const { return points_.vector(); }
    const QString& valueTitle() const { return valueTitle_; }
    const QString& statusText() const { return statusText_; }
    double displaySeconds() const { return displaySeconds_; }
    bool autoX() const { return autoX_; }
    bool autoY() const { return autoY_; }
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    bool bufferedScrolling() const { return bufferedScrolling_; }
    double bufferedEnd() const { return bufferedEnd_; }
    double bufferedDelay() const { return bufferedDelay_; }
    bool acquiring() const { return acquiring_; }
    // The presence of an end time is itself the frozen flag. There is no second bool to keep in
    // step, and an end of 0.0 still counts as frozen.
    bool frozen() const { return frozenEnd_.has_value(); }
    bool replayMode() const { return replayMode_; }
    const std::optional<LiveCursor>& liveCursor() const { return liveCursor_; }
    void clearLiveCursor();
    void setLiveCursor(LiveCursor cursor);
    const std::optional<std::pair<double, double>>& selection() const { return selection_; }
    const std::optional<std::pair<double, double>>& frozenRegion() const { return frozenRegion_; }
    QRectF plotRect() const { return plotRect_; }
    std::pair<double, double> paintedTimeRange() const { return paintedTimeRange_; }
    std::pair<double, double> paintedValueRange() const { return paintedValueRange_; }

signals:
    void headerChanged();
    void channelActivated(QString channelId);
    void replayWindowChanged();
    // A request only: the receiver answers with setCursor(), which is what places the replay
    // cursor.
    void replayCursorRequested(double time);
    void replayCursorCleared();
    void replaySelectionChanged();
    void replayInteractionStarted();
    void wallClockAxisToggled(bool enabled);
    void displaySecondsChanged(double seconds);
    void displayControlsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Pointer and keys (waveform_input.cpp).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // ---- Pointer and keys (waveform_input.cpp) ----
    double grabTolerance() const;
    bool pressAxisTitle(QPointF pos);
    bool pressLive(QMouseEvent& event);
    void pressNavigable(QMouseEvent& event);
    void pressLeftNavigable(QPointF pos);
    void pressRightNavigable();
    void hoverNavigable(QPointF pos);
    void dragNavigable(QPointF pos);
    void releaseNavigable(QPointF pos);
    void releaseClick(double t, QPointF pos);
    void moveLive(QPointF pos);
    void releaseLive(QPointF pos);
    bool stepLiveCursor(bool forward);
    void setAxisTitleHovered(bool hovered);
    // Only declared here. paintColors() may name it as a return type, but the definition must come
    // before any function body that uses it by value.
    struct PaintColors;
    // Pixels of the horizontal grid lines as the raster engine draws them over
    // the plot's backgrounds, kept while the plot rectangle and colours stay.
    struct GridLineCache {
        // This rectangle and the three colours are the key for `lines`. Any further input that
        // changes the grid pixels must join the key, or stale images would be drawn.
        QRectF plot;
        QRgb widget = 0;
        QRgb background = 0;
        QRgb grid = 0;
        std::vector<std::pair<QPoint, QImage>> lines;
    };

    // Must run before connectControls(): the control pointers start null, and QObject::connect()
    // with a null sender only warns and connects nothing.
    void buildControls();
    void connectControls();
    void onXSliderValue(int value);
    void onYSliderValue(int value);
    void onAutoYClicked();
    void zoomIn();
    void zoomOut();
    void onHideTimeout();
    void onRevealStep(const QVariant& value);
    void hideTimeSlider();
    void showStretchControls(bool show);
    // QSlider emits valueChanged for setValue() calls too, not just for user drags, so a
    // programmatic move can come back through onXSliderValue() unless signals are blocked or the
    // two are told apart.
    void setXSliderFromSeconds(double seconds);
    bool liveCursorExpiryDue() const;
    void onLiveCursorExpired();
    void resetBufferedState();
    void updateBufferedScrolling(const std::vector<Trace>& traces, double now, bool running,
                                 double batchSeconds);
    std::vector<Reveal> nextReveals(const std::vector<Trace>& traces, double now, bool acquiring) const;
    double revealEndAt(const Reveal& reveal, double at) const;
    void dropEmptyReplaySelection();
    void updateBesideControls();

    void paintAll(QPainter& painter);
    PaintColors paintColors() const;
    void applyAutoY(double from, double to);
    void paintLegend(QPainter& painter, const QColor& textColor, int labelWidth, int& legendBottom);
    void paintHeader(QPainter& painter, const QColor& textColor);
    void paintEmptyMessage(QPainter& painter, const PaintColors& colors);
    void paintGrid(QPainter& painter, bool raster, const PaintColors& colors, const QStringList& labels, int labelWidth);
    void updateGridLineCache(const PaintColors& colors);
    void paintTimeAxis(QPainter& painter, const PaintColors& colors);
    void paintAxisTitle(QPainter& painter, const PaintColors& colors, bool wallClock, double span);
    void paintTraces(QPainter& painter);
    // `direct`: the image spans are written into, when the painter allows it.
    void paintSeries(QPainter& painter, const ColumnSpanTarget* direct, const SharedPlotPoints& series,
                     const QColor& color, double revealLimit, const std::optional<std::pair<double, double>>& band);
    // `direct` may be null, so drawing must also work through `painter` alone.
    bool paintColumns(QPainter& painter, const ColumnSpanTarget* direct, const std::vector<QLineF>& lines,
                      const QColor& color);
    bool paintDenseSeries(QPainter& painter, const ColumnSpanTarget* direct, const SharedPlotPoints& series,
                          const QColor& color, double revealLimit);
    void paintColumnSpans(QPainter& painter, const ColumnSpanTarget* direct, const ColumnSpans& spans, double left,
                          const QColor& color);
    void paintOverlays(QPainter& painter, const PaintColors& colors);
    QString tickLabel(double x, double from, double to, bool wallClock, bool daysDiffer) const;
    bool wallClockLabels() const;

    SharedPlotPoints points_;
    std::vector<Trace> traces_;
    double now_ = 0.0;
    std::optional<double> stopTime_;
    std::optional<double> frozenEnd_;
    double bufferedEnd_ = 0.0;
    double bufferedDelay_ = 0.0;
    bool bufferedScrolling_ = false;
    bool acquiring_ = false;
    std::vector<Reveal> reveals_;
    QString valueTitle_;
    QString statusText_;
    QString emptyHint_;
    QString displayLabel_;
    std::optional<double> replayCursor_;
    QString replayCursorLabel_;
    std::optional<LiveCursor> liveCursor_;
    QTimer* liveCursorExpiry_ = nullptr;
    std::optional<LivePress> livePress_;
    bool hasSeries_ = false;
    bool externalHeader_ = false;
    QColor plotBackground_ = Qt::white;
    // The defaults from here to yMax_ give a fixed 10-second span and an automatic value range
    // that starts 0.02 high, from -0.01 to 0.01, so the value scale has a height before data
    // arrives.
    double displaySeconds_ = 10.0;
    bool autoX_ = false;
    bool autoY_ = true;
    double yMin_ = -0.01;
    double yMax_ = 0.01;
    QWidget* zoomControls_ = nullptr;
    QTimer* sliderHideTimer_ = nullptr;
    QVariantAnimation* sliderReveal_ = nullptr;
    QToolButton* zoomInButton_ = nullptr;
    QToolButton* zoomOutButton_ = nullptr;
    QSlider* xSlider_ = nullptr;
    QSlider* ySlider_ = nullptr;
    QToolButton* autoYButton_ = nullptr;
    int yStretchValue_ = 500;
    bool replayMode_ = false;
    // Separate from replayMode_: setReplayPlot() writes this flag while replayMode() reports the
    // other, so do not read one for the other.
    bool replayPlot_ = false;
    bool xSliderDragging_ = false;
    // A default QDateTime is invalid, so wallClockAxis_ being true does not by itself prove a
    // usable start time.
    QDateTime recordStart_;
    double timeOrigin_ = 0.0;
    bool wallClockAxis_ = false;
    // Starts as a null rectangle, which contains no point, so a hit test made before it is set
    // misses.
    QRectF axisTitleRect_;
    bool axisTitleHovered_ = false;
    std::pair<double, double> replayBounds_{0.0, 1.0};
    std::pair<double, double> replayWindow_{0.0, 1.0};
    std::optional<std::pair<double, double>> selection_;
    std::optional<std::pair<double, double>> frozenRegion_;
    std::vector<ReplayView> zoomHistory_;
    // Null at first, with width and height 0; a pixel-to-time conversion has to allow for that
    // before dividing.
    QRectF plotRect_;
    // Kept apart from replayWindow_ and yMin_/yMax_, so pointer positions can be mapped with the
    // ranges on screen even when the target ranges have moved on. Starting at 0 to 1 keeps a
    // division by the span defined.
    std::pair<double, double> paintedTimeRange_{0.0, 1.0};
    std::pair<double, double> paintedValueRange_{0.0, 1.0};
    TraceLines traceLines_; // reused by every paint
    std::vector<QPointF> runScratch_;
    ColumnSpans columnSpans_;
    GridLineCache gridLines_;
    std::vector<QRect> columnRects_;
    QPointF dragPressPos_;
    double dragAnchor_ = 0.0;
    int dragMode_ = 0;
    bool dragMoved_ = false;
    bool pressInSelection_ = false;
};

// The cursor marker shared by the time-domain plot and the spectrum plot.
void drawPlotCrosshair(QPainter& painter, const QRectF& plotRect, const QPointF& point);

} // namespace mirast::desktop
