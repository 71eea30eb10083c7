/*
 * Runs the recording reader against byte-exact files and checks which blocks, metadata and error
 * texts come back. Most files are put together frame by frame with FileBuilder, so a test can
 * break one rule while each frame still carries a valid checksum; writtenFile() gets one from
 * RecordingWriter instead. Each file is saved in a TempDir and then opened by path through
 * RecordingReader or readRecording(). Faults show up in two ways: broken frame rules throw and are
 * caught with errorOf(), while damage after the metadata ends the scan with `complete` false, the
 * error text and the blocks read so far.
 */
#include "recording/recording_reader.h"
#include "recording/raw_code_sums.h"

#include "byte_builder.h"
#include "recording_test_util.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <sys/stat.h>

namespace mirast {
namespace {

using mra::Bytes;
using testing::ByteBuilder;
using testing::errorOf;
using testing::TempDir;

// Passed as the decoded size budget of a scan, or as a memory limit, where the test is about
// something else.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// `bytes` as the file `name` in `dir`.
std::filesystem::path saved(const TempDir& dir, const Bytes& bytes, const std::string& name = "r.mra")
{
    testing::writeBytes(dir / name, bytes);
    return dir / name;
}

// A recording assembled frame by frame from byte tables.
struct FileBuilder {
    // Starts with the eight bytes of the magic, so the size at any moment is also the file offset
    // at which the next frame will begin. With metadata "{}" that is 8 + 9 + 2 = 19, a number
    // several tests rely on.
    Bytes bytes;

    explicit FileBuilder(const std::string& magic) : bytes(magic.begin(), magic.end()) {}

