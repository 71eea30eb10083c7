/*
 * Produces demonstration sample blocks from formulas and a clock instead of hardware. The
 * constructor builds the channel descriptors, and the configuration methods rewrite them while
 * acquisition is stopped. start() records a start time; read() then derives from the elapsed time
 * how many samples a channel owes and has makeBlock() compute them from their sample index.
 * Stimuli set on other threads reach read() through atomics and stimulusMutex_. Where both mutexes
 * are needed, channelsMutex_ is taken before stimulusMutex_, and new code has to keep that order
 * to avoid a deadlock.
 */
#include "core/simulator.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace mirast {
namespace {

// Upper bound for one block. After a stall of 1 s a 12800 Hz channel owes 12800 samples; one read
// hands out 4096 and later reads work off the rest.
constexpr std::uint64_t kMaxSamplesPerRead = 4096;
constexpr auto kReadPause = std::chrono::milliseconds(10);
// Range of a signed 24-bit code, -2^23 to 2^23 - 1.
constexpr double kMinCode = -8388608.0;
constexpr double kMaxCode = 8388607.0;

const char kBridgeDeviceId[] = "sim-bridge";
const char kMeasurementDeviceId[] = "sim-measurements";

struct EngineeringSignal {
    MeasurementType type;
    const char* unit;
    double offset;
    double amplitude;
};

// A signal swings by its amplitude around its offset: current between 12 - 8 = 4 and 12 + 8 = 20
// mA, potentiometer between 5 and 95 %, charge between -50 and 50 pC.
constexpr EngineeringSignal kEngineeringSignals[] = {
    {MeasurementType::charge, "pC", 0.0, 50.0},
    {MeasurementType::current, "mA", 12.0, 8.0},
    {MeasurementType::potentiometer, "%", 50.0, 45.0},
    {MeasurementType::ttl, "1", 0.0, 0.0},
};

const EngineeringSignal* engineeringSignal(MeasurementType type)
{
    for (const EngineeringSignal& signal : kEngineeringSignals)
        if (signal.type == type)
            return &signal;
    return nullptr;
}

ScaleModel simulatorScale(const char* revision, double factor)
{
    ScaleModel scale;
    scale.revision = revision;
    scale.factor = factor;
    scale.valid = true;
    return scale;
}

ChannelDescriptor bridgeChannel()
{
    ChannelDescriptor channel;
    channel.id = "sim-bridge/ch1";
    channel.name = "AI1";
    channel.deviceId = kBridgeDeviceId;
    channel.deviceName = "TQX500（模拟）";
    channel.groupId = "sim-bridge/adc";
    channel.clockId = "sim-bridge/clock";
    channel.input = InputKind::bridge;
    channel.rate = {4800, 1};
    channel.gain = 32;
    channel.supportedRates = {{600, 1}, {1200, 1}, {2400, 1}, {4800, 1}};
    channel.supportedGains = {1, 2, 4, 8, 16, 32};
    channel.sensor.id = "sensor-force-1";
    channel.sensor.name = "测力传感器（模拟）";
    channel.sensor.serial = "DEMO-F001";
    channel.sensor.unit = "N";
    channel.scale = simulatorScale("sim-cal-1", 0.001);
    channel.simulated = true;
    channel.bridgeExcitationVolts = 5.0;
    return channel;
}

ChannelDescriptor measurementChannel(const std::string& name)
{
    ChannelDescriptor channel;
    channel.name = name;
    channel.id = std::string(kMeasurementDeviceId) + "/" + name;
    channel.deviceId = kMeasurementDeviceId;
    channel.deviceName = "多类型采集器（模拟）";
    channel.clockId = "sim-measurements/clock";
    channel.gain = 1;
    channel.supportedGains = {1};
    channel.simulated = true;
    return channel;
}

// The LVDT axis letter of AI1 … AI6.
std::string lvdtAxis(const std::string& name)
{
    static constexpr char kAxes[] = "XYZUVW";
    const char digit = name.empty() ? '0' : name.back();
    return digit >= '1' && digit <= '6' ? std::string(1, kAxes[digit - '1']) : std::string();
}

SensorProfile sensorProfile(std::string id, std::string name, std::string serial, std::string unit)
{
    SensorProfile sensor;
    sensor.id = std::move(id);
    sensor.name = std::move(name);
    sensor.serial = std::move(serial);
    sensor.unit = std::move(unit);
    return sensor;
}

bool isFiveOrTen(double volts) { return volts == 5.0 || volts == 10.0; }

bool offers(const ChannelDescriptor& channel, MeasurementType type)
{
    // Both tests are needed, since addDigitalChannel() fills in capabilities without setting the
    // flag. The flag is set in addSwitchableChannel(), which also creates the ranges_ entry that
    // callers then read with at().
    if (!channel.measurementSwitchable || !channel.capabilities)
        return false;
    const auto& supported = channel.capabilities->supported;
    return std::find(supported.begin(), supported.end(), type) != supported.end();
}

bool acceptsSettings(const ChannelDescriptor& channel, const InputSettings& settings)
{
    const auto& rates = channel.supportedRates;
    const auto& gains = channel.supportedGains;
    const bool rateOk = std::find(rates.begin(), rates.end(), settings.rate) != rates.end();
    const bool gainOk = std::find(gains.begin(), gains.end(), settings.gain) != gains.end();
    const bool wiringOk = !settings.sixWire || (channel.input == InputKind::bridge && !channel.measurementSwitchable);
    return rateOk && gainOk && wiringOk;
}

// Samples due at `elapsed` seconds; guarded so that a clock stepping backwards
// or an absurd elapsed time cannot overflow the conversion.
std::uint64_t samplesDue(const SampleRate& rate, double elapsed)
{
    const double due = rate.hertz() * elapsed;
    // Written as a negation so that NaN, which is not greater than zero, also yields no samples.
    if (!(due > 0.0))
        return 0;
    constexpr double kLimit = 9.0e18;
    return static_cast<std::uint64_t>(std::min(due, kLimit));
}

// A tiny nameplate factor would push the quotient beyond any integer type, so
// the code saturates at the converter's full scale like a real ADC does.
std::int32_t toAdcCode(double value, double factor)
{
    // With the factor 0.001 a force of 35 N becomes code 35000. A zero factor gives infinity,
    // which the clamp turns into full scale, or NaN for 0 / 0, which becomes code 0.
    const double code = value / factor;
    if (std::isnan(code))
        return 0;
    // The clamp has to come first: llround() has no defined result for a value beyond its integer
    // range.
    return static_cast<std::int32_t>(std::llround(std::clamp(code, kMinCode, kMaxCode)));
}

double bridgeSignal(double t, std::size_t position)
{
    // Stays within 35 ± 13.2. The position shifts the phase of the slow sine, so bridge channels
    // at different positions show different curves.
    return 12.0 * std::sin(1.3 * t + 0.5 * static_cast<double>(position)) + 35.0 + 1.2 * std::sin(14.0 * t);
}

} // namespace

