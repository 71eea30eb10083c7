#pragma once

#include "core/channel_types.h"

#include <optional>
#include <string>
#include <vector>

namespace mirast {

// Everything known about one channel.
struct ChannelDescriptor {
    std::string id;
    std::string name;
    std::string deviceId;
    std::string deviceName;
    std::string groupId; // channels of one group share rate, gain and six-wire
    std::string clockId; // equal clock and rate: sample-aligned by stream index
    InputKind input = InputKind::bridge;
    SampleRate rate;
    std::uint16_t gain = 32;
    bool sixWire = false;
    std::vector<SampleRate> supportedRates;
    std::vector<std::uint16_t> supportedGains;
    SensorProfile sensor;
    ScaleModel scale;
    bool simulated = false;
    bool calculated = false;
    bool deviceCalculated = false;
    bool deviceElectricalByChop = false;
    std::optional<DeviceElectricalProfile> deviceElectrical;
    bool electricalBanksComplete = false;
    bool measurementSwitchable = false;
    std::optional<double> voltageLimit;
    std::string inputCalibrationRevision;
    std::vector<double> supportedVoltageRanges;
    bool directVoltage = false;
    BridgeType bridgeType = BridgeType::full;
    std::vector<BridgeType> supportedBridgeTypes;
    std::optional<double> bridgeExcitationVolts;
    std::vector<double> supportedExcitationVolts;
    std::optional<double> bridgeLimitMvPerV;
    std::optional<MeasurementCapabilities> capabilities;
    std::optional<PhysicalQuantity> physicalQuantity;
    // The samples the device sends in one frame at this rate (0 when it sends
    // each as measured): up to one frame's worth is still inside the device
    // when it stops and never reaches a recording.
    std::uint32_t frameSamples = 0;
};

using ChannelList = std::vector<ChannelDescriptor>;

// The channel with that id in the list, or null.
inline const ChannelDescriptor* channelById(const ChannelList& channels, const std::string& id)
{
    for (const ChannelDescriptor& channel : channels)
        if (channel.id == id) return &channel;
    return nullptr;
}

// The measurement type a channel measures now: its capabilities' current type,
// else the type that follows from its input kind.
inline MeasurementType effectiveMeasurementType(const ChannelDescriptor& channel)
{
    if (channel.capabilities)
        return channel.capabilities->current;
    if (channel.input == InputKind::voltage)
        return MeasurementType::voltage;
    if (channel.input == InputKind::iepe)
        return MeasurementType::iepe;
    return MeasurementType::bridge;
}

} // namespace mirast
