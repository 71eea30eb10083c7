// Cost of one update of a full numeric deck (eight cards, the most a deck
// holds) on the GUI thread, as the live refresh gives it every 33 ms: 16
// channels, the cards on fixed channels and on the selection, their types
// 0..7 or 4..11 so that all twelve display types are measured. Measured with
// every card due (a forced refresh: the worst tick), with every card due plus
// the repaint that follows in the event loop, and with the cards' own 100 ms
// intervals (most ticks refresh nothing).
#include "desktop/panels/numeric_deck.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace mirast;
using namespace mirast::desktop;

constexpr int kChannels = 16;
constexpr int kCards = 8;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_numeric_deck_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    // Never destroyed: Qt's own globals may already be gone when statics are torn down.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

std::vector<ChannelDescriptor> channels()
{
    std::vector<ChannelDescriptor> list(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        list[i].id = "dev/ch" + std::to_string(100 + i);
        list[i].name = "CH" + std::to_string(i + 1);
        list[i].sensor.unit = "kN";
        list[i].scale.valid = true;
    }
    return list;
}

EngineSnapshot snapshot(const std::vector<ChannelDescriptor>& list, int tick)
{
    EngineSnapshot s;
    s.running = true;
    for (int i = 0; i < kChannels; ++i) {
        ChannelSnapshot c;
        c.id = list[i].id;
        c.sampleCount = 1000 + tick;
        c.value = 100.0 * std::sin(0.1 * tick + i);
        c.min = -100.0;
        c.max = 100.0;
        c.mean = 0.5 * c.value;
        c.rms = 70.7;
        c.std = 70.0;
        c.overallMin = -120.0;
        c.overallMax = 120.0;
        c.time = 0.033 * tick;
        c.raw = std::round(c.value * 1000.0);
        c.flags = (tick % 50 == 0) ? 8u : 0u;
        s.channels.push_back(std::move(c));
    }
    return s;
}

// A live-page deck fed like the main window feeds it, with its own cards.
struct Deck {
    std::vector<ChannelDescriptor> list = channels();
    NumericDeck deck{nullptr, false};

    explicit Deck(int firstType)
    {
        deck.setProperty("precisionTheme", true);
        deck.resize(1400, 600);
        deck.show();
        deck.statisticsProvider = [](const std::string&, double) {
            return WindowStatistics{480, -99.5, 98.25, 0.75, 70.5, 70.1, 0};
        };
        deck.updateSnapshot({}, list, list[0].id, false);
        QJsonArray cards;
        for (int i = 0; i < kCards; ++i) {
            const QString channel = i % 3 == 0 ? QString() : QString::fromStdString(list[i].id);
            cards.append(QJsonObject{{"channel", channel}, {"type", firstType + i}, {"intervalMs", 100}, {"decimals", 3},
                                     {"width", 280}, {"height", 100}});
        }
        deck.restoreConfiguration(QJsonObject{{"version", 1}, {"cards", cards}});
        deck.updateSnapshot(snapshot(list, 0), list, list[0].id, true);
        QCoreApplication::processEvents();
    }
};

void BM_NumericDeckUpdateEveryCardDue(benchmark::State& state)
{
    application();
    Deck d(static_cast<int>(state.range(0)));
    int tick = 0;
    for (auto _ : state) {
        const EngineSnapshot s = snapshot(d.list, ++tick);
        d.deck.updateSnapshot(s, d.list, d.list[0].id, true);
        if (state.range(1) != 0) QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_NumericDeckUpdateEveryCardDue)
    ->ArgsProduct({{0, 4}, {0, 1}})
    ->ArgNames({"firstType", "withRepaint"})
    ->Unit(benchmark::kMicrosecond);

void BM_NumericDeckUpdateAtCardIntervals(benchmark::State& state)
{
    application();
    Deck d(0);
    int tick = 0;
    for (auto _ : state) {
        const EngineSnapshot s = snapshot(d.list, ++tick);
        d.deck.updateSnapshot(s, d.list, d.list[0].id, false);
    }
}
BENCHMARK(BM_NumericDeckUpdateAtCardIntervals)->Unit(benchmark::kMicrosecond);

} // namespace
