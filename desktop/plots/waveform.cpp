/*
 * Keeps the state behind a time plot: which samples it holds, which span of time and values it
 * shows, and which sample the cursor marks. Samples come in through setSeries for acquisition or
 * setData for a plain curve, and timeWindow turns them, together with the replay, frozen and
 * automatic settings, into the visible range that ticks, header texts and cursor tracking build
 * on. Zooming goes through setDisplaySeconds while live and through setReplayWindow in replay or
 * on a frozen plot, where earlier views are kept on a stack. Setters store their state first, then
 * emit headerChanged or displayControlsChanged and ask for a repaint, so that listeners read the
 * new values.
 */
#include "desktop/plots/waveform.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform_format.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QRegion>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace mirast::desktop {

namespace {

// Must stay in ascending order: zoomIn searches from the back for the next smaller span and
// zoomOut from the front for the next larger one. The two ends equal the limits that
// setDisplaySeconds accepts.
constexpr std::array<double, 10> kZoomSpans{0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60};
// Narrowest replay window in seconds. It is also the lower end of the logarithmic replay slider,
// which could not start at zero.
constexpr double kMinReplaySpan = 1e-6;
// Windows closer together than this count as the same one, so that a zoom without effect neither
// fills the history nor emits signals.
constexpr double kWindowTolerance = 1e-12;
constexpr std::size_t kZoomHistoryLimit = 64;
// How close the replay window's edges must be to the bounds for extendReplayBounds to take it as
// showing the whole record.
constexpr double kBoundsTolerance = 1e-6;

// Logarithmic scale from 0.1 s at 0 to 60 s at 1000, a ratio of 600, so that equal slider steps
// change the span by equal factors. For 10 s this gives 1000 × ln 100 / ln 600, rounded to 720.
int xSliderValue(double seconds)
{
    return static_cast<int>(std::lround(1000.0 * std::log(seconds / 0.1) / std::log(600.0)));
}

// Rounds up to whole milliseconds: 0.0204 becomes 0.021. The nanosecond taken off first keeps a
// value such as 0.02, which may lie a hair above 20 ms in binary, from being raised to 0.021.
double ceilMs(double seconds) { return std::ceil((seconds - 1e-9) * 1000.0) / 1000.0; }

// NaN marks a gap, so a series made up of gaps alone counts as having nothing to plot, just as an
// empty one does.
bool hasFiniteValue(const std::vector<PlotPoint>& points)
{
    return std::any_of(points.begin(), points.end(), [](const PlotPoint& p) { return std::isfinite(p.value); });
}

// First sample at or after t. The binary search needs the points in ascending time order; paired
// with upperByTime it encloses the samples of a closed interval, both ends included.
auto lowerByTime(const std::vector<PlotPoint>& points, double t)
{
    return std::lower_bound(points.begin(), points.end(), t, [](const PlotPoint& p, double v) { return p.t < v; });
}

// First sample later than t, so that a sample exactly at the end of a window still belongs to it.
auto upperByTime(const std::vector<PlotPoint>& points, double t)
{
    return std::upper_bound(points.begin(), points.end(), t, [](double v, const PlotPoint& p) { return v < p.t; });
}

// The entry is rich text, so name and unit are escaped: a "<" in a channel name would otherwise be
// read as markup. The values go in through one arg call, which replaces the markers in a single
// pass; a name that itself contains "%4" is therefore left alone.
QString legendEntry(const Waveform::Trace& trace, int number, bool dark, bool overRange)
{
    QString entry = QStringLiteral("<span style='color:%1'>●</span> <span style='color:%2'>%3</span> "
                                   "<span style='color:%4'>[%5] · CH%6</span>")
                        .arg(trace.color.name(), dark ? QStringLiteral("#f3f4f6") : QStringLiteral("#17253d"),
                             trace.name.toHtmlEscaped(), dark ? QStringLiteral("#a1a9b8") : QStringLiteral("#738197"),
                             trace.unit.toHtmlEscaped(), QString::number(number));
    if (overRange) {
        entry += QStringLiteral(" <b style='color:%1'>%2</b>").arg(QStringLiteral("#bf2026"), uiText("⚠ 超量程"));
    }
    return entry;
}

bool samePoint(const PlotPoint& a, const PlotPoint& b)
{
    // Bitwise for the values, so that two gaps (NaN) count as the same.
    return a.t == b.t && std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.gap == b.gap && a.flag == b.flag;
}

// Tells whether two traces would be drawn and labelled alike. The cheap fields are compared first,
// so that the walk over the samples is reached only when they agree.
bool sameTrace(const Waveform::Trace& a, const Waveform::Trace& b)
{
    if (a.name != b.name || a.unit != b.unit || a.color != b.color || a.error != b.error ||
        a.revealSeconds != b.revealSeconds || a.channelId != b.channelId || a.channelNumber != b.channelNumber ||
        a.valueBand != b.valueBand || a.minYSpan != b.minYSpan) {
        return false;
    }
    // Two handles on the same series need no comparison of samples, which keeps a refresh with
    // unchanged data cheap even for long records.
    if (a.points.sameSeries(b.points)) return true;
    const std::vector<PlotPoint>& p = a.points;
    const std::vector<PlotPoint>& q = b.points;
    return std::equal(p.begin(), p.end(), q.begin(), q.end(), samePoint);
}

bool sameCursor(const std::optional<Waveform::LiveCursor>& a, const std::optional<Waveform::LiveCursor>& b)
{
    // Two missing cursors are equal, one missing cursor differs from a present one.
    if (!a || !b) return !a && !b;
    return a->channelId == b->channelId && samePoint(a->point, b->point);
}

} // namespace

