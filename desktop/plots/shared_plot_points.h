#pragma once

#include "core/channel_types.h"
#include "desktop/plots/waveform_trace_lines.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mirast::desktop {

// What the last paint that read a series found in it. Frames showing the same
// channel over the same window find the same, so the next frame of a refresh
// reuses it instead of scanning the points again. GUI thread only.
struct SeriesMemo {
    struct Extent {
        double from = 0.0;
        double to = 0.0;
        double low = 0.0;
        double high = 0.0;
    };
    struct Columns {
        TraceMapping mapping;
        double left = 0.0;
        int columns = 0;
        std::optional<std::size_t> segments;
        ColumnSpans spans;
    };
    std::optional<Extent> extent;
    std::optional<Columns> columns;
};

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
    SharedPlotPoints(std::vector<PlotPoint> points) : held_(std::make_shared<Held>(std::move(points))) {}

    const std::vector<PlotPoint>& vector() const { return held_ ? held_->points : none(); }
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
    bool sameSeries(const SharedPlotPoints& other) const { return held_ == other.held_; }

    // Results derived from the points, for every holder of the series; null without points.
    SeriesMemo* memo() const { return held_ ? &held_->memo : nullptr; }

private:
    struct Held {
        explicit Held(std::vector<PlotPoint> p) : points(std::move(p)) {}
        const std::vector<PlotPoint> points;
        SeriesMemo memo;
    };

    static const std::vector<PlotPoint>& none()
    {
        static const std::vector<PlotPoint> nothing;
        return nothing;
    }

    std::shared_ptr<Held> held_;
};

} // namespace mirast::desktop
