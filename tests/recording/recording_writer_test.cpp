/*
 * Drives RecordingWriter from outside and checks the result by decoding the file it wrote, with
 * the writer's status as a second witness. Small helpers build sample blocks, and the tests pass
 * them through start, enqueue, finish and wait; most read the status and the file only after wait,
 * because writing happens on another thread. A manual clock that stands still takes page deadlines
 * out of play, so merging and page size alone decide the records, while the deadline tests advance
 * it at chosen moments. The long streams near the end are written with several thread counts, or
 * by a reused writer, and the files are compared byte for byte.
 */
#include "recording/recording_writer.h"

#include "byte_builder.h"
#include "recording_test_util.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <thread>

namespace mirast {
namespace {

using namespace std::chrono_literals;
using testing::DecodedFile;
using testing::decodeFile;
using testing::errorOf;
using testing::ManualClock;
using testing::TempDir;

// Far above the cost of any stream used here, so the queue limit plays no part except in the
// overflow test, which sets its own.
constexpr std::uint64_t kLargeQueue = 1ULL << 32;
// 15 bytes, short enough that the writer stores it as a plain metadata frame; the exact bytes of
// the empty recording below rely on that.
const std::string kMetadata = "{\"channels\":[]}";

// Builds a raw block whose sample values equal their own stream index, so a merged record can be
// checked for order and completeness by its values alone. The default rate has to equal 4800 Hz:
// the merge cases compute their anchors with 3.0 / 4800 and expect 9600/2 to count as the same
// rate.
SampleBlockPtr block(std::string id, std::uint64_t start, std::size_t n, std::uint32_t flags = 0,
                     std::optional<double> anchor = {}, SampleRate rate = {})
{
    auto b = std::make_shared<SampleBlock>();
    b->channelId = std::move(id);
    b->startIndex = start;
    b->rate = rate;
    b->flags = flags;
    RawSamples samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::int32_t>(start + i);
    b->samples = std::move(samples);
    b->timeAnchor = anchor;
    return b;
}

// Changes a copy and leaves the given block as it was, since a SampleBlockPtr may be shared and is
// treated as immutable once built. The copy is shallow for pointers: a companion is shared with
// the original.
SampleBlockPtr with(SampleBlockPtr b, const std::function<void(SampleBlock&)>& change)
{
    auto copy = std::make_shared<SampleBlock>(*b);
    change(*copy);
    return copy;
}

// The block with a companion of its own samples carrying `flags`.
SampleBlockPtr withCompanion(SampleBlockPtr b, std::uint32_t flags)
{
    return with(std::move(b), [flags](SampleBlock& s) {
        // The companion is copied from s before s.companion is set, so it has no companion of its
        // own unless the block already had one. Only its id and flags differ from the block.
        auto c = std::make_shared<SampleBlock>(s);
        c->channelId += "/voltage";
        c->flags = flags;
        s.companion = c;
    });
}

// Writes the blocks with a clock that never reaches a page deadline, so only
// the merge and page-size rules decide the records.
DecodedFile record(const TempDir& dir, const std::vector<SampleBlockPtr>& blocks, RecordingStatus* status = nullptr)
{
    // Declared before the writer so that it outlives the writer's thread, which reads it through
    // function().
    ManualClock clock;
    const auto path = dir / "r.mra";
    {
        // The writer is destroyed at the end of this scope, before the file is decoded. The file
        // name is fixed and start refuses an existing path, so a second call with the same
        // directory works only after r.mra has been removed.
        RecordingWriter writer(kLargeQueue, clock.function());
        writer.start(path, kMetadata);
        for (const auto& b : blocks)
            writer.enqueue(b);
        // finish only asks for the end; wait blocks until the file is complete, and only then does
        // the status hold its final counts.
        writer.finish();
        writer.wait();
        if (status)
            *status = writer.status();
    }
    return decodeFile(path);
}

// Sample counts per record in file order, which is enough to see which blocks were merged and
// where a record was cut.
std::vector<std::uint64_t> recordCounts(const DecodedFile& file)
{
    std::vector<std::uint64_t> counts;
    for (const auto& r : file.records)
        counts.push_back(r.block->size());
    return counts;
}

// Pins the exact bytes of the smallest valid file: eight bytes of magic, one metadata frame and
// one footer frame. No tail index frame is written when there are no records.
TEST(RecordingWriter, WithoutBlocksWritesMagicMetadataAndAZeroFooter)
{
    TempDir dir;
    RecordingStatus status;
    record(dir, {}, &status);
    EXPECT_EQ(status.state, RecordingState::kFinished);
    EXPECT_EQ(status.path, dir / "r.mra");
    EXPECT_EQ(status.error, "");
    // Each frame is a type byte, a 32-bit payload length, the payload, and a CRC-32 over all that
    // precedes it in the frame. The magic is outside any frame and has no checksum.
    testing::ByteBuilder metadata;
    metadata.u8(0).u32(kMetadata.size()).str(kMetadata);
    metadata.u32(crc32(metadata.bytes));
    testing::ByteBuilder footer;
    // Type 255 with a 24-byte payload of three 64-bit numbers: 1 + 4 + 24 + 4 makes 33 bytes for
    // the whole frame. All three are zero here because nothing was recorded.
    footer.u8(255).u32(24).u64(0).u64(0).u64(0);
    footer.u32(crc32(footer.bytes));
    const auto expected = testing::ByteBuilder().str("MRXDEV07").append(metadata.bytes).append(footer.bytes).bytes;
    EXPECT_EQ(testing::fileBytes(dir / "r.mra"), expected);
}

// A refused start must leave both the disk and the writer as they were: no file is created for bad
// metadata, an existing file keeps its bytes, and the status stays idle with an empty path, so the
// same writer can still be started afterwards.
TEST(RecordingWriter, StartRefusesBadMetadataAndBusyOrExistingPaths)
{
    TempDir dir;
    RecordingWriter writer(kLargeQueue);
    EXPECT_THROW(writer.start(dir / "a.mra", ""), std::invalid_argument);
    // One byte above the limit of 1 MiB; 1,048,576 bytes are accepted further down. The size is
    // checked before the file is created, as the exists check after it shows.
    EXPECT_EQ(errorOf([&] { writer.start(dir / "a.mra", std::string(1'048'577, 'x')); }), "Invalid metadata size");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.mra"));

    testing::writeBytes(dir / "existing.mra", {1, 2, 3});
    std::filesystem::create_directory(dir / "folder");
    // A directory at the path is reported the same way as a file, so the check is for existence
    // and not for the kind of entry.
    for (const char* name : {"existing.mra", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { writer.start(dir / name, kMetadata); }), "Recording file already exists");
    }
    EXPECT_EQ(testing::fileBytes(dir / "existing.mra"), (mra::Bytes{1, 2, 3}));
    // The parent directory does not exist, and the writer does not create it.
    EXPECT_EQ(errorOf([&] { writer.start(dir / "missing" / "a.mra", kMetadata); }), "Cannot create recording file");
    EXPECT_EQ(writer.status().state, RecordingState::kIdle);
    EXPECT_TRUE(writer.status().path.empty());

