/*
 * Thins a built span of points by wrapping it in an adapter that answers the range queries of
 * thinEnvelope with plain walks. The adapter keeps only a view, so the points must stay alive
 * until the call returns.
 */
#include "core/peak_envelope.h"

namespace mirast {
namespace {

// A built list of points, walked point by point.
class PointList {
public:
    explicit PointList(std::span<const PlotPoint> points) : points_(points) {}

    std::uint64_t size() const { return points_.size(); }
    const PlotPoint& at(std::uint64_t i) const { return points_[i]; }

    std::pair<std::uint64_t, std::uint64_t> extremes(std::uint64_t first, std::uint64_t last) const
    {
        std::uint64_t lo = first;
        std::uint64_t hi = first;
        // Strict comparisons keep the first of equal values: 3, 1, 1, 5 from position 10 give {11,
        // 13}. Both ends are inclusive, so first must be a real position.
        for (std::uint64_t i = first + 1; i <= last; ++i) {
            if (points_[i].value < points_[lo].value)
                lo = i;
            if (points_[i].value > points_[hi].value)
                hi = i;
        }
        return {lo, hi};
    }

    std::pair<bool, bool> marks(std::uint64_t first, std::uint64_t last) const
    {
        bool gap = false;
        bool outside = false;
        for (std::uint64_t i = first; i <= last; ++i) {
            gap = gap || points_[i].gap;
            outside = outside || points_[i].flag;
        }
        return {gap, outside};
    }

private:
    std::span<const PlotPoint> points_;
};

} // namespace

std::vector<PlotPoint> peakEnvelope(std::span<const PlotPoint> points, std::uint64_t maxPoints)
{
    return thinEnvelope(PointList(points), maxPoints);
}

} // namespace mirast
