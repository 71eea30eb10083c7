#include "device_bench.h"

#include "desktop/foundation/i18n.h"
#include "support/teds_load_cell_sample.h"

#include <QTimer>

namespace mirast::desktop::testing {
namespace {

// Puts a TEDS load cell with `serial` on the device's bridge.
void plugTedsSensor(mirast::testing::Tqx500Emulator& device, std::uint32_t serial)
{
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = serial;
    header.romId = 0x2D;
    device.setTeds(header, mirast::testing::loadCellTedsImage(serial));
}

class AutoConnect : public ControllerTest {
protected:
    // Ticks until `condition` holds.
    template <typename Condition> bool ticksUntil(Controller& controller, Condition condition)
    {
        return eventually([&] {
            controller.autoConnectTqx500();
            return condition();
        });
    }

    // Ticks until `count` more scans have been harvested (a scan starts only
    // once the one before it was harvested), then until the devices those
    // scans had opened are connected or let go.
    void harvest(Controller& controller, int count = 1)
    {
        harvestOnly(controller, count);
        ASSERT_TRUE(eventually([&] { return !controller.connectionAttemptRunning(); }));
    }
    void harvestOnly(Controller& controller, int count = 1)
    {
        const int target = bench_.scans() + count + 1;
        ASSERT_TRUE(ticksUntil(controller, [&] { return bench_.scans() >= target; }));
    }

    long errorsWith(const Controller& controller, const char* reason)
    {
        const auto lines = linesOf(controller, "operation_error");
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QJsonObject& line) { return line.value("reason").toString() == reason; });
    }

    DeviceBench bench_;
};

TEST_F(AutoConnect, ConnectsAfterTheFirstScanAndFallsBackWhenTheDeviceIsUnplugged)
{
    const tqx500::SerialEndpoint first = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    Messages messages(*controller);
    controller->setAutoConnectionEnabled(true);
    EXPECT_TRUE(controller->autoConnectionEnabled());
    EXPECT_FALSE(controller->hardwareMode()); // the first tick only starts a scan

    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, first);

    bench_.unplug(first);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return !controller->hardwareMode(); }));
    const auto texts = messages.all();
    EXPECT_NE(std::find(texts.begin(), texts.end(), uiText("TQX500 已断开，等待重新接入。")), texts.end());
    const auto events = logEvents(*controller);
    const auto missing = std::find(events.begin(), events.end(), "device_port_missing");
    ASSERT_NE(missing, events.end());
    EXPECT_NE(std::find(missing, events.end(), "device_disconnected"), events.end());
    EXPECT_EQ(std::count(events.begin(), events.end(), "device_port_returned"), 0);

    const tqx500::SerialEndpoint again = bench_.plug("TQX500-A-", "A");
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, again);
}

TEST_F(AutoConnect, UnpluggingOneOfTwoKeepsTheOther)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    const Controller::HardwareContext staying = controller->hardwareContexts().back();
    const tqx500::SerialEndpoint leaving = controller->hardwareContexts().front().endpoint;
    Messages messages(*controller);
    controller->setAutoConnectionEnabled(true);

    bench_.unplug(leaving);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareContexts().size() == 1; }));
    EXPECT_EQ(controller->hardwareContexts().front().displayLabel, staying.displayLabel);
    EXPECT_TRUE(controller->hardwareMode());
    EXPECT_FALSE(controller->portMissing());
    EXPECT_TRUE(messages.last().startsWith(uiText("已连接 ")));
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 2U);
}

