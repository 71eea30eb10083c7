/*
 * Builds command packets and turns device frames into checked structures. An operation code gives
 * the expected answer type and the time to wait, and a type byte gives the frame length where it
 * is fixed. Each decoder first checks the frame's size and type, so its fixed offsets stay inside
 * the buffer, and several then refuse field values that contradict each other. Decoding an
 * electrical bank checks only that frame; whether two banks form a usable pair is a separate step.
 * Nothing here keeps state between calls.
 */
#include "tqx500/protocol.h"

#include "tqx500/portable_crc.h"

#include <algorithm>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

constexpr std::size_t kSampleFrameLength = 140;
constexpr std::size_t kBankFrameLength = 116;
// Points start at byte 24, so eleven pairs of 8 bytes end at 24 + 88 = 112, where the checksum
// begins.
constexpr std::size_t kBankCrcOffset = 112;
constexpr std::size_t kMaxBankPoints = 11;
constexpr std::int32_t kMaxScaledCode = 0x7FFFFF00;   // largest 24-bit code x 256
constexpr std::int32_t kMaxBankNanovolts = 250000000; // +-250 mV

void requireShape(const Frame& frame, std::size_t length, std::uint8_t type)
{
    if (frame.size() != length || frame[0] != type)
        throw std::invalid_argument("Unexpected response shape");
}

bool flag(const Frame& frame, std::size_t offset) { return frame[offset] != 0; }

// A field with no zero byte is taken at full width, so all 16 bytes of a model name may be used.
std::string text(const Frame& frame, std::size_t offset, std::size_t width)
{
    const auto begin = frame.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0);
    return std::string(begin, end);
}

bool slowBankRate(std::uint32_t milliHz)
{
    static constexpr std::uint32_t kRates[] = {2500, 5000, 10000, 20000, 50000};
    return std::find(std::begin(kRates), std::end(kRates), milliHz) != std::end(kRates);
}

// Rates are in millihertz and must match an entry exactly: 60000 is 60 Hz, and 60001 is refused.
bool fastBankRate(std::uint32_t milliHz)
{
    static constexpr std::uint32_t kRates[] = {60000,   100000,  400000,   1200000,  2400000,
                                               4800000, 7200000, 14400000, 19200000, 38400000};
    return std::find(std::begin(kRates), std::end(kRates), milliHz) != std::end(kRates);
}

bool bankConditionsHold(const ElectricalBank& bank, std::uint8_t number)
{
    const bool slow = number == 0;
    return bank.bank == number && bank.chop == (slow ? 1 : 0) && bank.gain == 32 && bank.profile == 1 &&
           bank.spare == 0 && bank.points.size() >= 2 && bank.points.size() <= kMaxBankPoints &&
           (slow ? slowBankRate(bank.rateMilliHz) : fastBankRate(bank.rateMilliHz));
}

bool bankPointsHold(const ElectricalBank& bank)
{
    for (std::size_t i = 0; i < bank.points.size(); ++i) {
        const auto [code, nanovolts] = bank.points[i];
        // Only the upper end of the code needs a test: the lowest 24-bit code times 256 is
        // -2147483648, the smallest value the type holds.
        if (code > kMaxScaledCode || nanovolts < -kMaxBankNanovolts || nanovolts > kMaxBankNanovolts)
            return false;
        // Both columns must rise strictly, so an equal code or voltage is refused as well as a
        // falling one.
        if (i > 0 && (code <= bank.points[i - 1].first || nanovolts <= bank.points[i - 1].second))
            return false;
    }
    return true;
}

void validateBank(const ElectricalBank& bank, std::uint8_t number)
{
    if (!bankConditionsHold(bank, number))
        throw std::invalid_argument("Invalid electrical bank conditions");
    if (!bankPointsHold(bank))
        throw std::invalid_argument("Invalid electrical bank points");
}

void decodeElectricalSamples(const Frame& frame, SampleFrame& result)
{
    // The limit of 15 must come before the copy, as both halves hold 15 values: raw from byte 12,
    // electrical from byte 72. A zero count field has become 32 by now and fails here.
    if (result.count > 15 || frame[134] > 1 || frame[135] != 1)
        throw std::invalid_argument("Invalid electrical sample header");
    for (std::size_t i = 0; i < result.count; ++i) {
        result.samples[i] = readI32(frame, 12 + 4 * i);
        result.electricalValues[i] = readI32(frame, 72 + 4 * i);
    }
    result.validMask = readU16(frame, 132);
    result.bank = frame[134];
    result.tableSequence = readU32(frame, 136);
    // Bit i belongs to sample i, so no bit may stand at or above the count: with 4 samples 0x000F
    // passes, while 0x0010 leaves 1 after the shift.
    const bool maskBeyondCount = (result.validMask >> result.count) != 0;
    if (maskBeyondCount || (result.validMask != 0 && result.tableSequence == 0))
        throw std::invalid_argument("Invalid electrical validity mask/sequence");
}

} // namespace

