/*
 * Checks the wire format: reading and packing little-endian numbers, the answer type and time-out
 * belonging to a command, the checksum, and the decoders that turn raw frames into structures.
 * Small builders produce a well-formed frame from a few parameters, and the tests then alter one
 * property and compare the exception type and text with the expected one. The electrical tables
 * pass through two stages, first decoding, which checks a single frame, and then validation of the
 * pair of banks, which applies stricter conditions.
 */
#include "tqx500/portable_crc.h"
#include "tqx500/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace mirast::tqx500 {
namespace {

// Gives a frame that is zero except for its type byte, so builders need to set only what differs
// from zero. The length must be at least 1, because the type is written without a check.
Frame frameOf(std::uint8_t type, std::size_t length)
{
    Frame frame(length, 0);
    frame[0] = type;
    return frame;
}

// Copies the characters without a terminator or a bounds check. The zeros from frameOf end a short
// text, and the caller has to make sure that a long one stays inside the frame.
void putText(Frame& frame, std::size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

// "type: text" of what the action throws, so one comparison checks both.
std::string failure(const std::function<void()>& action)
{
    // std::invalid_argument and std::out_of_range are both logic errors and unrelated to
    // std::runtime_error, so the order of the handlers does not matter. A type derived from one of
    // them is reported under the base name, and anything else escapes and fails the test.
    try {
        action();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "no failure";
}

TEST(ByteOrder, ReadsLittleEndianAndRefusesTruncatedFields)
{
    // Five bytes make offset 3 the last one that can hold a u16 and offset 1 the last for a u32.
    const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(readU16(bytes, 0), 0x0201);
    EXPECT_EQ(readU16(bytes, 3), 0x0504);
    EXPECT_EQ(readU32(bytes, 1), 0x05040302u);
    EXPECT_EQ(failure([&] { readU16(bytes, 4); }), "out_of_range: Truncated u16");
    EXPECT_EQ(failure([&] { readU16(bytes, 9); }), "out_of_range: Truncated u16");
    EXPECT_EQ(failure([&] { readU32(bytes, 2); }), "out_of_range: Truncated u32");
    // Adding 4 to this offset wraps round to 2, which would look as if it fitted into five bytes.
    // The bounds check must therefore not rely on that sum.
    EXPECT_EQ(failure([&] { readU32(bytes, SIZE_MAX - 1); }), "out_of_range: Truncated u32");
}

TEST(Command, PacksOperationSequenceAndArgumentsLittleEndian)
{
    const Command packet = command(kOpCalibrationPoint, 0xBEEF, 3, static_cast<std::uint32_t>(-2), 0x01020304);
    // The operation takes the first byte and a zero the second, the sequence follows at offset 2,
    // and the three 32-bit arguments start at 4, 8 and 12. A negative argument travels as two's
    // complement, so -2 becomes FE FF FF FF.
    const Command expected{12, 0, 0xEF, 0xBE, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1};
    EXPECT_EQ(packet, expected);
}

TEST(Command, NamesTheAnswerAndItsTimeOut)
{
    struct Case {
        std::uint8_t op;
        std::uint8_t answer;
        int timeoutMs;
    };
    // Operations that return no data are answered by an acknowledgement. Reading the TEDS gets 4
    // seconds and committing it 8, while the other operations listed here get 2.
    const Case cases[] = {
        {kOpStartSampling, kFrameAck, 2000},
        {kOpReadTeds, kFrameTeds, 4000},
        {kOpReadStatus, kFrameStatus, 2000},
        {kOpReadCalibration10, kFrameCalibration10, 2000},
        {kOpReadSensor, kFrameSensor, 2000},
        {kOpReadCalibration11, kFrameCalibration11, 2000},
        {kOpReadElectricalBank, kFrameElectricalBank, 2000},
        {kOpReadPortableChunk, kFramePortableChunk, 2000},
        {kOpReadMeasurementTypes, kFrameMeasurementTypes, 2000},
        {kOpReadTedsPage, kFrameTedsPage, 2000},
        {kOpCommitTeds, kFrameAck, 8000},
        {kOpReadVersion, kFrameVersion, 2000},
        {kOpPortableChunk, kFrameAck, 2000},
    };
    for (const Case& c : cases) {
        // Converted to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int{c.op});
        EXPECT_EQ(answerFrameType(c.op), c.answer);
        EXPECT_EQ(answerTimeoutMs(c.op), c.timeoutMs);
    }
}

TEST(PortableCrc, IsTheStandardCrc32)
{
    const std::string check = "123456789";
    const std::vector<std::uint8_t> digits(check.begin(), check.end());
    // The well-known check value of CRC-32 for the nine digits. It fixes the polynomial, bit
    // order, start value and final inversion together.
    EXPECT_EQ(portableCrc(digits), 0xCBF43926u);
    EXPECT_EQ(portableCrc({}), 0u);
    const std::vector<std::uint8_t> zeros(32, 0);
    // A register that started at zero would not react to leading zero bytes, so a run of zeros
    // shows that the start value is right.
    EXPECT_EQ(portableCrc(zeros), 0x190A55ADu);
}

TEST(FrameTypes, FixTheFrameLength)
{
    struct Case {
        std::uint8_t type;
        std::size_t length;
    };
    // A result of 0 means that the type does not fix a length. It is returned for some types
    // within the device's range, such as 0x84 and 0x8A, as well as for values outside it, so 0
    // alone does not tell the two apart.
    const Case cases[] = {
        {0x81, 8},  {0x82, 140}, {0x83, 32},  {0x84, 0}, {0x85, 8},   {0x86, 96},  {0x87, 96},  {0x88, 16},
        {0x89, 16}, {0x8A, 0},   {0x8B, 104}, {0x8C, 0}, {0x8D, 140}, {0x8E, 116}, {0x8F, 116}, {0x90, 16},
        {0x91, 76}, {0x92, 0},   {0x00, 0},   {0x42, 0}, {0x80, 0},   {0xFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.type});
        EXPECT_EQ(fixedFrameLength(c.type), c.length);
    }
}

TEST(Decoders, RefuseFramesOfTheWrongLengthOrType)
{
    using Decode = std::function<void(const Frame&)>;
    struct Case {
        const char* name;
        Decode decode;
        std::uint8_t type;
        std::size_t length;
    };
    // Each row gives the type and length its decoder accepts, from which the loop derives an empty
    // frame, one byte too few, one too many and a foreign type. 0x88 serves as the foreign type
    // because none of these decoders takes it.
    const Case cases[] = {
        {"status", [](const Frame& f) { decodeStatus(f); }, 0x83, 32},
        {"version", [](const Frame& f) { decodeVersion(f); }, 0x86, 96},
        {"types", [](const Frame& f) { decodeMeasurementTypes(f, 0, 0); }, 0x90, 16},
        {"samples", [](const Frame& f) { decodeSamples(f); }, 0x82, 140},
        {"bank", [](const Frame& f) { decodeElectricalBank(f); }, 0x8E, 116},
        {"calibration", [](const Frame& f) { decodeCalibration(f); }, 0x87, 96},
        {"sensor", [](const Frame& f) { decodeSensor(f); }, 0x89, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shape = "invalid_argument: Unexpected response shape";
        EXPECT_EQ(failure([&] { c.decode(Frame{}); }), shape);
        EXPECT_EQ(failure([&] { c.decode(frameOf(c.type, c.length - 1)); }), shape);
        EXPECT_EQ(failure([&] { c.decode(frameOf(c.type, c.length + 1)); }), shape);
        EXPECT_EQ(failure([&] { c.decode(frameOf(0x88, c.length)); }), shape);
    }
    // This decoder takes two types, each tied to its own length: 96 bytes for 0x87 and 104 for
    // 0x8B. Either length with the other type is refused.
    EXPECT_EQ(failure([] { decodeCalibration(frameOf(0x87, 104)); }), "invalid_argument: Unexpected response shape");
    EXPECT_EQ(failure([] { decodeCalibration(frameOf(0x8B, 96)); }), "invalid_argument: Unexpected response shape");
    EXPECT_EQ(failure([] { decodeSamples(frameOf(0x8F, 140)); }), "invalid_argument: Unexpected response shape");
}

TEST(Decoders, StatusReadsItsFields)
{
    Frame f = frameOf(0x83, 32);
    f[2] = 1;
    f[3] = 0;
    // A flag counts as set for any nonzero value, not just 1, which is why 7 is used here and 2
    // for the six-wire byte.
    f[4] = 7;
    f[7] = 1;
    f[8] = 0xA5;
    // The gain starts at an odd offset, so it has to be assembled from bytes rather than read as
    // an aligned number.
    writeU16(f, 9, 0x0120);
    f[11] = 2;
    writeU32(f, 12, 38400000);
    // Sets a byte that none of the checked fields uses; a nonzero value there must not make the
    // decoder refuse the frame.
    f[31] = 0xFF;
    const DeviceStatus s = decodeStatus(f);
    EXPECT_TRUE(s.acquiring);
    EXPECT_FALSE(s.adcReady);
    EXPECT_TRUE(s.auxFlag);
    EXPECT_TRUE(s.excitationOn);
    EXPECT_EQ(s.auxCode, 0xA5);
    EXPECT_EQ(s.gain, 0x0120);
    EXPECT_TRUE(s.sixWire);
    EXPECT_EQ(s.rateMilliHz, 38400000u);
}

TEST(Decoders, VersionTextsEndAtZeroOrFieldWidth)
{
    Frame f = frameOf(0x86, 96);
    f[1] = 0;
    f[2] = 17;
    f[3] = 16;
    // Fills the field from 4 to 35 completely, so no zero ends the text. Reading on would take in
    // the byte 9 at offset 36.
    putText(f, 4, std::string(32, 'd'));
    f[36] = 9;
    f[37] = 1;
    putText(f, 40, "TQX500");
    putText(f, 56, "MIRAST");
    f[63] = 'X'; // after the terminator: not part of the text
    putText(f, 72, std::string(24, 'S'));
    const Version v = decodeVersion(f);
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 17);
    EXPECT_EQ(v.patch, 16);
    // Minor 17 is 0x11 and patch 16 is 0x10, placed in neighbouring bytes as 0x1110, so numbers
    // built this way compare in version order.
    EXPECT_EQ(v.number(), 0x1110u);
    EXPECT_EQ(v.description, std::string(32, 'd'));
    EXPECT_EQ(v.auxByte, 9);
    EXPECT_EQ(v.measurementProtocol, 1);
    EXPECT_EQ(v.model, "TQX500");
    EXPECT_EQ(v.maker, "MIRAST");
    EXPECT_EQ(v.deviceSerial, std::string(24, 'S'));
    EXPECT_EQ(decodeVersion(frameOf(0x86, 96)).deviceSerial, "");
}

// Builds an answer that echoes the sequence and selector of its request. Byte 1 must be 1 and
// bytes 9 to 11 must stay 0; the decoder refuses other values there.
Frame measurementTypes(std::uint16_t seq, std::uint32_t selector, std::uint8_t current, std::uint16_t mask)
{
    Frame f = frameOf(0x90, 16);
    f[1] = 1;
    writeU16(f, 2, seq);
    writeU32(f, 4, selector);
    f[8] = current;
    writeU16(f, 12, mask);
    return f;
}

TEST(Decoders, MeasurementTypesListTheMaskInOrder)
{
    // The value works out as 0xFF09. Bits 0, 3 and 8 give voltage, bridge and TTL, and bits 9 to
    // 15 name no type, so they are skipped instead of causing a refusal.
    Frame f = measurementTypes(77, 0, 3, 0xFE09 | 0x0100); // bits 0, 3, 8 and ignored high bits
    f[14] = 0xEE;
    const MeasurementCapabilities caps = decodeMeasurementTypes(f, 77, 0);
    EXPECT_EQ(caps.current, MeasurementType::bridge);
    const std::vector<MeasurementType> expected{MeasurementType::voltage, MeasurementType::bridge,
                                                MeasurementType::ttl};
    EXPECT_EQ(caps.supported, expected);
}

TEST(Decoders, MeasurementTypesRefuseInconsistentAnswers)
{
    struct Case {
        const char* name;
        Frame frame;
    };
    // For the current type 9 the mask 0x03FF has bit 9 set, so the refusal comes from the range
    // limit of 8 and not from a missing mask bit. The last two rows answer a different request
    // than the expected sequence 5 and selector 0.
    std::vector<Case> cases{
        {"current not in mask", measurementTypes(5, 0, 3, 0x0001)},
        {"current above 8", measurementTypes(5, 0, 9, 0x03FF)},
        {"other sequence", measurementTypes(6, 0, 3, 0x0008)},
        {"other selector", measurementTypes(5, 1, 3, 0x0008)},
    };
    for (std::size_t i : {1u, 9u, 10u, 11u}) {
        Frame f = measurementTypes(5, 0, 3, 0x0008);
        // Byte 1 normally holds 1 and the others 0, so each gets a value that differs from its
        // required one.
        f[i] = i == 1 ? 2 : 1;
        cases.push_back({"reserved byte", f});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { decodeMeasurementTypes(c.frame, 5, 0); }), "invalid_argument: TQX500 测量类型应答无效");
    }
}

