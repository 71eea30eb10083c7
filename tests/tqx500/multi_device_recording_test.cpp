// Two emulated TQX500 devices in one source group, recorded by the engine
// into one file and read back.
#include "engine/acquisition_engine.h"

#include "core/source_group.h"
#include "recording/recording_reader.h"
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;
using testing::Tqx500Emulator;
using testing::Tqx500EmulatorConfig;
using testing::Tqx500EmulatorTransport;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr double kRateHz = 100.0;
constexpr std::uint64_t kSamplesPerFrame = 15;
constexpr std::chrono::milliseconds kStep{1};
constexpr std::chrono::milliseconds kRun{3100}; // 20 whole frames are due
constexpr std::chrono::milliseconds kSettle{3000}; // within the source's 5 s watchdog
constexpr std::chrono::seconds kGuard{60};      // a hung test fails instead of blocking ctest

// Host time shared by both devices, the group and the engine. Only the test
// moves it, one step at a time, and waits until every device has read at the
// new time, so no device falls behind the other.
class LockstepClock {
public:
    TimePoint now() const
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::function<TimePoint()> function()
    {
        return [this] { return now(); };
    }

    std::size_t enrol()
    {
        std::lock_guard lock(mutex_);
        readAt_.push_back(TimePoint::min());
        return readAt_.size() - 1;
    }

    // Called by a device's transport after it has read at `time`; returns
    // once the clock has moved past `time` or after a port-like read wait.
    void readAt(std::size_t device, TimePoint time, bool idle)
    {
        std::unique_lock lock(mutex_);
        readAt_[device] = time;
        changed_.notify_all();
        if (idle)
            changed_.wait_for(lock, 5ms, [&] { return now_ > time; });
    }

