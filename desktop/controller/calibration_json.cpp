/*
 * Converts calibration points, sample rates and voltage sensor nameplates to and from JSON, and
 * turns measured points into a voltage channel's scale. Each writer has a reader that refuses
 * malformed input by throwing instead of filling in a guess: std::runtime_error for points and
 * rates, std::invalid_argument for nameplates. The functions share no state; a writer and its
 * reader are tied just by the keys and value types they agree on.
 */
#include "desktop/controller/calibration_json.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "desktop/foundation/i18n.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast::desktop {
namespace {

constexpr double kMetresPerSecondSquaredPerG = 9.80665;
constexpr std::uint8_t kMetresPerSecondSquared = 7;

[[noreturn]] void invalidNameplate() { throw std::invalid_argument(uiString("无效的电压传感器铭牌参数")); }

// Strict decimal digits: signs, spaces and fractions are not a count.
std::optional<std::uint64_t> decimal(const QString& text)
{
    // The largest 64-bit value has 20 digits, so longer text is refused even when it is padded
    // with zeros.
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c.unicode() - u'0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 gives exactly the maximum and passes, while digit 6 lowers
        // the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int defaultNameplateUnit(int sensorType)
{
    if (sensorType == static_cast<int>(SensorType::accelerometer))
        return kMetresPerSecondSquared;
    // The number may come straight from a file, so its range is checked before it is cast to the
    // enum.
    if (sensorType < 0 || sensorType > static_cast<int>(SensorType::voltage))
        return kNoSensorUnit;
    return defaultVoltageSensorUnit(static_cast<SensorType>(sensorType));
}

} // namespace

QJsonArray pointJson(const std::vector<CalibrationPoint>& points, const char* name)
{
    // The caller's `name` becomes the key of the input side; parsePoints() must be given the same
    // one.
    QJsonArray array;
    for (const CalibrationPoint& p : points)
        array.append(QJsonObject{{QLatin1String(name), p.input}, {QStringLiteral("value"), p.value}});
    return array;
}

std::vector<CalibrationPoint> parsePoints(const QJsonArray& array, const char* name)
{
    std::vector<CalibrationPoint> points;
    points.reserve(static_cast<std::size_t>(array.size()));
    for (const QJsonValue& element : array) {
        const QJsonObject o = element.toObject();
        const QJsonValue input = o.value(QLatin1String(name));
        const QJsonValue value = o.value(QStringLiteral("value"));
        // A missing key yields an undefined value, which is no double either. One bad element
        // rejects the whole array, so no point is dropped unnoticed.
        if (!element.isObject() || !input.isDouble() || !value.isDouble())
            throw std::runtime_error("Invalid calibration point metadata");
        points.push_back({input.toDouble(), value.toDouble()});
    }
    return points;
}

QJsonObject rateJson(const SampleRate& rate)
{
    // Written as strings because a JSON number read as a double is exact only up to 2^53.
    return QJsonObject{{QStringLiteral("numerator"), QString::number(rate.numerator)},
                       {QStringLiteral("denominator"), QString::number(rate.denominator)}};
}

std::uint64_t integer(const QJsonObject& object, const char* name)
{
    // A value stored as a JSON number gives an empty string here and is refused like a missing
    // one.
    const std::optional<std::uint64_t> value = decimal(object.value(QLatin1String(name)).toString());
    if (!value || *value == 0)
        throw std::runtime_error("Invalid exact sample rate metadata");
    return *value;
}

QJsonObject voltageNameplateJson(const VoltageNameplateSettings& nameplate)
{
    return QJsonObject{{QStringLiteral("sensitivity"), nameplate.sensitivity},
                       {QStringLiteral("zeroVolts"), nameplate.zeroVolts},
                       {QStringLiteral("unitCode"), static_cast<int>(nameplate.unitCode)},
                       {QStringLiteral("range"), nameplate.range},
                       {QStringLiteral("perOutputUnit"), true}};
}

VoltageNameplateSettings parseVoltageNameplate(const QJsonObject& object, int sensorType)
{
    const QJsonValue sensitivity = object.value(QStringLiteral("sensitivity"));
    const QJsonValue zeroVolts = object.value(QStringLiteral("zeroVolts"));
    if (!sensitivity.isDouble() || !zeroVolts.isDouble())
        invalidNameplate();
    // Kept as a double until checked, since narrowing first would turn 7.5 into 7.
    double code = defaultNameplateUnit(sensorType);
    if (object.contains(QStringLiteral("unitCode"))) {
        const QJsonValue unit = object.value(QStringLiteral("unitCode"));
        if (!unit.isDouble())
            invalidNameplate();
        code = unit.toDouble();
    }
    // The negated range test also catches NaN, and it must come before the cast to eight bits.
    if (!(code >= 0.0 && code <= 255.0) || std::floor(code) != code ||
        nameplateUnit(static_cast<std::uint8_t>(code)) == nullptr)
        invalidNameplate();
    // The range may be absent and then becomes 0, but one that is present must be a number.
    const QJsonValue range = object.value(QStringLiteral("range"));
    if (object.contains(QStringLiteral("range")) && !range.isDouble())
        invalidNameplate();
    VoltageNameplateSettings nameplate;
    nameplate.unitCode = static_cast<std::uint8_t>(code);
    // Without a true `perOutputUnit` mark, an accelerometer value in unit 7 is divided by 9.80665:
    // 0.1 becomes about 0.0102. voltageNameplateJson() writes the mark, so saved values are not
    // divided again on loading.
    nameplate.sensitivity = sensitivity.toDouble();
    // Older files give an accelerometer's sensitivity per g.
    if (sensorType == static_cast<int>(SensorType::accelerometer) && nameplate.unitCode == kMetresPerSecondSquared &&
        object.value(QStringLiteral("perOutputUnit")) != QJsonValue(true))
        nameplate.sensitivity /= kMetresPerSecondSquaredPerG;
    nameplate.zeroVolts = zeroVolts.toDouble();
    nameplate.range = range.toDouble(0.0);
    return nameplate;
}

bool isVoltageCurveUnit(const QString& unit)
{
    const QByteArray utf8 = unit.toUtf8();
    // This view points into `utf8`, which must stay alive until the comparisons are done.
    const std::string_view wanted(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const auto matches = [&wanted](std::span<const SensorUnit> table) {
        for (const SensorUnit& u : table)
            if (voltageSensorUnit(static_cast<std::uint8_t>(u.code)) == wanted)
                return true;
        return false;
    };
    return !wanted.empty() && (matches(sensorUnits()) || matches(softwareSensorUnits()));
}

ScaleModel voltageCurveScale(const ChannelDescriptor& channel, std::vector<CalibrationPoint> points,
                             std::string revision, std::optional<double> referenceFrequencyHz)
{
    // A channel without a voltage limit gets 0 here and fails the check below.
    const double limit = channel.voltageLimit.value_or(0.0);
    bool fits = limit > 0.0 && (channel.input == InputKind::iepe || channel.input == InputKind::voltage) &&
                !channel.inputCalibrationRevision.empty();
    // The limit is inclusive and applies to both signs: with 10 V, -10 passes and 10.5 fails.
    for (const CalibrationPoint& p : points)
        fits = fits && std::isfinite(p.input) && std::abs(p.input) <= limit;
    if (!fits)
        throw std::invalid_argument(uiString("标定点必须在已校准的电压输入量程内"));
    // Plain voltage inputs return here, so a reference frequency given for them is ignored.
    if (channel.input == InputKind::voltage)
        return loadingScale(std::move(points), std::move(revision));
    // The reference must lie strictly below half the sample rate: at 1000 Hz, 499 is accepted and
    // 500 refused. At 2 Hz or less no frequency qualifies.
    const double half = channel.rate.hertz() / 2.0;
    if (!referenceFrequencyHz || !std::isfinite(*referenceFrequencyHz) || *referenceFrequencyHz < 1.0 ||
        !(*referenceFrequencyHz < half))
        throw std::invalid_argument(uiString("参考频率须至少为 1 Hz，且低于采样率的一半。"));
    return iepeRmsScale(std::move(points), *referenceFrequencyHz, std::move(revision));
}

} // namespace mirast::desktop
