/*
 * Rebuilds the channel descriptors of a recording from its metadata text and throws at the first
 * member that does not hold up. decodeMetadata checks the document and its version, then
 * decodeChannel fills one descriptor at a time. Its steps depend on each other: the input kind
 * decides how the sensor is read, the sensor helps to complete the scale, and the origin checks
 * need all of these. Context carries the schema version and what the input step found out. The
 * list is returned once every channel has passed, so callers get a full result or an exception.
 */
#include "desktop/controller/recording_metadata.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "desktop/controller/calibration_json.h"
#include "desktop/foundation/physical_quantity.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace mirast::desktop {
namespace {

// Metadata comes from files of other computers and older versions: every
// member is checked, and the first fault rejects the whole recording.

constexpr double kMaxRange = 16777.215;
// Applies to simulated channels; device channels get the wider limit below. decodeBridgeSettings
// picks between the two.
constexpr double kMaxSensitivityMvPerV = 100.0;
// A device's sensor record holds the sensitivity in signed 32-bit µV/V, so a
// device channel can carry more than the forms accept (a sensor record written
// by other means, a TEDS sensor).
constexpr double kMaxDeviceSensitivityMvPerV = 2147.483648;
// Bounds the magnitude, so values from -250000 to 250000 µV pass, both ends included.
constexpr double kMaxElectricalMicrovolts = 250000.0;
// The two code limits are -2^23 and 2^23 - 1, the range of a signed 24-bit integer.
constexpr double kMinCode = -8388608.0;
constexpr double kMaxCode = 8388607.0;
// Up to and including this rate an electrical snapshot must have chop on, above it off.
constexpr std::uint32_t kChopRateLimitMsps = 50000;
constexpr char kCompanionSensorId[] = "firmware-electrical";
constexpr char kCompanionUnit[] = "µV";
// The sequence number of the electrical profile follows the slash: sequence 7 gives
// "firmware-electrical-v1/7".
constexpr char kCompanionRevisionPrefix[] = "firmware-electrical-v1/";
constexpr char kCompanionIdSuffix[] = "/ch1/voltage";
constexpr char kDevicePrefix[] = "tqx500/";
constexpr char kTedsRevision[] = "teds-template33-v1";
// Filter ids made by Controller::setLowPass begin with this too, as in "math/lowpass/" plus the
// channel id.
constexpr char kMathPrefix[] = "math/";

// [[noreturn]] tells the compiler that nothing after a call runs, so callers can use a checked
// value without an else branch.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A member holding null counts as present here. Where null is allowed, the caller tests for it
// separately.
bool has(const QJsonObject& o, const char* key) { return o.contains(QLatin1String(key)); }
QJsonValue member(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)); }

// A whole number held by a JSON number, or nothing.
std::optional<double> wholeNumber(const QJsonValue& v)
{
    // Text is not converted: the number 5.0 passes, while 5.5 and the string "5" give nothing.
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return std::nullopt;
    return d;
}

// Both ends are included. Callers cast the number to a narrow type afterwards, so the limits they
// pass must fit that type.
bool wholeIn(const QJsonValue& v, double low, double high)
{
    const std::optional<double> d = wholeNumber(v);
    return d && *d >= low && *d <= high;
}

// rfind from position 0 can match at the very start alone, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Missing, not a string and empty are all the same fault here, so the result is never an empty
// string.
std::string requiredText(const QJsonObject& object, const char* key)
{
    const QJsonValue v = member(object, key);
    if (!v.isString() || v.toString().isEmpty())
        fail("Missing channel metadata field");
    return v.toString().toStdString();
}

// Handed by value to decodeChannel, so what one channel's input sets does not reach the next
// channel.
struct Context {
    int version = 0;
    // Set by decodeVoltageInput and read by nameplateSensorType, which is why the input has to be
    // decoded before the sensor.
    bool directVoltage = false;
};

