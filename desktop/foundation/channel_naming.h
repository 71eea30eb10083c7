#pragma once

#include "core/channel_descriptor.h"

#include <QString>

namespace mirast::desktop {

// The device name without its serial-port part, so that a device keeps one
// name whichever port it was found on.
QString measurementDeviceName(const ChannelDescriptor& channel);
QString channelInputDescription(const ChannelDescriptor& channel);
QString measurementTypeName(MeasurementType type);
QString bridgeMeasurementTypeName(BridgeType type);
QString bridgeRangeName(double limitMvPerV);
QString channelInputModeName(InputKind input);
QString voltageRangeName(double volts);
QString bridgeTypeName(BridgeType type);

} // namespace mirast::desktop
