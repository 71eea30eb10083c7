#pragma once

namespace mirast::desktop {

// The steps of a device change that follow the installation of the devices
// in the engine, in the order they run.
enum class DeviceChangeStep {
    channelReload,     // channel lists read from the changed engine
    channelRestore,    // TEDS, stored calibration and voltage scale of one new device
    processingRestore, // stored filters and calculated channels
    finalReload,       // channel lists after the restores
    snapshot,          // the first snapshot of the changed engine
};

} // namespace mirast::desktop
