/*
 * Runs source operations against an emulated device and checks both ends: the value or failure
 * text the caller gets, and the commands the device received. Each case builds a fresh Bench, sets
 * up memory, latency or a scripted answer, makes the call, then inspects the command log and what
 * is held. The first half covers TEDS memory, the second saving a portable calibration. Log
 * indexes count from the first command after connecting, so an extra command in a save shifts
 * them.
 */
#include "emulator_bench.h"

#include "support/failure_text.h"

#include "tqx500/portable_calibration.h"
#include "tqx500/portable_crc.h"

#include "support/portable_calibration_sample.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;
using bench::Bench;
using bench::firmware;
using testing::failureText;
using testing::Tqx500Answer;

// Byte i holds 0xA0 + i, wrapping to 0x00 at index 96, so no value repeats within 128 bytes and a
// misplaced page or chunk shows up. A shorter result is a prefix of a longer one, which lets a
// partial read be compared directly.
std::vector<std::uint8_t> memory(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    return bytes;
}

TEST(SourceTeds, ReadsThePagesTheFirmwareOffers)
{
    struct Case {
        const char* name;
        std::uint8_t patch;
        std::size_t memoryBytes;
        std::uint8_t error;
        std::vector<std::uint8_t> ops;
        std::size_t readBytes;
    };
    // Op 5 opens each readout and one op 54 follows per 64-byte page, so 128 bytes give {5, 54,
    // 54}. Patch 16 stops after op 5 and returns only 64 of its 128 bytes; an error from op 5 ends
    // the read before the pages.
    const std::vector<Case> cases = {
        {"two pages", 19, 128, 0, {5, 54, 54}, 128},
        {"exactly one page", 17, 64, 0, {5, 54}, 64},
        {"no chip", 19, 0, 1, {5}, 0},
        {"before paged reads", 16, 128, 0, {5}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(firmware(17, c.patch));
        testing::wire::TedsHeader header;
        header.serial = 0x123456;
        bench.device->setTeds(header, memory(c.memoryBytes));
        if (c.error != 0)
            bench.device->setTedsError(c.error);
        const TedsReadout readout = bench.source->readTeds();
        EXPECT_EQ(bench.ops(), c.ops);
        EXPECT_EQ(readout.error, c.error);
        EXPECT_EQ(readout.memory, memory(c.readBytes));
        // decodeTeds sets present for an error answer too, so tedsPresent() cannot mirror that
        // flag and has to follow the error code.
        EXPECT_EQ(bench.source->tedsPresent(), c.error == 0);
    }
}

TEST(SourceTeds, ReadIsRefusedWhileAcquiring)
{
    Bench bench;
    bench.source->start();
    EXPECT_EQ(failureText([&] { bench.source->readTeds(); }), "请先停止采集再读取 TEDS");
    EXPECT_EQ(failureText([&] { bench.source->writeTeds(memory(32)); }), "请先停止采集再烧写 TEDS");
    bench.source->stop();
}

TEST(SourceTeds, WritesEightBytesPerCommandAndVerifies)
{
    Bench bench;
    const std::vector<std::uint8_t> image = memory(96);
    const TedsReadout readout = bench.source->writeTeds(image);
    const auto sent = bench.sent();
    std::vector<std::uint32_t> offsets;
    for (const auto& command : sent) {
        if (command.op == kOpTedsChunk)
            offsets.push_back(command.a);
    }
    // Offsets are in bytes and step by 8, so 96 bytes take 12 chunks, the last at 88. They fill
    // log entries 0 to 11 and put the commit at 12.
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}));
    // The eight bytes travel as two little-endian words: A0 A1 A2 A3 become 0xA3A2A1A0 in b, and
    // the next four go into c.
    EXPECT_EQ(sent[0].b, 0xA3A2A1A0u);
    EXPECT_EQ(sent[0].c, 0xA7A6A5A4u);
    ASSERT_EQ(sent[12].op, kOpCommitTeds);
    EXPECT_EQ(sent[12].a, 96u);
    EXPECT_EQ(sent[12].b, portableCrc(image));
    EXPECT_EQ(readout.memory, image);
    EXPECT_EQ(bench.device->tedsMemory(), image);
    EXPECT_TRUE(bench.source->tedsPresent());
}

