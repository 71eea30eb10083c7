#include "tqx500/source.h"

#include "device_frames.h"
#include "support/failure_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

using testing::expectFailure;
using testing::failureText;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::ScriptedCommand;
using testing::ScriptedDevice;
namespace frames = testing::frames;

std::vector<std::uint8_t> opsAfter(const ScriptedDevice& device, std::size_t first)
{
    const auto all = device.script->ops();
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
}

// Firmware with timed frames and no electrical tables.
void plainFirmware(ScriptedDevice& device) { device.version.patch = 9; }

frames::SamplesSpec plainFrame(std::uint16_t sequence, std::uint32_t deviceMs, std::size_t count = 32,
                               std::int32_t firstCode = 0)
{
    frames::SamplesSpec spec;
    spec.sequence = sequence;
    spec.deviceTimeMs = deviceMs;
    for (std::size_t i = 0; i < count; ++i)
        spec.codes.push_back(firstCode + static_cast<std::int32_t>(i));
    return spec;
}

TEST(SourceAcquisition, ReadBeforeStartTouchesNothing)
{
    ScriptedDevice device;
    const auto source = device.connect();
    const std::size_t reads = device.script->reads();
    device.script->push(frames::samples(plainFrame(1, 10)));
    EXPECT_TRUE(source->read().empty());
    EXPECT_EQ(device.script->reads(), reads);
}

TEST(SourceAcquisition, StartSendsItsSequenceForTheFirmware)
{
    struct Case {
        const char* name;
        std::uint8_t minor, patch;
        bool excitationOn;
        std::vector<std::uint8_t> ops;
        std::size_t pauses;
    };
    const std::vector<Case> cases = {
        {"0.17.19 dark", 17, 19, false, {6, 47, 7, 1}, 1}, {"0.17.19 lit", 17, 19, true, {6, 47, 1}, 0},
        {"0.17.9 dark", 17, 9, false, {6, 7, 1}, 0},       {"0.17.10 dark", 17, 10, false, {6, 7, 1}, 1},
        {"0.14.2 dark", 14, 2, false, {6, 7, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.version.minor = c.minor;
        device.version.patch = c.patch;
        device.status.excitationOn = c.excitationOn;
        const auto source = device.connect();
        const std::size_t before = device.script->commands().size();
        source->start();
        EXPECT_EQ(opsAfter(device, before), c.ops);
        EXPECT_EQ(device.clock.sleeps().size(), c.pauses);
        if (c.pauses) {
            EXPECT_EQ(device.clock.sleeps()[0], 20ms);
        }
        for (const ScriptedCommand& command : device.script->commands()) {
            if (command.op == 7 || command.op == 47) {
                EXPECT_EQ(command.a, 1u);
            }
        }
    }
}

TEST(SourceAcquisition, StartRefusals)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedDevice&, Source&)> arrange;
        std::string text;
        std::vector<std::uint8_t> ops; // sent by the failing start
    };
    const std::vector<Case> cases = {
        {"already acquiring", [](ScriptedDevice&, Source& s) { s.start(); }, "TQX500 已在采集", {}},
        {"ADC not ready",
         [](ScriptedDevice& d, Source&) { d.status.adcReady = false; },
         "ADC 未就绪或设备已被其他会话启动",
         {6, 47}},
        {"started elsewhere",
         [](ScriptedDevice& d, Source&) { d.status.acquiring = true; },
         "ADC 未就绪或设备已被其他会话启动",
         {6, 47}},
        {"preparation rejected",
         [](ScriptedDevice& d, Source&) {
             d.script->on(47, [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 2); });
         },
         "TQX500 拒绝命令 47，错误码 2",
         {6, 47}},
        {"start rejected",
         [](ScriptedDevice& d, Source&) {
             d.script->on(1, [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq, 4); });
         },
         "TQX500 拒绝命令 1，错误码 4",
         {6, 47, 7, 1, 2, 7}},
        {"excitation silent",
         [](ScriptedDevice& d, Source&) { d.script->on(7, nullptr); },
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用",
         {6, 47, 7, 2, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        const auto source = device.connect();
        c.arrange(device, *source);
        const std::size_t before = device.script->commands().size();
        EXPECT_EQ(failureText([&] { source->start(); }), c.text);
        EXPECT_EQ(opsAfter(device, before), c.ops);
    }
}

TEST(SourceAcquisition, AFailedStartLeavesTheSourceIdle)
{
    ScriptedDevice device;
    const auto source = device.connect();
    device.script->on(1, [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 1); });
    EXPECT_THROW(source->start(), std::runtime_error);
    const std::size_t reads = device.script->reads();
    EXPECT_TRUE(source->read().empty());
    EXPECT_EQ(device.script->reads(), reads);
    device.script->on(1, [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq); });
    EXPECT_NO_THROW(source->start());
}

