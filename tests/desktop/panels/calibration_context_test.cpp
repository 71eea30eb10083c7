/*
 * Checks how the calibration panel adapts to the selected channel and when it keeps or drops a
 * generated table of points. Most tests build a controller and panel from a list of channels, pick
 * one, and read the widgets by object name. Selecting another channel changes labels, limits and
 * visible fields, and discards the draft. A rename keeps the draft, because the channel and its
 * parameters stay the same. One test checks the text key that describes a calibration context
 * directly, without a panel.
 */
#include "calibration_panel_fixture.h"

#include "desktop/foundation/physical_quantity.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace mirast::desktop::testing {
namespace {

[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

// Finds the caption of a form field through its layout, as the captions are looked up without
// object names. A layout that does not hold the field returns a null label and is passed over;
// with no match the result is an empty string.
QString rowLabel(QWidget* field)
{
    QWidget* form = field->parentWidget();
    for (auto* layout : form->findChildren<QFormLayout*>())
        if (auto* label = qobject_cast<QLabel*>(layout->labelForField(field)))
            return label->text();
    return {};
}

TEST(CalibrationContextKey, HoldsTheElevenFieldsAndTheCompanionRevisions)
{
    ChannelDescriptor channel = mirast::testing::makeChannel("dev/ch1");
    channel.sensor.serial = "123";
    channel.input = InputKind::voltage;
    channel.inputCalibrationRevision = "rev7";
    channel.voltageLimit = 10.0;
    channel.gain = 64;
    channel.sixWire = true;
    channel.sensor.direction = 1;
    channel.directVoltage = true;
    channel.bridgeType = BridgeType::half;
    channel.physicalQuantity = PhysicalQuantity{"voltage", "", false};
    ChannelDescriptor companion = mirast::testing::makeChannel("dev/ch1/voltage");
    companion.deviceCalculated = true;
    companion.scale.revision = "electrical-3";
    // Same id and revision as the companion, but not calculated by the device. If it were counted,
    // the revision would show up in the key a second time.
    ChannelDescriptor notCompanion = companion;
    notCompanion.deviceCalculated = false;
    // The first eleven parts describe the channel and the companion's revision follows. The id
    // itself contains a slash, so the key is meant for comparing whole, not for splitting.
    EXPECT_EQ(CalibrationPanel::contextKeyOf(channel, {channel, companion, notCompanion}),
              "dev/ch1/123/2/rev7/10.000000/64/1/1/3/1/voltage/electrical-3");
    channel.voltageLimit.reset();
    channel.physicalQuantity.reset();
    channel.directVoltage = false;
    // A missing limit is written as 0.000000 and a missing quantity as an empty part, which leaves
    // the trailing slash. The part after the two ones goes from 3 to 2, so it depends on the
    // fields just cleared. With no companion in the list no revision is added.
    EXPECT_EQ(CalibrationPanel::contextKeyOf(channel, {channel}), "dev/ch1/123/2/rev7/0.000000/64/1/1/2/1/");
}

TEST_F(CalibrationPanelTest, ShowsAndLabelsTheFormForEachMethod)
{
    ChannelDescriptor reference = calibratedVoltage("ref");
    reference.directVoltage = true;
    ChannelDescriptor lvdt = calibratedVoltage("lvdt");
    ChannelDescriptor pressure = calibratedVoltage("pressure");
    ChannelDescriptor math = channelOf("math/x", InputKind::bridge);
    math.calculated = true;
    build({channelOf("bridge", InputKind::bridge), channelOf("iepe", InputKind::iepe), reference, lvdt, pressure,
           math},
          "pressure");
    // Applies to the channel selected at this moment, so it must come before the loop. It is what
    // sets pressure apart from lvdt, which is built by the same helper and keeps the displacement
    // form.
    ASSERT_TRUE(controller->selectCalibrationSensorQuantity("pressure"));
    panel->show();
    // isVisible is false for a widget on a tab page that is not current or in a window that is not
    // shown, so both steps are needed before the checks.
    part<QTabWidget>("calibrationModes")->setCurrentIndex(1);
    struct Case {
        const char* id;
        QString method;
        QString count;
        QString upper;
        QString lower;
        QString generate;
        bool negativeShown;
        bool frequencyShown;
        bool directionsShown;
        bool pointsShown;
    };
    const Case cases[] = {
        {"bridge", "", "每方向点数", "正向上限", "反向上限", "生成加载点表", true, false, true, true},
        {"iepe", "", "标定点数", "参考 RMS 上限", "反向上限", "生成标定点表", false, true, false, true},
        {"ref", "电压多点标定", "标定点数", "参考电压上限", "参考电压下限", "生成电压点表", true, false, false, true},
        {"lvdt", "LVDT 电压 → 位移", "标定点数", "位移上限", "位移下限", "生成位移点表", true, false, false, true},
        {"pressure", "电压输入 → 参考值", "标定点数", "参考上限", "参考下限", "生成标定点表", true, false, false, true},
        {"math/x", "", "每方向点数", "正向上限", "反向上限", "生成加载点表", false, false, false, false},
    };
    for (const Case& c : cases) {
        select(c.id);
        EXPECT_EQ(part<QLabel>("loadingCalibrationMethod")->text(), c.method) << c.id;
        EXPECT_EQ(part<QLabel>("loadingCalibrationMethod")->isVisible(), !c.method.isEmpty()) << c.id;
        EXPECT_EQ(rowLabel(part<QSpinBox>("calibrationPointCount")), c.count) << c.id;
        EXPECT_EQ(rowLabel(part<QDoubleSpinBox>("positiveCalibrationCapacity")), c.upper) << c.id;
        EXPECT_EQ(rowLabel(part<QDoubleSpinBox>("negativeCalibrationCapacity")), c.lower) << c.id;
        EXPECT_EQ(part<QPushButton>("generateCalibration")->text(), c.generate) << c.id;
        EXPECT_EQ(part<QDoubleSpinBox>("negativeCalibrationCapacity")->isVisible(), c.negativeShown) << c.id;
        EXPECT_EQ(part<QDoubleSpinBox>("calibrationReferenceFrequency")->isVisible(), c.frequencyShown) << c.id;
        EXPECT_EQ(part<QCheckBox>("calibrationBothDirections")->isVisible(), c.directionsShown) << c.id;
        EXPECT_EQ(part<QWidget>("loadingPoints")->isVisible(), c.pointsShown) << c.id;
        // isHidden looks at the button's own state and ignores its parents, so the check does not
        // depend on which tab page is open.
        EXPECT_EQ(!part<QPushButton>("applyNameplateScale")->isHidden(), c.pointsShown) << c.id;
        EXPECT_EQ(part<QPushButton>("saveLoadingSensorSerial")->isVisible(), std::string(c.id) == "bridge") << c.id;
        // Where the count is per direction, for bridge and math/x, it stops at 6. The forms that
        // count the points as a whole allow 11.
        EXPECT_EQ(part<QSpinBox>("calibrationPointCount")->maximum(),
                  std::string(c.id) == "bridge" || std::string(c.id) == "math/x" ? 6 : 11)
            << c.id;
    }
}

TEST_F(CalibrationPanelTest, WritesTheContextLineAndTheScalingExplanation)
{
    ChannelDescriptor bridge = channelOf("a", InputKind::bridge);
    // The markup in the name must appear as typed, which is why the plain text format is checked
    // further down.
    bridge.name = "<b>力</b>";
    bridge.sensor.unit = "kN";
    bridge.sensor.direction = 1;
    bridge.sensor.bridgeSettings = BridgeSensorSettings{47, 2.0, 50.0, true};
    ChannelDescriptor iepe = channelOf("i", InputKind::iepe);
    iepe.sensor.unit = "g";
    build({bridge, iepe}, "a");
    // The label is found by how its text begins. The pointer is kept and read again after the
    // other channel is selected, so the panel has to reuse the label.
    const QLabel* context = nullptr;
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->text().startsWith("当前通道"))
            context = label;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->text(), "当前通道 <b>力</b>　输出单位 kN　正向：压缩（设备设置）");
    EXPECT_EQ(context->textFormat(), Qt::PlainText);
    const QString info = part<QLabel>("scaleMethodInfo")->text();
    EXPECT_TRUE(info.contains("灵敏度：2 mV/V　量程：50 kN")) << info.toStdString();
    EXPECT_TRUE(info.contains("当前换算：")) << info.toStdString();

