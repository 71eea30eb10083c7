#include "desktop/controller/controller.h"

#include "desktop/controller/file_failure.h"
#include "desktop/foundation/i18n.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirast::desktop {

namespace {

constexpr double kDisplayWindowSeconds = 10.0;
constexpr qint64 kProgressIntervalMs = 30000;
constexpr std::size_t kMaxVisiblePlotChannels = 16;
// How long a stop waits for the devices' answers before the window goes on:
// an answering device has stopped by then.
constexpr std::chrono::milliseconds kStopPatience{40};

// Whether a stopped engine reports on this tick what it reported on the last
// one. Its display settings and channels change only through the controller's
// own operations, which poll and so refresh the views themselves.
bool sameStoppedState(const EngineSnapshot& a, const EngineSnapshot& b)
{
    if (a.running || b.running || a.elapsed != b.elapsed || a.error != b.error || a.errorDevice != b.errorDevice
        || a.spectrum != b.spectrum)
        return false;
    const auto sameRecording = [](const RecordingStatus& x, const RecordingStatus& y) {
        return x.state == y.state && x.path == y.path && x.blocksWritten == y.blocksWritten && x.error == y.error
               && x.refusedBlocks == y.refusedBlocks && x.refusal == y.refusal && x.closed == y.closed;
    };
    if (!sameRecording(a.recording, b.recording) || a.task != b.task || a.tasks != b.tasks)
        return false;
    if (a.captureActive != b.captureActive || a.captureDone != b.captureDone || a.captureCount != b.captureCount
        || a.captureError != b.captureError || a.channels.size() != b.channels.size())
        return false;
    for (std::size_t i = 0; i < a.channels.size(); ++i) {
        const ChannelSnapshot& x = a.channels[i];
        const ChannelSnapshot& y = b.channels[i];
        if (x.id != y.id || x.sampleCount != y.sampleCount || x.noReadings != y.noReadings || x.value != y.value
            || x.flags != y.flags || x.status != y.status || x.time != y.time || x.points.size() != y.points.size()
            || x.series.size() != y.series.size())
            return false;
    }
    return true;
}

bool anySamples(const EngineSnapshot& snapshot)
{
    return std::any_of(snapshot.channels.begin(), snapshot.channels.end(),
                       [](const ChannelSnapshot& reading) { return reading.sampleCount > 0; });
}

// The engine cuts a recording when the acquisition fails, before its worker
// has ended; the cut is told with the stop.
bool cutByFailingAcquisition(const EngineSnapshot& snapshot)
{
    const std::string& cut = snapshot.recording.error;
    return snapshot.running && !snapshot.error.empty()
           && (cut == snapshot.error || cut == "Acquisition interrupted: " + snapshot.error);
}

} // namespace

QJsonObject acquisitionDetails(const EngineSnapshot& snapshot, const std::vector<ChannelDescriptor>& channels)
{
    QJsonArray inputs;
    for (const ChannelDescriptor& channel : channels) {
        if (channel.calculated)
            continue;
        QJsonObject input{{QStringLiteral("id"), QString::fromStdString(channel.id)},
                          {QStringLiteral("configuredSps"), channel.rate.hertz()},
                          {QStringLiteral("gain"), channel.gain},
                          {QStringLiteral("sixWire"), channel.sixWire}};
        if (const ChannelSnapshot* reading = snapshot.channel(channel.id))
            input.insert(QStringLiteral("publishedSamples"), QString::number(reading->sampleCount));
        inputs.append(input);
    }
    return {{QStringLiteral("elapsedSeconds"), snapshot.elapsed}, {QStringLiteral("inputs"), inputs}};
}

