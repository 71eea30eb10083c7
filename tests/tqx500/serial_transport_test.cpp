/*
 * Runs the serial transport against a pseudo-terminal, so that a real terminal line is opened,
 * configured, filled, hung up and blocked without hardware. The test keeps the master end and
 * hands the path of the other end to openSerialDevice; bytes then travel between the two through
 * the kernel's terminal layer. Opening comes before sending in the transfer tests, because opening
 * discards what is already queued. Failures are compared as whole texts, built from a step, a
 * system error number and a common ending. The last tests need no line: they check path building,
 * hex output and the choice of ports from plain records.
 */
#include "support/failure_text.h"
#include "tqx500/serial_discovery.h"
#include "tqx500/serial_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace mirast::tqx500 {
namespace {

using testing::failureText;

// Follows the error number in each expected failure text. It closes the bracket that the text
// before the number opens, so the expectations append it directly after the digits.
const std::string kTail = "；请检查设备连接，并关闭占用串口的其他上位机）";

// The device's end of a pseudo-terminal; the transport opens the other end.
class PtyDevice {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // The other end cannot be opened until grantpt and unlockpt have both succeeded.
    PtyDevice() : fd_(::posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // ptsname returns a buffer that a later call may overwrite, so the name is copied at once;
        // some tests use the path repeatedly.
        path_ = ::ptsname(fd_);
    }
    ~PtyDevice() { close(); }

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // May be called more than once: fd_ becomes -1, so the destructor does nothing after a test
    // has closed the device early to hang up the line.
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // A failed ASSERT only leaves this function, which must therefore return void; the calling
    // test runs on.
    void send(const std::vector<std::uint8_t>& bytes) const
    {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Collects until count bytes have arrived, since one read may bring only part of them. Each
    // wait is limited to 5000 ms; on a time-out or error the short result is returned, so the
    // caller's comparison fails instead of the test hanging.
    std::vector<std::uint8_t> receive(std::size_t count) const
    {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[512];
        while (bytes.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

private:
    int fd_;
    std::string path_;
};

// The values 0 to 255 include those a terminal in its default mode acts on, such as 0x03
// (interrupt), 0x0D (carriage return) and 0x11 and 0x13 (flow control).
std::vector<std::uint8_t> everyByte()
{
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// An empty read does not end the loop, only the 500th attempt or enough bytes do. The last chunk
// is kept whole, so a caller comparing for equality also notices surplus bytes.
std::vector<std::uint8_t> readAtLeast(Transport& transport, std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    for (int attempt = 0; attempt < 500 && bytes.size() < count; ++attempt) {
        const auto chunk = transport.read();
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    return bytes;
}

TEST(SerialTransport, RawLineCarriesEveryByteUnchangedBothWays)
{
    PtyDevice device;
    const auto transport = openSerialDevice({device.path(), ""});
    device.send(everyByte());
    EXPECT_EQ(readAtLeast(*transport, 256), everyByte());

    transport->write(everyByte());
    EXPECT_EQ(device.receive(256), everyByte());
}

TEST(SerialTransport, LineIsSetTo115200EightDataBitsWithoutFlowControl)
{
    PtyDevice device;
    const auto transport = openSerialDevice({device.path(), ""});
    termios tio{};
    // On Linux the master end reports the settings of the end the transport opened, so they can be
    // checked without access to its descriptor.
    ASSERT_EQ(::tcgetattr(device.fd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    // Comparing the whole masked group with CS8 also demands that parity, the second stop bit and
    // hardware flow control are off.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// Whatever the device sent before the port was opened (the tail of an
// earlier session's stream) would cut the first frames at the wrong place.
TEST(SerialTransport, BytesSentBeforeOpeningAreDiscarded)
{
    PtyDevice device;
    termios raw{};
    ASSERT_EQ(::tcgetattr(device.fd(), &raw), 0);
    ::cfmakeraw(&raw);
    // In the default mode input waits for a line end and 0x03 acts as the interrupt character. Raw
    // mode queues the five bytes as they are, so there is something for the opening to discard.
    ASSERT_EQ(::tcsetattr(device.fd(), TCSANOW, &raw), 0);
    device.send({0x82, 0x00, 0x01, 0x02, 0x03});
    const auto transport = openSerialDevice({device.path(), ""});
    EXPECT_TRUE(transport->read().empty());

    // Only bytes from before the opening are dropped; later ones must arrive complete.
    device.send(everyByte());
    EXPECT_EQ(readAtLeast(*transport, 256), everyByte());
}

TEST(SerialTransport, IdleReadReturnsNothing)
{
    PtyDevice device;
    const auto transport = openSerialDevice({device.path(), ""});
    EXPECT_TRUE(transport->read().empty());
    EXPECT_TRUE(transport->read().empty());
}

// The failure says the line is lost, so that the device can be opened anew.
TEST(SerialTransport, HangUpFailsReadAndWriteInsteadOfLookingIdle)
{
    PtyDevice device;
    const auto transport = openSerialDevice({device.path(), ""});
    device.close();
    EXPECT_EQ(failureText<LineLost>([&] { transport->read(); }), "TQX500 串口读取失败（系统错误 5" + kTail);
    // The second read must fail as the first did: the loss is not reported once and then taken for
    // an idle line.
    EXPECT_EQ(failureText<LineLost>([&] { transport->read(); }), "TQX500 串口读取失败（系统错误 5" + kTail);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(failureText<LineLost>([&] { transport->write(bytes); }), "TQX500 串口写入失败（系统错误 5" + kTail);
}

// A device that stops taking bytes must not hang the caller: the write gives
// up after its time-out with the time-out's error number.
TEST(SerialTransport, WriteToADeviceThatTakesNothingFailsInsteadOfHanging)
{
    PtyDevice device;
    const auto transport = openSerialDevice({device.path(), ""});
    const std::vector<std::uint8_t> bytes(std::size_t{1} << 20, 0x5A); // far beyond the line's buffer
    std::string text = "no failure";
    try {
        transport->write(bytes);
    } catch (const LineLost&) {
        text = "line lost"; // the line is there, only busy
    } catch (const std::runtime_error& error) {
        text = error.what();
    }
    EXPECT_EQ(text, "TQX500 串口写入失败（系统错误 " + std::to_string(ETIMEDOUT) + kTail);
}

TEST(SerialTransport, PortIsHeldExclusivelyUntilClosed)
{
    PtyDevice device;
    auto first = openSerialDevice({device.path(), ""});
    const std::string text = failureText<std::runtime_error>([&] { openSerialDevice({device.path(), ""}); });
    const std::string head = "无法打开 TQX500 串口（系统错误 ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    // At least one character must stand between head and tail, where the number belongs. The check
    // also keeps the subtraction in the next line from wrapping below zero.
    ASSERT_GT(text.size(), head.size() + kTail.size());
    EXPECT_EQ(text.substr(text.size() - kTail.size()), kTail) << text;

    // The failed attempt must not have released the holder's claim.
    EXPECT_NE(failureText<std::runtime_error>([&] { openSerialDevice({device.path(), ""}); }), "no failure");
    first.reset();
    EXPECT_NO_THROW(openSerialDevice({device.path(), ""}));
}

// A port that is not there is told apart from one that fails: its device
// has left, or not come back yet.
TEST(SerialTransport, OpenFailuresCarryTheirStepAndErrorNumber)
{
    struct Case {
        std::string port;
        std::string text;
        bool gone;
    };
    PtyDevice held;
    auto holder = openSerialDevice({held.path(), ""});
    // The numbers are Linux's: 2 is ENOENT and 25 is ENOTTY. /dev/null opens but is no terminal,
    // so it fails one step later, when its settings are read.
    const Case cases[] = {
        {"/dev/no-such-tqx500-port", "无法打开 TQX500 串口（系统错误 2" + kTail, true},
        {"no-such-tqx500-port", "无法打开 TQX500 串口（系统错误 2" + kTail, true},
        {"/dev/null", "无法读取串口配置（系统错误 25" + kTail, false},
        // Busy: its number depends on who holds it (see above).
        {held.path(), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // An empty text means that only the kind of failure is checked.
        if (!c.text.empty()) {
            EXPECT_EQ(failureText<std::runtime_error>([&] { openSerialDevice({c.port, ""}); }), c.text);
        }
        bool gone = false;
        try {
            openSerialDevice({c.port, ""});
        } catch (const PortGone&) {
            gone = true;
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(gone, c.gone);
    }
}

TEST(SerialTransport, PortNamesOpenUnderDevAndPathsAsGiven)
{
    EXPECT_EQ(serialDevicePath("ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(serialDevicePath("/dev/pts/7"), "/dev/pts/7");
}

TEST(BytesToHex, WritesTwoLowerCaseDigitsPerByte)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x00, 0xAB, 0x10}, "00ab10"},
        {{0xFF, 0x01, 0x9C}, "ff019c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesToHex(c.bytes), c.text);
}

TEST(SerialDiscovery, KeepsOnlyTqx500PortsOnceEachInSystemOrder)
{
    struct Case {
        const char* name;
        std::vector<SerialPortRecord> ports;
        std::vector<SerialEndpoint> endpoints;
    };
    const std::uint16_t vid = kTqx500VendorId;
    const std::uint16_t pid = kTqx500ProductId;
    // Vendor and product must both match, and a missing one counts as no match. Duplicates are
    // judged by port name, not serial number: ttyACM0 and ttyACM1 both carry "A" and both stay.
    // The input order is kept unsorted, so ttyACM3 comes before ttyACM0.
    const Case cases[] = {
        {"nothing attached", {}, {}},
        {"one device", {{"ttyACM0", vid, pid, "TQX500-AB_2D12-"}}, {{"ttyACM0", "TQX500-AB_2D12-"}}},
        {"other vendor, other product, no USB identity",
         {{"ttyUSB0", 0x0403, pid, "A1"},
          {"ttyACM1", vid, 0x5740, "B2"},
          {"ttyS0", std::nullopt, std::nullopt, ""},
          {"ttyACM2", vid, std::nullopt, "C3"}},
         {}},
        {"empty serial kept, case kept",
         {{"ttyACM3", vid, pid, ""}, {"ttyACM0", vid, pid, "tqx500-abc"}},
         {{"ttyACM3", ""}, {"ttyACM0", "tqx500-abc"}}},
        {"a port listed twice is taken once",
         {{"ttyACM0", vid, pid, "A"}, {"ttyACM0", vid, pid, "A"}, {"ttyACM1", vid, pid, "A"}},
         {{"ttyACM0", "A"}, {"ttyACM1", "A"}}},
        {"names that leave /dev are refused",
         {{"", vid, pid, "A"}, {"../sda", vid, pid, "B"}, {"..", vid, pid, "C"}, {"ttyACM9", vid, pid, "D"}},
         {{"ttyACM9", "D"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectTqx500Endpoints(c.ports), c.endpoints);
    }
}

// What is found depends on the machine, so the result is not compared.
TEST(SerialDiscovery, ScanWithoutDevicesIsNotAnError) { EXPECT_NO_THROW(discoverSerialDevices()); }

} // namespace
} // namespace mirast::tqx500