TEST_F(AutoConnect, APortMissingDuringPreviewIsOnlyNotedUntilTheStop)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    controller->setAutoConnectionEnabled(true);
    const tqx500::SerialEndpoint leaving = controller->hardwareContexts().front().endpoint;
    ASSERT_TRUE(controller->startPreview());

    // Missing, then back before the stop: two log lines and nothing else.
    bench_.hide(leaving);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->portMissing(); }));
    auto devices = controller->connectedTqx500Devices();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_FALSE(devices.front().present);
    EXPECT_TRUE(devices.back().present);
    bench_.list(leaving);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return !controller->portMissing(); }));
    EXPECT_EQ(linesOf(*controller, "device_port_missing").size(), 1U);
    EXPECT_EQ(linesOf(*controller, "device_port_returned").size(), 1U);
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 1U);
    EXPECT_TRUE(controller->snapshot().running);

    // Missing again: the device leaves only once preview has stopped.
    bench_.hide(leaving);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->portMissing(); }));
    harvest(*controller);
    EXPECT_EQ(controller->hardwareContexts().size(), 2U);
    controller->stopPreview();
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareContexts().size() == 1; }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint.port,
              std::max(a.port, b.port) == leaving.port ? std::min(a.port, b.port) : std::max(a.port, b.port));
}

TEST_F(AutoConnect, ADeviceTheUserLeftOrThatFailedIsNotRetriedWhileAttached)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.list({"/dev/refused", "TQX500-R-"});
    bench_.refuseOpening("/dev/refused");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(a.port)));
    ASSERT_FALSE(controller->hardwareMode());

    controller->setAutoConnectionEnabled(true);
    harvest(*controller, 3);
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(errorsWith(*controller, "port busy"), 1);

    // A replug makes both candidates again.
    bench_.unplug(a);
    harvest(*controller);
    const tqx500::SerialEndpoint back = bench_.plug("TQX500-A-", "A");
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, back);
}

// The waiting notice is given when a wait begins, not at every scan, where it
// would push every other notice out of the status bar.
TEST_F(AutoConnect, WaitsVisiblyOncePerWaitAndStaysOutOfTheMultiDeviceSimulator)
{
    const QString waiting = uiText("等待 TQX500 接入，插入 USB 后将自动连接。");
    auto controller = bench_.controller();
    Messages messages(*controller);
    const auto waitingNotices = [&] {
        const auto texts = messages.all();
        return std::count(texts.begin(), texts.end(), waiting);
    };
    controller->setAutoConnectionEnabled(true);
    harvest(*controller);
    EXPECT_EQ(messages.last(), waiting);
    harvest(*controller, 3);
    EXPECT_EQ(waitingNotices(), 1);

    // The disconnect notice already says what the next wait is for.
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    bench_.unplug(a);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return !controller->hardwareMode(); }));
    harvest(*controller, 2);
    EXPECT_EQ(messages.last(), uiText("TQX500 已断开，等待重新接入。"));
    EXPECT_EQ(waitingNotices(), 1);

    ASSERT_TRUE(controller->setScenario(true));
    const tqx500::SerialEndpoint b = bench_.plug("TQX500-B-", "B");
    harvest(*controller, 2);
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(waitingNotices(), 1);

    // Back in the single-device simulator with nothing attached, a new wait begins.
    bench_.unplug(b);
    ASSERT_TRUE(controller->setScenario(false));
    harvest(*controller, 2);
    EXPECT_EQ(waitingNotices(), 2);

    controller->setAutoConnectionEnabled(false);
    EXPECT_FALSE(controller->autoConnectionEnabled());
}

TEST_F(AutoConnect, AFailingScanIsReportedAndTheNextTickStartsAfresh)
{
    auto controller = bench_.controller();
    Messages messages(*controller);
    bench_.failScans(true);
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return errorsWith(*controller, "scan failed") > 0; }));
    EXPECT_EQ(messages.last(), QStringLiteral("scan failed"));
    bench_.failScans(false);
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
}

TEST_F(AutoConnect, ASynchronousScanDropsTheRunningOne)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true); // starts a scan that lists the device
    ASSERT_TRUE(eventually([&] { return bench_.scans() >= 1; }));
    bench_.unplug(a);
    EXPECT_TRUE(controller->scanTqx500Endpoints().empty());
    // The stale result would have connected the device; it is dropped.
    controller->autoConnectTqx500();
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_TRUE(controller->lastScan().empty());
}

