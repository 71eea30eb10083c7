/*
 * Checks how recordings are read when the file is cut short or damaged. Small recordings are built
 * from deterministic blocks; one test shortens such a file byte by byte, the other applies
 * pseudo-random mutations and runs the reader and the replay archive over the result. Both rely on
 * the same frame layout: a type byte, a four-byte length, the payload and a four-byte checksum. A
 * cut must keep the blocks of every complete frame and report a matching error, while a mutant may
 * be read or rejected, but only with a described error.
 */
#include "recording/recording_reader.h"
#include "recording/replay_archive.h"

#include "recording_test_util.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace mirast {
namespace {

using namespace std::chrono_literals;
using testing::decodeFile;
using testing::errorOf;
using testing::expectSameBits;
using testing::fileBytes;
using testing::ManualClock;
using testing::TempDir;
using testing::writeBytes;

// The position matters as well as the name: blockOf picks the sample type and time anchor by
// index, so reordering this list changes what each channel holds.
const std::vector<std::string> kChannels = {"a", "b", "c"};

std::string metadata()
{
    ChannelList channels;
    for (const auto& id : kChannels)
        channels.push_back(testing::channel(id, testing::factorScale(2.0, 1.0), SampleRate{100, 1}));
    return testing::encodeReplayMetadata(channels);
}

// Block `k` of channel `c`: raw codes for "a" and "c" ("c" also anchored in
// time), doubles for "b", 12 samples each, contiguous within the channel.
SampleBlockPtr blockOf(std::size_t c, std::uint64_t k)
{
    // The content depends only on `c` and `k`, so repeated calls give the same samples and
    // recordings can be rebuilt identically.
    auto b = std::make_shared<SampleBlock>();
    b->channelId = kChannels[c];
    b->rate = SampleRate{100, 1};
    b->startIndex = k * 12;
    if (c == 1) {
        ValueSamples v;
        for (int i = 0; i < 12; ++i)
            v.push_back(std::sin(0.3 * static_cast<double>(k * 12 + i)) * 1e3);
        b->samples = std::move(v);
    } else {
        RawSamples r;
        // The multiplier spreads neighbouring codes and the modulo keeps them within -20000 to
        // 19999. Sample 0 gives -20000, sample 1 gives 7919 - 20000 = -12081, and sample 6 wraps:
        // 47514 % 40000 - 20000 = -12486.
        for (int i = 0; i < 12; ++i)
            r.push_back(static_cast<std::int32_t>((k * 12 + i) * 7919 % 40000) - 20000);
        b->samples = std::move(r);
    }
    if (c == 2) {
        // Twelve samples at 100 per second last 0.12 seconds, so the anchor of block `k` agrees
        // with its start index: block 3 starts at sample 36 and at 0.36 seconds.
        b->timeAnchor = 0.12 * static_cast<double>(k);
        b->tag = static_cast<std::uint32_t>(k);
    }
    return b;
}

// Records `batches` batches of blocks with the writer and moves its clock past
// the page deadline after each batch has begun to be taken, so every batch
// boundary starts a new page.
void recordWithWriter(const std::filesystem::path& path, int batches)
{
    ManualClock clock;
    RecordingWriter writer(RecordingWriter::kDefaultQueueLimitBytes, clock.function());
    writer.start(path, metadata());
    std::uint64_t k = 0;
    for (int batch = 0; batch < batches; ++batch, k += 2) {
        // Read before the first enqueue. Taken later, the count could already include the writer's
        // call for this batch, and the wait below would then need another one.
        const int calls = clock.calls();
        for (std::uint64_t j = k; j < k + 2; ++j)
            for (std::size_t c = 0; c < kChannels.size(); ++c)
                writer.enqueue(blockOf(c, j));
        clock.waitForCalls(calls + 1);
        clock.advance(2000ms);
    }
    writer.finish();
    writer.wait();
    // A fatal assertion returns from this helper only, not from the test that called it, so
    // callers that depend on the recording have to check for failure themselves.
    ASSERT_EQ(writer.status().state, RecordingState::kFinished) << writer.status().error;
}

std::uint64_t frameLength(const mra::Bytes& bytes, std::uint64_t offset)
{
    // Skips the type byte in front of the length. The caller must make sure that the five header
    // bytes at `offset` lie within `bytes`.
    std::uint64_t position = offset + 1;
    return mra::get(bytes, position, 4);
}

// The frame error a scan meets when the file ends `left` bytes into a frame
// whose payload length is `length`.
std::string truncationError(std::uint64_t left, std::uint64_t length)
{
    // With a payload of 100 bytes, 3 remaining bytes do not fill the header, 60 end inside the
    // payload (below 105), and 107 end inside the checksum; the whole frame needs 109. Zero
    // remaining bytes, a cut exactly between frames, also gives the first message because the
    // footer is absent.
    if (left < 5)
        return "Missing final footer or truncated frame";
    if (left < 5 + length)
        return "Truncated frame payload";
    return "Truncated frame checksum";
}

TEST(RecordingReaderRobustness, TruncatedTailKeepsEveryCompleteFrame)
{
    TempDir dir;
    const auto path = dir / "whole.mra";
    recordWithWriter(path, 4);
    const mra::Bytes bytes = fileBytes(path);
    const auto layout = decodeFile(path);
    const RecordingFile whole = readRecording(path);
    ASSERT_TRUE(whole.complete);
    ASSERT_EQ(whole.blocks.size(), layout.records.size());

    std::vector<std::uint64_t> pages;
    for (const auto& [type, offset] : layout.frames)
        if (type == mra::FrameType::kPage || type == mra::FrameType::kCompressedPage)
            pages.push_back(offset);
    // With three or more pages, a cut in the last one still leaves earlier pages whose blocks must
    // survive.
    ASSERT_GE(pages.size(), 3U);
    ASSERT_TRUE(layout.tailIndex.has_value());

    const auto cutPath = dir / "cut.mra";
    std::uint64_t frameStart = pages.back();
    // Begins with the last page removed entirely and stops one byte short of the whole file, so
    // every length in between is tried and none of the cut files is complete.
    for (std::uint64_t cut = pages.back(); cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Moves to the frame that contains the cut. `cut` only grows, so the search continues from
        // the previous position. Lengths come from the uncut bytes, which keeps them readable even
        // where the cut file lacks the header.
        while (frameStart + frameLength(bytes, frameStart) + mra::kFrameOverhead <= cut)
            frameStart += frameLength(bytes, frameStart) + mra::kFrameOverhead;
        writeBytes(cutPath, mra::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));

        RecordingReader reader(cutPath);
        // Holds for cuts behind the tail index frame too: an index that is itself intact must not
        // be offered once the end of the file is gone.
        EXPECT_FALSE(reader.readTailIndex().has_value());
        EXPECT_FALSE(reader.canLoadIntoMemory(33'554'432));
        const RecordingFile file = readRecording(cutPath);
        EXPECT_FALSE(file.complete);
        EXPECT_EQ(file.metadata, whole.metadata);
        const std::uint64_t left = cut - frameStart;
        // Below five bytes truncationError decides before it looks at the length, so zero serves
        // as a filler.
        const std::uint64_t length = left >= 5 ? frameLength(bytes, frameStart) : 0;
        EXPECT_EQ(file.error, truncationError(left, length));

        // Records are stored in file order, so those in complete frames form a prefix. A page
        // counts as a whole: a cut anywhere inside it drops all of its blocks.
        std::size_t kept = 0;
        while (kept < layout.records.size() && layout.records[kept].location.frameOffset < frameStart)
            ++kept;
        ASSERT_EQ(file.blocks.size(), kept);
        for (std::size_t i = 0; i < kept; ++i)
            expectSameBits(*file.blocks[i], *whole.blocks[i]);
    }
}

