#pragma once

#include "core/channel_descriptor.h"

#include <string>

namespace mirast::testing {

// The recording metadata fields the replay archive relies on, as JSON. A
// stand-in for the application's metadata codec in tests of the recording side.
std::string encodeReplayMetadata(const ChannelList& channels);
// Runtime errors "Invalid recording metadata JSON", "Unsupported recording
// metadata version" and "Invalid channel metadata".
ChannelList decodeReplayMetadata(const std::string& metadata);

} // namespace mirast::testing
