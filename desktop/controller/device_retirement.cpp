/*
 * Runs each farewell on its own thread and counts the ports it names as held until it ends, so
 * that waitFor() can block an opening of the same port. start() raises the counts before the
 * thread exists; the thread lowers them after the farewell and wakes the waiters. Ended threads
 * are joined at the next start(), the rest in waitForAll().
 */
#include "desktop/controller/device_retirement.h"

#include <algorithm>
#include <utility>

namespace mirast::desktop {

DeviceRetirement::~DeviceRetirement() { waitForAll(); }

void DeviceRetirement::start(std::function<void()> farewell, std::vector<std::string> ports)
{
    joinFinished();
    {
        const std::lock_guard lock(mutex_);
        // Counted rather than flagged: two retirements naming one port bring it to 2, and it stays
        // held until the second has ended.
        for (const std::string& port : ports)
            ++heldPorts_[port];
    }
    auto done = std::make_shared<bool>(false);
    std::thread thread([this, farewell = std::move(farewell), ports = std::move(ports), done]() mutable {
        try {
            farewell();
        } catch (...) {
            // A device that cannot say goodbye keeps whatever state it reached.
        }
        // Destroys whatever the farewell captured before the ports are let go, and outside the
        // lock.
        farewell = nullptr;
        const std::lock_guard lock(mutex_);
        for (const std::string& port : ports)
            if (--heldPorts_[port] == 0)
                heldPorts_.erase(port);
        *done = true;
        ended_.notify_all();
    });
    running_.push_back({std::move(thread), std::move(done)});
}

bool DeviceRetirement::waitFor(const std::string& port, const std::atomic<bool>& abandoned)
{
    std::unique_lock lock(mutex_);
    if (abandoned.load() || !heldPorts_.contains(port))
        return !abandoned.load();
    ++waiting_;
    ended_.wait(lock, [&] { return abandoned.load() || !heldPorts_.contains(port); });
    --waiting_;
    return !abandoned.load();
}

int DeviceRetirement::waitingForPorts()
{
    const std::lock_guard lock(mutex_);
    return waiting_;
}

void DeviceRetirement::wake()
{
    // Taken so that a waiter between its check and its wait cannot miss it.
    { const std::lock_guard lock(mutex_); }
    ended_.notify_all();
}

void DeviceRetirement::waitForAll()
{
    for (Running& running : running_)
        if (running.thread.joinable())
            running.thread.join();
    running_.clear();
}

void DeviceRetirement::joinFinished()
{
    std::vector<Running> finished;
    {
        const std::lock_guard lock(mutex_);
        // `done` is set under this same mutex, so a thread sorted out here has already released it
        // and its join is short.
        const auto split = std::stable_partition(running_.begin(), running_.end(),
                                                 [](const Running& running) { return !*running.done; });
        finished.assign(std::make_move_iterator(split), std::make_move_iterator(running_.end()));
        running_.erase(split, running_.end());
    }
    for (Running& running : finished)
        running.thread.join();
}

} // namespace mirast::desktop
