#include "device_bench.h"

#include "desktop/foundation/i18n.h"

#include <optional>

namespace mirast::desktop::testing {
namespace {

using std::chrono::seconds;

// Emulated devices on pseudo-terminals, scanned and opened on a connection
// clock the test moves: each scan is harvested at a whole second, and a try
// is stamped with the second it was made at.
class ConnectionRetries : public ControllerTest {
protected:
    ConnectionRetries()
    {
        bench_.stampOpenings([this] { return now_.load(); });
    }

    std::unique_ptr<Controller> controller()
    {
        auto controller = bench_.controller();
        controller->setConnectionClock([this] { return now_.load(); });
        // A silent device's time-out comes after a few readings.
        controller->setDeviceClock(bench_.hurriedClock());
        return controller;
    }

    template <typename Condition> bool ticksUntil(Controller& controller, Condition condition)
    {
        return eventually([&] {
            controller.autoConnectTqx500();
            return condition();
        });
    }

    // A scan taken and harvested at `second`, and the openings it started ended.
    void scanAt(Controller& controller, int second)
    {
        now_ = start_ + seconds(second);
        const int target = bench_.scans() + 2;
        ASSERT_TRUE(ticksUntil(controller, [&] { return bench_.scans() >= target; }));
        ASSERT_TRUE(eventually([&] { return !controller.connectionAttemptRunning(); }));
    }

    std::vector<long> triedAt(const std::string& port) const
    {
        std::vector<long> times;
        for (const auto time : bench_.openings(port))
            if (time >= start_)
                times.push_back(std::chrono::duration_cast<seconds>(time - start_).count());
        return times;
    }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::atomic<std::chrono::steady_clock::time_point> now_{start_ - seconds(100)};
    DeviceBench bench_;
};

// A device lost during a preview is back on its port at once but answers
// only a while later: it stays a lost device, tried at 0, 2, 6, 14 and 30 s,
// its first failure told once as a notice naming it, until it answers.
TEST_F(ConnectionRetries, ALostDeviceIsRetriedAtTheBackOffUntilItAnswers)
{
    const tqx500::SerialEndpoint device = bench_.plugUnderName("TQX500-A-", "A");
    auto controller = this->controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    const auto line = controller->hardwareContexts().front().lineLost;
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually([&] { return bench_.emulator(device)->samplesSent() > 0; }));

    now_ = start_;
    bench_.replug(device);
    bench_.emulator(device)->setAnswering(false);
    ASSERT_TRUE(eventually([&] { return !controller->snapshot().running && line->load(); }));
    controller->poll();
    Messages messages(*controller);
    Messages failures(*controller, &Controller::failure);
    for (int second = 0; second <= 40; ++second) {
        // It answers from now on. Put on a fresh line between two tries, so
        // that no answer the silent device owed is still awaited there.
        if (second == 20)
            bench_.replug(device);
        ASSERT_NO_FATAL_FAILURE(scanAt(*controller, second));
        if (controller->hardwareMode() && !controller->hardwareContexts().front().lineLost->load())
            break;
    }
    EXPECT_EQ(triedAt(device.port), (std::vector<long>{0, 2, 6, 14, 30}));
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{device.port});
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), 1U);
    const std::vector<QString> texts = messages.all();
    const QString named = uiText("TQX500（%1）：%2").arg(uiText("%1 · SN %2").arg(QString::fromStdString(device.port), "A"), QString());
    const auto told =
        std::count_if(texts.begin(), texts.end(), [&](const QString& text) { return text.startsWith(named); });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(failures.all().empty());
}

