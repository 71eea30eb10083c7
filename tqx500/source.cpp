/*
 * Connects to one TQX500 over a transport and describes it as a raw bridge channel and, from
 * firmware 0.17.11, a second channel with the voltage the device calculates. The constructor reads
 * identity, settings, sensor and calibration in turn; the firmware number, read first, decides
 * which later requests are made. The answers fill descriptor_, and the nameplate scale is worked
 * out again after the settings or the sensor are read. Commands sent here pass through request(),
 * which shortens its waits while ~Source() takes leave of a silent device. descriptorMutex_ keeps
 * channels() from copying a half-updated descriptor.
 */
#include "tqx500/source.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "tqx500/byte_order.h"
#include "tqx500/portable_crc.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace mirast::tqx500 {
namespace {

// Packs a version so that plain integer comparison orders it: 0.17.8 becomes 17 * 256 + 8 = 4360,
// and 1.0.0 becomes 65536, above every 0.17 threshold below. Minor and patch must stay under 256,
// or they would run into the next field.
constexpr std::uint32_t firmware(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return major << 16 | minor << 8 | patch;
}

constexpr std::uint32_t kTimedFrames = firmware(0, 13, 0);
// What a goodbye's later requests wait, together, once the device sent
// nothing for a whole answer time: enough for a device that answers at all,
// and little enough that a hung device holds its goodbye for one answer time
// and a bit, however many commands the goodbye still sends.
constexpr std::chrono::milliseconds kFarewellAnswerTime{250};
constexpr std::uint32_t kFixedGain = firmware(0, 14, 0);
constexpr std::uint32_t kExtendedCalibration = firmware(0, 17, 8);
constexpr std::uint32_t kElectricalTables = firmware(0, 17, 11);
constexpr std::uint32_t kChopComputed = firmware(0, 17, 12);
constexpr std::uint32_t kPortableCalibration = firmware(0, 17, 13);
constexpr std::uint32_t kTrailingHyphen = firmware(0, 17, 15);
constexpr std::uint32_t kMeasurementTypesMandatory = firmware(0, 17, 16);

constexpr std::uint32_t kSupportedRatesMilliHz[] = {2500,    5000,    10000,    20000,    50000,
                                                    60000,   100000,  400000,   1200000,  2400000,
                                                    4800000, 7200000, 14400000, 19200000, 38400000};

constexpr std::size_t kPortableChunkBytes = 96;
constexpr std::uint32_t kPortableChunks = 3;

// 0.0.x to 0.14.x, 1.0.0 to 1.0.99 and 0.17.7 to 0.17.19: the firmware whose
// data units have been verified.
bool firmwareAccepted(const Version& version)
{
    // The patch is left out of the sum, so any patch of 0.14 gives 0x0E00 and passes, while 0.15.0
    // gives exactly 0x0F00 and does not.
    if ((std::uint32_t{version.major} << 16 | std::uint32_t{version.minor} << 8) < 0x0F00)
        return true;
    if (version.major == 1 && version.minor == 0 && version.patch < 100)
        return true;
    return version.major == 0 && version.minor == 17 && version.patch >= 7 && version.patch <= 19;
}

std::string textToHex(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return bytesToHex(std::span<const std::uint8_t>(bytes, text.size()));
}

std::string electricalRevision(std::uint32_t sequence) { return "firmware-electrical-v1/" + std::to_string(sequence); }

// Multiplies instead of dividing, so no fraction is lost: 60000/1000 is fast because 60000 >= 60 *
// 1000, 50000/1000 is not. The same limit picks the frame size and the electrical bank, so both
// change together.
bool fastRate(const SampleRate& rate) { return rate.numerator >= 60 * rate.denominator; }

// The samples of one frame: untimed firmware always sends 32; timed firmware
// sends one at a time below 60 Hz, else as many as a frame holds.
std::uint32_t frameSamples(bool timedFrames, bool electrical, const SampleRate& rate)
{
    if (!timedFrames)
        return 32;
    if (!fastRate(rate))
        return 1;
    // With electrical tables a fast frame holds fewer samples: at 100 Hz firmware 0.17.11 gives 15
    // and 0.13.0 gives 32, while at 50 Hz both give 1.
    return electrical ? 15 : 32;
}

DeviceElectricalProfile electricalProfile(const ElectricalBank& bank)
{
    DeviceElectricalProfile profile;
    profile.sequence = bank.sequence;
    profile.profile = bank.profile;
    profile.rateMsps = bank.rateMilliHz;
    profile.gain = bank.gain;
    profile.chop = bank.chop != 0;
    // Codes are stored times 256 and voltages in nanovolts; the profile takes plain codes and
    // microvolts, so the pair 25600 and 1500 becomes 100.0 and 1.5.
    for (const auto& [scaledCode, nanovolts] : bank.points)
        profile.points.push_back({scaledCode / 256.0, nanovolts / 1000.0});
    return profile;
}

// A stored image the device holds but that cannot be trusted; the line itself
// answered as it should. A connection sets such an image aside instead of
// refusing the device, since only a connected device can store a new one.
struct UnusablePortableImage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Tells a bad answer from a bad image. A wrong size, index, flag or checksum is a plain
// runtime_error, which ends a connection; commit states 1 and 3 arrive in a valid frame and throw
// UnusablePortableImage, which the constructor catches. The size is tested first, since the other
// tests read up to byte 115. The text for a pending commit is compared word for word in
// readPortableCalibration(), so both must change together.
void checkPortableChunk(const Frame& frame, std::uint32_t index)
{
    const std::span<const std::uint8_t> bytes(frame);
    const bool valid = frame.size() == 116 && frame[1] == index && frame[2] <= 1 && frame[3] <= 3 &&
                       readU32(frame, 108) == 0 && portableCrc(bytes.first(112)) == readU32(frame, 112);
    if (!valid)
        throw std::runtime_error("Invalid portable calibration response");
    if (frame[3] == 1)
        throw UnusablePortableImage("Portable calibration commit is pending");
    if (frame[3] == 3)
        throw UnusablePortableImage("Portable calibration device commit failed");
}

} // namespace

