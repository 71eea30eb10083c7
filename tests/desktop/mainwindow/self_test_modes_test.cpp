/*
 * Checks the self-test modes by calling their steps directly and reading back what they leave
 * behind: exit codes, JSON reports and standard error. The sensor check runs on a simulator
 * window, and the hardware recording on a window connected to an emulated device that the test can
 * also disturb. A hardware run goes through begin, startRecording, endLive and finish in that
 * order, with the event loop turning between the steps. The rules for counting samples, naming a
 * cause and finding a shortfall are tested through tables of cases, as is the listing of a named
 * port.
 */
#include "desktop/mainwindow/self_test_modes.h"
#include "replay_view_fixture.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/named_port_listing.h"
#include "support/tqx500_emulator_transport.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace mirast::desktop {
namespace {

// A missing or malformed file gives an empty object, whose lookups yield false and empty strings.
// A test that expects a failed report must therefore check more than "passed".
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class SensorSettingsCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(SensorSettingsCheckTest, ReportsTheSelectedChannelsNameplateWriteBack)
{
    const QString report = dir.filePath(QStringLiteral("sensor.json"));
    const ChannelDescriptor* channel = window->controller().selectedChannel();
    ASSERT_NE(channel, nullptr);
    // Read before the check runs, since the check writes to the sensor settings and the
    // expectation must rest on the state it found.
    const bool nameplate = channel->sensor.bridgeSettings && channel->sensor.bridgeSettings->valid;
    const int code = runSensorSettingsCheck(*window, report);
    const QJsonObject written = readObject(report);
    // The exit code and the report must agree: 0 goes with a passed check and 10 with a failed
    // one.
    EXPECT_EQ(code, written.value(QStringLiteral("passed")).toBool() ? 0 : 10);
    EXPECT_EQ(written.value(QStringLiteral("passed")).toBool(), nameplate)
        << "the check passes exactly when a valid nameplate could be written back";
    EXPECT_TRUE(written.value(QStringLiteral("serialPreserved")).toBool());
    EXPECT_TRUE(written.value(QStringLiteral("metadata")).isObject());
    EXPECT_FALSE(written.value(QStringLiteral("metadata")).toObject().isEmpty());
}

TEST_F(SensorSettingsCheckTest, AnUnwritableReportEndsWithItsOwnCode)
{
    // The directory "missing" does not exist inside the fresh temporary one, so the report cannot
    // be created. Its code 11 keeps this apart from a check that ran and failed with 10.
    EXPECT_EQ(runSensorSettingsCheck(*window, dir.filePath(QStringLiteral("missing/sensor.json"))), 11);
}

// The recording reports count what the replay holds, also when the replay is
// read through the archive (a recording cut off by a failed acquisition has
// no tail and is not loaded into memory), as its CSV export is.
TEST(ReplayCountTest, CountsEverySampleTheReplayShows)
{
    struct Case {
        const char* name;
        bool cutOff;
    };
    const Case cases[] = {{"finished", false}, {"cut off", true}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("record.mra"));
        std::vector<SampleBlock> blocks;
        // Forty blocks of 100 samples follow each other without a gap, 4000 samples or 400 s at 10
        // per second, and each value equals its sample index.
        for (std::uint64_t b = 0; b < 40; ++b) {
            std::vector<double> values(100);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<double>(b * 100 + i);
            // Only the first block carries the flag, so 100 alarm samples are expected. It lies at
            // the start of the recording, which is why the cut-off case expects the same number.
            blocks.push_back(testing::valueBlock("math/a", b * 100, values, b == 0 ? 1u : 0u));
        }
        testing::writeRecording(path, {testing::tenHertzChannel("math/a")}, blocks);
        if (c.cutOff) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Keeps the first 70 % of the bytes, 7000 of 10000, so the end of the file is lost.
            // Multiplying before dividing avoids rounding the size down early.
            ASSERT_TRUE(file.resize(file.size() * 7 / 10));
        }
        std::unique_ptr<MainWindow> window = testing::makeReplayWindow();
        ASSERT_TRUE(window->loadRecording(path)) << c.name;
        Controller& controller = window->controller();
        (void)QTest::qWaitFor([&] { return !controller.replayLoadProgress().loading; }, 20000);
        ASSERT_FALSE(controller.replayLoadProgress().loading) << c.name;
        // The cut-off file holds fewer than the 4000 samples written, so the count is compared
        // with the points shown and not with a fixed number.
        const std::size_t shown = controller.replayPoints("math/a", nullptr).size();
        ASSERT_GT(shown, 0u) << c.name;
        const ReplayCount count = countReplay(controller);
        EXPECT_EQ(count.samples, shown) << c.name;
        EXPECT_EQ(count.alarmSamples, 100u) << c.name;
        EXPECT_TRUE(count.rawOnly) << c.name;
    }
}

