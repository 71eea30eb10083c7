/*
 * Checks the one-pass digest of a block (its first, last, smallest and largest point, flags and
 * moments) against a plain reference. The reference, walked(), visits the samples one by one
 * through ReplaySampleWalk and gathers the same fields, and expectSamePass() compares the two.
 * Points must agree to the bit and in their index, while the moments get a tolerance. The cases
 * aim at equal extremes, rounding, range limits, and samples that are not finite.
 */
#include "recording/replay_block_pass.h"

#include "recording/replay_sample_walk.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace mirast {
namespace {

using desktop::passOverBlock;
using desktop::ReplayBlockPass;
using desktop::ReplaySampleWalk;
using testing::channel;
using testing::factorScale;
using testing::Lcg;
using testing::rawBlock;
using testing::tableScale;
using testing::valueBlock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The pass as the replay walk gives it sample by sample, with Welford's moments.
ReplayBlockPass walked(const SampleBlock& block, const ChannelDescriptor& d)
{
    ReplayBlockPass r;
    if (!block.holdsRaw()) {
        // A NaN stands for a value that could not be computed, and it is accepted only if the
        // channel is calculated and the block says so. Infinity clears `finite` in either case.
        const bool nanAllowed = d.calculated && (block.flags & BlockFlag::kInvalidComputed) != 0;
        for (const double v : block.values())
            r.finite = r.finite && (std::isfinite(v) || (nanAllowed && std::isnan(v)));
    }
    const ReplaySampleWalk walk(block, d, block.startIndex);
    // The walk carries this flag from sample to sample: a sample without a point leaves it set,
    // and the next point takes it over as its own gap. What remains after the loop tells whether
    // the block ends in a break.
    bool gap = false;
    double mean = 0.0;
    for (std::uint64_t i = 0; i < walk.size(); ++i) {
        const auto p = walk.point(i, gap);
        if (!p)
            continue;
        const ReplayBlockPass::Point q{i, p->value, p->gap, p->flag};
        if (!r.any)
            r.first = r.min = r.max = q;
        // The strict comparisons here and for the maximum keep the first of several equal values,
        // which fixes the index that the pass has to report.
        if (q.value < r.min.value)
            r.min = q;
        if (q.value > r.max.value)
            r.max = q;
        r.any = true;
        r.last = q;
        r.hasGap = r.hasGap || q.gap;
        r.flagged = r.flagged || q.flag;
        r.count += 1;
        // The deviation from the old mean is multiplied by that from the new one. For the values 1
        // and 3 the mean goes to 1 and then 2, and m2 goes from 0 to 2, the sum of the squared
        // deviations, not divided by the count.
        const double delta = q.value - mean;
        mean += delta / static_cast<double>(r.count);
        r.m2 += (q.value - mean) * delta;
    }
    r.mean = mean;
    r.endsInGap = gap;
    return r;
}

void expectSamePoint(const ReplayBlockPass::Point& a, const ReplayBlockPass::Point& b, const char* which)
{
    SCOPED_TRACE(which);
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.value), std::bit_cast<std::uint64_t>(b.value));
    EXPECT_EQ(a.gap, b.gap);
    EXPECT_EQ(a.flag, b.flag);
}

// Values far beyond the doubles' range square to infinity either way.
void expectNear(double a, double b)
{
    // Equal infinities have to skip the tolerance check, because their difference is NaN and would
    // fail it.
    if (a != b) {
        EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::abs(b)));
    }
}

void expectSamePass(const ReplayBlockPass& a, const ReplayBlockPass& b)
{
    EXPECT_EQ(a.finite, b.finite);
    ASSERT_EQ(a.any, b.any);
    EXPECT_EQ(a.endsInGap, b.endsInGap);
    EXPECT_EQ(a.count, b.count);
    // Without a valid sample there are no points or moments to compare; the count and the trailing
    // gap have been checked above.
    if (!a.any)
        return;
    EXPECT_EQ(a.hasGap, b.hasGap);
    EXPECT_EQ(a.flagged, b.flagged);
    expectSamePoint(a.first, b.first, "first");
    expectSamePoint(a.last, b.last, "last");
    expectSamePoint(a.min, b.min, "min");
    expectSamePoint(a.max, b.max, "max");
    expectNear(a.mean, b.mean);
    expectNear(a.m2, b.m2);
}

RawSamples noisyCodes(std::size_t n, std::uint64_t seed, double amplitude)
{
    Lcg random(seed);
    RawSamples codes(n);
    for (std::size_t i = 0; i < n; ++i)
        codes[i] = static_cast<std::int32_t>(std::lround(amplitude * (2 * random.next() - 1)));
    return codes;
}

ChannelDescriptor limited(ChannelDescriptor d, double limit)
{
    d.input = InputKind::voltage;
    d.voltageLimit = limit;
    return d;
}

ChannelDescriptor rated(ChannelDescriptor d, double range)
{
    d.scale.outputRange = range;
    return d;
}