    select("i");
    // No direction is set on this channel, and the line ends after the unit.
    EXPECT_EQ(context->text(), "当前通道 i　输出单位 g");
    EXPECT_EQ(part<QLabel>("scaleMethodInfo")->text(), "按界面显示的灵敏度单位填写，软件将交流电压换算为所选单位。");
}

TEST_F(CalibrationPanelTest, ReferenceFrequencyStaysBelowHalfTheRate)
{
    ChannelDescriptor fast = channelOf("fast", InputKind::iepe);
    fast.rate = SampleRate{4800, 1};
    ChannelDescriptor slow = channelOf("slow", InputKind::iepe);
    // The rate is a fraction: 5/2 is 2.5 samples per second. Half of that is 1.25, just above the
    // minimum of 1.0.
    slow.rate = SampleRate{5, 2};
    build({fast, slow}, "fast");
    auto* frequency = part<QDoubleSpinBox>("calibrationReferenceFrequency");
    // The maximum is half the rate less one step of 0.001: 4800 / 2 - 0.001 = 2399.999, and for
    // the slow channel 1.25 - 0.001 = 1.249.
    EXPECT_DOUBLE_EQ(frequency->maximum(), 2399.999);
    select("slow");
    EXPECT_DOUBLE_EQ(frequency->maximum(), 1.249);
    EXPECT_EQ(frequency->minimum(), 1.0);
}

