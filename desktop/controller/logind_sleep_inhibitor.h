#pragma once

#include "desktop/controller/sleep_inhibitor.h"

namespace mirast::desktop {

// A systemd-logind "idle:sleep" block lock over the system bus. Without a
// system bus or without logind there is nothing to inhibit.
class LogindSleepInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override;
};

} // namespace mirast::desktop
