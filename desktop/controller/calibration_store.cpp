/*
 * Names, reads, writes and checks the JSON calibration files of a channel, and turns a stored
 * voltage curve into a scale. By default a file name follows from the channel: its id and sensor
 * serial give the key, while input kind, bridge type or voltage limit give the suffix, so changing
 * one of these leads to another file instead of overwriting the first. Readers tell a missing file
 * apart from one that cannot be used. A voltage curve becomes a readback only if the binding
 * stored with it equals the one computed from the channel now. Nothing is cached here, so each
 * call sees the disk as it is.
 */
#include "desktop/controller/calibration_store.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/file_failure.h"
#include "desktop/controller/loading_file_check.h"
#include "desktop/foundation/i18n.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace mirast::desktop {
namespace {

// Stands in for a channel that states no limit. Files made at this limit carry no limit in their
// name.
constexpr double kDefaultVoltageLimit = 10.0;
constexpr int kEngineeringSensorType = 4;
// Goes into the nameplate file name of an engineering input that has no capabilities to tell its
// measurement type.
constexpr int kDefaultEngineeringMeasurement = 3;

QString text(const std::string& value) { return QString::fromStdString(value); }

// The part of a firmware tag before (or after) its first "/".
QString tagPart(const QString& tag, bool after)
{
    // Only the first slash splits: "a/b/c" gives "a" before and "b/c" after. A tag without a slash
    // is all "before", and its "after" is empty.
    const qsizetype slash = tag.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return after ? QString() : tag;
    return after ? tag.mid(slash + 1) : tag.left(slash);
}

} // namespace

QString calibrationFolder()
{
    if (qEnvironmentVariableIsSet("MIRAST_CALIBRATION_DIR"))
        return qEnvironmentVariable("MIRAST_CALIBRATION_DIR");
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/calibrations");
}

QString calibrationKey(const ChannelDescriptor& channel)
{
    // The serial is part of the key, so a channel given another sensor gets other files, and those
    // of the earlier sensor are found again once its serial is back.
    const std::string source = channel.id + '/' + channel.sensor.serial;
    const QByteArray bytes(source.data(), static_cast<qsizetype>(source.size()));
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString defaultCalibrationSuffix(const ChannelDescriptor& channel)
{
    // Later tests override earlier ones: the bridge type shows in the name only if the input is
    // neither IEPE nor voltage.
    QString suffix = QStringLiteral(".json");
    if (channel.bridgeType == BridgeType::half)
        suffix = QStringLiteral(".half-bridge.json");
    else if (channel.bridgeType == BridgeType::quarter)
        suffix = QStringLiteral(".quarter-bridge.json");
    if (channel.input == InputKind::iepe)
        suffix = QStringLiteral(".iepe-points.json");
    else if (channel.input == InputKind::voltage)
        suffix = channel.directVoltage ? QStringLiteral(".voltage-points.json") : QStringLiteral(".lvdt.json");
    if (channel.input == InputKind::iepe || channel.input == InputKind::voltage) {
        // The limit is put in front of the finished suffix, so this has to come last. A direct
        // voltage channel limited to 5 gets ".5v.voltage-points.json"; at 10, or with no limit
        // stated, it gets ".voltage-points.json".
        const double limit = channel.voltageLimit.value_or(kDefaultVoltageLimit);
        if (limit != kDefaultVoltageLimit)
            suffix = QStringLiteral(".%1v").arg(QString::number(limit, 'g', 10)) + suffix;
    }
    return suffix;
}

QString calibrationFile(const ChannelDescriptor& channel, const QString& suffix)
{
    const QString chosen = suffix.isEmpty() ? defaultCalibrationSuffix(channel) : suffix;
    return calibrationFolder() + QLatin1Char('/') + calibrationKey(channel) + chosen;
}

QString voltageNameplateFile(const ChannelDescriptor& channel)
{
    // Unlike the curve files, a nameplate name leaves out the voltage limit, so one nameplate
    // serves the channel at every limit.
    QString suffix;
    if (channel.input == InputKind::iepe) {
        suffix = QStringLiteral(".iepe-nameplate.json");
    } else if (channel.input == InputKind::engineering) {
        // The measurement type is part of the name, so an engineering input keeps a separate
        // nameplate for each type it is switched to.
        const int type = channel.capabilities ? static_cast<int>(channel.capabilities->current)
                                              : kDefaultEngineeringMeasurement;
        suffix = QStringLiteral(".input-%1-nameplate.json").arg(type);
    } else {
        suffix = channel.directVoltage ? QStringLiteral(".voltage-nameplate.json")
                                       : QStringLiteral(".lvdt-nameplate.json");
    }
    return calibrationFile(channel, suffix);
}

void writeJson(const QString& path, const QJsonObject& object)
{
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath reports only success or failure. Clearing errno first keeps an older, unrelated error
    // from being shown as the cause.
    errno = 0;
    if (!QDir().mkpath(folder))
        throw std::runtime_error(fileFailureText(uiText("无法创建标定文件夹"), errno, folder).toStdString());
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // The bytes sit in the file's buffer until flushed, and a commit that has
    // to flush them itself replaces the file even when that write fails.
    errno = 0;
    // The chain stops at the first step that fails. Without a successful commit QSaveFile discards
    // its temporary file, and the previous calibration stays in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        // errno is picked up before anything else runs, since building the message could overwrite
        // it.
        const int error = savedFileError(path, errno);
        throw std::runtime_error(fileFailureText(uiText("标定文件保存失败"), error, folder).toStdString());
    }
}