void decodeBridgeInput(const QJsonObject& o, ChannelDescriptor& d)
{
    const QJsonValue type = member(o, "bridgeType");
    if (has(o, "bridgeType") && !type.isDouble())
        fail("Invalid bridge type metadata");
    if (!wholeIn(has(o, "bridgeType") ? type : QJsonValue(0), 0, 2))
        fail("Invalid bridge type metadata");
    d.bridgeType = static_cast<BridgeType>(static_cast<int>(type.toDouble(0)));
    if (has(o, "bridgeExcitationVolts")) {
        // A member that is not a number reads as 0 and is refused by the test below, so its type
        // needs no check of its own.
        const double v = member(o, "bridgeExcitationVolts").toDouble(0);
        if (!std::isfinite(v) || !(v > 0))
            fail("Invalid bridge excitation metadata");
        d.bridgeExcitationVolts = v;
    }
    if (has(o, "bridgeLimitMvPerV")) {
        const double v = member(o, "bridgeLimitMvPerV").toDouble(0);
        if (!std::isfinite(v) || !(v > 0))
            fail("Invalid bridge range metadata");
        d.bridgeLimitMvPerV = v;
    }
}

void decodeIepeInput(const QJsonObject& o, ChannelDescriptor& d)
{
    // Without a limit the channel is accepted as it is and a calibration revision is not looked
    // at; the writer adds the revision only along with a limit.
    if (!has(o, "voltageLimit"))
        return;
    const double limit = member(o, "voltageLimit").toDouble(0);
    if (!std::isfinite(limit) || !(limit > 0))
        fail("Invalid IEPE voltage range metadata");
    d.voltageLimit = limit;
    if (has(o, "inputCalibrationRevision"))
        d.inputCalibrationRevision = requiredText(o, "inputCalibrationRevision");
}

void decodeVoltageInput(const QJsonObject& o, ChannelDescriptor& d, Context& context)
{
    // A missing flag means false, but one of another type is refused instead of being read as
    // false.
    const QJsonValue direct = member(o, "directVoltage");
    if (has(o, "directVoltage") && !direct.isBool())
        fail("Invalid voltage sensor type");
    d.directVoltage = direct.toBool(false);
    context.directVoltage = d.directVoltage;
    const double limit = member(o, "voltageLimit").toDouble(0);
    if (!std::isfinite(limit) || !(limit > 0))
        fail("Invalid voltage input range");
    d.voltageLimit = limit;
    d.inputCalibrationRevision = requiredText(o, "inputCalibrationRevision");
}

void decodeEngineeringInput(const QJsonObject& o, ChannelDescriptor& d)
{
    // -1 stands for a missing type and lies outside the accepted values, so both cases end in the
    // same error.
    const QJsonValue type = has(o, "measurementType") ? member(o, "measurementType") : QJsonValue(-1);
    const std::optional<double> value = wholeNumber(type);
    // Accepts 2 and 4 to 8; 3 and 9, for example, are refused.
    const bool known = value && (*value == 2 || (*value >= 4 && *value <= 8));
    if (!known)
        fail("Invalid engineering measurement type");
    const auto measurement = static_cast<MeasurementType>(static_cast<int>(*value));
    // The metadata holds a single type, so the capabilities are rebuilt with that one as their
    // sole choice.
    d.capabilities = MeasurementCapabilities{measurement, {measurement}};
}

void decodeInput(const QJsonObject& o, ChannelDescriptor& d, Context& context)
{
    const std::string input = requiredText(o, "input");
    if (input == "bridge") {
        d.input = InputKind::bridge;
        decodeBridgeInput(o, d);
    } else if (input == "iepe") {
        d.input = InputKind::iepe;
        decodeIepeInput(o, d);
    } else if (input == "voltage" && context.version >= 4) {
        d.input = InputKind::voltage;
        decodeVoltageInput(o, d, context);
    } else if (input == "engineering" && context.version >= 5) {
        d.input = InputKind::engineering;
        decodeEngineeringInput(o, d);
    } else {
        fail("Unknown input kind");
    }
}

