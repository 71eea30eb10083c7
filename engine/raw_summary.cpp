/*
 * Keeps the extremes of the newest whole groups of a points ring and uses them to thin a short raw
 * window without reading each of its points. RawSummary::update runs on the ring first: it drops
 * stale groups, then appends the newly completed ones. A RawWindow built on both counts list
 * positions from its own first point, while groups go by absolute ring positions, so extremes
 * converts between the two. Where groups are not covered or hold a not-a-number value, it reads
 * the points instead.
 */
#include "engine/raw_summary.h"

#include "core/peak_envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace mirast {

namespace {

constexpr std::uint64_t kGroup = RawSummary::kGroup;

// Compares bits because a not-a-number time would never equal itself with == and would look like a
// restarted ring at every update.
bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

} // namespace

void RawSummary::clear()
{
    first_ = end_ = 0;
    lastMarked_ = kNone;
    lastTime_ = 0.0;
}

void RawSummary::reserve(std::uint64_t groups)
{
    if (groups <= groups_.size())
        return;
    // A power of two lets a mask turn a group number into its slot: 100 groups get 128 slots and
    // 2048 edge entries. Since the mask changes, covered groups are copied to new slots below.
    const std::uint64_t capacity = std::bit_ceil(std::max<std::uint64_t>(groups, 64));
    std::vector<Group> biggerGroups(capacity);
    std::vector<std::uint16_t> biggerEdges(capacity * kGroup);
    const std::uint64_t biggerPointMask = capacity * kGroup - 1;
    for (std::uint64_t g = first_; g != end_; ++g) {
        biggerGroups[g & (capacity - 1)] = groups_[g & mask_];
        for (std::uint64_t p = g * kGroup; p != (g + 1) * kGroup; ++p)
            biggerEdges[p & biggerPointMask] = edges_[p & pointMask_];
    }
    groups_ = std::move(biggerGroups);
    edges_ = std::move(biggerEdges);
    mask_ = capacity - 1;
    pointMask_ = biggerPointMask;
}

void RawSummary::restartAt(const PointRing& points, std::uint64_t group)
{
    clear();
    // The range is emptied before storage grows, so reserve has no old groups to copy.
    first_ = end_ = group;
    const std::uint64_t whole = points.endPosition() / kGroup;
    if (whole > group)
        reserve(whole - group);
}

// g must be end_, and all 16 points of the group must still be readable in the ring.
void RawSummary::append(const PointRing& points, std::uint64_t g)
{
    static_assert(kGroup <= 16, "offsets are kept in four bits");
    if (end_ - first_ == groups_.size())
        reserve(std::max<std::uint64_t>(64, groups_.size() * 2));
    const std::uint64_t base = g * kGroup;
    double v[kGroup];
    bool notANumber = false;
    unsigned marks = 0;
    for (unsigned k = 0; k < kGroup; ++k) {
        v[k] = points.sampleAt(base + k).value;
        notANumber = notANumber || v[k] != v[k];
        marks |= points.marksAt(base + k);
    }
    if (marks != 0)
        lastMarked_ = g;
    end_ = g + 1;
    // The edges of such a group are left unwritten, so a reader must check the group's min before
    // it looks them up.
    if (notANumber) {
        const double nan = std::nan("");
        groups_[g & mask_] = Group{nan, nan};
        return;
    }
    // From the end backwards a point equal to the extreme so far is the
    // earlier one and takes its place.
    unsigned lo = kGroup - 1;
    unsigned hi = kGroup - 1;
    for (unsigned k = kGroup; k-- > 0;) {
        lo = v[k] <= v[lo] ? k : lo;
        hi = v[k] >= v[hi] ? k : hi;
        // With values 4, 1, 7, 1 and then only 4s, the entry of offset 2 gets suffix minimum 3 and
        // suffix maximum 2 here, then prefix minimum 1 and prefix maximum 2 below: 0x2123 in all.
        edges_[(base + k) & pointMask_] = static_cast<std::uint16_t>(lo | (hi << 4));
    }
    lo = hi = 0;
    for (unsigned k = 0; k < kGroup; ++k) {
        lo = v[k] < v[lo] ? k : lo;
        hi = v[k] > v[hi] ? k : hi;
        std::uint16_t& e = edges_[(base + k) & pointMask_];
        e = static_cast<std::uint16_t>(e | (lo << 8) | (hi << 12));
    }
    groups_[g & mask_] = Group{v[lo], v[hi]};
}

