/*
 * Checks how the controller saves, restores, switches and refuses sensor nameplates, calibration
 * tables and input settings. One test runs on two made-up channels from fakeController(); the
 * others start from simulatorController(), where setScenario(false) builds the simulator anew, so
 * that what was saved must come back from disk, and setScenario(true) changes to the demo with the
 * AI inputs. A step is judged by the channel's descriptor, the JSON file in the calibration folder
 * and the text the controller emitted. Signal spies record from their creation on, so they must
 * exist before the call they judge. Tests that loop over cases clear or rewrite the stored files
 * between them, because a leftover file would be restored into the next case.
 */
#include "controller_fixture.h"

#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/file_failure.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QJsonArray>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace mirast::desktop::testing {
namespace {

// The channel that is selected when a simulator controller starts; the tests rely on this and do
// not select it themselves.
const std::string kBridge = "sim-bridge/ch1";
// Present after setScenario(true). It starts as an IEPE input, so tests of voltage curves first
// change its input kind.
const std::string kAi1 = "sim-measurements/AI1";

class ControllerCalibrationTest : public CalibrationFolderTest {
protected:

    // A file that cannot be read becomes an empty object, so the caller's comparison of a member
    // fails instead of the helper crashing.
    static QJsonObject readFile(const QString& path)
    {
        return readCalibrationJson(path, "无法读取本机标定档案，或档案过大").value_or(QJsonObject());
    }
    // Gives the text of the newest emission and leaves the spy as it is. A step that emits nothing
    // would therefore still show the text of an earlier step; where silence matters, check that
    // the spy is empty.
    static QString lastMessage(const QSignalSpy& spy)
    {
        return spy.isEmpty() ? QString() : spy.back().at(0).toString();
    }

};

// The fractions matter: raw codes and values are rounded when a table is saved, and the middle
// point shows both roundings.
const std::vector<CalibrationPoint> kRawPoints{{100.4, 0.0}, {50000.6, 500.0004}, {100000.0, 1000.0}};

// Follows one table through its whole life: saved and enabled, restored by a new simulator,
// switched off in favour of the nameplate, still off after another new simulator, and enabled
// again from the same file.
TEST_F(ControllerCalibrationTest, SimulatedBridgeCalibrationIsSavedRestoredAndSwitched)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
    // The nameplate has a file of its own beside the calibration, which is why switching the curve
    // off later does not lose either of them.
    const QJsonObject nameplate =
        readFile(calibrationFile(*controller->selectedChannel(), ".sim-bridge-nameplate.json"));
    // Passing std::nullopt as the serial keeps the one the simulator started with.
    EXPECT_EQ(nameplate.value("serial").toString(), "DEMO-F001");
    EXPECT_EQ(nameplate.value("sensitivity").toDouble(), 2.0);
    EXPECT_EQ(nameplate.value("perOutputUnit"), QJsonValue(true));

    QSignalSpy messages(controller.get(), &Controller::message);
    // The first std::nullopt is the natural zero, stored below as null. Without multipoint
    // parameters in the last place the table is enabled as soon as it is saved.
    ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt)) << lastMessage(messages).toStdString();
    EXPECT_EQ(lastMessage(messages), uiText("模拟多点标定已保存"));
    const QString path = controller->calibrationPath();
    // A save first writes a pending copy next to the calibration file; after a successful save
    // that copy must be gone.
    EXPECT_FALSE(QFile::exists(path + ".pending"));
    const QJsonObject file = readFile(path);
    EXPECT_EQ(file.value("format").toInt(), 1);
    EXPECT_EQ(file.value("mode").toInt(), 3);
    // The key has to be present with a JSON null. A missing key would give an undefined value, for
    // which isNull() is false.
    EXPECT_TRUE(file.value("naturalZero").isNull());
    EXPECT_EQ(file.value("valueEncoding").toString(), "milli-unit");
    EXPECT_TRUE(file.value("revision").toString().startsWith("loading/"));
    EXPECT_TRUE(file.value("revision").toString().endsWith("Z"));
    // The raw code is rounded to a whole number and the value to thousandths: 50000.6 becomes
    // 50001, and 500.0004 becomes 500.0.
    EXPECT_EQ(file.value("points").toArray().at(1).toObject(), (QJsonObject{{"raw", 50001.0}, {"value", 500.0}}));
    EXPECT_EQ(file.value("binding").toObject().value("sensitivityMvPerV").toDouble(), 2.0);
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 3u);

    // A new simulator gets the nameplate and the enabled calibration back.
    ASSERT_TRUE(controller->setScenario(false));
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 3u);
    EXPECT_EQ(controller->selectedChannel()->sensor.bridgeSettings->sensitivityMvPerV, 2.0);
    // Recalling reads the table and judges whether it may be enabled; putting it in force is the
    // separate step useLoadingScale().
    ASSERT_TRUE(controller->recallLoadingCalibration());
    EXPECT_TRUE(controller->calibrationReadback()->canEnable);
    EXPECT_EQ(lastMessage(messages), uiText("已读取保存的点表；点击启用多点标定用于测量换算。"));

    ASSERT_TRUE(controller->useNameplateScale()) << lastMessage(messages).toStdString();
    EXPECT_EQ(lastMessage(messages), uiText("已应用灵敏度换算；此操作不覆盖设备多点标定"));
    // Switching to the nameplate clears the points from the channel but leaves them in the file,
    // with the enabled flag turned off. That flag is what keeps the curve off when the next
    // simulator restores the file.
    EXPECT_EQ(readFile(path).value("enabled"), QJsonValue(false));
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
    ASSERT_TRUE(controller->setScenario(false));
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty()) << "switched-off calibration stays off";

    // No points are passed here: the three that return to the channel come from the file that was
    // switched off above.
    ASSERT_TRUE(controller->useLoadingScale()) << lastMessage(messages).toStdString();
    EXPECT_EQ(readFile(path).value("enabled"), QJsonValue(true));
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 3u);
    // Compares the beginning only, since the text of the saved table's readback can follow the
    // notice.
    EXPECT_TRUE(lastMessage(messages).startsWith(uiText("已启用多点标定；铭牌参数和原始点表均保留。")));
}

