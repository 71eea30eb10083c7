#include "device_bench.h"

#include "desktop/foundation/i18n.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/protocol.h"

#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace mirast::desktop::testing {
namespace {

namespace wire = mirast::testing::wire;

constexpr std::uint32_t kTedsSerial = 4711;

// The line to every device, as the controller sees it: while held, nothing
// arrives, as from a device that has stopped answering; what the device sends
// meanwhile waits on the line.
struct Line {
    std::atomic<bool> held{false};
    std::atomic<int> heldReads{0};
};

class HoldingTransport : public tqx500::Transport {
public:
    HoldingTransport(std::unique_ptr<tqx500::Transport> inner, Line& line) : inner_(std::move(inner)), line_(line) {}
    void write(std::span<const std::uint8_t> bytes) override { inner_->write(bytes); }
    std::vector<std::uint8_t> read() override
    {
        if (line_.held.load()) {
            ++line_.heldReads;
            std::this_thread::yield();
            return {};
        }
        return inner_->read();
    }

private:
    std::unique_ptr<tqx500::Transport> inner_;
    Line& line_;
};

QString hotplugNotice()
{
    return uiText("检测到 TEDS 传感器接入（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动读取并应用。")
        .arg("4711", "2.0000", "5", "kN");
}

// A connected device whose bridge has just got a TEDS sensor, behind a line
// the test can hold.
struct Rig {
    explicit Rig(const std::string& usbSerial)
    {
        endpoint = bench.plug(usbSerial, DeviceBench::loadCell("EMU-HOT"));
        controller = std::make_unique<Controller>(nullptr, bench.scanFunction(),
                                                  [this](const tqx500::SerialEndpoint& opened) {
                                                      return std::make_unique<HoldingTransport>(
                                                          tqx500::openSerialDevice(opened), line);
                                                  });
        EXPECT_TRUE(controller->connectTqx500(QString()));
        wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = kTedsSerial;
        header.romId = 0x2D;
        bench.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(kTedsSerial));
        messages = std::make_unique<Messages>(*controller);
        applied = std::make_unique<QSignalSpy>(controller.get(), &Controller::tedsApplied);
    }

    // Starts a check and returns once it waits for the held device.
    bool startHeldCheck()
    {
        line.held = true;
        if (!QMetaObject::invokeMethod(controller->findChild<QTimer*>("tedsHotplugTimer"), "timeout"))
            return false;
        return controller->tedsHotplugCheckRunning() && eventually([&] { return line.heldReads.load() > 0; });
    }

    DeviceBench bench;
    Line line;
    tqx500::SerialEndpoint endpoint;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<Messages> messages;
    std::unique_ptr<QSignalSpy> applied;
};

using TedsHotplugCheckTest = CalibrationFolderTest;

TEST_F(TedsHotplugCheckTest, EventLoopTurnsWhileTheCheckWaitsForTheDevice)
{
    Rig rig("USB-HOT");
    ASSERT_TRUE(rig.startHeldCheck());
    int beats = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
    beat.start();
    ASSERT_TRUE(eventually([&] { return beats >= 3; }));
    EXPECT_TRUE(rig.controller->tedsHotplugCheckRunning());
    EXPECT_EQ(rig.applied->count(), 0);

    // The device answers after all: its sensor is applied as by a check that
    // never waited.
    rig.line.held = false;
    ASSERT_TRUE(eventually([&] { return !rig.controller->tedsHotplugCheckRunning(); }));
    ASSERT_EQ(rig.applied->count(), 1);
    EXPECT_EQ(rig.applied->at(0).at(0).toString(), QString::fromStdString(rig.controller->selectedChannelId()));
    EXPECT_TRUE(rig.controller->hasTedsOverride());
    EXPECT_EQ(rig.messages->all(), std::vector<QString>{hotplugNotice()});
    EXPECT_EQ(linesOf(*rig.controller, "teds_hotplug_read").size(), 1u);
}

TEST_F(TedsHotplugCheckTest, UserActionDuringTheCheckDiscardsItsResult)
{
    struct Case {
        const char* name;
        std::function<bool(Controller&)> act;
        bool tedsApplied; // by the action itself
    };
    const Case cases[] = {
        {"read TEDS", [](Controller& c) { return c.readTeds(); }, true},
        {"start preview",
         [](Controller& c) {
             const bool started = c.startPreview();
             c.stopPreview();
             return started;
         },
         false},
        {"connect", [](Controller& c) { return c.setTqx500Connections({c.primaryEndpoint().port}); }, false},
        {"configure",
         [](Controller& c) {
             const ChannelDescriptor channel = *c.selectedChannel();
             return c.applySettings({channel.rate, channel.gain, channel.sixWire});
         },
         false},
    };
    int device = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("USB-HOT-" + std::to_string(++device));
        ASSERT_TRUE(rig.startHeldCheck());
        // The answer may reach the check before the action does: the action
        // discards a result still to be applied as well as a read still waiting.
        rig.line.held = false;
        EXPECT_TRUE(c.act(*rig.controller)) << rig.messages->last().toStdString();
        EXPECT_FALSE(rig.controller->tedsHotplugCheckRunning());
        const int appliedByAction = rig.applied->count();
        EXPECT_EQ(appliedByAction, c.tedsApplied ? 1 : 0);
        // Whatever the check had posted before it ended arrives now.
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.applied->count(), appliedByAction);
        EXPECT_TRUE(linesOf(*rig.controller, "teds_hotplug_read").empty());
        for (const QString& text : rig.messages->all())
            EXPECT_NE(text, hotplugNotice());
        EXPECT_EQ(rig.controller->hasTedsOverride(), c.tedsApplied);
    }
}

// A tick that comes while the check is still reading is not lost: the check
// runs again as soon as the one before has ended, not a period later.
TEST_F(TedsHotplugCheckTest, ATickThatMeetsACheckStillReadingIsMadeUpWhenItEnds)
{
    Rig rig("USB-HOT");
    QTimer* timer = rig.controller->findChild<QTimer*>("tedsHotplugTimer");
    timer->stop();
    mirast::testing::Tqx500Emulator& device = *rig.bench.emulator(rig.endpoint);
    const auto reads = [&] { return device.commandCount(tqx500::kOpReadTeds); };
    const std::size_t before = reads();
    ASSERT_TRUE(rig.startHeldCheck());
    ASSERT_TRUE(eventually([&] { return reads() == before + 1; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));

    rig.line.held = false;
    ASSERT_TRUE(eventually([&] { return reads() == before + 2 && !rig.controller->tedsHotplugCheckRunning(); }));
    EXPECT_EQ(rig.applied->count(), 1);
    EXPECT_EQ(linesOf(*rig.controller, "teds_hotplug_read").size(), 1u);
}

TEST_F(TedsHotplugCheckTest, ControllerEndsWhileTheCheckWaitsForTheDevice)
{
    Rig rig("USB-HOT");
    ASSERT_TRUE(rig.startHeldCheck());
    rig.controller.reset();
    // The device is free for whoever opens it next.
    rig.line.held = false;
    auto again = rig.bench.controller();
    EXPECT_TRUE(again->connectTqx500(QString()));
}

} // namespace
} // namespace mirast::desktop::testing
