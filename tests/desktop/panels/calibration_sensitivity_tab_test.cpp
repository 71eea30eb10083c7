/*
 * Drives the sensor type lists and the serial number editors of the calibration panel. Both exist
 * twice, on the nameplate side and on the loading side, so the tests change one and read the other
 * to see that they agree. A typed serial is a draft held by the panel until it is saved, discarded
 * or equal to what the channel stores. The serial tests send real key events and mouse clicks and
 * then compare the draft, the editors, the status line and the controller's channel.
 */
#include "calibration_panel_fixture.h"

#include "desktop/foundation/physical_quantity.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

const QString kNoChannel = QStringLiteral("请先在左侧选择物理通道");

class SensorSerialTest : public CalibrationPanelTest {
protected:
    // Replaces the editor's text by key events, as a user would; setText would not emit
    // textEdited. With an empty text only the Backspace on the selection remains, which is how the
    // tests clear an editor. The draft may change after each key, not just at the end.
    void type(const char* editor, const QString& text)
    {
        QLineEdit* edit = part<QLineEdit>(editor);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    QString shown(const char* editor) { return part<QLineEdit>(editor)->text(); }
};

TEST_F(CalibrationPanelTest, SensorTypeListsFollowTheChannel)
{
    ChannelDescriptor custom = channelOf("custom", InputKind::voltage);
    ChannelDescriptor ttl = channelOf("ttl", InputKind::voltage);
    // A voltage input that can measure nothing but TTL, so it has no sensor type to choose
    // although its input kind alone would allow one.
    ttl.capabilities = MeasurementCapabilities{MeasurementType::ttl, {MeasurementType::ttl}};
    ttl.sensor.serial = "77";
    ChannelDescriptor math = channelOf("math/m", InputKind::bridge);
    math.calculated = true;
    ChannelDescriptor plain = channelOf("plain", InputKind::bridge);
    build({custom, ttl, math, plain}, "custom");
    ASSERT_TRUE(controller->setPhysicalQuantity("custom", "custom", "扭矩", false));
    // The custom quantity is not among the standard options, so the lists grow by one entry,
    // placed first.
    const int table = static_cast<int>(physicalQuantityOptions().size());
    for (const char* name : {"nameplateSensorType", "loadingSensorType"}) {
        auto* combo = part<QComboBox>(name);
        ASSERT_EQ(combo->count(), table + 1) << name;
        EXPECT_EQ(combo->itemText(0), physicalQuantityName(*controller->selectedChannel()));
        EXPECT_EQ(combo->itemData(0).toString(), "custom");
        EXPECT_EQ(combo->currentIndex(), 0);
    }
    // Choosing the custom entry again keeps the channel's own quantity.
    part<QComboBox>("loadingSensorType")->setCurrentIndex(0);
    EXPECT_EQ(controller->selectedChannel()->physicalQuantity->category, "custom");

    // A TTL channel and a calculated one get an empty list with the same prompt as if no channel
    // were selected.
    for (const char* id : {"ttl", "math/m"}) {
        select(id);
        EXPECT_EQ(part<QComboBox>("nameplateSensorType")->count(), 0) << id;
        EXPECT_EQ(part<QComboBox>("nameplateSensorType")->placeholderText(), kNoChannel) << id;
    }
    select("ttl");
    // The stored serial is still shown, although the type list of this channel is empty.
    EXPECT_EQ(part<QLineEdit>("nameplateSensorSerial")->text(), "77");

    select("plain");
    auto* combo = part<QComboBox>("loadingSensorType");
    // The empty choice is expected just when the channel has no quantity of its own. The count
    // below holds either way, as no custom entry is added.
    if (!controller->selectedChannel()->physicalQuantity) {
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_EQ(combo->placeholderText(), "请选择传感器类型");
    }
    EXPECT_EQ(combo->count(), table);
}

TEST_F(CalibrationPanelTest, ChoosingASensorTypeGoesThroughTheControllerOnlyWhenFree)
{
    build({channelOf("v", InputKind::voltage)}, "v");
    auto* nameplate = part<QComboBox>("nameplateSensorType");
    auto* loading = part<QComboBox>("loadingSensorType");
    const int pressure = loading->findData(QStringLiteral("pressure"));
    // findData returns -1 for a missing entry, and choosing -1 would clear the list instead of
    // picking a type.
    ASSERT_GE(pressure, 0);

    // Stands in for a multipoint table that has not been saved; the same choice is made again
    // below once the flag is off.
    panel->calibrationDirty = true;
    const int before = loading->currentIndex();
    loading->setCurrentIndex(pressure);
    EXPECT_EQ(loading->currentIndex(), before) << "a multipoint draft blocks the change";
    panel->calibrationDirty = false;

    loading->setCurrentIndex(pressure);
    ASSERT_TRUE(controller->selectedChannel()->physicalQuantity);
    EXPECT_EQ(controller->selectedChannel()->physicalQuantity->category, "pressure");
    EXPECT_EQ(nameplate->currentData().toString(), "pressure") << "both lists show the channel's type";
}

TEST_F(SensorSerialTest, DraftsKeepWhatDiffersFromTheStoredSerial)
{
    ChannelDescriptor stored = channelOf("stored", InputKind::bridge);
    stored.sensor.serial = "123";
    ChannelDescriptor unknown = channelOf("unknown", InputKind::bridge);
    // A stored text that is not a number counts as no serial, so this channel starts from nothing.
    unknown.sensor.serial = "unknown";
    build({stored, unknown, channelOf("v", InputKind::voltage)}, "unknown");
    QSignalSpy changed(panel.get(), &CalibrationPanel::sensorSerialDraftChanged);

    type("nameplateSensorSerial", "0");
    EXPECT_FALSE(panel->hasSensorSerialDraft()) << "0 says what is stored: nothing";
    // The largest value that fits 32 bits. One more, typed next, is kept as a draft but has no
    // value to save, so hasSensorSerialDraft() and pendingSensorSerial() answer differently.
    type("loadingSensorSerial", "4294967295");
    EXPECT_EQ(panel->pendingSensorSerial(), std::optional<std::uint32_t>(4294967295u));
    EXPECT_EQ(shown("nameplateSensorSerial"), "4294967295") << "the other editor follows at once";
    type("loadingSensorSerial", "4294967296");
    EXPECT_TRUE(panel->hasSensorSerialDraft());
    EXPECT_EQ(panel->pendingSensorSerial(), std::nullopt);
    // The cursor stands behind the tenth digit: keeping the two editors in step must not move it
    // while the user types.
    EXPECT_EQ(part<QLineEdit>("loadingSensorSerial")->cursorPosition(), 10);
    type("loadingSensorSerial", "");
    EXPECT_FALSE(panel->hasSensorSerialDraft()) << "an empty draft equals no stored serial";

    select("stored");
    EXPECT_EQ(shown("loadingSensorSerial"), "123");
    // Serials are compared as numbers, so 0123 equals the stored 123. The draft ends and both
    // editors go back to the stored form.
    type("loadingSensorSerial", "0123");
    EXPECT_FALSE(panel->hasSensorSerialDraft());
    EXPECT_EQ(shown("nameplateSensorSerial"), "123");
    EXPECT_EQ(shown("loadingSensorSerial"), "123");
    type("loadingSensorSerial", "");
    // Here an empty text differs from the stored 123, so it is a draft with the value 0. On the
    // channel without a serial the same text was no draft.
    EXPECT_EQ(panel->pendingSensorSerial(), std::optional<std::uint32_t>(0u)) << "an empty draft clears the serial";

    select("v");
    EXPECT_EQ(shown("loadingSensorSerial"), "");
    // Taken after the selection, so that the comparison below covers the typing alone.
    const int emitted = changed.count();
    type("loadingSensorSerial", "42");
    EXPECT_FALSE(panel->hasSensorSerialDraft());
    EXPECT_EQ(changed.count(), emitted) << "voltage inputs take no SN drafts";

    select("stored");
    EXPECT_EQ(shown("nameplateSensorSerial"), "") << "the draft of another channel survives the selection";
    panel->discardSensorSerialDraft();
    EXPECT_EQ(shown("nameplateSensorSerial"), "123");
    // Exactly one signal since the count was taken: the discard sent it, while typing on the
    // voltage input and selecting the bridge again sent none.
    EXPECT_EQ(changed.count(), emitted + 1);
}

TEST_F(SensorSerialTest, AFailedSerialSaveKeepsTheDraftAndShowsWhy)
{
    ChannelDescriptor bridge = channelOf("b", InputKind::bridge);
    // With bridge settings in place the save gets as far as the device, whose refusal is the
    // reason shown below.
    bridge.sensor.bridgeSettings = BridgeSensorSettings{47, 2.0, 50.0, true};
    build({bridge}, "b");
    type("loadingSensorSerial", "5150");
    ASSERT_EQ(panel->pendingSensorSerial(), std::optional<std::uint32_t>(5150u));
    QTest::mouseClick(part<QWidget>("saveLoadingSensorSerial"), Qt::LeftButton);
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(), "该设备不支持桥式传感器参数设置");
    // The draft outlives the failed save, so the user can try again without typing the number a
    // second time.
    EXPECT_TRUE(panel->hasSensorSerialDraft());
    EXPECT_EQ(shown("nameplateSensorSerial"), "5150");
}

