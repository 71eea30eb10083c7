// Cost of the acquisition worker and of the snapshots it publishes: time per
// channel-sample through the whole worker cycle (checks, scaling, display
// history, spectrum and the 33 ms publication) at 1, 16 and 64 channels, in
// the steady state (an engine that has acquired before) and on a first
// acquisition (fresh memory); the time of one publication with 16 displayed
// channels and 8 plot windows each at 38.4 kS/s; and the copy the
// application's 33 ms poll makes when nothing changed.
#include "engine/acquisition_engine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using namespace mirast;

constexpr SampleRate kRate{4800, 1};
constexpr SampleRate kPublishRate{38400, 1};

// 10 ms, as a device delivers them.
std::size_t blockSamples(const SampleRate& rate) { return static_cast<std::size_t>(rate.hertz() / 100.0); }

ChannelList benchChannels(std::size_t count, const SampleRate& rate = kRate)
{
    ChannelList channels(count);
    for (std::size_t i = 0; i < count; ++i) {
        channels[i].id = "dev/ch" + std::to_string(i);
        channels[i].deviceId = "dev";
        channels[i].rate = rate;
        channels[i].scale.valid = true;
        channels[i].scale.factor = 1e-3;
        channels[i].scale.offset = 0.5;
    }
    return channels;
}

// Prepared batches of one block per channel: what the source hands out is
// built before the clock runs.
std::vector<SampleBlocks> makeBatches(const ChannelList& channels, double seconds)
{
    const SampleRate rate = channels.front().rate;
    const std::size_t blockSize = blockSamples(rate);
    const auto batches = static_cast<std::size_t>(seconds * rate.hertz()) / blockSize;
    std::vector<SampleBlocks> pool(batches);
    for (std::size_t b = 0; b < batches; ++b) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            auto block = std::make_shared<SampleBlock>();
            block->channelId = channels[c].id;
            block->startIndex = b * blockSize;
            block->rate = rate;
            RawSamples codes(blockSize);
            for (std::size_t i = 0; i < blockSize; ++i) {
                const double t = static_cast<double>(block->startIndex + i) / rate.hertz();
                codes[i] = static_cast<std::int32_t>(
                    1e6 * std::sin(2.0 * 3.14159265358979 * (50.0 + static_cast<double>(c)) * t) +
                    static_cast<double>((i * 7919 + c) % 101));
            }
            block->samples = std::move(codes);
            pool[b].push_back(std::move(block));
        }
    }
    return pool;
}

// Hands out the prepared batches once per acquisition and tells when the
// last one has been taken and handled.
class PoolSource : public DataSource {
public:
    PoolSource(ChannelList channels, std::shared_ptr<const std::vector<SampleBlocks>> pool)
        : channels_(std::move(channels)), pool_(std::move(pool))
    {
    }

    ChannelList channels() const override { return channels_; }
    void configure(const std::string&, const InputSettings&) override {}
    void start() override { next_ = 0; }
    void stop() override {}

    SampleBlocks read() override
    {
        if (next_ < pool_->size())
            return (*pool_)[next_++];
        {
            std::lock_guard lock(mutex_);
            drained_ = true;
        }
        drainedChanged_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {};
    }

    // Before each acquisition, while no worker runs.
    void arm()
    {
        std::lock_guard lock(mutex_);
        drained_ = false;
    }

    void waitDrained()
    {
        std::unique_lock lock(mutex_);
        drainedChanged_.wait(lock, [&] { return drained_; });
    }

private:
    ChannelList channels_;
    std::shared_ptr<const std::vector<SampleBlocks>> pool_;
    std::size_t next_ = 0;
    std::mutex mutex_;
    std::condition_variable drainedChanged_;
    bool drained_ = false;
};

struct Display {
    std::string spectrumChannel;
    std::vector<std::string> displayed;
    std::vector<PlotRequest> requests;
    double displaySeconds = 10.0;
};

EngineSnapshot poll(const AcquisitionEngine& engine, const Display& display)
{
    return engine.snapshot(display.spectrumChannel, display.displaySeconds, false, PlotDisplayType::raw, 0.1,
                           display.displayed, display.requests, true, SpectrumResolution::highResolution);
}

Display fullDisplay(const ChannelList& channels)
{
    Display display;
    display.spectrumChannel = channels.front().id;
    for (const ChannelDescriptor& channel : channels)
        display.displayed.push_back(channel.id);
    for (const double window : {0.25, 1.0, 2.0, 5.0, 10.0, 20.0, 60.0, 0.0})
        display.requests.push_back({display.displayed, window});
    return display;
}