Simulator::Simulator(SimulationScenario scenario, Timing timing) : timing_(std::move(timing))
{
    if (!timing_.now)
        timing_.now = [] { return Clock::now(); };
    if (!timing_.sleep)
        timing_.sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    channels_.push_back(bridgeChannel());
    if (scenario != SimulationScenario::multiMeasurement)
        return;
    using M = MeasurementType;
    addSwitchableChannel(1, {M::voltage, M::iepe}, M::iepe);
    addSwitchableChannel(2, {M::voltage, M::iepe}, M::iepe);
    addSwitchableChannel(3, {M::voltage, M::iepe, M::charge}, M::iepe);
    addSwitchableChannel(4, {M::voltage, M::iepe, M::charge}, M::iepe);
    addSwitchableChannel(5, {M::voltage, M::bridge, M::current, M::potentiometer}, M::bridge);
    addSwitchableChannel(6, {M::voltage, M::bridge, M::current, M::potentiometer}, M::bridge);
    addDigitalChannel(7);
    addDigitalChannel(8);
}

void Simulator::addSwitchableChannel(int number, std::vector<MeasurementType> supported, MeasurementType current)
{
    ChannelDescriptor channel = measurementChannel("AI" + std::to_string(number));
    channel.groupId = "sim-measurements/adc";
    channel.rate = {12800, 1};
    channel.supportedRates = {{6400, 1}, {12800, 1}};
    channel.measurementSwitchable = true;
    channel.capabilities = MeasurementCapabilities{current, std::move(supported)};
    // Both entries must exist before applyMeasurementTypeLocked() runs, because it reads them with
    // at(), which throws for a missing key. voltages_ gains no entries after construction, which
    // is why voltage() can search it without a lock.
    ranges_.emplace(channel.id, AnalogRanges{});
    voltages_.try_emplace(channel.id, 0.0);
    channels_.push_back(std::move(channel));
    // Works on the stored element, as the local descriptor has been moved from. The constructor is
    // still running, so no lock is held.
    applyMeasurementTypeLocked(channels_.back(), current);
}

