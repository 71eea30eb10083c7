#pragma once

#include "core/channel_descriptor.h"
#include "core/channel_types.h"
#include "core/sample_block.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mirast::desktop {

// The points of one recorded block as the replay archive sees them: times on
// the archive's time axis and scaled values with their range flags.
class ReplaySampleWalk {
public:
    // `firstIndex` is the time origin of blocks without a time anchor.
    ReplaySampleWalk(const SampleBlock& block, const ChannelDescriptor& descriptor, std::uint64_t firstIndex);

    std::uint64_t size() const { return size_; }
    double timeAt(std::uint64_t i) const;
    double rawAt(std::uint64_t i) const { return raw_ ? static_cast<double>(raw_[i]) : values_[i]; }
    double inputAt(std::uint64_t i) const;
    // The point of sample i; nothing for an invalid sample, which sets `gap`
    // so that the next valid point starts a new segment.
    std::optional<PlotPoint> point(std::uint64_t i, bool& gap) const;
    // Whether sample i may enter a spectrum.
    bool spectrumValid(std::uint64_t i) const;
    // Number of samples whose time is at or before t.
    std::uint64_t countAtOrBefore(double t) const;
    // Whether the block's over-range flag marks each of its samples.
    bool flagCoversBlock() const;

private:
    const SampleBlock& block_;
    const ChannelDescriptor& descriptor_;
    const std::int32_t* raw_ = nullptr;
    const double* values_ = nullptr;
    const SampleBlock* companion_ = nullptr; // only for a scale on the companion's voltage
    std::uint64_t size_ = 0;
    std::uint64_t origin_ = 0;
    double hertz_ = 1.0;
    mutable std::optional<bool> coversBlock_; // worked out on first use: it takes a pass over the block
};

// Time of sample i of a block on the archive's time axis: from the block's
// anchor when it has one, else from `origin`, the channel's first indexed
// sample. The index and the queries both take times from here, so that a time
// the index reports finds its sample again.
double replayTime(std::optional<double> anchor, std::optional<double> period, double hertz, std::uint64_t startIndex,
                  std::uint64_t i, std::uint64_t origin);

// A copy of `block` carrying `voltage` as its companion.
SampleBlockPtr withVoltage(const SampleBlockPtr& block, const SampleBlockPtr& voltage);

// Values that never strictly fall, or never strictly rise, from point to point;
// only then do the extremes of the inputs give the extremes of the values.
bool monotonicValues(const std::vector<CalibrationPoint>& points);

// Factor and offset when the scale maps every input linearly; nothing for tables.
std::optional<std::pair<double, double>> linearScale(const ScaleModel& scale);

} // namespace mirast::desktop
