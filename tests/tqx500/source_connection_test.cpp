/*
 * Connects a Source to a scripted device and checks the handshake: the commands sent and their
 * order, the channel descriptions built from the replies, and the text reported when a reply is
 * refused. Tests that vary the device do so before connect, because that is when its version,
 * status, sensor data and calibration tables are read. The script keeps the commands it received,
 * so a test can also tell how far the handshake got. The closing tests destroy the source and
 * check what that sends to the device, including one whose line is already lost.
 */
#include "tqx500/source.h"

#include "device_frames.h"

#include "support/failure_text.h"
#include "support/portable_calibration_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

using testing::Bytes;
using testing::failureText;
using testing::ScriptedCommand;
using testing::ScriptedDevice;
namespace frames = testing::frames;

TEST(SourceConnection, HandshakeDescribesTheBridgeChannelAndItsCompanion)
{
    ScriptedDevice device;
    device.version.deviceSerial = "A1";
    // The sensor record holds scaled integers: 2000000 is expected back as 2.0 mV/V and 50000 as a
    // range of 50.0, so they count millionths and thousandths. The 4 is the unit code that comes
    // out as "N", and 123456 becomes the sensor's serial text.
    device.sensor = {true, 4, 1, 123456, 2000000, 50000};
    const auto source = device.connect({"COM7", "TQX500-ABC"});

    // The version (240) comes first, because it decides which later requests the device
    // understands. Status is 6, the two 44s read one electrical bank each, and 51 asks for the
    // stored portable calibration. A single 51 is enough here because the first reply says that
    // nothing is stored.
    EXPECT_EQ(device.script->ops(), (std::vector<std::uint8_t>{240, 53, 6, 21, 44, 44, 51}));
    // Sequence numbers start at 1 and rise by one with each command, so a command added to the
    // handshake moves all those after it.
    for (std::size_t i = 0; i < device.script->commands().size(); ++i)
        EXPECT_EQ(device.script->commands()[i].seq, i + 1);

    const ChannelList channels = source->channels();
    ASSERT_EQ(channels.size(), 2u);
    const ChannelDescriptor& bridge = channels[0];
    EXPECT_EQ(bridge.deviceId, "tqx500/TQX500-ABC");
    EXPECT_EQ(bridge.id, "tqx500/TQX500-ABC/ch1");
    EXPECT_EQ(bridge.name, "AI1");
    EXPECT_EQ(bridge.deviceName, "TQX500 · COM7 · SN A1");
    // The group and clock ids hang from the device id, not from the channel id, so they do not
    // depend on the channel number.
    EXPECT_EQ(bridge.groupId, "tqx500/TQX500-ABC/adc");
    EXPECT_EQ(bridge.clockId, "tqx500/TQX500-ABC/clock");
    EXPECT_EQ(bridge.input, InputKind::bridge);
    // Rates are fractions, here millihertz over 1000: 4800000 / 1000 is 4800 Hz. The supported
    // list below runs from 2.5 Hz to 38400 Hz.
    EXPECT_EQ(bridge.rate, (SampleRate{4800000, 1000}));
    EXPECT_EQ(bridge.gain, 32);
    EXPECT_TRUE(bridge.sixWire);
    EXPECT_EQ(bridge.supportedGains, (std::vector<std::uint16_t>{32}));
    ASSERT_EQ(bridge.supportedRates.size(), 15u);
    EXPECT_EQ(bridge.supportedRates.front(), (SampleRate{2500, 1000}));
    EXPECT_EQ(bridge.supportedRates.back(), (SampleRate{38400000, 1000}));
    EXPECT_EQ(bridge.bridgeExcitationVolts, 5.0);
    // The measurement types come with request 53. The older firmware, which is not sent that
    // request, leaves the capabilities empty.
    ASSERT_TRUE(bridge.capabilities.has_value());
    EXPECT_EQ(bridge.capabilities->current, MeasurementType::bridge);
    EXPECT_EQ(bridge.capabilities->supported,
              (std::vector<MeasurementType>{MeasurementType::voltage, MeasurementType::bridge, MeasurementType::ttl}));
    EXPECT_EQ(bridge.sensor.id, "unassigned");
    EXPECT_EQ(bridge.sensor.name, "手动配置传感器");
    EXPECT_EQ(bridge.sensor.serial, "123456");
    EXPECT_EQ(bridge.sensor.unit, "N");
    ASSERT_TRUE(bridge.sensor.bridgeSettings.has_value());
    EXPECT_EQ(bridge.sensor.bridgeSettings->unitCode, 4);
    EXPECT_DOUBLE_EQ(bridge.sensor.bridgeSettings->sensitivityMvPerV, 2.0);
    EXPECT_DOUBLE_EQ(bridge.sensor.bridgeSettings->range, 50.0);
    EXPECT_TRUE(bridge.sensor.bridgeSettings->valid);
    EXPECT_EQ(bridge.sensor.direction, 1);
    // This revision names the scale built on the device's electrical tables. Without them the
    // bridge falls back to a ratiometric scale on raw codes, which a later test checks.
    EXPECT_EQ(bridge.scale.revision, "nameplate-electrical-uv-v1");
    EXPECT_FALSE(bridge.simulated || bridge.calculated || bridge.deviceCalculated);

    // The second channel is the same input converted to voltage by the device's own tables. It
    // therefore has no capabilities to choose from and no bridge settings, and its sensor serial
    // is that of the device, not of the load sensor.
    const ChannelDescriptor& voltage = channels[1];
    EXPECT_EQ(voltage.id, "tqx500/TQX500-ABC/ch1/voltage");
    EXPECT_EQ(voltage.name, "固件校准电压");
    EXPECT_TRUE(voltage.calculated && voltage.deviceCalculated && voltage.deviceElectricalByChop);
    EXPECT_FALSE(voltage.capabilities.has_value());
    EXPECT_EQ(voltage.sensor.id, "firmware-electrical");
    EXPECT_EQ(voltage.sensor.name, "设备电气标定");
    EXPECT_EQ(voltage.sensor.serial, "A1");
    EXPECT_EQ(voltage.sensor.unit, "µV");
    EXPECT_FALSE(voltage.sensor.bridgeSettings.has_value());
    // The number after the slash is the sequence shared by both electrical banks, so rewriting the
    // tables changes the revision as well.
    EXPECT_EQ(voltage.scale.revision, "firmware-electrical-v1/7");
    // The channel's unit is µV, so a factor of 0.001 means its unscaled values count thousandths
    // of a microvolt: 100000 becomes 100 µV.
    EXPECT_DOUBLE_EQ(voltage.scale.factor, 0.001);
    EXPECT_TRUE(voltage.scale.valid);
    EXPECT_TRUE(voltage.electricalBanksComplete);
    ASSERT_TRUE(voltage.deviceElectrical.has_value());
    EXPECT_EQ(voltage.deviceElectrical->rateMsps, 4800000u);
    EXPECT_FALSE(voltage.deviceElectrical->chop);
    EXPECT_EQ(voltage.deviceElectrical->points,
              (std::vector<CalibrationPoint>{{-4000000, -100000}, {4000000, 100000}}));

    // What the firmware can do and what was found on the device are reported apart. Portable
    // calibration is supported here although none is stored, and pre-heat is supported but starts
    // switched off.
    EXPECT_TRUE(source->supportsTeds());
    EXPECT_FALSE(source->tedsPresent());
    EXPECT_TRUE(source->supportsPortableCalibration());
    EXPECT_FALSE(source->portableCalibration().has_value());
    EXPECT_TRUE(source->supportsExcitationPreheat());
    EXPECT_FALSE(source->excitationPreheatEnabled());
}

