#include "device_bench.h"

#include "desktop/foundation/i18n.h"
#include "tqx500/protocol.h"

#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace mirast::desktop::testing {
namespace {

using mirast::testing::Tqx500Answer;

// The devices' time standing still until the test moves it: a device job
// waiting for an answer ends only by the answer or by the test.
class StillDeviceTime {
public:
    tqx500::SourceClock clock()
    {
        return {[at = at_] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->load())); },
                [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
    }
    void passAnswerTimes() { at_->fetch_add(60'000); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> at_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
};

const std::vector<CalibrationPoint> kPoints{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};

// What the device is busy with when the user acts.
enum class Job {
    calibrationSave,
    enable,
    switchBack,
    nameplateSave,
    serialSave,
    tedsRead,
    inputConfiguration,
    preheatSwitch,
    stopUnderWay,
};

enum class Action {
    gross,
    tare,
    calibrationSave,
    enable,
    switchBack,
    tedsRead,
    nameplateSave,
    serialSave,
    inputConfiguration,
    preheat,
    start,
    stop,
    record,
    disconnect,
    scenario,
};

enum class Outcome {
    beside,   // the job goes on, and the action is answered as without it
    waits,    // refused at once with the job's wait text, the job goes on
    abandons, // the user's start or change of devices ends the job
};

const char* jobName(Job job)
{
    static const char* const names[] = {"calibration save", "enable",    "switch back",
                                        "nameplate save",   "serial save", "TEDS read",
                                        "input configuration", "pre-heat switch", "stop under way"};
    return names[static_cast<int>(job)];
}

const char* actionName(Action action)
{
    static const char* const names[] = {"恢复",           "调零",  "save calibration", "启用多点标定",
                                        "启用灵敏度换算", "读取 TEDS", "save nameplate", "save serial",
                                        "apply input",    "pre-heat", "start",           "stop",            "record",
                                        "disconnect",     "scenario"};
    return names[static_cast<int>(action)];
}

QString waitText(Job job)
{
    switch (job) {
    case Job::calibrationSave:
    case Job::enable:
    case Job::switchBack:
        return uiText("正在将标定写入采集器并读回核对，请等待完成。");
    case Job::nameplateSave:
    case Job::serialSave:
        return uiText("正在将铭牌参数写入采集器，请等待完成。");
    case Job::tedsRead:
        return uiText("正在读取 TEDS 电子铭牌，请等待完成。");
    case Job::inputConfiguration:
        return uiText("正在将输入配置写入采集器，请等待完成。");
    case Job::preheatSwitch:
        return uiText("正在切换激励预热，请等待完成。");
    case Job::stopUnderWay:
        return uiText("正在停止采集，请等待完成。");
    }
    return {};
}

// The one table every user action meets a device job through: what needs
// no device goes on beside it, what needs the devices waits for it, and only
// the user's start or change of devices may end a read or a pre-heat switch
// (a write, and a stop, are waited for even then: what the devices hold is
// known only at their end).
Outcome expected(Job job, Action action)
{
    const bool gives = job == Job::tedsRead || job == Job::preheatSwitch;
    switch (action) {
    case Action::gross:
    case Action::tare:
    case Action::stop: // nothing samples, or the stop goes on
        return Outcome::beside;
    case Action::record:
        // Refused as it is while stopped; a stop under way ends the samples.
        return job == Job::stopUnderWay ? Outcome::waits : Outcome::beside;
    case Action::start:
        return gives ? Outcome::abandons : Outcome::waits;
    case Action::disconnect:
        return job == Job::tedsRead ? Outcome::abandons : Outcome::waits;
    case Action::scenario:
        return gives ? Outcome::abandons : Outcome::waits;
    case Action::preheat:
        // A switch under way gives way to the switch asked for next.
        return job == Job::preheatSwitch ? Outcome::abandons : Outcome::waits;
    default:
        return Outcome::waits;
    }
}

class DeviceJobActions : public CalibrationFolderTest {
protected:
    static std::string bridgeId(const Controller& controller)
    {
        for (const ChannelDescriptor& channel : controller.channels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                return channel.id;
        return {};
    }

    // A load cell's device connected on the still device time, its bridge
    // channel selected.
    void connect()
    {
        endpoint_ = bench_.plug("TQX500-A-", DeviceBench::loadCell("A"));
        controller_ = bench_.controller();
        controller_->setDeviceClock(time_.clock());
        ASSERT_TRUE(controller_->connectTqx500(QString()));
        controller_->selectChannel(bridgeId(*controller_));
        ASSERT_TRUE(controller_->supportsExcitationPreheat());
        ASSERT_TRUE(controller_->supportsTeds());
    }

    mirast::testing::Tqx500Emulator& device() { return *bench_.emulator(endpoint_); }

    // Begins `job` with the device holding its answer back.
    void begin(Job job)
    {
        Controller& c = *controller_;
        const ChannelDescriptor channel = *c.selectedChannel();
        switch (job) {
        case Job::enable:
            ASSERT_TRUE(c.saveLoadingCalibration(kPoints, 2, std::nullopt, MultipointParameters{47, 200.0, 0.0}));
            break;
        case Job::switchBack:
            ASSERT_TRUE(c.saveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt));
            break;
        case Job::stopUnderWay:
            ASSERT_TRUE(c.startPreview());
            ASSERT_TRUE(eventually([&] { return device().samplesSent() > 0; }));
            device().setStreaming(false);
            break;
        default:
            break;
        }
        device().setAnswering(false);
        bool begun = false;
        switch (job) {
        case Job::calibrationSave:
            begun = c.beginSaveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt);
            break;
        case Job::enable:
            begun = c.beginUseLoadingScale();
            break;
        case Job::switchBack:
            begun = c.beginUseNameplateScale();
            break;
        case Job::nameplateSave:
            begun = c.beginApplySensorSettings({4, 2.0, 500.0, true}, std::nullopt);
            break;
        case Job::serialSave:
            begun = c.beginApplySensorSettings(*channel.sensor.bridgeSettings, 4242);
            break;
        case Job::tedsRead:
            begun = c.beginReadTeds();
            break;
        case Job::inputConfiguration:
            begun = c.beginApplySettings(InputSettings{otherRate(channel), channel.gain, channel.sixWire});
            break;
        case Job::preheatSwitch:
            begun = c.setExcitationPreheat(true);
            break;
        case Job::stopUnderWay:
            c.stopPreview();
            begun = c.stopUnderWay();
            break;
        }
        ASSERT_TRUE(begun);
        ASSERT_EQ(c.deviceJobWaitText(), waitText(job));
    }

    static SampleRate otherRate(const ChannelDescriptor& channel)
    {
        return channel.supportedRates.front() == channel.rate ? channel.supportedRates.back()
                                                              : channel.supportedRates.front();
    }

    bool act(Action action)
    {
        Controller& c = *controller_;
        const ChannelDescriptor channel = *c.selectedChannel();
        switch (action) {
        case Action::gross:
            return c.gross();
        case Action::tare:
            return c.tare();
        case Action::calibrationSave:
            return c.beginSaveLoadingCalibration(kPoints, 2, std::nullopt, std::nullopt);
        case Action::enable:
            return c.beginUseLoadingScale();
        case Action::switchBack:
            return c.beginUseNameplateScale();
        case Action::tedsRead:
            return c.beginReadTeds();
        case Action::nameplateSave:
            return c.beginApplySensorSettings({4, 2.0, 400.0, true}, std::nullopt);
        case Action::serialSave:
            return c.beginApplySensorSettings(*channel.sensor.bridgeSettings, 5151);
        case Action::inputConfiguration:
            return c.beginApplySettings(InputSettings{otherRate(channel), channel.gain, channel.sixWire});
        case Action::preheat:
            return c.setExcitationPreheat(!c.excitationPreheatEnabled());
        case Action::start:
            return c.startPreview();
        case Action::stop:
            c.stopPreview();
            return true;
        case Action::record:
            return c.startRecording(recordings_.filePath(QStringLiteral("run.mra")));
        case Action::disconnect:
            return c.beginDisconnectTqx500(QString::fromStdString(endpoint_.port));
        case Action::scenario:
            return c.setScenario(false);
        }
        return false;
    }

    // The job's answer time passes until it has ended, then the controller
    // goes with its device answering its goodbye.
    void end()
    {
        if (!controller_)
            return;
        EXPECT_TRUE(eventually([&] {
            time_.passAnswerTimes();
            controller_->poll();
            return controller_->deviceJobWaitText().isEmpty() && !controller_->connectionWaiting();
        }));
        EXPECT_FALSE(bench_.writtenOn(endpoint_, std::this_thread::get_id()));
        device().setAnswering(true);
        controller_.reset();
        bench_.unplug(endpoint_);
    }

    DeviceBench bench_;
    StillDeviceTime time_;
    tqx500::SerialEndpoint endpoint_;
    std::unique_ptr<Controller> controller_;
    QTemporaryDir recordings_;
};

// Every device job the window begins against every user action: a request
// that needs no device is answered beside the job and leaves it running,
// one that needs the devices is refused at once with the job's wait text
// (a notice, never a failure), and only the user's start or change of
// devices ends a read or a pre-heat switch, which is then never told as a
// lost line nor in the program's own words. The window's thread writes
// nothing to the device meanwhile.
TEST_F(DeviceJobActions, EachActionMeetsEachDeviceJobAsTheTableSays)
{
    const Job jobs[] = {Job::calibrationSave, Job::enable,         Job::switchBack,
                        Job::nameplateSave,   Job::serialSave,     Job::tedsRead,
                        Job::inputConfiguration, Job::preheatSwitch, Job::stopUnderWay};
    const Action actions[] = {Action::gross,   Action::tare,       Action::calibrationSave, Action::enable,
                              Action::switchBack, Action::tedsRead, Action::nameplateSave, Action::serialSave,
                              Action::inputConfiguration, Action::preheat, Action::start, Action::stop, Action::record,
                              Action::disconnect, Action::scenario};
    const QString lineLost = uiText("写入过程中采集器连接已中断");
    // What a job says when something took the devices from it.
    const QStringList cutOff{lineLost, uiText("写入过程中对采集器的请求已中断"),
                             uiText("TEDS 电子铭牌读取已中断，读数未应用。"), uiText("对采集器的请求已中断。")};
    for (const Job job : jobs) {
        for (const Action action : actions) {
            SCOPED_TRACE(std::string(jobName(job)) + " × " + actionName(action));
            QSettings().clear();
            ASSERT_NO_FATAL_FAILURE(connect());
            ASSERT_NO_FATAL_FAILURE(begin(job));
            const QString wait = waitText(job);
            Messages messages(*controller_);
            Messages waits(*controller_, &Controller::waitRefused);
            Messages failures(*controller_, &Controller::failure);
            const Outcome outcome = expected(job, action);
            if (outcome == Outcome::abandons)
                device().setAnswering(true);

            const bool done = act(action);
            switch (outcome) {
            case Outcome::beside:
                if (action == Action::gross)
                    EXPECT_TRUE(done) << "acted on";
                EXPECT_TRUE(waits.all().empty());
                EXPECT_EQ(controller_->deviceJobWaitText(), wait) << "the job goes on";
                break;
            case Outcome::waits:
                EXPECT_FALSE(done);
                EXPECT_EQ(waits.all(), std::vector<QString>{wait});
                EXPECT_EQ(messages.all(), std::vector<QString>{wait});
                EXPECT_TRUE(failures.all().empty()) << failures.last().toStdString();
                EXPECT_EQ(controller_->deviceJobWaitText(), wait) << "the job goes on";
                break;
            case Outcome::abandons:
                // A second pre-heat switch takes the place of the first one.
                if (job == Job::preheatSwitch && action == Action::preheat)
                    EXPECT_FALSE(controller_->excitationPreheatEnabled());
                else
                    EXPECT_TRUE(eventually([&] { return controller_->deviceJobWaitText() != wait; }));
                EXPECT_TRUE(waits.all().empty());
                break;
            }
            ASSERT_NO_FATAL_FAILURE(end());
            for (const QString& text : messages.all()) {
                EXPECT_FALSE(text.startsWith(lineLost)) << text.toStdString();
                EXPECT_FALSE(text.contains(QStringLiteral("abandoned"))) << text.toStdString();
                if (outcome != Outcome::abandons)
                    for (const QString& cut : cutOff)
                        EXPECT_FALSE(text.contains(cut)) << text.toStdString();
            }
        }
    }
}

} // namespace
} // namespace mirast::desktop::testing