// The enable notice is put together from two translated sentences. Chinese needs no space between
// them, but English does.
TEST_F(ControllerCalibrationTest, EnglishEnableNoticeSeparatesItsSentences)
{
    installLanguage(*qApp, QStringLiteral("en"));
    // The language belongs to the application, not to this test. The guard sets it back even when
    // a failed ASSERT leaves the test early; otherwise later tests would compare against English
    // texts.
    const auto restore = qScopeGuard([] { installLanguage(*qApp, QStringLiteral("zh_CN")); });
    auto controller = simulatorController();
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt));
    ASSERT_TRUE(controller->useNameplateScale());
    ASSERT_TRUE(controller->recallLoadingCalibration());
    ASSERT_TRUE(controller->useLoadingScale()) << lastMessage(messages).toStdString();
    // The two texts are joined without a separator, so the space checked next has to come from the
    // translations themselves.
    EXPECT_EQ(lastMessage(messages), uiText("已启用多点标定；铭牌参数和原始点表均保留。") +
                                         uiText("已读取保存的点表；点击启用多点标定用于测量换算。"));
    EXPECT_TRUE(lastMessage(messages).contains(QStringLiteral("retained. Saved"))) << lastMessage(messages).toStdString();
}

// A saved raw-code table read back under changed conditions: which change
// still lets it be enabled, and what the user is told.
TEST_F(ControllerCalibrationTest, SimulatedTableReadbackJudgesTheSavedBinding)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
    ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt));
    // Pins the rate stored in the table. The rate cases below replace it with 9600 and 25, and
    // they test a change only as long as the simulator runs at 4800.
    ASSERT_EQ(controller->selectedChannel()->rate, (SampleRate{4800, 1}));
    const QString path = controller->calibrationPath();
    // The untouched file from which each case starts, so a change made for one case does not reach
    // the next.
    const QJsonObject saved = readFile(path);

    const QString matching = uiText("已读取保存的点表；点击启用多点标定用于测量换算。");
    const QString rateChanged =
        uiText("点表已读取；采样率已变化，但采样模式相同，可启用原曲线。建议核对零点与已知载荷。");
    // The first three places describe the saved table and the last three the current nameplate.
    // With a saved sensitivity of 3 against the current 2, the text names 1000 N and 3 mV/V, then
    // 1000 N and 2 mV/V.
    const QString nameplate =
        uiText("加载表绑定：%1 %2、%3 mV/V；当前铭牌：%4 %5、%6 mV/V。条件不匹配，请为当前传感器重新进行多点标定。");
    // One change to the saved file, with the message and the permission to enable that must follow
    // from it.
    struct Case {
        const char* name;
        const char* revision; // empty: as saved
        QJsonObject binding;  // members replacing the saved ones
        QString message;
        bool canEnable;
    };
    // A changed rate is reported but still allows enabling, while a changed code basis,
    // sensitivity, unit or gain forbids it. A revision beginning with "multipoint/" marks an
    // independent table: a sensitivity of 1 against the channel's 2 is then accepted, but a range
    // of 0 is not, even though the message stays the same as for a match.
    const std::vector<Case> cases = {
        {"as saved", "", {}, matching, true},
        {"another rate", "", {{"rate", QJsonObject{{"numerator", "9600"}, {"denominator", "1"}}}}, rateChanged, true},
        // The simulator has no chopper modes to cross.
        {"a rate below 50 Hz",
         "",
         {{"rate", QJsonObject{{"numerator", "25"}, {"denominator", "1"}}}},
         rateChanged,
         true},
        {"a raw code basis of the file only",
         "",
         {{"rawCodeBasis", "adc-reset-offset-v1"}},
         uiText("点表已读取；滤波配置或ADC原始码基准已变化，需重新进行多点标定后才能启用。"),
         false},
        {"another sensitivity",
         "",
         {{"sensitivityMvPerV", 3.0}},
         nameplate.arg("1000", "N", "3", "1000", "N", "2"),
         false},
        {"an unknown unit",
         "",
         {{"unitCode", 200}, {"range", 50.000001}},
         nameplate.arg("50.000001", uiText("单位未确认"), "2", "1000", "N", "2"),
         false},
        {"another gain",
         "",
         {{"gain", 64}},
         uiText("点表已读取；传感器、单位、增益或接线条件不匹配，暂不能启用。"),
         false},
        // An independent calibration carries its own unit and range.
        {"independent with its own sensitivity",
         "multipoint/2024-01-01T00:00:00.000Z",
         {{"sensitivityMvPerV", 1.0}},
         matching,
         true},
        {"independent without a range", "multipoint/2024-01-01T00:00:00.000Z", {{"range", 0}}, matching, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject file = saved;
        // toObject() returns a copy, so the replaced members reach the file only when the binding
        // is put back below.
        QJsonObject binding = file.value("binding").toObject();
        for (auto it = c.binding.begin(); it != c.binding.end(); ++it)
            binding[it.key()] = it.value();
        file["binding"] = binding;
        if (*c.revision)
            file["revision"] = c.revision;
        writeJson(path, file);
        // A new spy for each case, so that the message compared cannot be one left by the case
        // before.
        QSignalSpy messages(controller.get(), &Controller::message);
        // The recall succeeds even for a table that may not be enabled: the points are still
        // shown, and the refusal lies in canEnable and the message.
        ASSERT_TRUE(controller->recallLoadingCalibration()) << lastMessage(messages).toStdString();
        EXPECT_EQ(lastMessage(messages), c.message);
        EXPECT_EQ(controller->calibrationReadback()->canEnable, c.canEnable);
        EXPECT_EQ(controller->calibrationReadback()->points.size(), kRawPoints.size());
    }
}