TEST_F(SensorSerialTest, SavingTheSerialAloneOnTheSimulator)
{
    controller = simulatorController();
    const ChannelDescriptor* bridge = nullptr;
    // The loop has no break, so the last bridge channel that is not calculated is used.
    for (const ChannelDescriptor& channel : controller->visibleChannels())
        if (channel.input == InputKind::bridge && !channel.calculated)
            bridge = &channel;
    ASSERT_NE(bridge, nullptr);
    controller->selectChannel(bridge->id);
    // The bridge settings are applied beforehand, so the click below has only the serial left to
    // change.
    ASSERT_TRUE(controller->applySensorSettings(BridgeSensorSettings{47, 2.0, 50.0, true}, std::nullopt));
    // Created after the selection and the settings, so the panel opens on a channel that already
    // has both.
    panel = std::make_unique<CalibrationPanel>(controller.get(), nullptr, nullptr, nullptr);
    type("loadingSensorSerial", "5150");
    QTest::mouseClick(part<QWidget>("saveLoadingSensorSerial"), Qt::LeftButton);
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(), "模拟通道传感器参数已更新");
    EXPECT_FALSE(panel->hasSensorSerialDraft());
    // The serial has reached the channel, which is why the draft is gone: the editors now show the
    // stored value.
    EXPECT_EQ(controller->selectedChannel()->sensor.serial, "5150");
    EXPECT_EQ(shown("nameplateSensorSerial"), "5150");
    // Messages after the call no longer reach the panel's status line.
    emit controller->message("später");
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(), "模拟通道传感器参数已更新");
}

} // namespace
} // namespace mirast::desktop::testing
