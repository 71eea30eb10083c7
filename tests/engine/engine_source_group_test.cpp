#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "support/fake_data_source.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include <stdexcept>
#include <thread>

namespace mirast {
namespace {

using testing::channelOf;
using testing::FakeDevice;
using testing::makeRawBlock;
using testing::take;
using testing::twoDeviceEngine;
using namespace std::chrono_literals;

constexpr SampleRate k100{100, 1};

RawSamples ramp(std::int32_t step, std::size_t n)
{
    RawSamples samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::int32_t>(i) * step;
    return samples;
}

MathChannelDefinition sumOf(const std::string& x, const std::string& y)
{
    MathChannelDefinition d;
    d.id = "math/sum";
    d.name = "sum";
    d.inputX = x;
    d.inputY = y;
    d.expression = "x+y";
    return d;
}

MathChannelDefinition smoothed(const std::string& x)
{
    MathChannelDefinition d;
    d.id = "math/smooth";
    d.name = "smooth";
    d.inputX = x;
    d.expression = "x";
    d.lowPass = LowPassSettings{1, 0.0};
    return d;
}

// Two devices started a quarter of a second apart feed one engine through a
// source group: each device's samples land on the group's time base, the
// calculated channels follow their inputs, and disconnecting the later
// device takes its filter channel with it.
TEST(EngineWithSourceGroup, TwoDevicesShareOneTimeBaseWithTheirCalculatedChannels)
{
    auto first = std::make_shared<FakeDevice>();
    auto second = std::make_shared<FakeDevice>();
    const FakeDevice::Clock::time_point t0 = FakeDevice::Clock::time_point{} + 10s;
    first->setStartTime(t0);
    second->setStartTime(t0 + 250ms);
    const auto engine = twoDeviceEngine(first, second, k100);
    engine->setMathChannels({sumOf("a", "b"), smoothed("c")});
    ASSERT_EQ(engine->channels().size(), 5u);

    engine->start();
    first->push({makeRawBlock("a", 0, ramp(1, 100), k100), makeRawBlock("b", 0, ramp(2, 100), k100)});
    second->push({makeRawBlock("c", 0, ramp(3, 100), k100)});
    EngineSnapshot s;
    for (int i = 0; i < 1'000'000; ++i) {
        s = take(*engine);
        if (channelOf(s, "math/sum").sampleCount == 100 && channelOf(s, "math/smooth").sampleCount == 100)
            break;
        std::this_thread::sleep_for(
            std::chrono::microseconds(200)); // bounds the wait by time, not by a loaded machine's speed
    }
    engine->stop();

    ASSERT_EQ(s.error, "");
    EXPECT_EQ(channelOf(s, "math/sum").sampleCount, 100u);
    EXPECT_EQ(channelOf(s, "math/sum").value, 297.0);
    EXPECT_DOUBLE_EQ(channelOf(s, "a").time, 0.99);
    EXPECT_DOUBLE_EQ(channelOf(s, "math/sum").time, channelOf(s, "a").time);
    EXPECT_DOUBLE_EQ(channelOf(s, "c").time, 0.99 + 0.25);
    EXPECT_DOUBLE_EQ(channelOf(s, "math/smooth").time, channelOf(s, "c").time);

    const auto kept = engine->changeDevices({}, {"dev2"});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "math/sum");
    const EngineSnapshot after = take(*engine);
    ASSERT_EQ(after.channels.size(), 3u);
    EXPECT_EQ(channelOf(after, "a").sampleCount, 100u);
    EXPECT_EQ(channelOf(after, "math/sum").sampleCount, 0u); // calculated history starts anew
}

// The error of a failed acquisition names the device that failed, so that
// the devices beside it are not taken for failed; an interruption, or the
// next start, names none.
TEST(EngineWithSourceGroup, TheErrorNamesTheDeviceThatFailed)
{
    auto first = std::make_shared<FakeDevice>();
    auto second = std::make_shared<FakeDevice>();
    const auto engine = twoDeviceEngine(first, second, k100);
    const auto stoppedOn = [&] {
        EngineSnapshot s;
        for (int i = 0; i < 1'000'000 && (s = take(*engine)).running; ++i)
            std::this_thread::sleep_for(1ms);
        return s;
    };

    engine->start();
    second->failReadWith("TQX500 连续 5 秒未收到有效采样");
    EngineSnapshot s = stoppedOn();
    EXPECT_EQ(s.error, "TQX500 连续 5 秒未收到有效采样");
    EXPECT_EQ(s.errorDevice, "dev2");
    EXPECT_FALSE(s.errorConcernsDevice("dev1"));
    EXPECT_TRUE(s.errorConcernsDevice("dev2"));

    second->clearFailures();
    engine->start();
    s = take(*engine);
    EXPECT_TRUE(s.error.empty());
    EXPECT_TRUE(s.errorDevice.empty());
    engine->interrupt("系统休眠");
    s = take(*engine);
    EXPECT_EQ(s.error, "系统休眠");
    EXPECT_TRUE(s.errorDevice.empty());
    EXPECT_TRUE(s.errorConcernsDevice("dev1"));
}


// A fault a device's stop keeps because no read threw it yet is the
// acquisition's error once the engine has stopped: the first device's that
// has one, named as the device it belongs to, and the recording open at the
// stop ends with it. Each fault is taken once: the next acquisition's stop
// tells nothing.
TEST(EngineWithSourceGroup, AFaultKeptByAStopIsToldOnceNamingItsDevice)
{
    const std::string lost = "TQX500 采样帧丢失 2 帧（收到序号 5，设备计时 38 ms），无法恢复准确样本数";
    const std::string clockBack = "TQX500 设备时间戳重复或倒退，采集已中断";
    struct Case {
        const char* name;
        std::string first, second; // the faults each device's stop keeps
        std::string error, device;
        int taken;
    };
    const Case cases[] = {
        {"the second device", "", lost, lost, "dev2", 1},
        {"the first device", clockBack, "", clockBack, "dev1", 1},
        {"both devices", clockBack, lost, clockBack, "dev1", 2},
        {"neither", "", "", "", "", 0},
    };
    const auto folder = testing::freshFolder("fault-at-stop");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<FakeDevice>();
        auto second = std::make_shared<FakeDevice>();
        const auto engine = twoDeviceEngine(first, second, k100);
        engine->start();
        engine->startRecording(folder / (std::string(c.name) + ".mra"), "{}");
        first->push({makeRawBlock("a", 0, ramp(1, 10), k100), makeRawBlock("b", 0, ramp(2, 10), k100)});
        second->push({makeRawBlock("c", 0, ramp(3, 10), k100)});
        ASSERT_TRUE(first->waitForReads(3));
        ASSERT_TRUE(second->waitForReads(3));
        first->keepFaultAtStop(c.first);
        second->keepFaultAtStop(c.second);
        engine->stop();
        engine->waitForRecording();
        EngineSnapshot s = take(*engine);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.errorDevice, c.device);
        EXPECT_EQ(s.recording.state, c.error.empty() ? RecordingState::kFinished : RecordingState::kFailed);
        if (!c.error.empty()) {
            EXPECT_EQ(s.recording.error, "Acquisition interrupted: " + c.error);
        }
        EXPECT_EQ(first->faultsTaken() + second->faultsTaken(), c.taken);

        engine->start();
        engine->stop();
        s = take(*engine);
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.errorDevice, "");
        EXPECT_EQ(first->faultsTaken() + second->faultsTaken(), c.taken);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace mirast
