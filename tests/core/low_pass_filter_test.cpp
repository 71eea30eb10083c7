/*
 * Checks how a low-pass setting resolves to a cutoff frequency and how the filter designed from
 * such a cutoff behaves sample by sample. Settings are tested alone, while the filter tests call
 * design and then feed process one value at a time, so state carries over from call to call. The
 * first value after design, or after the primed flag is cleared, sets the starting level. Expected
 * results come from closed formulas and fixed limits.
 */
#include "core/low_pass_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace mirast {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Reported when the divisor or cutoff is wrong in itself, whatever the rate. It wins over the
// range message: divisor 3 with 2400 Hz at 4800 gives this one.
const std::string kInvalid = "低通设置无效";
const std::string kOutOfRange = "截止频率超出当前采样率允许范围";

TEST(LowPassSettings, EffectiveCutoffFollowsDivisorAndRate)
{
    struct Case {
        std::int32_t divisor;
        double cutoffHz;
        double rateHz;
        double expected; // used when error is empty
        std::string error;
    };
    // A cutoff of 0 (or -0.0) selects rate / (4 * divisor), so divisor 2 at 4800 gives 600. With
    // divisor 1 an explicit cutoff must stay below half the rate, so 2400 fails. Divisors 2 and 4
    // accept up to that default value inclusive: 600 passes and 600.001 does not.
    const Case cases[] = {
        {1, 0.0, 4800, 1200, ""},        {1, -0.0, 4800, 1200, ""},
        {1, 1000, 4800, 1000, ""},       {1, 2399.999, 4800, 2399.999, ""},
        {1, 2400, 4800, 0, kOutOfRange}, {2, 0.0, 4800, 600, ""},
        {2, 600, 4800, 600, ""},         {2, 600.001, 4800, 0, kOutOfRange},
        {2, 150, 4800, 150, ""},         {4, 0.0, 4800, 300, ""},
        {4, 300, 4800, 300, ""},         {4, 301, 4800, 0, kOutOfRange},
        {1, 0.0, 1000, 250, ""},         {2, 0.0, 1000, 125, ""},
        {4, 0.0, 1000, 62.5, ""},        {4, 62.5, 1000, 62.5, ""},
        {3, 0.0, 4800, 0, kInvalid},     {0, 0.0, 4800, 0, kInvalid},
        {-2, 100, 4800, 0, kInvalid},    {1, -1.0, 4800, 0, kInvalid},
        {1, kInf, 4800, 0, kInvalid},    {2, -kInf, 4800, 0, kInvalid},
        {1, kNaN, 4800, 0, kInvalid},    {3, 2400, 4800, 0, kInvalid},
        {1, 0.0, 0.0, 0, kOutOfRange},   {1, 10, kNaN, 0, kOutOfRange},
        {1, 10, kInf, 0, kOutOfRange},   {2, 10, -4800, 0, kOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("divisor " + std::to_string(c.divisor) + ", cutoff " + std::to_string(c.cutoffHz) + ", rate " +
                     std::to_string(c.rateHz));
        const LowPassSettings settings{c.divisor, c.cutoffHz};
        if (c.error.empty()) {
            EXPECT_EQ(settings.cutoff(c.rateHz), c.expected);
            continue;
        }
        try {
            settings.cutoff(c.rateHz);
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(LowPass, QuarterRateCutoffGivesClosedFormCoefficients)
{
    const LowPass filter = LowPass::design(1200, 4800);
    EXPECT_FALSE(filter.primed);
    // These are 2*cos((2k+1)*pi/16), the damping terms of an eighth-order Butterworth split into
    // four second-order sections, most damped first. At a quarter of the rate tan(pi/4) is 1,
    // which makes a1 vanish and leaves b0 = 1/(2+d), for k = 3 about 0.418.
    const double damping[] = {1.9615705608064609, 1.6629392246050905, 1.1111404660392046, 0.39018064403225666};
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const LowPass::Section& s = filter.sections[k];
        EXPECT_NEAR(s.a1, 0.0, 1e-15);
        EXPECT_NEAR(s.b0, 1.0 / (2.0 + damping[k]), 1e-15);
        EXPECT_NEAR(s.a2, (2.0 - damping[k]) / (2.0 + damping[k]), 1e-15);
        EXPECT_EQ(s.z1, 0.0);
        EXPECT_EQ(s.z2, 0.0);
    }
}

// Steady-state gain of the filter for a sine of integer frequency, measured
// over one second after one second of settling.
double measuredGain(double rateHz, double cutoffHz, double frequencyHz)
{
    LowPass filter = LowPass::design(cutoffHz, rateHz);
    const int n = static_cast<int>(rateHz);
    // Primes the filter at zero, the sine's value at i = 0. Starting on a nonzero sample would add
    // a step to the settling.
    filter.process(0.0);
    double in = 0.0, quadrature = 0.0;
    for (int i = 1; i < 2 * n; ++i) {
        const double phase = 2.0 * std::numbers::pi * frequencyHz * i / rateHz;
        const double y = filter.process(std::sin(phase));
        if (i >= n) {
            in += y * std::sin(phase);
            quadrature += y * std::cos(phase);
        }
    }
    // Over whole periods the sum of A*sin*sin is A*n/2, hence the factor 2/n. Combining both sums
    // with hypot removes the phase shift.
    return 2.0 * std::hypot(in, quadrature) / n;
}

double butterworthGain(double rateHz, double cutoffHz, double frequencyHz)
{
    // The tangents account for the frequency warping of the bilinear transform. Exponent 16 is
    // twice the order: 1200 Hz against 600 Hz at 4800 gives a ratio of 2.414 and a gain near
    // 0.00087.
    const double ratio =
        std::tan(std::numbers::pi * frequencyHz / rateHz) / std::tan(std::numbers::pi * cutoffHz / rateHz);
    return 1.0 / std::sqrt(1.0 + std::pow(ratio, 16));
}

TEST(LowPass, MagnitudeIsTheWarpedButterworthResponse)
{
    struct Case {
        double rateHz, cutoffHz, frequencyHz;
    };
    const Case cases[] = {
        {4800, 600, 600},   {4800, 600, 300},   {4800, 600, 700}, {4800, 600, 1200}, {4800, 1200, 1200},
        {4800, 2300, 2300}, {4800, 2300, 1000}, {1000, 10, 10},   {1000, 10, 5},     {1000, 62.5, 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rateHz) + " S/s, cutoff " + std::to_string(c.cutoffHz) + " Hz, at " +
                     std::to_string(c.frequencyHz) + " Hz");
        const double expected = butterworthGain(c.rateHz, c.cutoffHz, c.frequencyHz);
        // The absolute term keeps the tolerance workable where the expected gain is very small.
        EXPECT_NEAR(measuredGain(c.rateHz, c.cutoffHz, c.frequencyHz), expected, 1e-4 * expected + 1e-7);
        if (c.frequencyHz == c.cutoffHz) {
            EXPECT_NEAR(measuredGain(c.rateHz, c.cutoffHz, c.frequencyHz), 0.70711, 5e-6);
        }
    }
}

TEST(LowPass, StartsAtTheFirstSampleWithoutTransient)
{
    for (auto [cutoff, rate] : {std::pair{600.0, 4800.0}, {1200.0, 4800.0}, {5.0, 1000.0}}) {
        SCOPED_TRACE(cutoff);
        LowPass filter = LowPass::design(cutoff, rate);
        EXPECT_DOUBLE_EQ(filter.process(5.0), 5.0);
        EXPECT_TRUE(filter.primed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(filter.process(5.0), 5.0, 1e-9) << "sample " << i;
        // DC gain: another level settles there too.
        double y = 0.0;
        // The 5 Hz cutoff at 1000 samples per second settles slowly, so the new level gets 20
        // seconds of input.
        for (int i = 0; i < 20000; ++i)
            y = filter.process(-2.0);
        EXPECT_NEAR(y, -2.0, 1e-9);
    }
}

TEST(LowPass, StepResponseOvershootsAndSettles)
{
    LowPass filter = LowPass::design(600, 4800);
    // Primes at rest. Without this call the first 1.0 would become the starting level and there
    // would be no step.
    EXPECT_EQ(filter.process(0.0), 0.0);
    const double first = filter.process(1.0);
    EXPECT_GT(first, 0.0);
    EXPECT_NEAR(first, 0.0001, 0.00005);
    double peak = first, last = first;
    for (int i = 0; i < 500; ++i) {
        last = filter.process(1.0);
        peak = std::max(peak, last);
    }
    EXPECT_NEAR(peak, 1.18, 0.01);
    EXPECT_NEAR(last, 1.0, 1e-6);
}

TEST(LowPass, RestartPrimesFromTheNextSampleAndKeepsTheDesign)
{
    const LowPass designed = LowPass::design(600, 4800);
    LowPass filter = designed;
    for (int i = 0; i < 50; ++i)
        filter.process(i % 2 ? 10.0 : -10.0);
    // Clears the flag alone and leaves the old section state in place, so process must rebuild
    // that state from its next sample.
    filter.primed = false;
    EXPECT_DOUBLE_EQ(filter.process(3.0), 3.0);
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR(filter.process(3.0), 3.0, 1e-12);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(filter.sections[k].b0, designed.sections[k].b0);
        EXPECT_EQ(filter.sections[k].a1, designed.sections[k].a1);
        EXPECT_EQ(filter.sections[k].a2, designed.sections[k].a2);
    }
}

} // namespace
} // namespace mirast
