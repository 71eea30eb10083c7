#pragma once

#include "core/channel_descriptor.h"
#include "core/low_pass_filter.h"

#include <QString>

#include <array>
#include <optional>

namespace mirast::desktop {

// The sensor name as the user reads it: stored default names of calculated
// channels are translated templates, those of other channels data texts.
QString sensorName(const ChannelDescriptor& channel);
// Sensor name and serial on up to two lines, or "未设置".
QString inspectorSensorText(const ChannelDescriptor& channel);

// The six value rows of the inspector: sensor, input, sample rate, sensor
// range, low-pass filter, calibration.
using InspectorValues = std::array<QString, 6>;
// `lowPass` is the channel's filter (ignored on the replay page);
// `calibrationProblem` says why the device's stored calibration was set aside;
// `fileProblem` says why this computer's calibration file is not in use.
InspectorValues inspectorValues(const ChannelDescriptor& channel, bool replay,
                                const std::optional<LowPassSettings>& lowPass, const QString& calibrationProblem = {},
                                const QString& fileProblem = {});

} // namespace mirast::desktop
