#pragma once

#include "core/channel_types.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace mirast::desktop {

// The points of one curve, read-only and shared: the deck hands the same
// thinned series of a snapshot to every frame that shows the channel, and the
// Waveforms keep it for their paints, without a copy per frame and tick.
// Assigning a vector takes it over; there is no way to change the points in
// place, so a shared series can never be altered behind another holder.
class SharedPlotPoints {
public:
    using const_iterator = std::vector<PlotPoint>::const_iterator;
    using const_reverse_iterator = std::vector<PlotPoint>::const_reverse_iterator;

    SharedPlotPoints() = default;
    SharedPlotPoints(std::vector<PlotPoint> points)
        : points_(std::make_shared<const std::vector<PlotPoint>>(std::move(points)))
    {
    }

    const std::vector<PlotPoint>& vector() const { return points_ ? *points_ : none(); }
    operator const std::vector<PlotPoint>&() const { return vector(); }

    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const_reverse_iterator rbegin() const { return vector().rbegin(); }
    const_reverse_iterator rend() const { return vector().rend(); }
    std::size_t size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const PlotPoint& front() const { return vector().front(); }
    const PlotPoint& back() const { return vector().back(); }
    const PlotPoint& operator[](std::size_t i) const { return vector()[i]; }

    // Whether both hold the very same series (not merely equal points).
    bool sameSeries(const SharedPlotPoints& other) const { return points_ == other.points_; }

private:
    static const std::vector<PlotPoint>& none()
    {
        static const std::vector<PlotPoint> nothing;
        return nothing;
    }

    std::shared_ptr<const std::vector<PlotPoint>> points_;
};

} // namespace mirast::desktop