void Simulator::addDigitalChannel(int number)
{
    // Numbers 7 and 8 become DI1 and DI2; makeBlock() chooses the toggle rate by this name.
    ChannelDescriptor channel = measurementChannel("DI" + std::to_string(number - 6));
    channel.groupId = "sim-measurements/digital";
    channel.rate = {1000, 1};
    channel.supportedRates = {{500, 1}, {1000, 1}};
    channel.capabilities = MeasurementCapabilities{MeasurementType::ttl, {MeasurementType::ttl}};
    channel.input = InputKind::engineering;
    channel.sensor = sensorProfile(channel.id + "/signal", "模拟信号", "DEMO-" + channel.name, "1");
    channel.scale = simulatorScale("sim-measurements-v1", 1.0);
    channels_.push_back(std::move(channel));
}

ChannelDescriptor* Simulator::findLocked(const std::string& id)
{
    auto it = std::find_if(channels_.begin(), channels_.end(), [&](const ChannelDescriptor& c) { return c.id == id; });
    return it == channels_.end() ? nullptr : &*it;
}

const ChannelDescriptor* Simulator::findLocked(const std::string& id) const
{
    return const_cast<Simulator*>(this)->findLocked(id);
}

void Simulator::requireStoppedLocked(const char* message) const
{
    if (running_.load())
        throw std::logic_error(message);
}

ChannelList Simulator::channels() const
{
    std::shared_lock lock(channelsMutex_);
    return channels_;
}

// Checks the settings against the named channel, then writes them to every channel with the same
// group id, so a group runs on one setting: moving AI1 to 6400 Hz moves AI1 to AI6.
void Simulator::configure(const std::string& id, const InputSettings& settings)
{
    std::unique_lock lock(channelsMutex_);
    requireStoppedLocked("Stop acquisition before configuring");
    const ChannelDescriptor* channel = findLocked(id);
    if (!channel)
        throw std::invalid_argument("Unknown channel");
    if (!acceptsSettings(*channel, settings))
        throw std::invalid_argument("Unsupported input configuration");
    const std::string group = channel->groupId;
    for (ChannelDescriptor& member : channels_) {
        if (member.groupId != group)
            continue;
        member.rate = settings.rate;
        member.gain = settings.gain;
        member.sixWire = settings.sixWire;
    }
    // A sine at or above half the new rate would alias (at exactly half it
    // samples as zeros), so a stimulus the lower rate cannot carry goes.
    std::lock_guard stimulusLock(stimulusMutex_);
    for (const ChannelDescriptor& member : channels_) {
        const auto stimulus = vibrations_.find(member.id);
        // Lowering the rate from 12800 to 6400 Hz lowers the limit to 3200 Hz: a stimulus of 3200
        // Hz is erased, one of 3199 Hz stays. Other groups keep theirs.
        if (member.groupId == group && stimulus != vibrations_.end() &&
            !(stimulus->second.frequencyHz < member.rate.hertz() / 2.0))
            vibrations_.erase(stimulus);
    }
}

void Simulator::configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range)
{
    std::unique_lock lock(channelsMutex_);
    requireStoppedLocked("Stop acquisition before configuring");
    ChannelDescriptor* channel = findLocked(id);
    if (!channel || !offers(*channel, type))
        throw std::invalid_argument("Unsupported input mode");
    const bool rangedType = type == MeasurementType::voltage || type == MeasurementType::iepe;
    // Without a range the one stored for the mode applies: after voltage at 5 V, a change to IEPE
    // and back gives 5 V again. The checks precede the first write, so a refused call leaves the
    // channel as it was.
    if (range && (!rangedType || !isFiveOrTen(*range)))
        throw std::invalid_argument("Unsupported voltage range");
    if (range) {
        AnalogRanges& stored = ranges_.at(id);
        (type == MeasurementType::voltage ? stored.voltageRange : stored.iepeRange) = *range;
    }
    applyMeasurementTypeLocked(*channel, type);
}

