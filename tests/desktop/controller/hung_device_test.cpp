#include "device_bench.h"

#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"
#include "tqx500/protocol.h"

#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace mirast::desktop::testing {
namespace {

// The devices' time standing still until the test moves it: a wait for an
// answer ends only by the answer or by the test.
class StillDeviceTime {
public:
    tqx500::SourceClock clock()
    {
        return {[at = at_, flowing = flowing_] {
                    const std::int64_t step = flowing->load() ? 100 : 0;
                    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->fetch_add(step) + step));
                },
                [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
    }
    void passAnswerTimes() { at_->fetch_add(60'000); }
    // From now on every look at the clock finds it 100 ms on, so that what
    // still waits for the device (a goodbye) ends by its time-out.
    void flow() { flowing_->store(true); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> at_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    std::shared_ptr<std::atomic<bool>> flowing_ = std::make_shared<std::atomic<bool>>(false);
};

bool excited(DeviceBench& bench, const tqx500::SerialEndpoint& device)
{
    return bench.emulator(device)->status().excitationOn;
}

class HungDevice : public ControllerTest {
protected:
    static bool finished(Controller& controller, QSignalSpy& spy)
    {
        return eventually([&] { return !spy.isEmpty(); }) && !controller.connectionWaiting();
    }

    // Device A connected on the test's device time.
    static void connectOnTestTime(DeviceBench& bench, std::unique_ptr<Controller>& controller,
                                  tqx500::SerialEndpoint& a, DeviceTime& time)
    {
        a = bench.plug("TQX500-A-", "A");
        controller = bench.controller();
        controller->setDeviceClock(time.clock());
        ASSERT_TRUE(controller->connectTqx500(QString()));
    }

    // Device A connected on the test's device time, in preview once samples
    // came, then answering and sending nothing more.
    static void hangInPreview(DeviceBench& bench, std::unique_ptr<Controller>& controller,
                              tqx500::SerialEndpoint& a, DeviceTime& time)
    {
        a = bench.plug("TQX500-A-", "A");
        controller = bench.controller();
        controller->setDeviceClock(time.clock());
        QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
        ASSERT_TRUE(controller->beginConnectTqx500(QString()));
        ASSERT_TRUE(finished(*controller, ended));
        ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(eventually([&] { return bench.emulator(a)->samplesSent() > 0; }));
        bench.emulator(a)->setAnswering(false);
        bench.emulator(a)->setStreaming(false);
    }

    // Devices A and B in preview, each under a port name of its own; A stops
    // sending, B goes on, until the acquisition has stopped. Only A's time
    // is moved on: B's watchdog never sees a gap.
    void hangOneOfTwo(DeviceBench& bench, std::unique_ptr<Controller>& controller, tqx500::SerialEndpoint& a,
                      tqx500::SerialEndpoint& b)
    {
        a = bench.plugUnderName("TQX500-A-", "A");
        b = bench.plugUnderName("TQX500-B-", "B");
        controller = bench.controller();
        controller->setDeviceClock(time_.clock());
        ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
        controller->setDeviceClock(tqx500::SourceClock::steady());
        ASSERT_TRUE(controller->connectTqx500(QString()));
        ASSERT_EQ(controller->hardwareContexts().size(), 2U);
        const std::string idA = contextOf(*controller, a).deviceId;
        const std::string idB = contextOf(*controller, b).deviceId;
        ASSERT_TRUE(controller->startPreview());
        // Both starts have ended: A fails in its acquisition, not in its start.
        ASSERT_TRUE(eventually([&] {
            controller->poll();
            return sampled(*controller, idA) && sampled(*controller, idB);
        }));
        bench.emulator(a)->setAnswering(false);
        bench.emulator(a)->setStreaming(false);
        ASSERT_TRUE(eventually([&] {
            time_.passAnswerTimes();
            controller->poll();
            return !controller->snapshot().running;
        }));
    }

    static Controller::HardwareContext contextOf(const Controller& controller, const tqx500::SerialEndpoint& endpoint)
    {
        for (const Controller::HardwareContext& c : controller.hardwareContexts())
            if (c.endpoint == endpoint)
                return c;
        ADD_FAILURE() << "not connected: " << endpoint.port;
        return {};
    }

    DeviceTime time_;
};

// Pre-heat on, the device stops answering, the user disconnects it (its
// goodbye waits for the device) and asks for it again at once. Whether that
// wait is then cancelled, the window closed or wake recovery cancelled,
// everything ends once the goodbye's answer time has passed, and the port
// opens again when asked. The opening asked for waited for the port while
// its own retirement counted the port as held until it ended.
TEST_F(HungDevice, ALetGoDeviceAskedForAgainNeverHoldsItsPortForGood)
{
    enum class End { cancel, close, wakeCancelled };
    const std::pair<End, const char*> ends[] = {
        {End::cancel, "cancel"}, {End::close, "close"}, {End::wakeCancelled, "wake recovery cancelled"}};
    for (const auto& [end, name] : ends) {
        SCOPED_TRACE(name);
        QSettings().setValue("excitationPreheat/enabled", true);
        DeviceBench bench;
        const tqx500::SerialEndpoint a = bench.plugUnderName("TQX500-A-", "A");
        DeviceTime time;
        auto controller = bench.controller();
        controller->setDeviceClock(time.clock());
        ASSERT_TRUE(controller->connectTqx500(QString()));
        ASSERT_TRUE(controller->excitationPreheatEnabled());
        bench.emulator(a)->setAnswering(false);

        if (end == End::wakeCancelled) {
            controller->handleSystemSleep();
            controller->handleSystemWake();
            controller->recoverWakeConnection();
            ASSERT_TRUE(controller->connectionWaiting());
            ASSERT_TRUE(eventually([&] { return controller->openingsWaitingForPorts() > 0; }));
            controller->cancelConnectionWait();
        } else {
            ASSERT_TRUE(controller->beginDisconnectTqx500(QString::fromStdString(a.port)));
            ASSERT_FALSE(controller->hardwareMode());
            ASSERT_TRUE(controller->beginConnectTqx500(QString()));
            ASSERT_TRUE(controller->connectionWaiting());
            ASSERT_TRUE(eventually([&] { return controller->openingsWaitingForPorts() > 0; }));
            if (end == End::cancel)
                controller->cancelConnectionWait();
            else
                controller->stopForClose();
        }
        EXPECT_FALSE(controller->connectionWaiting());
        time.passAnswerTimes();
        if (end == End::close) {
            // The destructor returns: the goodbye and the opening let go end.
            controller.reset();
            controller = bench.controller();
            controller->setDeviceClock(time.clock());
        }

        bench.emulator(a)->setAnswering(true);
        const std::size_t opened = bench.openings(a.port).size();
        QSignalSpy ended(controller.get(), &Controller::connectionChangeFinished);
        ASSERT_TRUE(controller->beginConnectTqx500(QString()));
        ASSERT_TRUE(finished(*controller, ended));
        EXPECT_TRUE(ended.first().at(0).toBool());
        EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{a.port});
        EXPECT_GT(bench.openings(a.port).size(), opened);
        EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
    }
}

// A device that stops answering during preview holds neither a stop nor a
// close: both return while the device's stop still waits for its answer,
// the acquisition's worker ends once the answer time has passed, and the
// controller then goes at once. No request reaches the device from the
// window's thread.
TEST_F(HungDevice, StopAndCloseReturnWhileTheDeviceStillOwesItsAnswer)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        QSettings().setValue("excitationPreheat/enabled", true);
        DeviceBench bench;
        tqx500::SerialEndpoint a;
        DeviceTime time;
        std::unique_ptr<Controller> controller;
        ASSERT_NO_FATAL_FAILURE(hangInPreview(bench, controller, a, time));

        if (close)
            controller->stopForClose();
        else
            controller->stopPreview();
        EXPECT_TRUE(controller->snapshot().running);

        time.passAnswerTimes();
        EXPECT_TRUE(eventually([&] {
            time.passAnswerTimes();
            controller->poll();
            return !controller->snapshot().running;
        }));
        // The goodbye at the end, its excitation switched off, included.
        controller.reset();
        EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
    }
}

// A close leaves a recording's end to the acquisition's stop; when the
// device still owes the stop its answer, the controller's end waits for that
// stop, and the log tells the recording's end before the session's.
TEST_F(HungDevice, ACloseDuringARecordingLogsItsEndAfterAStopThatWaitedForTheDevice)
{
    DeviceBench bench;
    tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
    DeviceTime time;
    QTemporaryDir folder;
    std::unique_ptr<Controller> controller = bench.controller();
    controller->setDeviceClock(time.clock());
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(folder.filePath(QStringLiteral("closed.mra"))));
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.blocksWritten > 0;
    }));
    bench.emulator(a)->setAnswering(false);
    bench.emulator(a)->setStreaming(false);

    controller->stopForClose();
    ASSERT_TRUE(controller->snapshot().running) << "the stop still waits for the device";
    const QString log = controller->eventLogPath();
    time.passAnswerTimes();
    controller.reset();

    std::vector<std::string> events;
    for (const QJsonObject& line : logLines(log))
        events.push_back(line.value("event").toString().toStdString());
    const auto requested = std::find(events.begin(), events.end(), "recording_stop_requested");
    const auto completed = std::find(requested, events.end(), "recording_completed");
    ASSERT_NE(completed, events.end());
    EXPECT_NE(std::find(completed, events.end(), "session_end"), events.end());
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
}

