/*
 * Tests that a replay archive answers queries about a recording the same way however its index
 * came about: read from the tail of the file, built by a scan, or built in part by a loader that
 * reports through a notify callback. MixedRecording generates sample blocks, feeds them to a
 * BruteSeries that serves as the reference, and writes the same blocks to the files under test.
 * Loader tests declare a LoadWaiter before the archive, because the callback points into it, and
 * may inject a clock so that batches end at known blocks. Further tests cover cancelled loads,
 * late failures, refused recordings and breaks in the line.
 */
#include "recording/replay_archive.h"

#include "recording_test_util.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace mirast {
namespace {

using desktop::ReplayArchive;
using desktop::ReplaySample;
using testing::BrutePoint;
using testing::BruteSeries;
using testing::channel;
using testing::companionOf;
using testing::errorOf;
using testing::factorScale;
using testing::rawBlock;
using testing::ReplayRecordingBuilder;
using testing::tableScale;
using testing::TempDir;
using testing::valueBlock;

// A statistics window from -kInf to kInf takes in the whole recording, so a test need not know
// where it begins or ends. Some tests also plant kInf as a bad sample.
constexpr double kInf = std::numeric_limits<double>::infinity();
const auto kDecode = &testing::decodeReplayMetadata;

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ, while two NaNs of the same
// pattern count as equal, which == never reports.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expectSamePoint(const PlotPoint& a, const PlotPoint& b)
{
    EXPECT_EQ(bits(a.t), bits(b.t));
    EXPECT_EQ(bits(a.value), bits(b.value));
    EXPECT_EQ(a.gap, b.gap);
    EXPECT_EQ(a.flag, b.flag);
}

// The tolerance is relative above 1 and absolute below it: 1e-3 for an expected 1,000,000, but
// 1e-9 for an expected 0.001, so tiny results are not held to a tiny fraction of themselves.
void expectNear(double a, double b) { EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::abs(b))); }

// The extremes must match bit for bit, because each is one sample's value. Mean, std and rms are
// accumulated, and adding the same samples in another grouping may round differently, so they get
// a tolerance.
void expectSameStatistics(const WindowStatistics& a, const WindowStatistics& b)
{
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(bits(a.min), bits(b.min));
    EXPECT_EQ(bits(a.max), bits(b.max));
    EXPECT_EQ(a.flags, b.flags);
    expectNear(a.mean, b.mean);
    expectNear(a.std, b.std);
    expectNear(a.rms, b.rms);
}

// A recording that exercises every way of indexing a block: a raw channel whose
// companion is rebuilt (with one clipped code), a voltage-input channel with its
// companion recorded right after it, a falling table scale, a calculated channel
// with an invalid stretch and an anchored channel with jumps and lost samples.
struct MixedRecording {
    // The positions matter: build() and add() fetch descriptors by index, 0 and 1 for channel a
    // and its companion, 2 and 3 for channel b and its companion, and a later test takes 4 for the
    // falling table. A channel inserted earlier shifts them.
    ChannelList channels;
    std::vector<SampleBlock> blocks;
    BruteSeries brute{{}};
    std::vector<std::string> ids;

    MixedRecording()
    {
        ChannelDescriptor a = channel("tqx500/a/ch1", factorScale(0.5, 3.0));
        a.bridgeLimitMvPerV = 3.0; // codes beyond 805,306 lie outside the input range
        ChannelDescriptor b = channel("tqx500/b/ch1", tableScale({{-1000, -10}, {0, 0}, {1000, 25}}, true));
        ChannelDescriptor c = channel("tqx500/c/ch1", tableScale({{-1e6, 2}, {0, 1}, {1e6, 0}}));
        ChannelDescriptor x = channel("math/x", factorScale(1, 0));
        x.calculated = true;
        ChannelDescriptor e = channel("tqx500/e/ch1", {}, SampleRate{1000, 1});
        channels = {a, companionOf("tqx500/a/ch1"), b, companionOf("tqx500/b/ch1"), c, x, e};
        ids = {"tqx500/a/ch1", "tqx500/a/ch1/voltage", "tqx500/b/ch1", "tqx500/b/ch1/voltage", "tqx500/c/ch1", "math/x", "tqx500/e/ch1"};
        // The series made by the member initializer has no channels. It must be replaced before
        // build() runs, since build() feeds it through add().
        brute = BruteSeries(channels);
        build();
    }