// A stored serial is taken when it is "unknown" or a decimal up to 4294967295. Anything else
// leaves the simulator's default serial in place without discarding the rest of the nameplate.
TEST_F(ControllerCalibrationTest, SimulatedBridgeNameplateSerialIsADecimalBelowTwoToThe32OrUnknown)
{
    struct Case {
        QString serial;
        std::string expected;
    };
    // 4294967295 is the largest 32-bit value and is kept; 4294967296 is one too many and gives the
    // default, as do text with letters and an empty serial.
    const std::vector<Case> cases = {
        {"unknown", "unknown"}, {"4294967295", "4294967295"}, {"4294967296", "DEMO-F001"}, {"12ab", "DEMO-F001"},
        {"", "DEMO-F001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        QDir(folder_.path()).removeRecursively(); // no file of an earlier case restores its serial
        auto controller = simulatorController();
        // The default has to be in place first, as the refused cases are recognised by its return.
        ASSERT_EQ(controller->selectedChannel()->sensor.serial, "DEMO-F001");
        QJsonObject file = voltageNameplateJson({3.0, 0.0, 4, 500.0});
        file["serial"] = c.serial;
        writeJson(calibrationFile(*controller->selectedChannel(), ".sim-bridge-nameplate.json"), file);
        // Reads the file just written. The channel is fetched after this call so that it belongs
        // to the new simulator.
        ASSERT_TRUE(controller->setScenario(false));
        const ChannelDescriptor& channel = *controller->selectedChannel();
        EXPECT_EQ(channel.sensor.serial, c.expected);
        ASSERT_TRUE(channel.sensor.bridgeSettings);
        // Checked for refused serials too: the sensitivity and range of the same file still have
        // to be taken over.
        EXPECT_EQ(channel.sensor.bridgeSettings->sensitivityMvPerV, 3.0);
        EXPECT_EQ(channel.sensor.bridgeSettings->range, 500.0);
    }
}

// The simulator starts every sensor with its default serial; a serial saved
// by the user must come back with the nameplate and calibration kept under it.
TEST_F(ControllerCalibrationTest, SimulatedBridgeSerialSavedByTheUserComesBackOnTheNextStart)
{
    // The serial as the user enters it and as the channel shows it; 0 stands for no known serial
    // and is shown as "unknown".
    struct Case {
        std::uint32_t serial;
        std::string text;
    };
    for (const Case& c : {Case{4711, "4711"}, Case{0, "unknown"}}) {
        SCOPED_TRACE(c.text);
        // Both the settings and the calibration folder outlive a controller, so both are emptied
        // before the next serial is tried.
        QSettings().clear();
        QDir(folder_.path()).removeRecursively();
        ScaleModel saved;
        {
            // This controller is destroyed at the end of the block, so the second one can know the
            // serial and the table only from what was stored.
            auto controller = simulatorController();
            ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, c.serial));
            ASSERT_EQ(controller->selectedChannel()->sensor.serial, c.text);
            // A change without a serial must keep the one entered before. It also replaces 2 mV/V
            // and 1000 with 3 mV/V and 500, which are the values expected after the restart.
            ASSERT_TRUE(controller->applySensorSettings({4, 3.0, 500.0, true}, std::nullopt));
            ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt));
            // A copy, because the channel it is taken from goes away with the controller.
            saved = controller->selectedChannel()->scale;
            ASSERT_EQ(saved.points.size(), 3u);
        }
        auto controller = simulatorController();
        ASSERT_EQ(controller->selectedChannelId(), kBridge);
        const ChannelDescriptor& channel = *controller->selectedChannel();
        EXPECT_EQ(channel.sensor.serial, c.text);
        ASSERT_TRUE(channel.sensor.bridgeSettings);
        EXPECT_EQ(channel.sensor.bridgeSettings->sensitivityMvPerV, 3.0);
        EXPECT_EQ(channel.sensor.bridgeSettings->range, 500.0);
        // An equal revision shows that the very table saved before is in force, not one built anew
        // from the nameplate.
        EXPECT_EQ(channel.scale.revision, saved.revision);
        EXPECT_EQ(channel.scale.points, saved.points);
    }
}