    // Appends type, payload length, payload and a CRC-32 over those three, 9 bytes more than the
    // payload. The checksum is computed before it is appended itself, and it is right for any
    // payload, so a reader gets past it to the rule under test.
    FileBuilder& frame(std::uint8_t type, const Bytes& payload)
    {
        ByteBuilder b;
        b.u8(type).u32(payload.size()).append(payload);
        b.u32(crc32(b.bytes));
        bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.end());
        return *this;
    }
    FileBuilder& metadata(const std::string& text = "{}") { return frame(0, Bytes(text.begin(), text.end())); }
    // The payload grows with the version: the block count alone up to version 3, the decoded size
    // as well from version 4, and in version 7 also the offset of the tail index, 0 if there is
    // none. The values carry no marks, so the tail offset must come with a decoded size before it.
    // Nothing is checked against the frames already added, which lets tests write footers that
    // disagree.
    FileBuilder& footer(std::uint64_t count, std::optional<std::uint64_t> decoded = {},
                        std::optional<std::uint64_t> tail = {})
    {
        ByteBuilder b;
        b.u64(count);
        if (decoded)
            b.u64(*decoded);
        if (tail)
            b.u64(*tail);
        return frame(255, b.bytes);
    }
    std::uint64_t offset() const { return bytes.size(); }
    std::filesystem::path save(const TempDir& dir, const std::string& name = "r.mra") const
    {
        return saved(dir, bytes, name);
    }
};

// The record of a block frame with plain 32-bit codes. The sample count in the head is taken from
// `codes`, so the two cannot disagree.
Bytes rawRecord(const std::string& id, std::uint64_t start, std::vector<std::uint32_t> codes)
{
    ByteBuilder b;
    b.head(id, start, 4800, 1, 0, 0, static_cast<std::uint32_t>(codes.size()));
    for (auto c : codes)
        b.u32(c);
    return b.trailer().bytes;
}

// A block inside a page has a type and a length but no checksum of its own; the one of the page
// frame around it covers it. In these tests type 5 goes with encodeBlock(..., false) and type 7
// with encodeBlock(..., true).
Bytes innerFrame(std::uint8_t type, const Bytes& record)
{
    return ByteBuilder().u8(type).u32(record.size()).append(record).bytes;
}

SampleBlock rawBlock(std::string id, std::uint64_t start, RawSamples samples)
{
    SampleBlock b;
    b.channelId = std::move(id);
    b.startIndex = start;
    b.samples = std::move(samples);
    return b;
}

// Version 5: one plain page with two inner blocks of type 5.
FileBuilder versionFiveFile()
{
    const Bytes page = ByteBuilder()
                           .append(innerFrame(5, mra::encodeBlock(rawBlock("a", 0, {1, 2}), false)))
                           .append(innerFrame(5, mra::encodeBlock(rawBlock("b", 0, {3}), false)))
                           .bytes;
    FileBuilder f("MRXDEV05");
    // The decoded size of a block here is 1 byte of channel id, 4 bytes per sample and 65 more.
    // Two samples give 74 and one gives 70, so the footer says 144. The budget test depends on
    // these numbers.
    f.metadata().frame(3, page).footer(2, (1 + 8 + 65) + (1 + 4 + 65));
    return f;
}

TEST(RecordingReader, ReadsHandMadeFilesOfEveryVersion)
{
    // The same block in three forms: version 1 ends after the codes, version 2 adds 13 bytes
    // behind them, and version 3 has the trailer that later versions use too.
    const Bytes v1Record = ByteBuilder().head("a", 3, 4800, 1, 0, 0, 2).u32(10).u32(20).bytes;
    const Bytes v2Record = ByteBuilder().head("a", 3, 4800, 1, 0, 0, 2).u32(10).u32(20).u8(2).f64(0).u32(9).bytes;
    const Bytes v3Record = rawRecord("a", 3, {10, 20});
    // Two packed bytes stand for the three samples 1, 2, 3 that the version 4 case expects.
    const Bytes packed = ByteBuilder().head("a", 5, 4800, 1, 0, 0, 3).raw({2, 0x2A}).trailer().bytes;
    const Bytes compressedMetadata = *mra::compress(Bytes(300, '{'));
    const Bytes page7 = innerFrame(7, mra::encodeBlock(rawBlock("a", 3, {10, 20}), true));
    const Bytes v7Page = *mra::compress(ByteBuilder().append(page7).append(page7).append(page7).bytes);

    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<RawSamples> blocks;
        std::string metadata = "{}";
    };
    // Decoded sizes in the footers count samples at 4 bytes each, however they are stored. In the
    // version 4 case the plain block gives 1 + 8 + 65 = 74 and the packed one 1 + 12 + 65 = 78,
    // though its samples take only two bytes in the file. The three equal blocks in the compressed
    // page of version 6 count 74 each.
    const Case cases[] = {
        {"v1", FileBuilder("MRXDEV01").metadata().frame(1, v1Record).footer(1).bytes, {{10, 20}}},
        {"v2", FileBuilder("MRXDEV02").metadata().frame(1, v2Record).footer(1).bytes, {{10, 20}}},
        {"v3", FileBuilder("MRXDEV03").metadata().frame(1, v3Record).footer(1).bytes, {{10, 20}}},
        {"v4",
         FileBuilder("MRXDEV04").metadata().frame(1, v3Record).frame(2, packed).footer(2, 74 + 78).bytes,
         {{10, 20}, {1, 2, 3}}},
        {"v5", versionFiveFile().bytes, {{1, 2}, {3}}},
        {"v6",
         FileBuilder("MRXDEV06").frame(6, compressedMetadata).frame(4, v7Page).footer(3, 3 * 74).bytes,
         {{10, 20}, {10, 20}, {10, 20}},
         std::string(300, '{')},
        {"v7 without blocks", FileBuilder("MRXDEV07").metadata().footer(0, 0, 0).bytes, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = readRecording(saved(dir, c.bytes));
        EXPECT_TRUE(file.complete);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.metadata, c.metadata);
        // The sizes must agree before the loop indexes both lists, so this one ends the test at
        // once.
        ASSERT_EQ(file.blocks.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            EXPECT_EQ(file.blocks[i]->raw(), c.blocks[i]);
    }
}

// Each case must throw, not return a partial result. As every frame has a correct checksum, the
// error can only come from the order, type or content of the frames. Several cases show that a
// frame type is known only from a certain version on: pages are unknown in version 4, compressed
// metadata in version 5 and the tail index in version 6. Metadata of length zero counts as
// missing.
TEST(RecordingReader, RefusesFilesThatBreakTheFrameRules)
{
    const Bytes record = rawRecord("a", 0, {1});
    const Bytes page = innerFrame(7, mra::encodeBlock(rawBlock("a", 0, {1}), true));
    // An index without entries is enough here, since the reader objects to the place of the frame.
    const Bytes tail = *mra::compress(*mra::encodeTailIndex({}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {"second metadata", FileBuilder("MRXDEV07").metadata().metadata().bytes, "Unexpected metadata frame"},
        {"metadata after a block", FileBuilder("MRXDEV03").metadata().frame(1, record).metadata().bytes,
         "Unexpected metadata frame"},
        {"block before metadata", FileBuilder("MRXDEV03").frame(1, record).bytes, "Missing metadata"},
        {"page after empty metadata", FileBuilder("MRXDEV07").metadata("").frame(3, page).bytes, "Missing metadata"},
        {"empty page", FileBuilder("MRXDEV07").metadata().frame(3, {}).bytes, "Empty recording page"},
        {"tail index first", FileBuilder("MRXDEV07").frame(8, tail).bytes, "Unexpected recording tail index frame"},
        {"two tail indexes", FileBuilder("MRXDEV07").metadata().frame(8, tail).frame(8, tail).bytes,
         "Unexpected recording tail index frame"},
        {"tail index in v6", FileBuilder("MRXDEV06").metadata().frame(8, tail).bytes, "Unknown recording frame type"},
        {"compressed metadata in v5", FileBuilder("MRXDEV05").frame(6, *mra::compress(Bytes(100, 'x'))).bytes,
         "Unknown recording frame type"},
        {"page in v4", FileBuilder("MRXDEV04").metadata().frame(3, page).bytes, "Unknown recording frame type"},
        {"type 9", FileBuilder("MRXDEV07").metadata().frame(9, {1}).bytes, "Unknown recording frame type"},
        {"bad record", FileBuilder("MRXDEV03").metadata().frame(1, {1}).bytes, "Truncated block payload"},
        {"no metadata at all", FileBuilder("MRXDEV07").bytes, "Missing or corrupt recording metadata"},
        {"empty metadata and footer", FileBuilder("MRXDEV07").metadata("").footer(0, 0, 0).bytes,
         "Missing or corrupt recording metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(errorOf([&] { readRecording(saved(dir, c.bytes)); }), c.error);
    }
}

TEST(RecordingReader, EndsSoftlyAtDamageOrAFooterThatDisagreesKeepingEveryBlock)
{
    const Bytes page = innerFrame(7, mra::encodeBlock(rawBlock("a", 0, {1}), true));
    // Decoded size of the one-sample block: 1 byte of id, 4 of samples and 65 more. The two pages
    // of `base` therefore add up to 140.
    const std::uint64_t size = 1 + 4 + 65;
    const auto base = [&] { return FileBuilder("MRXDEV07").metadata().frame(3, page).frame(3, page); };
    Bytes trailing = base().footer(2, 2 * size, 0).bytes;
    trailing.push_back(0);
    Bytes damaged = base().footer(2, 2 * size, 0).bytes;
    // The version 7 footer frame takes 24 + 9 = 33 bytes and the checksum of the second page the 4
    // before it. The byte 40 from the end is thus the third last of that page's payload, and the
    // flip breaks its checksum while the first page stays whole.
    damaged[damaged.size() - 40] ^= 1; // inside the second page
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t blocks;
        std::string error;
    };
    // Each case has readable metadata, so the reader returns what it has and does not throw.
    // Cutting 10 bytes off `trailing` removes the extra byte and 9 of the 33 footer bytes, which
    // leaves the frame header and 19 of 24 payload bytes. The "footer size" case leaves out the
    // tail offset, and a version 7 footer of that length is reported as a wrong block count.
    const Case cases[] = {
        {"no footer", base().bytes, 2, "Missing final footer or truncated frame"},
        {"cut inside the footer", Bytes(trailing.begin(), trailing.end() - 10), 2, "Truncated frame payload"},
        {"damaged page", damaged, 1, "Frame checksum mismatch"},
        {"footer count", base().footer(3, 2 * size, 0).bytes, 2, "Invalid final block count"},
        {"footer size", base().footer(2, 2 * size).bytes, 2, "Invalid final block count"},
        {"decoded size", base().footer(2, 2 * size + 1, 0).bytes, 2, "Invalid final decoded size"},
        {"tail index offset", base().footer(2, 2 * size, 8).bytes, 2, "Invalid final tail index offset"},
        {"trailing byte", trailing, 2, "Unexpected trailing data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = readRecording(saved(dir, c.bytes));
        EXPECT_FALSE(file.complete);
        EXPECT_EQ(file.error, c.error);
        EXPECT_EQ(file.metadata, "{}");
        EXPECT_EQ(file.blocks.size(), c.blocks);
    }
}

TEST(RecordingReader, CancelsBeforeAnyFrameAndReportsProgressPerFrame)
{
    TempDir dir;
    const auto path = versionFiveFile().save(dir);
    RecordingReader reader(path);
    ScanControl now;
    // Cancelling at the first poll leaves the scan without metadata, so there is no partial result
    // to return and it throws the same error as for a file that has none.
    now.cancel = [] { return true; };
    EXPECT_EQ(errorOf([&] { reader.scan({}, kNoLimit, now); }), "Missing or corrupt recording metadata");

    int polls = 0;
    ScanControl afterMetadata;
    // The first poll lets the metadata frame through and the second stops before the page. From
    // then on cancelling is a soft end: metadata is kept, and the error reads "Cancelled".
    afterMetadata.cancel = [&] { return ++polls == 2; };
    const auto cancelled = reader.scan({}, kNoLimit, afterMetadata);
    EXPECT_EQ(cancelled.error, "Cancelled");
    EXPECT_EQ(cancelled.metadata, "{}");
    EXPECT_TRUE(cancelled.blocks.empty());

    std::vector<ScanProgress> reports;
    ScanControl progress;
    progress.progress = [&](const ScanProgress& p) { reports.push_back(p); };
    std::vector<RecordingLocation> locations;
    const auto file = reader.scan(
        [&](const std::string& metadata, RecordingLocation at, SampleBlockPtr block) {
            EXPECT_EQ(metadata, "{}");
            EXPECT_TRUE(block);
            locations.push_back(at);
        },
        kNoLimit, progress);
    EXPECT_TRUE(file.complete);
    // With a callback the blocks go to it alone and the returned list stays empty; without one
    // they are collected in the result.
    EXPECT_TRUE(file.blocks.empty());
    // One report for each frame of the file: metadata, page and footer. The two blocks of the page
    // do not get reports of their own. The first report stands at 19, the end of the metadata
    // frame, and the last at the end of the file.
    ASSERT_EQ(reports.size(), 3U);
    EXPECT_EQ(reports.back().bytesRead, reader.fileSize());
    EXPECT_EQ(reports.back().fileSize, reader.fileSize());
    EXPECT_EQ(reports[0].bytesRead, 8U + 9 + 2);
    ASSERT_EQ(locations.size(), 2U);
    // Both blocks share the page frame at 19. The second differs only in its offset within the
    // page content, and readBlock() needs both numbers to find it.
    EXPECT_EQ(locations[0], (RecordingLocation{19, 0}));
    EXPECT_EQ(locations[1].frameOffset, 19U);
    EXPECT_GT(locations[1].offsetInPage, 0U);
}

// What the digester of the digest test saw of a block.
struct SeenBlock : BlockDigest {
    std::string metadata;
    std::string channelId;
    std::uint64_t size = 0;
    std::optional<RawCodeSums> sums;
};

TEST(RecordingReader, HandsEachPageBlockWithWhatTheDigesterMadeOfIt)
{
    TempDir dir;
    const auto path = versionFiveFile().save(dir);
    RecordingReader reader(path);
    std::vector<std::string> asked;
    ScanControl control;
    // The outer function is asked once with the metadata and returns the function that is then run
    // on each block. That one takes its own copy of the metadata, as the argument is only a
    // reference.
    control.digester = [&asked](const std::string& metadata) -> BlockDigester {
        asked.push_back(metadata);
        return [metadata](const SampleBlock& block, const RawCodeSums* sums) -> BlockDigestPtr {
            auto seen = std::make_unique<SeenBlock>();
            seen->metadata = metadata;
            seen->channelId = block.channelId;
            seen->size = block.size();
            if (sums)
                seen->sums = *sums;
            return seen;
        };
    };
    std::vector<std::pair<SampleBlockPtr, BlockDigestPtr>> handed;
    const auto keep = [&](const std::string&, RecordingLocation, SampleBlockPtr block, BlockDigestPtr digest) {
        handed.emplace_back(std::move(block), std::move(digest));
    };
    EXPECT_TRUE(reader.scanDigested(keep, kNoLimit, control).complete);
    EXPECT_EQ(asked, std::vector<std::string>{"{}"});
    ASSERT_EQ(handed.size(), 2U);
    for (const auto& [block, digest] : handed) {
        SCOPED_TRACE(block->channelId);
        // The digest comes back by its base type. The cast gives null for a missing digest as well
        // as for one of another type, and the assertion below stops before it is used.
        const auto* seen = dynamic_cast<const SeenBlock*>(digest.get());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->metadata, "{}");
        EXPECT_EQ(seen->channelId, block->channelId);
        EXPECT_EQ(seen->size, block->size());
        // The sums worked out while decoding are those of the decoded codes.
        ASSERT_TRUE(seen->sums.has_value());
        RawCodeSums summed;
        // Adds up the decoded samples afresh, to compare with the sums that the reader handed to
        // the digester.
        sumRawCodes(block->raw().data(), block->size(), summed);
        EXPECT_EQ(seen->sums->count, summed.count);
        EXPECT_EQ(seen->sums->origin, summed.origin);
        EXPECT_EQ(seen->sums->sum, summed.sum);
        EXPECT_EQ(seen->sums->squares, summed.squares);
        EXPECT_EQ(seen->sums->stretches[0].low, summed.stretches[0].low);
        EXPECT_EQ(seen->sums->stretches[0].high, summed.stretches[0].high);
    }

    // A digester that fails, or none at all, leaves the blocks as they are.
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws);
        ScanControl failing;
        failing.digester = [throws](const std::string&) -> BlockDigester {
            if (!throws)
                return {};
            return [](const SampleBlock&, const RawCodeSums*) -> BlockDigestPtr { throw std::runtime_error("digest"); };
        };
        // `keep` only appends, so pairs from the earlier scan would spoil the count and the
        // indexes below.
        handed.clear();
        const auto file = reader.scanDigested(keep, kNoLimit, failing);
        EXPECT_TRUE(file.complete);
        ASSERT_EQ(handed.size(), 2U);
        EXPECT_EQ(handed[0].first->raw(), (RawSamples{1, 2}));
        EXPECT_EQ(handed[1].first->raw(), (RawSamples{3}));
        EXPECT_EQ(handed[0].second, nullptr);
        EXPECT_EQ(handed[1].second, nullptr);
    }
}

