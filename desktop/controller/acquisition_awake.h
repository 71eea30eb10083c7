#pragma once

namespace mirast::desktop {

// Keeps the computer from idle sleep while acquisition tasks are registered;
// destroying it lets the system sleep again.
class AcquisitionAwake {
public:
    AcquisitionAwake() = default;
    AcquisitionAwake(const AcquisitionAwake&) = delete;
    AcquisitionAwake& operator=(const AcquisitionAwake&) = delete;
};

} // namespace mirast::desktop
