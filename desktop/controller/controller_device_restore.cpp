#include "desktop/controller/controller.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/controller/calibration_store.h"

#include <QDir>

namespace mirast::desktop {

QString Controller::storedCalibrationProblem(const std::string& deviceId) const
{
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId && !context.calibrationProblemShown.isEmpty())
            return context.calibrationProblemShown;
    return {};
}

QString Controller::calibrationFileProblem(const std::string& deviceId) const
{
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId && !context.calibrationFileProblem.isEmpty())
            return uiText("本机标定文件不可用（%1），未用于换算，文件未改动：%2。此设备的固件不能保存新标定：请把该文件移出标定文件夹，或换回完好的副本，再重新连接。")
                .arg(context.calibrationFileProblem, QDir::toNativeSeparators(context.calibrationFilePath));
    return {};
}

QString Controller::calibrationFileReason(const std::string& deviceId) const
{
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId)
            return context.calibrationFileProblem;
    return {};
}

// Only a device that keeps no calibration itself reads this computer's file.
// A damaged one explains nothing the channel could use, and stays as it is
// for the user to look at. The note follows the file the channel reads now:
// another sensor's damaged file replaces it, a sound or missing one ends it.
bool Controller::noteDamagedCalibrationFile(const ChannelDescriptor& channel)
{
    if (!hardwareMode_ || channel.calculated || portableCalibrationSupported(channel.id))
        return false;
    const QString path = activeCalibrationPath();
    const QString damage = calibrationFileDamage(path);
    for (HardwareContext& context : hardwareContexts_) {
        if (context.deviceId != channel.deviceId)
            continue;
        if (!damage.isEmpty()) {
            context.calibrationFileProblem = damage;
            context.calibrationFilePath = path;
            context.calibrationFileChannel = channel.id;
        } else if (context.calibrationFileChannel == channel.id) {
            context.calibrationFileProblem.clear();
            context.calibrationFilePath.clear();
            context.calibrationFileChannel.clear();
        }
    }
    return !damage.isEmpty();
}

void Controller::reportCalibrationFileProblem(const std::string& deviceId, const std::string& channelId)
{
    const QString line = calibrationFileProblem(deviceId);
    if (line.isEmpty())
        return;
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId && !channelId.empty() && context.calibrationFileChannel != channelId)
            return;
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId)
            logEvent("calibration_file_unusable",
                     {{QStringLiteral("port"), QString::fromStdString(context.endpoint.port)},
                      {QStringLiteral("path"), context.calibrationFilePath}});
    emit message(line);
    emit failure(line);
}

void Controller::showRestoreFailure(const std::exception& error)
{
    const QString text = localize(QString::fromUtf8(error.what()));
    emit message(text);
    emit failure(text);
}

void Controller::reportStoredCalibrationProblem(const HardwareContext& context)
{
    if (context.calibrationProblem.empty())
        return;
    logEvent("stored_calibration_unusable",
             {{QStringLiteral("port"), QString::fromStdString(context.endpoint.port)},
              {QStringLiteral("serial"), QString::fromStdString(context.serialNumber)},
              {QStringLiteral("reason"), QString::fromStdString(context.calibrationProblem)}});
    emit message(uiText("设备内的标定数据不可用（%1），已按未标定连接；重新保存标定即可修复。")
                     .arg(context.calibrationProblemShown));
}

// The device by its serial, which stays when the channel's id changes form,
// the channel by its number on the device, and the sensor.
std::string Controller::nameplateNoteKey(const ChannelDescriptor& channel, std::uint32_t sensorSerial) const
{
    std::string device = channel.deviceId;
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == channel.deviceId && !context.serialNumber.empty())
            device = context.serialNumber;
    const std::size_t slash = channel.id.rfind('/');
    const std::string number = slash == std::string::npos ? channel.id : channel.id.substr(slash + 1);
    return device + '\n' + number + '\n' + std::to_string(sensorSerial);
}

// A sensor that brings its own data sheet wins over the device's stored
// nameplate; the channel's loading calibration is then laid back on top as
// the hot-plug check does, so a calibrated channel stays calibrated.
bool Controller::applyConnectionTeds(const std::string& id, const TedsReadout& readout)
{
    // The nameplate the device holds for this sensor stays the channel's own,
    // whether the user saved it or the device came with it.
    if (savedNameplateFor(id, readout)) {
        const ChannelDescriptor* channel = findChannel(id);
        // Nothing changed that the user made: told once, not at every
        // reconnection.
        if (channel && toldNameplates_.insert(nameplateNoteKey(*channel, readout.serial)).second)
            emit lastingNote(uiText("%1：采集器中为传感器 SN %2 存储的铭牌参数继续生效（灵敏度 %3 mV/V），未启用 TEDS 参数。")
                                 .arg(distinctChannelName(*channel, channels_), QString::number(readout.serial),
                                      QString::number(channel->sensor.bridgeSettings->sensitivityMvPerV, 'f', 4)));
        return false;
    }
    if (!applyTedsReadoutToChannel(id, readout))
        return false;
    try {
        reloadChannels();
        // A damaged file is noted here and told once the devices are in.
        reinstallStoredCalibration(id);
    } catch (const std::exception&) {
        // The template's sensitivity scaling already holds; the connection stands.
    }
    return true;
}

void Controller::restoreConnectedChannel(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::bridge) {
        if (!noteDamagedCalibrationFile(channel))
            restoreCalibration(false);
    } else if (!channel.calculated) {
        restoreVoltageScale(channel);
    }
}

void Controller::endTasksForSleep(const QString& reason)
{
    std::vector<std::string> ids;
    for (const auto& entry : taskRuns_)
        ids.push_back(entry.first);
    for (const std::string& id : ids)
        endAcquisitionTask(id, reason, true);
}

} // namespace mirast::desktop
