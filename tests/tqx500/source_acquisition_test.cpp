#include "tqx500/source.h"

#include "device_frames.h"
#include "support/failure_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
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

// Firmware 0.12.x: every frame holds 32 samples and carries no usable time;
// frames the device lost are a gap in the stream, not a fault.
void untimedFirmware(ScriptedDevice& device)
{
    device.version.minor = 12;
    device.version.patch = 3;
    device.version.measurementProtocol = 0;
}

// The scripted device as it is: electrical tables.
void electricalFirmware(ScriptedDevice&) {}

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
    // The third and fourth frames' headers prove where the second ended.
    device.script->push(
        frames::concat({frames::samples(plainFrame(7, 1000, 32, 0)), frames::samples(plainFrame(8, 1010, 32, 32)),
                        frames::samples(plainFrame(9, 1020, 32, 64)), frames::samples(plainFrame(10, 1030, 32, 96))}));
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

// The two frames before a gap are not proved by the headers after them and
// are dropped within the gap; the frame after the gap waits for its own
// successors, and the stream goes on from there.
TEST(SourceAcquisition, OldFirmwareCountsLostFramesAsGaps)
{
    ScriptedDevice device;
    untimedFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 0, 32, 100)),
                                        frames::samples(plainFrame(2, 0, 32, 200)),
                                        frames::samples(plainFrame(3, 0, 32, 300)),
                                        frames::samples(plainFrame(7, 0, 32, 700))}));
    const SampleBlocks before = source->read();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]->startIndex, 0u);
    EXPECT_EQ(before[0]->raw().size(), 32u);
    EXPECT_EQ(before[0]->raw()[0], 100);
    EXPECT_EQ(before[0]->flags, 0u);

    device.script->push(frames::concat({frames::samples(plainFrame(8, 0, 32, 800)),
                                        frames::samples(plainFrame(9, 0, 32, 900)),
                                        frames::samples(plainFrame(10, 0, 32, 1000))}));
    const SampleBlocks after = source->read();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]->raw()[0], 700);
    EXPECT_EQ(after[0]->startIndex, 6 * 32u);
    EXPECT_EQ(after[0]->flags, BlockFlag::kGapBefore);
    EXPECT_FALSE(after[0]->timeAnchor.has_value());
    EXPECT_FALSE(after[0]->samplePeriod.has_value());
    EXPECT_EQ(after[1]->raw()[0], 800);
    EXPECT_EQ(after[1]->startIndex, 7 * 32u);
    EXPECT_EQ(after[1]->flags, 0u);
    source->stop();
    EXPECT_EQ(source->streamDamage(), "TQX500 stream: 2 sample frame(s) dropped unconfirmed");
}

// The blocks of the confirmed frames come out of the read that met the
// faulty one, and the fault out of the next. A plain frame is proved by the
// two headers after it; one whose next header fails (sequence, count) is not,
// nor is one followed by a single frame.
TEST(SourceAcquisition, FramesThatCannotBeTrustedStopTheReadWithTheirText)
{
    using frames::SamplesSpec;
    struct Case {
        const char* name;
        std::uint32_t rateMilliHz;
        bool electricalFirmware;
        std::vector<Bytes> line;
        std::string text;
        std::size_t sound; // blocks delivered before the fault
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
         "TQX500 低速采样包的有效点数异常，无法确定样点时间",
         0},
        {"repeated millisecond at 50 Hz",
         50000,
         false,
         {frames::samples(plainFrame(1, 10, 1)), frames::samples(plainFrame(2, 10, 1))},
         "TQX500 设备时间戳重复或倒退，采集已中断",
         0},
        {"repeated millisecond at 100 Hz",
         100000,
         false,
         {frames::samples(plainFrame(1, 10, 1)), frames::samples(plainFrame(2, 10, 1))},
         "no failure",
         0},
        {"clock one millisecond back",
         4800000,
         false,
         {frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 9))},
         "TQX500 设备时间戳重复或倒退，采集已中断",
         0},
        {"clock wraps",
         4800000,
         false,
         {frames::samples(plainFrame(1, 4294967295u)), frames::samples(plainFrame(2, 0))},
         "no failure",
         0},
        {"lost frames",
         4800000,
         false,
         {frames::samples(plainFrame(65535, 10)), frames::samples(plainFrame(2, 30)),
          frames::samples(plainFrame(3, 37))},
         "TQX500 采样帧丢失 2 帧（收到序号 2，设备计时 30 ms），无法恢复准确样本数",
         1},
        {"repeated sequence",
         4800000,
         false,
         {frames::samples(plainFrame(3, 10)), frames::samples(plainFrame(3, 17))},
         "Duplicate or reversed sample frame sequence",
         0},
        {"reversed sequence",
         4800000,
         false,
         {frames::samples(plainFrame(3, 10)), frames::samples(plainFrame(2, 17))},
         "Duplicate or reversed sample frame sequence",
         0},
        {"electrical frame on plain firmware",
         4800000,
         false,
         {frames::samples(electrical)},
         "TQX500采样格式与协商不一致",
         0},
        {"plain frame on electrical firmware",
         4800000,
         true,
         {frames::samples(plainFrame(1, 10))},
         "TQX500采样格式与协商不一致",
         0},
        {"slow bank at 4800 Hz",
         4800000,
         true,
         {frames::samples(wrongBank)},
         "TQX500电气数据的组号/表版本与配置快照不一致",
         0},
        {"other table version",
         4800000,
         true,
         {frames::samples(wrongTable)},
         "TQX500电气数据的组号/表版本与配置快照不一致",
         0},
        {"unknown frame type",
         4800000,
         false,
         {Bytes{0x42, 1, 2, 3}},
         "Unknown TQX500 frame; stream alignment lost",
         0},
        {"bad sample count",
         4800000,
         false,
         {[] {
             Bytes f = frames::samples(plainFrame(1, 10));
             f[1] = 66;
             return f;
         }()},
         "Invalid TQX500 sample count",
         0},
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
        EXPECT_EQ(failureText([&] { EXPECT_EQ(source->read().size(), c.sound); }), c.sound > 0 ? "no failure" : c.text);
        if (c.sound > 0)
            EXPECT_EQ(failureText([&] { EXPECT_TRUE(source->read().empty()); }), c.text);
    }
}

// Bytes that break the stream after good frames in the same read: the
// samples of the frames proved by the headers after them are delivered
// first, the break is the next read's fault. The two frames just before the
// break are not proved and are dropped, though here they were whole.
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
                {frames::samples(plainFrame(1, 10, 32, 0)), frames::samples(plainFrame(2, 17, 32, 32)),
                 frames::samples(plainFrame(3, 24, 32, 64)), c.tail});
            if (split) {
                device.script->push(Bytes(line.begin(), line.begin() + 70));
                EXPECT_TRUE(source->read().empty());
                line.erase(line.begin(), line.begin() + 70);
            }
            device.script->push(line);
            std::vector<std::int32_t> codes;
            for (const SampleBlockPtr& block : source->read())
                codes.insert(codes.end(), block->raw().begin(), block->raw().end());
            ASSERT_EQ(codes.size(), 32u);
            for (std::size_t i = 0; i < codes.size(); ++i)
                EXPECT_EQ(codes[i], static_cast<std::int32_t>(i));
            EXPECT_EQ(failureText([&] { source->read(); }), c.text);
        }
    }
}

// A code no other sample of the damaged-line tests has, so that a shifted
// one shows.
std::int32_t sentCode(std::uint64_t index) { return static_cast<std::int32_t>(140000 + 4099 * index); }

