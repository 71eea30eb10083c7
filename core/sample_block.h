#pragma once

#include "core/sample_rate.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirast {

struct ScaleModel;

// Bits of SampleBlock::flags.
namespace BlockFlag {
inline constexpr std::uint32_t kInvalid = 1;   // the source marked the samples invalid
inline constexpr std::uint32_t kGapBefore = 2; // samples were lost right before the block
inline constexpr std::uint32_t kSimulated = 4;
inline constexpr std::uint32_t kOutsideRange = 8; // input, calibrated or electrical-table range
inline constexpr std::uint32_t kInvalidComputed = 16;
// What a derived block keeps of the block it was computed from.
inline constexpr std::uint32_t kInherited = kInvalid | kGapBefore | kSimulated;
} // namespace BlockFlag

using RawSamples = std::vector<std::int32_t>;
using ValueSamples = std::vector<double>;

// Consecutive samples of one channel. Filled once by its producer, then shared
// read-only as std::shared_ptr<const SampleBlock>.
struct SampleBlock {
    std::string channelId;
    std::uint64_t startIndex = 0;
    SampleRate rate;
    std::uint32_t flags = 0;
    std::variant<RawSamples, ValueSamples> samples;
    std::optional<double> timeAnchor;
    std::optional<std::uint32_t> tag;
    std::optional<double> samplePeriod;
    std::shared_ptr<const SampleBlock> companion;

    std::uint64_t size() const;
    bool holdsRaw() const { return std::holds_alternative<RawSamples>(samples); }
    const RawSamples& raw() const { return std::get<RawSamples>(samples); }
    const ValueSamples& values() const { return std::get<ValueSamples>(samples); }

    // Sample `index` as a double; std::out_of_range at or beyond size().
    double rawAt(std::uint64_t index) const;
    // Time of sample `index` on the acquisition's time axis.
    double secondsAt(std::uint64_t index) const;

    // The input a scale consumes for sample `index` and the over-range test of
    // that input (scale_model.cpp).
    double scaleInputAt(std::uint64_t index, const ScaleModel& scale) const;
    bool outsideScale(double input, const ScaleModel& scale) const;
};

using SampleBlockPtr = std::shared_ptr<const SampleBlock>;
using SampleBlocks = std::vector<SampleBlockPtr>;

} // namespace mirast