TEST(SourceConnection, OlderFirmwareHasNoCompanionAndNoExtraRequests)
{
    ScriptedDevice device;
    device.version.minor = 12;
    device.version.patch = 3;
    // Measurement protocol 0 stands for firmware without the measurement type request. It is
    // accepted at this version, but refused at 0.17.16 in the failure table below.
    device.version.measurementProtocol = 0;
    const auto source = device.connect({"COM3", ""});
    // Requests 53, 44 and 51 must not go out to this firmware. With no bank tables read there is
    // nothing to convert by, so the companion channel is absent too.
    EXPECT_EQ(device.script->ops(), (std::vector<std::uint8_t>{240, 6, 21}));
    const ChannelList channels = source->channels();
    ASSERT_EQ(channels.size(), 1u);
    // Without a USB serial the port name takes its place in the id, so the id then changes when
    // the device moves to another port.
    EXPECT_EQ(channels[0].id, "tqx500/COM3/ch1");
    EXPECT_EQ(channels[0].supportedGains, (std::vector<std::uint16_t>{1, 2, 4, 8, 16, 32}));
    EXPECT_FALSE(channels[0].capabilities.has_value());
    // With no sensor data the bridge reports plain counts, and the serial is "unknown" rather than
    // an empty text.
    EXPECT_EQ(channels[0].sensor.name, "未设置传感器参数");
    EXPECT_EQ(channels[0].sensor.serial, "unknown");
    EXPECT_EQ(channels[0].sensor.unit, "count");
    EXPECT_EQ(channels[0].deviceName, "TQX500 · COM3 · SN ");
    EXPECT_FALSE(source->supportsPortableCalibration());
    EXPECT_FALSE(source->supportsExcitationPreheat());
}

