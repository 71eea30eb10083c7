#include "desktop/controller/controller.h"

#include "core/source_group.h"
#include "desktop/controller/processing_settings.h"
#include "desktop/controller/scan_entries.h"
#include "desktop/foundation/i18n.h"
#include "tqx500/source.h"
#include "tqx500/transport.h"

#include <QSettings>

#include <algorithm>
#include <map>
#include <utility>

namespace mirast::desktop {

namespace {

const char* const kFullProcessingTag = "adc-reset-offset-v1/low-sinc1-chop-v1";
const char* const kResetOffsetTag = "adc-reset-offset-v1";

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString firmwareTagOf(const tqx500::Version& version)
{
    if (version.major == 1 && version.minor == 0)
        return version.patch < 100 ? QString::fromLatin1(kFullProcessingTag) : QString();
    if (version.major == 0 && version.minor == 17) {
        if (version.patch >= 10 && version.patch <= 19)
            return QString::fromLatin1(kFullProcessingTag);
        if (version.patch == 9)
            return QString::fromLatin1(kResetOffsetTag);
    }
    return {};
}

// Only the devices being opened answer for a shared USB identity: a device
// kept from before passed when it was connected, and a twin attached later
// must not make every change that keeps it fail. `refusedPort` names the
// device that fails a check.
void checkIdentities(const std::vector<Controller::HardwareContext>& contexts, std::size_t firstOpened,
                     const std::map<std::string, int>& serialCounts, std::string& refusedPort)
{
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const Controller::HardwareContext& context = contexts[i];
        const std::string& usbSerial = context.endpoint.usbSerial;
        if (usbSerial.empty())
            continue;
        const auto count = serialCounts.find(usbSerial);
        if (i >= firstOpened && count != serialCounts.end() && count->second >= 2 && context.serialNumber.empty()) {
            refusedPort = context.endpoint.port;
            throw std::runtime_error(uiString("USB身份重复的采集器须先设置不同的设备序列号"));
        }
        if (!seen.emplace(usbSerial, context.serialNumber).second) {
            refusedPort = context.endpoint.port;
            throw std::runtime_error(uiString("采集器通道身份重复，请核对设备序列号"));
        }
    }
}

QJsonArray portArray(const std::vector<std::string>& ports)
{
    QJsonArray array;
    for (const std::string& port : ports)
        array.append(q(port));
    return array;
}

} // namespace

// What a device change opens before anything of the controller changes.
struct Controller::OpenedDevices {
    std::vector<HardwareContext> contexts; // kept ones first, then the new ones
    std::vector<std::unique_ptr<DataSource>> sources;
    std::vector<std::string> firstChannels; // of the new devices, in opening order
    std::vector<std::string> removedDeviceIds;
    std::vector<HardwareContext> previous;
    std::map<std::string, int> serialCounts;
    std::size_t keptCount = 0; // contexts before this index were kept
    bool fromSimulator = true;
    // The pre-heat the devices are to have, and whether a new one has other.
    bool preheat = false;
    bool preheatDiffers = false;
};

std::vector<std::string> Controller::connectedPorts() const
{
    std::vector<std::string> ports;
    for (const HardwareContext& context : hardwareContexts_)
        ports.push_back(context.endpoint.port);
    return ports;
}