// A line of sample frames as the device sends them.
struct LineSpec {
    std::size_t frameCount = 4;
    std::size_t count = 32; // codes in each frame
    std::uint16_t firstSequence = 1;
    std::uint32_t firstMs = 10;   // device time of the first frame
    std::uint32_t msPerFrame = 7; // 32 samples at 4800 Hz take 6.7 ms
    bool electrical = false;
    std::function<std::int32_t(std::uint64_t)> code = sentCode; // by stream index
};

Bytes sampleLine(const LineSpec& line)
{
    Bytes bytes;
    for (std::size_t f = 0; f < line.frameCount; ++f) {
        frames::SamplesSpec spec = plainFrame(static_cast<std::uint16_t>(line.firstSequence + f),
                                              static_cast<std::uint32_t>(line.firstMs + line.msPerFrame * f));
        spec.electrical = line.electrical;
        spec.codes.clear();
        for (std::size_t i = 0; i < line.count; ++i)
            spec.codes.push_back(line.code(line.count * f + i));
        spec.nanovolts = std::vector<std::int32_t>(line.electrical ? line.count : 0, 5);
        const Bytes frame = frames::samples(spec);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// `frames` sample frames from sequence 1 on, each with `count` codes.
Bytes sentLine(std::size_t frameCount, std::size_t count, bool electrical)
{
    return sampleLine({.frameCount = frameCount, .count = count, .electrical = electrical});
}

// The code sent at stream index `index` of a line of frames with `count`
// codes each; none past the line's end.
std::optional<std::int32_t> codeSent(const Bytes& sent, std::uint64_t index, std::size_t count)
{
    constexpr std::size_t kLength = 140;
    const std::uint64_t at = index / count * kLength + 12 + 4 * (index % count);
    if (at + 4 > sent.size())
        return std::nullopt;
    return static_cast<std::int32_t>(readU32(sent, static_cast<std::size_t>(at)));
}

struct Damage {
    std::string name;
    std::size_t at;                  // position in the sent line
    std::size_t lost;                // bytes taken out there
    Bytes added;                     // bytes put in there
    std::set<std::size_t> delivered; // frames, from 1
    std::string fault = {};          // checked when given
};

Bytes damaged(const Bytes& sent, const Damage& damage)
{
    Bytes line(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(damage.at));
    line.insert(line.end(), damage.added.begin(), damage.added.end());
    line.insert(line.end(), sent.begin() + static_cast<std::ptrdiff_t>(damage.at + damage.lost), sent.end());
    return line;
}

// Reads split at frame boundaries on both sides of the damage, at the damage
// itself and where the damaged frame is cut; 0 stands for one read.
std::set<std::size_t> splitsAround(const Damage& damage, std::size_t lineSize)
{
    constexpr std::size_t kLength = 140;
    const std::size_t shifted = damage.added.size() - damage.lost; // wraps for a lost byte, as it should
    const std::size_t begin = std::max<std::size_t>(damage.at / kLength, 1) * kLength; // the damaged frame
    std::set<std::size_t> splits{0};
    for (std::size_t mark : {begin, damage.at, damage.at + damage.added.size(), begin + kLength,
                             begin + kLength + shifted, begin + 2 * kLength + shifted})
        for (std::size_t near : {mark - 1, mark, mark + 1})
            if (near > 0 && near < lineSize)
                splits.insert(near);
    return splits;
}

// Feeds `line` in one read or two, then reads the quiet line; every delivered
// bridge sample must be the one `sent` at its index. Returns the frames (from
// 1) whose samples were delivered.
std::set<std::size_t> deliveredFrames(ScriptedDevice& device, Source& source, const Bytes& sent, const Bytes& line,
                                      std::size_t split, std::size_t count, std::string& fault)
{
    std::vector<Bytes> reads{line};
    if (split != 0)
        reads = {Bytes(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(split)),
                 Bytes(line.begin() + static_cast<std::ptrdiff_t>(split), line.end())};
    reads.push_back({});
    const std::string bridge = source.channels()[0].id;
    std::set<std::size_t> delivered;
    fault = "no failure";
    for (const Bytes& bytes : reads) {
        device.script->push(bytes);
        fault = failureText([&] {
            for (const SampleBlockPtr& block : source.read()) {
                if (block->channelId != bridge)
                    continue;
                for (std::size_t i = 0; i < block->raw().size(); ++i)
                    ASSERT_EQ(block->raw()[i], codeSent(sent, block->startIndex + i, count)) << "sample " << i;
                delivered.insert(block->startIndex / count + 1);
            }
        });
        if (fault != "no failure")
            break;
    }
    return delivered;
}

// Each damage, whole in one read and split at every boundary around it:
// exactly the confirmed frames are delivered, with the samples sent, and the
// damage fails the read.
void expectDeliveredThroughDamage(const Bytes& sent, const std::vector<Damage>& cases,
                                  void (*firmware)(ScriptedDevice&), std::size_t samplesPerFrame)
{
    for (const Damage& c : cases) {
        const Bytes line = damaged(sent, c);
        for (const std::size_t split : splitsAround(c, line.size())) {
            SCOPED_TRACE(c.name + (split ? ", reads split at " + std::to_string(split) : ", one read"));
            ScriptedDevice device;
            firmware(device);
            const auto source = device.connect();
            source->start();
            std::string fault;
            EXPECT_EQ(deliveredFrames(device, *source, sent, line, split, samplesPerFrame, fault), c.delivered);
            EXPECT_EQ(fault != "no failure", c.name != "whole line") << fault;
            if (!c.fault.empty()) {
                EXPECT_EQ(fault, c.fault);
            }
        }
    }
}

// A byte lost or added inside a plain frame leaves its type, count and
// sequence in place; only the bytes after it show the break. Whatever the
// break and wherever the reads split the line, no delivered sample differs
// from what the device sent, and every frame whose end the next header
// proved by the two headers after it is delivered. Untimed firmware takes a
// forward jump for a gap, so a damaged sequence number must not prove the
// frames before it there either.
TEST(SourceAcquisition, ADamagedPlainFrameIsNeverDelivered)
{
    const Bytes sent = sentLine(5, 32, false);
    Bytes overlongTeds(44, 0);
    overlongTeds[0] = kFrameTeds;
    overlongTeds[42] = 65;
    const std::size_t third = 280; // where frame 3 begins
    const std::size_t fourth = 420;
    const std::vector<Damage> cases = {
        {"whole line", 0, 0, {}, {1, 2, 3}}, // frames 4 and 5 wait for the headers after them
        {"stray byte between frames", fourth, 0, {0x42}, {1}},
        {"stray acknowledgement type between frames", fourth, 0, {kFrameAck}, {1}},
        {"unknown frame between frames", fourth, 0, {0x42, 1, 2, 3}, {1}},
        {"over-long TEDS read-out between frames", fourth, 0, overlongTeds, {1}},
    };
    // A header damaged itself does not prove the frames before it either;
    // on timed firmware that includes the low byte of its device time.
    // Frame 3's whole header is the second that proves frame 1.
    for (const auto firmware : {plainFirmware, untimedFirmware}) {
        SCOPED_TRACE(firmware == plainFirmware ? "timed firmware" : "untimed firmware");
        const std::size_t damagedHeader = firmware == plainFirmware ? 5 : 4;
        const auto before = [&](std::size_t offset) {
            return offset < damagedHeader ? std::set<std::size_t>{} : std::set<std::size_t>{1};
        };
        std::vector<Damage> all = cases;
        for (std::size_t offset : {1, 2, 3, 4, 6, 8, 12, 13, 70, 138, 139})
            all.push_back({"byte lost at " + std::to_string(offset), third + offset, 1, {}, before(offset)});
        // A byte added in the number or the device time on timed firmware
        // reads a device time far ahead, as after a pause: the header carries
        // on from frame 2 and proves frame 1, which was whole.
        const auto added = [&](std::size_t offset) {
            const bool farAhead = firmware == plainFirmware && (offset == 2 || offset == 4);
            return farAhead ? std::set<std::size_t>{1} : before(offset);
        };
        for (std::size_t offset : {1, 2, 4, 12, 70, 139})
            all.push_back({"byte added at " + std::to_string(offset), third + offset, 0, {0x5A}, added(offset)});
        expectDeliveredThroughDamage(sent, all, firmware, 32);
    }
}

// Bytes lost inside a plain frame can leave sample bytes of the next frame
// where a header is looked for, and now and then they pass for one whose
// number moves forward. Only the very next number confirms the frame before
// it: neither the damaged frame nor the false one is delivered. Timed
// firmware ends the acquisition at the jump and says the stream lost its
// alignment, as the break right after the false frame shows.
TEST(SourceAcquisition, AHeaderReadFromSampleBytesConfirmsNothing)
{
    constexpr std::size_t kLength = 140;
    Bytes sent = sentLine(4, 32, false);
    // Frame 3's first code, a 24-bit value like any other, reads as a header
    // of 32 samples numbered 5 once frame 3's own 12 header bytes complete
    // the damaged frame 2. Frame 4's first code (0x00082400) begins with no
    // frame type, so the false frame is followed by a break.
    frames::putU32(sent, 2 * kLength + 12, 0x00054082);
    ASSERT_EQ(sent[3 * kLength + 12], 0x00);
    const Damage lost12 = {"12 bytes lost inside frame 2", kLength + 70, 12, {}, {1}};
    struct Case {
        const char* name;
        void (*firmware)(ScriptedDevice&);
        std::string fault;
    };
    const Case cases[] = {
        {"untimed firmware", untimedFirmware, "Unknown TQX500 frame; stream alignment lost"},
        {"timed firmware", plainFirmware, "TQX500 数据流失去同步（收到序号 5，应为 3），采集已中断"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Damage damage = lost12;
        damage.fault = c.fault;
        // Timed firmware: the false header carries on from frame 2 by number
        // and time, which proves frame 1 (whole) but not frame 2.
        damage.delivered = c.firmware == plainFirmware ? std::set<std::size_t>{1} : std::set<std::size_t>{};
        expectDeliveredThroughDamage(sent, {damage}, c.firmware, 32);
    }
}

// At the wrap of the sequence number a small first code reads as the very
// next number: frame 65535 loses 12 bytes at offset 60, and the first code of
// frame 0, 130, reads as a header "82 00 00 00" numbered 0. Headers numbered
// near the wrap carry the chain on without proving, so the break after the
// false one finds frame 65534 unproved as well: nothing of the damaged frame
// is delivered, nor of the whole one before it.
TEST(SourceAcquisition, AHeaderReadFromSampleBytesConfirmsNothingAtTheWrap)
{
    constexpr std::size_t kLength = 140;
    Bytes sent = sampleLine({.frameCount = 4, .firstSequence = 65534});
    frames::putU32(sent, 2 * kLength + 12, 130);
    const Damage lost12 = {"12 bytes lost at offset 60 of frame 65535", kLength + 60, 12, {}, {}};
    for (const auto firmware : {plainFirmware, untimedFirmware}) {
        SCOPED_TRACE(firmware == plainFirmware ? "timed firmware" : "untimed firmware");
        expectDeliveredThroughDamage(sent, {lost12}, firmware, 32);
    }
}

void untimedAt10Hz(ScriptedDevice& device)
{
    untimedFirmware(device);
    device.status.rateMilliHz = 10000;
}

void timedAt60Hz(ScriptedDevice& device)
{
    plainFirmware(device);
    device.status.rateMilliHz = 60000;
}

void timedAt2500mHz(ScriptedDevice& device)
{
    plainFirmware(device);
    device.status.rateMilliHz = 2500;
}

// The frames (from 1) whose bridge samples `blocks` hold, each sample checked
// against what was sent at its index.
std::set<std::size_t> framesIn(const SampleBlocks& blocks, const std::string& bridge, const Bytes& sent,
                               std::size_t count)
{
    std::set<std::size_t> delivered;
    for (const SampleBlockPtr& block : blocks) {
        if (block->channelId != bridge)
            continue;
        for (std::size_t i = 0; i < block->raw().size(); ++i)
            EXPECT_EQ(block->raw()[i], codeSent(sent, block->startIndex + i, count)) << "sample " << i;
        delivered.insert(block->startIndex / count + 1);
    }
    return delivered;
}

// The last two frames received before the stop lack the headers after them
// in the reads. The stop's own answer cut right after them proves both, as
// do sample frames still on their way whose headers carry the chain on up to
// that answer; those frames, which the device sent before it stopped, are
// proved the same way and delivered too. A single whole header followed by
// damage proves only the frame before the last; damage, or a break, right
// after the last frame leaves both unproved and they are dropped. Nothing
// cut after the stop is delivered, and the stop finds its answer past the
// damage at once.
TEST(SourceAcquisition, TheFrameBeforeTheStopIsKeptWhenWhatFollowsItProvesIt)
{
    constexpr std::size_t kLength = 140;
    struct Firmware {
        const char* name;
        void (*setup)(ScriptedDevice&);
        std::size_t count;
        std::uint32_t msPerFrame;
    };
    const Firmware firmwares[] = {
        {"untimed firmware at 10 Hz", untimedAt10Hz, 32, 3200},
        {"timed firmware at 2.5 Hz", timedAt2500mHz, 1, 400},
        {"timed firmware at 60 Hz", timedAt60Hz, 32, 533},
    };
    for (const Firmware& firmware : firmwares) {
        const Bytes sent =
            sampleLine({.frameCount = 5, .count = firmware.count, .msPerFrame = firmware.msPerFrame});
        const auto part = [&](std::size_t from, std::size_t to) {
            return Bytes(sent.begin() + static_cast<std::ptrdiff_t>(from),
                         sent.begin() + static_cast<std::ptrdiff_t>(to));
        };
        const Bytes third = part(0, 3 * kLength); // frames 1 to 3
        const Bytes fourth = part(3 * kLength, 4 * kLength);
        const auto without = [](Bytes bytes, std::size_t at, std::size_t lost) {
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + lost));
            return bytes;
        };
        // The top byte of the code slot at `at` no longer repeats the sign.
        const auto beyond24Bits = [](Bytes bytes, std::size_t at) {
            bytes[at] = 0x40;
            return bytes;
        };
        struct Case {
            std::string name;
            Bytes beforeStop;
            Bytes afterStop; // ahead of the stop's answer
            std::set<std::size_t> delivered;
            std::string damage = {}; // what the stop met, named for reports
        };
        const std::vector<Case> cases = {
            {"the stop's answer right after it", third, {}, {1, 2, 3}},
            // The device counted the frames on their way as sent: they are
            // held and proved in turn.
            {"a frame on its way, then the answer", third, fourth, {1, 2, 3, 4}},
            {"two frames on their way, then the answer", third, part(3 * kLength, 5 * kLength), {1, 2, 3, 4, 5}},
            {"a frame begun before the stop",
             frames::concat({third, part(3 * kLength, 3 * kLength + 70)}),
             part(3 * kLength + 70, 4 * kLength),
             {1, 2, 3, 4}},
            // Frame 5's header carries the chain on, but its codes show its
            // slots out of step: it is never delivered.
            {"two frames on their way, the last with a code beyond 24 bits, then the answer",
             third,
             beyond24Bits(part(3 * kLength, 5 * kLength), kLength + 15),
             {1, 2, 3, 4}},
            // The header of the frame after it is whole and proves frame 2;
            // nothing whole follows it to prove frame 3, nor frame 4, which
            // the stop's answer completes.
            {"a frame begun before the stop loses 12 bytes after it",
             frames::concat({third, part(3 * kLength, 3 * kLength + 70)}),
             without(part(3 * kLength + 70, 4 * kLength), 10, 12),
             {1, 2},
             "TQX500 stream: 2 sample frame(s) dropped unconfirmed; answer to command 2 found only by "
             "resynchronising; Unknown TQX500 frame; stream alignment lost; answer to command 7 found only by "
             "resynchronising; the last frame before the stop was not followed by a whole frame"},
            {"a stray byte, then the answer", third, {0x42}, {1}},
            {"a frame on its way loses its header byte", third, without(fourth, 1, 1), {1}},
            {"the frame on its way repeats the number", third, part(2 * kLength, 3 * kLength), {1}},
            // Frame 3 completed by frame 4's first 12 bytes: what follows is sample bytes.
            {"12 bytes lost inside the last frame",
             without(part(0, 3 * kLength + 12), 2 * kLength + 60, 12),
             part(3 * kLength + 12, 4 * kLength),
             {1},
             "TQX500 stream: 2 sample frame(s) dropped unconfirmed; Unknown TQX500 frame; stream alignment lost; "
             "answer to command 2 found only by resynchronising; the last frame before the stop was not followed "
             "by a whole frame"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(firmware.name) + ": " + c.name);
            ScriptedDevice device;
            firmware.setup(device);
            const auto source = device.connect();
            source->start();
            const std::string bridge = source->channels()[0].id;
            device.script->push(c.beforeStop);
            SampleBlocks delivered = source->read();
            EXPECT_EQ(framesIn(delivered, bridge, sent, firmware.count), (std::set<std::size_t>{1}));
            device.script->on(kOpStopSampling, [&c](const ScriptedCommand& command) {
                return frames::concat({c.afterStop, frames::ack(command.op, command.seq)});
            });
            const auto stopped = device.clock.now();
            EXPECT_NO_THROW(source->stop());
            EXPECT_LT(device.clock.now() - stopped, 1s);
            EXPECT_EQ(opsAfter(device, device.script->commands().size() - 2), (std::vector<std::uint8_t>{2, 7}));
            const SampleBlocks last = source->takeFinalBlocks();
            delivered.insert(delivered.end(), last.begin(), last.end());
            EXPECT_EQ(framesIn(delivered, bridge, sent, firmware.count), c.delivered);
            if (!c.damage.empty()) {
                EXPECT_EQ(source->streamDamage(), c.damage);
            }
            EXPECT_TRUE(source->takeFinalBlocks().empty());
            EXPECT_TRUE(source->read().empty());
        }
    }
}

// The code of stream index `index` in lines laid out so that sample bytes
// often pass for parts of a header: low bytes of 0x82 (the sample type),
// middle bytes of 0 or 1 (a header byte of 32 samples), high bytes of 0.
std::function<std::int32_t(std::uint64_t)> headerLikeCodes(std::uint32_t seed)
{
    return [seed](std::uint64_t index) {
        std::uint32_t x = seed ^ static_cast<std::uint32_t>(index * 2654435761u);
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        x *= 0x297A2D39u;
        x ^= x >> 15;
        const std::uint32_t low = (x & 3) != 0 ? 0x82 : (x >> 8) & 0xFF;
        const std::uint32_t middle = (x & 12) != 0 ? (x >> 4) & 1 : (x >> 16) & 0xFF;
        const std::uint32_t high = (x & 0x300000) != 0 ? 0 : (x >> 24) & 0xFF;
        const std::uint32_t code24 = low | middle << 8 | high << 16;
        return static_cast<std::int32_t>(code24 << 8) >> 8;
    };
}

// Losses of 1 to 40 bytes at every position inside the frame numbered 65535,
// in lines whose codes pass for header fragments as often as can be, from a
// device on for a minute: the damaged frame is never delivered, before the
// stop or at it, and every sample delivered is the one sent at its index.
TEST(SourceAcquisition, LostBytesNeverConfirmADamagedFrame)
{
    constexpr std::size_t kLength = 140;
    std::size_t lossesTried = 0;
    for (const auto firmware : {plainFirmware, untimedFirmware}) {
        SCOPED_TRACE(firmware == plainFirmware ? "timed firmware" : "untimed firmware");
        ScriptedDevice device;
        firmware(device);
        const auto source = device.connect();
        const std::string bridge = source->channels()[0].id;
        for (std::uint32_t seed = 0; seed < 2; ++seed) {
            const Bytes sent =
                sampleLine({.frameCount = 5, .firstSequence = 65534, .firstMs = 60000, .code = headerLikeCodes(seed)});
            for (std::size_t lost = 1; lost <= 40; ++lost) {
                for (std::size_t at = 0; at + lost <= kLength; ++at) {
                    Bytes line = sent;
                    const auto from = line.begin() + static_cast<std::ptrdiff_t>(kLength + at);
                    line.erase(from, from + static_cast<std::ptrdiff_t>(lost));
                    source->start();
                    device.script->push(line);
                    device.script->push({});
                    SampleBlocks delivered;
                    for (int read = 0; read < 2; ++read) {
                        if (failureText([&] {
                                for (SampleBlockPtr& block : source->read())
                                    delivered.push_back(std::move(block));
                            }) != "no failure")
                            break;
                    }
                    failureText([&] { source->stop(); });
                    for (SampleBlockPtr& block : source->takeFinalBlocks())
                        delivered.push_back(std::move(block));
                    SCOPED_TRACE(std::to_string(lost) + " bytes lost at " + std::to_string(at) + ", seed " +
                                 std::to_string(seed));
                    const std::set<std::size_t> frames = framesIn(delivered, bridge, sent, 32);
                    ASSERT_FALSE(frames.contains(2));
                    ASSERT_FALSE(HasFailure());
                    ++lossesTried;
                }
            }
        }
    }
    EXPECT_EQ(lossesTried, 2u * 2 * (40 * 141 - 40 * 41 / 2));
}

// An electrical frame's tail check confirms its own end: it is delivered at
// once, and a byte lost or added inside it fails that check.
TEST(SourceAcquisition, ADamagedElectricalFrameFailsItsOwnCheck)
{
    const Bytes sent = sentLine(3, 15, true);
    const std::size_t second = 140;
    std::vector<Damage> cases = {
        {"whole line", 0, 0, {}, {1, 2, 3}},
        {"stray byte between frames", 280, 0, {0x42}, {1, 2}},
    };
    for (std::size_t offset : {1, 4, 12, 70, 134, 135, 139})
        cases.push_back({"byte lost at " + std::to_string(offset), second + offset, 1, {}, {1}});
    for (std::size_t offset : {1, 4, 70, 136, 139})
        cases.push_back({"byte added at " + std::to_string(offset), second + offset, 0, {0x5A}, {1}});
    expectDeliveredThroughDamage(sent, cases, electricalFirmware, 15);
}

// On timed firmware a sequence jump ends the acquisition, and the frame
// after it tells how it is worded: a well-formed header with the very next
// number, or one further on with its device time to match, shows the stream
// intact, so the device lost frames; a break right after the jump's frame
// shows a byte lost or added in its header, and the number read there counts
// nothing. Wherever the reads split the line, only the frames the two
// headers after them prove are delivered.
TEST(SourceAcquisition, ASequenceJumpIsToldByTheStreamAfterIt)
{
    constexpr std::size_t kLength = 140;
    const Bytes sent = sentLine(5, 32, false); // frame 4: sequence 4 at 31 (0x1F) ms, header byte 0
    const Bytes skipping = frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 17)),
                                           frames::samples(plainFrame(5, 38)), frames::samples(plainFrame(6, 45))});
    const Bytes skippingThenBroken = frames::concat({skipping, Bytes{0x42}});
    const Bytes skippingTwice = frames::concat({frames::samples(plainFrame(100, 10)), frames::samples(plainFrame(101, 17)),
                                                frames::samples(plainFrame(104, 38)), frames::samples(plainFrame(106, 52))});
    const auto fourth = [&](std::size_t offset, std::size_t lost, Bytes added) {
        return damaged(sent, {"", 3 * kLength + offset, lost, std::move(added), {}});
    };
    const std::string framesLost = "TQX500 采样帧丢失 2 帧（收到序号 5，设备计时 38 ms），无法恢复准确样本数";
    struct Case {
        const char* name;
        const Bytes& sent;
        Bytes line;
        std::string fault;
        std::set<std::size_t> delivered;
    };
    // A genuine jump's header, its device time moved on by the frames
    // skipped, and the header after it prove the frame before the jump.
    const Case cases[] = {
        {"intact stream, frames 3 and 4 skipped", skipping, skipping, framesLost, {1, 2}},
        {"frames skipped, the stream breaks a frame later", skippingThenBroken, skippingThenBroken, framesLost, {1, 2}},
        {"frames skipped twice in a row", skippingTwice, skippingTwice,
         "TQX500 采样帧丢失 2 帧（收到序号 104，设备计时 38 ms），无法恢复准确样本数", {1, 2}},
        // The header byte gone: the number is read from bytes 3 and 4. Its
        // device time does not carry on from frame 3, which proves frame 1
        // alone.
        {"header byte lost", sent, fourth(1, 1, {}), "TQX500 数据流失去同步（收到序号 7936，应为 4），采集已中断", {1}},
        {"low sequence byte lost", sent, fourth(2, 1, {}), "TQX500 数据流失去同步（收到序号 7936，应为 4），采集已中断",
         {1}},
        {"high sequence byte lost", sent, fourth(3, 1, {}),
         "TQX500 数据流失去同步（收到序号 7940，应为 4），采集已中断", {1}},
        // The device time read a byte on lies far ahead and carries on: frame
        // 2 is proved, and it was whole.
        {"byte added in the sequence", sent, fourth(2, 0, {0x5A}),
         "TQX500 数据流失去同步（收到序号 1114，应为 4），采集已中断", {1, 2}},
    };
    for (const Case& c : cases) {
        std::set<std::size_t> splits{0};
        for (std::size_t boundary = kLength; boundary < c.line.size(); boundary += kLength)
            for (std::size_t near = boundary - 2; near <= boundary + 2 && near < c.line.size(); ++near)
                splits.insert(near);
        for (const std::size_t split : splits) {
            SCOPED_TRACE(std::string(c.name) + ", reads split at " + std::to_string(split));
            ScriptedDevice device;
            plainFirmware(device);
            const auto source = device.connect();
            source->start();
            std::string fault;
            EXPECT_EQ(deliveredFrames(device, *source, c.sent, c.line, split, 32, fault), c.delivered);
            EXPECT_EQ(fault, c.fault);
        }
    }
}

