// GUI-thread stall of one TEDS hot-plug check (the controller's 2000 ms tick)
// against an emulated TQX500 on a pseudo-terminal whose bridge carries a TEDS
// chip already known to the controller: the steady-state tick. The device
// answers at once, answers every command 100 ms late, or stays silent. The
// reported time per iteration is the length of one tick on the GUI thread;
// the counter "maxStallMs" is the longest one seen.
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include "desktop/controller/controller.h"
#include "tqx500/serial_transport.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/teds_codec.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace mirast;
using mirast::desktop::Controller;

enum class Answering { promptly, slowly, silent };

constexpr int kSlowAnswerMs = 100;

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

void BM_TedsHotplugTick(benchmark::State& state)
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
        if (answering == Answering::slowly)
            delay->store(kSlowAnswerMs);
        if (answering == Answering::silent)
            device->setAnswering(false);

        double longest = 0.0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(tick, "timeout", Qt::DirectConnection);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            longest = std::max(longest, seconds);
        }
        state.counters["maxStallMs"] = longest * 1000.0;
        delay->store(0);
        device->setAnswering(true);
    }
}

BENCHMARK(BM_TedsHotplugTick)
    ->ArgName("answering")
    ->Arg(static_cast<int>(Answering::promptly))
    ->Arg(static_cast<int>(Answering::slowly))
    ->Arg(static_cast<int>(Answering::silent))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
