#pragma once

#include "core/low_pass_filter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirast {

// The device name formula channels are listed under.
inline constexpr std::string_view kMathDeviceName = "数字运算";

// A name in a formula bound to a channel.
struct MathInputBinding {
    std::string symbol; // as written in the formula
    std::string channelId;
};

// A calculated channel as the user defines it.
struct MathChannelDefinition {
    std::string id; // begins with "math/"
    std::string name;
    std::string inputX; // the channel the bare name x stands for
    std::string inputY; // the channel the bare name y stands for
    std::string expression;
    std::string unit;
    bool enabled = true;
    // Present: a low-pass filter channel of inputX instead of a formula channel.
    std::optional<LowPassSettings> lowPass;
    std::vector<MathInputBinding> inputs;
};

} // namespace mirast
