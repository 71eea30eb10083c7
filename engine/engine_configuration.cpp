// Channel and device configuration of AcquisitionEngine. The source keeps
// what the device holds; the engine keeps what only it knows (user scales,
// voltage-sensor choices, bridge completion, TEDS overrides) and carries it
// over every time it takes a fresh channel list from the source.

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "core/source_group.h"
#include "engine/acquisition_engine.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace mirast {

namespace {

constexpr const char* kVoltageSignalName = "电压信号";
constexpr const char* kTedsRevision = "teds-template33-v1";
constexpr const char* kTedsDefaultName = "TEDS 电子铭牌";
constexpr const char* kStopAcquisitionAndRecording = "请先停止采集和记录";
constexpr const char* kStopBeforeSaving = "请先停止采集再保存标定";
constexpr const char* kStopBeforeReading = "请先停止采集再读取标定";

bool isPhysical(const ChannelDescriptor& channel) { return !channel.calculated || channel.deviceCalculated; }

// Returns null when the id is absent. The pointer leads into the list itself, so it must not be
// used after the list is reassigned or moved from.
const ChannelDescriptor* find(const ChannelList& list, const std::string& id)
{
    const auto found = std::find_if(list.begin(), list.end(), [&](const ChannelDescriptor& c) { return c.id == id; });
    return found == list.end() ? nullptr : &*found;
}

// The id must be in the list, as the result is dereferenced unchecked; callers look the id up
// first. The cast is allowed because the list passed in is not const.
ChannelDescriptor& findIn(ChannelList& list, const std::string& id)
{
    return *const_cast<ChannelDescriptor*>(find(list, id));
}

// Whether the engine's values of `s` still describe the device's fresh `q`
// on the device that was just changed.
bool stillFits(const ChannelDescriptor& q, const ChannelDescriptor& s, const std::string& configuredId)
{
    // A bridge channel passes this test only if its measurement can be switched, it is not the
    // channel just configured and its gain is unchanged. So configuring a bridge channel drops its
    // own carried scale.
    if (s.input == InputKind::bridge && (!s.measurementSwitchable || q.id == configuredId || q.gain != s.gain))
        return false;
    // A different input, measurement type or sensor serial means the old scale was made for
    // another signal or sensor.
    if (q.input != s.input || effectiveMeasurementType(q) != effectiveMeasurementType(s) || q.sensor.serial != s.sensor.serial)
        return false;
    // Calibration points hold for the rate, gain and wiring they were taken with. A scale without
    // points does not depend on these three here and skips the test.
    if (!s.scale.points.empty() && (!(q.rate == s.rate) || q.gain != s.gain || q.sixWire != s.sixWire))
        return false;
    return q.voltageLimit == s.voltageLimit && q.inputCalibrationRevision == s.inputCalibrationRevision;
}

// Works in two passes because the values have different lifetimes: scale, unit and nameplate may
// be dropped when the device changes, while the bridge type and the voltage choice are kept
// regardless. If the configured channel was not in the previous list, nothing is carried over at
// all.
void preserveOtherDeviceScales(ChannelList& fresh, const ChannelList& previous, const std::string& configuredId)
{
    const ChannelDescriptor* configured = find(previous, configuredId);
    if (!configured)
        return;
    for (ChannelDescriptor& q : fresh) {
        // A channel computed by the device keeps the scale the source has just reported.
        if (q.calculated)
            continue;
        const ChannelDescriptor* s = find(previous, q.id);
        // Channels on other devices keep their scale unconditionally; those on the changed device
        // must pass stillFits. If channel 1 of device A is configured, channel 1 of device B keeps
        // its scale, but channel 2 of device A loses it when, say, its gain changed along with it.
        if (!s || (q.deviceId == configured->deviceId && !stillFits(q, *s, configuredId)))
            continue;
        q.scale = s->scale;
        q.sensor.unit = s->sensor.unit;
        q.sensor.voltageNameplate = s->sensor.voltageNameplate;
    }
    // Runs even for channels whose scale was dropped above. The name has to be set again because
    // the fresh sensor carries the name the source gave it.
    for (ChannelDescriptor& r : fresh) {
        const ChannelDescriptor* s = find(previous, r.id);
        if (!s)
            continue;
        r.bridgeType = s->bridgeType;
        r.directVoltage = s->directVoltage;
        if (r.input == InputKind::voltage && r.directVoltage)
            r.sensor.name = kVoltageSignalName;
    }
}

InputSettings inputSettingsOf(const ChannelDescriptor& d) { return {d.rate, d.gain, d.sixWire}; }

ScaleModel bridgeNameplateScaleFor(const ChannelDescriptor& d, const ChannelList& list)
{
    // The companion is found by id alone: for a channel "x" it is "x/voltage". Its electrical
    // calibration is used only with at least two points, the fewest that define a line, and only
    // if it was made at the channel's present gain. Otherwise the plain nameplate scale below
    // applies.
    const ChannelDescriptor* companion = find(list, d.id + "/voltage");
    if (companion && companion->deviceCalculated && companion->deviceElectrical &&
        companion->deviceElectrical->points.size() >= 2 && companion->deviceElectrical->gain == d.gain)
        return bridgeElectricalNameplateScale(inputSettingsOf(d), d.sensor, d.bridgeExcitationVolts.value_or(5.0));
    return bridgeNameplateScale(inputSettingsOf(d), d.sensor);
}

ScaleModel tedsScaleFor(const ChannelDescriptor& d, const ChannelList& list)
{
    ScaleModel scale = bridgeNameplateScaleFor(d, list);
    // The revision marks the scale as derived from a TEDS nameplate, whichever of the two
    // nameplate calculations produced it.
    scale.revision = kTedsRevision;
    return scale;
}

// A device's calibration points win over a TEDS nameplate; the TEDS sensor
// stays, with the unit the calibration was made in.
void applyTedsOverrides(ChannelList& fresh, const std::unordered_map<std::string, SensorProfile>& overrides)
{
    for (ChannelDescriptor& d : fresh) {
        const auto found = overrides.find(d.id);
        if (found == overrides.end() || d.input != InputKind::bridge)
            continue;
        // Taken before the next line replaces the whole sensor, because the points kept below are
        // expressed in this unit.
        const std::string deviceUnit = d.sensor.unit;
        d.sensor = found->second;
        // The sensor must already be in place here, as tedsScaleFor computes the scale from
        // d.sensor. The list is passed along so that the voltage companion can be found.
        if (d.scale.points.empty())
            d.scale = tedsScaleFor(d, fresh);
        else
            d.sensor.unit = deviceUnit;
    }
}

// The source's channels after `changedId` was configured, with what only the
// engine knows carried over from `previous`.
ChannelList refreshedChannels(const DataSource& source, const ChannelList& previous, const std::string& changedId,
                              const std::unordered_map<std::string, SensorProfile>& overrides)
{
    ChannelList fresh = source.channels();
    // This order matters: carried-over scales come first, so applyTedsOverrides sees their points
    // and leaves them alone. The other way round, a TEDS scale would be computed and then
    // overwritten, and the TEDS sensor would lose its unit to the previous one.
    preserveOtherDeviceScales(fresh, previous, changedId);
    applyTedsOverrides(fresh, overrides);
    return fresh;
}

// A null pointer counts as no bridge input, so the result of findChannelLocked can be passed in
// directly.
bool isBridgeInput(const ChannelDescriptor* c) { return c && !c->calculated && c->input == InputKind::bridge; }

const ChannelDescriptor& bridgeInput(const ChannelDescriptor* c)
{
    if (!isBridgeInput(c))
        throw std::invalid_argument("请选择桥式通道");
    return *c;
}

} // namespace

