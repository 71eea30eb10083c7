/*
 * Pins the recording format byte by byte: checksums, outer frames, block records, pages,
 * compression, block summaries, the tail index and the footer. Expected bytes are mostly laid out
 * by hand with ByteBuilder or recomputed by plain loops here, so encoder and decoder are checked
 * against a separate source and not only against each other. Malformed input is tested in tables
 * that pair a small defect with the exact error text, which makes those texts part of the
 * contract. Small builders at the top supply blocks and frames; the fields they leave at their
 * defaults show up in the expected bytes, so changing a default breaks these tests.
 */
#include "recording/recording_format.h"

#include "byte_builder.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace mirast {
namespace {

using mra::Bytes;
using testing::ByteBuilder;
using testing::errorOf;
using testing::expectSameBits;
using testing::runtimeErrorOf;

// Works out the reflected CRC-32 one bit at a time, with no tables or lanes, to serve as the
// reference for crc32. The register starts as all ones and is complemented at the end, so an empty
// input gives 0.
std::uint32_t bitwiseCrc(const Bytes& bytes)
{
    std::uint32_t c = 0xFFFFFFFFU;
    for (std::uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1U) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
    }
    return ~c;
}

// Lays out a frame by hand: type, 32-bit length, payload, then the checksum over the type and
// length as well as the payload. It uses crc32 itself, which is sound only because crc32 is
// compared with bitwiseCrc in a test of its own.
Bytes outerFrame(std::uint8_t type, const Bytes& payload)
{
    ByteBuilder b;
    b.u8(type).u32(payload.size()).append(payload);
    const std::uint32_t crc = crc32(b.bytes);
    return b.u32(crc).bytes;
}

// readFrame reports damage as text instead of throwing, and an empty text means the frame was
// read. A caller that only wants the text leaves frame null and the bytes go into a local buffer.
std::string readFrameError(const Bytes& file, Bytes* frame = nullptr)
{
    std::istringstream in(std::string(file.begin(), file.end()));
    Bytes local;
    return mra::readFrame(in, frame ? *frame : local);
}

// Sets only the id and the codes. The encoding tests rely on what the other fields default to:
// start 0, rate 4800/1, flags 0 and no times, which ByteBuilder::head and trailer then spell out.
SampleBlock rawBlock(std::string id, RawSamples samples)
{
    SampleBlock b;
    b.channelId = std::move(id);
    b.samples = std::move(samples);
    return b;
}

// The same for doubles; the alternative held by samples decides the sample type byte, 1 here and 0
// for codes.
SampleBlock valueBlock(std::string id, ValueSamples samples)
{
    SampleBlock b;
    b.channelId = std::move(id);
    b.samples = std::move(samples);
    return b;
}

TEST(RecordingCrc32, MatchesTheCheckValueAndABitwiseReferenceAtEveryLength)
{
    const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The published check value of this CRC for the nine digits. It pins the polynomial, bit order
    // and final complement, which a comparison with bitwiseCrc alone could not do if both shared a
    // mistake.
    EXPECT_EQ(crc32(digits), 0xCBF43926U);
    // Past 64 bytes the checksum folds 16-byte lanes where the processor can,
    // with the tables for the rest.
    Bytes bytes;
    std::uint32_t noise = 1;
    // The comparison comes before the push, so lengths 0 to 699 are covered, the empty input among
    // them.
    for (int length = 0; length < 700; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(crc32(bytes), bitwiseCrc(bytes));
        noise = noise * 1664525U + 1013904223U;
        // The top byte is taken because the low bits of a generator modulo a power of two repeat
        // after a short period.
        bytes.push_back(static_cast<std::uint8_t>(noise >> 24));
    }
    // One long input of 1 MiB keeps the first 700 noise bytes and fills the rest from a multiplied
    // index, so that long runs through the wide path are checked too.
    bytes.resize(1 << 20);
    for (std::size_t i = 700; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761U >> 13);
    EXPECT_EQ(crc32(bytes), bitwiseCrc(bytes));
}

TEST(RecordingMagic, AcceptsVersionsOneToSevenOnly)
{
    struct Case {
        std::string magic;
        std::uint32_t version; // 0: refused
    };
    const Case cases[] = {{"MRXDEV01", 1}, {"MRXDEV04", 4}, {"MRXDEV07", 7}, {"MRXDEV00", 0},
                          {"MRXDEV08", 0}, {"MRXDEV0", 0},  {"mRXDEV07", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.magic);
        const Bytes bytes(c.magic.begin(), c.magic.end());
        // Version 0 in a case stands for a refusal, which arrives as an exception and not as a
        // returned 0. The refused cases cover a number below and above the range, a magic one
        // character short, a wrong letter case and an empty one.
        if (c.version)
            EXPECT_EQ(mra::versionFromMagic(bytes), c.version);
        else
            EXPECT_EQ(errorOf([&] { mra::versionFromMagic(bytes); }), "Unsupported recording format or version");
    }
}

TEST(RecordingFrameTypes, BelongToTheirVersions)
{
    struct Case {
        std::uint8_t type;
        std::uint32_t version;
        bool allowed;
    };
    // The cases sit on the edges where a type comes or goes: type 1 is allowed up to version 4 and
    // refused from 5, type 2 starts at 4, type 4 at 5, type 6 at 6 and type 8 at 7. Types 5 and 7
    // are refused as outer frames even in version 7, because they are block frames that belong
    // inside a page.
    const Case cases[] = {{0, 1, true},   {1, 1, true},  {1, 4, true},  {1, 5, false}, {2, 3, false}, {2, 4, true},
                          {3, 4, false},  {4, 5, true},  {6, 5, false}, {6, 6, true},  {8, 6, false}, {8, 7, true},
                          {255, 1, true}, {5, 7, false}, {7, 7, false}, {9, 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.type) << " v" << c.version);
        EXPECT_EQ(mra::outerFrameAllowed(c.type, c.version), c.allowed);
    }
}

TEST(RecordingFrame, WritesTypeLengthPayloadAndChecksumAndReadsThemBack)
{
    std::ostringstream out;
    mra::writeFrame(out, 4, Bytes{1, 2, 3});
    const std::string written = out.str();
    const Bytes expected = ByteBuilder().u8(4).u32(3).raw({1, 2, 3}).bytes;
    // One type byte, four length bytes, three payload bytes and four checksum bytes make 12. The
    // first eight are compared with hand-laid bytes, so the layout does not depend on crc32.
    ASSERT_EQ(written.size(), 12U);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 8), expected);
    EXPECT_EQ(Bytes(written.begin(), written.end()), outerFrame(4, {1, 2, 3}));
    Bytes frame;
    EXPECT_EQ(readFrameError(Bytes(written.begin(), written.end()), &frame), "");
    // What readFrame hands back still has the five header bytes in front of the payload but no
    // longer the checksum.
    EXPECT_EQ(frame, expected);
}

