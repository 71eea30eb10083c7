/*
 * Changes the set of connected TQX500 devices by opening the ports that are missing, then applying
 * the whole list of wanted ports at once; a port left off that list is thereby disconnected. A
 * change runs in one of two ways: runChangeHere prepares and completes it within the call, while
 * startChange parks it in connectionChange_ and lets the openings' queued hand-backs conclude it.
 * One change at most waits there, and refuseConnectionChange turns others away meanwhile. Both
 * ways meet in completeChange, which takes each opening's result, sorts out the ports that failed
 * and applies the rest.
 */
#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"

#include "desktop/controller/scan_entries.h"
#include "desktop/foundation/i18n.h"
#include "tqx500/source.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

namespace mirast::desktop {

namespace {

const char* const kChangeWaiting = "正在连接设备，请等待连接完成或取消连接。";

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

void Controller::refuseConnectionChange(const char* busy)
{
    // Checked before anything is touched, so a call refused because a change is waiting leaves a
    // running TEDS read alone. The later refusals come after that read was abandoned. It reports
    // by throwing, so callers run it inside reportFailures.
    if (connectionChange_)
        throw std::logic_error(uiString(kChangeWaiting));
    abandonTedsRead();
    refuseDuringDeviceWrite();
    if (!canConfigure())
        throw std::logic_error(uiString(busy));
}

bool Controller::setTqx500Connections(const std::vector<std::string>& ports)
{
    // Two results are combined: an exception ends the lambda early, while complete can be false
    // without one. With two ports of which one fails to open, the other still joins and nothing is
    // thrown, yet the call returns false.
    bool complete = false;
    const bool ran = reportFailures([&] {
        refuseConnectionChange("请先停止采集和记录再更改设备连接");
        // An empty list means disconnecting everything, which goes through the empty-port form of
        // disconnectTqx500 instead of a change with no ports.
        if (ports.empty()) {
            complete = disconnectTqx500(QString());
            return;
        }
        complete = runChangeHere(ChangeOrigin::user, ports, scanTqx500Endpoints(), false);
    });
    return ran && complete;
}

bool Controller::connectTqx500(const QString& port) { return connectTqx500(port, nullptr); }

bool Controller::connectTqx500(const QString& port, const tqx500::SerialEndpoint* endpoint)
{
    bool complete = false;
    const bool ran = reportFailures([&] {
        refuseConnectionChange("请先停止采集并等待记录结束");
        // One scan serves both the choice of ports and the change, so the two cannot disagree
        // about which devices are present.
        std::vector<tqx500::SerialEndpoint> scan = scanTqx500Endpoints();
        std::vector<std::string> ports = connectRequestPorts(port, endpoint, scan);
        complete = runChangeHere(ChangeOrigin::user, std::move(ports), std::move(scan), true);
    });
    return ran && complete;
}

bool Controller::connectTqx500Device(const tqx500::SerialEndpoint& endpoint)
{
    return connectTqx500(q(endpoint.port), &endpoint);
}

bool Controller::disconnectTqx500(const QString& port)
{
    if (port.isEmpty())
        return setScenario(false);
    // Removal works by omission: with COM3 and COM4 connected, removing COM3 leaves the list
    // [COM4], which is then set as the complete new connection.
    const std::string removed = port.toStdString();
    std::vector<std::string> remaining;
    bool found = false;
    for (const HardwareContext& context : hardwareContexts_) {
        if (context.endpoint.port == removed)
            found = true;
        else
            remaining.push_back(context.endpoint.port);
    }
    if (!found) {
        // This stands outside reportFailures, so the error is handed to fail() instead of being
        // thrown.
        fail(std::runtime_error(uiString("指定设备当前未连接")));
        return false;
    }
    forgetFailureOf(removed);
    // The last device going leaves the simulator, and no other device's
    // opening: that one is the user's choice of all devices.
    if (remaining.empty())
        return reportFailures([&] {
            refuseConnectionChange("请先停止采集和记录再更改设备连接");
            setScenarioUnchecked(false);
        });
    return setTqx500Connections(remaining);
}

// Returns once the openings are under way, so true does not mean that the devices connected. The
// outcome arrives with connectionChangeFinished.
bool Controller::beginConnectTqx500(const QString& port, const tqx500::SerialEndpoint* endpoint)
{
    return reportFailures([&] {
        refuseConnectionChange("请先停止采集并等待记录结束");
        std::vector<tqx500::SerialEndpoint> scan = scanTqx500Endpoints();
        std::vector<std::string> ports = connectRequestPorts(port, endpoint, scan);
        ConnectionChange change = prepareChange(ChangeOrigin::user, std::move(ports), std::move(scan));
        // Must be set before startChange, which may conclude the change at once when no port needs
        // opening.
        change.marksAttempted = true;
        startChange(std::move(change));
    });
}

bool Controller::beginDisconnectTqx500(const QString& port)
{
    return reportFailures([&] {
        refuseConnectionChange("请先停止采集和记录再更改设备连接");
        const std::string removed = port.toStdString();
        std::vector<std::string> remaining;
        for (const HardwareContext& context : hardwareContexts_)
            if (context.endpoint.port != removed)
                remaining.push_back(context.endpoint.port);
        // Equal sizes mean that no connected device had this port.
        if (remaining.size() == hardwareContexts_.size())
            throw std::runtime_error(uiString("指定设备当前未连接"));
        forgetFailureOf(removed);
        if (remaining.empty()) {
            // This path bypasses concludeChange, so it emits the finishing signal itself. The
            // inner reportFailures turns a failure into complete == false, so that the signal
            // still goes out.
            const bool complete = reportFailures([&] { setScenarioUnchecked(false); });
            emit connectionChangeFinished(complete, QString());
            return;
        }
        // Usually nothing needs opening here and the change concludes within this call. A
        // remaining device that prepareChange releases as failed is opened again, though, and then
        // the change waits.
        startChange(prepareChange(ChangeOrigin::user, std::move(remaining), scanTqx500Endpoints()));
    });
}

// Ends the wait without telling the connection rules and without connectionChangeFinished, unlike
// a cancel by the user. Hand-backs still queued for the change find no matching id and do nothing.
void Controller::dropConnectionChange()
{
    if (!connectionChange_)
        return;
    retireOpenings(*connectionChange_);
    connectionChange_.reset();
    emit connectionWaitChanged();
}

// An abandoned opening leaves at its device's next wait for an answer; it is
// waited for beside the window, and its port counts as held until then.
void Controller::retireOpenings(ConnectionChange& change)
{
    for (PendingOpening& pending : change.openings) {
        pending.opening->abandon();
        retirement_->retire(std::move(pending.opening), {pending.endpoint.port});
    }
    // The pointers were moved from, and openingsEnded dereferences them, so the entries must not
    // stay behind.
    change.openings.clear();
}

void Controller::cancelConnectionWait()
{
    const bool waking = recovering_;
    if (connectionChange_) {
        // The rules are told first, because retireOpenings empties the list that supplies the
        // keys.
        for (PendingOpening& pending : connectionChange_->openings)
            connectionEvent(endpointKey(pending.endpoint), ConnectionRules::Event::letGo);
        retireOpenings(*connectionChange_);
        connectionChange_.reset();
        logEvent("device_connection_cancelled");
    }
    if (waking) {
        logEvent("wake_recovery_cancelled");
        finishWakeRecovery();
        emit message(uiText("已取消重新连接原采集器；请在设备就绪后手动连接。不会自动开始采集或记录。"));
    } else {
        emit message(uiText("已取消连接设备。"));
    }
    emit connectionWaitChanged();
    emit updated();
    // finishConnectAttempts returns early while a change waits, so attempts that ended in that
    // time have used up their own hand-back and need a new one.
    if (!connectAttempts_.empty())
        handBack(this, [this] { finishConnectAttempts(); });
    makeUpTedsHotplug();
}

std::vector<std::string> Controller::connectRequestPorts(const QString& port, const tqx500::SerialEndpoint* endpoint,
                                                         const std::vector<tqx500::SerialEndpoint>& scan) const
{
    // A port name can pass to another device between the user's choice and this scan, so the
    // chosen endpoint is compared by key.
    if (endpoint && std::none_of(scan.begin(), scan.end(), [&](const tqx500::SerialEndpoint& entry) {
            return endpointKey(entry) == endpointKey(*endpoint);
        }))
        throw std::runtime_error(uiString("设备连接已变化，请重新选择设备。"));
    const std::string wanted = port.toStdString();
    std::vector<std::string> list;
    for (const tqx500::SerialEndpoint& entry : scan)
        if ((wanted.empty() || entry.port == wanted) && std::find(list.begin(), list.end(), entry.port) == list.end())
            list.push_back(entry.port);
    if (list.empty())
        throw std::runtime_error(uiString("未发现 TQX500 虚拟串口，请检查 USB；当前连接适用于 CDC 固件"));
    // The list replaces the whole set, so connected devices must be on it to stay. With COM3
    // connected and COM5 requested it becomes [COM5, COM3], provided the scan still shows COM3. An
    // empty request already took every scanned port.
    if (!wanted.empty()) {
        for (const HardwareContext& context : hardwareContexts_) {
            const std::string& other = context.endpoint.port;
            if (std::find(list.begin(), list.end(), other) == list.end() && scanEntryOf(scan, other))
                list.push_back(other);
        }
    }
    return list;
}

// A device whose acquisition failed or whose line was lost leaves first, so
// that its port is free for the opening that brings it back.
Controller::ConnectionChange Controller::prepareChange(ChangeOrigin origin, std::vector<std::string> ports,
                                                       std::vector<tqx500::SerialEndpoint> scan)
{
    const std::vector<std::string> sorted = checkedSortedPorts(ports, scan);
    releaseFailedDevices(sorted, scan);
    ConnectionChange change;
    change.origin = origin;
    change.id = ++changesStarted_;
    // Read after releaseFailedDevices, so that a device just released counts as missing and gets
    // an opening below.
    const std::vector<std::string> connected = connectedPorts();
    for (const std::string& port : sorted) {
        if (std::find(connected.begin(), connected.end(), port) != connected.end())
            continue;
        const tqx500::SerialEndpoint endpoint = *scanEntryOf(scan, port);
        // The port opens only once: an automatic attempt on it gives way, and
        // the next scan decides about it afresh.
        for (auto it = connectAttempts_.begin(); it != connectAttempts_.end();) {
            if (it->second.opening->endpoint().port != port) {
                ++it;
                continue;
            }
            connectionEvent(it->first, ConnectionRules::Event::abandoned);
            it->second.opening->abandon();
            // The retirement holds the port until the old opening has ended; the new opening's
            // thread waits for that in lineWatchedOpen before it opens the port.
            retirement_->retire(std::move(it->second.opening), {port});
            it = connectAttempts_.erase(it);
        }
        PendingOpening pending;
        pending.endpoint = endpoint;
        pending.lineLost = std::make_shared<std::atomic<bool>>(false);
        // The hand-back carries the id and no reference to the change, which is moved several
        // times and may be gone by then.
        const std::uint64_t id = change.id;
        pending.opening = std::make_unique<DeviceOpening>(
            endpoint, openingRequests(disambiguatesIn(scan, endpoint)), lineWatchedOpen(pending.lineLost),
            // The opening's thread ends before the controller goes, so the
            // queued hand-back always finds it.
            [this, id] {
                handBack(this, [this, id] { finishConnectionChange(id); });
            });
        change.openings.push_back(std::move(pending));
    }
    change.ports = std::move(ports);
    change.scan = std::move(scan);
    return change;
}

void Controller::startChange(ConnectionChange change)
{
    if (change.openings.empty()) {
        concludeChange(change);
        return;
    }
    // The openings have been running since prepareChange, but their hand-backs are queued, so none
    // is handled before the change is stored here.
    connectionChange_ = std::move(change);
    logEvent("device_connection_waiting");
    emit connectionWaitChanged();
    emit updated();
}

// Runs once for each opening. With two openings, the first hand-back normally finds the other
// unfinished and returns, and the second concludes. If both had finished before the first ran,
// that one concludes and the second finds no change. Hand-backs from runChangeHere also end at the
// id check, since its change is never stored.
void Controller::finishConnectionChange(std::uint64_t id)
{
    if (!connectionChange_ || connectionChange_->id != id)
        return;
    const bool waiting = std::any_of(connectionChange_->openings.begin(), connectionChange_->openings.end(),
                                     [](const PendingOpening& pending) { return !pending.opening->finished(); });
    if (waiting)
        return;
    // Taken out before it is concluded, so that a slot answering connectionChangeFinished is not
    // refused on account of this very change.
    ConnectionChange change = std::move(*connectionChange_);
    connectionChange_.reset();
    concludeChange(change);
    emit connectionWaitChanged();
    // Automatic attempts that ended meanwhile waited for this change, and so
    // did the hot-plug check.
    if (!connectAttempts_.empty())
        handBack(this, [this] { finishConnectAttempts(); });
    makeUpTedsHotplug();
}

void Controller::concludeChange(ConnectionChange& change)
{
    // Wake recovery holds every other change while it waits; its own is made
    // as any other, and it decides afterwards whether to go on.
    if (change.origin == ChangeOrigin::wake)
        recovering_ = false;
    bool complete = false;
    QString failureText;
    {
        // The flag covers only the completion and returns to its former value even if that throws,
        // before the signals below go out.
        const QScopedValueRollback userChange(applyingUserChange_, change.origin == ChangeOrigin::user);
        reportFailures([&] { complete = completeChange(change, failureText); });
    }
    if (change.origin == ChangeOrigin::wake)
        finishWakeChange(complete);
    else
        emit connectionChangeFinished(complete, failureText);
}

bool Controller::runChangeHere(ChangeOrigin origin, std::vector<std::string> ports,
                               std::vector<tqx500::SerialEndpoint> scan, bool marksAttempted)
{
    ConnectionChange change = prepareChange(origin, std::move(ports), std::move(scan));
    change.marksAttempted = marksAttempted;
    QString failureText;
    const bool complete = completeChange(change, failureText);
    // Returns with the devices as they are to be, pre-heat too.
    awaitExcitationPreheat();
    return complete;
}

// Each device joins or fails on its own: one that failed is told by name and
// the others join without it.
bool Controller::completeChange(ConnectionChange& change, QString& failureText)
{
    // Collects the text of a failure emitted while this function runs; with several, the last one
    // stays.
    const QMetaObject::Connection caught = connect(this, &Controller::failure, this,
                                                   [&failureText](const QString& text) { failureText = text; });
    struct Disconnect {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } disconnectLater{caught};
    // On every way out, exceptions included, sources still in openedSources_ are retired, so no
    // device that did not join keeps its port.
    struct Forget {
        Controller& controller;
        ~Forget() { controller.letGoOpenedSources(); }
    } forget{*this};

    std::set<std::string> refused;
    for (PendingOpening& pending : change.openings) {
        const std::string key = endpointKey(pending.endpoint);
        try {
            openedSources_[key] = takeOpened(*pending.opening, pending.lineLost);
            continue;
        } catch (const std::exception& error) {
            refused.insert(pending.endpoint.port);
            // During wake recovery a failed opening is only logged, without the failure message a
            // user's change would show.
            if (change.origin == ChangeOrigin::wake)
                logEvent("wake_reconnect_attempt_failed", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
            else
                failOpening(pending.endpoint, error);
        } catch (...) {
            refused.insert(pending.endpoint.port);
            failOpening(pending.endpoint, std::runtime_error(kUnexpectedFailure));
        }
    }
    std::vector<std::string> ports;
    for (const std::string& port : change.ports)
        if (!refused.contains(port))
            ports.push_back(port);
    // Asked again because recording or acquisition may have begun while the openings ran.
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录再更改设备连接"));
    bool complete = refused.empty();
    // If every wanted port was refused, the present connections stay untouched. With [COM3, COM5]
    // wanted and COM5 refused, [COM3] is applied and the result is false.
    if (!ports.empty()) {
        try {
            // The call stands left of && so that it runs even when complete is already false.
            complete = applyTqx500Connections(ports, change.scan) && complete;
        } catch (...) {
            if (change.marksAttempted)
                markAttempted(change, refusedPort_.empty() ? std::set<std::string>{} : std::set{refusedPort_});
            throw;
        }
    }
    if (change.marksAttempted) {
        // An empty set marks every listed port, those that failed to open included. The hold on
        // automatic connection is lifted only when none failed.
        markAttempted(change, {});
        if (refused.empty())
            autoConnectHeld_ = false;
    }
    // Loops over a copy, since answerOpeningFailure emits a signal and a slot might change
    // hardwareContexts_.
    for (const HardwareContext& context : std::vector<HardwareContext>(hardwareContexts_))
        answerOpeningFailure(endpointKey(context.endpoint));
    return complete;
}

// Tried once while attached: when one device refuses the change, only that
// one, so that automatic connection still takes the others.
void Controller::markAttempted(const ConnectionChange& change, const std::set<std::string>& refusedPorts)
{
    for (const tqx500::SerialEndpoint& entry : change.scan) {
        const bool listed = std::find(change.ports.begin(), change.ports.end(), entry.port) != change.ports.end();
        // With ports [COM3, COM4], an empty refusedPorts marks both, while {COM4} marks COM4
        // alone. A port missing from the scan gets no event.
        if (refusedPorts.empty() ? listed : refusedPorts.contains(entry.port))
            connectionEvent(endpointKey(entry), ConnectionRules::Event::tried);
    }
}

} // namespace mirast::desktop
