#pragma once

#include "core/channel_descriptor.h"

#include <QString>

namespace mirast::desktop {

// Rich text of a channel's input, sensor and calibration for the details
// dialog; every user text escaped. `hardwareLabel` names the connected devices;
// `calibrationProblem` says why the device's stored calibration was set aside,
// empty when it was not; `fileProblem` is the line telling why this computer's
// calibration file is not in use.
QString channelDetailsText(const ChannelDescriptor& channel, const QString& hardwareLabel,
                           const QString& calibrationProblem = {}, const QString& fileProblem = {});

// The details of a device-calculated or calculated channel; empty for others.
QString computedChannelDetailsText(const ChannelDescriptor& channel);

} // namespace mirast::desktop