QString acquisitionStopNotice(const std::string& error, const RecordingStatus& failedRecording,
                              const QString& recordingNotice, const QString& device)
{
    QString reason = localize(QString::fromStdString(error));
    if (!device.isEmpty() && !error.starts_with("TQX500（"))
        reason = uiText("TQX500（%1）：%2").arg(device, reason);
    // The engine cuts the manual recording with this prefix, a task's with the
    // bare text; the poll may see the cut recording before the stop.
    const std::string& cut = failedRecording.error;
    const bool cutByStop = failedRecording.state == RecordingState::kFailed && !cut.empty()
                           && (cut == error || cut == "Acquisition interrupted: " + error);
    // Both outcomes come before the reason, which may not fit the status bar.
    if (cutByStop) {
        const QString stopped = uiText("采集已停止，记录已中断：") + reason;
        if (failedRecording.path.empty())
            return stopped;
        const bool readable = !failedRecording.closed || failedRecording.blocksWritten > 0;
        return keptFileFailureText(stopped, QString::fromStdString(failedRecording.path.string()), readable);
    }
    if (!recordingNotice.isEmpty())
        return uiText("采集已停止：") + reason + uiText("；") + recordingNotice;
    return uiText("采集已停止：") + reason;
}

// The device a failure belongs to, named only where another device is
// connected: alone, the failure can be no other's.
QString Controller::failedDeviceName() const
{
    std::optional<tqx500::SerialEndpoint> failed;
    if (interruptionDevice_)
        failed = interruptionDevice_->endpoint;
    // A task's end may tell the failure before a poll has placed it: the
    // engine's own word then.
    else if (!snapshot_.error.empty() && !snapshot_.errorDevice.empty())
        for (const HardwareContext& context : hardwareContexts_)
            if (context.deviceId == snapshot_.errorDevice)
                failed = context.endpoint;
    if (!failed)
        return {};
    const bool another = std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                                      [&](const HardwareContext& context) { return !(context.endpoint == *failed); });
    return another ? deviceName(*failed) : QString();
}

QString Controller::withFailedDevice(QString text) const
{
    const QString device = failedDeviceName();
    const QString told = interruptionDevice_ ? interruptionReason_ : QString::fromStdString(snapshot_.error);
    if (device.isEmpty() || told.isEmpty() || told.startsWith(QStringLiteral("TQX500（")))
        return text;
    const QString reason = localize(told);
    const QString named = uiText("TQX500（%1）：%2").arg(device, reason);
    const qsizetype at = text.indexOf(reason);
    if (at >= 0 && !text.contains(named))
        text.replace(at, reason.size(), named);
    return text;
}

void Controller::noteUnnamedFailure(const QString& text)
{
    if (!unnamedReason_.isEmpty() && text.contains(unnamedReason_))
        unnamedFailures_ << text;
}

// Kept until the user has seen it, the failure would otherwise read as the
// newcomer's.
void Controller::retellFailureNamed()
{
    if (failedDeviceName().isEmpty() || unnamedFailures_.isEmpty())
        return;
    for (const QString& told : std::exchange(unnamedFailures_, {}))
        if (const QString text = withFailedDevice(told); text != told)
            emit failureRetold(told, text);
    unnamedReason_.clear();
}

EngineSnapshot Controller::takeSnapshot() const
{
    return engine_->snapshot(selectedChannelId_, kDisplayWindowSeconds, false,
                             static_cast<PlotDisplayType>(plotDisplayType_), plotStatisticsSeconds_,
                             visiblePlotChannels_, plotRequests_, spectrumEnabled_, spectrumResolution_);
}

void Controller::logRecordingCompleted(const RecordingStatus& recording)
{
    logEvent("recording_completed", {{QStringLiteral("blocks"), QString::number(recording.blocksWritten)}});
}

void Controller::poll()
{
    pollGuarded(false);
}

void Controller::pollTick()
{
    pollGuarded(true);
}

void Controller::pollGuarded(bool tick)
{
    try {
        pollUnguarded(tick);
        lastPollFailure_.clear();
    } catch (const std::exception& error) {
        recoverFromPollFailure(error);
    } catch (...) {
        recoverFromPollFailure(std::runtime_error(kUnexpectedFailure));
    }
}

void Controller::recoverFromPollFailure(const std::exception& error)
{
    // The plot frames are the only poll input the controller does not check
    // itself; without them the engine takes the next snapshot again.
    visiblePlotChannels_.clear();
    plotRequests_.clear();
    if (lastPollFailure_ == error.what())
        return;
    lastPollFailure_ = error.what();
    fail(error);
}

