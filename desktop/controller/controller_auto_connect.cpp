#include "desktop/controller/controller.h"

#include "desktop/foundation/i18n.h"

#include <algorithm>
#include <chrono>

namespace mirast::desktop {

namespace {

// After a line is lost, a scan is harvested every two quick ticks
// (promptScanTimer_) this many times: about two seconds, in which a device
// replugged quickly is back on its port.
constexpr int kPromptScans = 10;

using Event = ConnectionRules::Event;

std::set<std::string> keysOf(const std::vector<tqx500::SerialEndpoint>& endpoints)
{
    std::set<std::string> keys;
    for (const tqx500::SerialEndpoint& endpoint : endpoints)
        keys.insert(endpointKey(endpoint));
    return keys;
}

} // namespace

void Controller::setAutoConnectionEnabled(bool enabled)
{
    if (sleeping_ || recovering_) {
        autoConnectWanted_ = enabled;
        return;
    }
    if (!enabled) {
        autoConnectTimer_.stop();
        endPromptScans();
        waitingAnnounced_ = false;
        return;
    }
    autoConnectTimer_.start();
    autoConnectTqx500();
}

void Controller::autoConnectTqx500()
{
    if (!autoConnectTimer_.isActive() || sleeping_ || recovering_) {
        endPromptScans();
        return;
    }
    // A change waiting for a device it opens aside finishes first, and a
    // request beside the window (a calibration being written, a TEDS read)
    // keeps the devices to itself: a device that left ends it within its
    // answer time, told as its failure.
    if (connectionChange_ || deviceRequestRunning())
        return;
    finishConnectAttempts();
    reportFailures([&] {
        TakenScan scan;
        if (!harvestAutoScan(scan))
            return;
        if (promptScans_ > 0 && --promptScans_ == 0)
            endPromptScans();
        actOnScan(scan);
    });
}

void Controller::actOnScan(const TakenScan& taken)
{
    const std::vector<tqx500::SerialEndpoint>& scan = taken.endpoints;
    rememberTqx500Endpoints(scan);
    const std::set<std::string> keys = keysOf(scan);
    const ConnectionRules::When seen{taken.takenAt, taken.number};
    // What the scan misses was unplugged: an opening of it ends, and it
    // starts afresh when it comes back.
    std::set<std::string> known;
    for (const auto& [key, state] : connectionRules_.states())
        known.insert(key);
    for (const auto& [key, attempt] : connectAttempts_)
        known.insert(key);
    for (const std::string& key : known)
        if (!keys.contains(key))
            connectionEvent(key, Event::missed, seen);
    // A device whose line was lost counts as missing, also when it came
    // back before a scan could miss it: the line held is dead.
    const std::set<std::string> lost = lostLineKeys();
    for (const std::string& key : lost)
        connectionEvent(key, Event::lineLost);
    std::set<std::string> answering = keys;
    for (const std::string& key : lost)
        answering.erase(key);
    trackMissingPorts(answering);

    const bool multiSimulator = !hardwareMode_ && multipleDevices_;
    if (listsNewcomer(keys) || hardwareMode_ || autoConnectHeld_ || multiSimulator)
        waitingAnnounced_ = false;
    const bool mayConnect = autoConnectionMayConnect();
    if (mayConnect)
        resolveMissingPorts(answering, scan);
    connectNewEndpoints(taken, mayConnect);
    if (!mayConnect)
        return;
    // Said once per wait: repeated every scan, it would push every other
    // notice out of the status bar within two seconds.
    if (scan.empty() && !hardwareMode_ && !waitingAnnounced_) {
        waitingAnnounced_ = true;
        emit message(uiText("等待 TQX500 接入，插入 USB 后将自动连接。"));
    }
}

// A port still failing does not end the wait: one that leaves the list at
// every opening would have it told again each time it is gone.
bool Controller::listsNewcomer(const std::set<std::string>& keys) const
{
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
        const ConnectionRules::State state = connectionRules_.state(key);
        return state.failures == 0 && state.phase != ConnectionRules::Phase::spent;
    });
}

// The scan runs off the GUI thread because enumerating ports can block. Its
// time is read on that thread just before the ports are listed, so that it
// never tells a later time than the listing.
void Controller::startAutoScan()
{
    const std::uint64_t number = ++scansStarted_;
    pendingScan_ = std::async(std::launch::async, [scan = scanEndpoints_, clock = connectionClock_, number] {
        TakenScan taken;
        taken.number = number;
        taken.takenAt = clock ? clock() : std::chrono::steady_clock::now();
        taken.endpoints = scan();
        return taken;
    });
}