// A device whose line hangs up at every opening, a listed port found gone
// at every opening, or a port that leaves the list for a scan or two at
// every opening, is no failure each time: it is tried at the back-off (the
// first leave tried again as soon as a later scan lists it), told once by
// name and kept until seen, and connected at the next try once it stays.
// The wait for a device is told once, however often the port comes and goes.
TEST_F(ConnectionRetries, ADeviceThatLeavesAtEveryOpeningIsTriedAtTheBackOffAndToldOnce)
{
    struct Case {
        const char* name;
        bool hangsUp;   // its line hangs up at the opening's first command
        int awayScans;  // the scans after each opening that miss its port
        bool beside;    // a device that answers is plugged in beside it
    };
    const Case cases[] = {
        {"hangs up at every opening", true, 0, false},
        {"port gone at every opening", false, 0, false},
        {"port leaves the list for a scan at every opening", true, 1, false},
        {"port leaves the list for two scans at every opening", true, 2, false},
        {"port leaves the list at every opening beside a device that answers", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        bench.stampOpenings([this] { return now_.load(); });
        std::optional<tqx500::SerialEndpoint> other;
        if (c.beside)
            other = bench.plugUnderName("TQX500-B-", "B");
        const tqx500::SerialEndpoint device = bench.plugUnderName("TQX500-A-", "A");
        if (c.awayScans > 0)
            bench.leaveListAtOpenings(device, c.awayScans);
        else if (c.hangsUp)
            bench.hangUpAtOpenings(device, true);
        else
            bench.vanish(device);
        auto controller = bench.controller();
        controller->setConnectionClock([this] { return now_.load(); });
        Messages messages(*controller);
        Messages notes(*controller, &Controller::lastingNote);
        Messages failures(*controller, &Controller::failure);
        controller->setAutoConnectionEnabled(true);
        const auto scanAt = [&](int second) {
            now_ = start_ + seconds(second);
            const int target = bench.scans() + 2;
            ASSERT_TRUE(ticksUntil(*controller, [&] { return bench.scans() >= target; }));
            ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
        };
        for (int second = 0; second <= 40; ++second)
            ASSERT_NO_FATAL_FAILURE(scanAt(second));
        std::vector<long> tries;
        for (const auto time : bench.openings(device.port))
            tries.push_back(std::chrono::duration_cast<seconds>(time - start_).count());
        // The first leave is tried again at the next scan that lists the
        // port (within the same second here, or the next; a second later
        // when scans miss it); from then on the back-off holds.
        ASSERT_EQ(tries.size(), 5U);
        const long again = tries[1];
        EXPECT_LE(again, c.awayScans > 0 ? 2 : 1);
        EXPECT_EQ(tries, (std::vector<long>{0, again, again + 4, again + 12, again + 28}));
        if (other) {
            EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{other->port});
            EXPECT_EQ(bench.openings(other->port).size(), 1U);
        } else {
            EXPECT_FALSE(controller->hardwareMode());
        }
        const QString told = uiText("TQX500（%1）：设备每次连接时都断开，将稍后重试。").arg(QString::fromStdString(device.port));
        const auto toldOnce = [&] {
            const std::vector<QString> texts = notes.all();
            return std::count(texts.begin(), texts.end(), told) == 1;
        };
        EXPECT_TRUE(toldOnce());
        EXPECT_TRUE(failures.all().empty());
        const std::vector<QString> texts = messages.all();
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(uiText("其他上位机"))) << text.toStdString();
        EXPECT_LE(std::count(texts.begin(), texts.end(), uiText("等待 TQX500 接入，插入 USB 后将自动连接。")), 1);

        // Plugged back to stay.
        bench.leaveListAtOpenings(device, 0);
        bench.replug(device);
        for (int second = 41; second <= 60; ++second)
            ASSERT_NO_FATAL_FAILURE(scanAt(second));
        EXPECT_EQ(bench.openings(device.port).size(), 6U);
        std::vector<std::string> expected{device.port};
        if (other)
            expected.insert(expected.begin(), other->port);
        EXPECT_EQ(connectedPorts(*controller), expected);
        EXPECT_TRUE(toldOnce());
    }
}

// An opening that runs holds its port: a scan that misses the port and the
// scans that list it again start no second opening while it runs. Once it
// has ended the device is opened again, and connected.
TEST_F(ConnectionRetries, APortWhoseOpeningRunsIsNotOpenedAgain)
{
    const tqx500::SerialEndpoint device = bench_.plugUnderName("TQX500-A-", "A");
    bench_.holdOpenings(device.port);
    auto controller = this->controller();
    controller->setAutoConnectionEnabled(true);
    now_ = start_;
    ASSERT_TRUE(ticksUntil(*controller, [&] { return bench_.openings(device.port).size() == 1; }));
    bench_.hide(device);
    const int target = bench_.scans() + 3;
    ASSERT_TRUE(ticksUntil(*controller, [&] { return bench_.scans() >= target; }));
    bench_.list(device);
    const int later = bench_.scans() + 4;
    ASSERT_TRUE(ticksUntil(*controller, [&] { return bench_.scans() >= later; }));
    EXPECT_EQ(bench_.openings(device.port).size(), 1U);
    EXPECT_TRUE(controller->connectionAttemptRunning());

    bench_.releaseOpenings();
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    EXPECT_EQ(bench_.openings(device.port).size(), 2U);
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 1U);
    EXPECT_TRUE(linesOf(*controller, "operation_error").empty());
}