void decodeInputConfiguration(const QJsonObject& o, ChannelDescriptor& d)
{
    // The upper limit of the gain is the largest 16-bit value, so the cast below loses nothing.
    // The simulated flag is just checked here; decodeChannel stores it later.
    if (!wholeIn(member(o, "gain"), 1, 65535) || !member(o, "sixWire").isBool() || !member(o, "simulated").isBool())
        fail("Invalid input configuration metadata");
    d.gain = static_cast<std::uint16_t>(member(o, "gain").toDouble());
    d.sixWire = member(o, "sixWire").toBool();
}

// Picks the sensor type a voltage nameplate is parsed for. It relies on d.input and
// context.directVoltage, both set by decodeInput; a voltage input without directVoltage counts as
// a displacement sensor.
int nameplateSensorType(const ChannelDescriptor& d, const Context& context)
{
    switch (d.input) {
    case InputKind::bridge: return static_cast<int>(SensorType::force);
    case InputKind::iepe: return static_cast<int>(SensorType::accelerometer);
    case InputKind::voltage:
        return static_cast<int>(context.directVoltage ? SensorType::voltage : SensorType::displacement);
    case InputKind::engineering: return 4;
    }
    return static_cast<int>(SensorType::force);
}

BridgeSensorSettings decodeBridgeSettings(const QJsonValue& value, bool simulated)
{
    const QJsonObject b = value.toObject();
    const QJsonValue code = has(b, "unitCode") ? member(b, "unitCode") : QJsonValue(-1);
    // NaN stands for a missing or mistyped number, so the isfinite tests refuse it. A default of 0
    // would pass as a real range or sensitivity.
    const double range = member(b, "range").toDouble(std::numeric_limits<double>::quiet_NaN());
    const double sensitivity = member(b, "sensitivityMvPerV").toDouble(std::numeric_limits<double>::quiet_NaN());
    const bool valid = member(b, "valid").toBool();
    // A negative sensitivity is allowed, since its magnitude is compared. A value of 500 mV/V
    // passes for a device channel and fails for a simulated one.
    bool ok = value.isObject() && member(b, "valid").isBool() && wholeIn(code, 0, 255) && std::isfinite(range) &&
              range >= 0 && range <= kMaxRange && std::isfinite(sensitivity) &&
              std::abs(sensitivity) <= (simulated ? kMaxSensitivityMvPerV : kMaxDeviceSensitivityMvPerV);
    // The code is converted after it is known to lie in 0 to 255; converting a double outside the
    // target range is undefined behaviour.
    const auto unit = static_cast<std::uint8_t>(ok ? code.toDouble() : 0);
    // A sensor record the device marks as not configured is kept as the
    // device reports it, stray unit byte and all; nothing is scaled with it.
    if (ok && valid && unit != kNoSensorUnit)
        ok = (simulated ? nameplateUnit(unit) : sensorUnit(unit)) != nullptr;
    if (!ok)
        fail("Invalid bridge sensor metadata");
    return {unit, sensitivity, range, valid};
}

void decodeSensor(const QJsonObject& channel, ChannelDescriptor& d, const Context& context)
{
    // A missing sensor becomes an empty object and fails at the first required text.
    const QJsonObject s = member(channel, "sensor").toObject();
    d.sensor.id = requiredText(s, "id");
    d.sensor.name = requiredText(s, "name");
    d.sensor.serial = requiredText(s, "serial");
    d.sensor.unit = requiredText(s, "unit");
    // Without a direction the sensor keeps its default; if the member is present, it must be 0 or
    // 1.
    if (has(s, "direction")) {
        if (!wholeIn(member(s, "direction"), 0, 1))
            fail("Invalid sensor direction");
        d.sensor.direction = static_cast<std::uint8_t>(member(s, "direction").toDouble());
    }
    if (has(s, "voltageNameplate")) {
        const VoltageNameplateSettings nameplate =
            parseVoltageNameplate(member(s, "voltageNameplate").toObject(), nameplateSensorType(d, context));
        // The scale returned here is dropped, because decodeScale reads the recorded factor and
        // offset.
        voltageNameplateScale(d.input, nameplate);
        d.sensor.voltageNameplate = nameplate;
    }
    const QJsonValue bridge = member(s, "bridgeSettings");
    // The writer stores null for a sensor without bridge settings, so null and missing both leave
    // them unset. The simulated flag is taken from the JSON because d.simulated is not filled in
    // yet.
    if (has(s, "bridgeSettings") && !bridge.isNull())
        d.sensor.bridgeSettings = decodeBridgeSettings(bridge, member(channel, "simulated").toBool());
}

