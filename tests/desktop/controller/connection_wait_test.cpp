#include "device_bench.h"

#include "desktop/foundation/i18n.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/protocol.h"

#include <QTimer>

#include <atomic>
#include <thread>

namespace mirast::desktop::testing {
namespace {

// The threads a device's requests were written on.
class ThreadLog {
public:
    void note()
    {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
    }
    std::size_t onThread(std::thread::id id) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(threads_.begin(), threads_.end(), id));
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

class LoggedLine final : public tqx500::Transport {
public:
    LoggedLine(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<ThreadLog> log)
        : inner_(std::move(inner)), log_(std::move(log))
    {
    }
    void write(std::span<const std::uint8_t> bytes) override
    {
        log_->note();
        inner_->write(bytes);
    }
    std::vector<std::uint8_t> read() override { return inner_->read(); }

private:
    std::unique_ptr<tqx500::Transport> inner_;
    std::shared_ptr<ThreadLog> log_;
};

class ConnectionWait : public ControllerTest {
protected:
    // A controller whose device requests are logged with their thread.
    std::unique_ptr<Controller> loggedController()
    {
        auto open = bench_.openFunction();
        return std::make_unique<Controller>(nullptr, bench_.scanFunction(),
                                            [open, log = log_](const tqx500::SerialEndpoint& endpoint) {
                                                return std::make_unique<LoggedLine>(open(endpoint), log);
                                            });
    }

    // Ticks automatic connection until `count` more scans were harvested and
    // the devices they opened are connected or let go.
    void harvest(Controller& controller, int count)
    {
        const int target = bench_.scans() + count + 1;
        ASSERT_TRUE(eventually([&] {
            controller.autoConnectTqx500();
            return bench_.scans() >= target;
        }));
        ASSERT_TRUE(eventually([&] { return !controller.connectionAttemptRunning(); }));
    }
    template <typename Condition> bool ticksUntil(Controller& controller, Condition condition)
    {
        return eventually([&] {
            controller.autoConnectTqx500();
            return condition();
        });
    }

    // Waits for the end of the change the test began.
    static bool finished(Controller& controller, QSignalSpy& spy)
    {
        return eventually([&] { return !spy.isEmpty(); }) && !controller.connectionWaiting();
    }

    DeviceBench bench_;
    std::shared_ptr<ThreadLog> log_ = std::make_shared<ThreadLog>();
};

// Connect waits beside the window: while the device is opened everything
// that needs it is refused at once, and nothing asked meanwhile is carried
// out once it has joined. Every request of the connection, its TEDS read
// among them, goes to the device off the window's thread.
TEST_F(ConnectionWait, ConnectWaitsBesideTheWindowAndReplaysNothing)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", DeviceBench::loadCell("A"));
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 4711;
    header.romId = 0x2D;
    bench_.emulator(a)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
    bench_.holdOpenings(a.port);
    auto controller = loggedController();
    QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
    QSignalSpy waits(controller.get(), &Controller::connectionWaitChanged);

    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    EXPECT_TRUE(controller->connectionWaiting());
    EXPECT_FALSE(controller->canConfigure());
    EXPECT_EQ(waits.size(), 1);
    Messages messages(*controller);
    EXPECT_FALSE(controller->startPreview());
    EXPECT_EQ(messages.last(), uiText("正在连接设备，请等待连接完成或取消连接。"));
    EXPECT_FALSE(controller->beginConnectTqx500(QString()));
    EXPECT_FALSE(controller->setScenario(true));