    void build()
    {
        // The fixed seed makes each run produce the same samples. All channels draw from this one
        // generator, so an extra draw anywhere changes the samples that come after it.
        testing::Lcg lcg(7);
        const auto codes = [&](std::size_t n, double amplitude) {
            RawSamples r(n);
            for (auto& v : r)
                v = static_cast<std::int32_t>(std::lround((lcg.next() - 0.5) * 2 * amplitude));
            return r;
        };
        std::uint64_t eStart = 0;
        for (std::uint64_t k = 0; k < 24; ++k) {
            const std::uint64_t start = k * 480;
            // Steps 0, 5, 10, 15 and 20 swing far past the input range of 805,306 and the others
            // stay below it. Step 7 is one of the quiet ones, so its clipped code is the only code
            // out of range in that block.
            RawSamples ra = codes(480, k % 5 == 0 ? 9'000'000 : 300'000);
            if (k == 7)
                ra[13] = 8'388'607; // clipped: the rebuild has no voltage there
            add(rawBlock("tqx500/a/ch1", start, ra, k == 3 ? BlockFlag::kOutsideRange : 0));

            SampleBlock rb = rawBlock("tqx500/b/ch1", start, codes(480, k % 4 == 0 ? 10'000'000 : 6'000'000));
            SampleBlockPtr vb = reconstructElectricalVoltage(rb, channels[2], channels[3]);
            // The reference receives the voltage together with the raw block it belongs to. The
            // voltage block is then added in its own right, so it lands in the file directly
            // behind its raw block.
            add(rb, vb.get());
            add(*vb);

            add(rawBlock("tqx500/c/ch1", start, codes(480, 1'500'000), k == 5 ? BlockFlag::kOutsideRange : 0));

            ValueSamples vx(480);
            for (auto& v : vx)
                v = (lcg.next() - 0.5) * 40.0;
            std::uint32_t xFlags = 0;
            if (k == 9 || k == 10) {
                // Two stretches become invalid: samples 100 to 479 of step 9 and 100 to 199 of
                // step 10. In recording indices these are 4420 to 4799 and 4900 to 4999, so the
                // first runs up to a block edge and the next block opens right after a break.
                for (std::size_t i = 100; i < (k == 9 ? 480u : 200u); ++i)
                    vx[i] = NAN;
                xFlags = BlockFlag::kInvalidComputed;
            }
            add(valueBlock("math/x", start, vx, xFlags));

            // The jump leaves 1000 samples out: six blocks of 100 end at index 600, and step 6
            // starts at 1600 instead. Step 12 continues without a jump in the index and marks its
            // break by the flag alone.
            eStart += k == 6 ? 1000 : 0;
            SampleBlock be =
                rawBlock("tqx500/e/ch1", eStart, codes(100, 50'000), k == 12 ? BlockFlag::kGapBefore : 0, SampleRate{1000, 1});
            // The anchor follows the start index at 1000 samples per second from an offset of 2 s,
            // so the block starting at 1600 is anchored at 3.6 s and the lost samples show up as
            // lost time.
            be.timeAnchor = 2.0 + static_cast<double>(eStart) / 1000.0;
            be.samplePeriod = 0.001;
            add(be);
            eStart += 100;
        }
    }

    // Only what reaches `blocks` is written to the file. For channel a the rebuilt voltage goes to
    // the reference alone, so an archive has to rebuild it by itself to agree. Channel b passes
    // its voltage in, as that one is recorded.
    void add(const SampleBlock& b, const SampleBlock* voltage = nullptr)
    {
        blocks.push_back(b);
        if (b.channelId == "tqx500/a/ch1") {
            brute.add(b, nullptr);
            if (SampleBlockPtr rebuilt = reconstructElectricalVoltage(b, channels[0], channels[1]))
                brute.add(*rebuilt, nullptr);
            return;
        }
        brute.add(b, voltage);
    }

    std::filesystem::path write(const TempDir& dir, const std::string& name, bool tailIndex) const
    {
        // The metadata and the blocks are the same for both kinds of file; tailIndex decides
        // whether an index is written as well. This lets a test put down any difference in the
        // answers to the way of indexing.
        ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata(channels), {4, tailIndex, true});
        for (const SampleBlock& b : blocks)
            builder.add(b);
        builder.finish();
        return dir / name;
    }
};

// A clock that moves by a fixed step every time it is read.
struct SteppingClock {
    std::chrono::milliseconds step;
    // The time is shared because the clock is handed on as a copyable function: copies of it
    // advance one common time instead of each starting again.
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    ReplayArchive::Clock function() const
    {
        // The step is added before the value is returned, so with 61 ms the first reading is 61 ms
        // and the second 122 ms. A step of zero gives a clock that stands still.
        return [step = step, now = now] { return *now += step; };
    }
};

// Batches end by their block count alone.
ReplayArchive::Clock frozenClock() { return SteppingClock{std::chrono::milliseconds(0)}.function(); }

// Blocks until the loader of `archive` has ended, woken by its notify calls.
class LoadWaiter {
public:
    // The callback keeps a pointer to this waiter, so the waiter must outlive the archive. The
    // tests declare it first, which destroys it last.
    ReplayArchive::Notify notify()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++calls_;
            woken_.notify_all();
        };
    }
    void wait(const ReplayArchive& archive)
    {
        {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping, so a load that ended earlier, even one that
            // sent no notify, returns at once. A notify has to take the same mutex, so it cannot
            // slip in between the test and the sleep.
            woken_.wait(lock, [&] { return !archive.loadProgress().loading; });
        }
        // The loader clears the loading flag before its last notify: joining
        // it (the load is over, so nothing is cancelled) lets the count of
        // notifies be read complete.
        archive.cancelLoading();
    }
    int calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int calls_ = 0;
};

