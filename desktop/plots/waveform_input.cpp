/*
 * Turns mouse and arrow-key events on the plot into cursor, selection and zoom changes, along two
 * routes. With live data that is not frozen, a left press fills livePress_, moves may turn it into
 * a scrub, and the release sets a cursor or ends the scrub. In replay or when frozen, a press sets
 * dragMode_ and an anchor, moves stretch a selection or request a cursor position, and the release
 * settles the result and puts dragMode_ back to 0. The live route works against the time range
 * stored by the last paint, so picks match what is on screen.
 */
#include "desktop/plots/waveform.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

namespace {

constexpr double kGrabPixels = 7.0;
// Only horizontal travel counts towards a drag, so vertical jitter during a click does not start a
// selection.
constexpr double kSelectPixels = 4.0;
constexpr double kScrubPixels = 3.0;
constexpr qint64 kScrubDelayMs = 250;
// Squared so that the release can compare distances without a root: 36 stands for a radius of 6
// pixels.
constexpr double kLiveClickRadiusSquared = 36.0;
constexpr double kLiveGrabPixels = 6.0;

} // namespace

// Converts the grab distance from pixels to seconds of the current window: 10 s across 700 pixels
// gives 0.1 s. The lower bound of 1 on the width avoids a division by zero while the plot has no
// size.
double Waveform::grabTolerance() const
{
    const auto [a, b] = timeWindow();
    return (b - a) * kGrabPixels / std::max(plotRect_.width(), 1.0);
}

void Waveform::setAxisTitleHovered(bool hovered)
{
    if (axisTitleHovered_ == hovered) return;
    axisTitleHovered_ = hovered;
    update();
}

// ---- press ------------------------------------------------------------------

void Waveform::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // The axis title comes first and ends the event, so toggling the axis does not also activate a
    // channel or start a drag.
    if (event->button() == Qt::LeftButton && pressAxisTitle(pos)) {
        event->accept();
        return;
    }
    bool handled = false;
    if (event->button() == Qt::LeftButton && !traces_.empty()) {
        const std::optional<LiveCursor> picked = pickLivePoint(pos);
        // A press that hits no curve still activates a channel, the one of the first trace, and
        // this holds anywhere on the widget.
        const std::string& id = picked ? picked->channelId : traces_.front().channelId;
        if (!id.empty()) emit channelActivated(QString::fromStdString(id));
        handled = true;
    }
    if (!replayMode_ && !frozen() && liveHitArea().contains(pos)) {
        if (pressLive(*event)) {
            event->accept();
            return;
        }
    } else if ((replayMode_ || frozen()) && plotRect_.contains(pos)) {
        // Sent before the press is handled, so listeners hear of the interaction before any
        // selection or cursor change it causes.
        emit replayInteractionStarted();
        pressNavigable(*event);
        handled = true;
    }
    if (handled) event->accept();
    else QWidget::mousePressEvent(event);
}

bool Waveform::pressAxisTitle(QPointF pos)
{
    // axisTitleRect_ is empty unless the last paint drew a clickable title, and an empty rectangle
    // contains no position.
    if (!replayMode_ || !recordStart_.isValid() || !axisTitleRect_.contains(pos)) return false;
    wallClockAxis_ = !wallClockAxis_;
    emit headerChanged();
    update();
    emit wallClockAxisToggled(wallClockAxis_);
    return true;
}

bool Waveform::pressLive(QMouseEvent& event)
{
    const QPointF pos = event.position();
    if (event.button() == Qt::RightButton) {
        // With no cursor to remove the press is reported as unused, and the caller can pass it to
        // the base class.
        if (!liveCursor_) return false;
        liveCursor_.reset();
        emit headerChanged();
        update();
        return true;
    }
    if (event.button() != Qt::LeftButton) return false;
    LivePress press;
    press.pressPos = pos;
    // Picked at press time: a quick click later sets this very point, even if another one lies
    // under the pointer at release.
    press.picked = pickLivePoint(pos);
    if (press.picked) press.channelId = press.picked->channelId;
    // A press on the existing cursor line grabs that cursor rather than the curve under the pointer.
    if (liveCursorTrace() && visibleLivePoint(liveCursor_->point, paintedTimeRange_.second) &&
        std::abs(paintedPosition(liveCursor_->point).x() - pos.x()) <= kLiveGrabPixels) {
        press.channelId = liveCursor_->channelId;
    }
    press.pointerX = pos.x();
    press.timer.start();
    livePress_ = std::move(press);
    // Arrow keys step the live cursor in keyPressEvent, which needs the keyboard focus.
    setFocus(Qt::MouseFocusReason);
    return true;
}