// A plain frame's jump with nothing after it waits for the next bytes. When
// none come before the stop or the watchdog, nothing shows the stream broken
// and the jump is told as frames lost. An electrical frame vouches for its
// own header, and its jump is told at once.
TEST(SourceAcquisition, AJumpThatNothingFollowsIsToldAsLostFrames)
{
    const std::string text = "TQX500 采样帧丢失 2 帧（收到序号 5，设备计时 38 ms），无法恢复准确样本数";
    for (const bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stopped" : "quiet past the watchdog");
        ScriptedDevice device;
        plainFirmware(device);
        const auto source = device.connect();
        source->start();
        device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 17)),
                                            frames::samples(plainFrame(5, 38))}));
        EXPECT_EQ(source->read().size(), 1u);
        device.script->push({});
        EXPECT_TRUE(source->read().empty());
        if (byStop) {
            EXPECT_NO_THROW(source->stop());
            EXPECT_EQ(source->takeFaultAtStop(), text);
            EXPECT_NO_THROW(source->stop());
            EXPECT_EQ(source->takeFaultAtStop(), "");
        } else {
            device.clock.advance(5s + 1ns);
            device.script->push({});
            EXPECT_EQ(failureText([&] { source->read(); }), text);
        }
    }

    ScriptedDevice device;
    const auto source = device.connect();
    source->start();
    Bytes line;
    for (const auto& [sequence, ms] : {std::pair{1, 10}, {2, 17}, {5, 38}}) {
        frames::SamplesSpec spec = plainFrame(static_cast<std::uint16_t>(sequence), static_cast<std::uint32_t>(ms), 4);
        spec.electrical = true;
        const Bytes frame = frames::samples(spec);
        line.insert(line.end(), frame.begin(), frame.end());
    }
    device.script->push(line);
    EXPECT_FALSE(source->read().empty());
    EXPECT_EQ(failureText([&] { source->read(); }), text);
}