// A close lets a connected device go as a Disconnect does, its pre-heat
// excitation switched off, and the goodbye goes beside the window too.
TEST_F(HungDevice, AClosedWindowLetsItsDeviceGoBesideIt)
{
    QSettings().setValue("excitationPreheat/enabled", true);
    DeviceBench bench;
    tqx500::SerialEndpoint a;
    DeviceTime time;
    std::unique_ptr<Controller> controller;
    ASSERT_NO_FATAL_FAILURE(connectOnTestTime(bench, controller, a, time));
    ASSERT_TRUE(eventually([&] { return !controller->excitationPreheatSwitching(); }));
    ASSERT_TRUE(excited(bench, a));
    controller->stopForClose();
    controller.reset();
    EXPECT_FALSE(excited(bench, a));
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
}

// Of two devices in preview, A stops sending while B goes on. The
// acquisition stops on A's fault: A alone counts as failed, is named for it
// (log, controller) and, replugged, is opened afresh by the next change;
// B stays connected all along, opened once, and the failure is not its
// own. Once A has left, the failure still names A, until the next start.
TEST_F(HungDevice, OnlyTheDeviceThatHungFailsAndTheFailureStaysNamedForIt)
{
    DeviceBench bench;
    std::unique_ptr<Controller> controller;
    tqx500::SerialEndpoint a;
    tqx500::SerialEndpoint b;
    ASSERT_NO_FATAL_FAILURE(hangOneOfTwo(bench, controller, a, b));
    const auto context = [&](const tqx500::SerialEndpoint& endpoint) { return contextOf(*controller, endpoint); };
    const std::string idA = context(a).deviceId;
    const std::string idB = context(b).deviceId;

    const auto namesA = [&] {
        const std::optional<Controller::FailedDevice>& failed = controller->failedDevice();
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->deviceId, idA);
        EXPECT_EQ(failed->serialNumber, "A");
        EXPECT_EQ(failed->endpoint, a);
        EXPECT_EQ(controller->snapshot().error, "TQX500 连续 5 秒未收到有效采样");
        EXPECT_EQ(controller->snapshot().errorDevice, idA);
        EXPECT_FALSE(controller->snapshot().errorConcernsDevice(idB));
    };
    ASSERT_NO_FATAL_FAILURE(namesA());
    EXPECT_TRUE(context(a).failed);
    EXPECT_FALSE(context(b).failed);
    const std::vector<QJsonObject> failures = linesOf(*controller, "acquisition_failed");
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_EQ(failures.front().value("failedDevice").toObject(),
              (QJsonObject{{"id", QString::fromStdString(idA)},
                           {"serial", "A"},
                           {"port", QString::fromStdString(a.port)}}));

    // Replugged, A is opened afresh by the next change; B stays as it is.
    bench.replug(a);
    ASSERT_TRUE(controller->connectTqx500(QString()));
    EXPECT_EQ(bench.openings(a.port).size(), 2U);
    EXPECT_EQ(bench.openings(b.port).size(), 1U);
    ASSERT_EQ(controller->hardwareContexts().size(), 2U);
    EXPECT_FALSE(context(a).failed);
    EXPECT_FALSE(context(b).failed);
    controller->poll();
    ASSERT_NO_FATAL_FAILURE(namesA());

    // A leaves; B, which never failed, stays as it is.
    controller->setAutoConnectionEnabled(true);
    bench.unplug(a);
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        controller->poll();
        return controller->hardwareContexts().size() == 1;
    }));
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, b);
    EXPECT_FALSE(controller->hardwareContexts().front().failed);
    EXPECT_EQ(bench.openings(b.port).size(), 1U);
    controller->poll();
    ASSERT_NO_FATAL_FAILURE(namesA());

    ASSERT_TRUE(controller->startPreview());
    EXPECT_FALSE(controller->failedDevice().has_value());
    EXPECT_TRUE(controller->snapshot().error.empty());
    ASSERT_TRUE(stopPreviewToItsEnd(*controller));
    EXPECT_TRUE(controller->snapshot().error.empty());
}

