/*
 * Keeps one constant table of measurement units and answers lookups by numeric code: an entry, the
 * symbol to display, or the suffix for a millivolt sensitivity. An entry sits at the index equal
 * to its code, so a lookup is a range check and an array access. Device units come first and
 * software units after them, and the list and entry functions divide along that border. There is
 * no mutable state; returned pointers and views refer to static storage.
 */
#include "core/sensor_units.h"

#include <array>

namespace mirast {
namespace {

// Length of the device part and, since codes equal positions, also the first software code: 50
// passes sensorUnit(), 51 gives null.
constexpr std::size_t kDeviceUnitCount = 51;

// Sized by the highest code plus one, 58 + 1 = 59. A forgotten row would leave a default entry
// with code 0 at the end, which the check below rejects at compile time.
constexpr std::array<SensorUnit, kLastNameplateUnitCode + 1> kUnits{{
    {0, "K", "K（开尔文）"},
    {1, "C", "°C（摄氏度）"},
    {2, "strain", "strain（应变）"},
    {3, "microstrain", "µε（微应变）"},
    {4, "N", "N（牛顿）"},
    {5, "lb", "lb（磅力）"},
    {6, "kgf", "kgf（千克力）"},
    {7, "m/s2", "m/s²（加速度）"},
    {8, "g(acc)", "g(acc)（重力加速度）"},
    {9, "Nm/rad", "N·m/rad"},
    {10, "Nm", "N·m（扭矩）"},
    {11, "oz-in", "oz-in（扭矩）"},
    {12, "Pa", "Pa（帕斯卡）"},
    {13, "psi", "psi（磅力/平方英寸）"},
    {14, "kg", "kg（千克）"},
    {15, "g", "g（克）"},
    {16, "m", "m（米）"},
    {17, "mm", "mm（毫米）"},
    {18, "in", "in（英寸）"},
    {19, "m/s", "m/s"},
    {20, "mph", "mph"},
    {21, "fps", "ft/s"},
    {22, "rad", "rad（弧度）"},
    {23, "deg", "°（角度）"},
    {24, "rad/s", "rad/s"},
    {25, "rpm", "rpm"},
    {26, "Hz", "Hz"},
    {27, "g/L", "g/L"},
    {28, "kg/m3", "kg/m³"},
    {29, "mol/m3", "mol/m³"},
    {30, "mol/L", "mol/L"},
    {31, "m3/m3", "m³/m³"},
    {32, "L/L", "L/L"},
    {33, "kg/s", "kg/s"},
    {34, "m3/s", "m³/s"},
    {35, "m3/h", "m³/h"},
    {36, "gpm", "gpm"},
    {37, "cfm", "cfm"},
    {38, "L/min", "L/min"},
    {39, "RH", "RH（相对湿度）"},
    {40, "%", "%（百分比）"},
    {41, "V", "V（伏特）"},
    {42, "Vrms", "Vrms"},
    {43, "A", "A（安培）"},
    {44, "Arms", "Arms"},
    {45, "W", "W（瓦特）"},
    {46, "gf", "gf（克力，设备扩展）"},
    {47, "kN", "kN（千牛，设备扩展）"},
    {48, "tf", "tf（吨力，设备扩展）"},
    {49, "ozf", "ozf（盎司力，设备扩展）"},
    {50, "mN", "mN（毫牛，设备扩展）"},
    {51, "Ω", "Ω"},
    {52, "rad/s²", "rad/s²"},
    {53, "J", "J"},
    {54, "pC", "pC"},
    {55, "mA", "mA"},
    {56, "1", "1"},
    {57, "count", "count"},
    {58, "°C", "°C"},
}};

// Lookups index the table by code, which only works while entries sit at their code.
constexpr bool codesMatchPositions()
{
    for (std::size_t i = 0; i < kUnits.size(); ++i)
        if (kUnits[i].code != i)
            return false;
    return true;
}
static_assert(codesMatchPositions());

constexpr std::uint8_t kMetresPerSecondSquared = 7;
constexpr std::uint8_t kGravityAcceleration = 8;

} // namespace

std::span<const SensorUnit> sensorUnits() { return std::span<const SensorUnit>(kUnits).first(kDeviceUnitCount); }

std::span<const SensorUnit> softwareSensorUnits()
{
    return std::span<const SensorUnit>(kUnits).subspan(kDeviceUnitCount);
}

const SensorUnit* sensorUnit(std::uint8_t code) { return code < kDeviceUnitCount ? &kUnits[code] : nullptr; }

const SensorUnit* nameplateUnit(std::uint8_t code) { return code < kUnits.size() ? &kUnits[code] : nullptr; }

std::uint8_t defaultVoltageSensorUnit(SensorType type)
{
    // A type outside these four cases drops out of the switch to 255, a code for which
    // nameplateUnit() returns null.
    switch (type) {
    case SensorType::force:
        return 4;
    case SensorType::accelerometer:
        return 8;
    case SensorType::displacement:
        return 17;
    case SensorType::voltage:
        return 41;
    }
    return kNoSensorUnit;
}

std::string_view voltageSensorUnit(std::uint8_t code)
{
    // The table holds the plain symbol "m/s2" for this code, so the superscript form is returned
    // before the lookup.
    if (code == kMetresPerSecondSquared)
        return "m/s²";
    const SensorUnit* unit = nameplateUnit(code);
    return unit ? unit->symbol : std::string_view{};
}

std::string voltageSensitivitySuffix(std::uint8_t code)
{
    if (code == kMetresPerSecondSquared)
        return " mV/(m/s²)";
    const SensorUnit* unit = nameplateUnit(code);
    if (!unit || unit->symbol.empty())
        return {};
    // The table symbol would produce " mV/g(acc)", hence the separate text.
    if (code == kGravityAcceleration)
        return " mV/g";
    return " mV/" + std::string(unit->symbol);
}

} // namespace mirast
