#pragma once

#include <QObject>

namespace mirast::desktop {

// The operating system's announcements around a suspend, and a way to hold
// the suspend off briefly while work must still end cleanly.
class SystemPowerEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True holds the next suspend back until false; where that is not
    // possible it does nothing.
    virtual void setSleepDelayed(bool delayed) = 0;
    virtual bool sleepDelayed() const = 0;

signals:
    void sleepAnnounced();
    void wakeAnnounced();
};

} // namespace mirast::desktop
