#pragma once

#include <array>
#include <cstdint>

namespace mirast {

// What the replay index takes from the codes of a raw block: the sums of the
// codes less the first one and of their squares, and the smallest and largest
// code of each stretch of kStretch samples, so that the first sample of an
// extreme is found again within one stretch. Both sums are exact before the
// one rounding to a double, so that however a processor adds them up (over
// decoded samples in sumRawCodes, or while the samples are decoded) they come
// out the same.
struct RawCodeSums {
    static constexpr std::uint64_t kStretch = 512;
    static constexpr std::uint64_t kMaxSamples = 262'144;

    struct Extremes {
        double low;
        double high;
    };

    bool known = false; // set by whoever worked the sums out
    std::uint64_t count = 0;
    double origin = 0.0; // the first code
    double sum = 0.0;
    double squares = 0.0;
    // Filled up to the stretch of the last sample; left unset beyond, so that
    // a block's sums never clear kilobytes they do not use.
    std::array<Extremes, kMaxSamples / kStretch> stretches;
};

// The sums of `n` (1 to kMaxSamples) decoded codes.
void sumRawCodes(const std::int32_t* s, std::uint64_t n, RawCodeSums& sums);

namespace rawsums {

// Whole-number totals of the codes less the origin, in which lanes of vector
// registers are gathered stretch by stretch.
struct Totals {
    std::int64_t sum = 0;
    unsigned __int128 squares = 0;

    // Codes one by one, for stretches whose codes lie too far from the origin
    // for the lanes and for the last few samples.
    void add(const std::int32_t* s, std::uint64_t n, std::int64_t origin)
    {
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::int64_t d = s[i] - origin;
            const auto magnitude = static_cast<std::uint64_t>(d < 0 ? -d : d);
            sum += d;
            squares += magnitude * magnitude;
        }
    }

    void finish(RawCodeSums& r, std::uint64_t n, std::int32_t origin) const
    {
        r.sum = static_cast<double>(sum);
        r.squares = static_cast<double>(squares);
        r.origin = origin;
        r.count = n;
        r.known = true;
    }
};

// Lanes add codes less the origin as 32-bit sums and 64-bit squares: exact
// over a stretch while every code lies within this distance of the origin.
inline constexpr std::int64_t kLaneReach = std::int64_t{1} << 24;

inline bool withinLaneReach(std::int64_t low, std::int64_t high, std::int64_t origin)
{
    return high - origin < kLaneReach && origin - low < kLaneReach;
}

} // namespace rawsums
} // namespace mirast
