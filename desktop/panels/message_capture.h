#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>

namespace mirast::desktop {

class Controller;

// Routes the controller's messages to one receiver for as long as this
// object lives, so that a panel's status line shows exactly what a single
// operation reported, and nothing of what others report later.
class MessageCapture {
public:
    MessageCapture(Controller& controller, std::function<void(const QString&)> receiver);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

private:
    QMetaObject::Connection connection_;
};

} // namespace mirast::desktop
