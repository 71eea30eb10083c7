/*
 * The call is queued even on the receiver's own thread, and dropped if the receiver is destroyed
 * first.
 */
#include "desktop/controller/hand_back.h"

#include <QMetaObject>
#include <QObject>

namespace mirast::desktop {

void handBack(QObject* receiver, std::function<void()> call)
{
    QMetaObject::invokeMethod(
        receiver, [call = std::move(call)] { call(); }, Qt::QueuedConnection);
}

} // namespace mirast::desktop
