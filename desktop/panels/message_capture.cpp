/*
 * Signal connection held as a guard: construction connects, destruction disconnects.
 */
#include "desktop/panels/message_capture.h"

#include "desktop/controller/controller.h"

namespace mirast::desktop {

MessageCapture::MessageCapture(Controller& controller, std::function<void(const QString&)> receiver)
    : connection_(QObject::connect(&controller, &Controller::message,
                                   [receiver = std::move(receiver)](const QString& text) { receiver(text); }))
{
}

// The lambda was connected without a context object, so it would otherwise outlive this guard.
MessageCapture::~MessageCapture() { QObject::disconnect(connection_); }

} // namespace mirast::desktop