TEST(SourceConnection, DeviceIdFollowsTheUsbSerialRules)
{
    struct Case {
        std::string usbSerial;
        std::uint8_t minor, patch;
        bool disambiguate;
        std::string deviceSerial;
        std::string deviceId;
    };
    // One trailing hyphen is dropped, but only behind the "TQX500-" prefix and only from 0.17.15
    // on; at 0.17.14 the same serial keeps it. Two hyphens lose just one. When ids must be told
    // apart, the device serial is added as hex bytes: "A1" is 0x41 0x31, hence "/sn/4131".
    const std::vector<Case> cases = {
        {"", 17, 19, false, "", "tqx500/COM7"},
        {"TQX500-ABC-", 17, 15, false, "", "tqx500/TQX500-ABC"},
        {"TQX500-ABC-", 17, 14, false, "", "tqx500/TQX500-ABC-"},
        {"TQX500-ABC--", 17, 19, false, "", "tqx500/TQX500-ABC-"},
        {"OTHER-ABC-", 17, 19, false, "", "tqx500/OTHER-ABC-"},
        {"TQX500-", 17, 19, false, "", "tqx500/TQX500"},
        {"TQX500-ABC", 17, 19, true, "A1", "tqx500/TQX500-ABC/sn/4131"},
        {"TQX500-ABC-", 17, 19, true, "A1", "tqx500/TQX500-ABC/sn/4131"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usbSerial + " " + std::to_string(c.patch));
        ScriptedDevice device;
        device.version.minor = c.minor;
        device.version.patch = c.patch;
        device.version.deviceSerial = c.deviceSerial;
        const auto source = device.connect({"COM7", c.usbSerial}, c.disambiguate);
        EXPECT_EQ(source->channels()[0].deviceId, c.deviceId);
        // The channel id is built from the device id, so both must follow the same serial rules.
        EXPECT_EQ(source->channels()[0].id, c.deviceId + "/ch1");
    }
}

// The companion's sensor serial goes into recording metadata, which refuses
// an empty text; a device that reports no serial must not make its
// recordings unreadable.
TEST(SourceConnection, CompanionOfADeviceWithoutSerialHasAnUnknownSensorSerial)
{
    ScriptedDevice device;
    device.version.deviceSerial = "";
    // Telling duplicates apart is off here, because with it on a device without a serial would be
    // refused before any channel existed.
    const auto source = device.connect({"COM7", ""}, false);
    ASSERT_EQ(source->channels().size(), 2u);
    EXPECT_EQ(source->channels()[1].sensor.serial, "unknown");
}

