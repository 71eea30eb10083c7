#pragma once

#include "core/channel_descriptor.h"

#include <QString>

namespace mirast::desktop {

// Rich text of a channel's input, sensor and calibration for the details
// dialog; every user text escaped. `hardwareLabel` names the connected devices.
QString channelDetailsText(const ChannelDescriptor& channel, const QString& hardwareLabel);

// The details of a device-calculated or calculated channel; empty for others.
QString computedChannelDetailsText(const ChannelDescriptor& channel);

} // namespace mirast::desktop
