// Blocks of two devices shifted onto one time base by a source group, recorded
// by the writer (which merges them into records) and replayed by the archive:
// the archive must find every sample at the time the group gave it, also at
// the ends of the channel and of its records.
#include "recording/recording_reader.h"
#include "recording/recording_writer.h"
#include "recording/replay_archive.h"

#include "core/source_group.h"
#include "recording_test_util.h"
#include "support/fake_data_source.h"
#include "support/metadata/replay_metadata.h"
#include "support/replay_recording.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace mirast {
namespace {

using testing::FakeDevice;
using testing::makeChannel;
using testing::makeRawBlock;
using testing::TempDir;
using testing::ThreadedFakeSource;
using namespace std::chrono_literals;

constexpr SampleRate k100{100, 1};
constexpr double kInf = std::numeric_limits<double>::infinity();

// Stream ranges of every channel: one block, a jump in the stream, then three
// contiguous blocks that the writer may merge into one record. At 100 S/s and
// a shift of 0.4 s, the mean period of such a record puts its last sample an
// ulp before the time the group gave it.
struct Span {
    std::uint64_t start;
    std::size_t count;
};
const std::vector<Span> kSpans = {{0, 50}, {100, 100}, {200, 100}, {300, 100}};
constexpr std::uint64_t kLastBeforeJump = 49;
constexpr std::uint64_t kFirstAfterJump = 100;
constexpr std::uint64_t kLast = 399;
constexpr std::uint64_t kValidSamples = 350;

// The raw code of a stream index, so that a replayed sample names its index.
std::int32_t codeOf(const std::string& id, std::uint64_t index)
{
    return static_cast<std::int32_t>(index) + (id == "a" ? 10'000 : 20'000);
}

SampleBlockPtr spanBlock(const std::string& id, Span span)
{
    RawSamples codes(span.count);
    for (std::size_t i = 0; i < span.count; ++i)
        codes[i] = codeOf(id, span.start + i);
    return makeRawBlock(id, span.start, std::move(codes), k100);
}

// Times of every sample as a set of blocks gives them, by stream index.
using Times = std::map<std::uint64_t, double>;

Times timesOf(const SampleBlocks& blocks, const std::string& id)
{
    Times times;
    for (const SampleBlockPtr& b : blocks)
        if (b->channelId == id)
            for (std::uint64_t i = 0; i < b->size(); ++i)
                times[b->startIndex + i] = b->secondsAt(i);
    return times;
}

struct Shifted {
    ChannelList channels;
    SampleBlocks blocks; // as the group hands them on
};

// Device "dev1" (channel "a") starts 0.4 s after device "dev2" (channel "c").
Shifted shiftThroughGroup()
{
    auto later = std::make_shared<FakeDevice>();
    auto earlier = std::make_shared<FakeDevice>();
    const FakeDevice::Clock::time_point t0 = FakeDevice::Clock::time_point{} + 50s;
    later->setStartTime(t0 + 400ms);
    earlier->setStartTime(t0);
    SourceGroup::Sources sources;
    sources.push_back(std::make_unique<ThreadedFakeSource>(ChannelList{makeChannel("a", "dev1", k100)}, later));
    sources.push_back(std::make_unique<ThreadedFakeSource>(ChannelList{makeChannel("c", "dev2", k100)}, earlier));
    SourceGroup group(std::move(sources), &ThreadedFakeSource::startTimeOnThisThread);
    Shifted shifted{group.channels(), {}};
    group.start();
    EXPECT_EQ(group.clockOffsets(), (std::vector<double>{0.4, 0.0}));
    for (const Span& span : kSpans) {
        later->push({spanBlock("a", span)});
        earlier->push({spanBlock("c", span)});
    }
    while (shifted.blocks.size() < 2 * kSpans.size()) {
        const SampleBlocks some = group.read();
        shifted.blocks.insert(shifted.blocks.end(), some.begin(), some.end());
    }
    group.stop();
    return shifted;
}

void record(const std::filesystem::path& path, const Shifted& shifted)
{
    // A clock that never reaches a page deadline: only the merge rules shape the records.
    RecordingWriter writer(RecordingWriter::kDefaultQueueLimitBytes,
                           [] { return std::chrono::steady_clock::time_point{}; });
    writer.start(path, testing::encodeReplayMetadata(testing::asRecordedChannels(shifted.channels)));
    for (const SampleBlockPtr& b : shifted.blocks)
        writer.enqueue(b);
    writer.finish();
    writer.wait();
    ASSERT_EQ(writer.status().state, RecordingState::kFinished) << writer.status().error;
}

// The recorded blocks again, without a tail index, so that the archive indexes
// them by scanning.
void copyWithoutTailIndex(const SampleBlocks& stored, const std::filesystem::path& to, const std::string& metadata)
{
    testing::ReplayRecordingBuilder builder(to, metadata, {4, false, true});
    for (const SampleBlockPtr& b : stored)
        builder.add(*b);
    builder.finish();
}

class ShiftedRecordingReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        shifted_ = shiftThroughGroup();
        ASSERT_EQ(shifted_.blocks.size(), 2 * kSpans.size());
        record(dir_ / "indexed.mra", shifted_);
        RecordingReader reader(dir_ / "indexed.mra");
        const RecordingFile file = reader.scan({}, std::uint64_t{1} << 32);
        ASSERT_TRUE(file.complete) << file.error;
        stored_ = file.blocks;
        copyWithoutTailIndex(stored_, dir_ / "scanned.mra", file.metadata);
    }

    TempDir dir_;
    Shifted shifted_;
    SampleBlocks stored_;
};

