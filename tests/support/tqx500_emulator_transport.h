#pragma once

// The emulator behind the driver's Transport interface, for tests that talk
// to a device without a serial line. Header-only so that only the test
// binaries that use it need the device library.

#include "support/tqx500_emulator.h"
#include "tqx500/transport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirast::testing {

class Tqx500EmulatorTransport : public tqx500::Transport {
public:
    // Milliseconds of host time; each read moves the device on by the time
    // that passed since the previous read.
    using Clock = std::function<double()>;

    static Clock steadyClock()
    {
        return [] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    // A clock that moves on by `milliseconds` every time it is asked.
    static Clock steppingClock(double milliseconds)
    {
        return [now = 0.0, milliseconds]() mutable { return now += milliseconds; };
    }

    explicit Tqx500EmulatorTransport(std::shared_ptr<Tqx500Emulator> device, Clock clock = steadyClock())
        : device_(std::move(device)), clock_(std::move(clock)), lastMs_(clock_())
    {
    }

    void write(std::span<const std::uint8_t> bytes) override
    {
        if (device_->hungUp())
            throw lineLost("TQX500 串口写入失败");
        ++writes_;
        device_->noteHostWrite();
        device_->receive(bytes);
    }

    // Never waits: an idle device reads empty at once.
    std::vector<std::uint8_t> read() override
    {
        if (device_->hungUp())
            throw lineLost("TQX500 串口读取失败");
        ++reads_;
        const double now = clock_();
        device_->advance(now - lastMs_);
        lastMs_ = now;
        return device_->takeOutput(kReadLimit);
    }

    std::size_t writes() const { return writes_; }
    std::size_t reads() const { return reads_; }

private:
    static constexpr std::size_t kReadLimit = 16384;

    // Worded as the serial transport words a line that went away.
    static std::runtime_error lineLost(const char* step)
    {
        return std::runtime_error(std::string(step) + "（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）");
    }

    std::shared_ptr<Tqx500Emulator> device_;
    Clock clock_;
    double lastMs_;
    std::size_t writes_ = 0;
    std::size_t reads_ = 0;
};

} // namespace mirast::testing