// The last plain frame received waits for the next header: a quiet line
// keeps it back without a fault, the next frame releases it, and a stop
// drops the one still waiting, so that a new start never hands it out.
TEST(SourceAcquisition, APlainFrameWaitsForTheNextHeader)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::samples(plainFrame(1, 10, 32, 0)));
    EXPECT_TRUE(source->read().empty());
    for (int i = 0; i < 3; ++i) {
        device.script->push({});
        EXPECT_TRUE(source->read().empty());
    }
    device.clock.advance(4s);
    device.script->push(frames::samples(plainFrame(2, 17, 32, 32)));
    EXPECT_TRUE(source->read().empty());
    device.script->push(frames::samples(plainFrame(3, 24, 32, 64)));
    const SampleBlocks released = source->read();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]->startIndex, 0u);
    EXPECT_EQ(released[0]->raw()[0], 0);
    EXPECT_NO_THROW(source->stop());

    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 5, 32, 100)),
                                        frames::samples(plainFrame(2, 12, 32, 132)),
                                        frames::samples(plainFrame(3, 19, 32, 164))}));
    const SampleBlocks fresh = source->read();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]->startIndex, 0u);
    EXPECT_EQ(fresh[0]->raw()[0], 100);
}

TEST(SourceAcquisition, FramesBehindAFailingOneStayQueued)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    // The repeated header does not confirm the frame before it.
    device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(1, 11)),
                                        frames::samples(plainFrame(2, 12)), frames::samples(plainFrame(3, 13)),
                                        frames::samples(plainFrame(4, 14))}));
    EXPECT_THROW(source->read(), std::runtime_error);
    const SampleBlocks rest = source->read();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]->startIndex, 32u);
}