TEST(SourceConnection, AcceptsOnlyVerifiedFirmware)
{
    struct Case {
        std::uint8_t major, minor, patch;
        bool accepted;
    };
    // The cases sit on both sides of each limit: 0.17.7 and 0.17.19 pass while 0.17.6 and 0.17.20
    // do not, and 1.0.99 passes while 1.0.100 does not. The 0.15 and 0.16 versions are refused
    // although the older 0.14.9 passes, so a plain "at least" comparison would be wrong.
    const std::vector<Case> cases = {
        {0, 0, 1, true},    {0, 14, 9, true},   {0, 17, 7, true},  {0, 17, 19, true},
        {1, 0, 0, true},    {1, 0, 99, true},   {0, 15, 0, false}, {0, 17, 6, false},
        {0, 17, 20, false}, {1, 0, 100, false}, {1, 1, 0, false},  {0, 16, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
        ScriptedDevice device;
        device.version.major = c.major;
        device.version.minor = c.minor;
        device.version.patch = c.patch;
        // The protocol is held at 1 so that the version alone decides each case. With another
        // value a newer version could fail on its protocol instead.
        device.version.measurementProtocol = 1;
        EXPECT_EQ(failureText([&] { device.connect(); }),
                  c.accepted ? "no failure"
                             : "该固件的数据单位尚未核实，暂不支持采集；支持 0.17.7 至 0.17.19 及 1.0.x");
    }
}

TEST(SourceConnection, HandshakeFailuresCarryTheirTexts)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedDevice&)> arrange;
        std::string text;
        bool disambiguate = false;
    };
    // Each case spoils one thing in a device that would otherwise connect, so the text shows which
    // check caught it. The identity must match exactly: "MIRASTX" fails although it begins with
    // the right maker.
    const std::vector<Case> cases = {
        {"other model", [](ScriptedDevice& d) { d.version.model = "TQX501"; },
         "设备身份不是 MIRAST TQX500，连接已取消"},
        {"other maker", [](ScriptedDevice& d) { d.version.maker = "MIRASTX"; },
         "设备身份不是 MIRAST TQX500，连接已取消"},
        {"duplicate usb identity without device serial", [](ScriptedDevice&) {},
         "USB身份重复的采集器须先设置不同的设备序列号", true},
        {"measurement protocol 2", [](ScriptedDevice& d) { d.version.measurementProtocol = 2; },
         "TQX500 测量类型协议版本不兼容"},
        {"measurement protocol 0 on 0.17.16",
         [](ScriptedDevice& d) {
             // The version matters as much as the protocol here: 0.12.3 connects with protocol 0,
             // but 0.17.16 has to report protocol 1.
             d.version.patch = 16;
             d.version.measurementProtocol = 0;
         },
         "TQX500 测量类型协议版本不兼容"},
        {"current type voltage", [](ScriptedDevice& d) { d.currentType = 0; },
         "TQX500 当前测量类型与桥路采样协议不一致"},
        {"device acquiring", [](ScriptedDevice& d) { d.status.acquiring = true; },
         "设备正在采集，请先在原会话停止后重新连接"},
        {"rate 0 with the ADC ready", [](ScriptedDevice& d) { d.status.rateMilliHz = 0; }, "TQX500 返回无效采集配置"},
        {"gain 0 with the ADC not ready",
         [](ScriptedDevice& d) {
             // A zero gain or rate is refused in both cases. The ADC flag only selects the text,
             // so that a converter which is not ready sends the user to its wiring and supply.
             d.status.gain = 0;
             d.status.adcReady = false;
         },
         "TQX500 ADC未就绪，返回无效采集配置；请检查ADS1263通信和供电"},
        {"bank sequences differ", [](ScriptedDevice& d) { d.banks[1].sequence = 8; }, "设备电气标定双组序号不一致"},
        {"bank number mismatch", [](ScriptedDevice& d) { d.banks[1].number = 0; }, "电气表读回组号不一致"},
        {"invalid bank pair", [](ScriptedDevice& d) { d.banks[0].rateMilliHz = 60000; },
         "Invalid electrical bank conditions"},
        {"version rejected",
         [](ScriptedDevice& d) {
             // The reply carries the operation and sequence of the command it refuses, and the
             // operation and the error code, 240 and 5, both appear in the text.
             d.script->on(240, [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 5); });
         },
         "TQX500 拒绝命令 240，错误码 5"},
        {"status silent", [](ScriptedDevice& d) { d.script->on(6, nullptr); },
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
        {"unknown frame",
         [](ScriptedDevice& d) { d.script->on(21, [](const ScriptedCommand&) {
                                     // 0x42 starts no frame the reader knows. As the length of
                                     // such a frame cannot be told, the reader has lost its place
                                     // in the stream and reports that instead of skipping bytes.
                                     return Bytes{0x42, 0};
                                 }); },
         "Unknown TQX500 frame; stream alignment lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        c.arrange(device);
        EXPECT_EQ(failureText([&] { device.connect({"COM7", "TQX500-ABC"}, c.disambiguate); }), c.text);
    }
}