// The ports the device display counts as connected.
std::vector<std::string> countedPorts(const Controller& controller)
{
    std::vector<std::string> ports;
    for (const Tqx500ConnectionInfo& device : controller.connectedTqx500Devices())
        if (device.present)
            ports.push_back(device.endpoint.port);
    return ports;
}

TEST_F(AutoConnect, ADeviceLostDuringARecordingComesBackWithTheInterruptionShown)
{
    // Alone, or beside a device that stays: the one that stays keeps its
    // connection, with nothing to wait for.
    for (const bool besideAnother : {false, true}) {
        SCOPED_TRACE(besideAnother ? "beside another" : "alone");
        DeviceBench bench;
        const tqx500::SerialEndpoint lost = bench.plug("TQX500-A-", "A");
        if (besideAnother)
            bench.plug("TQX500-B-", "B");
        auto controller = bench.controller();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        const std::size_t devices = controller->hardwareContexts().size();
        controller->setAutoConnectionEnabled(true);
        QTemporaryDir dir;
        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(controller->startRecording(dir.filePath("cut.mra")));
        ASSERT_TRUE(eventually([&] { return controller->snapshot().recording.blocksWritten > 0; }));

        bench.unplug(lost);
        ASSERT_TRUE(eventually([&] { return controller->snapshot().recording.state == RecordingState::kFailed; }));
        const RecordingStatus cut = controller->snapshot().recording;
        ASSERT_FALSE(cut.error.empty());
        ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareContexts().size() == devices - 1; }));
        EXPECT_EQ(countedPorts(*controller).size(), devices - 1);

        const tqx500::SerialEndpoint again = bench.plug("TQX500-A-", "A");
        const int scansBefore = bench.scans();
        // Opened at the first scan that lists it, and connected once it has answered.
        ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->connectionAttemptRunning(); }));
        EXPECT_LE(bench.scans() - scansBefore, 2);
        ASSERT_TRUE(eventually([&] { return controller->hardwareContexts().size() == devices; }));
        const std::vector<std::string> ports = connectedPorts(*controller);
        EXPECT_NE(std::find(ports.begin(), ports.end(), again.port), ports.end());
        controller->poll();
        EXPECT_EQ(controller->snapshot().recording.state, RecordingState::kFailed);
        EXPECT_EQ(controller->snapshot().recording.error, cut.error);

        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(controller->startRecording(dir.filePath("next.mra")));
        ASSERT_TRUE(eventually([&] {
            return controller->snapshot().recording.state == RecordingState::kRecording &&
                   controller->snapshot().recording.blocksWritten > 0;
        }));
        controller->stopRecording();
        ASSERT_TRUE(eventually([&] { return controller->snapshot().recording.state == RecordingState::kFinished; }));
        ASSERT_TRUE(stopPreviewToItsEnd(*controller));
        EXPECT_TRUE(controller->snapshot().error.empty());
    }
}

