/*
 * Checks the answers of ReplayArchive to envelope, sample, statistics, spectrum and visit requests
 * on small generated recordings. writeRuns() makes each raw code equal its stream index, so
 * expected values, times and counts follow from one another by arithmetic at the channel's rate.
 * damagePages() ruins the blocks of such a file but leaves its index, which reveals whether an
 * answer came from index summaries or from samples. The tests call it after the archive is open,
 * so the archive has loaded its index from an intact file. Several tests repeat their cases with
 * and without a tail index, because both ways of opening must give the same results.
 */
#include "recording/replay_archive.h"

#include "recording_test_util.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace mirast {
namespace {

using desktop::ReplayArchive;
using testing::channel;
using testing::errorOf;
using testing::factorScale;
using testing::rawBlock;
using testing::ReplayRecordingBuilder;
using testing::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
const auto kDecode = &testing::decodeReplayMetadata;

// A stretch of consecutive stream indices. A run that starts beyond the end of the one before it
// creates a jump in the stream, while one that starts right at that end can mark a break through
// its flags alone.
struct SampleRun {
    std::uint64_t start;
    std::uint64_t count;
    std::uint32_t flags = 0;
};

// One channel "c" whose raw code is its stream index, written as blocks of
// `perBlock` samples over the given runs of stream indices.
std::filesystem::path writeRuns(const TempDir& dir, const ChannelDescriptor& d, const std::vector<SampleRun>& runs,
                                std::uint64_t perBlock, bool tailIndex = true, const std::string& name = "r.mra")
{
    ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata({d}), {4, tailIndex, true});
    for (const SampleRun& run : runs) {
        for (std::uint64_t s = run.start; s < run.start + run.count; s += perBlock) {
            // The last block of a run is shortened to fit: a run of 20 samples with perBlock 500
            // becomes one block of 20.
            RawSamples codes(std::min(perBlock, run.start + run.count - s));
            std::iota(codes.begin(), codes.end(), static_cast<std::int32_t>(s));
            // The flags go to the first block of a run only. A run meant to be invalid as a whole
            // must therefore not exceed perBlock, as with the 500 samples flagged kInvalid in the
            // spectrum test.
            builder.add(rawBlock(d.id, s, codes, s == run.start ? run.flags : 0, d.rate));
        }
    }
    builder.finish();
    return dir / name;
}

// Overwrites everything between the metadata and the tail index, so that any
// block read fails while the index stays usable.
void damagePages(const std::filesystem::path& path)
{
    const testing::DecodedFile decoded = testing::decodeFile(path);
    mra::Bytes bytes = testing::fileBytes(path);
    // Frame 0 holds the metadata, so the second frame is where the pages begin.
    const std::uint64_t firstPage = decoded.frames.at(1).second;
    for (std::uint64_t i = firstPage; i < decoded.tailIndexOffset; ++i)
        bytes[i] = 0xEE;
    // The file keeps its length, so the offsets that an open archive took from the index still
    // point to the same places, now filled with junk.
    testing::writeBytes(path, bytes);
}

