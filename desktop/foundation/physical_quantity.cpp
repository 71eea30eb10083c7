/*
 * Maps measuring units to physical quantities, names the quantity of a channel and proposes a unit
 * code for its nameplate. One constant table drives it: a unit finds its row for the automatic
 * name, and a chosen category finds its row for the default unit. That unit is proposed only where
 * the channel's present one does not fit, then looked up as a code in the sensor unit tables. The
 * chosen quantity is also written to and read from JSON here.
 */
#include "desktop/foundation/physical_quantity.h"

#include "core/sensor_units.h"
#include "desktop/foundation/i18n.h"

#include <QJsonValue>

#include <array>

namespace mirast::desktop {
namespace {

// Each unit list starts and ends with '|', which unitInList() needs to recognise whole entries.
// Matching is case-sensitive, and a unit belongs to the first row that lists it. Rows with an
// empty list can be chosen by key but are never found from a unit.
constexpr std::array<PhysicalQuantityOption, 27> kOptions{{
    {"voltage", "电压", "|V|mV|µV|uV|nV|kV|Vrms|", "V"},
    {"current", "电流", "|A|mA|µA|uA|nA|Arms|", "A"},
    {"temperature", "温度", "|K|C|°C|°F|", "°C"},
    {"strain", "应变", "|strain|microstrain|µε|με|", "strain"},
    {"pressure", "压强", "|Pa|kPa|MPa|bar|psi|", "Pa"},
    {"force", "力", "|N|kN|mN|gf|kgf|tf|ozf|lb|lbf|", "N"},
    {"displacement", "位移/距离", "|m|mm|cm|km|µm|um|in|ft|", "mm"},
    {"velocity", "速度", "|m/s|mm/s|km/h|mph|fps|ft/s|", "m/s"},
    {"acceleration", "加速度", "|m/s²|m/s2|m/s^2|g(acc)|", "m/s²"},
    {"sound-pressure", "声压", "", "Pa"},
    {"applied-pressure", "压力", "", "Pa"},
    {"resistance", "电阻", "|Ω|kΩ|MΩ|ohm|", "Ω"},
    {"torque", "扭矩", "|Nm|N·m|oz-in|", "Nm"},
    {"mass", "质量", "|g|kg|mg|t|", "kg"},
    {"angle", "角度", "|rad|deg|°|", "rad"},
    {"frequency", "频率", "|Hz|kHz|MHz|", "Hz"},
    {"angular-acceleration", "角加速度", "|rad/s²|rad/s2|deg/s²|", "rad/s²"},
    {"angular-velocity", "角速度", "|rad/s|deg/s|rpm|", "rad/s"},
    {"mass-flow", "质量流量", "|kg/s|g/s|kg/h|", "kg/s"},
    {"volume-flow", "体积流量", "|m3/s|m3/h|m³/s|m³/h|gpm|cfm|L/min|", "m3/s"},
    {"humidity", "湿度", "|RH|%RH|", "RH"},
    {"power", "功率", "|W|kW|mW|", "W"},
    {"energy", "能量", "|J|kJ|Wh|kWh|", "J"},
    {"charge", "电荷", "|pC|nC|µC|uC|mC|", "pC"},
    {"percentage", "百分比", "|%|", "%"},
    {"logic-level", "逻辑电平", "", "1"},
    {"count", "计数", "|count|", "count"},
}};

constexpr std::string_view kPressureKey = "pressure";
constexpr qsizetype kMaxLabelLength = 64;

// Accepts a hit only with '|' on both sides. For "g" the force list has hits inside "gf" and
// "kgf", both refused, so the search goes on to the mass row, where "|g|" matches.
bool unitInList(std::string_view unit, std::string_view list)
{
    // A unit containing '|' could match across two entries, as "V|mV" would.
    if (unit.empty() || unit.find('|') != std::string_view::npos) return false;
    for (std::size_t at = list.find(unit); at != std::string_view::npos; at = list.find(unit, at + 1)) {
        const bool opens = at > 0 && list[at - 1] == '|';
        const std::size_t end = at + unit.size();
        if (opens && end < list.size() && list[end] == '|') return true;
    }
    return false;
}

// Gives null for an unknown key, and also for "custom", which has no row.
const PhysicalQuantityOption* option(std::string_view key)
{
    for (const PhysicalQuantityOption& row : kOptions) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

const PhysicalQuantityOption* optionForUnit(std::string_view unit)
{
    for (const PhysicalQuantityOption& row : kOptions) {
        if (unitInList(unit, row.units)) return &row;
    }
    return nullptr;
}

// Sound and applied pressure accept the units of pressure; the logic level accepts none.
std::string_view checkList(const PhysicalQuantityOption& row)
{
    // Their own lists stay empty so that "Pa" resolves to the plain pressure row. This relies on
    // the table keeping a row with the key "pressure".
    if (row.key == "sound-pressure" || row.key == "applied-pressure") return option(kPressureKey)->units;
    return row.units;
}

std::string_view displayUnit(const ChannelDescriptor& channel)
{
    // Without a valid scale the channel counts as showing raw counts, whatever unit its sensor
    // holds.
    return channel.scale.valid ? std::string_view(channel.sensor.unit) : std::string_view("count");
}

// An empty result means that no unit is known yet; defaultPhysicalQuantityUnit() then proposes the
// default without a comparison.
std::string_view currentNameplateUnit(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::bridge) {
        const auto& bridge = channel.sensor.bridgeSettings;
        if (!bridge || !bridge->valid) return {};
        const SensorUnit* unit = nameplateUnit(bridge->unitCode);
        return unit ? unit->symbol : std::string_view();
    }
    if (!channel.sensor.voltageNameplate) return {};
    return voltageSensorUnit(channel.sensor.voltageNameplate->unitCode);
}

// Keeps metres per second squared if the nameplate already uses it; any other code, or no
// nameplate, gives the accelerometer's default unit.
std::string_view iepeAccelerationUnit(const ChannelDescriptor& channel)
{
    const auto& nameplate = channel.sensor.voltageNameplate;
    constexpr std::uint8_t kMetresPerSecondSquared = 7;
    if (nameplate && nameplate->unitCode == kMetresPerSecondSquared) return voltageSensorUnit(kMetresPerSecondSquared);
    return voltageSensorUnit(defaultVoltageSensorUnit(SensorType::accelerometer));
}

std::optional<std::uint8_t> findUnitCode(std::span<const SensorUnit> units, std::string_view unit)
{
    for (const SensorUnit& entry : units) {
        const auto code = static_cast<std::uint8_t>(entry.code);
        // A unit may be spelled either as voltageSensorUnit() writes it or as the table's symbol;
        // the first entry matching either one wins.
        if (voltageSensorUnit(code) == unit || entry.symbol == unit) return code;
    }
    return std::nullopt;
}

std::uint8_t defaultUnitCodeByInput(const ChannelDescriptor& channel)
{
    switch (channel.input) {
    case InputKind::bridge: return defaultVoltageSensorUnit(SensorType::force);
    case InputKind::iepe: return defaultVoltageSensorUnit(SensorType::accelerometer);
    case InputKind::voltage:
        return defaultVoltageSensorUnit(channel.directVoltage ? SensorType::voltage : SensorType::displacement);
    case InputKind::engineering: break;
    }
    return kNoSensorUnit;
}

bool isPrintableLabel(const QString& label)
{
    // Works on whole code points, since the surrogate halves of a character outside the basic
    // plane would each fail the print test. Line and paragraph separators pass isPrint() and need
    // their own check, which keeps the label on one line.
    for (const char32_t c : label.toUcs4()) {
        if (!QChar::isPrint(c)) return false;
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Separator_Line || category == QChar::Separator_Paragraph) return false;
    }
    return true;
}

std::optional<PhysicalQuantity> parseCustomQuantity(const QJsonObject& object)
{
    const QString label = object.value(QLatin1String("label")).toString().trimmed();
    // A label that is missing or not a string reads as empty and is refused. The length is counted
    // after trimming, in UTF-16 units: 64 pass, 65 do not.
    if (label.isEmpty() || label.size() > kMaxLabelLength || !isPrintableLabel(label)) return std::nullopt;
    return PhysicalQuantity{"custom", label.toStdString(), true};
}

} // namespace