Frame samples(std::uint8_t header)
{
    Frame f = frameOf(0x82, 140);
    f[1] = header;
    writeU16(f, 2, 0x1234);
    writeU32(f, 4, 987654);
    writeU32(f, 8, 0xCAFEF00D);
    // Twelve header bytes and 32 samples of 4 bytes make up the 140 bytes. The values start at
    // -8388608, the lowest signed 24-bit number, so sign handling is tested too.
    for (std::size_t i = 0; i < 32; ++i)
        writeU32(f, 12 + 4 * i, static_cast<std::uint32_t>(-8388608 + static_cast<int>(i)));
    return f;
}

TEST(Decoders, SampleHeaderGivesCountAndValidity)
{
    struct Case {
        std::uint8_t header;
        int count;
        bool invalid;
    };
    // Bit 0 marks the frame as invalid and the bits above it hold the count, with 0 standing for
    // 32. Header 20 gives 20 >> 1 = 10 samples, and 63 gives 31 with the invalid mark.
    const Case cases[] = {{0, 32, false}, {1, 32, true},   {64, 32, false}, {65, 32, true},
                          {2, 1, false},  {20, 10, false}, {63, 31, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.header});
        const SampleFrame s = decodeSamples(samples(c.header));
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.invalid(), c.invalid);
        EXPECT_EQ(s.header, c.header);
    }
    // Shifted right by one these give 33, 33, 64 and 127, all above the 32 slots of a frame.
    for (std::uint8_t header : {66, 67, 0x80, 0xFF}) {
        SCOPED_TRACE(int{header});
        EXPECT_EQ(failure([&] { decodeSamples(samples(header)); }), "invalid_argument: Invalid TQX500 sample count");
    }
}