TEST(ReplayArchiveEnvelope, WideWindowsDrawEntryExtremesInAtMost399Groups)
{
    TempDir dir;
    const auto path = writeRuns(dir, channel("c"), {{0, 16'000}}, 16); // 1,000 entries, rising inside each
    // The archive is opened before the pages are ruined, so the points that follow can come from
    // nothing but the index entries.
    const ReplayArchive archive(path, kDecode);
    damagePages(path);
    struct Case {
        double t0;
        double t1;
        std::size_t points;
    };
    // Whole recording: 1,000 entries in 334 groups of 3; 300 entries (302 with
    // their neighbours) in groups of one. Each group draws its head and its maximum.
    for (const Case& c : {Case{-1, 10, 668}, Case{1600 / 4800.0, 6399 / 4800.0, 604}}) {
        SCOPED_TRACE(c.t0);
        const auto points = archive.envelope("c", c.t0, c.t1);
        // Groups of 2 would make 500, over the limit of 399, so 1,000 entries need groups of 3.
        // That gives 333 full groups and one with a single entry, and 334 groups of two points
        // make 668.
        EXPECT_EQ(points.size(), c.points);
        // Codes rise throughout, so a group's maximum is its last sample and comes after its head.
        // The times must therefore increase strictly, within a group and from one group to the
        // next.
        for (std::size_t i = 1; i < points.size(); ++i)
            EXPECT_LT(points[i - 1].t, points[i].t);
    }
}

TEST(ReplayArchiveEnvelope, NarrowWindowsAreDrawnFromSamplesUnlessTheyHoldTooManyPeriods)
{
    struct Case {
        SampleRate rate;
        std::uint64_t perBlock;
        double t0;
        double t1;
        bool fine;
    };
    // Both windows last one second and touch only a few entries, so the rate decides: 4,800 sample
    // periods are read from blocks, but 100,000 are too many and are drawn from the entries
    // instead.
    const Case cases[] = {
        {SampleRate{4800, 1}, 1600, 1.0, 2.0, true},       // 3 entries, 4,800 periods
        {SampleRate{100'000, 1}, 50'000, 1.0, 2.0, false}, // 100,000 periods
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate.numerator);
        TempDir dir;
        // Eight blocks last about 2.7 s at the lower rate and 4 s at the higher one, so there are
        // samples on both sides of the window from 1 s to 2 s.
        const auto path = writeRuns(dir, channel("c", {}, c.rate), {{0, c.perBlock * 8}}, c.perBlock);
        const ReplayArchive archive(path, kDecode);
        // Asking first on the intact file proves that the window has points, so an empty answer
        // after the damage can be put down to the failed block reads.
        const auto intact = archive.envelope("c", c.t0, c.t1);
        ASSERT_FALSE(intact.empty());
        EXPECT_LE(intact.size(), 1600u);
        EXPECT_LT(intact.front().t, c.t0);
        EXPECT_GT(intact.back().t, c.t1);
        damagePages(path);
        // Only the fine path reads blocks; on a damaged file it gives nothing.
        EXPECT_EQ(archive.envelope("c", c.t0, c.t1).empty(), c.fine);
    }
}

TEST(ReplayArchiveEnvelope, FineWindowHoldsTheNeighboursOutsideIt)
{
    TempDir dir;
    const auto path = writeRuns(dir, channel("c"), {{0, 4800 * 3}}, 1600);
    const ReplayArchive archive(path, kDecode);
    const auto points = archive.envelope("c", 1.0, 1.1);
    // The window from 1.0 s to 1.1 s holds samples 4800 to 5280, both ends included, which makes
    // 481. Samples 4799 and 5281 are added so that a line drawn through the points reaches both
    // edges.
    ASSERT_EQ(points.size(), 481u + 2);
    EXPECT_EQ(points.front().value, 4799);
    EXPECT_EQ(points[1].value, 4800);
    EXPECT_EQ(points.back().value, 4800 + 481);
}

TEST(ReplayArchiveSample, PicksTheNearestSampleButNoneAcrossABreak)
{
    struct Case {
        double t;
        std::optional<double> raw;
    };
    const double p = 1 / 4800.0;
    // A time halfway between two samples goes to the later one, so 3.5 gives 4. At 9.5 the
    // following sample is missing, and sample 9 is not used in its place. A full period before the
    // first sample or after the last one, 29, also finds nothing.
    const Case cases[] = {
        {3 / 4800.0, 3},
        {3.5 / 4800.0, 4},
        {3.4 / 4800.0, 3},
        {9.5 / 4800.0, std::nullopt},
        {15 / 4800.0, std::nullopt},
        {-p, std::nullopt},
        {30 / 4800.0, std::nullopt},
        {20 / 4800.0, 20},
    };
    for (const bool tailIndex : {true, false}) {
        TempDir dir;
        const auto path = writeRuns(dir, channel("c", factorScale(2, 1)), {{0, 10}, {20, 10}}, 10, tailIndex);
        const ReplayArchive archive(path, kDecode);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.t * 4800 << (tailIndex ? " tail" : " scan"));
            const auto s = archive.sample("c", c.t);
            ASSERT_EQ(s.has_value(), c.raw.has_value());
            if (s) {
                EXPECT_EQ(s->raw, *c.raw);
                EXPECT_EQ(s->value, 2 * *c.raw + 1);
                EXPECT_EQ(s->t, *c.raw / 4800.0);
                // Sample 20 is the first one after the jump from 9, so of the samples found here
                // it alone carries the gap mark.
                EXPECT_EQ(s->gap, *c.raw == 20);
            }
        }
        EXPECT_FALSE(archive.sample("nothing", 0).has_value());
    }
}

TEST(ReplayArchiveStatistics, MergesWholeEntriesAndReadsCutOnesWithInclusiveEnds)
{
    TempDir dir;
    const auto path = writeRuns(dir, channel("c", factorScale(1, 0)), {{0, 80}}, 10); // two pages
    const ReplayArchive archive(path, kDecode);
    // Blocks hold 10 samples, so entries 0 to 9 and 10 to 19 are merged from the index, while the
    // block from 20 to 29 is read for its first five samples. The end is inclusive, hence 25
    // samples and not 24.
    const auto s = archive.statistics("c", 0, 24 / 4800.0);
    EXPECT_EQ(s.count, 25u);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 24);
    EXPECT_DOUBLE_EQ(s.mean, 12);
    // The whole numbers 0 to n - 1 have a population variance of (n * n - 1) / 12, which is 52 for
    // n = 25. With the mean of 12 the rms is the root of 144 + 52, exactly 14.
    EXPECT_DOUBLE_EQ(s.std, std::sqrt((25.0 * 25.0 - 1) / 12));
    EXPECT_DOUBLE_EQ(s.rms, std::hypot(12, s.std));
    EXPECT_EQ(archive.statistics("c", 1, 2), WindowStatistics{});
    EXPECT_EQ(archive.statistics("none", 0, 1), WindowStatistics{});
    // Exact entries wholly inside need no block; the cut one does.
    damagePages(path);
    EXPECT_EQ(archive.statistics("c", 40 / 4800.0, 59 / 4800.0).count, 20u);
    // Samples 60 to 64 are part of a block that can no longer be read. The answer is then empty as
    // a whole, not the 20 samples that the intact entries could still supply.
    EXPECT_EQ(archive.statistics("c", 40 / 4800.0, 64 / 4800.0), WindowStatistics{});
}