TEST(RecordingFrame, PayloadBoundIsFourMebibytesOnBothSides)
{
    const Bytes largest(mra::kMaxFramePayload, 0xA5);
    std::ostringstream out;
    mra::writeFrame(out, 3, largest);
    const std::string written = out.str();
    Bytes frame;
    EXPECT_EQ(readFrameError(Bytes(written.begin(), written.end()), &frame), "");
    // The five extra bytes are the type and the length.
    EXPECT_EQ(frame.size(), mra::kMaxFramePayload + 5);

    std::ostringstream refused;
    EXPECT_EQ(errorOf([&] { mra::writeFrame(refused, 3, Bytes(mra::kMaxFramePayload + 1)); }),
              "Recording frame exceeds format bound");
    // The size must be checked before anything goes out, or a refused frame would leave a partial
    // header in the recording.
    EXPECT_TRUE(refused.str().empty());
    // The input ends right after the header. Getting the length error and not the one for a
    // truncated payload shows that the bound is checked before the payload is read, so a damaged
    // length cannot cause a huge read.
    EXPECT_EQ(readFrameError(ByteBuilder().u8(3).u32(mra::kMaxFramePayload + 1).bytes), "Frame length exceeds bound");
}

TEST(RecordingFrame, AFailedStreamIsAWriteFailure)
{
    std::ostringstream out;
    // The stream is already bad before the call, so the failure has to be found from the stream's
    // state after writing, not from an exception of the stream, which does not throw by default.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(errorOf([&] { mra::writeFrame(out, 0, Bytes{1}); }), "Recording write failed");
}

TEST(RecordingFrame, ReportsEachDamageAsText)
{
    const Bytes good = outerFrame(0, {'a', 'b', 'c'});
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // The good frame has 12 bytes, and each cut ends in a different part: four bytes do not fill
    // the five-byte header, seven hold the header and two of three payload bytes, and eleven lack
    // the last checksum byte.
    const Case cases[] = {
        {"empty", {}, "Missing final footer or truncated frame"},
        {"four bytes", Bytes(good.begin(), good.begin() + 4), "Missing final footer or truncated frame"},
        {"payload cut", Bytes(good.begin(), good.begin() + 7), "Truncated frame payload"},
        {"checksum cut", Bytes(good.begin(), good.end() - 1), "Truncated frame checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readFrameError(c.bytes), c.error);
    }
    // Starts behind the header, because a flipped bit in the length at bytes 1 to 4 changes how
    // much is read and so which error comes out. The remaining seven bytes, three of payload and
    // four of checksum, give 56 single-bit flips, and a CRC detects each of them.
    for (std::size_t byte = 5; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = good;
            damaged[byte] ^= static_cast<std::uint8_t>(1U << bit);
            ASSERT_EQ(readFrameError(damaged), "Frame checksum mismatch") << byte << ":" << bit;
        }
    }
}

TEST(RecordingBlockEncoding, Int32SamplesAreZigzaggedDifferencesInBytePlanes)
{
    // The steps from 0 are 0, 5 and -2, which zigzag to 0, 10 and 3. These fit in one byte, so
    // plane 0 holds 00 0A 03 and the other three planes are nine zeros.
    SampleBlock block = rawBlock("a", {0, 5, 3});
    const Bytes expected =
        ByteBuilder().head("a", 0, 4800, 1, 0, 0, 3).raw({0x00, 0x0A, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}).trailer().bytes;
    EXPECT_EQ(mra::encodeBlock(block, true), expected);
}

TEST(RecordingBlockEncoding, RepeatedDoublesXorToZero)
{
    // The first double is XORed with nothing before it and keeps its pattern; the second equals it
    // and gives zero. In planes 6 and 7 this reads F0 00 and 3F 00, one byte for each sample. The
    // timing byte 7 in the trailer joins bit 1 for the anchor, bit 2 for the tag and bit 4 for the
    // period.
    SampleBlock block = valueBlock("v", {1.0, 1.0});
    block.startIndex = 7;
    block.rate = {600, 2};
    block.flags = 5;
    block.timeAnchor = 2.5;
    block.tag = 0xDEADBEEF;
    block.samplePeriod = 0.25;
    // 1.0 is 0x3FF0000000000000: only planes 6 and 7 of the first sample are set.
    const Bytes expected = ByteBuilder()
                               .head("v", 7, 600, 2, 5, 1, 2)
                               .raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0, 0x3F, 0})
                               .trailer(7, 2.5, 0xDEADBEEF, 0.25)
                               .bytes;
    EXPECT_EQ(mra::encodeBlock(block, true), expected);
}

TEST(RecordingBlockEncoding, RoundTripsEveryBitPattern)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Patterns that arithmetic would not keep: signed zeros, subnormals, infinities and NaNs with
    // different payloads. They must be compared by their bits, since == would reject a NaN that
    // came back intact and accept 0.0 in place of -0.0.
    const ValueSamples doubles = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(),
                                  std::bit_cast<double>(0x000FFFFFFFFFFFFFULL), // largest subnormal
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  nan,
                                  -nan,
                                  std::bit_cast<double>(0x7FF0000000000001ULL), // signalling payload
                                  std::bit_cast<double>(0xFFF8DEADBEEF1234ULL),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  3.141592653589793,
                                  -0.0,
                                  0.0};
    // Jumps between the ends of the range make steps that do not fit in 32 signed bits. They must
    // wrap modulo 2^32: from the minimum to the maximum the step is 0xFFFFFFFF, which is -1 and
    // zigzags to 1, and decoding wraps back the same way.
    const RawSamples ints = {0,
                             std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min(),
                             -1,
                             1,
                             8388607,
                             -8388608,
                             std::numeric_limits<std::int32_t>::max(),
                             0};
    SampleBlock anchored = valueBlock("doubles/ü", doubles);
    anchored.timeAnchor = -0.0;
    anchored.samplePeriod = 1e-3;
    anchored.tag = 0;
    // Long enough for every way of decoding (eight codes at a time, then one by one).
    RawSamples noise(1'003);
    std::uint32_t state = 7;
    for (auto& code : noise) {
        state = state * 1664525U + 1013904223U;
        code = static_cast<std::int32_t>(state);
    }
    const SampleBlock blocks[] = {anchored,
                                  rawBlock("ints", ints),
                                  valueBlock("one", {-0.0}),
                                  rawBlock("one-int", {std::numeric_limits<std::int32_t>::min()}),
                                  rawBlock("noise", noise)};
    for (const auto& block : blocks) {
        for (bool xorDoubles : {true, false}) {
            SCOPED_TRACE(block.channelId + (xorDoubles ? " xor" : " second difference"));
            const Bytes record = mra::encodeBlock(block, xorDoubles);
            // The record carries no mark of how its doubles were transformed. Only the frame type
            // tells decodeBlock, so it has to match the flag given to encodeBlock. Blocks of codes
            // go through both types as well.
            const std::uint8_t type = xorDoubles ? mra::FrameType::kInnerXorBlock : mra::FrameType::kInnerDeltaBlock;
            expectSameBits(block, *mra::decodeBlock(record, 7, type));
        }
    }
}