// A fault held back for the next read is not lost when the acquisition is
// stopped first: the stop, which still stops the device and never throws for
// it, hands it out once. A new start forgets it.
TEST(SourceAcquisition, AFaultHeldBackIsReportedByTheStopWhenNoReadFollows)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 17)),
                                        frames::samples(plainFrame(3, 24)), frames::samples(plainFrame(4, 9))}));
    ASSERT_EQ(source->read().size(), 1u);
    const std::size_t sent = device.script->commands().size();
    EXPECT_NO_THROW(source->stop());
    EXPECT_EQ(source->takeFaultAtStop(), "TQX500 设备时间戳重复或倒退，采集已中断");
    EXPECT_EQ(source->takeFaultAtStop(), "");
    EXPECT_TRUE(source->takeFinalBlocks().empty());
    EXPECT_EQ(opsAfter(device, sent), (std::vector<std::uint8_t>{2, 7})); // stop, excitation off
    EXPECT_FALSE(source->status().acquiring);
    EXPECT_NO_THROW(source->stop());

    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 17)),
                                        frames::samples(plainFrame(3, 24))}));
    EXPECT_EQ(source->read().size(), 1u);
    EXPECT_NO_THROW(source->stop());
    EXPECT_EQ(source->takeFaultAtStop(), "");
}