void Controller::pollUnguarded(bool tick)
{
    if (pollClock_.isValid())
        maxPollIntervalMs_ = std::max<std::int64_t>(maxPollIntervalMs_, pollClock_.restart());
    else
        pollClock_.start();
    ++pollCount_;

    const std::string previousError = snapshot_.error;
    const bool wasRunning = snapshot_.running;
    const std::int32_t previousRecordingState = snapshot_.recording.state;
    const bool lineLost = noticeLostLines();

    EngineSnapshot previous = std::exchange(snapshot_, takeSnapshot());
    preservePowerInterruption(snapshot_);
    if (!snapshot_.running)
        streamEnding_ = false;
    // Hidden while its devices were away, it is no new failure when they are back.
    const bool knownFailure = !interruptedBy_.empty() && snapshot_.error == interruptionReason_.toStdString();
    // A stopped engine changes nothing the log or the views show; only the
    // poll statistics above count the tick.
    const bool quiet = tick && !aggregateTaskStatus_.active && quietTicks_ < kQuietTicks && !lineLost
                       && sameStoppedState(previous, snapshot_);
    quietTicks_ = quiet ? quietTicks_ + 1 : 0;
    if (quiet)
        return;

    bool failed = false;
    if (snapshot_.running) {
        if (!progressClock_.isValid()) {
            if (anySamples(snapshot_)) {
                logEvent("acquisition_first_samples", acquisitionDetails(snapshot_, channels_));
                progressClock_.start();
            }
        } else if (progressClock_.elapsed() > kProgressIntervalMs) {
            logEvent("acquisition_progress", acquisitionDetails(snapshot_, channels_));
            progressClock_.restart();
        }
    } else if (!snapshot_.error.empty() && (wasRunning || (snapshot_.error != previousError && !knownFailure))) {
        failed = true;
        interruptionReason_ = QString::fromStdString(snapshot_.error);
        blameFailure();
        QJsonObject details = acquisitionDetails(snapshot_, channels_);
        details.insert(QStringLiteral("reason"), QString::fromStdString(snapshot_.error));
        if (const std::optional<FailedDevice>& device = interruptionDevice_)
            details.insert(QStringLiteral("failedDevice"),
                           QJsonObject{{QStringLiteral("id"), QString::fromStdString(device->deviceId)},
                                       {QStringLiteral("serial"), QString::fromStdString(device->serialNumber)},
                                       {QStringLiteral("port"), QString::fromStdString(device->endpoint.port)}});
        logEvent("acquisition_failed", details);
        writeLastAcquisitionStop(details);
    } else if (snapshot_.error.empty() && wasRunning) {
        logEvent("acquisition_stopped", acquisitionDetails(snapshot_, channels_));
    }

    QString notice;
    bool recordingFailed = false;
    const RecordingStatus& recording = snapshot_.recording;
    // A recording cut by a failed device stays shown after the device is
    // connected again, as one cut by a sleep does.
    const bool deviceFailed = std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                                          [](const HardwareContext& context) { return context.failed; });
    if (recording.state == RecordingState::kFailed && deviceFailed)
        interruptedRecording_ = recording;
    if (recording.state != previousRecordingState) {
        if (recording.state == RecordingState::kFailed) {
            logEvent("recording_failed", {{QStringLiteral("reason"), QString::fromStdString(recording.error)}});
            // Cut by a failure of the acquisition whose worker still ends: the
            // stop, a poll or two later, tells both at once.
            if (!cutByFailingAcquisition(snapshot_)) {
                notice = uiText("记录失败：") + recordingFailureText(recording);
                recordingFailed = true;
            }
        } else if (recording.state == RecordingState::kFinished) {
            logRecordingCompleted(recording);
            const QString file = QString::fromStdString(recording.path.filename().string());
            // A file without one sample holds nothing of the measurement: it
            // is no saved recording, whatever ended it.
            if (recording.blocksWritten == 0) {
                notice = uiText("记录中没有任何样本：") + file;
                recordingFailed = true;
            } else {
                notice = uiText("记录已保存：") + file;
            }
        }
    }

    if (failed) {
        notice = acquisitionStopNotice(snapshot_.error, recording, recordingFailed ? notice : QString(),
                                       failedDeviceName());
        if (interruptionDevice_ && failedDeviceName().isEmpty() && !snapshot_.error.starts_with("TQX500（"))
            unnamedReason_ = localize(QString::fromStdString(snapshot_.error));
        noteUnnamedFailure(notice);
    }
    emit updated();
    if (!notice.isEmpty())
        emit message(notice);
    if (failed || recordingFailed)
        emit failure(notice);
    recordingFailureShown_ = recording.state == RecordingState::kFailed;
}

