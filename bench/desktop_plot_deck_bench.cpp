// Cost of one live tick of the plot deck: the snapshot handed to setSnapshot
// and the deck painted, with 8 frames in two columns at 1600 × 1200 pixels.
// Each channel brings 1600 points (the engine's thinned window); frames show
// 2 channels each (16 curves in all) or all 16 channels each (128 curves).
// BM_PlotDeckTick renders the whole deck, headers and buttons included, into
// an image; BM_PlotDeckLiveRepaint lets the window repaint what the snapshot
// changed (the plots with their controls and the header texts), as a tick in
// the running program does.
#include "desktop/foundation/theme.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QEvent>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mirast;
using namespace mirast::desktop;

constexpr int kChannels = 16;
constexpr int kFrames = 8;
constexpr int kPoints = 1600;
constexpr double kSeconds = 10.0;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_plot_deck_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals may already be gone when statics are torn down.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

std::string channelId(int i) { return "dev/ch" + std::to_string(i); }

std::vector<ChannelDescriptor> channelList()
{
    std::vector<ChannelDescriptor> list;
    for (int i = 0; i < kChannels; ++i) {
        ChannelDescriptor d;
        d.id = channelId(i);
        d.name = "CH" + std::to_string(i + 1);
        d.rate = SampleRate{19200, 1};
        d.scale.valid = true;
        d.sensor.unit = "N";
        list.push_back(d);
    }
    return list;
}

// A noisy signal shifted by `tick` samples, so that every tick brings new data.
EngineSnapshot snapshotAt(int tick)
{
    EngineSnapshot snapshot;
    snapshot.elapsed = kSeconds + tick * 0.033;
    snapshot.running = true;
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(tick);
    for (int c = 0; c < kChannels; ++c) {
        ChannelSnapshot channel;
        channel.id = channelId(c);
        channel.sampleInterval = 0.033;
        channel.points.resize(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            const double t = tick * 0.033 + kSeconds * i / (kPoints - 1);
            noise = noise * 1664525u + 1013904223u;
            const double jitter = (noise >> 8) / double(1u << 24) * 0.3;
            channel.points[i] = PlotPoint{t, c + 0.4 * std::sin(3.0 * t + c) + jitter, false, false};
        }
        channel.time = channel.points.back().t;
        snapshot.channels.push_back(std::move(channel));
    }
    return snapshot;
}

struct DeckFixture {
    explicit DeckFixture(int perFrame) : live(new Waveform), deck(live, nullptr, true)
    {
        // The replay deck keeps the bench away from the settings store.
        deck.setChannels(channelList(), channelId(0));
        std::vector<PlotFrame> frames;
        for (int f = 0; f < kFrames; ++f) {
            PlotFrame frame = defaultPlotFrame();
            for (int k = 0; k < perFrame; ++k) frame.channels.push_back(channelId((f * perFrame + k) % kChannels));
            frames.push_back(frame);
        }
        deck.setConfiguration(frames, 1, std::nullopt);
        deck.resize(1600, 1200);
        deck.show();
        QApplication::processEvents();
        for (int tick = 0; tick < 16; ++tick) snapshots.push_back(snapshotAt(tick));
    }

    const EngineSnapshot& next() { return snapshots[tick++ % snapshots.size()]; }

    Waveform* live;
    PlotDeck deck;
    std::vector<EngineSnapshot> snapshots;
    std::size_t tick = 0;
};

// Counts the paints of the first plot, to show that every tick repainted it.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

void deckTick(benchmark::State& state)
{
    application();
    setCurrentTheme(UiTheme::Light, false);
    const int perFrame = static_cast<int>(state.range(0));
    DeckFixture fixture(perFrame);
    QImage image(fixture.deck.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        fixture.deck.setSnapshot(fixture.next());
        fixture.deck.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(std::to_string(kFrames * perFrame) + " curves");
}

void deckLiveRepaint(benchmark::State& state)
{
    application();
    setCurrentTheme(UiTheme::Light, false);
    const int perFrame = static_cast<int>(state.range(0));
    DeckFixture fixture(perFrame);
    PaintCounter counter;
    fixture.live->installEventFilter(&counter);
    for (auto _ : state) {
        fixture.deck.setSnapshot(fixture.next());
        QApplication::processEvents();
    }
    const double paintsPerTick = static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
    state.SetLabel(std::to_string(kFrames * perFrame) + " curves, " + std::to_string(paintsPerTick) +
                   " paints of the first plot per tick");
}

BENCHMARK(deckTick)->Name("BM_PlotDeckTick")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(deckLiveRepaint)->Name("BM_PlotDeckLiveRepaint")->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
