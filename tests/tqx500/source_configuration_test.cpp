/*
 * Drives a source against an emulated TQX500 device and checks three jobs: input settings, the
 * sensor nameplate and the stored calibration. A case builds its own Bench, optionally scripts how
 * the device answers a given op, makes one call on the source, then compares the failure text, the
 * ops that reached the device and the state read afterwards. Op order matters as much as the
 * result, because writes are expected to be followed by a read-back and refusals to send nothing.
 * Decimal quantities travel as scaled integers, so several expected values differ slightly from
 * the ones requested.
 */
#include "emulator_bench.h"

#include "support/failure_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

using bench::Bench;
using bench::firmware;
using testing::failureText;
using testing::Tqx500Answer;

// One text covers both a foreign channel id and a running acquisition; the last test expects it
// again after start().
const std::string kSelectChannel = "请先停止采集并选择 TQX500 通道";
const std::string kUnsupported = "该固件不支持所选采集参数";

TEST(SourceConfigure, SendsOnlyTheDifferingSettingsThenReadsBack)
{
    struct Case {
        const char* name;
        std::uint8_t minor;
        std::uint8_t patch;
        InputSettings settings;
        std::vector<std::uint8_t> ops;
        std::uint32_t rateWord; // a of op 3 when sent
    };
    // The bench starts at 4800 Hz, gain 32, six-wire, so the first case needs only the read-back,
    // op 6. 48000/10 is the same 4800 Hz and must not cause a rate command. The rate word counts
    // thousandths of a hertz: 5/2 Hz gives 2500 and 100/1 Hz gives 100000.
    const std::vector<Case> cases = {
        {"unchanged", 17, 19, {{4800, 1}, 32, true}, {6}, 0},
        {"same rate as another fraction", 17, 19, {{48000, 10}, 32, true}, {6}, 0},
        {"two and a half hertz", 17, 19, {{5, 2}, 32, true}, {3, 6}, 2500},
        {"everything on old firmware", 13, 0, {{100, 1}, 8, false}, {19, 4, 3, 6}, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(firmware(c.minor, c.patch));
        bench.source->configure(bench.channelId(), c.settings);
        const auto sent = bench.sent();
        std::vector<std::uint8_t> ops;
        for (const auto& command : sent) {
            ops.push_back(command.op);
            // Cases that expect no rate command carry a rateWord of 0, which is never compared;
            // the check on ops catches an unexpected op 3.
            if (command.op == kOpSetRate) {
                EXPECT_EQ(command.a, c.rateWord);
            }
        }
        EXPECT_EQ(ops, c.ops);
        const ChannelDescriptor bridge = bench.bridge();
        EXPECT_EQ(bridge.rate, c.settings.rate);
        EXPECT_EQ(bridge.gain, c.settings.gain);
        EXPECT_EQ(bridge.sixWire, c.settings.sixWire);
    }
}

TEST(SourceConfigure, RefusesBeforeAnyCommand)
{
    struct Case {
        const char* name;
        bool otherChannel;
        InputSettings settings;
        std::string text;
    };
    // Each row spoils one thing and leaves the rest acceptable, so the text can be traced to a
    // single check. 16 is refused here because this firmware has one fixed gain, 32.
    const std::vector<Case> cases = {
        {"another channel", true, {{4800, 1}, 32, true}, kSelectChannel},
        {"unsupported rate", false, {{3, 1}, 32, true}, kUnsupported},
        {"gain beside the fixed one", false, {{4800, 1}, 16, true}, kUnsupported},
        {"four-wire on fixed-gain firmware", false, {{4800, 1}, 32, false}, kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        const std::string id = c.otherChannel ? bench.channelId() + "/voltage" : bench.channelId();
        EXPECT_EQ(failureText([&] { bench.source->configure(id, c.settings); }), c.text);
        // An empty log shows that the checks come before the first command, so a refused request
        // leaves the device as it was.
        EXPECT_TRUE(bench.ops().empty());
    }
}

TEST(SourceConfigure, ReadsBackAgainAfterAFailureAndReportsTheFirst)
{
    struct Case {
        const char* name;
        Tqx500Answer answer;
        std::string text;
        std::vector<std::uint8_t> ops;
    };
    // An ignored command is acknowledged without taking effect, so only comparing the read-back
    // reveals it. A rejected one fails at once, yet op 6 still follows, and the rejection is what
    // gets reported rather than the mismatch the read would also show.
    const std::vector<Case> cases = {
        {"rate ignored", Tqx500Answer::ignored, "设备读回参数与请求不一致，请检查实际配置", {3, 6}},
        {"rate rejected", Tqx500Answer::reject, "TQX500 拒绝命令 3，错误码 5", {3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.device->script(kOpSetRate, c.answer);
        EXPECT_EQ(failureText([&] { bench.source->configure(bench.channelId(), {{100, 1}, 32, true}); }), c.text);
        EXPECT_EQ(bench.ops(), c.ops);
        // The requested 100 Hz never took hold, so the descriptor must show the device's real
        // rate, not the requested one.
        EXPECT_EQ(bench.bridge().rate, (SampleRate{4800, 1}));
    }
}

TEST(SourceConfigureSensor, WritesTheNameplateAndKeepsTheSerialWhenNoneIsGiven)
{
    struct Case {
        const char* name;
        std::optional<std::uint32_t> serial;
        std::uint32_t written;
    };
    // With no serial given, the written one must come from the device, here 777. That is why a
    // sensor read precedes the write.
    const std::vector<Case> cases = {{"given serial", 4242u, 4242u}, {"device serial kept", std::nullopt, 777u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Tqx500EmulatorConfig config = firmware(17, 19);
        config.sensor = {true, 4, 1, 777, 1000000, 1000};
        Bench bench(config);
        // Sensitivity is stored in millionths and range in thousandths: 2.0000004 becomes 2000000,
        // and 50.0005 becomes 50000.5, rounded up to 50001.
        bench.source->configureSensor(bench.channelId(), {4, 2.0000004, 50.0005, true}, c.serial);
        const auto sent = bench.sent();
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[0].op, kOpReadSensor);
        EXPECT_EQ(sent[1].op, kOpWriteSensor);
        EXPECT_EQ(sent[1].a, c.written);
        EXPECT_EQ(sent[1].b, 2000000u);
        // Three values share this word, with the unit code 4 in the lowest byte: 4 + 256 + 65536 =
        // 65796.
        EXPECT_EQ(sent[1].c, 4u | 1u << 8 | 1u << 16);
        EXPECT_EQ(sent[2].op, kOpWriteSensorRange);
        EXPECT_EQ(sent[2].a, 50001u);
        EXPECT_EQ(sent[3].op, kOpReadSensor);
        const ChannelDescriptor bridge = bench.bridge();
        EXPECT_EQ(bridge.sensor.serial, std::to_string(c.written));
        // The descriptor shows the stored 50001 thousandths, not the requested 50.0005. The
        // read-back therefore has to be compared with the rounded values, or this valid write
        // would be reported as a mismatch.
        EXPECT_DOUBLE_EQ(bridge.sensor.bridgeSettings->range, 50.001);
        EXPECT_EQ(bridge.sensor.direction, 1);
    }
}

TEST(SourceConfigureSensor, RefusesAndReportsMismatches)
{
    struct Case {
        const char* name;
        BridgeSensorSettings settings;
        std::uint8_t faultOp;
        Tqx500Answer fault;
        std::string text;
        std::vector<std::uint8_t> ops;
    };
    const BridgeSensorSettings valid{4, 2.0, 50.0, true};
    // 0.0000004 is 0.4 millionths and would be stored as 0, so it is refused before any command.
    // Ops 20 and 24 write the nameplate and the range; op 21 reads the sensor before and after
    // them.
    const std::vector<Case> cases = {
        {"unknown unit", {51, 2.0, 50.0, true}, 0, Tqx500Answer::normal, "TQX500 固件不支持所选铭牌单位", {}},
        {"sensitivity below storage",
         {4, 0.0000004, 50.0, true},
         0,
         Tqx500Answer::normal,
         "灵敏度或量程小于设备可保存的最小精度",
         {}},
        {"range ignored",
         valid,
         kOpWriteSensorRange,
         Tqx500Answer::ignored,
         "传感器参数读回不一致，请重新连接检查设备实际值",
         {21, 20, 24, 21}},
        // A failed write is followed by one more read, so the descriptor shows
        // what the device holds; the write's failure is the one reported.
        {"nameplate rejected",
         valid,
         kOpWriteSensor,
         Tqx500Answer::reject,
         "TQX500 拒绝命令 20，错误码 5",
         {21, 20, 21}},
        // Nothing was written yet, so the failed first read is not repeated.
        {"first read rejected", valid, kOpReadSensor, Tqx500Answer::reject, "TQX500 拒绝命令 21，错误码 5", {21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        // Op 0 marks a case without a device fault; it is refused by the source's own checks.
        if (c.faultOp != 0)
            bench.device->script(c.faultOp, c.fault);
        EXPECT_EQ(failureText([&] { bench.source->configureSensor(bench.channelId(), c.settings, 1u); }), c.text);
        EXPECT_EQ(bench.ops(), c.ops);
    }
}

// Once the words went out, a write whose answer does not come may have been
// stored whole, in part or not at all: it is thrown as unconfirmed and not
// read back, so that the channel keeps the sensor read before until the
// caller reads the device again.
TEST(SourceConfigureSensor, AWriteLeftUnansweredIsUnconfirmedAndReadOnlyWhenAsked)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, Tqx500Answer>> faults;
        std::vector<std::uint8_t> ops;
        double heldSensitivity; // what the device holds afterwards
    };
    const std::string timedOut = "TQX500 应答超时，请检查 USB 连接或设备是否被占用";
    // The nameplate goes out before the range, so a silent nameplate leaves the old 1.0, while a
    // lost range answer comes after 2.0 was already stored. In the last case both writes succeeded
    // and only their confirmation is missing.
    const std::vector<Case> cases = {
        {"nameplate silent", {{kOpWriteSensor, Tqx500Answer::silent}}, {21, 20}, 1.0},
        {"range answer lost", {{kOpWriteSensorRange, Tqx500Answer::answerLost}}, {21, 20, 24}, 2.0},
        {"read-back silent",
         {{kOpReadSensor, Tqx500Answer::normal}, {kOpReadSensor, Tqx500Answer::silent}},
         {21, 20, 24, 21},
         2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Tqx500EmulatorConfig config = firmware(17, 19);
        config.sensor = {true, 4, 1, 777, 1000000, 50000};
        Bench bench(config);
        // Answers scripted for the same op are used in order, one per command. The normal entry
        // lets the first read through so that silence hits the read-back, and the later explicit
        // read succeeds again.
        for (const auto& [op, answer] : c.faults)
            bench.device->script(op, answer);
        // The flag catches a call that returns normally. An exception of another type is not
        // caught here and fails the test by itself.
        bool unconfirmed = false;
        try {
            bench.source->configureSensor(bench.channelId(), {4, 2.0, 50.0, true}, std::nullopt);
        } catch (const UnconfirmedWrite& error) {
            unconfirmed = true;
            EXPECT_EQ(std::string(error.what()), timedOut);
        }
        EXPECT_TRUE(unconfirmed);
        EXPECT_EQ(bench.ops(), c.ops);
        EXPECT_DOUBLE_EQ(bench.bridge().sensor.bridgeSettings->sensitivityMvPerV, 1.0) << "as read before";

        // An explicit read settles what the device holds and also refreshes the channel
        // descriptor, as the last check confirms.
        const SensorProfile held = bench.source->readSensorProfile();
        EXPECT_DOUBLE_EQ(held.bridgeSettings->sensitivityMvPerV, c.heldSensitivity);
        EXPECT_DOUBLE_EQ(bench.bridge().sensor.bridgeSettings->sensitivityMvPerV, c.heldSensitivity);
    }
}

// Gives strictly rising points from zero, such as (0, 0), (1000, 10), (2000, 20), so that only
// their number can decide whether a save is accepted.
std::vector<CalibrationPoint> ramp(std::size_t count)
{
    std::vector<CalibrationPoint> points;
    for (std::size_t i = 0; i < count; ++i)
        points.push_back({1000.0 * static_cast<double>(i), 10.0 * static_cast<double>(i)});
    return points;
}

TEST(SourceCalibration, PointLimitFollowsTheFirmware)
{
    struct Case {
        std::uint8_t patch;
        std::size_t points;
        std::string text;
    };
    // The limit changes between patch 7 and patch 8: ten points fit on the older one, and the
    // eleventh needs the newer. "no failure" is what failureText yields when nothing is thrown.
    const std::vector<Case> cases = {
        {7, 10, "no failure"},
        {7, 11, "当前固件最多保存 10 点；双向每方向 6 点（共用零点）需要升级到 0.17.8"},
        {8, 11, "no failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.patch) + "/" + ::testing::PrintToString(c.points));
        Bench bench(firmware(17, c.patch));
        EXPECT_EQ(failureText([&] { bench.source->saveCalibration(ramp(c.points), 1); }), c.text);
        const bool written = c.text == "no failure";
        // Zero points sent on refusal means the limit is checked up front, not discovered halfway
        // through a write.
        EXPECT_EQ(bench.sentOf(kOpCalibrationPoint).size(), written ? c.points : 0u);
        if (written) {
            EXPECT_EQ(bench.source->recallCalibration().size(), c.points);
        }
    }
}

TEST(SourceCalibration, StoresQuantisedPointsAndComparesThemOnReadBack)
{
    Bench bench;
    // The points are out of order on purpose. They must go out sorted by input, with inputs
    // rounded to whole numbers and values to thousandths: -0.4 becomes 0, 2000.4 becomes 2000, and
    // 4.0006 becomes 4001.
    bench.source->saveCalibration({{2000.4, 2.0}, {-0.4, 0.0}, {4000.0, 4.0006}}, 2);
    const auto sent = bench.sent();
    std::vector<std::array<std::uint32_t, 3>> words;
    for (const auto& command : sent) {
        // The range of op codes keeps begin, points and commit and drops the read-back that
        // follows them.
        if (command.op >= kOpBeginCalibration && command.op <= kOpCommitCalibration)
            words.push_back({command.a, command.b, command.c});
    }
    // The first row announces 3 points and direction 2, the middle rows hold index, input and
    // value, and the commit carries zeros.
    const std::vector<std::array<std::uint32_t, 3>> expected = {
        {3, 2, 0}, {0, 0, 0}, {1, 2000, 2000}, {2, 4000, 4001}, {0, 0, 0}};
    EXPECT_EQ(words, expected);
    const std::vector<CalibrationPoint> recalled = bench.source->recallCalibration();
    ASSERT_EQ(recalled.size(), 3u);
    EXPECT_EQ(recalled[2].value, 4.001);
    const StoredCalibration stored = bench.source->readStoredCalibration();
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.direction, 2);
    EXPECT_EQ(stored.gain, 32);
    EXPECT_EQ(stored.rate, (SampleRate{4800, 1}));
    // The stored record keeps the device's raw thousandths, whereas recallCalibration divides them
    // back to 4.001.
    EXPECT_EQ(stored.points[2].value, 4001.0);
}

TEST(SourceCalibration, FailuresAbandonTheWriteOrReportTheReadBack)
{
    struct Case {
        const char* name;
        std::uint8_t direction;
        std::uint8_t faultOp;
        Tqx500Answer answer;
        std::string text;
        std::size_t abandons;
    };
    // Directions 0 and 4 lie just outside the accepted 1 to 3. A failure during the write,
    // including an unanswered commit, must be followed by one abandon. A lost point is
    // acknowledged, so the write runs to its commit and only the read-back finds the difference,
    // with nothing left to abandon.
    const std::vector<Case> cases = {
        {"direction 0", 0, 0, Tqx500Answer::normal, "请先停止采集，并选择有效标定方向", 0},
        {"direction 4", 4, 0, Tqx500Answer::normal, "请先停止采集，并选择有效标定方向", 0},
        {"point rejected", 1, kOpCalibrationPoint, Tqx500Answer::reject, "TQX500 拒绝命令 12，错误码 5", 1},
        {"commit silent", 1, kOpCommitCalibration, Tqx500Answer::silent,
         "TQX500 应答超时，请检查 USB 连接或设备是否被占用", 1},
        {"point lost", 1, kOpCalibrationPoint, Tqx500Answer::ignored, "标定写入后读回内容不一致", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        if (c.faultOp != 0)
            bench.device->script(c.faultOp, c.answer);
        EXPECT_EQ(failureText([&] {
                      bench.source->saveCalibration({{-1000.0, -5.0}, {1000.0, 5.0}}, c.direction);
                  }),
                  c.text);
        EXPECT_EQ(bench.sentOf(kOpAbandonCalibration).size(), c.abandons);
    }
}

TEST(SourceCalibration, PointCountReadBackMismatchIsReported)
{
    Bench bench;
    // The old record has three points and the new one two. With the commit ignored the old one
    // stays, and the differing count is what the read-back reports; an old record of two points
    // would get past the count check.
    bench.device->setCalibration({1, 1, 32, false, 4800000, {{0, 0}, {100, 1000}, {200, 2000}}});
    bench.device->script(kOpCommitCalibration, Tqx500Answer::ignored);
    EXPECT_EQ(failureText([&] {
                  bench.source->saveCalibration({{-1000.0, -5.0}, {1000.0, 5.0}}, 1);
              }),
              "标定写入后读回点数不一致");
}

TEST(SourceCalibration, RecallChecksTheConditionsButTheStoredRecordDoesNot)
{
    Bench bench(firmware(17, 7));
    bench.source->saveCalibration({{-1000.0, -5.0}, {1000.0, 5.0}}, 3);
    // Moves the rate from the 4800 Hz at which the calibration was saved to 100 Hz, which makes it
    // invalid for recall while the device still holds it.
    bench.source->configure(bench.channelId(), {{100, 1}, 32, true});
    // Reading the log empties it, so the ops checked at the end are only those of the two reads.
    bench.sent();
    EXPECT_EQ(failureText([&] { bench.source->recallCalibration(); }), "设备没有有效标定，或标定条件已变化");
    const StoredCalibration stored = bench.source->readStoredCalibration();
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.direction, 3);
    EXPECT_EQ(stored.rate, (SampleRate{4800, 1}));
    ASSERT_EQ(stored.points.size(), 2u);
    EXPECT_EQ(stored.points[0].input, -1000.0);
    EXPECT_EQ(stored.points[0].value, -5000.0);
    // Both calls read the device once, so recall judges the conditions on the record it has just
    // fetched.
    EXPECT_EQ(bench.ops(), (std::vector<std::uint8_t>{kOpReadCalibration10, kOpReadCalibration10}));
}

TEST(SourceCalibration, RefusedWhileAcquiring)
{
    Bench bench;
    bench.source->start();
    EXPECT_EQ(failureText([&] { bench.source->recallCalibration(); }), "请先停止采集再读取标定");
    EXPECT_EQ(failureText([&] { bench.source->readStoredCalibration(); }), "请先停止采集再读取标定");
    // Two points and direction 1 are valid, so the running acquisition is the only possible reason
    // for this text, which invalid directions share.
    EXPECT_EQ(failureText([&] { bench.source->saveCalibration(ramp(2), 1); }), "请先停止采集，并选择有效标定方向");
    // These settings already match the device and would need no change, yet they are refused: the
    // acquisition check does not depend on there being anything to send.
    EXPECT_EQ(failureText([&] { bench.source->configure(bench.channelId(), {{4800, 1}, 32, true}); }), kSelectChannel);
    bench.source->stop();
}

} // namespace
} // namespace mirast::tqx500
