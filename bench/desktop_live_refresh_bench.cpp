// GUI-thread time of one whole live tick of the main window: the controller's
// poll with the window's refresh it triggers (tables, plot deck, spectrum,
// numeric cards, texts), then the layout and painting that refresh asked for,
// on the offscreen platform at 1600 x 1000.
// The simulator runs several devices; formula channels bring the list to 16
// channels, shown in 8 frames of two channels each.
// One run measures the tick with the live spectrum switched on and in view and
// with it switched off, in alternating blocks so that a load that comes and
// goes on the machine weighs on both alike; it also times the spectrum plot's
// paint against the paint of one waveform frame within those ticks.
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/plot_frame.h"
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/spectrum_plot.h"
#include "desktop/plots/waveform.h"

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
#include <set>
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

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Times the paint events of the watched widgets: the paint is delivered from
// within the filter, so the time spans the widget's own painting only (its
// children are painted afterwards, outside of it).
class PaintTimer : public QObject {
public:
    // Any widget not watched as the spectrum counts as one waveform frame.
    void watch(QWidget* widget, bool spectrum)
    {
        if (spectrum)
            spectrum_.insert(widget);
        widget->installEventFilter(this);
    }
    void resetTick()
    {
        spectrumMs = 0;
        waveformMs = 0;
        waveformPaints = 0;
    }

    double spectrumMs = 0;
    double waveformMs = 0;
    int waveformPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || delivering_) return false;
        delivering_ = true;
        const auto t0 = Clock::now();
        watched->event(event);
        const double ms = msBetween(t0, Clock::now());
        delivering_ = false;
        if (spectrum_.count(watched)) {
            spectrumMs += ms;
        } else {
            waveformMs += ms;
            ++waveformPaints;
        }
        return true;
    }

private:
    std::set<QObject*> spectrum_;
    bool delivering_ = false;
};

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

struct TickSamples {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> poll;
    std::vector<double> events;
    std::vector<double> spectrumPaint;
    std::vector<double> waveformFramePaint;
};

void pollAndSettle(Controller& controller, int ticks)
{
    for (int i = 0; i < ticks; ++i) {
        QThread::msleep(33);
        controller.poll();
        QApplication::processEvents();
    }
}

bool spectrumInView(const SpectrumPanel& panel)
{
    return panel.isVisible() && !panel.plot()->visibleRegion().isEmpty();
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
    auto* toggle = window->findChild<QPushButton*>(QStringLiteral("toggleLiveSpectrum"));
    auto* panel = window->findChild<SpectrumPanel*>(QStringLiteral("liveSpectrumPanel"));
    toggle->click();
    window->findChild<QPushButton*>(QStringLiteral("primaryAction"))->click();
    // Fill the display history for a few seconds before measuring.
    pollAndSettle(controller, 90);
    if (!spectrumInView(*panel)) {
        state.SkipWithError("the switched-on spectrum is not in view");
        return;
    }
    PaintTimer paints;
    paints.watch(panel->plot(), true);
    for (Waveform* waveform : deck->findChildren<Waveform*>())
        paints.watch(waveform, false);

    constexpr int kBlock = 25;
    TickSamples shown, off;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (iteration > 0 && iteration % kBlock == 0) {
            toggle->click();
            pollAndSettle(controller, 5); // the layout and the spectrum settle unmeasured
        }
        const bool spectrumOn = toggle->isChecked();
        TickSamples& samples = spectrumOn ? shown : off;
        ++iteration;
        QThread::msleep(33); // one tick's worth of new samples
        paints.resetTick();
        state.ResumeTiming();
        const double cpu0 = threadCpuMs();
        const auto t0 = Clock::now();
        controller.poll(); // the refresh runs inside, on the updated signal
        const auto t1 = Clock::now();
        QApplication::processEvents(); // layout and the paint the refresh asked for
        const auto t2 = Clock::now();
        samples.cpu.push_back(threadCpuMs() - cpu0);
        samples.wall.push_back(msBetween(t0, t2));
        samples.poll.push_back(msBetween(t0, t1));
        samples.events.push_back(msBetween(t1, t2));
        if (spectrumOn) samples.spectrumPaint.push_back(paints.spectrumMs);
        if (paints.waveformPaints > 0) samples.waveformFramePaint.push_back(paints.waveformMs / paints.waveformPaints);
    }
    if (!spectrumInView(*panel) && toggle->isChecked()) state.SkipWithError("the spectrum left the view");
    // Medians of the ticks, in wall time and in the GUI thread's processor
    // time (the latter barely moves when other programs load the machine).
    state.counters["median_tick_ms"] = median(shown.wall);
    state.counters["median_tick_cpu_ms"] = median(shown.cpu);
    state.counters["poll_and_refresh_ms"] = mean(shown.poll);
    state.counters["events_ms"] = mean(shown.events);
    state.counters["median_tick_spectrum_off_ms"] = median(off.wall);
    state.counters["median_tick_spectrum_off_cpu_ms"] = median(off.cpu);
    state.counters["tick_ratio_shown_to_off"] = median(shown.wall) / median(off.wall);
    state.counters["tick_cpu_ratio_shown_to_off"] = median(shown.cpu) / median(off.cpu);
    state.counters["spectrum_paint_ms"] = median(shown.spectrumPaint);
    state.counters["waveform_frame_paint_ms"] = median(shown.waveformFramePaint);
    state.counters["channels"] = static_cast<double>(controller.channels().size());
    window.reset();
}
BENCHMARK(BM_WholeLiveRefresh)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
