// Cost of one paint of the time-domain plot at 1200 × 360 pixels with 1, 4
// and 16 traces of 1600 points each (the engine's thinned window), in the
// light and the dark theme. Two shapes of data: a smooth curve and the
// min/max envelope of a noisy signal. With 1600 points over about 1100 pixel
// columns both are dense curves, drawn as one span per column (two pixels
// wide, without antialiasing); the noisy one covers many more pixels.
#include "desktop/foundation/theme.h"
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace mirast;
using namespace mirast::desktop;

constexpr int kPoints = 1600;
constexpr double kSeconds = 10.0;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "desktop_waveform_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own globals may already be gone when statics are torn down.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

std::vector<PlotPoint> series(int trace, bool dense)
{
    std::vector<PlotPoint> points(kPoints);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(trace);
    for (int i = 0; i < kPoints; ++i) {
        const double t = kSeconds * i / (kPoints - 1);
        double v = trace + 0.4 * std::sin(2 * M_PI * 0.5 * t + trace);
        if (dense) {
            noise = noise * 1664525u + 1013904223u;
            const double jitter = (noise >> 8) / double(1u << 24) * 0.3;
            v += (i % 2 == 0 ? jitter : -jitter);
        }
        points[i] = PlotPoint{t, v, false, false};
    }
    return points;
}

void paintWaveform(benchmark::State& state, bool dense)
{
    application();
    const int traceCount = static_cast<int>(state.range(0));
    const bool dark = state.range(1) != 0;
    setCurrentTheme(dark ? UiTheme::Dark : UiTheme::Light, false);
    static const char* palette[] = {"#3876ce", "#33846d", "#c8102e", "#8a4cb5", "#bf770e", "#16858a", "#ba4884", "#576274"};
    std::vector<Waveform::Trace> traces;
    for (int i = 0; i < traceCount; ++i) {
        Waveform::Trace trace;
        trace.name = QStringLiteral("CH%1").arg(i + 1);
        trace.unit = QStringLiteral("N");
        trace.color = QColor(palette[i % 8]);
        trace.points = series(i, dense);
        trace.channelId = "dev/ch" + std::to_string(i);
        traces.push_back(std::move(trace));
    }
    auto waveform = std::make_unique<Waveform>();
    waveform->setExternalHeader(true);
    waveform->resize(1200, 360);
    QImage image(1200, 360, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Every refresh brings new series, so nothing found in the last
        // paint's points may carry over into the timed one.
        state.PauseTiming();
        waveform->setSeries(traces, kSeconds, true, true, 0.033, kSeconds);
        state.ResumeTiming();
        waveform->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetLabel(dark ? "dark" : "light");
    setCurrentTheme(UiTheme::Light, false);
}

void BM_WaveformPaintSmooth(benchmark::State& state) { paintWaveform(state, false); }
void BM_WaveformPaintDense(benchmark::State& state) { paintWaveform(state, true); }

BENCHMARK(BM_WaveformPaintSmooth)->ArgsProduct({{1, 4, 16}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WaveformPaintDense)->ArgsProduct({{1, 4, 16}, {0, 1}})->Unit(benchmark::kMicrosecond);

} // namespace
