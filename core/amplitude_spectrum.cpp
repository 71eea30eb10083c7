#include "core/amplitude_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace mirast {
namespace {

constexpr std::uint64_t kMinWindow = 32;
constexpr std::uint64_t kMaxWindow = 4096;

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

bool isTransformLength(std::size_t n) { return n >= 2 && n <= kMaxWindow && (n & (n - 1)) == 0; }

// Next index of the bit-reversed counter over n = 2^k positions.
std::size_t nextReversed(std::size_t j, std::size_t n)
{
    std::size_t bit = n >> 1;
    while (bit != 0 && (j & bit) != 0) {
        j ^= bit;
        bit >>= 1;
    }
    return j | bit;
}

// Stores the mean-free, Hann-windowed samples in bit-reversed order; returns
// the sum of the window, which normalises the amplitudes.
double loadWindowed(std::span<const double> samples, std::vector<Complex>& buffer)
{
    const std::size_t n = samples.size();
    double sum = 0.0;
    for (double x : samples)
        sum += x;
    const double mean = sum / static_cast<double>(n);
    double windowSum = 0.0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        windowSum += w;
        buffer[j] = {(samples[i] - mean) * w, 0.0};
        j = nextReversed(j, n);
    }
    return windowSum;
}

void transform(std::vector<Complex>& a)
{
    const std::size_t n = a.size();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const Complex step{std::cos(angle), std::sin(angle)};
        const std::size_t half = len / 2;
        for (std::size_t start = 0; start < n; start += len) {
            Complex twiddle{1.0, 0.0};
            for (std::size_t k = start; k < start + half; ++k) {
                const Complex u = a[k];
                const Complex v = a[k + half] * twiddle;
                a[k] = {u.re + v.re, u.im + v.im};
                a[k + half] = {u.re - v.re, u.im - v.im};
                twiddle = twiddle * step;
            }
        }
    }
}

} // namespace

std::uint64_t spectrumWindowSamples(SampleRate rate, SpectrumResolution resolution)
{
    const double hz = rate.hertz();
    const double seconds = resolution == SpectrumResolution::fastResponse ? 0.25 : 1.0;
    const double wanted =
        std::clamp(std::ceil(hz * seconds), static_cast<double>(kMinWindow), static_cast<double>(kMaxWindow));
    std::uint64_t n = kMinWindow;
    while (static_cast<double>(n) < wanted)
        n <<= 1;
    return n;
}

AmplitudeSpectrum amplitudeSpectrum(std::span<const double> samples, SampleRate rate)
{
    const double hz = rate.hertz();
    const std::size_t n = samples.size();
    if (!isTransformLength(n) || !std::isfinite(hz) || hz <= 0.0)
        throw std::invalid_argument("Invalid FFT window or sample rate");

    std::vector<Complex> buffer(n);
    const double windowSum = loadWindowed(samples, buffer);
    transform(buffer);

    AmplitudeSpectrum spectrum;
    spectrum.windowSamples = n;
    spectrum.binHz = hz / static_cast<double>(n);
    spectrum.amplitudes.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        // Bins 0 and N/2 have no mirror image to fold in.
        const double fold = (k == 0 || k == n / 2) ? 1.0 : 2.0;
        spectrum.amplitudes[k] = fold * std::hypot(buffer[k].re, buffer[k].im) / windowSum;
    }
    return spectrum;
}

} // namespace mirast