TEST(SourceAcquisition, WatchdogFiresOnlyAfterMoreThanFiveSeconds)
{
    ScriptedDevice device;
    plainFirmware(device);
    const auto source = device.connect();
    source->start();
    device.script->push(frames::concat({frames::samples(plainFrame(1, 10)), frames::samples(plainFrame(2, 11)),
                                        frames::samples(plainFrame(3, 12))}));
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
    device.script->push(frames::concat({frames::samples(plainFrame(40, 9000)), frames::samples(plainFrame(41, 9010)),
                                        frames::samples(plainFrame(42, 9020))}));
    ASSERT_EQ(source->read().size(), 1u);
    source->stop();
    device.clock.advance(3s);
    source->start();
    device.clock.advance(2ms);
    // Sequence and device clock start over on the device; the stream index,
    // the sequence check and the timeline must do so on this side too.
    device.script->push(frames::concat({frames::samples(plainFrame(1, 5)), frames::samples(plainFrame(2, 12)),
                                        frames::samples(plainFrame(3, 19))}));
    const SampleBlocks blocks = source->read();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->startIndex, 0u);
    EXPECT_EQ(blocks[0]->flags, 0u);
    EXPECT_DOUBLE_EQ(*blocks[0]->timeAnchor, 0.002);
    EXPECT_DOUBLE_EQ(*blocks[0]->samplePeriod, 1.0 / 4800);
}

// A frame as the device made it; one lost on the way never reaches the line.
struct MadeFrame {
    std::uint16_t sequence = 0;
    std::uint32_t deviceMs = 0;
    std::vector<std::int32_t> codes;
    bool onLine = true;
};

// Frames of `count` codes from a device sampling at `rateHz`, each stamped
// with the millisecond of its first sample. After frame `pauseAfter` (from 1)
// the device holds its output back for `pauseMs`: the next frame carries the
// next number and a device time moved on by the pause.
struct FrameRun {
    std::size_t frames = 6;
    std::size_t count = 32;
    double rateHz = 4800;
    std::uint16_t firstSequence = 1;
    std::size_t pauseAfter = 0;
    double pauseMs = 0;
    std::function<std::int32_t(std::uint64_t)> code = sentCode; // by stream index
};

std::vector<MadeFrame> madeFrames(const FrameRun& run)
{
    std::vector<MadeFrame> made;
    for (std::size_t f = 0; f < run.frames; ++f) {
        MadeFrame frame;
        frame.sequence = static_cast<std::uint16_t>(run.firstSequence + f);
        const double pause = run.pauseAfter != 0 && f >= run.pauseAfter ? run.pauseMs : 0.0;
        frame.deviceMs = static_cast<std::uint32_t>(60000.0 + std::floor(1000.0 * f * run.count / run.rateHz + pause));
        for (std::size_t i = 0; i < run.count; ++i)
            frame.codes.push_back(run.code(run.count * f + i));
        made.push_back(std::move(frame));
    }
    return made;
}

// Frames `from` to `to` (from 1) made and lost on the way.
std::vector<MadeFrame> losing(std::vector<MadeFrame> made, std::size_t from, std::size_t to)
{
    for (std::size_t f = from; f <= to; ++f)
        made[f - 1].onLine = false;
    return made;
}

// Codes `at` to `at + 2` of frame `frame` (from 1) hold a whole header, as
// sample bytes may: numbered `sequence`, stamped `deviceMs`.
std::vector<MadeFrame> withHeaderInCodes(std::vector<MadeFrame> made, std::size_t frame, std::size_t at,
                                         std::uint16_t sequence, std::uint32_t deviceMs)
{
    MadeFrame& holder = made[frame - 1];
    const auto countByte = static_cast<std::uint32_t>(holder.codes.size() == 32 ? 0 : holder.codes.size() << 1);
    holder.codes[at] = static_cast<std::int32_t>(kFrameSamples | countByte << 8 | std::uint32_t{sequence} << 16);
    holder.codes[at + 1] = static_cast<std::int32_t>(deviceMs);
    holder.codes[at + 2] = 0;
    return made;
}

// Code `at` of frame `frame` (from 1) begins with the type byte `type`.
std::vector<MadeFrame> withTypeInCodes(std::vector<MadeFrame> made, std::size_t frame, std::size_t at,
                                       std::uint8_t type)
{
    made[frame - 1].codes[at] = type | 0x3100;
    return made;
}

// A stream as the device sent it, damaged on the way, and what the source
// must make of it.
struct StreamRecipe {
    std::string name;
    std::function<void(ScriptedDevice&)> firmware;
    std::vector<MadeFrame> made;
    // Bytes of one frame (from 1; 0: none) lost on the way, from `lostAt` in it.
    std::size_t damagedFrame = 0;
    std::size_t lostAt = 0;
    std::size_t lostBytes = 0;
    std::set<std::size_t> delivered; // frames, from 1
    std::string fault = {};          // told once, by a read or by the stop
    std::string damage = {};         // the stream's damage as reports name it
};

std::function<void(ScriptedDevice&)> plainTimedAt(std::uint32_t rateMilliHz)
{
    return [rateMilliHz](ScriptedDevice& device) {
        device.version.patch = 10;
        device.status.rateMilliHz = rateMilliHz;
    };
}

std::function<void(ScriptedDevice&)> untimedAt(std::uint32_t rateMilliHz)
{
    return [rateMilliHz](ScriptedDevice& device) {
        untimedFirmware(device);
        device.status.rateMilliHz = rateMilliHz;
    };
}

// The stream index of each frame: untimed firmware counts 32 samples for
// every number, timed firmware counts the samples of the frames before.
std::vector<std::uint64_t> frameIndices(const StreamRecipe& recipe, bool timed)
{
    std::vector<std::uint64_t> indices;
    std::uint64_t next = 0;
    for (const MadeFrame& frame : recipe.made) {
        const auto numbersOn = static_cast<std::uint16_t>(frame.sequence - recipe.made.front().sequence);
        indices.push_back(timed ? next : std::uint64_t{32} * numbersOn);
        next += frame.codes.size();
    }
    return indices;
}

// The line the source reads, cut into the reads that bring it: one read, or
// one a frame. Each read comes `msApart[i]` of host time after the one before.
struct LineReads {
    std::vector<Bytes> reads;
    std::vector<std::uint32_t> msApart;
};

LineReads lineReads(const StreamRecipe& recipe, bool readByFrame)
{
    LineReads line;
    std::uint32_t lastMs = recipe.made.front().deviceMs;
    for (std::size_t f = 0; f < recipe.made.size(); ++f) {
        const MadeFrame& frame = recipe.made[f];
        if (!frame.onLine)
            continue;
        frames::SamplesSpec spec;
        spec.sequence = frame.sequence;
        spec.deviceTimeMs = frame.deviceMs;
        spec.codes = frame.codes;
        Bytes bytes = frames::samples(spec);
        if (f + 1 == recipe.damagedFrame) {
            const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(recipe.lostAt);
            bytes.erase(from, from + static_cast<std::ptrdiff_t>(recipe.lostBytes));
        }
        if (readByFrame || line.reads.empty()) {
            line.reads.push_back(std::move(bytes));
            line.msApart.push_back(frame.deviceMs - lastMs);
            lastMs = frame.deviceMs;
        } else {
            line.reads.back().insert(line.reads.back().end(), bytes.begin(), bytes.end());
        }
    }
    return line;
}

