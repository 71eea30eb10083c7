// The emulator is a fixture for the driver's tests; these tests read its
// frames byte by byte, without the driver's decoders.

#include "support/tqx500_emulator.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace mirast::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes as a little-endian number: 01 02 00 00 gives 513. The top byte is widened to
// unsigned before its shift, because a byte promoted to int would push a value of 128 or more into
// the sign bit. There is no bounds check, so callers assert the frame size first.
std::uint32_t u32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3])
                                                                                      << 24;
}
std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// Builds the 16-byte command packet: operation at 0, sequence number at 2, and three 32-bit
// arguments at 4, 8 and 12, the multi-byte fields low byte first. Byte 1 stays zero.
Bytes command(std::uint8_t op, std::uint16_t seq, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
{
    Bytes bytes(16, 0);
    bytes[0] = op;
    bytes[2] = static_cast<std::uint8_t>(seq);
    bytes[3] = static_cast<std::uint8_t>(seq >> 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(a >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
        bytes[12 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    }
    return bytes;
}

// Takes whatever output is pending after the command, so sample frames still queued would come
// back in front of the answer. Tests that mix streaming and commands have to empty the output
// first.
Bytes ask(Tqx500Emulator& device, std::uint8_t op, std::uint16_t seq, std::uint32_t a = 0, std::uint32_t b = 0,
          std::uint32_t c = 0)
{
    device.receive(command(op, seq, a, b, c));
    return device.takeOutput();
}

Bytes part(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Cuts a fixed-width field at its first NUL. A field filled to its full width has none; find then
// returns npos and substr keeps the whole width.
std::string text(const Bytes& bytes, std::size_t from, std::size_t width)
{
    std::string s(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(from + width));
    return s.substr(0, s.find('\0'));
}

// The complete 8-byte answer without data. The tests use type 0x81 for an acknowledgement, with
// error 0 on success, and 0x85 for a rejection. Comparing whole answers also checks that the
// sequence number is echoed and the spare bytes are zero.
Bytes answerBytes(std::uint8_t type, std::uint8_t op, std::uint8_t error, std::uint16_t seq)
{
    return {type, op, error, 0, static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 8), 0, 0};
}

// Sample frames are 140 bytes each; cuts a stream of them.
std::vector<Bytes> sampleFrames(const Bytes& stream)
{
    std::vector<Bytes> frames;
    // Adding to the offset rather than subtracting from the size keeps the unsigned arithmetic
    // from wrapping on a stream shorter than 140 bytes. A partial tail is left out here and
    // reported by the expectation after the loop, which does not stop the test.
    for (std::size_t at = 0; at + 140 <= stream.size(); at += 140)
        frames.push_back(part(stream, at, 140));
    EXPECT_EQ(stream.size() % 140, 0U);
    return frames;
}

Tqx500EmulatorConfig firmware(std::uint8_t major, std::uint8_t minor, std::uint8_t patch)
{
    Tqx500EmulatorConfig config;
    config.version.major = major;
    config.version.minor = minor;
    config.version.patch = patch;
    // Derived from minor and patch alone: 0.17.16 gives 1, while 0.17.10 and 0.12.4 give 0. The
    // stream tests rely on this to choose between 0x82 frames and the electrical 0x8D frames.
    config.version.measurementProtocol = minor >= 17 && patch >= 16 ? 1 : 0;
    return config;
}

TEST(Tqx500Emulator, ChecksumIsTheStandardCrc32)
{
    const std::string check = "123456789";
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The other tests
    // compare frame checksums with wire::crc32 itself, so this is the one place where the function
    // is held against an outside value.
    EXPECT_EQ(wire::crc32(Bytes(check.begin(), check.end())), 0xCBF43926U);
    EXPECT_EQ(wire::crc32({}), 0U);
}

TEST(Tqx500Emulator, AnswersIdentityForEveryFirmware)
{
    struct Case {
        std::uint8_t major, minor, patch;
        std::uint8_t protocol;
    };
    const Case cases[] = {{0, 12, 4, 0}, {0, 17, 16, 1}, {1, 0, 99, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minor) + "." + std::to_string(c.patch));
        Tqx500EmulatorConfig config = firmware(c.major, c.minor, c.patch);
        // Set explicitly because the helper looks at the minor number and would give 0 for 1.0.99,
        // where this case wants 1.
        config.version.measurementProtocol = c.protocol;
        config.version.deviceSerial = "SN-0042";
        Tqx500Emulator device(config);
        const Bytes frame = ask(device, 240, 1);
        ASSERT_EQ(frame.size(), 96U);
        EXPECT_EQ(frame[0], 0x86);
        EXPECT_EQ(part(frame, 1, 3), (Bytes{c.major, c.minor, c.patch}));
        EXPECT_EQ(frame[37], c.protocol);
        EXPECT_EQ(text(frame, 40, 16), "TQX500");
        EXPECT_EQ(text(frame, 56, 16), "MIRAST");
        EXPECT_EQ(text(frame, 72, 24), "SN-0042");
    }
}

TEST(Tqx500Emulator, ExecutesACommandOnlyWhenAllSixteenBytesArrived)
{
    Tqx500Emulator device;
    const Bytes packet = command(7, 0x1234, 1);
    // Sends the first 15 bytes one at a time; the condition leaves the last byte for the separate
    // call below, which must trigger the answer.
    for (std::size_t i = 0; i + 1 < packet.size(); ++i) {
        device.receive(part(packet, i, 1));
        EXPECT_EQ(device.pendingOutput(), 0U);
    }
    device.receive(part(packet, 15, 1));
    EXPECT_EQ(device.takeOutput(), answerBytes(0x81, 7, 0, 0x1234));

    const Bytes status = ask(device, 6, 2);
    ASSERT_EQ(status.size(), 32U);
    EXPECT_EQ(status[0], 0x83);
    EXPECT_EQ(status[2], 0); // not acquiring
    EXPECT_EQ(status[3], 1); // ADC ready
    EXPECT_EQ(status[7], 1); // excitation on
    EXPECT_EQ(u16(status, 9), 32);
    EXPECT_EQ(status[11], 1);
    EXPECT_EQ(u32(status, 12), 4800000U);
}

TEST(Tqx500Emulator, AnswersAsScripted)
{
    // Scripted answers queue up per operation and are used one per command, in the order given.
    // The sixth status request finds the queue empty and gets the plain 32-byte status again.
    Tqx500Emulator device;
    device.script(6, Tqx500Answer::reject, 9);
    device.script(6, Tqx500Answer::errorAck, 4);
    device.script(6, Tqx500Answer::silent);
    device.script(6, Tqx500Answer::dataThenAck);
    device.script(6, Tqx500Answer::ackThenData);

    EXPECT_EQ(ask(device, 6, 10), answerBytes(0x85, 6, 9, 10));
    EXPECT_EQ(ask(device, 6, 11), answerBytes(0x81, 6, 4, 11));
    EXPECT_TRUE(ask(device, 6, 12).empty());
    const Bytes dataFirst = ask(device, 6, 13);
    // 32 bytes of status plus the 8-byte acknowledgement. Both orders give 40 bytes, so only the
    // position of the parts tells them apart.
    ASSERT_EQ(dataFirst.size(), 40U);
    EXPECT_EQ(dataFirst[0], 0x83);
    EXPECT_EQ(part(dataFirst, 32, 8), answerBytes(0x81, 6, 0, 13));
    const Bytes ackFirst = ask(device, 6, 14);
    ASSERT_EQ(ackFirst.size(), 40U);
    EXPECT_EQ(part(ackFirst, 0, 8), answerBytes(0x81, 6, 0, 14));
    EXPECT_EQ(ackFirst[8], 0x83);
    EXPECT_EQ(ask(device, 6, 15).size(), 32U);

    device.setAnswering(false);
    EXPECT_TRUE(ask(device, 6, 16).empty());
    // Sequence numbers 10 to 16 make seven commands. Those that got no answer count too, so a
    // driver test can see retries that the device left unanswered.
    EXPECT_EQ(device.commandCount(6), 7U);
}

TEST(Tqx500Emulator, RefusesOperationsItsFirmwareLacks)
{
    struct Case {
        Tqx500EmulatorConfig config;
        std::uint8_t op;
        bool accepted;
    };
    // The cases pair the last patch that refuses an operation with the first that accepts it, for
    // example patch 16 and 17 for operation 54. Operation 99 is refused even on patch 19. A change
    // of a threshold in the emulator has to move both cases of its pair.
    const Case cases[] = {
        {firmware(0, 17, 16), 54, false}, {firmware(0, 17, 17), 54, true},  {firmware(0, 17, 10), 47, false},
        {firmware(0, 17, 11), 47, true},  {firmware(0, 17, 12), 51, false}, {firmware(0, 17, 13), 51, true},
        {firmware(0, 17, 7), 38, false},  {firmware(0, 17, 8), 38, true},   {firmware(0, 17, 19), 99, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.config.version.patch) + " op " + std::to_string(c.op));
        Tqx500Emulator device(c.config);
        const Bytes answer = ask(device, c.op, 3, 1);
        ASSERT_FALSE(answer.empty());
        // Accepted means here only that the first byte is not the rejection type 0x85; the content
        // of the answer is left to other tests.
        EXPECT_EQ(answer[0] == 0x85, !c.accepted);
    }
}

TEST(Tqx500Emulator, ElectricalBanksCarryTheirCrc)
{
    Tqx500Emulator device;
    for (std::uint32_t number = 0; number < 2; ++number) {
        SCOPED_TRACE(number);
        const Bytes bank = ask(device, 44, 1, number);
        ASSERT_EQ(bank.size(), 116U);
        EXPECT_EQ(bank[0], 0x8E);
        EXPECT_EQ(bank[1], number);
        EXPECT_EQ(bank[2], 1);
        EXPECT_EQ(bank[3], 5);
        // The same 7 stands at offset 136 of the electrical sample frames, which ties samples to a
        // bank state. A commit with operation 43 raises it to 8.
        EXPECT_EQ(u32(bank, 4), 7U);
        EXPECT_EQ(bank[18], number == 0 ? 1 : 0);
        // The last four bytes hold the CRC of the 112 before them, so the checksum never covers
        // itself.
        EXPECT_EQ(u32(bank, 112), wire::crc32(part(bank, 0, 112)));
    }
}

TEST(Tqx500Emulator, StreamsElectricalFramesOnTheDeviceClock)
{
    Tqx500Emulator device;
    ask(device, 1, 1);
    device.advance(100.0);
    const std::vector<Bytes> frames = sampleFrames(device.takeOutput());
    ASSERT_EQ(frames.size(), 32U); // 480 samples at 4800 Hz, 15 per frame
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& f = frames[i];
        EXPECT_EQ(f[0], 0x8D);
        // The sample count sits above bit 0, which marks an invalid frame. A valid frame of 15
        // samples therefore carries 30.
        EXPECT_EQ(f[1], 15 << 1);
        EXPECT_EQ(u16(f, 2), i);
        // A frame is stamped with the device time of its first sample, from a clock starting at
        // 1000 ms. Fifteen samples last 3.125 ms and the division truncates, so frame 3 expects
        // 1009, not 1009.375. Multiplying before dividing keeps the rounding from adding up.
        EXPECT_EQ(u32(f, 4), 1000U + static_cast<std::uint32_t>(i * 15 * 1000 / 4800));
        // Fifteen set bits, one for each sample in the frame.
        EXPECT_EQ(u16(f, 132), 0x7FFF);
        EXPECT_EQ(f[134], 1);
        EXPECT_EQ(f[135], 1);
        EXPECT_EQ(u32(f, 136), 7U);
        const auto code = static_cast<std::int32_t>(u32(f, 12));
        // The second block of values starts at 72, after fifteen 4-byte codes from offset 12. Its
        // first value is 29 times the first code in this configuration.
        EXPECT_EQ(static_cast<std::int32_t>(u32(f, 72)), code * 29);
    }
    EXPECT_EQ(device.samplesSent(), 480U);
}

