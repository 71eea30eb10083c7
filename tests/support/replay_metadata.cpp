/*
 * Turns channel descriptors into compact JSON and back, without the application's codec. Each
 * writer has a reader that mirrors it: points inside scales and electrical profiles, those inside
 * channels, and channels inside a root object with a schema version. A field added to one side
 * must be added to the other under the same key, since the readers turn a missing value into a
 * default without complaint.
 */
#include "support/replay_metadata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace mirast::testing {
namespace {

QJsonArray pointsJson(const std::vector<CalibrationPoint>& points)
{
    QJsonArray array;
    for (const CalibrationPoint& p : points)
        array.append(QJsonObject{{"raw", p.input}, {"value", p.value}});
    return array;
}

std::vector<CalibrationPoint> pointsOf(const QJsonValue& value)
{
    std::vector<CalibrationPoint> points;
    // A missing or non-array value yields an empty array and so no points; a coordinate that isn't
    // a number becomes 0.
    for (const QJsonValue& p : value.toArray())
        points.push_back({p.toObject().value("raw").toDouble(), p.toObject().value("value").toDouble()});
    return points;
}

QJsonObject scaleJson(const ScaleModel& s)
{
    QJsonObject o{{"revision", QString::fromStdString(s.revision)},
                  {"factor", s.factor},
                  {"offset", s.offset},
                  {"valid", s.valid},
                  {"voltageInput", s.voltageInput},
                  {"points", pointsJson(s.points)},
                  {"baseOffset", s.baseOffset}};
    // The key is written only when a range is set, so that scaleOf() can tell an unset range from
    // a range of 0.
    if (s.outputRange)
        o["outputRange"] = *s.outputRange;
    return o;
}

ScaleModel scaleOf(const QJsonObject& o)
{
    ScaleModel s;
    s.revision = o.value("revision").toString().toStdString();
    s.factor = o.value("factor").toDouble();
    s.offset = o.value("offset").toDouble();
    s.valid = o.value("valid").toBool();
    s.voltageInput = o.value("voltageInput").toBool();
    s.points = pointsOf(o.value("points"));
    s.baseOffset = o.value("baseOffset").toDouble();
    if (o.contains("outputRange"))
        s.outputRange = o.value("outputRange").toDouble();
    return s;
}

// Carries only part of the descriptor: name, deviceId, groupId, clockId, sixWire and sensor, among
// others, aren't written and come back with their defaults.
QJsonObject channelJson(const ChannelDescriptor& d)
{
    QJsonObject o{{"id", QString::fromStdString(d.id)},
                  {"input", static_cast<int>(d.input)},
                  {"rate", QJsonObject{{"numerator", QString::number(d.rate.numerator)},
                                       {"denominator", QString::number(d.rate.denominator)}}},
                  {"gain", d.gain},
                  {"calculated", d.calculated},
                  {"deviceCalculated", d.deviceCalculated},
                  {"deviceElectricalByChop", d.deviceElectricalByChop},
                  {"scale", scaleJson(d.scale)}};
    if (d.bridgeLimitMvPerV)
        o["bridgeLimitMvPerV"] = *d.bridgeLimitMvPerV;
    if (d.voltageLimit)
        o["voltageLimit"] = *d.voltageLimit;
    if (d.deviceElectrical) {
        const DeviceElectricalProfile& p = *d.deviceElectrical;
        o["deviceElectrical"] = QJsonObject{{"rateMsps", static_cast<double>(p.rateMsps)},
                                            {"gain", p.gain},
                                            {"chop", p.chop},
                                            {"points", pointsJson(p.points)}};
    }
    return o;
}

ChannelDescriptor channelOf(const QJsonValue& value)
{
    // The id is the one field a channel must have. Others that are absent read as 0, false or
    // empty, and the optional ones stay unset.
    if (!value.isObject() || !value.toObject().value("id").isString())
        throw std::runtime_error("Invalid channel metadata");
    const QJsonObject o = value.toObject();
    ChannelDescriptor d;
    d.id = o.value("id").toString().toStdString();
    d.input = static_cast<InputKind>(o.value("input").toInt());
    const QJsonObject rate = o.value("rate").toObject();
    // Text that is missing or not a number gives 0, so a channel without a rate decodes as 0/0 and
    // not as the descriptor's default.
    d.rate = {rate.value("numerator").toString().toULongLong(), rate.value("denominator").toString().toULongLong()};
    d.gain = static_cast<std::uint16_t>(o.value("gain").toInt());
    d.calculated = o.value("calculated").toBool();
    d.deviceCalculated = o.value("deviceCalculated").toBool();
    d.deviceElectricalByChop = o.value("deviceElectricalByChop").toBool();
    d.scale = scaleOf(o.value("scale").toObject());
    if (o.contains("bridgeLimitMvPerV"))
        d.bridgeLimitMvPerV = o.value("bridgeLimitMvPerV").toDouble();
    if (o.contains("voltageLimit"))
        d.voltageLimit = o.value("voltageLimit").toDouble();
    if (o.value("deviceElectrical").isObject()) {
        const QJsonObject e = o.value("deviceElectrical").toObject();
        DeviceElectricalProfile p;
        // Read as a double because toInt() falls back to 0 above 2147483647: a rate of 3000000000
        // fits the unsigned field but would be lost. A double holds every 32-bit value exactly.
        p.rateMsps = static_cast<std::uint32_t>(e.value("rateMsps").toDouble());
        p.gain = static_cast<std::uint16_t>(e.value("gain").toInt());
        p.chop = e.value("chop").toBool();
        p.points = pointsOf(e.value("points"));
        d.deviceElectrical = p;
    }
    return d;
}

} // namespace

std::string encodeReplayMetadata(const ChannelList& channels)
{
    QJsonArray array;
    for (const ChannelDescriptor& d : channels)
        array.append(channelJson(d));
    const QJsonObject root{{"schemaVersion", 3}, {"channels", array}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

ChannelList decodeReplayMetadata(const std::string& metadata)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(metadata));
    // Text that doesn't parse gives a null document, so it fails here just like valid JSON whose
    // top level is an array.
    if (!document.isObject())
        throw std::runtime_error("Invalid recording metadata JSON");
    const QJsonObject root = document.object();
    // A missing version reads as 0 and is refused. Versions from 1 upwards pass, although the
    // encoder writes 3.
    if (root.value("schemaVersion").toInt() < 1 || !root.value("channels").isArray())
        throw std::runtime_error("Unsupported recording metadata version");
    ChannelList channels;
    // Order is kept, and one invalid channel makes the whole decode throw; no partial list is
    // returned.
    for (const QJsonValue& value : root.value("channels").toArray())
        channels.push_back(channelOf(value));
    return channels;
}

} // namespace mirast::testing
