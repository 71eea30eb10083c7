#include "desktop/mainwindow/side_panel_yield.h"

#include "desktop/mainwindow/layout_geometry_observer.h"

#include <QDockWidget>
#include <QEvent>
#include <QMainWindow>
#include <QStyle>

#include <algorithm>

namespace mirast::desktop {
namespace {

// A panel comes back only with this much room to spare beside it, so that a
// panel a little wider on its return is not sent away again at once.
constexpr int kComeBackMargin = 24;

bool sideArea(Qt::DockWidgetArea area)
{
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

} // namespace

SidePanelYield::SidePanelYield(QMainWindow* window, QWidget* page, std::vector<QDockWidget*> docks,
                               std::function<int()> spareWidth)
    : QObject(page), window_(window), page_(page), spareWidth_(std::move(spareWidth))
{
    observer_ = new LayoutGeometryObserver(this, {}, [this] { check(); });
    // The page's own fit reports a changed table; the page and the window
    // coming into view or changing size may change nothing inside it.
    page->installEventFilter(this);
    window->installEventFilter(this);
    for (QDockWidget* dock : docks) {
        docks_.emplace_back(dock);
        connect(dock, &QDockWidget::visibilityChanged, this, [this, dock] {
            if (!changing_)
                drop(dock);
        });
        connect(dock, &QDockWidget::dockLocationChanged, this, [this, dock] {
            if (!changing_)
                drop(dock);
        });
    }
}

void SidePanelYield::schedule()
{
    observer_->schedule();
}

bool SidePanelYield::hasYielded(const QDockWidget* dock) const
{
    return std::any_of(yielded_.begin(), yielded_.end(), [dock](const Yielded& entry) { return entry.dock == dock; });
}

void SidePanelYield::drop(const QDockWidget* dock)
{
    // Shown or moved by the user while the page is in front: it stays his
    // until the page is left.
    if (hasYielded(dock))
        kept_.emplace_back(const_cast<QDockWidget*>(dock));
    yielded_.erase(std::remove_if(yielded_.begin(), yielded_.end(),
                                  [dock](const Yielded& entry) { return !entry.dock || entry.dock == dock; }),
                   yielded_.end());
}

void SidePanelYield::forget()
{
    yielded_.clear();
}

void SidePanelYield::bringBack()
{
    while (!yielded_.empty()) {
        const QPointer<QDockWidget> dock = yielded_.back().dock;
        yielded_.pop_back();
        if (dock)
            setShown(dock, true);
    }
}

void SidePanelYield::setShown(QDockWidget* dock, bool shown)
{
    changing_ = true;
    dock->setVisible(shown);
    changing_ = false;
}

// A panel sharing its side with another visible panel, as a tab or split,
// would leave that one in place and give the page nothing.
bool SidePanelYield::canYield(const QDockWidget* dock) const
{
    if (!dock || !dock->isVisible() || dock->isFloating()
        || std::find(kept_.begin(), kept_.end(), dock) != kept_.end())
        return false;
    const Qt::DockWidgetArea area = window_->dockWidgetArea(const_cast<QDockWidget*>(dock));
    if (!sideArea(area))
        return false;
    for (QDockWidget* other : window_->findChildren<QDockWidget*>()) {
        if (other != dock && other->isVisible() && !other->isFloating() && window_->dockWidgetArea(other) == area)
            return false;
    }
    return true;
}

void SidePanelYield::check()
{
    if (!window_ || !page_ || !window_->isVisible() || window_->isMinimized() || !page_->isVisible())
        return;
    const int spare = spareWidth_();
    if (spare < 0) {
        for (const QPointer<QDockWidget>& dock : docks_) {
            if (canYield(dock)) {
                yielded_.push_back({dock, window_->width()});
                setShown(dock, false);
                return;
            }
        }
        return;
    }
    if (yielded_.empty())
        return;
    const Yielded& last = yielded_.back();
    if (!last.dock) {
        yielded_.pop_back();
        return;
    }
    const int separator = window_->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, window_);
    if (window_->width() > last.windowWidth && spare >= last.dock->width() + separator + kComeBackMargin) {
        const QPointer<QDockWidget> dock = last.dock;
        yielded_.pop_back();
        setShown(dock, true);
    }
}

bool SidePanelYield::eventFilter(QObject* watched, QEvent* event)
{
    // A window that hides or is minimised takes the page with it and keeps
    // its arrangement; only another page coming in front brings the panels back.
    if (watched == page_ && event->type() == QEvent::Hide && !event->spontaneous() && window_
        && window_->isVisible()) {
        bringBack();
        kept_.clear();
    }
    else if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
        schedule();
    return QObject::eventFilter(watched, event);
}

} // namespace mirast::desktop
