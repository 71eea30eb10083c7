// The driver's frame cutter and decoders against the emulator's independently
// written frames: each side checks the other.

#include "support/tqx500_emulator.h"
#include "tqx500/frame_decoder.h"
#include "tqx500/portable_crc.h"
#include "tqx500/protocol.h"
#include "tqx500/sequence_tracker.h"
#include "tqx500/teds_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace mirast::tqx500 {
namespace {

using testing::Tqx500Emulator;
using testing::Tqx500EmulatorConfig;

// Joins an emulated device to a frame cutter so that a test reads like a question and its answer.
// The state lives as long as the object: seq numbers the commands, and the cutter keeps unfinished
// bytes between calls. The members are public because tests also move the device's time, load its
// TEDS image and pass seq to decoders that check it.
class Conversation {
public:
    explicit Conversation(Tqx500EmulatorConfig config = {}) : device(std::move(config)) {}

    std::vector<Frame> ask(std::uint8_t op, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0)
    {
        // Counting up first gives the first command number 1 and leaves seq at the number of the
        // command just answered. Callers rely on that when they hand line.seq to a decoder.
        ++seq;
        device.receive(command(op, seq, a, b, c));
        return collect();
    }
    Frame single(std::uint8_t op, std::uint32_t a = 0)
    {
        const std::vector<Frame> frames = ask(op, a);
        EXPECT_EQ(frames.size(), 1U);
        // The size check above only records a failure and does not return, so front() still has to
        // be kept away from an empty vector.
        return frames.empty() ? Frame{} : frames.front();
    }
    // Hands the device's output to the cutter in uneven pieces.
    std::vector<Frame> collect()
    {
        std::vector<Frame> frames;
        // The first piece is 1 byte, then 14, 27, 40 and so on up to 105, then 21, 34 and onwards.
        // No piece asked for is larger than 109 bytes, so cuts fall at changing places inside
        // frames. The loop ends only when the device has nothing left to give.
        for (std::size_t piece = 1; device.pendingOutput() > 0; piece = piece % 97 + 13) {
            for (Frame& frame : decoder.feed(device.takeOutput(piece)))
                frames.push_back(std::move(frame));
        }
        // A leftover byte would mean that the two sides disagree about the length of a frame.
        EXPECT_EQ(decoder.pendingSize(), 0U);
        return frames;
    }