bool contains(const std::vector<std::string>& ports, const std::string& port)
{
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Unplugged and back within a second, the device is never missed by a scan;
// the read or write that finds its line hung up is what tells. Whether the
// preview runs or "开始预览" finds the line dead, the device counts as
// disconnected from then on and is connected anew without a click. A device
// beside it only stopped with the acquisition: it stays connected all along,
// never opened again, and the simulator never takes over meanwhile.
TEST_F(AutoConnect, ADeviceRepluggedQuicklyIsConnectedAnewWithoutAClick)
{
    for (const bool duringPreview : {true, false}) {
        for (const bool besideAnother : {false, true}) {
            SCOPED_TRACE(std::string(duringPreview ? "during preview" : "while stopped") +
                         (besideAnother ? ", beside another" : ", alone"));
            DeviceBench bench;
            const tqx500::SerialEndpoint replugged = bench.plugUnderName("TQX500-A-", "A");
            const std::string port = replugged.port;
            std::optional<tqx500::SerialEndpoint> beside;
            if (besideAnother)
                beside = bench.plug("TQX500-B-", "B");
            const std::size_t devices = besideAnother ? 2 : 1;
            auto controller = bench.controller();
            controller->setAutoConnectionEnabled(true);
            ASSERT_TRUE(ticksUntil(*controller, [&] { return countedPorts(*controller).size() == devices; }));
            const auto oldLine =
                std::find_if(controller->hardwareContexts().begin(), controller->hardwareContexts().end(),
                             [&](const auto& c) { return c.endpoint.port == port; })
                    ->lineLost;
            if (duringPreview) {
                ASSERT_TRUE(controller->startPreview());
                ASSERT_TRUE(eventually([&] { return bench.emulator(replugged)->samplesSent() > 0; }));
            }

            bench.replug(replugged);
            if (!duringPreview) {
                ASSERT_TRUE(controller->startPreview());
            }
            ASSERT_TRUE(eventually([&] { return !controller->snapshot().running && oldLine->load(); }));
            // Told as the acquisition's failure; the device beside, which did
            // not fail, may already show none once the lost one has left.
            EXPECT_TRUE(controller->stoppedOnFailureText().startsWith(uiText("采集已因故障停止：") +
                                                                      QStringLiteral("TQX500 串口")));
            controller->poll();
            EXPECT_FALSE(contains(countedPorts(*controller), port));
            EXPECT_EQ(countedPorts(*controller).size(), devices - 1);

            // Each tick either still waits for the device or counts it on its new line.
            ASSERT_TRUE(ticksUntil(*controller, [&] {
                const std::vector<std::string> counted = countedPorts(*controller);
                for (const Controller::HardwareContext& context : controller->hardwareContexts())
                    if (context.lineLost == oldLine) {
                        EXPECT_FALSE(contains(counted, port));
                    }
                if (beside) {
                    EXPECT_TRUE(contains(counted, beside->port));
                }
                return counted.size() == devices;
            }));
            if (beside) {
                EXPECT_EQ(bench.openings(beside->port).size(), 1U);
                EXPECT_TRUE(linesOf(*controller, "device_disconnected").empty());
            }
            EXPECT_TRUE(contains(countedPorts(*controller), port));
            for (const Controller::HardwareContext& context : controller->hardwareContexts())
                EXPECT_FALSE(context.failed);
            EXPECT_EQ(controller->connectedTqx500Devices().size(), devices);
            EXPECT_EQ(linesOf(*controller, "device_port_missing").size(), 1U);

            // The device answers on its new line.
            ASSERT_TRUE(controller->startPreview());
            ASSERT_TRUE(eventually([&] { return bench.emulator(replugged)->samplesSent() > 0; }));
            controller->poll();
            EXPECT_TRUE(controller->snapshot().running);
            EXPECT_TRUE(controller->snapshot().error.empty());
            ASSERT_TRUE(stopPreviewToItsEnd(*controller));
            EXPECT_EQ(countedPorts(*controller).size(), devices);
        }
    }
}

// A device without serial number is connected; its twin is refused once per
// plug and blocks no later change that keeps the first one.
TEST_F(AutoConnect, ATwinWithTheSameUsbIdentityIsRefusedOnceAndBlocksNothing)
{
    const tqx500::SerialEndpoint plain = bench_.plug("TQX500-SAME-", "");
    const tqx500::SerialEndpoint other = bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_EQ(controller->hardwareContexts().size(), 2U);
    controller->setAutoConnectionEnabled(true);

    const tqx500::SerialEndpoint twin = bench_.plug("TQX500-SAME-", "");
    const char* refusal = "USB身份重复的采集器须先设置不同的设备序列号";
    ASSERT_TRUE(ticksUntil(*controller, [&] { return errorsWith(*controller, refusal) > 0; }));
    harvest(*controller, 3);
    EXPECT_EQ(errorsWith(*controller, refusal), 1);

    bench_.unplug(other);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareContexts().size() == 1; }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, plain);
    EXPECT_EQ(errorsWith(*controller, refusal), 1);

    // Plugged in again, the twin is tried again, once.
    bench_.unplug(twin);
    harvest(*controller);
    bench_.plug("TQX500-SAME-", "");
    harvest(*controller, 3);
    EXPECT_EQ(errorsWith(*controller, refusal), 2);
}

