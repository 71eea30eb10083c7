#pragma once

#include "core/channel_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mirast {

// Thins `points` to at most `maxPoints` (when thinning is needed) keeping the
// first and last point and the minimum and maximum of every bucket in time
// order; gap and over-range flags of dropped points move to the next kept
// point. Throws std::invalid_argument "Envelope needs at least four points"
// when maxPoints is below 4.
std::vector<PlotPoint> peakEnvelope(std::span<const PlotPoint> points, std::uint64_t maxPoints);

} // namespace mirast