TEST(RecordingReader, StopsAtTheDecodedSizeBudget)
{
    TempDir dir;
    const auto path = versionFiveFile().save(dir);
    RecordingReader reader(path);
    bool called = false;
    const auto callback = [&](const std::string&, RecordingLocation, SampleBlockPtr) { called = true; };
    // The first block alone needs 74, so a budget of 73 must fail before any block reaches the
    // callback. With 74 + 69 the first fits and the second, which needs 70, does not; 74 + 70 is
    // exactly enough, so the limit is inclusive.
    EXPECT_EQ(errorOf([&] { reader.scan(callback, 73, {}); }), "Recording exceeds the decoded size budget");
    EXPECT_FALSE(called);
    EXPECT_EQ(errorOf([&] { reader.scan({}, 74 + 69, {}); }), "Recording exceeds the decoded size budget");
    EXPECT_TRUE(reader.scan({}, 74 + 70, {}).complete);
}

TEST(RecordingReader, LoadsIntoMemoryOnlyWithinTheLimit)
{
    TempDir dir;
    const Bytes record = rawRecord("a", 0, {1, 2});
    const auto v3 = FileBuilder("MRXDEV03").metadata().frame(1, record).footer(1).save(dir, "v3.mra");
    RecordingReader three(v3);
    const std::uint64_t size3 = three.fileSize();
    // A version 3 footer has no decoded size, and the file size is the measure: that very limit
    // passes, one byte less does not.
    EXPECT_TRUE(three.canLoadIntoMemory(size3));
    EXPECT_FALSE(three.canLoadIntoMemory(size3 - 1));

    const Bytes page = *mra::compress(innerFrame(7, mra::encodeBlock(rawBlock("a", 0, RawSamples(1000, 5)), true)));
    // 1000 samples decode to 1 + 4000 + 65 = 4066 bytes. Compression makes the file smaller than
    // that, as the assertion below makes sure, so a limit of 4065 can only be refused because of
    // the decoded size in the footer.
    const auto v7 = FileBuilder("MRXDEV07").metadata().frame(4, page).footer(1, 4066, 0).save(dir, "v7.mra");
    RecordingReader seven(v7);
    ASSERT_LT(seven.fileSize(), 4066U);
    EXPECT_TRUE(seven.canLoadIntoMemory(4066));
    EXPECT_FALSE(seven.canLoadIntoMemory(4065));
    const auto cut = FileBuilder("MRXDEV07").metadata().frame(4, page).save(dir, "cut.mra");
    // Without a footer the decoded size is unknown, so the answer is no even with the highest
    // limit.
    EXPECT_FALSE(RecordingReader(cut).canLoadIntoMemory(kNoLimit));
}

