/*
 * Joins a Source to an in-process emulator and runs both on one manual clock. PacedTransport
 * passes bytes through and advances that clock whenever a read comes back empty. Bench builds the
 * chain and notes how many commands connecting took, so that its query methods return just what a
 * test caused afterwards.
 */
#pragma once

// A Source connected to the emulator on the test's manual clock, for the
// tests of the configuration operations.

#include "support/scripted_transport.h"
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_transport.h"
#include "tqx500/source.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace mirast::tqx500::bench {

using namespace std::chrono_literals;

// A read that finds nothing stands for the serial port's 20 ms read wait,
// so silences pass without waiting.
class PacedTransport : public Transport {
public:
    // The emulator gets the clock's time as fractional milliseconds. Both the member and the
    // lambda refer to the caller's clock, which must outlive this transport.
    PacedTransport(std::shared_ptr<testing::Tqx500Emulator> device, testing::ManualClock& clock)
        : clock_(clock), inner_(std::move(device), [&clock] {
              return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();
          })
    {
    }

    void write(std::span<const std::uint8_t> bytes) override { inner_.write(bytes); }

    std::vector<std::uint8_t> read() override
    {
        std::vector<std::uint8_t> bytes = inner_.read();
        // At 20 ms per empty read, a silence of 2000 ms passes in 100 reads.
        if (bytes.empty())
            clock_.advance(20ms);
        return bytes;
    }

private:
    testing::ManualClock& clock_;
    testing::Tqx500EmulatorTransport inner_;
};

// Sets the minor and patch numbers and a fixed serial; the major number and the rest keep the
// emulator's defaults.
inline testing::Tqx500EmulatorConfig firmware(std::uint8_t minor, std::uint8_t patch)
{
    testing::Tqx500EmulatorConfig config;
    config.version.minor = minor;
    config.version.patch = patch;
    config.version.deviceSerial = "EMU-1";
    return config;
}

struct Bench {
    explicit Bench(testing::Tqx500EmulatorConfig config = firmware(17, 19))
        : device(std::make_shared<testing::Tqx500Emulator>(std::move(config))),
          source(std::make_unique<Source>(std::make_unique<PacedTransport>(device, clock),
                                          SerialEndpoint{"ttyACM0", "TQX500-EMU-"}, false, clock.sourceClock())),
          connected(device->commands().size())
    {
    }

    // Needs at least one channel, as front() on an empty list is undefined.
    std::string channelId() const { return source->channels().front().id; }
    ChannelDescriptor bridge() const { return source->channels().front(); }

    // The ops sent since the connection (or since the last call).
    std::vector<std::uint8_t> ops()
    {
        const auto commands = sent();
        std::vector<std::uint8_t> result;
        for (const auto& command : commands)
            result.push_back(command.op);
        return result;
    }
    // Returns the commands past the mark and moves the mark to the end: with the mark at 5 and 8
    // commands recorded, it returns 3 and the next call starts at 8.
    std::vector<testing::wire::Command> sent()
    {
        auto all = device->commands();
        std::vector<testing::wire::Command> recent(all.begin() + static_cast<std::ptrdiff_t>(connected), all.end());
        connected = all.size();
        return recent;
    }
    // Goes through sent(), so commands with other ops are consumed too and a later call will not
    // see them.
    std::vector<testing::wire::Command> sentOf(std::uint8_t op)
    {
        std::vector<testing::wire::Command> result;
        for (const auto& command : sent())
            if (command.op == op)
                result.push_back(command);
        return result;
    }

    // The declaration order matters. The clock and device must exist before the source that uses
    // them, and connected comes last because it counts the commands sent while the Source was
    // constructed. Destruction runs in reverse, so the source goes before the clock.
    testing::ManualClock clock;
    std::shared_ptr<testing::Tqx500Emulator> device;
    std::unique_ptr<Source> source;
    std::size_t connected;
};

} // namespace mirast::tqx500::bench
