#pragma once

// Commands, frames and frame decoders of the TQX500 serial protocol.

#include "core/channel_types.h"
#include "tqx500/byte_order.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirast::tqx500 {

// One whole frame from the device, type byte first.
using Frame = std::vector<std::uint8_t>;
// One command packet to the device.
using Command = std::array<std::uint8_t, 16>;

// Operation codes of the command packet.
inline constexpr std::uint8_t kOpStartSampling = 1;
inline constexpr std::uint8_t kOpStopSampling = 2;
inline constexpr std::uint8_t kOpSetRate = 3;
inline constexpr std::uint8_t kOpSetGain = 4;
inline constexpr std::uint8_t kOpReadTeds = 5;
inline constexpr std::uint8_t kOpReadStatus = 6;
inline constexpr std::uint8_t kOpSetExcitation = 7;
inline constexpr std::uint8_t kOpBeginCalibration = 11;
inline constexpr std::uint8_t kOpCalibrationPoint = 12;
inline constexpr std::uint8_t kOpCommitCalibration = 13;
inline constexpr std::uint8_t kOpAbandonCalibration = 14;
inline constexpr std::uint8_t kOpReadCalibration10 = 15;
inline constexpr std::uint8_t kOpSetSixWire = 19;
inline constexpr std::uint8_t kOpWriteSensor = 20;
inline constexpr std::uint8_t kOpReadSensor = 21;
inline constexpr std::uint8_t kOpWriteSensorRange = 24;
inline constexpr std::uint8_t kOpDeviceSerialChunk = 31;
inline constexpr std::uint8_t kOpReadCalibration11 = 38;
inline constexpr std::uint8_t kOpBeginElectrical = 40;
inline constexpr std::uint8_t kOpElectricalBankHeader = 41;
inline constexpr std::uint8_t kOpElectricalPoint = 42;
inline constexpr std::uint8_t kOpCommitElectrical = 43;
inline constexpr std::uint8_t kOpReadElectricalBank = 44;
inline constexpr std::uint8_t kOpAbandonElectrical = 45;
inline constexpr std::uint8_t kOpStopKeepExcitation = 46;
inline constexpr std::uint8_t kOpPrepareStart = 47;
inline constexpr std::uint8_t kOpBeginPortable = 48;
inline constexpr std::uint8_t kOpPortableChunk = 49;
inline constexpr std::uint8_t kOpCommitPortable = 50;
inline constexpr std::uint8_t kOpReadPortableChunk = 51;
inline constexpr std::uint8_t kOpAbandonPortable = 52;
inline constexpr std::uint8_t kOpReadMeasurementTypes = 53;
inline constexpr std::uint8_t kOpReadTedsPage = 54;
inline constexpr std::uint8_t kOpTedsChunk = 55;
inline constexpr std::uint8_t kOpCommitTeds = 56;
inline constexpr std::uint8_t kOpReadVersion = 240;

// Frame type bytes.
inline constexpr std::uint8_t kFrameAck = 0x81;
inline constexpr std::uint8_t kFrameSamples = 0x82;
inline constexpr std::uint8_t kFrameStatus = 0x83;
inline constexpr std::uint8_t kFrameTeds = 0x84;
inline constexpr std::uint8_t kFrameReject = 0x85;
inline constexpr std::uint8_t kFrameVersion = 0x86;
inline constexpr std::uint8_t kFrameCalibration10 = 0x87;
inline constexpr std::uint8_t kFrameUnrequested = 0x88;
inline constexpr std::uint8_t kFrameSensor = 0x89;
inline constexpr std::uint8_t kFrameCalibration11 = 0x8B;
inline constexpr std::uint8_t kFrameElectricalSamples = 0x8D;
inline constexpr std::uint8_t kFrameElectricalBank = 0x8E;
inline constexpr std::uint8_t kFramePortableChunk = 0x8F;
inline constexpr std::uint8_t kFrameMeasurementTypes = 0x90;
inline constexpr std::uint8_t kFrameTedsPage = 0x91;