TEST(RecordingReader, OpensOnlyRecordings)
{
    TempDir dir;
    EXPECT_EQ(errorOf([&] { RecordingReader reader(dir / "missing.mra"); }), "Cannot open recording");
    testing::writeBytes(dir / "other.mra", {'M', 'R', 'X', 'D', 'E', 'V', '0', '8'});
    EXPECT_EQ(errorOf([&] { RecordingReader reader(dir / "other.mra"); }), "Unsupported recording format or version");
    testing::writeBytes(dir / "short.mra", {'M', 'R', 'X'});
    EXPECT_EQ(errorOf([&] { RecordingReader reader(dir / "short.mra"); }), "Unsupported recording format or version");
    // A pipe nobody writes to would hold the open for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.mra").c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { RecordingReader reader(dir / "pipe.mra"); }), "Cannot open recording");
    // The device can be opened and reads as empty, yet the expected error is that of a failed open
    // and not the one a file with too short a magic gets.
    EXPECT_EQ(errorOf([&] { RecordingReader reader("/dev/null"); }), "Cannot open recording");
}

// A version 7 file written by the writer, with blocks of two channels in two pages.
std::filesystem::path writtenFile(const TempDir& dir, SampleBlocks& input)
{
    testing::ManualClock clock;
    // The writer is given a function that refers to `clock`, so the clock is declared first and
    // destroyed last.
    RecordingWriter writer(1ULL << 30, clock.function());
    const auto path = dir / "w.mra";
    writer.start(path, "{\"a\":1}");
    for (std::uint64_t i = 0; i < 6; ++i) {
        // Even `i` goes to channel "a" and odd to "b", and each channel runs on without gaps:
        // blocks 0, 2 and 4 start at 0, 100000 and 200000. Sample 7 holds `i`, so that blocks
        // mixed up by a reader would be noticed.
        auto b = std::make_shared<SampleBlock>(rawBlock(i % 2 ? "b" : "a", (i / 2) * 100'000, RawSamples(100'000)));
        std::get<RawSamples>(b->samples)[7] = static_cast<std::int32_t>(i);
        b->flags = static_cast<std::uint32_t>(i); // no merging
        // The test and the writer share this block; it must not be changed from here on.
        input.push_back(b);
        writer.enqueue(b);
    }
    writer.finish();
    writer.wait();
    return path;
}

