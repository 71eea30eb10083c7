// Cost of the per-channel display history: time per appended sample in the
// steady state (60 s of history full, the 10 s window sliding), resident
// memory of one channel's full history, the cost of the queries a
// publication makes, and the plot data of the largest publication.
#include "core/channel_descriptor.h"
#include "engine/display_buffer.h"
#include "engine/engine_snapshot.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace mirast;

constexpr std::size_t kBlock = 480;

// Feeds samples one block at a time the way the worker does: evaluated
// first, then taken by the history in one pass.
class Feeder {
public:
    explicit Feeder(double hz) : hz_(hz), values_(4096)
    {
        for (std::size_t i = 0; i < values_.size(); ++i)
            values_[i] = 100.0 * std::sin(static_cast<double>(i) * 0.01) + static_cast<double>(i % 13);
    }

    void block(DisplayBuffer& buffer)
    {
        const bool jump = buffer.beginBlock(next_);
        for (std::size_t i = 0; i < kBlock; ++i) {
            DisplaySample& sample = samples_[i];
            const std::uint64_t index = next_ + i;
            sample.time = static_cast<double>(index) / hz_;
            sample.value = values_[index % values_.size()];
            sample.raw = sample.value;
            sample.startGap = i == 0 && jump;
            sample.index = index;
        }
        buffer.recordSamples(samples_.data(), kBlock);
        buffer.endBlock(next_, kBlock, static_cast<double>(next_ + kBlock - 1) / hz_, 0, false);
        next_ += kBlock;
    }

    void fillSeconds(DisplayBuffer& buffer, double seconds)
    {
        while (static_cast<double>(next_) / hz_ < seconds)
            block(buffer);
    }

private:
    double hz_;
    std::vector<double> values_;
    std::vector<DisplaySample> samples_ = std::vector<DisplaySample>(kBlock);
    std::uint64_t next_ = 0;
};

double residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Resident memory of full 61-second histories, per channel. Runs first so
// that no freed memory of other benchmarks is reused.
void residentMemoryPerChannel(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0));
    constexpr int kChannels = 3;
    for (auto _ : state) {
        const double before = residentBytes();
        std::vector<std::unique_ptr<DisplayBuffer>> buffers;
        for (int c = 0; c < kChannels; ++c) {
            buffers.push_back(std::make_unique<DisplayBuffer>());
            buffers.back()->reserveFor(hz); // as the engine sizes a channel's history
            Feeder feeder(hz);
            feeder.fillSeconds(*buffers.back(), 61.0);
        }
        const double perChannel = (residentBytes() - before) / kChannels;
        state.counters["MiB_per_channel"] = perChannel / (1024.0 * 1024.0);
        state.counters["bytes_per_retained_sample"] =
            perChannel / static_cast<double>(buffers.front()->points.size());
        state.counters["points"] = static_cast<double>(buffers.front()->points.size());
        state.counters["bins"] = static_cast<double>(buffers.front()->bins().size());
        state.counters["bin_bytes"] = static_cast<double>(sizeof(DisplayBuffer::Bin));
    }
}
BENCHMARK(residentMemoryPerChannel)->Arg(4800)->Arg(38400)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void appendSample(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0));
    DisplayBuffer buffer;
    buffer.reserveFor(hz);
    Feeder feeder(hz);
    feeder.fillSeconds(buffer, 61.0);
    for (auto _ : state)
        feeder.block(buffer);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
    // Shown in seconds with an SI prefix ("12.3n" = 12.3 ns).
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(appendSample)->Arg(4800)->Arg(100000);

void plotSeriesFullHistory(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0));
    const double window = static_cast<double>(state.range(1));
    DisplayBuffer buffer;
    buffer.reserveFor(hz);
    Feeder feeder(hz);
    feeder.fillSeconds(buffer, 61.0);
    ChannelDescriptor channel;
    channel.rate = SampleRate{static_cast<std::uint64_t>(hz), 1};
    PlotSettings settings;
    settings.slowestStep = plotSampleStep(channel, &buffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.plotSeries(channel, window, settings));
}
BENCHMARK(plotSeriesFullHistory)
    ->Args({4800, 1})
    ->Args({4800, 60})
    ->Args({4800, 0})
    ->Args({100000, 1})
    ->Args({100000, 60})
    ->Args({100000, 0})
    ->Unit(benchmark::kMicrosecond);

