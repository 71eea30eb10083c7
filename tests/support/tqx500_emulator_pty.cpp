/*
 * Puts an emulator behind a pseudo-terminal: on each round one pump thread carries host bytes in,
 * moves device time on and carries device bytes out. The constructor opens and configures the
 * master before it starts that thread, and from then on the pump alone uses the descriptor until
 * the destructor has joined it. Host bytes go to the device at once or wait in a queue ordered by
 * arrival, while device bytes wait in a buffer until the kernel takes them.
 */
#include "support/tqx500_emulator_pty.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace mirast::testing {
namespace {

constexpr int kPollMs = 1;

double steadyMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

Tqx500EmulatorPty::Tqx500EmulatorPty(std::shared_ptr<Tqx500Emulator> device, std::function<double()> clockMs)
    : device_(std::move(device)), clockMs_(clockMs ? std::move(clockMs) : steadyMilliseconds)
{
    // Non-blocking, so the read loop ends once the line is empty and a full line cannot stall the
    // pump in a write.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    char name[128];
    termios line{};
    const bool ready = master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
                       ::ptsname_r(master_, name, sizeof name) == 0 && ::tcgetattr(master_, &line) == 0;
    if (!ready) {
        if (master_ >= 0)
            ::close(master_);
        throw std::runtime_error("no pseudo-terminal for the TQX500 emulator");
    }
    // Raw from the start: an echoing line would hand the device's own frames
    // back to it as commands before the host has configured the port.
    ::cfmakeraw(&line);
    ::tcsetattr(master_, TCSANOW, &line);
    path_ = name;
    thread_ = std::thread([this] { pump(); });
}

Tqx500EmulatorPty::~Tqx500EmulatorPty()
{
    // Set before the join, since the pump leaves its loop only on this flag or on a device
    // hang-up.
    stopping_ = true;
    thread_.join();
    if (master_ >= 0)
        ::close(master_);
}

void Tqx500EmulatorPty::pump()
{
    double last = clockMs_();
    while (!stopping_) {
        if (device_->hungUp()) {
            ::close(master_);
            // Keeps the destructor from closing the descriptor a second time.
            master_ = -1;
            return;
        }
        const bool hostOpen = moveHostBytes();
        const double now = clockMs_();
        while (!delayed_.empty() && delayed_.front().first <= now) {
            device_->receive(delayed_.front().second);
            delayed_.pop_front();
        }
        device_->advance(now - last);
        last = now;
        moveDeviceBytes();
        // Until the host opens its end the master reports a hang-up at once;
        // waiting here keeps the pump from spinning.
        if (!hostOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

// Returns false only when the poll reports a hang-up with nothing left to read.
bool Tqx500EmulatorPty::moveHostBytes()
{
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0)
        return true;
    if ((p.revents & POLLIN) == 0)
        return (p.revents & POLLHUP) == 0;
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return true;
        const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
        // New bytes queue behind older ones even after the delay drops to zero, or they would
        // overtake them: bytes due at 150 still hold back later ones due at 110.
        if (answerDelayMs_.load() > 0.0 || !delayed_.empty())
            delayed_.emplace_back(clockMs_() + answerDelayMs_.load(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        else
            device_->receive(bytes);
    }
}

void Tqx500EmulatorPty::moveDeviceBytes()
{
    const wire::Bytes output = device_->takeOutput();
    unsent_.insert(unsent_.end(), output.begin(), output.end());
    if (unsent_.empty())
        return;
    // A short or failed write loses nothing; the rest stays in front for the next round.
    const ssize_t n = ::write(master_, unsent_.data(), unsent_.size());
    if (n > 0)
        unsent_.erase(unsent_.begin(), unsent_.begin() + n);
}

} // namespace mirast::testing