// Feeds the line as the acquisition's reads take it, then stops the
// acquisition as soon as a read fails, or after the line when none does.
// Every fault told, by a read or by the stop, is collected; the blocks
// delivered by the reads and by the stop, in order.
SampleBlocks acquire(ScriptedDevice& device, Source& source, const LineReads& line, std::vector<std::string>& told)
{
    SampleBlocks delivered;
    const auto take = [&] {
        const std::string fault = failureText([&] {
            for (SampleBlockPtr& block : source.read())
                delivered.push_back(std::move(block));
        });
        if (fault != "no failure")
            told.push_back(fault);
        return fault == "no failure";
    };
    bool sound = true;
    for (std::size_t i = 0; i < line.reads.size() && sound; ++i) {
        device.clock.advance(std::chrono::milliseconds(line.msApart[i]));
        device.script->push(line.reads[i]);
        sound = take();
    }
    if (sound) {
        device.script->push({});
        take();
    }
    EXPECT_NO_THROW(source.stop());
    if (std::string fault = source.takeFaultAtStop(); !fault.empty())
        told.push_back(std::move(fault));
    for (SampleBlockPtr& block : source.takeFinalBlocks())
        delivered.push_back(std::move(block));
    return delivered;
}

// Every stream, whole in one read and read a frame at a time: each bridge
// sample delivered is the code the device sent at its index; exactly the
// frames expected are delivered, none of them the damaged one; the block
// after a hole, and only it, is flagged; a fault is told once, and the damage
// is named.
void expectStreamChecked(const StreamRecipe& recipe, bool readByFrame)
{
    SCOPED_TRACE(recipe.name + (readByFrame ? ", read a frame at a time" : ", one read"));
    ScriptedDevice device;
    recipe.firmware(device);
    const auto source = device.connect();
    const bool timed = device.version.measurementProtocol != 0;
    const std::vector<std::uint64_t> indices = frameIndices(recipe, timed);
    source->start();
    std::vector<std::string> told;
    const SampleBlocks delivered = acquire(device, *source, lineReads(recipe, readByFrame), told);

    const std::string bridge = source->channels()[0].id;
    std::set<std::size_t> frames;
    std::uint64_t next = 0;
    for (const SampleBlockPtr& block : delivered) {
        if (block->channelId != bridge)
            continue;
        const auto frame = std::upper_bound(indices.begin(), indices.end(), block->startIndex) - indices.begin();
        ASSERT_GT(frame, 0);
        const MadeFrame& made = recipe.made[static_cast<std::size_t>(frame - 1)];
        const std::uint64_t offset = block->startIndex - indices[static_cast<std::size_t>(frame - 1)];
        ASSERT_LE(offset + block->size(), made.codes.size()) << "frame " << frame;
        for (std::size_t i = 0; i < block->size(); ++i)
            ASSERT_EQ(block->raw()[i], made.codes[offset + i]) << "frame " << frame << ", sample " << i;
        EXPECT_NE(static_cast<std::size_t>(frame), recipe.damagedFrame);
        EXPECT_EQ((block->flags & BlockFlag::kGapBefore) != 0, block->startIndex != next) << "frame " << frame;
        next = block->startIndex + block->size();
        frames.insert(static_cast<std::size_t>(frame));
    }
    EXPECT_EQ(frames, recipe.delivered);
    EXPECT_EQ(told, recipe.fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{recipe.fault});
    EXPECT_EQ(source->streamDamage(), recipe.damage);
}

void expectStreamsChecked(const std::vector<StreamRecipe>& recipes)
{
    for (const StreamRecipe& recipe : recipes)
        for (const bool readByFrame : {false, true})
            expectStreamChecked(recipe, readByFrame);
}

std::string framesLostText(std::uint32_t lost, const MadeFrame& received)
{
    return "TQX500 采样帧丢失 " + std::to_string(lost) + " 帧（收到序号 " + std::to_string(received.sequence) +
           "，设备计时 " + std::to_string(received.deviceMs) + " ms），无法恢复准确样本数";
}

std::string misalignedText(std::uint16_t received, std::uint16_t expected)
{
    return "TQX500 数据流失去同步（收到序号 " + std::to_string(received) + "，应为 " + std::to_string(expected) +
           "），采集已中断";
}

std::set<std::size_t> allFrames(std::size_t count)
{
    std::set<std::size_t> frames;
    for (std::size_t f = 1; f <= count; ++f)
        frames.insert(f);
    return frames;
}

// A device that holds its output back and resumes with the very next number,
// its device time moved on by the pause, has lost nothing: every sample is
// delivered at its index, nothing is flagged or told, at every rate and
// wherever the pause falls, the wrap included.
TEST(SourceAcquisition, APauseInTheOutputLosesNothing)
{
    struct Rate {
        const char* name;
        std::uint32_t milliHz;
        std::size_t count;
    };
    const Rate rates[] = {
        {"2.5 Hz", 2500, 1}, {"60 Hz", 60000, 32}, {"4800 Hz", 4800000, 32}, {"38.4 kHz", 38400000, 32}};
    std::vector<StreamRecipe> recipes;
    for (const Rate& rate : rates) {
        for (const double pauseMs : {100.0, 300.0, 2000.0}) {
            for (const std::size_t pauseAfter : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
                const FrameRun run{
                    .count = rate.count, .rateHz = rate.milliHz / 1000.0, .pauseAfter = pauseAfter, .pauseMs = pauseMs};
                recipes.push_back({std::string(rate.name) + ", a pause of " + std::to_string(pauseMs) +
                                       " ms after frame " + std::to_string(pauseAfter),
                                   plainTimedAt(rate.milliHz), madeFrames(run), 0, 0, 0, allFrames(6)});
            }
        }
    }
    recipes.push_back({"16-sample frames at 4800 Hz, a pause of 300 ms after frame 3", plainTimedAt(4800000),
                       madeFrames({.count = 16, .pauseAfter = 3, .pauseMs = 300}), 0, 0, 0, allFrames(6)});
    recipes.push_back({"a pause of 300 ms across the wrap", plainTimedAt(4800000),
                       madeFrames({.firstSequence = 65533, .pauseAfter = 3, .pauseMs = 300}), 0, 0, 0, allFrames(6)});
    recipes.push_back({"untimed firmware at 10 Hz, a pause after frame 3", untimedAt(10000),
                       madeFrames({.rateHz = 10, .pauseAfter = 3, .pauseMs = 2000}), 0, 0, 0, allFrames(6)});
    expectStreamsChecked(recipes);
}

// Frames the device lost: the numbers skip and, on timed firmware, the device
// time moved on by the frames skipped. Timed firmware cannot place what comes
// after and ends with the loss told once; untimed firmware flags the hole and
// goes on. The frames before the loss that its header and the one after it
// prove are delivered.
TEST(SourceAcquisition, FramesTheDeviceLostAreToldAndFlagged)
{
    const std::vector<MadeFrame> timed = losing(madeFrames({.frames = 7}), 4, 5);
    const std::vector<MadeFrame> afterPause = losing(madeFrames({.frames = 7, .pauseAfter = 3, .pauseMs = 300}), 4, 5);
    const std::vector<MadeFrame> slow = losing(madeFrames({.frames = 7, .count = 1, .rateHz = 2.5}), 4, 5);
    const std::vector<MadeFrame> untimed = losing(madeFrames({.frames = 9, .rateHz = 10}), 4, 6);
    // Received after the loss: frames numbered 0, 1 and 2.
    const std::vector<MadeFrame> acrossWrap = losing(madeFrames({.frames = 10, .firstSequence = 65530}), 4, 6);
    const std::vector<StreamRecipe> recipes = {
        {"timed firmware at 4800 Hz", plainTimedAt(4800000), timed, 0, 0, 0, {1, 2, 3}, framesLostText(2, timed[5])},
        {"timed firmware at 4800 Hz, after a pause",
         plainTimedAt(4800000),
         afterPause,
         0,
         0,
         0,
         {1, 2, 3},
         framesLostText(2, afterPause[5])},
        {"timed firmware at 2.5 Hz", plainTimedAt(2500), slow, 0, 0, 0, {1, 2, 3}, framesLostText(2, slow[5])},
        // Headers numbered near the wrap prove nothing: the two frames before
        // the loss stay unproved and are dropped with it.
        {"timed firmware, a loss across the wrap", plainTimedAt(4800000), acrossWrap, 0, 0, 0, {1},
         framesLostText(3, acrossWrap[6]), "TQX500 stream: 2 sample frame(s) dropped unconfirmed"},
        // The loss does not carry the chain on: the two frames before it are
        // dropped with it, and the block after the hole says so.
        {"untimed firmware at 10 Hz",
         untimedAt(10000),
         untimed,
         0,
         0,
         0,
         {1, 7, 8, 9},
         "",
         "TQX500 stream: 2 sample frame(s) dropped unconfirmed"},
    };
    expectStreamsChecked(recipes);
}