std::optional<QJsonObject> readCalibrationJson(const QString& path, const char* unreadable)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // Only a regular file is opened: a named pipe would block the open until
    // some writer came along, and a device has no size to check.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kCalibrationFileLimit)
        throw std::runtime_error(uiString(unreadable));
    // A file that grows while it is read is still cut at the limit.
    const QByteArray bytes = file.read(kCalibrationFileLimit + 1);
    // One byte more than the limit was asked for, so that too long can be told from just full:
    // 65536 bytes pass, 65537 do not.
    if (bytes.size() > kCalibrationFileLimit)
        throw std::runtime_error(uiString(unreadable));
    // JSON whose top level is an array also ends as an empty object, so callers that need content
    // have to test for emptiness.
    return QJsonDocument::fromJson(bytes).object();
}

QString calibrationFileDamage(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone. The second test keeps
    // such a link from passing as a missing file; it is reported below as not a regular file.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.isFile())
        return uiText("不是普通文件");
    QFile file(path);
    // Tested before opening, so an oversized file is named as such even if it could not be opened.
    // The test after the read catches one that grew in between.
    if (file.size() > kCalibrationFileLimit)
        return uiText("大于 64 KiB");
    if (!file.open(QIODevice::ReadOnly))
        return uiText("无法打开");
    const QByteArray bytes = file.read(kCalibrationFileLimit + 1);
    if (bytes.size() > kCalibrationFileLimit)
        return uiText("大于 64 KiB");
    // A file of nothing but white space would fail to parse as well; testing it first gives the
    // more exact reason.
    if (bytes.trimmed().isEmpty())
        return uiText("文件为空");
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // "{}" parses without error but holds no calibration, so it counts as damaged too.
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty())
        return uiText("内容已损坏");
    return loadingFileDamage(document.object());
}

QJsonObject readVoltageCurveProfile(const ChannelDescriptor& channel)
{
    const char* unreadable = "无法读取电压输入标定档";
    const std::optional<QJsonObject> object = readCalibrationJson(calibrationFile(channel, QString()), unreadable);
    if (!object)
        return {};
    // Callers take an empty object to mean that there is no file. A file that is there but yields
    // nothing must therefore throw, or it would pass for a missing one.
    if (object->isEmpty())
        throw std::runtime_error(uiString(unreadable));
    return *object;
}

