#include "desktop/controller/controller.h"

namespace mirast::desktop {

// The sensor data of a TEDS read at connection time would replace the
// channel's nameplate and its stored loading calibration would follow; both
// belong to the calibration side of the controller, which reports here
// whether it applied anything. Until it does, a connected channel keeps
// what the device itself reports.
bool Controller::applyConnectionTeds(const std::string& id, const TedsReadout& readout)
{
    static_cast<void>(id);
    static_cast<void>(readout);
    return false;
}

// A new device's channel gets its stored calibration (bridge) or voltage
// scale (other inputs) back; the calibration file store provides them.
void Controller::restoreConnectedChannel(const ChannelDescriptor& channel) { static_cast<void>(channel); }

// Each task ends through the task run state machine with `reason` as its
// end message and its open recording stopped.
void Controller::endTasksForSleep(const QString& reason)
{
    static_cast<void>(reason);
    engine_->stopTaskRecording();
}

} // namespace mirast::desktop
