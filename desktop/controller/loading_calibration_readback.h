#pragma once

#include "core/channel_types.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// A saved multipoint calibration read back for one channel, judged against
// the channel's present conditions.
struct LoadingCalibrationReadback {
    std::vector<CalibrationPoint> points;
    QString unit;
    QString message;
    bool canEnable = false;
    std::string revision;
    bool voltageInput = false;
    std::optional<double> range;
    std::optional<double> referenceFrequencyHz;
};

} // namespace mirast::desktop
