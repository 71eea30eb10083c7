/*
 * Pins down how a channel's physical quantity is named, which unit it proposes, which sensor unit
 * code follows from that, and how the choice is stored as JSON. The results build on one another:
 * the category supplies a default unit, the nameplate's unit decides whether that default is
 * proposed, and the two unit code functions try the proposal before they fall back on other data
 * of the channel. Small builders take a channel by value, change one aspect and return it, so they
 * nest inside table rows. Most tests walk such a table and print the row's label or input on
 * failure.
 */
#include "desktop/foundation/physical_quantity.h"

#include "core/sensor_units.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// The valid scale matters: without it the name is the one for raw counts, whatever the unit.
// Fields not set here keep their defaults, so a test switches on simulated, calculated or
// directVoltage itself.
ChannelDescriptor scaledChannel(InputKind input, std::string unit)
{
    ChannelDescriptor channel;
    channel.id = "tqx500/1/ch1";
    channel.input = input;
    channel.sensor.unit = std::move(unit);
    channel.scale.valid = true;
    return channel;
}

// With useDefaultUnit false the channel keeps its own unit and nothing is proposed. The label
// stays empty, as it counts only for the custom category.
ChannelDescriptor withQuantity(ChannelDescriptor channel, std::string category, bool useDefaultUnit = true)
{
    channel.physicalQuantity = PhysicalQuantity{std::move(category), {}, useDefaultUnit};
    return channel;
}

// The final true marks the settings as valid; a test clears that flag later to show that an
// invalid nameplate is treated like none.
ChannelDescriptor withBridgeNameplate(ChannelDescriptor channel, std::uint8_t code)
{
    channel.sensor.bridgeSettings = BridgeSensorSettings{code, 2.0, 100.0, true};
    return channel;
}

// The unit code is the third value here, not the first as in the bridge settings. The two
// nameplates are independent, and a channel may carry the one that its input ignores.
ChannelDescriptor withVoltageNameplate(ChannelDescriptor channel, std::uint8_t code)
{
    channel.sensor.voltageNameplate = VoltageNameplateSettings{10.0, 0.0, code, 0.0};
    return channel;
}

// Malformed text gives an empty object instead of an error, so a typo in a literal would behave
// like the {} row and be rejected for lack of a category.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(PhysicalQuantity, TableHoldsTwentySevenDistinctRowsInOrder)
{
    const auto options = physicalQuantityOptions();
    // Has to stop the test on a mismatch, because the lines below read the first, ninth and last
    // rows without a bounds check.
    ASSERT_EQ(options.size(), 27u);
    EXPECT_EQ(options.front().key, "voltage");
    // The list has a bar at both ends as well as between units, so a whole unit can be told from a
    // part of one.
    EXPECT_EQ(options.front().units, "|V|mV|µV|uV|nV|kV|Vrms|");
    EXPECT_EQ(options[8].defaultUnit, "m/s²");
    EXPECT_EQ(options.back().key, "count");
    for (const auto& row : options) {
        EXPECT_TRUE(isKnownPhysicalQuantityCategory(row.key)) << row.key;
        EXPECT_FALSE(row.defaultUnit.empty()) << row.key;
    }
    // Custom is not a row of the table although the JSON reader accepts it, and keys are case
    // sensitive.
    EXPECT_FALSE(isKnownPhysicalQuantityCategory("custom"));
    EXPECT_FALSE(isKnownPhysicalQuantityCategory("Force"));
}

TEST(PhysicalQuantity, CategoryForUnitTakesTheFirstOwnList)
{
    // Strings holding a bar find nothing, since the bar separates entries and such a string could
    // span two of them. Strain is accepted with the micro sign and with the Greek letter. Pa
    // yields pressure, although sound pressure takes pressure units too.
    const struct {
        const char* unit;
        const char* category;
    } cases[] = {
        {"kN", "force"},     {"°C", "temperature"}, {"Pa", "pressure"}, {"µε", "strain"}, {"με", "strain"},
        {"N·m", "torque"},   {"m³/h", "volume-flow"}, {"%", "percentage"}, {"count", "count"}, {"V", "voltage"},
        {"", ""},            {"N|kN", ""},          {"|N|", ""},        {"KN", ""},         {"1", ""},
        {"μV", ""}, // Greek mu is not the micro sign
    };
    for (const auto& c : cases) EXPECT_EQ(physicalQuantityCategoryForUnit(c.unit), c.category) << c.unit;
}