bool Controller::applyTqx500Connections(const std::vector<std::string>& ports,
                                        const std::vector<tqx500::SerialEndpoint>& scan)
{
    // A check begun before a change of devices is not applied after it, also
    // when the change keeps every device as it was.
    engine_.endCheck();
    refusedPort_.clear();
    const std::vector<std::string> sorted = checkedSortedPorts(ports, scan);
    logEvent("device_selection_attempt", {{QStringLiteral("ports"), portArray(sorted)}});

    const std::string previousSelection = selectedChannelId_;
    const std::optional<LoadingCalibrationReadback> previousReadback = calibrationReadback_;
    // A failed device is opened afresh only by a change that opens devices
    // beside the window (which releases it first); any other change keeps it
    // as it is, since nothing here may wait for a device.
    const bool wasHardware = hardwareMode_;

    OpenedDevices devices;
    devices.previous = hardwareContexts_;
    devices.fromSimulator = !wasHardware;
    devices.serialCounts = usbSerialCounts(scan);
    for (const HardwareContext& context : hardwareContexts_) {
        if (std::binary_search(sorted.begin(), sorted.end(), context.endpoint.port))
            devices.contexts.push_back(context);
        else
            devices.removedDeviceIds.push_back(context.deviceId);
    }
    devices.keptCount = devices.contexts.size();
    devices.preheat = preheatWanted();
    openRequestedDevices(devices, sorted, scan);
    if (wasHardware && devices.sources.empty() && devices.removedDeviceIds.empty())
        return true;
    checkIdentities(devices.contexts, devices.keptCount, devices.serialCounts, refusedPort_);

    installDevices(devices, wasHardware);
    adoptDeviceState(devices);

    const std::vector<std::string> failures = settleDeviceChange(devices, previousSelection, previousReadback);
    // Last, so that no request of the change takes the devices from it. A
    // switch the change cut off is made again, now for every device. Pre-heat
    // only keeps the bridges warm: the connection stands without it.
    if (supportsExcitationPreheat() && (devices.preheatDiffers || pendingPreheat_))
        beginPreheat(devices.preheat, false);
    for (const std::string& failure : failures)
        fail(std::runtime_error(failure));
    for (std::size_t i = devices.keptCount; i < devices.contexts.size(); ++i) {
        reportStoredCalibrationProblem(devices.contexts[i]);
        reportCalibrationFileProblem(devices.contexts[i].deviceId);
    }
    return failures.empty();
}

// A device whose acquisition failed still holds its port through its old
// source, and the port opens only once. Such a device leaves first, through
// a change of its own, and is then opened like a new one; it does not count
// as left by the user.
void Controller::releaseFailedDevices(const std::vector<std::string>& sorted,
                                      const std::vector<tqx500::SerialEndpoint>& scan)
{
    std::vector<std::string> healthy;
    std::vector<std::string> releasedKeys;
    for (const HardwareContext& context : hardwareContexts_) {
        if (!std::binary_search(sorted.begin(), sorted.end(), context.endpoint.port))
            continue;
        if (context.failed || context.lineLost->load())
            releasedKeys.push_back(endpointKey(context.endpoint));
        else
            healthy.push_back(context.endpoint.port);
    }
    if (releasedKeys.empty())
        return;
    if (healthy.empty())
        setScenarioUnchecked(false);
    else
        applyTqx500Connections(healthy, scan);
    for (const std::string& key : releasedKeys)
        connectionEvent(key, ConnectionRules::Event::dropped);
}

