#pragma once

#include "core/channel_descriptor.h"
#include "engine/engine_snapshot.h"

#include <QString>

namespace mirast::desktop {

// The calibration panel's live reading line: what the selected channel
// reads now, in the terms a capture will average (volts, firmware-calibrated
// microvolts or raw codes). `channel` is null when none is selected;
// `decimals` is the table's decimal places.
QString liveReadingText(const ChannelDescriptor* channel, const EngineSnapshot& snapshot, bool hardwareConnected,
                        int decimals);

} // namespace mirast::desktop