void Waveform::pressNavigable(QMouseEvent& event)
{
    if (frozen() || hasPlotData()) {
        if (event.button() == Qt::LeftButton) pressLeftNavigable(event.position());
        else if (event.button() == Qt::RightButton) pressRightNavigable();
        return;
    }
    // With nothing plotted there is nothing to drag, so a press only drops the zoom history and
    // selection left from before.
    zoomHistory_.clear();
    if (selection_) {
        selection_.reset();
        emit replaySelectionChanged();
        update();
    }
    if (event.button() == Qt::RightButton && replayCursor_) emit replayCursorCleared();
}

// Chooses what the coming drag does through dragMode_: 1 draws a new selection, 2 moves an edge of
// the present one, 3 moves the replay cursor. Edges are tested before the cursor and win where
// both are in reach.
void Waveform::pressLeftNavigable(QPointF pos)
{
    const double t = replayTimeAt(pos.x());
    const double tolerance = grabTolerance();
    dragPressPos_ = pos;
    dragAnchor_ = t;
    dragMoved_ = false;
    dragMode_ = 1;
    pressInSelection_ = false;
    if (selection_) {
        const auto [first, second] = *selection_;
        // Set before the edge tests, so a frozen click just inside an edge still counts as a click
        // in the selection.
        pressInSelection_ = first < t && t < second;
        // The edge that stays put becomes the anchor of the drag.
        if (tolerance >= std::abs(t - first)) {
            dragMode_ = 2;
            // With a selection of 2 to 5 s, a press near 2 anchors at 5, and dragging to 4 leaves
            // 4 to 5.
            dragAnchor_ = second;
            return;
        }
        if (tolerance >= std::abs(t - second)) {
            dragMode_ = 2;
            dragAnchor_ = first;
            return;
        }
    }
    if (replayCursor_ && tolerance >= std::abs(t - *replayCursor_)) dragMode_ = 3;
}

// Each right press undoes one thing only, in the order zoom step, selection, cursor.
void Waveform::pressRightNavigable()
{
    if (!zoomHistory_.empty()) {
        replayZoomBack();
    } else if (selection_) {
        clearReplaySelection();
    } else if (replayMode_) {
        if (replayCursor_) emit replayCursorCleared();
    } else if (liveCursor_) {
        liveCursor_.reset();
        emit headerChanged();
        update();
    }
}

// ---- move -------------------------------------------------------------------

