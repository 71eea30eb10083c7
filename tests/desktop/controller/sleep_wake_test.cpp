/*
 * Drives the controller through system sleep and wake without a real suspend. The tests call
 * handleSystemSleep, handleSystemWake and recoverWakeConnection themselves, while the bench plugs,
 * hides or refuses devices in between. They then check three things side by side: the state of the
 * controller, the message shown to the user and the lines in the log. The common rule is that a
 * wake may bring back a connection, but never a preview or a recording.
 */
#include "device_bench.h"

#include "desktop/controller/system_power_events.h"
#include "desktop/foundation/i18n.h"

namespace mirast::desktop::testing {
namespace {

// Source texts, which the tests pass through uiText before comparing them with what the controller
// shows. They must match the controller's own texts character for character. The first one is also
// used in the simulator, where no device is connected.
const char* const kSleepOne = "系统即将休眠；唤醒后将重新连接原采集器，不会自动开始采集或记录。";
const char* const kSleepSeveral = "系统即将休眠；唤醒后请重新连接多台采集器，不会自动开始采集或记录。";
const char* const kWakeSeveral = "系统已唤醒，请手动重新连接多台采集器；采集和记录不会自动恢复。";
const char* const kWakeRecovering = "系统已唤醒，正在重新连接原采集器；不会自动开始采集或记录。";
const char* const kWakePlain = "系统已唤醒；采集和记录不会自动恢复，请手动开始。";
const char* const kRecovered = "唤醒后已重新连接原采集器。请手动开始预览；此前记录不会自动续录。";
const char* const kGaveUp = "唤醒后未能恢复原采集器连接，重新连接已结束；请检查 USB 后手动连接。不会自动开始采集或记录。";
const char* const kGaveUpAutomatic = "唤醒后未能恢复原采集器连接，重新连接已结束。自动连接继续：设备应答后将自动连接，也可检查 USB 后手动连接。不会自动开始采集或记录。";

class SleepWake : public ControllerTest {
protected:
    // A member of the fixture, so each test starts with a fresh bench, and it outlives the
    // controllers, which are locals of the test bodies.
    DeviceBench bench_;
};

TEST_F(SleepWake, InTheSimulatorSleepAndWakeOnlyTellTheUser)
{
    auto controller = simulatorController();
    Messages messages(*controller);
    controller->handleSystemWake(); // awake: nothing
    EXPECT_TRUE(messages.all().empty());

    controller->handleSystemSleep();
    controller->handleSystemSleep(); // twice acts once
    EXPECT_TRUE(controller->sleeping());
    EXPECT_EQ(messages.all(), std::vector<QString>{uiText(kSleepOne)});
    // Until the wake, configuring, previewing and connecting are all refused.
    EXPECT_FALSE(controller->canConfigure());
    EXPECT_FALSE(controller->startPreview());
    EXPECT_FALSE(controller->connectTqx500(QString()));

    controller->handleSystemWake();
    EXPECT_FALSE(controller->sleeping());
    EXPECT_FALSE(controller->recovering());
    EXPECT_EQ(messages.last(), uiText(kWakePlain));
    EXPECT_FALSE(controller->hardwareMode());
    const auto events = logEvents(*controller);
    EXPECT_EQ(std::count(events.begin(), events.end(), "system_will_sleep"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "system_did_wake"), 1);
}

TEST_F(SleepWake, ASleepInterruptsPreviewWithItsReasonAndNothingRestarts)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    controller->handleSystemSleep();
    const QString reason = uiText("系统休眠，采集已中断；记录不会自动续录。");
    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_EQ(QString::fromStdString(controller->snapshot().error), reason);
    // The line says running although the snapshot no longer does: it records the state the sleep
    // found, not the one it left behind.
    const auto sleepLine = linesOf(*controller, "system_will_sleep");
    ASSERT_EQ(sleepLine.size(), 1U);
    EXPECT_TRUE(sleepLine.front().value("running").toBool());
    EXPECT_FALSE(sleepLine.front().value("recording").toBool());

