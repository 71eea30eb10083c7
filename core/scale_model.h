#pragma once

#include "core/channel_descriptor.h"
#include "core/channel_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

struct SampleBlock;

// Revisions of the scales made by the builders below (the loading and IEPE
// builders take theirs from the caller).
inline constexpr char kRawUnconfiguredRevision[] = "raw-unconfigured";
inline constexpr char kRatiometricNameplateRevision[] = "nameplate-ratiometric-adc24";
inline constexpr char kElectricalNameplateRevision[] = "nameplate-electrical-uv-v1";
inline constexpr char kVoltageNameplateRevision[] = "voltage-nameplate-v1";

// Positive full scale of the 24-bit converter (2^23).
inline constexpr double kAdcFullScale = 8388608.0;

// Throws std::invalid_argument with the user message when a bridge nameplate is
// incomplete: no unit, sensitivity outside ±100 mV/V or zero, range outside (0, 16777.215].
void validateSensorSettings(const BridgeSensorSettings& settings);

// Raw code to engineering value from the sensor's bridge nameplate. Needs a
// six-wire connection and a non-zero gain; otherwise (or with an unusable
// nameplate) returns the invalid "raw-unconfigured" scale. Never throws.
ScaleModel bridgeNameplateScale(const InputSettings& settings, const SensorProfile& sensor);
// Companion microvolts to engineering value from the nameplate and the
// excitation; "raw-unconfigured" when unusable. Never throws.
ScaleModel bridgeElectricalNameplateScale(const InputSettings& settings, const SensorProfile& sensor,
                                          double excitationVolts);
// Piecewise-linear raw-code table from 2 to 11 loading points (sorted here;
// rising or falling loads). Throws std::invalid_argument with the user message.
ScaleModel loadingScale(std::vector<CalibrationPoint> points, std::string revision);
// Factor through the origin fitted to 2 to 11 points {measured RMS volts,
// reference RMS value}; the points are kept for display. Throws std::invalid_argument.
ScaleModel iepeRmsScale(std::vector<CalibrationPoint> points, double referenceHz, std::string revision);
// Factor and offset from a voltage or IEPE nameplate (sensitivity in mV per unit).
// Throws std::invalid_argument "Invalid voltage sensor nameplate".
ScaleModel voltageNameplateScale(InputKind kind, const VoltageNameplateSettings& settings);
// Moves the points so the first (zero-load) point sits at the natural zero.
// Throws std::invalid_argument with the user message.
std::vector<CalibrationPoint> correctFixtureZero(std::vector<CalibrationPoint> points,
                                                 std::optional<double> naturalZero);

// Engineering value of a scale input; an invalid scale passes it through.
// Tables extrapolate along their first and last segment.
double scaledValue(double input, const ScaleModel& scale);
// The input, or its untared value, lies outside what the scale is rated for.
bool outsideCalibration(double input, const ScaleModel& scale);
// A raw sample exceeds the channel's voltage or bridge input range.
bool outsideInputRange(const ChannelDescriptor& channel, double raw);

// A recording keeps one over-range flag per block, set when any of its
// samples was over range when it was recorded. It stands for every sample of
// the block (the device flagged the block itself) only when no sample's own
// range tests explain it; otherwise each sample answers for itself.
bool recordedFlagCoversBlock(const SampleBlock& block, const ChannelDescriptor& channel);
// Sample `index` of a block is over range by its own tests; a sample without
// a value is not.
bool sampleOverRange(const SampleBlock& block, const ChannelDescriptor& channel, std::uint64_t index);
// The over-range mark of a recorded sample, `coversBlock` as given above.
bool recordedSampleOutside(const ChannelDescriptor& channel, double raw, double input, bool coversBlock);

} // namespace mirast
