/*
 * Stores new multipoint calibrations and voltage nameplates and, where they are to be used at
 * once, hands their scales to the engine. A save is checked first and then takes one of three
 * routes: a local curve file for IEPE and voltage inputs, an image written to the device in
 * hardware mode, or a local file plus the engine's own store in simulation. The device route
 * finishes in a callback after the begin call has returned, while the others are done on return. A
 * table saved without being enabled waits until the user asks for it.
 */
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {
namespace {

// The same limits are tested in readVoltageLoadingData, so both places must change together or a
// saved curve could not be read back.
constexpr std::size_t kMinimumVoltagePoints = 2;
constexpr std::size_t kMaximumVoltagePoints = 11;

QString symbolOf(std::string_view symbol) { return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())); }

// The smallest difference of electrical values the device tells apart: one
// converter code at the table's gain, and never less than the nanovolt it
// reports in.
double electricalResolutionUv(const DeviceElectricalProfile& table)
{
    constexpr double kReportedStepUv = 0.001;
    const std::vector<CalibrationPoint>& points = table.points;
    // Avoids dividing by a zero or negative input span.
    if (points.size() < 2 || points.back().input <= points.front().input)
        return kReportedStepUv;
    // Uses the average slope between the end points. A table running from code 0 at 0 µV to code
    // 8000000 at 20000 µV gives 0.0025 µV per code, which exceeds the 0.001 step and becomes the
    // limit.
    const double perCode =
        std::abs(points.back().value - points.front().value) / (points.back().input - points.front().input);
    return std::max(kReportedStepUv, perCode);
}

// Two neighbouring points closer than that put the whole span of load
// between them onto one reading of the device: no reading between them
// can be right.
void refuseUnresolvedPoints(const std::vector<CalibrationPoint>& sorted, const DeviceElectricalProfile& table)
{
    // Expects inputs in ascending order; a falling pair would give a negative distance and be
    // refused as too close.
    const double resolution = electricalResolutionUv(table);
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const double apart = sorted[i].input - sorted[i - 1].input;
        // The small tolerance admits a gap that equals the resolution but falls short by rounding:
        // 1.001 - 1.0 is slightly below 0.001 in doubles. A gap of 0.0005 is still refused.
        if (apart < resolution * (1.0 - 1e-9))
            throw ShownFailure(
                uiText("相邻两个标定点的校准电压只差 %1 µV，小于采集器可分辨的 %2 µV，无法得到正确读数。请加大相邻加载点的载荷差后重新采集。")
                    .arg(QString::number(apart, 'f', 3), QString::number(resolution, 'f', 3))
                    .toStdString());
    }
}

} // namespace

// Blocking form: a device write left pending by the begin step is awaited, and its outcome is the
// result.
bool Controller::saveLoadingCalibration(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                        std::optional<double> naturalZero,
                                        std::optional<MultipointParameters> parameters)
{
    if (!beginSaveLoadingCalibration(std::move(points), direction, naturalZero, parameters))
        return false;
    return !pendingWrite_ || awaitCalibrationWrite();
}

// True means that no check failed; in hardware mode the device may not hold the calibration yet.
bool Controller::beginSaveLoadingCalibration(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                             std::optional<double> naturalZero,
                                             std::optional<MultipointParameters> parameters)
{
    return reportFailures(
        [&] { saveLoadingCalibrationUnchecked(std::move(points), direction, naturalZero, parameters); });
}