QJsonObject binding(const ChannelDescriptor& channel, const QString& tag)
{
    // Fixed values keep all sensor members present when the channel has no bridge settings, so
    // that two bindings made in that state compare equal.
    const BridgeSensorSettings none{4, 0.0, 0.0, false};
    const BridgeSensorSettings sensor = channel.sensor.bridgeSettings.value_or(none);
    QJsonObject o{{QStringLiteral("channel"), text(channel.id)},
                  {QStringLiteral("sensorSerial"), text(channel.sensor.serial)},
                  {QStringLiteral("unitCode"), static_cast<int>(sensor.unitCode)},
                  {QStringLiteral("sensitivityMvPerV"), sensor.sensitivityMvPerV},
                  {QStringLiteral("range"), sensor.range},
                  {QStringLiteral("sensorValid"), sensor.valid},
                  {QStringLiteral("direction"), static_cast<int>(channel.sensor.direction)},
                  {QStringLiteral("gain"), static_cast<int>(channel.gain)},
                  {QStringLiteral("sixWire"), channel.sixWire},
                  {QStringLiteral("rate"), rateJson(channel.rate)}};
    // Bindings are compared as whole objects, where an extra member already makes a difference. A
    // full bridge is therefore marked by leaving the member out, and writing it would break the
    // match with files saved that way.
    if (channel.bridgeType != BridgeType::full)
        o[QStringLiteral("bridgeType")] = static_cast<int>(channel.bridgeType);
    if (!tag.isEmpty())
        o[QStringLiteral("rawCodeBasis")] = tagPart(tag, false);
    // The filter part binds only at 50 Hz and below. Tag "a/b" gives basis "a" and profile "b" at
    // 50 Hz, but only the basis at 100 Hz, where a change of "b" alone leaves the binding equal.
    if (tag.contains(QLatin1Char('/')) && channel.rate.hertz() <= 50.0)
        o[QStringLiteral("filterProfile")] = tagPart(tag, true);
    return o;
}

QJsonObject voltageCurveBinding(const ChannelDescriptor& channel)
{
    // readVoltageCurve compares this object as a whole, so a new member or a changed conversion
    // makes it refuse the files already saved. An unset limit is written as 0 and does not match a
    // stated 10.
    return QJsonObject{{QStringLiteral("deviceId"), text(channel.deviceId)},
                       {QStringLiteral("channelId"), text(channel.id)},
                       {QStringLiteral("sensorSerial"), text(channel.sensor.serial)},
                       {QStringLiteral("rate"), rateJson(channel.rate)},
                       {QStringLiteral("gain"), static_cast<int>(channel.gain)},
                       {QStringLiteral("voltageLimit"), channel.voltageLimit.value_or(0.0)},
                       {QStringLiteral("inputCalibrationRevision"), text(channel.inputCalibrationRevision)}};
}

bool independentMultipoint(const QJsonObject& file)
{
    return file.value(QStringLiteral("revision")).toString().startsWith(QStringLiteral("multipoint/"));
}

void useSavedMultipointOutput(QJsonObject& current, const QJsonObject& saved)
{
    // Members missing from the saved binding are removed, not just skipped: if `saved` has no
    // "range", a "range" left in `current` would still make the two unequal.
    for (const char* name : {"unitCode", "range", "sensitivityMvPerV", "sensorValid"}) {
        const QString key = QLatin1String(name);
        if (saved.contains(key))
            current[key] = saved.value(key);
        else
            current.remove(key);
    }
}

bool calibrationEnabled(const QJsonObject& file)
{
    return file.value(QStringLiteral("enabled")) != QJsonValue(false);
}

qint64 jsonInteger(const QJsonObject& object, const char* name, qint64 fallback)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isDouble())
        return fallback;
    // Below 9.0e15 a double holds every integer exactly, and the cast cannot overflow. 3.0 gives
    // 3, while 3.5 and 1e16 give the fallback.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::abs(number) > 9.0e15)
        return fallback;
    return static_cast<qint64>(number);
}

QString calibrationTimestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString voltageCurveMethod(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::iepe)
        return QStringLiteral("iepe-ac-rms");
    return channel.directVoltage ? QStringLiteral("direct-voltage") : QStringLiteral("lvdt-voltage");
}