Waveform::Waveform(QWidget* parent) : QWidget(parent)
{
    displayLabel_ = uiText("实时值");
    // Qt then no longer clears the background before a paint event, so painting has to cover each
    // pixel of the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    liveCursorExpiry_ = new QTimer(this);
    liveCursorExpiry_->setSingleShot(true);
    liveCursorExpiry_->setInterval(1000);
    connect(liveCursorExpiry_, &QTimer::timeout, this, &Waveform::onLiveCursorExpired);
    // Hangs the cursor's expiry on headerChanged: whatever moves the window or the data emits that
    // signal, and with it the check whether the cursor has left the view. A new method that shifts
    // the window must emit it too.
    connect(this, &Waveform::headerChanged, this, &Waveform::updateLiveCursorExpiry);
    setMinimumSize(240, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(waveformStyleSheet(currentTheme()));
    setAccessibleName(uiText("时域波形"));
    setFocusPolicy(Qt::ClickFocus);
    // The controls have to exist before connectControls, which takes their pointers as signal
    // senders.
    buildControls();
    connectControls();
}

Waveform::~Waveform() = default;

void Waveform::buildControls()
{
    zoomControls_ = new QWidget(this);
    zoomControls_->setObjectName(QStringLiteral("waveformTimeZoomControls"));
    zoomControls_->setFixedSize(24, 50);
    zoomControls_->hide();
    // Single shot: each expiry either hides the slider or, while the pointer is still near, starts
    // the delay again in onHideTimeout.
    sliderHideTimer_ = new QTimer(this);
    sliderHideTimer_->setObjectName(QStringLiteral("timeSliderHideDelay"));
    sliderHideTimer_->setSingleShot(true);
    sliderHideTimer_->setInterval(800);
    // Runs from 0 to 1, the share of the slider's width that onRevealStep uncovers.
    sliderReveal_ = new QVariantAnimation(this);
    sliderReveal_->setDuration(180);
    sliderReveal_->setStartValue(0.0);
    sliderReveal_->setEndValue(1.0);
    sliderReveal_->setEasingCurve(QEasingCurve::OutCubic);

    zoomInButton_ = new QToolButton(zoomControls_);
    zoomInButton_->setObjectName(QStringLiteral("waveformZoomIn"));
    zoomInButton_->setText(QStringLiteral("+"));
    zoomInButton_->setGeometry(0, 0, 24, 24);
    zoomInButton_->setToolTip(uiText("缩短显示时间，波形滚动更快"));
    zoomInButton_->setAccessibleName(uiText("缩短波形显示时间"));
    zoomOutButton_ = new QToolButton(zoomControls_);
    zoomOutButton_->setObjectName(QStringLiteral("waveformZoomOut"));
    zoomOutButton_->setText(QStringLiteral("\u2212"));
    zoomOutButton_->setGeometry(0, 26, 24, 24);
    zoomOutButton_->setToolTip(uiText("延长显示时间，波形滚动更慢"));
    zoomOutButton_->setAccessibleName(uiText("延长波形显示时间"));

    xSlider_ = new QSlider(Qt::Horizontal, this);
    xSlider_->setObjectName(QStringLiteral("waveformXStretch"));
    xSlider_->setRange(0, 1000);
    // Set before connectControls has run, so this first value does not reach onXSliderValue.
    xSlider_->setValue(xSliderValue(displaySeconds_));
    xSlider_->setToolTip(uiText("X轴时间范围：向左缩短，向右延长（0.1至60秒）"));
    xSlider_->setAccessibleName(uiText("X轴显示时间范围"));
    xSlider_->hide();

    // The filter sits on the plot itself as well, so eventFilter also sees the plot's own leave
    // and hide events. Mouse tracking delivers moves without a pressed button, which the hover
    // logic of the time slider depends on.
    for (QWidget* w : std::initializer_list<QWidget*>{this, zoomControls_, zoomInButton_, zoomOutButton_, xSlider_}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }

    ySlider_ = new QSlider(Qt::Vertical, this);
    ySlider_->setObjectName(QStringLiteral("waveformYStretch"));
    ySlider_->setRange(0, 1000);
    // The middle position stands for no stretch. It has to match the value that onAutoYClicked and
    // setAutoY put back.
    ySlider_->setValue(500);
    ySlider_->setToolTip(uiText("Y轴幅度范围：向上放大，向下缩小；A恢复自动缩放"));
    ySlider_->setAccessibleName(uiText("Y轴幅度缩放"));
    ySlider_->hide();
    autoYButton_ = new QToolButton(this);
    autoYButton_->setObjectName(QStringLiteral("waveformAutoY"));
    autoYButton_->setText(QStringLiteral("A"));
    autoYButton_->setToolTip(uiText("恢复Y轴自动缩放"));
    autoYButton_->setFixedSize(24, 24);
    autoYButton_->hide();
}

void Waveform::connectControls()
{
    connect(xSlider_, &QSlider::valueChanged, this, &Waveform::onXSliderValue);
    // Stores the replay view once, when the handle is gripped, and marks the drag. The many value
    // changes that follow are then applied without remembering, so that one step back undoes the
    // whole drag.
    connect(xSlider_, &QSlider::sliderPressed, this, [this] {
        sliderHideTimer_->stop();
        if (replayMode_) {
            rememberReplayView();
            xSliderDragging_ = true;
        }
    });
    // The hide delay starts on release in any case, since the pointer may have been dragged out of
    // the hover area by then; onHideTimeout decides whether the slider goes.
    connect(xSlider_, &QSlider::sliderReleased, this, [this] {
        xSliderDragging_ = false;
        sliderHideTimer_->start();
    });
    connect(zoomInButton_, &QToolButton::clicked, this, &Waveform::zoomIn);
    connect(zoomOutButton_, &QToolButton::clicked, this, &Waveform::zoomOut);
    connect(ySlider_, &QSlider::valueChanged, this, &Waveform::onYSliderValue);
    connect(autoYButton_, &QToolButton::clicked, this, &Waveform::onAutoYClicked);
    connect(sliderHideTimer_, &QTimer::timeout, this, &Waveform::onHideTimeout);
    connect(sliderReveal_, &QVariantAnimation::valueChanged, this, &Waveform::onRevealStep);
    // Once fully uncovered the slider needs no mask, and a later resize then cannot cut it to its
    // old width.
    connect(sliderReveal_, &QVariantAnimation::finished, this, [this] { xSlider_->clearMask(); });
}

void Waveform::applyTheme()
{
    setStyleSheet(waveformStyleSheet(currentTheme()));
    emit headerChanged();
    update();
}

// ---- stretch controls --------------------------------------------------------

void Waveform::onXSliderValue(int value)
{
    if (!replayMode_) {
        // Inverse of xSliderValue: position 720 gives 0.1 × 600^0.72, about 10.01 s.
        setDisplaySeconds(0.1 * std::pow(600.0, value / 1000.0));
        return;
    }
    // In replay the scale runs from the narrowest window at 0 to the whole record at 1000. With
    // 100 s of record, position 500 gives 1e-6 × (1e8)^0.5 = 0.01 s.
    const double bounds = replayBounds_.second - replayBounds_.first;
    const double m = std::min(bounds, kMinReplaySpan);
    // A record no longer than the narrowest window leaves nothing to stretch. Written as a
    // negation, the test also turns away NaN.
    if (!(bounds > m)) return;
    replaySpan(m * std::pow(bounds / m, value / 1000.0), !xSliderDragging_);
}

// Halves the window in replay, while live it steps to the next smaller preset: from 7 s to 5 s. At
// the smallest preset the loop finds nothing and the span stays.
void Waveform::zoomIn()
{
    if (replayMode_) {
        replaySpan((replayWindow_.second - replayWindow_.first) * 0.5, true);
        return;
    }
    for (auto it = kZoomSpans.rbegin(); it != kZoomSpans.rend(); ++it) {
        if (*it < displaySeconds_) {
            setDisplaySeconds(*it);
            return;
        }
    }
}

// Counterpart of zoomIn: doubles the replay window, which setReplayWindow limits to the record, or
// steps to the next larger preset, from 7 s to 10 s.
void Waveform::zoomOut()
{
    if (replayMode_) {
        replaySpan((replayWindow_.second - replayWindow_.first) * 2.0, true);
        return;
    }
    for (double span : kZoomSpans) {
        if (span > displaySeconds_) {
            setDisplaySeconds(span);
            return;
        }
    }
}

void Waveform::onYSliderValue(int value)
{
    // The slider acts relative to its previous position, a factor of ten per 250 steps. Moving
    // from 500 to 750 gives 10^-1, so the value range shrinks to a tenth around its centre.
    const double factor = std::pow(10.0, (yStretchValue_ - value) / 250.0);
    yStretchValue_ = value;
    const double centre = (yMin_ + yMax_) / 2;
    // Keeps repeated stretching within what a double can still represent as a range.
    const double half = std::clamp(factor * (yMax_ - yMin_) / 2, 1e-12, 1e15);
    const double low = centre - half;
    const double high = centre + half;
    // Around a large centre a tiny half range vanishes in rounding and low equals high; the old
    // range then stays in force.
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) return;
    yMin_ = low;
    yMax_ = high;
    autoY_ = false;
    emit displayControlsChanged();
    update();
}