TEST(PhysicalQuantity, NamesComeFromTheQuantityOrTheDisplayUnit)
{
    ChannelDescriptor unscaled = scaledChannel(InputKind::bridge, "N");
    // An invalid scale outranks the unit: N would otherwise be named as force.
    unscaled.scale.valid = false;
    ChannelDescriptor ttl = scaledChannel(InputKind::engineering, "V");
    ttl.capabilities = MeasurementCapabilities{MeasurementType::ttl, {MeasurementType::voltage, MeasurementType::ttl}};
    ChannelDescriptor calculatedTtl = ttl;
    // Being calculated turns off the rule that names a TTL channel after its measurement type, so
    // the unit V decides the name again.
    calculatedTtl.calculated = true;
    ChannelDescriptor custom = scaledChannel(InputKind::bridge, "N");
    custom.physicalQuantity = PhysicalQuantity{"custom", "螺栓预紧力", true};
    const struct {
        const char* label;
        ChannelDescriptor channel;
        QString name;
    } cases[] = {
        {"no valid scale counts", unscaled, QStringLiteral("计数")},
        {"empty unit", scaledChannel(InputKind::bridge, ""), QStringLiteral("-")},
        {"unknown unit", scaledChannel(InputKind::bridge, "furlong"), QStringLiteral("-")},
        {"unit with a bar", scaledChannel(InputKind::bridge, "N|"), QStringLiteral("-")},
        {"automatic force", scaledChannel(InputKind::bridge, "kN"), QStringLiteral("力")},
        {"ttl whatever its unit", ttl, QStringLiteral("逻辑电平")},
        {"calculated ttl uses its unit", calculatedTtl, QStringLiteral("电压")},
        {"chosen row", withQuantity(scaledChannel(InputKind::bridge, "N"), "sound-pressure"), QStringLiteral("声压")},
        {"unknown category is automatic", withQuantity(scaledChannel(InputKind::bridge, "N"), "Force"),
         QStringLiteral("力")},
        {"custom label as stored", custom, QStringLiteral("螺栓预紧力")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(physicalQuantityName(c.channel), c.name) << c.label;
    }
    // The automatic name skips the stored quantity, so the custom label gives way to the name
    // derived from N.
    EXPECT_EQ(automaticPhysicalQuantityName(custom), QStringLiteral("力"));
}

TEST(PhysicalQuantity, DefaultUnitIsProposedOnlyWhenTheCurrentUnitDoesNotFit)
{
    const std::uint8_t kN = 47, psi = 13, pascal = 12, volt = 41, metresPerSecondSquared = 7, gravity = 8;
    const ChannelDescriptor bridge = scaledChannel(InputKind::bridge, "N");
    const ChannelDescriptor iepe = scaledChannel(InputKind::iepe, "g(acc)");
    const ChannelDescriptor voltage = scaledChannel(InputKind::voltage, "V");
    ChannelDescriptor invalidBridgeNameplate = withBridgeNameplate(withQuantity(bridge, "force"), psi);
    invalidBridgeNameplate.sensor.bridgeSettings->valid = false;
    // A proposal appears when the nameplate's unit is absent or outside the category: force with
    // code 13 (psi) proposes N, while code 47 (kN) fits and gives an empty string. IEPE
    // acceleration differs, as it gives a unit even when the nameplate fits: m/s² for code 7,
    // g(acc) for code 8 or no nameplate. A bridge looks only at its bridge settings, so a voltage
    // nameplate in V doesn't stop the proposal of V.
    const struct {
        const char* label;
        ChannelDescriptor channel;
        std::string_view proposal;
    } cases[] = {
        {"no quantity", bridge, ""},
        {"force in kN fits", withBridgeNameplate(withQuantity(bridge, "force"), kN), ""},
        {"force in psi", withBridgeNameplate(withQuantity(bridge, "force"), psi), "N"},
        {"own unit kept", withBridgeNameplate(withQuantity(bridge, "force", false), psi), ""},
        {"no nameplate", withQuantity(bridge, "force"), "N"},
        {"invalid bridge nameplate", invalidBridgeNameplate, "N"},
        {"custom", withQuantity(bridge, "custom"), ""},
        {"unknown category", withQuantity(bridge, "Force"), ""},
        {"iepe acceleration in m/s2", withVoltageNameplate(withQuantity(iepe, "acceleration"), metresPerSecondSquared),
         "m/s²"},
        {"iepe acceleration in g", withVoltageNameplate(withQuantity(iepe, "acceleration"), gravity), "g(acc)"},
        {"iepe acceleration without nameplate", withQuantity(iepe, "acceleration"), "g(acc)"},
        {"iepe acceleration kept", withQuantity(iepe, "acceleration", false), ""},
        {"sound pressure takes pressure units", withVoltageNameplate(withQuantity(voltage, "sound-pressure"), pascal),
         ""},
        {"sound pressure in volts", withVoltageNameplate(withQuantity(voltage, "sound-pressure"), volt), "Pa"},
        {"logic level accepts nothing", withVoltageNameplate(withQuantity(voltage, "logic-level"), volt), "1"},
        {"bridge ignores a voltage nameplate", withVoltageNameplate(withQuantity(bridge, "voltage"), volt), "V"},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultPhysicalQuantityUnit(c.channel), c.proposal) << c.label;
}

TEST(PhysicalQuantity, NameplateUnitCodesFollowTheProposalAndTheInput)
{
    ChannelDescriptor simulatedBridge = scaledChannel(InputKind::bridge, "°C");
    simulatedBridge.simulated = true;
    ChannelDescriptor directVoltage = scaledChannel(InputKind::voltage, "mm");
    directVoltage.directVoltage = true;
    // A proposal replaces the sensor unit, and if it has no code for this input the result is
    // kNoSensorUnit: charge on a bridge doesn't drop to the bridge fallback 4. Without a proposal,
    // bridge and IEPE look up the sensor unit and fall back to 4 and 8, while voltage ignores it
    // and gives 17, or 41 when direct. Celsius is code 1 on a real bridge but 58 on a simulated
    // one.
    const struct {
        const char* label;
        ChannelDescriptor channel;
        std::uint8_t code;
    } cases[] = {
        {"real bridge in Celsius", scaledChannel(InputKind::bridge, "°C"), 1},
        {"simulated bridge in Celsius", simulatedBridge, 58},
        {"voltage proposing Celsius", withQuantity(scaledChannel(InputKind::voltage, "V"), "temperature"), 58},
        {"voltage without proposal", scaledChannel(InputKind::voltage, "kN"), 17},
        {"direct voltage without proposal", directVoltage, 41},
        {"bridge sensor unit", scaledChannel(InputKind::bridge, "kN"), 47},
        {"bridge software unit refused", scaledChannel(InputKind::bridge, "pC"), 4},
        {"iepe software unit", scaledChannel(InputKind::iepe, "pC"), 54},
        {"m/s² is code 7", scaledChannel(InputKind::iepe, "m/s²"), 7},
        {"unknown bridge unit", scaledChannel(InputKind::bridge, "furlong"), 4},
        {"unknown iepe unit", scaledChannel(InputKind::iepe, "furlong"), 8},
        {"unknown engineering unit", scaledChannel(InputKind::engineering, "furlong"), kNoSensorUnit},
        {"proposal looked up instead of the sensor unit", withQuantity(scaledChannel(InputKind::bridge, "N"), "strain"), 2},
        {"proposal of a software unit on a bridge", withQuantity(scaledChannel(InputKind::bridge, ""), "charge"),
         kNoSensorUnit},
    };
    for (const auto& c : cases) EXPECT_EQ(suggestedNameplateUnit(c.channel), c.code) << c.label;
}

TEST(PhysicalQuantity, VoltageCalibrationUnitCodePrefersAKnownProposal)
{
    const ChannelDescriptor voltage = scaledChannel(InputKind::voltage, "V");
    ChannelDescriptor direct = voltage;
    direct.directVoltage = true;
    // The order is proposal, then voltage nameplate, then a default for the input. Pressure
    // without a nameplate proposes Pa, hence 12; with code 13 the unit fits, nothing is proposed
    // and 13 itself is returned. Unlike suggestedNameplateUnit, a proposal without a code, such as
    // charge on a bridge, moves on to the nameplate and gives 41.
    const struct {
        const char* label;
        ChannelDescriptor channel;
        std::uint8_t code;
    } cases[] = {
        {"proposal", withQuantity(voltage, "pressure"), 12},
        {"nameplate", withVoltageNameplate(voltage, 13), 13},
        {"fitting nameplate", withVoltageNameplate(withQuantity(voltage, "pressure"), 13), 13},
        {"proposal without code falls to nameplate",
         withVoltageNameplate(withQuantity(scaledChannel(InputKind::bridge, "N"), "charge"), 41), 41},
        {"voltage default", voltage, 17},
        {"direct voltage default", direct, 41},
        {"bridge default", scaledChannel(InputKind::bridge, "N"), 4},
        {"iepe default", scaledChannel(InputKind::iepe, "g(acc)"), 8},
        {"engineering default", scaledChannel(InputKind::engineering, ""), kNoSensorUnit},
    };
    for (const auto& c : cases) EXPECT_EQ(voltageCalibrationUnitCode(c.channel), c.code) << c.label;
}

TEST(PhysicalQuantity, JsonIsWrittenInItsOneForm)
{
    // A label is written only for custom, and useDefaultUnit only when it is false. QJsonObject
    // keeps its keys sorted, so comparing the compact text is stable.
    const struct {
        PhysicalQuantity quantity;
        const char* json;
    } cases[] = {
        {{"force", "ignored", true}, R"({"category":"force"})"},
        {{"force", "", false}, R"({"category":"force","useDefaultUnit":false})"},
        {{"custom", "螺栓", true}, R"({"category":"custom","label":"螺栓"})"},
        {{"custom", "螺栓", false}, R"({"category":"custom","label":"螺栓","useDefaultUnit":false})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QJsonDocument(physicalQuantityJson(c.quantity)).toJson(QJsonDocument::Compact).toStdString(),
                  c.json);
    }
}

TEST(PhysicalQuantity, JsonIsReadWithItsChecks)
{
    // The two lengths sit on either side of the limit: 64 characters are accepted, 65 are refused.
    const QString longest(64, QLatin1Char('x'));
    const QString tooLong(65, QLatin1Char('x'));
    // A label is trimmed at both ends but keeps its inner spaces; one that is missing, blank, not
    // a string or holds a tab, newline or line separator rejects the whole object. Outside custom,
    // a label is dropped without an error. A useDefaultUnit that isn't a boolean counts as true,
    // and for custom even a stored false is read as true.
    const struct {
        QJsonObject object;
        std::optional<PhysicalQuantity> expected;
    } cases[] = {
        {parse(R"({"category":"force"})"), PhysicalQuantity{"force", "", true}},
        {parse(R"({"category":"force","useDefaultUnit":false})"), PhysicalQuantity{"force", "", false}},
        {parse(R"({"category":"force","useDefaultUnit":0})"), PhysicalQuantity{"force", "", true}},
        {parse(R"({"category":"force","label":"x","other":1})"), PhysicalQuantity{"force", "", true}},
        {parse(R"({"category":"custom","label":"  螺栓 预紧 ","useDefaultUnit":false})"),
         PhysicalQuantity{"custom", "螺栓 预紧", true}},
        {QJsonObject{{"category", "custom"}, {"label", longest}}, PhysicalQuantity{"custom", longest.toStdString(), true}},
        {parse(R"({"category":"custom","label":"😀 emoji"})"), PhysicalQuantity{"custom", "😀 emoji", true}},
        {QJsonObject{{"category", "custom"}, {"label", tooLong}}, std::nullopt},
        {parse(R"({"category":"custom","label":"   "})"), std::nullopt},
        {parse(R"({"category":"custom"})"), std::nullopt},
        {parse(R"({"category":"custom","label":3})"), std::nullopt},
        {parse(R"({"category":"custom","label":"a\tb"})"), std::nullopt},
        {parse(R"({"category":"custom","label":"a\nb"})"), std::nullopt},
        {parse(R"({"category":"custom","label":"a\u2028b"})"), std::nullopt},
        {parse(R"({"category":"Force"})"), std::nullopt},
        {parse(R"({"category":5})"), std::nullopt},
        {parse(R"({})"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parsePhysicalQuantity(c.object);
        const QByteArray json = QJsonDocument(c.object).toJson(QJsonDocument::Compact);
        // Ends the test on a mismatch, so the comparisons below never dereference an empty
        // optional; rows rejected as expected have nothing more to compare.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << json.constData();
        if (!parsed) continue;
        EXPECT_EQ(parsed->category, c.expected->category) << json.constData();
        EXPECT_EQ(parsed->label, c.expected->label) << json.constData();
        EXPECT_EQ(parsed->useDefaultUnit, c.expected->useDefaultUnit) << json.constData();
    }
}

TEST(PhysicalQuantity, CustomQuantityWithOwnUnitRoundTripsAsProposing)
{
    // The round trip is deliberately not exact: the writer stores the false flag, yet the reader
    // returns true for custom. Code that compares a quantity before and after saving has to allow
    // for this.
    const PhysicalQuantity written{"custom", "螺栓", false};
    const auto read = parsePhysicalQuantity(physicalQuantityJson(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->label, "螺栓");
    EXPECT_TRUE(read->useDefaultUnit);
}

} // namespace
} // namespace mirast::desktop
