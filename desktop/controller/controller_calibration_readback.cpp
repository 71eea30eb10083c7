/*
 * Reads a saved multipoint calibration from the device or a local JSON file, judges whether it
 * still fits the selected channel, and puts it into use on request. Format 2 profiles hold
 * microvolt inputs and are tied to the device's electrical table; format 1 profiles hold raw codes
 * and are also tied to the chopper side of the sampling rate. The profile is turned into a
 * LoadingCalibrationReadback, whose canEnable and message carry the verdict. Recalling stops
 * there, while using the scale goes on to the engine, which for a device-held image can mean a
 * write that finishes later.
 */
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <QJsonArray>

#include <cmath>

namespace mirast::desktop {
namespace {

// A rate of exactly 50 Hz belongs to the low side, because both comparisons in checkRawCodeBinding
// use <=.
constexpr double kChopperBoundaryHz = 50.0;

// A null unit gives a visible placeholder, so the result of a failed lookup can be passed straight
// in.
QString unitSymbol(const SensorUnit* unit)
{
    return unit ? QString::fromUtf8(unit->symbol.data(), static_cast<qsizetype>(unit->symbol.size()))
                : uiText("单位未确认");
}

// Codes outside 0 to 255 become 255 before the narrowing cast; without the test 256 would wrap to
// 0 and pass as a different unit.
std::uint8_t unitCodeOf(const QJsonObject& bindingObject)
{
    const qint64 code = jsonInteger(bindingObject, "unitCode", 255);
    return code >= 0 && code <= 255 ? static_cast<std::uint8_t>(code) : 255;
}

// Two objects that both lack the member count as equal, so an absent member is not blamed for a
// mismatch.
bool sameMember(const QJsonObject& a, const QJsonObject& b, const char* name)
{
    const QString key = QLatin1String(name);
    return a.contains(key) == b.contains(key) && a.value(key) == b.value(key);
}

QString number8(double value) { return QString::number(value, 'g', 8); }

// The local raw-code table matches the device's when it holds the same
// codes and the same loads in thousandths.
bool matchesStoredTable(const std::vector<CalibrationPoint>& local, const StoredCalibration& stored)
{
    if (!stored.present || local.size() != stored.points.size())
        return false;
    // Points are compared index by index, so order matters too. A local load of 12.5 must be
    // stored as 12500.
    for (std::size_t i = 0; i < local.size(); ++i)
        if (stored.points[i].input != local[i].input ||
            stored.points[i].value != std::round(local[i].value * 1000.0))
            return false;
    return true;
}

} // namespace

bool Controller::portableCalibrationSupported(const std::string& id) const
{
    return engine_->dataSource().calibrationSource(id).supportsPortableCalibration();
}

// Starts from the channel's present binding and overwrites the sensor, gain and wiring members
// with those in the image, so a later comparison with the present binding shows what changed since
// the save. The rate is dropped because a voltage curve serves all sampling rates;
// readVoltageLoadingData drops it as well, and if only one side did, no curve would match.
QJsonObject Controller::portableProfile(const ChannelDescriptor& channel, const PortableLoadingCalibration& image)
{
    QJsonObject b = binding(channel, QString());
    b.remove(QStringLiteral("rate"));
    b[QStringLiteral("sensorSerial")] = QString::fromStdString(image.sensorSerial);
    b[QStringLiteral("unitCode")] = static_cast<int>(image.sensor.unitCode);
    b[QStringLiteral("sensitivityMvPerV")] = image.sensor.sensitivityMvPerV;
    b[QStringLiteral("range")] = image.sensor.range;
    b[QStringLiteral("sensorValid")] = image.sensor.valid;
    b[QStringLiteral("direction")] = static_cast<int>(image.direction);
    b[QStringLiteral("gain")] = static_cast<int>(image.gain);
    b[QStringLiteral("sixWire")] = image.sixWire;
    // Ties the curve to one electrical table: sequence 7 gives "firmware-electrical-v1/7", which
    // readVoltageLoadingData compares with the revision of the companion channel's scale.
    b[QStringLiteral("electricalRevision")] = QStringLiteral("firmware-electrical-v1/%1").arg(image.electricalSequence);
    return QJsonObject{{QStringLiteral("format"), 2},
                       {QStringLiteral("enabled"), image.enabled},
                       {QStringLiteral("inputUnit"), QStringLiteral("µV")},
                       {QStringLiteral("binding"), b},
                       {QStringLiteral("points"), pointJson(image.points, "voltageUv")},
                       {QStringLiteral("revision"), QString::fromStdString(image.revision)},
                       {QStringLiteral("mode"), static_cast<int>(image.mode)}};
}

// An empty object stands for "no profile", whether nothing is selected, the channel is calculated
// or the device holds no image.
QJsonObject Controller::readCalibrationProfile() const
{
    const ChannelDescriptor* channel = selectedChannel();
    if (!channel || channel->calculated)
        return {};
    // Such a channel never falls back to the local file. During a write the channel being written
    // shows its profile from before, and other channels of the same device show none.
    if (hardwareMode_ && portableCalibrationSupported(channel->id)) {
        // The device's image is the write's to change until its answer is in.
        if (pendingWrite_ && pendingWrite_->channel.deviceId == channel->deviceId)
            return pendingWrite_->channel.id == channel->id ? pendingWrite_->profileBefore : QJsonObject();
        const std::optional<PortableLoadingCalibration> image =
            engine_->dataSource().calibrationSource(channel->id).portableCalibration();
        if (!image)
            return {};
        return portableProfile(*channel, *image);
    }
    return readCalibrationJson(activeCalibrationPath(), "无法读取本机标定档案，或档案过大").value_or(QJsonObject());
}

// Looks up the companion by id, so "a/1" leads to "a/1/voltage", and throws instead of returning a
// channel that cannot serve. A companion is only found when a channel is selected, which is why
// selected can be dereferenced further down.
const ChannelDescriptor& Controller::loadingVoltageChannel() const
{
    const ChannelDescriptor* selected = selectedChannel();
    const ChannelDescriptor* companion = selected ? findChannel(selected->id + "/voltage") : nullptr;
    if (!companion || !companion->deviceCalculated || !companion->deviceElectricalByChop)
        throw std::runtime_error(uiString("电压载荷标定需要支持按斩波组选表的 TQX500 固件（0.17.12）"));
    // The companion must agree with the selected channel in rate, gain and wiring, and its table
    // must have been made at that same gain; a table for another gain would turn codes into wrong
    // voltages.
    const bool fits = companion->deviceElectrical && companion->electricalBanksComplete &&
                      companion->rate == selected->rate && companion->gain == selected->gain &&
                      companion->sixWire == selected->sixWire && companion->deviceElectrical->gain == companion->gain;
    if (!fits)
        throw std::runtime_error(uiString("请先为设备写入与当前增益匹配的斩波开、关两组电气标定表"));
    return *companion;
}

// Throws when there is no table to show. A table that can be read but not used is still returned,
// with the reason in its message, so callers must test canEnable before applying it.
LoadingCalibrationReadback Controller::readLoadingData(const QJsonObject& profile)
{
    const ChannelDescriptor* selected = selectedChannel();
    if (!selected)
        throw std::runtime_error(uiString("请选择通道"));
    const ChannelDescriptor channel = *selected;
    LoadingCalibrationReadback readback;
    if (jsonInteger(profile, "format", 0) == 2) {
        readVoltageLoadingData(profile, readback);
        return readback;
    }
    bool localTable = false;
    // The encoding must be stated. A format 1 profile without "milli-unit", such as the one
    // saveVoltageCurve writes, does not count as a local raw-code table.
    if (jsonInteger(profile, "format", 0) == 1 &&
        profile.value(QStringLiteral("valueEncoding")) == QJsonValue(QStringLiteral("milli-unit"))) {
        // A malformed local table is not an error yet, because in hardware mode the device's own
        // points can still be shown. The readback is filled only after the scale was built, so a
        // throw leaves it untouched.
        try {
            const ScaleModel scale =
                loadingScale(parsePoints(profile.value(QStringLiteral("points")).toArray(), "raw"),
                             profile.value(QStringLiteral("revision")).toString().toStdString());
            readback.points = scale.points;
            readback.revision = scale.revision;
            localTable = true;
        } catch (const std::exception&) {
            localTable = false;
        }
    }
    // Without hardware the local file is the only source, so its absence ends the read here.
    if (!hardwareMode_) {
        if (!localTable)
            throw std::runtime_error(uiString("本机没有可读取的多点标定档案"));
        checkRawCodeBinding(profile, channel, readback);
        return readback;
    }
    const StoredCalibration stored = readStoredCalibration(channel.id);
    if (!stored.present || stored.points.empty())
        throw std::runtime_error(uiString("设备没有已保存的标定点"));
    const QJsonObject savedBinding = profile.value(QStringLiteral("binding")).toObject();
    // The local file may lend its unit and binding to the device's table only if points, gain and
    // rate all agree; otherwise they could describe some other calibration.
    if (localTable && matchesStoredTable(readback.points, stored) &&
        jsonInteger(savedBinding, "gain", 0) == stored.gain &&
        savedBinding.value(QStringLiteral("rate")).toObject() == rateJson(stored.rate)) {
        checkRawCodeBinding(profile, channel, readback);
        return readback;
    }
    // Starts afresh so that no points or revision of an unmatched local table remain. The points
    // keep the device's thousandths, so a load of 12.5 appears as 12500 under the "stored value"
    // unit.
    readback = LoadingCalibrationReadback();
    readback.points = stored.points;
    readback.unit = uiText("存储值（单位未确认）");
    readback.message = uiText(
        "采集器中的旧原始码点表已读出，但本机缺少匹配的单位及传感器档案，暂不能启用。需迁入原标定电脑的匹配档案，或按当前条件重新标定；设备点表未改动。");
    return readback;
}

// Fills in points, unit and revision before judging the binding, so a curve that no longer fits
// can still be displayed.
void Controller::readVoltageLoadingData(const QJsonObject& profile, LoadingCalibrationReadback& readback)
{
    const ChannelDescriptor& companion = loadingVoltageChannel();
    const ChannelDescriptor channel = *selectedChannel();
    const QJsonArray points = profile.value(QStringLiteral("points")).toArray();
    if (profile.value(QStringLiteral("inputUnit")) != QJsonValue(QStringLiteral("µV")) || points.size() < 2 ||
        points.size() > 11)
        throw std::runtime_error(uiString("电压载荷标定档案无效"));
    const ScaleModel scale =
        loadingScale(parsePoints(points, "voltageUv"), profile.value(QStringLiteral("revision")).toString().toStdString());
    readback.points = scale.points;
    readback.revision = scale.revision;
    readback.voltageInput = true;
    const QJsonObject saved = profile.value(QStringLiteral("binding")).toObject();
    const SensorUnit* unit = sensorUnit(unitCodeOf(saved));
    readback.unit = unitSymbol(unit);
    QJsonObject current = binding(channel, QString());
    current.remove(QStringLiteral("rate"));
    current[QStringLiteral("electricalRevision")] = QString::fromStdString(companion.scale.revision);
    if (independentMultipoint(profile)) {
        useSavedMultipointOutput(current, saved);
        readback.range = saved.value(QStringLiteral("range")).toDouble(0.0);
    }
    // The whole objects are compared, so one differing member blocks the curve, and an unknown
    // unit blocks it even when the bindings are equal. The electrical revision is tested first
    // below, because a replaced table calls for a new calibration whatever else differs.
    readback.canEnable = unit != nullptr && saved == current;
    if (readback.canEnable)
        readback.message = uiText("电压加载曲线已读取，可用于各采样档。");
    else if (sameMember(saved, current, "electricalRevision"))
        readback.message = uiText("电压加载曲线与当前传感器、单位、增益或接线条件不匹配。");
    else
        readback.message = uiText("设备电气标定表已更换，请重新进行多点标定。");
}

// Raw codes are tied to the sampling mode, so the rate is taken out of both bindings and judged on
// its own once everything else agrees.
void Controller::checkRawCodeBinding(const QJsonObject& profile, const ChannelDescriptor& channel,
                                     LoadingCalibrationReadback& readback)
{
    QJsonObject saved = profile.value(QStringLiteral("binding")).toObject();
    // Must be read before the rate is removed from saved below; the hertz test still needs it.
    const QJsonObject savedRate = saved.value(QStringLiteral("rate")).toObject();
    QJsonObject current = binding(channel, firmwareTag_);
    readback.unit = unitSymbol(nameplateUnit(unitCodeOf(saved)));
    const bool unitKnown = nameplateUnit(unitCodeOf(saved)) != nullptr;
    saved.remove(QStringLiteral("rate"));
    current.remove(QStringLiteral("rate"));
    const bool independent = independentMultipoint(profile);
    if (independent) {
        useSavedMultipointOutput(current, saved);
        const double range = saved.value(QStringLiteral("range")).toDouble(0.0);
        // An unusable range stays unset, and an independent multipoint table without a range is
        // refused further down.
        if (range > 0.0 && range <= kMaximumRange)
            readback.range = range;
    }
    if (saved == current) {
        const SampleRate rate{integer(savedRate, "numerator"), integer(savedRate, "denominator")};
        // A table saved at 10 Hz may be used at 50 Hz, both being on the low side, but not at 100
        // Hz. Only hardware is held to this.
        if (hardwareMode_ && ((rate.hertz() <= kChopperBoundaryHz) != (channel.rate.hertz() <= kChopperBoundaryHz))) {
            readback.message = uiText("点表已保留；采样率跨越斩波模式，请核对零点并在当前模式重新标定后启用。");
            readback.canEnable = false;
            return;
        }
        readback.canEnable = unitKnown && (!independent || readback.range.has_value());
        readback.message = rate == channel.rate
                               ? uiText("已读取保存的点表；点击启用多点标定用于测量换算。")
                               : uiText("点表已读取；采样率已变化，但采样模式相同，可启用原曲线。建议核对零点与已知载荷。");
        return;
    }
    readback.canEnable = false;
    // The order picks the message: a changed code basis or filter comes first, since the stored
    // codes then no longer mean the same input, whichever sensor is attached. Nameplate
    // differences come next, with both sets of figures.
    if (!sameMember(saved, current, "rawCodeBasis") || !sameMember(saved, current, "filterProfile")) {
        readback.message = uiText("点表已读取；滤波配置或ADC原始码基准已变化，需重新进行多点标定后才能启用。");
    } else if (!sameMember(saved, current, "unitCode") || !sameMember(saved, current, "range") ||
               !sameMember(saved, current, "sensitivityMvPerV")) {
        readback.message =
            uiText("加载表绑定：%1 %2、%3 mV/V；当前铭牌：%4 %5、%6 mV/V。条件不匹配，请为当前传感器重新进行多点标定。")
                .arg(number8(saved.value(QStringLiteral("range")).toDouble()), readback.unit,
                     number8(saved.value(QStringLiteral("sensitivityMvPerV")).toDouble()),
                     number8(current.value(QStringLiteral("range")).toDouble()),
                     QString::fromStdString(channel.sensor.unit),
                     number8(current.value(QStringLiteral("sensitivityMvPerV")).toDouble()));
    } else {
        readback.message = uiText("点表已读取；传感器、单位、增益或接线条件不匹配，暂不能启用。");
    }
}

bool Controller::recallLoadingCalibration()
{
    return reportFailures([&] { recallLoadingCalibrationUnchecked(); });
}

// Only fills the readback; no scale is changed. The member is assigned after the read succeeded,
// so a failure keeps the previous readback. With no channel selected, readLoadingData does the
// refusing.
void Controller::recallLoadingCalibrationUnchecked()
{
    const ChannelDescriptor* channel = selectedChannel();
    if (channel && channel->calculated)
        throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录"));
    if (channel && (channel->input == InputKind::iepe || channel->input == InputKind::voltage)) {
        std::optional<LoadingCalibrationReadback> readback = readVoltageCurve(*channel, false);
        if (!readback)
            throw std::runtime_error(uiString("当前通道和传感器类型还没有保存标定"));
        calibrationReadback_ = std::move(readback);
    } else {
        // A damaged file is told as what it is, not as a table it fails to explain.
        if (channel && noteDamagedCalibrationFile(*channel))
            throw std::runtime_error(calibrationFileProblem(channel->deviceId).toStdString());
        calibrationReadback_ = readLoadingData(readCalibrationProfile());
    }
    emit message(calibrationReadback_->message);
}

// Blocking form: if the begin step left a device write pending, its outcome is awaited and
// returned.
bool Controller::useLoadingScale()
{
    if (!beginUseLoadingScale())
        return false;
    return !pendingWrite_ || awaitCalibrationWrite();
}

// True means either that the scale is in use or that a device write towards it has started;
// pendingWrite_ tells the two apart.
bool Controller::beginUseLoadingScale()
{
    if (const char* wait = deviceJobWaitKey()) {
        refuseRequest(uiText(wait));
        return false;
    }
    if (!canConfigure()) {
        emit message(uiText("请先停止采集和记录"));
        return false;
    }
    bool used = false;
    reportFailures([&] { used = useLoadingScaleUnchecked(); });
    return used;
}

bool Controller::useLoadingScaleUnchecked()
{
    const ChannelDescriptor* selected = selectedChannel();
    if (selected && (selected->input == InputKind::iepe || selected->input == InputKind::voltage)) {
        if (!recallLoadingCalibration())
            return false;
        // Looked up again and copied, because the recall emits a signal and the earlier pointer
        // should not be relied on after it.
        const ChannelDescriptor channel = *selectedChannel();
        QJsonObject profile = readVoltageCurveProfile(channel);
        profile[QStringLiteral("enabled")] = true;
        // The file is marked enabled before the engine gets the scale, so if writing throws, the
        // scale in use stays as it was.
        writeJson(calibrationFile(channel, QString()), profile);
        engine_.exclusive().setScale(channel.id, voltageCurveScale(channel, *calibrationReadback_),
                                     calibrationReadback_->unit.toStdString());
    } else if (!restoreCalibration(true)) {
        return false;
    } else if (pendingWrite_) {
        // Told once the device holds it.
        return true;
    }
    announceLoadingScale(calibrationReadback_->message);
    return true;
}

// Serves both the immediate path and the completion of a device write. Channels are reloaded
// before the signal, so listeners read the new state.
void Controller::announceLoadingScale(const QString& readbackMessage)
{
    reloadChannels();
    emit channelsChanged();
    poll();
    emit message(uiText("已启用多点标定；铭牌参数和原始点表均保留。") + readbackMessage);
}

} // namespace mirast::desktop