bool nameplateRevision(const std::string& revision)
{
    return revision == kRatiometricNameplateRevision || revision == kTedsRevision;
}

// Recordings made before the output range and the base offset were stored get
// them back from the nameplate they were scaled with.
void restoreLegacyScaleMembers(const QJsonObject& s, ChannelDescriptor& d)
{
    ScaleModel& scale = d.scale;
    // Looks at the JSON because d.scale.points is filled later, by decodeScalePoints.
    const bool noPoints = member(s, "points").toArray().isEmpty();
    // A stored range has priority over the nameplate. Otherwise a valid bridge nameplate scale
    // without points takes the sensor's range: with a range of 500 the output range becomes 500.
    if (has(s, "outputRange")) {
        const double range = member(s, "outputRange").toDouble(0);
        if (!(range > 0 && range <= kMaxRange))
            fail("Invalid calibration output range");
        scale.outputRange = range;
    } else if (scale.valid && noPoints && nameplateRevision(scale.revision) && d.sensor.bridgeSettings &&
               d.sensor.bridgeSettings->valid && d.sensor.bridgeSettings->range > 0) {
        scale.outputRange = d.sensor.bridgeSettings->range;
    } else if (scale.revision == kVoltageNameplateRevision && d.sensor.voltageNameplate &&
               d.sensor.voltageNameplate->range > 0) {
        scale.outputRange = d.sensor.voltageNameplate->range;
    }
    if (has(s, "baseOffset")) {
        const QJsonValue base = member(s, "baseOffset");
        if (!base.isDouble() || !std::isfinite(base.toDouble()))
            fail("Invalid scale base offset");
        scale.baseOffset = base.toDouble();
    } else if (scale.revision == kVoltageNameplateRevision && d.sensor.voltageNameplate) {
        // With zeroVolts 2.5 and factor 100 the base offset becomes -250. The factor must have
        // been read before this runs.
        scale.baseOffset = -d.sensor.voltageNameplate->zeroVolts * scale.factor;
    }
}

// Missing or empty points mean that the scale is a plain factor and offset. Points that are
// present need schema 2 or higher and a scale marked valid.
void decodeScalePoints(const QJsonObject& s, ChannelDescriptor& d, const Context& context)
{
    if (!has(s, "points"))
        return;
    if (!member(s, "points").isArray())
        fail("Invalid calibration snapshot");
    std::vector<CalibrationPoint> points = parsePoints(member(s, "points").toArray(), "raw");
    if (points.empty())
        return;
    if (context.version < 2)
        fail("Loading calibration requires metadata schema 2");
    if (!d.scale.valid)
        fail("Inactive loading calibration snapshot");
    if (d.input == InputKind::voltage) {
        if (!isVoltageCurveUnit(QString::fromStdString(d.sensor.unit)))
            fail("Invalid voltage curve unit");
        // Just the points are taken from the rebuilt scale; the recorded revision, factor and
        // offset stay in place. The same holds for the loading scale below.
        d.scale.points = voltageCurveScale(d, std::move(points), "validate", std::nullopt).points;
    } else {
        d.scale.points = loadingScale(std::move(points), "validate").points;
    }
}

