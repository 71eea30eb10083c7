/*
 * Drives a controller through channel selection, scenario changes, stored channel names and the
 * event log, and checks what it exposes and announces. A test builds a controller from the
 * fixture, over the simulator or over a scripted channel list, calls it directly and reads the
 * results back through getters, signal spies or the log file on disk. The spies are attached after
 * construction, so signals sent while the controller is being built are not counted. HOME, the
 * settings and the interface language are shared by the whole process, so a test that redirects
 * HOME puts it back before its checks.
 */
#include "controller_fixture.h"

#include "desktop/controller/channel_preferences.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QScopeGuard>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>

namespace mirast::desktop::testing {
namespace {

// Registered during static initialisation, so it is in place before the runner starts the first
// test; googletest owns the object and deletes it. The pointer exists only to make that call
// happen.
[[maybe_unused]] auto* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

using ControllerCore = ControllerTest;
using EventLog = ControllerTest;

TEST_F(ControllerCore, FreshControllerRunsOneSimulatedBridgeChannelSelected)
{
    auto controller = simulatorController();
    ASSERT_EQ(controller->channels().size(), 1u);
    const ChannelDescriptor& channel = controller->channels().front();
    EXPECT_EQ(channel.input, InputKind::bridge);
    EXPECT_EQ(controller->selectedChannelId(), channel.id);
    ASSERT_NE(controller->selectedChannel(), nullptr);
    EXPECT_EQ(controller->selectedChannel()->id, channel.id);
    EXPECT_EQ(controller->calibrationPointLimit(), 11u);
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_FALSE(controller->multipleDevices());
    EXPECT_EQ(controller->snapshot().elapsed, -1.0);
    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_TRUE(controller->canConfigure());
}

TEST_F(ControllerCore, VisibleChannelsLeaveOutDeviceComputedCompanionsButSelectionReachesThem)
{
    ChannelList channels{mirast::testing::makeChannel("dev/ai1"), mirast::testing::makeChannel("dev/ai1/voltage"),
                         mirast::testing::makeChannel("dev/ai2")};
    channels[1].deviceCalculated = true;
    auto controller = fakeController(channels);
    ASSERT_EQ(controller->channels().size(), 3u);
    ASSERT_EQ(controller->visibleChannels().size(), 2u);
    EXPECT_EQ(controller->visibleChannels()[0].id, "dev/ai1");
    EXPECT_EQ(controller->visibleChannels()[1].id, "dev/ai2");

    QSignalSpy selection(controller.get(), &Controller::selectionChanged);
    controller->selectChannel("dev/ai1/voltage");
    EXPECT_EQ(controller->selectedChannelId(), "dev/ai1/voltage");
    EXPECT_EQ(selection.count(), 1);
}

TEST_F(ControllerCore, SelectChannelIgnoresUnknownIdsAndPollsForKnownOnes)
{
    auto controller = fakeController({mirast::testing::makeChannel("a"), mirast::testing::makeChannel("b")});
    QSignalSpy selection(controller.get(), &Controller::selectionChanged);
    QSignalSpy updated(controller.get(), &Controller::updated);

    controller->selectChannel("missing");
    EXPECT_EQ(controller->selectedChannelId(), "a");
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(updated.count(), 0);

    // No event loop runs between these lines, so the poll timer cannot fire and the count rises
    // only through the poll that selectChannel makes itself.
    const auto polls = controller->pollCount();
    controller->selectChannel("a"); // already selected: still announced and polled
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(controller->pollCount(), polls + 1);
    controller->selectChannel("b");
    EXPECT_EQ(controller->selectedChannelId(), "b");
    EXPECT_EQ(selection.count(), 2);
}

TEST_F(ControllerCore, RecalledCalibrationStaysWithItsChannelOnly)
{
    QTemporaryDir calibrations;
    qputenv("MIRAST_CALIBRATION_DIR", calibrations.path().toUtf8());
    // Used as a scope guard: a string literal's address is never null, so the deleter runs on
    // scope exit, also when an ASSERT returns early. It is declared after the folder, so the
    // variable is unset before the folder is removed.
    const std::unique_ptr<const char, void (*)(const char*)> unset("", [](const char*) {
        qunsetenv("MIRAST_CALIBRATION_DIR");
    });
    // The points lie on one line through zero: 50001 / 500 and 100002 / 1000 both give 100.002.
    const std::vector<CalibrationPoint> points{{0.0, 0.0}, {50001.0, 500.0}, {100002.0, 1000.0}};
    auto controller = simulatorController();
    // The single scenario has just one channel; the multiple one is needed to have another channel
    // to move to.
    ASSERT_TRUE(controller->setScenario(true));
    const std::string bridge = controller->selectedChannelId();
    ASSERT_EQ(controller->selectedChannel()->input, InputKind::bridge);
    ASSERT_TRUE(controller->applySensorSettings({4, 2.0, 1000.0, true}, std::nullopt));
    ASSERT_TRUE(controller->saveLoadingCalibration(points, 3, std::nullopt, std::nullopt));
    ASSERT_TRUE(controller->recallLoadingCalibration());
    ASSERT_TRUE(controller->calibrationReadback().has_value());

    controller->selectChannel(bridge);
    EXPECT_TRUE(controller->calibrationReadback().has_value()) << "same channel again";
    controller->selectChannel(controller->channels().back().id);
    EXPECT_FALSE(controller->calibrationReadback().has_value()) << "another channel";

    controller->selectChannel(bridge);
    // Moving to the other channel dropped the readback, so it is recalled again; otherwise the
    // last check would pass without the scenario change doing anything.
    ASSERT_TRUE(controller->recallLoadingCalibration());
    ASSERT_TRUE(controller->setScenario(true));
    // The new scenario selects a channel with the same id, so comparing ids would not show that
    // the channel list was replaced; the recalled calibration has to go all the same.
    EXPECT_EQ(controller->selectedChannelId(), bridge);
    EXPECT_FALSE(controller->calibrationReadback().has_value()) << "new scenario";
}

TEST_F(ControllerCore, MultipleScenarioSwitchesEngineAndAnnouncesIt)
{
    auto controller = simulatorController();
    QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);
    QSignalSpy selection(controller.get(), &Controller::selectionChanged);
    QSignalSpy updated(controller.get(), &Controller::updated);

