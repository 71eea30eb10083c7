#pragma once

// The emulator on the master side of a pseudo-terminal: the driver opens
// `path()` as it opens a serial port and talks to the emulator through the
// kernel's line. A pump thread moves the bytes both ways and the device's
// time on; a device hang-up closes the master, so the host sees the line drop.

#include "support/tqx500_emulator.h"

#include <atomic>
#include <deque>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mirast::testing {

class Tqx500EmulatorPty {
public:
    // `clockMs` gives host milliseconds; the steady clock when empty.
    explicit Tqx500EmulatorPty(std::shared_ptr<Tqx500Emulator> device, std::function<double()> clockMs = {});
    ~Tqx500EmulatorPty();
    Tqx500EmulatorPty(const Tqx500EmulatorPty&) = delete;
    Tqx500EmulatorPty& operator=(const Tqx500EmulatorPty&) = delete;

    // The terminal to open as the device's serial port.
    const std::string& path() const { return path_; }
    Tqx500Emulator& device() { return *device_; }
    // What the host writes reaches the device this many host milliseconds
    // late, so that every answer comes that much later: a slow device.
    void setAnswerDelay(double milliseconds) { answerDelayMs_ = milliseconds; }

private:
    void pump();
    bool moveHostBytes();
    void moveDeviceBytes();

    std::shared_ptr<Tqx500Emulator> device_;
    std::function<double()> clockMs_;
    int master_ = -1;
    std::string path_;
    std::vector<std::uint8_t> unsent_;
    std::atomic<double> answerDelayMs_{0.0};
    // Host bytes held back by the answer delay, with when they are due.
    std::deque<std::pair<double, std::vector<std::uint8_t>>> delayed_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace mirast::testing
