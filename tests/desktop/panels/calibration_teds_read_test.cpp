// The emulator names a member `emit`; the device bench brings it in before
// Qt's keyword macro exists, so it comes first.
#include "desktop/controller/device_bench.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/calibration_panel.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/protocol.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace mirast::desktop::testing {
namespace {

namespace wire = mirast::testing::wire;
using Clock = std::chrono::steady_clock;

// The device answers the TEDS read late: once a read of its TEDS went out,
// its answer is kept back while the test holds it. A line that goes down
// meanwhile is found at once. While the answer is kept back the device's
// time stands still, so that the read waits for the test, never for its
// time-out.
struct TedsHold {
    void set(bool on)
    {
        std::lock_guard lock(mutex);
        change(on, tedsAsked);
    }
    void wrote(std::uint8_t op)
    {
        std::lock_guard lock(mutex);
        change(held, op == tqx500::kOpReadTeds);
    }
    bool keepsBack() const
    {
        std::lock_guard lock(mutex);
        return held && tedsAsked;
    }
    Clock::time_point now() const
    {
        std::lock_guard lock(mutex);
        return (held && tedsAsked ? stillSince : Clock::now()) - stood;
    }

    std::atomic<int> keptBack{0};

private:
    void change(bool nowHeld, bool nowAsked)
    {
        const bool wasStill = held && tedsAsked;
        const bool still = nowHeld && nowAsked;
        if (still && !wasStill)
            stillSince = Clock::now();
        if (wasStill && !still)
            stood += Clock::now() - stillSince;
        held = nowHeld;
        tedsAsked = nowAsked;
    }

    mutable std::mutex mutex;
    bool held = false;
    bool tedsAsked = false; // the last command written read the TEDS
    Clock::time_point stillSince;
    Clock::duration stood{};
};

class LateTedsLine : public tqx500::Transport {
public:
    LateTedsLine(std::unique_ptr<tqx500::Transport> inner, TedsHold& hold) : inner_(std::move(inner)), hold_(hold) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (!bytes.empty())
            hold_.wrote(bytes.front());
        inner_->write(bytes);
    }
    std::vector<std::uint8_t> read() override
    {
        const std::vector<std::uint8_t> bytes = inner_->read();
        kept_.insert(kept_.end(), bytes.begin(), bytes.end());
        if (hold_.keepsBack()) {
            ++hold_.keptBack;
            return {};
        }
        return std::exchange(kept_, {});
    }

private:
    std::unique_ptr<tqx500::Transport> inner_;
    TedsHold& hold_;
    std::vector<std::uint8_t> kept_;
};

QString appliedNotice()
{
    return uiText("已读取 TEDS（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动填充并启用灵敏度换算。")
        .arg("4711", "2.0000", "5", "kN");
}

// The calibration page of a connected load-cell device whose bridge has just
// got a TEDS sensor, behind a line that can keep the TEDS answer back.
class CalibrationTedsRead : public CalibrationFolderTest {
protected:
    void SetUp() override
    {
        CalibrationFolderTest::SetUp();
        endpoint = bench.plug("USB-TEDS", DeviceBench::loadCell("EMU-TEDS"));
        const Controller::OpenTransport open = bench.openFunction();
        controller = std::make_unique<Controller>(nullptr, bench.scanFunction(),
                                                  [this, open](const tqx500::SerialEndpoint& opened) {
                                                      return std::make_unique<LateTedsLine>(open(opened), hold);
                                                  });
        controller->findChild<QTimer*>("tedsHotplugTimer")->stop();
        controller->setDeviceClock({[this] { return hold.now(); },
                                    [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }});
        ASSERT_TRUE(controller->connectTqx500(QString()));
        for (const ChannelDescriptor& channel : controller->channels())
            if (channel.input == InputKind::bridge && !channel.calculated) {
                controller->selectChannel(channel.id);
                break;
            }
        wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = 4711;
        header.romId = 0x2D;
        bench.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
        panel = std::make_unique<CalibrationPanel>(controller.get(), nullptr, nullptr, nullptr);
        panel->resize(1000, 900);
        panel->show();
        QObject::connect(controller.get(), &Controller::tedsApplied, [this] { ++applied; });
        QObject::connect(controller.get(), &Controller::failure, [this](const QString& text) { failures << text; });
        QObject::connect(controller.get(), &Controller::waitRefused, [this](const QString& text) { waits << text; });
    }