// Byte k of the zigzagged step to code i lies at plane k, offset i, for every
// length: whole groups of eight codes, the first code and the codes left over.
TEST(RecordingBlockEncoding, RawCodesLieInBytePlanesOfTheirZigzaggedSteps)
{
    std::uint32_t state = 11;
    for (const std::size_t n : {1, 2, 8, 9, 10, 16, 17, 24, 33, 480}) {
        SCOPED_TRACE(n);
        RawSamples codes(n);
        for (auto& code : codes) {
            state = state * 1664525U + 1013904223U;
            code = static_cast<std::int32_t>(state);
        }
        // The first step is taken from 0, so the minimum gives the step 0x80000000, whose zigzag
        // is 0xFFFFFFFF: the largest value, with FF at the start of each of the four planes.
        codes[0] = std::numeric_limits<std::int32_t>::min();
        const Bytes record = mra::encodeBlock(rawBlock("p", codes), true);
        // Size of the head for a one-letter id: id length 2, id 1, start 8, the two halves of the
        // rate 8 each, flags 4, sample type 1 and count 4, together 36. The 21 bytes after the
        // planes are the trailer, so one code makes a record of 36 + 4 + 21 = 61 bytes.
        const std::size_t planes = 2 + 1 + 8 + 8 + 8 + 4 + 1 + 4;
        ASSERT_EQ(record.size(), planes + 4 * n + 21);
        for (std::size_t i = 0; i < n; ++i) {
            // The subtraction is done unsigned because these random codes often lie further apart
            // than a signed 32-bit integer can hold, where signed overflow would be undefined.
            const std::uint32_t step =
                static_cast<std::uint32_t>(codes[i]) - (i == 0 ? 0U : static_cast<std::uint32_t>(codes[i - 1]));
            const std::uint32_t zigzag = (step << 1) ^ (0U - (step >> 31));
            for (std::size_t k = 0; k < 4; ++k)
                ASSERT_EQ(record[planes + k * n + i], static_cast<std::uint8_t>(zigzag >> (8 * k))) << i << " " << k;
        }
    }
}

