// Recordings damaged behind intact checksums: the reader and the archive must
// answer with their documented failures, never with undefined behaviour or an
// exception type their callers do not catch.
#include "recording/recording_reader.h"
#include "recording/replay_archive.h"

#include "recording_test_util.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

namespace mirast {
namespace {

using desktop::ReplayArchive;
using testing::channel;
using testing::companionOf;
using testing::factorScale;
using testing::rawBlock;
using testing::ReplayRecordingBuilder;
using testing::runtimeErrorOf;
using testing::TempDir;

const auto kDecode = &testing::decodeReplayMetadata;
constexpr double kInf = std::numeric_limits<double>::infinity();
// A window end in seconds far past the last sample of the recordings built here, so a query from 0
// to kAll covers a whole channel.
constexpr double kAll = 1e9;

// Comparing bit patterns is stricter than ==: a NaN matches an identical NaN, and 0.0 differs from
// -0.0, so the helpers below demand exactly the same result rather than a numerically equal one.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expectSamePoints(const std::vector<PlotPoint>& a, const std::vector<PlotPoint>& b)
{
    // A size mismatch leaves this helper at once, which keeps the loop from indexing past the end
    // of b. The calling test carries on after it.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bits(a[i].t), bits(b[i].t));
        EXPECT_EQ(bits(a[i].value), bits(b[i].value));
        EXPECT_EQ(a[i].gap, b[i].gap);
        EXPECT_EQ(a[i].flag, b[i].flag);
    }
}

// The whole recording's points and statistics of each channel, as the reference answers them.
void expectSameAnswers(const ReplayArchive& archive, const ReplayArchive& reference,
                       std::initializer_list<const char*> ids)
{
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        expectSamePoints(archive.envelope(id, 0, kAll), reference.envelope(id, 0, kAll));
        EXPECT_EQ(archive.statistics(id, 0, kAll), reference.statistics(id, 0, kAll));
    }
}

// A raw channel whose electrical companion the archive rebuilds, so that the
// tail index's raw summaries go through the device's electrical table.
struct RebuiltChannelRecording {
    ChannelList channels{channel("tqx500/a/ch1", factorScale(0.5, 3.0)), companionOf("tqx500/a/ch1")};
    // Two blocks of four samples that join without a jump, at stream indices 0 and 4. The first
    // one, whose index entry gets damaged, really has minimum -200, maximum 300, first code 100
    // and last code 50.
    std::vector<SampleBlock> blocks{rawBlock("tqx500/a/ch1", 0, {100, -200, 300, 50}), rawBlock("tqx500/a/ch1", 4, {7, 8, 9, 10})};

    std::filesystem::path write(const TempDir& dir, const std::string& name, bool tailIndex,
                                const std::function<void(RecordingIndexEntry&)>& damage = {}) const
    {
        ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata(channels), {4, tailIndex, true});
        for (const SampleBlock& b : blocks)
            builder.add(b);
        // The entry is altered after the blocks are added but before finish(), so the blocks stay
        // correct and the false summary is written out with the index. An empty function tests
        // false and leaves the index as it was built.
        if (damage)
            damage(builder.entries().front());
        builder.finish();
        return dir / name;
    }
};

// A summary value that cannot be a raw code must not reach the scaling or the electrical table.
// Opening still succeeds, and the answers must equal those of the same blocks recorded without a
// tail index.
TEST(ReplayArchiveDamage, TailSummariesThatAreNoCodeAreIndexedFromTheirBlock)
{
    struct Case {
        const char* name;
        void (*damage)(RecordingIndexEntry&);
    };
    // A usable summary value is a whole number from -8,388,608 to 8,388,607. The last two cases
    // step just one outside that range, while 2.5 lies within it but is not whole.
    const Case cases[] = {
        {"huge negative minimum", [](RecordingIndexEntry& e) { e.min = -5.7e62; }},
        {"huge maximum", [](RecordingIndexEntry& e) { e.max = 1e300; }},
        {"infinite maximum", [](RecordingIndexEntry& e) { e.max = kInf; }},
        {"NaN first", [](RecordingIndexEntry& e) { e.first = std::nan(""); }},
        {"fractional last", [](RecordingIndexEntry& e) { e.last = 2.5; }},
        {"one past the top code", [](RecordingIndexEntry& e) { e.max = 8'388'608.0; }},
        {"one below the bottom code", [](RecordingIndexEntry& e) { e.min = -8'388'609.0; }},
    };
    const RebuiltChannelRecording recording;
    TempDir dir;
    // Written without a tail index, this archive can take its summaries from nothing but the
    // blocks, which makes it the yardstick for each damaged file.
    const ReplayArchive reference(recording.write(dir, "scan.mra", false), kDecode);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = recording.write(dir, "tail.mra", true, c.damage);
        // The optional lets the constructor run inside the lambda whose error text is captured. It
        // is also destroyed at the end of each pass, before the next pass writes tail.mra again.
        std::optional<ReplayArchive> archive;
        // An empty text means nothing was thrown. The check has to be an ASSERT because the next
        // line dereferences the archive.
        ASSERT_EQ(runtimeErrorOf([&] { archive.emplace(path, kDecode); }), "");
        expectSameAnswers(*archive, reference, {"tqx500/a/ch1", "tqx500/a/ch1/voltage"});
    }
}

