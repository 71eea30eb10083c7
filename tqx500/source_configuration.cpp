/*
 * Changes the input settings, sensor parameters and user calibration kept in the device, and reads
 * them back. A write starts only while acquisition is stopped, checks its arguments before the
 * first write command and sends scaled integers. The device is then read again and compared with
 * the request, since an acknowledgement alone is not taken as success. When a write fails part
 * way, a re-read or an abandon command follows before the error reaches the caller; a sensor write
 * left without a clear answer becomes UnconfirmedWrite instead.
 */
#include "tqx500/source.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

// Bit 16 of the unit word, clear of the unit code in the low byte and the direction shifted up by
// 8.
constexpr std::uint32_t kSensorConfigured = 0x10000;
constexpr std::size_t kShortCalibrationPoints = 10;

// Negative values keep their two's complement pattern: -1 goes out as 0xFFFFFFFF. The value must
// fit a signed 32-bit integer, as higher bits are dropped.
std::uint32_t wireInt(std::int64_t value) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(value)); }

std::uint32_t milliHertz(const SampleRate& rate)
{
    const double hertz = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    // The cast truncates, so the added 0.5 rounds to nearest: 50/3 Hz is 16666.67 mHz and goes out
    // as 16667. The denominator must not be zero.
    return static_cast<std::uint32_t>(hertz * 1000.0 + 0.5);
}

// The point as the device keeps it: a whole raw code and thousandths of the load.
CalibrationPoint quantised(const CalibrationPoint& point)
{
    // A load of 12.34567 becomes 12.346. Dividing a whole number by 1000.0 is also how
    // recallCalibration builds its values, which is what lets saveCalibration compare doubles
    // exactly.
    return {std::round(point.input), static_cast<double>(std::llround(point.value * 1000.0)) / 1000.0};
}

} // namespace

void Source::requireIdleChannel(const std::string& id) const
{
    if (acquiring_ || id != descriptor_.id)
        throw std::logic_error("请先停止采集并选择 TQX500 通道");
}

void Source::configure(const std::string& id, const InputSettings& settings)
{
    requireIdleChannel(id);
    const auto& rates = descriptor_.supportedRates;
    const auto& gains = descriptor_.supportedGains;
    // With a fixed gain, a request is accepted only if it asks for six-wire.
    const bool supported = std::find(rates.begin(), rates.end(), settings.rate) != rates.end() &&
                           std::find(gains.begin(), gains.end(), settings.gain) != gains.end() &&
                           (!hasFixedGain_ || settings.sixWire);
    if (!supported)
        throw std::invalid_argument("该固件不支持所选采集参数");
    try {
        sendInputSettings(settings);
        readSettings();
    } catch (...) {
        // Up to three commands may have gone out, and some may have taken effect before the
        // failure. Reading again brings the cached settings back in line with the device.
        attemptAfterFailure([this] { readSettings(); });
        throw;
    }
    if (!(descriptor_.rate == settings.rate) || descriptor_.gain != settings.gain ||
        descriptor_.sixWire != settings.sixWire)
        throw std::runtime_error("设备读回参数与请求不一致，请检查实际配置");
}

void Source::sendInputSettings(const InputSettings& settings)
{
    // Only settings that differ are sent, so an unchanged request sends no write command. Six-wire
    // and gain are compared with the last status, the rate with the descriptor.
    if (settings.sixWire != status_.sixWire)
        request(kOpSetSixWire, kFrameAck, settings.sixWire ? 1 : 0);
    if (settings.gain != status_.gain)
        request(kOpSetGain, kFrameAck, settings.gain);
    if (!(settings.rate == descriptor_.rate))
        request(kOpSetRate, kFrameAck, milliHertz(settings.rate));
}

void Source::configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                             std::optional<std::uint32_t> sensorSerial)
{
    requireIdleChannel(id);
    if (!sensorUnit(settings.unitCode))
        throw std::invalid_argument("TQX500 固件不支持所选铭牌单位");
    validateSensorSettings(settings);
    // Sensitivity travels in millionths of a mV/V and range in thousandths: 2.0 and 50 become
    // 2000000 and 50000. A sensitivity of 0.0000004 rounds to 0 and is rejected below.
    const std::int64_t sensitivity = std::llround(settings.sensitivityMvPerV * 1e6);
    const std::int64_t range = std::llround(settings.range * 1e3);
    if (sensitivity == 0 || range == 0)
        throw std::invalid_argument("灵敏度或量程小于设备可保存的最小精度");
    // The current serial and direction come from the device; a failure here
    // has changed nothing, so there is nothing to read back.
    readSensor();
    // Without a serial from the caller, the one just read is written back unchanged.
    const std::uint32_t serial = sensorSerial.value_or(sensor_.serial);
    try {
        // Unit code 5 with direction 2 gives 0x10205. The direction is the device's own, since
        // this call has no parameter for it.
        const std::uint32_t unitWord =
            std::uint32_t{settings.unitCode} | std::uint32_t{sensor_.direction} << 8 | kSensorConfigured;
        request(kOpWriteSensor, kFrameAck, serial, wireInt(sensitivity), unitWord);
        request(kOpWriteSensorRange, kFrameAck, wireInt(range));
        readSensor();
    } catch (const DeviceRefusal&) {
        // A refusal is a definite answer, but the first command may have been accepted before the
        // second was refused, so the sensor is read again.
        attemptAfterFailure([this] { readSensor(); });
        throw;
    } catch (const std::exception& error) {
        // The words went out and no answer settled them: the device may hold
        // them all, some or none. Reading it again is the caller's, on a line
        // still up; the channel keeps what was read before.
        throw UnconfirmedWrite(error.what());
    }
    // Sensitivity and range are compared as the integers that were sent, so no floating-point
    // tolerance is needed.
    const bool matches = sensor_.configured && static_cast<std::uint8_t>(sensor_.unitCode) == settings.unitCode &&
                         sensor_.sensitivityMicro == sensitivity && std::int64_t{sensor_.rangeMilli} == range &&
                         sensor_.serial == serial;
    if (!matches)
        throw std::runtime_error("传感器参数读回不一致，请重新连接检查设备实际值");
}

