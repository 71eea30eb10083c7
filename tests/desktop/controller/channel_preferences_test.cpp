/*
 * Checks how a controller applies and keeps per-channel preferences: the display name, the
 * physical quantity and the direct-voltage choice. A typical test builds a controller, attaches
 * signal spies, makes one change and then compares the return value, the messages, the channel in
 * memory and the entry in QSettings. QSettings is the state that outlives a controller, so tests
 * that loop over cases call SetUp again before each one. Handmade channels serve for the plain
 * rules, while the simulator serves where nameplates have to be saved.
 */
#include "controller_fixture.h"

#include "desktop/controller/channel_preferences.h"
#include "desktop/foundation/physical_quantity.h"

#include "core/scale_model.h"

namespace mirast::desktop::testing {
namespace {

using ChannelPreferences = ControllerTest;

TEST_F(ChannelPreferences, RenameChecksTheNameAndStoresItTrimmed)
{
    // `stored` stays empty for refused names, since nothing may be written for them.
    struct Case {
        QString name;
        bool accepted;
        QString stored;
    };
    const QString refused = QStringLiteral("通道名称需为1～64个可显示字符，不能包含换行");
    // 64 and 65 characters stand on either side of the length limit. The three blanks are refused
    // because nothing is left after trimming, while the blank inside "应变 1" is kept: only the ends
    // are trimmed.
    const std::vector<Case> cases{
        {QStringLiteral("  AI1  "), true, QStringLiteral("AI1")},
        {QString(64, QLatin1Char('x')), true, QString(64, QLatin1Char('x'))},
        {QString(65, QLatin1Char('x')), false, {}},
        {QStringLiteral("左\n右"), false, {}},
        {QStringLiteral("a\tb"), false, {}},
        {QStringLiteral("   "), false, {}},
        {QStringLiteral("应变 1"), true, QStringLiteral("应变 1")},
    };
    for (const Case& test : cases) {
        // GoogleTest runs SetUp once per test, not once per loop pass. All cases share the key of
        // dev/ai1, so a name stored by an accepted case would otherwise make the "no entry" check
        // of a later refused case fail.
        SetUp();
        auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
        // The spies are attached after construction, so they count only what the rename itself
        // emits.
        QSignalSpy messages(controller.get(), &Controller::message);
        QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);
        const bool result = controller->renameChannel("dev/ai1", test.name);
        const std::string label = test.name.toStdString();
        EXPECT_EQ(result, test.accepted) << label;
        // Must be an ASSERT: the next line takes the first message, which does not exist if none
        // was emitted.
        ASSERT_EQ(messages.count(), 1) << label;
        const QString shown = messages.front().front().toString();
        const QString key = channelPreferenceKey("channelNames", "dev/ai1");
        if (test.accepted) {
            EXPECT_EQ(shown, QStringLiteral("通道名称已保存：") + test.stored) << label;
            EXPECT_EQ(QSettings().value(key).toString(), test.stored) << label;
            EXPECT_EQ(controller->channels().front().name, test.stored.toStdString()) << label;
            EXPECT_EQ(channelsChanged.count(), 1) << label;
        } else {
            EXPECT_EQ(shown, refused) << label;
            // Asks for the key rather than its value, so an empty string written by a refused
            // rename would be noticed too.
            EXPECT_FALSE(QSettings().contains(key)) << label;
            EXPECT_EQ(channelsChanged.count(), 0) << label;
        }
    }
}

TEST_F(ChannelPreferences, RenameOfAnUnknownChannelIsRefused)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy messages(controller.get(), &Controller::message);
    // The name is a valid one, so the refusal can only come from the unknown id.
    EXPECT_FALSE(controller->renameChannel("dev/ai9", QStringLiteral("名称")));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("请选择要修改名称的通道"));
}

TEST_F(ChannelPreferences, RenameFollowsTheChannelIntoANewController)
{
    {
        // The inner block destroys this controller before the next one is built. The second gets a
        // freshly made descriptor with the same id, so the new name can reach it only through the
        // stored settings.
        auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
        QSignalSpy selection(controller.get(), &Controller::selectionChanged);
        ASSERT_TRUE(controller->renameChannel("dev/ai1", QStringLiteral("主梁")));
        // A rename also announces a selection change, once, besides the channel change checked
        // above.
        EXPECT_EQ(selection.count(), 1);
    }
    auto reopened = fakeController({mirast::testing::makeChannel("dev/ai1")});
    EXPECT_EQ(reopened->channels().front().name, "主梁");
}

// Reads the stored quantity of a channel as a map. With no entry the map is empty, and a field
// that is absent reads as an invalid QVariant, which differs from a stored false.
QVariantMap storedQuantity(const std::string& id)
{
    return QSettings().value(channelPreferenceKey("channelQuantities", id)).toMap();
}

