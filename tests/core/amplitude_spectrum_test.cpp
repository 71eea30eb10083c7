/*
 * Tests the window size chosen for a sample rate and the amplitude spectrum computed over such a
 * window. The spectrum is expected to have its mean removed, a periodic Hann window applied and
 * its bins scaled so that a sine reads its peak. Exact inputs check single bins by hand-derived
 * values, while naiveAmplitudes computes the same scaling directly from the definition as a
 * reference for random input. failureText turns a refusal into text that can be compared.
 */
#include "core/amplitude_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {
namespace {

// Only std::invalid_argument is caught; an exception of another type leaves this helper and fails
// the test. The fallback text matches no expected message, so a missing refusal shows up in the
// comparison.
std::string failureText(std::span<const double> samples, SampleRate rate)
{
    try {
        amplitudeSpectrum(samples, rate);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no failure";
}

// A whole number of cycles per window puts the sine on a bin centre: 256 cycles in 2048 samples at
// 4800 Hz is 600 Hz.
std::vector<double> sine(std::size_t n, double peak, double cyclesPerWindow, double offset = 0.0)
{
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = offset + peak * std::sin(2.0 * std::numbers::pi * cyclesPerWindow * static_cast<double>(i) / n);
    return x;
}

// The scaled spectrum straight from the definition of the DFT.
std::vector<double> naiveAmplitudes(const std::vector<double>& x)
{
    const std::size_t n = x.size();
    long double mean = 0;
    for (double v : x)
        mean += v;
    mean /= n;
    std::vector<long double> windowed(n);
    std::vector<std::complex<long double>> roots(n);
    long double windowSum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const long double angle = 2.0L * std::numbers::pi_v<long double> * i / n;
        // Dividing by n, not n - 1, makes the window periodic. For n = 4 the weights are 0, 0.5,
        // 1, 0.5.
        const long double w = 0.5L - 0.5L * std::cos(angle);
        windowSum += w;
        windowed[i] = (x[i] - mean) * w;
        roots[i] = {std::cos(angle), -std::sin(angle)};
    }
    std::vector<double> amplitudes(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<long double> sum = 0;
        // The roots repeat after n steps, so k * i can be reduced modulo n exactly: for n = 8, k =
        // 3 and i = 5 it is 15 % 8 = 7. One table of n roots then serves all bins without rounding
        // large angles.
        for (std::size_t i = 0; i < n; ++i)
            sum += windowed[i] * roots[(k * i) % n];
        // For real input, bin k has a mirror image at n - k, so its amplitude is doubled. Bins 0
        // and n / 2 are their own mirrors and must not be.
        const long double fold = (k == 0 || k == n / 2) ? 1 : 2;
        amplitudes[k] = static_cast<double>(fold * std::abs(sum) / windowSum);
    }
    return amplitudes;
}

TEST(SpectrumWindowSamples, PowerOfTwoCoveringTheWindow)
{
    struct Case {
        SampleRate rate;
        std::uint64_t fast, high;
    };
    // The rows fit a quarter second of samples for fast and a full second for high, rounded up to
    // a power of two and held within 32 to 4096. 128 Hz gives exactly 32, while 129 Hz needs 32.25
    // and so 64. 4097/4 is 1024.25 Hz; truncated to 1024 it would wrongly give 256 and 1024.
    const Case cases[] = {
        {{4800, 1}, 2048, 4096},  {{1000, 1}, 256, 1024}, {{100, 1}, 32, 128},
        {{12800, 1}, 4096, 4096}, {{1, 3}, 32, 32},       {{128, 1}, 32, 128},
        {{129, 1}, 64, 256},      {{4097, 4}, 512, 2048}, {{1000000, 1}, 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator));
        EXPECT_EQ(spectrumWindowSamples(c.rate, SpectrumResolution::fastResponse), c.fast);
        EXPECT_EQ(spectrumWindowSamples(c.rate, SpectrumResolution::highResolution), c.high);
        EXPECT_EQ(spectrumWindowSamples(c.rate, static_cast<SpectrumResolution>(7)), c.high);
    }
    try {
        spectrumWindowSamples({4800, 0}, SpectrumResolution::fastResponse);
        FAIL() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid sample rate");
    }
}