// These lengths must agree with those the decoders demand. The two calibration frames differ by
// one 8-byte point: 16 + 80 = 96 and 16 + 88 = 104.
std::size_t fixedFrameLength(std::uint8_t type)
{
    switch (type) {
    case kFrameAck:
    case kFrameReject:
        return 8;
    case kFrameSamples:
    case kFrameElectricalSamples:
        return kSampleFrameLength;
    case kFrameStatus:
        return 32;
    case kFrameVersion:
    case kFrameCalibration10:
        return 96;
    case kFrameUnrequested:
    case kFrameSensor:
    case kFrameMeasurementTypes:
        return 16;
    case kFrameCalibration11:
        return 104;
    case kFrameElectricalBank:
    case kFramePortableChunk:
        return kBankFrameLength;
    case kFrameTedsPage:
        return 76;
    default:
        return 0;
    }
}

std::uint8_t answerFrameType(std::uint8_t op)
{
    switch (op) {
    case kOpReadTeds:
        return kFrameTeds;
    case kOpReadStatus:
        return kFrameStatus;
    case kOpReadCalibration10:
        return kFrameCalibration10;
    case kOpReadSensor:
        return kFrameSensor;
    case kOpReadCalibration11:
        return kFrameCalibration11;
    case kOpReadElectricalBank:
        return kFrameElectricalBank;
    case kOpReadPortableChunk:
        return kFramePortableChunk;
    case kOpReadMeasurementTypes:
        return kFrameMeasurementTypes;
    case kOpReadTedsPage:
        return kFrameTedsPage;
    case kOpReadVersion:
        return kFrameVersion;
    default:
        // A new operation with an answer frame of its own needs a case above, or it counts as
        // merely acknowledged.
        return kFrameAck;
    }
}

int answerTimeoutMs(std::uint8_t op)
{
    if (op == kOpReadTeds)
        return 4000;
    if (op == kOpCommitTeds)
        return 8000;
    return 2000;
}

Command command(std::uint8_t op, std::uint16_t seq, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    Command packet{};
    packet[0] = op;
    writeU16(packet, 2, seq);
    writeU32(packet, 4, a);
    writeU32(packet, 8, b);
    writeU32(packet, 12, c);
    return packet;
}

DeviceStatus decodeStatus(const Frame& frame)
{
    requireShape(frame, 32, kFrameStatus);
    DeviceStatus status;
    status.acquiring = flag(frame, 2);
    status.adcReady = flag(frame, 3);
    status.auxFlag = flag(frame, 4);
    status.excitationOn = flag(frame, 7);
    status.auxCode = frame[8];
    status.gain = readU16(frame, 9);
    status.sixWire = flag(frame, 11);
    status.rateMilliHz = readU32(frame, 12);
    return status;
}

Version decodeVersion(const Frame& frame)
{
    requireShape(frame, 96, kFrameVersion);
    Version version;
    version.major = frame[1];
    version.minor = frame[2];
    version.patch = frame[3];
    version.description = text(frame, 4, 32);
    version.auxByte = frame[36];
    version.measurementProtocol = frame[37];
    version.model = text(frame, 40, 16);
    version.maker = text(frame, 56, 16);
    version.deviceSerial = text(frame, 72, 24);
    return version;
}

MeasurementCapabilities decodeMeasurementTypes(const Frame& frame, std::uint16_t seq, std::uint32_t selector)
{
    requireShape(frame, 16, kFrameMeasurementTypes);
    const std::uint8_t current = frame[8];
    const std::uint16_t mask = readU16(frame, 12);
    // The answer must echo the request's sequence and selector, so a late reply to another request
    // is refused. Testing current against 8 before the shift keeps the bit number in range.
    const bool valid = frame[1] == 1 && readU16(frame, 2) == seq && readU32(frame, 4) == selector && frame[9] == 0 &&
                       frame[10] == 0 && frame[11] == 0 && current <= 8 && ((mask >> current) & 1) != 0;
    if (!valid)
        throw std::invalid_argument("TQX500 测量类型应答无效");
    MeasurementCapabilities result;
    result.current = static_cast<MeasurementType>(current);
    // Mask 0x0005 lists types 0 and 2; bits above 8 are ignored.
    for (unsigned n = 0; n <= 8; ++n) {
        if ((mask >> n) & 1)
            result.supported.push_back(static_cast<MeasurementType>(n));
    }
    return result;
}

