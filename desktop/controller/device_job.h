#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace mirast::desktop {

// One request to the devices run on a thread of its own, so that a device
// that answers late or not at all does not hold up the window: its owner
// keeps every other request away from the devices until it has ended.
// Abandoned, its reads and writes give up at their next wait for the device
// (through an abandonableTransport).
class DeviceJob {
public:
    // `run`, then `finished`, on the job's thread.
    DeviceJob(std::function<void()> run, std::function<void()> finished);
    // Abandons the job and waits for its thread.
    ~DeviceJob();
    DeviceJob(const DeviceJob&) = delete;
    DeviceJob& operator=(const DeviceJob&) = delete;

    void abandon() noexcept;
    bool abandoned() const noexcept { return abandoned_.load(); }
    // Waits for the thread; at once once `finished` has run.
    void wait();

private:
    std::function<void()> run_;
    std::function<void()> finished_;
    std::atomic<bool> abandoned_{false};
    std::thread thread_; // started last, once everything it uses exists
};

} // namespace mirast::desktop
