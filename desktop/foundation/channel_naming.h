#pragma once

#include "core/channel_descriptor.h"

#include <QString>

#include <vector>

namespace mirast::desktop {

// The device name without its serial-port part, so that a device keeps one
// name whichever port it was found on.
QString measurementDeviceName(const ChannelDescriptor& channel);
// The channel's name among `channels`: devices of one kind name their
// channels alike, so a name another of them shares is followed by the device.
QString distinctChannelName(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& channels);
QString channelInputDescription(const ChannelDescriptor& channel);
QString measurementTypeName(MeasurementType type);
QString bridgeMeasurementTypeName(BridgeType type);
QString bridgeRangeName(double limitMvPerV);
QString channelInputModeName(InputKind input);
QString voltageRangeName(double volts);
QString bridgeTypeName(BridgeType type);

} // namespace mirast::desktop
