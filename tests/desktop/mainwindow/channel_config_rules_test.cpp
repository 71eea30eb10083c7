/*
 * Checks the rules that turn a channel descriptor into what the interface needs: its measurement
 * type, nameplate kind, sensitivity units, the settings key for the chosen unit and a rate for
 * display. The rules are plain functions called directly on small descriptors, without a widget or
 * a controller. Several of them fall back to a usable value when the descriptor or the stored
 * setting gives none, and the tables pin those fallbacks next to the regular cases.
 */
#include "desktop/mainwindow/channel_config_rules.h"
#include "qstring_printer.h"

#include <QCryptographicHash>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace mirast::desktop {
namespace {

// Without a current type the capabilities stay unset, which is how the tests reach the fallback to
// the input kind. With one, it is also the only type the channel supports.
ChannelDescriptor channel(InputKind input, std::optional<MeasurementType> current = std::nullopt)
{
    ChannelDescriptor result;
    result.id = "dev/ch1";
    result.input = input;
    if (current)
        result.capabilities = MeasurementCapabilities{*current, {*current}};
    return result;
}

TEST(ChannelConfigRules, EffectiveTypeAndNameplateKindFollowTheInput)
{
    struct Case {
        ChannelDescriptor channel;
        MeasurementType type;
        int kind;
    };
    ChannelDescriptor direct = channel(InputKind::voltage);
    // Direct voltage changes the nameplate kind from 2 to 3 but leaves the measurement type as
    // voltage.
    direct.directVoltage = true;
    // A reported type wins over the input for the measurement type, while the kind still follows
    // the input: a potentiometer on a voltage input gives kind 2. An engineering input that
    // reports nothing counts as bridge by type but keeps kind 4.
    const Case cases[] = {
        {channel(InputKind::bridge), MeasurementType::bridge, 0},
        {channel(InputKind::iepe), MeasurementType::iepe, 1},
        {channel(InputKind::voltage), MeasurementType::voltage, 2},
        {direct, MeasurementType::voltage, 3},
        {channel(InputKind::engineering), MeasurementType::bridge, 4},
        {channel(InputKind::engineering, MeasurementType::current), MeasurementType::current, 4},
        {channel(InputKind::voltage, MeasurementType::potentiometer), MeasurementType::potentiometer, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effectiveMeasurementType(c.channel), c.type);
        EXPECT_EQ(nameplateKind(c.channel), c.kind);
    }
    EXPECT_TRUE(isTtlChannel(channel(InputKind::engineering, MeasurementType::ttl)));
    EXPECT_FALSE(inVoltageFamily(channel(InputKind::engineering, MeasurementType::ttl)));
    EXPECT_TRUE(inVoltageFamily(channel(InputKind::iepe)));
    EXPECT_FALSE(inVoltageFamily(channel(InputKind::bridge)));
}

TEST(ChannelConfigRules, SensitivityUnitKeyHashesIdAndType)
{
    // The key hashes the channel id, a slash and a number, which is 1 for IEPE. Spelling it out
    // pins the format: if it changed, units already stored would no longer be found.
    const QByteArray hash = QCryptographicHash::hash("dev/ch1/1", QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(sensitivityUnitPreference(channel(InputKind::iepe)), QStringLiteral("sensitivityUnits/") + hash);
    EXPECT_NE(sensitivityUnitPreference(channel(InputKind::voltage)), sensitivityUnitPreference(channel(InputKind::iepe)));
}

TEST(ChannelConfigRules, UnusableStoredFactorsFallBackToOne)
{
    struct Case {
        QVariant stored;
        double factor;
    };
    // Both ends of the range are usable: 0.001 and 1000000. Text and an empty variant convert to 0
    // and fall below it; NaN fails every comparison, so a check that only looks for values outside
    // the range would let it through.
    const Case cases[] = {
        {QVariant(0.001), 0.001},  {QVariant(1000000.0), 1000000.0}, {QVariant(0.0005), 1.0},
        {QVariant(2e6), 1.0},      {QVariant(QStringLiteral("x")), 1.0},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), 1.0},    {QVariant(), 1.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usableSensitivityUnitFactor(c.stored), c.factor) << c.stored.toString().toStdString();
}

TEST(ChannelConfigRules, SensitivityUnitsFollowInputAndMeasurementType)
{
    auto texts = [](const std::vector<std::pair<QString, QVariant>>& options) {
        QStringList result;
        // Ten significant digits keep 1000000 as written; the default six would turn it into
        // 1e+06.
        for (const auto& [text, factor] : options)
            result << text + QLatin1Char('=') + QString::number(factor.toDouble(), 'g', 10);
        return result.join(QLatin1Char(' '));
    };
    // A factor converts its unit into the first one listed: 500 µV/V times 0.001 is 0.5 mV/V.
    EXPECT_EQ(texts(sensitivityUnitOptions(channel(InputKind::bridge), 255)), QStringLiteral("mV/V=1 µV/V=0.001 V/V=1000"));
    EXPECT_EQ(texts(sensitivityUnitOptions(channel(InputKind::engineering, MeasurementType::charge), 255)),
              QStringLiteral("pC=1 nC=1000 µC=1000000"));
    // Although this channel counts as bridge by type, it is offered percent and not the bridge
    // units.
    EXPECT_EQ(texts(sensitivityUnitOptions(channel(InputKind::engineering), 255)), QStringLiteral("%=1"));
    const QString iepe = texts(sensitivityUnitOptions(channel(InputKind::iepe), 255));
    EXPECT_EQ(iepe, QStringLiteral("mV=1 µV=0.001 V=1000")) << "no unit chosen: no denominator";
}

TEST(ChannelConfigRules, RateMillihertzRoundsForDisplayOnly)
{
    // 38400 * 1000 / 7 is 5485714.28..., which rounds to 5485714.
    EXPECT_EQ(rateMillihertz({38400, 7}), 5485714u);
    EXPECT_EQ(rateMillihertz({4800, 1}), 4800000u);
    EXPECT_EQ(rateMillihertz({4800, 0}), 0u) << "an invalid rate must not throw out of a refresh";
}

} // namespace
} // namespace mirast::desktop
