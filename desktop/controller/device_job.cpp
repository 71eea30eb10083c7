#include "desktop/controller/device_job.h"

#include "desktop/controller/teds_hotplug_check.h"

namespace mirast::desktop {

DeviceJob::DeviceJob(std::function<void()> run, std::function<void()> finished)
    : run_(std::move(run)), finished_(std::move(finished))
{
    thread_ = std::thread([this] {
        abandonThisThreadWith(&abandoned_);
        try {
            run_();
        } catch (...) {
            // The job gathers its own failures; nothing leaves its thread.
        }
        abandonThisThreadWith(nullptr);
        try {
            finished_();
        } catch (...) {
            // The owner then learns of the end when it waits for the job.
        }
    });
}

DeviceJob::~DeviceJob()
{
    abandon();
    wait();
}

void DeviceJob::abandon() noexcept { abandoned_.store(true); }

void DeviceJob::wait()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace mirast::desktop
