#pragma once

#include "core/channel_types.h"

#include <string>
#include <vector>

namespace mirast {

// Calibration points bound to the input settings and the sensor they were
// taken under; evaluating them under other conditions is refused.
class CalibrationCurve {
public:
    // Throws std::invalid_argument: fewer than two points or no sensor id,
    // a zero rate part, or points that are not finite with strictly rising inputs.
    CalibrationCurve(std::vector<CalibrationPoint> points, InputSettings conditions, std::string sensorId);

    // Linear interpolation at x. Throws std::runtime_error "Calibration conditions
    // are stale" under other settings or another sensor, std::out_of_range
    // "Outside calibrated range" for x outside the points.
    double evaluate(double x, const InputSettings& settings, const std::string& sensorId) const;

    const std::vector<CalibrationPoint>& points() const { return points_; }
    const InputSettings& conditions() const { return conditions_; }
    const std::string& sensorId() const { return sensorId_; }

private:
    std::vector<CalibrationPoint> points_;
    InputSettings conditions_;
    std::string sensorId_;
};

} // namespace mirast
