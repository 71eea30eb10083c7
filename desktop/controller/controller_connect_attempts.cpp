#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"

#include "desktop/controller/scan_entries.h"
#include "desktop/foundation/i18n.h"
#include "tqx500/source.h"
#include "tqx500/transport.h"

#include <QSettings>

#include <algorithm>
#include <utility>

namespace mirast::desktop {

namespace {

using Event = ConnectionRules::Event;
using Tell = ConnectionRules::Tell;

} // namespace

std::chrono::steady_clock::time_point Controller::connectionNow() const
{
    return connectionClock_ ? connectionClock_() : std::chrono::steady_clock::now();
}

void Controller::startConnectAttempt(const tqx500::SerialEndpoint& endpoint,
                                     const std::vector<tqx500::SerialEndpoint>& scan, bool lost)
{
    ConnectAttempt attempt;
    attempt.lost = lost;
    attempt.epoch = connectionEpoch_;
    attempt.order = ++attemptsStarted_;
    attempt.lineLost = std::make_shared<std::atomic<bool>>(false);
    // The opening's thread ends before the controller goes (see the
    // destructor), so the queued hand-back always finds it.
    attempt.opening = std::make_unique<DeviceOpening>(
        endpoint, openingRequests(disambiguatesIn(scan, endpoint)), lineWatchedOpen(attempt.lineLost), [this] {
            handBack(this, [this] { finishConnectAttempts(); });
        });
    connectAttempts_.insert_or_assign(endpointKey(endpoint), std::move(attempt));
}

void Controller::finishConnectAttempts()
{
    // A change waiting for its own devices takes the finished ones afterwards.
    if (connectionChange_)
        return;
    // Devices join in the order their attempts started, which is the order
    // of the scan, whichever answers first: the order of the channels names
    // the stored layouts and formulas of the set. A finished attempt waits
    // for the ones started before it.
    std::vector<std::pair<std::uint64_t, std::string>> started;
    for (const auto& [key, attempt] : connectAttempts_)
        started.emplace_back(attempt.order, key);
    std::sort(started.begin(), started.end());
    std::vector<std::string> ready;
    for (const auto& [order, key] : started) {
        if (!connectAttempts_.at(key).opening->finished())
            break;
        ready.push_back(key);
    }
    for (const std::string& key : ready) {
        auto node = connectAttempts_.extract(key);
        if (node.empty() || !node.mapped().opening->finished()) {
            if (!node.empty())
                connectAttempts_.insert(std::move(node));
            continue;
        }
        try {
            finishConnectAttempt(key, std::move(node.mapped()));
        } catch (...) {
            // Nothing leaves the queued call; the next scan decides afresh.
        }
    }
}

void Controller::finishConnectAttempt(const std::string& key, ConnectAttempt attempt)
{
    const bool wanted = attemptStillWanted(key, attempt);
    std::unique_ptr<tqx500::Source> source;
    std::exception_ptr failure;
    try {
        source = attempt.opening->take();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!wanted || attempt.abandoned) {
        // Things changed while the device was opened; the next scan decides
        // afresh, as if this attempt had not been made. The device says
        // goodbye beside the window, and its port is held until it has.
        retirement_->retire(std::move(source), {attempt.opening->endpoint().port});
        // Ended because a scan missed its port, it met the port leaving.
        tellLeaving(connectionEvent(key, Event::abandoned), attempt.opening->endpoint());
        return;
    }
    if (!failure) {
        installAttempt(key, attempt, std::move(source));
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const tqx500::PortGone&) {
        attemptMetDeviceLeaving(key, attempt.opening->endpoint());
    } catch (const std::exception& error) {
        // A line that hung up while the device was opened: the device left,
        // whatever the read that met it says.
        if (attempt.lineLost->load())
            attemptMetDeviceLeaving(key, attempt.opening->endpoint());
        else
            reportAttemptFailure(attempt, connectionEvent(key, Event::failed).tell, error);
    } catch (...) {
        reportAttemptFailure(attempt, connectionEvent(key, Event::failed).tell, std::runtime_error(kUnexpectedFailure));
    }
}

// A port found gone, or a line lost while the device was opened: the device
// left (a replug), it did not fail. It is tried again when a scan shows it
// back; one that leaves at every opening waits the back-off and is told once.
void Controller::attemptMetDeviceLeaving(const std::string& key, const tqx500::SerialEndpoint& endpoint)
{
    tellLeaving(connectionEvent(key, Event::left), endpoint);
    scanPromptly();
}

void Controller::tellLeaving(const ConnectionRules::Actions& actions, const tqx500::SerialEndpoint& endpoint)
{
    if (actions.tell == Tell::leaving) {
        const QString device = deviceName(endpoint);
        logEvent("operation_error", {{QStringLiteral("reason"), QStringLiteral("device left at every opening")},
                                     {QStringLiteral("port"), device}});
        // Told once: it stays until seen, or nothing would explain why the
        // device never connects.
        emit lastingNote(uiText("TQX500（%1）：设备每次连接时都断开，将稍后重试。").arg(device));
    }
}

// What the tick would decide now about the device the attempt opened.
bool Controller::attemptStillWanted(const std::string& key, const ConnectAttempt& attempt) const
{
    if (attempt.epoch != connectionEpoch_ || !autoConnectTimer_.isActive() || !autoConnectionMayConnect())
        return false;
    const tqx500::SerialEndpoint& endpoint = attempt.opening->endpoint();
    const bool listed = std::any_of(lastScan_.begin(), lastScan_.end(),
                                    [&](const tqx500::SerialEndpoint& entry) { return endpointKey(entry) == key; });
    const std::vector<std::string> ports = connectedPorts();
    return listed && connectionRules_.phase(key) == ConnectionRules::Phase::opening &&
           std::find(ports.begin(), ports.end(), endpoint.port) == ports.end() &&
           disambiguatesIn(lastScan_, endpoint) == attempt.opening->disambiguatesBySerial();
}

bool Controller::autoConnectionMayConnect() const
{
    const bool multiSimulator = !hardwareMode_ && multipleDevices_;
    // A failed recording holds the connections only until the poll has
    // shown it; the device that failed it must be able to come back.
    const bool failureUnshown = snapshot_.recording.state == RecordingState::kFailed && !recordingFailureShown_;
    return !sleeping_ && !recovering_ && !autoConnectHeld_ && !multiSimulator && canConfigure() && !failureUnshown;
}

void Controller::installAttempt(const std::string& key, ConnectAttempt& attempt, std::unique_ptr<tqx500::Source> source)
{
    const tqx500::SerialEndpoint endpoint = attempt.opening->endpoint();
    openedSources_[key] = OpenedSource{attempt.lineLost, std::move(source), attempt.opening->disambiguatesBySerial(),
                                       attempt.opening->tedsReading(), attempt.opening->storedTableReading()};
    const std::vector<tqx500::SerialEndpoint> scan = lastScan_;
    // A device that lost its line does not come back with this one: it
    // leaves, and is tried again on its own like any lost device, so that it
    // never holds back one that answers. One whose acquisition failed while
    // it stays plugged in stays as it is, its failure with it: only a change
    // of the user's opens it afresh.
    std::vector<std::string> wanted;
    std::vector<std::string> dropped;
    for (const HardwareContext& context : hardwareContexts_) {
        if (context.lineLost->load())
            dropped.push_back(endpointKey(context.endpoint));
        else
            wanted.push_back(context.endpoint.port);
    }
    wanted.push_back(endpoint.port);
    std::optional<std::runtime_error> refusal;
    try {
        applyTqx500Connections(wanted, scan);
    } catch (const std::exception& error) {
        refusal.emplace(error.what());
    } catch (...) {
        refusal.emplace(kUnexpectedFailure);
    }
    // A device the change did not take says goodbye beside the window.
    letGoOpenedSources();
    for (const std::string& left : dropped)
        connectionEvent(left, Event::dropped);
    const std::vector<std::string> now = connectedPorts();
    if (std::find(now.begin(), now.end(), endpoint.port) != now.end()) {
        // The change already counted it joined.
        answerOpeningFailure(key);
        return;
    }
    const ConnectionRules::Actions actions = connectionEvent(key, Event::failed);
    if (refusal)
        reportAttemptFailure(attempt, actions.tell, *refusal);
}

void Controller::reportAttemptFailure(const ConnectAttempt& attempt, ConnectionRules::Tell tell,
                                      const std::exception& error)
{
    if (tell == Tell::failure) {
        failOpening(attempt.opening->endpoint(), error);
        return;
    }
    // A device coming back may not answer at once. Its failed try is part of
    // the wait already told, and must not take the place of the failure that
    // lost it: said once as a notice, then retried quietly at the back-off.
    if (tell == Tell::notice) {
        logEvent("operation_error",
                 {{QStringLiteral("reason"), QString::fromUtf8(error.what())},
                  {QStringLiteral("port"), QString::fromStdString(attempt.opening->endpoint().port)}});
        emit message(namedOpeningFailure(attempt.opening->endpoint(), error));
    }
}

bool Controller::attemptOnPort(const std::string& port) const
{
    return std::any_of(connectAttempts_.begin(), connectAttempts_.end(),
                       [&](const auto& entry) { return entry.second.opening->endpoint().port == port; });
}

void Controller::abandonConnectAttempts(const std::set<std::string>& keepKeys)
{
    for (auto& [key, attempt] : connectAttempts_)
        if (!keepKeys.contains(key)) {
            attempt.abandoned = true;
            attempt.opening->abandon();
        }
}

void Controller::supersedeConnectAttempts() { ++connectionEpoch_; }

DeviceOpening::Open Controller::lineWatchedOpen(std::shared_ptr<std::atomic<bool>> lineLost) const
{
    return [open = openTransport_, lineLost = std::move(lineLost),
            retirement = retirement_](const tqx500::SerialEndpoint& endpoint, const std::atomic<bool>& abandoned) {
        // A device leaving through this port still holds it. The wait ends
        // with the opening's abandonment too: the retirement holding the port
        // may be this very opening's.
        if (!retirement->waitFor(endpoint.port, abandoned))
            throw std::runtime_error("TQX500 connection abandoned");
        return watchLine(open(endpoint), lineLost);
    };
}

int Controller::openingsEnded() const
{
    int ended = 0;
    for (const auto& [key, attempt] : connectAttempts_)
        ended += attempt.opening->finished() ? 1 : 0;
    if (connectionChange_)
        for (const PendingOpening& pending : connectionChange_->openings)
            ended += pending.opening->finished() ? 1 : 0;
    return ended;
}

DeviceOpening::Requests Controller::openingRequests(bool disambiguate) const
{
    return {disambiguate, preheatWanted(), true, true, deviceClock_, [retirement = retirement_] { retirement->wake(); }};
}

// A device the change did not take says goodbye beside the window, its port
// held until it has.
void Controller::letGoOpenedSources() noexcept
{
    for (auto& [key, opened] : openedSources_) {
        if (!opened.source)
            continue;
        const std::string port = opened.source->endpoint().port;
        try {
            retirement_->retire(std::move(opened.source), {port});
        } catch (...) {
            // Without a thread of its own it goes here, as it always could.
        }
    }
    openedSources_.clear();
    connectionTeds_.clear();
}

Controller::OpenedSource Controller::takeOpened(DeviceOpening& opening,
                                                const std::shared_ptr<std::atomic<bool>>& lineLost)
{
    std::unique_ptr<tqx500::Source> source = opening.take();
    return OpenedSource{lineLost, std::move(source), opening.disambiguatesBySerial(), opening.tedsReading(),
                        opening.storedTableReading()};
}

void Controller::endOpeningsForUserChoice()
{
    supersedeConnectAttempts();
    std::vector<std::string> keys;
    for (auto& [key, attempt] : connectAttempts_) {
        attempt.abandoned = true;
        attempt.opening->abandon();
        keys.push_back(key);
    }
    for (const std::string& key : keys)
        connectionEvent(key, Event::letGo);
}

QString Controller::deviceName(const tqx500::SerialEndpoint& endpoint) const
{
    QString device = QString::fromStdString(endpoint.port);
    if (const auto known = knownSerials_.find(endpointKey(endpoint)); known != knownSerials_.end() &&
                                                                       !known->second.empty())
        device = uiText("%1 · SN %2").arg(device, QString::fromStdString(known->second));
    return device;
}

QString Controller::namedOpeningFailure(const tqx500::SerialEndpoint& endpoint, const std::exception& error) const
{
    return uiText("TQX500（%1）：%2").arg(deviceName(endpoint), localize(QString::fromUtf8(error.what())));
}

void Controller::failOpening(const tqx500::SerialEndpoint& endpoint, const std::exception& error)
{
    logEvent("operation_error", {{QStringLiteral("reason"), QString::fromUtf8(error.what())},
                                 {QStringLiteral("port"), QString::fromStdString(endpoint.port)}});
    const QString shown = namedOpeningFailure(endpoint, error);
    openingFailures_[endpointKey(endpoint)] = shown;
    emit message(shown);
    emit failure(shown);
}

void Controller::answerOpeningFailure(const std::string& key)
{
    const auto found = openingFailures_.find(key);
    if (found == openingFailures_.end())
        return;
    const QString text = found->second;
    openingFailures_.erase(found);
    emit failureAnswered(text);
}

} // namespace mirast::desktop
