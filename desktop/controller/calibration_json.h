#pragma once

#include "core/channel_descriptor.h"
#include "core/channel_types.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// The JSON pieces shared by the calibration files and the recording metadata.

// One {name: input, "value": value} object per point, in the order given.
QJsonArray pointJson(const std::vector<CalibrationPoint>& points, const char* name);
// Throws std::runtime_error "Invalid calibration point metadata" unless every
// element is an object whose `name` and "value" members are numbers; order and
// finiteness are left to the scale builders.
std::vector<CalibrationPoint> parsePoints(const QJsonArray& array, const char* name);

// Rate parts as decimal texts, so that no 64-bit value loses precision.
QJsonObject rateJson(const SampleRate& rate);
// A member holding the decimal text of a positive 64-bit integer; throws
// std::runtime_error "Invalid exact sample rate metadata" otherwise.
std::uint64_t integer(const QJsonObject& object, const char* name);

QJsonObject voltageNameplateJson(const VoltageNameplateSettings& nameplate);
// Throws std::invalid_argument "无效的电压传感器铭牌参数" (translated) for missing
// or mistyped members or an unknown unit. `sensorType` is a SensorType value, or
// 4 for an engineering input, which has no default unit.
VoltageNameplateSettings parseVoltageNameplate(const QJsonObject& object, int sensorType);

// Whether some device or software unit shows `unit` as its voltage-sensor symbol.
bool isVoltageCurveUnit(const QString& unit);

// The scale of a voltage curve on the calibrated input voltage of an IEPE or
// voltage channel: a loading table, or for IEPE an RMS factor at the reference
// frequency. Throws std::invalid_argument with the user message.
ScaleModel voltageCurveScale(const ChannelDescriptor& channel, std::vector<CalibrationPoint> points,
                             std::string revision, std::optional<double> referenceFrequencyHz);

} // namespace mirast::desktop