// A recording that fails for want of samples names the damage the device's
// stream showed; an acquisition error already names what broke the stream,
// and a recording that passed has no cause to add to.
TEST(StreamDamageCause, IsNamedWhenNoErrorNamesIt)
{
    const QString span = QStringLiteral("The recorded samples span 5.27 s of the 7.29 s recording, less than 90 %");
    const std::string damage = "TQX500 stream: answer to command 2 found only by resynchronising";
    const std::string error = "Unknown TQX500 frame; stream alignment lost";
    struct Case {
        const char* name;
        QString cause;
        std::string error;
        std::string damage;
        QString expected;
    };
    // Damage is added only to a cause that stands without an error. In the third case the error is
    // already in the cause and the damage is left out; in the last the empty cause stays empty
    // although damage was seen.
    const Case cases[] = {
        {"short, with damage", span, "", damage,
         span + QStringLiteral("; the device's data stream was damaged: ") + QString::fromStdString(damage)},
        {"short, clean stream", span, "", "", span},
        {"ended by its error", QStringLiteral("The acquisition ended with an error: ") + QString::fromStdString(error),
         error, damage, QStringLiteral("The acquisition ended with an error: ") + QString::fromStdString(error)},
        {"passed", QString(), "", damage, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withStreamDamage(c.cause, c.error, c.damage), c.expected) << c.name;
}

// A device that stalls and resumes leaves blocks over the whole recording
// with samples missing; each channel the device measured must hold 90 % of
// what its rate gives, and a calculated channel follows its input.
TEST(SampleShortfallTest, FindsTheFirstDeviceChannelBelowNinetyPercentOfItsRate)
{
    // The frame size stays at its default here, and the case "one short" expects that a single
    // sample below the limit is already reported.
    const auto channel = [](const char* id, SampleRate rate, bool calculated) {
        ChannelDescriptor d;
        d.id = id;
        d.rate = rate;
        d.calculated = calculated;
        return d;
    };
    // Over the 5 s used below, the fast channel should give 5000 samples and the slow one, at
    // 200/2 = 100 per second, 500. The limits are thus 4500 and 450. The calculated channel never
    // appears in the counts, yet the whole recording passes, so it must be left out of the search.
    const std::vector<ChannelDescriptor> channels{channel("dev/fast", {1000, 1}, false),
                                                  channel("dev/slow", {200, 2}, false),
                                                  channel("math/f", {1000, 1}, true)};
    struct Case {
        const char* name;
        std::map<std::string, std::uint64_t> samples;
        std::optional<SampleShortfall> expected;
    };
    // When both channels are short, as after the stall, the first in channel order is reported. A
    // channel absent from the counts is taken to have 0 samples. The expected figure in the result
    // is the full 5000 or 500, not the 90 % limit.
    const Case cases[] = {
        {"whole", {{"dev/fast", 5000}, {"dev/slow", 500}}, std::nullopt},
        {"exactly 90 %", {{"dev/fast", 4500}, {"dev/slow", 450}}, std::nullopt},
        {"one short", {{"dev/fast", 4499}, {"dev/slow", 500}}, SampleShortfall{"dev/fast", 4499, 5000}},
        {"stalled two seconds", {{"dev/fast", 3000}, {"dev/slow", 300}}, SampleShortfall{"dev/fast", 3000, 5000}},
        {"second channel short", {{"dev/fast", 5000}, {"dev/slow", 449}}, SampleShortfall{"dev/slow", 449, 500}},
        {"channel without samples", {{"dev/fast", 5000}}, SampleShortfall{"dev/slow", 0, 500}},
    };
    for (const Case& c : cases) {
        ReplayCount count;
        count.channelSamples = c.samples;
        const std::optional<SampleShortfall> found = sampleShortfall(count, channels, 5.0);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(found->channelId, c.expected->channelId) << c.name;
        EXPECT_EQ(found->recorded, c.expected->recorded) << c.name;
        EXPECT_EQ(found->expected, c.expected->expected) << c.name;
    }
}

// The samples still inside the device at the stop, less than one of its
// frames, cannot be in the file: a healthy device at any rate and on any
// firmware passes with one frame missing, and one that stalls still fails
// both the span and the count.
TEST(SampleShortfallTest, OneFrameStillInTheDeviceIsAllowedFor)
{
    struct Case {
        const char* name;
        SampleRate rate;
        std::uint32_t frameSamples;
        double recordingSeconds;
        std::uint64_t recorded; // from the first sample on, without a hole
        bool passes;
    };
    // The expectations fit a limit of 90 % of the rate's samples less one frame. At 10 Hz over
    // 5.28 s that is 47.52 - 32 = 15.52, so 32 samples pass; over 10.56 s it is 63.04 and they
    // fail. At 38.4 kHz the passing case lies exactly on the limit, 172800 - 32. The last case
    // repeats the first without a frame size, and 32 is then below 47.52.
    const Case cases[] = {
        {"untimed firmware at 10 Hz, its only frame", {10, 1}, 32, 5.28, 32, true},
        {"untimed firmware at 10 Hz, stalled after a frame", {10, 1}, 32, 10.56, 32, false},
        {"untimed firmware at 60 Hz", {60, 1}, 32, 5.0, 288, true},
        {"timed firmware at 2.5 Hz, one sample held", {5, 2}, 1, 5.0, 12, true},
        {"timed firmware at 2.5 Hz, two samples short", {5, 2}, 1, 5.0, 10, false},
        {"plain timed firmware at 60 Hz", {60, 1}, 32, 5.0, 256, true},
        {"electrical firmware at 60 Hz", {60, 1}, 15, 5.0, 262, true},
        {"plain timed firmware at 38.4 kHz, stalled half-way", {38400, 1}, 32, 5.0, 96000, false},
        {"plain timed firmware at 38.4 kHz", {38400, 1}, 32, 5.0, 172800 - 32, true},
        {"no frames: every sample counts", {10, 1}, 0, 5.28, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelDescriptor channel;
        channel.id = "dev/bridge";
        channel.rate = c.rate;
        channel.frameSamples = c.frameSamples;
        ReplayCount count;
        count.samples = c.recorded;
        count.channelSamples = {{channel.id, c.recorded}};
        // The samples are taken to have no hole, so the span follows from the count: 32 samples at
        // 10 Hz span 3.2 s.
        count.spanSeconds = static_cast<double>(c.recorded) / c.rate.hertz();
        const double frameSeconds = c.frameSamples / c.rate.hertz();
        // Span and count are separate checks, and both must reach the same verdict in each case.
        EXPECT_EQ(spansRecording(count, c.recordingSeconds, frameSeconds), c.passes);
        EXPECT_EQ(!sampleShortfall(count, {channel}, c.recordingSeconds).has_value(), c.passes);
    }
}

// --record-hardware against a device emulated in this process, its steps run
// by the test instead of the mode's timers.
class HardwareRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings, language and theme outlive a single test, so they are set anew before the
        // window is built.
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
        const tqx500::SerialEndpoint endpoint{"ttyEMU0", "TQX500-AB_2D12-"};
        window = std::make_unique<MainWindow>(
            nullptr, [endpoint] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
            [this](const tqx500::SerialEndpoint&) {
                // Each transport opened shares the one emulated device, which lets a test inject a
                // fault into the stream the engine is reading.
                return std::make_unique<testing::Tqx500EmulatorTransport>(device);
            });
        ASSERT_TRUE(window->controller().connectTqx500(QString::fromStdString(endpoint.port)));
        path = dir.filePath(QStringLiteral("hardware.mra"));
    }
    // The window's transport factory refers to this fixture, so the window is destroyed while the
    // fixture is still whole.
    void TearDown() override { window.reset(); }

    bool waitFor(const std::function<bool()>& condition)
    {
        // Runs the event loop while waiting, up to 20 s, so the window's copy of the engine's
        // state can move on. A plain sleep would leave the condition looking at old values.
        return QTest::qWaitFor([&] { return condition(); }, 20000);
    }
    bool recording() const
    {
        const std::int32_t state = window->controller().snapshot().recording.state;
        // Finishing still counts as recording, so a wait for the end does not return while the
        // file is being completed.
        return state == RecordingState::kRecording || state == RecordingState::kFinishing;
    }
    // Samples of the device's channel since the preview started.
    std::uint64_t samples() const
    {
        const EngineSnapshot& snapshot = window->controller().snapshot();
        return snapshot.channels.empty() ? 0 : snapshot.channels.front().sampleCount;
    }
    // Records a second of samples or more.
    bool recordSecond()
    {
        const std::uint64_t start = samples();
        // Counted from the current number, since the preview has been running before: from 1200
        // samples the wait lasts until 6000.
        return waitFor([&] { return samples() >= start + 4800; });
    }
    // The final step's exit code, with what it wrote to standard error.
    int finish(HardwareRecordingSelfTest& run, std::string& printed)
    {
        // A function that returns a value cannot use the fatal ASSERT macros, so a timeout is
        // noted here and the final step still runs.
        EXPECT_TRUE(waitFor([&] { return !recording(); }));
        ::testing::internal::CaptureStderr();
        // Only this step's output is captured, and the callback from end() must have stored the
        // code by the time it returns.
        run.finish();
        printed = ::testing::internal::GetCapturedStderr();
        return exitCode;
    }
    std::function<void(int)> end()
    {
        return [this](int code) { exitCode = code; };
    }

    // No test expects -1, so a run that never reports its end is not mistaken for one that passed
    // with 0.
    int exitCode = -1;

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<testing::Tqx500Emulator> device = std::make_shared<testing::Tqx500Emulator>();
    std::unique_ptr<MainWindow> window;
};