class ReplayArchiveMixed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both files come from one recording object, whose brute series then holds the expected
        // answers for either of them.
        recording_ = std::make_unique<MixedRecording>();
        tailPath_ = recording_->write(dir_, "tail.mra", true);
        scanPath_ = recording_->write(dir_, "scan.mra", false);
    }

    TempDir dir_;
    std::unique_ptr<MixedRecording> recording_;
    std::filesystem::path tailPath_;
    std::filesystem::path scanPath_;
};

TEST_F(ReplayArchiveMixed, TailIndexScanAndLoaderGiveTheSameAnswersAsTheSamples)
{
    const ReplayArchive tail(tailPath_, kDecode);
    const ReplayArchive scan(scanPath_, kDecode);
    LoadWaiter waiter;
    // This archive opens the file without a tail index and is given a notify callback. Waiting for
    // the load to end before the first query makes the comparison independent of how fast the
    // loader runs.
    const ReplayArchive loaded(scanPath_, kDecode, waiter.notify());
    waiter.wait(loaded);
    BruteSeries& brute = recording_->brute;

    for (const std::string& id : recording_->ids) {
        SCOPED_TRACE(id);
        const auto& points = brute.points(id);
        ASSERT_FALSE(points.empty());
        const double begin = points.front().t;
        const double end = points.back().t;
        // The archives are first held against each other bit for bit. The checks of the summary
        // against the samples further down can then use the tail archive alone and still speak for
        // all three.
        for (const ReplayArchive* other : {&scan, &loaded}) {
            const auto a = tail.summaryCopy(id);
            const auto b = other->summaryCopy(id);
            ASSERT_TRUE(a && b);
            expectSamePoint(*a->first, *b->first);
            expectSamePoint(*a->last, *b->last);
            EXPECT_EQ(bits(a->min), bits(b->min));
            EXPECT_EQ(bits(a->max), bits(b->max));
            EXPECT_EQ(a->flags, b->flags);
            // One second of margin on either side makes the window cover the whole channel, its
            // first and last sample included.
            const auto wa = tail.envelope(id, begin - 1, end + 1);
            const auto wb = other->envelope(id, begin - 1, end + 1);
            ASSERT_EQ(wa.size(), wb.size());
            for (std::size_t i = 0; i < wa.size(); ++i)
                expectSamePoint(wa[i], wb[i]);
            expectSameStatistics(tail.statistics(id, -kInf, kInf), other->statistics(id, -kInf, kInf));
        }
        double lo = kInf;
        double hi = -kInf;
        std::uint8_t flags = 0;
        for (const BrutePoint& p : points) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
            flags |= p.flag ? 1 : 0;
        }
        const auto summary = tail.summaryCopy(id);
        EXPECT_EQ(summary->min, lo);
        EXPECT_EQ(summary->max, hi);
        EXPECT_EQ(summary->flags, flags);
        EXPECT_EQ(summary->first->t, points.front().t);
        EXPECT_EQ(summary->last->t, points.back().t);

        const double span = end - begin;
        // The windows are 9 % of the span wide and start at varied places within blocks. The last
        // one runs from 99 % to 108 %, so it also covers a window that reaches past the end of the
        // recording.
        for (const double f : {0.0, 0.13, 0.37, 0.5, 0.71, 0.99}) {
            const double t0 = begin + f * span;
            const double t1 = t0 + span * 0.09;
            SCOPED_TRACE(t0);
            const auto expected = brute.statistics(id, t0, t1);
            for (const ReplayArchive* archive : {&tail, &scan, &loaded})
                expectSameStatistics(archive->statistics(id, t0, t1), expected);
            expectSameStatistics(tail.statistics(id, -kInf, kInf), brute.statistics(id, -kInf, kInf));

            // The window is narrow enough for the envelope to return the samples themselves: 1 %
            // of 11,520 samples is about 115 points. Their number and values can therefore be
            // compared one to one with the reference.
            const double tn = t0 + span * 0.01;
            const auto window = brute.window(id, t0, tn);
            for (const ReplayArchive* archive : {&tail, &scan, &loaded}) {
                const auto env = archive->envelope(id, t0, tn);
                ASSERT_EQ(env.size(), window.size());
                for (std::size_t i = 0; i < env.size(); ++i)
                    expectSamePoint(env[i], {window[i].t, window[i].value, window[i].gap, window[i].flag});
            }
            // The times cover a window start, the midpoint between two neighbouring points, where
            // the choice of sample is tightest, and a small offset: 0.31 ms is about 1.5 sample
            // periods at 4800 samples per second.
            for (const double t : {t0, (points[7].t + points[8].t) / 2, t0 + 0.00031}) {
                const auto expectedSample = brute.sample(id, t);
                for (const ReplayArchive* archive : {&tail, &scan, &loaded}) {
                    const auto s = archive->sample(id, t);
                    ASSERT_EQ(s.has_value(), expectedSample.has_value()) << t;
                    if (s) {
                        EXPECT_EQ(s->t, expectedSample->t);
                        EXPECT_EQ(s->value, expectedSample->value);
                        EXPECT_EQ(s->raw, expectedSample->raw);
                        EXPECT_EQ(s->gap, expectedSample->gap);
                        EXPECT_EQ(s->flag, expectedSample->flag);
                    }
                }
            }
            // The spectra are compared between two archives only, with exact equality of the
            // amplitudes. Either both archives have a spectrum at this time or neither has.
            const auto sa = tail.spectrumAt(id, t1, SpectrumResolution::fastResponse);
            const auto sb = scan.spectrumAt(id, t1, SpectrumResolution::fastResponse);
            ASSERT_EQ(sa.spectrum != nullptr, sb.spectrum != nullptr);
            if (sa.spectrum) {
                EXPECT_EQ(sa.window, sb.window);
                EXPECT_EQ(sa.spectrum->amplitudes, sb.spectrum->amplitudes);
            }
        }
    }
}