TEST(Decoders, PlainSamplesCopyEverySlot)
{
    const SampleFrame s = decodeSamples(samples(4)); // two meaningful samples
    EXPECT_EQ(s.sequence, 0x1234);
    EXPECT_EQ(s.deviceTimeMs, 987654u);
    EXPECT_EQ(s.spare, 0xCAFEF00Du);
    EXPECT_FALSE(s.electrical);
    // All 32 slots are copied although the count is 2, so a user of the result must stop at the
    // count. Electrical frames behave differently and leave the slots behind the count at zero.
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(s.samples[i], -8388608 + static_cast<int>(i));
    EXPECT_EQ(s.validMask, 0);
    EXPECT_EQ(s.tableSequence, 0u);
}

// Two arrays of 15 values follow the 12-byte header, raw samples at 12 and electrical values at
// 72, and end at 132 where the validity mask starts. All slots are filled whatever the count, so a
// decoder that reads too many is noticed. Shifting the count left leaves the invalid bit clear.
Frame electricalSamples(std::uint8_t count, std::uint16_t mask, std::uint32_t table)
{
    Frame f = frameOf(0x8D, 140);
    f[1] = static_cast<std::uint8_t>(count << 1);
    writeU16(f, 2, 9);
    writeU32(f, 4, 1000);
    for (std::size_t i = 0; i < 15; ++i) {
        writeU32(f, 12 + 4 * i, static_cast<std::uint32_t>(100 + i));
        writeU32(f, 72 + 4 * i, static_cast<std::uint32_t>(-250000000 + static_cast<int>(i)));
    }
    writeU16(f, 132, mask);
    f[134] = 1;
    f[135] = 1;
    writeU32(f, 136, table);
    return f;
}