TEST(Tqx500Emulator, SlowRatesSendOneSamplePerFrameAndFollowTheDrift)
{
    Tqx500EmulatorConfig config = firmware(0, 17, 10);
    // The device clock runs one percent fast: 1000 ms of host time are 1010 ms on the device.
    // Sample times follow the device clock, so the stamps still step by exactly 100 ms.
    config.clockRatio = 1.01;
    config.status.rateMilliHz = 10000;
    Tqx500Emulator device(config);
    ask(device, 1, 1);
    device.advance(1000.0);
    const std::vector<Bytes> frames = sampleFrames(device.takeOutput());
    ASSERT_EQ(frames.size(), 11U); // samples at device 0 to 1000 ms of 1010
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][0], 0x82);
        EXPECT_EQ(frames[i][1], 1 << 1);
        EXPECT_EQ(u32(frames[i], 4), 1000U + 100U * i);
    }
}

TEST(Tqx500Emulator, OldFirmwareSendsFullFramesWithCountZero)
{
    Tqx500Emulator device(firmware(0, 12, 4));
    ask(device, 1, 1);
    device.advance(20.0);
    const std::vector<Bytes> frames = sampleFrames(device.takeOutput());
    // The samples at 0 and at 20 ms both count, hence 97 rather than 96. Three full frames take 96
    // and the last sample waits for a frame to fill.
    ASSERT_EQ(frames.size(), 3U); // 97 samples, 32 per frame
    EXPECT_EQ(frames[0][0], 0x82);
    EXPECT_EQ(frames[0][1], 0);
}