// The assertion comes first because the points are dereferenced below it. A failed ASSERT leaves
// only this helper, not the test that called it.
void expectSameSummary(const desktop::ReplaySummary& a, const desktop::ReplaySummary& b)
{
    ASSERT_TRUE(a.first && a.last && b.first && b.last);
    expectSamePoint(*a.first, *b.first);
    expectSamePoint(*a.last, *b.last);
    EXPECT_EQ(bits(a.min), bits(b.min));
    EXPECT_EQ(bits(a.max), bits(b.max));
    EXPECT_EQ(a.flags, b.flags);
}

// An index whose every entry stands for its block leaves the entries to the
// first query: the summaries before it, and every answer after it, are those
// of a scan, and the first query changes no summary.
TEST(ReplayArchiveTail, EntriesLeftToTheFirstQueryAnswerAsAScan)
{
    const MixedRecording mixed;
    TempDir dir;
    const std::vector<std::string> ids{"tqx500/c/ch1", "tqx500/e/ch1"};
    const auto write = [&](const std::string& name, bool tailIndex) {
        ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata(mixed.channels),
                                       {4, tailIndex, true});
        for (const SampleBlock& b : mixed.blocks) {
            // Only the falling table channel and the anchored channel are kept. Neither has a
            // companion or invalid samples, while the table and the time jumps still have to come
            // out right.
            if (std::find(ids.begin(), ids.end(), b.channelId) != ids.end())
                builder.add(b);
        }
        builder.finish();
        return dir / name;
    };
    const ReplayArchive tail(write("tail.mra", true), kDecode);
    const ReplayArchive scan(write("scan.mra", false), kDecode);
    // The summaries are saved before any envelope or statistics query, so that the check at the
    // end of the loop can tell whether querying altered them.
    std::vector<desktop::ReplaySummary> before;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const auto a = tail.summaryCopy(id);
        const auto b = scan.summaryCopy(id);
        ASSERT_TRUE(a && b);
        expectSameSummary(*a, *b);
        before.push_back(*a);
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string& id = ids[k];
        SCOPED_TRACE(id);
        const double begin = before[k].first->t;
        const double end = before[k].last->t;
        // Two windows are asked for: the whole channel with a margin, and a slice of 1 % that
        // starts 30 % into the recording.
        for (const auto& [t0, t1] : {std::pair{begin - 1, end + 1}, std::pair{begin + 0.3 * (end - begin), begin + 0.31 * (end - begin)}}) {
            const auto wa = tail.envelope(id, t0, t1);
            const auto wb = scan.envelope(id, t0, t1);
            ASSERT_EQ(wa.size(), wb.size());
            for (std::size_t i = 0; i < wa.size(); ++i)
                expectSamePoint(wa[i], wb[i]);
            expectSameStatistics(tail.statistics(id, t0, t1), scan.statistics(id, t0, t1));
        }
        expectSameSummary(*tail.summaryCopy(id), before[k]);
    }
}

