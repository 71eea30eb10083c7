/*
 * Filters the events of the watched widgets and passes geometry changes to schedule, which starts
 * a zero-delay timer unless one is pending.
 */
#include "desktop/mainwindow/layout_geometry_observer.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace mirast::desktop {

LayoutGeometryObserver::LayoutGeometryObserver(QObject* parent, std::initializer_list<QWidget*> widgets,
                                               std::function<void()> callback)
    : QObject(parent), callback_(std::move(callback))
{
    for (QWidget* widget : widgets)
        watch(widget);
}

void LayoutGeometryObserver::watch(QWidget* widget)
{
    if (widget)
        widget->installEventFilter(this);
}

void LayoutGeometryObserver::schedule()
{
    if (pending_)
        return;
    pending_ = true;
    // The flag is cleared first so that changes made by the callback can schedule another run.
    // With this object as context, the timer dies with the observer.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (callback_)
            callback_();
    });
}

bool LayoutGeometryObserver::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::LayoutRequest:
        schedule();
        break;
    default:
        break;
    }
    // Events are only observed; the base class lets them through.
    return QObject::eventFilter(watched, event);
}

} // namespace mirast::desktop
