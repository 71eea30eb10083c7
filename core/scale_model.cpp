/*
 * Builds the scales that turn sample inputs into engineering values, applies them, and decides
 * which samples are over range. The bridge nameplate builders return an unconfigured scale when
 * the nameplate is unusable, while the other public builders throw. scaledValue chooses between a
 * straight line and a point table, and outsideCalibration uses it to judge rated scales. For
 * recorded blocks, recordedFlagCoversBlock settles once per block what recordedSampleOutside then
 * needs for each sample.
 */
#include "core/scale_model.h"

#include "core/sample_block.h"
#include "core/sensor_units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast {
namespace {

constexpr double kMaxSensitivityMvPerV = 100.0;
constexpr double kMaxNameplateRange = 16777.215;
constexpr std::size_t kMinLoadingPoints = 2;
constexpr std::size_t kMaxLoadingPoints = 11;
// What the device's calibration table can store.
constexpr double kMinStorableCode = -8388608.0;
constexpr double kMaxStorableCode = 8388607.0;
constexpr double kMaxStorableLoad = 2147483.647;

ScaleModel rawUnconfiguredScale()
{
    ScaleModel scale;
    scale.revision = kRawUnconfiguredRevision;
    return scale;
}

// The nameplate conditions both bridge builders share.
const BridgeSensorSettings* usableBridgeNameplate(const InputSettings& settings, const SensorProfile& sensor)
{
    // The gain is a divisor in the ratiometric factor, so zero is refused here. The returned
    // pointer refers into `sensor` and is valid only as long as that profile is.
    if (!settings.sixWire || settings.gain == 0 || !sensor.bridgeSettings)
        return nullptr;
    const BridgeSensorSettings& plate = *sensor.bridgeSettings;
    const bool usable = plate.valid && nameplateUnit(plate.unitCode) != nullptr &&
                        std::isfinite(plate.sensitivityMvPerV) && plate.sensitivityMvPerV != 0.0 &&
                        std::isfinite(plate.range) && plate.range > 0.0;
    return usable ? &plate : nullptr;
}

// A factor that underflows to zero or overflows would turn every value into 0
// or infinity; such a nameplate is as unusable as an incomplete one.
ScaleModel nameplateFactorScale(const char* revision, double factor, double range, bool voltageInput)
{
    if (!std::isfinite(factor) || factor == 0.0)
        return rawUnconfiguredScale();
    ScaleModel scale;
    scale.revision = revision;
    scale.factor = factor;
    scale.valid = true;
    scale.voltageInput = voltageInput;
    scale.outputRange = range;
    return scale;
}

// Orders by input and puts not-a-number inputs last, so that sorting stays
// well defined and the walk reports them as unstorable.
bool inputBefore(const CalibrationPoint& a, const CalibrationPoint& b)
{
    // This also covers two not-a-number inputs: neither comes before the other, as a strict weak
    // ordering requires.
    if (std::isnan(a.input))
        return false;
    return std::isnan(b.input) || a.input < b.input;
}

bool storable(const CalibrationPoint& p)
{
    return std::isfinite(p.input) && p.input >= kMinStorableCode && p.input <= kMaxStorableCode &&
           std::isfinite(p.value) && std::abs(p.value) <= kMaxStorableLoad;
}

// Expects points already sorted by input, since it compares neighbours only. `rising` holds the
// direction of the previous pair and is first consulted at the third point: loads 5, 3, 4 fail
// there because the first pair falls and the second rises.
void checkLoadingPoints(const std::vector<CalibrationPoint>& points)
{
    bool rising = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!storable(points[i]))
            throw std::invalid_argument("标定点超出设备可保存的范围");
        if (i == 0)
            continue;
        const CalibrationPoint& prev = points[i - 1];
        // Sorting has put equal inputs side by side, so comparing with the previous point finds
        // every duplicate. An equal pair would make interpolateTable divide by zero.
        if (!(points[i].input > prev.input) || points[i].value == prev.value)
            throw std::invalid_argument("加载点的原始码或载荷重复，无法建立标定曲线");
        const bool pairRises = points[i].value > prev.value;
        if (i > 1 && pairRises != rising)
            throw std::invalid_argument("载荷与原始码不单调，请检查加载方向和采集点");
        rising = pairRises;
    }
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0.0; }