TEST_F(CalibrationPanelTest, LimitsFollowTheSensorRange)
{
    build({channelOf("a", InputKind::bridge), calibratedVoltage("v")}, "a");
    auto* range = part<QDoubleSpinBox>("loadingSensorRange");
    auto* positive = part<QDoubleSpinBox>("positiveCalibrationCapacity");
    auto* negative = part<QDoubleSpinBox>("negativeCalibrationCapacity");
    // A range of zero does not give a zero limit: both fields stop at 0.001.
    range->setValue(0);
    EXPECT_EQ(positive->value(), 0.001);
    EXPECT_EQ(negative->value(), 0.001);
    range->setValue(25);
    EXPECT_EQ(positive->value(), 25.0);
    // On a bridge the reverse limit is a magnitude, so a range of 25 gives 25 in both fields and
    // the minimum stays positive.
    EXPECT_EQ(negative->value(), 25.0);
    EXPECT_EQ(negative->minimum(), 0.001);

    select("v");
    range->setValue(0);
    EXPECT_EQ(positive->value(), 0.001);
    // On a voltage channel the lower limit carries its sign: range 0 gives -0.001 and range 5
    // gives -5. The field's minimum has to move down with it, or the value would be cut off.
    EXPECT_EQ(negative->value(), -0.001);
    range->setValue(5);
    EXPECT_EQ(negative->minimum(), -5.0);
    EXPECT_EQ(negative->value(), -5.0);
}

TEST_F(CalibrationPanelTest, RangeTypedWithDecimalsKeepsThem)
{
    build({channelOf("a", InputKind::bridge)}, "a");
    auto* range = part<QDoubleSpinBox>("loadingSensorRange");
    for (const char* typed : {"2.5", "0.25", "12.75"}) {
        SCOPED_TRACE(typed);
        // With everything selected, the first key replaces the old value.
        range->selectAll();
        // The keys arrive one at a time, so by default the spin box reports values in between,
        // such as 2 before 2.5 or 0 before 0.25. A handler that rewrote the field on such a value
        // would lose the decimals still to come.
        QTest::keyClicks(range, QString::fromLatin1(typed));
        EXPECT_DOUBLE_EQ(range->value(), QString::fromLatin1(typed).toDouble());
    }
}