    ASSERT_TRUE(controller->setScenario(true));
    EXPECT_TRUE(controller->multipleDevices());
    EXPECT_EQ(controller->channels().size(), 9u); // bridge, six analogue, two TTL
    EXPECT_EQ(controller->selectedChannelId(), controller->channels().front().id);
    EXPECT_EQ(channelsChanged.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(updated.count(), 1);

    ASSERT_TRUE(controller->setScenario(false));
    EXPECT_FALSE(controller->multipleDevices());
    EXPECT_EQ(controller->channels().size(), 1u);
}

TEST_F(ControllerCore, ScenarioChangeIsRefusedWhilePreviewRuns)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    const std::string selected = controller->selectedChannelId();
    QSignalSpy messages(controller.get(), &Controller::message);

    EXPECT_FALSE(controller->canConfigure());
    EXPECT_FALSE(controller->setScenario(true));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("请先停止采集并等待记录结束"));
    EXPECT_FALSE(controller->multipleDevices());
    EXPECT_EQ(controller->channels().size(), 1u);
    EXPECT_EQ(controller->selectedChannelId(), selected);
    EXPECT_TRUE(controller->snapshot().running);
    controller->stopPreview();
    EXPECT_TRUE(controller->canConfigure());
}

TEST_F(ControllerCore, StoredChannelNamesReplaceDeviceNamesUnlessEmpty)
{
    // Written before the controller is built, so the names are there when it makes its channel
    // list.
    QSettings settings;
    settings.setValue(channelPreferenceKey("channelNames", "a"), QStringLiteral("左梁"));
    settings.setValue(channelPreferenceKey("channelNames", "b"), QString());
    settings.sync();
    auto controller = fakeController({mirast::testing::makeChannel("a"), mirast::testing::makeChannel("b")});
    EXPECT_EQ(controller->channels()[0].name, "左梁");
    EXPECT_EQ(controller->visibleChannels()[0].name, "左梁");
    // An empty stored name counts as no name, so the device's own name stays visible instead of a
    // blank label.
    EXPECT_EQ(controller->channels()[1].name, "b");
}