TEST_F(ShiftedRecordingReplay, RecordedRecordsEndAtTheTimesTheGroupGave)
{
    // Channel "c" keeps the single block and the merged three. For "a" no mean
    // period puts the last of the three on the time the group gave it, so the
    // third block starts a record of its own.
    std::map<std::string, std::size_t> records;
    for (const SampleBlockPtr& b : stored_)
        ++records[b->channelId];
    EXPECT_EQ(records, (std::map<std::string, std::size_t>{{"a", 3}, {"c", 2}}));
    for (const char* id : {"a", "c"}) {
        SCOPED_TRACE(id);
        const Times given = timesOf(shifted_.blocks, id);
        const Times kept = timesOf(stored_, id);
        ASSERT_EQ(kept.size(), kValidSamples);
        for (const std::uint64_t index : {std::uint64_t{0}, kLastBeforeJump, kFirstAfterJump, kLast}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(kept.at(index), given.at(index));
        }
        // Inside a merged record the mean period moves a sample by no more than rounding.
        for (const auto& [index, t] : kept)
            EXPECT_NEAR(t, given.at(index), 1e-12);
    }
}

TEST_F(ShiftedRecordingReplay, SampleAtTheEdgesOfTheChannelAndItsRecords)
{
    for (const char* file : {"indexed.mra", "scanned.mra"}) {
        const desktop::ReplayArchive archive(dir_ / file, &testing::decodeReplayMetadata);
        for (const std::string id : {"a", "c"}) {
            SCOPED_TRACE(std::string(file) + " " + id);
            const Times given = timesOf(shifted_.blocks, id);
            const Times kept = timesOf(stored_, id);
            const auto summary = archive.summaryCopy(id);
            ASSERT_TRUE(summary && summary->first && summary->last);
            EXPECT_EQ(summary->first->t, given.at(0));
            EXPECT_EQ(summary->last->t, given.at(kLast));

            const double jumpMiddle = (given.at(kLastBeforeJump) + given.at(kFirstAfterJump)) / 2;
            struct Case {
                const char* name;
                double t;
                std::optional<std::uint64_t> index; // the sample found; none: no sample
            };
            const std::vector<Case> cases = {
                {"first sample as the group gave it", given.at(0), 0},
                {"last sample as the group gave it", given.at(kLast), kLast},
                {"first sample of the summary", summary->first->t, 0},
                {"last sample of the summary", summary->last->t, kLast},
                {"last sample before the jump", given.at(kLastBeforeJump), kLastBeforeJump},
                {"first sample after the jump", given.at(kFirstAfterJump), kFirstAfterJump},
                {"last sample of a merged block", given.at(199), 199},
                {"first sample of a merged block", given.at(200), 200},
                {"just before the first sample", std::nextafter(given.at(0), -kInf), std::nullopt},
                {"just after the last sample", std::nextafter(given.at(kLast), kInf), std::nullopt},
                {"inside the jump", jumpMiddle, std::nullopt},
                {"just after the sample before the jump", std::nextafter(given.at(kLastBeforeJump), kInf),
                 std::nullopt},
                {"just before the sample after the jump", std::nextafter(given.at(kFirstAfterJump), -kInf),
                 std::nullopt},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const auto sample = archive.sample(id, c.t);
                ASSERT_EQ(sample.has_value(), c.index.has_value()) << "at " << c.t;
                if (!c.index)
                    continue;
                EXPECT_EQ(sample->raw, codeOf(id, *c.index));
                EXPECT_EQ(sample->t, kept.at(*c.index));
            }
        }
    }
}

TEST_F(ShiftedRecordingReplay, WindowsEndingAtTheChannelEdgesHoldTheEdgeSamples)
{
    const desktop::ReplayArchive archive(dir_ / "indexed.mra", &testing::decodeReplayMetadata);
    for (const std::string id : {"a", "c"}) {
        SCOPED_TRACE(id);
        const Times given = timesOf(shifted_.blocks, id);
        const double first = given.at(0);
        const double last = given.at(kLast);
        struct Case {
            const char* name;
            double t0;
            double t1;
            std::uint64_t count;
        };
        const std::vector<Case> cases = {
            {"the whole channel", first, last, kValidSamples},
            {"the last sample alone", last, last, 1},
            {"the first sample alone", first, first, 1},
            {"after the last sample", std::nextafter(last, kInf), last + 1.0, 0},
            {"before the first sample", first - 1.0, std::nextafter(first, -kInf), 0},
            {"the merged record", given.at(kFirstAfterJump), last, 300},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(archive.statistics(id, c.t0, c.t1).count, c.count);
        }
        const std::vector<PlotPoint> points = archive.envelope(id, first, last);
        ASSERT_EQ(points.size(), kValidSamples);
        EXPECT_EQ(points.front().t, first);
        EXPECT_EQ(points.back().t, last);
    }
}

} // namespace
} // namespace mirast