TEST(SourceAcquisition, StopSendsEachCommandEvenWhenOneFails)
{
    struct Case {
        const char* name;
        testing::Responder stopAnswer;
    };
    const std::vector<Case> cases = {
        {"acknowledged", [](const ScriptedCommand& c) { return frames::ack(c.op, c.seq); }},
        {"rejected", [](const ScriptedCommand& c) { return frames::reject(c.op, c.seq, 6); }},
        {"silent", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        const auto source = device.connect();
        source->start();
        device.script->on(2, c.stopAnswer);
        const std::size_t before = device.script->commands().size();
        EXPECT_NO_THROW(source->stop());
        EXPECT_EQ(opsAfter(device, before), (std::vector<std::uint8_t>{2, 7}));
        EXPECT_EQ(device.script->commands().back().a, 0u);
        EXPECT_FALSE(source->status().excitationOn);
        EXPECT_NO_THROW(source->stop()); // idle: nothing more
        EXPECT_EQ(device.script->commands().size(), before + 2);
    }
}

TEST(SourceAcquisition, StopSurvivesALostDevice)
{
    ScriptedDevice device;
    const auto source = device.connect();
    source->start();
    device.script->hangUp();
    EXPECT_NO_THROW(source->stop());
    EXPECT_TRUE(source->read().empty());
}

TEST(SourceAcquisition, TimedFramesBecomeContiguousAnchoredBlocks)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(
        frames::concat({frames::samples(plainFrame(7, 1000, 32, 0)), frames::samples(plainFrame(8, 1010, 32, 32))}));
    const SampleBlocks blocks = source->read();
    ASSERT_EQ(blocks.size(), 2u);
    const std::string id = source->channels()[0].id;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const SampleBlock& block = *blocks[i];
        EXPECT_EQ(block.channelId, id);
        EXPECT_EQ(block.startIndex, 32 * i);
        EXPECT_EQ(block.rate, (SampleRate{4800000, 1000}));
        EXPECT_EQ(block.flags, 0u);
        ASSERT_EQ(block.raw().size(), 32u);
        EXPECT_EQ(block.raw()[0], static_cast<std::int32_t>(32 * i));
        EXPECT_FALSE(block.companion);
    }
    EXPECT_EQ(blocks[0]->tag, 1000u);
    EXPECT_EQ(blocks[1]->tag, 1010u);
    EXPECT_DOUBLE_EQ(*blocks[0]->timeAnchor, 0.0);
    EXPECT_DOUBLE_EQ(*blocks[0]->samplePeriod, 1.0 / 4800);
    // From ten device milliseconds on, the period is measured: 10 ms over 32 samples.
    EXPECT_DOUBLE_EQ(*blocks[1]->timeAnchor, 0.010);
    EXPECT_DOUBLE_EQ(*blocks[1]->samplePeriod, 0.010 / 32);
}

TEST(SourceAcquisition, OldFirmwareCountsLostFramesAsGaps)
{
    ScriptedDevice device;
    device.version.minor = 12;
    device.version.patch = 3;
    device.version.measurementProtocol = 0;
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 0, 1)), frames::samples(plainFrame(5, 0, 1))}));
    const SampleBlocks blocks = source->read();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->startIndex, 0u);
    EXPECT_EQ(blocks[0]->raw().size(), 32u);
    EXPECT_EQ(blocks[0]->flags, 0u);
    EXPECT_EQ(blocks[1]->startIndex, 32u + 3 * 32);
    EXPECT_EQ(blocks[1]->flags, BlockFlag::kGapBefore);
    EXPECT_FALSE(blocks[1]->timeAnchor.has_value());
    EXPECT_FALSE(blocks[1]->samplePeriod.has_value());
}