// Deterministic byte mutations of a recording.
class Mutator {
public:
    // All choices come from this one generator, so a mutant depends on the seed and on every draw
    // made before it. Adding or removing a draw changes all mutants that follow.
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    mra::Bytes mutate(const mra::Bytes& original)
    {
        mra::Bytes bytes = original;
        const int steps = 1 + below(3);
        for (int s = 0; s < steps; ++s)
            mutateOnce(bytes);
        // Half of the mutants keep their stale checksums and so exercise the checksum test itself;
        // the others get past it.
        if (below(2) == 0)
            resealFrames(bytes);
        return bytes;
    }

    // `n` must be greater than zero, since it is the divisor.
    std::uint64_t below(std::uint64_t n) { return random_() % n; }

private:
    void mutateOnce(mra::Bytes& bytes)
    {
        // Earlier erasures can leave nothing, and below() cannot take a size of zero.
        if (bytes.empty())
            return;
        const std::uint64_t at = below(bytes.size());
        switch (below(6)) {
        case 0:
            bytes[at] ^= static_cast<std::uint8_t>(1U << below(8));
            break;
        case 1:
            // The bound is drawn again on each pass, so the run is one to four bytes long and the
            // number of draws varies with it.
            for (std::uint64_t i = at; i < std::min<std::uint64_t>(bytes.size(), at + 1 + below(4)); ++i)
                bytes[i] = static_cast<std::uint8_t>(random_());
            break;
        case 2: {
            mra::Bytes run(1 + below(8));
            for (auto& b : run)
                b = static_cast<std::uint8_t>(random_());
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        case 3:
            // Removes one to eight bytes, clamped to the end of the file. Like the insertion
            // above, it shifts all later frames away from the offsets recorded for them.
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() +
                            static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(bytes.size(), at + 1 + below(8))));
            break;
        // Covers two of the six outcomes, which makes field-like values twice as likely as each
        // other kind of mutation.
        default:
            putInteresting(bytes, at);
            break;
        }
    }

    // Length, count and offset fields are where a reader trusts the file most.
    void putInteresting(mra::Bytes& bytes, std::uint64_t at)
    {
        static constexpr std::uint64_t kValues[] = {0,
                                                    1,
                                                    0xFF,
                                                    0xFFFF,
                                                    0x10000,
                                                    0x40000,
                                                    0x40001,
                                                    0x400000,
                                                    0x400001,
                                                    0x7FFFFFFF,
                                                    0xFFFFFFFF,
                                                    0x1000000,
                                                    0x1000001,
                                                    150'000,
                                                    150'001,
                                                    0xFFFFFFFFFFFFFFFF,
                                                    0x8000000000000000};
        const std::uint64_t value = kValues[below(std::size(kValues))];
        // Four bytes are chosen half the time, two and eight a quarter each. Narrow widths keep
        // only the low bytes: 0x40001 written in two bytes becomes 1.
        const unsigned width = below(2) == 0 ? 4 : below(2) == 0 ? 2 : 8;
        for (unsigned i = 0; i < width && at + i < bytes.size(); ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // Rewrites the checksum of every outer frame that still fits, so the
    // decoders behind the checksum see the mutation.
    static void resealFrames(mra::Bytes& bytes)
    {
        // Starts behind the eight-byte signature. The condition guarantees a readable header
        // before the length is fetched.
        for (std::uint64_t offset = 8; offset + 5 <= bytes.size();) {
            const std::uint64_t length = frameLength(bytes, offset);
            // The walk follows the mutated lengths, so it stops at the first one that is too large
            // or runs past the end. Frames behind that point keep the checksums they had.
            if (length > mra::kMaxFramePayload || offset + length + mra::kFrameOverhead > bytes.size())
                return;
            // The checksum covers the type and length bytes as well as the payload, hence 5 +
            // length.
            const std::uint32_t crc = crc32(mra::ByteSpan(bytes).subspan(offset, 5 + length));
            for (unsigned i = 0; i < 4; ++i)
                bytes[offset + 5 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
            offset += length + mra::kFrameOverhead;
        }
    }

    std::mt19937_64 random_;
};

// Replaces the tail-index content with a mutated one, compressed again and
// resealed, so the index decoder and the archive's index loading see it.
mra::Bytes mutateTailIndex(const mra::Bytes& original, std::uint64_t tailOffset, Mutator& mutator)
{
    const std::uint64_t length = frameLength(original, tailOffset);
    mra::Bytes content;
    const auto payload = mra::ByteSpan(original).subspan(tailOffset + 5, length);
    // Relies on the payload being an intact compressed frame that states its content size, so this
    // must be given an unmutated recording and the exact offset of its tail index.
    content.resize(ZSTD_getFrameContentSize(payload.data(), payload.size()));
    ZSTD_decompress(content.data(), content.size(), payload.data(), payload.size());
    const int steps = 1 + static_cast<int>(mutator.below(3));
    for (int s = 0; s < steps && !content.empty(); ++s) {
        const std::uint64_t at = mutator.below(content.size());
        // A quarter of the writes use all ones to provoke overflow; the rest stay below 1048576,
        // where values look more plausible as counts or offsets.
        const std::uint64_t value = mutator.below(4) == 0 ? 0xFFFFFFFFFFFFFFFF : mutator.below(1ULL << 20);
        const unsigned width = 1 + static_cast<unsigned>(mutator.below(8));
        for (unsigned i = 0; i < width && at + i < content.size(); ++i)
            content[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    const auto compressed = mra::compress(content);
    std::ostringstream frame;
    mra::writeFrame(frame, mra::FrameType::kTailIndex, *compressed);
    const std::string framed = frame.str();
    mra::Bytes bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(tailOffset));
    bytes.insert(bytes.end(), framed.begin(), framed.end());
    // Resumes after the old frame: its length plus five header and four checksum bytes. The new
    // frame may differ in size, so what follows can move although its bytes stay the same.
    bytes.insert(bytes.end(), original.begin() + static_cast<std::ptrdiff_t>(tailOffset + length + 9), original.end());
    return bytes;
}

// Runs `f`; a failure must be a standard exception with a text.
template <typename F> void expectCleanFailure(const char* what, F&& f)
{
    // Returning normally is accepted too, since a mutation may be harmless or go unnoticed.
    try {
        f();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()), "") << what;
    } catch (...) {
        ADD_FAILURE() << what << " threw a non-standard exception";
    }
}

void readEverything(const std::filesystem::path& path)
{
    // Held in an optional so that a constructor that throws leaves it empty and ends the checks
    // here.
    std::optional<RecordingReader> reader;
    expectCleanFailure("constructor", [&] { reader.emplace(path); });
    if (!reader)
        return;
    std::vector<RecordingLocation> locations;
    expectCleanFailure("scan", [&] {
        const RecordingFile file = reader->scan(
            [&](const std::string&, RecordingLocation location, SampleBlockPtr block) {
                // The assertion leaves only this callback; the scan itself goes on.
                ASSERT_TRUE(block);
                locations.push_back(location);
            },
            std::numeric_limits<std::uint64_t>::max());
        if (!file.complete) {
            EXPECT_NE(file.error, "");
        }
    });
    std::optional<RecordingTailIndex> index;
    // Stricter than the other calls: a damaged index has to come back as an empty optional, not as
    // an exception.
    EXPECT_NO_THROW(index = reader->readTailIndex());
    if (index)
        for (const auto& e : index->entries)
            locations.push_back(e.location);
    // Reads back locations from both the scan and the index. Those from a mutated index may point
    // anywhere, so each read must either return a block or throw. Locations gathered before a scan
    // failed are tried as well.
    for (const auto& location : locations)
        expectCleanFailure("readBlock", [&] { EXPECT_TRUE(reader->readBlock(location)); });
    expectCleanFailure("canLoadIntoMemory", [&] { reader->canLoadIntoMemory(33'554'432); });
    expectCleanFailure("readRecording", [&] { readRecording(path); });
}

void queryArchive(const std::filesystem::path& path)
{
    std::unique_ptr<desktop::ReplayArchive> archive;
    expectCleanFailure(
        "archive", [&] { archive = std::make_unique<desktop::ReplayArchive>(path, &testing::decodeReplayMetadata); });
    if (!archive)
        return;
    for (const auto& id : kChannels) {
        expectCleanFailure("summary", [&] { archive->summary(id); });
        // The wide range spans far more than the recording on both sides, while the next one
        // covers about ten samples at 100 per second, so both coarse and fine requests are made.
        expectCleanFailure("envelope", [&] { archive->envelope(id, -1e9, 1e9); });
        expectCleanFailure("fine envelope", [&] { archive->envelope(id, 0.1, 0.2); });
        expectCleanFailure("sample", [&] { archive->sample(id, 0.25); });
        expectCleanFailure("statistics", [&] { archive->statistics(id, -1e9, 1e9); });
        // Asks for a time far beyond the last sample.
        expectCleanFailure("spectrum", [&] { archive->spectrumAt(id, 1e9, SpectrumResolution::fastResponse); });
    }
    expectCleanFailure("visit", [&] { archive->visit([](const SampleBlockPtr&) {}); });
}

std::uint64_t mutantCount()
{
    // The environment variable allows longer or shorter runs. Text that does not start with a
    // number parses as 0, and the test then checks only its base recordings.
    if (const char* text = std::getenv("MIRAST_FUZZ_MUTANTS"))
        return std::strtoull(text, nullptr, 10);
    return 3000;
}

// `count` and `area` are written independently, so the caller must keep them consistent. With a
// one-letter id the record takes 57 bytes plus the area.
mra::Bytes recordOf(const std::string& id, std::uint8_t sampleType, std::uint32_t count, const mra::Bytes& area)
{
    mra::Bytes record;
    mra::putLe(record, id.size(), 2);
    record.insert(record.end(), id.begin(), id.end());
    for (std::uint64_t field : {0ULL, 100ULL, 1ULL})
        mra::putLe(record, field, 8);
    mra::putLe(record, 0, 4);
    mra::putLe(record, sampleType, 1);
    mra::putLe(record, count, 4);
    record.insert(record.end(), area.begin(), area.end());
    record.resize(record.size() + 21); // no timing fields
    return record;
}

// A version 4 recording with a raw block frame and bit-packed int32 and double
// blocks, whose group decoder only this version reaches.
mra::Bytes versionFourBase()
{
    std::ostringstream out;
    out << "MRXDEV04";
    const std::string text = metadata();
    mra::writeFrame(out, mra::FrameType::kMetadata, mra::Bytes(text.begin(), text.end()));
    mra::writeFrame(out, mra::FrameType::kBlock, recordOf("a", 0, 3, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0}));
    mra::Bytes packedRaw = {4, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 8, 1, 2, 3, 4};
    mra::writeFrame(out, mra::FrameType::kPackedBlock, recordOf("c", 0, 20, packedRaw));
    mra::writeFrame(out, mra::FrameType::kPackedBlock, recordOf("b", 1, 3, {8, 0x40, 0x00, 0x40}));
    // The byte total counts each block as if stored raw, with nine bytes of frame overhead. Three
    // int32 samples give 57 + 12 + 9 = 78, twenty give 57 + 80 + 9 = 146, and three doubles give
    // 57 + 24 + 9 = 90. Changing a sample count means changing this sum.
    const mra::Bytes footer = mra::encodeFooter({3, 78 + 146 + 90, 0});
    // The version 4 footer consists of only the first 16 bytes of the encoded one.
    mra::writeFrame(out, mra::FrameType::kFooter, mra::ByteSpan(footer).first(16));
    const std::string bytes = out.str();
    return mra::Bytes(bytes.begin(), bytes.end());
}

