/*
 * Checks the TEDS codec in both directions: frames, pages and raw memory into fields, and a write
 * spec into a 128-byte image. Decoder tests build input by hand: BitWriter packs the template
 * stream, uncheckedImage puts eight bytes of Basic TEDS before it, and tedsFrame wraps the result
 * as a device answer. Encoder tests start from loadCellSpec(), alter some fields, and inspect the
 * bits through streamOf and bitsOf or decode the image again. Much turns on page 0: a checksum
 * there moves the template stream by a byte, so a fixture must control that sum.
 */
#include "tqx500/teds_codec.h"
#include "tqx500/teds_force_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// LSB-first packing written independently of the codec, so that the tests
// check the bit order rather than repeat it.
struct BitWriter {
    Bytes bytes;
    explicit BitWriter(std::size_t size) : bytes(size, 0) {}
    // Bits are ORed in, so a field can be set but not cleared, and writing over an earlier value
    // merges the two. Putting 33 in 8 bits at position 2 sets bits 2 and 7, which makes byte 0
    // equal 0x84. The buffer must already hold position + width bits.
    void put(std::size_t position, std::size_t width, std::uint64_t value)
    {
        for (std::size_t i = 0; i < width; ++i) {
            if ((value >> i) & 1U)
                bytes[(position + i) / 8] |= static_cast<std::uint8_t>(1U << ((position + i) % 8));
        }
    }
    void putFloat(std::size_t position, float value) { put(position, 32, std::bit_cast<std::uint32_t>(value)); }
};

std::uint64_t bitsOf(const Bytes& bytes, std::size_t position, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>((bytes[(position + i) / 8] >> ((position + i) % 8)) & 1U) << i;
    return value;
}

// Selector 0, template 33, unit, ranges and electrical selector 2: the 152
// bits every bridge template starts with.
void putBridgeCore(BitWriter& w, unsigned unit, float minPhysical, float maxPhysical, float minVv, float maxVv)
{
    // Bits 0 and 1 stay zero and serve as the selector. The fields follow without gaps, the last
    // float filling bits 114 to 145, so the bridge type starts at 146. Electrical limits go in as
    // V/V while the decoder reports mV/V: 0.002 comes back as 2.0.
    w.put(2, 8, 33);
    w.put(10, 6, unit);
    w.putFloat(16, minPhysical);
    w.putFloat(48, maxPhysical);
    w.put(80, 2, 2);
    w.putFloat(82, minVv);
    w.putFloat(114, maxVv);
}

void putUserText(BitWriter& w, std::size_t position, const std::string& text)
{
    // Value 3 in two bits announces 7-bit text, so n characters take 2 + 7n bits. No length is
    // stored; the zero bits left after the last character must decode to nothing.
    w.put(position, 2, 3);
    for (std::size_t i = 0; i < text.size(); ++i)
        w.put(position + 2 + 7 * i, 7, static_cast<unsigned char>(text[i]));
}

// Basic TEDS in bytes 0-7 and the stream right after it, without page
// checksums; byte 0 is nudged so that page 0 never sums to zero by chance.
Bytes uncheckedImage(const Bytes& stream)
{
    const std::uint8_t basic[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01};
    Bytes image(8 + stream.size(), 0);
    std::copy(std::begin(basic), std::end(basic), image.begin());
    std::copy(stream.begin(), stream.end(), image.begin() + 8);
    // A page that sums to zero counts as checksummed, and its stream would be looked for at byte 9
    // instead of 8. Flipping 0x11 to 0x10 takes such a sum to 255. Under 32 bytes there is no
    // whole page to sum.
    if (image.size() >= 32 && std::accumulate(image.begin(), image.begin() + 32, 0U) % 256 == 0)
        image[0] ^= 0x01;
    return image;
}

// The header takes 44 bytes, with the payload length at byte 42. Byte 1, the error code, stays 0,
// and a template id of 0 leaves the decoder to find one in the memory. Lengths above 64 are
// refused, so a longer image has to be cut first.
Frame tedsFrame(const Bytes& memory, std::uint8_t templateId = 0)
{
    Frame frame(44 + memory.size(), 0);
    frame[0] = 0x84;
    frame[3] = templateId;
    frame[42] = static_cast<std::uint8_t>(memory.size());
    std::copy(memory.begin(), memory.end(), frame.begin() + 44);
    return frame;
}

bool pagesSumToZero(const std::array<std::uint8_t, 128>& image)
{
    for (std::size_t page = 0; page < 4; ++page) {
        if (std::accumulate(image.begin() + 32 * page, image.begin() + 32 * (page + 1), 0U) % 256 != 0)
            return false;
    }
    return true;
}

// A spec the encoder accepts, from which tests change a few fields. Expected values elsewhere rest
// on these numbers: impedance 350 is checked as code 3499, 9862 days as 2025-01-01, and the
// lower-case initials come back as JD.
TedsBridgeWriteSpec loadCellSpec()
{
    TedsBridgeWriteSpec spec;
    spec.manufacturerId = 14000;
    spec.model = 1234;
    spec.versionLetter = 'B';
    spec.versionNumber = 7;
    spec.serial = 654321;
    spec.manufacturer = "MIRAST";
    spec.modelText = "LC-500";
    spec.typeText = "force";
    spec.unitCode = 4;
    spec.minPhysical = -500.0;
    spec.maxPhysical = 500.0;
    spec.sensitivity = 2.0;
    spec.bridgeType = 2;
    spec.impedance = 350.0;
    spec.responseTime = 0.001;
    spec.excitationNominal = 5.0;
    spec.excitationMin = 1.0;
    spec.excitationMax = 10.0;
    spec.calibrationDays = 9862;
    spec.calibrationInitials = "jd";
    spec.calibrationPeriod = 365;
    spec.measurementId = 12;
    return spec;
}