TEST(RecordingBlockEncoding, RefusesBlocksThatCannotBeRecords)
{
    // A block at both limits at once, a 256-byte id and the largest sample count, must still be
    // accepted. The refused cases below then go exactly one beyond each limit.
    SampleBlock longest = rawBlock(std::string(256, 'x'), RawSamples(mra::kMaxBlockSamples, 1));
    EXPECT_NO_THROW(mra::encodeBlock(longest, true));
    SampleBlock noRate = rawBlock("a", {1});
    noRate.rate = {0, 1};
    SampleBlock periodOnly = rawBlock("a", {1});
    periodOnly.samplePeriod = 0.1;
    SampleBlock negativeTime = rawBlock("a", {1, 2});
    negativeTime.timeAnchor = -1.0;
    struct Case {
        const char* name;
        SampleBlock block;
        std::string error;
    };
    const Case cases[] = {
        {"empty id", rawBlock("", {1}), "Invalid sample block dimensions"},
        {"257-byte id", rawBlock(std::string(257, 'x'), {1}), "Invalid sample block dimensions"},
        {"no samples", rawBlock("a", {}), "Invalid sample block dimensions"},
        {"too many samples", valueBlock("a", ValueSamples(mra::kMaxBlockSamples + 1)),
         "Invalid sample block dimensions"},
        {"zero rate", noRate, "Invalid sample rate"},
        {"period without anchor", periodOnly, "Sample period requires time anchor"},
        {"negative time", negativeTime, "Invalid sample timestamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { mra::encodeBlock(c.block, true); }), c.error);
        mra::Bytes page;
        // Writing straight into a page must refuse the same blocks with the same text, and must do
        // so before it appends anything. Otherwise a frame header without its record would stay in
        // the page and spoil the blocks after it.
        EXPECT_EQ(errorOf([&] { mra::appendInnerBlockFrame(page, c.block); }), c.error);
        EXPECT_TRUE(page.empty());
    }
}

TEST(RecordingBlockDecoding, ReadsEveryOlderVersion)
{
    struct Case {
        const char* name;
        std::uint32_t version;
        std::uint8_t type;
        Bytes record;
        SampleBlock expected;
    };
    // Version 1 records end with the samples, stored as plain 32-bit codes; version 2 adds 13
    // bytes for timing byte, anchor and tag, and version 3 another eight for the period. The
    // expected blocks set only what the record carries beyond the defaults.
    SampleBlock v1 = rawBlock("c1", {-2, 70000});
    v1.startIndex = 9;
    SampleBlock v2 = valueBlock("c2", {0.5});
    v2.timeAnchor = 1.5;
    v2.tag = 77;
    SampleBlock v3 = rawBlock("c3", {4});
    v3.timeAnchor = 2.0;
    v3.samplePeriod = 0.5;
    SampleBlock packedInts = rawBlock("p", {1, 2, 3});
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The smallest subnormal has the bit pattern 1, which keeps the XORed patterns, and so the
    // packed width, at a single bit.
    SampleBlock packedDoubles = valueBlock("d", {tiny, tiny, tiny});
    SampleBlock repeated = rawBlock("z", {0, 0, 0});
    // With no change between samples the width is 0, and a group is its width byte alone with no
    // data bytes behind it.
    SampleBlock twoGroups = rawBlock("g", RawSamples(17, 0));
    // Index 16 is the first sample of the second group, so the two groups need different widths.
    // This checks that the previous code is carried across the group edge while the width is read
    // anew.
    std::get<RawSamples>(twoGroups.samples)[16] = -1;
    // Second differences of the patterns b, b are b and then -b, as the first difference falls
    // from b back to 0. Zigzagged these are 2b and 2b - 1, and the record holds their bytes plane
    // by plane.
    SampleBlock deltaDoubles = valueBlock("q", {1.0, 1.0});
    const Case cases[] = {
        {"v1 raw", 1, 1,
         ByteBuilder().head("c1", 9, 4800, 1, 0, 0, 2).u32(static_cast<std::uint32_t>(-2)).u32(70000).bytes, v1},
        {"v2 anchor and tag", 2, 1, ByteBuilder().head("c2", 0, 4800, 1, 0, 1, 1).f64(0.5).u8(3).f64(1.5).u32(77).bytes,
         v2},
        {"v3 period", 3, 1, ByteBuilder().head("c3", 0, 4800, 1, 0, 0, 1).u32(4).trailer(5, 2.0, 0, 0.5).bytes, v3},
        // Differences 1, 1, 1 zigzag to 2, 2, 2: three 2-bit fields 0b10 in one byte.
        {"v4 packed int32", 4, 2, ByteBuilder().head("p", 0, 4800, 1, 0, 0, 3).raw({2, 0x2A}).trailer().bytes,
         packedInts},
        // Patterns 1, 1, 1 XOR to 1, 0, 0: three 1-bit fields.
        {"v4 packed doubles", 4, 2, ByteBuilder().head("d", 0, 4800, 1, 0, 1, 3).raw({1, 0x01}).trailer().bytes,
         packedDoubles},
        {"v4 width zero", 4, 2, ByteBuilder().head("z", 0, 4800, 1, 0, 0, 3).raw({0}).trailer().bytes, repeated},
        // A full group of 16 zeros, then -1 as zigzag 1 in a 1-bit group.
        {"v4 two groups", 4, 2, ByteBuilder().head("g", 0, 4800, 1, 0, 0, 17).raw({0, 1, 1}).trailer().bytes,
         twoGroups},
        {"v5 second difference", 5, 5,
         ByteBuilder()
             .head("q", 0, 4800, 1, 0, 1, 2)
             // e = zigzag(b), zigzag(-b): 0x7FE0000000000000 and 0x7FDFFFFFFFFFFFFF
             .raw({0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xE0, 0xDF, 0x7F, 0x7F})
             .trailer()
             .bytes,
         deltaDoubles},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameBits(*mra::decodeBlock(c.record, c.version, c.type), c.expected);
    }
}

TEST(RecordingBlockDecoding, RefusesMalformedRecordsWithTheirMessages)
{
    const auto v3 = [](ByteBuilder b) { return b.bytes; };
    struct Case {
        const char* name;
        std::uint32_t version;
        std::uint8_t type;
        Bytes record;
        std::string error;
    };
    // Most cases change one thing in an otherwise valid record. One code needs four bytes, so a
    // five-byte area is too long, and a packed area of four is refused because packing must save
    // space. Three fields of width 8 need three bytes, not one; three of width 2 use six bits, so
    // 0x40 sets a padding bit. Timing bit 4 is unknown to version 2 and gives the general flags
    // error, while version 3 knows it and names the absent anchor.
    const Case cases[] = {
        {"one byte", 7, 7, {1}, "Truncated block payload"},
        {"id length 0", 7, 7, ByteBuilder().u16(0).bytes, "Invalid channel ID length"},
        {"id length 257", 7, 7, ByteBuilder().u16(257).str(std::string(257, 'a')).bytes, "Invalid channel ID length"},
        {"id past record", 7, 7, ByteBuilder().u16(3).str("ab").bytes, "Invalid channel ID length"},
        {"start cut", 7, 7, ByteBuilder().u16(1).str("a").u32(0).bytes, "Truncated block payload"},
        {"zero rate", 7, 7, ByteBuilder().head("a", 0, 0, 1, 0, 0, 1).u32(0).trailer().bytes, "Invalid sample rate"},
        {"count cut", 7, 7, ByteBuilder().u16(1).str("a").u64(0).u64(1).u64(1).u32(0).u8(0).u16(1).bytes,
         "Truncated block payload"},
        {"sample type 2", 7, 7, ByteBuilder().head("a", 0, 1, 1, 0, 2, 1).u32(0).trailer().bytes,
         "Invalid sample payload length"},
        {"count 0", 7, 7, ByteBuilder().head("a", 0, 1, 1, 0, 0, 0).trailer().bytes, "Invalid sample payload length"},
        {"count 262145", 7, 7, ByteBuilder().head("a", 0, 1, 1, 0, 0, 262145).trailer().bytes,
         "Invalid sample payload length"},
        {"shorter than trailer", 3, 1, ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).bytes,
         "Invalid sample payload length"},
        {"area too long", 7, 7, ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).u8(0).trailer().bytes,
         "Invalid sample payload length"},
        {"packed in v3", 3, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 3).raw({0}).trailer().bytes,
         "Invalid sample payload length"},
        {"packed area not shorter", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).raw({0, 0, 0, 0}).trailer().bytes,
         "Invalid sample payload length"},
        {"packed area empty", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).trailer().bytes,
         "Truncated block payload"},
        {"packed width 33", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 3).raw({33}).trailer().bytes,
         "Invalid compressed sample group"},
        {"packed width 65", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 1, 3).raw({65}).trailer().bytes,
         "Invalid compressed sample group"},
        {"packed group too long", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 3).raw({8, 1}).trailer().bytes,
         "Invalid compressed sample group"},
        {"packed padding", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 3).raw({2, 0x40}).trailer().bytes,
         "Invalid compressed sample padding"},
        {"packed extra bytes", 4, 2, ByteBuilder().head("a", 0, 1, 1, 0, 0, 3).raw({0, 0}).trailer().bytes,
         "Unexpected compressed sample bytes"},
        {"flags 8", 3, 1, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(8)),
         "Invalid sample timing flags"},
        {"flags 2 with anchor", 7, 7, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(2, 1.0)),
         "Invalid sample timing flags"},
        {"tag without bit", 7, 7, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(0, 0.0, 5)),
         "Invalid sample timing flags"},
        {"period without anchor v3", 3, 1, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(4, 0, 0, 1.0)),
         "Sample period requires a time anchor"},
        {"period without anchor v2", 2, 1, ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).u8(4).f64(0).u32(0).bytes,
         "Invalid sample timing flags"},
        {"period value without bit", 7, 7, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(1, 1, 0, 0.5)),
         "Unexpected sample period"},
        {"negative time", 7, 7, v3(ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(1, -5.0)),
         "Invalid sample timestamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole text is compared, so the order of the checks matters too: a record with
        // several defects has to report the one expected here.
        EXPECT_EQ(runtimeErrorOf([&] { mra::decodeBlock(c.record, c.version, c.type); }), c.error);
    }
}

TEST(RecordingBlockDecoding, NegativeZeroStandsForAnAbsentTime)
{
    // Fields whose timing bit is clear must be zero, and the malformed cases show that other
    // values are refused. -0.0 equals 0.0 although its sign bit is set, so the test for zero has
    // to compare numbers and not bits.
    const Bytes record = ByteBuilder().head("a", 0, 1, 1, 0, 0, 1).u32(0).trailer(0, -0.0, 0, -0.0).bytes;
    const auto block = mra::decodeBlock(record, 7, 7);
    EXPECT_FALSE(block->timeAnchor);
    EXPECT_FALSE(block->samplePeriod);
}

