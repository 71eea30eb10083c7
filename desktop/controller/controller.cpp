#include "desktop/controller/controller.h"

#include "desktop/controller/acquisition_awake.h"
#include "desktop/controller/channel_preferences.h"
#include "desktop/controller/task_run.h"
#include "desktop/controller/teds_hotplug_check.h"
#include "desktop/foundation/i18n.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace mirast::desktop {

namespace {

constexpr int kPollIntervalMs = 33;
constexpr int kAutoConnectIntervalMs = 1000;
constexpr int kPromptScanIntervalMs = 100;
constexpr int kTedsHotplugIntervalMs = 2000;
constexpr int kWakeRecoveryIntervalMs = 1000;
constexpr int kTaskIntervalMs = 40;

} // namespace

std::string endpointKey(const tqx500::SerialEndpoint& endpoint)
{
    return endpoint.port + '\n' + endpoint.usbSerial;
}

Controller::Controller(QObject* parent, ScanEndpoints scanEndpoints, OpenTransport openTransport,
                       SimulatorEngineFactory makeSimulatorEngine)
    : QObject(parent), scanEndpoints_(std::move(scanEndpoints)),
      // A hot-plug check reading on its own thread must be able to leave a
      // device that does not answer when the user needs that device.
      openTransport_([open = std::move(openTransport)](const tqx500::SerialEndpoint& endpoint) {
          tqx500::checkRequestThread("open");
          return abandonableTransport(open(endpoint));
      }),
      simulatorEngineFactory_(std::move(makeSimulatorEngine))
{
    openEventLog();
    setScenarioUnchecked(false);

    pollTimer_.setInterval(kPollIntervalMs);
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &Controller::pollTick);
    pollTimer_.start();

    // The ticks of the other timers belong to the operations they drive
    // (automatic connection, TEDS hot-plug, wake recovery, tasks), which
    // connect them; their timing is fixed here.
    autoConnectTimer_.setInterval(kAutoConnectIntervalMs);
    connect(&autoConnectTimer_, &QTimer::timeout, this, &Controller::autoConnectTqx500);
    promptScanTimer_.setInterval(kPromptScanIntervalMs);
    connect(&promptScanTimer_, &QTimer::timeout, this, &Controller::autoConnectTqx500);
    tedsHotplugTimer_.setParent(this);
    tedsHotplugTimer_.setObjectName(QStringLiteral("tedsHotplugTimer"));
    tedsHotplugTimer_.setInterval(kTedsHotplugIntervalMs);
    connect(&tedsHotplugTimer_, &QTimer::timeout, this, &Controller::pollTedsHotplug);
    tedsHotplugTimer_.start();
    wakeRecoveryTimer_.setParent(this);
    wakeRecoveryTimer_.setObjectName(QStringLiteral("wakeRecoveryTimer"));
    wakeRecoveryTimer_.setInterval(kWakeRecoveryIntervalMs);
    connect(&wakeRecoveryTimer_, &QTimer::timeout, this, &Controller::recoverWakeConnection);
    taskTimer_.setInterval(kTaskIntervalMs);
    taskTimer_.setTimerType(Qt::PreciseTimer);
    connect(&taskTimer_, &QTimer::timeout, this, &Controller::advanceAcquisitionTask);
}

Controller::~Controller()
{
    // A calibration write still running hands its answer back to this
    // object: it gives up at its next wait for the device. Its note stays,
    // for the next connection to settle.
    engine_.endJob();
    pendingWrite_.reset();
    pendingTedsRead_.reset();
    // An opening still running hands its end back to this object: every one
    // is told to give up and let go beside the others, so that they end
    // together, each within its device's answer time, then waited for with
    // the openings and devices let go earlier.
    abandonConnectAttempts({});
    for (auto& [key, attempt] : connectAttempts_) {
        const std::string port = attempt.opening->endpoint().port;
        retirement_->retire(std::move(attempt.opening), {port});
    }
    connectAttempts_.clear();
    if (connectionChange_)
        retireOpenings(*connectionChange_);
    connectionChange_.reset();
    retirement_->waitForAll();
    // A check still reading reports its end to this object: it ends before
    // any part of the object goes.
    engine_.endCheck();
    try {
        if (replayArchive_)
            // The archive is shared read-only with the views; stopping its
            // loader is the one change the owner still makes.
            replayArchive_->cancelLoading();
        finishRecordingLeftToTheStop();
        if (!taskRuns_.empty()) {
            taskTimer_.stop();
            AcquisitionEngine& engine = engine_.exclusive();
            // The stop ends the recordings once the device's last frames are in them.
            engine.stop();
            engine.stopTaskRecording();
            engine.waitForRecording();
            taskRuns_.clear();
            acquisitionAwake_.reset();
        }
    } catch (...) {
        // Nothing leaves a destructor; the engine's own destructor still
        // stops acquisition and waits for the writers below.
    }
    logEvent("session_end", {{QStringLiteral("acquisitionRunning"), snapshot_.running}});
    // The devices say goodbye beside the window as well: the engine, with
    // the sources in it, goes on a thread of its own, waited for here within
    // its devices' answer time.
    retirement_->retire(engine_.replace(nullptr), {});
    retirement_->waitForAll();
}

