/*
 * Lets the user drag the status dock to the bottom of the main window with a preview of where it
 * will land, and gives each managed dock its own title bar. An application-wide event filter
 * follows the mouse: a press on the status title records the panel bounds, moves past the drag
 * distance schedule the preview, and a release turns the target into a placement for the apply
 * callback. Preview updates and the callback run from zero timers, after the current event. Qt's
 * own rubber band is made transparent, and the preview is drawn in its place when no target
 * applies.
 */
#include "desktop/foundation/status_docking.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QDockWidget>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRubberBand>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace mirast::desktop {

namespace {

// Distances above the bottom line. A pointer up to 40 pixels above it picks the full-width band,
// one up to 120 pixels above it the band between the docks.
constexpr int kBandTolerance = 40;
constexpr int kMiddleTolerance = 120;
constexpr int kMaxBandHeight = 200;
// Least side extents planned for docks that have to leave the bottom area, as their present width
// there says nothing about a side column.
constexpr int kDevicesMinLeft = 236;
constexpr int kOthersMinRight = 250;
constexpr int kRubberBandReach = 24;

bool isDevicesDock(const QDockWidget* dock) { return dock->objectName() == QLatin1String("devicesDock"); }

// The result is in the coordinates of `window`, not of the screen. The way through global
// coordinates also works for a dock that floats in a window of its own.
QRect globalRect(const QWidget* widget, const QWidget* window)
{
    return {window->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))), widget->size()};
}

QToolButton* titleButton(QWidget* title, const QString& name, const QIcon& icon)
{
    auto* button = new QToolButton(title);
    button->setObjectName(name);
    button->setAutoRaise(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(14, 14));
    button->setIcon(icon);
    return button;
}

// A panel's title gives way to the page beside a narrow column: shortened
// with an ellipsis (whole in its tooltip) rather than holding the column wide.
class PanelTitleLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override
    {
        const QSize hint = QLabel::minimumSizeHint();
        // The cap only lowers the hint: a title narrower than four M and an ellipsis keeps its own
        // width.
        return {std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM…"))), hint.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        // Set while painting because the shortened text depends on the present width. A title that
        // fits gets an empty tooltip.
        setToolTip(shown == text() ? QString() : text());
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

} // namespace

// Without a layout QWidget's hint is -1 by -1, hence the floor of 0. The fixed height of the title
// is also its minimum height, so the hint never falls below it.
QSize StatusDockTitle::sizeHint() const
{
    QSize size = QWidget::sizeHint();
    return {std::max(size.width(), 0), std::max(size.height(), minimumSize().height())};
}

QSize StatusDockTitle::minimumSizeHint() const
{
    QSize size = QWidget::minimumSizeHint();
    return {std::max(size.width(), 0), std::max(size.height(), minimumSize().height())};
}

void StatusDockTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // A plain QWidget subclass gets the background of its style sheet only by drawing this
    // primitive itself.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    const QWidget* dock = parentWidget();
    if (!dock || dock->objectName() != QLatin1String("channelStatusDock")) return;
    // The side margins of the card come from dynamic properties of the dock; one that is not set
    // counts as 16.
    const QVariant leftInset = dock->property("contentLeftInset");
    const QVariant rightInset = dock->property("contentRightInset");
    const int left = leftInset.isValid() ? leftInset.toInt() : 16;
    const int right = rightInset.isValid() ? rightInset.toInt() : 16;
    // Only the upper corners show: the title reads as the top of the status card.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDarkTheme() ? QColor("#191c22") : QColor(Qt::white));
    // The rectangle runs 12 pixels, its corner radius, past the lower edge, so the lower corners
    // are clipped away.
    painter.drawRoundedRect(QRectF(left, 0, width() - right - left, height() + 12), 12, 12);
}

void StatusDockPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkTheme();
    const QColor line = dark ? QColor("#f59e0b") : QColor("#2f61e8");
    const QColor fill = dark ? QColor(245, 158, 11, 28) : QColor(47, 97, 232, 24);
    painter.setPen(QPen(line, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(fill);
    // Inset by half of the 2 pixel pen, so that the widget's edge does not cut the stroke.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

QIcon dockTitleButtonIcon(bool close, bool devicesDock, UiTheme theme)
{
    QPixmap pixmap(28, 28);
    // 28 device pixels at ratio 2 leave a drawing area of 14 by 14, the icon size that titleButton
    // sets.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QColor colour = theme == UiTheme::Dark ? QColor("#a1a9b8") : devicesDock ? QColor("#c8d9f0") : QColor("#52627b");
    painter.setPen(QPen(colour, close ? 1.55 : 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (close) {
        painter.drawLine(QPointF(3.3, 3.3), QPointF(10.7, 10.7));
        painter.drawLine(QPointF(10.7, 3.3), QPointF(3.3, 10.7));
    } else {
        painter.drawRoundedRect(QRectF(2.2, 4.7, 7.2, 7.1), 1.4, 1.4);
        painter.drawLine(QPointF(4.8, 2.3), QPointF(10.8, 2.3));
        painter.drawLine(QPointF(11.7, 3.2), QPointF(11.7, 9.2));
        // Qt counts angles in sixteenths of a degree: this quarter circle joins the top line to
        // the right one.
        painter.drawArc(QRectF(9.9, 2.3, 1.8, 1.8), 0, 90 * 16);
    }
    painter.end();
    return QIcon(pixmap);
}

StatusDocking::StatusDocking(QMainWindow* window, QDockWidget* statusDock,
                             std::function<void(StatusDockPlacement)> apply, std::initializer_list<QDockWidget*> others)
    : QObject(window), window_(window), statusDock_(statusDock), apply_(std::move(apply))
{
    // The status dock must not be null and has to be added first, since statusTitle_ is taken from
    // the front of panels_.
    addPanel(statusDock, true);
    for (QDockWidget* dock : others) {
        if (dock) addPanel(dock, false);
    }
    statusTitle_ = panels_.front().title;

    preview_ = new StatusDockPreview(window);
    preview_->setObjectName(QStringLiteral("statusDockPreview"));
    // The preview is a window of its own, so it can lie over floating docks. It takes neither
    // focus nor input; otherwise it would get the mouse events of the very drag it shows.
    preview_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    preview_->setAttribute(Qt::WA_TranslucentBackground);
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    preview_->setAttribute(Qt::WA_ShowWithoutActivating);
    preview_->hide();

    animation_ = new QPropertyAnimation(preview_, "geometry", this);
    animation_->setDuration(140);
    animation_->setEasingCurve(QEasingCurve::OutCubic);

    // Undocking in mid-drag can change the layout under the pointer, so the preview is worked out
    // again.
    connect(statusDock_, &QDockWidget::topLevelChanged, this, [this] {
        if (dragging_) schedulePreviewUpdate();
    });
    // Filtering the application also catches the rubber band, which Qt creates later, and moves
    // over any widget.
    qApp->installEventFilter(this);
}

StatusDocking::~StatusDocking()
{
    // The filter goes first, so that events caused by the teardown no longer reach this object.
    // The animation stops before its target is deleted; preview_ is null if the window has deleted
    // it already.
    qApp->removeEventFilter(this);
    endPressedDrag();
    animation_->stop();
    delete preview_;
}

void StatusDocking::addPanel(QDockWidget* dock, bool isStatus)
{
    const bool devices = isDevicesDock(dock);
    const UiTheme theme = currentTheme();
    auto* title = new StatusDockTitle(dock);
    title->setObjectName(QStringLiteral("panelTitleBar"));
    title->setStyleSheet(statusDockTitleStyleSheet(devices, theme));
    title->setFixedHeight(devices ? 30 : 40);
    title->setCursor(Qt::SizeAllCursor);

    auto* layout = new QHBoxLayout(title);
    layout->setContentsMargins(isStatus ? 32 : 16, devices ? 6 : 0, isStatus ? 24 : devices ? 10 : 12, 0);
    layout->setSpacing(6);
    auto* label = new PanelTitleLabel(dock->windowTitle(), title);
    label->setTextFormat(Qt::PlainText);
    // A press on the text then lands on the title bar itself, which isTitlePress looks for.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label, 1);
    if (devices) {
        label->hide();
        // The hidden label takes no room, so this stretch keeps the buttons at the right end.
        layout->addStretch();
    }

    const QString base = isStatus ? QStringLiteral("statusDock") : dock->objectName();
    Panel panel;
    panel.dock = dock;
    panel.title = title;
    panel.floatButton = titleButton(title, base + QStringLiteral("Float"), dockTitleButtonIcon(false, devices, theme));
    panel.floatButton->setAccessibleName(uiText("浮动 / 停靠"));
    panel.floatButton->setToolTip(uiText("浮动 / 停靠"));
    panel.closeButton = titleButton(title, base + QStringLiteral("Close"), dockTitleButtonIcon(true, devices, theme));
    panel.closeButton->setProperty("dockClose", true);
    panel.closeButton->setToolTip(uiText("关闭面板"));
    panel.closeButton->setAccessibleName(uiText("关闭面板"));
    layout->addWidget(panel.floatButton, 0, Qt::AlignVCenter);
    layout->addWidget(panel.closeButton, 0, Qt::AlignVCenter);

    connect(panel.floatButton, &QToolButton::clicked, this, [this, dock] {
        // The lock is checked at click time, as this connection stays in place while the layout is
        // locked.
        if (!locked_) dock->setFloating(!dock->isFloating());
    });
    connect(panel.closeButton, &QToolButton::clicked, dock, &QDockWidget::close);
    dock->setTitleBarWidget(title);
    panels_.push_back(panel);
}

// Icons are pixmaps with the colour baked in and the style sheets are made per theme, so both are
// built anew. The current theme must already be switched when this runs.
void StatusDocking::applyTheme()
{
    const UiTheme theme = currentTheme();
    for (const Panel& panel : panels_) {
        const bool devices = isDevicesDock(panel.dock);
        panel.title->setStyleSheet(statusDockTitleStyleSheet(devices, theme));
        panel.floatButton->setIcon(dockTitleButtonIcon(false, devices, theme));
        panel.closeButton->setIcon(dockTitleButtonIcon(true, devices, theme));
        panel.title->update();
    }
    if (preview_) preview_->update();
}

void StatusDocking::setLocked(bool locked)
{
    locked_ = locked;
    // A lock that arrives in mid-drag also ends the drag that Qt itself is running on the dock.
    if (locked) endPressedDrag();
    reset();
    for (const Panel& panel : panels_) {
        panel.floatButton->setVisible(!locked);
        panel.closeButton->setVisible(!locked);
        panel.floatButton->setEnabled(!locked);
        panel.floatButton->setToolTip(locked ? uiText("布局已锁定，请先解锁") : uiText("浮动 / 停靠"));
        panel.title->setCursor(locked ? Qt::ArrowCursor : Qt::SizeAllCursor);
    }
}

void StatusDocking::endPressedDrag()
{
    // Re-applying the floating state makes Qt drop a drag it is running on the dock.
    if (pressedDock_) pressedDock_->setFloating(pressedDock_->isFloating());
}

// Leaves pressedDock_ alone, so that endPressedDrag still finds the dock if a lock follows an
// Escape while the button is down. A preview timer still pending finds both pressed_ and
// rubberBandActive_ false and returns.
void StatusDocking::reset()
{
    rubberBandActive_ = false;
    pressed_ = false;
    dragging_ = false;
    hidePreview();
}

void StatusDocking::hidePreview()
{
    animation_->stop();
    if (preview_) preview_->hide();
}

// Last row the docks can use. A visible status bar with its top at 780 gives 779; without one, a
// window 800 high gives 799.
int StatusDocking::bottomLine() const
{
    const auto* bar = window_->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (bar && bar->isVisibleTo(window_)) return bar->geometry().top() - 1;
    return window_->height() - 1;
}

// Takes the snapshot that plan and targetAt work from. It is made at the press, before the drag
// takes the status dock out of the layout and the others move.
void StatusDocking::capturePanelBounds()
{
    windowWidth_ = window_->width();
    const QList<QDockWidget*> tabbed = window_->tabifiedDockWidgets(statusDock_);
    const QRect statusBounds = globalRect(statusDock_, window_);
    for (Panel& panel : panels_) {
        panel.area = window_->dockWidgetArea(panel.dock);
        // The status dock itself, floating docks and closed ones are marked as not visible, which
        // makes plan leave them out.
        panel.visible = panel.dock != statusDock_ && !panel.dock->isFloating() && panel.dock->toggleViewAction()->isChecked();
        // Docks tabbed with the status dock share its room, so they take its bounds rather than
        // those of a page that may not be in front.
        panel.bounds = tabbed.contains(panel.dock) ? statusBounds : globalRect(panel.dock, window_);
    }
}

StatusDockPlacement StatusDocking::plan(Target target) const
{
    StatusDockPlacement placement;
    placement.bottom = target == FullWidthBand;
    const int bottom = bottomLine();
    // Half of the usable height, rounded up, but at most 200. With the bottom line at 299 the band
    // is 150 high and covers rows 150 to 299; at 799 it is cut from 400 to 200.
    const int band = std::min((bottom + 2) / 2, kMaxBandHeight);
    placement.preview = QRect(QPoint(0, bottom - band + 1), QPoint(windowWidth_ - 1, bottom));
    int left = 0;
    int right = 0;
    for (const Panel& panel : panels_) {
        if (!panel.visible || panel.area == Qt::NoDockWidgetArea) continue;
        Qt::DockWidgetArea area = panel.area;
        if (area == Qt::LeftDockWidgetArea) {
            // QRect::right() is the last column inside, hence the 1: a dock over columns 0 to 249
            // takes 250 pixels.
            left = std::max(left, panel.bounds.right() + 1);
        } else if (area == Qt::RightDockWidgetArea) {
            right = std::max(right, windowWidth_ - panel.bounds.left());
        } else if (area == Qt::BottomDockWidgetArea && isDevicesDock(panel.dock)) {
            // Docks found at the bottom make way for the status panel: the devices dock goes to
            // the left, the others to the right, each with at least its planned extent.
            area = Qt::LeftDockWidgetArea;
            left = std::max(left, kDevicesMinLeft);
        } else if (area == Qt::BottomDockWidgetArea) {
            area = Qt::RightDockWidgetArea;
            right = std::max(right, kOthersMinRight);
        }
        // A dock in the top area comes through unchanged and adds to neither extent.
        placement.dockAreas.emplace_back(panel.dock, area);
    }
    placement.leftExtent = left;
    placement.rightExtent = right;
    if (!placement.bottom) {
        const int separator = window_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, window_);
        // With a separator of 4, a left extent of 250 starts the preview at 254. In a window 1200
        // wide, a right extent of 300 ends it at 895.
        if (left > 0) placement.preview.setLeft(separator + left);
        if (right > 0) placement.preview.setRight(windowWidth_ - 1 - separator - right);
    }
    return placement;
}

StatusDocking::Target StatusDocking::targetAt(const QPoint& globalPoint) const
{
    const QPoint point = window_->mapFromGlobal(globalPoint);
    // The pointer may stray 12 pixels past either side and 24 below the window and still count as
    // inside.
    if (!window_->rect().adjusted(-12, 0, 12, 24).contains(point)) return NoTarget;
    const int bottom = bottomLine();
    // Tested first, as the lower rows would also pass the check for the middle band. With the
    // bottom line at 799, rows from 759 on mean full width and rows 679 to 758 the middle.
    if (point.y() >= bottom - kBandTolerance) return FullWidthBand;
    const QRect middle = plan(BandBetweenDocks).preview;
    if (point.y() >= bottom - kMiddleTolerance && point.x() >= middle.left() && point.x() <= middle.right())
        return BandBetweenDocks;
    return NoTarget;
}

// Requests made before the timer fires merge into one update, which then sees the rubber band as
// Qt left it after the event.
void StatusDocking::schedulePreviewUpdate()
{
    if (previewScheduled_) return;
    previewScheduled_ = true;
    QTimer::singleShot(0, this, &StatusDocking::updatePreviewNow);
}

void StatusDocking::updatePreviewNow()
{
    // Cleared before the early returns; otherwise no later update would ever be scheduled.
    previewScheduled_ = false;
    Target target = NoTarget;
    if (pressed_) {
        if (locked_) return;
        if (dragging_) target = targetAt(currentPos_);
    } else if (!rubberBandActive_ || locked_) {
        return;
    }
    QRubberBand* band = nullptr;
    for (QRubberBand* candidate : window_->findChildren<QRubberBand*>(QStringLiteral("qt_rubberband"))) {
        if (candidate->isVisible()) {
            band = candidate;
            break;
        }
    }
    // Taken from what is on screen, so the flag clears itself once Qt hides or deletes the band.
    rubberBandActive_ = band != nullptr;
    // A target of the status dock wins over Qt's band, which is shown only when there is no
    // target.
    if (target != NoTarget) {
        updatePreview(plan(target).preview);
    } else if (band) {
        const QRect rect = globalRect(band, window_);
        // A band more than 24 pixels away from the pointer is not followed.
        const QRect reach = rect.adjusted(-kRubberBandReach, -kRubberBandReach, kRubberBandReach, kRubberBandReach);
        if (reach.contains(window_->mapFromGlobal(currentPos_)))
            updatePreview(rect);
        else
            hidePreview();
    } else {
        hidePreview();
    }
    if (preview_ && preview_->isVisible()) preview_->raise();
}

void StatusDocking::updatePreview(const QRect& rect)
{
    if (!preview_) return;
    QRect end = rect.adjusted(4, 4, -4, -4);
    end.moveTopLeft(window_->mapToGlobal(end.topLeft()));
    // The preview is at this place or on its way there; starting again on each mouse move would
    // keep it from arriving.
    if (preview_->isVisible() && animation_->endValue().toRect() == end) return;
    animation_->stop();
    // A new preview grows upwards: its top starts 16 pixels low with the bottom in place. A
    // visible one glides on from where it is, even out of a running animation.
    QRect start = end;
    if (preview_->isVisible())
        start = preview_->geometry();
    else
        start.setTop(end.top() + 16);
    preview_->setGeometry(start);
    preview_->show();
    preview_->raise();
    animation_->setStartValue(start);
    animation_->setEndValue(end);
    animation_->start();
}

// The filter can see one press twice, on the title and then on the dock it is passed up to, so
// both are accepted. A press in the body of the dock fails the test against the title's rectangle.
bool StatusDocking::isTitlePress(QObject* watched, const QPoint& globalPos, QDockWidget** dock) const
{
    for (const Panel& panel : panels_) {
        if (watched != panel.title && watched != panel.dock) continue;
        if (!panel.title->rect().contains(panel.title->mapFromGlobal(globalPos))) return false;
        *dock = panel.dock;
        return true;
    }
    return false;
}

bool StatusDocking::handlePress(QObject* watched, QMouseEvent* event)
{
    const QPoint globalPos = event->globalPosition().toPoint();
    QDockWidget* dock = nullptr;
    if (!isTitlePress(watched, globalPos, &dock)) return false;
    // Swallowing the press keeps Qt from starting a drag on a locked dock.
    if (locked_) return true;
    pressedDock_ = dock;
    // Drags of the other docks are left to Qt and followed only through its rubber band.
    if (dock != statusDock_) return false;
    // When the same press comes again through the dock, the first snapshot is kept.
    if (!pressed_) capturePanelBounds();
    pressPos_ = globalPos;
    currentPos_ = globalPos;
    pressed_ = true;
    return false;
}

void StatusDocking::handleMove(QMouseEvent* event)
{
    // A move without the left button means that the drag ended without its release being seen
    // here.
    if (!(event->buttons() & Qt::LeftButton)) {
        if (pressed_) reset();
        return;
    }
    currentPos_ = event->globalPosition().toPoint();
    if (rubberBandActive_) schedulePreviewUpdate();
    if (!pressed_) return;
    // Once set, this stays set even if the pointer comes back to where it was pressed.
    if ((currentPos_ - pressPos_).manhattanLength() >= QApplication::startDragDistance()) dragging_ = true;
    if (dragging_) schedulePreviewUpdate();
}

void StatusDocking::handleRelease(QMouseEvent* event)
{
    pressedDock_ = nullptr;
    if (!pressed_) {
        reset();
        return;
    }
    const Target target = dragging_ ? targetAt(event->globalPosition().toPoint()) : NoTarget;
    // Worked out before reset, which clears the drag state that the target depends on.
    const StatusDockPlacement placement = plan(target);
    reset();
    if (target == NoTarget) return;
    // The filter sees the release before Qt does. The delay lets Qt finish its own drop first,
    // which could otherwise move the dock after it was placed. The lock may have changed by then,
    // so it is checked again.
    QTimer::singleShot(0, this, [this, placement] {
        if (!locked_ && apply_) apply_(placement);
    });
}

void StatusDocking::followRubberBand(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->objectName() != QLatin1String("qt_rubberband") || !window_->isAncestorOf(widget)) return;
    if (event->type() == QEvent::Show) {
        // The band is made transparent instead of hidden, because updatePreviewNow looks for a
        // visible band and reads its geometry. The widget owns the effect.
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0);
        widget->setGraphicsEffect(effect);
        rubberBandActive_ = true;
    }
    schedulePreviewUpdate();
}

bool StatusDocking::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The one case that can return true; all other events go on to their receivers.
        return mouse->button() == Qt::LeftButton && handlePress(watched, mouse);
    }
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove:
        handleMove(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) handleRelease(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) reset();
        break;
    // The release may now go to another program, so the drag is given up.
    case QEvent::ApplicationDeactivate:
        reset();
        break;
    case QEvent::Show:
    case QEvent::Hide:
        followRubberBand(watched, event);
        break;
    case QEvent::Move:
    case QEvent::Resize:
        followRubberBand(watched, event);
        // The targets depend on the size of the window, so a change in mid-drag needs a new
        // preview.
        if ((dragging_ || rubberBandActive_) && (watched == window_ || watched == window_->centralWidget()))
            schedulePreviewUpdate();
        break;
    default:
        break;
    }
    return false;
}

} // namespace mirast::desktop
