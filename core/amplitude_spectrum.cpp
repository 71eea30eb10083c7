#include "core/amplitude_spectrum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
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

// What a transform of one length needs besides its samples. The spectrum is
// worked out again every 50 ms on the worker, and the cosines of its window
// alone cost more than the transform: each length is prepared once and kept.
struct Plan {
    std::vector<double> window;          // Hann weights
    double windowSum = 0.0;              // summed in index order
    std::vector<std::uint32_t> reversed; // bit-reversed position of each index
    // Twiddles of the butterflies of span len at [len/2 - 1, len - 1), each the
    // one before times the span's step, as a running product makes them.
    std::vector<Complex> twiddles;
};

Plan makePlan(std::size_t n)
{
    Plan plan;
    plan.window.resize(n);
    plan.reversed.resize(n);
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        plan.window[i] = w;
        plan.windowSum += w;
        plan.reversed[i] = static_cast<std::uint32_t>(j);
        j = nextReversed(j, n);
    }
    plan.twiddles.reserve(n);
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const Complex step{std::cos(angle), std::sin(angle)};
        Complex twiddle{1.0, 0.0};
        for (std::size_t k = 0; k < len / 2; ++k) {
            plan.twiddles.push_back(twiddle);
            twiddle = twiddle * step;
        }
    }
    return plan;
}

// Plans are made on first use and never change or leave afterwards.
const Plan& planFor(std::size_t n)
{
    static std::mutex mutex;
    static std::array<std::unique_ptr<const Plan>, std::bit_width(kMaxWindow)> plans;
    const std::size_t slot = static_cast<std::size_t>(std::countr_zero(n));
    std::lock_guard lock(mutex);
    if (!plans[slot])
        plans[slot] = std::make_unique<const Plan>(makePlan(n));
    return *plans[slot];
}

// Stores the mean-free, Hann-windowed samples in bit-reversed order.
void loadWindowed(std::span<const double> samples, const Plan& plan, std::vector<Complex>& buffer)
{
    const std::size_t n = samples.size();
    double sum = 0.0;
    for (double x : samples)
        sum += x;
    const double mean = sum / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
        buffer[plan.reversed[i]] = {(samples[i] - mean) * plan.window[i], 0.0};
}

void transform(std::vector<Complex>& a, const Plan& plan)
{
    const std::size_t n = a.size();
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2;
        const Complex* twiddles = plan.twiddles.data() + (half - 1);
        for (std::size_t start = 0; start < n; start += len) {
            Complex* low = a.data() + start;
            Complex* high = low + half;
            for (std::size_t k = 0; k < half; ++k) {
                const Complex u = low[k];
                const Complex v = high[k] * twiddles[k];
                low[k] = {u.re + v.re, u.im + v.im};
                high[k] = {u.re - v.re, u.im - v.im};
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

    const Plan& plan = planFor(n);
    std::vector<Complex> buffer(n);
    loadWindowed(samples, plan, buffer);
    transform(buffer, plan);
    const double windowSum = plan.windowSum;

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