void Waveform::onAutoYClicked()
{
    if (autoY_) return;
    autoY_ = true;
    {
        // Without the blocker the slider's move to the middle would run onYSliderValue, which
        // scales the range and turns automatic Y off again.
        const QSignalBlocker block(ySlider_);
        ySlider_->setValue(500);
    }
    yStretchValue_ = 500;
    emit displayControlsChanged();
    update();
}

// Signals are blocked because the slider knows only whole steps: 10 s lands on 720, and the
// handler would turn that back into 10.01 s and overwrite the exact span.
void Waveform::setXSliderFromSeconds(double seconds)
{
    const QSignalBlocker block(xSlider_);
    xSlider_->setValue(xSliderValue(seconds));
}

// The time slider is not shown here, as it appears only while the pointer is near the zoom
// buttons. It must go with them, though, because they are what brings it back.
void Waveform::showStretchControls(bool show)
{
    zoomControls_->setVisible(show);
    ySlider_->setVisible(show);
    autoYButton_->setVisible(show);
    if (!show) hideTimeSlider();
}

// ---- slider reveal -----------------------------------------------------------

QRect Waveform::timeSliderHoverArea() const
{
    // One area around slider and buttons with a margin, so that the pointer can cross the gap
    // between them without starting the hide delay.
    return xSlider_->geometry().united(zoomControls_->geometry()).adjusted(-28, -24, 24, 24);
}

void Waveform::revealTimeSlider()
{
    if (zoomControls_->isHidden()) return;
    sliderHideTimer_->stop();
    if (xSlider_->isHidden()) {
        // The mask is set before show(), leaving one pixel column at the right edge, so the slider
        // does not flash up in full before the animation's first step.
        xSlider_->setMask(QRegion(xSlider_->width() - 1, 0, 1, xSlider_->height()));
        xSlider_->show();
        sliderReveal_->start();
        update();
    }
}

void Waveform::onRevealStep(const QVariant& value)
{
    const int w = xSlider_->width();
    const int visible = std::max(1, static_cast<int>(std::lround(w * value.toDouble())));
    // Uncovers the slider from its right edge leftwards: at 0.25 of a 200 pixel slider, the pixels
    // from x = 150 on are visible.
    xSlider_->setMask(QRegion(w - visible, 0, visible, xSlider_->height()));
}

void Waveform::hideTimeSlider()
{
    sliderHideTimer_->stop();
    sliderReveal_->stop();
    xSlider_->hide();
    // An animation stopped midway does not emit finished, so the mask it left has to be removed
    // here.
    xSlider_->clearMask();
}

// Runs when the delay is over. The pointer's position is asked for afresh, since it may rest in
// the area without sending moves; while it is there, or the handle is held, the delay begins again
// instead.
void Waveform::onHideTimeout()
{
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    if (!xSlider_->isSliderDown() && !timeSliderHoverArea().contains(pointer)) {
        sliderReveal_->stop();
        xSlider_->hide();
        xSlider_->clearMask();
        update();
        return;
    }
    sliderHideTimer_->start();
}

bool Waveform::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type == QEvent::Enter && (watched == zoomControls_ || watched == zoomInButton_ || watched == zoomOutButton_)) {
        revealTimeSlider();
    }
    if (xSlider_->isVisible()) {
        if (type == QEvent::Enter && watched == xSlider_) sliderHideTimer_->stop();
        if (type == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            // The event may come from the plot, a button or the slider, each with its own local
            // coordinates, so the position goes through global ones into those of the plot.
            if (timeSliderHoverArea().contains(mapFromGlobal(move->globalPosition().toPoint()))) {
                sliderHideTimer_->stop();
            } else if (!sliderHideTimer_->isActive()) {
                sliderHideTimer_->start();
            }
        }
        if (type == QEvent::Leave && !sliderHideTimer_->isActive()) sliderHideTimer_->start();
    }
    if (type == QEvent::Leave && watched == this && axisTitleHovered_) {
        axisTitleHovered_ = false;
        unsetCursor();
        update();
    }
    // Hiding the plot or the buttons also ends the delay and the animation, so that neither goes
    // on for a slider nobody can see.
    if (type == QEvent::Hide && (watched == this || watched == zoomControls_)) hideTimeSlider();
    // The events are only watched: the base class's result is passed on, and the widgets still
    // handle them.
    return QWidget::eventFilter(watched, event);
}

void Waveform::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    zoomControls_->move(w - 27, h - 52);
    xSlider_->setGeometry(100, h - 28, std::max(40, w - 140), 24);
    // Top of the Y slider. The steps join without a jump: 34 up to a height of 140, then h − 106,
    // which keeps the slider 46 pixels high, and 90 from a height of 196 on. The automatic button
    // needs the 30 pixels above it.
    const int top = h < 140 ? 34 : (h < 196 ? h - 106 : 90);
    ySlider_->setGeometry(w - 29, top, 24, std::max(1, h - top - 60));
    autoYButton_->move(w - 27, top - 30);
}

// ---- intake ------------------------------------------------------------------

void Waveform::resetBufferedState()
{
    bufferedEnd_ = 0.0;
    bufferedDelay_ = 0.0;
}