    // The earlier refusals must not have left the writer active, or this start would throw. The
    // largest permitted metadata keeps the recording open for the two calls that follow.
    writer.start(dir / "a.mra", std::string(1'048'576, 'x'));
    EXPECT_THROW(writer.start(dir / "b.mra", kMetadata), std::logic_error);
    EXPECT_EQ(errorOf([&] { writer.start(dir / "b.mra", kMetadata); }), "Recording already active");
    writer.finish();
    writer.wait();
    const auto file = decodeFile(dir / "a.mra");
    // A megabyte of one repeated letter compresses well, so the metadata is stored in a compressed
    // frame, unlike the short metadata of the other tests. decodeFile gives back the original text
    // either way.
    EXPECT_EQ(file.frames.front().first, mra::FrameType::kCompressedMetadata);
    EXPECT_EQ(file.metadata, std::string(1'048'576, 'x'));
}

// One writer serves several recordings in turn. Each start resets the state, the error and the
// block count, so nothing of a failed recording shows in the status of the next.
TEST(RecordingWriter, StartsAgainAfterAFinishedOrFailedRecording)
{
    TempDir dir;
    RecordingWriter writer(kLargeQueue);
    writer.start(dir / "a.mra", kMetadata);
    writer.enqueue(block("a", 0, 10));
    // abort does not discard what was queued: the block enqueued before it is still written, hence
    // the count of one.
    writer.abort("stopped by test");
    writer.wait();
    EXPECT_EQ(writer.status().state, RecordingState::kFailed);
    EXPECT_EQ(writer.status().error, "stopped by test");
    EXPECT_EQ(writer.status().blocksWritten, 1U);

    writer.start(dir / "b.mra", kMetadata);
    // A single snapshot, so that the three checks describe the same moment while the writer thread
    // is running.
    const auto restarted = writer.status();
    EXPECT_EQ(restarted.state, RecordingState::kRecording);
    EXPECT_EQ(restarted.blocksWritten, 0U);
    EXPECT_EQ(restarted.error, "");
    writer.finish();
    writer.wait();
    EXPECT_EQ(writer.status().state, RecordingState::kFinished);
}

// Each case is one stream and the records it must produce. Blocks merge only if channel, rate,
// sample type, flags, tag and companion flags agree, the indices are contiguous, no gap is
// flagged, the anchors fit and the page has room; each rule has a case in which it alone is
// broken.
TEST(RecordingWriter, MergesContiguousBlocksOfAChannelByItsRules)
{
    // Anchors are judged by the distance from the last sample so far to the next block's first.
    // Four samples from 1.0 at 4800 Hz end at 1.0 + 3/4800; a block 0.49 s after that merges and
    // one 0.51 s after does not. An anchor equal to the last sample's time is refused too, since
    // time must advance. For 2 Hz the limit is wider: 2.0 s still merges, 2.01 s does not.
    const double hz2 = 2.0;
    struct Case {
        const char* name;
        std::vector<SampleBlockPtr> blocks;
        // A record stands where its first block came. With "a", "b", "a" the second "a" block
        // joins the record already in front of "b", which gives {8, 4} and not {4, 4, 4}.
        std::vector<std::uint64_t> records; // sample counts of the records in file order
    };
    // A missing tag is not the same as tag 0: the case "tag 0 and none" would merge if the two
    // were treated alike.
    const auto tagged = [](SampleBlockPtr b, std::uint32_t tag) {
        return with(std::move(b), [tag](SampleBlock& s) { s.tag = tag; });
    };
    // Replaces the raw codes by as many doubles. Raw and value samples cannot share a record, even
    // when everything else fits.
    const auto doubles = [](SampleBlockPtr b) {
        return with(std::move(b), [](SampleBlock& s) { s.samples = ValueSamples(s.size(), 1.5); });
    };
    // A "/voltage" block pairs with the record of its partner that has the same start and count,
    // and closes it. If it matches only the block merged last, that merge is undone; a block
    // further back stays merged, as {12, 4} shows. For the full page, 262,000 + 145 raw samples
    // take 1,048,580 bytes, four more than 1 MiB. A companion held by a block is compared when
    // merging but yields no record of its own.
    const Case cases[] = {
        {"contiguous", {block("a", 0, 4), block("a", 4, 4)}, {8}},
        {"gap flag", {block("a", 0, 4), block("a", 4, 4, BlockFlag::kGapBefore)}, {4, 4}},
        {"other flags", {block("a", 0, 4, 1), block("a", 4, 4, 4)}, {4, 4}},
        {"not contiguous", {block("a", 0, 4), block("a", 5, 4)}, {4, 4}},
        {"other sample type", {block("a", 0, 4), doubles(block("a", 4, 4))}, {4, 4}},
        {"other rate", {block("a", 0, 4), block("a", 4, 4, 0, {}, {9600, 1})}, {4, 4}},
        {"equal rate fraction", {block("a", 0, 4), block("a", 4, 4, 0, {}, {9600, 2})}, {8}},
        {"equal tags", {tagged(block("a", 0, 4), 7), tagged(block("a", 4, 4), 7)}, {8}},
        {"other tags", {tagged(block("a", 0, 4), 7), tagged(block("a", 4, 4), 8)}, {4, 4}},
        {"one tag", {block("a", 0, 4), tagged(block("a", 4, 4), 8)}, {4, 4}},
        {"tag 0 and none", {tagged(block("a", 0, 4), 0), block("a", 4, 4)}, {4, 4}},
        {"other channel between", {block("a", 0, 4), block("b", 0, 4), block("a", 4, 4)}, {8, 4}},
        {"anchor within half a second", {block("a", 0, 4, 0, 1.0), block("a", 4, 4, 0, 1.0 + 3.0 / 4800 + 0.49)}, {8}},
        {"anchor beyond half a second",
         {block("a", 0, 4, 0, 1.0), block("a", 4, 4, 0, 1.0 + 3.0 / 4800 + 0.51)},
         {4, 4}},
        {"anchor at the last sample", {block("a", 0, 4, 0, 1.0), block("a", 4, 4, 0, 1.0 + 3.0 / 4800)}, {4, 4}},
        {"one anchor", {block("a", 0, 4), block("a", 4, 4, 0, 1.0)}, {4, 4}},
        {"2 Hz within two seconds", {block("a", 0, 1, 0, 1.0, {2, 1}), block("a", 1, 1, 0, 1.0 + hz2, {2, 1})}, {2}},
        {"2 Hz beyond two seconds", {block("a", 0, 1, 0, 1.0, {2, 1}), block("a", 1, 1, 0, 3.01, {2, 1})}, {1, 1}},
        {"page full", {block("a", 0, 262'000), block("a", 262'000, 145)}, {262'000, 145}},
        {"voltage closes its partner",
         {block("a", 0, 4), block("a/voltage", 0, 4), block("a", 4, 4), block("a/voltage", 4, 4)},
         {4, 4, 4, 4}},
        {"voltage of another block", {block("a", 0, 4), block("a/voltage", 1, 4), block("a", 4, 4)}, {8, 4}},
        {"voltage never merges", {block("a/voltage", 0, 4), block("a/voltage", 4, 4)}, {4, 4}},
        // A companion left out until now comes for the block just merged: the
        // block is split off again, so that its companion pairs with it.
        {"voltage of the last merged block",
         {block("a", 0, 4), block("a", 4, 4), block("a/voltage", 4, 4), block("a", 8, 4), block("a/voltage", 8, 4)},
         {4, 4, 4, 4, 4}},
        {"voltage of an earlier merged block",
         {block("a", 0, 4), block("a", 4, 4), block("a", 8, 4), block("a/voltage", 4, 4)},
         {12, 4}},
        // The merge fills the page (111 samples of "b" and 262,000 of "a"
        // estimate exactly 1 MiB); the companion of the merged piece still
        // finds it and splits it off.
        {"voltage of the block whose merge filled the page",
         {block("b", 0, 111), withCompanion(block("a", 0, 200'000), 0), withCompanion(block("a", 200'000, 62'000), 0),
          block("a/voltage", 200'000, 62'000)},
         {111, 200'000, 62'000, 62'000}},
        {"equal companions", {withCompanion(block("a", 0, 4), 1), withCompanion(block("a", 4, 4), 1)}, {8}},
        {"companion flags differ", {withCompanion(block("a", 0, 4), 1), withCompanion(block("a", 4, 4), 2)}, {4, 4}},
        {"companion missing", {withCompanion(block("a", 0, 4), 0), block("a", 4, 4)}, {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RecordingStatus status;
        const auto file = record(dir, c.blocks, &status);
        EXPECT_EQ(recordCounts(file), c.records);
        // blocksWritten counts records after merging, not the blocks that were queued; the footer
        // must carry the same number.
        EXPECT_EQ(status.blocksWritten, c.records.size());
        ASSERT_TRUE(file.footer);
        EXPECT_EQ(file.footer->blockCount, c.records.size());
    }
}

// A merged record keeps only the first anchor, so the time of its other samples comes from a mean
// period: the span from first to last sample divided by the number of intervals.
TEST(RecordingWriter, AMergedAnchoredRecordCarriesItsMeanSamplePeriod)
{
    TempDir dir;
    // The second block starts 0.25 s after the first block's last sample, at 1.250625. Its own
    // last sample lies at 1.25125, so the mean period is 0.25125 / 7, about 0.03589 s, far from
    // the nominal 1/4800.
    const double second = 1.0 + 3.0 / 4800 + 0.25;
    const auto file = record(dir, {block("a", 0, 4, 0, 1.0), block("a", 4, 4, 0, second)});
    ASSERT_EQ(file.records.size(), 1U);
    const auto& merged = *file.records[0].block;
    EXPECT_EQ(merged.timeAnchor, 1.0);
    // Compared exactly, not within a tolerance, so the expression must be evaluated in the same
    // order as the writer does it. Eight samples have seven intervals.
    EXPECT_EQ(merged.samplePeriod, (second + 3.0 / 4800 - 1.0) / 7);
    EXPECT_EQ(merged.raw(), (RawSamples{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(merged.companion);
}

// Anchors as a source group gives them when it shifts a device's blocks by
// `offset`: first sample time of the unshifted block plus the offset.
TEST(RecordingWriter, AMergedAnchoredRecordEndsAtTheTimeOfItsLastSample)
{
    struct Case {
        const char* name;
        double offset;
        std::vector<std::uint64_t> records;
    };
    // With offset 0.25 the blocks start at 1.25, 2.25 and 3.25 and the last sample is at 4.24.
    // With 0.4 the third ends at 4.39, which rounding makes unreachable from the first anchor with
    // a mean period over 300 samples, so the writer must start a new record rather than shift the
    // end.
    const std::vector<Case> cases = {
        {"the mean period reproduces every end", 0.25, {300}},
        // Merging the third block would put the record's last sample an ulp before 4.39.
        {"no mean period reproduces the third end", 0.4, {200, 100}},
    };
    const SampleRate rate{100, 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SampleBlockPtr> blocks;
        std::map<std::uint64_t, double> lastTimes; // by stream index of a block's last sample
        for (const std::uint64_t start : {100, 200, 300}) {
            const double anchor = static_cast<double>(start) / rate.hertz() + c.offset;
            blocks.push_back(block("a", start, 100, 0, anchor, rate));
            // Taken from the unmerged block, as the reference. The keys are 199, 299 and 399,
            // which are the only indices at which a record can end here.
            lastTimes[start + 99] = blocks.back()->secondsAt(99);
        }
        TempDir dir;
        const auto file = record(dir, blocks);
        EXPECT_EQ(recordCounts(file), c.records);
        for (const auto& r : file.records) {
            const SampleBlock& b = *r.block;
            SCOPED_TRACE(b.startIndex);
            // Exact equality on purpose: a difference of one unit in the last place is what the
            // merge rule has to prevent.
            EXPECT_EQ(b.secondsAt(b.size() - 1), lastTimes.at(b.startIndex + b.size() - 1));
        }
    }
}

// An invalid block is dropped and counted, but it neither fails the recording nor disturbs its
// neighbours.
TEST(RecordingWriter, RefusesUnrecordableBlocksAloneAndWritesAllOthers)
{
    TempDir dir;
    // Four of the thirteen entries are valid: "a" at 0 and 4, "b" at 0 and 4. The refused ones
    // between them must not break contiguity, so each channel still merges into one record of
    // eight samples.
    std::vector<SampleBlockPtr> blocks = {
        block("a", 0, 4),
        block("a", 4, 0),
        block("", 4, 4),
        block("b", 0, 4),
        block(std::string(257, 'x'), 0, 4),
        block("a", 4, 262'145),
        with(block("a", 4, 4), [](SampleBlock& b) { b.samplePeriod = 0.1; }),
        block("a", 4, 4, 0, {}, {0, 1}),
        block("b", 4, 4),
        nullptr,
        block("c", std::numeric_limits<std::uint64_t>::max(), 2),
        with(block("a", 4, 4), [](SampleBlock& b) { b.timeAnchor = std::nan(""); }),
        block("a", 4, 4),
    };
    RecordingStatus status;
    const auto file = record(dir, blocks, &status);
    EXPECT_EQ(status.state, RecordingState::kFinished);
    EXPECT_EQ(status.error, "");
    EXPECT_EQ(status.refusedBlocks, 9U);
    // The reason kept is that of the empty block, which was refused first; later refusals for
    // other reasons raise the count but do not replace the text.
    EXPECT_EQ(status.refusal, "Invalid sample block dimensions");
    EXPECT_EQ(recordCounts(file), (std::vector<std::uint64_t>{8, 8}));
    ASSERT_TRUE(file.footer);
    EXPECT_EQ(file.footer->blockCount, 2U);
    ASSERT_TRUE(file.tailIndex);
    EXPECT_EQ(file.tailIndex->size(), 2U);

    struct Case {
        SampleBlockPtr block;
        std::string refusal;
    };
    // One block per recording, because the status keeps a single reason. Two samples from the
    // highest 64-bit index overflow, since the second would wrap to 0; a negative anchor is
    // refused as a timestamp.
    const Case cases[] = {
        {block("a", 0, 0), "Invalid sample block dimensions"},
        {block(std::string(257, 'x'), 0, 1), "Invalid sample block dimensions"},
        {with(block("a", 0, 4), [](SampleBlock& b) { b.samplePeriod = 0.1; }), "Sample period requires time anchor"},
        {block("a", 0, 4, 0, {}, {0, 1}), "Invalid sample rate"},
        {block("a", std::numeric_limits<std::uint64_t>::max(), 2), "Sample index overflow"},
        {block("a", 0, 2, 0, -1.0), "Invalid sample timestamp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        TempDir one;
        RecordingStatus refused;
        record(one, {c.block}, &refused);
        EXPECT_EQ(refused.refusal, c.refusal);
        EXPECT_EQ(refused.refusedBlocks, 1U);
    }
}

TEST(RecordingWriter, AQueueOverflowFailsTheRecordingButKeepsWhatWasAccepted)
{
    TempDir dir;
    const auto first = block("a", 0, 10);
    ManualClock clock;
    // The limit is exactly the cost of the first block, which must therefore still be accepted.
    RecordingWriter writer(RecordingWriter::queueCost(*first), clock.function());
    writer.start(dir / "r.mra", kMetadata);
    writer.enqueue(first);
    // With one sample more than the first, this block does not fit even an empty queue, so the
    // overflow does not depend on whether the writer thread has already taken the first one.
    writer.enqueue(block("a", 10, 11));
    // Small enough to fit, but the recording has already failed: accepting it would leave a hole
    // behind the lost block.
    writer.enqueue(block("a", 21, 1));
    // finish on a failed recording does not turn it into a finished one; the failure and its
    // message stay.
    writer.finish();
    writer.wait();
    const auto status = writer.status();
    EXPECT_EQ(status.state, RecordingState::kFailed);
    EXPECT_EQ(status.error, "Recording queue overflow; file is incomplete");
    EXPECT_EQ(status.blocksWritten, 1U);
    const auto file = decodeFile(dir / "r.mra");
    EXPECT_EQ(recordCounts(file), (std::vector<std::uint64_t>{10}));
    // The missing footer is how a reader tells an incomplete file from a complete one. The pages
    // before it can still be decoded.
    EXPECT_FALSE(file.footer);
    EXPECT_FALSE(file.tailIndex);
    EXPECT_EQ(file.error, "Missing final footer or truncated frame");
}

// Whichever of abort and finish comes first decides the outcome. After abort, later blocks are
// ignored and finish changes nothing; after finish, abort comes too late and its message is not
// recorded.
TEST(RecordingWriter, AbortKeepsQueuedBlocksWithoutFooterButNotWhileFinishing)
{
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    writer.start(dir / "aborted.mra", kMetadata);
    writer.enqueue(block("a", 0, 3));
    writer.enqueue(block("b", 0, 3));
    writer.abort("disk full");
    writer.enqueue(block("c", 0, 3));
    writer.finish();
    writer.wait();
    EXPECT_EQ(writer.status().state, RecordingState::kFailed);
    EXPECT_EQ(writer.status().error, "disk full");
    auto file = decodeFile(dir / "aborted.mra");
    EXPECT_EQ(recordCounts(file), (std::vector<std::uint64_t>{3, 3}));
    EXPECT_FALSE(file.footer);

    writer.start(dir / "finished.mra", kMetadata);
    writer.enqueue(block("a", 0, 3));
    writer.finish();
    writer.abort("too late");
    writer.wait();
    EXPECT_EQ(writer.status().state, RecordingState::kFinished);
    EXPECT_EQ(writer.status().error, "");
    file = decodeFile(dir / "finished.mra");
    ASSERT_TRUE(file.footer);
    EXPECT_EQ(file.footer->blockCount, 1U);
}

TEST(RecordingWriter, ClosesAPageWhenABlockIsTakenAfterItsDeadline)
{
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    writer.start(dir / "r.mra", kMetadata);
    // "a" is taken alone and "b" while "a" is being placed, both at the frozen
    // time; the third read is the wait for the page deadline one second later.
    clock.holdCall(1);
    writer.enqueue(block("a", 0, 4));
    // Once the held read is seen, "a" has left the queue. Were "b" queued earlier, both could be
    // taken together and the number of clock reads waited for below would no longer fit.
    clock.waitForCalls(1);
    writer.enqueue(block("b", 0, 4));
    clock.release();
    clock.waitForCalls(3);
    // Exactly one second reaches the deadline; the limit itself already counts as due.
    clock.advance(1000ms);
    writer.enqueue(block("a", 4, 4)); // would merge, but the page is due
    writer.finish();
    writer.wait();
    const auto file = decodeFile(dir / "r.mra");
    ASSERT_EQ(file.records.size(), 3U);
    // Records with the same frame offset lie in the same page. The first two share one, and the
    // third opens a new page at offset 0 instead of joining the record of "a".
    EXPECT_EQ(file.records[0].location.frameOffset, file.records[1].location.frameOffset);
    EXPECT_NE(file.records[1].location.frameOffset, file.records[2].location.frameOffset);
    EXPECT_EQ(file.records[2].location.offsetInPage, 0U);
}

// A due page must not be sealed while the companion of its last merged block is still in the
// queue, or the pair could not be made: the merged record of eight samples would stay whole beside
// a voltage block of four.
TEST(RecordingWriter, ACompanionTakenAfterThePageDeadlineStillSplitsItsMergedBlockOff)
{
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    writer.start(dir / "r.mra", kMetadata);
    // The first block is taken alone, the second merged into it; the third
    // read is the wait for the page deadline, which then passes before the
    // second block's companion, queued after it, is taken.
    clock.holdCall(1);
    writer.enqueue(withCompanion(block("a", 0, 4), 0));
    clock.waitForCalls(1);
    writer.enqueue(withCompanion(block("a", 4, 4), 0));
    clock.release();
    clock.waitForCalls(3);
    clock.advance(1000ms);
    writer.enqueue(block("a/voltage", 4, 4));
    writer.finish();
    writer.wait();
    const auto file = decodeFile(dir / "r.mra");
    EXPECT_EQ(recordCounts(file), (std::vector<std::uint64_t>{4, 4, 4}));
    ASSERT_EQ(file.records.size(), 3U);
    // The split puts the second half directly before its voltage block, in the order "a" at 0, "a"
    // at 4, "a/voltage" at 4.
    EXPECT_EQ(file.records[2].block->channelId, "a/voltage");
    EXPECT_EQ(file.records[1].block->startIndex, 4U);
}

TEST(RecordingWriter, WritesALonePageOnceItsDeadlinePasses)
{
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    writer.start(dir / "r.mra", kMetadata);
    writer.enqueue(block("a", 0, 4));
    // The page must be opened at the old time before the clock moves. Without this wait it could
    // be opened after the advance, its deadline would lie another second ahead, and the loop below
    // would never end.
    clock.waitForCalls(1);
    clock.advance(1000ms);
    while (writer.status().blocksWritten == 0)
        std::this_thread::yield();
    // The file is read while the writer still has it open, so a page that has been counted must
    // already have been flushed to the file. There is no footer yet, which does not stop the
    // decoder from returning the records.
    EXPECT_EQ(decodeFile(dir / "r.mra").records.size(), 1U);
    writer.finish();
}

// Random bit patterns give the compressor nothing to shorten, so the page must fall back to the
// uncompressed frame type.
TEST(RecordingWriter, StoresIncompressiblePagesPlain)
{
    TempDir dir;
    std::mt19937_64 random(7);
    auto noise = std::make_shared<SampleBlock>();
    noise->channelId = "noise";
    ValueSamples values(4096);
    for (auto& v : values)
        v = std::bit_cast<double>(random());
    noise->samples = values;
    const auto file = record(dir, {noise});
    // Metadata, one page, tail index and footer.
    ASSERT_EQ(file.frames.size(), 4U);
    EXPECT_EQ(file.frames[1].first, mra::FrameType::kPage);
    EXPECT_EQ(file.frames[2].first, mra::FrameType::kTailIndex);
    // Compared by bits because random patterns can include NaN, which is unequal to itself.
    testing::expectSameBits(*file.records[0].block, *noise);
}

// Five blocks of 200,000 bytes fit a page and a sixth would not, so the twelve blocks split 5, 5,
// 2. The first page holds two blocks each of ch0 and ch1 and one of ch2, hence 100,000, 100,000
// and 50,000 samples; merging starts afresh in the next page.
TEST(RecordingWriter, ClosesPagesAtAboutOneMebibyte)
{
    TempDir dir;
    std::vector<SampleBlockPtr> blocks;
    for (std::uint64_t i = 0; i < 12; ++i)
        blocks.push_back(block("ch" + std::to_string(i % 3), (i / 3) * 50'000, 50'000)); // 200,000 bytes each
    const auto file = record(dir, blocks);
    std::map<std::uint64_t, std::uint64_t> pageBytes;
    for (const auto& r : file.records)
        pageBytes[r.location.frameOffset] += mra::decodedBlockSize(*r.block);
    for (const auto& [offset, bytes] : pageBytes) {
        SCOPED_TRACE(offset);
        EXPECT_LE(bytes, 1'048'576U);
    }
    EXPECT_EQ(pageBytes.size(), 3U);
    EXPECT_EQ(recordCounts(file),
              (std::vector<std::uint64_t>{100'000, 100'000, 50'000, 100'000, 100'000, 50'000, 50'000, 50'000}));
}

// The tail index holds up to 150,000 records. One more and it is left out as a whole, while the
// recording itself finishes normally and counts every record in the footer.
TEST(RecordingWriter, DropsTheTailIndexAfter150000Records)
{
    TempDir dir;
    std::vector<SampleBlockPtr> blocks;
    // Single samples at every other index are never contiguous, so each block stays a record of
    // its own.
    for (std::uint64_t i = 0; i < 150'001; ++i)
        blocks.push_back(block("a", 2 * i, 1));
    RecordingStatus status;
    const auto file = record(dir, blocks, &status);
    EXPECT_EQ(status.state, RecordingState::kFinished);
    EXPECT_EQ(file.records.size(), 150'001U);
    ASSERT_TRUE(file.footer);
    EXPECT_EQ(file.footer->blockCount, 150'001U);
    // An offset of 0 means that the file has no tail index; no frame can start there because the
    // magic does.
    EXPECT_EQ(file.footer->tailIndexOffset, 0U);
    EXPECT_FALSE(file.tailIndex);
}

TEST(RecordingWriter, DropsTheTailIndexWhenAChannelChangesItsRate)
{
    TempDir dir;
    // Equal rates written as other fractions would be misreported by the key as well.
    const auto file = record(dir, {block("a", 0, 4), block("a", 10, 4, 0, {}, {9600, 2})});
    // The hole between index 3 and 10 keeps the blocks apart. Contiguous, they would merge, since
    // 9600/2 equals 4800, and there would be only one record and no change of rate.
    ASSERT_TRUE(file.footer);
    EXPECT_EQ(file.footer->blockCount, 2U);
    EXPECT_EQ(file.footer->tailIndexOffset, 0U);
    EXPECT_FALSE(file.tailIndex);
}

// Destroying a writer that is still recording acts like finish followed by wait: the queued block,
// the tail index and the footer are all in the file.
TEST(RecordingWriter, DestructionCompletesTheFile)
{
    TempDir dir;
    {
        RecordingWriter writer(kLargeQueue);
        writer.start(dir / "r.mra", kMetadata);
        writer.enqueue(block("a", 0, 4));
    }
    const auto file = decodeFile(dir / "r.mra");
    ASSERT_TRUE(file.footer);
    EXPECT_EQ(file.footer->blockCount, 1U);
    ASSERT_TRUE(file.tailIndex);
    EXPECT_EQ(file.tailIndex->size(), 1U);
}

TEST(RecordingWriter, AFailedWriteSaysWhichSystemErrorStoppedIt)
{
    struct Case {
        std::string_view text;
        int error;
        std::string expected;
    };
    // An error number of 0 means that no system error is known, and the text stays without a
    // suffix. The expected numbers and messages are those of Linux.
    const Case cases[] = {
        {"Recording page flush failed", ENOSPC, "Recording page flush failed（系统错误 28：No space left on device）"},
        {"Recording close failed", EIO, "Recording close failed（系统错误 5：Input/output error）"},
        {"Recording page flush failed", 0, "Recording page flush failed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withSystemError(c.text, c.error), c.expected);

    // A small page stays in the stream's buffer until its flush; a large one
    // goes to the file at once. Either way the failed write's reason must
    // survive to the failure it causes, also when the failure is the last flush.
    std::mt19937_64 random(3);
    ValueSamples values(4096);
    for (auto& v : values)
        v = std::bit_cast<double>(random());
    auto noise = std::make_shared<SampleBlock>();
    noise->channelId = "noise";
    noise->samples = std::move(values);
    TempDir dir;
    record(dir, {block("a", 0, 4)});
    // The size of a complete small recording; one byte less makes a limit that lets the page
    // through and stops the footer.
    const auto smallFileBytes = std::filesystem::file_size(dir / "r.mra");
    const std::string tooLarge = "（系统错误 " + std::to_string(EFBIG) + "：File too large）";
    // The blocks counted are those of pages that reached the file whole.
    struct Limited {
        const char* name;
        SampleBlockPtr block;
        rlim_t limit;
        std::string expected;
        std::uint64_t blocks;
    };
    // The magic and the metadata frame take 8 + 24 = 32 bytes, so start succeeds under a limit of
    // 64 and the page is the first thing to cross it. The noise page carries 32,768 bytes of
    // samples and fails in the write itself, whereas the small page fails only at its flush.
    const Limited limited[] = {
        {"small page", block("a", 0, 4), 64, "Recording page flush failed" + tooLarge, 0},
        {"large page", noise, 64, "Recording write failed" + tooLarge, 0},
        {"footer", block("a", 0, 4), smallFileBytes - 1, "Final recording flush failed" + tooLarge, 1},
    };
    for (const Limited& c : limited) {
        RecordingStatus status;
        {
            // Holds for the whole scope, so the writer's last flush and close also happen under
            // the limit. It ends with the scope, before the next case sets its own.
            const testing::FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.active());
            // start refuses an existing file, and both the unlimited recording above and the
            // previous case leave one behind.
            std::filesystem::remove(dir / "r.mra");
            record(dir, {c.block}, &status);
        }
        EXPECT_EQ(status.state, RecordingState::kFailed) << c.name;
        EXPECT_EQ(status.error, c.expected) << c.name;
        EXPECT_EQ(status.blocksWritten, c.blocks) << c.name;
        // A failed recording releases its file as well; closed says nothing about success.
        EXPECT_TRUE(status.closed) << c.name;
    }
}

// Only a writer that has let go of its file has counted every block it will
// write there: an aborted writer still writes the blocks it holds.
TEST(RecordingWriter, StatusSaysClosedOnlyOnceTheWriterLetGoOfTheFile)
{
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    // A writer that was never started has no file, and still does not report closed. The flag is
    // set at the end of a recording and cleared by the next start.
    EXPECT_FALSE(writer.status().closed);
    writer.start(dir / "a.mra", kMetadata);
    writer.enqueue(block("a", 0, 4));
    EXPECT_FALSE(writer.status().closed);
    writer.abort("Acquisition interrupted: gone");
    writer.wait();
    RecordingStatus status = writer.status();
    EXPECT_EQ(status.state, RecordingState::kFailed);
    EXPECT_EQ(status.blocksWritten, 1U);
    EXPECT_TRUE(status.closed);

    writer.start(dir / "b.mra", kMetadata);
    EXPECT_FALSE(writer.status().closed);
    writer.finish();
    writer.wait();
    status = writer.status();
    EXPECT_EQ(status.state, RecordingState::kFinished);
    EXPECT_TRUE(status.closed);
}

// Producers on two threads, each pausing now and then so that the writer
// thread runs out of blocks and waits, then is woken by the next one.
TEST(RecordingWriter, BlocksFromSeveralThreadsInTricklesAllReachTheFileInTheirOrder)
{
    constexpr std::uint64_t kBlocks = 3000;
    constexpr std::size_t kSize = 5;
    TempDir dir;
    ManualClock clock;
    RecordingWriter writer(kLargeQueue, clock.function());
    writer.start(dir / "r.mra", kMetadata);
    const auto produce = [&writer](const std::string& id) {
        for (std::uint64_t k = 0; k < kBlocks; ++k) {
            // Sample values repeat the stream index, so a lost, doubled or swapped block shows up
            // in the values as well as in the start index.
            writer.enqueue(block(id, k * kSize, kSize));
            if (k % 100 == 0)
                std::this_thread::sleep_for(200us);
        }
    };
    std::thread a(produce, "a");
    std::thread b(produce, "b");
    a.join();
    b.join();
    writer.finish();
    writer.wait();
    ASSERT_EQ(writer.status().state, RecordingState::kFinished);
    const auto file = decodeFile(dir / "r.mra");
    ASSERT_TRUE(file.footer);
    std::map<std::string, std::vector<std::int32_t>> samples;
    for (const auto& r : file.records) {
        auto& to = samples[r.block->channelId];
        // Records of one channel must join without a hole, whatever merging made of them: each
        // starts where the samples gathered so far end. The order between the two channels is left
        // open, as it depends on the threads.
        EXPECT_EQ(r.block->startIndex, to.size());
        to.insert(to.end(), r.block->raw().begin(), r.block->raw().end());
    }
    for (const std::string id : {"a", "b"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(samples[id].size(), kBlocks * kSize);
        for (std::size_t i = 0; i < samples[id].size(); ++i)
            ASSERT_EQ(samples[id][i], static_cast<std::int32_t>(i));
    }
}

// Four channels at 4800 S/s for ten minutes in blocks of 100 ms: raw codes near
// full scale, a wrapping counter, doubles with NaN payloads, infinities, -0.0
// and subnormals.
std::vector<SampleBlockPtr> tenMinuteStream()
{
    // 6000 blocks of 480 samples are 2,880,000 samples, or 600 seconds at 4800 Hz, for each of the
    // four channels. That makes 24,000 blocks.
    constexpr std::size_t kBlock = 480;
    constexpr std::size_t kBlocks = 6000;
    std::mt19937_64 random(42);
    std::vector<SampleBlockPtr> blocks;
    blocks.reserve(4 * kBlocks);
    for (std::size_t k = 0; k < kBlocks; ++k) {
        const std::uint64_t start = k * kBlock;
        for (int channel = 0; channel < 4; ++channel) {
            auto b = std::make_shared<SampleBlock>();
            b->channelId = "dev/ch" + std::to_string(channel + 1);
            b->startIndex = start;
            b->timeAnchor = static_cast<double>(start) / 4800.0;
            // Every thousandth block, the first at k = 999, carries the gap flag. It cannot join
            // the record before it, and the next block cannot join it because their flags differ.
            b->flags = (k % 1000 == 999) ? BlockFlag::kGapBefore : 0;
            if (channel < 2) {
                RawSamples s(kBlock);
                for (std::size_t i = 0; i < kBlock; ++i) {
                    const double x = static_cast<double>(start + i) / 4800.0;
                    // The sine reaches 8,388,607, which is 2^23 - 1, with noise from -32 to 31
                    // added. The other raw channel multiplies the index in 64 bits and keeps the
                    // low 32, so neighbouring codes jump over the whole range.
                    s[i] = channel == 0 ? static_cast<std::int32_t>(8'388'607 * std::sin(x * 50.0)) +
                                              static_cast<std::int32_t>(random() % 64) - 32
                                        : static_cast<std::int32_t>((start + i) * 2'654'435'761ULL);
                }
                b->samples = std::move(s);
            } else {
                ValueSamples s(kBlock);
                for (std::size_t i = 0; i < kBlock; ++i) {
                    const double x = static_cast<double>(start + i) / 4800.0;
                    s[i] = channel == 2 ? 1e-3 * std::cos(x * 7.0) : std::bit_cast<double>(random());
                }
                if (channel == 3) {
                    // Fixed in every block, because the random patterns rarely hit these values. A
                    // comparison with == would miss a lost sign of zero and reject every NaN, so
                    // the check compares memory instead.
                    s[0] = -0.0;
                    s[1] = std::numeric_limits<double>::infinity();
                    s[2] = std::bit_cast<double>(0x7FF00000DEADBEEFULL);
                    s[3] = std::numeric_limits<double>::denorm_min();
                }
                b->samples = std::move(s);
            }
            blocks.push_back(std::move(b));
        }
    }
    return blocks;
}

// Whether `part` holds bit for bit the samples of `whole` from `offset` on.
bool sameBits(const SampleBlock& part, const SampleBlock& whole, std::uint64_t offset)
{
    // Raw codes take 4 bytes and values 8. The caller must have made sure that both blocks hold
    // the same kind and that the whole reaches at least to offset + part.size() samples.
    if (part.holdsRaw())
        return std::memcmp(part.raw().data(), whole.raw().data() + offset, part.size() * 4) == 0;
    return std::memcmp(part.values().data(), whole.values().data() + offset, part.size() * 8) == 0;
}

TEST(RecordingWriter, TenMinutesOfFourChannelsDecodeBitExactly)
{
    TempDir dir;
    const auto input = tenMinuteStream();
    RecordingStatus status;
    {
        // This writer runs on its default clock, so a page may also be closed by real time. The
        // checks below therefore accept any division into records and only demand that their
        // contents add up to the input.
        RecordingWriter writer(kLargeQueue);
        writer.start(dir / "r.mra", kMetadata);
        for (const auto& b : input)
            writer.enqueue(b);
        writer.finish();
        writer.wait();
        status = writer.status();
    }
    EXPECT_EQ(status.state, RecordingState::kFinished);
    const auto file = decodeFile(dir / "r.mra");
    EXPECT_EQ(file.metadata, kMetadata);
    ASSERT_TRUE(file.footer);
    ASSERT_TRUE(file.tailIndex);
    EXPECT_EQ(status.blocksWritten, file.records.size());
    EXPECT_EQ(file.footer->blockCount, file.records.size());
    EXPECT_EQ(file.tailIndex->size(), file.records.size());
    EXPECT_EQ(file.footer->tailIndexOffset, file.tailIndexOffset);

    // Each channel's records, in order, hold exactly its input samples.
    std::map<std::string, std::vector<SampleBlockPtr>> byChannel;
    for (const auto& r : file.records)
        byChannel[r.block->channelId].push_back(r.block);
    std::size_t checkedBlocks = 0;
    std::uint64_t decodedSize = 0;
    // Walks the input once per channel. next skips the blocks of other channels and is never reset
    // between records, so a missing, repeated or reordered block breaks the comparison of start
    // indices.
    for (const auto& [id, records] : byChannel) {
        SCOPED_TRACE(id);
        std::size_t next = 0;
        for (const auto& rec : records) {
            decodedSize += mra::decodedBlockSize(*rec);
            std::uint64_t offset = 0;
            while (offset < rec->size()) {
                while (input[next]->channelId != id)
                    ++next;
                const SampleBlock& in = *input[next++];
                ASSERT_EQ(in.startIndex, rec->startIndex + offset);
                ASSERT_EQ(in.flags, rec->flags);
                // A merged record carries only the anchor of its first block, so the anchors of
                // the following input blocks have nothing to be compared with.
                if (offset == 0) {
                    ASSERT_EQ(in.timeAnchor, rec->timeAnchor);
                }
                ASSERT_EQ(in.holdsRaw(), rec->holdsRaw());
                ASSERT_TRUE(sameBits(in, *rec, offset)) << "block at " << in.startIndex;
                offset += in.size();
                ++checkedBlocks;
            }
            ASSERT_EQ(offset, rec->size());
        }
    }
    // The loops above follow the records that exist; only this count shows that no input block was
    // left out at the end of a channel or with a whole channel.
    EXPECT_EQ(checkedBlocks, input.size());
    EXPECT_EQ(file.footer->decodedSize, decodedSize);

    // The tail index summarises every record at its location.
    for (std::size_t i = 0; i < file.records.size(); ++i) {
        const auto& entry = (*file.tailIndex)[i];
        const auto& rec = file.records[i];
        ASSERT_EQ(entry.location, rec.location);
        const auto expected = mra::summarizeBlock(*rec.block, rec.location);
        ASSERT_EQ(entry.channelId, expected.channelId);
        ASSERT_EQ(entry.count, expected.count);
        ASSERT_EQ(entry.startIndex, expected.startIndex);
        // A mean over samples with NaN can itself be NaN, so it is compared by its bits.
        ASSERT_EQ(testing::bitsOf(entry.mean), testing::bitsOf(expected.mean));
        ASSERT_EQ(entry.validCount, expected.validCount);
        ASSERT_EQ(entry.nonFinite, expected.nonFinite);
        ASSERT_EQ(entry.clipped, expected.clipped);
    }
}

// Returns an empty vector for a file that cannot be opened, so callers first check that the
// recording finished.
std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Many channels of small noisy blocks, as a device delivers them frame by frame.
std::vector<SampleBlockPtr> smallNoisyBlocks(std::size_t channels, std::size_t perBlock, std::size_t rounds)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<SampleBlockPtr> blocks;
    for (std::size_t k = 0; k < rounds; ++k) {
        for (std::size_t c = 0; c < channels; ++c) {
            auto b = block("dev/ch" + std::to_string(c), k * perBlock, perBlock, 0,
                           static_cast<double>(k * perBlock) / 4800.0, SampleRate{4800, 1});
            RawSamples codes(perBlock);
            for (auto& v : codes)
                v = static_cast<std::int32_t>(noise(random)) + static_cast<std::int32_t>(c) * 100'000;
            // Allowed because block() creates the object as non-const and nobody else holds it
            // yet. Once a block has been enqueued, another thread may be reading it.
            std::const_pointer_cast<SampleBlock>(b)->samples = std::move(codes);
            blocks.push_back(b);
        }
    }
    return blocks;
}

// Engineering values with voltage companions, gaps and breaks in the indices.
std::vector<SampleBlockPtr> valuesWithCompanions()
{
    std::vector<SampleBlockPtr> blocks;
    for (std::uint64_t k = 0; k < 3000; ++k) {
        // The index jumps by 17 after every 700 blocks: block 699 ends at 336,000 and block 700
        // starts at 336,017, so no record can run across.
        const std::uint64_t start = k * 480 + (k / 700) * 17;
        auto v = with(block("dev/ch1", start, 480, k % 900 == 5 ? BlockFlag::kGapBefore : 0), [&](SampleBlock& b) {
            ValueSamples values(480);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = std::sin(static_cast<double>(start + i) * 1e-3) * 12.5 + (k % 13 == 0 ? NAN : 0.0);
            b.samples = std::move(values);
        });
        blocks.push_back(v);
        // Same start and length as the value block before it, so it closes that record every time,
        // whereas "math/x" is free to merge until its flags change.
        blocks.push_back(block("dev/ch1/voltage", start, 480));
        blocks.push_back(block("math/x", start, 480, k % 50 == 0 ? BlockFlag::kInvalidComputed : 0));
    }
    return blocks;
}

std::vector<SampleBlockPtr> incompressibleBlocks()
{
    std::mt19937_64 random(5);
    std::vector<SampleBlockPtr> blocks;
    for (std::uint64_t k = 0; k < 200; ++k) {
        blocks.push_back(with(block("noise", k * 4096, 4096), [&](SampleBlock& b) {
            ValueSamples values(4096);
            // The mask clears the sign and the lowest exponent bit. The exponent can then never be
            // all ones, so every value is finite, yet the remaining bits are random and do not
            // compress.
            for (auto& v : values)
                v = std::bit_cast<double>(random() & 0x7FEFFFFFFFFFFFFFULL);
            b.samples = std::move(values);
        }));
    }
    return blocks;
}

// Single samples that never merge: more records than the tail index holds.
std::vector<SampleBlockPtr> unmergeableSingles()
{
    std::vector<SampleBlockPtr> blocks;
    // Even i go to "b" and odd i to "a", so each channel advances by 4 with one sample per block.
    // That gives 150,200 records, 200 more than the index can hold.
    for (std::uint64_t i = 0; i < 150'200; ++i)
        blocks.push_back(block(i % 2 ? "a" : "b", 2 * i, 1));
    return blocks;
}

// Unanchored tagged blocks that merge, each channel's run closed by a voltage
// block that comes only once the run is a merged record of its full length.
std::vector<SampleBlockPtr> lateVoltageAfterMerges()
{
    std::vector<SampleBlockPtr> blocks;
    for (std::uint64_t run = 0; run < 400; ++run) {
        for (const char* id : {"dev/ch1", "dev/ch2"}) {
            const std::uint64_t start = run * 300;
            for (std::uint64_t k = 0; k < 3; ++k)
                blocks.push_back(with(block(id, start + 100 * k, 100), [&](SampleBlock& b) { b.tag = run / 2; }));
            // Runs 2 and 3 share tag 1 and are contiguous, and only the 300-sample voltage block
            // that closes run 2 keeps them apart. After run 0 the voltage block has 100 samples
            // and matches neither the record nor its last piece, so the record stays open and run
            // 1 can continue it.
            blocks.push_back(with(block(std::string(id) + "/voltage", start, run % 4 == 0 ? 100 : 300),
                                  [&](SampleBlock& b) { b.tag = run / 2; }));
        }
    }
    return blocks;
}

// Frame types and decoded contents of a file, page contents decompressed, so
// that the digest pins page cuts, records and the tail index but not the
// bytes a particular zstd release makes of them.
std::uint32_t contentDigest(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The magic lies before the first frame, and readFrame expects to start at a frame.
    in.seekg(static_cast<std::streamoff>(mra::kMagic.size()));
    std::vector<std::uint8_t> all;
    mra::Bytes frame;
    for (;;) {
        const std::string error = mra::readFrame(in, frame);
        if (!error.empty())
            ADD_FAILURE() << error;
        if (!error.empty() || frame[0] == mra::FrameType::kFooter)
            break;
        // The first five bytes are the type and the length. The length of a compressed frame
        // depends on the compressor, so only the type is added back below.
        mra::Bytes content(frame.begin() + 5, frame.end());
        if (frame[0] == mra::FrameType::kCompressedPage)
            mra::decodePage(mra::framePayload(frame), content);
        else if (frame[0] == mra::FrameType::kTailIndex)
            content = *mra::encodeTailIndex(mra::decodeTailIndexFrame(mra::framePayload(frame)));
        all.push_back(frame[0]);
        all.insert(all.end(), content.begin(), content.end());
    }
    // The loop stops at the footer without adding it, so it is appended here as a whole, header
    // included. After a read error the test has already been marked as failed and the digest has
    // no meaning.
    all.insert(all.end(), frame.begin(), frame.end());
    return crc32(all);
}

// Pages are cut, merged and summarised on different threads; the file must be
// the one a single thread writes, down to the contents written before pages
// were built on several threads (the digests).
TEST(RecordingWriter, PooledCompressionWritesTheBytesOfOneThread)
{
    struct Case {
        const char* name;
        std::vector<SampleBlockPtr> blocks;
        std::uint32_t digest;
    };
    // A digest changes with any change to its generator above, to the merge rules, to the page
    // cuts or to the record format. Changing one of them on purpose means taking new digests.
    const Case cases[] = {
        {"64 channels of 15 samples", smallNoisyBlocks(64, 15, 700), 3485596884},
        {"16 channels of 480 samples", smallNoisyBlocks(16, 480, 120), 2006994674},
        {"values with companions and gaps", valuesWithCompanions(), 2581671963},
        {"incompressible pages", incompressibleBlocks(), 3307424545},
        {"tail index dropped", unmergeableSingles(), 4206541318},
        {"late voltage closes merged records", lateVoltageAfterMerges(), 3362999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::vector<std::uint8_t>> files;
        for (const std::size_t threads : {1, 3, 8}) {
            // Stands still for the whole recording. If deadlines could pass, the page cuts would
            // depend on the speed of the threads and the files could not be compared.
            ManualClock clock;
            const auto path = dir / ("r" + std::to_string(threads) + ".mra");
            RecordingWriter writer(kLargeQueue, clock.function(), threads);
            writer.start(path, kMetadata);
            for (const auto& b : c.blocks)
                writer.enqueue(b);
            writer.finish();
            writer.wait();
            ASSERT_EQ(writer.status().state, RecordingState::kFinished);
            files.push_back(fileBytes(path));
        }
        // Metadata, tail index and footer account for at most three frames, so more than four
        // means at least two pages. With a single page the pool would have nothing to keep in
        // order.
        ASSERT_GT(decodeFile(dir / "r1.mra").frames.size(), 4U); // more than one page
        // One digest is enough for the three files, since the other two must equal this one byte
        // for byte.
        EXPECT_EQ(contentDigest(dir / "r1.mra"), c.digest);
        EXPECT_TRUE(files[0] == files[1]);
        EXPECT_TRUE(files[0] == files[2]);
    }
}

// A writer's own threads, its queue and its frame buffers outlast a
// recording; what one recording leaves in them must not reach the next.
TEST(RecordingWriter, AWriterStartedAgainWritesWhatAFreshWriterWrites)
{
    // Compressible, incompressible and value streams follow each other in the same writer, and the
    // last repeats the first, so leftovers of a differently shaped recording would show up in a
    // stream that was already written once.
    const std::vector<std::vector<SampleBlockPtr>> streams = {
        smallNoisyBlocks(64, 15, 300), incompressibleBlocks(), valuesWithCompanions(), smallNoisyBlocks(64, 15, 300)};
    TempDir dir;
    // Hides the function of the same name, which creates a new writer each time; here the writer
    // has to be passed in so that it can be used again.
    const auto record = [](RecordingWriter& writer, const std::filesystem::path& path,
                           const std::vector<SampleBlockPtr>& blocks) {
        writer.start(path, kMetadata);
        for (const auto& b : blocks)
            writer.enqueue(b);
        writer.finish();
        writer.wait();
        EXPECT_EQ(writer.status().state, RecordingState::kFinished);
        return fileBytes(path);
    };
    ManualClock clock;
    RecordingWriter reused(kLargeQueue, clock.function(), 3);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        // A new writer with one thread gives the reference, while the reused one works with three,
        // so a match also shows again that the thread count leaves no trace in the file.
        RecordingWriter fresh(kLargeQueue, clock.function(), 1);
        const auto expected = record(fresh, dir / ("fresh" + std::to_string(i) + ".mra"), streams[i]);
        EXPECT_TRUE(record(reused, dir / ("reused" + std::to_string(i) + ".mra"), streams[i]) == expected);
    }
}

} // namespace
} // namespace mirast