TEST(ReplayArchiveSpectrum, AnalysesTheNewestContiguousValidSamples)
{
    struct Case {
        std::string name;
        std::vector<SampleRun> runs;
        double t;
        // Times of the first and last sample analysed, both included; none where no spectrum is
        // expected.
        std::optional<std::pair<double, double>> window;
    };
    // The expected windows hold 2048, 1024 or 512 samples, the largest power of two up to 2048
    // that the contiguous samples allow. In the first case 0.1 s is sample 480, too early for 2048
    // samples, so the end moves on to sample 2047. With a break after sample 1499 the end stops
    // there, and 1,500 samples give 1024, from 476 to 1499.
    const std::vector<Case> cases = {
        {"window end moves after the start", {{0, 14'400}}, 0.1, std::make_pair(0.0, 2047 / 4800.0)},
        {"stream jump leaves 1,500",
         {{0, 1000}, {2000, 1500}},
         3499 / 4800.0,
         std::make_pair(2476 / 4800.0, 3499 / 4800.0)},
        {"lost samples flagged before a block",
         {{0, 1000}, {1000, 1500, BlockFlag::kGapBefore}},
         2499 / 4800.0,
         std::make_pair(1476 / 4800.0, 2499 / 4800.0)},
        {"only 20 samples", {{0, 1000}, {2000, 20}}, 2019 / 4800.0, std::nullopt},
        {"outside the recording", {{0, 14'400}}, 4.0, std::nullopt},
        // A break soon after the start stops the moved window end before it.
        {"stream jump soon after the start",
         {{0, 1500}, {3000, 5000}},
         0.1,
         std::make_pair(476 / 4800.0, 1499 / 4800.0)},
        {"lost samples flagged soon after the start",
         {{0, 1000}, {1000, 5000, BlockFlag::kGapBefore}},
         0.05,
         std::make_pair(488 / 4800.0, 999 / 4800.0)},
        {"invalid block soon after the start",
         {{0, 1500}, {1500, 500, BlockFlag::kInvalid}, {2000, 5000}},
         0.1,
         std::make_pair(476 / 4800.0, 1499 / 4800.0)},
    };
    for (const Case& c : cases) {
        for (const bool tailIndex : {true, false}) {
            SCOPED_TRACE(c.name + (tailIndex ? " tail" : " scan"));
            TempDir dir;
            const auto path = writeRuns(dir, channel("c"), c.runs, 500, tailIndex);
            const ReplayArchive archive(path, kDecode);
            const auto s = archive.spectrumAt("c", c.t, SpectrumResolution::fastResponse);
            EXPECT_EQ(s.window, c.window);
            ASSERT_EQ(s.spectrum != nullptr, c.window.has_value());
            if (s.spectrum) {
                // Both ends belong to the window, hence the added one: 2476 to 3499 is 1,024
                // samples. Rounding removes the small error left by dividing the indices by 4800.
                EXPECT_EQ(s.spectrum->windowSamples,
                          static_cast<std::uint64_t>(std::llround((c.window->second - c.window->first) * 4800.0)) + 1);
            }
        }
    }
}

// Recorded blocks usually hold thousands of samples. The block that holds the
// window end also holds samples after it, which must not count towards the
// samples wanted before the end.
TEST(ReplayArchiveSpectrum, ABlockLargerThanTheWindowDoesNotCutTheSamplesBeforeIt)
{
    struct Case {
        const char* name;
        std::uint64_t end; // stream index of the window end
    };
    // With the end at 5010, the block starting at 5000 supplies just 11 samples, and the other
    // 2,037 must come from the block before it, from 2963 on. Counting that block's full 5,000
    // samples would stop the search too early.
    const Case cases[] = {{"at a block start", 5000},
                          {"10 samples into a block", 5010},
                          {"32 samples into a block", 5031},
                          {"512 samples into a block", 5511},
                          {"in the last block", 15'000}};
    for (const bool tailIndex : {true, false}) {
        TempDir dir;
        const auto path = writeRuns(dir, channel("c"), {{0, 20'000}}, 5000, tailIndex);
        const ReplayArchive archive(path, kDecode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (tailIndex ? " tail" : " scan"));
            const auto s = archive.spectrumAt("c", c.end / 4800.0, SpectrumResolution::fastResponse);
            ASSERT_NE(s.spectrum, nullptr);
            EXPECT_EQ(s.spectrum->windowSamples, 2048u);
            EXPECT_EQ(s.window, std::make_pair((c.end - 2047) / 4800.0, c.end / 4800.0));
        }
    }
}

TEST(ReplayArchiveVisit, RefusesARecordingThatChangedAfterOpening)
{
    TempDir dir;
    const auto path = writeRuns(dir, channel("c"), {{0, 100}}, 10, false);
    ReplayArchive archive(path, kDecode);
    std::size_t blocks = 0;
    archive.visit([&](const SampleBlockPtr&) { ++blocks; });
    EXPECT_EQ(blocks, 10u);

    const auto other = writeRuns(dir, channel("d"), {{0, 30}}, 10, false, "other.mra");
    std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> seen;
    // The change is noticed only after the blocks have been handed out: the three blocks of
    // channel d reach the callback before the exception does. A caller must therefore not rely on
    // what it has received until visit() returns normally.
    EXPECT_EQ(errorOf([&] { archive.visit([&](const SampleBlockPtr& b) { seen.push_back(b->channelId); }); }),
              "Recording changed after opening");
    EXPECT_EQ(seen, std::vector<std::string>(3, "d"));
}

} // namespace
} // namespace mirast
