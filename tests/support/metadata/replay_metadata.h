#pragma once

#include "core/channel_descriptor.h"

#include <string>

namespace mirast::testing {

// Metadata as the application writes it for a manual recording of these
// channels on the simulator, so that recording-side tests read files shaped
// like the real ones.
std::string encodeReplayMetadata(const ChannelList& channels);
// Gives channels made by bare fixtures the sensor and scale revision every
// real channel carries, which the application's decoder insists on.
ChannelList asRecordedChannels(ChannelList channels);
// The application's own decoder; throws what it throws.
ChannelList decodeReplayMetadata(const std::string& metadata);

} // namespace mirast::testing