TEST(Tqx500Emulator, InjectsStreamFaults)
{
    Tqx500EmulatorConfig config = firmware(0, 17, 10);
    config.status.rateMilliHz = 10000;
    Tqx500Emulator device(config);
    ask(device, 1, 1);
    // Lets the sample at time 0 out as frame 0 before the drop is armed; otherwise it would be one
    // of the two lost frames.
    device.advance(0.0);
    device.dropNextFrames(2);
    // Samples fall due at 100, 200 and 300 ms. The first two are dropped but still use up sequence
    // numbers 1 and 2, so the third arrives as 3.
    device.advance(300.0);
    // These three faults all hit the one frame due at 400 ms: its sequence goes from 4 back to 3,
    // its invalid bit is set, and its stamp is 1250, earlier than the 1300 of the frame before.
    device.shiftNextSequence(-1);
    device.markNextFramesInvalid(1);
    device.shiftDeviceClock(-150);
    device.advance(100.0);
    std::vector<Bytes> frames = sampleFrames(device.takeOutput());
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(u16(frames[0], 2), 0);
    EXPECT_EQ(u16(frames[1], 2), 3); // two frames lost
    EXPECT_EQ(u16(frames[2], 2), 3); // repeated
    EXPECT_EQ(u32(frames[2], 4), 1000U + 400 - 150);
    EXPECT_EQ(frames[2][1] & 1, 1);

    device.setStreaming(false);
    device.advance(500.0);
    EXPECT_EQ(device.pendingOutput(), 0U);
    device.injectUnknownFrame();
    EXPECT_EQ(device.takeOutput(), (Bytes{0x42, 0, 0, 0, 0, 0, 0, 0}));

    device.hangUp();
    EXPECT_TRUE(device.hungUp());
    device.receive(command(6, 9));
    EXPECT_EQ(device.pendingOutput(), 0U);
}