TEST_F(ReplayArchiveMixed, TailIndexLoadNeedsNoLoaderAndNoNotify)
{
    int calls = 0;
    // A plain int is enough as a counter, as the test expects that no loader runs and that the
    // callback is never called.
    const ReplayArchive archive(tailPath_, kDecode, [&calls] { ++calls; });
    const auto progress = archive.loadProgress();
    EXPECT_FALSE(progress.loading);
    EXPECT_FALSE(progress.cancelled);
    // Both sizes stay 0 because they describe the work of a loader, and none was started; they say
    // nothing about the size of the file.
    EXPECT_EQ(progress.bytesRead, 0u);
    EXPECT_EQ(progress.fileSize, 0u);
    EXPECT_EQ(progress.error, "");
    EXPECT_EQ(calls, 0);
    // This voltage was never recorded, so having a summary for it shows that the companion of
    // channel a is rebuilt with a tail index too.
    EXPECT_TRUE(archive.summaryCopy("tqx500/a/ch1/voltage").has_value());
}

TEST_F(ReplayArchiveMixed, FallingTableMapsTheRawMaximumToTheMinimum)
{
    const ReplayArchive archive(tailPath_, kDecode);
    // Starting from the smallest 32-bit value lets the first code seen replace it, whatever its
    // sign.
    RawSamples::value_type rawMax = std::numeric_limits<std::int32_t>::min();
    for (const SampleBlock& b : recording_->blocks)
        if (b.channelId == "tqx500/c/ch1")
            for (auto code : b.raw())
                rawMax = std::max(rawMax, code);
    // The table gives 2 at code -1,000,000 and 0 at 1,000,000, so the largest code yields the
    // smallest value. An index that scaled the raw extremes without swapping them would report the
    // two the wrong way round.
    EXPECT_EQ(archive.summaryCopy("tqx500/c/ch1")->min, scaledValue(rawMax, recording_->channels[4].scale));
}

TEST_F(ReplayArchiveMixed, SummaryIsEmptyForAnUnknownChannel)
{
    const ReplayArchive archive(tailPath_, kDecode);
    EXPECT_FALSE(archive.summaryCopy("tqx500/z/ch1").has_value());
    EXPECT_FALSE(archive.summary("tqx500/z/ch1").has_value());
    EXPECT_EQ(archive.summary("tqx500/a/ch1")->max, archive.summaryCopy("tqx500/a/ch1")->max);
}