// Covers a manual recording only. Operations that must also respect task recordings test for those
// themselves.
bool AcquisitionEngine::changesRefusedLocked() const { return manualRecordingActive(); }

// A recording keeps the scale it started with in its metadata.
bool AcquisitionEngine::scaleChangeRefusedLocked(const std::string& id) const
{
    return changesRefusedLocked() || channelBusyInTaskRecordingLocked(id);
}

// Stricter than the other guards: a task recorder that is still finishing also blocks the change.
// It takes mutex_ itself, and changeDevices calls it before locking.
bool AcquisitionEngine::canChangeDevices() const
{
    std::lock_guard lock(mutex_);
    return !running_.load() && !manualRecordingActive() && !anyTaskRecorderActiveLocked() &&
           !anyTaskRecorderFinishingLocked();
}

// For changes that affect the channel list as a whole. Samples buffered under the old scales must
// not be mixed with new ones, and the spectrum was computed from such samples, so both go before
// the new state is published.
void AcquisitionEngine::clearBuffersAndPublishLocked()
{
    buffers_.clear();
    spectrum_.reset();
    spectrumEndIndex_ = 0;
    publish();
}

// The narrow counterpart of clearBuffersAndPublishLocked: the other channels keep their history,
// and the spectrum is dropped only if it belongs to this channel.
void AcquisitionEngine::republishChannelLocked(const std::string& id)
{
    buffers_.erase(id);
    if (id == spectrumChannel_) {
        spectrum_.reset();
        spectrumEndIndex_ = 0;
    }
    publish();
}