TEST_F(ChannelPreferences, PhysicalQuantityIsStoredAppliedAndRemoved)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);
    ASSERT_TRUE(controller->setPhysicalQuantity("dev/ai1", "custom", "扭矩臂", false));
    // The quantity is optional, so it has to be present before the label is read through it.
    ASSERT_TRUE(controller->channels().front().physicalQuantity);
    EXPECT_EQ(controller->channels().front().physicalQuantity->label, "扭矩臂");
    EXPECT_EQ(storedQuantity("dev/ai1").value("category").toString(), QStringLiteral("custom"));
    EXPECT_EQ(channelsChanged.count(), 1);

    ASSERT_TRUE(controller->setPhysicalQuantity("dev/ai1", "", "", true)); // back to the automatic quantity
    // Going back to automatic deletes the entry instead of storing an empty quantity.
    EXPECT_FALSE(QSettings().contains(channelPreferenceKey("channelQuantities", "dev/ai1")));
    EXPECT_FALSE(controller->channels().front().physicalQuantity);
}

TEST_F(ChannelPreferences, UnusableQuantitiesAreRefused)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy messages(controller.get(), &Controller::message);
    // A custom quantity is known only by its label, so an empty one is refused, with a message.
    EXPECT_FALSE(controller->setPhysicalQuantity("dev/ai1", "custom", "", false));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("物理量名称需为1～64个可显示字符，不能包含换行"));
    EXPECT_FALSE(controller->setPhysicalQuantity("dev/ai9", "force", "", true)); // no such channel: silent
    ASSERT_TRUE(controller->startPreview());
    EXPECT_FALSE(controller->setPhysicalQuantity("dev/ai1", "force", "", true)); // locked: silent
    // Still the one message from the empty label, which proves that the two later refusals said
    // nothing.
    EXPECT_EQ(messages.count(), 1);
    controller->stopPreview();
    EXPECT_TRUE(storedQuantity("dev/ai1").isEmpty());
}

TEST_F(ChannelPreferences, CalibrationQuantitySwitchesVoltageSensorsOnlyWhenItChanges)
{
    // A voltage channel that starts with directVoltage off, so choosing "voltage" below is a real
    // switch.
    ChannelDescriptor lvdt = mirast::testing::makeChannel("dev/ai1");
    lvdt.input = InputKind::voltage;
    lvdt.voltageLimit = 10.0;
    lvdt.directVoltage = false;
    auto controller = fakeController({mirast::testing::makeChannel("dev/bridge"), lvdt});
    const std::string id = lvdt.id;
    const QString other = QStringLiteral("voltage");
    const bool wantDirect = true;
    // selectCalibrationSensorQuantity takes no channel id and works on the selected channel, hence
    // the explicit selection among the two.
    controller->selectChannel(id);

    // The poll count serves as the sign of a reconfiguration: a switch of sensor kind adds exactly
    // one poll, a repeated choice adds none.
    auto polls = controller->pollCount();
    ASSERT_TRUE(controller->selectCalibrationSensorQuantity(other));
    EXPECT_EQ(controller->selectedChannel()->directVoltage, wantDirect);
    EXPECT_EQ(QSettings().value(channelPreferenceKey("directVoltageSensors", id)).toBool(), wantDirect);
    EXPECT_EQ(storedQuantity(id).value("useDefaultUnit"), QVariant(false));
    EXPECT_EQ(controller->pollCount(), polls + 1);

    // With the entry removed, its return after the second call proves that the call wrote it again
    // and did not stop early on an unchanged value.
    QSettings().remove(channelPreferenceKey("directVoltageSensors", id));
    polls = controller->pollCount();
    ASSERT_TRUE(controller->selectCalibrationSensorQuantity(other)); // unchanged: stored again, no reconfiguration
    EXPECT_TRUE(QSettings().contains(channelPreferenceKey("directVoltageSensors", id)));
    EXPECT_EQ(controller->pollCount(), polls);

    ASSERT_TRUE(controller->selectCalibrationSensorQuantity("force")); // another quantity keeps the sensor kind
    EXPECT_EQ(controller->selectedChannel()->directVoltage, wantDirect);
    EXPECT_EQ(storedQuantity(id).value("category").toString(), QStringLiteral("force"));
    EXPECT_NE(storedQuantity(id).value("useDefaultUnit"), QVariant(false));
}