// With parameters the calibration brings its own unit and range; without them it borrows those of
// the channel's sensor settings, which must then be valid.
void Controller::saveLoadingCalibrationUnchecked(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                                 std::optional<double> naturalZero,
                                                 std::optional<MultipointParameters> parameters)
{
    const ChannelDescriptor* selected = selectedChannel();
    if (selected && selected->calculated)
        throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
    refuseDuringDeviceWrite();
    if (pendingTedsRead_)
        throw std::logic_error(uiString("正在读取 TEDS 电子铭牌，请等待完成。"));
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录再保存标定"));
    if (!selected) {
        if (parameters)
            throw std::invalid_argument(uiString("请核对传感器单位、量程及标定点的目标值。"));
        throw std::logic_error(uiString("请先设置传感器参数"));
    }
    // Copied, since the savers reload the channel list and the device route still needs the
    // descriptor when its write completes.
    const ChannelDescriptor channel = *selected;
    // saveVoltageCurve dereferences the parameters of an IEPE channel without testing them and
    // relies on this check. Its file has no place for a direction or natural zero, so these are
    // refused here.
    if (channel.input == InputKind::iepe && (!parameters || direction != 0 || naturalZero))
        throw std::invalid_argument(uiString("IEPE 标定需要独立的参考频率、单位和量程。"));
    if (parameters) {
        // Loads are compared by magnitude: with a range of 100 a point at -100 passes and one at
        // 100.5 does not.
        bool fits = validMultipoint(channel, *parameters);
        for (const CalibrationPoint& p : points)
            fits = fits && std::abs(p.value) <= parameters->range;
        if (!fits)
            throw std::invalid_argument(uiString("请核对传感器单位、量程及标定点的目标值。"));
    }
    // A calibration with its own parameters takes effect at once only if the channel already runs
    // on a point table. A channel still on its nameplate keeps that scale, and the new table is
    // merely stored.
    const bool enabled = !parameters || !channel.scale.points.empty();
    if (channel.input == InputKind::iepe || channel.input == InputKind::voltage) {
        saveVoltageCurve(channel, points, parameters, enabled);
        return;
    }
    BridgeSensorSettings sensor;
    if (parameters) {
        // The sensitivity is a fixed 1.0, since the parameters supply only the unit and range for
        // these settings.
        sensor = {parameters->unitCode, 1.0, parameters->range, true};
    } else {
        if (!channel.sensor.bridgeSettings || !channel.sensor.bridgeSettings->valid)
            throw std::logic_error(uiString("请先设置传感器参数"));
        sensor = *channel.sensor.bridgeSettings;
    }
    validateSensorSettings(sensor);
    // Parameters outrank the mode, so an independent calibration is marked "multipoint/" on
    // hardware and in simulation alike.
    const QString prefix = parameters     ? QStringLiteral("multipoint/")
                           : hardwareMode_ ? QStringLiteral("voltage-loading/")
                                           : QStringLiteral("loading/");
    const QString revision = prefix + calibrationTimestamp();
    if (hardwareMode_)
        savePortableLoading(channel, points, direction, sensor, parameters, revision, enabled);
    else
        saveSimulatedLoading(channel, std::move(points), direction, naturalZero, sensor, parameters, revision, enabled);
}

// The scale is built first, so points it rejects throw before the former file is replaced. The
// file then takes its points from the scale, not from the caller, and so holds the same table as
// the engine.
void Controller::saveVoltageCurve(const ChannelDescriptor& channel, const std::vector<CalibrationPoint>& points,
                                  const std::optional<MultipointParameters>& parameters, bool enabled)
{
    const bool iepe = channel.input == InputKind::iepe;
    const QString method = voltageCurveMethod(channel);
    const std::uint8_t unitCode = parameters ? parameters->unitCode : voltageCalibrationUnitCode(channel);
    const QString unit = symbolOf(voltageSensorUnit(unitCode));
    const QString revision = method + QLatin1Char('/') + calibrationTimestamp();
    std::optional<double> frequency;
    if (iepe)
        frequency = parameters->referenceFrequencyHz;
    ScaleModel scale = voltageCurveScale(channel, points, revision.toStdString(), frequency);
    if (parameters)
        scale.outputRange = parameters->range;
    QJsonObject curve{{QStringLiteral("format"), 1},
                      {QStringLiteral("enabled"), enabled},
                      {QStringLiteral("method"), method},
                      {QStringLiteral("binding"), voltageCurveBinding(channel)},
                      {QStringLiteral("unit"), unit},
                      {QStringLiteral("revision"), revision},
                      {QStringLiteral("points"), pointJson(scale.points, "raw")}};
    if (iepe)
        curve[QStringLiteral("referenceFrequencyHz")] = *frequency;
    // Only a curve with its own parameters carries these two members.
    if (parameters) {
        curve[QStringLiteral("unitCode")] = static_cast<int>(parameters->unitCode);
        curve[QStringLiteral("range")] = parameters->range;
    }
    // Written even when the curve is not enabled; the engine then keeps its present scale.
    writeJson(calibrationFile(channel, QString()), curve);
    if (enabled)
        engine_.exclusive().setScale(channel.id, scale, unit.toStdString());
    reloadChannels();
    emit channelsChanged();
    poll();
    emit message(enabled ? uiText("多点标定已保存到本机并启用") : uiText("标定点表已保存，可单独启用多点标定。"));
}