TEST(ReplayBlockPass, GivesThePointsFlagsAndMomentsOfTheSampleWalk)
{
    // Codes whose smallest and largest first occur late, after equal ones
    // stretches earlier, and a code pair that one factor rounds to one value.
    RawSamples late = noisyCodes(1'700, 1, 4'000'000);
    // The noise stays within 4,000,000, so the planted codes are the extremes, each occurring
    // twice. The smallest must be reported at 1,333 and the largest at 1,100.
    late[1'333] = -5'000'000;
    late[1'650] = -5'000'000;
    late[1'100] = 5'000'000;
    late[1'599] = 5'000'000;
    // With a factor of 1e-16 and an offset of 1, codes 0 and 1 give the same double, and so do 6
    // and 7. The extremes then belong to index 1 and index 7, although the smallest and largest
    // codes stand at 3 and 8.
    const RawSamples ties{5, 1, 3, 0, 4, 0, 1, 6, 7, 6};
    ChannelDescriptor calculated = channel("calc");
    calculated.calculated = true;
    struct Case {
        const char* name;
        SampleBlock block;
        ChannelDescriptor descriptor;
    };
    // The limits are set around the planted codes: 4,500,000 lies between the noise and the peaks
    // of 5,000,000, and 6,000,000 lies above both. Likewise the rating of 4,200 falls between
    // 4,000 and 5,000 after scaling by 1e-3.
    const Case cases[] = {
        {"raw codes unscaled", rawBlock("c", 0, late), channel("c")},
        {"rising factor", rawBlock("c", 0, late), channel("c", factorScale(0.37, 12.5))},
        {"falling factor", rawBlock("c", 0, late), channel("c", factorScale(-2.0, 1.0))},
        {"zero factor", rawBlock("c", 0, late), channel("c", factorScale(0.0, 3.0))},
        {"factor below the spacing of values", rawBlock("c", 0, ties), channel("c", factorScale(1e-16, 1.0))},
        {"falling factor below the spacing", rawBlock("c", 0, ties), channel("c", factorScale(-1e-16, 1.0))},
        {"one sample", rawBlock("c", 0, {42}), channel("c", factorScale(0.5, 0.0))},
        {"fewer samples than lanes", rawBlock("c", 0, {3, -9, 4}), channel("c", factorScale(0.5, 0.0))},
        {"input limit", rawBlock("c", 0, late), limited(channel("c", factorScale(0.5, 0.0)), 4'500'000)},
        {"input limit kept", rawBlock("c", 0, late), limited(channel("c", factorScale(0.5, 0.0)), 6'000'000)},
        {"sensor rating", rawBlock("c", 0, late), rated(channel("c", factorScale(1e-3, 0.0)), 4'200.0)},
        {"block outside its range", rawBlock("c", 0, late, BlockFlag::kOutsideRange), channel("c")},
        {"values beyond the doubles", rawBlock("c", 0, {1, 2'000'000, -3, -2'000'000, 5}),
         channel("c", factorScale(1e303, 0.0))},
        {"recorded values", valueBlock("c", 0, {2.5, -1.0, 7.25, -1.0, 7.25}), channel("c", factorScale(2.0, 1.0))},
        {"values with non-finite ones", valueBlock("c", 0, {kNaN, 1.0, kInf, 2.0, kNaN}), channel("c")},
        {"uncomputed values of a calculated channel",
         valueBlock("c", 0, {kNaN, 1.0, kNaN, 2.0, kNaN}, BlockFlag::kInvalidComputed), calculated},
        {"nothing valid", valueBlock("c", 0, {kNaN, kNaN}, BlockFlag::kInvalidComputed), calculated},
        {"table scale", rawBlock("c", 0, late),
         channel("c", tableScale({{-6'000'000, 10.0}, {0, 0.0}, {6'000'000, 40.0}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSamePass(passOverBlock(c.block, c.descriptor), walked(c.block, c.descriptor));
    }
}

TEST(ReplayBlockPass, ExtremesOfATieGoToTheirFirstSample)
{
    // 1 + 1e-16 rounds to 1: codes 0 and 1 give the same, smallest value.
    const SampleBlock block = rawBlock("c", 0, {5, 1, 3, 0, 4});
    const auto pass = passOverBlock(block, channel("c", factorScale(1e-16, 1.0)));
    // Code 0 at index 3 is the smallest code, but code 1 at index 1 already gives the same value,
    // so choosing the minimum by code alone would name the wrong sample.
    EXPECT_EQ(pass.min.index, 1U);
    EXPECT_EQ(pass.min.value, 1.0);
}

TEST(ReplayBlockPass, StartsWithoutABreakAndReportsOneThatEndsTheBlock)
{
    const ChannelDescriptor d = channel("c");
    const auto trailing = passOverBlock(valueBlock("c", 0, {kNaN, 1.0, 2.0, kNaN}, BlockFlag::kInvalidComputed),
                                        [&] {
                                            ChannelDescriptor calc = d;
                                            calc.calculated = true;
                                            return calc;
                                        }());
    // The leading NaN puts a gap on the first valid sample, 1.0. The trailing one has no later
    // sample to mark, so it shows only in endsInGap, which the next block needs to know.
    EXPECT_TRUE(trailing.first.gap);
    EXPECT_FALSE(trailing.last.gap);
    EXPECT_TRUE(trailing.endsInGap);
    const auto clean = passOverBlock(rawBlock("c", 0, {1, 2, 3}), d);
    EXPECT_FALSE(clean.first.gap);
    EXPECT_FALSE(clean.hasGap);
    EXPECT_FALSE(clean.endsInGap);
}

} // namespace
} // namespace mirast