// In every case the frames before the last are sound; their blocks come
// out of the read that met the faulty one, and the fault out of the next.
TEST(SourceAcquisition, FramesThatCannotBeTrustedStopTheReadWithTheirText)
{
    using frames::SamplesSpec;
    struct Case {
        const char* name;
        std::uint32_t rateMilliHz;
        bool electricalFirmware;
        std::vector<Bytes> line;
        std::string text;
    };
    SamplesSpec electrical = plainFrame(1, 10, 4);
    electrical.electrical = true;
    SamplesSpec wrongBank = electrical;
    wrongBank.bank = 0;
    SamplesSpec wrongTable = electrical;
    wrongTable.tableSequence = 8;
    const std::vector<Case> cases = {
        {"two samples at 50 Hz",
         50000,
         false,
         {frames::samples(plainFrame(1, 10, 2))},
         "TQX500 低速采样包的有效点数异常，无法确定样点时间"},
        {"repeated millisecond at 50 Hz",
         50000,
         false,
         {frames::samples(plainFrame(1, 10, 1)), frames::samples(plainFrame(2, 10, 1))},
         "TQX500 设备时间戳重复或倒退，采集已中断"},
        {"repeated millisecond at 100 Hz",
         100000,
         false,
         {frames::samples(plainFrame(1, 10, 1)), frames::samples(plainFrame(2, 10, 1))},
         "no failure"},
        {"clock one millisecond back",
         4800000,
         false,
         {frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 9))},
         "TQX500 设备时间戳重复或倒退，采集已中断"},
        {"clock wraps",
         4800000,
         false,
         {frames::samples(plainFrame(1, 4294967295u)), frames::samples(plainFrame(2, 0))},
         "no failure"},
        {"lost frames",
         4800000,
         false,
         {frames::samples(plainFrame(65535, 10)), frames::samples(plainFrame(2, 17))},
         "TQX500 采样帧丢失 2 帧（收到序号 2，设备计时 17 ms），无法恢复准确样本数"},
        {"repeated sequence",
         4800000,
         false,
         {frames::samples(plainFrame(3, 10)), frames::samples(plainFrame(3, 17))},
         "Duplicate or reversed sample frame sequence"},
        {"reversed sequence",
         4800000,
         false,
         {frames::samples(plainFrame(3, 10)), frames::samples(plainFrame(2, 17))},
         "Duplicate or reversed sample frame sequence"},
        {"electrical frame on plain firmware",
         4800000,
         false,
         {frames::samples(electrical)},
         "TQX500采样格式与协商不一致"},
        {"plain frame on electrical firmware",
         4800000,
         true,
         {frames::samples(plainFrame(1, 10))},
         "TQX500采样格式与协商不一致"},
        {"slow bank at 4800 Hz",
         4800000,
         true,
         {frames::samples(wrongBank)},
         "TQX500电气数据的组号/表版本与配置快照不一致"},
        {"other table version",
         4800000,
         true,
         {frames::samples(wrongTable)},
         "TQX500电气数据的组号/表版本与配置快照不一致"},
        {"unknown frame type", 4800000, false, {Bytes{0x42, 1, 2, 3}}, "Unknown TQX500 frame; stream alignment lost"},
        {"bad sample count",
         4800000,
         false,
         {[] {
             Bytes f = frames::samples(plainFrame(1, 10));
             f[1] = 66;
             return f;
         }()},
         "Invalid TQX500 sample count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        if (!c.electricalFirmware)
            plainFirmware(device);
        device.status.rateMilliHz = c.rateMilliHz;
        const auto source = device.connect();
        source->start();
        Bytes line;
        for (const Bytes& frame : c.line)
            line.insert(line.end(), frame.begin(), frame.end());
        device.script->push(line);
        const bool fails = c.text != "no failure";
        const std::size_t sound = fails ? c.line.size() - 1 : c.line.size();
        EXPECT_EQ(failureText([&] { EXPECT_EQ(source->read().size(), sound); }), sound > 0 ? "no failure" : c.text);
        if (sound > 0)
            EXPECT_EQ(failureText([&] { EXPECT_TRUE(source->read().empty()); }), c.text);
    }
}

// Bytes that break the stream after good frames in the same read: the good
// frames' samples are delivered first, the break is the next read's fault.
TEST(SourceAcquisition, SamplesBeforeABreakInTheStreamAreDelivered)
{
    struct Case {
        const char* name;
        Bytes tail;
        std::string text;
    };
    Bytes overlongTeds(44, 0);
    overlongTeds[0] = kFrameTeds;
    overlongTeds[42] = 65; // one byte over the firmware's limit
    const std::vector<Case> cases = {
        {"stray byte", Bytes{0x42}, "Unknown TQX500 frame; stream alignment lost"},
        {"unknown frame", Bytes{0x42, 1, 2, 3}, "Unknown TQX500 frame; stream alignment lost"},
        {"over-long TEDS read-out", overlongTeds, "TEDS length exceeds firmware limit"},
    };
    for (const Case& c : cases) {
        // Whole frames in one read, or the first one begun in the read before.
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", first frame split" : ""));
            ScriptedDevice device;
            plainFirmware(device);
            const auto source = device.connect();
            source->start();
            Bytes line = frames::concat(
                {frames::samples(plainFrame(1, 10, 32, 0)), frames::samples(plainFrame(2, 17, 32, 32)), c.tail});
            if (split) {
                device.script->push(Bytes(line.begin(), line.begin() + 70));
                EXPECT_TRUE(source->read().empty());
                line.erase(line.begin(), line.begin() + 70);
            }
            device.script->push(line);
            std::vector<std::int32_t> codes;
            for (const SampleBlockPtr& block : source->read())
                codes.insert(codes.end(), block->raw().begin(), block->raw().end());
            ASSERT_EQ(codes.size(), 64u);
            for (std::size_t i = 0; i < codes.size(); ++i)
                EXPECT_EQ(codes[i], static_cast<std::int32_t>(i));
            EXPECT_EQ(failureText([&] { source->read(); }), c.text);
        }
    }
}