void Controller::openEventLog()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        return;
    QDir folder(base);
    if (!folder.mkpath(QStringLiteral("logs")))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    eventLog_.setFileTemplate(folder.filePath(QStringLiteral("logs/MIRAST_%1_XXXXXX.log").arg(stamp)));
    if (!eventLog_.open())
        return;
    eventLog_.setAutoRemove(false);
    // On Linux the file is opened unnamed and only gets its name when asked
    // for it; unnamed, it would vanish with the process.
    eventLog_.fileName();
    logEvent("session_start", {{QStringLiteral("softwareVersion"), QString::fromLatin1(kSoftwareVersion)}});
}

QString Controller::eventLogPath() const
{
    return eventLog_.isOpen() ? eventLog_.fileName() : QString();
}

std::unique_ptr<AcquisitionEngine> Controller::makeSimulatorEngine(SimulationScenario scenario) const
{
    if (simulatorEngineFactory_)
        return simulatorEngineFactory_(scenario);
    return std::make_unique<AcquisitionEngine>(std::make_unique<Simulator>(scenario));
}

bool Controller::manualRecordingBusy() const
{
    return snapshot_.recording.state == RecordingState::kRecording ||
           snapshot_.recording.state == RecordingState::kFinishing;
}

bool Controller::canConfigure() const
{
    return canConfigureOnceStopped() && (!engine_ || engine_->canChangeDevices()) && !snapshot_.running;
}

bool Controller::canConfigureOnceStopped() const
{
    return !aggregateTaskStatus_.active && !sleeping_ && !recovering_ && !connectionChange_ && !pendingWrite_ &&
           !pendingTedsRead_ && !pendingConfiguration_ && !pendingNameplate_ && !manualRecordingBusy() &&
           (!snapshot_.running || streamEnding_);
}

const char* Controller::deviceJobWaitKey() const
{
    if (pendingWrite_)
        return "正在将标定写入采集器并读回核对，请等待完成。";
    if (pendingConfiguration_)
        return "正在将输入配置写入采集器，请等待完成。";
    if (pendingNameplate_)
        return "正在将铭牌参数写入采集器，请等待完成。";
    if (pendingTedsRead_)
        return "正在读取 TEDS 电子铭牌，请等待完成。";
    if (pendingPreheat_)
        return "正在切换激励预热，请等待完成。";
    if (stopUnderWay())
        return "正在停止采集，请等待完成。";
    return nullptr;
}

QString Controller::deviceJobWaitText() const
{
    const char* wait = deviceJobWaitKey();
    return wait ? uiText(wait) : QString();
}

// A pre-heat switch, a TEDS read and a stop hold the devices as a write
// does: what would take them from any of these waits for it instead.
void Controller::refuseDuringDeviceWrite() const
{
    if (const char* wait = deviceJobWaitKey())
        throw std::logic_error(uiString(wait));
}

bool Controller::setScenario(bool multiple)
{
    if (connectionChange_) {
        refuseRequest(uiText("正在连接设备，请等待连接完成或取消连接。"));
        return false;
    }
    // The user's choice of devices outranks a TEDS read still waiting for one.
    abandonTedsRead();
    // A write or a stop ends first: what the devices hold is then known. A
    // pre-heat switch gives way, as to any change of devices.
    if (pendingWrite_ || pendingConfiguration_ || pendingNameplate_ || stopUnderWay()) {
        refuseRequest(uiText(deviceJobWaitKey()));
        return false;
    }
    if (engine_ && !canConfigure()) {
        refuseRequest(uiText("请先停止采集并等待记录结束"));
        return false;
    }
    // The user's choice also ends the openings in progress.
    endOpeningsForUserChoice();
    return reportFailures([&] { setScenarioUnchecked(multiple); });
}