TEST(RecordingPage, DecodesInnerFramesInOrderAndRefusesBadOnes)
{
    const Bytes first = mra::encodeBlock(rawBlock("a", {1, 2}), true);
    const Bytes second = mra::encodeBlock(valueBlock("b", {0.5}), false);
    // An inner frame is a type byte, a 32-bit length and the record, without a checksum of its
    // own. The two records use different transforms, and their types 7 and 5 say which.
    const Bytes content =
        ByteBuilder().u8(7).u32(first.size()).append(first).u8(5).u32(second.size()).append(second).bytes;
    // The position is both input and output: each call starts there and moves it past the five
    // header bytes and the record. A reader can therefore walk the page until the position equals
    // its size.
    std::uint64_t position = 0;
    EXPECT_EQ(mra::decodePageBlock(content, position, 7)->channelId, "a");
    EXPECT_EQ(position, first.size() + 5);
    EXPECT_EQ(mra::decodePageBlock(content, position, 7)->channelId, "b");
    EXPECT_EQ(position, content.size());

    struct Case {
        const char* name;
        Bytes content;
        std::uint32_t version;
        std::string error;
    };
    // Four bytes cannot hold the five-byte frame header. The other cases have a complete header
    // but name a type the version or a page does not allow, or a length one byte longer than what
    // is left.
    const Case cases[] = {
        {"four bytes left", {7, 0, 0, 0}, 7, "Truncated block payload"},
        {"type 7 in version 5", ByteBuilder().u8(7).u32(first.size()).append(first).bytes, 5,
         "Invalid sample frame in recording page"},
        {"outer type inside", ByteBuilder().u8(1).u32(first.size()).append(first).bytes, 7,
         "Invalid sample frame in recording page"},
        {"length past end", ByteBuilder().u8(7).u32(first.size() + 1).append(first).bytes, 7,
         "Invalid sample frame in recording page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t at = 0;
        EXPECT_EQ(runtimeErrorOf([&] { mra::decodePageBlock(c.content, at, c.version); }), c.error);
    }
}

TEST(RecordingCompression, AcceptsExactlyOneGrowingFrameWithinItsBound)
{
    // A run of one byte shrinks well, which matters here because a payload that is not smaller
    // than its content is refused.
    const Bytes content(5000, 'x');
    const Bytes compressed = *mra::compress(content);
    Bytes page;
    mra::decodePage(compressed, page);
    EXPECT_EQ(page, content);
    EXPECT_EQ(mra::decodeMetadataFrame(compressed), std::string(5000, 'x'));
    EXPECT_EQ(mra::decodeTailIndexFrame(*mra::compress(*mra::encodeTailIndex({}))).size(), 0U);

    Bytes trailing = compressed;
    // The zero lies behind a complete zstd frame, so decompressing the frame alone would succeed.
    // The decoder has to check that the frame fills the payload.
    trailing.push_back(0);
    // Two bytes come out larger once the frame header is added, so this is a valid zstd frame that
    // still has to be refused.
    const Bytes incompressible = *mra::compress(Bytes{'a', 'b'});
    // The payload itself is small; it is the decoded size, one byte over the bound, that is
    // refused. The bound thus limits memory and not the bytes in the file.
    const Bytes tooLarge = *mra::compress(Bytes(mra::kMaxMetadataBytes + 1, 'x'));
    Bytes cut(compressed.begin(), compressed.end() - 1);
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {{"garbage", {1, 2, 3, 4, 5, 6, 7, 8}},
                          {"trailing byte", trailing},
                          {"cut short", cut},
                          {"not larger than payload", incompressible},
                          {"empty", {}}};
    // The same defects go through both decoders, which differ only in the text they report, so
    // that the text tells which kind of frame was damaged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { mra::decodePage(c.payload, page); }), "Invalid compressed recording page");
        EXPECT_EQ(errorOf([&] { mra::decodeMetadataFrame(c.payload); }), "Invalid compressed recording metadata");
    }
    EXPECT_EQ(errorOf([&] { mra::decodeMetadataFrame(tooLarge); }), "Invalid compressed recording metadata");
    EXPECT_EQ(errorOf([&] { mra::decodeTailIndexFrame(trailing); }), "Invalid compressed recording tail index");
}

TEST(RecordingSummary, KeepsExtremesMeanAndSpreadOfValidSamples)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Positions count the skipped samples as well: the minimum 1 is at index 3 and the maximum 2
    // at index 1. The first and last values are taken as they stand, even when they are not
    // finite. The mean of 2 and 1 is 1.5, and m2 is the undivided sum of squared deviations, 0.25
    // + 0.25 = 0.5.
    const auto entry = mra::summarizeBlock(valueBlock("a", {nan, 2, nan, 1}), {40, 5});
    EXPECT_EQ(entry.validCount, 2U);
    EXPECT_EQ(entry.min, 1.0);
    EXPECT_EQ(entry.minIndex, 3U);
    EXPECT_EQ(entry.max, 2.0);
    EXPECT_EQ(entry.maxIndex, 1U);
    EXPECT_TRUE(std::isnan(entry.first));
    EXPECT_EQ(entry.last, 1.0);
    EXPECT_TRUE(entry.nonFinite);
    EXPECT_EQ(entry.mean, 1.5);
    EXPECT_EQ(entry.m2, 0.5);
    EXPECT_EQ(entry.location, (RecordingLocation{40, 5}));

    // Equal extremes report the earliest position, so the 1 at index 1 wins over that at index 3.
    // The deviations from the mean 2 are 1, -1, 1, -1 and 0, which gives m2 = 4.
    const auto ties = mra::summarizeBlock(rawBlock("b", {3, 1, 3, 1, 2}), {});
    EXPECT_EQ(ties.minIndex, 1U);
    EXPECT_EQ(ties.maxIndex, 0U);
    EXPECT_EQ(ties.validCount, 5U);
    EXPECT_DOUBLE_EQ(ties.mean, 2.0);
    EXPECT_DOUBLE_EQ(ties.m2, 4.0);

    // Without a valid sample the statistics are plain zeros, which look like real values. A reader
    // has to consult validCount before using them.
    const auto none = mra::summarizeBlock(valueBlock("c", {nan, std::numeric_limits<double>::infinity()}), {});
    EXPECT_EQ(none.validCount, 0U);
    EXPECT_EQ(none.min, 0.0);
    EXPECT_EQ(none.max, 0.0);
    EXPECT_EQ(none.mean, 0.0);
    EXPECT_EQ(none.m2, 0.0);
}

