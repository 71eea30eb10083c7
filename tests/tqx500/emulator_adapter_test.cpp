/*
 * Runs the emulator behind two transports, one in-process with a stepping clock and one through a
 * pseudo-terminal opened by the driver's own serial code. Both tests send commands, cut the
 * replies with a FrameDecoder and decode them. Each then hangs the device up and expects the
 * serial error text.
 */
#include "support/failure_text.h"
#include "support/tqx500_emulator_pty.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/frame_decoder.h"
#include "tqx500/serial_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

using testing::failureText;
using testing::Tqx500Emulator;
using testing::Tqx500EmulatorPty;
using testing::Tqx500EmulatorTransport;

// The common tail of the read and write failure texts; each test puts its own beginning in front.
const std::string kLineLost = "（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）";

// Reads until `count` frames were cut; a bounded number of reads.
std::vector<Frame> readFrames(Transport& transport, FrameDecoder& decoder, std::size_t count)
{
    // May return fewer frames than asked when the attempts run out, or more when the last read
    // completes several, so callers check the size.
    std::vector<Frame> frames;
    for (int attempt = 0; attempt < 2000 && frames.size() < count; ++attempt) {
        for (Frame& frame : decoder.feed(transport.read()))
            frames.push_back(std::move(frame));
    }
    return frames;
}

TEST(Tqx500EmulatorTransport, MovesTheDeviceOnByTheClockAtEveryRead)
{
    const auto device = std::make_shared<Tqx500Emulator>();
    // Each read moves the device on by 10 ms.
    Tqx500EmulatorTransport transport(device, Tqx500EmulatorTransport::steppingClock(10.0));
    FrameDecoder decoder;

    transport.write(command(240, 1, 0, 0, 0));
    const std::vector<Frame> identity = decoder.feed(transport.read());
    ASSERT_EQ(identity.size(), 1U);
    EXPECT_EQ(decodeVersion(identity[0]).model, "TQX500");

    transport.write(command(1, 2, 0, 0, 0));
    std::vector<Frame> frames;
    // Ten reads make 100 ms, which is 480 samples at 4800 Hz. In 32 frames that is 15 samples
    // each, numbered 0 to 31.
    for (int i = 0; i < 10; ++i) {
        for (Frame& frame : decoder.feed(transport.read()))
            frames.push_back(std::move(frame));
    }
    ASSERT_EQ(frames.size(), 1U + 32U); // the acknowledgement, then 480 samples at 4800 Hz
    EXPECT_EQ(frames[0][0], kFrameAck);
    EXPECT_EQ(decodeSamples(frames.back()).sequence, 31);

    device->hangUp();
    EXPECT_EQ(failureText<std::runtime_error>([&] { transport.read(); }), "TQX500 串口读取失败" + kLineLost);
    EXPECT_EQ(failureText<std::runtime_error>([&] { transport.write(command(6, 3, 0, 0, 0)); }),
              "TQX500 串口写入失败" + kLineLost);
}

TEST(Tqx500EmulatorPty, AnswersThroughTheSerialTransport)
{
    const auto device = std::make_shared<Tqx500Emulator>();
    Tqx500EmulatorPty line(device);
    const auto transport = openSerialDevice({line.path(), ""});
    FrameDecoder decoder;

    transport->write(command(240, 1, 0, 0, 0));
    const std::vector<Frame> identity = readFrames(*transport, decoder, 1);
    ASSERT_EQ(identity.size(), 1U);
    EXPECT_EQ(decodeVersion(identity[0]).maker, "MIRAST");

    transport->write(command(6, 2, 0, 0, 0));
    const std::vector<Frame> status = readFrames(*transport, decoder, 1);
    ASSERT_EQ(status.size(), 1U);
    EXPECT_TRUE(decodeStatus(status[0]).adcReady);

    line.device().hangUp();
    std::string failure = "no failure";
    // The loss need not show on the first read after the hang-up, so reading goes on until one
    // fails, within a fixed number of attempts.
    for (int attempt = 0; attempt < 2000 && failure == "no failure"; ++attempt)
        failure = failureText<std::runtime_error>([&] { transport->read(); });
    EXPECT_EQ(failure, "TQX500 串口读取失败" + kLineLost);
}

} // namespace
} // namespace mirast::tqx500
