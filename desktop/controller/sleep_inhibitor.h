#pragma once

#include <optional>

namespace mirast::desktop {

// The operating system's way of keeping the computer from idle sleep.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Takes one inhibitor lock and returns its file descriptor, which keeps the
    // lock until it is closed. Empty when the system offers no inhibitor at all;
    // throws when it has one and refuses.
    virtual std::optional<int> inhibit() = 0;
};

} // namespace mirast::desktop