TEST(RecordingReader, ReadsTheTailIndexAndBlocksByLocation)
{
    TempDir dir;
    SampleBlocks input;
    const auto path = writtenFile(dir, input);
    RecordingReader reader(path);
    EXPECT_EQ(reader.version(), 7U);
    const auto index = reader.readTailIndex();
    ASSERT_TRUE(index);
    EXPECT_EQ(index->metadata, "{\"a\":1}");
    EXPECT_EQ(index->blockCount, 6U);
    ASSERT_EQ(index->entries.size(), 6U);
    // Here only a roomy limit and one below the decoded size are tried. The exact bounds are
    // checked in LoadsIntoMemoryOnlyWithinTheLimit.
    EXPECT_TRUE(reader.canLoadIntoMemory(index->decodedSize + reader.fileSize()));
    EXPECT_FALSE(reader.canLoadIntoMemory(index->decodedSize - 1));

    const auto content = reader.readTailIndexContent();
    ASSERT_TRUE(content);
    // Three entries for each of the two channels.
    EXPECT_EQ(content->entriesByKey, (std::vector<std::uint64_t>{3, 3}));
    EXPECT_EQ(mra::decodeTailIndex(content->content.span()).size(), 6U);

    const auto scanned = reader.scan({}, kNoLimit, {});
    ASSERT_EQ(scanned.blocks.size(), 6U);
    // Proves that the blocks fill more than one page, without which the cache check at the end
    // would say nothing.
    EXPECT_NE(index->entries[0].location.frameOffset, index->entries[5].location.frameOffset);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        testing::expectSameBits(*scanned.blocks[i], *input[i]);
        testing::expectSameBits(*reader.readBlock(index->entries[i].location), *input[i]);
    }

    // A block of the cached page needs no file; another page does.
    const auto& first = index->entries[0].location;
    // The loop above ended in the page of block 5, so this read brings the page of block 0 back
    // into the cache. After the rename block 1 still comes from that page, while block 5 needs the
    // file, which is opened again by its path and not found.
    reader.readBlock(first);
    std::filesystem::rename(path, dir / "moved.mra");
    EXPECT_EQ(reader.readBlock(index->entries[1].location)->flags, 1U);
    EXPECT_EQ(errorOf([&] { reader.readBlock(index->entries[5].location); }), "Cannot open recording");
}

