#pragma once

#include <cstdint>

namespace mirast {

// Exact rate in samples per second. Fractions are kept as given (600/2 stays
// 600/2); equality compares the reduced fractions.
struct SampleRate {
    std::uint64_t numerator = 4800;
    std::uint64_t denominator = 1;

    // Throws std::invalid_argument "Invalid sample rate" on a zero part.
    double hertz() const;
    double secondsAt(std::uint64_t index) const;
    bool valid() const { return numerator != 0 && denominator != 0; }

    friend bool operator==(const SampleRate& a, const SampleRate& b);
};

} // namespace mirast