// The newest covered point serves as the check for a restarted ring. Its time is compared last,
// once its position is known to be readable.
void RawSummary::update(const PointRing& points)
{
    const std::uint64_t end = points.endPosition();
    const std::uint64_t kept = points.keptFrom();
    if (points.empty()) {
        clear();
        return;
    }
    // Positions start again from 0 when the ring is cleared: what the
    // summary holds then no longer stands for the ring's points.
    if (end_ > first_ && (end_ * kGroup > end || end_ * kGroup - 1 < kept ||
                          !sameBits(points.timeAt(end_ * kGroup - 1), lastTime_)))
        clear();
    const double edge = points.back().t - kReachSeconds;
    // Rounds up to the first group whose points are all still readable: with kept at 33, group 2
    // has lost its first point, so this is group 3.
    const std::uint64_t firstKept = (kept + kGroup - 1) / kGroup;
    // When even the newest covered point is beyond the reach, starting over near the edge skips
    // the groups between, which would be dropped at once.
    if (end_ == first_ || end_ < firstKept || points.timeAt(end_ * kGroup - 1) < edge) {
        const std::uint64_t from = points.firstPosition() + points.lowerTime(edge);
        restartAt(points, std::max(firstKept, from / kGroup));
    }
    while (first_ < end_ && (first_ < firstKept || points.timeAt(first_ * kGroup + kGroup - 1) < edge))
        ++first_;
    if (first_ == end_)
        first_ = end_ = std::max(end_, firstKept);
    // Only completed groups are added: with end at 100, group 5 is the last and positions 96 to 99
    // are left to the ring.
    for (std::uint64_t g = end_; g < end / kGroup; ++g)
        append(points, g);
    if (lastMarked_ != kNone && lastMarked_ < first_)
        lastMarked_ = kNone;
    if (end_ > first_)
        lastTime_ = points.timeAt(end_ * kGroup - 1);
}

// first is an absolute position. The window keeps references and pointers into the ring's storage,
// so neither ring nor summary may change while it is in use.
RawWindow::RawWindow(const PointRing& points, const RawSummary& summary, std::uint64_t first)
    : points_(points), summary_(summary), first_(first), size_(points.endPosition() - first)
{
    const auto runs = points.runs(first);
    older_ = runs.first.data();
    newer_ = runs.second.data();
    split_ = runs.first.size();
    const std::uint64_t end = points.endPosition();
    const std::uint64_t coveredFrom = summary.firstGroup() * kGroup;
    const std::uint64_t coveredEnd = summary.endGroup() * kGroup;
    const auto anyMarks = [&](std::uint64_t a, std::uint64_t z) {
        const auto [gap, outside] = points.anyMarks(a, z);
        return gap || outside;
    };
    if (coveredEnd <= coveredFrom || coveredEnd <= first) {
        marked_ = size_ != 0 && anyMarks(first, end - 1);
        // An empty covered range makes extremes read the points of every bucket.
        coveredFrom_ = coveredEnd_ = 0;
        return;
    }
    // Marks are read from the ring only outside the covered groups. The summary knows just the
    // group of the newest mark, so a mark shortly before the window, in the group of its first
    // point, also sets marked_. That costs speed only, as marks() then reads the real ones.
    marked_ = (first < coveredFrom && anyMarks(first, coveredFrom - 1)) ||
              summary.markedFrom(std::max(first, coveredFrom)) ||
              (coveredEnd < end && anyMarks(coveredEnd, end - 1));
    coveredFrom_ = summary.firstGroup();
    coveredEnd_ = summary.endGroup();
}