SensorProfile Source::readSensorProfile()
{
    if (acquiring_)
        throw std::logic_error("请先停止采集");
    readSensor();
    // The lock covers only the copy of the profile, not the exchange with the device before it.
    std::lock_guard lock(descriptorMutex_);
    return descriptor_.sensor;
}

void Source::saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t direction)
{
    if (direction < 1 || direction > 3 || acquiring_)
        throw std::logic_error("请先停止采集，并选择有效标定方向");
    const ScaleModel ordered = loadingScale(points, "device-user-calibration");
    // Six points per direction with one shared zero make 11, one more than the short form holds.
    if (!hasExtendedCalibration_ && ordered.points.size() > kShortCalibrationPoints)
        throw std::logic_error("当前固件最多保存 10 点；双向每方向 6 点（共用零点）需要升级到 0.17.8");
    std::vector<CalibrationPoint> stored;
    for (const CalibrationPoint& point : ordered.points)
        stored.push_back(quantised(point));
    // Called for its checks alone; the result is dropped. Rounding can merge points that were
    // distinct: loads 1.0001 and 1.0004 both become 1.000.
    loadingScale(stored, "validate-quantized");
    try {
        writeCalibrationPoints(stored, direction);
    } catch (...) {
        attemptAfterFailure([this] { request(kOpAbandonCalibration, kFrameAck); });
        throw;
    }
    // This also throws if the device reports no valid calibration, or one for another gain or
    // rate.
    const std::vector<CalibrationPoint> readBack = recallCalibration();
    if (readBack.size() != stored.size())
        throw std::runtime_error("标定写入后读回点数不一致");
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (readBack[i].input != stored[i].input || readBack[i].value != stored[i].value)
            throw std::runtime_error("标定写入后读回内容不一致");
    }
}

void Source::writeCalibrationPoints(const std::vector<CalibrationPoint>& points, std::uint8_t direction)
{
    // The count is announced first, each point carries its index, and the commit comes last. An
    // input of 1500 with load 12.345 is sent as 1500 and 12345.
    request(kOpBeginCalibration, kFrameAck, static_cast<std::uint32_t>(points.size()), direction);
    for (std::size_t i = 0; i < points.size(); ++i) {
        request(kOpCalibrationPoint, kFrameAck, static_cast<std::uint32_t>(i), wireInt(std::llround(points[i].input)),
                wireInt(std::llround(points[i].value * 1000.0)));
    }
    request(kOpCommitCalibration, kFrameAck);
}

DeviceCalibration Source::readDeviceCalibration()
{
    if (acquiring_)
        throw std::logic_error("请先停止采集再读取标定");
    // The command and the expected frame type must be chosen as a pair.
    if (hasExtendedCalibration_)
        return decodeCalibration(request(kOpReadCalibration11, kFrameCalibration11));
    return decodeCalibration(request(kOpReadCalibration10, kFrameCalibration10));
}

std::vector<CalibrationPoint> Source::recallCalibration()
{
    const DeviceCalibration calibration = readDeviceCalibration();
    // A calibration holds only for the gain and rate it was stored with, so a change of either
    // makes this throw.
    const bool current = calibration.state == 1 && calibration.gain == descriptor_.gain &&
                         SampleRate{calibration.rateMilliHz, 1000} == descriptor_.rate;
    if (!current)
        throw std::runtime_error("设备没有有效标定，或标定条件已变化");
    std::vector<CalibrationPoint> points;
    for (const auto& [code, milliValue] : calibration.points)
        points.push_back({code, milliValue / 1000.0});
    return points;
}

StoredCalibration Source::readStoredCalibration()
{
    const DeviceCalibration calibration = readDeviceCalibration();
    StoredCalibration record;
    // Unlike recallCalibration, state 2 is accepted too and the current gain and rate are not
    // checked. Point values stay in thousandths.
    record.present = calibration.state == 1 || calibration.state == 2;
    record.direction = calibration.mode;
    record.gain = calibration.gain;
    record.flag = calibration.flag;
    record.rate = SampleRate{calibration.rateMilliHz, 1000};
    for (const auto& [code, milliValue] : calibration.points)
        record.points.push_back({code, milliValue});
    return record;
}

} // namespace mirast::tqx500