void Waveform::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (replayMode_ || frozen()) {
        // A mode of 0 means no left press is in progress, so the move only updates the pointer
        // shape.
        if (dragMode_ == 0) hoverNavigable(pos);
        else dragNavigable(pos);
        return;
    }
    if (livePress_ && (event->buttons() & Qt::LeftButton)) {
        moveLive(pos);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void Waveform::hoverNavigable(QPointF pos)
{
    if (replayMode_ && recordStart_.isValid() && axisTitleRect_.contains(pos)) {
        setAxisTitleHovered(true);
        QWidget::setCursor(Qt::PointingHandCursor);
        return;
    }
    setAxisTitleHovered(false);
    if (!plotRect_.contains(pos) || !(frozen() || hasPlotData())) {
        unsetCursor();
        return;
    }
    const double t = replayTimeAt(pos.x());
    const double tolerance = grabTolerance();
    const bool nearCursor = replayCursor_ && std::abs(t - *replayCursor_) <= tolerance;
    const bool nearEdge = selection_ && (std::abs(t - selection_->first) <= tolerance ||
                                         std::abs(t - selection_->second) <= tolerance);
    QWidget::setCursor(nearCursor || nearEdge ? Qt::SizeHorCursor : Qt::CrossCursor);
}

void Waveform::dragNavigable(QPointF pos)
{
    // Stays set once reached: a drag that returns to its starting point is not taken for a click.
    if (std::abs(pos.x() - dragPressPos_.x()) >= kSelectPixels) dragMoved_ = true;
    if (!dragMoved_) return;
    const double t = replayTimeAt(pos.x());
    if (dragMode_ == 3) {
        emit replayCursorRequested(t);
        return;
    }
    // Ordering the two ends lets the pointer cross the anchor: with the anchor at 5, 7 gives 5 to
    // 7 and 3 gives 3 to 5.
    selection_ = std::make_pair(std::min(t, dragAnchor_), std::max(t, dragAnchor_));
    emit replaySelectionChanged();
    update();
}

void Waveform::moveLive(QPointF pos)
{
    livePress_->pointerX = pos.x();
    if (std::abs(pos.x() - livePress_->pressPos.x()) >= kScrubPixels || livePress_->timer.elapsed() >= kScrubDelayMs)
        livePress_->scrubbing = true;
    if (livePress_->scrubbing && trackLivePress(paintedTimeRange_)) {
        emit headerChanged();
        update();
    }
}

// ---- release ----------------------------------------------------------------

void Waveform::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (replayMode_ || frozen()) && dragMode_ != 0) {
        releaseNavigable(event->position());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !replayMode_ && livePress_) {
        releaseLive(event->position());
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Waveform::releaseNavigable(QPointF pos)
{
    const double t = replayTimeAt(pos.x());
    if (!dragMoved_) {
        // Must run before dragMode_ is reset, because it reads the mode to recognise a click on an
        // edge.
        releaseClick(t, pos);
    } else if (dragMode_ != 3) {
        selection_ = std::make_pair(std::min(t, dragAnchor_), std::max(t, dragAnchor_));
        emit replaySelectionChanged();
    }
    dragMode_ = 0;
    update();
}

void Waveform::releaseClick(double t, QPointF pos)
{
    if (replayMode_) {
        if (selection_ && selection_->first <= t && t <= selection_->second) {
            // Copies of the bounds, which stay valid when the selection is cleared below.
            const auto [first, second] = *selection_;
            setReplayWindow(first, second, true);
            clearReplaySelection();
            return;
        }
        if (selection_) clearReplaySelection();
        emit replayCursorRequested(t);
        return;
    }
    if (pressInSelection_ && selection_) {
        const auto [first, second] = *selection_;
        setReplayWindow(first, second, true);
        clearReplaySelection();
        return;
    }
    // A click that grabbed an edge from just outside leaves the selection as it was.
    if (dragMode_ == 2) return;
    if (selection_) {
        clearReplaySelection();
        return;
    }
    if (const std::optional<LiveCursor> picked = pickLivePoint(pos)) {
        // No repaint is asked for here, since releaseNavigable does so after this call.
        liveCursor_ = *picked;
        emit headerChanged();
    }
}

void Waveform::releaseLive(QPointF pos)
{
    LivePress& press = *livePress_;
    const bool quick = press.timer.elapsed() < kScrubDelayMs;
    if (!press.scrubbing && quick) {
        const QPointF d = pos - press.pressPos;
        // Measured in both directions: an offset of (2, 5) gives 29 and counts, (2, 6) gives 40
        // and does not.
        const bool near = d.x() * d.x() + d.y() * d.y() <= kLiveClickRadiusSquared;
        // Copied out because press refers into livePress_, which the next line empties.
        const std::optional<LiveCursor> picked = press.picked;
        livePress_.reset();
        if (picked && near && liveHitArea().contains(pos)) {
            liveCursor_ = *picked;
            emit headerChanged();
            update();
        }
        return;
    }
    // The last move already tracked this position, so there is nothing left to update.
    if (press.scrubbing && pos.x() == press.pointerX) {
        livePress_.reset();
        return;
    }
    press.pointerX = pos.x();
    const bool changed = trackLivePress(paintedTimeRange_);
    livePress_.reset();
    if (changed) {
        emit headerChanged();
        update();
    }
}

// ---- keys -------------------------------------------------------------------

void Waveform::keyPressEvent(QKeyEvent* event)
{
    const bool arrow = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    if (!arrow || !liveCursorTrace()) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (stepLiveCursor(event->key() == Qt::Key_Right)) {
        emit headerChanged();
        update();
    }
    // Accepted even when no step was possible, so the key does not reach the parent at the end of
    // the data.
    event->accept();
}

bool Waveform::stepLiveCursor(bool forward)
{
    const Trace* trace = liveCursorTrace();
    // Index from the pointer offset, which requires the trace to be an element of traces_ itself.
    const auto index = static_cast<std::size_t>(trace - traces_.data());
    // The cursor may not step onto a point that is not yet revealed or lies past the painted
    // window.
    const double limit = std::min(revealEnd(index), paintedTimeRange_.second);
    const QRectF area = liveHitArea();
    const double at = liveCursor_->point.t;
    auto usable = [&](const PlotPoint& p) {
        return std::isfinite(p.value) && p.t >= paintedTimeRange_.first && p.t <= limit &&
               area.contains(paintedPosition(p));
    };
    const auto& points = trace->points;
    const auto split = std::lower_bound(points.begin(), points.end(), at,
                                        [](const PlotPoint& p, double t) { return p.t < t; });
    const PlotPoint* next = nullptr;
    if (forward) {
        // Skips points that share the cursor's time. With times 1, 2, 2, 3 and the cursor at 2,
        // forward starts at 3 and backward at 1; the points must be sorted by time.
        auto it = std::upper_bound(split, points.end(), at, [](double t, const PlotPoint& p) { return t < p.t; });
        for (; it != points.end() && !next; ++it)
            if (usable(*it)) next = &*it;
    } else {
        for (auto it = std::make_reverse_iterator(split); it != points.rend() && !next; ++it)
            if (usable(*it)) next = &*it;
    }
    if (!next) return false;
    liveCursor_->point = *next;
    return true;
}

} // namespace mirast::desktop
