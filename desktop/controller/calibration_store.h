#pragma once

#include "core/channel_descriptor.h"
#include "desktop/controller/loading_calibration_readback.h"
#include "desktop/controller/multipoint_parameters.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// The calibration files: one flat folder, one set of JSON files per channel
// and sensor. Names are a 64-digit hash key and a fixed suffix, so that no
// channel id or sensor serial, whatever it holds, reaches the file system
// as a path.

// Largest calibration file a reader accepts.
inline constexpr qint64 kCalibrationFileLimit = 65536;
// Largest full scale a nameplate or calibration may carry.
inline constexpr double kMaximumRange = 16777.215;

// MIRAST_CALIBRATION_DIR when set, else the application data folder +
// "/calibrations". Looked up anew on every call.
QString calibrationFolder();
// Lower-case hexadecimal SHA-256 of the channel id, "/" and the sensor serial.
QString calibrationKey(const ChannelDescriptor& channel);
QString defaultCalibrationSuffix(const ChannelDescriptor& channel);
// Folder + key + (suffix, or the channel's default suffix when empty).
QString calibrationFile(const ChannelDescriptor& channel, const QString& suffix);
QString voltageNameplateFile(const ChannelDescriptor& channel);

// Creates the folder and replaces the file atomically; throws
// std::runtime_error with the user message, which names the system's reason
// and the folder.
void writeJson(const QString& path, const QJsonObject& object);
// Empty when the file does not exist; throws std::runtime_error(unreadable)
// when it cannot be opened or exceeds the limit. Malformed content gives an
// empty object.
std::optional<QJsonObject> readCalibrationJson(const QString& path, const char* unreadable);
// Why a loading calibration file that exists cannot be used, in the
// window's language: no regular file, larger than the limit, not readable,
// empty, no JSON object, or content no save writes (loadingFileDamage).
// Empty for a missing file and for one that reads.
QString calibrationFileDamage(const QString& path);
// The channel's voltage curve file; empty when missing, throws the
// voltage-input message when present but unreadable or without content.
QJsonObject readVoltageCurveProfile(const ChannelDescriptor& channel);

QJsonObject binding(const ChannelDescriptor& channel, const QString& tag);
QJsonObject voltageCurveBinding(const ChannelDescriptor& channel);
bool independentMultipoint(const QJsonObject& file);
// Lets a comparison of bindings ignore the nameplate of a calibration that
// carries its own unit and range.
void useSavedMultipointOutput(QJsonObject& current, const QJsonObject& saved);

// "enabled" unless the member is false; absent or mistyped counts as on.
bool calibrationEnabled(const QJsonObject& file);
// An integral JSON number, else `fallback`.
qint64 jsonInteger(const QJsonObject& object, const char* name, qint64 fallback);
// UTC now as ISO 8601 with milliseconds, the time stamp of revisions.
QString calibrationTimestamp();
// "iepe-ac-rms", "direct-voltage" or "lvdt-voltage".
QString voltageCurveMethod(const ChannelDescriptor& channel);
// The sensor type under which a voltage nameplate of this input is read.
int nameplateSensorType(const ChannelDescriptor& channel);
// The measurement type a channel works in now.
MeasurementType currentMeasurementType(const ChannelDescriptor& channel);

// Known unit for the input, range within 0.001..16777.215, and an IEPE
// reference frequency from 1 Hz to below half the rate (0 for other inputs).
bool validMultipoint(const ChannelDescriptor& channel, const MultipointParameters& parameters);

// The channel's voltage curve as a readback; empty without a file (or,
// with `requireEnabled`, when switched off). Throws when the file does not
// fit the channel.
std::optional<LoadingCalibrationReadback> readVoltageCurve(const ChannelDescriptor& channel, bool requireEnabled);
ScaleModel voltageCurveScale(const ChannelDescriptor& channel, const LoadingCalibrationReadback& readback);
// A loading table from a readback, with its voltage-input flag and range.
ScaleModel readbackLoadingScale(const LoadingCalibrationReadback& readback);

} // namespace mirast::desktop
