#pragma once

#include <QApplication>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace mirast::testing {

// Turns the mouse wheel by `notches` (positive: away from the user) over the
// middle of `widget` as the window system does: a spontaneous event to the
// innermost widget there (a spin box's line edit, say), which the
// application hands on to the parents as long as the receivers ignore it.
inline void turnWheel(QWidget* widget, int notches)
{
    const QPoint middle = widget->rect().center();
    QWidget* target = widget->childAt(middle);
    if (!target)
        target = widget;
    const QPointF local(target->mapFrom(widget, middle));
    QWheelEvent event(local, QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Not sendEvent, which would mark the event as the program's own.
    QApplication::instance()->notify(target, &event);
}

} // namespace mirast::testing