Bytes toBytes(const std::array<std::uint8_t, 128>& image) { return Bytes(image.begin(), image.end()); }

// The template stream of a four-page image: bytes 9-31, then each further
// page without its checksum byte.
Bytes streamOf(const Bytes& image)
{
    // Undoes the encoder's paging: 23 bytes from page 0 and 31 from each of the other three, 116
    // in all. Stream bit positions can then be used without allowing for checksums.
    Bytes stream(image.begin() + 9, image.begin() + 32);
    for (std::size_t page = 1; page < 4; ++page)
        stream.insert(stream.end(), image.begin() + 32 * page + 1, image.begin() + 32 * (page + 1));
    return stream;
}

// Only invalid_argument is caught. Another exception escapes and fails the test, and a call that
// throws nothing yields a string that matches no expected text.
template <typename Call> std::string failureOf(Call&& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no invalid_argument)";
}

TEST(TedsReadoutFrame, RefusesMalformedShapes)
{
    struct Case {
        const char* name;
        Frame frame;
        const char* text;
    };
    // Ten payload bytes need a frame of 54, so cutting it to 53 leaves the length field one too
    // large. The 43-byte frame is one short of the header. In the last one length and frame agree
    // at 65, so the limit of 64 is what refuses it.
    Frame lengthTen = tedsFrame(Bytes(10, 0));
    lengthTen.resize(53);
    Frame truncated(43, 0);
    truncated[0] = 0x84;
    Frame lengthField65(44 + 65, 0);
    lengthField65[0] = 0x84;
    lengthField65[42] = 65;
    const Case cases[] = {
        {"too short", {0x84, 0x02, 0x00}, "Unexpected TEDS response shape"},
        {"wrong type", {0x85, 0x02, 0x00, 0x00}, "Unexpected TEDS response shape"},
        {"error frame padded to 5 bytes", {0x84, 0x02, 0x00, 0x00, 0x00}, "Unexpected short TEDS error frame"},
        {"no error, 43 bytes", truncated, "Truncated TEDS frame"},
        {"length 10 in a 53-byte frame", lengthTen, "TEDS payload length mismatch"},
        {"length field above 64", lengthField65, "TEDS payload length mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { decodeTeds(c.frame); }), c.text);
    }
}

TEST(TedsReadoutFrame, ErrorAnswerIsPresentWithoutMemory)
{
    const TedsReadout readout = decodeTeds({0x84, 0x02, 0x55, 0x66});
    EXPECT_TRUE(readout.present);
    EXPECT_EQ(readout.error, 2);
    EXPECT_EQ(readout.status, 0);
    EXPECT_TRUE(readout.memory.empty());
    EXPECT_FALSE(readout.bridge);
}

TEST(TedsReadoutFrame, CopiesHeaderFields)
{
    Frame frame = tedsFrame({1, 2, 3});
    // Numbers are little-endian: B0 36 gives 0x36B0, and 56 34 12 the 24-bit serial 0x123456. The
    // copy covers bytes 0 to 13 and leaves the length at byte 42 as tedsFrame set it.
    const std::uint8_t header[] = {0x84, 0x00, 0x07, 0x24, 0xB0, 0x36, 0x34, 0x12, 'C', 9, 1, 0x56, 0x34, 0x12};
    std::memcpy(frame.data(), header, sizeof header);
    std::memcpy(frame.data() + 14, "load cell 20 chars!!", 20);
    const std::uint8_t rom[] = {0x2D, 1, 2, 3, 4, 5, 6, 0x80};
    std::memcpy(frame.data() + 34, rom, 8);

    const TedsReadout readout = decodeTeds(frame);
    EXPECT_TRUE(readout.present);
    EXPECT_EQ(readout.status, 7);
    EXPECT_EQ(readout.templateId, 0x24);
    EXPECT_EQ(readout.manufacturerId, 0x36B0);
    EXPECT_EQ(readout.model, 0x1234);
    EXPECT_EQ(readout.versionLetter, 'C');
    EXPECT_EQ(readout.versionNumber, 9);
    EXPECT_TRUE(readout.flag);
    EXPECT_EQ(readout.serial, 0x123456U);
    EXPECT_EQ(readout.text, "load cell 20 chars!!");
    EXPECT_EQ(readout.romId, 0x800605040302012DULL);
    EXPECT_EQ(readout.memory, (Bytes{1, 2, 3}));
    EXPECT_FALSE(readout.bridge);

    // A lower-case version letter decodes to 0. Byte 16 is the third byte of the text, and a zero
    // there ends it after two characters.
    frame[8] = 'c';
    frame[16] = 0;
    const TedsReadout lower = decodeTeds(frame);
    EXPECT_EQ(lower.versionLetter, 0);
    EXPECT_EQ(lower.text, "lo");
}

TEST(TedsReadoutFrame, DerivesTemplateIdFromMemory)
{
    BitWriter stream(20);
    stream.put(2, 8, 36);
    const TedsReadout readout = decodeTeds(tedsFrame(uncheckedImage(stream.bytes)));
    EXPECT_EQ(readout.templateId, 36);
    EXPECT_EQ(readout.text, "thermocouple");
    EXPECT_FALSE(readout.bridge);
}

// The checksum of page 0 sits at byte 8, just before the template stream.
// Every checksum value must leave the template found at byte 9; read at
// byte 8, checksums 100 to 172 in steps of 4 would look like templates 25
// to 43.
TEST(TedsTemplateId, EncodedImagesAreFoundWhateverTheirPageChecksum)
{
    std::array<bool, 256> seen{};
    // The low serial byte is byte 5 of page 0 and nothing else there changes but the checksum, so
    // each step moves the sum by one and the checksum takes each of its 256 values once. The count
    // at the end proves it.
    for (std::uint32_t serial = 0; serial < 256; ++serial) {
        TedsBridgeWriteSpec spec = loadCellSpec();
        spec.serial = serial;
        const auto image = encodeTedsBridgeImage(spec);
        const std::uint8_t checksum = image[8];
        SCOPED_TRACE("checksum " + std::to_string(checksum));
        seen[checksum] = true;
        EXPECT_EQ(extractTedsTemplateId(image), 33);
        const Bytes firstPages(image.begin(), image.begin() + 64);
        const TedsReadout readout = decodeTeds(tedsFrame(firstPages));
        EXPECT_EQ(readout.templateId, 33);
        EXPECT_EQ(readout.text, "bridge (load/press)");
        ASSERT_TRUE(readout.bridge);
        EXPECT_EQ(readout.bridge->unitCode, 4);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(TedsTemplateId, FollowsTheLayoutOfTheImage)
{
    BitWriter thermocouple(24);
    thermocouple.put(2, 8, 36);
    BitWriter lvdt(24);
    lvdt.put(2, 8, 34);

    // Checksum first, then the Basic TEDS in bytes 1-8, stream at byte 9.
    Bytes checksumFirst(9, 0);
    for (std::size_t i = 1; i < 9; ++i)
        checksumFirst[i] = static_cast<std::uint8_t>(0x10 * i + 3);
    // Byte 8 read as a stream start would announce template 36.
    checksumFirst[8] = 0x90;
    // Nine bytes in front leave room for 23 stream bytes in a page of 32, so the last one is
    // dropped. Byte 0 is still zero while the sum is taken, which makes the page add up to zero
    // once the checksum is in.
    checksumFirst.insert(checksumFirst.end(), lvdt.bytes.begin(), lvdt.bytes.end() - 1);
    checksumFirst[0] =
        static_cast<std::uint8_t>(256 - std::accumulate(checksumFirst.begin(), checksumFirst.end(), 0U) % 256);

    const Bytes lvdtPlain = uncheckedImage(lvdt.bytes);
    // One byte in front moves the stream to byte 9 without a checksum. Read from byte 8, the bytes
    // 01 90 give id 0, so the search has to go on to byte 9.
    Bytes shiftedByOne{0x13};
    const Bytes plain = uncheckedImage(thermocouple.bytes);
    shiftedByOne.insert(shiftedByOne.end(), plain.begin(), plain.end());

    struct Case {
        const char* name;
        Bytes memory;
        std::uint8_t id;
    };
    // An id takes stream bits 2 to 9 and so needs two bytes: with the stream at byte 8, ten bytes
    // are the shortest memory that can hold one, and nine give 0. Forty bytes of 0x01 read as 64,
    // which is no known template.
    const Case cases[] = {
        {"no checksum, stream at byte 8", uncheckedImage(thermocouple.bytes), 36},
        {"no checksum, stream at byte 9", shiftedByOne, 36},
        {"checksum at byte 0, stream at byte 9", checksumFirst, 34},
        {"short memory, stream at byte 8", Bytes(lvdtPlain.begin(), lvdtPlain.begin() + 10), 34},
        {"nine bytes", Bytes(9, 0), 0},
        {"no template", Bytes(40, 0x01), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractTedsTemplateId(c.memory), c.id);
    }
}

TEST(TedsPageFrame, DecodesPageBytes)
{
    // The frame is a 12-byte header and 64 bytes of data, even though byte 5 counts only 3 of them
    // as valid. The fourth data byte set below must therefore not appear in the result.
    Frame frame(76, 0);
    frame[0] = 0x91;
    frame[1] = 5;
    frame[2] = 0x34;
    frame[3] = 0x12;
    frame[4] = 1;
    frame[5] = 3;
    frame[6] = 128;
    frame[12] = 0xA1;
    frame[13] = 0xA2;
    frame[14] = 0xA3;
    frame[15] = 0xA4;
    const TedsPage page = decodeTedsPage(frame, 0x1234, 1);
    EXPECT_EQ(page.status, 5);
    EXPECT_EQ(page.page, 1);
    EXPECT_EQ(page.byteCount, 3);
    EXPECT_EQ(page.totalLength, 128);
    EXPECT_EQ(page.bytes, (Bytes{0xA1, 0xA2, 0xA3}));

    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        std::uint16_t seq;
        std::uint8_t page;
        const char* text;
    };
    // Each case damages one byte or asks for something other than the frame says. In "page 2
    // asked" both sides agree on 2 and it still fails: 128 bytes make only pages 0 and 1.
    const Case cases[] = {
        {"wrong type", 0, 0x90, 0x1234, 1, "Unexpected response shape"},
        {"other sequence", 2, 0x35, 0x1234, 1, "Invalid TQX500 TEDS page response"},
        {"other page", 4, 0, 0x1234, 1, "Invalid TQX500 TEDS page response"},
        {"page 2 asked", 4, 2, 0x1234, 2, "Invalid TQX500 TEDS page response"},
        {"total length 129", 6, 129, 0x1234, 1, "Invalid TQX500 TEDS page response"},
        {"65 bytes in a page", 5, 65, 0x1234, 1, "Invalid TQX500 TEDS page response"},
        {"byte 11 not zero", 11, 1, 0x1234, 1, "Invalid TQX500 TEDS page response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame bad = frame;
        bad[c.at] = c.value;
        EXPECT_EQ(failureOf([&] { decodeTedsPage(bad, c.seq, c.page); }), c.text);
    }
    frame.push_back(0);
    EXPECT_EQ(failureOf([&] { decodeTedsPage(frame, 0x1234, 1); }), "Unexpected response shape");
}

TEST(TedsBridgeTemplate, ShortStreamHoldsOnlyTheCore)
{
    // 19 bytes end at bit 152, inside the impedance field that starts at 148. The bridge fields
    // are then left at their defaults, 255 for the type and zero or empty for the rest, while the
    // core still decodes.
    BitWriter stream(19);
    putBridgeCore(stream, 4, -100.0F, 200.0F, -0.001F, 0.002F);
    const Bytes memory = uncheckedImage(stream.bytes);
    ASSERT_EQ(memory.size(), 27U);
    const auto decoded = decodeTedsBridgeTemplate(memory);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->decoded);
    EXPECT_EQ(decoded->unitCode, 4);
    EXPECT_DOUBLE_EQ(decoded->minPhysical, -100.0);
    EXPECT_DOUBLE_EQ(decoded->maxPhysical, 200.0);
    EXPECT_NEAR(decoded->minElectrical, -1.0, 1e-6);
    EXPECT_NEAR(decoded->maxElectrical, 2.0, 1e-6);
    EXPECT_DOUBLE_EQ(decoded->fullScale, 200.0);
    // The electrical span over the physical one, scaled to full scale: 3 mV/V across 300 units is
    // 0.01 per unit, times 200 gives 2.0.
    EXPECT_NEAR(decoded->sensitivity, 3.0 / 300.0 * 200.0, 1e-6);
    EXPECT_EQ(decoded->bridgeType, 255);
    EXPECT_EQ(decoded->impedance, 0.0);
    EXPECT_EQ(decoded->calibrationDays, 0);
    EXPECT_EQ(decoded->calibrationDate, "");
    EXPECT_EQ(decoded->userText, "");
}

TEST(TedsBridgeTemplate, UnitPairSelectsAnExtendedForceUnit)
{
    BitWriter stream(116);
    putBridgeCore(stream, 4, 0.0F, 5000.0F, 0.0F, 0.002F);
    // Keys and unit names match whatever their case and the blanks around them. The limits are
    // stored in newtons under code 4; the UNIT pair turns that into code 47 and divides them by
    // 1000, so 5000 becomes 5. Sensitivity stays at 2 mV/V, being tied to full scale.
    putUserText(stream, 253, "MFR = Acme Sensors ; unit =KN;MODEL=;TYPE=force  ");
    const auto decoded = decodeTedsBridgeTemplate(uncheckedImage(stream.bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->unitCode, 47);
    EXPECT_DOUBLE_EQ(decoded->minPhysical, 0.0);
    EXPECT_DOUBLE_EQ(decoded->maxPhysical, 5.0);
    EXPECT_DOUBLE_EQ(decoded->fullScale, 5.0);
    EXPECT_NEAR(decoded->sensitivity, 2.0, 1e-6);
    EXPECT_EQ(decoded->manufacturer, "Acme Sensors");
    EXPECT_EQ(decoded->modelText, "");
    EXPECT_EQ(decoded->typeText, "force");
    EXPECT_EQ(decoded->userText, "MFR = Acme Sensors ; unit =KN;MODEL=;TYPE=force");
}

TEST(TedsBridgeTemplate, UnitPairIsIgnoredForOtherUnits)
{
    BitWriter stream(116);
    putBridgeCore(stream, 17, 0.0F, 10.0F, 0.0F, 0.002F);
    // Code 17 is not newtons, so the UNIT pair must neither change the code nor scale the limit.
    // The odd pairs pin the parser: an empty key and a key without an equals sign are skipped, and
    // a value runs on from the first equals sign.
    putUserText(stream, 253, "UNIT=kN;=x;MFR;TYPE=a=b");
    const auto decoded = decodeTedsBridgeTemplate(uncheckedImage(stream.bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->unitCode, 17);
    EXPECT_DOUBLE_EQ(decoded->maxPhysical, 10.0);
    EXPECT_EQ(decoded->typeText, "a=b");
    EXPECT_EQ(decoded->manufacturer, "");
}

TEST(TedsBridgeTemplate, UnusableContentGivesNoTemplate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        unsigned unit;
        float minPhysical, maxPhysical, minVv, maxVv;
        unsigned electricalSelector;
    };
    // Codes end at 50, and 63 is the largest that fits six bits. Equal electrical limits give a
    // sensitivity of zero; 1.5 V/V over the range is 1500 mV/V, beyond the 1000 allowed.
    const Case cases[] = {
        {"minimum equals maximum", 4, 10.0F, 10.0F, 0.0F, 0.002F, 2},
        {"minimum above maximum", 4, 10.0F, -10.0F, 0.0F, 0.002F, 2},
        {"unit 51", 51, 0.0F, 10.0F, 0.0F, 0.002F, 2},
        {"unit 63", 63, 0.0F, 10.0F, 0.0F, 0.002F, 2},
        {"NaN physical", 4, nan, 10.0F, 0.0F, 0.002F, 2},
        {"infinite electrical", 4, 0.0F, 10.0F, 0.0F, inf, 2},
        {"electrical selector 1", 4, 0.0F, 10.0F, 0.0F, 0.002F, 1},
        {"zero sensitivity", 4, 0.0F, 10.0F, 0.001F, 0.001F, 2},
        {"sensitivity above 1000 mV/V", 4, 0.0F, 10.0F, 0.0F, 1.5F, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter stream(40);
        putBridgeCore(stream, c.unit, c.minPhysical, c.maxPhysical, c.minVv, c.maxVv);
        stream.put(80, 2, c.electricalSelector);
        EXPECT_FALSE(decodeTedsBridgeTemplate(uncheckedImage(stream.bytes)));
    }

    BitWriter other(40);
    putBridgeCore(other, 4, 0.0F, 10.0F, 0.0F, 0.002F);
    other.put(2, 8, 35);
    EXPECT_FALSE(decodeTedsBridgeTemplate(uncheckedImage(other.bytes)));
    const Bytes core = uncheckedImage(BitWriter(19).bytes);
    EXPECT_FALSE(decodeTedsBridgeTemplate(Bytes(core.begin(), core.begin() + 25)));
}

// After page 0 (checksum at byte 8), a whole page that sums to zero gives up
// its first byte as a checksum, a whole page that does not is all stream, and
// a last partial page is taken as it is. Reading any of them one byte off
// shifts the bridge and calibration fields.
TEST(TedsBridgeTemplate, LaterPagesJoinTheStreamByTheirChecksum)
{
    BitWriter stream(62);
    putBridgeCore(stream, 4, 0.0F, 100.0F, 0.0F, 0.002F);
    stream.put(146, 2, 1);
    // Codes are one less than ten times the value: 3499 stands for 350.0, and below 49 for 5.0, 9
    // for 1.0 and 99 for 10.0.
    stream.put(148, 18, 3499);
    stream.put(172, 9, 49);
    stream.put(181, 9, 9);
    stream.put(190, 9, 99);
    stream.put(199, 16, 9862);
    stream.put(242, 11, 12);
    putUserText(stream, 253, "MFR=Acme");

    // Page 0 with its checksum at byte 8, then `page1` stream bytes from
    // stream byte 23 on, behind a checksum byte when `checksum` is set.
    const auto image = [&](std::size_t page1, bool checksum) {
        const std::uint8_t basic[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01};
        const std::size_t first = checksum ? 33 : 32;
        Bytes memory(first + page1, 0);
        std::copy(std::begin(basic), std::end(basic), memory.begin());
        std::copy(stream.bytes.begin(), stream.bytes.begin() + 23, memory.begin() + 9);
        std::copy(stream.bytes.begin() + 23, stream.bytes.begin() + 23 + static_cast<std::ptrdiff_t>(page1),
                  memory.begin() + static_cast<std::ptrdiff_t>(first));
        // Byte 8 is still zero while the page is summed, so adding the result brings the total to
        // a multiple of 256. A sum already there yields 256, which the cast turns into 0. Page 1
        // works the same way with byte 32.
        memory[8] = static_cast<std::uint8_t>(256 - std::accumulate(memory.begin(), memory.begin() + 32, 0U) % 256);
        if (checksum)
            memory[32] = static_cast<std::uint8_t>(256 - std::accumulate(memory.begin() + 32, memory.end(), 0U) % 256);
        return memory;
    };
    const Bytes checksummed = image(31, true);
    const Bytes unchecked = image(32, false);
    // A chance sum of zero would make the decoder take the first byte of this page for a checksum,
    // and the case would no longer test what its name says.
    ASSERT_NE(std::accumulate(unchecked.begin() + 32, unchecked.end(), 0U) % 256, 0U);
    const Bytes partial = image(8, false);

    struct Case {
        const char* name;
        const Bytes& memory;
        std::uint16_t measurementId;
        const char* manufacturer;
    };
    // Eight bytes of page 1 bring the stream to 31 bytes, or 248 bits. That covers the excitation
    // codes, which end at bit 198, but cuts the measurement id at 242 to 252, so it reads 0 and no
    // text follows.
    const Case cases[] = {
        {"page 1 with its checksum", checksummed, 12, "Acme"},
        {"page 1 without a checksum", unchecked, 12, "Acme"},
        {"eight bytes of page 1", partial, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeTedsBridgeTemplate(c.memory);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->bridgeType, 1);
        EXPECT_NEAR(decoded->impedance, 350.0, 1e-9);
        EXPECT_NEAR(decoded->excitationNominal, 5.0, 1e-9);
        EXPECT_NEAR(decoded->excitationMin, 1.0, 1e-9);
        EXPECT_NEAR(decoded->excitationMax, 10.0, 1e-9);
        EXPECT_EQ(decoded->measurementId, c.measurementId);
        EXPECT_EQ(decoded->manufacturer, c.manufacturer);
    }
}

// Whatever the memory holds, decoding returns a template or nothing.
TEST(TedsBridgeTemplate, DamagedMemoryNeverThrows)
{
    const Bytes image = toBytes(encodeTedsBridgeImage(loadCellSpec()));
    for (std::size_t length = 0; length <= image.size(); ++length) {
        const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NO_THROW(decodeTedsBridgeTemplate(cut));
        EXPECT_NO_THROW(extractTedsTemplateId(cut));
    }
    for (std::size_t at = 0; at < image.size(); ++at) {
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            Bytes damaged = image;
            damaged[at] = value;
            EXPECT_NO_THROW(decodeTedsBridgeTemplate(damaged));
            // A frame carries at most 64 bytes, so damage further on would not reach decodeTeds.
            if (at < 64) {
                EXPECT_NO_THROW(decodeTeds(tedsFrame(Bytes(damaged.begin(), damaged.begin() + 64))));
            }
        }
    }
    EXPECT_FALSE(decodeTedsBridgeTemplate(Bytes(128, 0xFF)));
}

TEST(TedsBridgeImage, RefusesBadSpecsInOrder)
{
    struct Case {
        const char* name;
        void (*spoil)(TedsBridgeWriteSpec&);
        const char* text;
    };
    // The first and third cases spoil two fields, and the text must be that of the earlier check:
    // manufacturer before model, model before version letter. Many values sit just outside their
    // range, as 16 and 16382 do around 17 to 16381, so a limit moved by one shows up.
    const Case cases[] = {
        {"manufacturer 16382",
         [](TedsBridgeWriteSpec& s) {
             s.manufacturerId = 16382;
             s.model = 40000;
         },
         "TEDS 厂商 ID 须在 17 至 16381 之间"},
        {"manufacturer 16", [](TedsBridgeWriteSpec& s) { s.manufacturerId = 16; },
         "TEDS 厂商 ID 须在 17 至 16381 之间"},
        {"model 32768",
         [](TedsBridgeWriteSpec& s) {
             s.model = 32768;
             s.versionLetter = 'a';
         },
         "TEDS 型号数字码须在 0 至 32767 之间"},
        {"lower-case letter", [](TedsBridgeWriteSpec& s) { s.versionLetter = 'a'; }, "TEDS 版本字母须为空或 A–Z"},
        {"version 64", [](TedsBridgeWriteSpec& s) { s.versionNumber = 64; }, "TEDS 版本号须在 0 至 63 之间"},
        {"serial 2^24", [](TedsBridgeWriteSpec& s) { s.serial = 16777216; }, "TEDS 序列号须在 0 至 16777215 之间"},
        {"unit 51", [](TedsBridgeWriteSpec& s) { s.unitCode = 51; },
         "TEDS 物理单位码无效（须为 IEEE 1451.4 0..45 或设备扩展力单位 46..50）"},
        {"equal limits", [](TedsBridgeWriteSpec& s) { s.maxPhysical = s.minPhysical; }, "TEDS 量程上限必须大于下限"},
        {"infinite maximum", [](TedsBridgeWriteSpec& s) { s.maxPhysical = std::numeric_limits<double>::infinity(); },
         "TEDS 量程上限必须大于下限"},
        // The sensor stores the range in 32-bit floats.
        {"minimum beyond float",
         [](TedsBridgeWriteSpec& s) {
             s.minPhysical = -1e308;
             s.maxPhysical = 0.0;
         },
         "TEDS 量程上限必须大于下限"},
        {"maximum beyond float", [](TedsBridgeWriteSpec& s) { s.maxPhysical = 3.5e38; }, "TEDS 量程上限必须大于下限"},
        {"kN range beyond float once in newtons",
         [](TedsBridgeWriteSpec& s) {
             // The image stores newtons, so the limit has to be checked after conversion: 1e36 kN
             // is 1e39 N, too large for a float although 1e36 itself is not.
             s.unitCode = 47;
             s.maxPhysical = 1e36;
         },
         "TEDS 量程上限必须大于下限"},
        {"limits equal as floats",
         [](TedsBridgeWriteSpec& s) {
             // Floats just above 1 are about 1.2e-7 apart, so the added 1e-9 vanishes and the
             // stored range would be empty.
             s.minPhysical = 1.0;
             s.maxPhysical = 1.0 + 1e-9;
         },
         "TEDS 量程上限必须大于下限"},
        {"limits below the smallest float",
         [](TedsBridgeWriteSpec& s) {
             s.minPhysical = -1e-50;
             s.maxPhysical = 1e-50;
         },
         "TEDS 量程上限必须大于下限"},
        {"sensitivity 0", [](TedsBridgeWriteSpec& s) { s.sensitivity = 0.0; },
         "TEDS 灵敏度须在 ±0.000001 至 ±1000 mV/V 之间"},
        {"sensitivity -1000.5", [](TedsBridgeWriteSpec& s) { s.sensitivity = -1000.5; },
         "TEDS 灵敏度须在 ±0.000001 至 ±1000 mV/V 之间"},
        {"NaN sensitivity", [](TedsBridgeWriteSpec& s) { s.sensitivity = std::nan(""); },
         "TEDS 灵敏度须在 ±0.000001 至 ±1000 mV/V 之间"},
        {"bridge type 3", [](TedsBridgeWriteSpec& s) { s.bridgeType = 3; }, "TEDS 桥型无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TedsBridgeWriteSpec spec = loadCellSpec();
        c.spoil(spec);
        EXPECT_EQ(failureOf([&] { encodeTedsBridgeImage(spec); }), c.text);
    }
}

TEST(TedsBridgeImage, WritesBasicTedsAndCodedFields)
{
    TedsBridgeWriteSpec spec = loadCellSpec();
    // Both values exceed their fields, 12 and 11 bits wide. They are stored as the largest that
    // fits, 4095 and 2047, instead of being refused.
    spec.calibrationPeriod = 5000;
    spec.measurementId = 3000;
    const auto image = encodeTedsBridgeImage(spec);
    EXPECT_TRUE(pagesSumToZero(image));
    const Bytes bytes = toBytes(image);
    // The Basic TEDS fills 64 bits exactly: 14 + 15 + 5 + 6 + 24. Letter B is stored as 2,
    // counting from A as 1.
    EXPECT_EQ(bitsOf(bytes, 0, 14), 14000U);
    EXPECT_EQ(bitsOf(bytes, 14, 15), 1234U);
    EXPECT_EQ(bitsOf(bytes, 29, 5), 2U);
    EXPECT_EQ(bitsOf(bytes, 34, 6), 7U);
    EXPECT_EQ(bitsOf(bytes, 40, 24), 654321U);

    const Bytes stream = streamOf(bytes);
    EXPECT_EQ(bitsOf(stream, 0, 10), 33U << 2);
    EXPECT_EQ(bitsOf(stream, 10, 6), 4U);
    EXPECT_EQ(bitsOf(stream, 80, 2), 2U);
    EXPECT_EQ(bitsOf(stream, 146, 2), 2U);
    EXPECT_EQ(bitsOf(stream, 148, 18), 3499U);
    EXPECT_EQ(bitsOf(stream, 166, 6), 26U);
    EXPECT_EQ(bitsOf(stream, 172, 9), 49U);
    EXPECT_EQ(bitsOf(stream, 181, 9), 9U);
    EXPECT_EQ(bitsOf(stream, 190, 9), 99U);
    // Initials are 5-bit letter numbers with the first letter lowest: j is 10 and d is 4, giving
    // 10 + 128 = 138. The unused third place stays zero.
    EXPECT_EQ(bitsOf(stream, 215, 15), 10U | (4U << 5));
    EXPECT_EQ(bitsOf(stream, 253, 2), 3U);
    EXPECT_EQ(bitsOf(stream, 255, 7), static_cast<unsigned>('M'));

    const auto decoded = decodeTedsBridgeTemplate(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->calibrationPeriod, 4095);
    EXPECT_EQ(decoded->measurementId, 2047);
}

TEST(TedsBridgeImage, RoundTripsThroughTheDecoder)
{
    struct Case {
        const char* name;
        void (*adjust)(TedsBridgeWriteSpec&);
        std::uint8_t unit;
        const char* userText;
    };
    // Extended force units are written as newtons plus a UNIT pair in the text, from which the
    // decoder restores code and limits. The last case shows what the text loses: semicolons and
    // equals signs, which would break up the pairs, outer blanks, and whole pairs whose value is
    // empty or blank.
    const Case cases[] = {
        {"load cell in N", [](TedsBridgeWriteSpec&) {}, 4, "MFR=MIRAST;MODEL=LC-500;TYPE=force"},
        {"kN cell",
         [](TedsBridgeWriteSpec& s) {
             s.unitCode = 47;
             s.minPhysical = -2.0;
             s.maxPhysical = 5.0;
         },
         47, "MFR=MIRAST;MODEL=LC-500;TYPE=force;UNIT=kN"},
        {"ozf cell",
         [](TedsBridgeWriteSpec& s) {
             s.unitCode = 49;
             s.minPhysical = 0.0;
             s.maxPhysical = 80.0;
         },
         49, "MFR=MIRAST;MODEL=LC-500;TYPE=force;UNIT=ozf"},
        {"pressure, negative sensitivity, plain text",
         [](TedsBridgeWriteSpec& s) {
             s.unitCode = 20;
             s.minPhysical = 0.0;
             s.maxPhysical = 10.0;
             s.sensitivity = -1.5;
             s.manufacturer = " A;c=me ";
             s.modelText = "";
             s.typeText = "  ";
             s.bridgeType = 0;
         },
         20, "MFR=Acme"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TedsBridgeWriteSpec spec = loadCellSpec();
        c.adjust(spec);
        const auto image = encodeTedsBridgeImage(spec);
        EXPECT_TRUE(pagesSumToZero(image));
        EXPECT_EQ(extractTedsTemplateId(image), 33);
        const auto decoded = decodeTedsBridgeTemplate(image);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->unitCode, c.unit);
        // Measured against the upper limit, since a lower limit of 0 would leave no tolerance at
        // all.
        EXPECT_NEAR(decoded->minPhysical, spec.minPhysical, 1e-5 * std::abs(spec.maxPhysical));
        EXPECT_NEAR(decoded->maxPhysical, spec.maxPhysical, 1e-5 * std::abs(spec.maxPhysical));
        EXPECT_NEAR(decoded->sensitivity, spec.sensitivity, 1e-6 * std::abs(spec.sensitivity));
        EXPECT_EQ(decoded->bridgeType, spec.bridgeType);
        EXPECT_NEAR(decoded->impedance, 350.0, 0.05);
        EXPECT_NEAR(decoded->responseTime, 0.001, 0.001 * 0.15);
        EXPECT_NEAR(decoded->excitationNominal, 5.0, 0.05);
        EXPECT_NEAR(decoded->excitationMin, 1.0, 0.05);
        EXPECT_NEAR(decoded->excitationMax, 10.0, 0.05);
        EXPECT_EQ(decoded->calibrationDays, 9862);
        EXPECT_EQ(decoded->calibrationDate, "2025-01-01");
        EXPECT_EQ(decoded->calibrationInitials, "JD");
        EXPECT_EQ(decoded->calibrationPeriod, 365);
        EXPECT_EQ(decoded->measurementId, 12);
        EXPECT_EQ(decoded->userText, c.userText);
    }
}

// Whatever the encoder accepts must come back from the sensor's memory: the
// range within the precision of its 32-bit fields and the sensitivity within
// what those fields leave of it.
TEST(TedsBridgeImage, EveryAcceptedSpecDecodesBackToItsValues)
{
    // The fixed seed repeats the same specs on each run with one standard library; another
    // library's distributions may give different ones.
    std::mt19937_64 random(0x7465647321ULL);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    // Exponents from -48 to 42 go past both ends of the 32-bit float, so denormals and refused
    // ranges are met as well.
    const auto magnitude = [&] { return std::pow(10.0, uniform(-48.0, 42.0)); };
    const auto signedValue = [&] { return (random() & 1) ? magnitude() : -magnitude(); };
    const std::uint8_t units[] = {0, 4, 20, 45, 46, 47, 48, 49, 50};
    int accepted = 0;
    for (int n = 0; n < 20000; ++n) {
        TedsBridgeWriteSpec spec = loadCellSpec();
        spec.unitCode = units[random() % std::size(units)];
        spec.minPhysical = signedValue();
        // About a quarter of the ranges are narrow, within 1 percent of their bound. A negative
        // bound or offset can reverse the order, which the swap below repairs.
        spec.maxPhysical = (random() % 4 == 0) ? spec.minPhysical * (1.0 + uniform(-1e-6, 1e-2)) : signedValue();
        if (spec.minPhysical > spec.maxPhysical)
            std::swap(spec.minPhysical, spec.maxPhysical);
        spec.sensitivity = ((random() & 1) ? 1.0 : -1.0) * std::pow(10.0, uniform(-6.2, 3.2));
        std::optional<std::array<std::uint8_t, kTedsImageSize>> image;
        try {
            image = encodeTedsBridgeImage(spec);
        } catch (const std::invalid_argument&) {
            continue;
        }
        ++accepted;
        SCOPED_TRACE(::testing::Message() << "unit " << int(spec.unitCode) << " range " << spec.minPhysical << " … "
                                          << spec.maxPhysical << " sensitivity " << spec.sensitivity);
        const auto decoded = decodeTedsBridgeTemplate(*image);
        ASSERT_TRUE(decoded);
        // One rounding to float, denormals included, plus the unit conversion.
        const auto extended = findExtendedForceUnitByCode(spec.unitCode);
        // Limits are rounded as newtons, so the absolute part of the error has to be converted to
        // the spec's unit: one denormal step in N is a thousandth of that in kN.
        const double scale = extended ? 1.0 / extended->newtonsPerUnit : 1.0;
        const auto tolerance = [&](double v) {
            return 2.0 * std::numeric_limits<float>::epsilon() * std::abs(v) +
                   std::numeric_limits<float>::denorm_min() * scale;
        };
        EXPECT_NEAR(decoded->minPhysical, spec.minPhysical, tolerance(spec.minPhysical));
        EXPECT_NEAR(decoded->maxPhysical, spec.maxPhysical, tolerance(spec.maxPhysical));
        // The stored limits and electrical values each carry one float
        // rounding, magnified when the range is narrow beside its bound.
        const double bound = std::max(std::abs(decoded->minPhysical), std::abs(decoded->maxPhysical));
        const double width = decoded->maxPhysical - decoded->minPhysical;
        const double limitsError = 8.0 * std::numeric_limits<float>::epsilon() * bound +
                                   4.0 * std::numeric_limits<float>::denorm_min() * scale;
        // Sensitivity is recovered through the range width, so rounding of the limits is magnified
        // by bound over width. For limits of 999 and 1000 that part allows 8 x 1.2e-7 x 1000,
        // about 0.1 percent.
        EXPECT_NEAR(decoded->sensitivity, spec.sensitivity,
                    (limitsError / width + 8.0 * std::numeric_limits<float>::epsilon()) * std::abs(spec.sensitivity));
        if (::testing::Test::HasFailure())
            break;
    }
    // Without this floor the test would pass even if the encoder refused every spec.
    EXPECT_GT(accepted, 5000);
}

TEST(TedsBridgeImage, UserTextKeepsAtMostNinetyFiveCharacters)
{
    TedsBridgeWriteSpec spec = loadCellSpec();
    // Text beyond 95 characters is cut, not refused. MFR= takes four of them, which leaves 91 of
    // the 120.
    spec.manufacturer = std::string(120, 'x');
    spec.modelText = "";
    spec.typeText = "";
    const auto decoded = decodeTedsBridgeTemplate(encodeTedsBridgeImage(spec));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->userText, "MFR=" + std::string(91, 'x'));
    EXPECT_EQ(decoded->manufacturer, std::string(91, 'x'));
}

TEST(TedsBridgeImage, CalibrationDatesCountFrom1998)
{
    struct Case {
        std::uint16_t days;
        const char* date;
    };
    // Day 1 is 1998-01-02, and 0 means no date, not the first of January. 1998 and 1999 take 730
    // days, January 31 and 28 days of February the rest, so 789 falls on the leap day. 65535 is
    // the largest value 16 bits hold.
    const Case cases[] = {{0, ""}, {1, "1998-01-02"}, {790, "2000-03-01"}, {789, "2000-02-29"}, {65535, "2177-06-06"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        TedsBridgeWriteSpec spec = loadCellSpec();
        spec.calibrationDays = c.days;
        const auto decoded = decodeTedsBridgeTemplate(encodeTedsBridgeImage(spec));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->calibrationDate, c.date);
    }
}

TEST(TedsNames, NameTheCodesOfAReadout)
{
    EXPECT_EQ(tedsBridgeTypeName(0), "1/4 桥");
    EXPECT_EQ(tedsBridgeTypeName(1), "半桥");
    EXPECT_EQ(tedsBridgeTypeName(2), "全桥");
    EXPECT_EQ(tedsBridgeTypeName(255), "未知");
    EXPECT_EQ(tedsManufacturerName(18), "Bruel & Kjaer");
    EXPECT_EQ(tedsManufacturerName(102), "Interface");
    EXPECT_EQ(tedsManufacturerName(14000), "MIRAST");
    EXPECT_EQ(tedsManufacturerName(19), "Unknown");
    EXPECT_EQ(tedsTemplateName(0), "none");
    // 24 and 44 lie just outside the known ids, 25 to 43; 0 has its own name because it stands for
    // no template found.
    EXPECT_EQ(tedsTemplateName(24), "unknown");
    EXPECT_EQ(tedsTemplateName(25), "IEPE accel/force");
    EXPECT_EQ(tedsTemplateName(33), "bridge (load/press)");
    EXPECT_EQ(tedsTemplateName(43), "charge amp 2");
    EXPECT_EQ(tedsTemplateName(44), "unknown");
    EXPECT_EQ(tedsFamilyName(0x14), "DS2430A");
    EXPECT_EQ(tedsFamilyName(0x23), "DS2433");
    EXPECT_EQ(tedsFamilyName(0x2D), "DS2431/DS28E07");
    EXPECT_EQ(tedsFamilyName(0x2C), "Unknown");
}

} // namespace
} // namespace mirast::tqx500