// CPU time of the whole process: the worker's, as the caller only waits. On a
// loaded machine it varies far less than the wall time.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Every channel displayed with a 10 s window and the spectrum of the first:
// the worker does what it does in use. Reports ns per channel-sample.
void runWorker(benchmark::State& state, bool firstAcquisition, const SampleRate& rate = kRate)
{
    const ChannelList channels = benchChannels(static_cast<std::size_t>(state.range(0)), rate);
    const auto pool = std::make_shared<const std::vector<SampleBlocks>>(makeBatches(channels, 5.0));
    Display display;
    display.spectrumChannel = channels.front().id;
    for (const ChannelDescriptor& channel : channels)
        if (display.displayed.size() < AcquisitionEngine::kMaxDisplayedChannels)
            display.displayed.push_back(channel.id);
    std::size_t samples = 0;
    for (const SampleBlocks& batch : *pool)
        for (const SampleBlockPtr& block : batch)
            samples += block->size();

    std::unique_ptr<AcquisitionEngine> engine;
    PoolSource* source = nullptr;
    auto build = [&] {
        engine.reset();
        auto owned = std::make_unique<PoolSource>(channels, pool);
        source = owned.get();
        engine = std::make_unique<AcquisitionEngine>(std::move(owned));
        poll(*engine, display);
    };
    double cpuSeconds = 0.0;
    auto acquire = [&] {
        source->arm();
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = processCpuSeconds();
        engine->start();
        source->waitDrained();
        const auto end = std::chrono::steady_clock::now();
        cpuSeconds += processCpuSeconds() - cpuBegin;
        engine->stop();
        return std::chrono::duration<double>(end - begin).count();
    };
    build();
    if (!firstAcquisition)
        acquire();
    cpuSeconds = 0.0;
    for (auto _ : state) {
        if (firstAcquisition) {
            state.PauseTiming();
            build();
            state.ResumeTiming();
        }
        state.SetIterationTime(acquire());
    }
    const double total = static_cast<double>(samples) * static_cast<double>(state.iterations());
    state.counters["ns_per_channel_sample"] =
        benchmark::Counter(total / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_ns_per_channel_sample"] = cpuSeconds * 1e9 / total;
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

// An engine that acquired before: its buffers' memory is reused.
void BM_WorkerSteadyState(benchmark::State& state) { runWorker(state, false); }
BENCHMARK(BM_WorkerSteadyState)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same at the device's fastest rate, where a one-millisecond bin of the
// history holds eight times the samples: side by side with the 16 channels
// above, the difference per sample is what the bins cost.
void BM_WorkerSteadyStateFastRate(benchmark::State& state) { runWorker(state, false, kPublishRate); }
BENCHMARK(BM_WorkerSteadyStateFastRate)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new engine each time: the history's memory is touched for the first time.
void BM_WorkerFirstAcquisition(benchmark::State& state) { runWorker(state, true); }
BENCHMARK(BM_WorkerFirstAcquisition)->Arg(1)->Arg(16)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

// An engine that has acquired 61 s on 16 channels at 38.4 kS/s, stopped so
// that only the measured calls touch it.
struct FilledEngine {
    FilledEngine()
    {
        const auto pool = std::make_shared<const std::vector<SampleBlocks>>(makeBatches(channels, 61.0));
        auto owned = std::make_unique<PoolSource>(channels, pool);
        PoolSource& source = *owned;
        engine = std::make_unique<AcquisitionEngine>(std::move(owned));
        poll(*engine, display);
        source.arm();
        engine->start();
        source.waitDrained();
        engine->stop();
    }

    ChannelList channels = benchChannels(16, kPublishRate);
    Display display = fullDisplay(channels);
    std::unique_ptr<AcquisitionEngine> engine;
};

FilledEngine& filled()
{
    static FilledEngine engine;
    return engine;
}

// Changed display settings make the poll publish before it copies; the
// publication alone is this time minus BM_SnapshotCopy. The channels' plot
// data is filled on helper threads too, which the CPU column, the calling
// thread's, leaves out: cpu_us_per_publish counts the whole process.
void BM_PublishSixteenChannelsEightWindows(benchmark::State& state)
{
    FilledEngine& f = filled();
    Display display = f.display;
    std::size_t points = 0;
    const double cpuBegin = processCpuSeconds();
    for (auto _ : state) {
        display.displaySeconds = display.displaySeconds == 10.0 ? 11.0 : 10.0;
        const EngineSnapshot snapshot = poll(*f.engine, display);
        points = 0;
        for (const ChannelSnapshot& channel : snapshot.channels) {
            points += channel.points.size();
            for (const PlotSeries& series : channel.series)
                points += series.points.size();
        }
        benchmark::DoNotOptimize(snapshot.channels.data());
    }
    state.counters["plotPoints"] = static_cast<double>(points);
    state.counters["cpu_us_per_publish"] =
        (processCpuSeconds() - cpuBegin) * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PublishSixteenChannelsEightWindows)->Unit(benchmark::kMicrosecond);

// The 33 ms poll when nothing changed: a deep copy of the published snapshot.
void BM_SnapshotCopy(benchmark::State& state)
{
    FilledEngine& f = filled();
    for (auto _ : state) {
        const EngineSnapshot snapshot = poll(*f.engine, f.display);
        benchmark::DoNotOptimize(snapshot.channels.data());
    }
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMicrosecond);

} // namespace
