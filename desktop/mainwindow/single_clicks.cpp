#include "desktop/mainwindow/single_clicks.h"

#include <QAbstractButton>
#include <QEvent>

#include <utility>

namespace mirast::desktop {

SingleClicks::SingleClicks(QAbstractButton* button) : QObject(button)
{
    button->installEventFilter(this);
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (!std::exchange(secondOfDouble_, false))
            emit clicked();
    });
}

bool SingleClicks::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        secondOfDouble_ = true;
        break;
    // A press of its own, or a key, starts a click of its own.
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        secondOfDouble_ = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mirast::desktop