// Builds the image and starts the write, but leaves the engine alone: finishPortableLoading
// applies the scale, so a failed write does not leave the window using a calibration the device
// lacks.
void Controller::savePortableLoading(const ChannelDescriptor& channel, const std::vector<CalibrationPoint>& points,
                                     std::uint8_t direction, const BridgeSensorSettings& sensor,
                                     const std::optional<MultipointParameters>& parameters, const QString& revision,
                                     bool enabled)
{
    if (!portableCalibrationSupported(channel.id))
        throw std::logic_error(uiString("跨电脑标定需要升级采集器固件至 0.17.13；当前设备的旧点表保持不变"));
    // Throws unless matching electrical tables are in place. The companion's table supplies both
    // the resolution limit and the sequence that ties the image to it.
    const ChannelDescriptor& companion = loadingVoltageChannel();
    if (points.size() < kMinimumVoltagePoints || points.size() > kMaximumVoltagePoints)
        throw std::invalid_argument(uiString("电压载荷标定需要2～11个点"));
    ScaleModel scale = loadingScale(points, revision.toStdString());
    // Takes the scale's points instead of the caller's, because the check compares neighbours.
    refuseUnresolvedPoints(scale.points, *companion.deviceElectrical);
    scale.voltageInput = true;
    if (parameters)
        scale.outputRange = parameters->range;
    PortableLoadingCalibration image;
    image.points = scale.points;
    image.sensor = sensor;
    image.sensorSerial = channel.sensor.serial;
    image.revision = scale.revision;
    // portableProfile turns this into the electrical revision, so once the device's electrical
    // table is replaced the curve no longer matches and must be taken again.
    image.electricalSequence = companion.deviceElectrical->sequence;
    image.gain = channel.gain;
    // The direction argument becomes the image's mode, while the image's direction comes from the
    // sensor; the two must not be swapped.
    image.mode = direction;
    image.direction = channel.sensor.direction;
    image.sixWire = channel.sixWire;
    image.enabled = enabled;
    // The device holds the calibration; the local copy is only a backup,
    // written from the image read back.
    auto files = std::make_shared<CalibrationWriteFiles>();
    // The suffix must stay the same as in activeCalibrationPath, which looks for this file. The
    // object is shared because the write receives it and the completion reads the outcome from it.
    files->backupPath = calibrationFile(channel, QString()) + QStringLiteral(".voltage.json");
    // All values are captured by copy, since this function's locals are gone when the completion
    // runs after its return.
    startCalibrationWrite(
        channel, image,
        [this, channel, scale, parameters, enabled, files] {
            finishPortableLoading(channel, scale, parameters, enabled, *files);
        },
        files);
}

// Once the device holds the image sent and has read it back.
void Controller::finishPortableLoading(const ChannelDescriptor& channel, const ScaleModel& scale,
                                       const std::optional<MultipointParameters>& parameters, bool enabled,
                                       const CalibrationWriteFiles& files)
{
    // The device holds a sound image again.
    for (HardwareContext& context : hardwareContexts_)
        if (context.deviceId == channel.deviceId) {
            context.calibrationProblem.clear();
            context.calibrationProblemShown.clear();
            context.calibrationFileProblem.clear();
            context.calibrationFilePath.clear();
        }
    // The backup's failure is told beside the save that succeeded. A write
    // settled only by its read-back here has its backup written here too.
    std::string backupFailed = files.backupFailure;
    if (!files.settled) {
        try {
            const std::optional<PortableLoadingCalibration> held =
                engine_->dataSource().calibrationSource(channel.id).portableCalibration();
            // Goes through the same portableProfile as the readback, so the backup has the shape
            // readVoltageLoadingData expects. If the device reports no image, an empty object is
            // written.
            writeJson(files.backupPath, held ? portableProfile(channel, *held) : QJsonObject());
        } catch (const std::exception& error) {
            // Kept for later instead of thrown on: the device already holds the calibration, so
            // its scale must still be installed below.
            backupFailed = error.what();
        }
    }
    QString backupFailure;
    if (!backupFailed.empty()) {
        logEvent("calibration_backup_failed", {{QStringLiteral("reason"), QString::fromUtf8(backupFailed.c_str())}});
        backupFailure = localize(QString::fromUtf8(backupFailed.c_str()));
    }
    if (enabled) {
        // Stays empty unless the calibration names its own unit.
        std::optional<std::string> unit;
        if (parameters)
            unit = std::string(nameplateUnit(parameters->unitCode)->symbol);
        engine_.exclusive().setScale(channel.id, scale, unit);
    }
    reloadChannels();
    emit channelsChanged();
    poll();
    // Told last, after the scale is in use, and on both signals, so the user learns that the save
    // itself held and only the local copy is lacking.
    if (!backupFailure.isEmpty()) {
        const QString text = uiText("标定已写入采集器并读回确认，但本机备份副本未保存：%1").arg(backupFailure);
        emit message(text);
        emit failure(text);
        return;
    }
    emit message(enabled ? uiText("标定已写入采集器并读回确认，换电脑连接后自动使用，无需本机档案")
                         : uiText("标定点表已保存，可单独启用多点标定。"));
}