// Rebuilds the mode-dependent part of a descriptor. The optional fields are reset first so that
// nothing of the previous mode remains, then the case fills in those its mode has; id, group, rate
// and gain are untouched. The channel needs its ranges_ and voltages_ entries and a capability
// list.
void Simulator::applyMeasurementTypeLocked(ChannelDescriptor& channel, MeasurementType type)
{
    const AnalogRanges& ranges = ranges_.at(channel.id);
    const std::string signalId = channel.id + "/signal/" + std::to_string(static_cast<int>(type));
    const std::string demoSerial = "DEMO-" + channel.name;
    channel.voltageLimit.reset();
    channel.supportedVoltageRanges.clear();
    channel.supportedBridgeTypes.clear();
    channel.bridgeExcitationVolts.reset();
    channel.supportedExcitationVolts.clear();
    channel.inputCalibrationRevision.clear();
    switch (type) {
    case MeasurementType::voltage: {
        const std::string axis = lvdtAxis(channel.name);
        channel.input = InputKind::voltage;
        channel.voltageLimit = ranges.voltageRange;
        channel.supportedVoltageRanges = {10.0, 5.0};
        channel.sensor = sensorProfile("sim-lvdt-" + axis, "LVDT 位移传感器（模拟）", "DEMO-LVDT-" + axis, "V");
        channel.inputCalibrationRevision = "sim-voltage-v1";
        channel.scale = simulatorScale("sim-voltage-v1", 1.0);
        break;
    }
    case MeasurementType::iepe:
        channel.input = InputKind::iepe;
        channel.voltageLimit = ranges.iepeRange;
        channel.supportedVoltageRanges = {10.0, 5.0};
        channel.sensor =
            sensorProfile(signalId, "三轴加速度传感器（模拟）", "DEMO-A001",
                          std::string(nameplateUnit(defaultVoltageSensorUnit(SensorType::accelerometer))->symbol));
        channel.inputCalibrationRevision = "sim-iepe-v1";
        // Used as a multiplier, the inverse of the division in toAdcCode(), this turns 1 V into 10
        // / 9.80665 ≈ 1.0197 g, which is 10 m/s².
        channel.scale = simulatorScale("sim-cal-a1-g", 10.0 / 9.80665);
        break;
    case MeasurementType::bridge:
        channel.input = InputKind::bridge;
        channel.supportedBridgeTypes = {BridgeType::full, BridgeType::half, BridgeType::quarter};
        channel.bridgeExcitationVolts = ranges.excitationVolts;
        channel.supportedExcitationVolts = {10.0, 5.0};
        channel.sensor = sensorProfile(signalId, "测力传感器（模拟）", demoSerial, "N");
        channel.scale = simulatorScale("sim-cal-m1", 0.001);
        break;
    default: {
        const EngineeringSignal* signal = engineeringSignal(type);
        channel.input = InputKind::engineering;
        channel.sensor = sensorProfile(signalId, "模拟信号", demoSerial, signal ? signal->unit : "");
        channel.scale = simulatorScale("sim-measurements-v1", 1.0);
        break;
    }
    }
    channel.capabilities->current = type;
    // setVoltage() accepts values in voltage mode only, so clearing on entry is enough to keep an
    // earlier 8 V from outlasting a change to the 5 V range.
    if (type == MeasurementType::voltage)
        voltages_.at(channel.id).store(0.0);
    std::lock_guard stimulusLock(stimulusMutex_);
    // The stimulus was checked against the former mode and range. Without it the channel plays its
    // demonstration signal until setIepeRms() is called again.
    vibrations_.erase(channel.id);
}

void Simulator::configureBridgeExcitation(const std::string& id, double volts)
{
    std::unique_lock lock(channelsMutex_);
    requireStoppedLocked("Stop acquisition before configuring");
    ChannelDescriptor* channel = findLocked(id);
    if (!channel || !channel->measurementSwitchable || channel->input != InputKind::bridge)
        throw std::invalid_argument("此通道不支持切换桥路激励电压");
    if (!isFiveOrTen(volts))
        throw std::invalid_argument("桥路激励电压仅支持 5 V 或 10 V");
    // Stored besides the descriptor, because leaving bridge mode clears the descriptor's value and
    // returning restores it from here.
    ranges_.at(id).excitationVolts = volts;
    channel->bridgeExcitationVolts = volts;
}

