#pragma once

#include "core/channel_types.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mirast {

// Thins `points` to at most `maxPoints` (when thinning is needed) keeping the
// first and last point and the minimum and maximum of every bucket in time
// order; gap and over-range flags of dropped points move to the next kept
// point. Throws std::invalid_argument "Envelope needs at least four points"
// when maxPoints is below 4.
std::vector<PlotPoint> peakEnvelope(std::span<const PlotPoint> points, std::uint64_t maxPoints);

// First position of bucket b when `interior` points are cut into `buckets`.
inline std::uint64_t envelopeBucketStart(std::uint64_t b, std::uint64_t interior, std::uint64_t buckets)
{
    __extension__ typedef unsigned __int128 UInt128;
    return static_cast<std::uint64_t>(UInt128{b} * interior / buckets) + 1;
}

// peakEnvelope over a list that need not be built: `List` gives size(),
// at(i), extremes(first, last) (positions of the first minimum and the first
// maximum; a not-a-number value never replaces an extreme) and marks(first,
// last) (whether any point has a gap, an over-range flag), ranges inclusive.
// Lists that summarise runs faster than a walk thin long windows cheaply.
// A list may also give prefetch(first, last), a hint that those positions
// are read soon: a long window's buckets lie far apart in memory, and
// asking ahead hides the wait for them.
template <typename List> std::vector<PlotPoint> thinEnvelope(const List& list, std::uint64_t maxPoints)
{
    if (maxPoints < 4)
        throw std::invalid_argument("Envelope needs at least four points");
    const std::uint64_t n = list.size();
    std::vector<PlotPoint> out;
    if (n <= maxPoints) {
        out.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i)
            out.push_back(list.at(i));
        return out;
    }
    out.reserve(maxPoints);
    out.push_back(list.at(0));
    std::uint64_t last = 0;
    const auto emit = [&](std::uint64_t q) {
        PlotPoint p = list.at(q);
        if (q > last + 1) {
            const auto [gap, outside] = list.marks(last + 1, q - 1);
            p.gap = p.gap || gap;
            if (outside && !out.back().flag)
                p.flag = true;
        }
        out.push_back(p);
        last = q;
    };
    const std::uint64_t buckets = (maxPoints - 2) / 2;
    const std::uint64_t interior = n - 2;
    constexpr std::uint64_t kAhead = 4;
    for (std::uint64_t b = 0; b < buckets; ++b) {
        const std::uint64_t first = envelopeBucketStart(b, interior, buckets);
        const std::uint64_t lastInBucket = envelopeBucketStart(b + 1, interior, buckets) - 1;
        if constexpr (requires { list.prefetch(first, lastInBucket); }) {
            if (b + kAhead < buckets)
                list.prefetch(envelopeBucketStart(b + kAhead, interior, buckets),
                              envelopeBucketStart(b + kAhead + 1, interior, buckets) - 1);
        }
        const auto [lo, hi] = list.extremes(first, lastInBucket);
        emit(std::min(lo, hi));
        if (lo != hi)
            emit(std::max(lo, hi));
    }
    emit(n - 1);
    return out;
}

} // namespace mirast