void decodeIepeCalibration(const QJsonObject& s, ChannelDescriptor& d)
{
    // One of the two members is enough to make this an IEPE calibration, and then both are
    // required.
    if (!has(s, "iepeRmsPoints") && !has(s, "referenceFrequencyHz"))
        return;
    // Expects d.scale.points to be empty, so it has to run after decodeScalePoints.
    const bool ok = d.input == InputKind::iepe && d.scale.valid && d.scale.points.empty() &&
                    member(s, "iepeRmsPoints").isArray() && member(s, "referenceFrequencyHz").isDouble() &&
                    isVoltageCurveUnit(QString::fromStdString(d.sensor.unit));
    if (!ok)
        fail("Invalid IEPE calibration snapshot");
    const double frequency = member(s, "referenceFrequencyHz").toDouble();
    const ScaleModel fitted = voltageCurveScale(d, parsePoints(member(s, "iepeRmsPoints").toArray(), "raw"),
                                                d.scale.revision, frequency);
    // The points are fitted again and must give the recorded factor. The tolerance is relative:
    // around a factor of 100 a difference of up to 1e-10 passes.
    if (std::abs(fitted.factor - d.scale.factor) > 1e-12 * std::abs(fitted.factor))
        fail("Invalid IEPE calibration gain");
    d.scale.points = fitted.points;
    d.scale.referenceFrequencyHz = fitted.referenceFrequencyHz;
}

void decodeScale(const QJsonObject& channel, ChannelDescriptor& d, const Context& context)
{
    const QJsonObject s = member(channel, "scale").toObject();
    if (!member(s, "factor").isDouble() || !member(s, "offset").isDouble() || !member(s, "valid").isBool())
        fail("Invalid scaling metadata");
    d.scale.revision = requiredText(s, "revision");
    d.scale.factor = member(s, "factor").toDouble();
    d.scale.offset = member(s, "offset").toDouble();
    d.scale.valid = member(s, "valid").toBool();
    // From here on the order counts: the legacy members need the revision, factor and valid flag
    // read above, and the IEPE step needs the result of the points step.
    restoreLegacyScaleMembers(s, d);
    decodeScalePoints(s, d, context);
    if (!std::isfinite(d.scale.factor) || !std::isfinite(d.scale.offset))
        fail("Invalid scale values");
    decodeIepeCalibration(s, d);
}

// Kept apart from decodeScale because it needs d.calculated and d.simulated, which decodeChannel
// sets after the scale.
void decodeVoltageInputScale(const QJsonObject& channel, ChannelDescriptor& d, const Context& context)
{
    const QJsonObject s = member(channel, "scale").toObject();
    if (has(s, "voltageInput") && !member(s, "voltageInput").isBool())
        fail("Invalid calibration input metadata");
    d.scale.voltageInput = member(s, "voltageInput").toBool(false);
    if (!d.scale.voltageInput)
        return;
    // Besides a table of points, two nameplate revisions may scale a voltage input, provided the
    // scale is valid and has no points.
    const bool electricalNameplate = d.scale.valid && d.scale.points.empty() &&
                                     (d.scale.revision == kElectricalNameplateRevision ||
                                      d.scale.revision == kTedsRevision);
    // The flag is accepted from schema 3 on, and only for a channel that is neither calculated nor
    // simulated.
    if (!(!d.scale.points.empty() || electricalNameplate) || context.version < 3 || d.calculated || d.simulated)
        fail("Invalid voltage loading calibration snapshot");
}

bool isDeviceCompanion(const ChannelDescriptor& d)
{
    return d.calculated && d.deviceCalculated && d.id == d.deviceId + kCompanionIdSuffix &&
           startsWith(d.deviceId, kDevicePrefix) && d.sensor.id == kCompanionSensorId &&
           d.sensor.unit == kCompanionUnit && startsWith(d.scale.revision, kCompanionRevisionPrefix) &&
           d.scale.valid && d.scale.factor == 0.001 && d.scale.offset == 0 && d.scale.points.empty();
}