int nameplateSensorType(const ChannelDescriptor& channel)
{
    // Without a default case, a compiler that warns about switches can point out an input kind
    // added later. Bridge inputs end at force.
    switch (channel.input) {
    case InputKind::iepe:
        return static_cast<int>(SensorType::accelerometer);
    case InputKind::voltage:
        return static_cast<int>(channel.directVoltage ? SensorType::voltage : SensorType::displacement);
    case InputKind::engineering:
        return kEngineeringSensorType;
    case InputKind::bridge:
        break;
    }
    return static_cast<int>(SensorType::force);
}

MeasurementType currentMeasurementType(const ChannelDescriptor& channel)
{
    // Capabilities take precedence over the input kind. Without them an engineering input is
    // reported as bridge, like a bridge input itself.
    if (channel.capabilities)
        return channel.capabilities->current;
    if (channel.input == InputKind::iepe)
        return MeasurementType::iepe;
    if (channel.input == InputKind::voltage)
        return MeasurementType::voltage;
    return MeasurementType::bridge;
}

std::optional<LoadingCalibrationReadback> readVoltageCurve(const ChannelDescriptor& channel, bool requireEnabled)
{
    const QJsonObject o = readVoltageCurveProfile(channel);
    // Comes before the checks, so with `requireEnabled` a curve that is switched off gives no
    // error even if it no longer fits the channel.
    if (o.isEmpty() || (requireEnabled && !calibrationEnabled(o)))
        return std::nullopt;
    const QString unit = o.value(QStringLiteral("unit")).toString();
    const QString revision = o.value(QStringLiteral("revision")).toString();
    // A missing format falls back to 0 and so fails like a wrong one.
    const bool fits = jsonInteger(o, "format", 0) == 1 &&
                      o.value(QStringLiteral("method")).toString() == voltageCurveMethod(channel) &&
                      o.value(QStringLiteral("binding")).toObject() == voltageCurveBinding(channel) &&
                      o.value(QStringLiteral("binding")).isObject() && isVoltageCurveUnit(unit) &&
                      !revision.isEmpty();
    if (!fits)
        throw std::runtime_error(uiString("标定档与当前传感器或输入条件不匹配"));
    const bool iepe = channel.input == InputKind::iepe;
    std::optional<double> frequency;
    // A missing or mistyped frequency becomes 0 and goes on to voltageCurveScale; other inputs
    // pass none at all.
    if (iepe)
        frequency = o.value(QStringLiteral("referenceFrequencyHz")).toDouble(0.0);
    // Building the scale puts the points through its checks before a readback exists. The readback
    // then takes its points from the scale, not from the file.
    const ScaleModel scale =
        voltageCurveScale(channel, parsePoints(o.value(QStringLiteral("points")).toArray(), "raw"),
                          revision.toStdString(), frequency);
    LoadingCalibrationReadback readback;
    readback.points = scale.points;
    readback.unit = unit;
    readback.message = iepe ? uiText("已读取 IEPE 多点标定 · 参考频率 %1 Hz").arg(QString::number(*frequency, 'g', 9))
                            : uiText("已读取本机电压输入标定");
    readback.canEnable = true;
    readback.revision = revision.toStdString();
    const double range = o.value(QStringLiteral("range")).toDouble(0.0);
    // A range that is absent or out of bounds does not reject the curve; it is left unset. 20000,
    // for example, is above 16777.215 and is dropped.
    if (range > 0.0 && range <= kMaximumRange)
        readback.range = range;
    readback.referenceFrequencyHz = frequency;
    return readback;
}

ScaleModel voltageCurveScale(const ChannelDescriptor& channel, const LoadingCalibrationReadback& readback)
{
    ScaleModel scale = voltageCurveScale(channel, readback.points, readback.revision, readback.referenceFrequencyHz);
    // The builder is not given the range, so it has to be added afterwards; readbackLoadingScale
    // does the same for its range and voltage flag.
    scale.outputRange = readback.range;
    return scale;
}

ScaleModel readbackLoadingScale(const LoadingCalibrationReadback& readback)
{
    ScaleModel scale = loadingScale(readback.points, readback.revision);
    scale.voltageInput = readback.voltageInput;
    scale.outputRange = readback.range;
    return scale;
}

} // namespace mirast::desktop