TEST_F(ControllerCore, PreferenceKeysAreTheSha256OfTheIdPerGroup)
{
    // SHA-256 of "abc".
    const QString digest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Hashing keeps ids such as dev/ai1 from adding group levels, since QSettings takes a slash as
    // a separator. Changing the hash or a group name would leave settings already stored under the
    // old keys unread.
    EXPECT_EQ(channelPreferenceKey("channelNames", "abc"), "channelNames/" + digest);
    EXPECT_EQ(channelPreferenceKey("channelQuantities", "abc"), "channelQuantities/" + digest);
    EXPECT_EQ(channelPreferenceKey("directVoltageSensors", "abc"), "directVoltageSensors/" + digest);
}

TEST_F(EventLog, LinesAreCompactJsonWithMembersInNameOrder)
{
    auto controller = simulatorController();
    const QString path = controller->eventLogPath();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), QDir(appDataFolder()).filePath("logs"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MIRAST_\\d{8}_\\d{6}_[A-Za-z0-9]{6}\\.log$"))
                    .match(info.fileName())
                    .hasMatch())
        << info.fileName().toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readLine();
    // Compared as raw bytes, because a parsed QJsonObject no longer shows the spacing or how the
    // line was written. The members stand in name order, so time comes last and everything before
    // its value is fixed text.
    const QByteArray prefix = QStringLiteral(R"({"device":"模拟单设备","event":"session_start",)"
                                             R"("softwareVersion":"1.6.2","time":")")
                                  .toUtf8();
    EXPECT_TRUE(first.startsWith(prefix)) << first.toStdString();
    // readLine keeps the line break, so this also checks that the entry closes its object and ends
    // the line.
    EXPECT_TRUE(first.endsWith("\"}\n")) << first.toStdString();
    const QString time = logLines(path).front().value("time").toString();
    EXPECT_TRUE(QDateTime::fromString(time, Qt::ISODateWithMs).isValid()) << time.toStdString();
    // The date takes 10 characters, the letter T 1 and the time with milliseconds 12, which makes
    // 23; a UTC suffix Z or an offset would make it longer.
    EXPECT_EQ(time.size(), 23); // yyyy-MM-ddTHH:mm:ss.zzz, local time

    controller->setScenario(true);
    controller->startPreview();
    controller->stopPreview();
    // The device label follows the scenario in force when the line is written, so it differs from
    // the one in session_start.
    EXPECT_EQ(linesOf(*controller, "acquisition_stop_requested").front().value("device").toString(),
              QStringLiteral("模拟多设备"));
}

TEST_F(EventLog, EveryControllerKeepsItsOwnFileAndEndsItWithSessionEnd)
{
    auto first = simulatorController();
    auto second = simulatorController();
    const QString firstPath = first->eventLogPath();
    EXPECT_NE(firstPath, second->eventLogPath());

    ASSERT_TRUE(first->startPreview());
    // The path was copied before, since the controller that knew it is gone after this;
    // destruction itself has to write the last line while the acquisition still counts as running.
    first.reset(); // destroyed while running
    const auto lines = logLines(firstPath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("event").toString(), QStringLiteral("session_end"));
    EXPECT_EQ(lines.back().value("acquisitionRunning"), QJsonValue(true));
    EXPECT_TRUE(QFileInfo::exists(firstPath));
}