// The order matters: readIdentity() sets the flags the later steps test, and the voltage channel
// starts as a copy of descriptor_, so settings and sensor come before the electrical tables. If a
// step throws, no object exists and ~Source() does not run, so a device refused because it is
// acquiring gets no stop from here.
Source::Source(std::unique_ptr<Transport> transport, SerialEndpoint endpoint, bool disambiguateBySerial,
               SourceClock clock)
    : link_(std::move(transport), std::move(clock)), endpoint_(std::move(endpoint))
{
    readIdentity();
    buildIdentifiers(disambiguateBySerial);
    descriptor_.input = InputKind::bridge;
    readMeasurementTypes();
    descriptor_.sensor = SensorProfile{"unassigned", "未绑定（显示原始码）", "unknown", "count", {}, 0, {}};
    descriptor_.bridgeExcitationVolts = 5.0;
    descriptor_.supportedGains =
        hasFixedGain_ ? std::vector<std::uint16_t>{32} : std::vector<std::uint16_t>{1, 2, 4, 8, 16, 32};
    for (std::uint32_t milliHz : kSupportedRatesMilliHz)
        descriptor_.supportedRates.push_back(SampleRate{milliHz, 1000});
    readSettings();
    if (status_.acquiring)
        throw std::runtime_error("设备正在采集，请先在原会话停止后重新连接");
    readSensor();
    if (hasElectricalTables_)
        readElectricalTables();
    // Only an unusable image is set aside, leaving portable_ empty and the reason in
    // portableProblem_. Any other failure, such as a malformed frame, still ends the connection.
    if (hasPortableCalibration_) {
        try {
            if (const std::optional<PortableImage> image = readPortablePayload())
                portable_ = decodePortableCalibration(*image);
        } catch (const UnusablePortableImage& problem) {
            portableProblem_ = problem.what();
        }
    }
}