    controller->handleSystemWake();
    controller->poll();
    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_EQ(QString::fromStdString(controller->snapshot().error), reason); // kept visible
    // A new preview is what clears the old reason; neither the wake nor the poll did.
    ASSERT_TRUE(controller->startPreview());
    EXPECT_TRUE(controller->snapshot().error.empty());
    ASSERT_TRUE(stopPreviewToItsEnd(*controller));
}

TEST_F(SleepWake, TheOneDeviceIsReconnectedOnWhateverPortItNowHas)
{
    const tqx500::SerialEndpoint before = bench_.plug("TQX500-ONE-", "ONE");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    controller->setAutoConnectionEnabled(true);
    const std::string selected = controller->channels().back().id;
    controller->selectChannel(selected);
    Messages messages(*controller);

    controller->handleSystemSleep();
    // Switched off for the time of the sleep, but the setting is remembered and comes back once
    // recovery has ended.
    EXPECT_FALSE(controller->autoConnectionEnabled());
    bench_.unplug(before);
    controller->handleSystemWake();
    EXPECT_TRUE(controller->recovering());
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(messages.last(), uiText(kWakeRecovering));
    // Recovery blocks a preview just as sleep does, both before the device is found and while it
    // is being opened.
    EXPECT_FALSE(controller->startPreview());

    controller->recoverWakeConnection(); // not attached yet
    EXPECT_TRUE(controller->recovering());
    EXPECT_EQ(controller->wakeAttempts(), 1);

    // Plugged in again under the same USB identity, which is what recovery looks for. The endpoint
    // is compared with this new one below, not with the one from before the sleep.
    const tqx500::SerialEndpoint after = bench_.plug("TQX500-ONE-", "ONE");
    controller->recoverWakeConnection();
    // The device is opened beside the window; recovery waits for it.
    EXPECT_TRUE(controller->connectionWaiting());
    EXPECT_FALSE(controller->startPreview());
    ASSERT_TRUE(eventually([&] { return !controller->recovering(); }));
    EXPECT_TRUE(controller->hardwareMode());
    EXPECT_EQ(controller->hardwareContexts().front().endpoint, after);
    EXPECT_EQ(controller->selectedChannelId(), selected);
    EXPECT_EQ(messages.last(), uiText(kRecovered));
    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_EQ(linesOf(*controller, "wake_device_reconnected").size(), 1U);
    EXPECT_TRUE(controller->autoConnectionEnabled()); // it was on before the sleep
}

// A sleep that stops a device's preview is no fault of the device: the
// interruption names no device, also when there is only one.
TEST_F(SleepWake, ASleepNamesNoDeviceAsFailed)
{
    bench_.plug("TQX500-ONE-", "ONE");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_TRUE(controller->startPreview());
    controller->handleSystemSleep();
    controller->poll();
    EXPECT_EQ(controller->snapshot().error, uiText("系统休眠，采集已中断；记录不会自动续录。").toStdString());
    EXPECT_EQ(controller->snapshot().errorDevice, "");
    EXPECT_FALSE(controller->failedDevice().has_value());
    // Passes as well if no such line was logged; what counts is that none of them names a device.
    for (const QJsonObject& line : linesOf(*controller, "acquisition_failed"))
        EXPECT_FALSE(line.contains("failedDevice"));
}

TEST_F(SleepWake, RecoveryGivesUpAfterFifteenAttemptsAndSaysWhatIsLeft)
{
    const tqx500::SerialEndpoint before = bench_.plug("TQX500-ONE-", "ONE");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    Messages messages(*controller);
    controller->handleSystemSleep();
    bench_.unplug(before);
    // Found twice: not a match either.
    bench_.list({"COM1", "TQX500-ONE-"});
    // The same identity on two ports leaves open which device is meant, so recovery connects
    // neither and keeps trying.
    bench_.list({"COM2", "TQX500-ONE-"});
    controller->handleSystemWake();

    // Makes attempts 1 to 14, after which recovery must still be going on. The call further down
    // is the fifteenth and last, and since scans fail only from then on, exactly one failed
    // attempt is logged.
    for (int attempt = 1; attempt < 15; ++attempt)
        controller->recoverWakeConnection();
    EXPECT_TRUE(controller->recovering());
    bench_.failScans(true); // a scan failure is logged, not shown
    // Set up just before the last attempt, so the single signal expected is the final notice and
    // not the scan failure.
    QSignalSpy failures(controller.get(), &Controller::failure);
    controller->recoverWakeConnection();
    EXPECT_FALSE(controller->recovering());
    EXPECT_FALSE(controller->autoConnectHeld());
    EXPECT_EQ(messages.last(), uiText(kGaveUp));
    // Told until the user has seen it, not for a few seconds.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().at(0).toString(), uiText(kGaveUp));
    EXPECT_EQ(linesOf(*controller, "wake_reconnect_attempt_failed").size(), 1U);
    EXPECT_FALSE(controller->autoConnectionEnabled()); // it was off before the sleep

    bench_.failScans(false);
    bench_.hide({"COM1", "TQX500-ONE-"});
    bench_.hide({"COM2", "TQX500-ONE-"});
    // A different device this time: after giving up, nothing ties the controller to the old one,
    // and connecting by hand works again.
    bench_.plug("TQX500-TWO-", "TWO");
    ASSERT_TRUE(controller->connectTqx500(QString()));
}

// Automatic connection that was on before the sleep goes on once recovery
// gave up: a device that answers later still comes back, and the notice says so.
TEST_F(SleepWake, AutomaticConnectionGoesOnAfterRecoveryGaveUp)
{
    const tqx500::SerialEndpoint before = bench_.plugUnderName("TQX500-ONE-", "ONE");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    controller->setAutoConnectionEnabled(true);
    Messages messages(*controller);
    controller->handleSystemSleep();
    // The device stays listed but cannot be opened, so this recovery fails at the opening and not
    // in the search.
    bench_.refuseOpening(before.port);
    controller->handleSystemWake();
    // Each opening is allowed to finish before the next attempt. The bound of 200 is far above the
    // fifteen attempts and only keeps the test from running forever if recovery never ends.
    for (int attempt = 0; controller->recovering() && attempt < 200; ++attempt) {
        controller->recoverWakeConnection();
        ASSERT_TRUE(eventually([&] { return !controller->connectionWaiting() || !controller->recovering(); }));
    }
    ASSERT_FALSE(controller->recovering());
    EXPECT_EQ(messages.last(), uiText(kGaveUpAutomatic));
    EXPECT_TRUE(controller->autoConnectionEnabled());

    bench_.acceptOpening(before.port);
    // The test makes no connect call here; the controller has to find the device by itself.
    EXPECT_TRUE(eventually([&] { return controller->hardwareMode(); }));
}

TEST_F(SleepWake, ADeviceWithoutUsbIdentityCannotBeRecognisedAfterWake)
{
    // Stays plugged in the whole time, and still a single call ends recovery with no attempt
    // counted: without an identity there is nothing to search for, so waiting longer would not
    // help.
    bench_.plug("", "ANON");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    Messages messages(*controller);
    controller->handleSystemSleep();
    controller->handleSystemWake();
    controller->recoverWakeConnection();
    EXPECT_FALSE(controller->recovering());
    EXPECT_FALSE(controller->autoConnectHeld());
    EXPECT_EQ(messages.last(), uiText(kGaveUp));
    EXPECT_EQ(controller->wakeAttempts(), 0);
}

TEST_F(SleepWake, SeveralDevicesAreLeftForTheUserToReconnect)
{
    bench_.plug("TQX500-A-", "A");
    bench_.plug("TQX500-B-", "B");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    Messages messages(*controller);
    controller->handleSystemSleep();
    EXPECT_EQ(messages.last(), uiText(kSleepSeveral));
    controller->handleSystemWake();
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_FALSE(controller->recovering());
    // The hold stays until the user acts, in contrast to a recovery that gave up, which releases
    // it.
    EXPECT_TRUE(controller->autoConnectHeld());
    EXPECT_EQ(messages.last(), uiText(kWakeSeveral));

    // Held: automatic connection watches but connects nothing.
    controller->setAutoConnectionEnabled(true);
    // Counted beforehand because connecting the devices earlier in the test may already have left
    // such lines.
    const auto before = linesOf(*controller, "device_connected").size();
    for (int tick = 0; tick < 4; ++tick) {
        ASSERT_TRUE(eventually([&] { return true; }));
        controller->autoConnectTqx500();
    }
    EXPECT_FALSE(controller->hardwareMode());
    EXPECT_EQ(linesOf(*controller, "device_connected").size(), before);
}

TEST_F(SleepWake, AutomaticConnectionSwitchedDuringSleepFollowsTheWish)
{
    auto controller = simulatorController();
    controller->handleSystemSleep();
    // The wish is only stored while asleep, so the setting still reads as off until the wake
    // applies it.
    controller->setAutoConnectionEnabled(true);
    EXPECT_FALSE(controller->autoConnectionEnabled());
    controller->handleSystemWake();
    EXPECT_TRUE(controller->autoConnectionEnabled());
}

class FakePower : public SystemPowerEvents {
public:
    void setSleepDelayed(bool delayed) override
    {
        delayed_ = delayed;
        ++calls_;
    }
    bool sleepDelayed() const override { return delayed_; }
    int calls() const { return calls_; }

private:
    // Starts as true, so that the test sees the controller release the delay; with false, doing
    // nothing would pass as well.
    bool delayed_ = true;
    int calls_ = 0;
};

TEST_F(SleepWake, SystemAnnouncementsReachTheControllerOnlyWhenTheyMatter)
{
    auto controller = simulatorController();
    FakePower power;
    controller->attachSystemPower(&power);
    // No task: no delay held, and a suspend passes the controller by.
    EXPECT_FALSE(power.sleepDelayed());
    emit power.sleepAnnounced();
    EXPECT_FALSE(controller->sleeping());
    emit power.wakeAnnounced();
    EXPECT_FALSE(controller->sleeping());
    EXPECT_TRUE(linesOf(*controller, "system_did_wake").empty());

    // A wake after a sleep the controller was told of ends it.
    controller->handleSystemSleep();
    emit power.wakeAnnounced();
    EXPECT_FALSE(controller->sleeping());
    // Detached while it still exists: power is declared after the controller and is therefore
    // destroyed first. The unchanged call count shows that later updates no longer reach it.
    controller->attachSystemPower(nullptr);
    const int calls = power.calls();
    controller->updateSleepInhibitor();
    EXPECT_EQ(power.calls(), calls);
}

} // namespace
} // namespace mirast::desktop::testing
