/*
 * Checks the unit tables and the lookups built on them against one expected table. The device
 * table and the software table are compared row by row with that table. The lookup by code, the
 * default per sensor type and the text shown for voltage sensors are then probed at the edges of
 * the code range. The tests share nothing but the constant rows, so they can run in any order.
 */
#include "core/sensor_units.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mirast {
namespace {

struct UnitRow {
    std::uint64_t code;
    std::string_view symbol;
    std::string_view label;
};

// Row n must hold code n: the lookup test below indexes this array by code instead of searching
// it. Rows 0 to 50 belong to the device table and rows 51 to 58 to the software table.
constexpr UnitRow kExpectedUnits[] = {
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
};

TEST(SensorUnits, TablesHoldEveryCodeSymbolAndLabelInOrder)
{
    const auto device = sensorUnits();
    const auto software = softwareSensorUnits();
    // Both sizes are asserted, not just expected, because the loop indexes the tables directly and
    // would read past the end of a shorter one.
    ASSERT_EQ(device.size(), 51u);
    ASSERT_EQ(software.size(), 8u);
    for (const UnitRow& row : kExpectedUnits) {
        SCOPED_TRACE(row.code);
        // The software table starts at code 51, so code 58 is found at index 7, its last entry.
        const SensorUnit& unit = row.code < 51 ? device[row.code] : software[row.code - 51];
        EXPECT_EQ(unit.code, row.code);
        EXPECT_EQ(unit.symbol, row.symbol);
        EXPECT_EQ(unit.label, row.label);
    }
}

TEST(SensorUnits, LookupsCoverTheirTablesAndNothingElse)
{
    struct Case {
        std::uint8_t code;
        bool device;
        bool nameplate;
    };
    const Case cases[] = {
        {0, true, true},   {45, true, true},   {50, true, true},    {51, false, true},
        {58, false, true}, {59, false, false}, {200, false, false}, {255, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // The two lookups differ in reach: sensorUnit stops at code 50, while nameplateUnit also
        // covers 51 to 58. The cases sit on both sides of each boundary, and a code with no entry
        // gives a null pointer.
        const SensorUnit* device = sensorUnit(c.code);
        const SensorUnit* nameplate = nameplateUnit(c.code);
        EXPECT_EQ(device != nullptr, c.device);
        EXPECT_EQ(nameplate != nullptr, c.nameplate);
        if (device) {
            EXPECT_EQ(device->code, c.code);
        }
        if (nameplate) {
            EXPECT_EQ(nameplate->symbol, kExpectedUnits[c.code].symbol);
        }
    }
}

TEST(SensorUnits, DefaultVoltageSensorUnitPerSensorType)
{
    struct Case {
        SensorType type;
        std::uint8_t code;
    };
    // The last two rows cast plain numbers to the type and expect 255, a code for which both
    // lookups above return null.
    const Case cases[] = {
        {SensorType::force, 4},    {SensorType::accelerometer, 8},    {SensorType::displacement, 17},
        {SensorType::voltage, 41}, {static_cast<SensorType>(4), 255}, {static_cast<SensorType>(200), 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(defaultVoltageSensorUnit(c.type), c.code);
    }
}

TEST(SensorUnits, VoltageSensorUnitAndSensitivitySuffix)
{
    struct Case {
        std::uint8_t code;
        std::string_view unit;
        std::string suffix;
    };
    // The suffix is normally " mV/" plus the unit. Two units differ: m/s² is put in parentheses so
    // that its own slash stays in the denominator, and g(acc) is cut to g.
    const Case cases[] = {
        {7, "m/s²", " mV/(m/s²)"}, {8, "g(acc)", " mV/g"}, {4, "N", " mV/N"}, {17, "mm", " mV/mm"}, {41, "V", " mV/V"},
        {51, "Ω", " mV/Ω"},        {58, "°C", " mV/°C"},   {59, "", ""},      {200, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(voltageSensorUnit(c.code), c.unit);
        EXPECT_EQ(voltageSensitivitySuffix(c.code), c.suffix);
    }
}

} // namespace
} // namespace mirast
