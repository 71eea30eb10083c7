/*
 * Runs one TEDS check per table row on a fresh EngineGate and tries to collect its readings after
 * something has happened to the gate in between. A fake source with one channel and a fixed serial
 * stands in for the device, so the outcome of a row depends on that step alone. Each row keeps the
 * same order: install an engine, begin the check, wait until its number is reported, act, then
 * take the readings by that number.
 */
#include "desktop/controller/engine_gate.h"

#include "controller_fixture.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace mirast::desktop::testing {
namespace {

using mirast::testing::FakeDataSource;
using mirast::testing::makeChannel;

constexpr std::uint32_t kTedsSerial = 4711;

// A device whose sensor answers every TEDS read at once.
class TedsSource : public FakeDataSource {
public:
    // The id "a" must match the one given to beginCheck and expected in the reading.
    TedsSource() : FakeDataSource({makeChannel("a")}) {}
    bool supportsTeds() const override { return true; }
    TedsReadout readTeds() override
    {
        TedsReadout readout;
        readout.present = true;
        readout.serial = kTedsSerial;
        return readout;
    }
};

std::unique_ptr<AcquisitionEngine> tedsEngine()
{
    return std::make_unique<AcquisitionEngine>(std::make_unique<TedsSource>());
}

// A finished check hands its readings over only when nothing took the
// engine for more than reading it in the meantime.
TEST(EngineGate, ACheckIsHandedOverOnlyWhenNothingElseUsedTheEngine)
{
    struct Case {
        const char* name;
        // Runs on the test's thread between the check's finish and takeReadings.
        std::function<void(EngineGate&)> meanwhile;
        bool handedOver;
    };
    const Case cases[] = {
        {"nothing", [](EngineGate&) {}, true},
        {"a read-only use", [](EngineGate& gate) { EXPECT_EQ(gate->channels().size(), 1u); }, true},
        {"an exclusive use", [](EngineGate& gate) { EXPECT_EQ(gate.exclusive().channels().size(), 1u); }, false},
        {"the check ended", [](EngineGate& gate) { gate.endCheck(); }, false},
        {"another engine", [](EngineGate& gate) { gate.replace(tedsEngine()); }, false},
        {"a newer check", [](EngineGate& gate) { gate.beginCheck({"a"}, [](std::uint64_t) {}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGate gate;
        gate.replace(tedsEngine());
        // Atomic, so the callback may store the number from another thread while the test polls
        // it.
        std::atomic<std::uint64_t> finished{0};
        const std::uint64_t check = gate.beginCheck({"a"}, [&](std::uint64_t number) { finished = number; });
        ASSERT_TRUE(gate.checkRunning());
        // Waiting for the finish first means that a refusal below comes from the step in between,
        // not from a check still reading.
        ASSERT_TRUE(eventually([&] { return finished.load() == check; }));
        c.meanwhile(gate);
        const auto readings = gate.takeReadings(check);
        ASSERT_EQ(readings.has_value(), c.handedOver);
        if (!readings)
            continue;
        // Asserted only after a hand-over: in the "a newer check" row another check has been
        // started by now.
        EXPECT_FALSE(gate.checkRunning());
        ASSERT_EQ(readings->size(), 1u);
        EXPECT_EQ(readings->front().channelId, "a");
        ASSERT_TRUE(readings->front().readout.has_value());
        EXPECT_EQ(readings->front().readout->serial, kTedsSerial);
        EXPECT_FALSE(gate.takeReadings(check).has_value()); // once
    }
}

} // namespace
} // namespace mirast::desktop::testing