TEST(SourceAcquisition, FramesBehindAFailingOneStayQueued)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat(
        {frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(1, 11)), frames::samples(plainFrame(2, 12))}));
    const SampleBlocks before = source->read();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]->startIndex, 0u);
    EXPECT_THROW(source->read(), std::runtime_error);
    const SampleBlocks rest = source->read();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]->startIndex, 32u);
}

// A fault held back for the next read is not lost when the acquisition is
// stopped first: the stop, which still stops the device, reports it. A new
// start forgets it.
TEST(SourceAcquisition, AFaultHeldBackIsReportedByTheStopWhenNoReadFollows)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 9))}));
    ASSERT_EQ(source->read().size(), 1u);
    const std::size_t sent = device.script->commands().size();
    expectFailure<std::runtime_error>([&] { source->stop(); }, "TQX500 设备时间戳重复或倒退，采集已中断");
    EXPECT_EQ(opsAfter(device, sent), (std::vector<std::uint8_t>{2, 7})); // stop, excitation off
    EXPECT_FALSE(source->status().acquiring);
    EXPECT_NO_THROW(source->stop());

    source->start();
    device.script->push(frames::samples(plainFrame(1, 10)));
    EXPECT_EQ(source->read().size(), 1u);
    EXPECT_NO_THROW(source->stop());
}

TEST(SourceAcquisition, WatchdogFiresOnlyAfterMoreThanFiveSeconds)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::samples(plainFrame(1, 10)));
    EXPECT_EQ(source->read().size(), 1u);
    device.clock.advance(5s);
    device.script->push({});
    EXPECT_TRUE(source->read().empty());
    device.clock.advance(1ns);
    device.script->push({});
    EXPECT_EQ(failureText([&] { source->read(); }), "TQX500 连续 5 秒未收到有效采样");
}