TEST(Decoders, ElectricalSamplesFillOnlyTheirCount)
{
    const SampleFrame s = decodeSamples(electricalSamples(3, 0x0005, 42));
    EXPECT_TRUE(s.electrical);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.validMask, 0x0005);
    EXPECT_EQ(s.tableSequence, 42u);
    EXPECT_EQ(s.bank, 1);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(s.samples[i], i < 3 ? 100 + static_cast<int>(i) : 0) << i;
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(s.electricalValues[i], i < 3 ? -250000000 + static_cast<int>(i) : 0) << i;
    // A zero mask is accepted together with table sequence 0, since no value claims to be valid.
    // Fifteen is the largest count, and 0x7FFF sets exactly its fifteen bits.
    EXPECT_NO_THROW(decodeSamples(electricalSamples(10, 0, 0)));
    EXPECT_NO_THROW(decodeSamples(electricalSamples(15, 0x7FFF, 1)));
}

TEST(Decoders, ElectricalSamplesRefuseBadHeadersAndMasks)
{
    struct Case {
        const char* name;
        Frame frame;
        std::string text;
    };
    Frame bank2 = electricalSamples(3, 0, 0);
    bank2[134] = 2;
    Frame marker0 = electricalSamples(3, 0, 0);
    marker0[135] = 0;
    const std::string header = "invalid_argument: Invalid electrical sample header";
    const std::string mask = "invalid_argument: Invalid electrical validity mask/sequence";
    // Header 0 means 32 samples, more than the 15 slots. With 10 samples the usable mask bits are
    // 0 to 9, so 0x0400, bit 10, is the first one refused. The last row has a proper mask but no
    // table sequence for its valid values.
    const Case cases[] = {
        {"count 16", electricalSamples(16, 0, 0), header},
        {"count 32 by header 0", electricalSamples(0, 0, 0), header},
        {"bank 2", bank2, header},
        {"marker 0", marker0, header},
        {"mask bit at count", electricalSamples(10, 0x0400, 5), mask},
        {"mask bit above count", electricalSamples(1, 0x8000, 5), mask},
        {"mask without table", electricalSamples(10, 0x03FF, 0), mask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { decodeSamples(c.frame); }), c.text);
    }
}

