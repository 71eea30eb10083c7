#pragma once

#include "core/device_records.h"
#include "tqx500/transport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirast::desktop {

// The device side of one TEDS hot-plug check: the TEDS of each candidate
// channel read in order on a thread of its own, so that a device that answers
// late or not at all does not hold up the window. The owner applies the
// readings on its own thread once `finished` has run, and keeps every other
// request away from the devices until the check has ended.
class TedsHotplugCheck {
public:
    using Read = std::function<TedsReadout(const std::string& channelId)>;
    // One candidate's outcome; no read-out when the read failed.
    struct Reading {
        std::string channelId;
        std::optional<TedsReadout> readout;
    };

    // `finished` runs on the check's thread after the last read.
    TedsHotplugCheck(std::vector<std::string> channelIds, Read read, std::function<void()> finished);
    // Abandons the check and waits for its thread.
    ~TedsHotplugCheck();

    TedsHotplugCheck(const TedsHotplugCheck&) = delete;
    TedsHotplugCheck& operator=(const TedsHotplugCheck&) = delete;

    // The read in progress gives up at its next wait for the device (through
    // an abandonableTransport) and the remaining candidates are skipped.
    void abandon() noexcept;
    // Waits for the thread and hands the readings over, in candidate order.
    std::vector<Reading> takeReadings();

private:
    void run() noexcept;

    std::vector<std::string> channelIds_;
    Read read_;
    std::function<void()> finished_;
    std::atomic<bool> abandoned_{false};
    std::vector<Reading> readings_;
    std::thread thread_; // started last, once everything it reads exists
};

// A device's byte stream that a TEDS hot-plug check abandoned on its own
// thread stops using at once: its next write or read there throws. Any other
// thread passes straight through.
std::unique_ptr<tqx500::Transport> abandonableTransport(std::unique_ptr<tqx500::Transport> transport);
// Makes an abandonableTransport used on the calling thread give up once
// `flag` is set; null lets it pass again. The flag outlives its use.
void abandonThisThreadWith(const std::atomic<bool>* flag) noexcept;

} // namespace mirast::desktop