    bench_.releaseOpenings();
    ASSERT_TRUE(finished(*controller, ended));
    EXPECT_TRUE(ended.first().at(0).toBool());
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_EQ(bench_.emulator(a)->commandCount(tqx500::kOpStartSampling), 0U);
    EXPECT_GT(bench_.emulator(a)->commandCount(tqx500::kOpReadTeds), 0U);
    EXPECT_TRUE(controller->hasTedsOverride(controller->channels().front().id));
    EXPECT_GT(log_->count(), 0U);
    EXPECT_EQ(log_->onThread(std::this_thread::get_id()), 0U);
    EXPECT_EQ(waits.size(), 2);
}

// Cancel ends the wait at once; the device waits, as a disconnected one
// does, until the user connects it or it is plugged in again.
TEST_F(ConnectionWait, ACancelledDeviceWaitsUntilItIsPluggedInAgain)
{
    const tqx500::SerialEndpoint a = bench_.plugUnderName("TQX500-A-", "A");
    bench_.emulator(a)->setAnswering(false);
    auto controller = bench_.controller();
    Messages messages(*controller);
    QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    controller->cancelConnectionWait();
    EXPECT_FALSE(controller->connectionWaiting());
    EXPECT_TRUE(controller->canConfigure());
    EXPECT_EQ(messages.last(), uiText("已取消连接设备。"));

    bench_.emulator(a)->setAnswering(true);
    controller->setAutoConnectionEnabled(true);
    harvest(*controller, 3);
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_TRUE(ended.isEmpty());

    bench_.unplug(a);
    harvest(*controller, 1);
    bench_.plugUnderName("TQX500-A-", "A");
    EXPECT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
}

// A close during a wait ends it at once, whatever the device does later:
// nothing is installed after it.
TEST_F(ConnectionWait, ACloseEndsEveryWait)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.holdOpenings(a.port);
    auto controller = bench_.controller();
    QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    controller->stopForClose();
    EXPECT_FALSE(controller->connectionWaiting());
    bench_.releaseOpenings();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_TRUE(ended.isEmpty());
}

// One device's failure never holds another: a device whose acquisition
// failed while it stays plugged in stays as it is when another joins, and
// is not opened again for it.
TEST_F(ConnectionWait, ADeviceJoinsWhileAnotherHangs)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(eventually([&] { return controller->hardwareMode(); }));
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually([&] { return bench_.emulator(a)->samplesSent() > 0; }));
    // Hung: the stream breaks and no request is answered any more.
    bench_.emulator(a)->setAnswering(false);
    bench_.emulator(a)->injectUnknownFrame();
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return !controller->snapshot().running;
    }));

    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    ASSERT_TRUE(eventually([&] {
        const auto ports = connectedPorts(*controller);
        return std::find(ports.begin(), ports.end(), b.port) != ports.end();
    }));
    EXPECT_EQ(connectedPorts(*controller), (std::vector<std::string>{a.port, b.port}));
    EXPECT_EQ(bench_.openings(a.port).size(), 1U);
    ASSERT_TRUE(controller->failedDevice().has_value());
    EXPECT_EQ(controller->failedDevice()->endpoint, a);
}

// The user's choice of the simulator ends the openings in progress, and no
// later scan undoes it until the device is plugged in again.
TEST_F(ConnectionWait, TheUsersSimulatorChoiceOutlastsTheScans)
{
    bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.holdOpenings(a.port);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->connectionAttemptRunning(); }));

    ASSERT_TRUE(controller->setScenario(false));
    bench_.releaseOpenings();
    harvest(*controller, 4);
    EXPECT_FALSE(controller->hardwareMode());

    bench_.unplug(a);
    harvest(*controller, 1);
    bench_.plug("TQX500-A-", "A");
    EXPECT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    EXPECT_EQ(controller->hardwareContexts().front().serialNumber, "A");
}

// A failed opening names its device; once the device joins, the failure is
// answered.
TEST_F(ConnectionWait, AFailureNamesItsDeviceAndIsAnsweredWhenItJoins)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.refuseOpening(a.port);
    auto controller = bench_.controller();
    QSignalSpy failures(controller.get(), &Controller::failure);
    QSignalSpy answered(controller.get(), &Controller::failureAnswered);
    QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    ASSERT_TRUE(finished(*controller, ended));
    const QString told = uiText("TQX500（%1）：%2").arg(QString::fromStdString(a.port), QStringLiteral("port busy"));
    EXPECT_FALSE(ended.first().at(0).toBool());
    EXPECT_EQ(ended.first().at(1).toString(), told);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().at(0).toString(), told);

    bench_.acceptOpening(a.port);
    ended.clear();
    ASSERT_TRUE(controller->beginConnectTqx500(QString()));
    ASSERT_TRUE(finished(*controller, ended));
    EXPECT_TRUE(ended.first().at(0).toBool());
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.first().at(0).toString(), told);
}

} // namespace
} // namespace mirast::desktop::testing