void Controller::openRequestedDevices(OpenedDevices& devices, const std::vector<std::string>& sorted,
                                      const std::vector<tqx500::SerialEndpoint>& scan)
{
    for (const std::string& port : sorted) {
        const bool kept = std::any_of(devices.contexts.begin(), devices.contexts.end(),
                                      [&](const HardwareContext& context) { return context.endpoint.port == port; });
        if (kept)
            continue;
        const tqx500::SerialEndpoint endpoint = *scanEntryOf(scan, port);
        const auto count = devices.serialCounts.find(endpoint.usbSerial);
        const bool disambiguate = count != devices.serialCounts.end() && count->second >= 2;
        refusedPort_ = port;
        HardwareContext context;
        // Every device is opened beside the window before the change that
        // installs it; none is waited for here.
        const auto opened = openedSources_.find(endpointKey(endpoint));
        if (opened == openedSources_.end() || opened->second.disambiguated != disambiguate || !opened->second.source)
            throw std::logic_error("The device was not opened before the connection change");
        context.lineLost = opened->second.lineLost;
        std::unique_ptr<tqx500::Source> source = std::move(opened->second.source);
        const std::optional<DeviceOpening::TedsReading> teds = std::move(opened->second.teds);
        std::optional<DeviceOpening::StoredTableReading> storedTable = std::move(opened->second.storedTable);
        openedSources_.erase(opened);

        // An opening keeps the pre-heat asked for up to its last step; a
        // switch after that reaches the device only here.
        if (source->supportsExcitationPreheat() && source->excitationPreheatEnabled() != devices.preheat)
            devices.preheatDiffers = true;
        const tqx500::Version& version = source->version();
        context.endpoint = endpoint;
        context.calibrationPointLimit = source->hasExtendedCalibration() ? 11 : 10;
        context.firmwareTag = firmwareTagOf(version);
        context.serialNumber = version.deviceSerial;
        context.calibrationProblem = source->portableCalibrationProblem();
        context.calibrationProblemShown = localize(q(context.calibrationProblem));
        context.displayLabel = uiText("%1 · 固件 %2.%3.%4 · SN %5")
                                   .arg(q(port), QString::number(version.major), QString::number(version.minor),
                                        QString::number(version.patch), q(context.serialNumber));
        const ChannelList channels = source->channels();
        if (channels.empty())
            throw std::runtime_error("The device reported no channels");
        context.deviceId = channels.front().deviceId;
        devices.firstChannels.push_back(channels.front().id);
        if (teds && teds->channelId == channels.front().id)
            connectionTeds_[teds->channelId] = *teds;
        if (storedTable && storedTable->channelId == channels.front().id)
            context.storedTable = std::move(storedTable);
        devices.contexts.push_back(std::move(context));
        devices.sources.push_back(std::move(source));
    }
    refusedPort_.clear();
}

void Controller::installDevices(OpenedDevices& devices, bool wasHardware)
{
    if (!wasHardware) {
        auto engine = std::make_unique<AcquisitionEngine>(std::make_unique<SourceGroup>(std::move(devices.sources)));
        // The engine it replaces is the simulator's, which talks to no device.
        engine_.replace(std::move(engine)).reset();
        simulator_ = nullptr;
    } else {
        std::vector<std::unique_ptr<DataSource>> leaving;
        std::vector<MathChannelDefinition> kept =
            engine_.exclusive().changeDevices(std::move(devices.sources), devices.removedDeviceIds, &leaving);
        std::vector<std::string> leavingPorts;
        for (const HardwareContext& context : devices.previous)
            if (std::find(devices.removedDeviceIds.begin(), devices.removedDeviceIds.end(), context.deviceId) !=
                devices.removedDeviceIds.end())
                leavingPorts.push_back(context.endpoint.port);
        for (std::unique_ptr<DataSource>& source : leaving)
            retirement_->retire(std::move(source), leavingPorts);
        noteTaresLeaving(devices.removedDeviceIds);
        mathDefinitions_.clear();
        lowPassDefinitions_.clear();
        for (MathChannelDefinition& definition : kept)
            (definition.lowPass ? lowPassDefinitions_ : mathDefinitions_).push_back(std::move(definition));
        visiblePlotChannels_.clear();
    }
}

void Controller::adoptDeviceState(const OpenedDevices& devices)
{
    for (const HardwareContext& old : devices.previous) {
        const bool stays = std::any_of(devices.contexts.begin(), devices.contexts.end(),
                                       [&](const HardwareContext& c) { return c.endpoint.port == old.endpoint.port; });
        if (!stays)
            connectionEvent(endpointKey(old.endpoint), ConnectionRules::Event::letGo);
    }
    for (const HardwareContext& context : devices.contexts) {
        connectionEvent(endpointKey(context.endpoint), ConnectionRules::Event::joined);
        knownSerials_[endpointKey(context.endpoint)] = context.serialNumber;
    }
    hardwareContexts_ = devices.contexts;
    hardwareMode_ = true;
    multipleDevices_ = hardwareContexts_.size() >= 2;
    primaryEndpoint_ = hardwareContexts_.front().endpoint;
    portMissing_ = false;
    QStringList labels;
    for (const HardwareContext& context : hardwareContexts_)
        labels.push_back(context.displayLabel);
    connectionLabel_ = labels.join(QStringLiteral("；"));
    // A device that stays keeps what was read from its sensor; one opened
    // now is read as it opens.
    std::erase_if(tedsReadouts_, [&](const auto& readout) {
        const auto kept = devices.contexts.begin() + static_cast<std::ptrdiff_t>(devices.keptCount);
        return std::none_of(devices.contexts.begin(), kept, [&](const HardwareContext& context) {
            return readout.first.starts_with(context.deviceId + "/");
        });
    });
}

