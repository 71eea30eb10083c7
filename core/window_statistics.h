#pragma once

#include <cstdint>

namespace mirast {

// Statistics of one channel over a time window, produced by the engine's display
// history and by the replay archive.
struct WindowStatistics {
    std::uint64_t count = 0; // 0 = no data, every other field 0
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double rms = 0.0;
    double std = 0.0;       // population standard deviation (divisor count)
    std::uint8_t flags = 0; // 1 when any sample lies outside its input or calibrated range

    friend bool operator==(const WindowStatistics&, const WindowStatistics&) = default;
};

} // namespace mirast
