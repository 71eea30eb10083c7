/*
 * Carries the device connection over a system sleep without restarting acquisition or recording.
 * handleSystemSleep notes what to come back to, closes openings and interrupts a running
 * acquisition; handleSystemWake then ends in one of three ways, for several devices, one device or
 * none. Only the single device is recovered: recoverWakeConnection starts tries through
 * attemptWakeReconnection, and finishWakeChange takes the outcome of an opening. sleeping_,
 * recovering_ and wakeEndpoint_ tell these steps apart, and finishWakeRecovery clears the recovery
 * state however it ended.
 */
#include "desktop/controller/controller.h"

#include "desktop/controller/system_power_events.h"
#include "desktop/foundation/i18n.h"

#include <QTimer>

namespace mirast::desktop {

namespace {

constexpr int kFirstWakeAttemptMs = 500;
// Counts tries, not time: wakeAttempts_ starts at 0 on waking and goes up with each try, so the
// 15th is the last.
constexpr int kWakeAttemptLimit = 15;

} // namespace

void Controller::handleSystemSleep()
{
    if (sleeping_)
        return;
    // A sleep during a recovery finds the timer already stopped by the sleep before it; reading it
    // again would forget that automatic connection was on.
    if (!recovering_)
        autoConnectWanted_ = autoConnectTimer_.isActive();
    // Outside hardware mode the endpoint and selection are left alone, so a sleep in the middle of
    // a recovery keeps the device still being sought. With one device its endpoint is kept; with
    // two or more only the flag is set.
    if (hardwareMode_) {
        severalDevicesAtSleep_ = hardwareContexts_.size() >= 2;
        if (hardwareContexts_.size() == 1)
            wakeEndpoint_ = primaryEndpoint_;
        else
            wakeEndpoint_.reset();
        selectionAtSleep_ = selectedChannelId_;
    }
    sleeping_ = true;
    recovering_ = false;
    autoConnectTimer_.stop();
    wakeRecoveryTimer_.stop();
    // A scan still running describes the ports as they were before the sleep, so its result is
    // marked to be dropped.
    discardPendingScan_ = pendingScan_.valid();
    // A device being opened is not installed after the sleep; its port closes.
    supersedeConnectAttempts();
    abandonConnectAttempts({});
    dropConnectionChange();
    logEvent("system_will_sleep",
             {{QStringLiteral("running"), snapshot_.running},
              {QStringLiteral("recording"), snapshot_.recording.state == RecordingState::kRecording}});
    if (snapshot_.running)
        interruptForSleep();
    if (!taskRuns_.empty())
        endTasksForSleep(uiText("系统休眠，采集任务已中断。"));
    // With sleeping_ set this withdraws the sleep delay, so it must come after the acquisition and
    // the tasks have been ended.
    updateSleepInhibitor();
    emit message(severalDevicesAtSleep_ ? uiText("系统即将休眠；唤醒后请重新连接多台采集器，不会自动开始采集或记录。")
                                        : uiText("系统即将休眠；唤醒后将重新连接原采集器，不会自动开始采集或记录。"));
}

void Controller::interruptForSleep()
{
    // Set before the interrupt, which is given the same text; stoppedOnFailureText falls back on
    // it when the snapshot carries no error.
    interruptionReason_ = uiText("系统休眠，采集已中断；记录不会自动续录。");
    interruptedBy_.clear();
    interruptionDevice_.reset();
    reportFailures([&] { engine_.exclusive().interrupt(interruptionReason_.toStdString()); });
    poll();
    if (snapshot_.recording.state == RecordingState::kFailed)
        interruptedRecording_ = snapshot_.recording;
}

void Controller::handleSystemWake()
{
    if (!sleeping_)
        return;
    logEvent("system_did_wake");
    // Cleared before recovery begins, since recoverWakeConnection and finishWakeChange both return
    // at once while it is set.
    sleeping_ = false;
    reportFailures([&] { engine_.exclusive().waitForRecording(); });
    poll();
    // The file may have failed only while its writer was waited for, so the check made at sleep is
    // repeated here.
    if (snapshot_.recording.state == RecordingState::kFailed)
        interruptedRecording_ = snapshot_.recording;

    if (severalDevicesAtSleep_) {
        autoConnectHeld_ = true;
        // Reset here because handleSystemSleep writes the flag only in hardware mode; a later
        // sleep without devices would otherwise repeat this branch.
        severalDevicesAtSleep_ = false;
        reportFailures([&] { fallBackToSimulator(); });
        finishWakeRecovery();
        emit message(uiText("系统已唤醒，请手动重新连接多台采集器；采集和记录不会自动恢复。"));
    } else if (wakeEndpoint_) {
        bool returned = false;
        // If the fallback throws, returned stays false, and the recovery ends without a single
        // try.
        reportFailures([&] { returned = fallBackToSimulator(); });
        if (!returned) {
            finishWakeRecovery();
            return;
        }
        recovering_ = true;
        wakeAttempts_ = 0;
        emit updated();
        emit message(uiText("系统已唤醒，正在重新连接原采集器；不会自动开始采集或记录。"));
        wakeRecoveryTimer_.start();
        // Stopping wakeRecoveryTimer_ does not cancel this one-off call. If the system sleeps
        // again within the 500 ms, the checks at the top of recoverWakeConnection turn it away.
        QTimer::singleShot(kFirstWakeAttemptMs, Qt::PreciseTimer, this, &Controller::recoverWakeConnection);
    } else {
        finishWakeRecovery();
        emit message(uiText("系统已唤醒；采集和记录不会自动恢复，请手动开始。"));
    }
}

void Controller::recoverWakeConnection()
{
    // An opening still waiting for the device is one try, however long it takes.
    if (sleeping_ || !recovering_ || !wakeEndpoint_ || connectionChange_)
        return;
    // Tries match devices by USB serial number alone, so without one the original device cannot be
    // told from another.
    if (wakeEndpoint_->usbSerial.empty()) {
        giveUpWakeRecovery();
        return;
    }
    attemptWakeReconnection();
    // Covers tries that ended without an opening, such as a scan with no match. Where an opening
    // is under way, finishWakeChange checks the limit instead.
    if (recovering_ && !connectionChange_ && wakeAttempts_ >= kWakeAttemptLimit)
        giveUpWakeRecovery();
}

// Recovery ends; automatic connection goes on as before the sleep, so that a
// device that answers later still comes back.
void Controller::giveUpWakeRecovery()
{
    autoConnectHeld_ = false;
    // Tried again quietly, with growing waits, as a device that lost its line.
    if (wakeEndpoint_ && !wakeEndpoint_->usbSerial.empty())
        for (const tqx500::SerialEndpoint& entry : lastScan_)
            if (entry.usbSerial == wakeEndpoint_->usbSerial)
                connectionEvent(endpointKey(entry), ConnectionRules::Event::dropped);
    finishWakeRecovery();
    logEvent("wake_recovery_ended");
    const QString text =
        autoConnectTimer_.isActive()
            ? uiText("唤醒后未能恢复原采集器连接，重新连接已结束。自动连接继续：设备应答后将自动连接，也可检查 USB 后手动连接。不会自动开始采集或记录。")
            : uiText("唤醒后未能恢复原采集器连接，重新连接已结束；请检查 USB 后手动连接。不会自动开始采集或记录。");
    emit message(text);
    emit failure(text);
}

// The device is opened beside the window as any connection's; the window
// stays usable, and the next tick waits for this try to end.
void Controller::attemptWakeReconnection()
{
    try {
        // Counted before the scan, so a scan that throws or finds no device still uses up a try
        // and the recovery is sure to end.
        ++wakeAttempts_;
        std::vector<tqx500::SerialEndpoint> matches;
        for (tqx500::SerialEndpoint& endpoint : scanEndpoints_())
            if (endpoint.usbSerial == wakeEndpoint_->usbSerial)
                matches.push_back(std::move(endpoint));
        // No match means the device is not back yet, and two with the same serial number leave the
        // choice open; either way this try ends here.
        if (matches.size() != 1)
            return;
        std::vector<tqx500::SerialEndpoint> scan = scanTqx500Endpoints();
        // The port comes from the fresh match, as the device may have returned on a different one.
        ConnectionChange change =
            prepareChange(ChangeOrigin::wake, {matches.front().port}, std::move(scan));
        change.marksAttempted = true;
        startChange(std::move(change));
    } catch (const std::exception& error) {
        logEvent("wake_reconnect_attempt_failed", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
    } catch (...) {
        logEvent("wake_reconnect_attempt_failed",
                 {{QStringLiteral("reason"), QString::fromLatin1(kUnexpectedFailure)}});
    }
}

void Controller::finishWakeChange(bool complete)
{
    if (sleeping_)
        return;
    if (!complete || !hardwareMode_) {
        // The try failed but recovery goes on: the flag lets the next recoverWakeConnection
        // through, unless the limit has been reached.
        recovering_ = true;
        if (wakeAttempts_ >= kWakeAttemptLimit)
            giveUpWakeRecovery();
        return;
    }
    selectChannel(selectionAtSleep_);
    logEvent("wake_device_reconnected");
    finishWakeRecovery();
    emit message(uiText("唤醒后已重新连接原采集器。请手动开始预览；此前记录不会自动续录。"));
}

void Controller::finishWakeRecovery()
{
    wakeRecoveryTimer_.stop();
    recovering_ = false;
    wakeEndpoint_.reset();
    // While a scan from before the sleep is still pending the mark stays, or its outdated result
    // would be accepted.
    if (!pendingScan_.valid())
        discardPendingScan_ = false;
    if (autoConnectWanted_)
        autoConnectTimer_.start();
    emit updated();
}

void Controller::attachSystemPower(SystemPowerEvents* events)
{
    if (powerEvents_)
        disconnect(powerEvents_, nullptr, this, nullptr);
    powerEvents_ = events;
    if (!events)
        return;
    // Only an active task needs the orderly stop; without one the sleep
    // passes unnoticed, as it does for a plain preview.
    connect(events, &SystemPowerEvents::sleepAnnounced, this, [this] {
        if (aggregateTaskStatus_.active)
            reportFailures([&] { handleSystemSleep(); });
    });
    connect(events, &SystemPowerEvents::wakeAnnounced, this, [this] {
        // A sleep that was not handled, because no task was active, needs no wake handling; the
        // delay is brought up to date in either case.
        if (sleeping_)
            reportFailures([&] { handleSystemWake(); });
        updateSleepInhibitor();
    });
    updateSleepInhibitor();
}

void Controller::updateSleepInhibitor()
{
    if (!powerEvents_)
        return;
    try {
        powerEvents_->setSleepDelayed(aggregateTaskStatus_.active && !sleeping_);
    } catch (...) {
        // Without the delay a task may lose the end of its recording to the
        // suspend; acquisition itself goes on unchanged.
    }
}

} // namespace mirast::desktop
