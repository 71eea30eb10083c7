#pragma once

#include "core/channel_types.h"
#include "engine/point_ring.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace mirast {

// The smallest and largest value of each aligned group of kGroup points of
// the newest seconds of a points ring, and for every point where the first
// minimum and first maximum of its group lie up to it and from it on, so
// that thinning a short raw window reads a bucket's inner groups and looks
// up its two partial edge groups instead of reading every point of it.
// Built on the read side, from the points that arrived since the last read:
// the ingest of samples pays nothing for it.
//
// Covers whole groups from firstGroup() to endGroup() (exclusive); group g
// holds positions kGroup × g to kGroup × g + kGroup - 1. Positions outside
// are read from the ring itself.
class RawSummary {
public:
    static constexpr std::uint64_t kGroup = 16;
    // Short windows reach this far back at most, their margins included.
    static constexpr double kReachSeconds = 3.0;

    // First minimum and first maximum of a group, a not-a-number value
    // skipped; both are not-a-number when the group holds one, which sends
    // a reader back to the points in order.
    struct Group {
        double min;
        double max;
    };
    // Offsets in its group of the first minimum and first maximum of the
    // points of a group from the start to a point and from a point to the end.
    struct Edges {
        std::uint64_t prefixMin;
        std::uint64_t prefixMax;
        std::uint64_t suffixMin;
        std::uint64_t suffixMax;
    };

    // Brings the summary up to the ring's newest whole group and lets go of
    // groups the ring released or that lie beyond the reach.
    void update(const PointRing& points);
    void clear();

    std::uint64_t firstGroup() const { return first_; }
    std::uint64_t endGroup() const { return end_; }
    const Group& group(std::uint64_t g) const { return groups_[g & mask_]; }
    // Of a point in a covered group without a not-a-number value.
    Edges edges(std::uint64_t position) const
    {
        const unsigned e = edges_[position & pointMask_];
        return Edges{(e >> 8) & 15u, e >> 12, e & 15u, (e >> 4) & 15u};
    }
    // Whether a covered point from `position` on has a gap or an over flag.
    bool markedFrom(std::uint64_t position) const
    {
        return lastMarked_ != kNone && (lastMarked_ + 1) * kGroup > position;
    }
    void prefetch(std::uint64_t g) const { __builtin_prefetch(&groups_[g & mask_]); }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};

    void restartAt(const PointRing& points, std::uint64_t group);
    void append(const PointRing& points, std::uint64_t g);
    void reserve(std::uint64_t groups);

    std::vector<Group> groups_;
    // Per point: suffix minimum, suffix maximum, prefix minimum, prefix
    // maximum offsets, four bits each from the lowest.
    std::vector<std::uint16_t> edges_;
    std::uint64_t mask_ = 0;
    std::uint64_t pointMask_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t lastMarked_ = kNone; // newest covered group holding a mark
    double lastTime_ = 0.0;            // of the newest covered point: tells a ring that started again
};

// The raw points of a short window where they lie in a points ring, as a
// list for thinEnvelope: a bucket's extremes come from the summaries of its
// inner groups and the few points at its edges.
class RawWindow {
public:
    RawWindow(const PointRing& points, const RawSummary& summary, std::uint64_t first);

    // thinEnvelope(*this, maxPoints), by a plain loop over the buckets
    // where no point of the window has a mark to carry.
    std::vector<PlotPoint> thin(std::uint64_t maxPoints) const;

    std::uint64_t size() const { return size_; }
    PlotPoint at(std::uint64_t i) const
    {
        if (marked_)
            return points_.at(first_ + i);
        const PointRing::Sample& s = sample(i);
        return PlotPoint{s.t, s.value, false, false};
    }
    std::pair<std::uint64_t, std::uint64_t> extremes(std::uint64_t first, std::uint64_t last) const;
    std::pair<bool, bool> marks(std::uint64_t first, std::uint64_t last) const
    {
        if (!marked_)
            return {false, false};
        return points_.anyMarks(first_ + first, first_ + last);
    }
    // A bucket's edge points and its first groups; the points between are
    // read in order, which the processor foresees itself.
    void prefetch(std::uint64_t first, std::uint64_t last) const
    {
        __builtin_prefetch(&sample(first));
        if (first == last)
            return;
        __builtin_prefetch(&sample(last));
        const std::uint64_t g = (first_ + first) / RawSummary::kGroup + 1;
        if (g >= coveredFrom_ && g < coveredEnd_)
            summary_.prefetch(g);
    }

private:
    const PointRing::Sample& sample(std::uint64_t i) const
    {
        return i < split_ ? older_[i] : newer_[i - split_];
    }
    std::pair<std::uint64_t, std::uint64_t> extremesAcrossWrap(std::uint64_t first, std::uint64_t last) const;

    const PointRing& points_;
    const RawSummary& summary_;
    std::uint64_t first_;
    std::uint64_t size_;
    const PointRing::Sample* older_;
    const PointRing::Sample* newer_;
    std::uint64_t split_;
    std::uint64_t coveredFrom_; // groups the summary holds for this window
    std::uint64_t coveredEnd_;
    bool marked_;
};

} // namespace mirast