// Describes one electrical table frame, with defaults that decode without error, so a test states
// only what it changes. The count is separate from the points so that a header can disagree with
// them.
struct BankSpec {
    std::uint8_t bank = 0;
    std::uint8_t present = 1;
    std::uint8_t count = 0xFF; // 0xFF: the number of points
    std::uint32_t sequence = 7;
    std::uint32_t rate = 10000;
    std::uint32_t profile = 1;
    std::uint16_t gain = 32;
    std::uint8_t chop = 1;
    std::uint8_t mode = 2;
    std::uint32_t spare = 0;
    // Pairs of raw code and voltage. The codes are 24-bit values times 256, so the outer ones are
    // -8388608 * 256 and 8388607 * 256.
    std::vector<std::pair<std::int32_t, std::int32_t>> points{
        {-2147483647 - 1, -250000000}, {0, 0}, {2147483392, 250000000}};
};

// Writes the header and points, then the checksum. At most eleven points fit, because 24 + 11 * 8
// = 112 is where the checksum begins; more would overwrite it or run past the frame.
Frame bankFrame(const BankSpec& s)
{
    Frame f = frameOf(0x8E, 116);
    f[1] = s.bank;
    f[2] = s.present;
    f[3] = s.count == 0xFF ? static_cast<std::uint8_t>(s.points.size()) : s.count;
    writeU32(f, 4, s.sequence);
    writeU32(f, 8, s.rate);
    writeU32(f, 12, s.profile);
    writeU16(f, 16, s.gain);
    f[18] = s.chop;
    f[19] = s.mode;
    writeU32(f, 20, s.spare);
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        writeU32(f, 24 + 8 * i, static_cast<std::uint32_t>(s.points[i].first));
        writeU32(f, 28 + 8 * i, static_cast<std::uint32_t>(s.points[i].second));
    }
    // Must stay the last write, as it covers the 112 bytes before it. Changing the returned frame
    // afterwards makes the checksum wrong, which the damage cases use on purpose.
    writeU32(f, 112, portableCrc(std::span<const std::uint8_t>(f).first(112)));
    return f;
}