SampleFrame decodeSamples(const Frame& frame)
{
    if (frame.size() != kSampleFrameLength || (frame[0] != kFrameSamples && frame[0] != kFrameElectricalSamples))
        throw std::invalid_argument("Unexpected response shape");
    SampleFrame result;
    result.header = frame[1];
    // Bit 0 is a flag and the seven bits above it the count, with 0 standing for a full frame of
    // 32: 0x15 means 10 samples with the flag set, 0x00 means 32, and 0x42 means 33 and is
    // refused.
    const unsigned count = result.header >> 1;
    if (count > 32)
        throw std::invalid_argument("Invalid TQX500 sample count");
    result.count = static_cast<std::uint8_t>(count == 0 ? 32 : count);
    result.sequence = readU16(frame, 2);
    result.deviceTimeMs = readU32(frame, 4);
    result.spare = readU32(frame, 8);
    result.electrical = frame[0] == kFrameElectricalSamples;
    if (result.electrical) {
        decodeElectricalSamples(frame, result);
        return result;
    }
    // Copies all 32 slots whatever the count, so entries past it hold whatever the frame carried.
    for (std::size_t i = 0; i < result.samples.size(); ++i)
        result.samples[i] = readI32(frame, 12 + 4 * i);
    return result;
}

ElectricalBank decodeElectricalBank(const Frame& frame)
{
    requireShape(frame, kBankFrameLength, kFrameElectricalBank);
    const std::span<const std::uint8_t> bytes(frame);
    // Checked before a field is used, and with a different exception type, so callers can tell a
    // damaged frame from unacceptable content.
    if (portableCrc(bytes.first(kBankCrcOffset)) != readU32(frame, kBankCrcOffset))
        throw std::runtime_error("Electrical table CRC mismatch");
    const std::uint8_t count = frame[3];
    if (frame[1] > 1 || frame[2] > 1 || count > kMaxBankPoints || frame[19] > 3)
        throw std::invalid_argument("Invalid electrical table header");
    ElectricalBank bank;
    bank.bank = frame[1];
    bank.present = frame[2] == 1;
    bank.sequence = readU32(frame, 4);
    // An absent bank must be empty with sequence 0 and decodes without error; a present one needs
    // a nonzero sequence and two points or more.
    const bool consistent = bank.present ? bank.sequence != 0 && count >= 2 : count == 0 && bank.sequence == 0;
    if (!consistent)
        throw std::invalid_argument("Electrical table presence/count mismatch");
    bank.rateMilliHz = readU32(frame, 8);
    bank.profile = readU32(frame, 12);
    bank.gain = readU16(frame, 16);
    bank.chop = frame[18];
    bank.mode = frame[19];
    bank.spare = readU32(frame, 20);
    for (std::size_t i = 0; i < count; ++i)
        bank.points.emplace_back(readI32(frame, 24 + 8 * i), readI32(frame, 28 + 8 * i));
    return bank;
}

// An absent bank decodes but fails here, because it has fewer than two points. Position matters
// too: the first entry must be bank 0, the second bank 1.
void validateElectricalBanks(const std::array<ElectricalBank, 2>& banks)
{
    validateBank(banks[0], 0);
    validateBank(banks[1], 1);
}

DeviceCalibration decodeCalibration(const Frame& frame)
{
    const bool ten = frame.size() == 96 && frame[0] == kFrameCalibration10;
    const bool eleven = frame.size() == 104 && frame[0] == kFrameCalibration11;
    if (!ten && !eleven)
        throw std::invalid_argument("Unexpected response shape");
    const std::uint8_t count = frame[3];
    if (count > (ten ? 10 : 11) || frame[1] > 2)
        throw std::invalid_argument("Invalid calibration header");
    DeviceCalibration calibration;
    calibration.state = frame[1];
    calibration.mode = frame[2];
    calibration.gain = readU16(frame, 4);
    calibration.flag = flag(frame, 6);
    calibration.rateMilliHz = readU32(frame, 8);
    for (std::size_t i = 0; i < count; ++i)
        calibration.points.emplace_back(readI32(frame, 16 + 8 * i), readI32(frame, 20 + 8 * i));
    return calibration;
}

SensorDescriptor decodeSensor(const Frame& frame)
{
    requireShape(frame, 16, kFrameSensor);
    SensorDescriptor sensor;
    sensor.configured = frame[1] == 1;
    // Signed, so that byte 0xFF reads as -1, the lowest code allowed.
    sensor.unitCode = static_cast<std::int8_t>(frame[2]);
    sensor.direction = frame[3];
    // The unit code is judged only when a sensor is configured; otherwise any byte passes.
    const bool unitOk = !sensor.configured || (sensor.unitCode >= -1 && sensor.unitCode <= 50);
    if (frame[1] > 1 || sensor.direction > 1 || !unitOk)
        throw std::invalid_argument("Invalid TQX500 sensor descriptor");
    sensor.serial = readU32(frame, 4);
    sensor.sensitivityMicro = readI32(frame, 8);
    // Low byte first in three bytes: 0x10, 0x27, 0x00 gives 0x2710, or 10000.
    sensor.rangeMilli = frame[12] | std::uint32_t{frame[13]} << 8 | std::uint32_t{frame[14]} << 16;
    return sensor;
}

} // namespace mirast::tqx500
