/*
 * Holds a sleep inhibitor's lock as a file descriptor owned by the handle, so dropping the handle
 * closes the descriptor and gives up the hold.
 */
#include "desktop/controller/acquisition_awake.h"

#include "desktop/controller/logind_sleep_inhibitor.h"

#include <unistd.h>

namespace mirast::desktop {

AcquisitionAwake::Handle::~Handle()
{
    // Descriptor 0 is valid, so just negative values count as no lock.
    if (lock >= 0)
        ::close(lock);
}

AcquisitionAwake::AcquisitionAwake() : AcquisitionAwake(std::make_shared<LogindSleepInhibitor>()) {}

AcquisitionAwake::AcquisitionAwake(std::shared_ptr<SleepInhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

AcquisitionAwake::~AcquisitionAwake()
{
    release();
}

void AcquisitionAwake::acquire()
{
    if (handle)
        return;
    const std::optional<int> lock = inhibitor_->inhibit();
    unavailable_ = !lock;
    if (lock)
        handle = std::make_unique<Handle>(*lock);
}

void AcquisitionAwake::release()
{
    handle.reset();
}

} // namespace mirast::desktop