// Makes a save fail at two points, while writing and before writing, and expects the earlier table
// to stay in force both times.
TEST_F(ControllerCalibrationTest, FailedSaveKeepsThePreviousCalibrationInForceAndOnDisk)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
    ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt));
    const QString path = controller->calibrationPath();
    // Kept as raw bytes, so that even a rewrite with the same meaning would be noticed.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const ScaleModel scaleBefore = controller->selectedChannel()->scale;

    // The pending copy cannot be written: the first step of the save fails.
    ASSERT_TRUE(QDir().mkpath(path + ".pending"));
    QSignalSpy messages(controller.get(), &Controller::message);
    // The table is acceptable in itself and differs from the saved one in mode, natural zero and
    // number of points, so any part of it taken over would show.
    EXPECT_FALSE(controller->saveLoadingCalibration({{0.0, 0.0}, {200000.0, 900.0}}, 2, 5.0, std::nullopt));
    // The pending path is occupied by a directory, so opening it for writing fails with EISDIR.
    // The text names the folder, not the file.
    const QString refused = fileFailureText(uiText("标定文件保存失败"), EISDIR, QFileInfo(path).absolutePath());
    EXPECT_EQ(lastMessage(messages), refused);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_EQ(controller->selectedChannel()->scale.points, scaleBefore.points);
    // The user and the log must be given the same reason.
    EXPECT_EQ(linesOf(*controller, "operation_error").back().value("reason").toString(), refused);

    // Points the scale builder refuses leave everything as it was, too.
    QDir(path + ".pending").removeRecursively();
    // A single point is refused. The directory on the pending path had to be removed first, or the
    // check below would find it and say nothing about this save.
    EXPECT_FALSE(controller->saveLoadingCalibration({{5.0, 1.0}}, 3, std::nullopt, std::nullopt));
    EXPECT_EQ(controller->selectedChannel()->scale.points, scaleBefore.points);
    EXPECT_FALSE(QFile::exists(path + ".pending")) << "refused before anything was written";
}