PortableLoadingCalibration storedCalibration() { return testing::samplePortableCalibration(); }

TEST(SourceConnection, ReadsTheStoredPortableCalibration)
{
    // The encoded image spans three chunks, which is why a complete readback counts three reads of
    // command 51 in the cases below.
    const PortableImage image = encodePortableCalibration(storedCalibration());
    using Chunk = std::function<Bytes(std::uint32_t)>;
    // An image the device holds but that cannot be trusted is set aside, with
    // its reason, and the device connects without it; a reply the line
    // garbled still refuses the device.
    struct Case {
        const char* name;
        Chunk chunk;
        std::string text;
        std::string problem;
        std::size_t chunkReads;
    };
    // The number of reads shows where the readback ended. A pending or failed commit, or a missing
    // sequence, is seen in the first chunk. A sequence going from 5 to 6 shows in the second, and
    // a wrong image checksum only after the third.
    const std::vector<Case> cases = {
        {"none stored", [](std::uint32_t i) { return frames::emptyPortableChunk(i); }, "no failure", "", 1},
        {"stored", [&](std::uint32_t i) { return frames::portableChunk(i, image, 5); }, "no failure", "", 3},
        {"changed between chunks", [&](std::uint32_t i) { return frames::portableChunk(i, image, i == 1 ? 6 : 5); },
         "no failure", "Portable calibration changed during readback", 2},
        {"commit pending", [&](std::uint32_t i) { return frames::portableChunk(i, image, 5, 1); }, "no failure",
         "Portable calibration commit is pending", 1},
        {"commit failed", [&](std::uint32_t i) { return frames::portableChunk(i, image, 5, 3); }, "no failure",
         "Portable calibration device commit failed", 1},
        {"no sequence", [&](std::uint32_t i) { return frames::portableChunk(i, image, 0); }, "no failure",
         "Missing portable calibration sequence", 1},
        {"chunk of another index", [&](std::uint32_t) { return frames::portableChunk(0, image, 5); },
         "Invalid portable calibration response", "", 2},
        {"damaged frame",
         [&](std::uint32_t i) {
             // The bit is flipped after the frame was sealed, so the frame's own checksum no
             // longer matches. That is a fault of the line, and the connection fails.
             Bytes f = frames::portableChunk(i, image, 5);
             f[20] ^= 1;
             return f;
         },
         "Invalid portable calibration response", "", 1},
        {"damaged image",
         [&](std::uint32_t i) {
             // Only the stored image is damaged here. The frame announces the checksum of the
             // intact image and is sealed again, so each frame passes its own check and the fault
             // appears when the whole image is put together.
             PortableImage other = image;
             other[200] ^= 1;
             Bytes f = frames::portableChunk(i, other, 5);
             testing::wire::putU32(f, 104, portableCrc(image));
             testing::frames::sealCrc(f);
             return f;
         },
         "no failure", "Portable calibration CRC mismatch", 3},
        {"silent", [](std::uint32_t) { return Bytes{}; }, "TQX500 应答超时，请检查 USB 连接或设备是否被占用", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        // The first command word is the index of the chunk asked for.
        device.script->on(51, [&](const ScriptedCommand& command) { return c.chunk(command.a); });
        std::unique_ptr<Source> source;
        EXPECT_EQ(failureText([&] { source = device.connect(); }), c.text);
        const auto ops = device.script->ops();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ops.begin(), ops.end(), 51)), c.chunkReads);
        if (source) {
            // The source stays null when connect threw, so these checks apply only to devices that
            // connected. Of those, just the case with three reads and no problem has a
            // calibration: "none stored" has no problem either, but ends after one read.
            EXPECT_EQ(source->portableCalibration().has_value(), c.problem.empty() && c.chunkReads == 3);
            EXPECT_EQ(source->portableCalibrationProblem(), c.problem);
        }
    }
    ScriptedDevice device;
    device.script->on(51, [&](const ScriptedCommand& command) { return frames::portableChunk(command.a, image, 5); });
    const auto source = device.connect();
    // The table above only checks that a calibration is present. This part checks that its content
    // survives encoding, chunking and decoding.
    ASSERT_TRUE(source->portableCalibration().has_value());
    EXPECT_EQ(source->portableCalibration()->sensorSerial, "S123");
    EXPECT_EQ(source->portableCalibration()->points, storedCalibration().points);
}

