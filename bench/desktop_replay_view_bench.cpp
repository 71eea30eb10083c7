// The replay view over a recording of more than 1 GB with a tail index:
// opening it in the window until the first envelopes are painted, and one
// pan/zoom step of a deck of 8 frames (envelope queries of every frame and
// the paint of the deck).
#include "bench_folder.h"
#include "core/scale_model.h"
#include "desktop/controller/metadata_fixture.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/waveform.h"
#include "support/replay_recording.h"

#include <QApplication>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

using namespace mirast;
using namespace mirast::desktop;
using Clock = std::chrono::steady_clock;

// A lower bound, not an exact size. One round of eight blocks holds 8 × 16,384 = 131,072 codes, or
// 524,288 bytes at four bytes each, so about 2003 rounds are needed to reach it.
constexpr std::uint64_t kRecordingBytes = 1'050'000'000;
constexpr std::size_t kBlockSamples = 16'384;
constexpr int kChannels = 8;

QApplication& application()
{
    // QApplication keeps referring to argc and argv for its whole life, so all three must be
    // static.
    static int argc = 1;
    static char name[] = "desktop_replay_view_bench";
    static char* argv[] = {name, nullptr};
    // Has to happen before the constructor, which picks the platform plugin. A platform set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals may already be gone when statics are torn down.
    static auto* app = new QApplication(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    return *app;
}

// The ids "sim/ch1" to "sim/ch8" must match those largeRecording() gives its blocks.
ChannelList benchChannels()
{
    ChannelList channels;
    for (int c = 1; c <= kChannels; ++c) {
        ChannelDescriptor d = testing::simulatedBridge();
        d.id = "sim/ch" + std::to_string(c);
        d.name = "CH" + std::to_string(c);
        channels.push_back(d);
    }
    return channels;
}

SampleBlock noisyBlock(const std::string& id, std::uint64_t start, std::mt19937& random)
{
    std::uniform_int_distribution<std::int32_t> noise(-2000, 2000);
    SampleBlock b;
    b.channelId = id;
    b.startIndex = start;
    b.rate = {4800, 1};
    RawSamples codes(kBlockSamples);
    // A ramp of 9600 samples (2 s) plus noise: index 0 gives -1,920,000, index 4800 gives 0 and
    // index 9599 gives 1,919,600, each ±2000. The phase comes from the absolute index, so the ramp
    // runs on across block borders.
    for (std::size_t i = 0; i < kBlockSamples; ++i)
        codes[i] = static_cast<std::int32_t>(((start + i) % 9600) * 400) - 1'920'000 + noise(random);
    b.samples = std::move(codes);
    return b;
}

// Eight channels in plain pages with a tail index: the file size is the decoded size.
const std::filesystem::path& largeRecording()
{
    // Both statics are set up on the first call only, so the two benchmarks share one file and its
    // writing stays outside their timed loops.
    static BenchFolder folder("mirast-replay-view-bench-");
    static const std::filesystem::path path = [] {
        const auto p = folder / "large.mra";
        testing::ReplayRecordingBuilder builder(p, testing::metadataFor(benchChannels()).toStdString(),
                                                {8, true, false});
        // The fixed seed repeats the same noise in every run.
        std::mt19937 random(7);
        std::uint64_t start = 0;
        // The size is tested once per round, so all channels end at the same sample.
        while (std::filesystem::file_size(p) < kRecordingBytes) {
            for (int c = 1; c <= kChannels; ++c)
                builder.add(noisyBlock("sim/ch" + std::to_string(c), start, random));
            start += kBlockSamples;
        }
        builder.finish();
        return p;
    }();
    return path;
}

// Built once and shared by both benchmarks. The callbacks offer no serial endpoints and no
// transport, so no device takes part. It is destroyed at exit, while the application object still
// exists.
MainWindow& window()
{
    application();
    static std::unique_ptr<MainWindow> w = [] {
        QSettings().clear();
        setCurrentTheme(UiTheme::Light, false);
        auto made = std::make_unique<MainWindow>(
            nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
            [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
        made->show();
        return made;
    }();
    return *w;
}

PlotDeck& replayDeck()
{
    return *window().findChild<PlotDeck*>(QStringLiteral("replayPlotDeck"));
}

// Renders synchronously into the image instead of waiting for a paint event, so the caller's clock
// covers the painting.
void paintDeck(QImage& image)
{
    replayDeck().render(&image);
}

void BM_OpenUntilFirstPicture(benchmark::State& state)
{
    const QString path = QString::fromStdString(largeRecording().string());
    MainWindow& w = window();
    QImage image(replayDeck().size(), QImage::Format_ARGB32_Premultiplied);
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!w.loadRecording(path))
            state.SkipWithError("the recording did not open");
        paintDeck(image);
        // The library reports the mean over the iterations; this keeps the slowest one as well.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["file_GB"] = static_cast<double>(std::filesystem::file_size(largeRecording())) / 1e9;
    state.counters["frames"] = static_cast<double>(replayDeck().replayViews().size());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_OpenUntilFirstPicture)->Unit(benchmark::kMillisecond)->Iterations(5);

// One zoom or pan of the first frame re-renders the envelopes of every frame;
// then the whole deck is painted.
void BM_PanZoomStepOfEightFrames(benchmark::State& state)
{
    const QString path = QString::fromStdString(largeRecording().string());
    MainWindow& w = window();
    // The recording is usually still open from the other benchmark. When this one runs alone, it
    // is loaded here, before timing starts.
    if (w.controller().replayPath() != path && !w.loadRecording(path)) {
        state.SkipWithError("the recording did not open");
        return;
    }
    Waveform* first = replayDeck().replayViews().front().first;
    const auto [lo, hi] = first->replayBounds();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    QImage image(replayDeck().size(), QImage::Format_ARGB32_Premultiplied);
    double worst = 0.0;
    for (auto _ : state) {
        // The window covers 0.1 % to 50.1 % of the recording, and its start is drawn from what
        // remains, so it stays within the bounds. With bounds 0 to 1000 and both draws 0.5, the
        // span is 251 and the window runs from 374.5 to 625.5.
        const double span = (hi - lo) * (0.001 + 0.5 * share(random));
        const double from = lo + (hi - lo - span) * share(random);
        const auto start = Clock::now();
        first->setReplayWindow(from, from + span, false);
        paintDeck(image);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["frames"] = static_cast<double>(replayDeck().replayViews().size());
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_PanZoomStepOfEightFrames)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
