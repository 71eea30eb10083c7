#pragma once

#include "core/sample_rate.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mirast {

// Spectrum mode: the length of the analysed window. Values other than
// fastResponse behave as highResolution.
enum class SpectrumResolution : std::uint32_t {
    fastResponse = 0,   // 0.25 s
    highResolution = 1, // 1 s
};

// Single-sided peak amplitude spectrum of one window of samples.
struct AmplitudeSpectrum {
    std::uint64_t windowSamples = 0; // N, a power of two
    double binHz = 0.0;              // rate / N
    std::vector<double> amplitudes;  // N/2 + 1 bins, in the unit of the samples
};

using AmplitudeSpectrumPtr = std::shared_ptr<const AmplitudeSpectrum>;

// FFT length for a channel at `rate` in the given mode: a power of two in
// 32..4096. Throws std::invalid_argument "Invalid sample rate" on a zero part.
std::uint64_t spectrumWindowSamples(SampleRate rate, SpectrumResolution resolution);

// Mean-removed, Hann-windowed amplitude spectrum of exactly N samples (a power
// of two in 2..4096). A sine of peak A on bin k reads A in bin k.
// Throws std::invalid_argument "Invalid sample rate" or
// "Invalid FFT window or sample rate".
AmplitudeSpectrum amplitudeSpectrum(std::span<const double> samples, SampleRate rate);

} // namespace mirast
