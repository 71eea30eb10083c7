#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/channel_preferences.h"
#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"
#include "desktop/foundation/i18n.h"

#include "core/scale_model.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <limits>
#include <string>

#include <utility>

namespace mirast::desktop {
namespace {

bool idleRefusal(bool idle, const char* text)
{
    if (!idle)
        throw std::logic_error(uiString(text));
    return true;
}

// The serial text a simulated sensor carries once `serial` is applied.
std::string simulatedSerialText(const ChannelDescriptor& channel, std::optional<std::uint32_t> serial)
{
    if (!serial)
        return channel.sensor.serial;
    return *serial == 0 ? std::string("unknown") : std::to_string(*serial);
}

// Puts a file back as it was before a write that the step after it undoes:
// its former bytes, or no file.
struct StoredFileUndo {
    QString path;
    std::optional<QByteArray> former;

    void undo() const
    {
        try {
            if (!former) {
                QFile::remove(path);
                return;
            }
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write(*former) == former->size() && file.flush())
                file.commit();
        } catch (const std::exception&) {
            // The failure that led here is the one the user hears of.
        }
    }
};

StoredFileUndo storeSimulatedNameplate(const ChannelDescriptor& channel, const BridgeSensorSettings& settings,
                                       std::optional<std::uint32_t> serial)
{
    // What the simulator itself would refuse is refused before anything is written.
    if (channel.input != InputKind::bridge)
        throw std::invalid_argument(uiString("请选择桥式通道"));
    validateSensorSettings(settings);
    ChannelDescriptor after = channel;
    after.sensor.serial = simulatedSerialText(channel, serial);
    after.sensor.bridgeSettings = settings;
    StoredFileUndo undo{calibrationFile(after, QStringLiteral(".sim-bridge-nameplate.json")), std::nullopt};
    if (QFile file(undo.path); QFileInfo(undo.path).isFile() && file.open(QIODevice::ReadOnly))
        undo.former = file.readAll();
    QJsonObject object = voltageNameplateJson({settings.sensitivityMvPerV, 0.0, settings.unitCode, settings.range});
    object[QStringLiteral("serial")] = QString::fromStdString(after.sensor.serial);
    writeJson(undo.path, object);
    return undo;
}

// The serial a channel shows, as the device stores it; none when the text
// is no such number.
std::optional<std::uint32_t> shownSerial(const ChannelDescriptor& channel)
{
    const std::string& text = channel.sensor.serial;
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

const ChannelDescriptor* Controller::findChannel(const std::string& id) const
{
    for (const ChannelDescriptor& channel : channels_)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

// The channels were read back from the device, the source's scales with
// them; what this computer keeps is laid on them again.
void Controller::restoreScalesAfterConfiguration()
{
    reloadChannels();
    if (const ChannelDescriptor* channel = selectedChannel()) {
        const ChannelDescriptor changed = *channel;
        if (changed.input == InputKind::bridge)
            restoreCalibration(false);
        else
            restoreGroupVoltageScales(changed);
        restoreGroupBridgeCalibrations(changed);
    }
}

bool Controller::applySettings(const InputSettings& settings)
{
    if (!beginApplySettings(settings))
        return false;
    const std::uint64_t number = pendingConfiguration_->number;
    if (engine_.jobIs(pendingConfiguration_->job))
        engine_.waitForJob();
    return finishApplySettings(number);
}

bool Controller::beginApplySettings(const InputSettings& settings)
{
    try {
        const ChannelDescriptor* selected = selectedChannel();
        if (selected && selected->calculated)
            throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
        idleRefusal(canConfigure(), "请先停止采集");
    } catch (const std::exception& error) {
        reloadChannels();
        emit channelsChanged();
        fail(error);
        return false;
    }
    PendingConfiguration configuration;
    configuration.number = ++configurations_;
    configuration.failure = std::make_shared<std::exception_ptr>();
    pendingConfiguration_ = configuration;
    const std::uint64_t number = configuration.number;
    // The device is set and read back on a thread of its own; the channel
    // page shows the wait and takes no other change meanwhile (canConfigure).
    pendingConfiguration_->job = engine_.beginJob(
        [id = selectedChannelId_, settings, failure = configuration.failure](AcquisitionEngine& engine) {
            try {
                engine.configure(id, settings);
            } catch (...) {
                *failure = std::current_exception();
            }
        },
        [this, number] { handBack(this, [this, number] { finishApplySettings(number); }); });
    emit updated();
    return true;
}

bool Controller::finishApplySettings(std::uint64_t number)
{
    if (!pendingConfiguration_ || pendingConfiguration_->number != number)
        return false;
    const PendingConfiguration configuration = *pendingConfiguration_;
    pendingConfiguration_.reset();
    if (engine_.jobIs(configuration.job))
        engine_.endJob();
    bool applied = false;
    try {
        // A refused change is read back from the device as well.
        restoreScalesAfterConfiguration();
        reloadChannels();
        emit channelsChanged();
        if (*configuration.failure)
            std::rethrow_exception(*configuration.failure);
        emit message(hardwareMode_ ? uiText("TQX500 配置已应用并从设备读回") : uiText("模拟器配置已应用并读回"));
        logEvent("input_configuration_applied", acquisitionDetails(snapshot_, channels_));
        applied = true;
    } catch (const std::exception& error) {
        fail(error);
    } catch (...) {
        fail(std::runtime_error(kUnexpectedFailure));
    }
    emit inputConfigurationFinished(applied);
    makeUpTedsHotplug();
    poll();
    return applied;
}

// Other inputs of the converter group changed with it; those scaled by their
// plain input voltage follow the new settings.
void Controller::restoreGroupVoltageScales(const ChannelDescriptor& selected)
{
    const std::vector<ChannelDescriptor> group = channels_;
    for (const ChannelDescriptor& channel : group) {
        const bool plainVoltage = channel.input == InputKind::iepe || !channel.sensor.voltageNameplate;
        if (channel.groupId == selected.groupId && channel.input != InputKind::bridge && !channel.calculated &&
            plainVoltage && channel.scale.points.empty())
            restoreVoltageScale(channel);
    }
}

// The other bridges of the converter group came back with the source's
// nameplate scale; an enabled loading calibration is laid back on them.
void Controller::restoreGroupBridgeCalibrations(const ChannelDescriptor& selected)
{
    const std::vector<ChannelDescriptor> group = channels_;
    for (const ChannelDescriptor& channel : group) {
        if (channel.id != selected.id && !selected.groupId.empty() && channel.groupId == selected.groupId &&
            channel.input == InputKind::bridge && !channel.calculated && channel.scale.points.empty())
            restoreBridgeCalibration(channel.id);
    }
}

// restoreCalibration works on the selected channel; for another bridge it is
// selected for the restore only, and the selection and the readback the
// calibration panel shows stay as they were.
void Controller::restoreBridgeCalibration(const std::string& id)
{
    if (id == selectedChannelId_) {
        restoreCalibration(false);
        return;
    }
    const std::string selected = std::exchange(selectedChannelId_, id);
    std::optional<LoadingCalibrationReadback> readback = calibrationReadback_;
    restoreCalibration(false);
    selectedChannelId_ = selected;
    calibrationReadback_ = std::move(readback);
}

bool Controller::applyInputKind(const std::string& id, InputKind kind, std::optional<double> range)
{
    switch (kind) {
    case InputKind::engineering:
        return false;
    case InputKind::voltage:
        return applyMeasurementType(id, MeasurementType::voltage, range);
    case InputKind::iepe:
        return applyMeasurementType(id, MeasurementType::iepe, range);
    case InputKind::bridge:
        break;
    }
    return applyMeasurementType(id, MeasurementType::bridge, range);
}

bool Controller::applyMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range)
{
    bool applied = false;
    reportFailures([&] { applyMeasurementTypeUnchecked(id, type, range, applied); });
    return applied;
}

void Controller::applyMeasurementTypeUnchecked(const std::string& id, MeasurementType type,
                                               std::optional<double> range, bool& applied)
{
    idleRefusal(canConfigure(), "请先停止采集和记录");
    if (const ChannelDescriptor* channel = findChannel(id)) {
        const bool sameRange = !range || (channel->voltageLimit && *channel->voltageLimit == *range);
        if (currentMeasurementType(*channel) == type && sameRange) {
            applied = true;
            return;
        }
    }
    engine_.exclusive().configureMeasurementType(id, type, range);
    reloadChannels();
    if (id == selectedChannelId_)
        calibrationReadback_.reset();
    const ChannelDescriptor* channel = findChannel(id);
    if (!channel)
        throw std::runtime_error("Input channel missing after mode change");
    if (type == MeasurementType::bridge) {
        restoreSimulatedBridgeNameplate(*channel);
        reloadChannels();
        restoreBridgeCalibration(id);
    } else {
        restoreVoltageScale(*channel);
    }
    reloadChannels();
    emit channelsChanged();
    poll();
    applied = true;
}

bool Controller::applyBridgeInput(const std::string& id, BridgeType type)
{
    return reportFailures([&] {
        idleRefusal(canConfigure(), "请先停止采集和记录");
        const ChannelDescriptor* channel = findChannel(id);
        const bool changed = channel && channel->bridgeType != type;
        engine_.exclusive().configureBridgeInput(id, type);
        reloadChannels();
        if (changed) {
            selectedChannelId_ = id;
            calibrationReadback_.reset();
            restoreCalibration(false);
            reloadChannels();
        }
        emit channelsChanged();
        poll();
    });
}

bool Controller::applyBridgeExcitation(const std::string& id, double volts)
{
    return reportFailures([&] {
        idleRefusal(canConfigure(), "请先停止采集和记录");
        engine_.exclusive().configureBridgeExcitation(id, volts);
        reloadChannels();
        emit channelsChanged();
        poll();
    });
}

bool Controller::applySensorSettings(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial)
{
    try {
        applySensorSettingsUnchecked(settings, serial);
        return true;
    } catch (const std::exception& error) {
        reloadChannels();
        emit channelsChanged();
        fail(error);
    }
    return false;
}

void Controller::applySensorSettingsUnchecked(const BridgeSensorSettings& settings,
                                              std::optional<std::uint32_t> serial)
{
    const ChannelDescriptor* selected = selectedChannel();
    if (selected && selected->calculated)
        throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
    idleRefusal(canConfigure(), "请先停止采集并等待记录结束");
    const std::optional<ChannelDescriptor> before = selected ? std::optional(*selected) : std::nullopt;
    // A TEDS sensor's serial is the one the form shows; saving its nameplate
    // must not put the device's older serial back in its place.
    if (!serial && before && hasTedsOverride(before->id))
        serial = shownSerial(*before);
    // The simulator keeps its nameplate in a file: the channel takes the new
    // values only once they are stored, so a refused write changes nothing.
    std::optional<StoredFileUndo> stored;
    if (before && before->simulated)
        stored = storeSimulatedNameplate(*before, settings, serial);
    try {
        engine_.exclusive().configureSensor(selectedChannelId_, settings, serial);
    } catch (...) {
        if (stored)
            stored->undo();
        throw;
    }
    if (before) {
        const std::optional<BridgeSensorSettings>& old = before->sensor.bridgeSettings;
        const bool serialOnly = serial && old && old->unitCode == settings.unitCode &&
                                old->sensitivityMvPerV == settings.sensitivityMvPerV &&
                                old->range == settings.range && old->valid == settings.valid;
        if (!serialOnly) {
            rememberNameplateUnit(*before);
            // The new unit counts too: a quantity content with the old unit
            // may not be with the new one, and would then show its own.
            ChannelDescriptor after = *before;
            after.sensor.bridgeSettings = settings;
            rememberNameplateUnit(after);
        }
    }
    calibrationReadback_.reset();
    reloadChannels();
    if (const ChannelDescriptor* channel = selectedChannel(); channel && channel->simulated)
        // The simulator starts every sensor with its default serial, and the
        // sensor's files are found by its serial.
        QSettings().setValue(channelPreferenceKey("simulatedSensorSerials", channel->id),
                             QString::fromStdString(channel->sensor.serial));
    restoreCalibration(false);
    reloadChannels();
    emit channelsChanged();
    if (!hardwareMode_)
        emit message(uiText("模拟通道传感器参数已更新"));
    else if (serial)
        emit message(uiText("传感器 SN 与铭牌参数已保存至设备并读回"));
    else
        emit message(uiText("传感器单位、灵敏度和量程已保存至设备并读回"));
    poll();
}

bool Controller::setSimulatedVoltage(double volts)
{
    return reportFailures([&] {
        if (!simulator_ || snapshot_.captureActive)
            throw std::logic_error(uiString("模拟电压只可在未采点时调整"));
        simulator_->setVoltage(selectedChannelId_, volts);
    });
}

bool Controller::setSimulatedIepeRms(double rms, double hz)
{
    return reportFailures([&] {
        if (!simulator_ || snapshot_.captureActive)
            throw std::logic_error(uiString("模拟电压只可在未采点时调整"));
        simulator_->setIepeRms(selectedChannelId_, rms, hz);
    });
}

std::optional<double> Controller::simulatedVoltage() const
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!simulator_ || !channel || channel->input != InputKind::voltage)
        return std::nullopt;
    return simulator_->voltage(channel->id);
}

std::optional<double> Controller::simulatedIepeRms() const
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!simulator_ || !channel || channel->input != InputKind::iepe)
        return std::nullopt;
    return simulator_->iepeRms(channel->id).value_or(0.0);
}

} // namespace mirast::desktop