TEST(RecordingSummary, MarksCodesAtTwentyFourBitFullScaleAsClipped)
{
    struct Case {
        RawSamples samples;
        bool clipped;
    };
    // The limits are 2^23 - 1 and -2^23. Codes beyond them count as clipped too, as the 32-bit
    // maximum shows, while the last case stays one code inside on each side.
    const Case cases[] = {{{8388607}, true},
                          {{-8388608}, true},
                          {{0, std::numeric_limits<std::int32_t>::max()}, true},
                          {{8388606, -8388607}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples.front());
        EXPECT_EQ(mra::summarizeBlock(rawBlock("a", c.samples), {}).clipped, c.clipped);
    }
}

// Compares the fields of two entries one by one. The first and last values go by their bits
// because they may be NaN, which == would report as different even between identical entries. A
// field added to the entry needs a line here, or the round trips below will not notice its loss.
void expectSameEntry(const RecordingIndexEntry& a, const RecordingIndexEntry& b)
{
    EXPECT_EQ(a.channelId, b.channelId);
    EXPECT_EQ(a.rate.numerator, b.rate.numerator);
    EXPECT_EQ(a.rate.denominator, b.rate.denominator);
    EXPECT_EQ(a.sampleType, b.sampleType);
    EXPECT_EQ(a.location, b.location);
    EXPECT_EQ(a.startIndex, b.startIndex);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.timeAnchor, b.timeAnchor);
    EXPECT_EQ(a.samplePeriod, b.samplePeriod);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.first), std::bit_cast<std::uint64_t>(b.first));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.last), std::bit_cast<std::uint64_t>(b.last));
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.minIndex, b.minIndex);
    EXPECT_EQ(a.max, b.max);
    EXPECT_EQ(a.maxIndex, b.maxIndex);
    EXPECT_EQ(a.mean, b.mean);
    EXPECT_EQ(a.m2, b.m2);
    EXPECT_EQ(a.validCount, b.validCount);
    EXPECT_EQ(a.nonFinite, b.nonFinite);
    EXPECT_EQ(a.clipped, b.clipped);
}

// The summary one sample at a time, as recordings have always held it: the
// first extremes and the running moments of the valid samples.
struct SequentialSummary {
    // With no finite sample these stay zero, which is what the summaries under test answer in that
    // case.
    double min = 0.0, max = 0.0, mean = 0.0, m2 = 0.0;
    std::uint32_t minIndex = 0, maxIndex = 0, valid = 0;
};

SequentialSummary sequentialSummary(const SampleBlock& block)
{
    SequentialSummary s;
    for (std::uint64_t i = 0; i < block.size(); ++i) {
        const double x = block.rawAt(i);
        if (!std::isfinite(x))
            continue;
        // The first finite sample replaces the zeros, which are not real extremes. After that the
        // strict comparison keeps the earliest of equal values; with <= the index would move to
        // the last.
        if (s.valid == 0 || x < s.min) {
            s.min = x;
            s.minIndex = static_cast<std::uint32_t>(i);
        }
        if (s.valid == 0 || x > s.max) {
            s.max = x;
            s.maxIndex = static_cast<std::uint32_t>(i);
        }
        ++s.valid;
        // The running update divides by the count that already includes x, and m2 multiplies the
        // deviations from the new and the old mean, so the mean is replaced last. For 2 and then
        // 1: next = 2 + (1 - 2) / 2 = 1.5 and m2 = (1 - 1.5) * (1 - 2) = 0.5. Results are compared
        // by their bits, so even a rearrangement that is equal on paper can break the test.
        const double next = s.mean + (x - s.mean) / s.valid;
        s.m2 += (x - next) * (x - s.mean);
        s.mean = next;
    }
    return s;
}

TEST(RecordingSummary, BlocksSummarisedSideBySideKeepTheirOwnRunningMoments)
{
    // The fixed seed makes the noise the same in each run, so a failure can be repeated.
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0.0, 3e6);
    const double inf = std::numeric_limits<double>::infinity();
    const auto codes = [&](std::size_t n) {
        RawSamples s(n);
        for (auto& v : s)
            v = static_cast<std::int32_t>(noise(random));
        return s;
    };
    // NaN falls at indices 5, 42 and so on, and minus infinity at 7, 98 and so on. Even a block of
    // 15 values therefore has both and keeps 13 valid samples, so blocks worked on side by side
    // drop out at different moments of the count.
    const auto values = [&](std::size_t n) {
        ValueSamples s(n);
        for (std::size_t i = 0; i < n; ++i)
            s[i] = i % 37 == 5 ? std::numeric_limits<double>::quiet_NaN() : i % 91 == 7 ? -inf : noise(random) * 1e-7;
        return s;
    };
    // Four of a kind, lanes of unequal length, kinds interleaved and lone blocks.
    std::vector<SampleBlock> blocks = {
        rawBlock("a", codes(480)),   rawBlock("b", codes(480)),     rawBlock("c", codes(479)),
        rawBlock("d", codes(3)),     valueBlock("e", values(480)),  rawBlock("f", codes(15)),
        valueBlock("g", values(15)), valueBlock("h", values(1000)), valueBlock("i", values(999)),
        valueBlock("j", values(1)),  valueBlock("k", values(1000)), rawBlock("l", {8388607, -3, 5}),
        rawBlock("m", codes(1)),     valueBlock("n", {inf, -inf}),
    };
    // Eight and more codes side by side: extremes tied and repeated, lanes
    // ending at different samples, clipping only past the shortest lane.
    blocks.push_back(rawBlock("o", {5, -2, 5, -2, 9, 9, -7, -7, 0}));
    for (std::size_t n : {40, 41, 300, 2})
        blocks.push_back(rawBlock("p" + std::to_string(n), codes(n)));
    RawSamples late = codes(50);
    // The only full-scale code is near the end of 50, at index 47, so clipping has to be tracked
    // to the end of each block and not just over the part shared with shorter neighbours.
    late[47] = -8388608;
    blocks.push_back(rawBlock("q", late));
    // Eight equal lengths in a row let a whole set of lanes end together, with very unequal
    // lengths before them. The name takes the current block count, which keeps the channel ids
    // different.
    for (std::size_t n : {64, 1, 33, 33, 33, 33, 33, 33, 33, 33, 17})
        blocks.push_back(rawBlock("r" + std::to_string(blocks.size()), codes(n)));
    // A constant block ties at each sample: both extremes must stay at index 0 and m2 must be
    // exactly 0.
    RawSamples flat(30, -4);
    blocks.push_back(rawBlock("s", flat));
    std::vector<const SampleBlock*> pointers;
    std::vector<RecordingLocation> locations;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Pointers into the vector are taken only once it is complete, since a further push_back
        // could move the blocks and leave them dangling.
        pointers.push_back(&blocks[i]);
        // Each block gets its own location, block 3 for example {103, 21}, so an entry that ends
        // up in the wrong place is noticed even when two blocks look alike.
        locations.push_back({100 + i, static_cast<std::uint32_t>(7 * i)});
    }
    std::vector<RecordingIndexEntry> entries;
    mra::summarizeBlocks(pointers, locations, entries);
    ASSERT_EQ(entries.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(blocks[i].channelId);
        const SequentialSummary expected = sequentialSummary(blocks[i]);
        // Bits and not a tolerance: summarising blocks together must not change the rounding, or
        // the same samples would yield different recordings depending on which blocks happened to
        // be grouped.
        EXPECT_EQ(testing::bitsOf(entries[i].mean), testing::bitsOf(expected.mean));
        EXPECT_EQ(testing::bitsOf(entries[i].m2), testing::bitsOf(expected.m2));
        EXPECT_EQ(entries[i].min, expected.min);
        EXPECT_EQ(entries[i].minIndex, expected.minIndex);
        EXPECT_EQ(entries[i].max, expected.max);
        EXPECT_EQ(entries[i].maxIndex, expected.maxIndex);
        EXPECT_EQ(entries[i].validCount, expected.valid);
        // Only codes can be clipped; a block of doubles that reaches the same numbers is not
        // marked.
        EXPECT_EQ(entries[i].clipped, blocks[i].holdsRaw() && (expected.min <= -8388608 || expected.max >= 8388607));
        // The single-block function has to agree as well, field by field, including the id, rate
        // and times that the sequential summary does not hold.
        expectSameEntry(entries[i], mra::summarizeBlock(blocks[i], locations[i]));
    }
    // Fixed spots that do not rest on sequentialSummary: 11 is "l" with a full-scale first code,
    // 14 is "o" with its first -7 at 6 and first 9 at 4, 19 is "q" with the late full-scale code,
    // and 13 is "n" with two infinities.
    EXPECT_TRUE(entries[11].clipped);
    EXPECT_EQ(entries[14].minIndex, 6U);
    EXPECT_EQ(entries[14].maxIndex, 4U);
    EXPECT_TRUE(entries[19].clipped);
    EXPECT_TRUE(entries[13].nonFinite);
    EXPECT_EQ(entries[13].validCount, 0U);
}