// A device whose output stalls and resumes: nothing tells the host of the
// samples in between but the clock of the next frame.
TEST(Tqx500Emulator, PausedOutputResumesWithTheNextSequenceAndItsClockAhead)
{
    Tqx500EmulatorConfig config = firmware(0, 17, 10);
    config.status.rateMilliHz = 10000;
    Tqx500Emulator device(config);
    ask(device, 1, 1);
    device.advance(0.0);
    ASSERT_EQ(sampleFrames(device.takeOutput()).size(), 1U);
    device.setOutputPaused(true);
    device.advance(300.0);
    EXPECT_EQ(device.pendingOutput(), 0U);
    device.setOutputPaused(false);
    device.advance(100.0);
    const std::vector<Bytes> frames = sampleFrames(device.takeOutput());
    ASSERT_EQ(frames.size(), 1U);
    // Unlike dropped frames, samples that fall due during a pause use no sequence number and are
    // not counted as sent. The host sees 0 followed by 1, and only the stamp of 1400 shows the
    // gap.
    EXPECT_EQ(u16(frames[0], 2), 1);
    EXPECT_EQ(u32(frames[0], 4), 1000U + 400U);
    EXPECT_EQ(device.samplesSent(), 2U);
}

TEST(Tqx500Emulator, ServesAndWritesTedsMemory)
{
    Tqx500Emulator device;
    EXPECT_EQ(ask(device, 5, 1), (Bytes{0x84, 2, 0, 0}));

    Bytes memory(128);
    // Every byte equals its own index, so data read from the wrong page or offset cannot match.
    std::iota(memory.begin(), memory.end(), 0);
    wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 0x123456;
    header.text = "bridge";
    header.romId = 0x1122334455667723ULL;
    device.setTeds(header, memory);
    const Bytes readout = ask(device, 5, 2);
    // A 44-byte header followed by the first 64 bytes of memory. The remaining 64 are fetched as
    // page 1 with operation 54.
    ASSERT_EQ(readout.size(), 44U + 64U);
    EXPECT_EQ(readout[1], 0);
    EXPECT_EQ(u16(readout, 4), 14000);
    EXPECT_EQ(part(readout, 11, 3), (Bytes{0x56, 0x34, 0x12}));
    EXPECT_EQ(text(readout, 14, 20), "bridge");
    EXPECT_EQ(u32(readout, 34), 0x55667723U);
    EXPECT_EQ(u16(readout, 42), 64);
    EXPECT_EQ(part(readout, 44, 64), part(memory, 0, 64));

    const Bytes page = ask(device, 54, 0xBEEF, 1);
    ASSERT_EQ(page.size(), 76U);
    EXPECT_EQ(page[0], 0x91);
    EXPECT_EQ(u16(page, 2), 0xBEEF);
    EXPECT_EQ(page[4], 1);
    EXPECT_EQ(page[5], 64);
    EXPECT_EQ(u16(page, 6), 128);
    EXPECT_EQ(part(page, 12, 64), part(memory, 64, 64));

    Bytes image(64, 0xA5);
    image[3] = 0x17;
    // Operation 55 carries eight bytes per command at the given offset, so 64 bytes take eight
    // commands.
    for (std::uint32_t offset = 0; offset < 64; offset += 8)
        EXPECT_EQ(ask(device, 55, 10, offset, u32(image, offset), u32(image, offset + 4)),
                  answerBytes(0x81, 55, 0, 10));
    // A checksum with one bit flipped must be refused with error 6. The test then sends the whole
    // image again before committing with the right checksum, after which the memory is the 64-byte
    // image instead of the former 128 bytes.
    EXPECT_EQ(ask(device, 56, 11, 64, wire::crc32(image) ^ 1U), answerBytes(0x81, 56, 6, 11));
    for (std::uint32_t offset = 0; offset < 64; offset += 8)
        ask(device, 55, 12, offset, u32(image, offset), u32(image, offset + 4));
    EXPECT_EQ(ask(device, 56, 13, 64, wire::crc32(image)), answerBytes(0x81, 56, 0, 13));
    EXPECT_EQ(device.tedsMemory(), image);
}

