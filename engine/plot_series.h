#pragma once

#include "core/channel_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirast {

// What one plot point stands for when samples are combined. Any other
// non-zero value behaves as mean.
enum class PlotDisplayType : std::uint32_t { raw = 0, mean = 1, rms = 2, max = 3, min = 4 };

// One plot frame's demand for data.
struct PlotRequest {
    std::vector<std::string> channels;
    double window = 0.0; // seconds; 0 = the whole acquisition, otherwise 0.1 to 60

    friend bool operator==(const PlotRequest&, const PlotRequest&) = default;
};

// Plot data of one window of one channel.
struct PlotSeries {
    double window = 0.0;           // 0 = the whole acquisition
    double bucketSeconds = 0.0;    // 0 for the raw display type
    std::vector<PlotPoint> points; // time order, at most kMaxPlotPoints
};

inline constexpr std::uint64_t kMaxPlotPoints = 1600;

} // namespace mirast
