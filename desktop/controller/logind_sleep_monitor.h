#pragma once

#include "desktop/controller/system_power_events.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace mirast::desktop {

// Sleep and resume as systemd-logind announces them on the system bus
// (PrepareForSleep), with its "delay" inhibitor to hold a suspend off.
// Without a bus or without logind it stays silent and says so once in the
// application's log; the program runs on regardless.
class LogindSleepMonitor : public SystemPowerEvents {
    Q_OBJECT

public:
    explicit LogindSleepMonitor(QObject* parent = nullptr);
    // On another bus than the system bus, as tests use a private one.
    LogindSleepMonitor(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindSleepMonitor() override;

    // Whether the announcements can arrive at all.
    bool available() const { return available_; }
    void setSleepDelayed(bool delayed) override;
    bool sleepDelayed() const override { return inhibitor_.isValid(); }

private:
    Q_SLOT void onPrepareForSleep(bool sleeping);
    void subscribe();
    void noteUnavailable(const QString& why);

    QDBusConnection bus_;
    QDBusUnixFileDescriptor inhibitor_;
    bool available_ = false;
    bool reportedUnavailable_ = false;
};

} // namespace mirast::desktop