// Farewells may nest, and only the outermost sets and clears the state. An inner one that cleared
// farewellUnheard_ would let the next request to a silent device wait its full time again.
Source::Farewell::Farewell(Source& source) : source_(source), outermost_(!source.inFarewell_)
{
    if (!outermost_)
        return;
    source_.inFarewell_ = true;
    source_.farewellUnheard_ = false;
}

Source::Farewell::~Farewell()
{
    if (outermost_)
        source_.inFarewell_ = false;
}

Source::~Source()
{
    const Farewell farewell(*this);
    preheatEnabled_ = false;
    {
        std::lock_guard lock(mutex_);
        stopLocked();
    }
    // Switched off also when the last excitation command was left unconfirmed, since the device
    // may have carried it out. mutex_ is already released here, and a failure is swallowed because
    // an exception must not leave a destructor.
    if (status_.excitationOn || excitationUnconfirmed_) {
        try {
            request(kOpSetExcitation, kFrameAck, 0);
        } catch (...) {
            // The connection is going away; the device keeps whatever state it reached.
        }
        status_.excitationOn = false;
        excitationUnconfirmed_ = false;
    }
}

ChannelList Source::channels() const
{
    std::lock_guard lock(descriptorMutex_);
    if (hasElectricalTables_)
        return {descriptor_, voltageDescriptor_};
    return {descriptor_};
}

Frame Source::request(std::uint8_t op, std::uint8_t expectedType, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                      std::chrono::milliseconds timeout)
{
    // Once a request of the goodbye met a device that sent nothing at all,
    // the rest are still sent (a device that missed one command may still
    // take the next) but share one brief wait: each waiting its own would
    // hold the goodbye past its bound with every command it still sends.
    if (inFarewell_ && farewellUnheard_) {
        // With the deadline at 1250 ms, a request at 1100 ms waits at most 150 ms and one at 1300
        // ms waits none, as the negative rest is raised to zero. A caller's shorter timeout still
        // wins; it must not be negative, because std::clamp needs its bounds in order.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(farewellDeadline_ - link_.now());
        timeout = std::clamp(left, std::chrono::milliseconds::zero(), timeout);
    }
    try {
        return link_.request(op, expectedType, a, b, c, timeout);
    } catch (...) {
        // Only the first unheard request sets the deadline; later ones must not push it back, or
        // the shared wait would grow with each command. A request that failed although the device
        // sent something leaves the full waits in place.
        if (inFarewell_ && !farewellUnheard_ && link_.lastRequestUnheard()) {
            farewellUnheard_ = true;
            farewellDeadline_ = link_.now() + kFarewellAnswerTime;
        }
        throw;
    }
}

void Source::attemptAfterFailure(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        // The first failure is the one the user must see.
    }
}

void Source::readIdentity()
{
    version_ = decodeVersion(request(kOpReadVersion, kFrameVersion));
    if (version_.model != "TQX500" || version_.maker != "MIRAST")
        throw std::runtime_error("设备身份不是 MIRAST TQX500，连接已取消");
    if (!firmwareAccepted(version_))
        throw std::runtime_error("该固件的数据单位尚未核实，暂不支持采集；支持 0.17.7 至 0.17.19 及 1.0.x");
    // Each flag stands for a lowest version, so they build on each other: 0.17.12 has electrical
    // tables but no portable calibration, and 0.17.13 has both.
    firmware_ = version_.number();
    hasTimedFrames_ = firmware_ >= kTimedFrames;
    hasFixedGain_ = firmware_ >= kFixedGain;
    hasExtendedCalibration_ = firmware_ >= kExtendedCalibration;
    hasElectricalTables_ = firmware_ >= kElectricalTables;
    hasPortableCalibration_ = firmware_ >= kPortableCalibration;
}