// Base recordings: the writer's own (compressed pages) and one with plain pages,
// whose block records the mutations reach directly.
std::vector<mra::Bytes> fuzzBases(const TempDir& dir, std::vector<std::uint64_t>& tailOffsets)
{
    const auto written = dir / "written.mra";
    recordWithWriter(written, 2);
    const auto plain = dir / "plain.mra";
    testing::ReplayRecordingBuilder builder(plain, metadata(), {2, true, false});
    for (std::uint64_t k = 0; k < 3; ++k)
        for (std::size_t c = 0; c < kChannels.size(); ++c)
            builder.add(*blockOf(c, k));
    builder.finish();
    // Runs parallel to the returned list, so both must keep the same order. Zero marks the version
    // 4 recording, which has no tail index.
    tailOffsets = {decodeFile(written).tailIndexOffset, decodeFile(plain).tailIndexOffset, 0};
    const auto old = dir / "old.mra";
    writeBytes(old, versionFourBase());
    const RecordingFile file = readRecording(old);
    // Confirms that the hand-built recording reads completely; otherwise its mutants would be
    // rejected for a reason unrelated to the mutation.
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(file.blocks.size(), 3U);
    return {fileBytes(written), fileBytes(plain), fileBytes(old)};
}

TEST(RecordingReaderRobustness, MutatedRecordingsFailCleanly)
{
    TempDir dir;
    std::vector<std::uint64_t> tailOffsets;
    const auto bases = fuzzBases(dir, tailOffsets);
    // Failures inside the helpers do not stop this test by themselves, so it ends here if a base
    // recording is unusable.
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto path = dir / "mutant.mra";
    Mutator mutator(0x6D69726173742D31ULL);
    const std::uint64_t count = mutantCount();
    // Stops after the first mutant that fails, so the report concerns that one alone. The fixed
    // seed lets a later run reach it again by the same draws.
    for (std::uint64_t n = 0; n < count && !::testing::Test::HasFailure(); ++n) {
        SCOPED_TRACE("mutant " + std::to_string(n));
        // Takes the bases in turn: mutant 7 uses 7 % 3 = 1, the recording with plain pages.
        const std::size_t base = n % bases.size();
        // One mutant in eight goes through the tail index where there is one. For the version 4
        // base the first condition is false, so nothing is drawn.
        const bool tail = tailOffsets[base] != 0 && mutator.below(8) == 0;
        writeBytes(path, tail ? mutateTailIndex(bases[base], tailOffsets[base], mutator) : mutator.mutate(bases[base]));
        readEverything(path);
        queryArchive(path);
    }
}

} // namespace
} // namespace mirast
