// GUI-thread cost of the controller's 33 ms poll with 16 displayed channels
// and 8 plot frames: the engine snapshot taken and stored, the milestone
// checks and `updated` emitted. Measured once with unchanged display settings
// (the poll of every tick) and once with settings that change on every call,
// so that the engine republishes before the copy (the poll after a display
// change).
#include "desktop/controller/controller.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace mirast;
using mirast::desktop::Controller;

constexpr SampleRate kRate{4800, 1};
// At 4800 samples per second one block spans 10 ms, so 60 s of signal makes 6000 batches.
constexpr std::size_t kBlockSamples = 48;
constexpr std::size_t kChannels = 16;
constexpr double kSeconds = 60.0;

ChannelList benchChannels()
{
    ChannelList channels(kChannels);
    for (std::size_t i = 0; i < kChannels; ++i) {
        // Starting at 100 gives every id three digits, dev/ch100 to dev/ch115, so sorting them as
        // text keeps the numeric order.
        channels[i].id = "dev/ch" + std::to_string(100 + i);
        channels[i].name = channels[i].id;
        channels[i].deviceId = "dev";
        channels[i].rate = kRate;
        channels[i].scale.valid = true;
        channels[i].scale.factor = 1e-3;
    }
    return channels;
}

// Builds the whole signal up front, so that no sine is computed while the engine reads. Each batch
// holds one block per channel, in channel order, and all blocks of a batch cover the same 48
// sample positions.
std::vector<SampleBlocks> makeBatches(const ChannelList& channels)
{
    // 60 * 4800 = 288000 samples per channel, divided by 48 gives 6000 batches. The integer
    // division would drop a partial last batch if the constants stopped dividing evenly.
    const auto batches = static_cast<std::size_t>(kSeconds * kRate.hertz()) / kBlockSamples;
    std::vector<SampleBlocks> pool(batches);
    for (std::size_t b = 0; b < batches; ++b) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            auto block = std::make_shared<SampleBlock>();
            block->channelId = channels[c].id;
            // Start indexes run on without a gap or overlap: batch 0 covers 0 to 47, batch 1
            // starts at 48, batch 2 at 96.
            block->startIndex = b * kBlockSamples;
            block->rate = kRate;
            RawSamples codes(kBlockSamples);
            for (std::size_t i = 0; i < kBlockSamples; ++i) {
                const double t = static_cast<double>(block->startIndex + i) / kRate.hertz();
                // Channel c carries a sine of 50 + c Hz, so the 16 channels run from 50 to 65 Hz
                // and differ from each other. Time comes from the absolute sample index, which
                // keeps the phase continuous across blocks.
                codes[i] = static_cast<std::int32_t>(1e6 * std::sin(2.0 * 3.14159265358979 * (50.0 + c) * t));
            }
            block->samples = std::move(codes);
            pool[b].push_back(std::move(block));
        }
    }
    return pool;
}

// Hands out 60 s of prepared batches once and tells when they are handled.
class PoolSource : public DataSource {
public:
    PoolSource(ChannelList channels, std::vector<SampleBlocks> pool)
        : channels_(std::move(channels)), pool_(std::move(pool))
    {
    }

    ChannelList channels() const override { return channels_; }
    void configure(const std::string&, const InputSettings&) override {}
    void start() override { next_ = 0; }
    void stop() override {}

    // Returns batches in order, then empty results. The call that finds the pool exhausted is the
    // one that reports it: by asking again, the reader shows it has come back from the last batch.
    SampleBlocks read() override
    {
        if (next_ < pool_.size())
            return pool_[next_++];
        {
            std::lock_guard lock(mutex_);
            drained_ = true;
        }
        drainedChanged_.notify_all();
        // Keeps a reader that calls in a loop from spinning on empty results.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {};
    }