// Each step records blocks for a, b, the voltage of b, c, math/x and e, and the visit adds the
// voltage rebuilt for a directly behind its raw block. That makes 7 blocks per step and 168 in
// all, one per step with a companion attached.
TEST_F(ReplayArchiveMixed, RescanHandsEveryBlockWithCompanionsAndRebuilds)
{
    ReplayArchive archive(scanPath_, kDecode);
    std::vector<std::string> seen;
    std::size_t withCompanion = 0;
    archive.visit([&](const SampleBlockPtr& b) {
        seen.push_back(b->channelId);
        withCompanion += b->companion ? 1 : 0;
    });
    // 5 recorded blocks per step plus the rebuilt dev/a companion; the one with a
    // clipped code is rebuilt too (not-a-number there).
    EXPECT_EQ(seen.size(), 24u * 7);
    EXPECT_EQ(seen[0], "tqx500/a/ch1");
    EXPECT_EQ(seen[1], "tqx500/a/ch1/voltage");
    EXPECT_EQ(withCompanion, 24u);
}

// A recording of `count` raw blocks of 16 samples on one channel.
std::filesystem::path writeBlocks(const TempDir& dir, std::size_t count, bool tailIndex = false,
                                  const std::string& name = "r.mra")
{
    ReplayRecordingBuilder builder(dir / name, testing::encodeReplayMetadata({channel("c")}), {4, tailIndex, true});
    for (std::size_t k = 0; k < count; ++k) {
        RawSamples codes(16);
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = static_cast<std::int32_t>(k * 16 + i); // rising, so each block's extremes are its ends
        // The start index follows on from the previous block, so the recording has no lost
        // samples: block 2 starts at index 32 and holds the codes 32 to 47.
        builder.add(rawBlock("c", k * 16, codes));
    }
    builder.finish();
    return dir / name;
}

TEST(ReplayArchiveLoader, BatchesFirst32BlocksOr60MsThen256BlocksOr140Ms)
{
    struct Case {
        std::size_t blocks;
        int stepMs;
        int notifies;
    };
    // With the clock frozen, the expected count is the number of full batches: 1000 blocks hold
    // one of 32 and three of 256, with 200 left over, which gives 4. The other rows work out at
    // one step per block: with 61 ms, 10 blocks split into 1, 3, 3 and 3, since 122 ms is short of
    // 140 and 183 is not, while three steps of 19 ms make 57 and never reach 60.
    const Case cases[] = {
        {20, 0, 0},   {31, 0, 0}, {32, 0, 1},  {287, 0, 1}, {288, 0, 2},
        {1000, 0, 4}, {1, 61, 1}, {10, 61, 4}, {3, 19, 0},  {3, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.blocks << " blocks, " << c.stepMs << " ms");
        TempDir dir;
        const auto path = writeBlocks(dir, c.blocks);
        LoadWaiter waiter;
        const ReplayArchive archive(path, kDecode, waiter.notify(),
                                    SteppingClock{std::chrono::milliseconds(c.stepMs)}.function());
        waiter.wait(archive);
        EXPECT_EQ(waiter.calls(), c.notifies);
        const auto progress = archive.loadProgress();
        EXPECT_FALSE(progress.cancelled);
        EXPECT_EQ(progress.error, "");
        EXPECT_EQ(progress.bytesRead, progress.fileSize);
        // The blocks left over after the last full batch must be indexed as well, so the sample
        // count covers the whole file in every row.
        EXPECT_EQ(archive.statistics("c", -kInf, kInf).count, c.blocks * 16);
    }
}