TEST(Decoders, ElectricalBankReadsHeaderAndPoints)
{
    BankSpec spec;
    spec.bank = 1;
    spec.chop = 0;
    // This rate, profile and spare value decode without complaint for any present table; whether
    // they suit the device is decided later by validateElectricalBanks.
    spec.rate = 38400000;
    spec.profile = 0x01020304;
    spec.spare = 9;
    const ElectricalBank bank = decodeElectricalBank(bankFrame(spec));
    EXPECT_TRUE(bank.present);
    EXPECT_EQ(bank.bank, 1);
    EXPECT_EQ(bank.mode, 2);
    EXPECT_EQ(bank.chop, 0);
    EXPECT_EQ(bank.gain, 32);
    EXPECT_EQ(bank.sequence, 7u);
    EXPECT_EQ(bank.rateMilliHz, 38400000u);
    EXPECT_EQ(bank.profile, 0x01020304u);
    EXPECT_EQ(bank.spare, 9u);
    EXPECT_EQ(bank.points, spec.points);

    BankSpec absent;
    absent.present = 0;
    // An absent table must also have sequence 0 and no points, otherwise it is refused as a
    // mismatch.
    absent.sequence = 0;
    absent.points.clear();
    const ElectricalBank none = decodeElectricalBank(bankFrame(absent));
    EXPECT_FALSE(none.present);
    EXPECT_TRUE(none.points.empty());
}

TEST(Decoders, ElectricalBankRefusesDamageBeforeHeaderAndPresence)
{
    struct Case {
        const char* name;
        Frame frame;
        std::string text;
    };
    // Applies the change before the frame is built, so the checksum matches and the refusal comes
    // from the changed field itself.
    auto with = [](auto change) {
        BankSpec s;
        change(s);
        return bankFrame(s);
    };
    Frame damaged = with([](BankSpec&) {});
    // The three default points occupy bytes 24 to 47, so byte 50 lies in an unused slot. The
    // checksum covers those slots as well.
    damaged[50] ^= 0x01;
    Frame damagedHeader = with([](BankSpec& s) { s.bank = 2; });
    damagedHeader[113] ^= 0x80; // CRC is checked before the header
    const std::string header = "invalid_argument: Invalid electrical table header";
    const std::string presence = "invalid_argument: Electrical table presence/count mismatch";
    const Case cases[] = {
        {"flipped point bit", damaged, "runtime_error: Electrical table CRC mismatch"},
        {"bad header and CRC", damagedHeader, "runtime_error: Electrical table CRC mismatch"},
        {"bank 2", with([](BankSpec& s) { s.bank = 2; }), header},
        {"present 2", with([](BankSpec& s) { s.present = 2; }), header},
        {"12 points", with([](BankSpec& s) { s.count = 12; }), header},
        {"mode 4", with([](BankSpec& s) { s.mode = 4; }), header},
        {"present, sequence 0", with([](BankSpec& s) { s.sequence = 0; }), presence},
        {"present, one point", with([](BankSpec& s) { s.points.resize(1); }), presence},
        {"absent with points", with([](BankSpec& s) {
             // Clears the sequence too, so the points that remain are the one thing that
             // contradicts the absence.
             s.present = 0;
             s.sequence = 0;
         }),
         presence},
        {"absent with sequence", with([](BankSpec& s) {
             // Here the points go and sequence 7 stays, which is the opposite contradiction.
             s.present = 0;
             s.points.clear();
         }),
         presence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { decodeElectricalBank(c.frame); }), c.text);
    }
}

// Gives a bank that passes validation at its position: number 0 needs chop on and a rate up to 50
// Hz, number 1 needs chop off and a rate from 60 Hz. Rates are in millihertz, so 50000 is 50 Hz.
ElectricalBank goodBank(std::uint8_t number)
{
    ElectricalBank b;
    b.present = true;
    b.bank = number;
    b.chop = number == 0 ? 1 : 0;
    b.gain = 32;
    b.profile = 1;
    b.sequence = 3;
    b.rateMilliHz = number == 0 ? 50000 : 60000;
    b.points = {{-2000 * 256, -1000}, {2000 * 256, 1000}};
    return b;
}

