/*
 * Asks logind over the system bus for a lock that blocks idle handling and sleep, and returns it
 * as a file descriptor. The result is empty when logind cannot be reached, and an exception is
 * thrown when it answers with a refusal or without a usable lock. The lock holds while the
 * descriptor stays open, so the caller owns it and releases the lock by closing it.
 */
#include "desktop/controller/logind_sleep_inhibitor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace mirast::desktop {

namespace {

// Errors that mean "no logind here" rather than "logind said no".
bool logindUnreachable(QDBusError::ErrorType type)
{
    switch (type) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
        return true;
    // Other errors, such as denied access, count as a refusal and make inhibit() throw.
    default:
        return false;
    }
}

} // namespace

std::optional<int> LogindSleepInhibitor::inhibit()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle:sleep") << QStringLiteral("MirastMeasurement")
         << QStringLiteral("MIRAST acquisition task") << QStringLiteral("block");
    // Blocks the calling thread for up to 5 seconds; an answer that never comes is treated as no
    // logind.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (logindUnreachable(error.type()))
            return std::nullopt;
        throw std::runtime_error("Inhibit failed: " + error.message().toStdString());
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.isEmpty() || !arguments.front().canConvert<QDBusUnixFileDescriptor>())
        throw std::runtime_error("Inhibit failed: no lock in the answer");
    const QDBusUnixFileDescriptor lock = arguments.front().value<QDBusUnixFileDescriptor>();
    // The message owns its descriptor; the lock must outlive it.
    const int fd = lock.isValid() ? ::dup(lock.fileDescriptor()) : -1;
    // Covers both an invalid descriptor in the reply and a failed dup, for instance when the
    // process has no descriptors left.
    if (fd < 0)
        throw std::runtime_error("Inhibit failed: no lock in the answer");
    return fd;
}

} // namespace mirast::desktop