TEST(AmplitudeSpectrum, RefusesWindowsThatAreNoPowerOfTwoUpTo4096)
{
    // 1 is a power of two but too short, and 8192 is one but too long.
    for (std::size_t n : {0, 1, 3, 6, 4095, 8192}) {
        SCOPED_TRACE(n);
        const std::vector<double> x(n, 1.0);
        EXPECT_EQ(failureText(x, {4800, 1}), "Invalid FFT window or sample rate");
    }
    // Both the length and the rate are bad here, which pins the order: the rate is refused first.
    const std::vector<double> three(3, 1.0);
    EXPECT_EQ(failureText(three, {0, 1}), "Invalid sample rate");
}

TEST(AmplitudeSpectrum, TwoSamples)
{
    // Periodic Hann of length 2 is {0, 1}: only the second sample counts.
    const std::vector<double> x{1.0, -1.0};
    // The mean is 0 and the weighted samples are 0 and -1, so both bins have magnitude 1 over a
    // window sum of 1. Doubling the last bin would give 2.
    const AmplitudeSpectrum s = amplitudeSpectrum(x, {10, 1});
    EXPECT_EQ(s.windowSamples, 2u);
    EXPECT_DOUBLE_EQ(s.binHz, 5.0);
    ASSERT_EQ(s.amplitudes.size(), 2u);
    EXPECT_DOUBLE_EQ(s.amplitudes[0], 1.0);
    EXPECT_DOUBLE_EQ(s.amplitudes[1], 1.0);
}

TEST(AmplitudeSpectrum, ConstantInputHasNoAmplitudeAnywhere)
{
    // Without removing the mean before windowing, bins 0 and 1 would both read 3.75.
    const std::vector<double> x(512, 3.75);
    for (double a : amplitudeSpectrum(x, {4800, 1}).amplitudes)
        EXPECT_NEAR(a, 0.0, 1e-12);
}

TEST(AmplitudeSpectrum, SineOnABinCentreReadsItsPeakAmplitude)
{
    struct Case {
        const char* name;
        std::size_t n;
        SampleRate rate;
        std::size_t bin;
        double peak;
        double offset;
    };
    // A new row needs a bin from 2 to n / 2 - 2, so that both neighbours have mirror images and
    // bin 0 stays empty.
    const Case cases[] = {
        {"1 V RMS at 600 Hz", 2048, {4800, 1}, 256, std::sqrt(2.0), 0.0},
        {"peak 2.5 on bin 100", 1024, {1000, 1}, 100, 2.5, 0.0},
        {"with an offset", 4096, {4800, 1}, 3, 1.0, 100.0},
        {"shortest window", 32, {100, 1}, 5, 0.5, -3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AmplitudeSpectrum s = amplitudeSpectrum(sine(c.n, c.peak, static_cast<double>(c.bin), c.offset), c.rate);
        ASSERT_EQ(s.amplitudes.size(), c.n / 2 + 1);
        EXPECT_DOUBLE_EQ(s.binHz, c.rate.hertz() / c.n);
        EXPECT_NEAR(s.amplitudes[c.bin], c.peak, 1e-9);
        // The Hann window spreads a centred sine into the bins on either side at half its height.
        EXPECT_NEAR(s.amplitudes[c.bin - 1], c.peak / 2, 1e-9);
        EXPECT_NEAR(s.amplitudes[c.bin + 1], c.peak / 2, 1e-9);
        EXPECT_NEAR(s.amplitudes[0], 0.0, 1e-9);
    }
    // A sine of 1 V RMS must read 1.4142, its peak, not 1.
    const AmplitudeSpectrum rms = amplitudeSpectrum(sine(2048, std::sqrt(2.0), 256), {4800, 1});
    EXPECT_NEAR(rms.amplitudes[256], 1.4142, 5e-5);
}

TEST(AmplitudeSpectrum, AgreesWithTheDirectTransformForEveryLength)
{
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.5, 2.0);
    for (std::size_t n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = noise(rng) + 3.0 * std::cos(0.37 * static_cast<double>(i));
        const std::vector<double> expected = naiveAmplitudes(x);
        const AmplitudeSpectrum s = amplitudeSpectrum(x, {4800, 1});
        ASSERT_EQ(s.amplitudes.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(s.amplitudes[k], expected[k], 1e-10) << "bin " << k;
    }
}

} // namespace
} // namespace mirast
