#include "tqx500/source.h"

#include "core/source_group.h"
#include "engine/acquisition_engine.h"

#include "emulator_bench.h"

#include "support/failure_text.h"
#include "support/scripted_transport.h"
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/serial_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirast::tqx500 {
namespace {

using testing::failureText;
using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Tqx500Answer;
using testing::Tqx500Emulator;
using testing::Tqx500EmulatorConfig;

const std::string kTimeout = "TQX500 应答超时，请检查 USB 连接或设备是否被占用";

Tqx500EmulatorConfig firmware(std::uint8_t minor, std::uint8_t patch, std::uint32_t rateMilliHz)
{
    Tqx500EmulatorConfig config = bench::firmware(minor, patch);
    config.status.rateMilliHz = rateMilliHz;
    return config;
}

struct Bench {
    explicit Bench(Tqx500EmulatorConfig config = {}) : device(std::make_shared<Tqx500Emulator>(std::move(config))) {}

    std::unique_ptr<Source> connect()
    {
        return std::make_unique<Source>(std::make_unique<bench::PacedTransport>(device, clock),
                                        SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false, clock.sourceClock());
    }

    // Reads every `step` of host time until `done` holds; bounded.
    SampleBlocks runUntil(Source& source, const std::function<bool()>& done, std::chrono::milliseconds step = 5ms)
    {
        SampleBlocks all;
        for (int i = 0; i < 100000 && !done(); ++i) {
            clock.advance(step);
            for (SampleBlockPtr& block : source.read())
                all.push_back(std::move(block));
        }
        return all;
    }

    ManualClock clock;
    std::shared_ptr<Tqx500Emulator> device;
};

std::uint64_t samplesOf(const SampleBlocks& blocks, const std::string& id)
{
    std::uint64_t total = 0;
    for (const SampleBlockPtr& block : blocks) {
        if (block->channelId == id)
            total += block->size();
    }
    return total;
}

// Indices follow on without gaps and anchors rise from block to block.
void expectContinuous(const SampleBlocks& blocks, const std::string& id, double rateHz)
{
    std::uint64_t next = 0;
    double lastAnchor = -1.0;
    std::optional<double> firstAnchor;
    for (const SampleBlockPtr& block : blocks) {
        if (block->channelId != id)
            continue;
        ASSERT_EQ(block->startIndex, next);
        ASSERT_EQ(block->flags & ~BlockFlag::kOutsideRange, 0u);
        ASSERT_TRUE(block->timeAnchor.has_value());
        ASSERT_GT(*block->timeAnchor, lastAnchor);
        // The device clock runs with the host here, so after the first frame's
        // delivery delay the timeline stays near the ideal one; the clock-scale
        // estimate wanders by the spread of delivery delays over the first seconds.
        if (!firstAnchor)
            firstAnchor = block->timeAnchor;
        ASSERT_NEAR(*block->timeAnchor - *firstAnchor, static_cast<double>(block->startIndex) / rateHz, 0.03);
        lastAnchor = *block->timeAnchor;
        next += block->size();
    }
}

TEST(SourceOnEmulator, TenSecondsAt4800HzArriveWhole)
{
    Bench bench(firmware(17, 9, 4800000));
    const auto source = bench.connect();
    EXPECT_EQ(source->channels()[0].deviceId, "tqx500/TQX500-EMU-"); // the hyphen stays before 0.17.15
    source->start();
    const SampleBlocks blocks = bench.runUntil(*source, [&] { return bench.device->samplesSent() >= 48000; });
    const std::string id = source->channels()[0].id;
    EXPECT_EQ(bench.device->samplesSent(), 48000u);
    // The last two frames wait for the headers after them to prove their
    // ends: the stop's answer does.
    EXPECT_EQ(samplesOf(blocks, id), 48000u - 64);
    source->stop();
    SampleBlocks all = blocks;
    for (SampleBlockPtr& block : source->takeFinalBlocks())
        all.push_back(std::move(block));
    EXPECT_EQ(samplesOf(all, id), 48000u);
    expectContinuous(all, id, 4800.0);
    EXPECT_FALSE(bench.device->status().acquiring);
    EXPECT_FALSE(bench.device->status().excitationOn);
}

// At the lowest rates the last frame before the stop holds seconds of
// samples, and no header follows it until the stop: the stop's answer, cut
// right after it, proves it whole. A 10 Hz acquisition of 10 s on untimed
// firmware holds the 96 samples of its three frames, a 2.5 Hz one on timed
// firmware all of its 25 or more, each the code the device sent at its index.
TEST(SourceOnEmulator, TheLastFrameBeforeTheStopIsKeptAtTheLowestRates)
{
    struct Case {
        const char* name;
        std::uint8_t minor, patch;
        std::uint32_t rateMilliHz;
        std::uint64_t samples;
    };
    const Case cases[] = {
        {"untimed firmware at 10 Hz", 12, 3, 10000, 96},
        {"timed firmware at 2.5 Hz", 17, 9, 2500, 25},
    };
    const auto code = [](std::uint64_t index) { return static_cast<std::int32_t>(5000 - 37 * index); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tqx500EmulatorConfig config = firmware(c.minor, c.patch, c.rateMilliHz);
        config.signal = code;
        Bench bench(std::move(config));
        const auto source = bench.connect();
        const std::string id = source->channels()[0].id;
        source->start();
        const auto started = bench.clock.now();
        SampleBlocks blocks = bench.runUntil(*source, [&] { return bench.clock.now() - started >= 10s; });
        source->stop();
        for (SampleBlockPtr& block : source->takeFinalBlocks())
            blocks.push_back(std::move(block));
        EXPECT_GE(bench.device->samplesSent(), c.samples);
        std::uint64_t next = 0;
        for (const SampleBlockPtr& block : blocks) {
            if (block->channelId != id)
                continue;
            ASSERT_EQ(block->startIndex, next);
            for (std::size_t i = 0; i < block->size(); ++i)
                ASSERT_EQ(block->raw()[i], code(next + i));
            next += block->size();
        }
        EXPECT_EQ(next, bench.device->samplesSent());
    }
}

// The controller copies a device's channels on its own thread while the
// acquisition worker starts the device and reads its settings into them.
// Run under the thread sanitizer, this shows any unguarded write.
TEST(SourceOnEmulator, ChannelsCanBeCopiedWhileAStartReadsTheSettings)
{
    Bench bench(firmware(17, 19, 100000));
    const auto source = bench.connect();
    std::atomic<bool> copying{false};
    std::atomic<bool> done{false};
    std::string failure;
    // The start waits for the first copy, so the two overlap even when the
    // start is quicker than the scheduler hands this thread its first turn.
    std::thread worker([&] {
        while (!copying)
            std::this_thread::yield();
        failure = failureText([&] { source->start(); });
        done = true;
    });
    std::size_t copies = 0;
    do {
        const ChannelList channels = source->channels();
        EXPECT_EQ(channels.size(), 2u);
        EXPECT_EQ(channels.front().rate, (SampleRate{100000, 1000}));
        ++copies;
        copying = true;
    } while (!done);
    worker.join();
    EXPECT_EQ(failure, "no failure");
    EXPECT_GT(copies, 0u);
    source->stop();
}

TEST(SourceOnEmulator, TenSecondsAt100HzWithElectricalFrames)
{
    Bench bench(firmware(17, 19, 100000));
    const auto source = bench.connect();
    const ChannelList channels = source->channels();
    ASSERT_EQ(channels.size(), 2u);
    source->start();
    // 15 samples a frame: 66 whole frames are due within 10 s.
    const SampleBlocks blocks = bench.runUntil(*source, [&] { return bench.device->samplesSent() >= 990; });
    EXPECT_EQ(bench.device->samplesSent(), 990u);
    EXPECT_EQ(samplesOf(blocks, channels[0].id), 990u);
    EXPECT_EQ(samplesOf(blocks, channels[1].id), 990u);
    expectContinuous(blocks, channels[0].id, 100.0);
    expectContinuous(blocks, channels[1].id, 100.0);
    for (std::size_t i = 0; i + 1 < blocks.size(); i += 2) {
        const SampleBlock& bridge = *blocks[i];
        ASSERT_EQ(bridge.companion, blocks[i + 1]);
        for (std::size_t k = 0; k < bridge.size(); ++k)
            ASSERT_DOUBLE_EQ(blocks[i + 1]->values()[k], bridge.raw()[k] * 29.0);
    }
    source->stop();
}

TEST(SourceOnEmulator, StreamFaultsStopTheReadWithTheirTexts)
{
    struct Case {
        const char* name;
        std::function<void(Tqx500Emulator&)> fault;
        std::string text; // empty: computed below for the lost frames
    };
    const std::vector<Case> cases = {
        {"two frames lost", [](Tqx500Emulator& d) { d.dropNextFrames(2); }, ""},
        {"sequence repeated", [](Tqx500Emulator& d) { d.shiftNextSequence(-1); },
         "Duplicate or reversed sample frame sequence"},
        {"sequence reversed", [](Tqx500Emulator& d) { d.shiftNextSequence(-3); },
         "Duplicate or reversed sample frame sequence"},
        {"clock goes backwards", [](Tqx500Emulator& d) { d.shiftDeviceClock(-10); },
         "TQX500 设备时间戳重复或倒退，采集已中断"},
        {"silence past the watchdog", [](Tqx500Emulator& d) { d.setStreaming(false); },
         "TQX500 连续 5 秒未收到有效采样"},
        {"unknown frame type", [](Tqx500Emulator& d) { d.injectUnknownFrame(0x42); },
         "Unknown TQX500 frame; stream alignment lost"},
        {"hang-up", [](Tqx500Emulator& d) { d.hangUp(); },
         "TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tqx500EmulatorConfig config = firmware(17, 9, 4800000);
        config.firstFrameSequence = 100;
        Bench bench(std::move(config));
        const auto source = bench.connect();
        source->start();
        const SampleBlocks first = bench.runUntil(*source, [&] { return bench.device->samplesSent() >= 3 * 32; });
        ASSERT_GE(first.size(), 2u);
        // The first frame received after the two lost is frame `received` of the
        // stream; the device stamps it with the floor of its first sample's time.
        const std::size_t received = bench.device->samplesSent() / 32 + 2;
        c.fault(*bench.device);
        const std::string text =
            c.text.empty() ? "TQX500 采样帧丢失 2 帧（收到序号 " + std::to_string(100 + received) + "，设备计时 " +
                                 std::to_string(1000 + received * 32 * 1000 / 4800) + " ms），无法恢复准确样本数"
                           : c.text;
        std::string failure = "no failure";
        for (int i = 0; i < 2000 && failure == "no failure"; ++i) {
            bench.clock.advance(5ms);
            failure = failureText([&] { source->read(); });
        }
        EXPECT_EQ(failure, text);
        EXPECT_NO_THROW(source->stop());
    }
}

// A device on plain timed firmware whose output stalls and resumes with the
// very next number, its clock moved on by the pause: every sample it sent is
// recorded at its index, in order, and nothing is told or flagged. The pause
// begins so that at least one frame falls due inside it. The host reads every
// millisecond of the test's clock.
TEST(SourceOnEmulator, APauseInTheDevicesOutputLosesNoSample)
{
    struct Rate {
        const char* name;
        std::uint32_t milliHz;
        double frameMs; // the time one frame's samples take
    };
    const Rate rates[] = {
        {"2.5 Hz", 2500, 400.0}, {"60 Hz", 60000, 32 * 1000.0 / 60}, {"38.4 kHz", 38400000, 32 / 38.4}};
    for (const Rate& rate : rates) {
        for (const int pauseMs : {100, 300, 2000}) {
            SCOPED_TRACE(std::string(rate.name) + ", a pause of " + std::to_string(pauseMs) + " ms");
            std::vector<std::uint64_t> sentAt; // the device's sample numbers, in the order sent
            Tqx500EmulatorConfig config = firmware(17, 10, rate.milliHz);
            config.signal = [&sentAt](std::uint64_t n) {
                sentAt.push_back(n);
                return static_cast<std::int32_t>(7000 + 13 * n);
            };
            ManualClock clock;
            const auto device = std::make_shared<Tqx500Emulator>(std::move(config));
            Source source(
                std::make_unique<testing::Tqx500EmulatorTransport>(
                    device,
                    [&clock] {
                        return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();
                    }),
                SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false, clock.sourceClock());
            const std::string id = source.channels()[0].id;
            SampleBlocks blocks;
            const auto readFor = [&](double ms, const std::function<bool()>& done) {
                for (double waited = 0; waited < ms || (done && !done()); waited += 1) {
                    ASSERT_LT(waited, 60000.0);
                    clock.advance(1ms);
                    const std::string fault = failureText([&] {
                        for (SampleBlockPtr& block : source.read())
                            blocks.push_back(std::move(block));
                    });
                    ASSERT_EQ(fault, "no failure");
                }
            };
            source.start();
            readFor(0, [&] { return sentAt.size() >= 3 * 32 || (rate.milliHz < 60000 && sentAt.size() >= 3); });
            // Right after a frame was sent: the next falls due a frame's time on.
            readFor(pauseMs > rate.frameMs ? 0 : rate.frameMs - pauseMs / 2.0, nullptr);
            const std::size_t beforePause = sentAt.size();
            device->setOutputPaused(true);
            readFor(pauseMs, nullptr);
            device->setOutputPaused(false);
            readFor(0, [&] { return sentAt.size() >= beforePause + 3 * (rate.milliHz < 60000 ? 1 : 32); });
            ASSERT_FALSE(HasFailure());
            ASSERT_GT(sentAt[beforePause], sentAt[beforePause - 1] + 1) << "no frame fell due inside the pause";
            EXPECT_NO_THROW(source.stop());
            EXPECT_EQ(source.takeFaultAtStop(), "");
            EXPECT_EQ(source.streamDamage(), "");
            for (SampleBlockPtr& block : source.takeFinalBlocks())
                blocks.push_back(std::move(block));
            std::uint64_t next = 0;
            for (const SampleBlockPtr& block : blocks) {
                if (block->channelId != id)
                    continue;
                ASSERT_EQ(block->startIndex, next);
                ASSERT_EQ(block->flags, 0u);
                for (std::size_t i = 0; i < block->size(); ++i)
                    ASSERT_EQ(block->raw()[i], static_cast<std::int32_t>(7000 + 13 * sentAt[next + i]));
                next += block->size();
            }
            EXPECT_EQ(next, device->samplesSent());
            EXPECT_EQ(next, sentAt.size());
        }
    }
}

// After a read has thrown the device's fault the stop proves, delivers and
// tells nothing more, whatever the frames after the failure that it reads on
// its way to its answer: the loss is told once, by the read.
TEST(SourceOnEmulator, TheStopAfterAFaultTellsAndDeliversNothingMore)
{
    for (const bool framesPileUp : {false, true}) {
        SCOPED_TRACE(framesPileUp ? "frames on the line at the stop" : "a quiet line at the stop");
        Bench bench(firmware(13, 0, 480000));
        const auto source = bench.connect();
        source->start();
        bench.runUntil(*source, [&] { return bench.device->samplesSent() >= 20 * 32; });
        bench.device->dropNextFrames(3);
        std::string failure = "no failure";
        for (int i = 0; i < 2000 && failure == "no failure"; ++i) {
            bench.clock.advance(5ms);
            failure = failureText([&] { source->read(); });
        }
        EXPECT_TRUE(failure.starts_with("TQX500 采样帧丢失 3 帧（收到序号 ")) << failure;
        if (framesPileUp)
            bench.device->advance(500.0);
        EXPECT_NO_THROW(source->stop());
        EXPECT_EQ(source->takeFaultAtStop(), "");
        EXPECT_TRUE(source->takeFinalBlocks().empty());
        EXPECT_FALSE(bench.device->status().acquiring);
    }
}

const std::string kClockBack = "TQX500 设备时间戳重复或倒退，采集已中断";

// A loaded host reads seldom, so one read takes many frames at once; when the
// last of them goes back in time, the samples before it are still measured,
// but for the last frame before the faulty one: only the faulty frame's
// header follows it, one of the two a plain frame needs.
TEST(SourceOnEmulator, SamplesBeforeAClockGoingBackArriveBeforeItsFault)
{
    Bench bench(firmware(17, 9, 4800000));
    const auto source = bench.connect();
    const std::string id = source->channels()[0].id;
    source->start();
    SampleBlocks blocks = bench.runUntil(*source, [&] { return bench.device->samplesSent() >= 3 * 32; });
    // The last two frames received wait for the headers after them.
    const std::uint64_t before = samplesOf(blocks, id);
    ASSERT_EQ(before + 64, bench.device->samplesSent());
    bench.device->advance(60.0);
    const std::uint64_t sound = bench.device->samplesSent();
    bench.device->shiftDeviceClock(-10);
    bench.device->advance(10.0);
    ASSERT_GE(sound - before, 8u * 32);
    ASSERT_GT(bench.device->samplesSent(), sound);

    for (SampleBlockPtr& block : source->read()) // everything on the line
        blocks.push_back(std::move(block));
    EXPECT_EQ(samplesOf(blocks, id), sound - 32);
    expectContinuous(blocks, id, 4800.0);
    testing::expectFailure<std::runtime_error>([&] { source->read(); }, kClockBack);
    EXPECT_NO_THROW(source->stop());
    EXPECT_FALSE(bench.device->status().acquiring);
}

// The emulator behind a host that falls behind once: from the fourth frame
// on, what the device sends stays on the line for a few reads, and the
// device's clock goes back just before the line is read again. Used from the
// reading thread alone, like the port it stands for.
class BurstLine : public Transport {
public:
    BurstLine(std::shared_ptr<Tqx500Emulator> device, ManualClock& clock, std::uint64_t& soundSamples)
        : device_(device), paced_(std::move(device), clock), soundSamples_(soundSamples)
    {
    }

    void write(std::span<const std::uint8_t> bytes) override { paced_.write(bytes); }

    std::vector<std::uint8_t> read() override
    {
        std::vector<std::uint8_t> bytes = paced_.read();
        if (released_ || device_->samplesSent() < kHeldFrom)
            return bytes;
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        if (++heldReads_ < kHeldReads)
            return {};
        soundSamples_ = device_->samplesSent();
        device_->shiftDeviceClock(-10);
        // An idle read moves time on, so the device sends again within two.
        for (int i = 0; i < 2 && device_->samplesSent() == soundSamples_; ++i) {
            bytes = paced_.read();
            held_.insert(held_.end(), bytes.begin(), bytes.end());
        }
        released_ = true;
        return std::move(held_);
    }

private:
    static constexpr std::uint64_t kHeldFrom = 3 * 32;
    static constexpr int kHeldReads = 8;

    std::shared_ptr<Tqx500Emulator> device_;
    bench::PacedTransport paced_;
    std::uint64_t& soundSamples_;
    int heldReads_ = 0;
    bool released_ = false;
    std::vector<std::uint8_t> held_;
};

std::uint64_t sampleCountOf(const EngineSnapshot& snapshot, const std::string& id)
{
    for (const ChannelSnapshot& channel : snapshot.channels)
        if (channel.id == id)
            return channel.sampleCount;
    return 0;
}

// The acquisition over the device, as the window runs it: every sample
// before the faulty frame is measured but the last frame's, which one header
// cannot prove, and the acquisition ends with the fault's own text and the
// device stopped.
TEST(SourceOnEmulator, AnAcquisitionKeepsTheSamplesBeforeAFaultAndEndsWithItsText)
{
    ManualClock clock;
    const auto device = std::make_shared<Tqx500Emulator>(firmware(17, 9, 4800000));
    std::uint64_t sound = 0;
    SourceGroup::Sources sources;
    sources.push_back(std::make_unique<Source>(std::make_unique<BurstLine>(device, clock, sound),
                                               SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false, clock.sourceClock()));
    const std::string id = sources.front()->channels()[0].id;
    AcquisitionEngine engine(std::make_unique<SourceGroup>(std::move(sources)));
    const auto snapshot = [&] {
        return engine.snapshot("", 10.0, false, PlotDisplayType::raw, 0.1, {}, {}, false,
                               SpectrumResolution::highResolution);
    };
    engine.start();
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (snapshot().running && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(1ms);
    engine.stop();

    const EngineSnapshot s = snapshot();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.error, kClockBack);
    EXPECT_GT(sound, 4u * 32);
    EXPECT_GT(device->samplesSent(), sound);
    EXPECT_EQ(sampleCountOf(s, id), sound - 32);
    EXPECT_FALSE(device->status().acquiring);
    EXPECT_FALSE(device->status().excitationOn);
}

TEST(SourceOnEmulator, RequestFaultsCarryTheirTexts)
{
    struct Case {
        const char* name;
        std::function<void(Tqx500Emulator&)> fault;
        bool duringStart;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no answer", [](Tqx500Emulator& d) { d.setAnswering(false); }, false, kTimeout},
        {"identity rejected", [](Tqx500Emulator& d) { d.script(240, Tqx500Answer::reject, 5); }, false,
         "TQX500 拒绝命令 240，错误码 5"},
        {"status with an error code", [](Tqx500Emulator& d) { d.script(6, Tqx500Answer::errorAck, 3); }, false,
         "TQX500 拒绝命令 6，错误码 3"},
        {"hung up", [](Tqx500Emulator& d) { d.hangUp(); }, false,
         "TQX500 串口写入失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）"},
        {"preparation with an error code", [](Tqx500Emulator& d) { d.script(47, Tqx500Answer::errorAck, 3); }, true,
         "TQX500 拒绝命令 47，错误码 3"},
        {"start rejected", [](Tqx500Emulator& d) { d.script(1, Tqx500Answer::reject, 4); }, true,
         "TQX500 拒绝命令 1，错误码 4"},
        {"start unanswered", [](Tqx500Emulator& d) { d.script(1, Tqx500Answer::silent); }, true, kTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        std::unique_ptr<Source> source;
        if (c.duringStart)
            source = bench.connect();
        c.fault(*bench.device);
        EXPECT_EQ(failureText([&] {
                      if (!source)
                          source = bench.connect();
                      source->start();
                  }),
                  c.text);
        EXPECT_FALSE(bench.device->status().acquiring);
    }
}

TEST(SourceOnEmulator, AnswersAroundTheirAcknowledgementsAreTaken)
{
    for (Tqx500Answer mode : {Tqx500Answer::ackThenData, Tqx500Answer::dataThenAck}) {
        Bench bench;
        for (std::uint8_t op : {240, 53, 6, 21, 44, 51})
            bench.device->script(op, mode);
        EXPECT_NO_THROW(bench.connect()->start());
    }
}

TEST(SourceOnEmulator, ALateStatusIsNotTakenForTheNextStart)
{
    Bench bench;
    const auto source = bench.connect();
    bench.device->script(6, Tqx500Answer::silent);
    EXPECT_EQ(failureText([&] { source->start(); }), kTimeout);
    // The lost answer turns up late: it says another session is sampling.
    testing::wire::Status late;
    late.acquiring = true;
    bench.device->injectBytes(testing::wire::statusFrame(late));
    EXPECT_NO_THROW(source->start());
    EXPECT_TRUE(bench.device->status().acquiring);
}

TEST(SourceOnEmulator, AcquiresThroughASerialLine)
{
    const auto device = std::make_shared<Tqx500Emulator>(firmware(17, 19, 4800000));
    testing::Tqx500EmulatorPty line(device);
    Source source(openSerialDevice({line.path(), ""}), {line.path(), ""}, false);
    const std::string id = source.channels()[0].id;
    source.start();
    SampleBlocks blocks;
    for (int i = 0; i < 5000 && samplesOf(blocks, id) < 4800; ++i) {
        for (SampleBlockPtr& block : source.read())
            blocks.push_back(std::move(block));
    }
    source.stop();
    EXPECT_GE(samplesOf(blocks, id), 4800u);
    std::uint64_t next = 0;
    for (const SampleBlockPtr& block : blocks) {
        if (block->channelId != id)
            continue;
        EXPECT_EQ(block->startIndex, next);
        next += block->size();
    }
    EXPECT_FALSE(device->status().acquiring);
}

} // namespace
} // namespace mirast::tqx500