// The span refers to the constant table and stays valid for the whole run.
std::span<const PhysicalQuantityOption> physicalQuantityOptions() { return kOptions; }

bool isKnownPhysicalQuantityCategory(std::string_view key) { return option(key) != nullptr; }

std::string physicalQuantityCategoryForUnit(std::string_view unit)
{
    const PhysicalQuantityOption* row = optionForUnit(unit);
    return row ? std::string(row->key) : std::string();
}

QString automaticPhysicalQuantityName(const ChannelDescriptor& channel)
{
    // The logic level has no units to be found by, so it is recognised from the channel's current
    // measurement type. Calculated channels skip this and are named by their unit alone.
    if (!channel.calculated && channel.capabilities && channel.capabilities->current == MeasurementType::ttl)
        return uiText("逻辑电平");
    const PhysicalQuantityOption* row = optionForUnit(displayUnit(channel));
    return row ? uiText(row->name) : QStringLiteral("-");
}

// The chosen quantity wins over the automatic name; a category without a row in the table falls
// back to the automatic one.
QString physicalQuantityName(const ChannelDescriptor& channel)
{
    if (channel.physicalQuantity) {
        const PhysicalQuantity& quantity = *channel.physicalQuantity;
        if (quantity.category == "custom") return QString::fromStdString(quantity.label);
        if (const PhysicalQuantityOption* row = option(quantity.category)) return uiText(row->name);
    }
    return automaticPhysicalQuantityName(channel);
}