// Lets the window end trail the present by slightly more than one delivery, so that the curve
// scrolls evenly although samples come in batches. The delay only grows and the end never moves
// back while running. Traces that are empty or carry an error are left out.
void Waveform::updateBufferedScrolling(const std::vector<Trace>& traces, double now, bool running, double batchSeconds)
{
    // A batch of 50 ms gives a delay of 0.05 + 0.08 = 0.13 s; one of 2 ms counts as 10 ms and
    // gives 0.09 s.
    if (batchSeconds > 0) bufferedDelay_ = std::max(bufferedDelay_, std::max(ceilMs(batchSeconds), 0.01) + 0.08);
    std::optional<double> latest;
    for (const Trace& trace : traces) {
        if (trace.points.empty() || !trace.error.isEmpty()) continue;
        const double last = trace.points.back().t;
        // The earliest of the last sample times, so that the window does not run ahead of the
        // slowest channel.
        latest = latest ? std::min(*latest, last) : last;
        const auto n = trace.points.size();
        // Without a batch length the distance of the last two samples stands in for it. A gap at
        // the end is skipped, as its distance says nothing about the delivery.
        if (batchSeconds <= 0 && n >= 2 && !trace.points.back().gap) {
            const double step = trace.points[n - 1].t - trace.points[n - 2].t;
            bufferedDelay_ = std::max(bufferedDelay_, std::max(ceilMs(step), 0.01) + 0.08);
        }
    }
    bufferedDelay_ = std::max(bufferedDelay_, 0.08);
    // With now = 5, a delay of 0.13 and a latest common sample at 4.95, the window ends at 4.87.
    // If that sample were at 4.8, it would end there.
    if (latest) bufferedEnd_ = std::max(bufferedEnd_, std::min(std::max(now - bufferedDelay_, 0.0), *latest));
    // After a stop no more samples are awaited, so the delay falls away and the window runs up to
    // the latest sample of the traces without an error.
    if (!running) {
        double end = 0.0;
        bool any = false;
        // A trace with a calculation or input error has no say in where the
        // window ends, as while running and as without buffered scrolling.
        for (const Trace& trace : traces) {
            if (trace.points.empty() || !trace.error.isEmpty()) continue;
            end = any ? std::max(end, trace.points.back().t) : trace.points.back().t;
            any = true;
        }
        bufferedEnd_ = end;
        bufferedDelay_ = 0.0;
    }
}

// Straight-line progress between two end times: from 2 s to 3 s over 0.5 s, half of that time
// gives 2.5 s. Clamping holds it at either end, and a duration of zero shows the target at once.
double Waveform::revealEndAt(const Reveal& reveal, double at) const
{
    const double p = reveal.duration > 0 ? std::clamp((at - reveal.startTime) / reveal.duration, 0.0, 1.0) : 1.0;
    return reveal.startEnd + (reveal.targetEnd - reveal.startEnd) * p;
}

// Works out how far each curve is drawn while new samples are being uncovered. A trace takes over
// the state of the one at the same position if the name matches and its data has not become
// shorter; otherwise it starts afresh.
std::vector<Waveform::Reveal> Waveform::nextReveals(const std::vector<Trace>& traces, double now, bool acquiring) const
{
    std::vector<Reveal> next;
    next.reserve(traces.size());
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const Trace& trace = traces[i];
        const double e = trace.points.empty() ? 0.0 : trace.points.back().t;
        const double s = trace.points.empty() ? e : trace.points.front().t;
        Reveal r{trace.name, e, s, now, trace.revealSeconds};
        if (i < reveals_.size() && reveals_[i].id == trace.name && e >= reveals_[i].targetEnd) {
            const Reveal& old = reveals_[i];
            r = old;
            if (e > old.targetEnd) {
                // The new run starts from the point reached at this moment, not from the old
                // target, so the visible end of the curve does not jump when samples arrive during
                // a run.
                r.startEnd = revealEndAt(old, now);
                r.targetEnd = e;
                r.startTime = now;
                r.duration = trace.revealSeconds;
            }
        }
        // A stopped recording, or a trace without a reveal time, is shown in full straight away.
        if (!acquiring || trace.revealSeconds <= 0) r.duration = 0.0;
        next.push_back(r);
    }
    return next;
}

// Takes over one poll's traces. The order matters: comparisons with the old state come first, then
// the buffered end and the reveals, which still read the incoming traces, then the move into
// traces_. Only after that may anything call timeWindow, since it reads the members set here.
void Waveform::setSeries(std::vector<Trace> traces, double now, bool acquiring, bool running, double batchSeconds,
                         std::optional<double> stopTime)
{
    // The poll refreshes a stopped window now and then with what it already
    // shows: then nothing painted changes and the plot is not drawn again.
    const bool sameInput = hasSeries_ && acquiring == acquiring_ && now == now_ && stopTime == stopTime_ &&
                           std::equal(traces.begin(), traces.end(), traces_.begin(), traces_.end(), sameTrace);
    // Kept to find out at the end whether cursor, buffered window or texts changed even though the
    // samples did not.
    const std::optional<LiveCursor> cursorBefore = liveCursor_;
    const std::pair<double, double> bufferedBefore{bufferedEnd_, bufferedDelay_};
    const QString valueTitleBefore = valueTitle_;
    const QString statusBefore = statusText_;
    // Time running backwards means a new acquisition. The comparison needs the old now_, which is
    // overwritten only further down.
    const bool reset = now < now_ || !acquiring;
    stopTime_ = stopTime;
    if (reset) {
        liveCursor_.reset();
        livePress_.reset();
    }
    // Channels of different devices share display names ("AI1"), so the id
    // tells too that another channel now leads the plot: its delay starts anew.
    const bool firstChanged = !traces.empty() && !traces_.empty() &&
                              (traces.front().name != traces_.front().name ||
                               traces.front().channelId != traces_.front().channelId);
    if (reset || firstChanged) resetBufferedState();
    if (acquiring && bufferedScrolling_) updateBufferedScrolling(traces, now, running, batchSeconds);
    if (reset) reveals_.clear();
    reveals_ = nextReveals(traces, now, acquiring);
    acquiring_ = acquiring;
    traces_ = std::move(traces);
    // The first trace also serves as the plain series, which timeWindow and hasPlotData read.
    points_ = traces_.empty() ? SharedPlotPoints() : traces_.front().points;
    valueTitle_ = traces_.size() == 1 ? traces_.front().unit : uiText("数值（单位见图例）");
    hasSeries_ = true;
    statusText_ = acquiring_ ? uiText("等待采样数据") : QString();
    // The first invalid trace determines the status text; the ones after it are not reported.
    for (const Trace& trace : traces_) {
        if (!trace.error.isEmpty()) {
            statusText_ = uiText("运算无效：") + trace.error;
            break;
        }
    }
    now_ = now;
    // The cursor's channel may no longer be among the traces.
    if (liveCursor_ && !liveCursorTrace()) liveCursor_.reset();
    // A press held for 250 ms turns into scrubbing. The window moves on under a resting pointer,
    // so the cursor is looked up again with each delivery, in the window just computed rather than
    // the one last painted.
    if (livePress_ && (livePress_->scrubbing || livePress_->timer.elapsed() >= 250)) {
        livePress_->scrubbing = true;
        trackLivePress(timeWindow());
    }
    showStretchControls(true);
    dropEmptyReplaySelection();
    // Emitted even if nothing visible changed, because the cursor's expiry check is connected to
    // it.
    emit headerChanged();
    const bool unchanged = sameInput && sameCursor(cursorBefore, liveCursor_) &&
                           bufferedBefore == std::make_pair(bufferedEnd_, bufferedDelay_) &&
                           valueTitleBefore == valueTitle_ && statusBefore == statusText_;
    if (!unchanged) updateBesideControls();
}