// The fault comes after the window last looked at the acquisition and
// before the recording is stopped: the report and standard error name it.
TEST_F(HardwareRecordingTest, AFaultJustBeforeTheStopIsNamed)
{
    HardwareRecordingSelfTest run(*window, path, end());
    run.begin();
    ASSERT_TRUE(run.startRecording());
    ASSERT_TRUE(recordSecond());
    device->injectUnknownFrame();
    // Without an event in between, the window's copy of the engine's state
    // stays from before the fault.
    for (int i = 0; i < 100000 && device->pendingOutput() > 0; ++i)
        std::this_thread::yield();
    // Nothing left in the device means that the injected frame has been read before the stop. The
    // loop above yields instead of calling waitFor, which would run events and let the window see
    // the fault too early.
    ASSERT_EQ(device->pendingOutput(), 0u);
    run.endLive();

    std::string printed;
    EXPECT_EQ(finish(run, printed), 7);
    const QJsonObject report = readObject(path + QStringLiteral(".report.json"));
    const QString error = QStringLiteral("Unknown TQX500 frame; stream alignment lost");
    EXPECT_FALSE(report.value(QStringLiteral("passed")).toBool());
    EXPECT_EQ(report.value(QStringLiteral("error")).toString(), error);
    const QString reason = QStringLiteral("The acquisition ended with an error: ") + error;
    EXPECT_EQ(report.value(QStringLiteral("reason")).toString(), reason);
    // Standard error must hold exactly this one line, with the same reason as the report.
    EXPECT_EQ(printed, "Self-test failed with exit code 7: " + reason.toStdString() + "\n");
}