// An index long enough to be decompressed in many steps, so that the archive
// has worked out summaries from its first entries before the last is read.
struct LongRecording {
    ChannelList channels{channel("a", factorScale(0.5, 3.0)), channel("b")};

    std::filesystem::path write(const TempDir& dir, const std::string& name, bool tailIndex,
                                const std::function<void(std::vector<RecordingIndexEntry>&)>& damage = {}) const
    {
        ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata(channels), {8, tailIndex, true});
        // Adds 3,000 blocks, alternating between the two channels. Blocks of a hold four samples
        // and those of b two, so starts of 4 * i and 2 * i keep both streams free of jumps.
        for (std::uint64_t i = 0; i < 1500; ++i) {
            // Gives codes from -500 to 500 that jump about: i = 0 gives -500, i = 1 gives -463 and
            // i = 28 gives -465. As 37 and 1001 share no factor, a value returns only after 1,001
            // steps, so the blocks' summaries differ widely.
            const auto code = static_cast<std::int32_t>(i * 37 % 1001) - 500;
            builder.add(rawBlock("a", 4 * i, {code, code + 3, -code, 11}));
            builder.add(rawBlock("b", 2 * i, {code * 7, 1 - code}));
        }
        if (damage)
            damage(builder.entries());
        builder.finish();
        return dir / name;
    }
};

// Whatever was derived from the sound early entries must be dropped once a later entry proves
// unusable. Otherwise the scan that follows would add the same blocks to summaries that already
// contain them.
TEST(ReplayArchiveDamage, TailIndexUnsoundOnlyAtItsEndLeavesTheRecordingToAScan)
{
    using Entries = std::vector<RecordingIndexEntry>;
    // Changes the rate in the index entries alone; the block records of b keep the rate the
    // metadata gives.
    const auto otherRate = [](Entries& entries) {
        for (RecordingIndexEntry& e : entries) {
            if (e.channelId == "b")
                e.rate = SampleRate{1200, 1};
        }
    };
    // An offset of 2^40 bytes is about a terabyte into the file, far beyond anything this
    // recording holds.
    const auto lastBeyondTheIndex = [](Entries& entries) { entries.back().location.frameOffset = 1ULL << 40; };
    struct Case {
        const char* name;
        std::function<void(Entries&)> damage;
        std::string error; // of the open; none: the archive answers as a scan
    };
    // The two rate cases differ in outcome. With an otherwise sound index the wrong rate is taken
    // at its word and the open fails, but a damaged last entry discredits the whole index, and the
    // scan then finds the true rates in the blocks.
    const Case cases[] = {
        {"last entry beyond the index", lastBeyondTheIndex, ""},
        {"last entry without samples", [](Entries& entries) { entries.back().count = 0; }, ""},
        {"last entry after a summary that needs its block",
         [&](Entries& entries) {
             // This entry sits near the front of the index, so the archive meets it long before
             // the damaged last one. It now claims three valid samples in a block of four.
             entries[10].validCount -= 1;
             lastBeyondTheIndex(entries);
         },
         ""},
        {"a rate the metadata does not give, then a damaged entry",
         [&](Entries& entries) {
             otherRate(entries);
             lastBeyondTheIndex(entries);
         },
         ""},
        {"a rate the metadata does not give", otherRate, "Recorded blocks do not match metadata"},
    };
    const LongRecording recording;
    TempDir dir;
    const ReplayArchive reference(recording.write(dir, "scan.mra", false), kDecode);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = recording.write(dir, "tail.mra", true, c.damage);
        std::optional<ReplayArchive> archive;
        ASSERT_EQ(runtimeErrorOf([&] { archive.emplace(path, kDecode); }), c.error);
        // In the case that expects an error the constructor threw, so the optional is empty and
        // there is nothing to compare.
        if (!archive)
            continue;
        expectSameAnswers(*archive, reference, {"a", "b"});
        // The running summaries are kept apart from the window queries, so they are checked
        // separately for leftovers of the abandoned index.
        for (const char* id : {"a", "b"}) {
            SCOPED_TRACE(id);
            const auto summary = archive->summaryCopy(id);
            ASSERT_TRUE(summary && summary->last);
            EXPECT_EQ(bits(summary->min), bits(reference.summaryCopy(id)->min));
            EXPECT_EQ(bits(summary->last->t), bits(reference.summaryCopy(id)->last->t));
        }
    }
}