// With a series the plot ends left of the stretch controls, which stand on
// plain widget background: new data repaints everything but them, so that a
// refresh does not draw the buttons and the slider again.
void Waveform::updateBesideControls()
{
    QRegion region(rect());
    // A plot squeezed to its minimum width may reach under them: then all is repainted.
    const bool clear = plotRect_.width() > 1 && hasSeries_;
    for (QWidget* control : {zoomControls_, static_cast<QWidget*>(ySlider_), static_cast<QWidget*>(autoYButton_)}) {
        // Only a control that stands clear of the plot by more than two pixels is left out of the
        // region.
        if (clear && control->isVisible() && control->x() > plotRect_.right() + 2) region -= control->geometry();
    }
    update(region);
}

// A selection and zoom history over a record without a finite value would refer to nothing.
// Listeners are told only if there was a selection.
void Waveform::dropEmptyReplaySelection()
{
    if (!replayMode_ || hasPlotData()) return;
    zoomHistory_.clear();
    if (selection_) {
        selection_.reset();
        emit replaySelectionChanged();
    }
}

// Replaces the acquisition state with one plain curve. Cursor, press, reveals and stop time are
// cleared because they refer to the former traces; the replay bounds and window stay, and in
// replay the controls remain visible.
void Waveform::setData(std::vector<PlotPoint> points, QString valueTitle, QString statusText, bool series)
{
    traces_.clear();
    reveals_.clear();
    liveCursor_.reset();
    livePress_.reset();
    now_ = 0.0;
    stopTime_.reset();
    acquiring_ = false;
    resetBufferedState();
    points_ = std::move(points);
    valueTitle_ = std::move(valueTitle);
    statusText_ = std::move(statusText);
    hasSeries_ = series;
    showStretchControls(series || replayMode_);
    dropEmptyReplaySelection();
    emit headerChanged();
    update();
}

// Both places are looked at because setData fills only points_, while the further traces of
// setSeries are found only in traces_.
bool Waveform::hasPlotData() const
{
    if (hasFiniteValue(points_)) return true;
    return std::any_of(traces_.begin(), traces_.end(), [](const Trace& t) { return hasFiniteValue(t.points); });
}

// ---- display settings --------------------------------------------------------

void Waveform::setDisplaySeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.1 || seconds > 60) return;
    // The same span still has work to do while automatic X is on, since setting a span switches
    // that off.
    if (seconds == displaySeconds_ && !autoX_) return;
    autoX_ = false;
    displaySeconds_ = seconds;
    // A region zoomed out of the frozen window was cut from the old span and would hide the new
    // one.
    if (frozen()) resetFrozenRegion();
    setXSliderFromSeconds(seconds);
    xSlider_->setToolTip(uiText("X轴显示 %1 秒；拖动调整时间范围").arg(QString::number(seconds, 'g', 4)));
    zoomInButton_->setEnabled(seconds > 0.1);
    zoomOutButton_->setEnabled(seconds < 60);
    update();
    emit displaySecondsChanged(seconds);
    emit headerChanged();
    emit displayControlsChanged();
}

void Waveform::setAutoX(bool on)
{
    if (on == autoX_) return;
    autoX_ = on;
    if (frozen()) resetFrozenRegion();
    // Listeners get 0 for automatic X, a value that cannot be a real span because
    // setDisplaySeconds rejects anything below 0.1.
    emit displaySecondsChanged(on ? 0.0 : displaySeconds_);
    emit headerChanged();
    emit displayControlsChanged();
    update();
}

void Waveform::setBufferedScrolling(bool on)
{
    if (on == bufferedScrolling_) return;
    bufferedScrolling_ = on;
    // A delay gathered earlier would otherwise still act when buffering is switched on again.
    resetBufferedState();
    emit headerChanged();
    emit displayControlsChanged();
    update();
}

void Waveform::setAutoY(bool on)
{
    if (on == autoY_) return;
    autoY_ = on;
    if (on) {
        const QSignalBlocker block(ySlider_);
        ySlider_->setValue(500);
        yStretchValue_ = 500;
    }
    emit displayControlsChanged();
    update();
}

// Fixes the value range and ends automatic Y. The Y slider may stay where it is, as its next move
// scales whatever range is then in force.
void Waveform::setYRange(double low, double high)
{
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high)) return;
    yMin_ = low;
    yMax_ = high;
    autoY_ = false;
    emit displayControlsChanged();
    update();
}

void Waveform::setFrozenEnd(std::optional<double> end)
{
    if (end == frozenEnd_) return;
    frozenEnd_ = end;
    // The zoomed region, its history and the selection belong to the previous frozen end.
    resetFrozenRegion();
    setMouseTracking(frozen() || replayMode_);
    setToolTip(frozen() ? uiText("拖选时间范围，单击选区放大，右键返回上一级") : QString());
    emit headerChanged();
    update();
}

// ---- time window and ticks ---------------------------------------------------