TEST(ElectricalBanks, PairIsUsableOnlyUnderTheDeviceConditions)
{
    struct Case {
        const char* name;
        std::function<void(std::array<ElectricalBank, 2>&)> change;
        std::string text;
    };
    const std::string conditions = "invalid_argument: Invalid electrical bank conditions";
    const std::string points = "invalid_argument: Invalid electrical bank points";
    // Raw codes must rise strictly and voltages must not fall, with inclusive limits of 2147483392
    // for the code and 250000000 either way for the voltage. A wrong number of points counts as a
    // condition, not as a point fault. Each change touches an otherwise good pair, so a single
    // rule is responsible for the text.
    const Case cases[] = {
        {"good", [](auto&) {}, "no failure"},
        {"bank 0 at 60 Hz", [](auto& b) { b[0].rateMilliHz = 60000; }, conditions},
        {"bank 1 at 50 Hz", [](auto& b) { b[1].rateMilliHz = 50000; }, conditions},
        {"bank 0 at an unknown rate", [](auto& b) { b[0].rateMilliHz = 30000; }, conditions},
        {"bank 1 at an unknown rate", [](auto& b) { b[1].rateMilliHz = 1000000; }, conditions},
        {"swapped numbers", [](auto& b) { std::swap(b[0].bank, b[1].bank); }, conditions},
        {"bank 0 chop off", [](auto& b) { b[0].chop = 0; }, conditions},
        {"bank 1 chop on", [](auto& b) { b[1].chop = 1; }, conditions},
        {"gain 16", [](auto& b) { b[1].gain = 16; }, conditions},
        {"profile 2", [](auto& b) { b[0].profile = 2; }, conditions},
        {"spare set", [](auto& b) { b[1].spare = 1; }, conditions},
        {"one point", [](auto& b) { b[0].points.resize(1); }, conditions},
        {"twelve points",
         [](auto& b) {
             // The twelve points rise properly, so their number is the only fault.
             b[1].points.clear();
             for (int i = 0; i < 12; ++i)
                 b[1].points.emplace_back(i * 256, i);
         },
         conditions},
        {"equal raw values", [](auto& b) { b[0].points[1].first = b[0].points[0].first; }, points},
        {"falling voltage", [](auto& b) { b[1].points[1].second = -2000; }, points},
        {"code beyond 24 bits", [](auto& b) { b[0].points[1].first = 2147483393; }, points},
        {"largest code", [](auto& b) { b[0].points[1].first = 2147483392; }, "no failure"},
        {"250 mV", [](auto& b) { b[1].points[1].second = 250000000; }, "no failure"},
        {"above 250 mV", [](auto& b) { b[1].points[1].second = 250000001; }, points},
        {"below -250 mV", [](auto& b) { b[0].points[0].second = -250000001; }, points},
        {"bank 0 points before bank 1 conditions",
         [](auto& b) {
             // With a fault in each bank, the text shows that bank 0 is checked completely before
             // bank 1 is looked at.
             b[0].points[1].first = b[0].points[0].first;
             b[1].gain = 0;
         },
         points},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<ElectricalBank, 2> banks{goodBank(0), goodBank(1)};
        c.change(banks);
        EXPECT_EQ(failure([&] { validateElectricalBanks(banks); }), c.text);
    }
    // The accepted rates of bank 0, from 2.5 to 50 Hz; the list below covers bank 1, from 60 Hz to
    // 38.4 kHz. The two do not overlap, so a rate belongs to one bank.
    for (std::uint32_t rate : {2500u, 5000u, 10000u, 20000u, 50000u}) {
        std::array<ElectricalBank, 2> banks{goodBank(0), goodBank(1)};
        banks[0].rateMilliHz = rate;
        EXPECT_NO_THROW(validateElectricalBanks(banks)) << rate;
    }
    for (std::uint32_t rate :
         {60000u, 100000u, 400000u, 1200000u, 2400000u, 4800000u, 7200000u, 14400000u, 19200000u, 38400000u}) {
        std::array<ElectricalBank, 2> banks{goodBank(0), goodBank(1)};
        banks[1].rateMilliHz = rate;
        EXPECT_NO_THROW(validateElectricalBanks(banks)) << rate;
    }
}

