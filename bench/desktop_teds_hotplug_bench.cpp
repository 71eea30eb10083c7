// GUI-thread stalls of TEDS hot-plug checks (the controller's 2000 ms tick)
// against an emulated TQX500 on a pseudo-terminal whose bridge carries a TEDS
// chip already known to the controller: the steady-state check. The device
// answers at once, answers every command 100 ms late, or stays silent. One
// iteration is one check, from the tick until its result has been applied,
// with the event loop turning meanwhile; its reported time is the longest
// time the GUI thread spent away from the event loop during the check (the
// tick itself, or any event handled meanwhile, measured by a 1 ms heartbeat
// and so including up to 1 ms of its period). The counter "maxStallMs" is the
// longest over all checks, "maxStallCpuMs" the processor time the GUI thread
// spent within that stall and "maxStallQueuedMs" the time it spent runnable
// but waiting for a processor (on a loaded machine a stall may be mostly
// that), "checkMs" the mean length of a check. The
// last variant starts no check and turns the event loop alone for as long as
// a check against the silent device lasts: the gaps the machine itself causes.
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include "desktop/controller/controller.h"
#include "tqx500/serial_transport.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/teds_codec.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <time.h>

namespace {

using namespace mirast;
using mirast::desktop::Controller;

enum class Answering { promptly, slowly, silent, noCheck };

constexpr int kSlowAnswerMs = 100;
// About the length of a check against a silent device (the TEDS read's time-out).
constexpr std::chrono::milliseconds kSilentCheck{4030};

// Holds every command back before it reaches the device, as a device that
// takes its time to answer.
class LateTransport : public tqx500::Transport {
public:
    LateTransport(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<std::atomic<int>> delayMs)
        : inner_(std::move(inner)), delayMs_(std::move(delayMs))
    {
    }
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (const int delay = delayMs_->load(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        inner_->write(bytes);
    }
    std::vector<std::uint8_t> read() override { return inner_->read(); }

private:
    std::unique_ptr<tqx500::Transport> inner_;
    std::shared_ptr<std::atomic<int>> delayMs_;
};

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The time this thread has spent runnable but waiting for a processor.
double threadQueuedSeconds()
{
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file)
        return 0.0;
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? static_cast<double>(waiting) * 1e-9 : 0.0;
}

// A time the GUI thread was away from the event loop, the processor time it
// used meanwhile and the time it waited for a processor.
struct Stall {
    double seconds = 0.0;
    double cpuSeconds = 0.0;
    double queuedSeconds = 0.0;
};

Stall longer(const Stall& a, const Stall& b) { return b.seconds > a.seconds ? b : a; }

// Turns the event loop until `ended`; returns the longest gap between two
// heartbeats.
Stall longestGapUntil(const std::function<bool()>& ended)
{
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    Clock::time_point last = Clock::now();
    double lastCpu = threadCpuSeconds();
    double lastQueued = threadQueuedSeconds();
    Stall longest;
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        const double cpu = threadCpuSeconds();
        const double queued = threadQueuedSeconds();
        longest = longer(longest, {secondsBetween(last, now), cpu - lastCpu, queued - lastQueued});
        last = now;
        lastCpu = cpu;
        lastQueued = queued;
        if (ended())
            loop.quit();
    });
    beat.start();
    loop.exec();
    return longest;
}

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "desktop_teds_hotplug_bench";
    static char* argv[] = {name, nullptr};
    QStandardPaths::setTestModeEnabled(true);
    static QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("MIRAST");
    QCoreApplication::setApplicationName("MirastMeasurement");
}

void BM_TedsHotplugCheck(benchmark::State& state)
{
    ensureApplication();
    const auto answering = static_cast<Answering>(state.range(0));
    testing::Tqx500EmulatorConfig config;
    config.version.deviceSerial = "EMU-BENCH";
    config.sensor.configured = true;
    config.sensor.unitCode = 4;
    config.sensor.sensitivityMicro = 2000000;
    config.sensor.rangeMilli = 100000;
    auto device = std::make_shared<testing::Tqx500Emulator>(config);
    testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = 4711;
    header.romId = 0x2D;
    device->setTeds(header, mirast::testing::loadCellTedsImage());
    testing::Tqx500EmulatorPty line(device);
    const tqx500::SerialEndpoint endpoint{line.path(), "BENCH-1"};
    auto delay = std::make_shared<std::atomic<int>>(0);

    {
        Controller controller(
            nullptr, [&] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
            [&](const tqx500::SerialEndpoint& e) -> std::unique_ptr<tqx500::Transport> {
                return std::make_unique<LateTransport>(tqx500::openSerialDevice(e), delay);
            });
        if (!controller.connectTqx500(QString())) {
            state.SkipWithError("the emulated device did not connect");
            return;
        }
        auto* tick = controller.findChild<QTimer*>(QStringLiteral("tedsHotplugTimer"));
        if (!tick) {
            state.SkipWithError("no TEDS hot-plug timer");
            return;
        }
        // The bench starts every check itself.
        tick->stop();
        if (answering == Answering::slowly)
            delay->store(kSlowAnswerMs);
        if (answering == Answering::silent)
            device->setAnswering(false);

        Stall longest;
        double checks = 0.0;
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            if (answering == Answering::noCheck) {
                const Clock::time_point end = start + kSilentCheck;
                const Stall stall = longestGapUntil([&] { return Clock::now() >= end; });
                checks += secondsBetween(start, Clock::now());
                state.SetIterationTime(stall.seconds);
                longest = longer(longest, stall);
                continue;
            }
            const double startCpu = threadCpuSeconds();
            const double startQueued = threadQueuedSeconds();
            QMetaObject::invokeMethod(tick, "timeout", Qt::DirectConnection);
            Stall stall{secondsBetween(start, Clock::now()), threadCpuSeconds() - startCpu,
                        threadQueuedSeconds() - startQueued};
            if (!controller.tedsHotplugCheckRunning()) {
                state.SkipWithError("the tick started no check");
                break;
            }
            stall = longer(stall, longestGapUntil([&] { return !controller.tedsHotplugCheckRunning(); }));
            checks += secondsBetween(start, Clock::now());
            state.SetIterationTime(stall.seconds);
            longest = longer(longest, stall);
        }
        state.counters["maxStallMs"] = longest.seconds * 1000.0;
        state.counters["maxStallCpuMs"] = longest.cpuSeconds * 1000.0;
        state.counters["maxStallQueuedMs"] = longest.queuedSeconds * 1000.0;
        const auto done = std::max<benchmark::IterationCount>(1, state.iterations());
        state.counters["checkMs"] = checks * 1000.0 / static_cast<double>(done);
        delay->store(0);
        device->setAnswering(true);
    }
}

BENCHMARK(BM_TedsHotplugCheck)
    ->ArgName("answering")
    ->Arg(static_cast<int>(Answering::promptly))
    ->Arg(static_cast<int>(Answering::slowly))
    ->Arg(static_cast<int>(Answering::silent))
    ->Arg(static_cast<int>(Answering::noCheck))
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
