#include "core/simulator.h"
#include "engine/acquisition_engine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Command-line stand-in until the main window exists: it runs the built-in
// simulator through the acquisition engine and prints the live readings once a
// second until interrupted (or for --seconds N).

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

void printReadings(const mirast::EngineSnapshot& snapshot, const mirast::ChannelList& channels)
{
    std::printf("t = %7.2f s\n", snapshot.elapsed);
    for (const mirast::ChannelSnapshot& reading : snapshot.channels) {
        std::string unit;
        for (const auto& channel : channels) {
            if (channel.id == reading.id)
                unit = channel.sensor.unit;
        }
        std::printf("  %-24s %12.5f %-6s  10 s: min %12.5f  max %12.5f  rms %12.5f\n", reading.id.c_str(),
                    reading.value, unit.c_str(), reading.min, reading.max, reading.rms);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::puts("1.6.2");
        return 0;
    }
    double seconds = 0.0; // 0: until interrupted
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0)
        seconds = std::atof(argv[2]);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::puts("MIRAST Measurement 1.6.2 — the main window is not built yet; this console shows the "
              "simulator's live readings (Ctrl+C stops).");

    mirast::AcquisitionEngine engine(std::make_unique<mirast::Simulator>(mirast::SimulationScenario::multiMeasurement));
    const mirast::ChannelList channels = engine.channels();
    std::vector<std::string> displayed;
    for (const auto& channel : channels) {
        if (displayed.size() < mirast::AcquisitionEngine::kMaxDisplayedChannels)
            displayed.push_back(channel.id);
    }

    engine.start();
    const auto begin = std::chrono::steady_clock::now();
    while (!gStop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const mirast::EngineSnapshot snapshot =
            engine.snapshot(displayed.front(), 1.0, false, mirast::PlotDisplayType::raw, 10.0, displayed, {}, false,
                            mirast::SpectrumResolution::fastResponse);
        if (!snapshot.error.empty()) {
            std::fprintf(stderr, "%s\n", snapshot.error.c_str());
            break;
        }
        printReadings(snapshot, channels);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        if (seconds > 0.0 && elapsed.count() >= seconds)
            break;
    }
    engine.stop();
    return 0;
}