TEST(Tqx500Emulator, KeepsAPortableImageWrittenInChunks)
{
    Tqx500Emulator device;
    const Bytes empty = ask(device, 51, 1, 0);
    ASSERT_EQ(empty.size(), 116U);
    EXPECT_EQ(empty[2], 0);
    EXPECT_EQ(u32(empty, 112), wire::crc32(part(empty, 0, 112)));

    // 288 bytes are written as 36 pieces of eight and read back as three chunks of 96. The
    // multiples of 7 wrap at 256, which makes the chunks start with 0, 160 and 64, so swapped
    // chunks would show.
    Bytes image(288);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    ask(device, 48, 2, 1, wire::crc32(image));
    for (std::uint32_t i = 0; i < 36; ++i)
        ask(device, 49, 3, i, u32(image, 8 * i), u32(image, 8 * i + 4));
    EXPECT_EQ(ask(device, 50, 4), answerBytes(0x81, 50, 0, 4));
    for (std::uint32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const Bytes chunk = ask(device, 51, 5, index);
        ASSERT_EQ(chunk.size(), 116U);
        EXPECT_EQ(chunk[1], index);
        EXPECT_EQ(chunk[2], 1);
        EXPECT_EQ(chunk[3], 2);
        EXPECT_NE(u32(chunk, 4), 0U);
        EXPECT_EQ(part(chunk, 8, 96), part(image, 96 * index, 96));
        EXPECT_EQ(u32(chunk, 104), wire::crc32(image));
        EXPECT_EQ(u32(chunk, 108), 0U);
        EXPECT_EQ(u32(chunk, 112), wire::crc32(part(chunk, 0, 112)));
    }
}