void Simulator::configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                                std::optional<std::uint32_t> serial)
{
    std::unique_lock lock(channelsMutex_);
    requireStoppedLocked("请先停止采集");
    validateSensorSettings(settings);
    ChannelDescriptor* channel = findLocked(id);
    if (!channel || channel->input != InputKind::bridge)
        throw std::invalid_argument("请选择桥式通道");
    SensorProfile& sensor = channel->sensor;
    sensor.bridgeSettings = settings;
    if (serial)
        sensor.serial = *serial == 0 ? std::string("unknown") : std::to_string(*serial);
    // The pointer is used without a test, so validateSensorSettings() must have let through only
    // codes 0 to 58. Unit and settings are written before the scale is computed, since that
    // computation takes the sensor as input.
    sensor.unit = std::string(nameplateUnit(settings.unitCode)->symbol);
    // Six-wire regardless of the wiring, so that the nameplate always applies.
    channel->scale = bridgeNameplateScale({channel->rate, channel->gain, true}, sensor);
}

void Simulator::saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t)
{
    std::unique_lock lock(channelsMutex_);
    requireStoppedLocked("请先停止采集");
    // The slot argument is ignored, so a save replaces the previous points. If loadingScale()
    // throws, the old points stay.
    userCalibration_ = loadingScale(points, "sim-user-calibration").points;
}

std::vector<CalibrationPoint> Simulator::recallCalibration()
{
    std::shared_lock lock(channelsMutex_);
    return userCalibration_;
}

void Simulator::start()
{
    std::unique_lock lock(channelsMutex_);
    // A run begins at sample 0 with its own start time, and running_ is set last, so a read() that
    // sees it finds both ready. Voltages and stimuli carry over from the previous run.
    nextIndex_.clear();
    startTime_ = timing_.now();
    running_.store(true);
}

// Takes no lock: a read() already past its check still finishes its batch.
void Simulator::stop() { running_.store(false); }

SampleBlocks Simulator::read()
{
    if (!running_.load())
        return {};
    // The pause comes before the lock, so a caller waiting for exclusive access is not held up by
    // it.
    timing_.sleep(kReadPause);
    const double elapsed = std::chrono::duration<double>(timing_.now() - startTime_).count();
    std::shared_lock lock(channelsMutex_);
    SampleBlocks blocks;
    for (std::size_t position = 0; position < channels_.size(); ++position) {
        const ChannelDescriptor& channel = channels_[position];
        // A channel's first read after start() creates the index at 0. The entry is changed under
        // a shared lock, so read() must not run on two threads at once.
        std::uint64_t& next = nextIndex_[channel.id];
        // Counted from the whole elapsed time, not the last interval, so rounding does not add up:
        // at 4800 Hz, 0.0101 s gives 48 samples and 0.0205 s gives 98, so the second block holds
        // 50.
        const std::uint64_t target = samplesDue(channel.rate, elapsed);
        if (target <= next)
            continue;
        const std::uint64_t count = std::min(target - next, kMaxSamplesPerRead);
        blocks.push_back(makeBlock(channel, position, next, count));
        next += count;
    }
    return blocks;
}

// The samples depend on their index and the current stimulus, not on earlier blocks, so a curve
// continues across block borders without stored phase. Bridge and TTL inputs deliver integer
// codes, the others values.
SampleBlockPtr Simulator::makeBlock(const ChannelDescriptor& channel, std::size_t position, std::uint64_t next,
                                    std::uint64_t count) const
{
    auto block = std::make_shared<SampleBlock>();
    block->channelId = channel.id;
    block->startIndex = next;
    block->rate = channel.rate;
    block->flags = BlockFlag::kSimulated;
    const auto timeAt = [&](std::uint64_t j) { return channel.rate.secondsAt(next + j); };
    switch (channel.input) {
    case InputKind::bridge: {
        RawSamples codes(count);
        for (std::uint64_t j = 0; j < count; ++j)
            codes[j] = toAdcCode(bridgeSignal(timeAt(j), position), channel.scale.factor);
        block->samples = std::move(codes);
        break;
    }
    case InputKind::iepe:
        block->samples = ValueSamples(count);
        fillIepe(channel, position, *block);
        break;
    case InputKind::voltage:
        // Loaded once for the whole block, so a setVoltage() during the read takes effect from the
        // next block.
        block->samples = ValueSamples(count, voltages_.at(channel.id).load());
        break;
    case InputKind::engineering: {
        const MeasurementType type = channel.capabilities ? channel.capabilities->current : MeasurementType::ttl;
        if (type == MeasurementType::ttl) {
            const double g = channel.name == "DI1" ? 4.0 : 8.0;
            RawSamples states(count);
            // The low bit of the truncated product flips g times a second: DI1 holds a state for 1
            // / 4 = 0.25 s, 250 samples at 1000 Hz, and DI2 for 0.125 s.
            for (std::uint64_t j = 0; j < count; ++j)
                states[j] = static_cast<std::int32_t>(static_cast<std::uint64_t>(timeAt(j) * g) & 1u);
            block->samples = std::move(states);
        } else {
            const EngineeringSignal* signal = engineeringSignal(type);
            const double offset = signal ? signal->offset : 0.0;
            const double amplitude = signal ? signal->amplitude : 0.0;
            ValueSamples values(count);
            for (std::uint64_t j = 0; j < count; ++j)
                values[j] = offset + amplitude * std::sin(2.0 * std::numbers::pi * timeAt(j));
            block->samples = std::move(values);
        }
        break;
    }
    }
    return block;
}