TEST(SourceConnection, RequiresATransport)
{
    testing::ManualClock clock;
    // A null transport must be refused in the constructor, before a handshake could try to write
    // to it.
    EXPECT_EQ(failureText([&] {
                  Source source(nullptr, {"COM1", ""}, false, clock.sourceClock());
              }),
              "TQX500 transport is required");
}

TEST(SourceConnection, CompanionTableFollowsTheRateFromSixtyHertz)
{
    struct Case {
        std::uint32_t rateMilliHz;
        std::uint32_t profileRate;
    };
    // The rate selects the table: below 60000 mHz the slow bank, made at 50000, and from 60000 on
    // the fast one, made at 4800000. The 60000 case shows that the limit itself belongs to the
    // fast bank.
    for (const Case& c : {Case{50000, 50000}, Case{60000, 4800000}, Case{2500, 50000}}) {
        SCOPED_TRACE(c.rateMilliHz);
        ScriptedDevice device;
        device.status.rateMilliHz = c.rateMilliHz;
        const auto source = device.connect();
        const ChannelDescriptor voltage = source->channels()[1];
        // The channel keeps the device's actual rate; only the table's rate differs from it. At
        // 2500 mHz the table is still the one made at 50000.
        EXPECT_EQ(voltage.rate, (SampleRate{c.rateMilliHz, 1000}));
        ASSERT_TRUE(voltage.deviceElectrical.has_value());
        EXPECT_EQ(voltage.deviceElectrical->rateMsps, c.profileRate);
    }
}

TEST(SourceConnection, WithoutTablesTheCompanionHasNoProfileAndTheBridgeUsesRawCodes)
{
    ScriptedDevice device;
    // Both banks answer but say that they hold no table. That is not a failure: the device
    // connects, and the companion exists without a profile and with sequence 0 in its revision.
    device.banks[0] = {0, false, 0, 0, 0, 0, {}};
    device.banks[1] = {1, false, 0, 0, 0, 0, {}};
    device.sensor = {true, 4, 0, 0, 2000000, 50000};
    const auto source = device.connect();
    const ChannelList channels = source->channels();
    EXPECT_FALSE(channels[1].deviceElectrical.has_value());
    EXPECT_FALSE(channels[1].electricalBanksComplete);
    EXPECT_EQ(channels[1].scale.revision, "firmware-electrical-v1/0");
    // The nameplate still gives a scale, but without an electrical table it has to work on the
    // ratio of raw 24-bit codes.
    EXPECT_EQ(channels[0].scale.revision, "nameplate-ratiometric-adc24");
}

TEST(SourceConnection, DestructionSwitchesALitExcitationOff)
{
    for (bool lit : {false, true}) {
        SCOPED_TRACE(lit);
        ScriptedDevice device;
        device.status.excitationOn = lit;
        device.connect().reset();
        const auto& commands = device.script->commands();
        // With the excitation off, the last command is still the handshake's 51, so the destructor
        // sent nothing. With it on, the destructor adds command 7 with the switch word 0.
        EXPECT_EQ(commands.back().op, lit ? 7 : 51);
        if (lit) {
            EXPECT_EQ(commands.back().a, 0u);
        }
    }
}

TEST(SourceConnection, DestructionSwallowsALostDevice)
{
    ScriptedDevice device;
    device.status.excitationOn = true;
    auto source = device.connect();
    // Switching the excitation off now fails on the line. An exception leaving a destructor would
    // end the program, so the source has to swallow it.
    device.script->hangUp();
    EXPECT_NO_THROW(source.reset());
}

TEST(SourceConnection, InputConfigurationIsNotOfferedYet)
{
    ScriptedDevice device;
    const auto source = device.connect();
    // The channel id is a real one, so the exception comes from the missing feature and not from
    // an unknown channel.
    EXPECT_THROW(source->configure(source->channels()[0].id, {}), std::logic_error);
}

} // namespace
} // namespace mirast::tqx500