    Tqx500Emulator device;
    FrameDecoder decoder;
    std::uint16_t seq = 0;
};

TEST(EmulatorConversation, HandshakeFramesDecode)
{
    Tqx500EmulatorConfig config;
    config.version.deviceSerial = "A1";
    // The first value is the current type and the second a bit mask: 0x0109 has bits 0, 3 and 8
    // set, which gives the three supported types expected below.
    config.measurementTypes = {3, 0x0109};
    config.sensor = {true, 4, 1, 4242, 2000000, 500000};
    Conversation line(config);

    const Version version = decodeVersion(line.single(240));
    EXPECT_EQ(version.number(), 0x001113U);
    EXPECT_EQ(version.model, "TQX500");
    EXPECT_EQ(version.maker, "MIRAST");
    EXPECT_EQ(version.deviceSerial, "A1");
    EXPECT_EQ(version.measurementProtocol, 1);

    // The reply is kept in a variable before line.seq is read. With the call nested in the
    // argument list, the order of evaluation would be open and the decoder could get the number of
    // the previous command.
    const Frame types = line.single(53);
    const MeasurementCapabilities capabilities = decodeMeasurementTypes(types, line.seq, 0);
    EXPECT_EQ(capabilities.current, MeasurementType::bridge);
    EXPECT_EQ(capabilities.supported,
              (std::vector<MeasurementType>{MeasurementType::voltage, MeasurementType::bridge, MeasurementType::ttl}));

    const DeviceStatus status = decodeStatus(line.single(6));
    EXPECT_TRUE(status.adcReady);
    EXPECT_FALSE(status.acquiring);
    EXPECT_EQ(status.gain, 32);
    EXPECT_EQ(status.rateMilliHz, 4800000U);

    const SensorDescriptor sensor = decodeSensor(line.single(21));
    EXPECT_TRUE(sensor.configured);
    EXPECT_EQ(sensor.unitCode, 4);
    EXPECT_EQ(sensor.direction, 1);
    EXPECT_EQ(sensor.serial, 4242U);
    EXPECT_EQ(sensor.sensitivityMicro, 2000000);
    EXPECT_EQ(sensor.rangeMilli, 500000U);

    // Elements of a braced list are evaluated from left to right, so bank 0 is asked for before
    // bank 1.
    const std::array<ElectricalBank, 2> banks{decodeElectricalBank(line.single(44, 0)),
                                              decodeElectricalBank(line.single(44, 1))};
    EXPECT_NO_THROW(validateElectricalBanks(banks));
    // The two banks were fetched by commands with different numbers, so this sequence belongs to
    // the stored data and not to the request.
    EXPECT_EQ(banks[0].sequence, banks[1].sequence);
}

TEST(EmulatorConversation, SampleStreamDecodesWithoutLoss)
{
    Conversation line;
    ASSERT_EQ(line.ask(1).size(), 1U);
    // At the default rate of 4800 samples per second, as the status above reports it, 250 ms give
    // 1200 samples.
    line.device.advance(250.0);
    const std::vector<Frame> frames = line.collect();
    ASSERT_EQ(frames.size(), 80U); // 1200 samples, 15 per frame
    SequenceTracker tracker;
    std::uint32_t previousMs = 0;
    for (const Frame& frame : frames) {
        const SampleFrame samples = decodeSamples(frame);
        EXPECT_TRUE(samples.electrical);
        EXPECT_EQ(samples.count, 15);
        EXPECT_EQ(samples.bank, 1);
        // Zero means that no frame is missing since the last one. A repeated or reversed number
        // would throw and fail the test as well.
        EXPECT_EQ(tracker.observe(samples.sequence), 0U);
        EXPECT_GE(samples.deviceTimeMs, previousMs);
        previousMs = samples.deviceTimeMs;
        EXPECT_EQ(samples.electricalValues[3], samples.samples[3] * 29);
    }
}

TEST(EmulatorConversation, StoredTablesReadBack)
{
    Conversation line;
    // The 2 matches the number of points sent with command 12, and the 3 comes back as the mode.
    line.ask(11, 2, 3);
    // Arguments travel as unsigned 32-bit words: -4000 is sent as 4294963296, and the decoder has
    // to give back the negative value.
    line.ask(12, 0, static_cast<std::uint32_t>(-4000), static_cast<std::uint32_t>(-2500));
    line.ask(12, 1, 800000, 100000);
    line.ask(13);
    const DeviceCalibration calibration = decodeCalibration(line.single(38));
    EXPECT_EQ(calibration.state, 1);
    EXPECT_EQ(calibration.mode, 3);
    EXPECT_EQ(calibration.points, (std::vector<std::pair<double, double>>{{-4000, -2500}, {800000, 100000}}));
    EXPECT_NO_THROW(decodeCalibration(line.single(15)));

    std::vector<std::uint8_t> data(1000);
    // Because 31 is odd, the bytes run through all 256 values before they repeat, and 1000 bytes
    // make almost four rounds.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    EXPECT_EQ(testing::wire::crc32(data), portableCrc(data));
}

TEST(EmulatorConversation, TedsImageTravelsThroughReadoutAndPages)
{
    TedsBridgeWriteSpec spec;
    spec.manufacturerId = 14000;
    spec.serial = 77;
    spec.manufacturer = "MIRAST";
    spec.unitCode = 47;
    spec.minPhysical = -5.0;
    spec.maxPhysical = 5.0;
    spec.sensitivity = 2.0;
    spec.bridgeType = 2;
    const auto image = encodeTedsBridgeImage(spec);

    Conversation line;
    // No image has been loaded yet, so the device gives an error answer. The same command succeeds
    // after setTeds.
    EXPECT_EQ(decodeTeds(line.single(5)).error, 2);
    testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 77;
    header.romId = 0x2D;
    line.device.setTeds(header, std::vector<std::uint8_t>(image.begin(), image.end()));

    const TedsReadout readout = decodeTeds(line.single(5));
    EXPECT_EQ(readout.error, 0);
    EXPECT_EQ(readout.templateId, 33);
    EXPECT_EQ(readout.serial, 77U);
    EXPECT_EQ(tedsFamilyName(static_cast<std::uint8_t>(readout.romId)), "DS2431/DS28E07");
    // The readout carries only the first 64 bytes of a 128-byte image, which is why the rest of
    // the test fetches pages.
    ASSERT_EQ(readout.memory.size(), 64U);
    ASSERT_TRUE(readout.bridge);

    const Frame firstFrame = line.single(54, 0);
    const TedsPage first = decodeTedsPage(firstFrame, line.seq, 0);
    const Frame secondFrame = line.single(54, 1);
    const TedsPage second = decodeTedsPage(secondFrame, line.seq, 1);
    EXPECT_EQ(first.totalLength, 128);
    std::vector<std::uint8_t> memory = first.bytes;
    memory.insert(memory.end(), second.bytes.begin(), second.bytes.end());
    // This form of std::equal also compares the lengths, so the two pages together must be exactly
    // the image, with nothing missing or added.
    ASSERT_TRUE(std::equal(memory.begin(), memory.end(), image.begin(), image.end()));
    const auto bridge = decodeTedsBridgeTemplate(memory);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->unitCode, 47);
    EXPECT_EQ(bridge->manufacturer, "MIRAST");
    EXPECT_NEAR(bridge->maxPhysical, 5.0, 1e-6);
}

} // namespace
} // namespace mirast::tqx500