TEST(Tqx500Emulator, StoresSettingsAndTablesItIsSent)
{
    Tqx500Emulator device;
    // Operation 3 sets the rate in millihertz. 1234 is refused with error 2; 50000 is taken and
    // turns up again in the calibration read below.
    EXPECT_EQ(ask(device, 3, 1, 1234), answerBytes(0x81, 3, 2, 1));
    EXPECT_EQ(ask(device, 3, 2, 50000), answerBytes(0x81, 3, 0, 2));
    // The third argument packs three one-byte settings: 4 in the low byte, then 1 and 1. They come
    // back as bytes 1 to 3 of the sensor frame in a different order.
    ask(device, 20, 3, 777, 2500000, 4 + 256 + 65536);
    ask(device, 24, 4, 500000);
    const Bytes sensor = ask(device, 21, 5);
    ASSERT_EQ(sensor.size(), 16U);
    EXPECT_EQ(part(sensor, 0, 4), (Bytes{0x89, 1, 4, 1}));
    EXPECT_EQ(u32(sensor, 4), 777U);
    EXPECT_EQ(u32(sensor, 8), 2500000U);
    // 500000 is 0x07A120, checked as three bytes low byte first.
    EXPECT_EQ(part(sensor, 12, 3), (Bytes{0x20, 0xA1, 0x07}));

    ask(device, 11, 6, 2, 1);
    // Negative values travel as two's complement in the unsigned arguments, and the checks cast
    // them back. Points take eight bytes from offset 16, so the second value of point 1 is at 16 +
    // 8 + 4 = 28.
    ask(device, 12, 7, 0, static_cast<std::uint32_t>(-5000), 0);
    ask(device, 12, 8, 1, 90000, static_cast<std::uint32_t>(-100000));
    ask(device, 13, 9);
    const Bytes calibration = ask(device, 38, 10);
    ASSERT_EQ(calibration.size(), 104U);
    EXPECT_EQ(part(calibration, 0, 4), (Bytes{0x8B, 1, 1, 2}));
    EXPECT_EQ(u32(calibration, 8), 50000U);
    EXPECT_EQ(static_cast<std::int32_t>(u32(calibration, 16)), -5000);
    EXPECT_EQ(static_cast<std::int32_t>(u32(calibration, 28)), -100000);

    const std::string serial = "TQX-SERIAL-0123";
    // The 15 characters need two commands, of 8 and 7 bytes, with the count in the low bits of the
    // first argument. The top bit is set on the first part only.
    ask(device, 31, 11, 8U | 0x80000000U, u32(Bytes(serial.begin(), serial.end()), 0),
        u32(Bytes(serial.begin(), serial.end()), 4));
    Bytes tail(serial.begin() + 8, serial.end());
    // Pads the seven remaining characters to eight, since u32 at offset 4 reads up to index 7. The
    // count of 7 keeps the padding out of the stored serial.
    tail.resize(8, 0);
    ask(device, 31, 12, 7, u32(tail, 0), u32(tail, 4));
    EXPECT_EQ(device.deviceSerial(), serial);
}