// A's acquisition fails while it stays plugged in, then B is plugged in and
// joins automatically: A is not closed and opened again for it, the failure
// stays A's, A's channel stays selected, and the failure told while A was
// alone is told again naming A.
TEST_F(HungDevice, AFailedDeviceStillPluggedInStaysAsItIsWhenAnotherJoins)
{
    DeviceBench bench;
    const tqx500::SerialEndpoint a = bench.plugUnderName("TQX500-A-", "A");
    auto controller = bench.controller();
    controller->setDeviceClock(time_.clock());
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    const std::string idA = contextOf(*controller, a).deviceId;
    const std::string selected = controller->channels().back().id;
    ASSERT_TRUE(selected.starts_with(idA + "/"));
    controller->selectChannel(selected);
    Messages failures(*controller, &Controller::failure);
    QSignalSpy retold(controller.get(), &Controller::failureRetold);
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(eventually([&] { return bench.emulator(a)->samplesSent() > 0; }));
    bench.emulator(a)->setAnswering(false);
    bench.emulator(a)->setStreaming(false);
    ASSERT_TRUE(eventually([&] {
        time_.passAnswerTimes();
        controller->poll();
        return !controller->snapshot().running;
    }));
    ASSERT_TRUE(controller->failedDevice().has_value());

    const tqx500::SerialEndpoint b = bench.plugUnderName("TQX500-B-", "B");
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        return controller->hardwareContexts().size() == 2;
    }));
    for (int tick = 0; tick < 6; ++tick)
        controller->autoConnectTqx500();
    ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
    controller->poll();
    EXPECT_EQ(bench.openings(a.port).size(), 1U);
    EXPECT_EQ(contextOf(*controller, a).deviceId, idA);
    EXPECT_TRUE(contextOf(*controller, a).failed);
    ASSERT_TRUE(controller->failedDevice().has_value());
    EXPECT_EQ(controller->failedDevice()->endpoint, a);
    EXPECT_EQ(controller->snapshot().errorDevice, idA);
    EXPECT_EQ(controller->selectedChannelId(), selected);

    // Whichever of A's silences ended the acquisition: its watchdog or a
    // request's answer time.
    ASSERT_EQ(failures.all().size(), 1U);
    const QString told = failures.all().front();
    const QString stopped = QStringLiteral("采集已停止：");
    ASSERT_TRUE(told.startsWith(stopped + QStringLiteral("TQX500 "))) << told.toStdString();
    ASSERT_EQ(retold.size(), 1);
    EXPECT_EQ(retold.first().at(0).toString(), told);
    EXPECT_EQ(retold.first().at(1).toString(), stopped +
                                                    QStringLiteral("TQX500（%1 · SN A）：").arg(QString::fromStdString(a.port)) +
                                                    told.mid(stopped.size()));
}