void Source::buildIdentifiers(bool disambiguateBySerial)
{
    const std::string& usbSerial = endpoint_.usbSerial;
    // Without a USB serial the port name has to serve, so the ids then change when the port is
    // renumbered. On newer firmware "TQX500-A1-" loses its last hyphen and gives the same key as
    // "TQX500-A1".
    std::string key = usbSerial.empty() ? endpoint_.port : usbSerial;
    // Newer firmware reports its USB serial with a trailing hyphen; the ids
    // stay those of the older firmware.
    if (firmware_ >= kTrailingHyphen && usbSerial.size() >= 7 && usbSerial.starts_with("TQX500-") && key.ends_with('-'))
        key.pop_back();
    if (disambiguateBySerial) {
        if (version_.deviceSerial.empty())
            throw std::runtime_error("USB身份重复的采集器须先设置不同的设备序列号");
        // Written as hex so that a slash or other special character in the serial cannot add a
        // level to the id: "A1" is written from its bytes 41 and 31.
        key += "/sn/" + textToHex(version_.deviceSerial);
    }
    descriptor_.deviceId = "tqx500/" + key;
    descriptor_.id = descriptor_.deviceId + "/ch1";
    descriptor_.name = "AI1";
    descriptor_.deviceName = "TQX500 · " + endpoint_.port + " · SN " + version_.deviceSerial;
    descriptor_.groupId = descriptor_.deviceId + "/adc";
    descriptor_.clockId = descriptor_.deviceId + "/clock";
}

void Source::readMeasurementTypes()
{
    // Protocol 0 means the device does not report its types: accepted below 0.17.16, where no
    // request is sent and the capabilities stay unset, and refused from there on. Protocol 1 is
    // asked, and must currently be measuring a bridge.
    const std::uint8_t protocol = version_.measurementProtocol;
    if (protocol > 1 || (protocol == 0 && firmware_ >= kMeasurementTypesMandatory))
        throw std::runtime_error("TQX500 测量类型协议版本不兼容");
    if (protocol == 0)
        return;
    const Frame frame = request(kOpReadMeasurementTypes, kFrameMeasurementTypes);
    const MeasurementCapabilities types = decodeMeasurementTypes(frame, link_.sequence(), 0);
    if (types.current != MeasurementType::bridge)
        throw std::runtime_error("TQX500 当前测量类型与桥路采样协议不一致");
    descriptor_.capabilities = MeasurementCapabilities{MeasurementType::bridge, types.supported};
}

void Source::readElectricalTables()
{
    const ElectricalBank slow = readElectricalBank(0);
    const ElectricalBank fast = readElectricalBank(1);
    // The two banks are read by separate requests; equal sequence numbers show that they belong to
    // one stored table, not to an old and a new one.
    if (slow.sequence != fast.sequence)
        throw std::runtime_error("设备电气标定双组序号不一致");
    electricalBanks_ = {slow, fast};
    if (slow.present)
        validateElectricalBanks(electricalBanks_);
    // Building replaces the whole voltage descriptor, so it must come before the update, which
    // adds the table for the present rate. Both read electricalBanks_, which is therefore filled
    // first.
    buildVoltageDescriptor();
    updateVoltageDescriptor();
}

