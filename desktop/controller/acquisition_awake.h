#pragma once

#include "desktop/controller/sleep_inhibitor.h"

#include <memory>

namespace mirast::desktop {

// Keeps the computer from idle sleep while acquisition tasks are registered;
// destroying it lets the system sleep again.
class AcquisitionAwake {
public:
    // The held inhibitor lock.
    struct Handle {
        explicit Handle(int fd) : lock(fd) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        int lock;
    };

    // Over logind.
    AcquisitionAwake();
    explicit AcquisitionAwake(std::shared_ptr<SleepInhibitor> inhibitor);
    ~AcquisitionAwake();
    AcquisitionAwake(const AcquisitionAwake&) = delete;
    AcquisitionAwake& operator=(const AcquisitionAwake&) = delete;

    // Takes the lock unless one is held. A system without any inhibitor is
    // no failure: nothing is held then and `unavailable()` says so.
    void acquire();
    void release();
    bool active() const { return handle != nullptr; }
    // The last acquire() found no inhibitor on this system.
    bool unavailable() const { return unavailable_; }

    std::unique_ptr<Handle> handle;

private:
    std::shared_ptr<SleepInhibitor> inhibitor_;
    bool unavailable_ = false;
};

} // namespace mirast::desktop
