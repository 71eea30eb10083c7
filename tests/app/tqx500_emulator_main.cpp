// A TQX500 emulator on a pseudo-terminal, for running the program against a
// device without hardware: prints the terminal's path on the first line and
// serves until it is terminated.
//   mirast_tqx500_emulator [--no-sensor]
// Without --no-sensor the device carries a configured bridge sensor.

#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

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
    const bool withSensor = !(argc > 1 && std::strcmp(argv[1], "--no-sensor") == 0);
    if (withSensor) {
        config.sensor.configured = true;
        config.sensor.unitCode = 1;
        config.sensor.serial = 240117;
        config.sensor.sensitivityMicro = 2000000;
        config.sensor.rangeMilli = 500000;
    }
    auto device = std::make_shared<mirast::testing::Tqx500Emulator>(config);
    mirast::testing::Tqx500EmulatorPty line(device);
    std::printf("%s\n", line.path().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stops, &received);
    return 0;
}
