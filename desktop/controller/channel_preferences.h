#pragma once

#include "core/channel_descriptor.h"

#include <QString>

#include <string>
#include <vector>

namespace mirast::desktop {

// The settings key of one channel's choice in `group`: the group, "/" and the
// lower-case hexadecimal SHA-256 of the channel id, so that a choice follows
// the device's identity rather than its port.
QString channelPreferenceKey(const char* group, const std::string& id);

// Puts the user's stored names (and physical quantities) into the channels.
void applyChannelPreferences(std::vector<ChannelDescriptor>& channels);

} // namespace mirast::desktop