// A task on two devices is cut by A's fault: the task's failure, like the
// stop's, says it is A's.
TEST_F(HungDevice, ATaskCutByOneOfTwoDevicesNamesIt)
{
    DeviceBench bench;
    const tqx500::SerialEndpoint a = bench.plugUnderName("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench.plugUnderName("TQX500-B-", "B");
    auto controller = bench.controller();
    controller->setDeviceClock(time_.clock());
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
    controller->setDeviceClock(tqx500::SourceClock::steady());
    ASSERT_TRUE(controller->connectTqx500(QString()));
    const std::string idA = contextOf(*controller, a).deviceId;
    const std::string idB = contextOf(*controller, b).deviceId;
    QTemporaryDir folder;
    AcquisitionTaskSettings task;
    task.taskId = "t1";
    task.mode = AcquisitionTaskMode::normal;
    task.multipleTasks = true;
    task.channels = {controller->channels().front().id};
    task.outputDirectory = folder.path();
    task.durationSeconds.reset();
    Messages failures(*controller, &Controller::failure);
    ASSERT_TRUE(controller->startAcquisitionTask(task));
    ASSERT_TRUE(eventually([&] {
        controller->advanceAcquisitionTask();
        return sampled(*controller, idA) && sampled(*controller, idB);
    }));
    bench.emulator(a)->setAnswering(false);
    bench.emulator(a)->setStreaming(false);
    ASSERT_TRUE(eventually([&] {
        time_.passAnswerTimes();
        controller->advanceAcquisitionTask();
        return !controller->acquisitionTaskStatus("t1").active;
    }));

    const QString reason = QStringLiteral("TQX500（%1 · SN A）：TQX500 ").arg(QString::fromStdString(a.port));
    const std::vector<QString> told = failures.all();
    const auto interrupted = std::find_if(told.begin(), told.end(), [](const QString& text) {
        return text.startsWith(QStringLiteral("采集任务已中断。"));
    });
    ASSERT_NE(interrupted, told.end());
    EXPECT_TRUE(interrupted->startsWith(QStringLiteral("采集任务已中断。") + reason)) << interrupted->toStdString();
}

// The user lets the failed device go: the failure no longer names it, and
// the device that stays shows none.
TEST_F(HungDevice, AFailedDeviceTheUserLetsGoTakesItsFailureAlong)
{
    DeviceBench bench;
    std::unique_ptr<Controller> controller;
    tqx500::SerialEndpoint a;
    tqx500::SerialEndpoint b;
    ASSERT_NO_FATAL_FAILURE(hangOneOfTwo(bench, controller, a, b));
    ASSERT_TRUE(controller->failedDevice().has_value());

    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(a.port)));
    controller->poll();
    EXPECT_EQ(connectedPorts(*controller), std::vector<std::string>{b.port});
    EXPECT_FALSE(controller->failedDevice().has_value());
    EXPECT_EQ(controller->snapshot().error, "");
    EXPECT_EQ(bench.openings(b.port).size(), 1U);
}

