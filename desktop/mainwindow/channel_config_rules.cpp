/*
 * Stateless functions turn a channel's input kind, flags and measurement type into keys, unit
 * lists and numbers for its settings. The nameplate kind and the measurement type feed the draft
 * key, and the measurement type also feeds the settings key, so a type switch leads to separate
 * entries. Unit factors come from the option list, and a stored one passes the range check before
 * use.
 */
#include "desktop/mainwindow/channel_config_rules.h"

#include "core/sensor_units.h"

#include <QCryptographicHash>

#include <cmath>

namespace mirast::desktop {

bool isTtlChannel(const ChannelDescriptor& channel)
{
    // Without capabilities a channel does not count as TTL.
    return channel.capabilities && channel.capabilities->current == MeasurementType::ttl;
}

int nameplateKind(const ChannelDescriptor& channel)
{
    switch (channel.input) {
    case InputKind::bridge:
        return static_cast<int>(SensorType::force);
    case InputKind::iepe:
        return static_cast<int>(SensorType::accelerometer);
    case InputKind::voltage:
        return static_cast<int>(channel.directVoltage ? SensorType::voltage : SensorType::displacement);
    case InputKind::engineering:
        break;
    }
    return 4;
}

QString sensitivityUnitPreference(const ChannelDescriptor& channel)
{
    // The key is a hash of this text, so changing its format orphans units already stored. The hex
    // digest also keeps a slash in the id from adding levels to the key.
    const QByteArray text = QByteArray::fromStdString(channel.id) + '/'
                            + QByteArray::number(static_cast<int>(effectiveMeasurementType(channel)));
    return QStringLiteral("sensitivityUnits/")
           + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

double usableSensitivityUnitFactor(const QVariant& stored)
{
    bool ok = false;
    const double factor = stored.toDouble(&ok);
    // Both bounds are inclusive because the options reach them: 0.001 for µV and 1'000'000 for µC.
    // A missing or non-numeric value clears ok.
    if (!ok || !std::isfinite(factor) || factor < 0.001 || factor > 1'000'000.0)
        return 1.0;
    return factor;
}

QString nameplateUnitSymbol(InputKind kind, std::uint8_t code)
{
    const SensorUnit* unit = nameplateUnit(code);
    if (!unit)
        return {};
    const std::string_view symbol = kind == InputKind::bridge ? unit->symbol : voltageSensorUnit(code);
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

std::vector<std::pair<QString, QVariant>> sensitivityUnitOptions(const ChannelDescriptor& channel, std::uint8_t code)
{
    QString denominator;
    // Each list starts with its base unit at factor 1, which the fallback of
    // usableSensitivityUnitFactor therefore matches. Factors convert to that base: 2 V is 2 * 1000
    // = 2000 mV.
    std::vector<std::pair<QString, double>> numerators{{QStringLiteral("mV"), 1.0},
                                                       {QStringLiteral("µV"), 0.001},
                                                       {QStringLiteral("V"), 1000.0}};
    if (channel.input == InputKind::bridge) {
        denominator = QStringLiteral("V");
    } else if (channel.input == InputKind::engineering) {
        denominator = nameplateUnitSymbol(channel.input, code);
        const MeasurementType type = effectiveMeasurementType(channel);
        // Without capabilities the type is not trusted here, and the input gets the percent list.
        if (channel.capabilities && type == MeasurementType::current)
            numerators = {{QStringLiteral("mA"), 1.0}, {QStringLiteral("µA"), 0.001}, {QStringLiteral("A"), 1000.0}};
        else if (channel.capabilities && type == MeasurementType::charge)
            numerators = {{QStringLiteral("pC"), 1.0}, {QStringLiteral("nC"), 1000.0}, {QStringLiteral("µC"), 1'000'000.0}};
        else
            numerators = {{QStringLiteral("%"), 1.0}};
    } else {
        // The suffix reads " mV/<unit>"; the unit part is the denominator.
        denominator = QString::fromStdString(voltageSensitivitySuffix(code)).mid(4);
    }
    std::vector<std::pair<QString, QVariant>> options;
    // With no denominator the numerator stands alone, "mA" instead of "mA/".
    for (const auto& [numerator, factor] : numerators)
        options.emplace_back(denominator.isEmpty() ? numerator : numerator + QLatin1Char('/') + denominator, factor);
    return options;
}

std::uint64_t rateMillihertz(const SampleRate& rate)
{
    if (!rate.valid())
        return 0;
    // Whole numbers compare exactly where doubles may not: 1000/3 Hz becomes 333333.
    return static_cast<std::uint64_t>(std::llround(rate.hertz() * 1000.0));
}

VoltageDraftKey voltageDraftKey(const ChannelDescriptor& channel)
{
    return {channel.id, nameplateKind(channel), static_cast<int>(effectiveMeasurementType(channel))};
}

bool inVoltageFamily(const ChannelDescriptor& channel)
{
    // Engineering inputs belong to this family too.
    return !channel.calculated && channel.input != InputKind::bridge && !isTtlChannel(channel);
}

} // namespace mirast::desktop