void checkIepePoints(const std::vector<CalibrationPoint>& points, double referenceHz)
{
    const bool countOk = points.size() >= kMinLoadingPoints && points.size() <= kMaxLoadingPoints;
    const bool pointsOk = std::all_of(points.begin(), points.end(), [](const CalibrationPoint& p) {
        return positiveFinite(p.input) && positiveFinite(p.value);
    });
    if (!std::isfinite(referenceHz) || referenceHz < 1.0 || !countOk || !pointsOk)
        throw std::invalid_argument("IEPE 标定需要 2 至 11 个有效的正 RMS 点和参考频率");
}

// Least squares for value = factor * input, without an intercept: points {1, 10} and {2, 21} give
// (10 + 42) / (1 + 4) = 10.4. The list must not be empty, or the result is 0 / 0.
double fitThroughOrigin(const std::vector<CalibrationPoint>& points)
{
    double sumXY = 0.0;
    double sumXX = 0.0;
    for (const CalibrationPoint& p : points) {
        sumXY += p.input * p.value;
        sumXX += p.input * p.input;
    }
    return sumXY / sumXX;
}

bool validVoltageNameplate(InputKind kind, const VoltageNameplateSettings& s)
{
    if (kind == InputKind::bridge || !std::isfinite(s.sensitivity) || s.sensitivity == 0.0 ||
        !std::isfinite(s.zeroVolts) || nameplateUnit(s.unitCode) == nullptr)
        return false;
    // A range of 0 is accepted and means that no rating is given; voltageNameplateScale then
    // leaves outputRange unset.
    if (!std::isfinite(s.range) || s.range < 0.0 || s.range > kMaxNameplateRange)
        return false;
    // IEPE needs a positive sensitivity and no zero shift; the other accepted kinds may have a
    // negative sensitivity, which gives a falling line.
    return kind != InputKind::iepe || (s.sensitivity > 0.0 && s.zeroVolts == 0.0);
}

// Needs at least two points with strictly rising inputs. With {0, 0}, {100, 10}, {200, 30}, an
// input of 150 lies on the second segment and gives 10 + 50 * 20 / 100 = 20.
double interpolateTable(double input, const std::vector<CalibrationPoint>& points)
{
    const auto above = std::upper_bound(points.begin(), points.end(), input,
                                        [](double x, const CalibrationPoint& p) { return x < p.input; });
    const std::size_t last = points.size() - 1;
    // The clamp keeps both k - 1 and k inside the table and makes outside inputs extend an end
    // segment. In the table above, input 250 finds position 3, is clamped to 2 and gives 10 + 150
    // * 20 / 100 = 40.
    const std::size_t k = std::clamp<std::size_t>(static_cast<std::size_t>(above - points.begin()), 1, last);
    const CalibrationPoint& a = points[k - 1];
    const CalibrationPoint& b = points[k];
    return a.value + (input - a.input) * (b.value - a.value) / (b.input - a.input);
}

} // namespace

void validateSensorSettings(const BridgeSensorSettings& settings)
{
    if (!settings.valid || settings.unitCode > kLastNameplateUnitCode)
        throw std::invalid_argument("请选择传感器单位");
    const double sensitivity = settings.sensitivityMvPerV;
    // The magnitude is what is limited, so a negative sensitivity passes and gives a scale that
    // falls with the input.
    if (!std::isfinite(sensitivity) || sensitivity == 0.0 || std::abs(sensitivity) > kMaxSensitivityMvPerV)
        throw std::invalid_argument("传感器灵敏度须为非零数，范围 -100 至 100 mV/V");
    if (!std::isfinite(settings.range) || settings.range <= 0.0 || settings.range > kMaxNameplateRange)
        throw std::invalid_argument("量程须大于 0，最大为 16777.215（所选单位）");
}

ScaleModel bridgeNameplateScale(const InputSettings& settings, const SensorProfile& sensor)
{
    const BridgeSensorSettings* plate = usableBridgeNameplate(settings, sensor);
    if (!plate)
        return rawUnconfiguredScale();
    // The code reached at the rated load maps to the nameplate range: gain 128 and 2 mV/V put it
    // at 128 * 8388608 * 2 / 1000 = 2147483.648.
    const double factor = 1000.0 * plate->range / (settings.gain * kAdcFullScale * plate->sensitivityMvPerV);
    return nameplateFactorScale(kRatiometricNameplateRevision, factor, plate->range, false);
}

