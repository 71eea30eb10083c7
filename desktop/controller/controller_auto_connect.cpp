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

std::set<std::string> keysOf(const std::vector<tqx500::SerialEndpoint>& endpoints)
{
    std::set<std::string> keys;
    for (const tqx500::SerialEndpoint& endpoint : endpoints)
        keys.insert(endpointKey(endpoint));
    return keys;
}

void keepOnly(std::set<std::string>& set, const std::set<std::string>& keys)
{
    std::erase_if(set, [&](const std::string& key) { return !keys.contains(key); });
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
    // calibration being written keeps its device to itself.
    if (connectionChange_ || pendingWrite_)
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
    keepOnly(removedEndpoints_, keys);
    keepOnly(attemptedEndpoints_, keys);
    keepOnly(lostEndpoints_, keys);
    // A port that left the scan is neither opened nor retried any more; one
    // that comes back starts afresh.
    std::erase_if(retryDelays_, [&](const auto& entry) { return !keys.contains(entry.first); });
    // A scan started after a port changed tells what became of it.
    std::erase_if(changedPorts_, [&](const auto& entry) { return entry.second < taken.number; });
    abandonConnectAttempts(keys);
    // A device whose line was lost counts as missing, also when it came
    // back before a scan could miss it: the line held is dead.
    const std::set<std::string> lost = lostLineKeys();
    std::set<std::string> answering = keys;
    for (const std::string& key : lost)
        answering.erase(key);
    trackMissingPorts(answering);

    const bool multiSimulator = !hardwareMode_ && multipleDevices_;
    if (!scan.empty() || hardwareMode_ || autoConnectHeld_ || multiSimulator)
        waitingAnnounced_ = false;
    if (!autoConnectionMayConnect())
        return;
    resolveMissingPorts(answering, scan);
    readmitLostDevices(lost);
    keepOnly(removedEndpoints_, keys);
    connectNewEndpoints(taken);
    // Said once per wait: repeated every scan, it would push every other
    // notice out of the status bar within two seconds.
    if (scan.empty() && !hardwareMode_ && !waitingAnnounced_) {
        waitingAnnounced_ = true;
        emit message(uiText("等待 TQX500 接入，插入 USB 后将自动连接。"));
    }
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
// does, so that it never waits for the others.
void Controller::resolveMissingPorts(const std::set<std::string>& keys, const std::vector<tqx500::SerialEndpoint>& scan)
{
    if (!portMissing_)
        return;
    std::vector<std::string> present;
    std::vector<std::string> reopened;
    for (const HardwareContext& context : hardwareContexts_) {
        const std::string key = endpointKey(context.endpoint);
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
    for (const std::string& key : reopened) {
        if (std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                        [&](const HardwareContext& context) { return endpointKey(context.endpoint) == key; }))
            continue;
        removedEndpoints_.erase(key);
        attemptedEndpoints_.erase(key);
        lostEndpoints_.insert(key);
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

// A device dropped for its lost line left neither by the user's choice nor
// after a failed try: it is opened again as soon as a scan lists it.
void Controller::readmitLostDevices(const std::set<std::string>& lost)
{
    for (const std::string& key : lost) {
        const bool stillConnected =
            std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                        [&](const HardwareContext& context) { return endpointKey(context.endpoint) == key; });
        if (stillConnected)
            continue;
        removedEndpoints_.erase(key);
        attemptedEndpoints_.erase(key);
        lostEndpoints_.insert(key);
        // Seen to come back: what it failed before does not hold it back.
        retryDelays_.erase(key);
    }
}

// Each device is opened on a thread of its own and installed once it has
// answered (controller_connect_attempts.cpp).
void Controller::connectNewEndpoints(const TakenScan& scan)
{
    for (const tqx500::SerialEndpoint& endpoint : scan.endpoints) {
        const std::string key = endpointKey(endpoint);
        const std::vector<std::string> ports = connectedPorts();
        const bool lost = lostEndpoints_.contains(key);
        if (removedEndpoints_.contains(key) || (attemptedEndpoints_.contains(key) && !lost) ||
            std::find(ports.begin(), ports.end(), endpoint.port) != ports.end())
            continue;
        if (changedPorts_.contains(key) || attemptOnPort(endpoint.port) || (lost && !retryDue(key, scan.takenAt)))
            continue;
        const bool firstTry = attemptedEndpoints_.insert(key).second;
        startConnectAttempt(endpoint, scan.endpoints, lost, firstTry);
    }
}

void Controller::notePortChange(const std::string& key) { changedPorts_[key] = scansStarted_; }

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
