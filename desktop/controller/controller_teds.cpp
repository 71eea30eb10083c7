#include "desktop/controller/channel_preferences.h"
#include "desktop/controller/hand_back.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/teds_hotplug_check.h"
#include "tqx500/device_link.h"
#include "tqx500/teds_codec.h"
#include "tqx500/transport.h"

#include <QSettings>

#include <cmath>

namespace mirast::desktop {
namespace {

const char* const kTedsReadWaiting = "正在读取 TEDS 电子铭牌，请等待完成。";
const char* const kTedsReadCut = "TEDS 电子铭牌读取已中断，读数未应用。";

QString tedsErrorText(std::uint8_t code)
{
    switch (code) {
    case 1: return uiText("1-Wire 通信失败");
    case 2: return uiText("未检测到 TEDS 芯片（可能未接传感器或传感器不带 TEDS）");
    case 3: return uiText("TEDS 存储区为空");
    case 4: return uiText("Basic TEDS 字段无效");
    case 5: return uiText("TEDS 厂商 ID 超出有效范围");
    case 6: return uiText("1-Wire ROM CRC8 校验失败");
    case 7: return uiText("不支持的 1-Wire 芯片类型");
    default: break;
    }
    return uiText("状态码 %1").arg(code);
}

bool readOk(const TedsReadout& readout) { return readout.present && readout.error == 0; }

QString signature(const TedsReadout& readout)
{
    return QString::number(readout.serial) + QLatin1Char(':') + QString::fromStdString(tqx500::bytesToHex(readout.memory));
}

// The serial, sensitivity, full scale and unit of an applied template, as
// the notices show them.
QString appliedNotice(const char* text, const TedsReadout& readout)
{
    const TedsBridgeTemplate& bridge = *readout.bridge;
    const SensorUnit* unit = sensorUnit(bridge.unitCode);
    const QString symbol =
        unit ? QString::fromUtf8(unit->symbol.data(), static_cast<qsizetype>(unit->symbol.size())) : QString();
    return uiText(text).arg(QString::number(readout.serial), QString::number(bridge.sensitivity, 'f', 4),
                            QString::number(bridge.fullScale, 'g', 6), symbol);
}

// The TEDS serial with the nameplate saved for that sensor, which stays in force.
QString savedNameplateNotice(const char* text, const TedsReadout& readout, const ChannelDescriptor& channel)
{
    const BridgeSensorSettings nameplate = channel.sensor.bridgeSettings.value_or(BridgeSensorSettings{});
    return uiText(text).arg(QString::number(readout.serial), QString::number(nameplate.sensitivityMvPerV, 'f', 4),
                            QString::number(nameplate.range, 'g', 6), QString::fromStdString(channel.sensor.unit));
}

std::optional<std::string> sensorName(const TedsReadout& readout)
{
    const TedsBridgeTemplate& bridge = *readout.bridge;
    if (!bridge.manufacturer.empty() && !bridge.modelText.empty())
        return bridge.manufacturer + " · " + bridge.modelText;
    if (!bridge.manufacturer.empty())
        return bridge.manufacturer;
    if (!bridge.modelText.empty())
        return bridge.modelText;
    const std::string_view maker = tqx500::tedsManufacturerName(readout.manufacturerId);
    if (maker != "Unknown")
        return std::string(maker) + " #" + std::to_string(readout.model);
    return std::nullopt;
}

} // namespace

// The device keeps no sensor name: a nameplate saved from a TEDS sensor
// comes back from it nameless. While that sensor, by its serial, is still
// the one on the channel, it keeps the maker and model its TEDS gave.
void Controller::nameTedsSensors(std::vector<ChannelDescriptor>& channels) const
{
    for (ChannelDescriptor& channel : channels) {
        const auto found = tedsReadouts_.find(channel.id);
        if (found == tedsReadouts_.end() || !tedsSignatures_.contains(channel.id) || !readOk(found->second) ||
            !found->second.bridge || channel.sensor.name != "手动配置传感器" ||
            channel.sensor.serial != std::to_string(found->second.serial))
            continue;
        if (const std::optional<std::string> name = sensorName(found->second))
            channel.sensor.name = *name;
    }
}

bool Controller::supportsTeds(const std::string& id) const
{
    const std::string& key = id.empty() ? selectedChannelId_ : id;
    const ChannelDescriptor* channel = findChannel(key);
    if (!hardwareMode_ || !engine_ || !channel || channel->simulated || channel->calculated)
        return false;
    return engine_->dataSource().calibrationSource(key).supportsTeds();
}

bool Controller::hasTedsOverride(const std::string& id) const
{
    if (!hardwareMode_ || !engine_)
        return false;
    return engine_->hasTedsBridgeOverride(id.empty() ? selectedChannelId_ : id);
}

std::optional<TedsReadout> Controller::tedsReadout(const std::string& id) const
{
    const auto found = tedsReadouts_.find(id.empty() ? selectedChannelId_ : id);
    if (found == tedsReadouts_.end())
        return std::nullopt;
    return found->second;
}

bool Controller::applyTedsReadoutToChannel(const std::string& id, const TedsReadout& readout)
{
    if (!readOk(readout) || !readout.bridge || !readout.bridge->decoded || !engine_ ||
        !sensorUnit(readout.bridge->unitCode))
        return false;
    const TedsBridgeTemplate& bridge = *readout.bridge;
    double range = bridge.fullScale;
    if (range >= 0.001)
        range = std::round(range * 1000.0) / 1000.0;
    std::optional<std::uint32_t> serial;
    if (readout.serial != 0)
        serial = readout.serial;
    engine_.exclusive().applyTedsBridgeSensor(id, {bridge.unitCode, bridge.sensitivity, range, true}, serial,
                                              sensorName(readout));
    std::string category = bridge.typeText;
    if (!isKnownPhysicalQuantityCategory(category))
        category = physicalQuantityCategoryForUnit(sensorUnit(bridge.unitCode)->symbol);
    if (!category.empty())
        QSettings().setValue(channelPreferenceKey("channelQuantities", id),
                             physicalQuantityJson({category, std::string(), false}).toVariantMap());
    return true;
}

void Controller::logTedsReadout(const char* event, const std::string& id, const TedsReadout& readout)
{
    logEvent(event, {{QStringLiteral("channel"), QString::fromStdString(id)},
                     {QStringLiteral("status"), static_cast<int>(readout.error)},
                     {QStringLiteral("serial"), QString::number(readout.serial)},
                     {QStringLiteral("templateId"), static_cast<int>(readout.templateId)},
                     {QStringLiteral("hasTemplate"), readout.bridge.has_value() && readout.bridge->decoded},
                     {QStringLiteral("rawBytes"), static_cast<qint64>(readout.memory.size())}});
}

bool Controller::beginReadTeds()
{
    return reportFailures([&] {
        if (pendingTedsRead_)
            throw std::logic_error(uiString(kTedsReadWaiting));
        refuseDuringDeviceWrite();
        if (!canConfigure())
            throw std::logic_error(uiString("请先停止采集，再读取 TEDS 电子铭牌。"));
        if (!supportsTeds(selectedChannelId_))
            throw std::logic_error(uiString("当前通道不支持读取 TEDS 电子铭牌。"));
        startTedsRead();
    });
}

bool Controller::readTeds()
{
    if (!beginReadTeds() || !pendingTedsRead_)
        return false;
    const std::uint64_t number = pendingTedsRead_->number;
    engine_.waitForJob();
    return finishTedsRead(number);
}

// A device that answers late or not at all holds only the read's thread; the
// window shows the wait and refuses what would reach the devices meanwhile.
void Controller::startTedsRead()
{
    PendingTedsRead read;
    read.number = ++tedsReads_;
    read.channelId = selectedChannelId_;
    read.answer = std::make_shared<TedsReadAnswer>();
    read.answer->storedWanted = hardwareMode_ && !portableCalibrationSupported(read.channelId);
    const std::uint64_t number = read.number;
    engine_.beginJob(
        [answer = read.answer, id = read.channelId](AcquisitionEngine& engine) {
            try {
                answer->readout = engine.readTeds(id);
            } catch (...) {
                answer->failure = std::current_exception();
                return;
            }
            if (!answer->storedWanted)
                return;
            try {
                answer->stored = engine.readStoredCalibration(id);
            } catch (...) {
                answer->storedFailure = std::current_exception();
            }
        },
        [this, number] { handBack(this, [this, number] { finishTedsRead(number); }); });
    pendingTedsRead_ = std::move(read);
    emit deviceRequestChanged();
}

bool Controller::finishTedsRead(std::uint64_t number)
{
    if (!pendingTedsRead_ || pendingTedsRead_->number != number)
        return false;
    PendingTedsRead read = std::move(*pendingTedsRead_);
    pendingTedsRead_.reset();
    // Anything that took the devices from the read abandoned it: what it
    // read may no longer hold.
    const bool cutOff = !engine_.jobRunning() || engine_.jobAbandoned() || !findChannel(read.channelId);
    engine_.endJob();
    bool applied = false;
    if (cutOff) {
        emit message(uiText(kTedsReadCut));
    } else {
        reportFailures([&] {
            if (read.answer->failure)
                std::rethrow_exception(read.answer->failure);
            if (read.answer->storedWanted)
                keepStoredTable(read.channelId, read.answer->stored, read.answer->storedFailure);
            // The read belongs to the channel it was asked for, also when
            // another one has been selected meanwhile; that one stays selected.
            const std::string remembered = selectedChannelId_;
            std::optional<LoadingCalibrationReadback> rememberedReadback = calibrationReadback_;
            const bool elsewhere = remembered != read.channelId;
            if (elsewhere) {
                selectedChannelId_ = read.channelId;
                updateHardwareContext();
            }
            tedsAnswerApplied_ = read.answer.get();
            tedsAnswerChannel_ = read.channelId;
            const auto reselect = [&] {
                tedsAnswerApplied_ = nullptr;
                if (!elsewhere || !findChannel(remembered))
                    return;
                selectedChannelId_ = remembered;
                updateHardwareContext();
                calibrationReadback_ = std::move(rememberedReadback);
                reloadChannels();
                emit channelsChanged();
            };
            try {
                applied = applyTedsRead(read.channelId, read.answer->readout);
            } catch (...) {
                reselect();
                throw;
            }
            reselect();
        });
    }
    emit deviceRequestChanged();
    makeUpTedsHotplug();
    return applied;
}

void Controller::abandonTedsRead()
{
    if (!pendingTedsRead_)
        return;
    pendingTedsRead_.reset();
    engine_.endJob();
    emit message(uiText(kTedsReadCut));
    emit deviceRequestChanged();
}

StoredCalibration Controller::readStoredCalibration(const std::string& id)
{
    if (tedsAnswerApplied_ && tedsAnswerApplied_->storedWanted && tedsAnswerChannel_ == id) {
        if (tedsAnswerApplied_->storedFailure)
            std::rethrow_exception(tedsAnswerApplied_->storedFailure);
        return tedsAnswerApplied_->stored;
    }
    // A device joins with its table read, or with an image that answers for
    // it. Once a write has dropped what this connection knew of the image,
    // what the device holds is unknown until it is read again: the table says
    // nothing of it, and the device is not asked from the window's thread.
    const char* const unread = "采集器中的标定尚未读回核对；采集器重新接入后将读回核对。";
    takeTableRereading();
    for (HardwareContext& context : hardwareContexts_) {
        if (!context.storedTable || context.storedTable->channelId != id)
            continue;
        if (context.portableImageUnread)
            throw std::runtime_error(uiString(unread));
        if (context.storedTable->failure) {
            // A read the device left unanswered is not repeated as if it were fresh.
            try {
                std::rethrow_exception(context.storedTable->failure);
            } catch (const tqx500::DeviceRefusal&) {
                throw;
            } catch (...) {
                context.storedTableUnreadTold = true;
                throw std::runtime_error(uiString("采集器中保存的标定点表尚未读出；下次对此采集器进行操作时将再次读取。"));
            }
        }
        return context.storedTable->table;
    }
    if (hardwareMode_)
        throw std::runtime_error(uiString(unread));
    return engine_.exclusive().readStoredCalibration(id);
}

void Controller::keepStoredTable(const std::string& id, const StoredCalibration& table, std::exception_ptr failure)
{
    const ChannelDescriptor* channel = findChannel(id);
    if (!channel)
        return;
    for (HardwareContext& context : hardwareContexts_)
        if (context.deviceId == channel->deviceId)
            context.storedTable = DeviceOpening::StoredTableReading{id, table, std::move(failure)};
}

bool Controller::applyTedsRead(const std::string& id, const TedsReadout& readout)
{
    tedsReadouts_[id] = readout;
    if (readOk(readout))
        tedsSignatures_[id] = signature(readout);
    else
        tedsSignatures_.erase(id);
    logTedsReadout("teds_read", id, readout);
    if (readOk(readout)) {
        if (applyTedsReadoutToChannel(id, readout)) {
            calibrationReadback_.reset();
            reloadChannels();
            // As at connection and in the hot-plug check, a multipoint
            // calibration in force stays so; the TEDS fills the nameplate.
            const bool calibrated = reinstallStoredCalibration(id);
            reloadChannels();
            emit tedsApplied(QString::fromStdString(id));
            emit channelsChanged();
            poll();
            emit message(appliedNotice(
                calibrated ? "已读取 TEDS（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动填充铭牌参数；多点标定仍在使用。"
                           : "已读取 TEDS（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动填充并启用灵敏度换算。",
                readout));
            if (const ChannelDescriptor* channel = selectedChannel(); channel && !calibrated)
                reportCalibrationFileProblem(channel->deviceId, id);
            settleUnverifiedSave(id, false);
            tellConnectionNotes();
            return true;
        }
        const ChannelDescriptor* channel = selectedChannel();
        const std::string held = channel ? channel->sensor.serial : std::string();
        const std::string read = std::to_string(readout.serial);
        if (held.empty() || held == "unknown" || held == read)
            emit message(uiText("已读取 TEDS 电子铭牌（SN %1）。").arg(QString::fromStdString(read)));
        else
            emit message(uiText("已读取 TEDS（SN %1），与设备当前保存的传感器 SN（%2）不一致，请核对传感器。")
                             .arg(QString::fromStdString(read), QString::fromStdString(held)));
        emit updated();
        return true;
    }
    const QString reason = tedsErrorText(readout.error);
    if (engine_.exclusive().clearTedsBridgeSensor(id)) {
        calibrationReadback_.reset();
        reloadChannels();
        if (const ChannelDescriptor* channel = selectedChannel(); channel && channel->input == InputKind::bridge)
            restoreCalibration(false);
        reloadChannels();
        emit tedsApplied(QString::fromStdString(id));
        emit channelsChanged();
        poll();
        emit message(uiText("未读到有效 TEDS（%1），已恢复设备原有传感器参数。").arg(reason));
    } else {
        emit message(uiText("未读到有效 TEDS：%1。").arg(reason));
    }
    emit updated();
    return false;
}

bool Controller::clearTedsOverride()
{
    if (pendingTedsRead_) {
        fail(std::logic_error(uiString(kTedsReadWaiting)));
        return false;
    }
    if (!canConfigure()) {
        fail(std::logic_error(uiString("请先停止采集，再恢复设备传感器参数。")));
        return false;
    }
    bool cleared = false;
    reportFailures([&] {
        if (!engine_ || !engine_.exclusive().clearTedsBridgeSensor(selectedChannelId_))
            return;
        const std::string id = selectedChannelId_;
        tedsReadouts_.erase(id);
        calibrationReadback_.reset();
        reloadChannels();
        if (const ChannelDescriptor* channel = selectedChannel(); channel && channel->input == InputKind::bridge)
            restoreCalibration(false);
        reloadChannels();
        emit tedsApplied(QString::fromStdString(id));
        emit channelsChanged();
        poll();
        emit message(uiText("已清除 TEDS 临时参数并恢复设备原有传感器参数。"));
        cleared = true;
    });
    return cleared;
}

bool Controller::hotplugCandidate(const ChannelDescriptor& channel) const
{
    return !channel.calculated && channel.input == InputKind::bridge &&
           engine_->dataSource().calibrationSource(channel.id).supportsTeds();
}

bool Controller::tedsHotplugCheckRunning() const { return engine_.checkRunning(); }

// A device that stops answering holds each read for its full time-out, so
// the reads run on a thread of their own and only their result comes back
// here. The reads also find a device's line lost while nothing else talks to
// it, so the check runs at its period whatever the port scans do; a tick that
// meets a check still reading, or a change waiting for its devices, is made
// up as soon as that has ended.
void Controller::pollTedsHotplug()
{
    tedsHotplugOwed_ = false;
    if (!hardwareMode_ || !engine_)
        return;
    if (engine_.checkRunning() || engine_.jobRunning() || connectionChange_) {
        tedsHotplugOwed_ = true;
        return;
    }
    if (!canConfigure())
        return;
    std::vector<std::string> candidates;
    for (const ChannelDescriptor& channel : channels_)
        if (hotplugCandidate(channel))
            candidates.push_back(channel.id);
    if (candidates.empty())
        return;
    try {
        engine_.beginCheck(std::move(candidates), [this](std::uint64_t check) {
            handBack(this, [this, check] { finishTedsHotplug(check); });
        });
    } catch (const std::exception&) {
        // No thread to read on now; the next tick tries again.
    }
}

void Controller::makeUpTedsHotplug()
{
    if (tedsHotplugOwed_)
        pollTedsHotplug();
}

void Controller::finishTedsHotplug(std::uint64_t check)
{
    if (const std::optional<std::vector<EngineGate::Reading>> readings = engine_.takeReadings(check))
        applyTedsHotplug(*readings);
    makeUpTedsHotplug();
}

void Controller::applyTedsHotplug(const std::vector<EngineGate::Reading>& readings)
{
    if (!hardwareMode_ || !engine_ || !canConfigure())
        return;
    const std::string remembered = selectedChannelId_;
    // Applying a sensor selects its channel for a while and leaves that
    // channel's recalled calibration behind; the selected channel gets its own
    // back, or the one reinstalled when its own sensor was applied.
    std::optional<LoadingCalibrationReadback> rememberedReadback = calibrationReadback_;
    QString notice;
    bool applied = false;
    for (const EngineGate::Reading& reading : readings) {
        // A sensor that could not be read is tried again on the next tick.
        if (!reading.readout)
            continue;
        bool appliedHere = false;
        try {
            appliedHere = hotplugChannel(reading.channelId, *reading.readout, notice);
        } catch (const std::exception&) {
            // A sensor that cannot be applied now is tried again on the next tick.
        }
        if (appliedHere && reading.channelId == remembered)
            rememberedReadback = calibrationReadback_;
        applied = applied || appliedHere;
    }
    if (!applied)
        return;
    if (!remembered.empty() && findChannel(remembered)) {
        selectedChannelId_ = remembered;
        updateHardwareContext();
        calibrationReadback_ = std::move(rememberedReadback);
    }
    // A stored calibration reinstalled after the last reload must reach the
    // channel list, or views and tare would work from the template's scale.
    reloadChannels();
    emit channelsChanged();
    poll();
    emit message(notice);
    tellConnectionNotes();
}

bool Controller::hotplugChannel(const std::string& id, const TedsReadout& readout, QString& notice)
{
    if (!readOk(readout)) {
        tedsSignatures_.erase(id);
        return false;
    }
    const QString seen = signature(readout);
    const auto known = tedsSignatures_.find(id);
    if (known != tedsSignatures_.end() && known->second == seen)
        return false;
    tedsSignatures_[id] = seen;
    tedsReadouts_[id] = readout;
    logTedsReadout("teds_hotplug_read", id, readout);
    if (keepSavedNameplate(id, readout)) {
        emit tedsApplied(QString::fromStdString(id));
        if (const ChannelDescriptor* channel = findChannel(id))
            notice = savedNameplateNotice(
                "检测到 TEDS 传感器接入（SN %1），采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %2 mV/V，量程 %3 %4），未启用 TEDS 参数。",
                readout, *channel);
        settleUnverifiedSave(id, false);
        return true;
    }
    if (!applyTedsReadoutToChannel(id, readout))
        return false;
    selectedChannelId_ = id;
    updateHardwareContext();
    calibrationReadback_.reset();
    reloadChannels();
    if (const bool calibrated = reinstallStoredCalibration(id); !calibrated && selectedChannel())
        reportCalibrationFileProblem(selectedChannel()->deviceId, id);
    emit tedsApplied(QString::fromStdString(id));
    notice = appliedNotice("检测到 TEDS 传感器接入（SN %1，灵敏度 %2 mV/V，量程 %3 %4），已自动读取并应用。", readout);
    settleUnverifiedSave(id, false);
    return true;
}

// A nameplate the device holds for this very sensor (the serial its TEDS
// carries), saved by the user or set at the factory, outranks the template
// the sensor brings; a sensor not seen before, or 读取 TEDS, links the template.
bool Controller::savedNameplateFor(const std::string& id, const TedsReadout& readout) const
{
    if (!readOk(readout) || readout.serial == 0 || !engine_)
        return false;
    for (const ChannelDescriptor& held : engine_->dataSource().channels())
        if (held.id == id)
            return held.input == InputKind::bridge && held.sensor.bridgeSettings && held.sensor.bridgeSettings->valid &&
                   held.sensor.serial == std::to_string(readout.serial);
    return false;
}

// Puts the saved nameplate back in force where another sensor's template
// took its place; true when the saved nameplate holds.
bool Controller::keepSavedNameplate(const std::string& id, const TedsReadout& readout)
{
    if (!savedNameplateFor(id, readout))
        return false;
    selectedChannelId_ = id;
    updateHardwareContext();
    if (engine_.exclusive().clearTedsBridgeSensor(id)) {
        calibrationReadback_.reset();
        reloadChannels();
        restoreCalibration(false);
    }
    reloadChannels();
    return true;
}

bool Controller::reinstallStoredCalibration(const std::string& id)
{
    try {
        // A damaged file is never laid on the channel; the caller tells it.
        if (const ChannelDescriptor* channel = selectedChannel(); channel && noteDamagedCalibrationFile(*channel))
            return false;
        const QJsonObject profile = readCalibrationProfile();
        if (profile.isEmpty() || !calibrationEnabled(profile))
            return false;
        LoadingCalibrationReadback readback = readLoadingData(profile);
        if (!readback.canEnable)
            return false;
        engine_.exclusive().setScale(id, readbackLoadingScale(readback), readback.unit.toStdString());
        calibrationReadback_ = std::move(readback);
        return true;
    } catch (const std::exception&) {
        // The sensitivity scaling of the template stays in force.
    }
    return false;
}

} // namespace mirast::desktop