// Connecting every device where one refuses connects the others and marks
// only the refused one as tried: automatic connection keeps the ones that
// work and does not try the refused one again while it stays attached.
TEST_F(AutoConnect, ARefusalAmongEveryDeviceLeavesTheOthersToBeTried)
{
    const tqx500::SerialEndpoint good = bench_.plug("TQX500-A-", "A");
    bench_.list({"/dev/refused", "TQX500-R-"});
    bench_.refuseOpening("/dev/refused");
    auto controller = bench_.controller();
    EXPECT_FALSE(controller->connectTqx500(QString()));
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{good.port});

    controller->setAutoConnectionEnabled(true);
    harvest(*controller, 2);
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{good.port});
    EXPECT_EQ(bench_.openings("/dev/refused").size(), 1U);
    EXPECT_EQ(errorsWith(*controller, "port busy"), 1);
}

// A device is opened on a thread of its own: the ticks go on while it has
// not answered, no second try of its port starts meanwhile, and the ready
// device is connected as soon as it has answered, without another scan.
TEST_F(AutoConnect, ADeviceStillOpeningHoldsNoTickAndIsTriedOnce)
{
    const tqx500::SerialEndpoint a = bench_.plug("TQX500-A-", "A");
    bench_.holdOpenings(a.port);
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->connectionAttemptRunning(); }));
    ASSERT_TRUE(eventually([&] { return bench_.openings(a.port).size() == 1; }));
    harvestOnly(*controller, 3);
    EXPECT_TRUE(controller->connectionAttemptRunning());
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(bench_.openings(a.port).size(), 1U);

    Messages messages(*controller);
    const int scans = bench_.scans();
    bench_.releaseOpenings();
    ASSERT_TRUE(eventually([&] { return controller->hardwareMode(); }));
    EXPECT_EQ(bench_.scans(), scans);
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
    EXPECT_EQ(messages.last(),
              uiText("已连接 ") + controller->connectionLabel() + uiText("。开始预览时开启激励，停止时关闭激励。"));
    EXPECT_FALSE(controller->connectionAttemptRunning());
    EXPECT_EQ(bench_.openings(a.port).size(), 1U);
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 1U);
}

// A device that never answers is asked who it is on the attempt's thread;
// the controller going away ends the attempt and closes the port, without
// waiting for the answer's time-out.
TEST_F(AutoConnect, ASilentDeviceIsAskedAsideAndLetGoWithTheController)
{
    const tqx500::SerialEndpoint silent = bench_.plug("TQX500-S-", "S");
    bench_.emulator(silent)->setAnswering(false);
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return bench_.emulator(silent)->commandCount(240) > 0; }));
    EXPECT_TRUE(controller->connectionAttemptRunning());
    EXPECT_FALSE(controller->hardwareMode());

    controller.reset();
    EXPECT_NO_THROW(tqx500::openSerialDevice(silent));
}