void Controller::saveSimulatedLoading(const ChannelDescriptor& channel, std::vector<CalibrationPoint> points,
                                      std::uint8_t direction, std::optional<double> naturalZero,
                                      const BridgeSensorSettings& sensor,
                                      const std::optional<MultipointParameters>& parameters, const QString& revision,
                                      bool enabled)
{
    // Rounds to whole codes and thousandths before anything is built, so the scale, the engine's
    // store and the file hold the same table: input 1234.6 with load 12.3456 becomes 1235 with
    // 12.346.
    for (CalibrationPoint& p : points) {
        p.input = std::round(p.input);
        p.value = std::round(p.value * 1000.0) / 1000.0;
    }
    ScaleModel scale = loadingScale(std::move(points), revision.toStdString());
    if (parameters)
        scale.outputRange = parameters->range;
    QJsonObject bound = binding(channel, firmwareTag_);
    // The sensor used for this calibration replaces the channel's own in the binding; with
    // independent parameters the two can differ.
    bound[QStringLiteral("unitCode")] = static_cast<int>(sensor.unitCode);
    bound[QStringLiteral("range")] = sensor.range;
    bound[QStringLiteral("sensorValid")] = sensor.valid;
    bound[QStringLiteral("sensitivityMvPerV")] = sensor.sensitivityMvPerV;
    // readLoadingData accepts the table only with this format and value encoding together. A
    // missing natural zero is written as null, so the member is present either way.
    const QJsonObject file{{QStringLiteral("format"), 1},
                           {QStringLiteral("enabled"), enabled},
                           {QStringLiteral("binding"), bound},
                           {QStringLiteral("points"), pointJson(scale.points, "raw")},
                           {QStringLiteral("revision"), revision},
                           {QStringLiteral("mode"), static_cast<int>(direction)},
                           {QStringLiteral("valueEncoding"), QStringLiteral("milli-unit")},
                           {QStringLiteral("naturalZero"), naturalZero ? QJsonValue(*naturalZero) : QJsonValue()}};
    const QString path = calibrationPath();
    // The pending copy marks a hand-over that did not complete.
    writeJson(path + QStringLiteral(".pending"), file);
    // If the engine refuses the table, the final file still holds the former calibration and the
    // pending copy stays behind.
    engine_.exclusive().saveCalibration(scale.points, direction, channel.id);
    writeJson(path, file);
    // Removed only after the final file is written, so an interruption in between leaves at least
    // one full copy.
    QFile::remove(path + QStringLiteral(".pending"));
    if (enabled) {
        std::optional<std::string> unit;
        if (parameters)
            unit = std::string(nameplateUnit(parameters->unitCode)->symbol);
        engine_.exclusive().setScale(channel.id, scale, unit);
    }
    reloadChannels();
    emit channelsChanged();
    emit message(uiText("模拟多点标定已保存"));
    poll();
}

bool Controller::saveVoltageNameplate(const VoltageNameplateSettings& settings)
{
    return reportFailures([&] { saveVoltageNameplateUnchecked(settings); });
}

void Controller::saveVoltageNameplateUnchecked(const VoltageNameplateSettings& settings)
{
    const ChannelDescriptor* selected = selectedChannel();
    // Bridge, calculated and TTL channels have no voltage nameplate to save. The null test on the
    // selection must come first, as the rest dereferences it.
    if (!selected || selected->calculated || selected->input == InputKind::bridge ||
        (selected->capabilities && selected->capabilities->current == MeasurementType::ttl) || !canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录"));
    if (settings.sensitivity == 0.0)
        throw std::logic_error(uiString("请填写非零的铭牌灵敏度"));
    // The finiteness test is needed because NaN fails both comparisons and would otherwise get
    // through.
    if (!std::isfinite(settings.range) || settings.range <= 0.0 || settings.range > kMaximumRange)
        throw std::logic_error(uiString("量程须大于 0，最大为 16777.215（所选单位）"));
    const ChannelDescriptor channel = *selected;
    // Built before the file is written, so settings that give no scale throw while the stored
    // nameplate is still intact.
    const ScaleModel scale = voltageNameplateScale(channel.input, settings);
    writeJson(voltageNameplateFile(channel), voltageNameplateJson(settings));
    // A channel running on a point table keeps that scale and unit and only gets the new nameplate
    // settings beside them; otherwise the nameplate's scale takes effect.
    if (channel.scale.points.empty())
        engine_.exclusive().setScale(channel.id, scale, std::string(voltageSensorUnit(settings.unitCode)), settings);
    else
        engine_.exclusive().setScale(channel.id, channel.scale, channel.sensor.unit, settings);
    rememberNameplateUnit(channel);
    // The channel list is reloaded only below, so a copy carries the new nameplate for the second
    // call; the first was given the channel as it stood before the save.
    ChannelDescriptor after = channel;
    after.sensor.voltageNameplate = settings;
    rememberNameplateUnit(after);
    reloadChannels();
    emit channelsChanged();
    poll();
    emit message(uiText("铭牌参数已保存到本机"));
}

} // namespace mirast::desktop