    void TearDown() override
    {
        panel.reset();
        controller.reset();
        CalibrationFolderTest::TearDown();
    }

    template <typename Widget>
    Widget* part(const char* name) const
    {
        auto* widget = panel->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QString status() const { return part<QLabel>("calibrationStatus")->text(); }
    bool statusInErrorTone() const
    {
        return part<QLabel>("calibrationStatus")->property("tone").toString() == QStringLiteral("error");
    }

    // Clicks "读取 TEDS" with the device's answer kept back; true once the
    // read waits for it.
    bool clickReadWithAnswerHeld()
    {
        hold.set(true);
        bench.forgetWrites();
        QTest::mouseClick(part<QPushButton>("readTedsButton"), Qt::LeftButton);
        return controller->tedsReadRunning() && eventually([&] { return hold.keptBack.load() > 0; });
    }

    // The controller holds a readout of the sensor plugged in after the connection.
    bool readTheSensor() const
    {
        const std::optional<TedsReadout> readout = controller->tedsReadout();
        return readout && readout->serial == 4711u;
    }

    std::size_t tedsReads() const { return bench.emulator(endpoint)->commandCount(tqx500::kOpReadTeds); }

    DeviceBench bench;
    TedsHold hold;
    tqx500::SerialEndpoint endpoint;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<CalibrationPanel> panel;
    int applied = 0;
    QStringList failures;
    // Requests told to wait for the read: notices, not failures.
    QStringList waits;
};

// The click returns while the device still owes its answer: the page shows
// the wait with its device buttons off, a second request is refused at once
// and not carried out later, and the readout is applied when the answer
// comes. No command goes to the device from the window's thread.
TEST_F(CalibrationTedsRead, TheClickReturnsAtOnceAndTheReadoutIsAppliedWhenTheAnswerComes)
{
    ASSERT_FALSE(readTheSensor()) << "the sensor came after the connection";
    ASSERT_TRUE(part<QPushButton>("readTedsButton")->isEnabled());
    const std::size_t readsBefore = tedsReads();

    ASSERT_TRUE(clickReadWithAnswerHeld());
    EXPECT_EQ(status(), uiText("正在读取 TEDS 电子铭牌…"));
    EXPECT_FALSE(statusInErrorTone());
    // The card the user clicked in tells it too.
    EXPECT_EQ(part<QLabel>("tedsInfoLabel")->text(), uiText("正在读取 TEDS 电子铭牌…"));
    for (const char* name : {"readTedsButton", "recallLoadingCalibration", "enableLoadingCalibration",
                             "applyNameplateScale", "saveLoadingCalibration", "generateCalibration"})
        EXPECT_FALSE(part<QPushButton>(name)->isEnabled()) << name;
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(readTheSensor());

    const QString waiting = uiText("正在读取 TEDS 电子铭牌，请等待完成。");
    EXPECT_FALSE(controller->beginReadTeds());
    EXPECT_EQ(waits.last(), waiting);
    EXPECT_FALSE(controller->clearTedsOverride());
    EXPECT_EQ(waits.last(), waiting);
    EXPECT_FALSE(controller->setExcitationPreheat(true));
    EXPECT_EQ(waits.last(), waiting);
    EXPECT_EQ(waits.size(), 3);
    EXPECT_TRUE(failures.isEmpty()) << "told to wait is no failure";
    EXPECT_TRUE(controller->tedsReadRunning()) << "a refusal leaves the read going";
    failures.clear();
    // The hot-plug check never reads beside it: its tick is made up once the read has ended.
    ASSERT_TRUE(QMetaObject::invokeMethod(controller->findChild<QTimer*>("tedsHotplugTimer"), "timeout"));
    EXPECT_FALSE(controller->tedsHotplugCheckRunning());
    EXPECT_EQ(tedsReads(), readsBefore + 1);

    hold.set(false);
    ASSERT_TRUE(eventually([&] { return !controller->tedsReadRunning(); }));
    EXPECT_EQ(status(), appliedNotice());
    EXPECT_FALSE(statusInErrorTone());
    EXPECT_NE(part<QLabel>("tedsInfoLabel")->text(), uiText("正在读取 TEDS 电子铭牌…"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    EXPECT_EQ(applied, 1);
    ASSERT_TRUE(controller->tedsReadout());
    EXPECT_EQ(controller->tedsReadout()->serial, 4711u);
    EXPECT_TRUE(controller->hasTedsOverride());
    EXPECT_EQ(linesOf(*controller, "teds_read").size(), 1u);
    EXPECT_TRUE(part<QPushButton>("readTedsButton")->isEnabled());
    EXPECT_TRUE(part<QPushButton>("clearTedsButton")->isEnabled());

    // Nothing refused meanwhile comes back later; the check made up reads
    // the same sensor and leaves it as applied.
    ASSERT_TRUE(eventually([&] { return !controller->tedsHotplugCheckRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tedsReads(), readsBefore + 2);
    EXPECT_EQ(applied, 1);
    const std::vector<std::pair<std::thread::id, std::uint8_t>> writes = bench.writes();
    EXPECT_FALSE(writes.empty());
    for (const auto& [thread, op] : writes)
        EXPECT_NE(thread, std::this_thread::get_id()) << "op " << int(op) << " written on the window's thread";
}

// A read whose answer does not come ends with whatever ends it first, and
// nothing of it is applied. The close does not wait for the device: with its
// time standing still, the device would hold a close that did for good.
TEST_F(CalibrationTedsRead, TheWindowClosesWhileTheDeviceStillOwesItsAnswer)
{
    ASSERT_TRUE(clickReadWithAnswerHeld());
    controller->stopForClose();
    panel.reset();
    controller.reset();
    EXPECT_EQ(applied, 0);
}

// The user's start of a preview or change of devices does not wait for the
// read: the read is abandoned and told so.
TEST_F(CalibrationTedsRead, TheUsersPreviewOrDisconnectionAbandonsTheRead)
{
    struct Case {
        const char* name;
        std::function<bool(Controller&)> act;
        bool pageKeepsTheText; // a disconnection's new context replaces it
    };
    const Case cases[] = {
        {"preview", [](Controller& c) { return c.startPreview() && stopPreviewToItsEnd(c); }, true},
        {"disconnection",
         [](Controller& c) { return c.disconnectTqx500(QString::fromStdString(c.primaryEndpoint().port)); }, false},
    };
    const QString cut = uiText("TEDS 电子铭牌读取已中断，读数未应用。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!controller->hardwareMode())
            ASSERT_TRUE(controller->connectTqx500(QString()));
        ASSERT_TRUE(clickReadWithAnswerHeld());
        Messages told(*controller);
        ASSERT_TRUE(c.act(*controller)) << failures.join('\n').toStdString();
        EXPECT_FALSE(controller->tedsReadRunning());
        const std::vector<QString> all = told.all();
        EXPECT_EQ(std::count(all.begin(), all.end(), cut), 1);
        if (c.pageKeepsTheText)
            EXPECT_EQ(status(), cut);
        hold.set(false);
        // What the read posted before it was abandoned arrives now.
        QCoreApplication::processEvents();
        EXPECT_EQ(applied, 0);
        EXPECT_FALSE(readTheSensor());
        EXPECT_FALSE(controller->hasTedsOverride());
        EXPECT_TRUE(linesOf(*controller, "teds_read").empty());
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    }
}

TEST_F(CalibrationTedsRead, TheDeviceLeavingDuringTheReadIsToldAsItsFailure)
{
    ASSERT_TRUE(clickReadWithAnswerHeld());
    bench.unplug(endpoint);
    ASSERT_TRUE(eventually([&] { return !controller->tedsReadRunning(); }));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.front().isEmpty());
    EXPECT_EQ(status(), failures.front());
    EXPECT_TRUE(statusInErrorTone());
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(readTheSensor());
    EXPECT_TRUE(linesOf(*controller, "teds_read").empty());
}

} // namespace
} // namespace mirast::desktop::testing