// What the user does while a device is being opened wins: the device opened
// meanwhile is not connected and its port is closed. Once the situation
// allows it again, the device is tried afresh; a device the user chose away
// from (the simulator chosen) waits as a disconnected one does, until it is
// plugged in again.
TEST_F(AutoConnect, ADeviceOpenedWhileTheUserChangedThingsIsLetGo)
{
    struct Case {
        const char* name;
        std::function<void(Controller&)> change;
        std::function<void(Controller&)> undo;
        bool chosenAway;
    };
    const std::vector<Case> cases = {
        {"multi-device simulator", [](Controller& c) { ASSERT_TRUE(c.setScenario(true)); },
         [](Controller& c) { ASSERT_TRUE(c.setScenario(false)); }, true},
        {"simulator chosen again", [](Controller& c) { ASSERT_TRUE(c.setScenario(false)); }, [](Controller&) {},
         true},
        {"automatic connection off", [](Controller& c) { c.setAutoConnectionEnabled(false); },
         [](Controller& c) { c.setAutoConnectionEnabled(true); }, false},
        {"sleep", [](Controller& c) { c.handleSystemSleep(); }, [](Controller& c) { c.handleSystemWake(); }, false},
        {"preview started", [](Controller& c) { ASSERT_TRUE(c.startPreview()); },
         [](Controller& c) { c.stopPreview(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
        bench.holdOpenings(a.port);
        auto controller = bench.controller();
        controller->setAutoConnectionEnabled(true);
        ASSERT_TRUE(eventually([&] {
            controller->autoConnectTqx500();
            return controller->connectionAttemptRunning();
        }));
        ASSERT_TRUE(eventually([&] { return bench.openings(a.port).size() == 1; }));
        c.change(*controller);
        bench.releaseOpenings();
        ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
        EXPECT_FALSE(controller->hardwareMode());
        EXPECT_TRUE(linesOf(*controller, "device_connected").empty());
        EXPECT_TRUE(linesOf(*controller, "operation_error").empty());
        // The device says goodbye beside the window, then its port is free.
        EXPECT_TRUE(eventually([&] {
            try {
                tqx500::openSerialDevice(a);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }));

        c.undo(*controller);
        if (c.chosenAway) {
            const int scans = bench.scans();
            ASSERT_TRUE(eventually([&] {
                controller->autoConnectTqx500();
                return bench.scans() >= scans + 3;
            }));
            EXPECT_FALSE(controller->hardwareMode());
            EXPECT_EQ(bench.openings(a.port).size(), 1U);
            bench.unplug(a);
            ASSERT_TRUE(eventually([&] {
                controller->autoConnectTqx500();
                return bench.scans() >= scans + 6;
            }));
            a = bench.plug("TQX500-A-", "A");
        }
        ASSERT_TRUE(eventually([&] {
            controller->autoConnectTqx500();
            return controller->hardwareMode();
        }));
        EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
        if (!c.chosenAway) {
            EXPECT_EQ(bench.openings(a.port).size(), 2U);
        }
    }
}

// A device that lost its line and no longer opens is tried again after 2,
// 4, 8, 16 and then 30 s, told once; while its port has left the scan it is
// not tried, and when the port comes back it is tried at once, told once
// more, and tried at the back-off again: it stays a lost device until it
// answers.
TEST_F(AutoConnect, ALostDeviceThatFailsIsRetriedAfterGrowingWaitsUntilItsPortLeaves)
{
    using std::chrono::seconds;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::atomic<std::chrono::steady_clock::time_point> now{start - seconds(100)};
    bench_.stampOpenings([&] { return now.load(); });
    const tqx500::SerialEndpoint device = bench_.plugUnderName("TQX500-A-", "A");
    auto controller = bench_.controller();
    controller->setConnectionClock([&] { return now.load(); });
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));

    // From here on, a try made before the first scan below counts as made at 0 s.
    now = start;
    bench_.replug(device);
    bench_.refuseOpening(device.port);
    const auto line = controller->hardwareContexts().front().lineLost;
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually([&] { return !controller->snapshot().running && line->load(); }));

    const auto scanAt = [&](int second) {
        now = start + seconds(second);
        harvest(*controller);
    };
    const auto triedAt = [&] {
        std::vector<long> times;
        for (const auto time : bench_.openings(device.port))
            if (time >= start)
                times.push_back(std::chrono::duration_cast<seconds>(time - start).count());
        return times;
    };
    for (int second = 0; second <= 95; ++second)
        ASSERT_NO_FATAL_FAILURE(scanAt(second));
    EXPECT_EQ(triedAt(), (std::vector<long>{0, 2, 6, 14, 30, 60, 90}));
    EXPECT_EQ(errorsWith(*controller, "port busy"), 1);
    EXPECT_FALSE(controller->hardwareMode());

    bench_.hide(device);
    for (const int second : {200, 230, 260})
        ASSERT_NO_FATAL_FAILURE(scanAt(second));
    bench_.list(device);
    for (const int second : {300, 301, 330, 360})
        ASSERT_NO_FATAL_FAILURE(scanAt(second));
    EXPECT_EQ(triedAt(), (std::vector<long>{0, 2, 6, 14, 30, 60, 90, 300, 330, 360}));
    EXPECT_EQ(errorsWith(*controller, "port busy"), 2);
}

// A click on a device that automatic connection is still opening takes the
// port over: one connection, made by the click.
TEST_F(AutoConnect, AClickOnADeviceBeingOpenedTakesItOver)
{
    const tqx500::SerialEndpoint slow = bench_.plug("TQX500-S-", "S");
    bench_.emulator(slow)->setAnswering(false);
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return bench_.emulator(slow)->commandCount(240) > 0; }));
    bench_.emulator(slow)->setAnswering(true);

    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(slow.port)));
    EXPECT_FALSE(controller->connectionAttemptRunning());
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{slow.port});
    harvest(*controller, 2);
    EXPECT_EQ(bench_.openings(slow.port).size(), 2U);
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 1U);
    EXPECT_TRUE(linesOf(*controller, "operation_error").empty());
}

