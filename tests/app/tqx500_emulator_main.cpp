// A TQX500 emulator on a pseudo-terminal, for running the program against a
// device without hardware: prints the terminal's path on the first line and
// serves until it is terminated.
//   mirast_tqx500_emulator [--no-sensor] [--silent-after MS]
// Without --no-sensor the device carries a configured bridge sensor. With
// --silent-after the device stops sending sample frames MS milliseconds
// after its first frame, as a stalled device does, and answers on.

#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

int main(int argc, char** argv)
{
    // Blocked before the pump thread starts, so that only sigwait sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    mirast::testing::Tqx500EmulatorConfig config;
    bool withSensor = true;
    std::optional<long> silentAfterMs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sensor") == 0)
            withSensor = false;
        else if (std::strcmp(argv[i], "--silent-after") == 0 && i + 1 < argc)
            silentAfterMs = std::strtol(argv[++i], nullptr, 10);
    }
    if (withSensor) {
        config.sensor.configured = true;
        config.sensor.unitCode = 1;
        config.sensor.serial = 240117;
        config.sensor.sensitivityMicro = 2000000;
        config.sensor.rangeMilli = 500000;
    }
    auto device = std::make_shared<mirast::testing::Tqx500Emulator>(config);
    mirast::testing::Tqx500EmulatorPty line(device);
    std::atomic<bool> stopping{false};
    std::thread silencer;
    if (silentAfterMs)
        silencer = std::thread([&] {
            using namespace std::chrono;
            constexpr auto kPoll = milliseconds(5);
            while (!stopping.load() && device->samplesSent() == 0)
                std::this_thread::sleep_for(kPoll);
            const auto silentAt = steady_clock::now() + milliseconds(*silentAfterMs);
            while (!stopping.load() && steady_clock::now() < silentAt)
                std::this_thread::sleep_for(kPoll);
            device->setStreaming(false);
        });
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stops, &received);
    stopping.store(true);
    if (silencer.joinable())
        silencer.join();
    return 0;
}