std::pair<double, double> Waveform::timeWindow() const
{
    if (replayMode_) return replayWindow_;
    if (!hasSeries_) {
        if (points_.empty()) return {0.0, 10.0};
        const double first = points_.front().t;
        // At least a millisecond wide, so that a single sample does not produce a window without
        // extent.
        return {first, std::max(points_.back().t, first + 0.001)};
    }
    if (frozenEnd_) {
        if (frozenRegion_) return *frozenRegion_;
        const double end = *frozenEnd_;
        return {autoX_ ? 0.0 : end - displaySeconds_, end};
    }
    if (acquiring_) {
        double a = 0.0;
        bool any = false;
        for (const Trace& trace : traces_) {
            if (trace.points.empty() || !trace.error.isEmpty()) continue;
            a = any ? std::max(a, trace.points.back().t) : trace.points.back().t;
            any = true;
        }
        if (bufferedScrolling_) {
            a = std::max(bufferedEnd_, 0.001);
        } else if (stopTime_) {
            a = *stopTime_;
        }
        // The window may begin before zero: 3 s into a recording with a 10 s span it runs from −7
        // to 3, so the curve enters from the right edge.
        if (!autoX_) return {a - displaySeconds_, a};
        return {0.0, std::max(a, 0.001)};
    }
    double a = std::max(points_.empty() ? 0.0 : points_.back().t, now_);
    for (const Trace& trace : traces_) {
        if (!trace.points.empty()) a = std::max(a, trace.points.back().t);
    }
    if (autoX_ && a > 0) return {0.0, std::max(a, 0.001)};
    // When stopped, the window does not begin before zero: 3 s of data with a 10 s span shows 0 to
    // 10, and 25 s shows 15 to 25.
    const double m = std::max(a, displaySeconds_);
    return {m - displaySeconds_, m};
}

// Ticks at round distances, 1, 2, 5 or 10 times a power of ten, the smallest that is not below a
// fifth of the window. From −7 to 3 a fifth is 2, the step is 2, and the ticks are −6, −4, −2, 0
// and 2.
std::vector<double> Waveform::timeTicks() const
{
    const auto [a, b] = timeWindow();
    std::vector<double> ticks;
    const double c = (b - a) / 5;
    // Turns away empty, reversed and NaN windows before the logarithm.
    if (!(c > 0) || !std::isfinite(c)) return ticks;
    const double d = std::pow(10.0, std::floor(std::log10(c)));
    const double step = c <= d ? d : (c <= 2 * d ? 2 * d : (c <= 5 * d ? 5 * d : 10 * d));
    // In replay the ticks count from the record's origin, so their labels are round in elapsed
    // time even if the raw times are not.
    const double origin = replayMode_ ? timeOrigin_ : 0.0;
    for (double k = std::ceil((a - origin) / step);; k += 1) {
        // Computed from the index instead of by repeated adding, so rounding errors do not pile
        // up. The size check ends the loop even where k has grown so large that adding 1 no longer
        // changes it.
        const double tick = origin + k * step;
        if (tick > b || ticks.size() > 64) break;
        ticks.push_back(tick);
    }
    return ticks;
}

double Waveform::revealEnd(size_t traceIndex) const
{
    // No reveal for this trace means no limit; callers take the minimum with the end of their
    // window.
    if (traceIndex >= reveals_.size()) return std::numeric_limits<double>::infinity();
    return revealEndAt(reveals_[traceIndex], now_);
}

// ---- header texts ------------------------------------------------------------

QString Waveform::headerCursorReading() const
{
    if (!replayMode_) return liveCursorReading();
    QString text = replayCursorLabel_;
    if (!selection_) return text;
    if (!text.isEmpty()) text += QStringLiteral(" · ");
    const auto [first, second] = *selection_;
    // Selection edges are given relative to the record's origin, and one before it reads as zero.
    const double m = std::max(first - timeOrigin_, 0.0);
    const double n = std::max(second - timeOrigin_, 0.0);
    const QString delta = QString::number(second - first, 'f', 3);
    if (!wallClockLabels()) {
        return text + uiText("I：%1 s / II：%2 s / Δt：%3 s")
                          .arg(QString::number(m, 'f', 3), QString::number(n, 'f', 3), delta);
    }
    const QDateTime local = recordStart_.toLocalTime();
    auto at = [&](double seconds) { return local.addMSecs(std::llround(seconds * 1000)); };
    // Judged over the whole record rather than the selection, so the format does not switch while
    // a selection is moved across midnight.
    const bool sameDay = at(replayBounds_.first - timeOrigin_).date() == at(replayBounds_.second - timeOrigin_).date();
    const QString format = sameDay ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("MM-dd HH:mm:ss.zzz");
    return text + uiText("I：%1 / II：%2 / Δt：%3 s").arg(at(m).toString(format), at(n).toString(format), delta);
}

QString Waveform::headerType(bool always) const
{
    if (!always && displayLabel_ == uiText("实时值")) return {};
    return displayLabel_ + QStringLiteral(" · ") + (traces_.size() < 2 ? valueTitle_ : uiText("单位见图例"));
}

QString Waveform::headerTime() const
{
    if (replayMode_) return uiText("回放 · 显示 %1").arg(formatDisplayDuration(replayWindow_.second - replayWindow_.first));
    if (replayPlot_) return {};
    QString text = autoX_ ? uiText("X 自动 · 本次采集全部时间")
                          : uiText("显示 %1 秒").arg(QString::number(displaySeconds_, 'g', 3));
    if (frozenRegion_) text = uiText("显示 %1").arg(formatDisplayDuration(frozenRegion_->second - frozenRegion_->first));
    if (acquiring_) text += formatAcquiredTime(now_);
    if (frozen()) text += uiText(" · 已冻结");
    return text;
}

QString Waveform::headerLegend() const
{
    const bool dark = isDarkTheme();
    const auto [from, to] = timeWindow();
    QStringList entries;
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        const Trace& trace = traces_[i];
        // Traces without a channel number are numbered by their position, starting at 1.
        const int number = trace.channelNumber > 0 ? trace.channelNumber : static_cast<int>(i) + 1;
        // Looks only at samples inside the visible window, so the warning vanishes once the
        // flagged samples have scrolled out.
        const bool overRange = std::any_of(lowerByTime(trace.points, from), upperByTime(trace.points, to),
                                           [](const PlotPoint& p) { return p.flag; });
        entries << legendEntry(trace, number, dark, overRange);
    }
    return entries.join(QStringLiteral(" &nbsp; "));
}

// ---- live cursor -------------------------------------------------------------

const Waveform::Trace* Waveform::liveCursorTrace() const
{
    if (replayMode_ || !liveCursor_) return nullptr;
    for (const Trace& trace : traces_) {
        if (trace.channelId == liveCursor_->channelId) return &trace;
    }
    return nullptr;
}

// The plot with a margin of 6 pixels, so that samples on its edge can still be hit. Without a
// laid-out plot the empty rectangle contains no point.
QRectF Waveform::liveHitArea() const
{
    if (!(plotRect_.width() > 0) || !(plotRect_.height() > 0)) return {};
    return plotRect_.adjusted(-6, -6, 6, 6);
}