// The id must exist in channels_. The reference ends with the next commit, which replaces the
// list.
ChannelDescriptor& AcquisitionEngine::engineChannelLocked(const std::string& id) { return findIn(channels_, id); }

// Used after the source has thrown. The device may have taken part of the change, so its present
// state is read back instead of assuming that the old settings still hold.
void AcquisitionEngine::resynchroniseLocked(const std::string& id)
{
    ChannelList fresh = source_->channels();
    preserveOtherDeviceScales(fresh, channels_, id);
    // A TEDS sensor lives in the engine only and stays until it is cleared; a
    // refused rate must not swap it for the sensor stored in the device.
    applyTedsOverrides(fresh, tedsOverrides_);
    // The device's failure is what the caller must see; a definition that no
    // longer fits only leaves the calculated channels off until the next rebuild.
    (void)takeDeviceChannelsLocked(std::move(fresh));
}

void AcquisitionEngine::configure(const std::string& id, const InputSettings& settings)
{
    if (running_.load())
        throw std::logic_error("Cannot configure while acquiring");
    {
        std::lock_guard lock(mutex_);
        const ChannelDescriptor* found = findChannelLocked(id);
        if (found && found->calculated)
            throw std::logic_error("运算通道不配置硬件输入");
        // A rehearsal on a copy: the settings are applied as the device would apply them, to see
        // whether the formulas still work with them. An unknown id leaves the copy unchanged and
        // is left to the source to judge.
        ChannelList trial = physicalChannelsLocked();
        if (found)
            for (ChannelDescriptor& c : trial)
                if (c.id == id || (!found->groupId.empty() && c.groupId == found->groupId)) {
                    c.rate = settings.rate;
                    c.gain = settings.gain;
                    c.sixWire = settings.sixWire;
                }
        if (!mathDefinitions_.empty())
            MathChannels(std::move(trial), mathDefinitions_);
    }
    try {
        source_->configure(id, settings);
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Brings the engine in line with the device first and then passes on the source's own
        // exception.
        resynchroniseLocked(id);
        throw;
    }
    std::lock_guard lock(mutex_);
    // The device has accepted the settings by now, so the engine takes the new channels even if
    // the formulas fail. The rethrow comes last and reports only that failure.
    if (const std::exception_ptr failure =
            takeDeviceChannelsLocked(refreshedChannels(*source_, channels_, id, tedsOverrides_)))
        std::rethrow_exception(failure);
}

void AcquisitionEngine::configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                                        std::optional<std::uint32_t> serial)
{
    if (running_.load())
        throw std::logic_error("请先停止采集");
    {
        std::lock_guard lock(mutex_);
        const ChannelDescriptor* found = findChannelLocked(id);
        if (found && found->calculated)
            throw std::logic_error("运算通道不配置传感器");
    }
    try {
        // If the source refuses, a TEDS override remains, and resynchroniseLocked puts it back on
        // the fresh list.
        source_->configureSensor(id, settings, serial);
    } catch (...) {
        std::lock_guard lock(mutex_);
        resynchroniseLocked(id);
        throw;
    }
    std::lock_guard lock(mutex_);
    // The sensor just written to the device replaces a TEDS sensor. The override must go before
    // the refresh, or applyTedsOverrides would lay it over the new one again.
    tedsOverrides_.erase(id);
    if (const std::exception_ptr failure =
            takeDeviceChannelsLocked(refreshedChannels(*source_, channels_, id, tedsOverrides_)))
        std::rethrow_exception(failure);
}

SensorProfile AcquisitionEngine::readSensorProfile(const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeReading);
    // This is the profile held by the device. The channel itself may show another sensor while a
    // TEDS override is in force.
    const SensorProfile stored = source_->calibrationSource(id).readSensorProfile();
    // The refresh also brings the channel list up to date. Its failure is ignored because the
    // reading itself succeeded; at worst the calculated channels are switched off.
    std::lock_guard lock(mutex_);
    (void)takeDeviceChannelsLocked(refreshedChannels(*source_, channels_, id, tedsOverrides_));
    return stored;
}