// The voltage nameplate and the curve are stored apart, and either can be changed or put in force
// without losing the other.
TEST_F(ControllerCalibrationTest, VoltageCurveAndNameplateFollowTheirParts)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->setScenario(true));
    controller->selectChannel(kAi1);
    ASSERT_TRUE(controller->applyInputKind(kAi1, InputKind::voltage, std::nullopt));
    ASSERT_EQ(controller->selectedChannel()->input, InputKind::voltage);
    QSignalSpy messages(controller.get(), &Controller::message);

    // The range of 20000 lies above the limit of 16777.215 that the message states.
    EXPECT_FALSE(controller->saveVoltageNameplate({100.0, 0.0, 17, 20000.0}));
    EXPECT_EQ(lastMessage(messages), uiText("量程须大于 0，最大为 16777.215（所选单位）"));
    EXPECT_FALSE(controller->saveVoltageNameplate({0.0, 0.0, 17, 50.0}));
    EXPECT_EQ(lastMessage(messages), uiText("请填写非零的铭牌灵敏度"));
    // Sensitivity 100 and range 50 in unit 17. The curve saved below has a range of 100, so the
    // two sources can be told apart.
    ASSERT_TRUE(controller->saveVoltageNameplate({100.0, 0.0, 17, 50.0})) << lastMessage(messages).toStdString();
    EXPECT_EQ(lastMessage(messages), uiText("铭牌参数已保存到本机"));
    EXPECT_TRUE(QFile::exists(voltageNameplateFile(*controller->selectedChannel())));

    const std::vector<CalibrationPoint> points{{-5.0, -50.0}, {5.0, 50.0}};
    // Differs from the accepted call below only in the first target: -120 lies outside the range
    // of 100, while -50 lies within it.
    EXPECT_FALSE(controller->saveLoadingCalibration({{-5.0, -120.0}, {5.0, 50.0}}, 0, std::nullopt,
                                                    MultipointParameters{17, 100.0, 0.0}));
    EXPECT_EQ(lastMessage(messages), uiText("请核对传感器单位、量程及标定点的目标值。"));
    // Giving multipoint parameters saves the table with its own unit and range but leaves it
    // switched off; the channel gets no points until it is enabled.
    ASSERT_TRUE(controller->saveLoadingCalibration(points, 0, std::nullopt, MultipointParameters{17, 100.0, 0.0}));
    EXPECT_EQ(lastMessage(messages), uiText("标定点表已保存，可单独启用多点标定。"));
    const QJsonObject saved = readFile(controller->calibrationPath());
    EXPECT_EQ(saved.value("enabled"), QJsonValue(false));
    EXPECT_EQ(saved.value("unitCode").toInt(), 17);
    EXPECT_EQ(saved.value("range").toDouble(), 100.0);
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
    // The parameters now come from the saved curve, hence a range of 100 and not the nameplate's
    // 50.
    const MultipointParameters fromCurve = controller->multipointParameters();
    EXPECT_EQ(fromCurve.unitCode, 17);
    EXPECT_EQ(fromCurve.range, 100.0);

    // The same points without parameters are saved and enabled in one step.
    ASSERT_TRUE(controller->saveLoadingCalibration(points, 0, std::nullopt, std::nullopt));
    EXPECT_EQ(lastMessage(messages), uiText("多点标定已保存到本机并启用"));
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 2u);

    // The nameplate changes under an active curve without replacing it.
    ASSERT_TRUE(controller->saveVoltageNameplate({200.0, 0.0, 17, 50.0}));
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 2u);
    EXPECT_EQ(controller->selectedChannel()->sensor.voltageNameplate->sensitivity, 200.0);

    ASSERT_TRUE(controller->useNameplateScale()) << lastMessage(messages).toStdString();
    EXPECT_EQ(lastMessage(messages), uiText("已启用灵敏度换算"));
    EXPECT_TRUE(controller->selectedChannel()->scale.points.empty());
    EXPECT_EQ(readFile(controller->calibrationPath()).value("enabled"), QJsonValue(false));

    ASSERT_TRUE(controller->useLoadingScale()) << lastMessage(messages).toStdString();
    EXPECT_EQ(controller->selectedChannel()->scale.points.size(), 2u);
    EXPECT_EQ(readFile(controller->calibrationPath()).value("enabled"), QJsonValue(true));
}

#ifdef Q_OS_UNIX
// A named pipe where a calibration file belongs is never opened: the open
// would wait for a writer and freeze the window.
TEST_F(ControllerCalibrationTest, NamedPipesInTheCalibrationFolderAreNotOpened)
{
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 50.0, true}, std::nullopt));
    // Taken before any pipe exists, as the values that must still be derived once the settings
    // file cannot be read.
    const MultipointParameters derived = controller->multipointParameters();
    const QString path = controller->calibrationPath();
    ASSERT_EQ(::mkfifo(QFile::encodeName(path + ".multipoint-settings.json").constData(), 0600), 0);
    EXPECT_EQ(controller->multipointParameters().range, derived.range);
    EXPECT_EQ(controller->multipointParameters().unitCode, derived.unitCode);

    // mkfifo() fails if the name is already taken, so no calibration may be saved earlier in this
    // test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(controller->useLoadingScale());
    EXPECT_EQ(lastMessage(messages), uiText("无法读取本机标定档案，或档案过大"));
    // The nameplate conversion does not depend on the table, so it must still be available when
    // the calibration file cannot be read.
    EXPECT_TRUE(controller->useNameplateScale()) << lastMessage(messages).toStdString();
}
#endif