TEST(RecordingReader, AnswersNoTailIndexUnlessItMatchesTheFooter)
{
    TempDir dir;
    SampleBlocks input;
    const auto written = testing::fileBytes(writtenFile(dir, input));
    const auto v6 = versionFiveFile();
    FileBuilder six("MRXDEV06");
    six.bytes = v6.bytes;
    // Only the digit of the magic changes. No frame checksum covers the magic, so the file stays
    // readable as version 6, which has no tail index.
    six.bytes[7] = '6';

    const Bytes page = innerFrame(7, mra::encodeBlock(rawBlock("a", 0, {1}), true));
    // The page follows magic and metadata, so it lies at 19, and its only block begins at 0 within
    // it.
    const auto entry = mra::summarizeBlock(rawBlock("a", 0, {1}), {19, 0});
    FileBuilder good("MRXDEV07");
    good.metadata().frame(3, page);
    // Taken before the index frame is added, so it is the offset at which that frame will begin.
    const std::uint64_t tailAt = good.offset();
    // Works on a copy of `good`, so each case starts from the same metadata and page. The 70 is
    // the decoded size of the one-sample block; entries, count and tail offset are the parts a
    // case can get wrong.
    const auto withIndex = [&](std::vector<RecordingIndexEntry> entries, std::uint64_t count, std::uint64_t tail) {
        FileBuilder f = good;
        f.frame(8, *mra::compress(*mra::encodeTailIndex(entries))).footer(count, 70, tail);
        return f.bytes;
    };
    RecordingIndexEntry beyond = entry;
    // Blocks must lie before the index, so an entry that points at the index frame itself cannot
    // be right.
    beyond.location.frameOffset = tailAt;
    Bytes damagedFooter = written;
    // The last byte belongs to the footer's checksum, so the footer no longer passes as intact.
    damagedFooter.back() ^= 1;

    struct Case {
        const char* name;
        Bytes bytes;
        bool present;
    };
    const Case cases[] = {
        {"written", written, true},
        {"hand-made", withIndex({entry}, 1, tailAt), true},
        {"version 6", six.bytes, false},
        {"zero offset", withIndex({entry}, 1, 0), false},
        {"one entry fewer", withIndex({entry}, 2, tailAt), false},
        {"offset not at the index", withIndex({entry}, 1, 19), false},
        {"entry beyond the index", withIndex({beyond}, 1, tailAt), false},
        {"damaged footer", damagedFooter, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir one;
        EXPECT_EQ(RecordingReader(saved(one, c.bytes)).readTailIndex().has_value(), c.present);
    }
}

TEST(RecordingReader, RefusesLocationsThatHoldNoBlock)
{
    TempDir dir;
    const Bytes record = rawRecord("a", 0, {1});
    FileBuilder f("MRXDEV04");
    f.metadata();
    const std::uint64_t blockAt = f.offset();
    f.frame(1, record).footer(1, 70);
    RecordingReader reader(f.save(dir));
    EXPECT_EQ(reader.readBlock({blockAt, 0})->raw(), (RawSamples{1}));
    struct Case {
        const char* name;
        RecordingLocation location;
        std::string error;
    };
    // Only a page has positions within it, so a block frame takes offset 0 alone. Offset 8 is a
    // whole and valid frame, but holds metadata. 2^63 does not fit a signed 64-bit file offset,
    // and at the file size there is no frame left to read.
    const Case cases[] = {
        {"inside a block frame", {blockAt, 5}, "Invalid recording block offset"},
        {"metadata frame", {8, 0}, "Invalid recording block offset"},
        {"beyond 2^63", {1ULL << 63, 0}, "Invalid recording block offset"},
        {"past the end", {reader.fileSize(), 0}, "Missing final footer or truncated frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { reader.readBlock(c.location); }), c.error);
    }

    // A packed block frame in a version 3 file is a block frame whose record
    // that version cannot hold.
    FileBuilder three("MRXDEV03");
    three.metadata();
    const std::uint64_t packedAt = three.offset();
    three.frame(2, ByteBuilder().head("a", 0, 4800, 1, 0, 0, 3).raw({2, 0x2A}).trailer().bytes);
    RecordingReader older(three.save(dir, "v3.mra"));
    EXPECT_EQ(errorOf([&] { older.readBlock({packedAt, 0}); }), "Invalid sample payload length");
}

} // namespace
} // namespace mirast