TEST(Tqx500Emulator, HoldsCommitsPendingForTheirLatency)
{
    Tqx500Emulator device;
    device.setCommitLatency(100.0);
    ask(device, 40, 1, 1);
    for (std::uint32_t number = 0; number < 2; ++number) {
        // The first argument holds the bank number in its low byte and 2 above it, matching the
        // two points written next. Points are addressed as 0x100 times the bank plus an index, so
        // 0x101 is the second point of bank 1.
        ask(device, 41, 2, 2U << 8 | number, number == 0 ? 10000U : 4800000U, 1);
        ask(device, 42, 3, 0x100 * number, static_cast<std::uint32_t>(-256), 0);
        ask(device, 42, 4, 0x100 * number + 1, 256, 1000);
    }
    EXPECT_EQ(ask(device, 43, 5), answerBytes(0x81, 43, 0, 5));
    Bytes image(288, 0x5A);
    ask(device, 48, 6, 1, wire::crc32(image));
    for (std::uint32_t i = 0; i < 36; ++i)
        ask(device, 49, 7, i, u32(image, 8 * i), u32(image, 8 * i + 4));
    EXPECT_EQ(ask(device, 50, 8), answerBytes(0x81, 50, 0, 8));

    struct Case {
        double advanceMs;
        std::uint8_t state;
    };
    // The advances add up: 0, 99 and 100 ms after the commits. No time passes between the two
    // commits, so bank and portable image become final (state 2) at the same step. The bank's
    // number is already 8 while the state is still 1.
    for (const Case& c : {Case{0.0, 1}, Case{99.0, 1}, Case{1.0, 2}}) {
        SCOPED_TRACE(c.advanceMs);
        device.advance(c.advanceMs);
        const Bytes bank = ask(device, 44, 9, 1);
        EXPECT_EQ(bank[19], c.state);
        EXPECT_EQ(u32(bank, 4), 8U);
        EXPECT_EQ(ask(device, 51, 10, 0)[3], c.state);
    }
}

TEST(Tqx500Emulator, AcknowledgesAnIgnoredWriteWithoutActing)
{
    Tqx500Emulator device;
    device.script(3, Tqx500Answer::ignored);
    // The acknowledgement looks like success, so only reading the rate back reveals the lost
    // write. The script entry is used up by it, and the same command then takes effect.
    EXPECT_EQ(ask(device, 3, 1, 100000), answerBytes(0x81, 3, 0, 1));
    EXPECT_EQ(device.status().rateMilliHz, 4800000U);
    EXPECT_EQ(ask(device, 3, 2, 100000), answerBytes(0x81, 3, 0, 2));
    EXPECT_EQ(device.status().rateMilliHz, 100000U);
}

} // namespace
} // namespace mirast::testing