TEST_F(CalibrationPanelTest, ADraftSurvivesARenameButNotAnotherChannel)
{
    build({channelOf("a", InputKind::bridge), channelOf("b", InputKind::bridge)}, "a");
    auto* unit = part<QComboBox>("loadingSensorUnit");
    unit->setCurrentIndex(unit->findData(47u));
    part<QDoubleSpinBox>("loadingSensorRange")->setValue(100);
    panel->generate();
    auto* table = part<QTableWidget>("calibrationPoints");
    // If no points were generated, the status text in the failure message gives the panel's own
    // reason.
    ASSERT_GT(table->rowCount(), 0) << part<QLabel>("calibrationStatus")->text().toStdString();
    // Only the display name changes; the id stays a, and the draft has to stay with it.
    ASSERT_TRUE(controller->renameChannel("a", "新名字"));
    EXPECT_GT(table->rowCount(), 0);
    EXPECT_TRUE(panel->calibrationDirty);

    select("b");
    // The points belonged to channel a, so selecting b clears the table and the dirty flag, and
    // the status returns to the opening prompt.
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(panel->calibrationDirty);
    EXPECT_EQ(part<QLabel>("calibrationStatus")->text(), "请设置加载点数、方向和满量程，再生成加载点表。");
}

// The editor shows three decimals; a nameplate range with more digits is the
// same parameter, so a rename must not count as a new context.
TEST_F(CalibrationPanelTest, ADraftSurvivesARenameWhenTheStoredRangeHasMoreDigitsThanShown)
{
    ChannelDescriptor voltage = calibratedVoltage("v");
    voltage.directVoltage = true;
    voltage.sensor.voltageNameplate = VoltageNameplateSettings{100.0, 0.0, 0, 12.3456};
    // The unit code is worked out from the channel itself, so the nameplate is stored with 0 first
    // and completed here.
    voltage.sensor.voltageNameplate->unitCode = voltageCalibrationUnitCode(voltage);
    build({voltage}, "v");
    ASSERT_EQ(controller->multipointParameters().range, 12.3456);
    // The field rounds 12.3456 to 12.346 while the controller keeps the full value. Comparing the
    // two directly would show a difference of 0.0004 and make the rename look like a change of
    // range.
    EXPECT_EQ(part<QDoubleSpinBox>("loadingSensorRange")->value(), 12.346);
    panel->generate();
    auto* table = part<QTableWidget>("calibrationPoints");
    ASSERT_GT(table->rowCount(), 0) << part<QLabel>("calibrationStatus")->text().toStdString();
    ASSERT_TRUE(controller->renameChannel("v", "新名字"));
    EXPECT_GT(table->rowCount(), 0);
    EXPECT_TRUE(panel->calibrationDirty);
}

TEST_F(CalibrationPanelTest, NoSelectedChannelEmptiesThePanel)
{
    // With no channels there is nothing to select, so the panel has to show its prompt and leave
    // no explanation or points behind.
    build({});
    const auto context = panel->findChildren<QLabel*>();
    bool found = false;
    for (QLabel* label : context)
        found = found || label->text() == "请先在左侧选择物理通道";
    EXPECT_TRUE(found);
    EXPECT_TRUE(part<QLabel>("scaleMethodInfo")->text().isEmpty());
    EXPECT_EQ(part<QTableWidget>("calibrationPoints")->rowCount(), 0);
    // Both sensor type boxes are emptied and carry the prompt as a placeholder, so it does not
    // count as an item.
    for (const char* name : {"nameplateSensorType", "loadingSensorType"}) {
        EXPECT_EQ(part<QComboBox>(name)->count(), 0);
        EXPECT_EQ(part<QComboBox>(name)->placeholderText(), "请先在左侧选择物理通道");
    }
}

} // namespace
} // namespace mirast::desktop::testing