void Source::buildVoltageDescriptor()
{
    ChannelDescriptor voltage = descriptor_;
    voltage.capabilities.reset();
    voltage.id = descriptor_.id + "/voltage";
    voltage.name = "固件校准电压";
    voltage.calculated = true;
    voltage.deviceCalculated = true;
    voltage.deviceElectricalByChop = firmware_ >= kChopComputed;
    // A sensor serial is never empty (recordings refuse one), so a device
    // without a serial number reads "unknown", as an unnumbered sensor does.
    const std::string serial = version_.deviceSerial.empty() ? "unknown" : version_.deviceSerial;
    voltage.sensor = SensorProfile{"firmware-electrical", "设备电气标定", serial, "µV", {}, 0, {}};
    voltage.scale = ScaleModel{};
    voltage.scale.revision = electricalRevision(electricalBanks_[0].sequence);
    // The unit is µV, so the factor turns a value of 1500 into 1.5.
    voltage.scale.factor = 0.001;
    voltage.scale.offset = 0.0;
    voltage.scale.valid = true;
    voltageDescriptor_ = std::move(voltage);
}

void Source::readSettings()
{
    status_ = decodeStatus(request(kOpReadStatus, kFrameStatus));
    if (status_.rateMilliHz == 0 || status_.gain == 0) {
        if (status_.adcReady)
            throw std::runtime_error("TQX500 返回无效采集配置");
        throw std::runtime_error("TQX500 ADC未就绪，返回无效采集配置；请检查ADS1263通信和供电");
    }
    // Locked only after the device has answered, so that a thread copying the channels never waits
    // for the serial line here. The update functions below take no lock themselves and rely on
    // this one.
    std::lock_guard lock(descriptorMutex_);
    descriptor_.rate = SampleRate{status_.rateMilliHz, 1000};
    descriptor_.frameSamples = frameSamples(hasTimedFrames_, hasElectricalTables_, descriptor_.rate);
    descriptor_.gain = status_.gain;
    descriptor_.sixWire = status_.sixWire;
    if (hasElectricalTables_)
        updateVoltageDescriptor();
    else
        updateChannelNameplateScale();
}

void Source::readSensor()
{
    sensor_ = decodeSensor(request(kOpReadSensor, kFrameSensor));
    const auto unitCode = static_cast<std::uint8_t>(sensor_.unitCode);
    const SensorUnit* unit = sensor_.configured ? sensorUnit(unitCode) : nullptr;
    // Read on a device job while the window copies the channels.
    std::lock_guard lock(descriptorMutex_);
    SensorProfile& profile = descriptor_.sensor;
    profile.id = "unassigned";
    profile.name = sensor_.configured ? "手动配置传感器" : "未设置传感器参数";
    profile.serial = sensor_.serial == 0 ? "unknown" : std::to_string(sensor_.serial);
    profile.unit = unit ? std::string(unit->symbol) : "count";
    // The device sends integers: a sensitivity of 2000000 becomes 2.0 and a range of 5000 becomes
    // 5.0. An unknown unit code still goes into the settings, though the unit shown falls back to
    // "count".
    profile.bridgeSettings =
        BridgeSensorSettings{unitCode, sensor_.sensitivityMicro / 1e6, sensor_.rangeMilli / 1e3, sensor_.configured};
    profile.direction = sensor_.direction;
    updateChannelNameplateScale();
}

// Bank 0 serves rates below 60 Hz, bank 1 the others. A wrong bank number or a running acquisition
// is the caller's mistake and throws logic_error before anything is sent; an answer for the other
// bank is a device failure.
ElectricalBank Source::readElectricalBank(std::uint32_t bank)
{
    if (!hasElectricalTables_ || bank > 1 || acquiring_)
        throw std::logic_error("请停止采样；设备电气表需要固件0.17.11或0.17.12");
    ElectricalBank result = decodeElectricalBank(request(kOpReadElectricalBank, kFrameElectricalBank, bank));
    if (result.bank != bank)
        throw std::runtime_error("电气表读回组号不一致");
    return result;
}

