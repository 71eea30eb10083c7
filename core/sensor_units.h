#pragma once

#include "core/channel_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mirast {

// One engineering unit known by code. Codes 0 to 45 are the units of the
// IEEE 1451.4 sensor templates, 46 to 50 force units the device adds, 51 to 58
// units that exist only in this software and never go to a device.
struct SensorUnit {
    std::uint64_t code = 0;
    std::string_view symbol; // shown after values
    std::string_view label;  // shown in unit pickers
};

// Highest code a nameplate may carry.
inline constexpr std::uint8_t kLastNameplateUnitCode = 58;
// defaultVoltageSensorUnit() of a sensor type it does not know.
inline constexpr std::uint8_t kNoSensorUnit = 255;

// The 51 device units (codes 0 to 50) and the 8 software units (51 to 58), in code order.
std::span<const SensorUnit> sensorUnits();
std::span<const SensorUnit> softwareSensorUnits();

// Device entry for codes 0 to 50, else null.
const SensorUnit* sensorUnit(std::uint8_t code);
// Entry for codes 0 to 58, else null. Non-null is what "a known unit code" means.
const SensorUnit* nameplateUnit(std::uint8_t code);

// N, g(acc), mm or V for force, accelerometer, displacement and voltage sensors;
// kNoSensorUnit for anything else.
std::uint8_t defaultVoltageSensorUnit(SensorType type);
// Symbol shown for a voltage or IEPE sensor; empty for an unknown code.
std::string_view voltageSensorUnit(std::uint8_t code);
// Text appended to a sensitivity value in mV per unit, e.g. " mV/N"; empty for an unknown code.
std::string voltageSensitivitySuffix(std::uint8_t code);

} // namespace mirast