// Rewrites the rate denominator of the block record at `location` to 0 and
// reseals the page frame, so that only the record itself is damaged.
void zeroRateDenominator(const std::filesystem::path& path, RecordingLocation location, const std::string& id)
{
    mra::Bytes bytes = testing::fileBytes(path);
    // A page frame starts with one byte and a four-byte length, so its payload begins 5 bytes in.
    // This arithmetic holds only for uncompressed pages, where offsetInPage can be applied
    // directly to the bytes of the file.
    const std::uint64_t payload = location.frameOffset + 5;
    const std::uint64_t record = payload + location.offsetInPage + mra::kInnerFrameOverhead;
    // Skips two bytes, the id and two 8-byte fields. For id "c" that is 2 + 1 + 8 + 8, so the
    // denominator starts 19 bytes into the record.
    const std::uint64_t denominator = record + 2 + id.size() + 8 + 8;
    for (unsigned i = 0; i < 8; ++i)
        bytes[denominator + i] = 0;
    // The length is stored with its lowest byte first: bytes 0x10 0x01 0x00 0x00 give 0x110, or
    // 272.
    std::uint64_t length = 0;
    for (unsigned i = 0; i < 4; ++i)
        length |= static_cast<std::uint64_t>(bytes[location.frameOffset + 1 + i]) << (8 * i);
    // The checksum covers the 5 header bytes as well as the payload and is stored directly behind
    // them, again lowest byte first. Without the new value the reader would report a checksum
    // failure and never get as far as the rate.
    const std::uint32_t crc = crc32(mra::ByteSpan(bytes).subspan(location.frameOffset, 5 + length));
    for (unsigned i = 0; i < 4; ++i)
        bytes[payload + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    testing::writeBytes(path, bytes);
}

TEST(ReplayArchiveDamage, ZeroRatePartInABlockRecordFailsAsARuntimeError)
{
    TempDir dir;
    const auto path = dir / "r.mra";
    // One block per page keeps the damage away from the good block, and pages without compression
    // let the record be patched in place. The tail index lets the archive open without decoding
    // the bad block.
    ReplayRecordingBuilder builder(path, testing::encodeReplayMetadata({channel("c")}), {1, true, false});
    const RecordingLocation good = builder.add(rawBlock("c", 0, {1, 2, 3, 4}));
    const RecordingLocation bad = builder.add(rawBlock("c", 4, {5, 6, 7, 8}));
    builder.finish();
    zeroRateDenominator(path, bad, "c");

    RecordingReader reader(path);
    EXPECT_EQ(runtimeErrorOf([&] { reader.scan({}, std::uint64_t{1} << 32); }), "Invalid sample rate");
    EXPECT_EQ(runtimeErrorOf([&] { reader.readBlock(good); }), "");
    EXPECT_EQ(runtimeErrorOf([&] { reader.readBlock(bad); }), "Invalid sample rate");
    ASSERT_TRUE(reader.readTailIndex()); // the index itself is intact

    // Runs the same checks on an archive opened without a progress callback and on one opened with
    // it, since the two constructors load the recording in different ways.
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "loader" : "direct");
        std::optional<ReplayArchive> archive;
        if (background)
            archive.emplace(path, kDecode, [] {});
        else
            archive.emplace(path, kDecode);
        // The queries answer empty; only the damaged block's window needs it.
        const double inBad = 5.0 / 4800;
        EXPECT_EQ(runtimeErrorOf([&] { EXPECT_TRUE(archive->envelope("c", 0, 1).empty()); }), "");
        // Sample 5 lies inside the second block, which holds samples 4 to 7. The window cuts that
        // block, so its index summary is not enough and the failing read leaves an empty result.
        EXPECT_EQ(runtimeErrorOf([&] { EXPECT_EQ(archive->statistics("c", inBad, 1).count, 0u); }), "");
        EXPECT_EQ(runtimeErrorOf([&] { EXPECT_FALSE(archive->sample("c", inBad)); }), "");
        // Samples 0 to 3 are exactly the first block, so its four samples are still counted
        // although the next block is unreadable.
        EXPECT_EQ(runtimeErrorOf([&] { EXPECT_EQ(archive->statistics("c", 0, 3.0 / 4800).count, 4u); }), "");
        // Unlike the queries, visit() passes the read error on to its caller, who would otherwise
        // take a partial pass for a complete one.
        EXPECT_EQ(runtimeErrorOf([&] { archive->visit([](const SampleBlockPtr&) {}); }), "Invalid sample rate");
    }
}

} // namespace
} // namespace mirast