void AcquisitionEngine::configureMeasurementType(const std::string& id, MeasurementType type,
                                                 std::optional<double> range)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked())
        throw std::logic_error(kStopAcquisitionAndRecording);
    const ChannelDescriptor* c = findChannelLocked(id);
    if (!c || c->calculated || !c->measurementSwitchable || !c->capabilities ||
        std::find(c->capabilities->supported.begin(), c->capabilities->supported.end(), type) ==
            c->capabilities->supported.end())
        throw std::invalid_argument("Unsupported input mode");
    // Avoids a needless device write and the loss of the buffers. Without a range, a matching mode
    // is enough: with a limit of 10 set, a request without range or with 10 returns here, while
    // one with 5 goes on.
    if (type == c->capabilities->current && (!range || c->voltageLimit == range))
        return;
    source_->configureMeasurementType(id, type, range);

    // The mode and limit are confirmed from the source's own list before the engine's channels
    // change, so a call that returns without throwing has been read back.
    const ChannelList fresh = source_->channels();
    const ChannelDescriptor* f = find(fresh, id);
    if (!f || effectiveMeasurementType(*f) != type || (range && f->voltageLimit != range))
        throw std::runtime_error("Input mode readback differs");
    // Starts from the engine's list and replaces just this one channel, so the others keep their
    // scales and sensors without passing through stillFits.
    ChannelList physical = physicalChannelsLocked();
    ChannelDescriptor& target = findIn(physical, id);
    // Both values are missing from the source's list and must be saved before the assignment below
    // overwrites the whole descriptor. The scale and unit do come from the source, since the old
    // ones belong to the previous mode.
    const bool directVoltage = target.directVoltage;
    const BridgeType bridgeType = target.bridgeType;
    target = *f;
    target.directVoltage = directVoltage;
    target.bridgeType = bridgeType;
    if (target.input == InputKind::voltage && directVoltage)
        target.sensor.name = kVoltageSignalName;
    if (const std::exception_ptr failure = takeDeviceChannelsLocked(std::move(physical)))
        std::rethrow_exception(failure);
}

void AcquisitionEngine::configureBridgeInput(const std::string& id, BridgeType type)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked())
        throw std::logic_error(kStopAcquisitionAndRecording);
    // The reference points into channels_ and is valid until the commit below.
    const ChannelDescriptor& c = bridgeInput(findChannelLocked(id));
    if (type == c.bridgeType)
        return;
    if (std::find(c.supportedBridgeTypes.begin(), c.supportedBridgeTypes.end(), type) == c.supportedBridgeTypes.end())
        throw std::invalid_argument("设备不支持所选桥型");
    // The source is only read here, not written: the bridge type is kept in the engine.
    const ChannelList fresh = source_->channels();
    const ChannelDescriptor* f = find(fresh, id);
    if (!f)
        throw std::invalid_argument("输入通道不存在");
    ChannelList physical = physicalChannelsLocked();
    ChannelDescriptor& target = findIn(physical, id);
    // A scale made for the previous bridge type no longer applies, so scale and unit return to
    // what the source reports. The rest of the descriptor stays.
    target.scale = f->scale;
    target.sensor.unit = f->sensor.unit;
    target.bridgeType = type;
    // Commits directly rather than through takeDeviceChannelsLocked. The device has not changed,
    // so if the formulas do not fit, the exception leaves the old bridge type in force.
    commitChannelsLocked(std::move(physical));
    clearBuffersAndPublishLocked();
}

void AcquisitionEngine::configureBridgeExcitation(const std::string& id, double volts)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked())
        throw std::logic_error(kStopAcquisitionAndRecording);
    const ChannelDescriptor& c = bridgeInput(findChannelLocked(id));
    // The voltage must equal one of the listed values exactly; nothing is rounded to the nearest.
    if (std::find(c.supportedExcitationVolts.begin(), c.supportedExcitationVolts.end(), volts) ==
        c.supportedExcitationVolts.end())
        throw std::invalid_argument("此通道不支持所选激励电压");
    // The source goes first: if it throws, the engine keeps the voltage it had.
    source_->configureBridgeExcitation(id, volts);
    engineChannelLocked(id).bridgeExcitationVolts = volts;
    publish();
}

