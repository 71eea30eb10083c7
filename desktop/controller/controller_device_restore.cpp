#include "desktop/controller/controller.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"

namespace mirast::desktop {

QString Controller::storedCalibrationProblem(const std::string& deviceId) const
{
    for (const HardwareContext& context : hardwareContexts_)
        if (context.deviceId == deviceId && !context.calibrationProblemShown.isEmpty())
            return context.calibrationProblemShown;
    return {};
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

// A sensor that brings its own data sheet wins over the device's stored
// nameplate; the channel's loading calibration is then laid back on top as
// the hot-plug check does, so a calibrated channel stays calibrated.
bool Controller::applyConnectionTeds(const std::string& id, const TedsReadout& readout)
{
    if (!applyTedsReadoutToChannel(id, readout))
        return false;
    try {
        reloadChannels();
        reinstallStoredCalibration(id);
    } catch (const std::exception&) {
        // The template's sensitivity scaling already holds; the connection stands.
    }
    return true;
}

void Controller::restoreConnectedChannel(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::bridge)
        restoreCalibration(false);
    else if (!channel.calculated)
        restoreVoltageScale(channel);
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
