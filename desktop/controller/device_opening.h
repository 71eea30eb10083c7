#pragma once

#include "tqx500/serial_endpoint.h"
#include "tqx500/source.h"
#include "tqx500/transport.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mirast::desktop {

// One device opened and identified on a thread of its own: its port opened
// and the device source built, which waits for the device's first answers.
// A device that answers late or never holds up only this thread. The owner
// takes the ready source on its own thread once `finished` has run.
class DeviceOpening {
public:
    using Open = std::function<std::unique_ptr<tqx500::Transport>(const tqx500::SerialEndpoint&)>;

    // `finished` runs on the opening's thread once the source is ready or
    // the opening failed; it must not throw.
    DeviceOpening(tqx500::SerialEndpoint endpoint, bool disambiguateBySerial, Open open,
                  std::function<void()> finished);
    // Abandons the opening and waits for its thread.
    ~DeviceOpening();

    DeviceOpening(const DeviceOpening&) = delete;
    DeviceOpening& operator=(const DeviceOpening&) = delete;

    const tqx500::SerialEndpoint& endpoint() const { return endpoint_; }
    bool disambiguatesBySerial() const { return disambiguate_; }
    bool finished() const { return finished_.load(); }
    // The device's next wait for an answer gives up at once; the port closes
    // as the opening ends.
    void abandon() noexcept;
    // Waits for the thread; the ready source, or the opening's failure
    // rethrown. Once only.
    std::unique_ptr<tqx500::Source> take();

private:
    void run(std::function<void()> finished) noexcept;

    tqx500::SerialEndpoint endpoint_;
    bool disambiguate_ = false;
    Open open_;
    std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_; // orders abandoning against finishing
    std::atomic<bool> finished_{false};
    std::unique_ptr<tqx500::Source> source_;
    std::exception_ptr failure_;
    std::thread thread_; // started last, once everything it uses exists
};

// The device's byte stream that sets `lost` the moment a read or write finds
// the line gone (a hang-up or an I/O error), on whichever thread uses it.
std::unique_ptr<tqx500::Transport> watchLine(std::unique_ptr<tqx500::Transport> transport,
                                             std::shared_ptr<std::atomic<bool>> lost);

} // namespace mirast::desktop
