/*
 * Checks the rebuilding of a bridge channel's voltage samples from its raw codes and the
 * calibration table the device reports. makeElectricalTable turns the points into integers,
 * electricalNanovolts converts one code, and reconstructElectricalVoltage applies that to a whole
 * block. canReconstructElectricalVoltage then compares such a rebuild with a received block, bit
 * by bit for numbers. Because a single nanovolt of difference counts as a mismatch, the tests fix
 * the rounding, the flags and the conditions under which a rebuild is refused.
 */
#include "core/electrical_companion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace mirast {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Points = std::vector<CalibrationPoint>;

// Point inputs are codes and point values are microvolts, so code 4096 stands for 1000 microvolts,
// or 1000000 nanovolts. One code is worth 244.140625 nanovolts, which makes the effect of
// truncation easy to see.
const Points kSymmetric = {{-4096, -1000}, {4096, 1000}};

ChannelDescriptor bridgeChannel()
{
    ChannelDescriptor d;
    d.id = "dev1/ai0";
    d.rate = {4800, 1};
    d.gain = 32;
    return d;
}

// The defaults agree with bridgeChannel: 4800 samples per second are 4800000 thousandths, and the
// gain is 32. A test that passes other values here creates a mismatch on purpose.
ChannelDescriptor companionChannel(const Points& points, std::uint32_t rateMsps = 4800000, std::uint16_t gain = 32)
{
    ChannelDescriptor d;
    d.id = "dev1/ai0/voltage";
    d.deviceCalculated = true;
    d.calculated = true;
    DeviceElectricalProfile profile;
    profile.rateMsps = rateMsps;
    profile.gain = gain;
    profile.points = points;
    d.deviceElectrical = profile;
    return d;
}

// Channel id, start index, rate, anchor and tag are fixed because the companion tests compare
// against exactly these values.
SampleBlock rawBlock(RawSamples codes, std::uint32_t flags = 0)
{
    SampleBlock b;
    b.channelId = "dev1/ai0";
    b.startIndex = 9600;
    b.rate = {4800, 1};
    b.flags = flags;
    b.samples = std::move(codes);
    b.timeAnchor = 2.0;
    b.tag = 77;
    return b;
}

