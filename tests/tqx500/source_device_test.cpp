/*
 * Runs a Source against an emulated device and checks the operations that change the device after
 * connecting: excitation and pre-heat, stopping, electrical tables and the device serial. The
 * bench joins source, emulator and clock; its sent() and ops() hand out the commands since the
 * last such call, so tests call them first to drop those of the preparation. A scripted answer
 * applies to one later command and can be silent, refused, or acknowledged without effect. The
 * last case matters because the source reads the device back after a change instead of relying on
 * the acknowledgement. The factory tests write the serial over a bare transport, without a Source.
 */
#include "emulator_bench.h"

#include "support/failure_text.h"

#include "support/tqx500_emulator_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;
using bench::Bench;
using bench::firmware;
using testing::failureText;
using testing::Tqx500Answer;

// Reported when the device acknowledged the switch but the status read afterwards still shows the
// old excitation state.
const std::string kExcitationMismatch = "激励开关读回不一致，请检查设备状态";

TEST(SourcePreheat, SwitchedWhileAcquiringDecidesTheNextStop)
{
    Bench bench;
    bench.source->start();
    bench.sent();
    bench.source->setExcitationPreheat(true);
    // During an acquisition the switch is only remembered. The excitation is already on then, so
    // nothing needs to be sent until the stop has to choose between keeping it and switching it
    // off.
    EXPECT_TRUE(bench.ops().empty());
    EXPECT_TRUE(bench.source->excitationPreheatEnabled());
    bench.source->stop();
    EXPECT_EQ(bench.ops(), (std::vector<std::uint8_t>{kOpStopKeepExcitation}));
    EXPECT_TRUE(bench.device->status().excitationOn);
    EXPECT_FALSE(bench.device->status().acquiring);
}