// A device whose line was lost stopped the acquisition; otherwise the one
// its source names. The others only stopped with it and stay as they are.
// When the source cannot tell, every device of the acquisition is opened
// afresh by the next connection change.
void Controller::blameFailure()
{
    const bool lineLost = std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                                      [](const HardwareContext& context) { return context.lineLost->load(); });
    const std::string& named = snapshot_.errorDevice;
    const bool known =
        !named.empty() && std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(),
                                      [&](const HardwareContext& context) { return context.deviceId == named; });
    interruptedBy_.clear();
    interruptionDevice_.reset();
    unnamedReason_.clear();
    unnamedFailures_.clear();
    const HardwareContext* blamed = nullptr;
    for (HardwareContext& context : hardwareContexts_) {
        const bool failed = lineLost ? context.lineLost->load() : !known || context.deviceId == named;
        if (!failed)
            continue;
        context.failed = true;
        interruptedBy_.insert(endpointKey(context.endpoint));
        blamed = &context;
    }
    // Named only when known: a failure the source could not place (a sleep,
    // the engine's own) is no device's, also with a single device.
    if ((lineLost || known) && interruptedBy_.size() == 1)
        interruptionDevice_ = FailedDevice{blamed->deviceId, blamed->endpoint, blamed->serialNumber};
    snapshot_.errorDevice = interruptionDevice_ ? interruptionDevice_->deviceId : std::string();
}

void Controller::forgetFailureOf(const std::string& port)
{
    if (interruptionDevice_ && interruptionDevice_->endpoint.port == port)
        interruptionDevice_.reset();
}

// A device whose line was lost is opened afresh by the next connection
// change; the views learn at once that it no longer counts as connected,
// and automatic connection looks for it at once.
bool Controller::noticeLostLines()
{
    bool noticed = false;
    for (HardwareContext& context : hardwareContexts_) {
        if (context.lineLossNoticed || !context.lineLost->load())
            continue;
        context.lineLossNoticed = true;
        context.failed = true;
        connectionEvent(endpointKey(context.endpoint), ConnectionRules::Event::lineLost);
        noticed = true;
    }
    if (noticed)
        scanPromptly();
    return noticed;
}

void Controller::preservePowerInterruption(EngineSnapshot& target) const
{
    if (interruptedRecording_ && target.recording.state == RecordingState::kIdle)
        target.recording = *interruptedRecording_;
    // Told only while a device it came from is there, or while it names the
    // one device it came from among other devices: the simulator after a
    // fallback did not fail.
    const bool theirs = interruptedBy_.empty() || (hardwareMode_ && interruptionDevice_) ||
                        std::any_of(hardwareContexts_.begin(), hardwareContexts_.end(), [&](const HardwareContext& context) {
                            return interruptedBy_.contains(endpointKey(context.endpoint));
                        });
    if (!theirs && !target.running && target.error == interruptionReason_.toStdString())
        target.error.clear();
    if (!interruptionReason_.isEmpty() && !target.running && target.error.empty() && theirs)
        target.error = interruptionReason_.toStdString();
    if (!target.running && !target.error.empty() && target.error == interruptionReason_.toStdString())
        target.errorDevice = interruptionDevice_ ? interruptionDevice_->deviceId : std::string();
}

bool Controller::startPreview()
{
    if (aggregateTaskStatus_.active) {
        refuseRequest(uiText("请先停止采集任务。"));
        return false;
    }
    // What needs the device waits for no connection: it is refused.
    if (connectionChange_) {
        refuseRequest(uiText("正在连接设备，请等待连接完成或取消连接。"));
        return false;
    }
    bool started = false;
    reportFailures([&] { started = startPreviewImpl(); });
    return started;
}

