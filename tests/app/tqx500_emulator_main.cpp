// A TQX500 emulator on a pseudo-terminal, for running the program against a
// device without hardware: prints the terminal's path on the first line and
// serves until it is terminated.
//   mirast_tqx500_emulator [--no-sensor] [--sensor-serial N] [--teds N] [--noisy]
//                          [--silent-after MS [--silent-for MS]] [--firmware MAJOR.MINOR.PATCH]
// Without --no-sensor the device carries a configured bridge sensor, saved
// for sensor serial N with --sensor-serial. With --teds a load cell with a
// TEDS of serial N is plugged into the bridge input. With
// --noisy it sends noise in place of its ramp, which a recording cannot
// compress to almost nothing. With
// --silent-after the device stops sending sample frames MS milliseconds
// after its first frame, as a stalled device does, and answers on. With
// --silent-for as well it sends again after that many milliseconds, going
// on with the next frame number as if nothing had been lost.
// SIGUSR1 makes the device stop answering commands, as a hung one does; the
// emulator prints "hung" once it took effect. With --firmware the device
// runs that firmware instead of 0.17.19. Terminated, it prints "sent N":
// the samples it sent, so that a recording can be held against them.

#include "support/tqx500_emulator.h"
#include "support/teds_load_cell_sample.h"
#include "support/tqx500_emulator_pty.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

// A code of about 20 bits that looks random, the same for the same sample.
std::int32_t noise(std::uint64_t sample)
{
    std::uint64_t z = sample + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::int32_t>((z ^ (z >> 31)) & 0xfffffU) - 0x80000;
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked before the pump thread starts, so that only sigwait sees them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    mirast::testing::Tqx500EmulatorConfig config;
    bool withSensor = true;
    std::optional<long> silentAfterMs;
    std::optional<long> silentForMs;
    std::optional<std::uint32_t> sensorSerial;
    std::optional<std::uint32_t> tedsSerial;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-sensor") == 0)
            withSensor = false;
        else if (std::strcmp(argv[i], "--noisy") == 0)
            config.signal = noise;
        else if (std::strcmp(argv[i], "--silent-after") == 0 && i + 1 < argc)
            silentAfterMs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--silent-for") == 0 && i + 1 < argc)
            silentForMs = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--sensor-serial") == 0 && i + 1 < argc)
            sensorSerial = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--teds") == 0 && i + 1 < argc)
            tedsSerial = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--firmware") == 0 && i + 1 < argc) {
            unsigned major = 0, minor = 0, patch = 0;
            if (std::sscanf(argv[++i], "%u.%u.%u", &major, &minor, &patch) != 3) {
                std::fprintf(stderr, "--firmware takes MAJOR.MINOR.PATCH\n");
                return 2;
            }
            config.version.major = static_cast<std::uint8_t>(major);
            config.version.minor = static_cast<std::uint8_t>(minor);
            config.version.patch = static_cast<std::uint8_t>(patch);
        }
    }
    if (withSensor) {
        config.sensor.configured = true;
        config.sensor.unitCode = 1;
        config.sensor.serial = 240117;
        config.sensor.sensitivityMicro = 2000000;
        config.sensor.rangeMilli = 500000;
        if (sensorSerial)
            config.sensor.serial = *sensorSerial;
    }
    auto device = std::make_shared<mirast::testing::Tqx500Emulator>(config);
    if (tedsSerial) {
        mirast::testing::wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = *tedsSerial;
        header.romId = 0x2D;
        device->setTeds(header, mirast::testing::loadCellTedsImage(*tedsSerial));
    }
    mirast::testing::Tqx500EmulatorPty line(device);
    std::atomic<bool> stopping{false};
    std::thread silencer;
    if (silentAfterMs)
        silencer = std::thread([&] {
            using namespace std::chrono;
            constexpr auto kPoll = milliseconds(5);
            const auto waitUntil = [&](steady_clock::time_point at) {
                while (!stopping.load() && steady_clock::now() < at)
                    std::this_thread::sleep_for(kPoll);
            };
            while (!stopping.load() && device->samplesSent() == 0)
                std::this_thread::sleep_for(kPoll);
            waitUntil(steady_clock::now() + milliseconds(*silentAfterMs));
            if (!silentForMs) {
                device->setStreaming(false);
                return;
            }
            device->setOutputPaused(true);
            waitUntil(steady_clock::now() + milliseconds(*silentForMs));
            device->setOutputPaused(false);
        });
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    int received = 0;
    while (sigwait(&stops, &received) == 0 && received == SIGUSR1) {
        device->setAnswering(false);
        std::printf("hung\n");
        std::fflush(stdout);
    }
    stopping.store(true);
    if (silencer.joinable())
        silencer.join();
    std::printf("sent %llu\n", static_cast<unsigned long long>(device->samplesSent()));
    std::fflush(stdout);
    return 0;
}