TEST(SourcePreheat, StopKeepsTheExcitationWithOneRetryThenFallsBackToThePlainStop)
{
    struct Case {
        const char* name;
        int silentStops;
        std::vector<std::uint8_t> ops;
        bool excitationOn;
        bool preheat;
    };
    // Losing one answer costs a retry of the same command. After the second loss the source gives
    // up keeping the excitation: the plain stop ends sampling and switches it off, and pre-heat is
    // cleared so that the setting agrees with the device.
    const std::vector<Case> cases = {
        {"first answer", 0, {kOpStopKeepExcitation}, true, true},
        {"one retry", 1, {kOpStopKeepExcitation, kOpStopKeepExcitation}, true, true},
        {"both lost",
         2,
         {kOpStopKeepExcitation, kOpStopKeepExcitation, kOpStopSampling, kOpSetExcitation},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.source->start();
        bench.source->setExcitationPreheat(true);
        for (int i = 0; i < c.silentStops; ++i)
            bench.device->script(kOpStopKeepExcitation, Tqx500Answer::silent);
        bench.sent();
        bench.source->stop();
        EXPECT_EQ(bench.ops(), c.ops);
        EXPECT_EQ(bench.device->status().excitationOn, c.excitationOn);
        EXPECT_EQ(bench.source->excitationPreheatEnabled(), c.preheat);
    }
}

// A device that no longer answers anything holds a stop for its answer time
// and one brief wait, however many commands the stop still sends it: with
// pre-heat on that is the stop keeping the excitation, its retry, and the
// plain stop's two commands, every one still sent.
TEST(SourcePreheat, AHungDeviceHoldsTheStopForOneAnswerTimeAndOneBriefWait)
{
    struct Case {
        const char* name;
        bool preheat;
        std::vector<std::uint8_t> ops;
    };
    const std::vector<Case> cases = {
        {"pre-heat on", true, {kOpStopKeepExcitation, kOpStopKeepExcitation, kOpStopSampling, kOpSetExcitation}},
        {"pre-heat off", false, {kOpStopSampling, kOpSetExcitation}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.source->start();
        bench.source->setExcitationPreheat(c.preheat);
        bench.sent();
        bench.device->setAnswering(false);
        // Samples have to stop as well, because a device that still streams would not be silent on
        // the line.
        bench.device->setStreaming(false);
        const auto begun = bench.clock.now();
        bench.source->stop();
        // Each read that finds nothing stands for 20 ms here.
        EXPECT_LE(bench.clock.now() - begun, DeviceLink::kAnswerTimeout + 400ms);
        EXPECT_EQ(bench.ops(), c.ops);
        // The device confirmed nothing, yet the source takes the excitation as off once the
        // command has gone out. That is what keeps its destructor from sending the command a
        // second time.
        EXPECT_FALSE(bench.source->status().excitationOn);
        bench.source.reset();
        EXPECT_TRUE(bench.ops().empty()) << "the goodbye sends the excitation-off only once";
    }
}

TEST(SourcePreheat, IdleSwitchSetsTheExcitationAndChecksIt)
{
    struct Case {
        const char* name;
        bool excitationOn;
        bool on;
        Tqx500Answer answer;
        std::vector<std::uint8_t> ops;
        std::uint32_t switchWord;
        std::string text;
        bool preheat;
    };
    // A switch that changes something sends 7 and then reads the status with 6. If the device
    // already is in the wanted state nothing is sent. A refusal ends the operation before the
    // status read, and both failures leave pre-heat off.
    const std::vector<Case> cases = {
        {"on", false, true, Tqx500Answer::normal, {7, 6}, 1, "no failure", true},
        {"off with the excitation on", true, false, Tqx500Answer::normal, {7, 6}, 0, "no failure", false},
        {"already so", false, false, Tqx500Answer::normal, {}, 0, "no failure", false},
        {"switch ignored", false, true, Tqx500Answer::ignored, {7, 6}, 1, kExcitationMismatch, false},
        {"switch rejected", false, true, Tqx500Answer::reject, {7}, 1, "TQX500 拒绝命令 7，错误码 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Tqx500EmulatorConfig config = firmware(17, 19);
        Bench bench(config);
        if (c.excitationOn) {
            // Lights the excitation by another way than pre-heat, so this case has an excitation
            // to switch off although pre-heat was not on before.
            bench.source->setCalibrationExcitation(true);
            bench.sent();
        }
        bench.device->script(kOpSetExcitation, c.answer);
        EXPECT_EQ(failureText([&] { bench.source->setExcitationPreheat(c.on); }), c.text);
        const auto sent = bench.sent();
        std::vector<std::uint8_t> ops;
        for (const auto& command : sent)
            ops.push_back(command.op);
        EXPECT_EQ(ops, c.ops);
        if (!sent.empty()) {
            // The first word of command 7 is the wanted state: 1 for on, 0 for off.
            EXPECT_EQ(sent[0].a, c.switchWord);
        }
        EXPECT_EQ(bench.source->excitationPreheatEnabled(), c.preheat);
    }
}

TEST(SourcePreheat, OlderFirmwareIgnoresTheSwitch)
{
    Bench bench(firmware(17, 9));
    // Firmware 0.17.9 has no pre-heat. The call does not throw, so the caller learns that it had
    // no effect only by asking for the setting afterwards.
    bench.source->setExcitationPreheat(true);
    EXPECT_TRUE(bench.ops().empty());
    EXPECT_FALSE(bench.source->excitationPreheatEnabled());
}

TEST(SourceExcitation, CalibrationExcitationIsRefusedWhileAcquiringAndChecked)
{
    Bench bench;
    bench.source->start();
    EXPECT_EQ(failureText([&] { bench.source->setCalibrationExcitation(true); }), "请先停止采集再单独控制激励");
    bench.source->stop();
    // The stop above switched the excitation off, so the ignored command leaves it off and the
    // read-back differs from the request. The script is used up by that one command, which is why
    // the same call succeeds next.
    bench.device->script(kOpSetExcitation, Tqx500Answer::ignored);
    EXPECT_EQ(failureText([&] { bench.source->setCalibrationExcitation(true); }), kExcitationMismatch);
    bench.source->setCalibrationExcitation(true);
    EXPECT_TRUE(bench.source->status().excitationOn);
}

TEST(SourceExcitation, CalibrationCaptureStopsWithOrWithoutTheExcitation)
{
    struct Case {
        bool keep;
        Tqx500Answer answer;
        std::string text;
        std::vector<std::uint8_t> ops;
        bool excitationOn;
    };
    // Keeping the excitation takes one stop command, 46, and a status read. Without it, the plain
    // stop sends 2 and 7, then 7 goes out once more with a status read to confirm it. In the last
    // case the stop is acknowledged but has no effect, and only the status read reveals that.
    const std::vector<Case> cases = {
        {true, Tqx500Answer::normal, "no failure", {46, 6}, true},
        {false, Tqx500Answer::normal, "no failure", {2, 7, 7, 6}, false},
        {true, Tqx500Answer::ignored, "保留激励停采后的状态读回不一致", {46, 6}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        Bench bench;
        bench.source->setCalibrationExcitation(true);
        bench.source->start();
        bench.sent();
        bench.device->script(kOpStopKeepExcitation, c.answer);
        // Starts as false and keeps that value when the call throws, because the assignment is
        // then not reached. The ignored case relies on this.
        bool kept = false;
        EXPECT_EQ(failureText([&] { kept = bench.source->stopCalibrationCapture(c.keep); }), c.text);
        EXPECT_EQ(bench.ops(), c.ops);
        EXPECT_EQ(kept, c.keep && c.text == "no failure");
        EXPECT_EQ(bench.device->status().excitationOn, c.excitationOn);
    }
}

std::array<ElectricalBank, 2> banks()
{
    std::array<ElectricalBank, 2> result;
    for (std::uint8_t number = 0; number < 2; ++number) {
        ElectricalBank& bank = result[number];
        bank.present = true;
        bank.bank = number;
        bank.mode = 2;
        // The pair must cover both conditions: bank 0 with chop at 10 Hz and bank 1 without chop
        // at 4800 Hz.
        bank.chop = number == 0 ? 1 : 0;
        bank.gain = 32;
        bank.rateMilliHz = number == 0 ? 10000 : 4800000;
        bank.profile = 1;
        // Codes are 24-bit values moved up by 8 bits: 8000000 * 256 is 2048000000, which still
        // fits a signed 32-bit integer. Adding the bank number makes the two tables differ, so a
        // mix-up of the banks would show.
        for (std::int32_t code : {-8000000, 0, 8000000})
            bank.points.emplace_back(code * 256, code * 30 + number);
    }
    return result;
}

TEST(SourceElectricalTables, WritesBothBanksAndWaitsForTheCommit)
{
    struct Case {
        const char* name;
        double latencyMs;
        std::string text;
        std::size_t abandons;
    };
    const std::vector<Case> cases = {
        {"committed at once", 0.0, "no failure", 0},
        {"pending for a while", 300.0, "no failure", 0},
        {"never committed", 5000.0, "设备电气表提交未确认，请重新读回检查", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.device->setCommitLatency(c.latencyMs);
        const auto start = bench.clock.now();
        EXPECT_EQ(failureText([&] { bench.source->writeElectricalBanks(banks()); }), c.text);
        const auto sent = bench.sent();
        std::vector<std::array<std::uint32_t, 4>> writes;
        std::size_t abandons = 0;
        std::size_t bankReads = 0;
        for (const auto& command : sent) {
            bankReads += command.op == kOpReadElectricalBank;
            // Relies on the operations from begin to commit having consecutive numbers, 40 to 43.
            // The abandon lies outside that range and is counted separately.
            if (command.op >= kOpBeginElectrical && command.op <= kOpCommitElectrical)
                writes.push_back({command.op, command.a, command.b, command.c});
            abandons += command.op == kOpAbandonElectrical;
        }
        // One begin, then a header and three points for each of two banks, then the commit: 1 + 2
        // * 4 + 1 = 10.
        ASSERT_EQ(writes.size(), 10u);
        EXPECT_EQ(writes[0], (std::array<std::uint32_t, 4>{40, 1, 0, 0}));
        // The header word has the point count above the bank number: 3 << 8 is three points for
        // bank 0, and 3 << 8 | 1 the same for bank 1. The rate follows.
        EXPECT_EQ(writes[1], (std::array<std::uint32_t, 4>{41, 3 << 8, 10000, 1}));
        // The negative code and value travel as their 32-bit two's complement patterns; -240000000
        // is -8000000 * 30 for bank 0.
        EXPECT_EQ(writes[2], (std::array<std::uint32_t, 4>{42, 0, static_cast<std::uint32_t>(-8000000 * 256),
                                                           static_cast<std::uint32_t>(-240000000)}));
        EXPECT_EQ(writes[5], (std::array<std::uint32_t, 4>{41, 3 << 8 | 1, 4800000, 1}));
        // A point word is laid out the other way round from the header: the bank is in the upper
        // byte and the index in the lower, so 0x102 is bank 1, point 2.
        EXPECT_EQ(writes[8][1], 0x102u);
        EXPECT_EQ(writes[9][0], 43u);
        EXPECT_EQ(abandons, c.abandons);
        // One read before the write, bank 0 until committed, then bank 1.
        EXPECT_EQ(bankReads > 3, c.latencyMs > 0.0);
        if (c.latencyMs >= 4000.0) {
            // The device would need 5 s to commit, so the source must give up on its own, but not
            // before it has waited at least 4 s.
            EXPECT_GE(bench.clock.now() - start, 4s);
        }
        const ChannelDescriptor voltage = bench.source->channels()[1];
        // A commit raises the sequence from 7 to 8. After an abandoned write the channel must
        // still name the old tables.
        const std::string revision = c.abandons == 0 ? "firmware-electrical-v1/8" : "firmware-electrical-v1/7";
        EXPECT_EQ(voltage.scale.revision, revision);
    }
}

TEST(SourceElectricalTables, RefusesAndReportsContentMismatch)
{
    Bench old(firmware(17, 9));
    EXPECT_EQ(failureText([&] { old.source->writeElectricalBanks(banks()); }),
              "写入电气表需要停止采样并使用固件0.17.11或0.17.12");

    Bench bench;
    auto slowOnly = banks();
    // Without chop in bank 0 both banks describe the same condition. The pair is refused before
    // any command goes out, so the device's tables are not touched.
    slowOnly[0].chop = 0;
    EXPECT_NE(failureText([&] { bench.source->writeElectricalBanks(slowOnly); }), "no failure");
    EXPECT_TRUE(bench.ops().empty());

    // One point is acknowledged but not stored. Nothing fails while writing, so only the
    // comparison with the tables read back finds it, and the last command must then be the
    // abandon.
    bench.device->script(kOpElectricalPoint, Tqx500Answer::ignored);
    EXPECT_EQ(failureText([&] { bench.source->writeElectricalBanks(banks()); }), "电气表写入后读回内容不一致");
    EXPECT_EQ(bench.ops().back(), kOpAbandonElectrical);
}

TEST(SourceDeviceSerial, IsSentInPiecesOfEightAndVerified)
{
    struct Case {
        std::string serial;
        std::vector<std::uint32_t> lengths;
    };
    // The top bit of the length says that another piece follows. Nine characters go as 8 with the
    // bit set and then 1 without it; 24 characters make three full pieces, the last without the
    // bit.
    const std::vector<Case> cases = {
        {"A", {1}},
        {"ABCDEFGH", {8}},
        {"ABCDEFGHI", {8 | 0x80000000U, 1}},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", {8 | 0x80000000U, 8 | 0x80000000U, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Bench bench;
        const std::string id = bench.channelId();
        bench.source->writeDeviceSerial(c.serial);
        const auto sent = bench.sent();
        std::vector<std::uint32_t> lengths;
        for (const auto& command : sent) {
            if (command.op == kOpDeviceSerialChunk)
                lengths.push_back(command.a);
        }
        EXPECT_EQ(lengths, c.lengths);
        // The status comes first to make sure that the device is idle, and the version comes last
        // because it carries the serial as the device now holds it.
        EXPECT_EQ(sent.front().op, kOpReadStatus);
        EXPECT_EQ(sent.back().op, kOpReadVersion);
        // The first piece follows the status read, hence index 1. Its eight characters fill two
        // words, and those not used are zero: "A" gives 0x41 and 0.
        EXPECT_EQ(sent[1].b, c.serial.size() == 1 ? 0x41u : 0x44434241u); // "ABCD", little-endian
        EXPECT_EQ(sent[1].c, c.serial.size() == 1 ? 0u : 0x48474645u);
        EXPECT_EQ(bench.device->deviceSerial(), c.serial);
        EXPECT_EQ(bench.bridge().deviceName, "TQX500 · ttyACM0 · SN " + c.serial);
        // The new serial shows in the device name at once, but the channel id must stay the same
        // while the source is in use.
        EXPECT_EQ(bench.channelId(), id);
    }
}

TEST(SourceDeviceSerial, RefusesBadTextBusyDeviceAndReadBackMismatch)
{
    struct Case {
        const char* name;
        std::string serial;
        bool excitationOn;
        Tqx500Answer answer;
        std::string text;
        std::size_t commands;
    };
    const std::string rule = "序列号须为1至24个可打印ASCII字符";
    // The command count shows where each refusal happens. Bad text costs no command, and 0x7F is
    // refused because printable ASCII ends at 0x7E. A lit excitation is found by the one status
    // read. The ignored piece takes all four: status, two pieces and the version.
    const std::vector<Case> cases = {
        {"empty", "", false, Tqx500Answer::normal, rule, 0},
        {"delete character", "AB\x7F", false, Tqx500Answer::normal, rule, 0},
        {"25 characters", std::string(25, 'S'), false, Tqx500Answer::normal, rule, 0},
        {"excitation on", "AB", true, Tqx500Answer::normal, "请先停止采集并关闭激励再写入序列号", 1},
        {"piece ignored", "ABCDEFGHI", false, Tqx500Answer::ignored, "序列号写入后读回不一致，请重新连接检查设备实际值",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        if (c.excitationOn)
            bench.source->setCalibrationExcitation(true);
        bench.sent();
        bench.device->script(kOpDeviceSerialChunk, c.answer);
        EXPECT_EQ(failureText([&] { bench.source->writeDeviceSerial(c.serial); }), c.text);
        EXPECT_EQ(bench.sent().size(), c.commands);
    }
}

TEST(FactoryDeviceSerial, WritesOverABareTransportOnVerifiedFirmware)
{
    struct Case {
        std::uint8_t major;
        std::uint8_t minor;
        std::uint8_t patch;
        Tqx500Answer answer;
        std::string text;
    };
    // 0.17.9 is the first accepted version and 0.17.8 the last refused one before it. A refused
    // piece and an ignored piece have different texts, because the second is found only by reading
    // the serial back.
    const std::vector<Case> cases = {
        {0, 17, 9, Tqx500Answer::normal, "no failure"},
        {1, 0, 3, Tqx500Answer::normal, "no failure"},
        {0, 17, 8, Tqx500Answer::normal, "序列号写入仅支持已核实的MIRAST TQX500固件0.17.9至0.17.19及1.0.x"},
        {0, 17, 19, Tqx500Answer::reject, "设备拒绝序列号操作，请重新连接检查实际值"},
        {0, 17, 19, Tqx500Answer::ignored, "序列号读回不一致，请重新连接检查实际值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::Tqx500EmulatorConfig config = firmware(c.minor, c.patch);
        config.version.major = c.major;
        // The emulator is shared with the transport, so the test can still count the commands it
        // received after the write has ended.
        auto device = std::make_shared<testing::Tqx500Emulator>(config);
        device->script(kOpDeviceSerialChunk, c.answer);
        testing::Tqx500EmulatorTransport transport(device);
        Version version;
        EXPECT_EQ(failureText([&] { version = writeFactoryDeviceSerial(transport, "FACTORY-0001"); }), c.text);
        if (c.text == "no failure") {
            EXPECT_EQ(version.deviceSerial, "FACTORY-0001");
            // "FACTORY-0001" has 12 characters, sent as one piece of 8 and one of 4.
            EXPECT_EQ(device->commandCount(kOpDeviceSerialChunk), 2u);
        }
    }
}

TEST(FactoryDeviceSerial, RefusesABusyDevice)
{
    testing::Tqx500EmulatorConfig config = firmware(17, 19);
    // The excitation is on from the start, since there is no Source here that could have switched
    // it on.
    config.status.excitationOn = true;
    auto device = std::make_shared<testing::Tqx500Emulator>(config);
    testing::Tqx500EmulatorTransport transport(device);
    EXPECT_EQ(failureText([&] { writeFactoryDeviceSerial(transport, "X"); }), "请先停止采集并关闭激励再写入序列号");
    EXPECT_EQ(device->commandCount(kOpDeviceSerialChunk), 0u);
    // The device is still busy, yet the text rule is what gets reported, so the serial is checked
    // before the state of the device.
    EXPECT_EQ(failureText([&] { writeFactoryDeviceSerial(transport, ""); }), "序列号须为1至24个可打印ASCII字符");
}

// The serial port failing is not the device refusing: the port's own text
// must reach the user, so the fault is looked for in the right place.
TEST(FactoryDeviceSerial, ReportsALineFailureAsItIs)
{
    // Passes bytes on to the emulator until the third write, which throws as a serial port would.
    // Reads keep working, so the version and status replies arrive as usual.
    class FailingWrites : public Transport {
    public:
        explicit FailingWrites(std::shared_ptr<testing::Tqx500Emulator> device) : inner_(std::move(device)) {}
        void write(std::span<const std::uint8_t> bytes) override
        {
            // The version and status commands go out; the first serial piece fails.
            if (++writes_ > 2)
                throw std::runtime_error("TQX500 串口写入失败");
            inner_.write(bytes);
        }
        std::vector<std::uint8_t> read() override { return inner_.read(); }

    private:
        testing::Tqx500EmulatorTransport inner_;
        int writes_ = 0;
    };
    auto device = std::make_shared<testing::Tqx500Emulator>(firmware(17, 19));
    FailingWrites transport(device);
    EXPECT_EQ(failureText([&] { writeFactoryDeviceSerial(transport, "FACTORY-0001"); }), "TQX500 串口写入失败");
    // The throw comes before the bytes are passed on, so the emulator must not have seen any part
    // of the serial.
    EXPECT_EQ(device->commandCount(kOpDeviceSerialChunk), 0u);
}

} // namespace
} // namespace mirast::tqx500