// Bytes lost inside frame 3 make the cutter fill it with frame 4's first
// bytes and read the rest of frame 4, from a code that begins with a frame
// type, as a frame of another kind that ends exactly where frame 5 begins.
// Frame 5's genuine header, two numbers on, shows the stream out of step: on
// timed firmware that is told as lost alignment, never as frames lost, and
// nothing of frame 3 is delivered; the frames held with it are dropped.
TEST(SourceAcquisition, BytesLostInsideAFrameAreToldAsDamageNotAsLostFrames)
{
    struct Landing {
        const char* name;
        std::size_t count;
        std::size_t lost; // bytes; the cutter reads frame 4 on from there
        std::uint8_t type;
    };
    const Landing landings[] = {
        {"a 104-byte frame", 32, 36, kFrameCalibration11},
        {"a 116-byte frame", 32, 24, kFrameElectricalBank},
        {"a 116-byte frame in 16-sample frames", 16, 24, kFramePortableChunk},
        {"a 104-byte frame in 16-sample frames", 16, 36, kFrameCalibration11},
    };
    std::vector<StreamRecipe> recipes;
    for (const Landing& landing : landings) {
        const std::vector<MadeFrame> made = withTypeInCodes(madeFrames({.frames = 7, .count = landing.count}), 4,
                                                            (landing.lost - 12) / 4, landing.type);
        recipes.push_back({std::string("timed firmware, ") + landing.name,
                           plainTimedAt(4800000),
                           made,
                           3,
                           20,
                           landing.lost,
                           {1},
                           misalignedText(5, 4),
                           "TQX500 stream: 2 sample frame(s) dropped unconfirmed"});
    }
    const std::vector<MadeFrame> untimed =
        withTypeInCodes(madeFrames({.frames = 7, .rateHz = 10}), 4, 6, kFrameCalibration11);
    recipes.push_back({"untimed firmware, a 104-byte frame",
                       untimedAt(10000),
                       untimed,
                       3,
                       20,
                       36,
                       {1, 5, 6, 7},
                       "",
                       "TQX500 stream: 2 sample frame(s) dropped unconfirmed"});
    expectStreamsChecked(recipes);
}

// At the wrap a header numbered 0 is the code 130 (32 samples) or 8322 (16
// samples) followed by a device time: sample codes may hold it whole. Frame
// 65535 loses bytes so that the cutter lands on such a header in frame 0's
// codes; frame 1's codes hold a header numbered 1 where the cutter lands next,
// its device time ahead as after a pause. Neither proves the damaged frame:
// nothing of it is delivered, and the break after them is told as lost
// alignment. The same stream undamaged is delivered whole.
TEST(SourceAcquisition, HeadersInSampleCodesAtTheWrapProveNothing)
{
    const std::string dropped = "TQX500 stream: 4 sample frame(s) dropped unconfirmed";
    struct Shape {
        const char* name;
        std::function<void(ScriptedDevice&)> firmware;
        std::size_t count;
        double rateHz;
    };
    const Shape shapes[] = {
        {"timed firmware, 32-sample frames", plainTimedAt(4800000), 32, 4800},
        {"timed firmware, 16-sample frames", plainTimedAt(4800000), 16, 4800},
        {"untimed firmware", untimedAt(10000), 32, 10},
    };
    std::vector<StreamRecipe> recipes;
    for (const Shape& shape : shapes) {
        for (const std::size_t lost : {std::size_t{12}, std::size_t{40}}) {
            std::vector<MadeFrame> made =
                madeFrames({.frames = 7, .count = shape.count, .rateHz = shape.rateHz, .firstSequence = 65534});
            const std::size_t at = (lost - 12) / 4;
            made = withHeaderInCodes(made, 3, at, 0, made[2].deviceMs + 1);
            made = withHeaderInCodes(made, 4, at, 1, made[2].deviceMs + 3);
            recipes.push_back({std::string(shape.name) + ", " + std::to_string(lost) + " bytes lost",
                               shape.firmware,
                               made,
                               2,
                               20,
                               lost,
                               {},
                               "Unknown TQX500 frame; stream alignment lost",
                               dropped});
            recipes.push_back({std::string(shape.name) + ", the same codes, nothing lost", shape.firmware, made, 0, 0,
                               0, allFrames(7)});
        }
    }
    expectStreamsChecked(recipes);
}

// Bytes lost inside frame 3 make the cutter read a header from frame 4's
// codes whose number jumps and whose device time lies far ahead, as after
// frames the device lost; frame 5's codes hold, where the cutter lands next,
// a header with the very next number and a time further ahead still. A
// genuine header after a loss follows it at the spacing of one frame: this
// one shows the jump read from sample bytes, told as lost alignment, never
// as frames lost, and nothing of frame 3 is delivered. A device that lost
// frames and then paused its output leaves the same trace: the loss is told
// as lost alignment, and the frame before it is dropped and named.
TEST(SourceAcquisition, AFalseJumpIsNotConfirmedByAHeaderAfterItThatDoesNotFollowAtOnce)
{
    struct Shape {
        const char* name;
        std::uint32_t milliHz;
        std::size_t count;
        std::uint32_t aheadMs; // of the second header beyond the first
    };
    const Shape shapes[] = {
        {"4800 Hz, 32-sample frames", 4800000, 32, 50},
        {"4800 Hz, 16-sample frames", 4800000, 16, 20},
        {"60 Hz", 60000, 32, 2000},
    };
    std::vector<StreamRecipe> recipes;
    for (const Shape& shape : shapes) {
        for (const std::size_t lost : {std::size_t{12}, std::size_t{40}}) {
            std::vector<MadeFrame> made =
                madeFrames({.frames = 7, .count = shape.count, .rateHz = shape.milliHz / 1000.0});
            const std::size_t at = (lost - 12) / 4;
            const std::uint32_t farMs = made[3].deviceMs + 100000;
            // Numbers whose high byte is 0 fit in a 24-bit code.
            made = withHeaderInCodes(made, 4, at, 100, farMs);
            made = withHeaderInCodes(made, 5, at, 101, farMs + shape.aheadMs);
            recipes.push_back({std::string(shape.name) + ", " + std::to_string(lost) + " bytes lost",
                               plainTimedAt(shape.milliHz),
                               made,
                               3,
                               20,
                               lost,
                               {1, 2},
                               misalignedText(100, 4),
                               "TQX500 stream: 1 sample frame(s) dropped unconfirmed"});
            recipes.push_back({std::string(shape.name) + ", the same codes, nothing lost",
                               plainTimedAt(shape.milliHz), made, 0, 0, 0, allFrames(7)});
        }
    }
    const std::vector<MadeFrame> pausedAfterLoss =
        losing(madeFrames({.frames = 7, .pauseAfter = 6, .pauseMs = 300}), 4, 5);
    recipes.push_back({"frames lost, then a pause", plainTimedAt(4800000), pausedAfterLoss, 0, 0, 0, {1, 2},
                       misalignedText(6, 4), "TQX500 stream: 1 sample frame(s) dropped unconfirmed"});
    expectStreamsChecked(recipes);
}

} // namespace
} // namespace mirast::tqx500
