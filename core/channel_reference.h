#pragma once

#include "core/channel_descriptor.h"
#include "core/math_channel_definition.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirast {

// What a name in a formula stands for; at most one of the two is set.
struct TokenResolution {
    std::optional<std::string> channelId;
    // The name designates a channel that does not exist yet: a calculated
    // channel still to be built, or a bound or x/y channel missing from the list.
    bool pending = false;
};

// "Dev A · Force", "Dev A·Force" and "Dev A ·  Force" all become
// "Dev A·Force", so that users may type the middle dot with or without spaces.
std::string normalizeComposite(std::string_view text);

// The channel a formula name stands for. token is the trimmed text between
// brackets or a bare name as written. definitions and built (one flag per
// definition) may be null; without them nothing is pending on a calculated
// channel. Throws std::invalid_argument, prefixed with the definition's name,
// when the name matches several channels.
TokenResolution resolveToken(std::string_view token, bool bracketed, const MathChannelDefinition& definition,
                             const std::vector<ChannelDescriptor>& channels,
                             const std::vector<MathChannelDefinition>* definitions, const std::vector<bool>* built);

} // namespace mirast