void AcquisitionEngine::configureVoltageSensorType(const std::string& id, SensorType type)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked())
        throw std::logic_error(kStopAcquisitionAndRecording);
    const ChannelDescriptor* c = findChannelLocked(id);
    if (!c || c->calculated || c->input != InputKind::voltage ||
        (type != SensorType::displacement && type != SensorType::voltage))
        throw std::invalid_argument("传感器类型与输入模式不匹配");
    // The choice is stored as a flag, so a voltage input that is not marked as direct counts as a
    // displacement sensor.
    const SensorType current = c->directVoltage ? SensorType::voltage : SensorType::displacement;
    if (type == current)
        return;
    const ChannelList fresh = source_->channels();
    const ChannelDescriptor* f = find(fresh, id);
    if (!f)
        throw std::runtime_error("输入通道不存在");
    ChannelList physical = physicalChannelsLocked();
    ChannelDescriptor& target = findIn(physical, id);
    // Both directions start from the source's sensor and scale. This also brings back the sensor's
    // own name when the choice returns to displacement; the fixed signal name is set only for
    // direct voltage.
    target.sensor = f->sensor;
    target.scale = f->scale;
    target.directVoltage = type == SensorType::voltage;
    if (target.directVoltage)
        target.sensor.name = kVoltageSignalName;
    commitChannelsLocked(std::move(physical));
    clearBuffersAndPublishLocked();
}

// Unlike the other changes this one is allowed while acquiring, since it does not reach the
// device. It is refused when a recording holds the channel.
void AcquisitionEngine::setScale(const std::string& id, const ScaleModel& scale, std::optional<std::string> unit,
                                 std::optional<VoltageNameplateSettings> nameplate)
{
    std::lock_guard lock(mutex_);
    if (scaleChangeRefusedLocked(id))
        throw std::logic_error("请先停止记录，不能改变记录中的换算快照");
    const ChannelDescriptor* c = findChannelLocked(id);
    if (!c)
        throw std::invalid_argument("Unknown channel");
    if (c->calculated)
        throw std::logic_error("运算通道由公式确定换算关系");
    // A unit or nameplate that was not passed stays as it is.
    const auto change = [&](ChannelDescriptor& target) {
        target.scale = scale;
        if (unit)
            target.sensor.unit = *unit;
        if (nameplate)
            target.sensor.voltageNameplate = *nameplate;
    };
    // An armed trigger would take the step between the old and the new scale
    // (a tare, say) for an edge of the signal.
    rescaledChannels_.insert(id);
    // With formulas in force the evaluator was built from the old scales, so it must be rebuilt
    // from a changed copy of the physical channels. Results computed before and after would not
    // match, hence all buffers are cleared.
    if (mathChannels_ && !mathDefinitions_.empty()) {
        ChannelList physical = physicalChannelsLocked();
        change(findIn(physical, id));
        commitChannelsLocked(std::move(physical));
        // The calculated channels are marked without checking which of them use this one. That
        // covers formulas that depend on it only through another formula.
        for (const ChannelDescriptor& channel : channels_)
            if (channel.calculated)
                rescaledChannels_.insert(channel.id);
        clearBuffersAndPublishLocked();
        return;
    }
    // Without formulas no other channel is affected, so one descriptor changes in place and the
    // other buffers keep their history.
    change(engineChannelLocked(id));
    republishChannelLocked(id);
}

void AcquisitionEngine::saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t slot,
                                        const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeSaving);
    // Goes to the device alone; the scale in channels_ is not changed by this call.
    source_->calibrationSource(id).saveCalibration(points, slot);
}

std::vector<CalibrationPoint> AcquisitionEngine::recallCalibration(const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeReading);
    // The points are handed back and not applied. Putting them to use takes a separate call such
    // as setScale.
    return source_->calibrationSource(id).recallCalibration();
}

void AcquisitionEngine::savePortableCalibration(const PortableLoadingCalibration& calibration, const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeSaving);
    source_->calibrationSource(id).savePortableCalibration(calibration);
}

std::optional<PortableLoadingCalibration> AcquisitionEngine::readPortableCalibration(const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeReading);
    return source_->calibrationSource(id).readPortableCalibration();
}

StoredCalibration AcquisitionEngine::readStoredCalibration(const std::string& id)
{
    if (running_.load())
        throw std::logic_error(kStopBeforeReading);
    return source_->calibrationSource(id).readStoredCalibration();
}