TEST(SourceAcquisition, ElectricalFrameSplitsIntoRunsOfEqualFlag)
{
    ScriptedDevice device; // 0.17.19 at 4800 Hz: the fast bank maps codes -4e6..4e6 to -100..100 mV
    const auto source = device.connect();
    source->start();
    frames::SamplesSpec spec;
    spec.electrical = true;
    spec.sequence = 1;
    spec.deviceTimeMs = 50;
    spec.codes = {100, 200, 300, 400, 500, 5000000, 5000000, 4800000, 6000000, 5000000};
    spec.nanovolts = {2500, 5000, 7500, 10000, 12500, 0, 0, 0, 0, 0};
    spec.validMask = 0x001F;
    device.script->push(frames::samples(spec));
    const SampleBlocks blocks = source->read();
    ASSERT_EQ(blocks.size(), 4u);
    const ChannelList channels = source->channels();
    const SampleBlock& firstBridge = *blocks[0];
    const SampleBlock& firstVoltage = *blocks[1];
    const SampleBlock& secondBridge = *blocks[2];
    const SampleBlock& secondVoltage = *blocks[3];

    EXPECT_EQ(firstBridge.channelId, channels[0].id);
    EXPECT_EQ(firstBridge.raw(), (RawSamples{100, 200, 300, 400, 500}));
    EXPECT_EQ(firstBridge.startIndex, 0u);
    EXPECT_EQ(firstBridge.companion, blocks[1]);
    EXPECT_EQ(firstVoltage.channelId, channels[1].id);
    EXPECT_EQ(firstVoltage.values(), (ValueSamples{2500, 5000, 7500, 10000, 12500}));
    EXPECT_EQ(firstVoltage.flags, 0u);
    EXPECT_EQ(firstVoltage.timeAnchor, firstBridge.timeAnchor);

    EXPECT_EQ(secondBridge.raw(), (RawSamples{5000000, 5000000, 4800000, 6000000, 5000000}));
    EXPECT_EQ(secondBridge.startIndex, 5u);
    EXPECT_DOUBLE_EQ(*secondBridge.timeAnchor, firstBridge.secondsAt(5));
    EXPECT_EQ(secondBridge.samplePeriod, firstBridge.samplePeriod);
    EXPECT_EQ(secondBridge.companion, blocks[3]);
    EXPECT_EQ(secondVoltage.startIndex, 5u);
    EXPECT_EQ(secondVoltage.flags, BlockFlag::kOutsideRange);
    EXPECT_EQ(secondVoltage.tag, 50u);
    const ValueSamples expected = {125000000, 125000000, 120000000, 150000000, 125000000};
    ASSERT_EQ(secondVoltage.values().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ(secondVoltage.values()[i], expected[i]);
}

TEST(SourceAcquisition, ValuesTheDeviceDidNotComputeAreMarked)
{
    struct Case {
        const char* name;
        std::int32_t code;
        bool invalidFrame;
        std::uint16_t mask;
        std::uint32_t bridgeFlags;
        std::uint32_t voltageFlags;
        double nanovolts; // NaN: none
    };
    const double none = std::nan("");
    const std::vector<Case> cases = {
        {"rail code", 8388607, false, 0, 0, BlockFlag::kInvalidComputed, none},
        {"negative rail code", -8388608, false, 0, 0, BlockFlag::kInvalidComputed, none},
        {"inside the table", 1000, false, 0, 0, BlockFlag::kInvalidComputed, none},
        {"below the table", -4400000, false, 0, 0, BlockFlag::kOutsideRange, -110000000},
        {"invalid frame", 1000, true, 1, BlockFlag::kInvalid, BlockFlag::kInvalid | BlockFlag::kInvalidComputed, none},
        {"device value", 1000, false, 1, 0, 0, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        const auto source = device.connect();
        source->start();
        frames::SamplesSpec spec;
        spec.electrical = true;
        spec.invalid = c.invalidFrame;
        spec.sequence = 1;
        spec.codes = {c.code};
        spec.nanovolts = {777};
        spec.validMask = c.mask;
        device.script->push(frames::samples(spec));
        const SampleBlocks blocks = source->read();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0]->flags, c.bridgeFlags);
        EXPECT_EQ(blocks[1]->flags, c.voltageFlags);
        const double value = blocks[1]->values()[0];
        if (std::isnan(c.nanovolts))
            EXPECT_TRUE(std::isnan(value));
        else
            EXPECT_DOUBLE_EQ(value, c.nanovolts);
    }
}

TEST(SourceAcquisition, TheTableStandsInOnlyWhereItApplies)
{
    // A code beyond the fast bank (built at 4800 Hz) without a device value.
    struct Case {
        const char* name;
        std::uint8_t patch;
        std::uint32_t rateMilliHz;
        std::uint32_t voltageFlags;
    };
    const std::vector<Case> cases = {
        {"own rate", 11, 4800000, BlockFlag::kOutsideRange},
        {"other rate, one table per rate", 11, 2400000, BlockFlag::kInvalidComputed},
        {"other rate, table chosen by chop", 12, 2400000, BlockFlag::kOutsideRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice device;
        device.version.patch = c.patch;
        device.status.rateMilliHz = c.rateMilliHz;
        const auto source = device.connect();
        source->start();
        frames::SamplesSpec spec;
        spec.electrical = true;
        spec.sequence = 1;
        spec.codes = {5000000};
        spec.nanovolts = {0};
        device.script->push(frames::samples(spec));
        const SampleBlocks blocks = source->read();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1]->flags, c.voltageFlags);
        const double value = blocks[1]->values()[0];
        if (c.voltageFlags == BlockFlag::kOutsideRange)
            EXPECT_DOUBLE_EQ(value, 125000000);
        else
            EXPECT_TRUE(std::isnan(value));
    }
}

TEST(SourceAcquisition, ARestartBeginsAFreshStream)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(
        frames::concat({frames::samples(plainFrame(40, 9000)), frames::samples(plainFrame(41, 9010))}));
    ASSERT_EQ(source->read().size(), 2u);
    source->stop();
    device.clock.advance(3s);
    source->start();
    device.clock.advance(2ms);
    // Sequence and device clock start over on the device; the stream index,
    // the sequence check and the timeline must do so on this side too.
    device.script->push(frames::samples(plainFrame(1, 5)));
    const SampleBlocks blocks = source->read();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->startIndex, 0u);
    EXPECT_EQ(blocks[0]->flags, 0u);
    EXPECT_DOUBLE_EQ(*blocks[0]->timeAnchor, 0.002);
    EXPECT_DOUBLE_EQ(*blocks[0]->samplePeriod, 1.0 / 4800);
}

} // namespace
} // namespace mirast::tqx500