std::optional<PortableLoadingCalibration> Source::readPortableCalibration()
{
    if (!hasPortableCalibration_)
        return DataSource::readPortableCalibration();
    if (acquiring_)
        throw std::logic_error("Stop acquisition before reading portable calibration");
    // Dropped before reading, so a failed read never leaves an older calibration in use. An empty
    // store is no problem: portable_ stays empty and the old problem text is cleared.
    portable_.reset();
    try {
        // A commit still being stored is waited for as after a save.
        if (const std::optional<PortableImage> image = awaitPortableCommit())
            portable_ = decodePortableCalibration(*image);
        portableProblem_.clear();
    } catch (const UnusablePortableImage& problem) {
        // One still pending tells nothing yet of what the device will hold.
        if (std::string_view(problem.what()) == "Portable calibration commit is pending")
            throw;
        // Set aside as at the connection: no calibration of the device is in use.
        portableProblem_ = problem.what();
    }
    return portable_;
}

// Collects three chunks of 96 bytes, 288 in all, with chunk 2 filling bytes 192 to 287. Only the
// first chunk may say that nothing is stored. Its sequence and image checksum must return in the
// others, so that a save between two requests cannot mix two images.
std::optional<PortableImage> Source::readPortablePayload()
{
    PortableImage image{};
    std::uint32_t sequence = 0;
    std::uint32_t imageCrc = 0;
    for (std::uint32_t index = 0; index < kPortableChunks; ++index) {
        const Frame frame = request(kOpReadPortableChunk, kFramePortableChunk, index);
        checkPortableChunk(frame, index);
        const bool stored = frame[2] == 1;
        if (index == 0) {
            if (!stored)
                return std::nullopt;
            sequence = readU32(frame, 4);
            imageCrc = readU32(frame, 104);
            if (sequence == 0)
                throw UnusablePortableImage("Missing portable calibration sequence");
        } else if (!stored || readU32(frame, 4) != sequence || readU32(frame, 104) != imageCrc) {
            throw UnusablePortableImage("Portable calibration changed during readback");
        }
        std::copy_n(frame.begin() + 8, kPortableChunkBytes, image.begin() + kPortableChunkBytes * index);
    }
    // Each chunk's own checksum covers just its frame; this one covers the joined image.
    if (portableCrc(image) != imageCrc)
        throw UnusablePortableImage("Portable calibration CRC mismatch");
    return image;
}

void Source::updateVoltageDescriptor()
{
    ChannelDescriptor& voltage = voltageDescriptor_;
    voltage.rate = descriptor_.rate;
    voltage.frameSamples = descriptor_.frameSamples;
    voltage.gain = descriptor_.gain;
    voltage.sixWire = descriptor_.sixWire;
    voltage.electricalBanksComplete = electricalBanks_[0].present && electricalBanks_[1].present;
    // At 50 Hz this is bank 0, at 60 Hz bank 1. The profile is cleared first, so a missing bank
    // does not leave the table of the previous rate in place.
    const ElectricalBank& bank = electricalBanks_[fastRate(descriptor_.rate) ? 1 : 0];
    voltage.deviceElectrical.reset();
    if (bank.present) {
        voltage.deviceElectrical = electricalProfile(bank);
        voltage.scale.revision = electricalRevision(bank.sequence);
    }
    updateChannelNameplateScale();
}

// Uses the device's table only if it has at least two points, the fewest that fix a slope, and was
// taken at the present gain: a table for gain 32 is passed over at gain 16, and the plain
// nameplate scale applies. It reads the voltage channel's profile, so that must be updated first
// when the rate changes.
void Source::updateChannelNameplateScale()
{
    const InputSettings settings{descriptor_.rate, descriptor_.gain, descriptor_.sixWire};
    const auto& profile = voltageDescriptor_.deviceElectrical;
    if (hasElectricalTables_ && profile && profile->points.size() >= 2 && profile->gain == descriptor_.gain) {
        descriptor_.scale = bridgeElectricalNameplateScale(settings, descriptor_.sensor,
                                                           descriptor_.bridgeExcitationVolts.value_or(5.0));
    } else {
        descriptor_.scale = bridgeNameplateScale(settings, descriptor_.sensor);
    }
}

} // namespace mirast::tqx500
