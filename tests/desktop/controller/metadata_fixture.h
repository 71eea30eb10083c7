/*
 * Builds sample channels and turns them into recording metadata that tests can compare or alter.
 * Each channel builder starts from namedChannel() and overrides what sets its kind apart, and
 * richChannels() gathers them in a fixed order. metadataFor() renders a list to text,
 * metadataObject() parses that text back, and the edit helpers change the parsed object in place
 * before textOf() writes it out again.
 */
#pragma once

#include "core/channel_descriptor.h"
#include "core/math_channel_definition.h"
#include "core/scale_model.h"
#include "desktop/controller/recording_metadata.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>

namespace mirast::testing {

// Derives the texts from the two ids, so a mixed-up field is recognisable: "sim/ch1" on "sim" gets
// group "sim/group" and sensor "sensor-sim/ch1". Channels with the same deviceId share group and
// clock; the serial is the same for all.
inline ChannelDescriptor namedChannel(const std::string& id, const std::string& deviceId, InputKind input)
{
    ChannelDescriptor d;
    d.id = id;
    d.name = "name of " + id;
    d.deviceId = deviceId;
    d.deviceName = "device " + deviceId;
    d.groupId = deviceId + "/group";
    d.clockId = deviceId + "/clock";
    d.input = input;
    d.rate = {4800, 1};
    d.gain = 32;
    d.sensor.id = "sensor-" + id;
    d.sensor.name = "sensor of " + id;
    d.sensor.serial = "S-1";
    d.sensor.unit = "N";
    return d;
}

inline ChannelDescriptor simulatedBridge()
{
    ChannelDescriptor d = namedChannel("sim/ch1", "sim", InputKind::bridge);
    d.simulated = true;
    d.sixWire = true;
    d.sensor.bridgeSettings = BridgeSensorSettings{4, 2.0, 1000.0, true};
    // Computed from the rate, gain, wiring and sensor settings above, so it has to come after
    // them.
    d.scale = bridgeNameplateScale({d.rate, d.gain, d.sixWire}, d.sensor);
    return d;
}

// Its id is that of deviceBridge() for the same device plus "/voltage", which makes the two a
// pair. The sensor name and serial stay as namedChannel() set them.
inline ChannelDescriptor deviceCompanion(const std::string& deviceId)
{
    ChannelDescriptor d = namedChannel(deviceId + "/ch1/voltage", deviceId, InputKind::bridge);
    d.calculated = true;
    d.deviceCalculated = true;
    d.deviceElectricalByChop = true;
    d.sensor.id = "firmware-electrical";
    d.sensor.unit = "µV";
    d.scale.revision = "firmware-electrical-v1/7";
    d.scale.factor = 0.001;
    d.scale.valid = true;
    // The leading 7 is also the number that ends the scale revision above. The middle point is 0.5
    // rather than 0, so the table is not symmetric about the origin.
    d.deviceElectrical = DeviceElectricalProfile{7, 1, 4800000, 32, false,
                                                 {{-8000000, -200000}, {0, 0.5}, {8000000, 200000}}};
    return d;
}

// A device bridge channel whose loading table is on the companion's microvolts.
inline ChannelDescriptor deviceBridge(const std::string& deviceId)
{
    ChannelDescriptor d = namedChannel(deviceId + "/ch1", deviceId, InputKind::bridge);
    d.sixWire = true;
    d.bridgeType = BridgeType::half;
    d.bridgeExcitationVolts = 5.0;
    d.bridgeLimitMvPerV = 2.0;
    d.sensor.bridgeSettings = BridgeSensorSettings{4, 2.0, 500.0, true};
    d.sensor.direction = 1;
    // The three points lie on one line through zero: 50 / 1000 = 0.05 per unit on both sides.
    d.scale = loadingScale({{-1000.0, -50.0}, {0.0, 0.0}, {1000.0, 50.0}}, "voltage-loading/2024-01-01T00:00:00.000Z");
    // Must follow the assignment above, which replaces the whole scale and would wipe the flag.
    d.scale.voltageInput = true;
    return d;
}

inline ChannelDescriptor iepeChannel()
{
    ChannelDescriptor d = namedChannel("dev/iepe", "dev", InputKind::iepe);
    d.voltageLimit = 5.0;
    d.inputCalibrationRevision = "input-cal/3";
    d.sensor.unit = "m/s²";
    // The points are deliberately not proportional: 1.0 / 0.1 is 10 but 2.4 / 0.25 is 9.6, so no
    // single factor fits both.
    d.scale = iepeRmsScale({{0.1, 1.0}, {0.25, 2.4}}, 100.0, "iepe-ac-rms/2024-01-01T00:00:00.000Z");
    return d;
}

inline ChannelDescriptor voltageChannel()
{
    ChannelDescriptor d = namedChannel("dev/volt", "dev", InputKind::voltage);
    d.directVoltage = true;
    d.voltageLimit = 10.0;
    d.inputCalibrationRevision = "input-cal/4";
    d.sensor.unit = "V";
    d.sensor.voltageNameplate = VoltageNameplateSettings{1000.0, 0.5, 41, 10.0};
    // Dereferences the nameplate, which therefore has to be set first.
    d.scale = voltageNameplateScale(InputKind::voltage, *d.sensor.voltageNameplate);
    d.physicalQuantity = PhysicalQuantity{"custom", "Tank level", true};
    return d;
}

inline ChannelDescriptor engineeringChannel()
{
    ChannelDescriptor d = namedChannel("dev/temp", "dev", InputKind::engineering);
    d.sensor.unit = "°C";
    d.scale.revision = "raw-unconfigured";
    d.capabilities = MeasurementCapabilities{MeasurementType::temperature, {MeasurementType::temperature}};
    d.physicalQuantity = PhysicalQuantity{"temperature", "", false};
    return d;
}

// Sets calculated but not deviceCalculated, which separates it from deviceCompanion(). All
// channels built here share the device "math", whatever their id.
inline ChannelDescriptor mathChannel(const std::string& id)
{
    ChannelDescriptor d = namedChannel(id, "math", InputKind::bridge);
    d.calculated = true;
    d.sensor.unit = "1";
    d.scale.revision = "formula";
    d.scale.valid = true;
    return d;
}

// One channel of every kind the metadata describes.
inline ChannelList richChannels()
{
    // Callers of editChannel() address channels by position, so a new one belongs at the end: the
    // simulated bridge is 0, the math channel 6. Both "tqx500/9001" entries must name the same
    // device to stay a pair.
    return {simulatedBridge(),  deviceBridge("tqx500/9001"), deviceCompanion("tqx500/9001"), iepeChannel(),
            voltageChannel(), engineeringChannel(),        mathChannel("math/sum")};
}

// The creation time is fixed at 2023-11-14T22:13:20.123Z so the text does not vary with the clock;
// the odd milliseconds would reveal a loss of precision. The input only points at the caller's
// list, which need not outlive the call.
inline QString metadataFor(const ChannelList& channels)
{
    desktop::RecordingMetadataInput input;
    input.channels = &channels;
    input.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    return desktop::recordingMetadataText(desktop::recordingMetadataObject(input));
}

// Text that does not parse to an object yields an empty object, not an error.
inline QJsonObject metadataObject(const ChannelList& channels)
{
    return QJsonDocument::fromJson(metadataFor(channels).toUtf8()).object();
}

// QJsonObject keeps its keys sorted, so equal objects give equal text whatever the order of
// insertion.
inline std::string textOf(const QJsonObject& root)
{
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// Runs `edit` on channel `index` of the metadata object.
inline void editChannel(QJsonObject& root, int index, const std::function<void(QJsonObject&)>& edit)
{
    // Qt's JSON accessors return copies, so the edited channel goes back into the array and the
    // array back into the root; skipping either step would lose the edit. The index must lie
    // within the array.
    QJsonArray channels = root.value("channels").toArray();
    QJsonObject channel = channels.at(index).toObject();
    edit(channel);
    channels.replace(index, channel);
    root["channels"] = channels;
}

// The same copy, edit and write back for a nested object; it can be used inside an editChannel()
// edit. A missing or non-object member is handed to the edit as an empty object and then stored
// under the key.
inline void editMember(QJsonObject& o, const char* key, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject inner = o.value(key).toObject();
    edit(inner);
    o[key] = inner;
}

} // namespace mirast::testing
