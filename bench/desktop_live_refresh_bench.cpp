// GUI-thread time of one whole live tick of the main window: the controller's
// poll with the window's refresh it triggers (tables, plot deck, spectrum,
// numeric cards, texts), then the layout and painting that refresh asked for,
// on the offscreen platform at 1600 x 1000.
// The simulator runs several devices; formula channels bring the list to 16
// channels, shown in 8 frames of two channels each.
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_frame.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mirast;
using namespace mirast::desktop;

constexpr std::size_t kChannels = 16;
constexpr int kFrames = 8;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_live_refresh_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new QApplication(argc, argv);
    return *app;
}

std::vector<std::string> measuredIds(const Controller& controller)
{
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : controller.channels())
        if (!c.calculated)
            ids.push_back(c.id);
    return ids;
}

// Formula channels over the measured ones until the list holds 16.
void fillWithFormulas(Controller& controller)
{
    const std::vector<std::string> measured = measuredIds(controller);
    std::vector<MathChannelDefinition> math;
    for (std::size_t i = measured.size(); i < kChannels && !measured.empty(); ++i) {
        MathChannelDefinition d;
        d.id = "math/bench" + std::to_string(i);
        d.name = "F" + std::to_string(i);
        d.inputX = measured[i % measured.size()];
        d.expression = "x*2";
        d.unit = "N";
        math.push_back(d);
    }
    controller.setMathChannels(math);
}

std::vector<PlotFrame> frames(const Controller& controller)
{
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : controller.channels())
        ids.push_back(c.id);
    std::vector<PlotFrame> result(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        result[f].title = QStringLiteral("F%1").arg(f + 1);
        for (std::size_t k = 2 * f; k < ids.size() && k < 2 * f + 2u; ++k)
            result[f].channels.push_back(ids[k]);
        result[f].displaySeconds = 10.0;
    }
    return result;
}

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_WholeLiveRefresh(benchmark::State& state)
{
    application();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    setCurrentTheme(UiTheme::Light, false);
    auto window = std::make_unique<MainWindow>(
        nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
    window->resize(1600, 1000);
    window->show();
    Controller& controller = window->controller();
    controller.setScenario(true);
    fillWithFormulas(controller);
    auto* deck = window->findChild<PlotDeck*>(QStringLiteral("plotDeck"));
    deck->setConfiguration(frames(controller), 0, std::nullopt);
    window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"))->setCurrentIndex(1);
    window->findChild<QPushButton*>(QStringLiteral("toggleLiveSpectrum"))->click();
    window->findChild<QPushButton*>(QStringLiteral("primaryAction"))->click();
    // Fill the display history for a few seconds before measuring.
    for (int i = 0; i < 90; ++i) {
        QThread::msleep(33);
        controller.poll();
        QApplication::processEvents();
    }
    using Clock = std::chrono::steady_clock;
    double pollMs = 0, eventsMs = 0;
    std::vector<double> ticks, tickCpu;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(33); // one tick's worth of new samples
        state.ResumeTiming();
        const double cpu0 = threadCpuMs();
        const auto t0 = Clock::now();
        controller.poll(); // the refresh runs inside, on the updated signal
        const auto t1 = Clock::now();
        QApplication::processEvents(); // layout and the paint the refresh asked for
        const auto t2 = Clock::now();
        pollMs += ms(t1 - t0);
        eventsMs += ms(t2 - t1);
        ticks.push_back(ms(t2 - t0));
        tickCpu.push_back(threadCpuMs() - cpu0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["poll_and_refresh_ms"] = pollMs / n;
    state.counters["events_ms"] = eventsMs / n;
    // The median tick, in wall time and in the GUI thread's processor time
    // (the latter barely moves when other programs load the machine).
    state.counters["median_tick_ms"] = median(ticks);
    state.counters["median_tick_cpu_ms"] = median(tickCpu);
    state.counters["channels"] = static_cast<double>(controller.channels().size());
    window.reset();
}
BENCHMARK(BM_WholeLiveRefresh)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
