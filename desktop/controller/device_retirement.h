#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirast::desktop {

// Lets devices go on threads of their own. A device source says goodbye as
// it goes (its sampling stopped, its excitation switched off), and a device
// that hangs holds that up to its answer time for each request: the window
// does not wait for it. An opening of the same port waits instead, as the
// port opens only once.
class DeviceRetirement {
public:
    DeviceRetirement() = default;
    // Waits for every retirement still going.
    ~DeviceRetirement();
    DeviceRetirement(const DeviceRetirement&) = delete;
    DeviceRetirement& operator=(const DeviceRetirement&) = delete;

    // Destroys `leaving` on a thread of its own; `ports` are held until then.
    template <typename T> void retire(std::unique_ptr<T> leaving, std::vector<std::string> ports)
    {
        if (!leaving)
            return;
        std::shared_ptr<T> owned(std::move(leaving));
        start([owned = std::move(owned)]() mutable { owned.reset(); }, std::move(ports));
    }
    // Blocks until no retirement holds `port`, or until `abandoned` is set
    // and wake() has run: an opening let go while it waits for its port
    // leaves at once, since its own retirement may be what holds the port.
    // False when it was abandoned. Any thread.
    bool waitFor(const std::string& port, const std::atomic<bool>& abandoned);
    // Has every waitFor look at its flag again.
    void wake();
    // How many waitFor calls wait for a port held now.
    int waitingForPorts();
    // Blocks until every retirement has ended.
    void waitForAll();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void start(std::function<void()> farewell, std::vector<std::string> ports);
    void joinFinished();

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::string, int> heldPorts_;
    int waiting_ = 0;
    std::vector<Running> running_; // GUI thread only
};

} // namespace mirast::desktop