// Several devices are opened side by side and join in the order of the scan,
// whichever answers first: the order of the channels names the layouts and
// formulas stored for the set, so it must not follow how fast devices answer.
TEST_F(AutoConnect, DevicesOpenedSideBySideJoinInTheOrderOfTheScan)
{
    const tqx500::SerialEndpoint slow = bench_.plug("TQX500-S-", "S");
    const tqx500::SerialEndpoint quick = bench_.plug("TQX500-Q-", "Q");
    bench_.holdOpenings(slow.port);
    auto controller = bench_.controller();
    controller->setAutoConnectionEnabled(true);
    // The quick device has answered, yet waits for the one listed before it;
    // the ticks go on meanwhile.
    harvestOnly(*controller, 2);
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_TRUE(controller->connectionAttemptRunning());

    bench_.releaseOpenings();
    ASSERT_TRUE(eventually([&] { return controller->hardwareContexts().size() == 2; }));
    EXPECT_EQ(connectedPorts(*controller), (std::vector<std::string>{slow.port, quick.port}));
    EXPECT_TRUE(controller->multipleDevices());
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), 2U);
}

// The hot-plug check is the only thing that talks to a device at rest: it
// finds a sensor plugged in and a line lost. It runs at every one of its
// ticks, whatever the port scan is doing then. The two periods are stepped
// here on a clock of half seconds, at each phase of one against the other,
// with every other scan held running over its tick.
TEST_F(AutoConnect, TheHotplugCheckRunsAtItsPeriodWhateverTheScanDoes)
{
    const tqx500::SerialEndpoint device = bench_.plug("TQX500-T-", DeviceBench::loadCell("T"));
    auto controller = bench_.controller();
    QTimer* hotplugTimer = controller->findChild<QTimer*>("tedsHotplugTimer");
    ASSERT_NE(hotplugTimer, nullptr);
    hotplugTimer->stop();
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
    QSignalSpy applied(controller.get(), &Controller::tedsApplied);

    int ticks = 0;
    for (int phase = 0; phase < 4; ++phase) {
        for (int halfSeconds = 0; halfSeconds < 8; ++halfSeconds) {
            SCOPED_TRACE("phase " + std::to_string(phase) + ", at " + std::to_string(halfSeconds) + " half seconds");
            if (halfSeconds % 2 == 0) {
                if (halfSeconds % 4 == 0)
                    bench_.holdScans();
                else
                    bench_.releaseScans();
                controller->autoConnectTqx500();
            }
            if ((halfSeconds + phase) % 4 != 0)
                continue;
            // A new sensor each time: each check that runs applies one.
            plugTedsSensor(*bench_.emulator(device), 5000 + ++ticks);
            ASSERT_TRUE(QMetaObject::invokeMethod(hotplugTimer, "timeout"));
            EXPECT_TRUE(controller->tedsHotplugCheckRunning());
            ASSERT_TRUE(eventually([&] { return !controller->tedsHotplugCheckRunning(); }));
            EXPECT_EQ(applied.count(), ticks);
        }
    }
    bench_.releaseScans();
    EXPECT_EQ(ticks, 8);
    EXPECT_EQ(linesOf(*controller, "teds_hotplug_read").size(), 8U);
}