// Three entries over two channels, chosen to differ where an index could lose something: the first
// has times, flags and clipping, the second another rate, doubles, an infinity and a start index
// beyond 32 bits, and the third returns to channel "a" without times.
std::vector<RecordingIndexEntry> sampleEntries()
{
    SampleBlock a = rawBlock("a", {1, -9, 8388607});
    a.timeAnchor = 1.25;
    a.samplePeriod = 0.5;
    a.flags = 3;
    SampleBlock b = valueBlock("b/voltage", {2.0, std::numeric_limits<double>::infinity()});
    b.rate = {600, 2};
    b.startIndex = 123456789012ULL;
    SampleBlock a2 = rawBlock("a", {7});
    return {mra::summarizeBlock(a, {8, 0}), mra::summarizeBlock(b, {8, 90}), mra::summarizeBlock(a2, {400, 0})};
}

TEST(RecordingTailIndex, RoundTripsKeysAndEntries)
{
    const auto entries = sampleEntries();
    const Bytes content = *mra::encodeTailIndex(entries);
    // Two keys ("a" 20 bytes, "b/voltage" 28 bytes), three entries.
    EXPECT_EQ(content.size(), 4 + 20 + 28 + 4 + 3 * 107U);
    const auto decoded = mra::decodeTailIndexFrame(*mra::compress(content));
    ASSERT_EQ(decoded.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameEntry(decoded[i], entries[i]);
    }
}

TEST(RecordingTailIndex, DecoderReadsEveryEntryIntoOneAndAnswersItsKey)
{
    // The first entry has a time anchor and period, the later ones none: a
    // reused entry must not keep them.
    const auto entries = sampleEntries();
    const Bytes content = *mra::encodeTailIndex(entries);
    mra::TailIndexDecoder decoder(content);
    ASSERT_EQ(decoder.size(), 3U);
    ASSERT_EQ(decoder.keys().size(), 2U);
    EXPECT_EQ(decoder.keys()[1].id, "b/voltage");
    EXPECT_EQ(decoder.keys()[1].sampleType, 1U);
    RecordingIndexEntry reused;
    // Keys are numbered as their channels first appear, so the third entry refers back to key 0.
    // next answers this number, which lets a caller group entries without comparing ids.
    const std::uint16_t keys[] = {0, 1, 0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoder.next(reused), keys[i]);
        expectSameEntry(reused, entries[i]);
    }
}

TEST(RecordingTailIndex, IsImpossibleWhenAKeyCannotStandForItsChannel)
{
    auto entries = sampleEntries();
    // Id, rate and sample type are stored once in the key and shared by the entries of the
    // channel. An entry that disagrees in any of them makes encodeTailIndex answer no index at
    // all, not an error.
    entries[2].rate = {9600, 2}; // equal rate, other fraction: a key would misreport it
    EXPECT_FALSE(mra::encodeTailIndex(entries));
    entries = sampleEntries();
    entries[2].sampleType = 1;
    EXPECT_FALSE(mra::encodeTailIndex(entries));

    // The ids are decimal numbers, so there are exactly as many keys as allowed. The entry pushed
    // afterwards has the id "a", which is none of them, and needs one key too many.
    std::vector<RecordingIndexEntry> many(mra::kMaxTailIndexKeys, entries[0]);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].channelId = std::to_string(i);
    EXPECT_TRUE(mra::encodeTailIndex(many));
    many.push_back(entries[0]);
    EXPECT_FALSE(mra::encodeTailIndex(many));
}

TEST(RecordingTailIndex, ReadsTheLargestEntryCountAndRefusesOneMore)
{
    // The entries share one channel, so only the entry limit is reached and not the one for keys.
    std::vector<RecordingIndexEntry> entries(mra::kMaxTailIndexEntries, sampleEntries()[2]);
    Bytes content = *mra::encodeTailIndex(entries);
    EXPECT_EQ(mra::decodeTailIndex(content).size(), mra::kMaxTailIndexEntries);
    // Entry count after one key of id "a" (4 + 20 bytes).
    content[24] = static_cast<std::uint8_t>((mra::kMaxTailIndexEntries + 1) & 0xFF);
    EXPECT_EQ(errorOf([&] { mra::decodeTailIndex(content); }), "Invalid tail index entry count");
}

