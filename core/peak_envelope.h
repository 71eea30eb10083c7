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
    std::uint64_t product = 0;
    if (!__builtin_mul_overflow(b, interior, &product))
        return product / buckets + 1;
    __extension__ typedef unsigned __int128 UInt128;
    return static_cast<std::uint64_t>(UInt128{b} * interior / buckets) + 1;
}

// The bucket starts envelopeBucketStart gives for b = 0, 1, 2, … in turn,
// by a quotient and a remainder carried from one to the next instead of a
// division each.
class EnvelopeBucketStarts {
public:
    EnvelopeBucketStarts(std::uint64_t interior, std::uint64_t buckets)
        : step_(interior / buckets), carry_(interior % buckets), buckets_(buckets)
    {
    }
    // Start of the current bucket.
    std::uint64_t start() const { return quotient_ + 1; }
    void next()
    {
        quotient_ += step_;
        remainder_ += carry_;
        if (remainder_ >= buckets_) {
            remainder_ -= buckets_;
            ++quotient_;
        }
    }

private:
    std::uint64_t step_;
    std::uint64_t carry_;
    std::uint64_t buckets_;
    std::uint64_t quotient_ = 0;
    std::uint64_t remainder_ = 0;
};

// peakEnvelope over a list that need not be built: `List` gives size(),
// at(i), extremes(first, last) (positions of the first minimum and the first
// maximum; a not-a-number value never replaces an extreme) and marks(first,
// last) (whether any point has a gap, an over-range flag), ranges inclusive.
// Lists that summarise runs faster than a walk thin long windows cheaply.
// A list may also give prefetch(first, last), a hint that those positions
// are read soon: a long window's buckets lie far apart in memory, and
// asking ahead hides the wait for them. The overload with `out` reuses its
// capacity.
template <typename List> void thinEnvelope(const List& list, std::uint64_t maxPoints, std::vector<PlotPoint>& out)
{
    if (maxPoints < 4)
        throw std::invalid_argument("Envelope needs at least four points");
    const std::uint64_t n = list.size();
    out.clear();
    if (n <= maxPoints) {
        out.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i)
            out.push_back(list.at(i));
        return;
    }
    out.reserve(maxPoints);
    out.push_back(list.at(0));
    std::uint64_t last = 0;
    const auto emitPoint = [&](std::uint64_t q) {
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
    constexpr bool kHinted = requires { list.prefetch(std::uint64_t{}, std::uint64_t{}); };
    // A bucket's extremes are found kLead buckets before they are emitted,
    // so that the points an emit reads are on their way meanwhile; a
    // bucket's points are asked for kAhead buckets before its extremes.
    constexpr std::uint64_t kLead = 4;
    constexpr std::uint64_t kAhead = 4;
    std::pair<std::uint64_t, std::uint64_t> found[kLead];
    EnvelopeBucketStarts findStarts(interior, buckets);
    EnvelopeBucketStarts aheadStarts(interior, buckets);
    std::uint64_t ahead = 0;
    const auto askAhead = [&](std::uint64_t upTo) {
        if constexpr (kHinted) {
            for (; ahead < std::min(upTo, buckets); ++ahead) {
                const std::uint64_t aheadStart = aheadStarts.start();
                aheadStarts.next();
                list.prefetch(aheadStart, aheadStarts.start() - 1);
            }
        }
    };
    const auto find = [&](std::uint64_t b) {
        askAhead(b + 1 + kAhead);
        const std::uint64_t findStart = findStarts.start();
        findStarts.next();
        const auto extremes = list.extremes(findStart, findStarts.start() - 1);
        if constexpr (kHinted) {
            list.prefetch(extremes.first, extremes.first);
            list.prefetch(extremes.second, extremes.second);
        }
        found[b % kLead] = extremes;
    };
    for (std::uint64_t b = 0; b < std::min(kLead, buckets); ++b)
        find(b);
    for (std::uint64_t b = 0; b < buckets; ++b) {
        const auto [lo, hi] = found[b % kLead];
        if (b + kLead < buckets)
            find(b + kLead);
        emitPoint(std::min(lo, hi));
        if (lo != hi)
            emitPoint(std::max(lo, hi));
    }
    emitPoint(n - 1);
}

template <typename List> std::vector<PlotPoint> thinEnvelope(const List& list, std::uint64_t maxPoints)
{
    std::vector<PlotPoint> out;
    thinEnvelope(list, maxPoints, out);
    return out;
}

} // namespace mirast