TEST(SourceTeds, WriteRefusalsAndReadBackMismatch)
{
    struct Case {
        const char* name;
        std::uint8_t patch;
        std::size_t bytes;
        Tqx500Answer commit;
        std::string text;
    };
    // Each case leaves one cause for failure. Patch 17 gets a valid 32 bytes, so only the version
    // can refuse; 40 is within 32 to 128 but no multiple of 32, and 160 is a multiple but too
    // long. An ignored commit is found by the read-back, a silent one by the timeout.
    const std::vector<Case> cases = {
        {"firmware without writing", 17, 32, Tqx500Answer::normal, "烧写 TEDS 需要 TQX500 固件 0.17.18 及以上版本"},
        {"40 bytes", 18, 40, Tqx500Answer::normal, "TEDS 烧写数据长度须为 32 至 128 字节且为 32 字节整数倍"},
        {"160 bytes", 18, 160, Tqx500Answer::normal, "TEDS 烧写数据长度须为 32 至 128 字节且为 32 字节整数倍"},
        {"commit ignored", 18, 32, Tqx500Answer::ignored, "TEDS 烧写后回读校验不一致"},
        {"commit silent", 18, 32, Tqx500Answer::silent, "TQX500 应答超时，请检查 USB 连接或设备是否被占用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(firmware(17, c.patch));
        bench.device->script(kOpCommitTeds, c.commit);
        const auto start = bench.clock.now();
        EXPECT_EQ(failureText([&] { bench.source->writeTeds(memory(c.bytes)); }), c.text);
        // Silence after a commit counts as failure only after at least 8 s on the bench clock; a
        // shorter timeout fails this case.
        if (c.commit == Tqx500Answer::silent) {
            EXPECT_GE(bench.clock.now() - start, 8s);
        }
    }
}

// Serial 555 must stay equal to the one in fitting(). An enabled calibration with another serial
// is refused before anything is sent, which would break the tests that expect a save.
testing::Tqx500EmulatorConfig instrument()
{
    testing::Tqx500EmulatorConfig config = firmware(17, 19);
    config.sensor = {true, 4, 1, 555, 2000000, 100000};
    return config;
}

PortableLoadingCalibration fitting() { return testing::samplePortableCalibration("555"); }

TEST(SourcePortable, SavesInPairsCommitsAndReadsBackWhilePending)
{
    struct Case {
        const char* name;
        double latencyMs;
        std::string text;
    };
    // Latency decides the ending. After 400 ms the image is still confirmed, so the save must keep
    // trying past its first pause; 5000 ms outlasts the wait, which is at least 4 s, and the save
    // fails.
    const std::vector<Case> cases = {
        {"committed at once", 0.0, "no failure"},
        {"pending beyond the first pause", 400.0, "no failure"},
        {"pending for good", 5000.0, "Portable calibration commit is pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(instrument());
        bench.device->setCommitLatency(c.latencyMs);
        const PortableImage image = encodePortableCalibration(fitting());
        const auto start = bench.clock.now();
        EXPECT_EQ(failureText([&] { bench.source->savePortableCalibration(fitting()); }), c.text);
        const auto sent = bench.sent();
        // Begin, 36 pairs and commit make 38 entries; with fewer, the fixed indexes up to 37 would
        // run past the end.
        ASSERT_GE(sent.size(), 38u);
        EXPECT_EQ(sent[0].op, kOpBeginPortable);
        EXPECT_EQ(sent[0].a, 1u);
        EXPECT_EQ(sent[0].b, portableCrc(image));
        for (std::uint32_t pair = 0; pair < 36; ++pair) {
            EXPECT_EQ(sent[1 + pair].op, kOpPortableChunk);
            EXPECT_EQ(sent[1 + pair].a, pair);
        }
        EXPECT_EQ(sent[37].op, kOpCommitPortable);
        EXPECT_EQ(sent.back().op, c.text == "no failure" ? kOpReadPortableChunk : kOpAbandonPortable);
        // The device holds the new image even in the case that stays pending. That failure means
        // the save was not confirmed, and the source keeps no copy.
        EXPECT_EQ(bench.device->portableImage(), image);
        EXPECT_EQ(bench.source->portableCalibration().has_value(), c.text == "no failure");
        if (c.latencyMs >= 4000.0) {
            EXPECT_GE(bench.clock.now() - start, 4s);
        }
    }
}

TEST(SourcePortable, EnabledCalibrationMustFitTheInstrument)
{
    const std::string differs = "Portable calibration conditions differ from the instrument";
    struct Case {
        const char* name;
        std::function<void(PortableLoadingCalibration&)> change;
        std::string text;
    };
    // Each change starts from a calibration that fits. A revision beginning with multipoint/ lifts
    // the comparison of the sensor range, even with nothing after the slash, but not that of the
    // serial. With enabled false, neither the wrong serial nor the wrong electrical sequence
    // counts.
    const std::vector<Case> cases = {
        {"fits", [](PortableLoadingCalibration&) {}, "no failure"},
        {"other sensor serial", [](PortableLoadingCalibration& c) { c.sensorSerial = "556"; }, differs},
        {"other nameplate", [](PortableLoadingCalibration& c) { c.sensor.range = 200.0; }, differs},
        {"multipoint ignores the nameplate",
         [](PortableLoadingCalibration& c) {
             c.sensor.range = 200.0;
             c.revision = "multipoint/x";
         },
         "no failure"},
        {"bare multipoint prefix",
         [](PortableLoadingCalibration& c) {
             c.sensor.range = 200.0;
             c.revision = "multipoint/";
         },
         "no failure"},
        {"multipoint still needs the serial",
         [](PortableLoadingCalibration& c) {
             c.sensorSerial = "1";
             c.revision = "multipoint/x";
         },
         differs},
        {"other direction", [](PortableLoadingCalibration& c) { c.direction = 0; }, differs},
        {"four-wire", [](PortableLoadingCalibration& c) { c.sixWire = false; }, differs},
        {"other electrical tables", [](PortableLoadingCalibration& c) { c.electricalSequence = 8; }, differs},
        {"disabled is not checked",
         [](PortableLoadingCalibration& c) {
             c.enabled = false;
             c.sensorSerial = "other";
             c.electricalSequence = 99;
         },
         "no failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(instrument());
        PortableLoadingCalibration calibration = fitting();
        c.change(calibration);
        EXPECT_EQ(failureText([&] { bench.source->savePortableCalibration(calibration); }), c.text);
        // A mismatch is found before the first command goes out, so a refused save leaves the
        // device's own image alone.
        if (c.text != "no failure") {
            EXPECT_TRUE(bench.ops().empty());
        }
    }
}

TEST(SourcePortable, TedsSerialCountsAsTheSensorSerial)
{
    Bench bench(instrument());
    testing::wire::TedsHeader header;
    header.serial = 0x123456;
    bench.device->setTeds(header, memory(64));
    PortableLoadingCalibration calibration = fitting();
    calibration.sensorSerial = "1193046";
    EXPECT_EQ(failureText([&] { bench.source->savePortableCalibration(calibration); }),
              "Portable calibration conditions differ from the instrument");
    // Having TEDS in the device is not enough. Until this read the source does not know serial
    // 0x123456, which is 1193046 in decimal, and refuses the calibration.
    bench.source->readTeds();
    bench.source->savePortableCalibration(calibration);
    EXPECT_EQ(bench.source->portableCalibration()->sensorSerial, "1193046");
}

// The text of a failed save, and whether the device may hold the image all
// the same: the commit went out and no answer confirmed or refused it.
std::pair<std::string, bool> saveFailure(Source& source, const PortableLoadingCalibration& calibration)
{
    // Handlers are tried in order, so the narrower type stays first; it is the one that reports
    // true.
    try {
        source.savePortableCalibration(calibration);
    } catch (const UnconfirmedWrite& error) {
        return {error.what(), true};
    } catch (const std::exception& error) {
        return {error.what(), false};
    }
    return {"no failure", false};
}

// Every failure abandons the write and forgets the image held. Only a failure
// once the commit is out, other than the device refusing it, leaves the
// outcome open; reading the device again tells what it holds.
TEST(SourcePortable, FailuresAbandonAndClearTheCachedCalibration)
{
    const std::string timedOut = "TQX500 应答超时，请检查 USB 连接或设备是否被占用";
    // Point 2 tells the two images apart: this value means the device kept the first save, 21.0
    // that it took the second.
    const double before = fitting().points[2].value;
    struct Case {
        const char* name;
        std::uint8_t op;
        Tqx500Answer answer;
        std::string text;
        bool unconfirmed;
        std::optional<double> held; // none: the device holds no usable image
    };
    // An ignored pair goes unnoticed until the commit, which is refused with code 6, and by then
    // the old image is no longer usable. A pair that is rejected or unanswered ends the save
    // before the commit and the old image survives. Losing the answer to a commit looks the same
    // to the caller as silence, but the device has the new image.
    const std::vector<Case> cases = {
        {"commit ignored", kOpCommitPortable, Tqx500Answer::ignored, "Portable calibration readback mismatch", true,
         before},
        {"commit carried out, answer lost", kOpCommitPortable, Tqx500Answer::answerLost, timedOut, true, 21.0},
        {"commit not answered", kOpCommitPortable, Tqx500Answer::silent, timedOut, true, before},
        {"commit refused", kOpCommitPortable, Tqx500Answer::reject, "TQX500 拒绝命令 50，错误码 5", false, before},
        {"pair lost", kOpPortableChunk, Tqx500Answer::ignored, "TQX500 拒绝命令 50，错误码 6", false, std::nullopt},
        {"pair rejected", kOpPortableChunk, Tqx500Answer::reject, "TQX500 拒绝命令 49，错误码 5", false, before},
        {"pair not answered", kOpPortableChunk, Tqx500Answer::silent, timedOut, false, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(instrument());
        bench.source->savePortableCalibration(fitting());
        ASSERT_TRUE(bench.source->portableCalibration().has_value());
        bench.sent();
        PortableLoadingCalibration changed = fitting();
        changed.points[2].value = 21.0;
        bench.device->script(c.op, c.answer);
        EXPECT_EQ(saveFailure(*bench.source, changed), std::make_pair(c.text, c.unconfirmed));
        EXPECT_EQ(bench.ops().back(), kOpAbandonPortable);
        EXPECT_FALSE(bench.source->portableCalibration().has_value());

        const std::optional<PortableLoadingCalibration> held = bench.source->readPortableCalibration();
        ASSERT_EQ(held.has_value(), c.held.has_value());
        if (!held)
            continue;
        EXPECT_DOUBLE_EQ(held->points[2].value, *c.held);
        ASSERT_TRUE(bench.source->portableCalibration().has_value()) << "what the device holds is kept";
        EXPECT_DOUBLE_EQ(bench.source->portableCalibration()->points[2].value, held->points[2].value);
    }
}

TEST(SourcePortable, RefusedOnOldFirmwareAndWhileAcquiring)
{
    Bench old(firmware(17, 12));
    EXPECT_EQ(failureText([&] { old.source->savePortableCalibration(fitting()); }),
              "跨电脑标定需要升级采集器固件至 0.17.13；当前设备的旧点表保持不变");
    Bench bench(instrument());
    bench.source->start();
    EXPECT_EQ(failureText([&] { bench.source->savePortableCalibration(fitting()); }),
              "Stop acquisition before saving portable calibration");
    bench.source->stop();
}

TEST(SourcePortable, DeviceWithoutImageAnswersOnlyTheFirstChunk)
{
    Bench bench(instrument());
    // commands() includes the traffic of connecting, which sent() leaves out. The source looks for
    // an image while connecting and stops after one chunk when there is none; asking for more
    // would raise the count.
    const auto all = bench.device->commands();
    EXPECT_EQ(bench.device->commandCount(kOpReadPortableChunk), 1u);
    EXPECT_EQ(all.back().op, kOpReadPortableChunk);
    EXPECT_FALSE(bench.source->portableCalibration().has_value());
}

} // namespace
} // namespace mirast::tqx500