// Empty means there is nothing to propose: no quantity chosen, defaults switched off, a category
// without a row, or a present unit that already fits. For "force", a nameplate in "kN" gives
// empty, while one in "mV" gives "N".
std::string_view defaultPhysicalQuantityUnit(const ChannelDescriptor& channel)
{
    const auto& quantity = channel.physicalQuantity;
    if (!quantity || !quantity->useDefaultUnit) return {};
    // Comes before the comparison with the present unit, so an IEPE channel gets its acceleration
    // unit even when the nameplate already fits.
    if (channel.input == InputKind::iepe && quantity->category == "acceleration") return iepeAccelerationUnit(channel);
    const PhysicalQuantityOption* row = option(quantity->category);
    if (!row) return {};
    const std::string_view current = currentNameplateUnit(channel);
    if (current.empty()) return row->defaultUnit;
    if (unitInList(current, checkList(*row))) return {};
    return row->defaultUnit;
}

std::uint8_t suggestedNameplateUnit(const ChannelDescriptor& channel)
{
    const std::string_view proposed = defaultPhysicalQuantityUnit(channel);
    // With no proposal a voltage input goes straight to its default code; the other inputs first
    // try the unit their sensor already has.
    if (proposed.empty() && channel.input == InputKind::voltage) return defaultUnitCodeByInput(channel);
    std::string_view unit = proposed.empty() ? std::string_view(channel.sensor.unit) : proposed;
    // The device's own table writes Celsius as "C".
    if (unit == "°C" && !channel.simulated && channel.input == InputKind::bridge) unit = "C";
    if (const auto code = findUnitCode(sensorUnits(), unit)) return *code;
    // Software units are left out for a real bridge device, which has to find the unit in
    // sensorUnits().
    if (channel.simulated || channel.input != InputKind::bridge) {
        if (const auto code = findUnitCode(softwareSensorUnits(), unit)) return *code;
    }
    // A proposed unit without a code is reported as no unit, as the input's default could belong
    // to another quantity.
    if (!proposed.empty()) return kNoSensorUnit;
    return defaultUnitCodeByInput(channel);
}

// Tries three sources in order: the proposed unit if nameplateUnit() knows its code, the code
// already on the nameplate, then the default for the input.
std::uint8_t voltageCalibrationUnitCode(const ChannelDescriptor& channel)
{
    if (!defaultPhysicalQuantityUnit(channel).empty()) {
        const std::uint8_t code = suggestedNameplateUnit(channel);
        if (nameplateUnit(code)) return code;
    }
    if (channel.sensor.voltageNameplate) return channel.sensor.voltageNameplate->unitCode;
    return defaultUnitCodeByInput(channel);
}

QJsonObject physicalQuantityJson(const PhysicalQuantity& quantity)
{
    QJsonObject object;
    object.insert(QLatin1String("category"), QString::fromStdString(quantity.category));
    if (quantity.category == "custom") object.insert(QLatin1String("label"), QString::fromStdString(quantity.label));
    // Written only when false; parsePhysicalQuantity() reads a missing entry as true.
    if (!quantity.useDefaultUnit) object.insert(QLatin1String("useDefaultUnit"), false);
    return object;
}

// Refuses a category that is missing, not a string or unknown, but tolerates a bad
// "useDefaultUnit", which counts as true. An object holding only the category "force" gives force
// with an empty label and default units on.
std::optional<PhysicalQuantity> parsePhysicalQuantity(const QJsonObject& object)
{
    const QJsonValue category = object.value(QLatin1String("category"));
    if (!category.isString()) return std::nullopt;
    const std::string key = category.toString().toStdString();
    if (key == "custom") return parseCustomQuantity(object);
    if (!isKnownPhysicalQuantityCategory(key)) return std::nullopt;
    const QJsonValue useDefault = object.value(QLatin1String("useDefaultUnit"));
    return PhysicalQuantity{key, {}, useDefault.isBool() ? useDefault.toBool() : true};
}

} // namespace mirast::desktop
