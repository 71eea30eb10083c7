/*
 * Encodes device state into little-endian frames and converts host commands to and from 16-byte
 * packets. The larger builders start from a zeroed vector of the final size and write fields by
 * offset, so bytes they leave alone go out as zero. The integer helpers neither grow the buffer
 * nor check bounds, so each offset must already fit. Point lists, texts and TEDS bytes too long
 * for their field are cut rather than refused. No state is kept between calls.
 */
#include "support/tqx500_wire.h"

#include <algorithm>
#include <cstring>

namespace mirast::testing::wire {
namespace {

constexpr std::size_t kSampleFrameSize = 140;
// A full frame has no room to spare: 12 header bytes + 32 codes of 4 bytes = 140.
constexpr std::size_t kMaxCodes = 32;
// Fifteen codes end at 12 + 60 = 72, where the nanovolts begin, and those end at 132, where the
// valid mask begins.
constexpr std::size_t kMaxElectricalCodes = 15;

// Adds no terminator: text that fills the field has no zero after it, and shorter text is padded
// by the frame's own zeros. The cut counts bytes, so it can split a multi-byte character.
void putText(Bytes& frame, std::size_t offset, std::size_t width, const std::string& text)
{
    std::copy_n(text.begin(), std::min(width, text.size()), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

void putI32(Bytes& frame, std::size_t offset, std::int32_t value)
{
    putU32(frame, offset, static_cast<std::uint32_t>(value));
}

// Each pair takes 8 bytes, so the third pair of a list at offset 24 starts at 40. The limit must
// match the one the caller used for its count byte, or the count and the list disagree.
void putPoints(Bytes& frame, std::size_t offset, const std::vector<PointPair>& points, std::size_t limit)
{
    for (std::size_t i = 0; i < points.size() && i < limit; ++i) {
        putI32(frame, offset + 8 * i, points[i].first);
        putI32(frame, offset + 8 * i + 4, points[i].second);
    }
}

// Frames of 116 bytes end with the CRC-32 of everything before it.
void sealWithCrc(Bytes& frame)
{
    // Sealing has to be the last step, because a field written afterwards would not match the
    // checksum. In a 116-byte frame it covers bytes 0 to 111 and is stored at 112.
    const std::size_t body = frame.size() - 4;
    putU32(frame, body, crc32(std::span(frame).first(body)));
}

Bytes answerFrame(std::uint8_t type, std::uint8_t op, std::uint16_t seq, std::uint8_t error)
{
    Bytes frame(8, 0);
    frame[0] = type;
    frame[1] = op;
    frame[2] = error;
    putU16(frame, 4, seq);
    return frame;
}

} // namespace

// Standard reflected CRC-32, worked bit by bit without a table: it starts from all ones and is
// inverted at the end. The ASCII digits 123456789 give 0xCBF43926, and empty input gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1U) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    }
    return ~crc;
}

void putU16(Bytes& frame, std::size_t offset, std::uint16_t value)
{
    frame[offset] = static_cast<std::uint8_t>(value);
    frame[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(Bytes& frame, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        frame[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t getU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Goes from the highest byte down, shifting earlier ones up: 78 56 34 12 reads as 0x12345678. The
// test comes before the decrement, so the unsigned index reaches 0 inside the loop without
// wrapping there.
std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | bytes[offset + i];
    return value;
}

// Byte 1 is not read, and encodeCommand sends it as zero, so a non-zero value there does not
// survive a round trip.
Command parseCommand(std::span<const std::uint8_t, kCommandSize> bytes)
{
    return {bytes[0], getU16(bytes, 2), getU32(bytes, 4), getU32(bytes, 8), getU32(bytes, 12)};
}

std::array<std::uint8_t, kCommandSize> encodeCommand(const Command& command)
{
    // Built in a vector because the integer helpers take one, then copied into the fixed-size
    // packet.
    Bytes bytes(kCommandSize, 0);
    bytes[0] = command.op;
    putU16(bytes, 2, command.seq);
    putU32(bytes, 4, command.a);
    putU32(bytes, 8, command.b);
    putU32(bytes, 12, command.c);
    std::array<std::uint8_t, kCommandSize> packet{};
    std::copy(bytes.begin(), bytes.end(), packet.begin());
    return packet;
}

Bytes ackFrame(std::uint8_t op, std::uint16_t seq, std::uint8_t error) { return answerFrame(0x81, op, seq, error); }

Bytes rejectFrame(std::uint8_t op, std::uint16_t seq, std::uint8_t error) { return answerFrame(0x85, op, seq, error); }

Bytes statusFrame(const Status& status)
{
    Bytes frame(32, 0);
    frame[0] = 0x83;
    frame[2] = status.acquiring ? 1 : 0;
    frame[3] = status.adcReady ? 1 : 0;
    frame[4] = status.tedsPresent ? 1 : 0;
    // Bytes 5 and 6 stay zero. The gain that follows sits on an odd offset, taking bytes 9 and 10.
    frame[7] = status.excitationOn ? 1 : 0;
    frame[8] = status.auxCode;
    putU16(frame, 9, status.gain);
    frame[11] = status.sixWire ? 1 : 0;
    putU32(frame, 12, status.rateMilliHz);
    return frame;
}

// The last three texts lie back to back from byte 40 and end exactly at 96, so widening one would
// overwrite the next or run past the frame.
Bytes versionFrame(const Version& version)
{
    Bytes frame(96, 0);
    frame[0] = 0x86;
    frame[1] = version.major;
    frame[2] = version.minor;
    frame[3] = version.patch;
    putText(frame, 4, 32, version.description);
    frame[36] = version.auxByte;
    frame[37] = version.measurementProtocol;
    putText(frame, 40, 16, version.model);
    putText(frame, 56, 16, version.maker);
    putText(frame, 72, 24, version.deviceSerial);
    return frame;
}

Bytes measurementTypesFrame(const MeasurementTypes& types, std::uint16_t seq, std::uint32_t selector)
{
    Bytes frame(16, 0);
    frame[0] = 0x90;
    frame[1] = 1;
    putU16(frame, 2, seq);
    putU32(frame, 4, selector);
    frame[8] = types.current;
    putU16(frame, 12, types.supportedMask);
    return frame;
}

Bytes sensorFrame(const Sensor& sensor)
{
    Bytes frame(16, 0);
    frame[0] = 0x89;
    frame[1] = sensor.configured ? 1 : 0;
    frame[2] = static_cast<std::uint8_t>(sensor.unitCode);
    frame[3] = sensor.direction;
    putU32(frame, 4, sensor.serial);
    putI32(frame, 8, sensor.sensitivityMicro);
    // The range travels in 24 bits, so 16777217 would arrive as 1.
    frame[12] = static_cast<std::uint8_t>(sensor.rangeMilli);
    frame[13] = static_cast<std::uint8_t>(sensor.rangeMilli >> 8);
    frame[14] = static_cast<std::uint8_t>(sensor.rangeMilli >> 16);
    return frame;
}

Bytes calibrationFrame(const Calibration& calibration, bool extended)
{
    // The limit follows from the frame size: 16 + 11 × 8 = 104, and 16 + 10 × 8 = 96. Eleven
    // points in the short form are reported as 10 and the last is dropped.
    const std::size_t limit = extended ? 11 : 10;
    Bytes frame(extended ? 104 : 96, 0);
    frame[0] = extended ? 0x8B : 0x87;
    frame[1] = calibration.state;
    frame[2] = calibration.mode;
    frame[3] = static_cast<std::uint8_t>(std::min(limit, calibration.points.size()));
    putU16(frame, 4, calibration.gain);
    frame[6] = calibration.flag ? 1 : 0;
    putU32(frame, 8, calibration.rateMilliHz);
    putPoints(frame, 16, calibration.points, limit);
    return frame;
}

Bytes bankFrame(const Bank& bank)
{
    Bytes frame(116, 0);
    frame[0] = 0x8E;
    frame[1] = bank.bank;
    frame[2] = bank.present ? 1 : 0;
    frame[3] = static_cast<std::uint8_t>(std::min<std::size_t>(11, bank.points.size()));
    putU32(frame, 4, bank.sequence);
    putU32(frame, 8, bank.rateMilliHz);
    putU32(frame, 12, bank.profile);
    putU16(frame, 16, bank.gain);
    frame[18] = bank.chop ? 1 : 0;
    frame[19] = bank.mode;
    putU32(frame, 20, bank.spare);
    // Eleven points end at 24 + 88 = 112, right where the checksum goes.
    putPoints(frame, 24, bank.points, 11);
    sealWithCrc(frame);
    return frame;
}

Bytes portableChunkFrame(const PortableChunk& chunk)
{
    Bytes frame(116, 0);
    frame[0] = 0x8F;
    frame[1] = chunk.index;
    frame[2] = chunk.stored ? 1 : 0;
    frame[3] = chunk.commitState;
    putU32(frame, 4, chunk.sequence);
    // The copy has no limit of its own, so the chunk must end by byte 104, where the image
    // checksum is written. That one is sent as given; only the frame's own is computed here.
    std::copy(chunk.bytes.begin(), chunk.bytes.end(), frame.begin() + 8);
    putU32(frame, 104, chunk.imageCrc);
    sealWithCrc(frame);
    return frame;
}

// Shares type 0x84 with the full TEDS frame, which leaves byte 1 at zero where this one carries
// the error.
Bytes tedsErrorFrame(std::uint8_t error) { return {0x84, error, 0, 0}; }

Bytes tedsFrame(const TedsHeader& header, std::span<const std::uint8_t> memory)
{
    // The length field reports the bytes carried, not the size of the memory: 100 bytes of memory
    // give 64 and a frame of 108.
    const std::size_t length = std::min<std::size_t>(64, memory.size());
    Bytes frame(44 + length, 0);
    frame[0] = 0x84;
    frame[2] = header.status;
    frame[3] = header.templateId;
    putU16(frame, 4, header.manufacturerId);
    putU16(frame, 6, header.model);
    frame[8] = static_cast<std::uint8_t>(header.versionLetter);
    frame[9] = header.versionNumber;
    frame[10] = header.flag;
    frame[11] = static_cast<std::uint8_t>(header.serial);
    frame[12] = static_cast<std::uint8_t>(header.serial >> 8);
    frame[13] = static_cast<std::uint8_t>(header.serial >> 16);
    putText(frame, 14, 20, header.text);
    putU32(frame, 34, static_cast<std::uint32_t>(header.romId));
    putU32(frame, 38, static_cast<std::uint32_t>(header.romId >> 32));
    putU16(frame, 42, static_cast<std::uint16_t>(length));
    std::copy_n(memory.begin(), length, frame.begin() + 44);
    return frame;
}

// The frame is 76 bytes whatever the page holds, so byte 5 tells data from padding: a 10-byte page
// is followed by 54 zeros. The total length is passed through unchecked.
Bytes tedsPageFrame(std::uint8_t status, std::uint16_t seq, std::uint8_t page, std::span<const std::uint8_t> bytes,
                    std::uint16_t totalLength)
{
    const std::size_t count = std::min<std::size_t>(64, bytes.size());
    Bytes frame(76, 0);
    frame[0] = 0x91;
    frame[1] = status;
    putU16(frame, 2, seq);
    frame[4] = page;
    frame[5] = static_cast<std::uint8_t>(count);
    putU16(frame, 6, totalLength);
    std::copy_n(bytes.begin(), count, frame.begin() + 12);
    return frame;
}

Bytes samplesFrame(const Samples& samples)
{
    Bytes frame(kSampleFrameSize, 0);
    const std::size_t limit = samples.electrical ? kMaxElectricalCodes : kMaxCodes;
    const std::size_t count = std::min(limit, samples.codes.size());
    // Only a full frame of 32 codes can be sent with a count of zero; electrical frames stop at 15
    // and so keep their true count.
    const std::size_t countField = samples.countAsZero && count == kMaxCodes ? 0 : count;
    frame[0] = samples.electrical ? 0x8D : 0x82;
    // The count sits above the invalid bit: 15 codes give 30, or 31 when marked invalid.
    frame[1] = static_cast<std::uint8_t>((countField << 1) | (samples.invalid ? 1U : 0U));
    putU16(frame, 2, samples.sequence);
    putU32(frame, 4, samples.deviceTimeMs);
    putU32(frame, 8, samples.spare);
    for (std::size_t i = 0; i < count; ++i)
        putI32(frame, 12 + 4 * i, samples.codes[i]);
    if (samples.electrical) {
        // Codes without a matching voltage keep zero in their slot, and voltages beyond the code
        // count are left out.
        for (std::size_t i = 0; i < count && i < samples.nanovolts.size(); ++i)
            putI32(frame, 72 + 4 * i, samples.nanovolts[i]);
        putU16(frame, 132, samples.validMask);
        frame[134] = samples.bank;
        frame[135] = 1;
        putU32(frame, 136, samples.tableSequence);
    }
    return frame;
}

} // namespace mirast::testing::wire