    void waitDrained()
    {
        std::unique_lock lock(mutex_);
        // The predicate covers both spurious wakeups and a pool that ran out before this call, in
        // which case it returns at once.
        drainedChanged_.wait(lock, [&] { return drained_; });
    }

private:
    ChannelList channels_;
    std::vector<SampleBlocks> pool_;
    std::size_t next_ = 0;
    std::mutex mutex_;
    std::condition_variable drainedChanged_;
    bool drained_ = false;
};

struct FilledController {
    FilledController()
    {
        static int argc = 1;
        static char name[] = "desktop_controller_bench";
        static char* argv[] = {name, nullptr};
        // The run's event log and settings stay out of the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        // Qt keeps references to argc and argv, so they are static like the application itself.
        static QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName("MIRAST");
        QCoreApplication::setApplicationName("MirastMeasurement");

        // Borrowed pointer, set by the factory lambda below. The engine owns the source, so it may
        // be used only after the factory has run and while that engine lives.
        PoolSource* source = nullptr;
        controller = std::make_unique<Controller>(
            nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
            [](const tqx500::SerialEndpoint&) -> std::unique_ptr<tqx500::Transport> { return nullptr; },
            [&](SimulationScenario) {
                const ChannelList channels = benchChannels();
                auto owned = std::make_unique<PoolSource>(channels, makeBatches(channels));
                source = owned.get();
                return std::make_unique<AcquisitionEngine>(std::move(owned));
            });
        std::vector<std::string> ids;
        for (const ChannelDescriptor& channel : controller->channels())
            ids.push_back(channel.id);
        std::vector<PlotRequest> requests;
        for (const double window : {0.25, 1.0, 2.0, 5.0, 10.0, 20.0, 60.0, 0.0})
            requests.push_back({ids, window});
        controller->setSpectrumEnabled(true);
        controller->setVisiblePlotChannels(ids, requests);
        controller->startPreview();
        // Stopping before the pool is exhausted would leave less than 60 s of history and make the
        // measured snapshot smaller.
        source->waitDrained();
        controller->stopPreview();
    }

    std::size_t plotPoints() const
    {
        std::size_t points = 0;
        for (const ChannelSnapshot& channel : controller->snapshot().channels) {
            points += channel.points.size();
            for (const PlotSeries& series : channel.series)
                points += series.points.size();
        }
        return points;
    }

    std::unique_ptr<Controller> controller;
};

FilledController& filled()
{
    // Built on the first call and shared by all benchmarks, so the pool is generated and played
    // once. The application static finishes construction inside this constructor, hence it is
    // destroyed after the controller.
    static FilledController controller;
    return controller;
}

void BM_ControllerPoll(benchmark::State& state)
{
    // Fetched before the loop, so the fill on first use is not timed.
    FilledController& f = filled();
    for (auto _ : state) {
        f.controller->poll();
        benchmark::DoNotOptimize(f.controller->snapshot().channels.data());
    }
    state.counters["plotPoints"] = static_cast<double>(f.plotPoints());
}
BENCHMARK(BM_ControllerPoll)->Unit(benchmark::kMicrosecond);

// Argument: the display type the frames show (0 raw, 1 mean); the
// statistics window alternates so that every call republishes.
void BM_ControllerPollAfterDisplayChange(benchmark::State& state)
{
    FilledController& f = filled();
    f.controller->setPlotDisplayType(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Goes 0.1, 0.2, 0.1 and so on; any other starting value moves to 0.1 first.
        f.controller->setPlotStatisticsSeconds(f.controller->plotStatisticsSeconds() == 0.1 ? 0.2 : 0.1);
        benchmark::DoNotOptimize(f.controller->snapshot().channels.data());
    }
    // The controller is shared, so the settings are put back for whichever benchmark runs next.
    f.controller->setPlotDisplayType(0);
    f.controller->setPlotStatisticsSeconds(0.1);
    state.counters["plotPoints"] = static_cast<double>(f.plotPoints());
}
BENCHMARK(BM_ControllerPollAfterDisplayChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