Frame calibration(std::uint8_t type, std::uint8_t state, std::uint8_t count)
{
    Frame f = frameOf(type, type == 0x87 ? 96 : 104);
    f[1] = state;
    f[2] = 3;
    f[3] = count;
    writeU16(f, 4, 128);
    f[6] = 5;
    f[7] = 0xEE;
    writeU32(f, 8, 1200000);
    writeU32(f, 12, 0xFFFFFFFF);
    // Stops at the end of the frame as well as at the count. A 96-byte frame has room for (96 -
    // 16) / 8 = 10 points, so count 11 can be put in the header without writing past the end.
    for (std::size_t i = 0; 24 + 8 * i <= f.size() && i < count; ++i) {
        writeU32(f, 16 + 8 * i, static_cast<std::uint32_t>(-1000 + 100 * static_cast<int>(i)));
        writeU32(f, 20 + 8 * i, static_cast<std::uint32_t>(-50000 * static_cast<int>(i)));
    }
    return f;
}

TEST(Decoders, StoredCalibrationKeepsStoredValues)
{
    const DeviceCalibration c10 = decodeCalibration(calibration(0x87, 1, 10));
    EXPECT_EQ(c10.state, 1);
    EXPECT_EQ(c10.mode, 3);
    EXPECT_EQ(c10.gain, 128);
    EXPECT_TRUE(c10.flag);
    EXPECT_EQ(c10.rateMilliHz, 1200000u);
    ASSERT_EQ(c10.points.size(), 10u);
    // Point 9 was written as -1000 + 900 and -50000 * 9. Both numbers become doubles without any
    // scaling.
    EXPECT_EQ(c10.points[9], (std::pair<double, double>{-100.0, -450000.0}));
    EXPECT_EQ(decodeCalibration(calibration(0x8B, 2, 11)).points.size(), 11u);
    EXPECT_TRUE(decodeCalibration(calibration(0x87, 0, 0)).points.empty());

    const std::string header = "invalid_argument: Invalid calibration header";
    // The limit depends on the type: 11 points are too many for 0x87 but fit 0x8B, which refuses
    // 12. State 3 is refused while 0, 1 and 2 are accepted.
    EXPECT_EQ(failure([] { decodeCalibration(calibration(0x87, 1, 11)); }), header);
    EXPECT_EQ(failure([] { decodeCalibration(calibration(0x8B, 1, 12)); }), header);
    EXPECT_EQ(failure([] { decodeCalibration(calibration(0x87, 3, 2)); }), header);
}

Frame sensor(std::uint8_t configured, std::uint8_t unit, std::uint8_t direction)
{
    Frame f = frameOf(0x89, 16);
    f[1] = configured;
    f[2] = unit;
    f[3] = direction;
    writeU32(f, 4, 123456);
    writeU32(f, 8, static_cast<std::uint32_t>(-2000000));
    // The range takes three bytes, low byte first, giving 0xFFFF15. The fourth byte is set to show
    // that it does not leak into the result.
    f[12] = 0x15;
    f[13] = 0xFF;
    f[14] = 0xFF;
    f[15] = 0x77;
    return f;
}

TEST(Decoders, SensorDescriptorReadsFieldsAndRefusesBadCodes)
{
    const SensorDescriptor s = decodeSensor(sensor(1, 0xFF, 1));
    EXPECT_TRUE(s.configured);
    // Unit byte 0xFF is reported as -1 and is accepted even for a configured sensor.
    EXPECT_EQ(s.unitCode, -1);
    EXPECT_EQ(s.direction, 1);
    EXPECT_EQ(s.serial, 123456u);
    EXPECT_EQ(s.sensitivityMicro, -2000000);
    EXPECT_EQ(s.rangeMilli, 0xFFFF15u);

    struct Case {
        std::uint8_t configured, unit, direction;
        bool accepted;
    };
    // The unit is checked only when the sensor is configured: 51 is refused there and accepted
    // otherwise. The configured byte must be 0 or 1, and a direction of 2 is refused in both
    // states.
    const Case cases[] = {
        {1, 50, 0, true},   {1, 0, 0, true},  {1, 51, 0, false}, {1, 0xFE, 0, false}, {0, 51, 0, true},
        {0, 0xFE, 1, true}, {2, 0, 0, false}, {1, 4, 2, false},  {0, 4, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.configured} << " " << int{c.unit} << " " << int{c.direction});
        EXPECT_EQ(failure([&] { decodeSensor(sensor(c.configured, c.unit, c.direction)); }),
                  c.accepted ? "no failure" : "invalid_argument: Invalid TQX500 sensor descriptor");
    }
}

} // namespace
} // namespace mirast::tqx500