void statisticsOfSixtySeconds(benchmark::State& state)
{
    const double hz = static_cast<double>(state.range(0));
    DisplayBuffer buffer;
    buffer.reserveFor(hz);
    Feeder feeder(hz);
    feeder.fillSeconds(buffer, 61.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.statistics(60.0));
}
BENCHMARK(statisticsOfSixtySeconds)->Arg(4800)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The plot data of the largest publication the engine accepts: 16 displayed
// channels, each named by 8 raw plot requests spanning about 60 s, thinned
// from 61 s of history. The windows differ by half a second because equal
// windows of a channel are thinned once. This is how long a publication holds
// the engine mutex for plot data.
void publishSixteenChannelsEightLongWindows(benchmark::State& state)
{
    constexpr std::size_t kChannels = 16;
    const double hz = static_cast<double>(state.range(0));
    std::vector<ChannelDescriptor> channels(kChannels);
    std::vector<std::unique_ptr<DisplayBuffer>> buffers;
    std::vector<std::string> ids;
    PlotSettings settings;
    for (std::size_t c = 0; c < kChannels; ++c) {
        channels[c].id = "dev/ch" + std::to_string(c);
        channels[c].rate = SampleRate{static_cast<std::uint64_t>(hz), 1};
        ids.push_back(channels[c].id);
        buffers.push_back(std::make_unique<DisplayBuffer>());
        buffers.back()->reserveFor(hz);
        Feeder feeder(hz);
        feeder.fillSeconds(*buffers.back(), 61.0);
        settings.slowestStep = std::max(settings.slowestStep, plotSampleStep(channels[c], buffers.back().get()));
    }
    std::vector<PlotRequest> requests;
    for (int i = 0; i < 8; ++i)
        requests.push_back({ids, 60.0 - 0.5 * i});
    std::size_t points = 0;
    for (auto _ : state) {
        points = 0;
        for (std::size_t c = 0; c < kChannels; ++c) {
            ChannelSnapshot snapshot;
            fillPlotData(snapshot, channels[c], *buffers[c], plotWindows(ids[c], requests, 10.0), settings);
            points += snapshot.points.size();
            for (const PlotSeries& series : snapshot.series)
                points += series.points.size();
            benchmark::DoNotOptimize(snapshot.series.data());
        }
    }
    state.counters["plotPoints"] = static_cast<double>(points);
}
BENCHMARK(publishSixteenChannelsEightLongWindows)->Arg(4800)->Arg(100000)->Unit(benchmark::kMillisecond);

// One plot window (milliseconds, 0 = the whole acquisition) of the engine's
// publication at 38.4 kS/s, thinned for one channel whose history stays in
// the caches, and for 16 channels whose histories do not: where the time of
// a publication goes, window by window.
void plotWindowOfChannels(benchmark::State& state)
{
    constexpr std::size_t kChannels = 16;
    const double hz = 38400.0;
    const double window = static_cast<double>(state.range(0)) / 1000.0;
    const auto used = static_cast<std::size_t>(state.range(1));
    std::vector<ChannelDescriptor> channels(kChannels);
    std::vector<std::unique_ptr<DisplayBuffer>> buffers;
    PlotSettings settings;
    for (std::size_t c = 0; c < used; ++c) {
        channels[c].rate = SampleRate{static_cast<std::uint64_t>(hz), 1};
        buffers.push_back(std::make_unique<DisplayBuffer>());
        buffers.back()->reserveFor(hz);
        Feeder feeder(hz);
        feeder.fillSeconds(*buffers.back(), 61.0);
        settings.slowestStep = std::max(settings.slowestStep, plotSampleStep(channels[c], buffers.back().get()));
    }
    for (auto _ : state)
        for (std::size_t c = 0; c < used; ++c)
            benchmark::DoNotOptimize(buffers[c]->plotSeries(channels[c], window, settings));
}
BENCHMARK(plotWindowOfChannels)
    ->ArgsProduct({{250, 1000, 2000, 5000, 10000, 20000, 60000, 0}, {1, 16}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