TEST_F(EventLog, FileIsKeptInTheLogsFolderWithoutAnyoneAskingForItsPath)
{
    // The program itself never asks for the path during a run; the file must
    // still be there, with a name, once the controller is gone.
    simulatorController().reset();

    const QDir logs(QDir(appDataFolder()).filePath("logs"));
    const QStringList names = logs.entryList(QDir::Files);
    // SetUp removed the whole data folder, so a single file here can only come from the controller
    // above.
    ASSERT_EQ(names.size(), 1) << names.join(' ').toStdString();
    const auto lines = logLines(logs.filePath(names.front()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front().value("event").toString(), QStringLiteral("session_start"));
    EXPECT_EQ(lines.back().value("event").toString(), QStringLiteral("session_end"));
}

TEST_F(EventLog, ControllerWithoutWritableDataFolderRunsWithoutLog)
{
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir scratch;
    QFile blocker(scratch.filePath("home"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the home folder should be
    blocker.close();
    // No folder can be created below a path that is a regular file, so creating the log has to
    // fail during construction.
    qputenv("HOME", blocker.fileName().toUtf8());
    auto controller = simulatorController();
    // Put back before the first check, so a failure below cannot leave later tests with an
    // unusable home. The empty path below shows that the log is not opened afterwards, although
    // the home is usable again.
    qputenv("HOME", home);

    EXPECT_TRUE(controller->eventLogPath().isEmpty());
    EXPECT_EQ(controller->channels().size(), 1u);
    EXPECT_TRUE(controller->startPreview());
    controller->stopPreview();
    EXPECT_FALSE(controller->snapshot().running);
}

// The engine's English text is shown in the interface language and flagged
// as a failure; the log keeps it as thrown.
TEST_F(EventLog, FailedOperationLogsTheExceptionTextAndShowsItsDisplayForm)
{
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    QSignalSpy messages(controller.get(), &Controller::message);
    QSignalSpy failures(controller.get(), &Controller::failure);
    EXPECT_FALSE(controller->startPreview()); // the engine refuses a second start
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("采集已在进行中"));
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.front().front().toString(), messages.front().front().toString());
    const auto errors = linesOf(*controller, "operation_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().value("reason").toString(), QStringLiteral("Acquisition already running"));
    controller->stopPreview();
}

TEST_F(EventLog, FailureThrownInChineseIsShownInTheInterfaceLanguageAndLoggedAsThrown)
{
    installLanguage(*qApp, QStringLiteral("en"));
    // Runs also when an ASSERT leaves the test early; tests that compare Chinese text would
    // otherwise see English.
    const auto restore = qScopeGuard([] { installLanguage(*qApp, QStringLiteral("zh_CN")); });
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    MathChannelDefinition formula;
    formula.id = "math/bad";
    formula.name = "bad";
    formula.inputX = controller->channels().front().id;
    // The input x is bound to a real channel, so nope is the only unknown name in the formula and
    // the failure has to be about it.
    formula.expression = "x + nope";
    EXPECT_FALSE(controller->setMathChannels({formula}));
    ASSERT_EQ(messages.count(), 1);
    const auto errors = linesOf(*controller, "operation_error");
    ASSERT_EQ(errors.size(), 1u);
    const QString thrown = errors.front().value("reason").toString();
    const QString shown = messages.front().front().toString();
    EXPECT_TRUE(thrown.contains(QStringLiteral("nope")) && thrown.contains(QStringLiteral("位置"))) << thrown.toStdString();
    EXPECT_EQ(shown, localize(thrown));
    EXPECT_TRUE(shown.contains(QStringLiteral("nope")) && shown.contains(QStringLiteral("position"))) << shown.toStdString();
}

} // namespace
} // namespace mirast::desktop::testing