// Direct-voltage and displacement sensors keep separate nameplates; switching
// the sensor kind must bring back the nameplate scale of the kind chosen.
TEST_F(ChannelPreferences, CalibrationQuantityRestoresTheNameplateOfTheChosenVoltageSensor)
{
    const std::string ai1 = "sim-measurements/AI1";
    auto controller = simulatorController();
    ASSERT_TRUE(controller->setScenario(true));
    controller->selectChannel(ai1);
    ASSERT_TRUE(controller->applyInputKind(ai1, InputKind::voltage, std::nullopt));
    struct Case {
        QString category;
        double sensitivity;
    };
    // The sensitivities differ so that the value read back tells which of the two nameplates is in
    // force.
    const std::vector<Case> cases{{QStringLiteral("voltage"), 100.0}, {QStringLiteral("displacement"), 200.0}};
    for (const Case& test : cases) {
        // The kind is selected before saving because the nameplate is filed under the kind chosen
        // at that moment.
        ASSERT_TRUE(controller->selectCalibrationSensorQuantity(test.category)) << test.category.toStdString();
        ASSERT_TRUE(controller->saveVoltageNameplate({test.sensitivity, 0.0, 17, 50.0})) << test.category.toStdString();
    }
    // The loop above ended on displacement, so voltage, displacement, voltage makes every step a
    // real switch, and each nameplate has to come back at least once without being saved again.
    for (const Case& test : {cases[0], cases[1], cases[0]}) {
        const std::string label = test.category.toStdString();
        ASSERT_TRUE(controller->selectCalibrationSensorQuantity(test.category)) << label;
        const ChannelDescriptor* channel = controller->selectedChannel();
        ASSERT_TRUE(channel) << label;
        EXPECT_EQ(channel->directVoltage, test.category == QLatin1String("voltage")) << label;
        ASSERT_TRUE(channel->sensor.voltageNameplate) << label;
        EXPECT_EQ(channel->sensor.voltageNameplate->sensitivity, test.sensitivity) << label;
        // Computed from the same numbers as the saved nameplate. A scale left over from the other
        // kind, 200 instead of 100 for example, would give a different factor even if the
        // nameplate itself was restored.
        const ScaleModel expected = voltageNameplateScale(InputKind::voltage, {test.sensitivity, 0.0, 17, 50.0});
        EXPECT_TRUE(channel->scale.valid) << label;
        EXPECT_EQ(channel->scale.factor, expected.factor) << label;
    }
}

// A channel shown as force in kN whose sensor is replaced by one rated in kg
// must go on showing kg: the quantity may no longer propose its own unit, or
// the table shows N and the nameplate form offers an empty N nameplate.
TEST_F(ChannelPreferences, SavedNameplateUnitOutsideTheQuantityStaysShown)
{
    constexpr std::uint8_t kNewton = 4;
    constexpr std::uint8_t kKilogram = 14;
    struct Case {
        const char* label;
        bool bridge;
    };
    for (const Case& test : {Case{"bridge nameplate", true}, Case{"voltage nameplate", false}}) {
        // The second pass must not inherit the nameplate or quantity stored by the first.
        SetUp();
        auto controller = simulatorController();
        std::string id = controller->selectedChannelId();
        if (!test.bridge) {
            ASSERT_TRUE(controller->setScenario(true)) << test.label;
            id = "sim-measurements/AI1";
            controller->selectChannel(id);
            ASSERT_TRUE(controller->applyInputKind(id, InputKind::voltage, std::nullopt)) << test.label;
        }
        // Both ways of saving act on the selected channel and differ only in where the unit code
        // goes, so the steps below can be shared by the bridge and voltage cases.
        const auto save = [&](std::uint8_t unit) {
            return test.bridge ? controller->applySensorSettings({unit, 2.0, 1000.0, true}, std::nullopt)
                               : controller->saveVoltageNameplate({100.0, 0.0, unit, 50.0});
        };
        ASSERT_TRUE(save(kNewton)) << test.label;
        ASSERT_TRUE(controller->setPhysicalQuantity(id, QStringLiteral("force"), QString(), true)) << test.label;
        ASSERT_TRUE(defaultPhysicalQuantityUnit(*controller->selectedChannel()).empty()) << test.label;

        ASSERT_TRUE(save(kKilogram)) << test.label;
        const ChannelDescriptor* channel = controller->selectedChannel();
        ASSERT_TRUE(channel) << test.label;
        EXPECT_EQ(channel->sensor.unit, "kg") << test.label;
        EXPECT_EQ(std::string(defaultPhysicalQuantityUnit(*channel)), "") << test.label;
        // The new unit must not cost the channel its quantity: it still counts as force.
        ASSERT_TRUE(channel->physicalQuantity) << test.label;
        EXPECT_EQ(channel->physicalQuantity->category, "force") << test.label;
    }
}

TEST_F(ChannelPreferences, CalibrationQuantityIsRefusedWhileAcquiring)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    // Attached after the preview has started, so that messages from starting it are not counted.
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->selectCalibrationSensorQuantity("force"));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("请先停止采集和记录"));
    // Unlike setPhysicalQuantity, which is silent while locked, this refusal is both shown to the
    // user and logged as one operation error.
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), 1u);
    controller->stopPreview();
}

} // namespace
} // namespace mirast::desktop::testing