TEST_F(ControllerCalibrationTest, MultipointParametersAreValidatedSavedAndDerived)
{
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    // Being above zero is not enough for a range: 0.0005 is refused.
    EXPECT_FALSE(controller->saveMultipointParameters({4, 0.0005, 0.0}));
    EXPECT_EQ(lastMessage(messages), uiText("请填写有效的传感器单位和量程。"));
    ASSERT_TRUE(controller->saveMultipointParameters({4, 250.0, 0.0}));
    const QString path = controller->calibrationPath() + ".multipoint-settings.json";
    // The whole object is compared: for a bridge the file holds the unit and the range, without a
    // reference frequency.
    EXPECT_EQ(readFile(path), (QJsonObject{{"unitCode", 4}, {"range", 250.0}}));
    EXPECT_EQ(controller->multipointParameters().range, 250.0);

    // A file the rule refuses is passed over for the derived values.
    writeJson(path, QJsonObject{{"unitCode", 300}, {"range", 250.0}});
    // The derived range is rounded, so 50.00049 from the nameplate is offered as 50.0.
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 50.00049, true}, std::nullopt));
    EXPECT_EQ(controller->multipointParameters().range, 50.0);
    EXPECT_EQ(controller->multipointParameters().unitCode, 4);

    ASSERT_TRUE(controller->setScenario(true));
    controller->selectChannel(kAi1);
    ASSERT_EQ(controller->selectedChannel()->input, InputKind::iepe);
    const double rate = controller->selectedChannel()->rate.hertz();
    // The suggested reference frequency is a quarter of the sample rate, rounded down and at most
    // 100 Hz: a rate of 300 Hz would give 75, and 6400 Hz would give 100 instead of 1600.
    EXPECT_EQ(controller->multipointParameters().referenceFrequencyHz, std::min(std::floor(rate / 4.0), 100.0));
    // For an IEPE input the reference frequency is required, so the 0.0 that a bridge accepts is
    // refused here.
    EXPECT_FALSE(controller->saveMultipointParameters({7, 10.0, 0.0}));
    EXPECT_EQ(lastMessage(messages), uiText("请填写有效的传感器单位、量程和参考频率。"));
    EXPECT_FALSE(controller->saveLoadingCalibration({{0.1, 1.0}, {0.2, 2.0}}, 3, std::nullopt,
                                                    MultipointParameters{7, 10.0, 10.0}));
    EXPECT_EQ(lastMessage(messages), uiText("IEPE 标定需要独立的参考频率、单位和量程。"));
}