QJsonArray Controller::lowPassStartDetails() const
{
    QJsonArray lowPass;
    for (const ChannelDescriptor& channel : channels_) {
        const auto filter = std::find_if(lowPassDefinitions_.begin(), lowPassDefinitions_.end(),
                                         [&](const MathChannelDefinition& d) { return d.inputX == channel.id; });
        if (filter == lowPassDefinitions_.end() || !filter->lowPass)
            continue;
        lowPass.append(QJsonObject{{QStringLiteral("input"), QString::fromStdString(channel.id)},
                                   {QStringLiteral("cutoffHz"), filter->lowPass->cutoff(channel.rate.hertz())},
                                   {QStringLiteral("divisor"), filter->lowPass->divisor}});
    }
    return lowPass;
}

bool Controller::startPreviewImpl()
{
    if (sleeping_ || recovering_)
        throw std::logic_error(uiString("系统正在休眠或恢复连接，请稍后开始采集"));
    // The user's start outranks a TEDS read still waiting for its device,
    // and a pre-heat switch: the start switches the excitation itself.
    abandonTedsRead();
    if (pendingWrite_ || pendingConfiguration_ || pendingNameplate_ || stopUnderWay())
        refuseDuringDeviceWrite();
    // Composed before the start, so that a channel the log cannot describe
    // leaves the engine stopped instead of running unannounced.
    QJsonObject request = acquisitionDetails(EngineSnapshot{}, channels_);
    request.remove(QStringLiteral("elapsedSeconds"));
    request.insert(QStringLiteral("lowPass"), lowPassStartDetails());

    engine_.exclusive().start();
    for (HardwareContext& context : hardwareContexts_)
        context.failed = false;
    interruptionReason_.clear();
    interruptedBy_.clear();
    interruptionDevice_.reset();
    snapshot_.error.clear();
    snapshot_.errorDevice.clear();
    logEvent("acquisition_start_requested", request);
    progressClock_.invalidate();
    poll();
    return true;
}

void Controller::stopPreview()
{
    if (aggregateTaskStatus_.active) {
        stopAcquisitionTask();
        return;
    }
    // A device job keeps the devices: taking the engine would wait for it.
    // A stop under way goes on by itself, and a job runs otherwise only
    // while nothing samples, but for a pre-heat switch, which only marks the
    // sampling devices and gives way at once.
    if (deviceJobWaitKey() && (!snapshot_.running || stopUnderWay()))
        return;
    if (snapshot_.running)
        logEvent("acquisition_stop_requested");
    reportFailures([&] { stopStream(); });
    poll();
}

void Controller::stopStream()
{
    // The devices are stopped by the acquisition's worker. One that does not
    // answer holds only that worker, which ends within its answer time; the
    // poll shows the end when it comes. The simulator talks to no device and
    // is waited for.
    if (hardwareMode_)
        streamEnding_ = !engine_.exclusive().stopWithin(kStopPatience);
    else
        engine_.exclusive().stop();
}

std::vector<EngineSnapshot> Controller::frozenPlotSnapshots(std::span<const double> spans) const
{
    return engine_->frozenPlotSnapshots(spans, snapshot_.elapsed);
}

void Controller::setSpectrumEnabled(bool on)
{
    if (on == spectrumEnabled_)
        return;
    spectrumEnabled_ = on;
    poll();
}

void Controller::setSpectrumResolution(SpectrumResolution resolution)
{
    if (resolution == spectrumResolution_)
        return;
    spectrumResolution_ = resolution;
    if (spectrumEnabled_)
        poll();
}

void Controller::setPlotDisplayType(int type)
{
    if (type < 0 || type > 4)
        return;
    plotDisplayType_ = type;
    poll();
}

void Controller::setPlotStatisticsSeconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.001 || seconds > 60.0)
        return;
    plotStatisticsSeconds_ = seconds;
    poll();
}

void Controller::setVisiblePlotChannels(std::vector<std::string> ids, std::vector<PlotRequest> requests)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > kMaxVisiblePlotChannels) {
        emit message(uiText("最多同时显示16个通道"));
        return;
    }
    visiblePlotChannels_ = std::move(ids);
    plotRequests_ = std::move(requests);
    poll();
}

} // namespace mirast::desktop
