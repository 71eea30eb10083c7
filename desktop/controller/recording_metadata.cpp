/*
 * Builds the JSON that describes a recording: its channels, its filters and calculated channels,
 * and some facts about its source. recordingMetadataObject calls channelMetadataJson for each
 * channel, which nests the sensor, scale and electrical parts and lets addInputMembers add what
 * depends on the input. The schema version is derived from the channels, not fixed. Member names,
 * the null or missing form of optional parts and the fixed texts must stay in step with
 * decodeMetadata, which rejects a recording at the first mismatch it checks.
 */
#include "desktop/controller/recording_metadata.h"

#include "desktop/controller/calibration_json.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/controller/processing_settings.h"

#include <QJsonDocument>

namespace mirast::desktop {
namespace {

// Purely informative for decodeMetadata, which goes by schemaVersion and does not read this value.
const QString kWriterVersion = QStringLiteral("1.6.2");
// electricalConditionsHold compares this text exactly, so a change on one side makes snapshots
// from the other unreadable.
const QString kElectricalReferenceCondition = QStringLiteral("fixed-reference-no-monitor-compensation");

QString text(const std::string& s) { return QString::fromStdString(s); }

// decodeInput accepts exactly these four names; a new input kind needs an entry in both places.
QString inputName(InputKind kind)
{
    switch (kind) {
    case InputKind::bridge: return QStringLiteral("bridge");
    case InputKind::iepe: return QStringLiteral("iepe");
    case InputKind::voltage: return QStringLiteral("voltage");
    case InputKind::engineering: return QStringLiteral("engineering");
    }
    // Reached just for a value outside the enumerators. Without a default label, compilers can
    // warn when a new enumerator is not handled above.
    return QStringLiteral("bridge");
}

QJsonValue deviceElectricalJson(const std::optional<DeviceElectricalProfile>& profile)
{
    if (!profile)
        return QJsonValue(QJsonValue::Null);
    // The sequence is written as decimal text because the decoder refuses a JSON number there. The
    // profile, rate and gain are JSON numbers.
    return QJsonObject{{QStringLiteral("sequence"), QString::number(profile->sequence)},
                       {QStringLiteral("profile"), static_cast<double>(profile->profile)},
                       {QStringLiteral("rateMsps"), static_cast<double>(profile->rateMsps)},
                       {QStringLiteral("gain"), static_cast<int>(profile->gain)},
                       {QStringLiteral("chop"), profile->chop},
                       {QStringLiteral("referenceCondition"), kElectricalReferenceCondition},
                       {QStringLiteral("points"), pointJson(profile->points, "raw")}};
}

QJsonObject sensorJson(const SensorProfile& sensor)
{
    QJsonObject o{{QStringLiteral("id"), text(sensor.id)},
                  {QStringLiteral("name"), text(sensor.name)},
                  {QStringLiteral("serial"), text(sensor.serial)},
                  {QStringLiteral("unit"), text(sensor.unit)},
                  {QStringLiteral("direction"), static_cast<int>(sensor.direction)},
                  {QStringLiteral("bridgeSettings"), QJsonValue(QJsonValue::Null)}};
    // The member starts out as null and is replaced here, so bridgeSettings is present in every
    // sensor. voltageNameplate, in contrast, is left out when unset.
    if (sensor.bridgeSettings) {
        const BridgeSensorSettings& b = *sensor.bridgeSettings;
        o[QStringLiteral("bridgeSettings")] = QJsonObject{{QStringLiteral("unitCode"), static_cast<int>(b.unitCode)},
                                                          {QStringLiteral("sensitivityMvPerV"), b.sensitivityMvPerV},
                                                          {QStringLiteral("range"), b.range},
                                                          {QStringLiteral("valid"), b.valid}};
    }
    if (sensor.voltageNameplate)
        o[QStringLiteral("voltageNameplate")] = voltageNameplateJson(*sensor.voltageNameplate);
    return o;
}

QJsonObject scaleJson(const ScaleModel& scale)
{
    QJsonObject o{{QStringLiteral("revision"), text(scale.revision)},
                  {QStringLiteral("factor"), scale.factor},
                  {QStringLiteral("offset"), scale.offset},
                  {QStringLiteral("valid"), scale.valid},
                  {QStringLiteral("voltageInput"), scale.voltageInput}};
    // An IEPE RMS calibration keeps its points apart: they fit a factor, not a table.
    if (scale.referenceFrequencyHz) {
        // The empty array matters: decodeIepeCalibration refuses an IEPE calibration if the scale
        // already has points of its own.
        o[QStringLiteral("points")] = QJsonArray();
        o[QStringLiteral("referenceFrequencyHz")] = *scale.referenceFrequencyHz;
        o[QStringLiteral("iepeRmsPoints")] = pointJson(scale.points, "raw");
    } else {
        o[QStringLiteral("points")] = pointJson(scale.points, "raw");
    }
    if (scale.outputRange)
        o[QStringLiteral("outputRange")] = *scale.outputRange;
    // Zero is left out. For a voltage nameplate the decoder then works the offset out as
    // -zeroVolts * factor, which is zero again when zeroVolts is 0.
    if (scale.baseOffset != 0.0)
        o[QStringLiteral("baseOffset")] = scale.baseOffset;
    return o;
}

// Adds the members that just some channels have, so that a channel does not carry settings of an
// input it does not use.
void addInputMembers(QJsonObject& o, const ChannelDescriptor& c)
{
    if (c.physicalQuantity)
        o[QStringLiteral("physicalQuantity")] = physicalQuantityJson(*c.physicalQuantity);
    // A full bridge is written without this member, and the decoder reads a missing type as the
    // value 0.
    if (c.bridgeType != BridgeType::full)
        o[QStringLiteral("bridgeType")] = static_cast<int>(c.bridgeType);
    if (c.bridgeExcitationVolts)
        o[QStringLiteral("bridgeExcitationVolts")] = *c.bridgeExcitationVolts;
    if (c.bridgeLimitMvPerV)
        o[QStringLiteral("bridgeLimitMvPerV")] = *c.bridgeLimitMvPerV;
    if (c.input == InputKind::iepe && c.voltageLimit) {
        o[QStringLiteral("voltageLimit")] = *c.voltageLimit;
        // The decoder refuses an empty revision if the member is present, so an empty one is left
        // out. Without a voltage limit neither member is written.
        if (!c.inputCalibrationRevision.empty())
            o[QStringLiteral("inputCalibrationRevision")] = text(c.inputCalibrationRevision);
    }
    if (c.input == InputKind::voltage) {
        // Both members are written even when unset, as the decoder requires them. It accepts a
        // limit above 0 and a revision that is not empty, so a voltage channel needs both for its
        // recording to load.
        o[QStringLiteral("voltageLimit")] = c.voltageLimit.value_or(0.0);
        o[QStringLiteral("inputCalibrationRevision")] = text(c.inputCalibrationRevision);
        if (c.directVoltage)
            o[QStringLiteral("directVoltage")] = true;
    }
    if (c.input == InputKind::engineering) {
        // A channel without capabilities is described as measuring voltage.
        const MeasurementType type = c.capabilities ? c.capabilities->current : MeasurementType::voltage;
        o[QStringLiteral("measurementType")] = static_cast<int>(type);
    }
}

} // namespace

int metadataSchemaVersion(const ChannelList& channels)
{
    bool engineering = false;
    bool voltage = false;
    bool voltageScale = false;
    for (const ChannelDescriptor& c : channels) {
        engineering = engineering || c.input == InputKind::engineering;
        voltage = voltage || c.input == InputKind::voltage;
        voltageScale = voltageScale || c.scale.voltageInput;
    }
    // The most demanding feature wins, so the order of these tests matters: a recording with a
    // voltage input and an engineering input gets 5, not 4.
    if (engineering)
        return 5;
    if (voltage)
        return 4;
    // Version 3 is the lowest one in which the decoder accepts a scale with voltageInput set. An
    // empty channel list gives 2.
    return voltageScale ? 3 : 2;
}

QJsonObject channelMetadataJson(const ChannelDescriptor& c)
{
    QJsonObject o{{QStringLiteral("id"), text(c.id)},
                  {QStringLiteral("name"), text(c.name)},
                  {QStringLiteral("deviceId"), text(c.deviceId)},
                  {QStringLiteral("deviceName"), text(c.deviceName)},
                  {QStringLiteral("groupId"), text(c.groupId)},
                  {QStringLiteral("clockId"), text(c.clockId)},
                  {QStringLiteral("input"), inputName(c.input)},
                  {QStringLiteral("rate"), rateJson(c.rate)},
                  {QStringLiteral("gain"), static_cast<int>(c.gain)},
                  {QStringLiteral("sixWire"), c.sixWire},
                  {QStringLiteral("simulated"), c.simulated},
                  {QStringLiteral("calculated"), c.calculated},
                  {QStringLiteral("deviceCalculated"), c.deviceCalculated},
                  {QStringLiteral("deviceElectricalByChop"), c.deviceElectricalByChop},
                  {QStringLiteral("deviceElectrical"), deviceElectricalJson(c.deviceElectrical)},
                  {QStringLiteral("sensor"), sensorJson(c.sensor)},
                  {QStringLiteral("scale"), scaleJson(c.scale)}};
    // Comes last because it extends the finished object with members that depend on c.input.
    addInputMembers(o, c);
    return o;
}

QJsonObject recordingMetadataObject(const RecordingMetadataInput& input)
{
    // Any of the three list pointers may be null and then counts as an empty list. The empty lists
    // are static so that the references taken to them stay valid.
    static const ChannelList kNoChannels;
    static const std::vector<MathChannelDefinition> kNoDefinitions;
    const ChannelList& channels = input.channels ? *input.channels : kNoChannels;
    QJsonArray channelArray;
    for (const ChannelDescriptor& c : channels)
        channelArray.append(channelMetadataJson(c));
    // Filters go in front of calculated channels, the same order applyProcessing uses for the
    // engine and the store.
    QJsonArray calculations = mathJson(input.lowPassDefinitions ? *input.lowPassDefinitions : kNoDefinitions);
    for (const QJsonValue& v : mathJson(input.mathDefinitions ? *input.mathDefinitions : kNoDefinitions))
        calculations.append(v);
    return QJsonObject{
        {QStringLiteral("schemaVersion"), metadataSchemaVersion(channels)},
        {QStringLiteral("softwareVersion"), kWriterVersion},
        {QStringLiteral("source"), input.hardwareMode ? QStringLiteral("tqx500-cdc") : QStringLiteral("simulator")},
        {QStringLiteral("deviceInfo"), input.connectionLabel},
        {QStringLiteral("createdAt"), input.createdAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("channels"), channelArray},
        {QStringLiteral("calculations"), calculations},
        {QStringLiteral("displayLayout"), input.displayLayout}};
}

QString recordingMetadataText(const QJsonObject& metadata)
{
    return QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact));
}

} // namespace mirast::desktop