// The devices are in the engine from here on. A failing step is collected
// instead of thrown, and the steps after it still bring the channel lists,
// the selection and the snapshot in line with the engine, so that the next
// connection change starts from a consistent state.
std::vector<std::string>
Controller::settleDeviceChange(const OpenedDevices& devices, const std::string& previousSelection,
                               const std::optional<LoadingCalibrationReadback>& previousReadback)
{
    std::vector<std::string> failures;
    const auto step = [&](DeviceChangeStep which, auto&& body) {
        try {
            if (deviceChangeProbe_)
                deviceChangeProbe_(which);
            body();
            return true;
        } catch (const std::exception& error) {
            failures.emplace_back(error.what());
        } catch (...) {
            failures.emplace_back(kUnexpectedFailure);
        }
        return false;
    };

    if (!step(DeviceChangeStep::channelReload, [&] { reloadChannels(); }))
        reloadChannelsOrBare();
    std::vector<QString> tedsChannels;
    std::map<std::string, std::optional<LoadingCalibrationReadback>> readbacks;
    for (const std::string& id : devices.firstChannels) {
        step(DeviceChangeStep::channelRestore, [&] { restoreNewDeviceChannel(id, tedsChannels); });
        settleUnverifiedSave(id);
        settleUnverifiedNameplate(id);
        tellUnreadStoredTable(id);
        readbacks[id] = calibrationReadback_;
    }
    if (!step(DeviceChangeStep::processingRestore, [&] {
            // Settings stored under the older key are read back by the restore too.
            const QSettings settings;
            if (devices.fromSimulator || settings.contains(mathSettingsKey()) ||
                settings.contains(legacyMathSettingsKey(*engine_)))
                restoreMathChannels();
        }))
        adoptEngineProcessing();
    if (!step(DeviceChangeStep::finalReload, [&] { reloadChannels(); }))
        reloadChannelsOrBare();

    const bool keepsSelection = std::any_of(channels_.begin(), channels_.end(),
                                            [&](const ChannelDescriptor& c) { return c.id == previousSelection; });
    selectedChannelId_ =
        keepsSelection ? previousSelection : (channels_.empty() ? std::string() : channels_.front().id);
    updateHardwareContext();
    if (const auto found = readbacks.find(selectedChannelId_); found != readbacks.end())
        calibrationReadback_ = found->second;
    else if (keepsSelection)
        calibrationReadback_ = previousReadback;
    else
        calibrationReadback_.reset();

    if (!step(DeviceChangeStep::snapshot, [&] { snapshot_ = takeSnapshot(); })) {
        // The plot frames may still name channels of the devices just left.
        visiblePlotChannels_.clear();
        plotRequests_.clear();
        try {
            snapshot_ = takeSnapshot();
        } catch (...) {
            snapshot_ = EngineSnapshot{};
        }
    }
    preservePowerInterruption(snapshot_);
    announceDeviceChange(tedsChannels);
    return failures;
}

void Controller::reloadChannelsOrBare()
{
    try {
        reloadChannels();
    } catch (...) {
        // Without the user's names and quantities, but in step with the engine.
        channels_ = engine_->channels();
        visibleChannels_.clear();
        for (const ChannelDescriptor& channel : channels_)
            if (!channel.deviceCalculated)
                visibleChannels_.push_back(channel);
    }
}

void Controller::adoptEngineProcessing()
{
    mathDefinitions_.clear();
    lowPassDefinitions_.clear();
    for (MathChannelDefinition& definition : engine_->mathChannelDefinitions())
        (definition.lowPass ? lowPassDefinitions_ : mathDefinitions_).push_back(std::move(definition));
}