ScaleModel bridgeElectricalNameplateScale(const InputSettings& settings, const SensorProfile& sensor,
                                          double excitationVolts)
{
    const BridgeSensorSettings* plate = usableBridgeNameplate(settings, sensor);
    if (!plate || !positiveFinite(excitationVolts))
        return rawUnconfiguredScale();
    // Excitation times sensitivity is the rated output in microvolts: 5 V at 2 mV/V gives 10000,
    // so a range of 50 yields a factor of 0.005. Gain does not enter, although the shared
    // nameplate check still requires it to be non-zero.
    const double factor = plate->range / (excitationVolts * 1000.0 * plate->sensitivityMvPerV);
    return nameplateFactorScale(kElectricalNameplateRevision, factor, plate->range, true);
}

ScaleModel loadingScale(std::vector<CalibrationPoint> points, std::string revision)
{
    if (points.size() < kMinLoadingPoints || points.size() > kMaxLoadingPoints)
        throw std::invalid_argument("标定需要 2 至 11 个有效加载点");
    // Must come before the check, which relies on neighbours being in input order.
    std::stable_sort(points.begin(), points.end(), inputBefore);
    checkLoadingPoints(points);
    ScaleModel scale;
    scale.revision = std::move(revision);
    scale.valid = true;
    scale.points = std::move(points);
    return scale;
}

ScaleModel iepeRmsScale(std::vector<CalibrationPoint> points, double referenceHz, std::string revision)
{
    // Rejecting non-finite and non-positive parts first means the sort and the fit below see only
    // positive numbers.
    checkIepePoints(points, referenceHz);
    std::stable_sort(points.begin(), points.end(), inputBefore);
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (!(points[i].input > points[i - 1].input) || !(points[i].value > points[i - 1].value))
            throw std::invalid_argument("IEPE 标定的实测电压与参考幅值必须同向递增，且不能重复");
    }
    const double factor = fitThroughOrigin(points);
    // Squaring extreme inputs can underflow or overflow in the fit, so finite positive points
    // alone do not guarantee a usable factor.
    if (!positiveFinite(factor))
        throw std::invalid_argument("IEPE 标定拟合的灵敏度无效");
    ScaleModel scale;
    scale.revision = std::move(revision);
    scale.factor = factor;
    scale.valid = true;
    scale.points = std::move(points);
    // Besides recording the frequency, this makes scaledValue use the fitted factor instead of the
    // table and stops outsideCalibration from applying limits.
    scale.referenceFrequencyHz = referenceHz;
    return scale;
}

ScaleModel voltageNameplateScale(InputKind kind, const VoltageNameplateSettings& settings)
{
    if (!validVoltageNameplate(kind, settings))
        throw std::invalid_argument("Invalid voltage sensor nameplate");
    // A sensitivity of 100 mV per unit gives 10 units per volt, and a zero of 0.5 V then gives an
    // offset of -5, so 0.5 V reads 0. The engineering kind divides without the millivolt
    // conversion.
    const double factor = (kind == InputKind::engineering ? 1.0 : 1000.0) / settings.sensitivity;
    // Without a zero shift the offset stays +0 rather than -0.
    const double offset = settings.zeroVolts == 0.0 ? 0.0 : -settings.zeroVolts * factor;
    if (!std::isfinite(factor) || !std::isfinite(offset))
        throw std::invalid_argument("Invalid voltage sensor nameplate");
    ScaleModel scale;
    scale.revision = kVoltageNameplateRevision;
    scale.factor = factor;
    scale.offset = offset;
    scale.valid = true;
    if (settings.range > 0.0)
        scale.outputRange = settings.range;
    // Keeps the nameplate's own offset, so that outsideCalibration can tell it from a tare later
    // added to offset.
    scale.baseOffset = offset;
    return scale;
}

// The first point is taken as given, not the one with the lowest input, so this has to run before
// loadingScale sorts the list.
std::vector<CalibrationPoint> correctFixtureZero(std::vector<CalibrationPoint> points,
                                                 std::optional<double> naturalZero)
{
    if (points.empty() || points.front().value != 0.0)
        throw std::invalid_argument("首个加载点必须是零加载点，目标载荷为 0");
    if (!naturalZero)
        return points;
    if (!std::isfinite(*naturalZero))
        throw std::invalid_argument("自然零点无效");
    // Computed before the loop, which overwrites the first input. A first input of 120 with a
    // natural zero of 100 lowers every input by 20, leaving the spacing of the points and so the
    // slopes unchanged, apart from rounding.
    const double shift = points.front().input - *naturalZero;
    for (CalibrationPoint& p : points)
        p.input -= shift;
    return points;
}