TEST(ReplayArchiveLoader, KeepsTheFailureOfALateBlockSoThePartialReplayShows)
{
    struct Case {
        std::size_t badBlock;
        std::string constructorError;
    };
    // Block 5 lies among the first 32, so its failure leaves the constructor as an exception.
    // Block 100 comes later, when the constructor has already returned, so the error can only be
    // kept in the progress.
    for (const Case& c : {Case{5, "Non-finite recorded sample"}, Case{100, ""}}) {
        SCOPED_TRACE(c.badBlock);
        TempDir dir;
        ChannelDescriptor x = channel("x");
        ReplayRecordingBuilder builder(dir / "r.mra", testing::encodeReplayMetadata({x}), {4, false, true});
        for (std::size_t k = 0; k < 200; ++k)
            builder.add(valueBlock("x", k * 4, {1.0, 2.0, k == c.badBlock ? kInf : 3.0, 4.0}));
        builder.finish();
        LoadWaiter waiter;
        // The pointer lives outside the lambda so that the archive survives it. It stays null when
        // the constructor throws, and the loop then moves on to the next case.
        std::unique_ptr<ReplayArchive> archive;
        EXPECT_EQ(errorOf([&] {
                      archive = std::make_unique<ReplayArchive>(dir / "r.mra", kDecode, waiter.notify(), frozenClock());
                  }),
                  c.constructorError);
        if (!archive)
            continue;
        waiter.wait(*archive);
        const auto progress = archive->loadProgress();
        EXPECT_FALSE(progress.loading);
        EXPECT_FALSE(progress.cancelled);
        EXPECT_EQ(progress.error, "Non-finite recorded sample");
        EXPECT_GE(waiter.calls(), 1);
        const auto stats = archive->statistics("x", -kInf, kInf);
        // At least the first 32 blocks are indexed, and nothing from the bad block on: between 128
        // and 400 samples for bad block 100.
        EXPECT_GE(stats.count, 32u * 4);
        EXPECT_LE(stats.count, c.badBlock * 4);
        // The export still reads the whole file; the shorter index is no change of the file.
        std::size_t blocks = 0;
        EXPECT_EQ(errorOf([&] { archive->visit([&](const SampleBlockPtr&) { ++blocks; }); }), "");
        EXPECT_EQ(blocks, 200u);
    }
}

TEST(ReplayArchiveLoader, CancelEndsTheLoadAndKeepsWhatWasIndexed)
{
    TempDir dir;
    const auto path = writeBlocks(dir, 5000);
    LoadWaiter waiter;
    ReplayArchive archive(path, kDecode, waiter.notify(), frozenClock());
    const auto before = archive.statistics("c", -kInf, kInf).count;
    // The first batch is complete when the constructor returns, which with a frozen clock means 32
    // blocks of 16 samples, or 512. The loader may have added more by now.
    EXPECT_GE(before, 32u * 16);
    archive.cancelLoading();
    const auto progress = archive.loadProgress();
    EXPECT_FALSE(progress.loading);
    const auto after = archive.statistics("c", -kInf, kInf).count;
    EXPECT_GE(after, before);
    // The loader races with the cancel, so both outcomes are valid: it was stopped part way, or it
    // had finished before the request arrived. The checks follow whichever one happened.
    if (progress.cancelled) {
        EXPECT_EQ(progress.error, "Cancelled");
        EXPECT_LT(progress.bytesRead, progress.fileSize);
    } else {
        EXPECT_EQ(progress.error, "");
        EXPECT_EQ(after, 5000u * 16);
    }
    EXPECT_GE(waiter.calls(), 1); // the end of the load is reported
    // A cancelled load saw less than the rescan does; that is no change of the file.
    std::size_t blocks = 0;
    archive.visit([&](const SampleBlockPtr&) { ++blocks; });
    EXPECT_EQ(blocks, 5000u);
}

