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

// On the job's thread, before anything goes out.
void keepNote(NameplateNote& note)
{
    if (note.path.isEmpty())
        return;
    try {
        writeJson(note.path, note.contents);
    } catch (const std::exception& error) {
        note.failure = error.what();
    }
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

bool Controller::applySensorSettings(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial)
{
    if (!beginApplySensorSettings(settings, serial))
        return false;
    if (!pendingNameplate_)
        return true;
    const std::uint64_t number = pendingNameplate_->number;
    if (engine_.jobIs(pendingNameplate_->job))
        engine_.waitForJob();
    return finishApplySensorSettings(number);
}

bool Controller::beginApplySensorSettings(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial)
{
    NameplateSave save;
    try {
        save = nameplateSave(settings, serial);
        if (!hardwareMode_ || !save.before || save.before->simulated) {
            saveNameplateHere(save);
            return true;
        }
        // Values no device takes are refused at once, before any request.
        validateSensorSettings(save.settings);
    } catch (const std::exception& error) {
        reloadChannels();
        emit channelsChanged();
        fail(error);
        return false;
    }
    startNameplateSave(std::move(save));
    return true;
}

Controller::NameplateSave Controller::nameplateSave(const BridgeSensorSettings& settings,
                                                    std::optional<std::uint32_t> serial) const
{
    const ChannelDescriptor* selected = selectedChannel();
    if (selected && selected->calculated)
        throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
    refuseDuringDeviceWrite();
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集并等待记录结束"));
    NameplateSave save;
    save.channelId = selectedChannelId_;
    save.before = selected ? std::optional(*selected) : std::nullopt;
    save.settings = settings;
    save.serial = serial;
    // A TEDS sensor's serial is the one the form shows; saving its nameplate
    // must not put the device's older serial back in its place.
    if (!save.serial && save.before && hasTedsOverride(save.before->id))
        save.serial = shownSerial(*save.before);
    return save;
}

// The simulator keeps its nameplate in a file: the channel takes the new
// values only once they are stored, so a refused write changes nothing.
void Controller::saveNameplateHere(const NameplateSave& save)
{
    std::optional<StoredFileUndo> stored;
    if (save.before && save.before->simulated)
        stored = storeSimulatedNameplate(*save.before, save.settings, save.serial);
    try {
        engine_.exclusive().configureSensor(save.channelId, save.settings, save.serial);
    } catch (...) {
        if (stored)
            stored->undo();
        throw;
    }
    completeNameplateSave(save);
}

// The device is written and read back on a thread of its own; the pages
// show the wait and take no other change meanwhile (canConfigure).
void Controller::startNameplateSave(NameplateSave save)
{
    PendingNameplate pending;
    pending.number = ++nameplateSaves_;
    pending.answer = std::make_shared<NameplateWriteAnswer>();
    pending.note = std::make_shared<NameplateNote>();
    pending.earlier = noteNameplateBeforeWrite(save, *pending.note);
    const HardwareContext* context = save.before ? contextOf(save.before->deviceId) : nullptr;
    const std::shared_ptr<std::atomic<bool>> lineLost =
        context ? context->lineLost : std::make_shared<std::atomic<bool>>(true);
    const std::uint64_t number = pending.number;
    pending.job = engine_.beginJob(
        withTableRereading([id = save.channelId, settings = save.settings, serial = save.serial,
                            answer = pending.answer, note = pending.note, lineLost](AcquisitionEngine& engine) {
            keepNote(*note);
            *answer = writeNameplate(engine, id, settings, serial, *lineLost);
        }),
        [this, number] { handBack(this, [this, number] { finishApplySensorSettings(number); }); });
    pending.save = std::move(save);
    pendingNameplate_ = std::move(pending);
    emit deviceRequestChanged();
    emit updated();
}

bool Controller::finishApplySensorSettings(std::uint64_t number)
{
    if (!pendingNameplate_ || pendingNameplate_->number != number)
        return false;
    const PendingNameplate pending = std::move(*pendingNameplate_);
    pendingNameplate_.reset();
    // A connection change takes the devices from a job still running.
    const bool cutOff = !engine_.jobIs(pending.job) || engine_.jobAbandoned();
    if (engine_.jobIs(pending.job))
        engine_.endJob();
    if (!pending.note->failure.empty())
        // Kept for this run only; a failed write is told by itself.
        logEvent("nameplate_unverified_unsaved",
                 {{QStringLiteral("reason"), QString::fromStdString(pending.note->failure)}});
    bool saved = false;
    try {
        applyNameplateWrite(pending, cutOff);
        saved = true;
    } catch (const std::exception& error) {
        reloadChannels();
        emit channelsChanged();
        fail(error);
    } catch (...) {
        fail(std::runtime_error(kUnexpectedFailure));
    }
    emit deviceRequestChanged();
    emit nameplateSaveFinished(saved);
    makeUpTedsHotplug();
    return saved;
}

// What follows the device's or the simulator's acceptance: the units
// remembered, the channel's calibration laid on again, the outcome told.
// The channel saved may no longer be the one selected.
void Controller::completeNameplateSave(const NameplateSave& save)
{
    const std::optional<ChannelDescriptor>& before = save.before;
    const BridgeSensorSettings& settings = save.settings;
    const std::optional<std::uint32_t>& serial = save.serial;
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
    if (save.channelId == selectedChannelId_)
        calibrationReadback_.reset();
    reloadChannels();
    if (const ChannelDescriptor* channel = findChannel(save.channelId); channel && channel->simulated)
        // The simulator starts every sensor with its default serial, and the
        // sensor's files are found by its serial.
        QSettings().setValue(channelPreferenceKey("simulatedSensorSerials", channel->id),
                             QString::fromStdString(channel->sensor.serial));
    restoreBridgeCalibration(save.channelId);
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

} // namespace mirast::desktop
