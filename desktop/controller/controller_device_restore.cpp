#include "desktop/controller/controller.h"
#include "desktop/controller/task_run.h"

namespace mirast::desktop {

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
