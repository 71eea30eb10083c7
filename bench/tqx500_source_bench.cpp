#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/serial_transport.h"
#include "tqx500/source.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace mirast;
using namespace mirast::tqx500;
using mirast::testing::Tqx500Emulator;
using mirast::testing::Tqx500EmulatorConfig;
using mirast::testing::Tqx500EmulatorPty;
using mirast::testing::Tqx500EmulatorTransport;

constexpr std::size_t kSerialReadLimit = 16384;

// 0.17.9 streams plain 32-sample frames; 0.17.19 has electrical tables and
// streams 15-sample frames with the device's nanovolts.
Tqx500EmulatorConfig firmware(bool electrical, std::uint32_t rateMilliHz)
{
    Tqx500EmulatorConfig config;
    config.version.minor = 17;
    config.version.patch = electrical ? 19 : 9;
    config.version.deviceSerial = "EMU-1";
    config.status.rateMilliHz = rateMilliHz;
    return config;
}

struct CpuTime {
    double user = 0.0;
    double sys = 0.0;

    double total() const { return user + sys; }
    CpuTime operator-(const CpuTime& earlier) const { return {user - earlier.user, sys - earlier.sys}; }
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// RUSAGE_SELF for the process, RUSAGE_THREAD for the calling thread.
CpuTime cpuTime(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

SourceClock::TimePoint atMilliseconds(double ms)
{
    return SourceClock::TimePoint(
        std::chrono::duration_cast<SourceClock::TimePoint::duration>(std::chrono::duration<double, std::milli>(ms)));
}

// The device's bytes of one step, made while the benchmark's timer is
// paused and handed out in serial-port sized reads, so that only the
// driver's work is timed.
class PrefetchedTransport : public Transport {
public:
    explicit PrefetchedTransport(std::shared_ptr<Tqx500Emulator> device, const double& clockMs)
        : inner_(std::move(device), [&clockMs] { return clockMs; })
    {
    }

    void write(std::span<const std::uint8_t> bytes) override { inner_.write(bytes); }

    std::vector<std::uint8_t> read() override
    {
        if (pending_.empty())
            fetch();
        const std::size_t n = std::min(pending_.size(), kSerialReadLimit);
        std::vector<std::uint8_t> bytes(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return bytes;
    }

    // Moves the device on to the clock and keeps what it sent.
    void fetch()
    {
        for (;;) {
            const std::vector<std::uint8_t> bytes = inner_.read();
            if (bytes.empty())
                return;
            pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        }
    }

    bool drained() const { return pending_.empty(); }

private:
    Tqx500EmulatorTransport inner_;
    std::deque<std::uint8_t> pending_;
};

std::uint64_t countSamples(const SampleBlocks& blocks, const std::string& id, std::uint64_t& next, bool& continuous)
{
    std::uint64_t samples = 0;
    for (const SampleBlockPtr& block : blocks) {
        if (block->channelId != id)
            continue;
        continuous = continuous && block->startIndex == next;
        next = block->startIndex + block->size();
        samples += block->size();
    }
    return samples;
}

// Frames through Source::read on the in-process emulator: each step moves the
// device on by range(2) ms and reads until what it sent is consumed. Decoding,
// time anchors and block building are timed; making the frames is not.
void BM_SourceReadEmulator(benchmark::State& state)
{
    const auto rateMilliHz = static_cast<std::uint32_t>(state.range(0));
    const bool electrical = state.range(1) != 0;
    const double stepMs = static_cast<double>(state.range(2));
    const auto device = std::make_shared<Tqx500Emulator>(firmware(electrical, rateMilliHz));
    double clockMs = 0.0;
    auto owned = std::make_unique<PrefetchedTransport>(device, clockMs);
    PrefetchedTransport& transport = *owned;
    const SourceClock clock{[&clockMs] { return atMilliseconds(clockMs); },
                            [&clockMs](std::chrono::milliseconds d) { clockMs += static_cast<double>(d.count()); }};
    Source source(std::move(owned), SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false, clock);
    const std::string id = source.channels()[0].id;
    source.start();

    std::uint64_t samples = 0;
    std::uint64_t next = 0;
    std::size_t blocks = 0;
    bool continuous = true;
    for (auto _ : state) {
        state.PauseTiming();
        clockMs += stepMs;
        transport.fetch();
        state.ResumeTiming();
        while (!transport.drained()) {
            const SampleBlocks read = source.read();
            blocks += read.size();
            samples += countSamples(read, id, next, continuous);
        }
    }
    // The last plain frame waits for the header after it: the stop's answer
    // proves it, and it comes out of the stop.
    source.stop();
    samples += countSamples(source.takeFinalBlocks(), id, next, continuous);
    if (!continuous || samples != device->samplesSent())
        state.SkipWithError("samples lost or out of order");
    // Both rates stream multi-sample frames: 15 samples with electrical values, else 32.
    const double samplesPerFrame = electrical ? 15.0 : 32.0;
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(samples) / samplesPerFrame, benchmark::Counter::kIsRate);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
    // Device seconds handled per second of the driver's time.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) * 1000.0 / rateMilliHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SourceReadEmulator)
    ->ArgNames({"mHz", "electrical", "stepMs"})
    ->Args({4800000, 0, 20})
    ->Args({4800000, 1, 20})
    ->Args({38400000, 0, 20})
    ->Args({38400000, 1, 20})
    ->Args({38400000, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// The pump's time: the steady clock, or, when paced, at least the device time
// the reader has consumed plus a lead, so the device streams as fast as the
// host takes the frames and its clock moves on by the frames sent.
class PacedClock {
public:
    explicit PacedClock(bool paced) : paced_(paced) {}

    double now() const { return std::max(realMs(), pacedMs_.load()); }
    SourceClock sourceClock() const
    {
        return {[this] { return atMilliseconds(now()); },
                [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
    }
    void streamingFrom(double ms) { streamStartMs_ = ms; }
    void consumed(double deviceMs)
    {
        if (paced_)
            pacedMs_.store(streamStartMs_ + deviceMs + kLeadMs);
    }

private:
    static constexpr double kLeadMs = 100.0;

    static double realMs()
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    bool paced_;
    double streamStartMs_ = 0.0;
    std::atomic<double> pacedMs_{0.0};
};

// 60 s of device time at 38.4 kS/s with electrical frames over a
// pseudo-terminal and the real serial transport. Reports the wall time and
// the CPU seconds: the whole process, the reading thread (the driver as the
// application runs it) and the rest (the emulator's pump, a test cost).
void BM_SourceSerialMinute(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    constexpr std::uint32_t kRateMilliHz = 38400000;
    constexpr double kDeviceSeconds = 60.0;
    const auto target = static_cast<std::uint64_t>(kDeviceSeconds * kRateMilliHz / 1000.0);
    PacedClock clock(paced);
    const auto device = std::make_shared<Tqx500Emulator>(firmware(true, kRateMilliHz));
    Tqx500EmulatorPty line(device, [&clock] { return clock.now(); });
    Source source(openSerialDevice({line.path(), ""}), {line.path(), ""}, false, clock.sourceClock());
    const std::string id = source.channels()[0].id;

    std::uint64_t samples = 0;
    std::uint64_t next = 0;
    std::size_t reads = 0;
    bool continuous = true;
    double wall = 0.0;
    CpuTime processCpu;
    CpuTime readerCpu;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const CpuTime processStart = cpuTime(RUSAGE_SELF);
        const CpuTime readerStart = cpuTime(RUSAGE_THREAD);
        try {
            source.start();
            clock.streamingFrom(clock.now());
            clock.consumed(0.0);
            while (samples < target) {
                const SampleBlocks blocks = source.read();
                ++reads;
                samples += countSamples(blocks, id, next, continuous);
                clock.consumed(static_cast<double>(samples) * 1e6 / kRateMilliHz);
            }
            source.stop();
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        readerCpu = cpuTime(RUSAGE_THREAD) - readerStart;
        processCpu = cpuTime(RUSAGE_SELF) - processStart;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    if (!continuous)
        state.SkipWithError("samples lost or out of order");
    const double deviceMinutes = static_cast<double>(samples) * 1000.0 / kRateMilliHz / 60.0;
    state.counters["wall_s"] = wall;
    state.counters["device_s"] = deviceMinutes * 60.0;
    state.counters["cpu_s/dev_min"] = processCpu.total() / deviceMinutes;
    state.counters["reader_user_s/dev_min"] = readerCpu.user / deviceMinutes;
    state.counters["reader_sys_s/dev_min"] = readerCpu.sys / deviceMinutes;
    state.counters["pump_cpu_s/dev_min"] = (processCpu - readerCpu).total() / deviceMinutes;
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["frames"] = static_cast<double>(samples) / 15.0;
}
BENCHMARK(BM_SourceSerialMinute)
    ->ArgName("paced")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
