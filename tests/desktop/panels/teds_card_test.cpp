// The emulator names a member `emit`; the device bench brings it in before
// Qt's keyword macro exists, so it comes first.
#include "desktop/controller/device_bench.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/teds_card.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/teds_codec.h"

#include <QLabel>
#include <QPushButton>

#include <functional>
#include <optional>

namespace mirast::desktop::testing {
namespace {

// Holds the widgets a TedsCard writes to, together with the bench that supplies emulated devices.
// Tests drive the card through refresh and read the outcome from these widgets.
class TedsCardTest : public ControllerTest {
protected:
    // The card gets pointers into the fixture, which outlives the test body, so a card held in a
    // local variable never points at a destroyed widget.
    TedsCard card()
    {
        return TedsCard({&card_, &info_, &raw_, &read_, &clear_, &toggle_, &banner_});
    }

    // A controller connected to `config` with the load cell's TEDS (serial
    // 4711) on its line, its bridge channel selected.
    std::unique_ptr<Controller> connectWithTeds(const mirast::testing::Tqx500EmulatorConfig* config = nullptr)
    {
        const tqx500::SerialEndpoint endpoint = config ? bench_.plug("USB-1", *config) : bench_.plug("USB-1");
        mirast::testing::wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = 4711;
        header.romId = 0x2D;
        // The sensor data goes onto the emulated line before the controller connects, so that the
        // readout is there when a test asks for it. The serial is given to both the header and the
        // image, which have to agree.
        bench_.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
        auto controller = bench_.controller();
        EXPECT_TRUE(controller->connectTqx500(QString()));
        // Picks the first bridge channel that the device measures itself; a channel the device
        // calculates is passed over.
        for (const ChannelDescriptor& channel : controller->channels())
            if (channel.input == InputKind::bridge && !channel.deviceCalculated) {
                controller->selectChannel(channel.id);
                break;
            }
        return controller;
    }