// Uses the ranges of the last paint, not the current window, because a click refers to what is on
// the screen. With 0 to 10 s painted over 400 pixels, a sample at 2.5 s lies 100 pixels from the
// left. Both ranges need an extent, as the formula divides by it.
QPointF Waveform::paintedPosition(const PlotPoint& point) const
{
    const auto [t0, t1] = paintedTimeRange_;
    const auto [v0, v1] = paintedValueRange_;
    return {plotRect_.left() + plotRect_.width() * (point.t - t0) / (t1 - t0),
            plotRect_.bottom() - plotRect_.height() * (point.value - v0) / (v1 - v0)};
}

bool Waveform::visibleLivePoint(const PlotPoint& point, double limit) const
{
    return std::isfinite(point.value) && paintedTimeRange_.first <= point.t &&
           point.t <= std::min(limit, paintedTimeRange_.second) && liveHitArea().contains(paintedPosition(point));
}

// Returns the sample nearest to the pointer on the screen, however far away it is. Traces without
// an id are passed over, since the cursor is later matched to its trace by that id. Samples not
// yet revealed cannot be picked.
std::optional<Waveform::LiveCursor> Waveform::pickLivePoint(QPointF pos) const
{
    std::optional<LiveCursor> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    const QRectF area = liveHitArea();
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        const Trace& trace = traces_[i];
        if (trace.channelId.empty() || !trace.error.isEmpty()) continue;
        const double limit = std::min(revealEnd(i), paintedTimeRange_.second);
        for (auto it = lowerByTime(trace.points, paintedTimeRange_.first); it != upperByTime(trace.points, limit); ++it) {
            if (!std::isfinite(it->value)) continue;
            const QPointF p = paintedPosition(*it);
            if (!area.contains(p)) continue;
            const QPointF d = p - pos;
            // The squared distance is enough for comparing. On a tie the earlier trace wins.
            const double distance = d.x() * d.x() + d.y() * d.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = LiveCursor{trace.channelId, *it};
            }
        }
    }
    return best;
}

// Moves the cursor along the pressed channel to the sample nearest in time to the pointer. Returns
// true only if the cursor changed, so false also covers a missing channel and a pointer resting on
// the same sample.
bool Waveform::trackLivePress(std::pair<double, double> range)
{
    if (!livePress_) return false;
    const auto it = std::find_if(traces_.begin(), traces_.end(),
                                 [&](const Trace& t) { return t.channelId == livePress_->channelId; });
    if (it == traces_.end() || !it->error.isEmpty() || it->points.empty()) return false;
    if (!(plotRect_.width() > 0) || !(plotRect_.height() > 0)) return false;
    const auto [from, to] = range;
    const double m = from + (to - from) * std::clamp((livePress_->pointerX - plotRect_.left()) / plotRect_.width(), 0.0, 1.0);
    const double end = std::min(revealEnd(static_cast<size_t>(it - traces_.begin())), to);
    // Six pixels expressed in value units: a range of 10 over a height of 300 gives 0.2. Samples
    // further outside the value range are not visible and are skipped.
    const double tolerance = (yMax_ - yMin_) * 6 / plotRect_.height();
    const PlotPoint* chosen = nullptr;
    for (auto p = lowerByTime(it->points, from); p != it->points.end() && p->t <= end; ++p) {
        if (!std::isfinite(p->value) || p->value < yMin_ - tolerance || p->value > yMax_ + tolerance) continue;
        if (!chosen || std::abs(p->t - m) < std::abs(chosen->t - m)) chosen = &*p;
    }
    if (!chosen) return false;
    if (liveCursor_ && liveCursor_->channelId == it->channelId && liveCursor_->point.t == chosen->t &&
        liveCursor_->point.value == chosen->value) {
        return false;
    }
    liveCursor_ = LiveCursor{it->channelId, *chosen};
    return true;
}

// Combines the coming time window with the painted position. Before the first layout there is no
// position to judge, so being within the time window suffices.
bool Waveform::liveCursorInView() const
{
    const Trace* trace = liveCursorTrace();
    if (!trace || !trace->error.isEmpty()) return false;
    const auto [from, to] = timeWindow();
    if (liveCursor_->point.t < from || liveCursor_->point.t > to) return false;
    if (!(plotRect_.width() > 0) || !(plotRect_.height() > 0)) return true;
    return liveHitArea().contains(paintedPosition(liveCursor_->point));
}

QString Waveform::liveCursorReading() const
{
    const Trace* trace = liveCursorTrace();
    if (!trace) return {};
    return uiText("光标 %1 s · %2 %3")
        .arg(QString::number(liveCursor_->point.t, 'f', 3), QString::number(liveCursor_->point.value, 'f', 3), trace->unit);
}

// A held press keeps the cursor alive even out of view, because the user is still steering it.
bool Waveform::liveCursorExpiryDue() const
{
    return liveCursor_ && !replayMode_ && !livePress_ && !liveCursorInView();
}

void Waveform::updateLiveCursorExpiry()
{
    if (liveCursorExpiryDue()) {
        // A running timer is not started again. The second counts from when the cursor was first
        // found out of view, otherwise frequent header updates would postpone the expiry without
        // end.
        if (!liveCursorExpiry_->isActive()) liveCursorExpiry_->start();
    } else {
        liveCursorExpiry_->stop();
    }
}

void Waveform::onLiveCursorExpired()
{
    // Checked again because a press or a change of view may have come in since the timer was
    // started.
    if (!liveCursorExpiryDue()) return;
    liveCursor_.reset();
    emit headerChanged();
    update();
}

void Waveform::clearLiveCursor()
{
    if (!liveCursor_) return;
    liveCursor_.reset();
    emit headerChanged();
    update();
}

void Waveform::setLiveCursor(LiveCursor cursor)
{
    liveCursor_ = std::move(cursor);
    emit headerChanged();
    update();
}

// ---- replay and frozen windows -----------------------------------------------

void Waveform::resetFrozenRegion()
{
    if (replayMode_) return;
    frozenRegion_.reset();
    zoomHistory_.clear();
    selection_.reset();
    livePress_.reset();
    dragMode_ = 0;
    unsetCursor();
}

// Has to be called before the view changes, as it stores the current one. When the stack is full,
// the oldest view is dropped.
void Waveform::rememberReplayView()
{
    if (zoomHistory_.size() >= kZoomHistoryLimit) zoomHistory_.erase(zoomHistory_.begin());
    zoomHistory_.push_back(ReplayView{timeWindow(), {yMin_, yMax_}, autoY_, selection_});
}

