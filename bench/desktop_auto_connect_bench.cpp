// GUI-thread holds of automatic connection against a TQX500 that never
// answers, on a pseudo-terminal: either a connected device that loses its
// line during preview and comes back on the same port name without answering
// (hung firmware, a boot state), or a device that is plugged in silent. The
// controller's own 1000 ms timer scans and tries the device for 30 s while a
// 1 ms heartbeat turns the event loop. Counters: "maxHoldMs" is the longest
// time the event loop was held (the gap between two heartbeats, so up to
// 1 ms of its period is included), "holdsOver100ms" how many holds were
// longer than 100 ms and "heldMs" their sum, "opens" how often the device's
// port was opened during the 30 s. A third variant leaves automatic
// connection off and clicks Connect once for the silent device, whose answer
// time-out the click waits for. A last variant plugs nothing in: the gaps
// the machine itself causes.
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include "desktop/controller/controller.h"
#include "tqx500/serial_transport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace mirast;
using mirast::desktop::Controller;
using Clock = std::chrono::steady_clock;

enum class Device { lostThenSilent, pluggedSilent, clickedSilent, none };

constexpr std::chrono::seconds kScanning{30};
constexpr double kLongHoldSeconds = 0.1;

struct Holds {
    double longest = 0.0;
    int overLimit = 0;
    double heldOverLimit = 0.0;
};

// Turns the event loop until `ended`, timing the gaps between heartbeats.
Holds holdsUntil(const std::function<bool()>& ended)
{
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    Clock::time_point last = Clock::now();
    Holds holds;
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        last = now;
        holds.longest = std::max(holds.longest, gap);
        if (gap > kLongHoldSeconds) {
            ++holds.overLimit;
            holds.heldOverLimit += gap;
        }
        if (ended())
            loop.quit();
    });
    beat.start();
    loop.exec();
    return holds;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::seconds cap)
{
    const Clock::time_point end = Clock::now() + cap;
    holdsUntil([&] { return condition() || Clock::now() >= end; });
    return condition();
}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "desktop_auto_connect_bench";
    static char* argv[] = {name, nullptr};
    QStandardPaths::setTestModeEnabled(true);
    static QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("MIRAST");
    QCoreApplication::setApplicationName("MirastMeasurement");
}

// One emulated device behind a pseudo-terminal.
struct Line {
    explicit Line(bool answering)
    {
        testing::Tqx500EmulatorConfig config;
        config.version.deviceSerial = "EMU-BENCH";
        emulator = std::make_shared<testing::Tqx500Emulator>(config);
        emulator->setAnswering(answering);
        pty = std::make_unique<testing::Tqx500EmulatorPty>(emulator);
    }
    std::shared_ptr<testing::Tqx500Emulator> emulator;
    std::unique_ptr<testing::Tqx500EmulatorPty> pty;
};

void BM_AutoConnectSilentDevice(benchmark::State& state)
{
    ensureApplication();
    const auto device = static_cast<Device>(state.range(0));
    QTemporaryDir links;
    // The port keeps its name when its device comes back, as a real port does.
    const std::string port = links.filePath(QStringLiteral("ttyACM0")).toStdString();
    const tqx500::SerialEndpoint endpoint{port, "TQX500-BENCH-"};
    std::mutex mutex;
    std::vector<tqx500::SerialEndpoint> attached;
    std::atomic<int> opens{0};
    std::unique_ptr<Line> line;
    std::unique_ptr<Line> returned;
    const auto plug = [&](std::unique_ptr<Line>& into, bool answering) {
        into = std::make_unique<Line>(answering);
        const std::string swap = port + ".new";
        std::filesystem::create_symlink(into->pty->path(), swap);
        std::filesystem::rename(swap, port);
        std::lock_guard lock(mutex);
        attached = {endpoint};
    };

    Holds worst;
    int opensMeasured = 0;
    for (auto _ : state) {
        Controller controller(
            nullptr,
            [&] {
                std::lock_guard lock(mutex);
                return attached;
            },
            [&](const tqx500::SerialEndpoint& e) {
                ++opens;
                return tqx500::openSerialDevice(e);
            });
        if (device == Device::lostThenSilent) {
            plug(line, true);
            controller.setAutoConnectionEnabled(true);
            if (!runUntil([&] { return controller.hardwareMode(); }, std::chrono::seconds(20)) ||
                !controller.startPreview()) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            runUntil([&] { return line->emulator->samplesSent() > 0; }, std::chrono::seconds(10));
            // Unplugged and back at once, now silent: the preview finds the line hung up.
            line->emulator->hangUp();
            plug(returned, false);
        } else if (device == Device::pluggedSilent) {
            plug(line, false);
            controller.setAutoConnectionEnabled(true);
        } else if (device == Device::clickedSilent) {
            plug(line, false);
            QTimer::singleShot(0, &controller, [&] { controller.connectTqx500(QString()); });
        } else {
            controller.setAutoConnectionEnabled(true);
        }
        const int opensBefore = opens.load();
        const Clock::time_point end = Clock::now() + kScanning;
        const Holds holds = holdsUntil([&] { return Clock::now() >= end; });
        opensMeasured = opens.load() - opensBefore;
        state.SetIterationTime(holds.longest);
        if (holds.longest >= worst.longest)
            worst = holds;
        controller.setAutoConnectionEnabled(false);
    }
    state.counters["maxHoldMs"] = worst.longest * 1000.0;
    state.counters["holdsOver100ms"] = worst.overLimit;
    state.counters["heldMs"] = worst.heldOverLimit * 1000.0;
    state.counters["opens"] = opensMeasured;
}

BENCHMARK(BM_AutoConnectSilentDevice)
    ->ArgName("device")
    ->Arg(static_cast<int>(Device::lostThenSilent))
    ->Arg(static_cast<int>(Device::pluggedSilent))
    ->Arg(static_cast<int>(Device::clickedSilent))
    ->Arg(static_cast<int>(Device::none))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