    // Moves time on by one step; false when a device did not read within the guard.
    bool step()
    {
        std::unique_lock lock(mutex_);
        now_ += kStep;
        changed_.notify_all();
        return changed_.wait_for(lock, kGuard, [this] {
            for (TimePoint t : readAt_)
                if (t < now_)
                    return false;
            return true;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{std::chrono::hours(2)};
    std::vector<TimePoint> readAt_;
};

// The emulator read at the clock's time and reporting each read to the clock.
class LockstepTransport : public Transport {
public:
    LockstepTransport(std::shared_ptr<Tqx500Emulator> device, LockstepClock& clock)
        : clock_(clock), id_(clock.enrol()), current_(clock.now()), inner_(std::move(device), [this] {
              return std::chrono::duration<double, std::milli>(current_.time_since_epoch()).count();
          })
    {
    }

    void write(std::span<const std::uint8_t> bytes) override { inner_.write(bytes); }

    std::vector<std::uint8_t> read() override
    {
        current_ = clock_.now();
        std::vector<std::uint8_t> bytes = inner_.read();
        clock_.readAt(id_, current_, bytes.empty());
        return bytes;
    }

private:
    LockstepClock& clock_;
    std::size_t id_;
    TimePoint current_;
    Tqx500EmulatorTransport inner_;
};

struct Device {
    std::string usbSerial;
    std::string deviceSerial;
    std::uint32_t deviceClockMs;
    std::uint16_t firstFrameSequence;
    std::function<std::int32_t(std::uint64_t)> signal;
    std::shared_ptr<Tqx500Emulator> emulator = {};
    ChannelList channels = {};
};

std::shared_ptr<Tqx500Emulator> emulate(const Device& d)
{
    Tqx500EmulatorConfig config;
    config.version.minor = 17;
    config.version.patch = 19;
    config.version.deviceSerial = d.deviceSerial;
    config.status.rateMilliHz = static_cast<std::uint32_t>(kRateHz * 1000);
    config.deviceClockMs = d.deviceClockMs;
    config.firstFrameSequence = d.firstFrameSequence;
    config.signal = d.signal;
    return std::make_shared<Tqx500Emulator>(std::move(config));
}

std::filesystem::path freshFolder()
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("mirast-tqx500-recording-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::uint64_t sampleCountOf(const EngineSnapshot& snapshot, const std::string& id)
{
    for (const ChannelSnapshot& channel : snapshot.channels)
        if (channel.id == id)
            return channel.sampleCount;
    return 0;
}

struct Stream {
    std::vector<double> times;
    std::vector<double> raw;
    std::uint64_t nextIndex = 0;
    bool contiguous = true;
    double lastAnchor = -1e300;
    bool anchorsRise = true;
};

std::map<std::string, Stream> streamsOf(const RecordingFile& file)
{
    std::map<std::string, Stream> streams;
    for (const SampleBlockPtr& block : file.blocks) {
        Stream& s = streams[block->channelId];
        s.contiguous = s.contiguous && block->startIndex == s.nextIndex;
        s.nextIndex = block->startIndex + block->size();
        const double anchor = block->timeAnchor.value_or(-1e300);
        s.anchorsRise = s.anchorsRise && anchor > s.lastAnchor;
        s.lastAnchor = anchor;
        for (std::uint64_t i = 0; i < block->size(); ++i) {
            s.times.push_back(block->secondsAt(i));
            s.raw.push_back(block->rawAt(i));
        }
    }
    return streams;
}

// Both devices sample from the same host moment on, each on its own device
// clock and frame numbering; the recording holds every sample of both on the
// group's time base.
TEST(Tqx500MultiDeviceRecording, TwoEmulatedDevicesRecordOneFileOnOneTimeBase)
{
    const auto folder = freshFolder();
    const auto path = folder / "two-devices.mra";
    LockstepClock clock;
    std::vector<Device> devices = {
        {"TQX500-A1", "EMU-1", 1000, 0, [](std::uint64_t n) { return static_cast<std::int32_t>(n * 3) - 1000; }},
        {"TQX500-B2", "EMU-2", 987654, 40000,
         [](std::uint64_t n) { return -static_cast<std::int32_t>(n * 7) + 123456; }},
    };
    SourceGroup::Sources sources;
    for (Device& d : devices) {
        d.emulator = emulate(d);
        SourceClock sourceClock{clock.function(), [](std::chrono::milliseconds) {}};
        auto source =
            std::make_unique<Source>(std::make_unique<LockstepTransport>(d.emulator, clock),
                                     SerialEndpoint{"ttyACM" + d.deviceSerial, d.usbSerial}, true, sourceClock);
        d.channels = source->channels();
        ASSERT_FALSE(d.channels.empty());
        sources.push_back(std::move(source));
    }
    ASSERT_NE(devices[0].channels[0].deviceId, devices[1].channels[0].deviceId);
    AcquisitionEngine engine(std::make_unique<SourceGroup>(std::move(sources), clock.function()), clock.function());

    engine.start();
    engine.startRecording(path, "{}");
    for (auto elapsed = 0ms; elapsed < kRun; elapsed += kStep)
        ASSERT_TRUE(clock.step());
    const std::uint64_t total = devices[0].emulator->samplesSent();
    ASSERT_EQ(total, 20 * kSamplesPerFrame);
    ASSERT_EQ(devices[1].emulator->samplesSent(), total);
    // The worker drains the group on its own thread and publishes only as host
    // time passes, and a loaded machine may leave the last batch unprocessed
    // when the run ends. So the devices withhold further frames and time moves
    // on until the snapshot shows every sample. The guard only turns a stuck
    // engine into a failure instead of a hang.
    for (const Device& d : devices)
        d.emulator->setStreaming(false);
    bool consumed = false;
    auto settling = 0ms;
    const auto guard = std::chrono::steady_clock::now() + kGuard;
    while (!consumed && std::chrono::steady_clock::now() < guard) {
        const EngineSnapshot s = engine.snapshot("", 10.0, false, PlotDisplayType::raw, 0.1, {}, {}, false,
                                                 SpectrumResolution::highResolution);
        consumed = true;
        for (const Device& d : devices)
            for (const ChannelDescriptor& c : d.channels)
                consumed = consumed && sampleCountOf(s, c.id) == total;
        if (consumed)
            break;
        if (settling < kSettle) {
            ASSERT_TRUE(clock.step());
            settling += kStep;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(consumed);
    ASSERT_EQ(devices[0].emulator->samplesSent(), total);
    ASSERT_EQ(devices[1].emulator->samplesSent(), total);
    engine.stop();
    engine.waitForRecording();

    RecordingReader reader(path);
    const RecordingFile file = reader.scan({}, std::uint64_t{1} << 32);
    EXPECT_TRUE(file.complete) << file.error;
    const auto streams = streamsOf(file);
    for (const auto& [id, s] : streams) {
        SCOPED_TRACE(id);
        EXPECT_EQ(s.times.size(), total);
        EXPECT_TRUE(s.contiguous);
        EXPECT_TRUE(s.anchorsRise);
    }
    for (const Device& d : devices) {
        SCOPED_TRACE(d.usbSerial);
        const std::string& bridge = d.channels[0].id;
        ASSERT_EQ(streams.count(bridge), 1u);
        const Stream& s = streams.at(bridge);
        ASSERT_EQ(s.raw.size(), total);
        for (std::uint64_t n = 0; n < total; ++n)
            ASSERT_EQ(s.raw[n], static_cast<double>(d.signal(n))) << n;
    }

    // Sample n of both devices was taken at the same host moment.
    const Stream& a = streams.at(devices[0].channels[0].id);
    const Stream& b = streams.at(devices[1].channels[0].id);
    ASSERT_EQ(a.times.size(), b.times.size());
    for (std::uint64_t n = 0; n < a.times.size(); ++n)
        ASSERT_NEAR(a.times[n], b.times[n], 3.0 / kRateHz) << n;
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace mirast::tqx500
