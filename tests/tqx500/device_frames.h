/*
 * Builds device-to-host frames as byte vectors with fixed offsets and supplies a device that
 * answers with them. A spec struct carries the field values; the matching builder writes them into
 * a zero-filled buffer, so bytes it does not set stay 0. Bank and chunk frames are sealed with a
 * checksum as their last step. ScriptedDevice registers one responder per op on a shared script,
 * and connect() gives a Source a transport that plays that script.
 */
#pragma once

// Device frames for the device-source tests, laid out byte by byte from the
// frame tables, and a scripted device that answers the connection's requests.

#include "support/scripted_transport.h"
#include "tqx500/portable_crc.h"
#include "tqx500/source.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mirast::testing::frames {

using wire::putU16;
using wire::putU32;

// Writes no terminator and checks no bounds, so the frame must already be large enough. What
// follows the text stays 0 from the frame's initial fill: "TQX500" at 40 fills bytes 40 to 45.
inline void putText(Bytes& f, std::size_t at, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        f[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Covers bytes 0 to 111 and stores the result in 112 to 115, the end of a 116-byte frame. Call it
// after all other writes, since a later change to a covered byte makes the checksum stale.
inline void sealCrc(Bytes& f) { putU32(f, 112, tqx500::portableCrc(std::span<const std::uint8_t>(f).first(112))); }

inline Bytes ack(std::uint8_t op, std::uint16_t seq, std::uint8_t error = 0) { return wire::ackFrame(op, seq, error); }

inline Bytes reject(std::uint8_t op, std::uint16_t seq, std::uint8_t error)
{
    return wire::rejectFrame(op, seq, error);
}

struct VersionSpec {
    std::uint8_t major = 0, minor = 17, patch = 19;
    std::uint8_t measurementProtocol = 1;
    std::string model = "TQX500";
    std::string maker = "MIRAST";
    std::string deviceSerial;
};

// The texts sit in adjoining slots: 16 bytes for the model from 40, 16 for the maker from 56 and
// 24 for the serial from 72 up to the end of the frame. A longer model would run into the maker's
// slot.
inline Bytes version(const VersionSpec& v)
{
    Bytes f(96, 0);
    f[0] = 0x86;
    f[1] = v.major;
    f[2] = v.minor;
    f[3] = v.patch;
    putText(f, 4, "scripted");
    f[37] = v.measurementProtocol;
    putText(f, 40, v.model);
    putText(f, 56, v.maker);
    putText(f, 72, v.deviceSerial);
    return f;
}

struct StatusSpec {
    bool acquiring = false;
    bool adcReady = true;
    bool tedsPresent = false;
    bool excitationOn = false;
    std::uint16_t gain = 32;
    bool sixWire = true;
    // Thousandths of a hertz: 4800000 is 4800 Hz.
    std::uint32_t rateMilliHz = 4800000;
};

inline Bytes status(const StatusSpec& s)
{
    Bytes f(32, 0);
    f[0] = 0x83;
    f[2] = s.acquiring;
    f[3] = s.adcReady;
    f[4] = s.tedsPresent;
    f[7] = s.excitationOn;
    putU16(f, 9, s.gain);
    f[11] = s.sixWire;
    putU32(f, 12, s.rateMilliHz);
    return f;
}

// The request's number goes into bytes 2 and 3, so an answer can be matched to its request. The
// default mask 0x0109 has bits 0, 3 and 8 set, which includes the default current type 3.
inline Bytes measurementTypes(std::uint16_t seq, std::uint8_t current = 3, std::uint16_t mask = 0x0109)
{
    Bytes f(16, 0);
    f[0] = 0x90;
    f[1] = 1;
    putU16(f, 2, seq);
    f[8] = current;
    putU16(f, 12, mask);
    return f;
}

struct SensorSpec {
    bool configured = false;
    std::int8_t unitCode = 0;
    std::uint8_t direction = 0;
    std::uint32_t serial = 0;
    std::int32_t sensitivityMicro = 0;
    std::uint32_t rangeMilli = 0;
};

inline Bytes sensor(const SensorSpec& s)
{
    Bytes f(16, 0);
    f[0] = 0x89;
    f[1] = s.configured;
    // The cast keeps the two's-complement bit pattern, so -1 is sent as 0xFF.
    f[2] = static_cast<std::uint8_t>(s.unitCode);
    f[3] = s.direction;
    putU32(f, 4, s.serial);
    putU32(f, 8, static_cast<std::uint32_t>(s.sensitivityMicro));
    // Three bytes, lowest first; bits 24 and up are dropped, so the largest range that survives is
    // 16777215.
    f[12] = static_cast<std::uint8_t>(s.rangeMilli);
    f[13] = static_cast<std::uint8_t>(s.rangeMilli >> 8);
    f[14] = static_cast<std::uint8_t>(s.rangeMilli >> 16);
    return f;
}

struct BankSpec {
    std::uint8_t number = 0;
    bool present = false;
    std::uint32_t sequence = 0;
    std::uint32_t rateMilliHz = 0;
    std::uint8_t chop = 0;
    std::uint16_t gain = 32;
    std::vector<std::pair<std::int32_t, std::int32_t>> points; // code x 256, nanovolts
};

// Takes at most 11 points: they start at 24 and use 8 bytes each, so the eleventh ends at 111,
// just before the checksum.
inline Bytes bank(const BankSpec& b)
{
    Bytes f(116, 0);
    f[0] = 0x8E;
    f[1] = b.number;
    f[2] = b.present;
    f[3] = static_cast<std::uint8_t>(b.points.size());
    putU32(f, 4, b.sequence);
    putU32(f, 8, b.rateMilliHz);
    putU32(f, 12, b.present ? 1 : 0);
    putU16(f, 16, b.gain);
    f[18] = b.chop;
    f[19] = b.present ? 2 : 0;
    for (std::size_t i = 0; i < b.points.size(); ++i) {
        putU32(f, 24 + 8 * i, static_cast<std::uint32_t>(b.points[i].first));
        putU32(f, 28 + 8 * i, static_cast<std::uint32_t>(b.points[i].second));
    }
    sealCrc(f);
    return f;
}

// Slow bank: codes -8e6..8e6 are -200..200 mV; fast bank: -4e6..4e6 are -100..100 mV.
inline BankSpec slowBank(std::uint32_t sequence = 7)
{
    // The codes are scaled by 256 and still fit 32 bits: -8000000 * 256 is -2048000000. The rate
    // 50000 is 50 Hz.
    return {0, true, sequence, 50000, 1, 32, {{-8000000 * 256, -200000000}, {8000000 * 256, 200000000}}};
}

// Has the same slope as the slow bank, 40000 codes per millivolt. Its number 1 and sequence 7
// match the defaults of SamplesSpec, so default electrical samples refer to this table.
inline BankSpec fastBank(std::uint32_t sequence = 7)
{
    return {1, true, sequence, 4800000, 0, 32, {{-4000000 * 256, -100000000}, {4000000 * 256, 100000000}}};
}

// Byte 2, which marks a stored chunk, stays 0 along with the payload, but the frame is still
// sealed.
inline Bytes emptyPortableChunk(std::uint32_t index)
{
    Bytes f(116, 0);
    f[0] = 0x8F;
    f[1] = static_cast<std::uint8_t>(index);
    sealCrc(f);
    return f;
}

// Chunk `index` of a stored image.
inline Bytes portableChunk(std::uint32_t index, const tqx500::PortableImage& image, std::uint32_t sequence,
                           std::uint8_t commitState = 0)
{
    Bytes f(116, 0);
    f[0] = 0x8F;
    f[1] = static_cast<std::uint8_t>(index);
    f[2] = 1;
    f[3] = commitState;
    putU32(f, 4, sequence);
    // Copies 96 bytes with no range check: index 2 takes image bytes 192 to 287, so a 288-byte
    // image allows indexes 0 to 2.
    std::copy_n(image.begin() + 96 * index, 96, f.begin() + 8);
    // This checksum spans the whole image and is therefore the same in each of its chunks, whereas
    // sealCrc covers just this frame.
    putU32(f, 104, tqx500::portableCrc(image));
    sealCrc(f);
    return f;
}

struct SamplesSpec {
    bool electrical = false;
    bool invalid = false;
    std::uint16_t sequence = 0;
    std::uint32_t deviceTimeMs = 0;
    std::vector<std::int32_t> codes;     // 1 to 32 (15 electrical)
    std::vector<std::int32_t> nanovolts; // electrical
    std::uint16_t validMask = 0;
    std::uint8_t bank = 1;
    std::uint32_t tableSequence = 7;
};

// Plain frames have room for 32 codes, from 12 to the end at 140. Electrical frames hold 15 codes
// in bytes 12 to 71 and 15 voltages in 72 to 131, followed by the mask, bank and table sequence.
inline Bytes samples(const SamplesSpec& s)
{
    Bytes f(140, 0);
    f[0] = s.electrical ? 0x8D : 0x82;
    // A full set of 32 is written as count 0, which is also what an empty list gives.
    const auto count = static_cast<std::uint8_t>(s.codes.size() == 32 ? 0 : s.codes.size());
    // The count sits above the invalid flag in bit 0: 5 codes give 10, or 11 when invalid.
    f[1] = static_cast<std::uint8_t>(count << 1 | (s.invalid ? 1 : 0));
    putU16(f, 2, s.sequence);
    putU32(f, 4, s.deviceTimeMs);
    for (std::size_t i = 0; i < s.codes.size(); ++i)
        putU32(f, 12 + 4 * i, static_cast<std::uint32_t>(s.codes[i]));
    if (s.electrical) {
        for (std::size_t i = 0; i < s.nanovolts.size(); ++i)
            putU32(f, 72 + 4 * i, static_cast<std::uint32_t>(s.nanovolts[i]));
        putU16(f, 132, s.validMask);
        f[134] = s.bank;
        f[135] = 1;
        putU32(f, 136, s.tableSequence);
    }
    return f;
}

// Lets one responder answer with several frames in a chosen order.
inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace mirast::testing::frames

namespace mirast::testing {

// A device answering every request of the connection and acquisition from
// its fields, read at the moment of each command so a test can change them.
struct ScriptedDevice {
    frames::VersionSpec version;
    frames::StatusSpec status;
    frames::SensorSpec sensor;
    // Indexed by bank number, so the slow bank must stay first.
    frames::BankSpec banks[2] = {frames::slowBank(), frames::fastBank()};
    // Changes just the reported type; the supported mask keeps its default, which lists 0, 3 and
    // 8.
    std::uint8_t currentType = 3;

    ManualClock clock;
    std::shared_ptr<TransportScript> script = std::make_shared<TransportScript>(clock);

    // The responders capture this, so the object must stay in place and outlive any use of the
    // script. A copy would share the script, whose answers would still come from the original's
    // fields.
    ScriptedDevice()
    {
        using namespace frames;
        script->on(240, [this](const ScriptedCommand&) { return frames::version(version); });
        script->on(53, [this](const ScriptedCommand& c) { return measurementTypes(c.seq, currentType); });
        script->on(6, [this](const ScriptedCommand&) { return frames::status(status); });
        script->on(21, [this](const ScriptedCommand&) { return frames::sensor(sensor); });
        // The mask keeps the index at 0 or 1 whatever the command asks for.
        script->on(44, [this](const ScriptedCommand& c) { return bank(banks[c.a & 1]); });
        script->on(51, [](const ScriptedCommand& c) { return emptyPortableChunk(c.a); });
        for (std::uint8_t op : {1, 2, 7, 46, 47})
            script->on(op, [](const ScriptedCommand& c) { return ack(c.op, c.seq); });
    }

    // The new transport shares the script, so a test can still reach it after the Source has taken
    // the transport over.
    std::unique_ptr<tqx500::Source> connect(tqx500::SerialEndpoint endpoint = {"COM7", "TQX500-ABC"},
                                            bool disambiguate = false)
    {
        return std::make_unique<tqx500::Source>(std::make_unique<ScriptedTransport>(script), std::move(endpoint),
                                                disambiguate, clock.sourceClock());
    }
};

} // namespace mirast::testing