TEST_F(ControllerCalibrationTest, InputConfigurationAndSimulatorStimulus)
{
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    // This refusal is silent: the call returns false and no message is emitted.
    EXPECT_FALSE(controller->applyInputKind(kBridge, InputKind::engineering, std::nullopt));
    EXPECT_TRUE(messages.isEmpty());

    // A copy, so that gain and wiring can be handed back unchanged and the rate is the one setting
    // that differs.
    const ChannelDescriptor before = *controller->selectedChannel();
    ASSERT_TRUE(controller->applySettings({{2400, 1}, before.gain, before.sixWire}));
    EXPECT_EQ(lastMessage(messages), uiText("模拟器配置已应用并读回"));
    EXPECT_EQ(controller->selectedChannel()->rate, (SampleRate{2400, 1}));
    const auto applied = linesOf(*controller, "input_configuration_applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(applied.front().contains("inputs"));

    QSignalSpy changed(controller.get(), &Controller::channelsChanged);
    // Choosing the type a channel already has counts as success but must not announce changed
    // channels.
    EXPECT_TRUE(controller->applyMeasurementType(kBridge, MeasurementType::bridge, std::nullopt));
    EXPECT_TRUE(changed.isEmpty()) << "nothing to change";

    ASSERT_TRUE(controller->setScenario(true));
    controller->selectChannel(kAi1);
    // Both stimulus values are optional. An IEPE input has an RMS value, here 0, and no voltage;
    // after the change to a voltage input it is the other way round.
    EXPECT_EQ(controller->simulatedIepeRms(), 0.0);
    EXPECT_FALSE(controller->simulatedVoltage());
    ASSERT_TRUE(controller->applyInputKind(kAi1, InputKind::voltage, std::nullopt));
    ASSERT_TRUE(controller->setSimulatedVoltage(2.5));
    EXPECT_EQ(controller->simulatedVoltage(), 2.5);
    EXPECT_FALSE(controller->simulatedIepeRms());
}

// The calibration panel follows the bridge whose completion was changed; a
// choice that changes nothing leaves the selection where it was.
TEST_F(ControllerCalibrationTest, NewBridgeCompletionSelectsItsChannel)
{
    ChannelDescriptor first = mirast::testing::makeChannel("dev/ch1");
    ChannelDescriptor second = mirast::testing::makeChannel("dev/ch2");
    // Goes through pointers so that the two channels themselves are changed, not copies of them.
    for (ChannelDescriptor* channel : {&first, &second}) {
        channel->input = InputKind::bridge;
        channel->bridgeType = BridgeType::full;
        channel->supportedBridgeTypes = {BridgeType::full, BridgeType::half};
    }
    auto controller = fakeController({first, second});
    controller->selectChannel(first.id);
    // Created after the test's own selection, which would otherwise be counted.
    QSignalSpy selection(controller.get(), &Controller::selectionChanged);

    ASSERT_TRUE(controller->applyBridgeInput(second.id, BridgeType::full));
    EXPECT_EQ(controller->selectedChannel()->id, first.id) << "unchanged completion";

    ASSERT_TRUE(controller->applyBridgeInput(second.id, BridgeType::half));
    ASSERT_TRUE(controller->selectedChannel());
    EXPECT_EQ(controller->selectedChannel()->id, second.id);
    EXPECT_EQ(controller->selectedChannel()->bridgeType, BridgeType::half);
    // The selection has moved to the second channel without selectionChanged being emitted.
    EXPECT_TRUE(selection.isEmpty());
}

// AI5 of the multi-measurement demo shares its converter group with AI1.
// Changing AI5 from another row (its measurement type and back, or the group's
// rate through AI1) must give it back its enabled loading calibration, as the
// same change made with AI5 selected does; the selected channel and the
// readback the calibration panel shows stay AI1's.
TEST_F(ControllerCalibrationTest, BridgeChangedFromAnotherRowKeepsItsEnabledCalibration)
{
    const std::string ai5 = "sim-measurements/AI5";
    struct Case {
        const char* name;
        std::function<bool(Controller&)> change;
    };
    // AI5 is changed directly in the first case and through its converter group in the second; AI1
    // is the selected channel in both.
    const std::vector<Case> cases = {
        {"measurement type of AI5 away and back",
         [&](Controller& c) {
             return c.applyMeasurementType(ai5, MeasurementType::voltage, std::nullopt) &&
                    c.applyMeasurementType(ai5, MeasurementType::bridge, std::nullopt);
         }},
        {"sample rate of the group set through AI1",
         [&](Controller& c) {
             // Copied before the settings are applied, because applying them changes the channels
             // this descriptor is read from.
             const ChannelDescriptor ai1 = *c.selectedChannel();
             return c.applySettings({{6400, 1}, ai1.gain, ai1.sixWire});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder_.path()).removeRecursively();
        auto controller = simulatorController();
        ASSERT_TRUE(controller->setScenario(true));
        QSignalSpy messages(controller.get(), &Controller::message);
        // AI5 must be selected while its table is saved. AI1 is selected afterwards, so the change
        // under test meets AI5 as another row.
        controller->selectChannel(ai5);
        ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
        ASSERT_TRUE(controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt))
            << lastMessage(messages).toStdString();
        controller->selectChannel(kAi1);
        // AI1 gets its own nameplate, table and readback, so that a readback replaced by AI5's
        // would have a different revision.
        ASSERT_TRUE(controller->saveVoltageNameplate({5.0, 0.0, 7, 80.0}));
        ASSERT_TRUE(controller->saveLoadingCalibration({{0.1, 10.0}, {0.2, 20.0}}, 0, std::nullopt,
                                                       MultipointParameters{7, 50.0, 160.0}));
        ASSERT_TRUE(controller->recallLoadingCalibration());
        // A copy, since the change may replace the readback the controller holds.
        const LoadingCalibrationReadback shown = *controller->calibrationReadback();

        ASSERT_TRUE(c.change(*controller)) << lastMessage(messages).toStdString();

        EXPECT_EQ(controller->selectedChannelId(), kAi1);
        ASSERT_TRUE(controller->calibrationReadback());
        EXPECT_EQ(controller->calibrationReadback()->revision, shown.revision);
        // Looked up by id, because the selected channel is AI1 and would not show what became of
        // AI5.
        const auto bridge = std::find_if(controller->channels().begin(), controller->channels().end(),
                                         [&](const ChannelDescriptor& channel) { return channel.id == ai5; });
        ASSERT_NE(bridge, controller->channels().end());
        ASSERT_EQ(bridge->input, InputKind::bridge);
        // AI5's table has three points and AI1's has two, so the wrong table would be noticed
        // here.
        EXPECT_EQ(bridge->scale.points.size(), kRawPoints.size());
        EXPECT_TRUE(bridge->scale.revision.starts_with("loading/")) << bridge->scale.revision;
    }
}

// While a preview runs, calls that would alter the calibration or the input are refused with a
// text of their own, and a TEDS read is refused as well.
TEST_F(ControllerCalibrationTest, RefusalsWhileAcquiringAndTedsWithoutDevices)
{
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->supportsTeds());
    EXPECT_FALSE(controller->hasTedsOverride());
    EXPECT_FALSE(controller->readTeds());
    EXPECT_EQ(lastMessage(messages), uiText("当前通道不支持读取 TEDS 电子铭牌。"));

    ASSERT_TRUE(controller->startPreview());
    // A call to be refused, its message, and whether the refusal is also logged as an operation
    // error.
    struct Case {
        std::function<bool()> call;
        const char* text;
        bool logged;
    };
    // useLoadingScale() is the exception among these calls: its refusal is shown to the user but
    // adds no line to the log.
    const Case cases[] = {
        {[&] { return controller->saveLoadingCalibration(kRawPoints, 3, std::nullopt, std::nullopt); },
         "请先停止采集和记录再保存标定", true},
        {[&] { return controller->useLoadingScale(); }, "请先停止采集和记录", false},
        {[&] { return controller->readTeds(); }, "请先停止采集，再读取 TEDS 电子铭牌。", true},
        {[&] { return controller->applySettings({{600, 1}, 32, false}); }, "请先停止采集", true},
        {[&] { return controller->applySensorSettings({4, 2.0, 100.0, true}, 7u); }, "请先停止采集并等待记录结束",
         true},
        {[&] { return controller->applyBridgeExcitation(kBridge, 2.5); }, "请先停止采集和记录", true},
        {[&] { return controller->useNameplateScale(); }, "请先停止采集和记录", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Counted anew for each case, since the log keeps growing; the difference of one or none
        // belongs to this call alone.
        const std::size_t errors = linesOf(*controller, "operation_error").size();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(lastMessage(messages), uiText(c.text));
        EXPECT_EQ(linesOf(*controller, "operation_error").size(), errors + (c.logged ? 1 : 0));
    }
    // Neither of the two refused reads may leave a trace of a TEDS read in the log.
    EXPECT_TRUE(linesOf(*controller, "teds_read").empty());
    controller->stopPreview();
}

// A stored nameplate or calibration that cannot be restored is a failure the
// user hears of as one, though it is not logged as an operation error.
TEST_F(ControllerCalibrationTest, RestoreFailuresAreShownAsFailures)
{
    // The path is asked of a running controller because it depends on the selected channel; the
    // lambdas capture nothing and so convert to plain function pointers.
    const struct {
        const char* damaged;
        QString (*path)(const Controller&);
    } cases[] = {
        {"simulated nameplate",
         [](const Controller& c) { return calibrationFile(*c.selectedChannel(), ".sim-bridge-nameplate.json"); }},
        {"loading calibration", [](const Controller& c) { return c.calibrationPath(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        QDir(folder_.path()).removeRecursively();
        QSettings().clear();
        auto controller = simulatorController();
        ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 50.0, true}, std::nullopt));
        const QString path = c.path(*controller);
        // A directory can be created only where no file of that name exists. Once it stands there,
        // the path exists but cannot be read as a file.
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(path));
        QSignalSpy failures(controller.get(), &Controller::failure);
        // A failed restore does not stop the change: the new simulator still starts, and the
        // failure is reported beside it.
        ASSERT_TRUE(controller->setScenario(false));
        // More than one failure may be emitted; the first has to be the one about the unreadable
        // file.
        ASSERT_GE(failures.count(), 1);
        EXPECT_EQ(failures.at(0).at(0).toString(), uiText("无法读取本机标定档案，或档案过大"));
        EXPECT_TRUE(linesOf(*controller, "operation_error").empty());
    }
}

} // namespace
} // namespace mirast::desktop::testing