void Controller::restoreNewDeviceChannel(const std::string& id, std::vector<QString>& tedsChannels)
{
    selectedChannelId_ = id;
    updateHardwareContext();
    calibrationReadback_.reset();
    const auto found = std::find_if(channels_.begin(), channels_.end(),
                                    [&](const ChannelDescriptor& channel) { return channel.id == id; });
    if (found == channels_.end())
        return;
    const ChannelDescriptor channel = *found;
    bool applied = false;
    if (channel.input == InputKind::bridge && engine_->dataSource().calibrationSource(id).supportsTeds())
        readConnectionTeds(channel, applied, tedsChannels);
    if (applied) {
        // The TEDS sensor's own file, under its serial.
        noteDamagedCalibrationFile(channel);
        return;
    }
    restoreConnectedChannel(channel);
}

void Controller::readConnectionTeds(const ChannelDescriptor& channel, bool& applied, std::vector<QString>& tedsChannels)
{
    const std::string& id = channel.id;
    // Read while the device was opened, beside the window.
    const auto reading = connectionTeds_.find(id);
    if (reading == connectionTeds_.end())
        return;
    const DeviceOpening::TedsReading read = std::move(reading->second);
    connectionTeds_.erase(reading);
    try {
        if (!read.readout)
            throw std::runtime_error(read.failure);
        const TedsReadout readout = *read.readout;
        tedsReadouts_[id] = readout;
        if (readout.present && readout.error == 0)
            tedsSignatures_[id] = QString::number(readout.serial) + QLatin1Char(':') +
                                  QString::fromStdString(tqx500::bytesToHex(readout.memory));
        else
            tedsSignatures_.erase(id);
        logEvent("teds_auto_read", {{QStringLiteral("channel"), q(id)},
                                    {QStringLiteral("status"), static_cast<int>(readout.error)},
                                    {QStringLiteral("serial"), QString::number(readout.serial)},
                                    {QStringLiteral("templateId"), static_cast<int>(readout.templateId)},
                                    {QStringLiteral("hasTemplate"), readout.bridge.has_value()},
                                    {QStringLiteral("rawBytes"), static_cast<qint64>(readout.memory.size())}});
        applied = applyConnectionTeds(id, readout);
    } catch (const std::exception& error) {
        logEvent("teds_auto_read_failed",
                 {{QStringLiteral("channel"), q(id)}, {QStringLiteral("error"), QString::fromUtf8(error.what())}});
        return;
    }
    if (applied)
        tedsChannels.push_back(q(id));
}

void Controller::announceDeviceChange(const std::vector<QString>& tedsChannels)
{
    for (const QString& id : tedsChannels)
        emit tedsApplied(id);
    emit channelsChanged();
    emit selectionChanged();
    emit updated();
    logEvent("device_connected", acquisitionDetails(snapshot_, channels_));
    QString text = uiText("已连接 ") + connectionLabel_ +
                   (multipleDevices_ ? uiText("。独立时钟，未硬件同步；开始预览时开启各设备激励，停止时全部关闭。")
                                     : uiText("。开始预览时开启激励，停止时关闭激励。"));
    if (!tedsChannels.empty())
        text += uiText("已自动读取 TEDS 并启用灵敏度换算。");
    emit message(text);
    connectionNotes_ << clearedTaresNote();
    tellConnectionNotes();
    retellFailureNamed();
}

// The notes are read whole and kept until seen, apart from the temporary
// connection notice they would be cut from.
void Controller::tellConnectionNotes()
{
    connectionNotes_.removeAll(QString());
    QString text;
    for (const QString& note : connectionNotes_) {
        // A note ending in a file's path gets its full stop here, so that the
        // next note does not read as part of the path.
        static const QString kSentenceEnds = QStringLiteral("。.！!？?");
        if (!text.isEmpty() && !kSentenceEnds.contains(text.back()))
            text += uiText("。");
        // Sentences of a language that parts them with a blank.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(' ')) && !text.endsWith(QChar(u'。')))
            text += QLatin1Char(' ');
        text += note;
    }
    connectionNotes_.clear();
    if (!text.isEmpty())
        emit lastingNotice(text);
}

} // namespace mirast::desktop