TEST(ReplayArchiveLoad, RefusesRecordingsThatDoNotMatchTheirMetadata)
{
    ChannelDescriptor voltageInput = channel("tqx500/v/ch1", tableScale({{0, 0}, {1, 1}}, true));
    ChannelDescriptor notByChop = companionOf("tqx500/v/ch1");
    // The companion is declared here, but without this property it does not count, and the
    // recording is refused with the same message as if it were absent.
    notByChop.deviceElectricalByChop = false;
    ChannelDescriptor calculated = channel("math/m", factorScale(1, 0));
    calculated.calculated = true;
    struct Case {
        std::string name;
        ChannelList channels;
        std::vector<SampleBlock> blocks;
        std::string error;
    };
    // A NaN is accepted only if the channel is calculated and the block carries the flag, so one
    // case lacks the flag and another the calculated channel. Infinity is refused even with both.
    // The index case overlaps: two samples from 10 end at 12, yet the next block starts at 11.
    const std::vector<Case> cases = {
        {"undeclared channel", {channel("c")}, {rawBlock("d", 0, {1})}, "Recorded blocks do not match metadata"},
        {"other rate",
         {channel("c")},
         {rawBlock("c", 0, {1}, 0, SampleRate{1000, 1})},
         "Recorded blocks do not match metadata"},
        {"start index backwards",
         {channel("c")},
         {rawBlock("c", 10, {1, 2}), rawBlock("c", 11, {3})},
         "Recorded sample index is invalid"},
        {"NaN without flag 16", {calculated}, {valueBlock("math/m", 0, {1, NAN})}, "Non-finite recorded sample"},
        {"infinity with flag 16",
         {calculated},
         {valueBlock("math/m", 0, {1, kInf}, BlockFlag::kInvalidComputed)},
         "Non-finite recorded sample"},
        {"NaN in a plain channel",
         {channel("c")},
         {valueBlock("c", 0, {NAN}, BlockFlag::kInvalidComputed)},
         "Non-finite recorded sample"},
        {"voltage input without companion", {voltageInput}, {rawBlock("tqx500/v/ch1", 0, {1})}, "记录缺少对应的固件校准电压通道"},
        {"companion not by chop", {voltageInput, notByChop}, {rawBlock("tqx500/v/ch1", 0, {1})}, "记录缺少对应的固件校准电压通道"},
    };
    for (const Case& c : cases) {
        for (const bool tailIndex : {true, false}) {
            SCOPED_TRACE(c.name + (tailIndex ? " (tail index)" : " (scan)"));
            TempDir dir;
            ReplayRecordingBuilder builder(dir / "r.mra", testing::encodeReplayMetadata(c.channels),
                                           {4, tailIndex, true});
            for (const SampleBlock& b : c.blocks)
                builder.add(b);
            builder.finish();
            // The same message is expected with and without a tail index, and with and without a
            // loader. These recordings fit into the first batch, so the failure leaves the
            // constructor even when a callback is given.
            EXPECT_EQ(errorOf([&] { ReplayArchive archive(dir / "r.mra", kDecode); }), c.error);
            // A frozen clock: the loader hands the first blocks over by their
            // count, never because the machine ran slow.
            EXPECT_EQ(errorOf([&] { ReplayArchive archive(dir / "r.mra", kDecode, [] {}, frozenClock()); }), c.error);
        }
    }
}

TEST(ReplayArchiveLoad, InvalidSamplesBreakTheLine)
{
    ChannelDescriptor m = channel("math/m", factorScale(1, 0));
    m.calculated = true;
    for (const bool tailIndex : {true, false}) {
        SCOPED_TRACE(tailIndex);
        TempDir dir;
        ReplayRecordingBuilder builder(dir / "r.mra", testing::encodeReplayMetadata({m, channel("c")}),
                                       {4, tailIndex, true});
        builder.add(valueBlock("math/m", 0, {1, 2}));
        builder.add(valueBlock("math/m", 2, {NAN, NAN}, BlockFlag::kInvalidComputed));
        builder.add(valueBlock("math/m", 4, {5, 6}));
        builder.add(rawBlock("c", 0, {1, 2}));
        // The first block ends before index 2 and this one starts at 5, so samples 2, 3 and 4 are
        // missing.
        builder.add(rawBlock("c", 5, {3, 4})); // three samples lost
        builder.finish();
        const ReplayArchive archive(dir / "r.mra", kDecode);
        const auto m1 = archive.envelope("math/m", 0, 1);
        // Six samples were recorded, but the two NaNs give no points. The third point is therefore
        // sample 4, and it alone carries the gap that tells a plot not to join it to sample 1.
        ASSERT_EQ(m1.size(), 4u);
        EXPECT_EQ(m1[2].t, 4.0 / 4800);
        EXPECT_TRUE(m1[2].gap);
        EXPECT_FALSE(m1[3].gap);
        const auto c1 = archive.envelope("c", 0, 1);
        ASSERT_EQ(c1.size(), 4u);
        EXPECT_EQ(c1[2].t, 5.0 / 4800);
        EXPECT_TRUE(c1[2].gap);
    }
}

} // namespace
} // namespace mirast
