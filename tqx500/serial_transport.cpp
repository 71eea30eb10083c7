#include "tqx500/serial_transport.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace mirast::tqx500 {
namespace {

constexpr int kReadWaitMs = 20;
constexpr auto kWriteTimeout = std::chrono::milliseconds(500);
constexpr std::size_t kReadLimit = 16384;

std::string serialErrorText(const char* source, int error)
{
    return std::string(source) + "（系统错误 " + std::to_string(error) +
           "；请检查设备连接，并关闭占用串口的其他上位机）";
}

std::runtime_error serialError(const char* source, int error)
{
    return std::runtime_error(serialErrorText(source, error));
}

// The errors of a line whose device hung up or left the bus.
bool lineGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

// A read or write failure; one that says the line is gone throws LineLost.
[[noreturn]] void throwTransferError(const char* source, int error)
{
    if (lineGone(error))
        throw LineLost(serialErrorText(source, error));
    throw serialError(source, error);
}

// The errors of opening a port whose device is not (or no longer) there.
bool portGone(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// Owns the descriptor so that every failed step of opening closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ < 0)
            return;
        // The exclusive flag belongs to the line, not to this descriptor:
        // left set it would outlive us while another program holds the
        // line open. A failed open must not clear the flag of the holder.
        if (ownsLine_)
            ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    int get() const { return fd_; }
    void markOwner() { ownsLine_ = true; }

private:
    int fd_;
    bool ownsLine_ = false;
};

// A pseudo-terminal has no modem lines; a real port that refuses them fails.
bool modemLinesUnsupported(int error) { return error == ENOTTY || error == EINVAL; }

void configureLine(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw serialError("无法读取串口配置", errno);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 keeps an empty line apart from a hung-up one: with a
    // non-blocking descriptor the former reads EAGAIN, the latter 0 or EIO.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw serialError("无法配置 TQX500 串口", errno);
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) != 0 && !modemLinesUnsupported(errno))
        throw serialError("无法配置 TQX500 串口", errno);
    if (::tcflush(fd, TCIOFLUSH) != 0)
        throw serialError("无法配置 TQX500 串口", errno);
}

class SerialTransport final : public Transport {
public:
    explicit SerialTransport(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_.get() < 0) {
            const int error = errno;
            if (portGone(error))
                throw PortGone(serialErrorText("无法打开 TQX500 串口", error));
            throw serialError("无法打开 TQX500 串口", error);
        }
        // TIOCEXCL does not stop root, the advisory lock does.
        if (::ioctl(fd_.get(), TIOCEXCL) != 0 && errno != ENOTTY)
            throw serialError("无法打开 TQX500 串口", errno);
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0)
            throw serialError("无法打开 TQX500 串口", errno);
        fd_.markOwner();
        configureLine(fd_.get());
    }

    void write(std::span<const std::uint8_t> bytes) override
    {
        const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throwTransferError("TQX500 串口写入失败", errno);
            waitWritable(deadline);
        }
    }

    std::vector<std::uint8_t> read() override
    {
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, kReadWaitMs);
        if (ready < 0) {
            if (errno == EINTR)
                return {};
            throw serialError("TQX500 串口读取失败", errno);
        }
        if (ready == 0)
            return {};
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        if (n > 0)
            return {buffer_.begin(), buffer_.begin() + n};
        if (n == 0)
            throwTransferError("TQX500 串口读取失败", EIO); // the other side hung up
        if (errno != EAGAIN && errno != EINTR)
            throwTransferError("TQX500 串口读取失败", errno);
        if (p.revents & kHangUpEvents)
            throwTransferError("TQX500 串口读取失败", EIO);
        return {};
    }

private:
    void waitWritable(std::chrono::steady_clock::time_point deadline) const
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw serialError("TQX500 串口写入失败", ETIMEDOUT);
        pollfd p{fd_.get(), POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            throw serialError("TQX500 串口写入失败", errno);
        if (ready > 0 && (p.revents & kHangUpEvents))
            throwTransferError("TQX500 串口写入失败", EIO);
    }

    FileDescriptor fd_;
    std::array<std::uint8_t, kReadLimit> buffer_{};
};

} // namespace

std::string serialDevicePath(const std::string& port)
{
    if (!port.empty() && port.front() == '/')
        return port;
    return "/dev/" + port;
}

std::unique_ptr<Transport> openSerialDevice(const SerialEndpoint& endpoint)
{
    return std::make_unique<SerialTransport>(serialDevicePath(endpoint.port));
}

} // namespace mirast::tqx500
