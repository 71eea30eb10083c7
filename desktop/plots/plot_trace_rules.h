#pragma once

#include "core/channel_descriptor.h"

#include <QColor>

#include <optional>
#include <utility>
#include <vector>

namespace mirast::desktop {

// Colour of a channel without a configured curve colour, by its position.
QColor curvePaletteColor(std::size_t position);

// Values outside this band are drawn in the over-range colour.
std::optional<std::pair<double, double>> traceValueBand(const ScaleModel& scale);

// The smallest value span automatic Y may use for a channel's curve. A rate
// with a zero part has no frequency, so such a channel gets no floor instead
// of failing the whole refresh.
double traceAutoYFloor(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& channels);

} // namespace mirast::desktop