// Takes list positions, both included, and returns those of the first minimum and first maximum.
// Pieces are taken from old to new with strict comparisons, so of equal values the earliest wins.
std::pair<std::uint64_t, std::uint64_t> RawWindow::extremes(std::uint64_t first, std::uint64_t last) const
{
    if (first < split_ && last >= split_)
        return extremesAcrossWrap(first, last);
    // run[i - offset] is list position i: the bucket lies in one run.
    const std::uint64_t offset = first < split_ ? 0 : split_;
    const PointRing::Sample* run = first < split_ ? older_ : newer_;
    double low = run[first - offset].value;
    double high = low;
    std::uint64_t lo = first;
    std::uint64_t hi = first;
    // A leading not-a-number value stays both extremes: nothing compares below or above it.
    if (low != low || first == last)
        return {first, first};
    // Without branches: which point wins varies from point to point, and a
    // mispredicted branch costs more than both selections.
    const auto take = [&](double min, double max, std::uint64_t minAt, std::uint64_t maxAt) {
        const bool below = min < low;
        const bool above = max > high;
        low = below ? min : low;
        lo = below ? minAt : lo;
        high = above ? max : high;
        hi = above ? maxAt : hi;
    };
    const auto scan = [&](std::uint64_t i, std::uint64_t end) {
        for (; i < end; ++i) {
            const double v = run[i - offset].value;
            take(v, v, i, i);
        }
    };
    // Absolute positions from here: the rest of the bucket is a to z.
    const std::uint64_t a = first_ + first + 1;
    const std::uint64_t z = first_ + last;
    const std::uint64_t ga = a / kGroup;
    const std::uint64_t gz = z / kGroup;
    if (ga < coveredFrom_ || gz >= coveredEnd_) {
        scan(first + 1, last + 1);
        return {lo, hi};
    }
    // False for a group with a not-a-number value, which does not equal itself.
    const auto whole = [&](std::uint64_t g) {
        const RawSummary::Group& group = summary_.group(g);
        return group.min == group.min;
    };
    // The extremes of part of a group, looked up where the group has no not-a-number value.
    const auto takeEdge = [&](std::uint64_t g, std::uint64_t minOffset, std::uint64_t maxOffset) {
        const std::uint64_t minAt = g * kGroup + minOffset - first_;
        const std::uint64_t maxAt = g * kGroup + maxOffset - first_;
        take(run[minAt - offset].value, run[maxAt - offset].value, minAt, maxAt);
    };
    if (ga == gz) {
        // A lookup fits only if the piece starts or ends with its group: positions 32 to 40 use
        // the prefix of 40, and 37 to 47 the suffix of 37. A piece from the middle is scanned.
        if (a % kGroup == 0 && whole(ga)) {
            const RawSummary::Edges e = summary_.edges(z);
            takeEdge(ga, e.prefixMin, e.prefixMax);
        } else if (z % kGroup == kGroup - 1 && whole(ga)) {
            const RawSummary::Edges e = summary_.edges(a);
            takeEdge(ga, e.suffixMin, e.suffixMax);
        } else {
            scan(first + 1, last + 1);
        }
        return {lo, hi};
    }
    // For example, with a at 110 and z at 164 this takes points 110 and 111, the loop below groups
    // 7 to 9, and the last step points 160 to 164.
    if (whole(ga)) {
        const RawSummary::Edges e = summary_.edges(a);
        takeEdge(ga, e.suffixMin, e.suffixMax);
    } else {
        scan(first + 1, (ga + 1) * kGroup - first_);
    }
    constexpr std::uint64_t none = ~std::uint64_t{0};
    // Kept apart from low and high, so that these still hold the state before the inner groups if
    // a not-a-number value forces a scan of them.
    double groupLow = low;
    double groupHigh = high;
    std::uint64_t minGroup = none;
    std::uint64_t maxGroup = none;
    bool notANumber = false;
    for (std::uint64_t g = ga + 1; g < gz; ++g) {
        const RawSummary::Group& group = summary_.group(g);
        const bool below = group.min < groupLow;
        const bool above = group.max > groupHigh;
        groupLow = below ? group.min : groupLow;
        minGroup = below ? g : minGroup;
        groupHigh = above ? group.max : groupHigh;
        maxGroup = above ? g : maxGroup;
        notANumber = notANumber || group.min != group.min;
    }
    if (notANumber) {
        scan((ga + 1) * kGroup - first_, gz * kGroup - first_);
    } else {
        if (minGroup != none) {
            low = groupLow;
            // The prefix entry of a group's last point spans the whole group, so it gives the
            // group's first minimum.
            lo = minGroup * kGroup + summary_.edges(minGroup * kGroup + kGroup - 1).prefixMin - first_;
        }
        if (maxGroup != none) {
            high = groupHigh;
            hi = maxGroup * kGroup + summary_.edges(maxGroup * kGroup + kGroup - 1).prefixMax - first_;
        }
    }
    if (whole(gz)) {
        const RawSummary::Edges e = summary_.edges(z);
        takeEdge(gz, e.prefixMin, e.prefixMax);
    } else {
        scan(gz * kGroup - first_, last + 1);
    }
    return {lo, hi};
}