void Simulator::fillIepe(const ChannelDescriptor& channel, std::size_t position, SampleBlock& block) const
{
    std::optional<VibrationSignal> stimulus;
    {
        // Copying the stimulus keeps the mutex out of the sample loop and gives the block one
        // amplitude and frequency throughout, even if setIepeRms() is called meanwhile.
        std::lock_guard lock(stimulusMutex_);
        if (auto it = vibrations_.find(channel.id); it != vibrations_.end())
            stimulus = it->second;
    }
    ValueSamples& values = std::get<ValueSamples>(block.samples);
    const double k = static_cast<double>(position);
    for (std::uint64_t j = 0; j < values.size(); ++j) {
        const double t = channel.rate.secondsAt(block.startIndex + j);
        // RMS times √2 is the peak, so 1 V RMS swings to about ±1.414 V. Without a stimulus the
        // sum stays within (6 + 2) / 10 = 0.8 V, inside both input ranges.
        values[j] = stimulus ? stimulus->rms * std::numbers::sqrt2 *
                                   std::sin(2.0 * std::numbers::pi * stimulus->frequencyHz * t)
                             : (6.0 * std::sin(65.0 * t + k) + 2.0 * std::sin(173.0 * t)) / 10.0;
    }
}

void Simulator::setVoltage(const std::string& id, double volts)
{
    // A shared lock is enough because the descriptor is merely read and the value goes into an
    // atomic.
    std::shared_lock lock(channelsMutex_);
    const ChannelDescriptor* channel = findLocked(id);
    const auto entry = voltages_.find(id);
    const bool accepted = channel && channel->input == InputKind::voltage && channel->voltageLimit &&
                          entry != voltages_.end() && std::isfinite(volts) && std::abs(volts) <= *channel->voltageLimit;
    if (!accepted)
        throw std::invalid_argument("Invalid simulated voltage");
    entry->second.store(volts);
}

std::optional<double> Simulator::voltage(const std::string& id) const
{
    const auto entry = voltages_.find(id);
    if (entry == voltages_.end())
        return std::nullopt;
    return entry->second.load();
}

void Simulator::setIepeRms(const std::string& id, double rms, double frequencyHz)
{
    std::shared_lock lock(channelsMutex_);
    const ChannelDescriptor* channel = findLocked(id);
    const bool iepe = channel && channel->input == InputKind::iepe && channel->voltageLimit;
    // The limit applies to the peak: the 10 V range accepts up to about 7.07 V RMS, the 5 V range
    // about 3.53 V. Testing iepe first prevents a missing channel or limit from being
    // dereferenced.
    const bool rmsOk = iepe && std::isfinite(rms) && rms >= 0.0 && rms * std::numbers::sqrt2 <= *channel->voltageLimit;
    const bool frequencyOk =
        iepe && std::isfinite(frequencyHz) && frequencyHz >= 1.0 && frequencyHz < channel->rate.hertz() / 2.0;
    if (!rmsOk || !frequencyOk)
        throw std::invalid_argument("无效的模拟 IEPE 电压或参考频率");
    std::lock_guard stimulusLock(stimulusMutex_);
    // channelsMutex_ is still held, so no reconfiguration can slip in between the check and this
    // store. A second call replaces the first stimulus.
    vibrations_[id] = VibrationSignal{rms, frequencyHz};
}

std::optional<double> Simulator::iepeRms(const std::string& id) const
{
    std::lock_guard lock(stimulusMutex_);
    const auto it = vibrations_.find(id);
    if (it == vibrations_.end())
        return std::nullopt;
    return it->second.rms;
}

} // namespace mirast