TedsReadout AcquisitionEngine::readTeds(const std::string& id)
{
    if (running_.load())
        throw std::logic_error("请先停止采集再读取 TEDS");
    // Reading changes nothing in the engine; applyTedsBridgeSensor is the step that puts a sensor
    // into effect.
    return source_->calibrationSource(id).readTeds();
}

void AcquisitionEngine::applyTedsBridgeSensor(const std::string& id, const BridgeSensorSettings& settings,
                                              std::optional<std::uint32_t> serial, std::optional<std::string> name)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked() || anyTaskRecorderActiveLocked())
        throw std::logic_error("请先停止采集和记录，再应用 TEDS 参数");
    if (!isBridgeInput(findChannelLocked(id)))
        throw std::invalid_argument("请选择桥式物理输入通道");
    // The lookup gives null for a unit code it does not know, so this test must come before the
    // symbol is used below.
    const SensorUnit* unit = sensorUnit(settings.unitCode);
    if (!unit || !settings.valid)
        throw std::invalid_argument("TEDS 桥路模板参数无效");
    validateSensorSettings(settings);

    // Works on a copy, so nothing in the engine has changed if a later step throws. The sensor is
    // never sent to the source; it lives in the engine as an override.
    ChannelList physical = physicalChannelsLocked();
    ChannelDescriptor& target = findIn(physical, id);
    target.sensor.bridgeSettings = settings;
    target.sensor.unit = std::string(unit->symbol);
    target.sensor.name = name && !name->empty() ? *name : std::string(kTedsDefaultName);
    // A serial of 0 is treated like a missing one and leaves the present serial in place.
    if (serial && *serial != 0)
        target.sensor.serial = std::to_string(*serial);
    // Comes after the sensor fields, because the scale is computed from them.
    target.scale = tedsScaleFor(target, physical);
    // Copied now because the list that target refers to is moved away in the branch below.
    const SensorProfile sensor = target.sensor;
    if (mathChannels_ && !mathDefinitions_.empty()) {
        commitChannelsLocked(std::move(physical));
        // Recorded only after the commit, so formulas that reject the new sensor leave no override
        // behind for later refreshes.
        tedsOverrides_[id] = sensor;
        clearBuffersAndPublishLocked();
        return;
    }
    // Without formulas only the sensor and scale of this channel change, and the other buffers are
    // kept.
    ChannelDescriptor& engineChannel = engineChannelLocked(id);
    engineChannel.sensor = sensor;
    engineChannel.scale = target.scale;
    tedsOverrides_[id] = sensor;
    republishChannelLocked(id);
}

bool AcquisitionEngine::clearTedsBridgeSensor(const std::string& id)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked() || anyTaskRecorderActiveLocked())
        throw std::logic_error("请先停止采集和记录，再恢复设备参数");
    // False tells the caller that there was nothing to clear; the source is not consulted.
    if (!tedsOverrides_.contains(id))
        return false;
    // Edits a copy and stores it only after the commit. If the formulas do not fit the device's
    // own sensor, the exception leaves both the override and the channels in place.
    auto remaining = tedsOverrides_;
    remaining.erase(id);
    // Naming this id as the changed one makes stillFits reject its old values, as it does for a
    // configured bridge channel. The scale derived from TEDS is therefore not carried over.
    commitChannelsLocked(refreshedChannels(*source_, channels_, id, remaining));
    tedsOverrides_ = std::move(remaining);
    clearBuffersAndPublishLocked();
    return true;
}

bool AcquisitionEngine::hasTedsBridgeOverride(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    return tedsOverrides_.contains(id);
}