void checkOrigin(const QJsonObject& o, const ChannelDescriptor& d)
{
    // The types are checked on the JSON, because toBool(false) in decodeChannel has already turned
    // a mistyped flag into false.
    for (const char* key : {"calculated", "deviceCalculated", "deviceElectricalByChop"})
        if (has(o, key) && !member(o, key).isBool())
            fail("Invalid calculated channel metadata");
    const bool companion = isDeviceCompanion(d);
    if ((d.deviceCalculated || d.deviceElectricalByChop) && !companion)
        fail("Invalid calculated channel metadata");
    // Filters and calculated channels carry an identity scale: factor 1, offset 0 and no points.
    const bool processing = startsWith(d.id, kMathPrefix) && d.scale.valid && d.scale.factor == 1 &&
                            d.scale.offset == 0 && d.scale.points.empty();
    // A calculated channel must be one of the two known kinds. A channel with none of the three
    // flags set passes without further conditions.
    if (d.calculated && !companion && !processing)
        fail("Invalid calculated channel metadata");
}

// Reports a mismatch as false and leaves the error to the caller. The sequence is written after
// its range has been checked, so it is at least 1 on success.
bool electricalConditionsHold(const QJsonObject& e, const ChannelDescriptor& d, std::uint32_t& sequence)
{
    const QString sequenceText = member(e, "sequence").toString();
    // Digits alone are allowed, so a sign or a space is refused before the conversion. A number
    // too large for 64 bits makes toULongLong clear sequenceOk, and the next line then refuses it.
    bool sequenceOk = member(e, "sequence").isString() && !sequenceText.isEmpty() &&
                      std::all_of(sequenceText.begin(), sequenceText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const qulonglong parsed = sequenceOk ? sequenceText.toULongLong(&sequenceOk, 10) : 0;
    sequenceOk = sequenceOk && parsed >= 1 && parsed <= 4294967295ULL;
    if (!sequenceOk || !wholeIn(member(e, "profile"), 1, 1) || !wholeIn(member(e, "gain"), 32, 32) ||
        !wholeIn(member(e, "rateMsps"), 1, 4294967295.0) || !member(e, "chop").isBool())
        return false;
    sequence = static_cast<std::uint32_t>(parsed);
    const auto rate = static_cast<std::uint32_t>(member(e, "rateMsps").toDouble());
    // Chop must agree with the rate: 50000 needs true, 50001 needs false. The scale revision must
    // also end in the same sequence number, which ties the snapshot to the scale of its channel.
    return member(e, "chop").toBool() == (rate <= kChopRateLimitMsps) &&
           member(e, "referenceCondition").toString() == QStringLiteral("fixed-reference-no-monitor-compensation") &&
           member(e, "referenceCondition").isString() &&
           d.scale.revision == kCompanionRevisionPrefix + std::to_string(sequence);
}

void checkElectricalPoints(const std::vector<CalibrationPoint>& points)
{
    if (points.size() < 2 || points.size() > 11)
        fail("Invalid device electrical point count");
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CalibrationPoint& p = points[i];
        bool ok = std::isfinite(p.input) && p.input >= kMinCode && p.input <= kMaxCode && std::isfinite(p.value) &&
                  std::abs(p.value) <= kMaxElectricalMicrovolts;
        // Input and value must both rise strictly from point to point, so a repeated code or a
        // repeated voltage is refused.
        if (i > 0)
            ok = ok && p.input > points[i - 1].input && p.value > points[i - 1].value;
        if (!ok)
            fail("Invalid device electrical snapshot points");
    }
}