TEST_F(HardwareRecordingTest, AWholeRecordingPassesWithoutAReason)
{
    HardwareRecordingSelfTest run(*window, path, end());
    run.begin();
    ASSERT_TRUE(run.startRecording());
    ASSERT_TRUE(recordSecond());
    run.endLive();
    std::string printed;
    EXPECT_EQ(finish(run, printed), 0);
    const QJsonObject report = readObject(path + QStringLiteral(".report.json"));
    EXPECT_TRUE(report.value(QStringLiteral("passed")).toBool())
        << report.value(QStringLiteral("reason")).toString().toStdString();
    // A missing key also reads as an empty string, so this does not show that "error" is present;
    // for "reason" the next line demands that the key itself is absent.
    EXPECT_EQ(report.value(QStringLiteral("error")).toString(), QString());
    EXPECT_FALSE(report.contains(QStringLiteral("reason")));
    EXPECT_EQ(printed, "");
}

TEST(NamedPortListing, OffersANamedDeviceFileThatDiscoveryMisses)
{
    const auto discover = [] { return std::vector<tqx500::SerialEndpoint>{{"ttyACM0", "A1"}}; };
    struct Case {
        const char* port;
        std::vector<std::string> expected;
    };
    // A named port is added, after those discovered, only when it is a device file that exists:
    // /dev/null is one, while /tmp is a directory. The bare name ttyACM7 adds nothing, and ttyACM0
    // is not listed twice.
    const Case cases[] = {
        {"", {"ttyACM0"}},
        {"ttyACM0", {"ttyACM0"}},
        {"ttyACM7", {"ttyACM0"}},
        {"/dev/null", {"ttyACM0", "/dev/null"}},
        {"/no/such/device", {"ttyACM0"}},
        {"/tmp", {"ttyACM0"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ports;
        // withNamedPort returns a listing function, and the second pair of parentheses calls it.
        for (const tqx500::SerialEndpoint& endpoint : withNamedPort(discover, c.port)())
            ports.push_back(endpoint.port);
        EXPECT_EQ(ports, c.expected) << c.port;
    }
}

} // namespace
} // namespace mirast::desktop