// Length fixed by the type byte; 0 for an unknown type and for the TEDS
// read-out, whose length depends on its own bytes.
std::size_t fixedFrameLength(std::uint8_t type);
// The frame type that answers an operation (kFrameAck when only acknowledged).
std::uint8_t answerFrameType(std::uint8_t op);
// How long the device may take to answer an operation.
int answerTimeoutMs(std::uint8_t op);

Command command(std::uint8_t op, std::uint16_t seq, std::uint32_t a, std::uint32_t b, std::uint32_t c);

struct DeviceStatus {
    bool acquiring = false;
    bool adcReady = false;
    bool excitationOn = false;
    bool sixWire = false;
    std::uint16_t gain = 0;
    std::uint32_t rateMilliHz = 0;
    std::uint8_t auxCode = 0;
    bool auxFlag = false; // a TEDS chip answers on the sensor line
};

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
    std::string description;
    std::uint8_t auxByte = 0;
    std::uint8_t measurementProtocol = 0;
    std::string model;
    std::string maker;
    std::string deviceSerial;

    // major.minor.patch as one comparable number: 0.17.16 is 0x001110.
    std::uint32_t number() const { return std::uint32_t{major} << 16 | std::uint32_t{minor} << 8 | patch; }
};

struct SampleFrame {
    std::uint16_t sequence = 0;
    std::uint32_t deviceTimeMs = 0;
    std::uint32_t spare = 0;
    std::uint8_t header = 0; // bit 0: the device marks the samples invalid
    std::array<std::int32_t, 32> samples{};
    std::uint8_t count = 0; // 1 to 32 (1 to 15 with electrical values)
    bool electrical = false;
    std::array<std::int32_t, 15> electricalValues{}; // nanovolts
    std::uint16_t validMask = 0;
    std::uint32_t tableSequence = 0;
    std::uint8_t bank = 0; // electrical bank the values were computed with

    bool invalid() const { return (header & 1) != 0; }
};

struct ElectricalBank {
    bool present = false;
    std::uint8_t bank = 0;
    std::uint8_t mode = 0; // 1 commit pending, 2 committed
    std::uint8_t chop = 0; // 1 on, 0 off
    std::uint16_t gain = 0;
    std::uint32_t sequence = 0;
    std::uint32_t rateMilliHz = 0;
    std::uint32_t profile = 0;
    std::uint32_t spare = 0;
    // Raw code x 256, nanovolts.
    std::vector<std::pair<std::int32_t, std::int32_t>> points;
};

struct DeviceCalibration {
    std::uint8_t state = 0; // 0 none, 1 or 2 a table is stored
    std::uint8_t mode = 0;
    std::uint16_t gain = 0;
    bool flag = false;
    std::uint32_t rateMilliHz = 0;
    // Raw code, engineering value x 1000, as stored.
    std::vector<std::pair<double, double>> points;
};

struct SensorDescriptor {
    bool configured = false;
    std::int8_t unitCode = 0;
    std::uint8_t direction = 0;
    std::uint32_t serial = 0;
    std::int32_t sensitivityMicro = 0; // mV/V x 1000000
    std::uint32_t rangeMilli = 0;      // 24 bits
};

DeviceStatus decodeStatus(const Frame& frame);
Version decodeVersion(const Frame& frame);
MeasurementCapabilities decodeMeasurementTypes(const Frame& frame, std::uint16_t seq, std::uint32_t selector);
SampleFrame decodeSamples(const Frame& frame);
ElectricalBank decodeElectricalBank(const Frame& frame);
DeviceCalibration decodeCalibration(const Frame& frame);
SensorDescriptor decodeSensor(const Frame& frame);

// Throws std::invalid_argument unless the pair is a usable electrical table:
// bank 0 for the slow rates with the chopper on, bank 1 for the fast ones.
void validateElectricalBanks(const std::array<ElectricalBank, 2>& banks);

} // namespace mirast::tqx500