TEST(RecordingTailIndex, RefusesMalformedContentInOrder)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Writes the 107 bytes of one entry. Only the fields the cases vary are parameters; the rest
    // are zero, except for the page offset 8. Flag bit 1 announces the anchor and bit 2 the
    // period, and the default period 0.5 is a valid one, so a case can set that bit without giving
    // a value.
    const auto entry = [](std::uint16_t key, std::uint32_t count, std::uint8_t flags, std::uint32_t minIndex,
                          std::uint32_t validCount, double anchor = 0.0, double period = 0.5, double min = 0.0) {
        return ByteBuilder()
            .u16(key)
            .u64(8)
            .u32(0)
            .u64(0)
            .u32(count)
            .u32(0)
            .u8(flags)
            .f64(anchor)
            .f64(period)
            .f64(0)
            .f64(0)
            .f64(min)
            .u32(minIndex)
            .f64(0)
            .u32(0)
            .f64(0)
            .f64(0)
            .u32(validCount)
            .bytes;
    };
    const auto index = [](const Bytes& keys, std::uint32_t keyCount, const Bytes& entries, std::uint32_t n) {
        return ByteBuilder().u32(keyCount).append(keys).u32(n).append(entries).bytes;
    };
    const Bytes key = ByteBuilder().u16(1).str("a").u64(4800).u64(1).u8(0).bytes;
    // All four flag bits are set, and the minimum is at the last of two samples, which is the
    // highest index allowed.
    const Bytes good = entry(0, 2, 15, 1, 2);
    EXPECT_EQ(mra::decodeTailIndex(index(key, 1, good, 1)).size(), 1U);
    // Index 9 lies outside the two samples but is accepted, because the position of an extreme
    // means nothing when there is no valid sample.
    EXPECT_EQ(mra::decodeTailIndex(index(key, 1, entry(0, 2, 0, 9, 0), 1)).size(), 1U); // no valid sample
    // Without valid samples the statistics are not read, and without the flags neither are the times.
    EXPECT_EQ(mra::decodeTailIndex(index(key, 1, entry(0, 2, 0, 9, 0, kNaN, kNaN, kNaN), 1)).size(), 1U);

    Bytes trailing = index(key, 1, good, 1);
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes content;
        std::string error;
    };
    // The two oversized counts come without the bytes they promise, so they must be refused before
    // any key or entry is read. Limits are missed by one where possible: key 1 when only key 0
    // exists, minimum index 2 for two samples, three valid samples out of two. An anchor must be a
    // number and not negative, and a period must be positive, finite and accompanied by an anchor.
    const Case cases[] = {
        {"three bytes", {0, 0, 0}, "Truncated block payload"},
        {"65536 keys", ByteBuilder().u32(65536).bytes, "Invalid tail index channel count"},
        {"key id length 0", index(ByteBuilder().u16(0).bytes, 1, {}, 0), "Invalid tail index channel ID"},
        {"key id past end", index(ByteBuilder().u16(50).str("ab").bytes, 1, {}, 0), "Invalid tail index channel ID"},
        {"key zero rate", index(ByteBuilder().u16(1).str("a").u64(4800).u64(0).u8(0).bytes, 1, {}, 0),
         "Invalid sample rate"},
        {"key sample type 2", index(ByteBuilder().u16(1).str("a").u64(1).u64(1).u8(2).bytes, 1, {}, 0),
         "Invalid tail index sample type"},
        {"key cut", index(ByteBuilder().u16(1).str("a").u64(1).bytes, 1, {}, 0), "Truncated block payload"},
        {"150001 entries", index(key, 1, {}, 150001), "Invalid tail index entry count"},
        {"reference", index(key, 1, entry(1, 2, 0, 0, 2), 1), "Invalid tail index channel reference"},
        {"flags 16", index(key, 1, entry(0, 2, 16, 0, 2), 1), "Invalid tail index flags"},
        {"count 0", index(key, 1, entry(0, 0, 0, 0, 0), 1), "Invalid tail index entry bounds"},
        {"count 262145", index(key, 1, entry(0, 262145, 0, 0, 1), 1), "Invalid tail index entry bounds"},
        {"valid above count", index(key, 1, entry(0, 2, 0, 0, 3), 1), "Invalid tail index entry bounds"},
        {"min index outside", index(key, 1, entry(0, 2, 0, 2, 1), 1), "Invalid tail index entry bounds"},
        // Times and statistics no block could hold: the index would stand for pages that cannot exist.
        {"anchor not a number", index(key, 1, entry(0, 2, 1, 0, 2, kNaN), 1), "Invalid tail index entry bounds"},
        {"anchor negative", index(key, 1, entry(0, 2, 1, 0, 2, -5.0), 1), "Invalid tail index entry bounds"},
        {"period 0", index(key, 1, entry(0, 2, 3, 0, 2, 1.0, 0.0), 1), "Invalid tail index entry bounds"},
        {"period infinite", index(key, 1, entry(0, 2, 3, 0, 2, 1.0, kInf), 1), "Invalid tail index entry bounds"},
        {"period without anchor", index(key, 1, entry(0, 2, 2, 0, 2), 1), "Invalid tail index entry bounds"},
        {"minimum not a number", index(key, 1, entry(0, 2, 0, 0, 2, 0.0, 0.5, kNaN), 1),
         "Invalid tail index entry bounds"},
        {"entry cut", index(key, 1, Bytes(good.begin(), good.end() - 1), 1), "Truncated block payload"},
        {"trailing byte", trailing, "Unexpected trailing tail index bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeErrorOf([&] { mra::decodeTailIndex(c.content); }), c.error);
    }
}

TEST(RecordingFooter, HasTheVersionsPayloadSize)
{
    // The footer is three 64-bit numbers, 24 bytes in all, and older versions hold a prefix of it:
    // the block count alone in version 2, and the decoded size after it in version 5. Cutting the
    // full footer therefore yields valid older ones.
    const Bytes full = mra::encodeFooter({3, 500, 77});
    const auto v7 = mra::decodeFooter(full, 7);
    EXPECT_EQ(v7.blockCount, 3U);
    EXPECT_EQ(v7.decodedSize, 500U);
    EXPECT_EQ(v7.tailIndexOffset, 77U);
    EXPECT_EQ(mra::decodeFooter(Bytes(full.begin(), full.begin() + 16), 5).decodedSize, 500U);
    EXPECT_EQ(mra::decodeFooter(Bytes(full.begin(), full.begin() + 8), 2).blockCount, 3U);
    // The size must match the version exactly. Longer content is refused just as shorter content
    // is, so a footer cannot be taken for that of another version.
    EXPECT_EQ(errorOf([&] { mra::decodeFooter(full, 6); }), "Invalid final block count");
    EXPECT_EQ(errorOf([&] { mra::decodeFooter(Bytes(full.begin(), full.begin() + 16), 7); }),
              "Invalid final block count");
}

} // namespace
} // namespace mirast