// The pre-heat switch on a device that stops answering returns at once and
// reads as asked while the device owes its answer; once the answer time has
// passed the failure is told and the switch reads what the device has. The
// user's choice is not stored.
TEST_F(HungDevice, ThePreheatSwitchReturnsWhileTheDeviceOwesItsAnswer)
{
    DeviceBench bench;
    tqx500::SerialEndpoint a;
    DeviceTime time;
    std::unique_ptr<Controller> controller;
    ASSERT_NO_FATAL_FAILURE(connectOnTestTime(bench, controller, a, time));
    ASSERT_FALSE(controller->excitationPreheatEnabled());
    bench.emulator(a)->setAnswering(false);
    Messages failures(*controller, &Controller::failure);
    QSignalSpy finished(controller.get(), &Controller::excitationPreheatFinished);

    ASSERT_TRUE(controller->setExcitationPreheat(true));
    EXPECT_TRUE(controller->excitationPreheatSwitching());
    EXPECT_TRUE(controller->excitationPreheatEnabled());
    ASSERT_TRUE(eventually([&] { return bench.emulator(a)->commandCount(tqx500::kOpSetExcitation) > 0; }));
    EXPECT_TRUE(controller->excitationPreheatSwitching());

    time.passAnswerTimes();
    ASSERT_TRUE(eventually([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_FALSE(controller->excitationPreheatEnabled());
    EXPECT_EQ(failures.all().size(), 1U);
    EXPECT_FALSE(QSettings().contains("excitationPreheat/enabled"));
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
}

// Pre-heat switched off and back on while the device owes the first
// switch's answer: the second switch asks the device again instead of
// reading the state the cut first one left, and the device's silence is
// told, not "enabled".
TEST_F(HungDevice, ASwitchBackWhileTheDeviceOwesTheFirstAnswerTellsItsSilence)
{
    QSettings().setValue("excitationPreheat/enabled", true);
    DeviceBench bench;
    const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
    // The first switch's wait ends only when the second has asked.
    StillDeviceTime time;
    auto controller = bench.controller();
    controller->setDeviceClock(time.clock());
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_TRUE(controller->excitationPreheatEnabled());
    bench.emulator(a)->setAnswering(false);
    Messages messages(*controller);
    Messages failures(*controller, &Controller::failure);
    QSignalSpy finished(controller.get(), &Controller::excitationPreheatFinished);

    ASSERT_TRUE(controller->setExcitationPreheat(false));
    ASSERT_TRUE(eventually([&] { return bench.emulator(a)->commandCount(tqx500::kOpSetExcitation) == 1; }));
    ASSERT_TRUE(controller->setExcitationPreheat(true));
    ASSERT_TRUE(eventually([&] { return bench.emulator(a)->commandCount(tqx500::kOpSetExcitation) == 2; }));
    // The second switch may take its deadline a moment after its command is
    // seen: its answer time is passed until it has ended.
    ASSERT_TRUE(eventually([&] {
        time.passAnswerTimes();
        return !finished.isEmpty();
    }));
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_EQ(failures.all().size(), 1U);
    for (const QString& text : messages.all())
        EXPECT_NE(text, uiText("已开启激励预热；停采与标定期间将保持激励不断电。"));
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
    // The goodbye switches the excitation off; on the device's still time it
    // would wait for the silent device for ever.
    time.flow();
}

// Two pre-heated devices, pre-heat switched off, and B does not take it:
// B is named with its failure, "disabled" is not told, and the stored choice
// reads as the switch does from what the devices hold.
TEST_F(HungDevice, ThePreheatSwitchTellsWhatEveryDeviceDid)
{
    enum class B { refuses, silent, cutByPreviewStart };
    const std::pair<B, const char*> cases[] = {{B::refuses, "B refuses the command"},
                                               {B::silent, "B does not answer"},
                                               {B::cutByPreviewStart, "the switch is cut by a preview start"}};
    for (const auto& [way, name] : cases) {
        SCOPED_TRACE(name);
        QSettings().setValue("excitationPreheat/enabled", true);
        DeviceBench bench;
        const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
        const tqx500::SerialEndpoint b = bench.plug("TQX500-B-", "B");
        DeviceTime time;
        auto controller = bench.controller();
        controller->setDeviceClock(time.clock());
        ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(a.port)));
        ASSERT_TRUE(controller->connectTqx500(QString()));
        ASSERT_EQ(controller->hardwareContexts().size(), 2U);
        ASSERT_TRUE(excited(bench, a) && excited(bench, b));
        Messages messages(*controller);
        Messages failures(*controller, &Controller::failure);
        QSignalSpy finished(controller.get(), &Controller::excitationPreheatFinished);
        if (way == B::refuses)
            bench.emulator(b)->script(tqx500::kOpSetExcitation, mirast::testing::Tqx500Answer::reject);
        else
            bench.emulator(b)->script(tqx500::kOpSetExcitation, mirast::testing::Tqx500Answer::silent);
        const std::size_t asked = bench.emulator(b)->commandCount(tqx500::kOpSetExcitation);

        ASSERT_TRUE(controller->setExcitationPreheat(false));
        if (way != B::refuses)
            ASSERT_TRUE(eventually([&] { return bench.emulator(b)->commandCount(tqx500::kOpSetExcitation) > asked; }));
        if (way == B::silent)
            time.passAnswerTimes();
        if (way == B::cutByPreviewStart)
            ASSERT_TRUE(controller->startPreview());
        ASSERT_TRUE(eventually([&] { return !finished.isEmpty(); }));
        EXPECT_FALSE(finished.first().at(0).toBool());

        // A preview started excites both.
        if (way != B::cutByPreviewStart) {
            EXPECT_FALSE(excited(bench, a));
            EXPECT_TRUE(excited(bench, b));
        }
        const std::vector<QString> told = failures.all();
        ASSERT_EQ(told.size(), 1U);
        const QString named = uiText("TQX500（%1）：").arg(uiText("%1 · SN %2").arg(QString::fromStdString(b.port), "B"));
        EXPECT_TRUE(told.front().startsWith(named)) << told.front().toStdString();
        if (way == B::cutByPreviewStart)
            EXPECT_EQ(told.front(), named + uiText("激励预热未能切换。"));
        for (const QString& text : messages.all())
            EXPECT_NE(text, uiText("已关闭激励预热。"));
        EXPECT_FALSE(controller->excitationPreheatEnabled());
        EXPECT_FALSE(QSettings().value("excitationPreheat/enabled").toBool());
        EXPECT_FALSE(bench.writtenOn(b, std::this_thread::get_id()));
    }
}

// A periodic task rests its stream between periods and a task the user
// stops ends it: with a device that stops answering, neither waits for the
// device's stop. A period falling due while the rest's stop still ends does
// not record on the ending stream: it starts the stream afresh once the end
// is seen.
TEST_F(HungDevice, ATaskStopReturnsWhileTheDeviceOwesItsAnswer)
{
    QTemporaryDir folder;
    DeviceBench bench;
    const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
    DeviceTime time;
    auto controller = bench.controller();
    controller->setDeviceClock(time.clock());
    QDateTime wall(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC);
    controller->setTaskTime({[&] { return wall; }, [] { return std::chrono::steady_clock::now(); }});
    ASSERT_TRUE(controller->connectTqx500(QString()));
    const auto run = [&]() -> const Controller::TaskRun* {
        const auto found = controller->taskRuns().find("t1");
        return found == controller->taskRuns().end() ? nullptr : &found->second;
    };
    const auto hang = [&] {
        bench.emulator(a)->setAnswering(false);
        bench.emulator(a)->setStreaming(false);
    };
    const auto unhang = [&] {
        bench.emulator(a)->setAnswering(true);
        bench.emulator(a)->setStreaming(true);
    };
    // Without turning the event loop: the task timer would restart the
    // period on the device still hung.
    const auto endSeen = [&] {
        const auto ended = [&] {
            time.passAnswerTimes();
            controller->poll();
            return !controller->snapshot().running;
        };
        while (!ended())
            std::this_thread::yield();
        return true;
    };

    AcquisitionTaskSettings periodic;
    periodic.taskId = "t1";
    periodic.mode = AcquisitionTaskMode::periodic;
    periodic.channels = {controller->channels().front().id};
    periodic.outputDirectory = folder.path();
    periodic.intervalSeconds = 10.0;
    periodic.durationSeconds = 1.0;
    periodic.repeatCount = 0;
    ASSERT_TRUE(controller->startAcquisitionTask(periodic));
    ASSERT_TRUE(eventually([&] {
        controller->advanceAcquisitionTask();
        return run()->phase == Controller::TaskRun::timedRecording;
    }));
    // Polled without turning the event loop, whose task timer would act first.
    const auto completed = [&] {
        controller->poll();
        const auto engine = controller->snapshot().tasks.find("t1");
        return engine != controller->snapshot().tasks.end() && engine->second.state == TaskState::kCompleted;
    };
    while (!completed())
        std::this_thread::yield();

    hang();
    controller->advanceAcquisitionTask();
    ASSERT_NE(run(), nullptr);
    EXPECT_EQ(run()->phase, Controller::TaskRun::waiting);
    EXPECT_TRUE(controller->snapshot().running) << "the device still owes its stop";
    wall = wall.addSecs(10);
    controller->advanceAcquisitionTask();
    EXPECT_EQ(run()->phase, Controller::TaskRun::waiting) << "no period on an ending stream";

    ASSERT_TRUE(endSeen());
    unhang();
    controller->advanceAcquisitionTask();
    ASSERT_NE(run(), nullptr) << controller->acquisitionTaskStatus("t1").message.toStdString();
    EXPECT_EQ(run()->phase, Controller::TaskRun::stabilizing);
    EXPECT_TRUE(controller->snapshot().running);

    ASSERT_TRUE(eventually([&] { return bench.emulator(a)->samplesSent() > 0; }));
    hang();
    controller->stopAcquisitionTask();
    EXPECT_EQ(run(), nullptr);
    EXPECT_FALSE(controller->acquisitionTaskStatus("t1").active);
    EXPECT_TRUE(controller->snapshot().running) << "the device still owes its stop";
    EXPECT_TRUE(endSeen());
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
    controller.reset();
}

// Applying a sampling rate to a device that stops answering returns at once;
// meanwhile nothing else may configure, and once the answer time has passed
// the failure is told and the channel reads what the device has.
TEST_F(HungDevice, ApplyingInputSettingsReturnsWhileTheDeviceOwesItsAnswer)
{
    DeviceBench bench;
    tqx500::SerialEndpoint a;
    DeviceTime time;
    std::unique_ptr<Controller> controller;
    ASSERT_NO_FATAL_FAILURE(connectOnTestTime(bench, controller, a, time));
    const ChannelDescriptor channel = *controller->selectedChannel();
    ASSERT_GE(channel.supportedRates.size(), 2U);
    const SampleRate other = channel.supportedRates.front() == channel.rate ? channel.supportedRates.back()
                                                                            : channel.supportedRates.front();
    bench.emulator(a)->setAnswering(false);
    Messages failures(*controller, &Controller::failure);
    Messages waits(*controller, &Controller::waitRefused);
    QSignalSpy finished(controller.get(), &Controller::inputConfigurationFinished);

    ASSERT_TRUE(controller->beginApplySettings(InputSettings{other, channel.gain, channel.sixWire}));
    EXPECT_TRUE(controller->inputConfigurationRunning());
    EXPECT_FALSE(controller->canConfigure());
    EXPECT_FALSE(controller->beginApplySettings(InputSettings{other, channel.gain, channel.sixWire}));
    EXPECT_EQ(waits.all(), std::vector<QString>{uiText("正在将输入配置写入采集器，请等待完成。")})
        << "a second apply is refused at once";

    time.passAnswerTimes();
    ASSERT_TRUE(eventually([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_EQ(failures.all().size(), 1U);
    EXPECT_FALSE(controller->inputConfigurationRunning());
    EXPECT_TRUE(controller->canConfigure());
    EXPECT_EQ(controller->selectedChannel()->rate, channel.rate);
    EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
}

// The nameplate's save goes to the device beside the window: the call
// returns at once, every request meanwhile is refused with the wait's text,
// and the outcome is told when the device has answered or its answer time
// has passed. Nothing is written to the device from the window's thread.
TEST_F(HungDevice, SavingANameplateReturnsWhileTheDeviceOwesItsAnswer)
{
    for (const bool answering : {false, true}) {
        SCOPED_TRACE(answering ? "the device answers" : "the device is silent");
        DeviceBench bench;
        tqx500::SerialEndpoint a;
        DeviceTime time;
        std::unique_ptr<Controller> controller;
        ASSERT_NO_FATAL_FAILURE(connectOnTestTime(bench, controller, a, time));
        const ChannelDescriptor channel = *controller->selectedChannel();
        ASSERT_EQ(channel.input, InputKind::bridge);
        const BridgeSensorSettings edited{4, 2.0, 500.0, true};
        ASSERT_NE(channel.sensor.bridgeSettings->range, edited.range);
        // The answer is handed back through the event loop, which turns only
        // once the refusals below have been tried.
        if (!answering)
            bench.emulator(a)->script(tqx500::kOpWriteSensor, mirast::testing::Tqx500Answer::silent);
        Messages messages(*controller);
        Messages failures(*controller, &Controller::failure);
        Messages waits(*controller, &Controller::waitRefused);
        QSignalSpy finished(controller.get(), &Controller::nameplateSaveFinished);

        ASSERT_TRUE(controller->beginApplySensorSettings(edited, std::nullopt));
        EXPECT_TRUE(controller->nameplateSaveRunning());
        EXPECT_TRUE(controller->deviceRequestRunning());
        EXPECT_FALSE(controller->canConfigure());
        const QString waiting = uiText("正在将铭牌参数写入采集器，请等待完成。");
        const std::function<bool()> refused[] = {
            [&] { return controller->beginApplySensorSettings(edited, std::nullopt); },
            [&] { return controller->beginApplySettings(InputSettings{channel.rate, channel.gain, channel.sixWire}); },
            [&] { return controller->startPreview(); },
            [&] { return controller->readTeds(); },
            [&] { return controller->beginDisconnectTqx500(QString::fromStdString(a.port)); },
        };
        for (const auto& request : refused) {
            EXPECT_FALSE(request());
            EXPECT_EQ(waits.last(), waiting);
        }
        EXPECT_TRUE(failures.all().empty()) << "told to wait is no failure";
        EXPECT_TRUE(controller->nameplateSaveRunning());

        // The answer time passes once the device keeps the save waiting on
        // its write, not while an earlier request is still answered.
        if (!answering) {
            ASSERT_TRUE(eventually([&] { return bench.emulator(a)->keepsHostWaiting(); }));
            time.passAnswerTimes();
        }
        ASSERT_TRUE(eventually([&] { return !finished.isEmpty(); }));
        EXPECT_EQ(finished.first().at(0).toBool(), answering);
        EXPECT_EQ(bench.emulator(a)->commandCount(tqx500::kOpWriteSensor), 1U);
        EXPECT_FALSE(controller->nameplateSaveRunning());
        EXPECT_TRUE(controller->canConfigure());
        if (answering) {
            EXPECT_TRUE(failures.all().empty());
            EXPECT_EQ(messages.last(), uiText("传感器单位、灵敏度和量程已保存至设备并读回"));
            EXPECT_DOUBLE_EQ(controller->selectedChannel()->sensor.bridgeSettings->range, edited.range);
        } else {
            EXPECT_EQ(failures.all().size(), 1U);
            EXPECT_DOUBLE_EQ(controller->selectedChannel()->sensor.bridgeSettings->range,
                             channel.sensor.bridgeSettings->range);
        }
        EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
    }
}

// However an opening ends before its device joins, the device is left as a
// disconnected one is: the excitation the opening switched on for pre-heat
// is off again, switched off beside the window. Also when it ends after the
// command that switched the excitation on reached the device and before the
// opening heard what the device did with it.
TEST_F(HungDevice, ExcitationIsOffAfterEveryWayAnOpeningEnds)
{
    enum class Way { cancel, close, simulatorChoice, unwantedAtHandBack };
    enum class Waits { inTedsRead, forExcitationAnswer };
    struct Case {
        Way way;
        Waits waits;
        const char* name;
    };
    const Case cases[] = {
        {Way::cancel, Waits::inTedsRead, "Connect cancelled"},
        {Way::close, Waits::inTedsRead, "closed during Connect"},
        {Way::simulatorChoice, Waits::inTedsRead, "simulator chosen during automatic opening"},
        {Way::unwantedAtHandBack, Waits::inTedsRead, "automatic opening no longer wanted"},
        {Way::cancel, Waits::forExcitationAnswer, "Connect cancelled before the excitation was read back"},
        {Way::close, Waits::forExcitationAnswer, "closed before the excitation was read back"},
        {Way::simulatorChoice, Waits::forExcitationAnswer, "simulator chosen before the excitation was read back"},
    };
    for (const auto& [way, waits, name] : cases) {
        SCOPED_TRACE(name);
        QSettings().setValue("excitationPreheat/enabled", true);
        DeviceBench bench;
        const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", DeviceBench::loadCell("A"));
        // A request the device leaves unanswered waits until the way ends.
        StillDeviceTime time;
        auto controller = bench.controller();
        controller->setDeviceClock(time.clock());
        const auto waiting = [&, waits = waits] {
            if (waits == Waits::inTedsRead)
                return bench.emulator(a)->commandCount(tqx500::kOpReadTeds) > 0;
            return bench.emulator(a)->commandCount(tqx500::kOpSetExcitation) > 0;
        };

        if (way == Way::unwantedAtHandBack) {
            // It opens fully once released, after automatic connection went off.
            bench.holdOpenings(a.port);
            controller->setAutoConnectionEnabled(true);
            ASSERT_TRUE(eventually([&] {
                controller->autoConnectTqx500();
                return controller->connectionAttemptRunning();
            }));
            controller->setAutoConnectionEnabled(false);
            bench.releaseOpenings();
            ASSERT_TRUE(eventually([&] { return !controller->connectionAttemptRunning(); }));
        } else {
            // The opening waits in its TEDS read, its excitation on, or for
            // the answer to the command that switched it on.
            if (waits == Waits::inTedsRead)
                bench.emulator(a)->script(tqx500::kOpReadTeds, mirast::testing::Tqx500Answer::silent);
            else
                bench.emulator(a)->script(tqx500::kOpSetExcitation, mirast::testing::Tqx500Answer::answerLost);
            if (way == Way::simulatorChoice) {
                controller->setAutoConnectionEnabled(true);
                ASSERT_TRUE(eventually([&] {
                    controller->autoConnectTqx500();
                    return waiting();
                }));
            } else {
                ASSERT_TRUE(controller->beginConnectTqx500(QString()));
                ASSERT_TRUE(eventually(waiting));
            }
            ASSERT_TRUE(excited(bench, a));
            if (way == Way::cancel)
                controller->cancelConnectionWait();
            else if (way == Way::close)
                controller->stopForClose();
            else
                ASSERT_TRUE(controller->setScenario(false));
        }
        if (way == Way::close)
            controller.reset();
        EXPECT_TRUE(eventually([&] { return !excited(bench, a); }));
        EXPECT_FALSE(bench.writtenOn(a, std::this_thread::get_id()));
        if (controller)
            EXPECT_FALSE(controller->hardwareMode());
    }
}

// Pre-heat switched off while a second device is being opened automatically:
// that device joins cold, as the switch reads.
TEST_F(HungDevice, ThePreheatSwitchReachesADeviceStillOpening)
{
    DeviceBench bench;
    const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
    StillDeviceTime time;
    auto controller = bench.controller();
    controller->setDeviceClock(time.clock());
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_TRUE(controller->setExcitationPreheat(true));
    ASSERT_TRUE(eventually([&] { return !controller->excitationPreheatSwitching(); }));
    ASSERT_TRUE(excited(bench, a));

    const tqx500::SerialEndpoint b = bench.plug("TQX500-B-", DeviceBench::loadCell("B"));
    bench.emulator(b)->script(tqx500::kOpReadTeds, mirast::testing::Tqx500Answer::silent);
    controller->setAutoConnectionEnabled(true);
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        return bench.emulator(b)->commandCount(tqx500::kOpReadTeds) > 0;
    }));
    ASSERT_TRUE(excited(bench, b));

    ASSERT_TRUE(controller->setExcitationPreheat(false));
    // A's switch is answered before B's answer time passes: passing it
    // earlier would time out A's switch instead.
    ASSERT_TRUE(eventually([&] { return !controller->excitationPreheatSwitching(); }));
    time.passAnswerTimes();
    ASSERT_TRUE(eventually([&] {
        controller->autoConnectTqx500();
        return controller->hardwareContexts().size() == 2;
    }));
    EXPECT_FALSE(controller->excitationPreheatEnabled());
    EXPECT_FALSE(excited(bench, a));
    EXPECT_FALSE(excited(bench, b));
    EXPECT_FALSE(bench.writtenOn(b, std::this_thread::get_id()));
}

// The multipoint parameters are this computer's file: saved right after the
// user's stop, while a hung device's worker still ends the preview, they are
// kept, not refused as if the preview ran; the device waits for its end.
TEST_F(HungDevice, ParametersAreSavedRightAfterAStopTheDeviceStillOwes)
{
    DeviceBench bench;
    tqx500::SerialEndpoint a;
    DeviceTime time;
    std::unique_ptr<Controller> controller;
    ASSERT_NO_FATAL_FAILURE(hangInPreview(bench, controller, a, time));

    EXPECT_FALSE(controller->saveMultipointParameters({4, 250.0, 0.0})) << "refused while the preview runs";
    controller->stopPreview();
    ASSERT_TRUE(controller->snapshot().running);
    EXPECT_TRUE(controller->saveMultipointParameters({4, 250.0, 0.0}));
    EXPECT_EQ(controller->multipointParameters().range, 250.0);
    EXPECT_FALSE(controller->canConfigure());

    time.passAnswerTimes();
    EXPECT_TRUE(eventually([&] {
        time.passAnswerTimes();
        controller->poll();
        return !controller->snapshot().running;
    }));
    EXPECT_TRUE(controller->canConfigure());
}

// Pre-heat switched after a device's opening has ended, before the window
// has taken the device: the opening can no longer act on it, so the device
// is switched as it joins, beside the window. Both ways, whether the
// devices connected before have answered the switch by then or not.
TEST_F(HungDevice, ThePreheatSwitchReachesADeviceOpenedButNotYetJoined)
{
    const std::pair<bool, bool> cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [on, answeredFirst] : cases) {
        SCOPED_TRACE(std::string(on ? "switched on" : "switched off") +
                     (answeredFirst ? ", answered before the join" : ", under way at the join"));
        QSettings().setValue("excitationPreheat/enabled", !on);
        DeviceBench bench;
        const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
        auto controller = bench.controller();
        ASSERT_TRUE(controller->connectTqx500(QString()));
        ASSERT_EQ(excited(bench, a), !on);

        const tqx500::SerialEndpoint b = bench.plug("TQX500-B-", DeviceBench::loadCell("B"));
        controller->setAutoConnectionEnabled(true);
        ASSERT_TRUE(eventually([&] {
            controller->autoConnectTqx500();
            return controller->connectionAttemptRunning();
        }));
        // No event is handled here, so the opening's hand-back waits.
        while (controller->openingsEnded() == 0)
            std::this_thread::yield();
        ASSERT_EQ(excited(bench, b), !on);

        bench.forgetWrites();
        ASSERT_TRUE(controller->setExcitationPreheat(on));
        if (answeredFirst)
            ASSERT_TRUE(controller->awaitExcitationPreheat());
        ASSERT_TRUE(eventually([&] {
            return controller->hardwareContexts().size() == 2 && !controller->excitationPreheatSwitching();
        }));
        EXPECT_EQ(controller->excitationPreheatEnabled(), on);
        EXPECT_EQ(excited(bench, a), on);
        EXPECT_EQ(excited(bench, b), on);
        for (const auto& [thread, op] : bench.writes())
            EXPECT_NE(thread, std::this_thread::get_id()) << int(op);
    }
}

} // namespace
} // namespace mirast::desktop::testing