    QWidget card_;
    QLabel info_, raw_, banner_;
    QPushButton read_, clear_, toggle_;
    DeviceBench bench_;
};

TEST_F(TedsCardTest, SimulatorHidesTheCardAndTheBanner)
{
    auto controller = simulatorController();
    // This text stands in for old contents: refresh hides the card for a simulator but does not
    // rewrite what is in it.
    info_.setText("kept");
    TedsCard teds = card();
    teds.refresh(*controller, {});
    EXPECT_TRUE(card_.isHidden());
    EXPECT_TRUE(banner_.isHidden());
    EXPECT_FALSE(read_.isEnabled());
    EXPECT_TRUE(clear_.isHidden());
    EXPECT_EQ(info_.text(), "kept") << "contents stay as they were";
}

TEST_F(TedsCardTest, DeviceReadoutFillsTheCardBannerAndRawView)
{
    auto controller = connectWithTeds();
    ASSERT_TRUE(controller->tedsReadout());

    TedsCard teds = card();
    teds.refresh(*controller, {});
    EXPECT_FALSE(card_.isHidden());
    EXPECT_TRUE(read_.isEnabled());
    EXPECT_FALSE(clear_.isHidden()) << "the TEDS template overrides the device's sensor settings";
    EXPECT_TRUE(clear_.isEnabled());
    // The first three characters of the pattern are the caption in front of %1, so this checks the
    // caption followed directly by the manufacturer's name.
    EXPECT_TRUE(info_.text().startsWith(uiText("厂商：%1（ID %2）　型号：%3　版本：%4").left(3) + "MIRAST"));
    EXPECT_TRUE(info_.text().endsWith(uiText("✓ 已自动填充并启用灵敏度换算（不覆盖设备内原有参数）")));
    EXPECT_FALSE(banner_.isHidden());
    EXPECT_TRUE(banner_.text().startsWith(uiText("TEDS 自动联动") + " · MIRAST LC-5"));
    EXPECT_FALSE(toggle_.isHidden());
    EXPECT_EQ(toggle_.text(), uiText("查看原始数据"));
    EXPECT_TRUE(raw_.isHidden());

    teds.toggleRaw();
    // The first flag says that a calibration point is being captured. The other two report a
    // calibration draft and unsaved nameplate edits; set together, they block the clear button and
    // hide the banner.
    teds.refresh(*controller, {false, true, true});
    EXPECT_FALSE(raw_.isHidden());
    EXPECT_TRUE(raw_.text().startsWith(uiText("原始数据：%1").left(5)));
    EXPECT_EQ(toggle_.text(), uiText("收起原始数据"));
    EXPECT_TRUE(banner_.isHidden()) << "unsaved nameplate edits hide the banner";
    EXPECT_FALSE(clear_.isEnabled()) << "a calibration draft blocks restoring the device parameters";
    const QString blocked = uiText("多点标定尚未保存或取消：请先保存标定，或点击「取消本次标定」，再恢复设备参数。");
    EXPECT_EQ(clear_.toolTip(), blocked) << "greyed, it says why";

    // Capturing alone is enough to block both buttons, and the clear button gives the same reason
    // as for a draft.
    teds.refresh(*controller, {true, false, false});
    EXPECT_FALSE(read_.isEnabled()) << "no TEDS read while a point is captured";
    EXPECT_EQ(clear_.toolTip(), blocked);

    // With the flags gone the tooltip has to return to its normal text, so refresh must set it in
    // both states and not only when blocking.
    teds.refresh(*controller, {});
    EXPECT_TRUE(clear_.isEnabled());
    EXPECT_EQ(clear_.toolTip(), uiText("拔出 TEDS 传感器或不再使用 TEDS 临时参数时，恢复设备内保存的原有传感器参数。"));
}

// Each device's card shows what was read from its own sensor: a second
// device joining, then leaving, leaves the first one's readout, and its card,
// as they were.
TEST_F(TedsCardTest, AnotherDeviceJoiningOrLeavingKeepsTheCard)
{
    auto controller = connectWithTeds();
    const std::string selected = controller->selectedChannelId();
    ASSERT_TRUE(controller->tedsReadout());
    TedsCard teds = card();
    // The open or closed state of the raw view is kept in the card object. One toggle here must
    // last through the refreshes below, which is why the loop expects the view to be visible
    // without toggling again.
    teds.toggleRaw();
    teds.refresh(*controller, {});
    const QString info = info_.text();
    const QString raw = raw_.text();
    ASSERT_FALSE(raw.isEmpty());
    const tqx500::SerialEndpoint other = bench_.plug("USB-2", "EMU-2");
    // Both steps capture this string by reference, so it has to stay alive until the loop has run
    // them.
    const std::string port = other.port;

    struct Step {
        const char* what;
        std::function<bool()> change;
        std::size_t devices;
    };
    // The order matters: the second step disconnects the device that the first one connected, so
    // the device count goes to 2 and back to 1.
    const Step steps[] = {
        {"another device joins", [&] { return controller->connectTqx500(QString::fromStdString(port)); }, 2},
        {"the other device leaves", [&] { return controller->disconnectTqx500(QString::fromStdString(port)); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.change());
        ASSERT_EQ(controller->hardwareContexts().size(), step.devices);
        // Were the selection to move, the card would rightly show another sensor, and comparing
        // the texts would prove nothing.
        ASSERT_EQ(controller->selectedChannelId(), selected);
        const std::optional<TedsReadout> readout = controller->tedsReadout();
        ASSERT_TRUE(readout);
        // This test puts no TEDS on the second emulator, so serial 4711 can only have come from
        // the first device.
        EXPECT_EQ(readout->serial, 4711u);
        teds.refresh(*controller, {});
        EXPECT_EQ(info_.text(), info);
        EXPECT_EQ(raw_.text(), raw);
        EXPECT_FALSE(raw_.isHidden());
    }
}

// The device holds a nameplate saved for the very sensor on the channel:
// that nameplate is in force, and the card says so instead of announcing the
// TEDS link.
TEST_F(TedsCardTest, ANameplateSavedForTheSensorIsShownInForce)
{
    mirast::testing::Tqx500EmulatorConfig config = DeviceBench::loadCell("EMU-1");
    // The serial equals the one in the TEDS, which is what makes the stored nameplate belong to
    // this sensor. The sensitivity is given in millionths: 2100000 is the 2.1000 mV/V expected in
    // the text below.
    config.sensor.serial = 4711;
    config.sensor.sensitivityMicro = 2100000;
    auto controller = connectWithTeds(&config);
    ASSERT_TRUE(controller->tedsReadout());

    TedsCard teds = card();
    teds.refresh(*controller, {});
    EXPECT_TRUE(clear_.isHidden()) << "no TEDS values to take back";
    EXPECT_TRUE(banner_.isHidden());
    EXPECT_TRUE(info_.text().endsWith(
        uiText("✓ 采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %1 mV/V），未启用 TEDS 参数；点击「读取 TEDS」可改用 TEDS 参数")
            .arg("2.1000")))
        << info_.text().toStdString();
}

} // namespace
} // namespace mirast::desktop::testing