bool Controller::fallBackToSimulator()
{
    if (engine_ && !canConfigure()) {
        refuseRequest(uiText("请先停止采集并等待记录结束"));
        return false;
    }
    supersedeConnectAttempts();
    return reportFailures([&] { setScenarioUnchecked(false); });
}

void Controller::setScenarioUnchecked(bool multiple)
{
    if (hardwareMode_) {
        for (const HardwareContext& context : hardwareContexts_)
            connectionEvent(endpointKey(context.endpoint), ConnectionRules::Event::letGo);
        logEvent("device_disconnected");
    }
    auto engine = makeSimulatorEngine(multiple ? SimulationScenario::multiMeasurement
                                               : SimulationScenario::singleBridge);
    std::vector<std::string> leaving;
    std::vector<std::string> ports;
    for (const HardwareContext& context : hardwareContexts_) {
        leaving.push_back(context.deviceId);
        ports.push_back(context.endpoint.port);
    }
    // The old engine (and with it its sources) goes only once the new one
    // exists; devices say goodbye beside the window.
    std::unique_ptr<AcquisitionEngine> old = engine_.replace(std::move(engine));
    if (hardwareMode_)
        retirement_->retire(std::move(old), std::move(ports));
    old.reset();
    noteTaresLeaving(leaving);
    tedsSignatures_.clear();
    simulator_ = dynamic_cast<Simulator*>(&engine_.exclusive().dataSource());
    for (const ChannelDescriptor& channel : engine_->channels()) {
        if ((channel.input == InputKind::iepe || channel.input == InputKind::voltage) && !channel.calculated)
            restoreVoltageScale(channel);
        else if (channel.input == InputKind::bridge)
            restoreSimulatedBridgeNameplate(channel);
    }

    restoreMathChannels();

    multipleDevices_ = multiple;
    hardwareMode_ = false;
    hardwareContexts_.clear();
    portMissing_ = false;
    calibrationReadback_.reset();
    tedsReadouts_.clear();
    calibrationPointLimit_ = 11;
    connectionLabel_.clear();
    firmwareTag_.clear();

    reloadChannels();
    for (const ChannelDescriptor& channel : std::vector<ChannelDescriptor>(channels_)) {
        if (channel.input != InputKind::bridge || channel.calculated)
            continue;
        selectedChannelId_ = channel.id;
        restoreCalibration(false);
    }
    reloadChannels();
    selectedChannelId_ = channels_.empty() ? std::string() : channels_.front().id;
    calibrationReadback_.reset();

    snapshot_ = takeSnapshot();
    preservePowerInterruption(snapshot_);
    emit channelsChanged();
    emit selectionChanged();
    emit updated();
}

void Controller::reloadChannels()
{
    channels_ = engine_->channels();
    nameTedsSensors(channels_);
    applyChannelPreferences(channels_);
    visibleChannels_.clear();
    for (const ChannelDescriptor& channel : channels_)
        if (!channel.deviceCalculated)
            visibleChannels_.push_back(channel);
}

void Controller::selectChannel(std::string id)
{
    const bool known = std::any_of(channels_.begin(), channels_.end(),
                                   [&](const ChannelDescriptor& channel) { return channel.id == id; });
    if (!known)
        return;
    if (id != selectedChannelId_)
        calibrationReadback_.reset();
    selectedChannelId_ = std::move(id);
    updateHardwareContext();
    emit selectionChanged();
    poll();
}

const ChannelDescriptor* Controller::selectedChannel() const
{
    for (const ChannelDescriptor& channel : channels_)
        if (channel.id == selectedChannelId_)
            return &channel;
    return nullptr;
}

void Controller::updateHardwareContext()
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!channel || !hardwareMode_)
        return;
    for (const HardwareContext& context : hardwareContexts_) {
        if (context.deviceId == channel->deviceId) {
            calibrationPointLimit_ = context.calibrationPointLimit;
            firmwareTag_ = context.firmwareTag;
            return;
        }
    }
}

void Controller::resetPollStatistics()
{
    pollCount_ = 0;
    maxPollIntervalMs_ = 0;
    pollClock_.invalidate();
}

} // namespace mirast::desktop