void decodeDeviceElectrical(const QJsonObject& o, ChannelDescriptor& d)
{
    const QJsonValue value = member(o, "deviceElectrical");
    if (!has(o, "deviceElectrical") || value.isNull())
        return;
    // A snapshot is allowed on a device companion channel alone, so the identity, flags and scale
    // of d must be complete by now.
    if (!isDeviceCompanion(d) || !value.isObject())
        fail("Invalid device electrical snapshot");
    const QJsonObject e = value.toObject();
    std::uint32_t sequence = 0;
    if (!electricalConditionsHold(e, d, sequence))
        fail("Invalid device electrical conditions");
    DeviceElectricalProfile profile;
    profile.sequence = sequence;
    // The profile and gain can be set as constants, because electricalConditionsHold admits just 1
    // and 32.
    profile.profile = 1;
    profile.rateMsps = static_cast<std::uint32_t>(member(e, "rateMsps").toDouble());
    profile.gain = 32;
    profile.chop = member(e, "chop").toBool();
    profile.points = parsePoints(member(e, "points").toArray(), "raw");
    checkElectricalPoints(profile.points);
    d.deviceElectrical = std::move(profile);
}

// Fills one descriptor. The order of the calls is part of the logic: the input before the sensor,
// the sensor before the scale, and the four flags before the last three checks, which read them.
ChannelDescriptor decodeChannel(const QJsonObject& o, Context context)
{
    ChannelDescriptor d;
    d.id = requiredText(o, "id");
    d.name = requiredText(o, "name");
    if (has(o, "physicalQuantity")) {
        d.physicalQuantity = parsePhysicalQuantity(member(o, "physicalQuantity").toObject());
        if (!d.physicalQuantity)
            fail("Invalid physical quantity metadata");
    }
    d.deviceId = requiredText(o, "deviceId");
    d.deviceName = requiredText(o, "deviceName");
    d.groupId = requiredText(o, "groupId");
    d.clockId = requiredText(o, "clockId");
    const QJsonObject rate = member(o, "rate").toObject();
    d.rate = {integer(rate, "numerator"), integer(rate, "denominator")};
    decodeInput(o, d, context);
    decodeInputConfiguration(o, d);
    decodeSensor(o, d, context);
    decodeScale(o, d, context);
    d.simulated = member(o, "simulated").toBool(false);
    d.calculated = member(o, "calculated").toBool(false);
    d.deviceCalculated = member(o, "deviceCalculated").toBool(false);
    d.deviceElectricalByChop = member(o, "deviceElectricalByChop").toBool(false);
    decodeVoltageInputScale(o, d, context);
    checkOrigin(o, d);
    decodeDeviceElectrical(o, d);
    return d;
}

// Returns 0 for a missing, fractional or unknown version; decodeMetadata refuses that value.
int schemaVersion(const QJsonObject& root)
{
    const std::optional<double> v = wholeNumber(member(root, "schemaVersion"));
    if (!v || *v < 1 || *v > 5)
        return 0;
    return static_cast<int>(*v);
}

} // namespace

ChannelList decodeMetadata(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail("Invalid recording metadata JSON");
    const QJsonObject root = document.object();
    Context context;
    context.version = schemaVersion(root);
    if (context.version == 0 || !member(root, "channels").isArray())
        fail("Unsupported recording metadata version");
    ChannelList channels;
    std::set<std::string> ids;
    for (const QJsonValue& element : member(root, "channels").toArray()) {
        if (!element.isObject())
            fail("Invalid channel metadata");
        // The context is copied for this call, so a directVoltage flag ends with its channel while
        // the version stays the same for all.
        ChannelDescriptor d = decodeChannel(element.toObject(), context);
        // insert() reports false in second if the id is already there, so two channels with the
        // same id reject the recording.
        if (!ids.insert(d.id).second)
            fail("Duplicate channel identity");
        channels.push_back(std::move(d));
    }
    // Accepts 1 to 256 channels. The count is checked after decoding, so a faulty channel in a
    // list that is too long is reported first.
    if (channels.empty() || channels.size() > kMaxRecordingChannels)
        fail("Invalid channel count");
    return channels;
}

} // namespace mirast::desktop
