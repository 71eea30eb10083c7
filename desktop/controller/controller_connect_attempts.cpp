#include "desktop/controller/controller.h"

#include "desktop/foundation/i18n.h"
#include "tqx500/source.h"

#include <QEventLoop>

#include <algorithm>
#include <utility>

namespace mirast::desktop {

namespace {

constexpr int kFirstRetryDelaySeconds = 2;
constexpr int kLongestRetryDelaySeconds = 30;

bool disambiguatesIn(const std::vector<tqx500::SerialEndpoint>& scan, const tqx500::SerialEndpoint& endpoint)
{
    if (endpoint.usbSerial.empty())
        return false;
    return std::count_if(scan.begin(), scan.end(), [&](const tqx500::SerialEndpoint& entry) {
               return entry.usbSerial == endpoint.usbSerial;
           }) >= 2;
}

} // namespace

std::chrono::steady_clock::time_point Controller::connectionNow() const
{
    return connectionClock_ ? connectionClock_() : std::chrono::steady_clock::now();
}

void Controller::startConnectAttempt(const tqx500::SerialEndpoint& endpoint,
                                     const std::vector<tqx500::SerialEndpoint>& scan, bool lost, bool firstTry)
{
    ConnectAttempt attempt;
    attempt.lost = lost;
    attempt.firstTry = firstTry;
    attempt.epoch = connectionEpoch_;
    attempt.order = ++attemptsStarted_;
    attempt.lineLost = std::make_shared<std::atomic<bool>>(false);
    // The opening's thread ends before the controller goes (see the
    // destructor), so the queued hand-back always finds it.
    attempt.opening = std::make_unique<DeviceOpening>(
        endpoint, disambiguatesIn(scan, endpoint), lineWatchedOpen(attempt.lineLost), [this] {
            QMetaObject::invokeMethod(
                this, [this] { finishConnectAttempts(); }, Qt::QueuedConnection);
        });
    connectAttempts_.insert_or_assign(endpointKey(endpoint), std::move(attempt));
}

void Controller::finishConnectAttempts()
{
    // A change waiting for its own device takes the finished ones afterwards.
    if (openingAside_ > 0)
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
    if (!wanted) {
        // Things changed while the device was opened; the next scan decides
        // afresh, as if this attempt had not been made. Its port closes here.
        if (attempt.firstTry)
            attemptedEndpoints_.erase(key);
        return;
    }
    if (!failure) {
        installAttempt(key, attempt, std::move(source));
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reportAttemptFailure(attempt, error);
    } catch (...) {
        reportAttemptFailure(attempt, std::runtime_error(kUnexpectedFailure));
    }
    if (attempt.lost)
        delayRetry(key);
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
    return listed && !removedEndpoints_.contains(key) &&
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
    openedSources_[key] = OpenedSource{attempt.lineLost, std::move(source), attempt.opening->disambiguatesBySerial()};
    const std::vector<tqx500::SerialEndpoint> scan = lastScan_;
    std::vector<std::string> wanted = connectedPorts();
    wanted.push_back(endpoint.port);
    try {
        applyTqx500Connections(wanted, scan);
    } catch (const std::exception& error) {
        reportAttemptFailure(attempt, error);
    } catch (...) {
        reportAttemptFailure(attempt, std::runtime_error(kUnexpectedFailure));
    }
    // A device the change did not take closes its port here.
    openedSources_.clear();
    const std::vector<std::string> now = connectedPorts();
    if (std::find(now.begin(), now.end(), endpoint.port) != now.end()) {
        lostEndpoints_.erase(key);
        retryDelays_.erase(key);
    } else if (attempt.lost) {
        delayRetry(key);
    }
}

void Controller::reportAttemptFailure(const ConnectAttempt& attempt, const std::exception& error)
{
    if (attempt.firstTry && !attempt.lost) {
        fail(error);
        return;
    }
    // A device coming back may not answer at once. Its failed try is part of
    // the wait already told, and must not take the place of the failure that
    // lost it: said once as a notice, then retried quietly.
    if (attempt.firstTry) {
        logEvent("operation_error", {{QStringLiteral("reason"), QString::fromUtf8(error.what())}});
        emit message(localize(QString::fromUtf8(error.what())));
    }
}

// A device that does not answer is not opened at every scan: each failed
// retry doubles the wait before the next, up to half a minute.
void Controller::delayRetry(const std::string& key)
{
    RetryDelay& delay = retryDelays_[key];
    delay.failures = std::min(delay.failures + 1, 8);
    const int seconds = std::min(kFirstRetryDelaySeconds << (delay.failures - 1), kLongestRetryDelaySeconds);
    delay.due = connectionNow() + std::chrono::seconds(seconds);
}

bool Controller::retryDue(const std::string& key) const
{
    const auto found = retryDelays_.find(key);
    return found == retryDelays_.end() || connectionNow() >= found->second.due;
}

bool Controller::attemptOnPort(const std::string& port) const
{
    return std::any_of(connectAttempts_.begin(), connectAttempts_.end(),
                       [&](const auto& entry) { return entry.second.opening->endpoint().port == port; });
}

void Controller::abandonConnectAttempts(const std::set<std::string>& keepKeys)
{
    for (auto& [key, attempt] : connectAttempts_)
        if (!keepKeys.contains(key))
            attempt.opening->abandon();
}

void Controller::supersedeConnectAttempts() { ++connectionEpoch_; }

DeviceOpening::Open Controller::lineWatchedOpen(std::shared_ptr<std::atomic<bool>> lineLost) const
{
    return [open = openTransport_, lineLost = std::move(lineLost)](const tqx500::SerialEndpoint& endpoint) {
        return watchLine(open(endpoint), lineLost);
    };
}

std::unique_ptr<tqx500::Source> Controller::openDeviceAside(const tqx500::SerialEndpoint& endpoint, bool disambiguate,
                                                            const std::shared_ptr<std::atomic<bool>>& lineLost)
{
    struct Aside {
        Controller& controller;
        explicit Aside(Controller& c) : controller(c) { ++controller.openingAside_; }
        ~Aside()
        {
            if (--controller.openingAside_ == 0 && !controller.connectAttempts_.empty())
                QMetaObject::invokeMethod(
                    &controller, [c = &controller] { c->finishConnectAttempts(); }, Qt::QueuedConnection);
        }
    } aside(*this);

    // The port opens only once: an automatic attempt on it gives way, and the
    // next scan decides about it afresh.
    for (auto it = connectAttempts_.begin(); it != connectAttempts_.end();) {
        if (it->second.opening->endpoint().port != endpoint.port) {
            ++it;
            continue;
        }
        if (it->second.firstTry)
            attemptedEndpoints_.erase(it->first);
        it->second.opening->abandon();
        it = connectAttempts_.erase(it);
    }

    QEventLoop loop;
    DeviceOpening opening(endpoint, disambiguate, lineWatchedOpen(lineLost),
                          [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    // The window keeps painting and its timers run, but no click or key
    // reaches it until the device has answered or failed.
    if (!opening.finished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application quits.
    opening.abandon();
    std::unique_ptr<tqx500::Source> source = opening.take();
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录再更改设备连接"));
    return source;
}

} // namespace mirast::desktop