// Stricter than ==: it tells 0.0 from -0.0. Two not-a-number values may differ in their bits, so
// callers test for those separately.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(ElectricalNanovolts, ReproducesTheDeviceArithmetic)
{
    struct Case {
        const char* name;
        Points points;
        std::int32_t code;
        double nanovolts; // NaN: not a number expected
        std::uint32_t flags;
    };
    const Points steep = {{-8388608, -2e6}, {8388608, 2e6}};
    const Points threeSegments = {{-8000, -2000}, {0, 0}, {8000, 4000}};
    // Inside the table the offset from the lower point of the segment is truncated, not the final
    // value. Code -1 lies 4095 codes above -4096, and 4095 * 2000000 / 8192 = 999755.86 becomes
    // 999755, so the result is -1000000 + 999755 = -245. Code 1 gives 1000244 - 1000000 = 244 in
    // the same way. Outside the table the end segment is extended without truncation, which is why
    // code 5000 keeps its fraction in 1220703.125. The two extreme 24-bit codes count as clipped
    // and give no number.
    const Case cases[] = {
        {"zero", kSymmetric, 0, 0.0, 0},
        {"one truncates", kSymmetric, 1, 244.0, 0},
        {"minus one truncates toward zero", kSymmetric, -1, -245.0, 0},
        {"upper table end", kSymmetric, 4096, 1000000.0, 0},
        {"lower table end", kSymmetric, -4096, -1000000.0, 0},
        {"beyond the table", kSymmetric, 5000, 1220703.125, BlockFlag::kOutsideRange},
        {"below the table", kSymmetric, -5000, -1220703.125, BlockFlag::kOutsideRange},
        {"clipped high", kSymmetric, 8388607, kNaN, BlockFlag::kInvalidComputed},
        {"clipped low", kSymmetric, -8388608, kNaN, BlockFlag::kInvalidComputed},
        {"last unclipped code", kSymmetric, 8388606, 2047999511.71875, BlockFlag::kOutsideRange},
        {"below a table starting at 100", {{100, 10}, {300, 30}}, 50, 5000.0, BlockFlag::kOutsideRange},
        {"second segment", threeSegments, 4000, 2000000.0, 0},
        {"segment joint", threeSegments, 0, 0.0, 0},
        {"first segment", threeSegments, -2000, -500000.0, 0},
        {"beyond the last segment", threeSegments, 9000, 4500000.0, BlockFlag::kOutsideRange},
        // The product exceeds 64 bits; the exact quotient still fits.
        {"steep segment", steep, 8000000, 1907348632.0, 0},
        {"steep segment negative", steep, -8000000, -1907348633.0, 0},
        {"beyond 32 bits", {{-4096, -3e6}, {4096, 3e6}}, 4096, kNaN, BlockFlag::kInvalidComputed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = makeElectricalTable({0, 0, 4800000, 32, false, c.points});
        ASSERT_TRUE(table);
        const ElectricalSample s = electricalNanovolts(c.code, *table);
        // NaN compares unequal to everything, itself included, so it serves as the table's mark
        // for "no number" and needs its own branch.
        if (std::isnan(c.nanovolts))
            EXPECT_TRUE(std::isnan(s.nanovolts)) << s.nanovolts;
        else
            EXPECT_TRUE(sameBits(s.nanovolts, c.nanovolts)) << s.nanovolts;
        EXPECT_EQ(s.flags, c.flags);
    }
}

TEST(ElectricalNanovolts, FixedPointTableRoundsToTheDeviceIntegers)
{
    const auto table = makeElectricalTable({0, 0, 0, 0, false, {{-10.001, -0.0005}, {10.0015, 1.2345675}}});
    ASSERT_TRUE(table);
    ASSERT_EQ(table->fixed.size(), 2u);
    EXPECT_EQ(table->fixed[0].code256, -2560);
    EXPECT_EQ(table->fixed[0].nanovolts, -1); // half away from zero
    EXPECT_EQ(table->fixed[1].code256, 2560);
    EXPECT_EQ(table->fixed[1].nanovolts, 1235);
}

TEST(ElectricalNanovolts, RefusesTablesThatCannotBeRebuiltExactly)
{
    struct Case {
        const char* name;
        Points points;
    };
    // Points must still increase after rounding: 10.001 and 10.0015 both become step 2560, which
    // would leave a segment of zero width to divide by. The last two cases overflow signed 64-bit
    // integers, whose limit is about 9.22e18: 1e17 microvolts are 1e20 nanovolts, and 4e16 codes
    // are about 1.02e19 steps.
    const Case cases[] = {
        {"no points", {}},
        {"one point", {{0, 0}}},
        {"same 1/256 step", {{10.001, 1}, {10.0015, 2}}},
        {"decreasing", {{10, 1}, {5, 2}}},
        {"infinite input", {{-1, 0}, {std::numeric_limits<double>::infinity(), 1}}},
        {"not-a-number value", {{-1, kNaN}, {1, 1}}},
        {"value beyond 64-bit nanovolts", {{-1, 0}, {1, 1e17}}},
        {"input beyond 64-bit steps", {{-1, 0}, {4e16, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(makeElectricalTable({0, 0, 0, 0, false, c.points}));
    }
}

TEST(ElectricalCompanion, IsVoltageCompanionComparesIdentityAndTiming)
{
    const SampleBlock raw = rawBlock({1, 2, 3});
    SampleBlock base;
    base.channelId = "dev1/ai0/voltage";
    base.startIndex = 9600;
    // The same rate as 4800/1 but not reduced, so comparing numerator and denominator separately
    // would wrongly reject the matching case.
    base.rate = {9600, 2};
    base.samples = ValueSamples{1, 2, 3};
    base.timeAnchor = 2.0;
    base.tag = 77;
    struct Case {
        const char* name;
        void (*change)(SampleBlock&);
        bool companion;
    };
    // Every case after the first changes one field of a matching block, so a failure names the
    // comparison that is missing. An optional field present on one side only counts as a
    // difference. The sample values themselves play no part, since the base block does not hold
    // converted values.
    const Case cases[] = {
        {"matching, rate given unreduced", [](SampleBlock&) {}, true},
        {"other channel", [](SampleBlock& b) { b.channelId = "dev1/ai1/voltage"; }, false},
        {"start index", [](SampleBlock& b) { b.startIndex = 9601; }, false},
        {"sample count",
         [](SampleBlock& b) {
             b.samples = ValueSamples{1, 2};
         },
         false},
        {"rate",
         [](SampleBlock& b) {
             b.rate = {2400, 1};
         },
         false},
        {"no tag", [](SampleBlock& b) { b.tag.reset(); }, false},
        {"other tag", [](SampleBlock& b) { b.tag = 78; }, false},
        {"no anchor", [](SampleBlock& b) { b.timeAnchor.reset(); }, false},
        {"other anchor", [](SampleBlock& b) { b.timeAnchor = 2.5; }, false},
        {"period on one side", [](SampleBlock& b) { b.samplePeriod = 1.0 / 4800; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBlock other = base;
        c.change(other);
        EXPECT_EQ(isVoltageCompanion(raw, other), c.companion);
    }
}

TEST(ElectricalCompanion, RebuildsTheBlockWithItsTimingAndFlags)
{
    // The four codes cover an exact zero, a truncated value, a code beyond the table and a clipped
    // code. The flags of the block are the union of the flags of its samples plus the inherited
    // gap flag, which explains the three flags expected below.
    const auto rebuilt = reconstructElectricalVoltage(rawBlock({0, 1, 5000, 8388607}, BlockFlag::kGapBefore),
                                                      bridgeChannel(), companionChannel(kSymmetric));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->channelId, "dev1/ai0/voltage");
    EXPECT_EQ(rebuilt->startIndex, 9600u);
    EXPECT_EQ(rebuilt->rate, (SampleRate{4800, 1}));
    EXPECT_EQ(rebuilt->timeAnchor, 2.0);
    EXPECT_EQ(rebuilt->tag, 77u);
    EXPECT_FALSE(rebuilt->samplePeriod);
    EXPECT_FALSE(rebuilt->companion);
    EXPECT_EQ(rebuilt->flags, BlockFlag::kGapBefore | BlockFlag::kOutsideRange | BlockFlag::kInvalidComputed);
    ASSERT_FALSE(rebuilt->holdsRaw());
    const ValueSamples& v = rebuilt->values();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 0.0);
    EXPECT_EQ(v[1], 244.0);
    EXPECT_EQ(v[2], 1220703.125);
    EXPECT_TRUE(std::isnan(v[3]));
}

// Codes 0 and 1 would convert normally, so the NaN results come from the block's kInvalid flag
// alone. The gap and simulated flags are carried over, but kOutsideRange of the raw block is
// dropped, because no sample was measured against the table.
TEST(ElectricalCompanion, InvalidBlockGivesOnlyNotANumber)
{
    const std::uint32_t inherited = BlockFlag::kInvalid | BlockFlag::kGapBefore | BlockFlag::kSimulated;
    const auto rebuilt = reconstructElectricalVoltage(rawBlock({0, 1}, inherited | BlockFlag::kOutsideRange),
                                                      bridgeChannel(), companionChannel(kSymmetric));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->flags, inherited | BlockFlag::kInvalidComputed);
    for (double x : rebuilt->values())
        EXPECT_TRUE(std::isnan(x));
}

// A refused rebuild is reported as a null result, not as an exception. Each case starts from a set
// that works and alters one condition, except where a second change makes the set valid again.
TEST(ElectricalCompanion, GivesNoRebuildWithoutAnExactTable)
{
    struct Case {
        const char* name;
        void (*change)(SampleBlock&, ChannelDescriptor&, ChannelDescriptor&);
        bool rebuilt;
    };
    const Case cases[] = {
        {"all in order", [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor&) {}, true},
        {"block of another channel", [](SampleBlock& b, ChannelDescriptor&, ChannelDescriptor&) { b.channelId = "x"; },
         false},
        {"companion id", [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor& c) { c.id = "dev1/ai0/volt"; }, false},
        {"not device-calculated",
         [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor& c) { c.deviceCalculated = false; }, false},
        {"no table", [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor& c) { c.deviceElectrical.reset(); }, false},
        {"double samples", [](SampleBlock& b, ChannelDescriptor&, ChannelDescriptor&) { b.samples = ValueSamples{1}; },
         false},
        {"no samples", [](SampleBlock& b, ChannelDescriptor&, ChannelDescriptor&) { b.samples = RawSamples{}; }, false},
        {"one point",
         [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor& c) { c.deviceElectrical->points.resize(1); }, false},
        {"other gain", [](SampleBlock&, ChannelDescriptor& d, ChannelDescriptor&) { d.gain = 64; }, false},
        {"other rate",
         [](SampleBlock&, ChannelDescriptor& d, ChannelDescriptor&) {
             d.rate = {2400, 1};
         },
         false},
        {"other rate, table by chop group",
         [](SampleBlock&, ChannelDescriptor& d, ChannelDescriptor& c) {
             // The rate no longer matches the profile's 4800000 thousandths, which alone would be
             // refused. With deviceElectricalByChop set on the companion, the rate difference is
             // accepted.
             d.rate = {2400, 1};
             c.deviceElectricalByChop = true;
         },
         true},
        {"fractional rate in thousandths",
         [](SampleBlock&, ChannelDescriptor& d, ChannelDescriptor& c) {
             // 1000/3 samples per second are 333333.33 thousandths, so the profile can hold only
             // the whole number 333333. The comparison has to allow for that lost fraction.
             d.rate = {1000, 3};
             c.deviceElectrical->rateMsps = 333333;
         },
         true},
        {"invalid channel rate",
         [](SampleBlock&, ChannelDescriptor& d, ChannelDescriptor&) {
             // A zero denominator must lead to a refusal and not to a division by zero.
             d.rate = {4800, 0};
         },
         false},
        {"codes in one 1/256 step",
         [](SampleBlock&, ChannelDescriptor&, ChannelDescriptor& c) {
             c.deviceElectrical->points = {{10.001, 1}, {10.0015, 2}};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBlock block = rawBlock({1, 2});
        ChannelDescriptor channel = bridgeChannel();
        ChannelDescriptor companion = companionChannel(kSymmetric);
        c.change(block, channel, companion);
        EXPECT_EQ(reconstructElectricalVoltage(block, channel, companion) != nullptr, c.rebuilt);
    }
}

TEST(ElectricalCompanion, ExactMatchComparesBitsAndFlags)
{
    const SampleBlock raw = rawBlock({0, 1, 8388607});
    const ChannelDescriptor channel = bridgeChannel();
    const ChannelDescriptor voltage = companionChannel(kSymmetric);
    // A copy of the rebuilt block stands in for one received from the device, so the unchanged
    // case matches by construction and each other case differs by its own edit.
    SampleBlock received = *reconstructElectricalVoltage(raw, channel, voltage);
    ASSERT_EQ(received.flags, BlockFlag::kInvalidComputed);
    struct Case {
        const char* name;
        void (*change)(SampleBlock&);
        bool reconstructible;
    };
    // Any not-a-number matches any other whatever its bits, but a number never matches a
    // not-a-number. Numbers are compared by bits, so -0.0 in place of 0.0 is refused, as is 245 in
    // place of 244. The flags have to agree as well, even when the samples are identical.
    const Case cases[] = {
        {"identical", [](SampleBlock&) {}, true},
        {"other not-a-number bits",
         [](SampleBlock& b) { std::get<ValueSamples>(b.samples)[2] = -std::numeric_limits<double>::quiet_NaN(); },
         true},
        {"one nanovolt off", [](SampleBlock& b) { std::get<ValueSamples>(b.samples)[1] = 245.0; }, false},
        {"negative zero", [](SampleBlock& b) { std::get<ValueSamples>(b.samples)[0] = -0.0; }, false},
        {"number for not-a-number", [](SampleBlock& b) { std::get<ValueSamples>(b.samples)[2] = 0.0; }, false},
        {"not-a-number for number", [](SampleBlock& b) { std::get<ValueSamples>(b.samples)[0] = kNaN; }, false},
        {"other flags", [](SampleBlock& b) { b.flags |= BlockFlag::kOutsideRange; }, false},
        {"raw samples",
         [](SampleBlock& b) {
             b.samples = RawSamples{0, 244, 0};
         },
         false},
        {"other tag", [](SampleBlock& b) { b.tag = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBlock companion = received;
        c.change(companion);
        EXPECT_EQ(canReconstructElectricalVoltage(raw, companion, channel, voltage), c.reconstructible);
    }
    // The received block is unchanged here, but a profile for 2400 samples per second does not fit
    // the channel's 4800. Without a rebuild there is nothing to compare, so the answer is false.
    EXPECT_FALSE(canReconstructElectricalVoltage(raw, received, channel, companionChannel(kSymmetric, 2400000)));
}

// Tables as the device stores them: codes in 1/256 steps, nanovolt voltages.
Points randomDeviceTable(std::mt19937_64& rng)
{
    std::uniform_int_distribution<int> count(2, 12);
    // The step is at least 1, which keeps the inputs strictly increasing in 1/256 steps. A zero
    // step would produce a table that is refused.
    std::uniform_int_distribution<std::int64_t> step(1, 2000000 * 256);
    // The range exceeds 32 bits on purpose, so some codes inside the table have no valid result
    // and become NaN.
    std::uniform_int_distribution<std::int64_t> volts(-3000000000LL, 3000000000LL);
    const int n = count(rng);
    std::int64_t code256 = std::uniform_int_distribution<std::int64_t>(-9000000LL * 256, -100000LL * 256)(rng);
    Points points;
    for (int i = 0; i < n; ++i) {
        // Dividing by 256 is exact in a double, so the input converts back to the same integer.
        // The division by 1000 may round, but the error is far below half a nanovolt and
        // disappears when the table is made.
        points.push_back({static_cast<double>(code256) / 256.0, static_cast<double>(volts(rng)) / 1000.0});
        code256 += step(rng);
    }
    return points;
}

TEST(ElectricalCompanion, RebuildAlwaysMatchesAndOneNanovoltNeverDoes)
{
    // The fixed seed repeats the same rounds on every run with one standard library. The
    // distributions are not specified bit for bit, so another library may draw other tables.
    std::mt19937_64 rng(20261214);
    std::uniform_int_distribution<std::int32_t> anyCode(-8388608, 8388607);
    int altered = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const ChannelDescriptor channel = bridgeChannel();
        const ChannelDescriptor voltage = companionChannel(randomDeviceTable(rng));
        RawSamples codes(64);
        for (auto& c : codes)
            c = anyCode(rng);
        // The first two samples are the clipped codes, so every round contains NaN results. The
        // third is taken from the second table point, which tests a code at or next to a joint
        // between segments.
        codes[0] = -8388608;
        codes[1] = 8388607;
        codes[2] = static_cast<std::int32_t>(voltage.deviceElectrical->points[1].input);
        // Every seventh round, starting with round 0, adds an inherited flag, so that flags from
        // the raw block go through the comparison too.
        const SampleBlock raw = rawBlock(codes, round % 7 == 0 ? BlockFlag::kSimulated : 0);
        const auto rebuilt = reconstructElectricalVoltage(raw, channel, voltage);
        ASSERT_TRUE(rebuilt);
        ASSERT_TRUE(canReconstructElectricalVoltage(raw, *rebuilt, channel, voltage));

        SampleBlock changed = *rebuilt;
        auto& values = std::get<ValueSamples>(changed.samples);
        // Drawing starts at index 2 because the two clipped samples are NaN and cannot be moved by
        // a nanovolt.
        const std::size_t i = std::uniform_int_distribution<std::size_t>(2, values.size() - 1)(rng);
        // Adding 1 to NaN leaves NaN, which would still match and fail the expectation below, so
        // such rounds are skipped.
        if (std::isnan(values[i]))
            continue;
        values[i] += (round % 2 == 0) ? 1.0 : -1.0;
        ++altered;
        EXPECT_FALSE(canReconstructElectricalVoltage(raw, changed, channel, voltage)) << "sample " << i;
    }
    // Guards against a test that passes because nearly every round was skipped: more than 200 of
    // the 300 rounds must have altered a real number.
    EXPECT_GT(altered, 200);
}

} // namespace
} // namespace mirast
