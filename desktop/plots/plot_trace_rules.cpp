/*
 * Works out how a channel's curve is drawn from its descriptor: a palette colour by position, the
 * band outside which values count as over-range, and the smallest span for automatic Y. The span
 * is a small share of the sensor's range times a factor from the sample rate. A calculated channel
 * with no floor of its own borrows the largest one among measured channels of the same unit. The
 * functions keep no state; where the basis is missing they return nothing or a floor of zero.
 */
#include "desktop/plots/plot_trace_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mirast::desktop {

namespace {

constexpr double kReferenceRate = 19200.0;

std::optional<double> rateFactor(const SampleRate& rate)
{
    if (!rate.valid()) return std::nullopt;
    const double hertz = rate.hertz();
    if (!std::isfinite(hertz)) return std::nullopt;
    // Grows with the square root of the rate: 4800 Hz gives 0.5 and 19200 Hz gives 1.0. The clamp
    // takes hold below 192 Hz and above 43200 Hz.
    return std::clamp(std::sqrt(std::max(hertz, 1.0) / kReferenceRate), 0.1, 1.5);
}

std::pair<double, double> tableExtent(const ScaleModel& scale)
{
    const double a = scale.points.front().value + scale.offset;
    const double b = scale.points.back().value + scale.offset;
    return {std::min(a, b), std::max(a, b)};
}

// Rules 1 to 3 of the floor for one descriptor at the given rate factor.
double ownFloor(const ChannelDescriptor& d, double factor)
{
    const auto& bridge = d.sensor.bridgeSettings;
    if (bridge && bridge->range > 0) return 0.015 * bridge->range * factor;
    if (d.scale.outputRange && *d.scale.outputRange > 0) return 0.015 * *d.scale.outputRange * factor;
    if (d.scale.valid && !d.scale.referenceFrequencyHz && !d.scale.points.empty()) {
        const auto [lo, hi] = tableExtent(d.scale);
        // Half of 0.015, because the table's extent is a full width, while the ranges above count
        // from the centre to one side.
        return hi > lo ? 0.0075 * (hi - lo) * factor : 0.0;
    }
    return 0.0;
}

} // namespace

QColor curvePaletteColor(std::size_t position)
{
    static const std::array<const char*, 8> palette{"#3876ce", "#33846d", "#c8102e", "#8a4cb5",
                                                    "#bf770e", "#16858a", "#ba4884", "#576274"};
    return QColor(QString::fromLatin1(palette[position % palette.size()]));
}

std::optional<std::pair<double, double>> traceValueBand(const ScaleModel& scale)
{
    if (!scale.valid || scale.referenceFrequencyHz) return std::nullopt;
    if (scale.outputRange && *scale.outputRange > 0) {
        const double centre = scale.offset - scale.baseOffset;
        return std::make_pair(centre - *scale.outputRange, centre + *scale.outputRange);
    }
    if (!scale.points.empty()) return tableExtent(scale);
    return std::nullopt;
}

double traceAutoYFloor(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& channels)
{
    const auto factor = rateFactor(channel.rate);
    if (!factor) return 0.0;
    double floor = ownFloor(channel, *factor);
    if (floor > 0 || !channel.calculated || channel.sensor.unit.empty()) return floor;
    for (const ChannelDescriptor& other : channels) {
        // Uses the calculated channel's own rate factor, not that of the channel it borrows from.
        if (!other.calculated && other.sensor.unit == channel.sensor.unit) floor = std::max(floor, ownFloor(other, *factor));
    }
    return floor;
}

} // namespace mirast::desktop