// A device replugged while automatic connection opens it again, or whose
// port is gone when it is opened, left; it did not fail. Nothing is told of
// it, whatever it failed before no longer holds it back, and it is tried at
// once when it is back: on the clock frozen here, before any wait could end.
TEST_F(AutoConnect, ADeviceThatLeavesWhileItIsOpenedAgainIsTriedAtOnceWhenBackAndNotToldAsAFailure)
{
    using std::chrono::seconds;
    enum class Leaves { portGoneAtTheFirstTry, portGoneAfterFailedTries, lineLostWhileOpened };
    struct Case {
        const char* name;
        Leaves leaves;
    };
    const Case cases[] = {
        {"port gone at the first try", Leaves::portGoneAtTheFirstTry},
        {"port gone after failed tries", Leaves::portGoneAfterFailedTries},
        {"line lost while opened again", Leaves::lineLostWhileOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceBench bench;
        const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        std::atomic<std::chrono::steady_clock::time_point> now{start};
        const tqx500::SerialEndpoint device = bench.plugUnderName("TQX500-A-", "A");
        auto controller = bench.controller();
        controller->setConnectionClock([&] { return now.load(); });
        Messages messages(*controller);
        controller->setAutoConnectionEnabled(true);
        ASSERT_TRUE(ticksUntil(*controller, [&] { return controller->hardwareMode(); }));
        const auto line = controller->hardwareContexts().front().lineLost;
        const auto harvest = [&] {
            const int target = bench.scans() + 2;
            ASSERT_TRUE(ticksUntil(*controller, [&] { return bench.scans() >= target; }));
            ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
        };

        if (c.leaves == Leaves::portGoneAtTheFirstTry) {
            bench.vanish(device);
        } else {
            // It comes back refusing to open: tried at once and after 2 s, it
            // waits 4 s more.
            bench.replug(device);
            bench.refuseOpening(device.port);
        }
        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(eventually([&] { return !controller->snapshot().running && line->load(); }));
        if (c.leaves != Leaves::portGoneAtTheFirstTry) {
            ASSERT_NO_FATAL_FAILURE(harvest());
            now = start + seconds(2);
            ASSERT_NO_FATAL_FAILURE(harvest());
            ASSERT_EQ(bench.openings(device.port).size(), 3U); // the first connection and two tries
            now = start + seconds(6);
            bench.acceptOpening(device.port);
        }
        if (c.leaves == Leaves::portGoneAfterFailedTries)
            bench.vanish(device);
        if (c.leaves == Leaves::lineLostWhileOpened) {
            // Opened while silent, and replugged before it has answered.
            bench.emulator(device)->setAnswering(false);
            ASSERT_TRUE(ticksUntil(*controller, [&] { return bench.emulator(device)->commandCount(240) > 0; }));
            bench.replug(device);
            ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
        } else {
            // Tried while its port is gone, then back on its port.
            const std::size_t tries = bench.openings(device.port).size();
            ASSERT_TRUE(ticksUntil(*controller, [&] { return bench.openings(device.port).size() > tries; }));
            ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
            bench.replug(device);
        }
        ASSERT_TRUE(ticksUntil(*controller, [&] {
            return controller->hardwareMode() && !controller->hardwareContexts().front().lineLost->load();
        }));
        EXPECT_EQ(controller->hardwareContexts().front().endpoint, device);
        EXPECT_EQ(errorsWith(*controller, "port busy"), c.leaves == Leaves::portGoneAtTheFirstTry ? 0 : 1);
        EXPECT_EQ(linesOf(*controller, "operation_error").size(),
                  c.leaves == Leaves::portGoneAtTheFirstTry ? 0U : 1U);
        for (const QString& text : messages.all())
            EXPECT_FALSE(text.contains(QStringLiteral("系统错误 2"))) << text.toStdString();
    }
}

} // namespace
} // namespace mirast::desktop::testing