void Waveform::syncReplaySlider()
{
    const double bounds = replayBounds_.second - replayBounds_.first;
    const double m = std::min(bounds, kMinReplaySpan);
    const double w = replayWindow_.second - replayWindow_.first;
    {
        const QSignalBlocker block(xSlider_);
        // Inverse of the replay branch in onXSliderValue: a window of 0.01 s in a record of 100 s
        // gives 500. For a record of minimal length the divisor ln(bounds / m) would be zero, so
        // the slider goes to its end.
        xSlider_->setValue(bounds > m ? static_cast<int>(std::lround(1000 * std::log(w / m) / std::log(bounds / m))) : 1000);
    }
    xSlider_->setToolTip(uiText("回放时间范围 %1 s；拖动调整显示跨度").arg(QString::number(w, 'g', 7)));
    // The small relative margins keep rounding from leaving a button enabled at a limit that has
    // already been reached.
    zoomInButton_->setEnabled(w > m * 1.000001);
    zoomOutButton_->setEnabled(w < 0.999999 * bounds);
}

// Puts a requested window into its limits, keeping the span where possible and shifting the start:
// 95 to 115 in a record of 0 to 100 becomes 80 to 100. Does nothing when the plot is neither
// replaying nor frozen.
void Waveform::setReplayWindow(double from, double to, bool remember)
{
    if (!(from < to) || !std::isfinite(from) || !std::isfinite(to) || !(replayMode_ || frozen())) return;
    const auto current = timeWindow();
    // On a frozen plot the current window is itself the limit, so this can only zoom in; the way
    // out is replayZoomBack.
    const auto [lo, hi] = replayMode_ ? replayBounds_ : current;
    const double limit = hi - lo;
    // The lower limit is itself capped by the available range, because clamp requires its lower
    // bound not to exceed the upper one.
    const double span = std::clamp(to - from, std::min(limit, kMinReplaySpan), limit);
    const double start = from < lo ? lo : std::min(from, hi - span);
    const double end = start + span;
    if (std::abs(start - current.first) < kWindowTolerance && std::abs(end - current.second) < kWindowTolerance) return;
    if (remember) rememberReplayView();
    if (replayMode_) {
        replayWindow_ = {start, end};
        syncReplaySlider();
    } else {
        frozenRegion_ = std::make_pair(start, end);
    }
    emit headerChanged();
    emit replayWindowChanged();
    update();
}

// Zooms around the replay cursor if it is in view, otherwise around the middle. With the cursor at
// 30 and a new span of 50 the window asked for is 5 to 55.
void Waveform::replaySpan(double span, bool remember)
{
    const auto [from, to] = replayWindow_;
    const bool cursorInside = replayCursor_ && *replayCursor_ >= from && *replayCursor_ <= to;
    const double centre = cursorInside ? *replayCursor_ : (from + to) / 2;
    setReplayWindow(centre - span / 2, centre + span / 2, remember);
}

// Enters replay mode with the whole record in view and the cursor at its start. A record of zero
// length is widened to the smallest span, so later divisions and logarithms have an extent to work
// with.
void Waveform::setReplayBounds(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return;
    replayMode_ = true;
    replayBounds_ = {from, std::max(to, from + kMinReplaySpan)};
    replayWindow_ = replayBounds_;
    zoomHistory_.clear();
    selection_.reset();
    replayCursor_ = from;
    setMouseTracking(true);
    showStretchControls(true);
    syncReplaySlider();
    emit headerChanged();
    emit replaySelectionChanged();
    update();
}

// For a record that grows while it is viewed. A window showing the whole of 0 to 60 follows to 0
// to 75, whereas one zoomed to 10 to 20 stays put and only the slider is adjusted to the new
// ratio.
void Waveform::extendReplayBounds(double from, double to)
{
    if (!replayMode_ || !std::isfinite(from) || !std::isfinite(to) || from > to) return;
    const double end = std::max(to, from + kMinReplaySpan);
    if (std::abs(replayWindow_.first - replayBounds_.first) <= kBoundsTolerance) {
        // Must be read before the bounds are replaced, as it compares the window with the old
        // ones.
        const bool wholeRecord = std::abs(replayWindow_.second - replayBounds_.second) <= kBoundsTolerance;
        replayBounds_ = {from, end};
        if (wholeRecord) replayWindow_ = replayBounds_;
    } else {
        replayBounds_ = {from, end};
    }
    syncReplaySlider();
    update();
}

void Waveform::setWallClockAxis(const QDateTime& recordStart, double timeOrigin, bool enabled)
{
    recordStart_ = recordStart;
    timeOrigin_ = timeOrigin;
    wallClockAxis_ = enabled;
    emit headerChanged();
    update();
}

// Shows the whole record and forgets the way back, hence no remembering. The selection is
// announced first, because setReplayWindow returns without a signal when the whole record is
// already in view.
void Waveform::resetReplayView()
{
    zoomHistory_.clear();
    selection_.reset();
    emit replaySelectionChanged();
    update();
    setReplayWindow(replayBounds_.first, replayBounds_.second, false);
}

void Waveform::clearReplaySelection()
{
    selection_.reset();
    emit replaySelectionChanged();
    update();
}

void Waveform::replayZoomBack()
{
    if (!(replayMode_ || frozen()) || zoomHistory_.empty()) return;
    // Taken as a copy, since pop_back destroys the stored entry.
    const ReplayView view = zoomHistory_.back();
    zoomHistory_.pop_back();
    if (replayMode_) replayWindow_ = view.window;
    else frozenRegion_ = view.window;
    // Under automatic Y the range is the one last painted, so only a manual
    // range that differs counts as a change the plot deck must take over.
    const bool yChanged = view.autoY != autoY_ ||
                          (!view.autoY && (view.yRange.first != yMin_ || view.yRange.second != yMax_));
    yMin_ = view.yRange.first;
    yMax_ = view.yRange.second;
    autoY_ = view.autoY;
    selection_ = view.selection;
    if (replayMode_) syncReplaySlider();
    // Signals go out only after window, value range and selection have been restored, so no
    // listener sees a mixture of two views.
    emit headerChanged();
    emit replayWindowChanged();
    emit replaySelectionChanged();
    if (yChanged) emit displayControlsChanged();
    update();
}

// Time under a widget x coordinate. Positions beside the plot give the nearest edge of the window,
// and the minimum width of 1 avoids dividing by zero before the first layout.
double Waveform::replayTimeAt(double x) const
{
    const auto [a, b] = timeWindow();
    return a + (b - a) * std::clamp((x - plotRect_.left()) / std::max(plotRect_.width(), 1.0), 0.0, 1.0);
}

void Waveform::setCursor(std::optional<double> time, QString label)
{
    replayCursor_ = time;
    // The header is rebuilt only for a new label, while the cursor line is repainted on each call.
    if (label != replayCursorLabel_) {
        replayCursorLabel_ = std::move(label);
        emit headerChanged();
    }
    update();
}

} // namespace mirast::desktop
