#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_block.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

// One pair of the device's electrical table in the integers the firmware
// keeps: the code in 1/256 steps and the voltage in nanovolts.
struct ElectricalTablePoint {
    std::int64_t code256 = 0;
    std::int64_t nanovolts = 0;
};

// A device electrical table in fixed point, plus the profile's own points,
// which the firmware uses in floating point outside the table.
struct ElectricalTable {
    std::vector<ElectricalTablePoint> fixed; // strictly increasing code256
    std::vector<CalibrationPoint> points;    // microvolts, as in the profile
};

// Null when the profile cannot be rebuilt exactly: fewer than two points, a
// point that is not finite or does not fit 64-bit fixed point, or codes that
// do not increase strictly in 1/256 steps.
std::optional<ElectricalTable> makeElectricalTable(const DeviceElectricalProfile& profile);

// The table that rebuilds the companion `companionDescriptor` of the channel
// `descriptor` (ids, device-calculated flag, gain and rate checked); null when
// the companion cannot be rebuilt from raw codes.
std::optional<ElectricalTable> electricalTableFor(const ChannelDescriptor& descriptor,
                                                  const ChannelDescriptor& companionDescriptor);

// One companion sample. `flags` is 0, BlockFlag::kOutsideRange (extrapolated
// beyond the table) or BlockFlag::kInvalidComputed (not a number).
struct ElectricalSample {
    double nanovolts = 0.0;
    std::uint32_t flags = 0;
};

// The device's voltage for one raw code, bit for bit as the firmware computes
// it. Clipped converter codes give not-a-number.
ElectricalSample electricalNanovolts(std::int32_t code, const ElectricalTable& table);

// `other` is the "/voltage" companion of `block`: same samples, same timing.
bool isVoltageCompanion(const SampleBlock& block, const SampleBlock& other);

// The companion of the raw `block` rebuilt from the device's table; null when
// it cannot be rebuilt exactly.
SampleBlockPtr reconstructElectricalVoltage(const SampleBlock& block, const ChannelDescriptor& descriptor,
                                            const ChannelDescriptor& companionDescriptor);

// The received `companion` equals its rebuild sample for sample (bit patterns,
// not-a-number matching any not-a-number) and in its flags.
bool canReconstructElectricalVoltage(const SampleBlock& block, const SampleBlock& companion,
                                     const ChannelDescriptor& descriptor, const ChannelDescriptor& companionDescriptor);

// Id of the companion channel of `channelId`.
std::string voltageCompanionId(const std::string& channelId);

} // namespace mirast