std::vector<MathChannelDefinition> AcquisitionEngine::changeDevices(std::vector<std::unique_ptr<DataSource>> added,
                                                                    const std::vector<std::string>& removedDeviceIds,
                                                                    std::vector<std::unique_ptr<DataSource>>* leaving)
{
    if (!canChangeDevices())
        throw std::logic_error("请先停止采集和记录再更改设备连接");
    // The worker is joined before mutex_ is taken; joining under the lock could wait forever for a
    // worker that needs it.
    joinWorker();
    std::lock_guard lock(mutex_);
    auto* group = dynamic_cast<SourceGroup*>(source_.get());
    if (!group)
        throw std::logic_error("This source does not support connection management");
    // The preview shows the future channel list without changing the group, so scales and formulas
    // can be settled before a device is connected or dropped.
    ChannelList preview = group->previewChange(added, removedDeviceIds);

    const std::unordered_set<std::string> removedDevices(removedDeviceIds.begin(), removedDeviceIds.end());
    // Collects physical channels whose device stays. Their buffers may survive the change, while
    // the ids in disconnected lose their TEDS override at the end.
    std::unordered_set<std::string> keptOld;
    std::vector<std::string> disconnected;
    for (const ChannelDescriptor& c : channels_) {
        if (!isPhysical(c))
            continue;
        if (removedDevices.contains(c.deviceId))
            disconnected.push_back(c.id);
        else
            keptOld.insert(c.id);
    }
    std::unordered_set<std::string> previewIds;
    for (ChannelDescriptor& p : preview) {
        previewIds.insert(p.id);
        const ChannelDescriptor* old = findChannelLocked(p.id);
        // A device that is removed and added again in the same call is excluded although its ids
        // match, so it starts with the values the source reports.
        if (old && !removedDevices.contains(p.deviceId)) {
            // The unit and nameplate belong to the scale; the voltage-signal
            // choice lives in the engine only, and so does a TEDS sensor: the
            // device still reports the one stored in it.
            p.scale = old->scale;
            // The whole sensor is taken over only if the channel was and still is a bridge. In the
            // other cases just the unit and nameplate follow below.
            if (tedsOverrides_.contains(p.id) && p.input == InputKind::bridge && old->input == InputKind::bridge)
                p.sensor = old->sensor;
            p.sensor.unit = old->sensor.unit;
            p.sensor.voltageNameplate = old->sensor.voltageNameplate;
            p.bridgeType = old->bridgeType;
            p.directVoltage = old->directVoltage;
            if (p.input == InputKind::voltage && p.directVoltage)
                p.sensor.name = kVoltageSignalName;
        }
    }
    std::unordered_set<std::string> removedIds;
    for (const ChannelDescriptor& c : channels_)
        if (isPhysical(c) && !previewIds.contains(c.id))
            removedIds.insert(c.id);
    // Repeats until a pass finds nothing new, because formulas can build on formulas. Suppose
    // input A is gone, M1 reads A, M2 reads only M1, and M2 is listed first: pass one drops M1,
    // pass two drops M2, pass three finds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const MathChannelDefinition& d : mathDefinitions_) {
            if (removedIds.contains(d.id))
                continue;
            // Inputs are resolved against the old list, in which the removed channels still exist.
            const auto inputs = MathChannels::referencedInputs(d, channels_);
            if (std::any_of(inputs.begin(), inputs.end(),
                            [&](const std::string& in) { return removedIds.contains(in); })) {
                removedIds.insert(d.id);
                grew = true;
            }
        }
    }
    std::vector<MathChannelDefinition> kept;
    for (const MathChannelDefinition& d : mathDefinitions_)
        if (!removedIds.contains(d.id))
            kept.push_back(d);

    std::unique_ptr<MathChannels> next;
    // Built before the group changes: if the remaining formulas do not fit the new channels, the
    // exception leaves devices and engine as they were.
    if (!kept.empty())
        next = std::make_unique<MathChannels>(preview, kept);
    // The preview may be moved from only when no evaluator was built; otherwise the list comes
    // from the evaluator and includes the calculated channels.
    ChannelList list = next ? next->channels() : std::move(preview);
    // The real change comes after the checks and before the members are assigned, so an exception
    // here leaves the engine's own state untouched.
    group->changeDevices(std::move(added), removedDeviceIds, leaving);

    channels_ = std::move(list);
    // A TEDS sensor was read from a device that is gone; the same device
    // plugged in again is read anew, and a later configure must not bring
    // back a sensor that may no longer be on its line.
    for (const std::string& id : disconnected)
        tedsOverrides_.erase(id);
    mathDefinitions_ = kept;
    mathChannels_ = std::move(next);
    // A buffer stays only if its channel is physical, its device was not removed and the id still
    // exists. Buffers of calculated channels are dropped even when their formula is kept, since
    // keptOld holds physical ids only.
    std::erase_if(buffers_,
                  [&](const auto& entry) { return !keptOld.contains(entry.first) || !findChannelLocked(entry.first); });
    std::erase_if(displayedChannels_, [&](const std::string& id) { return !findChannelLocked(id); });
    publish();
    // Hands back the surviving definitions, so the caller can tell which formulas went with their
    // inputs.
    return kept;
}

} // namespace mirast
