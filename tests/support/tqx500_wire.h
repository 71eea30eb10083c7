#pragma once

// The device side of the TQX500 wire format, written for the emulator from
// the frame tables alone. It shares no code with the driver's decoders, so
// each checks the other.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mirast::testing::wire {

using Bytes = std::vector<std::uint8_t>;
using PointPair = std::pair<std::int32_t, std::int32_t>;

inline constexpr std::size_t kCommandSize = 16;
inline constexpr std::size_t kPortableImageSize = 288;

// Reflected CRC-32, polynomial 0xEDB88320, initial all ones, final complement.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

void putU16(Bytes& frame, std::size_t offset, std::uint16_t value);
void putU32(Bytes& frame, std::size_t offset, std::uint32_t value);
std::uint16_t getU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::size_t offset);

// A 16-byte host command.
struct Command {
    std::uint8_t op = 0;
    std::uint16_t seq = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
};
Command parseCommand(std::span<const std::uint8_t, kCommandSize> bytes);
std::array<std::uint8_t, kCommandSize> encodeCommand(const Command& command);

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 17;
    std::uint8_t patch = 19;
    std::string description = "emulated firmware";
    std::uint8_t auxByte = 0;
    std::uint8_t measurementProtocol = 1;
    std::string model = "TQX500";
    std::string maker = "MIRAST";
    std::string deviceSerial;
};

struct Status {
    bool acquiring = false;
    bool adcReady = true;
    bool tedsPresent = false;
    bool excitationOn = false;
    std::uint8_t auxCode = 0;
    std::uint16_t gain = 32;
    bool sixWire = true;
    std::uint32_t rateMilliHz = 4800000;
};

struct MeasurementTypes {
    std::uint8_t current = 3;
    std::uint16_t supportedMask = 1U << 3;
};

struct Sensor {
    bool configured = false;
    std::int8_t unitCode = 0;
    std::uint8_t direction = 0;
    std::uint32_t serial = 0;
    std::int32_t sensitivityMicro = 0;
    std::uint32_t rangeMilli = 0; // 24 bits on the wire
};

struct Calibration {
    std::uint8_t state = 0;
    std::uint8_t mode = 0;
    std::uint16_t gain = 0;
    bool flag = false;
    std::uint32_t rateMilliHz = 0;
    std::vector<PointPair> points; // raw code, engineering value x 1000
};

struct Bank {
    std::uint8_t bank = 0;
    bool present = false;
    std::uint8_t mode = 0;
    bool chop = false;
    std::uint16_t gain = 32;
    std::uint32_t sequence = 0;
    std::uint32_t rateMilliHz = 0;
    std::uint32_t profile = 1;
    std::uint32_t spare = 0;
    std::vector<PointPair> points; // code x 256, nanovolts
};

// The header of a TEDS read-out; the memory travels beside it.
struct TedsHeader {
    std::uint8_t status = 0;
    std::uint8_t templateId = 0;
    std::uint16_t manufacturerId = 0;
    std::uint16_t model = 0;
    char versionLetter = 0;
    std::uint8_t versionNumber = 0;
    std::uint8_t flag = 0;
    std::uint32_t serial = 0;
    std::string text;
    std::uint64_t romId = 0;
};

struct PortableChunk {
    std::uint8_t index = 0;
    bool stored = false;
    std::uint8_t commitState = 0;
    std::uint32_t sequence = 0;
    std::array<std::uint8_t, 96> bytes{};
    std::uint32_t imageCrc = 0;
};

struct Samples {
    bool electrical = false;
    bool invalid = false;
    bool countAsZero = false; // old firmware writes 0 for 32 samples
    std::uint16_t sequence = 0;
    std::uint32_t deviceTimeMs = 0;
    std::uint32_t spare = 0;
    std::vector<std::int32_t> codes;     // 1 to 32, or 1 to 15 electrical
    std::vector<std::int32_t> nanovolts; // electrical only, one per code
    std::uint16_t validMask = 0;
    std::uint8_t bank = 0;
    std::uint32_t tableSequence = 0;
};

Bytes ackFrame(std::uint8_t op, std::uint16_t seq, std::uint8_t error);
Bytes rejectFrame(std::uint8_t op, std::uint16_t seq, std::uint8_t error);
Bytes statusFrame(const Status& status);
Bytes versionFrame(const Version& version);
Bytes measurementTypesFrame(const MeasurementTypes& types, std::uint16_t seq, std::uint32_t selector);
Bytes sensorFrame(const Sensor& sensor);
// Type 0x87 holds up to 10 points, 0x8B up to 11; further points are cut.
Bytes calibrationFrame(const Calibration& calibration, bool extended);
Bytes bankFrame(const Bank& bank);
Bytes portableChunkFrame(const PortableChunk& chunk);
Bytes tedsErrorFrame(std::uint8_t error);
Bytes tedsFrame(const TedsHeader& header, std::span<const std::uint8_t> memory);
Bytes tedsPageFrame(std::uint8_t status, std::uint16_t seq, std::uint8_t page, std::span<const std::uint8_t> bytes,
                    std::uint16_t totalLength);
Bytes samplesFrame(const Samples& samples);

} // namespace mirast::testing::wire