// A tick either starts a scan or harvests the one running.
bool Controller::harvestAutoScan(TakenScan& result)
{
    if (!pendingScan_.valid()) {
        startAutoScan();
        return false;
    }
    if (pendingScan_.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready)
        return false;
    auto scan = std::move(pendingScan_);
    if (discardPendingScan_) {
        discardPendingScan_ = false;
        return false;
    }
    result = scan.get();
    return true;
}

void Controller::trackMissingPorts(const std::set<std::string>& keys)
{
    const bool missing = std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                                     [&](const HardwareContext& c) { return !keys.contains(endpointKey(c.endpoint)); });
    if (missing == portMissing_)
        return;
    portMissing_ = missing;
    logEvent(missing ? "device_port_missing" : "device_port_returned");
}

// The devices still there stay. One of them that was part of a failed
// acquisition is opened afresh, and its port opens only once: it leaves with
// the missing ones and comes back on its own, as a device that lost its line
// does, so that it never waits for the others. Every device that leaves here
// left without the user's choice: it is retried until it answers.
void Controller::resolveMissingPorts(const std::set<std::string>& keys, const std::vector<tqx500::SerialEndpoint>& scan)
{
    if (!portMissing_)
        return;
    std::vector<std::string> present;
    std::vector<std::string> reopened;
    std::vector<std::string> before;
    for (const HardwareContext& context : hardwareContexts_) {
        const std::string key = endpointKey(context.endpoint);
        before.push_back(key);
        if (!keys.contains(key))
            continue;
        if (context.failed)
            reopened.push_back(key);
        else
            present.push_back(context.endpoint.port);
    }
    if (present.empty()) {
        if (fallBackToSimulator() && reopened.empty()) {
            // This notice already says what the wait is for.
            waitingAnnounced_ = true;
            emit message(uiText("TQX500 已断开，等待重新接入。"));
        }
    } else {
        applyTqx500Connections(present, scan);
    }
    for (const std::string& key : before) {
        if (std::none_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                         [&](const HardwareContext& context) { return endpointKey(context.endpoint) == key; }))
            connectionEvent(key, Event::dropped);
    }
}

std::set<std::string> Controller::lostLineKeys() const
{
    std::set<std::string> keys;
    for (const HardwareContext& context : hardwareContexts_)
        if (context.lineLost->load())
            keys.insert(endpointKey(context.endpoint));
    return keys;
}

// Each device is opened on a thread of its own and installed once it has
// answered (controller_connect_attempts.cpp). The rules decide which; an
// opening still running on a port, also one let go, holds any other.
void Controller::connectNewEndpoints(const TakenScan& scan, bool mayConnect)
{
    const ConnectionRules::When seen{scan.takenAt, scan.number};
    for (const tqx500::SerialEndpoint& endpoint : scan.endpoints) {
        const std::string key = endpointKey(endpoint);
        const std::vector<std::string> ports = connectedPorts();
        if (std::find(ports.begin(), ports.end(), endpoint.port) != ports.end())
            continue;
        const bool held = !mayConnect || attemptOnPort(endpoint.port);
        const ConnectionRules::Actions actions = connectionEvent(key, held ? Event::listedHeld : Event::listed, seen);
        if (actions.open)
            startConnectAttempt(endpoint, scan.endpoints, connectionRules_.state(key).retry);
    }
}

ConnectionRules::Actions Controller::connectionEvent(const std::string& key, ConnectionRules::Event event,
                                                     std::optional<ConnectionRules::When> when)
{
    const ConnectionRules::Actions actions =
        connectionRules_.apply(key, event, when.value_or(ConnectionRules::When{connectionNow(), scansStarted_}));
    if (actions.abandon)
        if (const auto found = connectAttempts_.find(key); found != connectAttempts_.end()) {
            found->second.abandoned = true;
            found->second.opening->abandon();
        }
    return actions;
}

void Controller::scanPromptly()
{
    if (!autoConnectTimer_.isActive() || sleeping_ || recovering_)
        return;
    promptScans_ = kPromptScans;
    promptScanTimer_.start();
}

void Controller::endPromptScans()
{
    promptScans_ = 0;
    promptScanTimer_.stop();
}

} // namespace mirast::desktop