double scaledValue(double input, const ScaleModel& scale)
{
    if (!scale.valid)
        return input;
    // A single point cannot form a segment; such a table (never made here)
    // falls back to the factor rather than reading past its end.
    if (scale.points.size() < 2 || scale.referenceFrequencyHz)
        return scale.factor * input + scale.offset;
    // The offset is added after the table lookup, so a tare moves the result without touching the
    // points.
    return interpolateTable(input, scale.points) + scale.offset;
}

bool outsideCalibration(double input, const ScaleModel& scale)
{
    if (!scale.valid || scale.referenceFrequencyHz)
        return false;
    // A rating takes precedence over the ends of the table, so a rated scale may extrapolate past
    // its points without being marked.
    if (scale.outputRange && *scale.outputRange > 0.0) {
        // The rating applies to the sensor, so a tare must not move the limits.
        const double untared = scaledValue(input, scale) - (scale.offset - scale.baseOffset);
        // With a range of 10, a base offset of 0 and a tare of -4, a reading of 7 is 11 untared
        // and so outside. A value that is not finite also counts as outside.
        return !std::isfinite(untared) || std::abs(untared) > *scale.outputRange;
    }
    if (scale.points.empty())
        return false;
    // The end points themselves are inside. A not-a-number input fails both comparisons and is not
    // marked.
    return input < scale.points.front().input || input > scale.points.back().input;
}

bool outsideInputRange(const ChannelDescriptor& channel, double raw)
{
    if (channel.calculated)
        return false;
    if (channel.input != InputKind::bridge)
        return channel.voltageLimit && std::abs(raw) > *channel.voltageLimit;
    if (!channel.bridgeLimitMvPerV || channel.gain == 0)
        return false;
    // Converts the limit from mV/V to a raw code: gain 128 and 3 mV/V allow a magnitude up to
    // 3221225.472.
    return std::abs(raw) > channel.gain * kAdcFullScale * *channel.bridgeLimitMvPerV / 1000.0;
}

bool recordedFlagCoversBlock(const SampleBlock& block, const ChannelDescriptor& channel)
{
    const ScaleModel& scale = channel.scale;
    // The block's own flag counts only for scales without a point table, and the companion's only
    // for scales that read the companion.
    const bool flagged = (scale.points.empty() && (block.flags & BlockFlag::kOutsideRange)) ||
                         (scale.voltageInput && block.companion &&
                          (block.companion->flags & BlockFlag::kOutsideRange));
    if (!flagged)
        return false;
    const std::uint64_t n = block.size();
    // One sample that is over range by its own tests explains the flag, which then must not spread
    // to the others. This walks up to the whole block, so ask once per block rather than per
    // sample.
    for (std::uint64_t i = 0; i < n; ++i)
        if (sampleOverRange(block, channel, i))
            return false;
    return true;
}

bool sampleOverRange(const SampleBlock& block, const ChannelDescriptor& channel, std::uint64_t i)
{
    const ScaleModel& scale = channel.scale;
    const double input = block.scaleInputAt(i, scale);
    // Samples without a value never set the flag when they were recorded.
    if (!std::isfinite(input) || !std::isfinite(scaledValue(input, scale)))
        return false;
    // The two tests may read different sources: the input range always uses this block's raw
    // sample, while the scale input may come from the companion.
    return outsideInputRange(channel, block.rawAt(i)) || outsideCalibration(input, scale);
}

// Pass the result of recordedFlagCoversBlock for the same block as `coversBlock`; when true, it
// marks the sample whatever its values are.
bool recordedSampleOutside(const ChannelDescriptor& channel, double raw, double input, bool coversBlock)
{
    return coversBlock || outsideInputRange(channel, raw) || outsideCalibration(input, channel.scale);
}

double SampleBlock::scaleInputAt(std::uint64_t index, const ScaleModel& scale) const
{
    if (!scale.voltageInput)
        return rawAt(index);
    // Checked against this block first, so a bad index throws even without a companion, where a
    // valid one gives not-a-number.
    if (index >= size())
        throw std::out_of_range("Sample index out of range");
    // Companion samples are nanovolts; voltage scales work in microvolts.
    return companion ? companion->rawAt(index) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
}

// Unlike recordedFlagCoversBlock, this applies a block flag to any input directly, without looking
// for a sample that explains it.
bool SampleBlock::outsideScale(double input, const ScaleModel& scale) const
{
    if (outsideCalibration(input, scale))
        return true;
    if (scale.points.empty() && (flags & BlockFlag::kOutsideRange))
        return true;
    return scale.voltageInput && companion && (companion->flags & BlockFlag::kOutsideRange);
}

} // namespace mirast
