/*
 * Puts saved calibrations back into the engine, either quietly as an automatic restore or at the
 * user's explicit request. Voltage and IEPE channels get their nameplate first and their curve
 * after it, simulated bridge sensors get their nameplate and serial, and loading tables go through
 * the readback check before they are installed. Standard exceptions are caught and shown here
 * instead of reaching the caller. An explicit enable either marks the local file or starts a
 * device write, whose completion then installs the scale.
 */
#include "desktop/controller/calibration_json.h"
#include "desktop/controller/calibration_store.h"
#include "desktop/controller/channel_preferences.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include "core/scale_model.h"
#include "core/sensor_units.h"

#include <QFile>
#include <QSettings>

#include <limits>

namespace mirast::desktop {
namespace {

// Accepts "unknown" as 0 and otherwise plain digits only, without sign or spaces. Ten digits
// suffice for 4294967295 and cannot overflow the 64-bit sum; 4294967296 has ten digits too and is
// caught by the range test.
std::optional<std::uint32_t> simulatedSerial(const QString& text)
{
    if (text == QLatin1String("unknown"))
        return 0u;
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

} // namespace

QString Controller::calibrationPath() const
{
    const ChannelDescriptor* channel = selectedChannel();
    return channel ? calibrationFile(*channel, QString()) : QString();
}

// In hardware mode the voltage file takes precedence over the raw-code file beside it. Existence
// is tested on each call, so the answer can change once a save has written the backup.
QString Controller::activeCalibrationPath() const
{
    const QString path = calibrationPath();
    if (hardwareMode_ && !path.isEmpty() && QFile::exists(path + QStringLiteral(".voltage.json")))
        return path + QStringLiteral(".voltage.json");
    return path;
}

// Works in the order sensor type, nameplate, curve, so a saved curve has the last word over the
// nameplate's scale. Each step has its own try block, so a bad nameplate file does not keep the
// curve from being restored.
void Controller::restoreVoltageScale(ChannelDescriptor channel)
{
    const auto show = [this](const std::exception& error) { showRestoreFailure(error); };
    try {
        if (channel.input == InputKind::voltage) {
            // The channel's present type is the default, so without a stored preference nothing is
            // reconfigured.
            const bool direct = QSettings()
                                    .value(channelPreferenceKey("directVoltageSensors", channel.id), channel.directVoltage)
                                    .toBool();
            if (direct != channel.directVoltage) {
                engine_.exclusive().configureVoltageSensorType(channel.id,
                                                               direct ? SensorType::voltage : SensorType::displacement);
                // The by-value copy follows the engine, since the nameplate and curve steps below
                // take the sensor type from it.
                channel.directVoltage = direct;
            }
        }
    } catch (const std::exception& error) {
        show(error);
    }
    try {
        const std::optional<QJsonObject> file =
            readCalibrationJson(voltageNameplateFile(channel), "无法读取电压传感器铭牌参数");
        if (file) {
            const VoltageNameplateSettings nameplate = parseVoltageNameplate(*file, nameplateSensorType(channel));
            engine_.exclusive().setScale(channel.id, voltageNameplateScale(channel.input, nameplate),
                                         std::string(voltageSensorUnit(nameplate.unitCode)), nameplate);
        }
    } catch (const std::exception& error) {
        show(error);
    }
    if (channel.input != InputKind::iepe && channel.input != InputKind::voltage)
        return;
    try {
        if (const auto readback = readVoltageCurve(channel, true))
            engine_.exclusive().setScale(channel.id, voltageCurveScale(channel, *readback),
                                         readback->unit.toStdString());
    } catch (const std::exception& error) {
        show(error);
    }
}

void Controller::restoreSimulatedBridgeNameplate(const ChannelDescriptor& channel)
{
    try {
        // A new simulator names every sensor by its default serial; the file
        // of a sensor whose serial was changed lies under the changed one.
        ChannelDescriptor sensor = channel;
        const QVariant serialText = QSettings().value(channelPreferenceKey("simulatedSensorSerials", channel.id));
        if (serialText.isValid())
            sensor.sensor.serial = serialText.toString().toStdString();
        const std::optional<QJsonObject> file = readCalibrationJson(
            calibrationFile(sensor, QStringLiteral(".sim-bridge-nameplate.json")), "无法读取本机标定档案，或档案过大");
        if (!file)
            return;
        const VoltageNameplateSettings nameplate =
            parseVoltageNameplate(*file, static_cast<int>(SensorType::force));
        // The serial to set comes from the file's content, while the setting above only locates
        // the file. Text that does not parse gives an empty optional.
        const std::optional<std::uint32_t> serial = simulatedSerial(file->value(QStringLiteral("serial")).toString());
        engine_.exclusive().configureSensor(channel.id,
                                            {nameplate.unitCode, nameplate.sensitivity, nameplate.range, true}, serial);
    } catch (const std::exception& error) {
        showRestoreFailure(error);
    }
}

// The flag also decides how failures are told: through reportFailures for an explicit request,
// through showRestoreFailure for an automatic one. True can mean that a device write has merely
// been started.
bool Controller::restoreCalibration(bool enable)
{
    // A damaged file is never used for scaling, in either mode; it is told
    // each time a calibration would have come from it.
    if (const ChannelDescriptor* channel = selectedChannel(); channel && noteDamagedCalibrationFile(*channel)) {
        reportCalibrationFileProblem(channel->deviceId, channel->id);
        return false;
    }
    if (enable) {
        bool installed = false;
        reportFailures([&] { installed = restoreCalibrationUnchecked(true); });
        return installed;
    }
    try {
        return restoreCalibrationUnchecked(false);
    } catch (const std::exception& error) {
        showRestoreFailure(error);
    }
    return false;
}

bool Controller::restoreCalibrationUnchecked(bool enable)
{
    QJsonObject profile = readCalibrationProfile();
    // An automatic restore passes quietly over a missing or disabled profile. An explicit request
    // goes on, so that readLoadingData can say what is lacking.
    if (!enable && (profile.isEmpty() || !calibrationEnabled(profile)))
        return false;
    LoadingCalibrationReadback readback = readLoadingData(profile);
    // Keeps a table whose binding does not fit away from the engine; the readback's message
    // becomes the error text.
    if (!readback.canEnable)
        throw std::runtime_error(readback.message.toStdString());
    const ScaleModel scale = readbackLoadingScale(readback);
    if (enable) {
        if (hardwareMode_ && portableCalibrationSupported(selectedChannelId_)) {
            std::optional<PortableLoadingCalibration> image =
                engine_->dataSource().calibrationSource(selectedChannelId_).portableCalibration();
            // On such a device the enabled flag lives in the image, not in a local file. An image
            // already enabled needs no write and drops through to the installation below.
            if (image && !image->enabled) {
                image->enabled = true;
                // The device is written beside the window; the scale goes
                // into use once it holds the image.
                startCalibrationWrite(*selectedChannel(), *image,
                                      [this, id = selectedChannelId_, scale, readback = std::move(readback)] {
                                          installLoadingScale(id, scale, readback);
                                          announceLoadingScale(readback.message);
                                      });
                return true;
            }
        } else {
            // Reached only after the scale was built, so a profile that cannot be used is not
            // marked enabled.
            profile[QStringLiteral("enabled")] = true;
            writeJson(activeCalibrationPath(), profile);
        }
    }
    installLoadingScale(selectedChannelId_, scale, std::move(readback));
    return true;
}

// Takes the id instead of using the selection, because a device write can complete after the user
// has moved to another channel. The unit is read before the readback is moved from.
void Controller::installLoadingScale(const std::string& id, const ScaleModel& scale, LoadingCalibrationReadback readback)
{
    engine_.exclusive().setScale(id, scale, readback.unit.toStdString());
    // The readback shown is the selected channel's.
    if (selectedChannelId_ == id)
        calibrationReadback_ = std::move(readback);
}

} // namespace mirast::desktop
