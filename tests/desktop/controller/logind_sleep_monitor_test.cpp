/*
 * Checks the monitor against a fake login1 service on a message bus the test starts itself, so the
 * host's own services play no part. PrivateBus launches the daemon and opens named connections to
 * it; FakeLogind answers Inhibit over one of them while the monitor listens on another. The
 * inhibitor is a pipe, so its release shows up as end-of-file on the end the fake keeps. Signals
 * and descriptor releases arrive asynchronously, so the tests wait for them with eventually().
 */
#include "desktop/controller/logind_sleep_monitor.h"

#include "controller_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace mirast::desktop::testing {
namespace {

// A stand-in for logind's manager object: hands out the read end of a pipe
// as the inhibitor and keeps the write end, so the test sees when the
// monitor lets go (the pipe then reads end-of-file).
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override { closeHeld(); }

    QStringList lastInhibit;
    // The read end of the newest pipe, or -1 when there is none.
    int held = -1; // our end of the handed-out pipe

    // Never blocks: poll has a zero timeout, and read runs only after poll reports something. A
    // read of 0 bytes means that no copy of the write end is left open. While held is -1, poll
    // ignores the entry and the answer is false.
    bool inhibitorReleased() const
    {
        pollfd p{held, POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) && ::read(held, &byte, 1) == 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        lastInhibit = {what, who, why, mode};
        // A second call drops the earlier pipe, so only the latest inhibitor is watched.
        closeHeld();
        int ends[2];
        // O_CLOEXEC keeps child processes from inheriting a write end, which would hold off
        // end-of-file.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        held = ends[0];
        // Once the original is closed, only the handed-out copies keep the pipe open; leaving it
        // open here would prevent end-of-file for good.
        QDBusUnixFileDescriptor handed(ends[1]); // duplicates it
        ::close(ends[1]);
        return handed;
    }

private:
    void closeHeld()
    {
        if (held >= 0)
            ::close(held);
        held = -1;
    }
};

// A private session bus of our own, stopped at the end of the test.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // With --nofork the daemon stays our direct child, so kill() reaches it; its address comes
        // on standard output, which readLine() reads.
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted())
            return;
        // Also stops waiting if the daemon exits early; the line read is then empty and running()
        // reports false.
        eventually([&] { return process_.canReadLine() || process_.state() != QProcess::Running; });
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections in a process-wide table by name, so they are removed explicitly,
        // before their daemon goes away.
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        process_.kill();
        process_.waitForFinished();
    }

    bool running() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name)
    {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess process_;
    QString address_;
    QStringList names_;
};

TEST(LogindSleepMonitor, FollowsPrepareForSleepAndHoldsADelayInhibitor)
{
    PrivateBus bus;
    if (!bus.running())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection service = bus.connect(QStringLiteral("fake-logind"));
    ASSERT_TRUE(service.isConnected());
    // Served from a thread of its own, since the monitor's call blocks.
    QThread serving;
    FakeLogind logind;
    logind.moveToThread(&serving);
    serving.start();
    // Runs on early returns from ASSERT too. Declared after the thread and the fake, it stops the
    // thread before either is destroyed.
    const auto stop = qScopeGuard([&] {
        serving.quit();
        serving.wait();
    });
    // The object is exported before the name is claimed, so whoever sees the name can already call
    // it.
    ASSERT_TRUE(
        service.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));

    LogindSleepMonitor monitor(bus.connect(QStringLiteral("monitor")));
    ASSERT_TRUE(monitor.available());
    QSignalSpy sleeps(&monitor, &SystemPowerEvents::sleepAnnounced);
    QSignalSpy wakes(&monitor, &SystemPowerEvents::wakeAnnounced);

    monitor.setSleepDelayed(true);
    EXPECT_TRUE(monitor.sleepDelayed());
    // Written on the serving thread, but read only after the blocking call has returned. value()
    // gives an empty string if no call arrived, so the check fails without an out-of-range access.
    EXPECT_EQ(logind.lastInhibit.value(0), QStringLiteral("sleep"));
    EXPECT_EQ(logind.lastInhibit.value(3), QStringLiteral("delay"));
    EXPECT_FALSE(logind.inhibitorReleased());

    // Sent from the connection that owns the login1 name; the boolean alone decides between sleep
    // (true) and wake (false).
    const auto announce = [&](bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        service.send(signal);
    };
    announce(true);
    ASSERT_TRUE(eventually([&] { return sleeps.count() == 1; }));
    EXPECT_EQ(wakes.count(), 0);

    monitor.setSleepDelayed(false);
    EXPECT_FALSE(monitor.sleepDelayed());
    // The bus and the serving thread may hold their copies of the descriptor
    // a moment longer than the monitor holds its own.
    EXPECT_TRUE(eventually([&] { return logind.inhibitorReleased(); }));

    announce(false);
    ASSERT_TRUE(eventually([&] { return wakes.count() == 1; }));
    EXPECT_EQ(sleeps.count(), 1);
}

// Covers a working bus on which nobody owns the login1 name, then a connection name that was never
// opened. In both, sleepDelayed() must stay false after a request, since it reports an inhibitor
// actually held. Without a daemon only the second half runs.
TEST(LogindSleepMonitor, WithoutLogindOrWithoutABusItStaysQuiet)
{
    PrivateBus bus;
    if (bus.running()) {
        LogindSleepMonitor monitor(bus.connect(QStringLiteral("lonely")));
        EXPECT_FALSE(monitor.available());
        monitor.setSleepDelayed(true);
        EXPECT_FALSE(monitor.sleepDelayed());
    }
    LogindSleepMonitor unconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_FALSE(unconnected.available());
    unconnected.setSleepDelayed(true);
    EXPECT_FALSE(unconnected.sleepDelayed());
}

} // namespace
} // namespace mirast::desktop::testing

#include "logind_sleep_monitor_test.moc"