// What the user does with one device leaves another device's automatic
// opening running: it ends in a connection, and nothing is told of it.
TEST_F(ConnectionRetries, AUsersActionOnOneDeviceLeavesAnothersOpeningRunning)
{
    enum class Action { disconnectTheOnlyOther, disconnectOneOfTwo, connectAnother, cancelAnothersWait };
    struct Case {
        const char* name;
        Action action;
    };
    const Case cases[] = {
        {"the only other device disconnected", Action::disconnectTheOnlyOther},
        {"one of two others disconnected", Action::disconnectOneOfTwo},
        {"another device connected by a click", Action::connectAnother},
        {"another device's wait cancelled", Action::cancelAnothersWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        const tqx500::SerialEndpoint b = bench.plug("TQX500-B-", "B");
        std::optional<tqx500::SerialEndpoint> d;
        if (c.action != Action::disconnectTheOnlyOther)
            d = bench.plug("TQX500-D-", "D");
        auto controller = bench.controller();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        // Left by the user, D waits for a click.
        if (c.action == Action::connectAnother || c.action == Action::cancelAnothersWait) {
            ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(d->port)));
        }
        const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
        bench.holdOpenings(a.port);
        controller->setAutoConnectionEnabled(true);
        ASSERT_TRUE(eventually([&] {
            controller->autoConnectTqx500();
            return bench.openings(a.port).size() == 1;
        }));

        std::vector<std::string> expected;
        switch (c.action) {
        case Action::disconnectTheOnlyOther:
            ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(b.port)));
            expected = {a.port};
            break;
        case Action::disconnectOneOfTwo:
            ASSERT_TRUE(controller->beginDisconnectTqx500(QString::fromStdString(b.port)));
            ASSERT_TRUE(eventually([&] { return !controller->connectionWaiting(); }));
            expected = {d->port, a.port};
            break;
        case Action::connectAnother:
            ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(d->port)));
            expected = {b.port, d->port, a.port};
            break;
        case Action::cancelAnothersWait:
            bench.holdOpenings(d->port);
            ASSERT_TRUE(controller->beginConnectTqx500(QString::fromStdString(d->port)));
            controller->cancelConnectionWait();
            expected = {b.port, a.port};
            break;
        }
        bench.releaseOpenings();
        ASSERT_TRUE(eventually([&] {
            controller->autoConnectTqx500();
            std::vector<std::string> ports = connectedPorts(*controller);
            std::vector<std::string> wanted = expected;
            std::sort(ports.begin(), ports.end());
            std::sort(wanted.begin(), wanted.end());
            return ports == wanted && !controller->connectionAttemptRunning();
        }));
        EXPECT_EQ(bench.openings(a.port).size(), 1U);
        EXPECT_TRUE(linesOf(*controller, "operation_error").empty());
    }
}

// The failure of an acquisition belongs to the device whose line was lost:
// once it has left, it is still named for that device, and the device that
// stays, or the simulator after a fallback, shows no failure; the device
// that stays is never let go.
TEST_F(ConnectionRetries, AFailureStaysWithTheDeviceThatFailed)
{
    for (const bool besideAnother : {false, true}) {
        SCOPED_TRACE(besideAnother ? "beside another" : "alone");
        DeviceBench bench;
        const tqx500::SerialEndpoint lost = bench.plug("TQX500-A-", "A");
        std::optional<tqx500::SerialEndpoint> stays;
        if (besideAnother)
            stays = bench.plug("TQX500-B-", "B");
        auto controller = bench.controller();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        controller->setAutoConnectionEnabled(true);
        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(eventually([&] { return bench.emulator(lost)->samplesSent() > 0; }));

        bench.unplug(lost);
        ASSERT_TRUE(eventually([&] {
            controller->poll();
            return !controller->snapshot().running;
        }));
        EXPECT_FALSE(controller->stoppedOnFailureText().isEmpty());
        ASSERT_TRUE(ticksUntil(*controller, [&] {
            return controller->hardwareContexts().size() == (besideAnother ? 1U : 0U);
        }));
        controller->poll();
        if (stays) {
            ASSERT_TRUE(controller->failedDevice().has_value());
            EXPECT_EQ(controller->failedDevice()->endpoint, lost);
            EXPECT_FALSE(controller->snapshot().error.empty());
            EXPECT_FALSE(controller->snapshot().errorConcernsDevice(controller->hardwareContexts().front().deviceId));
        } else {
            EXPECT_EQ(controller->snapshot().error, "");
        }
        // The acquisition's own failure is still told to a recording asked for.
        EXPECT_FALSE(controller->stoppedOnFailureText().isEmpty());
        if (stays) {
            EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{stays->port});
            EXPECT_EQ(bench.openings(stays->port).size(), 1U);
            EXPECT_TRUE(linesOf(*controller, "device_disconnected").empty());
        } else {
            EXPECT_FALSE(controller->hardwareMode());
        }
    }
}

} // namespace
} // namespace mirast::desktop::testing
