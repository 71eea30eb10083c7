/*
 * Lays two thin strips over the seams between a main window's docks and its central widget and
 * turns drags on them into resizeDocks calls. An observer calls updateGeometryInWindow after
 * geometry changes, which works out the gap in window coordinates and shows or hides the strip. A
 * press stores the pointer position and the dock size, each move derives the new size from those
 * stored values, and the release ends the drag. While dragging_ is set, a gap that vanishes does
 * not hide the strip.
 */
#include "desktop/mainwindow/dock_resize_handle.h"

#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace mirast::desktop {
namespace {

// Global positions can be fractional under display scaling; the nearest whole pixel is taken, so
// 100.6 becomes 101.
int roundedGlobal(double value)
{
    return static_cast<int>(std::lround(value));
}

// mapTo requires the window to be an ancestor of the widget, which holds for its central widget
// and its docks.
QRect rectInWindow(const QMainWindow& window, const QWidget& widget)
{
    return QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size());
}

void fillHandle(QPainter& painter, const QWidget& handle)
{
    painter.fillRect(handle.rect(), QColor(isDarkTheme() ? "#111317" : "#f2f5fa"));
}

} // namespace

SideDockResizeHandle::SideDockResizeHandle(QMainWindow* window, QDockWidget* dock)
    : QWidget(window), window_(window), dock_(dock)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::SizeHorCursor);
    // An explicitly hidden child does not appear along with its parent, so the strip stays away
    // until the first update has found a gap.
    hide();
    // The dock's own signals below cover changes of area and floating state. They go through
    // schedule like the geometry events, so a burst of both still ends in one update.
    observer_ = new LayoutGeometryObserver(this, {window, window->centralWidget(), dock},
                                           [this] { updateGeometryInWindow(); });
    connect(dock, &QDockWidget::dockLocationChanged, observer_, &LayoutGeometryObserver::schedule);
    connect(dock, &QDockWidget::visibilityChanged, observer_, &LayoutGeometryObserver::schedule);
    connect(dock, &QDockWidget::topLevelChanged, observer_, &LayoutGeometryObserver::schedule);
}

void SideDockResizeHandle::updateGeometryInWindow()
{
    QWidget* central = window_->centralWidget();
    if (!window_->isVisible() || !central || !dock_ || !dock_->isVisible() || dock_->isFloating())
        return placeOrHide(QRect());
    const QRect centre = rectInWindow(*window_, *central);
    const QRect side = rectInWindow(*window_, *dock_);
    const Qt::DockWidgetArea area = window_->dockWidgetArea(dock_);
    // QRect::right() and bottom() are inclusive, hence the +1 and -1. With the centre ending at x
    // 799 and a right dock starting at 806, the gap runs from 800 to 805 and is 6 pixels wide. For
    // a dock in the top or bottom area the gap stays null, which hides the strip.
    QRect gap;
    if (area == Qt::RightDockWidgetArea)
        gap = QRect(QPoint(centre.right() + 1, side.top()), QPoint(side.left() - 1, side.bottom()));
    else if (area == Qt::LeftDockWidgetArea)
        gap = QRect(QPoint(side.right() + 1, side.top()), QPoint(centre.left() - 1, side.bottom()));
    // Widgets that touch give a width of 0. A wide gap means that something else, such as another
    // dock, may lie between the two.
    placeOrHide(gap.width() >= 1 && gap.width() <= 16 ? gap : QRect());
}

void SideDockResizeHandle::placeOrHide(const QRect& gap)
{
    if (gap.isValid()) {
        setGeometry(gap);
        // The strip is a sibling of the widgets around it and must be on top to receive the mouse.
        raise();
        show();
        update();
        return;
    }
    // Hiding a widget takes away its mouse grab, which would cut the drag off before the release
    // arrives.
    if (dragging_)
        return;
    hide();
}

void SideDockResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dock_)
        return QWidget::mousePressEvent(event);
    // The strip moves along with the seam during the drag, so positions local to it would shift
    // under the pointer; global ones do not.
    xAtPress_ = roundedGlobal(event->globalPosition().x());
    widthAtPress_ = dock_->width();
    areaAtPress_ = window_->dockWidgetArea(dock_);
    dragging_ = true;
    event->accept();
    update();
}

void SideDockResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton) || !dock_)
        return QWidget::mouseMoveEvent(event);
    const int x = roundedGlobal(event->globalPosition().x());
    // A left dock grows as the pointer moves right, a right dock as it moves left. A right dock
    // 300 wide, pressed at x 1000 and dragged to 980, gets 320; a left dock gets 280 from the same
    // move.
    const int delta = areaAtPress_ == Qt::LeftDockWidgetArea ? x - xAtPress_ : xAtPress_ - x;
    // resizeDocks accepts only sizes above zero, so dragging past the dock's far edge asks for 1.
    window_->resizeDocks({dock_.data()}, {std::max(1, widthAtPress_ + delta)}, Qt::Horizontal);
    // Follows the seam at once instead of waiting for the observer's next event-loop turn.
    updateGeometryInWindow();
    event->accept();
}

void SideDockResizeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
    update();
}

void SideDockResizeHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillHandle(painter, *this);
    // WA_Hover repaints the strip when the pointer enters or leaves, which keeps this highlight
    // current. During a drag it stays lit even if the pointer runs ahead of the strip.
    const bool lit = underMouse() || dragging_;
    QColor color;
    if (isDarkTheme())
        color = QColor(lit ? "#f59e0b" : "#4b5563");
    else
        color = QColor(lit ? "#8ca3c4" : "#aebed2");
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(width() / 2.0 - 1, height() / 2.0 - 16, 2, 32), 1, 1);
}

StatusDockResizeHandle::StatusDockResizeHandle(QMainWindow* window, QDockWidget* dock,
                                               std::array<QWidget*, 4> references)
    : QWidget(window), window_(window), dock_(dock)
{
    for (std::size_t i = 0; i < references.size(); ++i)
        references_[i] = references[i];
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::SizeVerCursor);
    hide();
    observer_ = new LayoutGeometryObserver(this, {window->centralWidget(), dock}, [this] { updateGeometryInWindow(); });
    // Showing, hiding or moving a reference can change where the grip belongs although the gap
    // stays the same. A null reference is skipped by watch.
    for (QWidget* reference : references)
        observer_->watch(reference);
    connect(dock, &QDockWidget::dockLocationChanged, observer_, &LayoutGeometryObserver::schedule);
    connect(dock, &QDockWidget::visibilityChanged, observer_, &LayoutGeometryObserver::schedule);
    connect(dock, &QDockWidget::topLevelChanged, observer_, &LayoutGeometryObserver::schedule);
}

void StatusDockResizeHandle::updateGeometryInWindow()
{
    QWidget* central = window_->centralWidget();
    QRect gap;
    if (window_->isVisible() && central && dock_ && dock_->isVisible() && !dock_->isFloating()
        && window_->dockWidgetArea(dock_) == Qt::BottomDockWidgetArea) {
        const QRect centre = rectInWindow(*window_, *central);
        const QRect bottom = rectInWindow(*window_, *dock_);
        // Spans the dock's full width, from just below the centre to just above the dock. Unlike
        // the side strip, this one has no upper limit on its thickness.
        gap = QRect(QPoint(bottom.left(), centre.bottom() + 1), QPoint(bottom.right(), bottom.top() - 1));
    }
    if (gap.isValid() && gap.height() >= 1) {
        setGeometry(gap);
        raise();
        show();
        update();
    } else if (!dragging_) {
        hide();
    }
}

void StatusDockResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dock_)
        return QWidget::mousePressEvent(event);
    yAtPress_ = roundedGlobal(event->globalPosition().y());
    heightAtPress_ = dock_->height();
    dragging_ = true;
    event->accept();
    update();
}

void StatusDockResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton) || !dock_)
        return QWidget::mouseMoveEvent(event);
    const int y = roundedGlobal(event->globalPosition().y());
    // The dock lies below the strip, so moving up enlarges it: a height of 150 pressed at y 700
    // and dragged to 680 becomes 170.
    window_->resizeDocks({dock_.data()}, {std::max(1, heightAtPress_ + (yAtPress_ - y))}, Qt::Vertical);
    updateGeometryInWindow();
    event->accept();
}

void StatusDockResizeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
    update();
}

void StatusDockResizeHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillHandle(painter, *this);
    // The first visible reference wins. One that was destroyed reads as null through its QPointer,
    // and the central widget serves when none is visible.
    const QWidget* reference = window_->centralWidget();
    for (const QPointer<QWidget>& candidate : references_) {
        if (candidate && candidate->isVisible()) {
            reference = candidate;
            break;
        }
    }
    if (reference)
        paintVerticalResizeGrip(painter, *this, *reference, underMouse() || dragging_);
}

} // namespace mirast::desktop
