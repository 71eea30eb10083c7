/*
 * Turns a sensor reading into a calibrated value by linear interpolation between neighbouring
 * points. The constructor rejects unusable point lists, so evaluate searches and divides without
 * checking them again. A lookup must match the sensor and input conditions stored with the curve,
 * or it throws.
 */
#include "core/calibration_curve.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mirast {
namespace {

bool validPoints(const std::vector<CalibrationPoint>& points)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!std::isfinite(points[i].input) || !std::isfinite(points[i].value))
            return false;
        // Strictly rising inputs keep the binary search valid and the interpolation divisor above
        // zero, so duplicates are refused too.
        if (i > 0 && !(points[i].input > points[i - 1].input))
            return false;
    }
    return true;
}

} // namespace

CalibrationCurve::CalibrationCurve(std::vector<CalibrationPoint> points, InputSettings conditions, std::string sensorId)
    : points_(std::move(points)), conditions_(conditions), sensorId_(std::move(sensorId))
{
    // Checks read the members because the parameters have already been moved from.
    if (points_.size() < 2 || sensorId_.empty())
        throw std::invalid_argument("Calibration needs points and a sensor identity");
    if (!conditions_.rate.valid())
        throw std::invalid_argument("Invalid sample rate");
    if (!validPoints(points_))
        throw std::invalid_argument("Invalid calibration points");
}

double CalibrationCurve::evaluate(double x, const InputSettings& settings, const std::string& sensorId) const
{
    const bool sameConditions = settings.rate == conditions_.rate && settings.gain == conditions_.gain &&
                                settings.sixWire == conditions_.sixWire;
    if (!sameConditions || sensorId != sensorId_)
        throw std::runtime_error("Calibration conditions are stale");
    // NaN would pass both range comparisons, hence the finite test.
    if (!std::isfinite(x) || x < points_.front().input || x > points_.back().input)
        throw std::out_of_range("Outside calibrated range");
    // Here lower_bound would return begin(), leaving no point before it.
    if (x == points_.front().input)
        return points_.front().value;
    const auto upper = std::lower_bound(points_.begin(), points_.end(), x,
                                        [](const CalibrationPoint& p, double v) { return p.input < v; });
    const CalibrationPoint& a = *(upper - 1);
    const CalibrationPoint& b = *upper;
    // Points (0, 0) and (10, 50) with x = 4 give 0 + 4 * 50 / 10 = 20.
    return a.value + (x - a.input) * (b.value - a.value) / (b.input - a.input);
}

} // namespace mirast
