/*
 * Turns logind's PrepareForSleep signal into the sleep and wake signals of the base class, and
 * holds a delay lock on request. The constructor subscribes once, and its success decides whether
 * setSleepDelayed asks for a lock at all. The lock is the descriptor kept in inhibitor_: while it
 * is valid, sleep is being delayed.
 */
#include "desktop/controller/logind_sleep_monitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>

namespace mirast::desktop {

namespace {

Q_LOGGING_CATEGORY(powerLog, "mirast.power")

const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kManager = "org.freedesktop.login1.Manager";
// The lock request blocks the calling thread, so this bounds how long it can stall.
constexpr int kInhibitTimeoutMs = 2000;

} // namespace

LogindSleepMonitor::LogindSleepMonitor(QObject* parent) : LogindSleepMonitor(QDBusConnection::systemBus(), parent) {}

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus, QObject* parent)
    : SystemPowerEvents(parent), bus_(std::move(bus))
{
    subscribe();
}

LogindSleepMonitor::~LogindSleepMonitor() = default;

void LogindSleepMonitor::subscribe()
{
    if (!bus_.isConnected()) {
        noteUnavailable(QStringLiteral("no system bus"));
        return;
    }
    const QDBusConnectionInterface* names = bus_.interface();
    if (!names || !names->isServiceRegistered(QString::fromLatin1(kService)).value()) {
        noteUnavailable(QStringLiteral("logind is not running"));
        return;
    }
    // The slot is matched by its text at run time, so renaming it or changing its parameter would
    // break the subscription without a compile error.
    available_ = bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kManager),
                              QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!available_)
        noteUnavailable(bus_.lastError().message());
}

void LogindSleepMonitor::noteUnavailable(const QString& why)
{
    if (reportedUnavailable_)
        return;
    reportedUnavailable_ = true;
    qCInfo(powerLog).noquote() << "System sleep and wake are not observed:" << why;
}

void LogindSleepMonitor::onPrepareForSleep(bool sleeping)
{
    // logind sends true before the system sleeps and false after it has resumed.
    if (sleeping)
        emit sleepAnnounced();
    else
        emit wakeAnnounced();
}

void LogindSleepMonitor::setSleepDelayed(bool delayed)
{
    // Releasing comes before the availability test and is harmless when no lock is held.
    if (!delayed) {
        // Closing our copy of the descriptor is what lets logind go on.
        inhibitor_ = QDBusUnixFileDescriptor();
        return;
    }
    // A second request keeps the lock already held instead of taking another.
    if (inhibitor_.isValid() || !available_)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kManager), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("MIRAST Measurement")
         << QStringLiteral("An acquisition task ends its recording") << QStringLiteral("delay");
    // On failure inhibitor_ stays invalid, so sleepDelayed() tells the truth and a later request
    // tries again. A delay lock only postpones sleep, up to logind's own time limit.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, kInhibitTimeoutMs);
    if (reply.isValid())
        inhibitor_ = reply.value();
    else
        qCWarning(powerLog).noquote() << "Could not delay system sleep:" << reply.error().message();
}

} // namespace mirast::desktop
