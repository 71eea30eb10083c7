/*
 * Switches the selected channel from its stored calibration to a scale computed from the sensor's
 * nameplate values. Input other than a bridge is finished in one pass. For a bridge, the stored
 * multipoint calibration is disabled first and the scale installed after it, either at once or as
 * a continuation handed to a device write. The refusals are thrown as exceptions inside
 * reportFailures, whose result tells the caller whether the request got through.
 */
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace mirast::desktop {
namespace {

constexpr double kDefaultExcitationVolts = 5.0;
constexpr const char* kTedsRevision = "teds-template33-v1";

} // namespace

bool Controller::useNameplateScale()
{
    if (!beginUseNameplateScale())
        return false;
    // With no write pending the scale is already installed, so this is true at once; otherwise the
    // outcome of the wait decides.
    return !pendingWrite_ || awaitCalibrationWrite();
}

bool Controller::beginUseNameplateScale()
{
    return reportFailures([&] { useNameplateScaleUnchecked(); });
}

void Controller::useNameplateScaleUnchecked()
{
    const ChannelDescriptor* selected = selectedChannel();
    if (selected && selected->calculated)
        throw std::logic_error(uiString("请选择物理输入通道执行此操作"));
    refuseDuringDeviceWrite();
    if (!canConfigure())
        throw std::logic_error(uiString("请先停止采集和记录"));
    if (!selected)
        throw std::logic_error(uiString("请选择通道"));
    // Copied rather than referenced, because the continuation below captures it by value and must
    // not depend on the selection or the channel list.
    const ChannelDescriptor channel = *selected;
    if (channel.input != InputKind::bridge) {
        if (!channel.sensor.voltageNameplate)
            throw std::logic_error(uiString("请填写非零的铭牌灵敏度"));
        const VoltageNameplateSettings& nameplate = *channel.sensor.voltageNameplate;
        const ScaleModel scale = voltageNameplateScale(channel.input, nameplate);
        if (channel.input == InputKind::iepe || channel.input == InputKind::voltage) {
            QJsonObject profile = readVoltageCurveProfile(channel);
            // The curve is disabled before the scale is set, so an exception while writing leaves
            // the engine's scale as it was.
            if (!profile.isEmpty() && calibrationEnabled(profile)) {
                profile[QStringLiteral("enabled")] = false;
                writeJson(calibrationFile(channel, QString()), profile);
            }
        }
        engine_.exclusive().setScale(channel.id, scale, std::string(voltageSensorUnit(nameplate.unitCode)));
        reloadChannels();
        emit channelsChanged();
        poll();
        emit message(uiText("已启用灵敏度换算"));
        return;
    }
    // A simulated channel counts as six-wire here, whatever its own flag says.
    const InputSettings settings{channel.rate, channel.gain, channel.simulated || channel.sixWire};
    const ChannelDescriptor* companion = findChannel(channel.id + "/voltage");
    // The electrical calibration is used only with two or more points taken at the channel's
    // present gain: points taken at gain 64 are ignored once the channel runs at 128. Only that
    // branch needs the excitation voltage, 5.0 when the channel has none.
    const bool electrical = companion && companion->deviceCalculated && companion->deviceElectrical &&
                            companion->deviceElectrical->points.size() >= 2 &&
                            companion->deviceElectrical->gain == channel.gain;
    ScaleModel scale = electrical ? bridgeElectricalNameplateScale(settings, channel.sensor,
                                                                   channel.bridgeExcitationVolts.value_or(
                                                                       kDefaultExcitationVolts))
                                  : bridgeNameplateScale(settings, channel.sensor);
    if (!scale.valid)
        throw std::logic_error(uiString("请先填写有效的单位、灵敏度与量程"));
    // True means the device write now owns the installation; installing here as well would do it
    // twice.
    if (!disableStoredLoadingCalibration(channel, [this, channel, scale] { installNameplateScale(channel, scale); }))
        installNameplateScale(channel, scale);
}

void Controller::installNameplateScale(const ChannelDescriptor& channel, ScaleModel scale)
{
    if (engine_->hasTedsBridgeOverride(channel.id))
        scale.revision = kTedsRevision;
    const BridgeSensorSettings sensor = channel.sensor.bridgeSettings.value_or(BridgeSensorSettings{});
    const SensorUnit* unit = nameplateUnit(sensor.unitCode);
    engine_.exclusive().setScale(channel.id, scale, unit ? std::optional(std::string(unit->symbol)) : std::nullopt);
    reloadChannels();
    emit channelsChanged();
    poll();
    emit message(uiText("已应用灵敏度换算；此操作不覆盖设备多点标定"));
}

// Marks the multipoint calibration as not in use, so that restoring scales
// keeps the nameplate scaling; the points themselves stay.
bool Controller::disableStoredLoadingCalibration(const ChannelDescriptor& channel, std::function<void()> then)
{
    if (hardwareMode_ && portableCalibrationSupported(channel.id)) {
        std::optional<PortableLoadingCalibration> image =
            engine_->dataSource().calibrationSource(channel.id).portableCalibration();
        // Nothing to disable on the device, so no write is started and the caller installs
        // directly.
        if (!image || !image->enabled)
            return false;
        image->enabled = false;
        startCalibrationWrite(channel, *image, std::move(then));
        return true;
    }
    const QString path = activeCalibrationPath();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kCalibrationFileLimit)
        return false;
    QJsonObject profile = QJsonDocument::fromJson(file.read(kCalibrationFileLimit)).object();
    file.close();
    // Unparsable text yields an empty object, which ends here with the file untouched.
    const qint64 format = jsonInteger(profile, "format", 0);
    if (format != 1 && format != 2)
        return false;
    profile[QStringLiteral("enabled")] = false;
    writeJson(path, profile);
    // False even though the file was changed: no continuation was taken, so the caller must still
    // install.
    return false;
}

} // namespace mirast::desktop