std::vector<PlotPoint> RawWindow::thin(std::uint64_t maxPoints) const
{
    if (marked_ || maxPoints < 4 || size_ <= maxPoints)
        return thinEnvelope(*this, maxPoints);
    std::vector<PlotPoint> out;
    out.reserve(maxPoints);
    out.push_back(at(0));
    // The first and last point are kept and each bucket adds at most two: 1600 points allow 799
    // buckets, and 1 + 2 × 799 + 1 = 1600.
    const std::uint64_t buckets = (maxPoints - 2) / 2;
    EnvelopeBucketStarts starts(size_ - 2, buckets);
    // Asks for the edges of the bucket this many ahead, so that they are on
    // their way while the ones before are read.
    constexpr std::uint64_t kAhead = 4;
    EnvelopeBucketStarts ahead(size_ - 2, buckets);
    for (std::uint64_t b = 0; b < std::min(kAhead, buckets); ++b) {
        const std::uint64_t from = ahead.start();
        ahead.next();
        prefetch(from, ahead.start() - 1);
    }
    for (std::uint64_t b = 0; b < buckets; ++b) {
        // The loop above asked for buckets 0 to 3, so step b asks for bucket b + 4 until none is
        // left.
        if (b + kAhead < buckets) {
            const std::uint64_t from = ahead.start();
            ahead.next();
            prefetch(from, ahead.start() - 1);
        }
        const std::uint64_t from = starts.start();
        starts.next();
        const auto [lo, hi] = extremes(from, starts.start() - 1);
        // The lower position goes first to keep time order, whether it is the minimum or the
        // maximum. If both are the same point, it is added once.
        out.push_back(at(std::min(lo, hi)));
        if (lo != hi)
            out.push_back(at(std::max(lo, hi)));
    }
    out.push_back(at(size_ - 1));
    return out;
}

// The rare bucket split by the ring's wrap: point by point.
std::pair<std::uint64_t, std::uint64_t> RawWindow::extremesAcrossWrap(std::uint64_t first, std::uint64_t last) const
{
    // Starting from the first point with strict comparisons gives the same answer as extremes,
    // also for equal values and a leading not-a-number value.
    std::uint64_t lo = first;
    std::uint64_t hi = first;
    for (std::uint64_t i = first + 1; i <= last; ++i) {
        const double v = sample(i).value;
        if (v < sample(lo).value)
            lo = i;
        if (v > sample(hi).value)
            hi = i;
    }
    return {lo, hi};
}

} // namespace mirast
