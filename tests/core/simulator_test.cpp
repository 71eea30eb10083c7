/*
 * Exercises the simulator through its public calls: which channels each scenario offers, how
 * configuration changes them, and which samples reading yields. The simulators run on a fake
 * clock, where the sleep inside a read moves time forward, so sample counts are exact and the
 * tests don't wait. Most tests configure first, then start, optionally advance the clock, and read
 * blocks to compare with a formula. Configuration is refused while acquisition runs, whereas the
 * voltage and IEPE stimulus setters also work during it. The last test calls those setters from a
 * second thread.
 */
#include "core/scale_model.h"
#include "core/simulator.h"
#include "support/failure_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirast {
namespace {

using testing::failureText;
using namespace std::chrono_literals;
using Clock = Simulator::Clock;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Simulated time: sleeping advances it, nothing waits.
class FakeTime {
public:
    // Supplies the two callbacks a simulator needs, one to read the clock and one to sleep. Both
    // capture this object by pointer, so it must outlive each simulator that holds them and must
    // not be moved.
    Simulator::Timing timing()
    {
        return {[this] { return Clock::time_point(Clock::duration(nanos_.load())); },
                [this](Clock::duration d) {
                    // The requested duration is recorded before time moves, which lets a test
                    // check how long a read asked to wait. The vector has no lock, so one thread
                    // at a time may sleep or inspect it.
                    sleeps_.push_back(d);
                    nanos_ += d.count();
                }};
    }
    void advance(Clock::duration d) { nanos_ += d.count(); }
    const std::vector<Clock::duration>& sleeps() const { return sleeps_; }

private:
    // Atomic so that the clock can be read on one thread while another advances it.
    std::atomic<Clock::rep> nanos_{1'000'000'000};
    std::vector<Clock::duration> sleeps_;
};

// Returns a reference into the given list. Callers that pass a temporary list must copy the result
// or finish with it in the same expression. An unknown id throws, which fails the test at once
// instead of yielding a dangling or default channel.
const ChannelDescriptor& channelOf(const ChannelList& channels, const std::string& id)
{
    for (const ChannelDescriptor& c : channels)
        if (c.id == id)
            return c;
    throw std::runtime_error("missing channel " + id);
}

// Gives null when the list has no block for the channel, so callers check the result before using
// it. The pointer is returned by value and can be kept after the list is gone.
SampleBlockPtr blockOf(const SampleBlocks& blocks, const std::string& id)
{
    for (const SampleBlockPtr& b : blocks)
        if (b->channelId == id)
            return b;
    return nullptr;
}

const std::string kBridge = "sim-bridge/ch1";
const std::string kAi1 = "sim-measurements/AI1";
const std::string kAi2 = "sim-measurements/AI2";
const std::string kAi3 = "sim-measurements/AI3";
const std::string kAi5 = "sim-measurements/AI5";
const std::string kDi1 = "sim-measurements/DI1";
const std::string kDi2 = "sim-measurements/DI2";

class SimulatorTest : public ::testing::Test {
protected:
    // Declared before the simulators because members are built in this order and destroyed in
    // reverse: the callbacks they hold point into it. Both simulators share this clock, so a read
    // on one also moves time for the other.
    FakeTime time;
    Simulator single{SimulationScenario::singleBridge, time.timing()};
    Simulator multi{SimulationScenario::multiMeasurement, time.timing()};
};

TEST_F(SimulatorTest, SingleBridgeOffersTheBridgeChannel)
{
    const ChannelList channels = single.channels();
    ASSERT_EQ(channels.size(), 1u);
    const ChannelDescriptor& c = channels[0];
    EXPECT_EQ(c.id, "sim-bridge/ch1");
    EXPECT_EQ(c.name, "AI1");
    EXPECT_EQ(c.deviceId, "sim-bridge");
    EXPECT_EQ(c.deviceName, "TQX500（模拟）");
    EXPECT_EQ(c.groupId, "sim-bridge/adc");
    EXPECT_EQ(c.clockId, "sim-bridge/clock");
    EXPECT_EQ(c.input, InputKind::bridge);
    EXPECT_EQ(c.rate, (SampleRate{4800, 1}));
    EXPECT_EQ(c.gain, 32);
    EXPECT_FALSE(c.sixWire);
    EXPECT_EQ(c.supportedRates, (std::vector<SampleRate>{{600, 1}, {1200, 1}, {2400, 1}, {4800, 1}}));
    EXPECT_EQ(c.supportedGains, (std::vector<std::uint16_t>{1, 2, 4, 8, 16, 32}));
    EXPECT_EQ(c.sensor.id, "sensor-force-1");
    EXPECT_EQ(c.sensor.name, "测力传感器（模拟）");
    EXPECT_EQ(c.sensor.serial, "DEMO-F001");
    EXPECT_EQ(c.sensor.unit, "N");
    EXPECT_FALSE(c.sensor.bridgeSettings);
    EXPECT_FALSE(c.sensor.voltageNameplate);
    EXPECT_EQ(c.scale.revision, "sim-cal-1");
    EXPECT_EQ(c.scale.factor, 0.001);
    EXPECT_EQ(c.scale.offset, 0.0);
    EXPECT_TRUE(c.scale.valid);
    EXPECT_TRUE(c.scale.points.empty());
    EXPECT_TRUE(c.simulated);
    EXPECT_EQ(c.bridgeExcitationVolts, 5.0);
    EXPECT_FALSE(c.measurementSwitchable);
    EXPECT_FALSE(c.capabilities);
    EXPECT_FALSE(c.voltageLimit);
    EXPECT_TRUE(c.supportedBridgeTypes.empty());
    EXPECT_FALSE(single.voltage(kBridge));
}

TEST_F(SimulatorTest, MultiMeasurementAddsSwitchableAndDigitalChannels)
{
    using M = MeasurementType;
    struct Case {
        std::string id;
        std::string name;
        std::string group;
        SampleRate rate;
        std::vector<SampleRate> rates;
        std::vector<M> supported;
        M current;
        InputKind input;
        bool switchable;
    };
    const std::vector<M> twoModes{M::voltage, M::iepe};
    const std::vector<M> threeModes{M::voltage, M::iepe, M::charge};
    const std::vector<M> bridgeModes{M::voltage, M::bridge, M::current, M::potentiometer};
    const std::vector<SampleRate> aiRates{{6400, 1}, {12800, 1}};
    const std::vector<SampleRate> diRates{{500, 1}, {1000, 1}};
    const std::string adc = "sim-measurements/adc";
    // The rows follow the order in which the channels are listed, leaving out the bridge channel
    // that comes first. Hence row i is compared with channel i + 1 below.
    const Case cases[] = {
        {kAi1, "AI1", adc, {12800, 1}, aiRates, twoModes, M::iepe, InputKind::iepe, true},
        {kAi2, "AI2", adc, {12800, 1}, aiRates, twoModes, M::iepe, InputKind::iepe, true},
        {kAi3, "AI3", adc, {12800, 1}, aiRates, threeModes, M::iepe, InputKind::iepe, true},
        {"sim-measurements/AI4", "AI4", adc, {12800, 1}, aiRates, threeModes, M::iepe, InputKind::iepe, true},
        {kAi5, "AI5", adc, {12800, 1}, aiRates, bridgeModes, M::bridge, InputKind::bridge, true},
        {"sim-measurements/AI6", "AI6", adc, {12800, 1}, aiRates, bridgeModes, M::bridge, InputKind::bridge, true},
        {kDi1, "DI1", "sim-measurements/digital", {1000, 1}, diRates, {M::ttl}, M::ttl, InputKind::engineering, false},
        {kDi2, "DI2", "sim-measurements/digital", {1000, 1}, diRates, {M::ttl}, M::ttl, InputKind::engineering, false},
    };
    const ChannelList channels = multi.channels();
    ASSERT_EQ(channels.size(), 9u);
    EXPECT_EQ(channels[0].id, kBridge);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ChannelDescriptor& ch = channels[i + 1];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ch.id, c.id);
        EXPECT_EQ(ch.name, c.name);
        EXPECT_EQ(ch.deviceId, "sim-measurements");
        EXPECT_EQ(ch.deviceName, "多类型采集器（模拟）");
        EXPECT_EQ(ch.groupId, c.group);
        EXPECT_EQ(ch.clockId, "sim-measurements/clock");
        EXPECT_EQ(ch.rate, c.rate);
        EXPECT_EQ(ch.supportedRates, c.rates);
        EXPECT_EQ(ch.gain, 1);
        EXPECT_EQ(ch.supportedGains, std::vector<std::uint16_t>{1});
        EXPECT_FALSE(ch.sixWire);
        EXPECT_TRUE(ch.simulated);
        EXPECT_EQ(ch.measurementSwitchable, c.switchable);
        ASSERT_TRUE(ch.capabilities);
        EXPECT_EQ(ch.capabilities->supported, c.supported);
        EXPECT_EQ(ch.capabilities->current, c.current);
        EXPECT_EQ(ch.input, c.input);
        // A constant voltage is reported for the switchable channels even though they start in
        // IEPE or bridge mode here. What decides it is whether the channel can be switched, not
        // its current mode.
        EXPECT_EQ(multi.voltage(c.id).has_value(), c.switchable);
    }
    // Index 7 is DI1: the bridge takes index 0 and AI1 to AI6 take 1 to 6.
    const ChannelDescriptor& di1 = channels[7];
    EXPECT_EQ(di1.sensor.id, "sim-measurements/DI1/signal");
    EXPECT_EQ(di1.sensor.name, "模拟信号");
    EXPECT_EQ(di1.sensor.serial, "DEMO-DI1");
    EXPECT_EQ(di1.sensor.unit, "1");
    EXPECT_EQ(di1.scale.revision, "sim-measurements-v1");
    EXPECT_EQ(di1.scale.factor, 1.0);
    EXPECT_TRUE(di1.scale.valid);
}

TEST_F(SimulatorTest, ConstructedModesMatchTheirMeasurementType)
{
    // The list is kept in a local variable because ai1 and ai5 are references into it.
    const ChannelList channels = multi.channels();
    const ChannelDescriptor& ai1 = channelOf(channels, kAi1);
    EXPECT_EQ(ai1.voltageLimit, 10.0);
    EXPECT_EQ(ai1.supportedVoltageRanges, (std::vector<double>{10.0, 5.0}));
    EXPECT_EQ(ai1.sensor.id, "sim-measurements/AI1/signal/1");
    EXPECT_EQ(ai1.sensor.name, "三轴加速度传感器（模拟）");
    EXPECT_EQ(ai1.sensor.serial, "DEMO-A001");
    EXPECT_EQ(ai1.sensor.unit, "g(acc)");
    EXPECT_EQ(ai1.inputCalibrationRevision, "sim-iepe-v1");
    EXPECT_EQ(ai1.scale.revision, "sim-cal-a1-g");
    EXPECT_DOUBLE_EQ(ai1.scale.factor, 1.0197162129779282);
    EXPECT_FALSE(ai1.bridgeExcitationVolts);
    EXPECT_TRUE(ai1.supportedBridgeTypes.empty());

    const ChannelDescriptor& ai5 = channelOf(channels, kAi5);
    EXPECT_EQ(ai5.bridgeExcitationVolts, 5.0);
    EXPECT_EQ(ai5.supportedExcitationVolts, (std::vector<double>{10.0, 5.0}));
    EXPECT_EQ(ai5.supportedBridgeTypes,
              (std::vector<BridgeType>{BridgeType::full, BridgeType::half, BridgeType::quarter}));
    // The number at the end of the signal id depends on the measurement type: 1 for IEPE here and
    // 3 for bridge. The test that switches types further down sees 2, 4 and 5 for charge, current
    // and potentiometer.
    EXPECT_EQ(ai5.sensor.id, "sim-measurements/AI5/signal/3");
    EXPECT_EQ(ai5.sensor.name, "测力传感器（模拟）");
    EXPECT_EQ(ai5.sensor.serial, "DEMO-AI5");
    EXPECT_EQ(ai5.sensor.unit, "N");
    EXPECT_EQ(ai5.inputCalibrationRevision, "");
    EXPECT_EQ(ai5.scale.revision, "sim-cal-m1");
    EXPECT_EQ(ai5.scale.factor, 0.001);
    EXPECT_FALSE(ai5.voltageLimit);
    EXPECT_TRUE(ai5.supportedVoltageRanges.empty());
}

TEST_F(SimulatorTest, ReadPacesItselfAndDeliversDueSamples)
{
    // Before the start a read returns nothing and doesn't sleep either, so a caller that polls a
    // stopped simulator gets no pacing from it.
    EXPECT_TRUE(multi.read().empty());
    EXPECT_TRUE(time.sleeps().empty());

    // The first read sleeps 10 ms and then delivers what has become due since the start: 4800 S/s
    // gives 48 bridge samples, 12800 S/s gives 128 and 1000 S/s gives 10.
    multi.start();
    const SampleBlocks first = multi.read();
    ASSERT_EQ(time.sleeps().size(), 1u);
    EXPECT_EQ(time.sleeps()[0], Clock::duration(10ms));
    ASSERT_EQ(first.size(), 9u);
    const std::vector<std::string> order{
        kBridge, kAi1, kAi2, kAi3, "sim-measurements/AI4", kAi5, "sim-measurements/AI6", kDi1, kDi2};
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(first[i]->channelId, order[i]);
        EXPECT_EQ(first[i]->startIndex, 0u);
        EXPECT_EQ(first[i]->flags, BlockFlag::kSimulated);
        EXPECT_FALSE(first[i]->timeAnchor);
        EXPECT_FALSE(first[i]->companion);
    }
    EXPECT_EQ(first[0]->size(), 48u);
    EXPECT_EQ(first[0]->rate, (SampleRate{4800, 1}));
    // Bridge and digital channels carry integer codes, whereas the IEPE channel carries
    // floating-point values. The later tests therefore use raw() for the former and values() for
    // the latter.
    EXPECT_TRUE(first[0]->holdsRaw());
    EXPECT_EQ(first[1]->size(), 128u);
    EXPECT_FALSE(first[1]->holdsRaw());
    EXPECT_EQ(first[7]->size(), 10u);
    EXPECT_TRUE(first[7]->holdsRaw());

    // Each channel counts its own samples, so the second block starts where the first one ended:
    // at 48 for the bridge and 128 for AI1.
    const SampleBlocks second = multi.read();
    EXPECT_EQ(second[0]->startIndex, 48u);
    EXPECT_EQ(second[0]->size(), 48u);
    EXPECT_EQ(second[1]->startIndex, 128u);

    // After the stop the behaviour is that of a simulator not yet started: no blocks and no
    // further sleep recorded.
    multi.stop();
    const std::size_t sleepsBefore = time.sleeps().size();
    EXPECT_TRUE(multi.read().empty());
    EXPECT_EQ(time.sleeps().size(), sleepsBefore);
}

TEST_F(SimulatorTest, ChannelsBehindCatchUpAtMost4096PerRead)
{
    multi.start();
    time.advance(2s);
    std::uint64_t expectedNext = 0;
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 10; ++i) {
        const SampleBlockPtr ai1 = blockOf(multi.read(), kAi1);
        ASSERT_TRUE(ai1);
        // Adding up the sizes and comparing with the next start index proves that catching up
        // neither skips nor repeats samples.
        EXPECT_EQ(ai1->startIndex, expectedNext);
        expectedNext += ai1->size();
        sizes.push_back(ai1->size());
    }
    // 25728 samples are due after the first read (2.01 s at 12800 S/s) and every
    // read adds about 128: six full blocks, then the remainder, then the pace.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(sizes[i], 4096u) << i;
    // By the seventh read 26496 samples are due and 24576 have been delivered, which leaves 1920.
    // That clears the backlog, and the three reads after it return 128 each.
    EXPECT_LT(sizes[6], 4096u);
    for (std::size_t i = 7; i < sizes.size(); ++i)
        EXPECT_NEAR(double(sizes[i]), 128.0, 1.0) << i;
    EXPECT_EQ(expectedNext, 26880u); // all that is due after 2.1 s
}

TEST_F(SimulatorTest, StartRestartsIndicesAndTimeBase)
{
    single.start();
    single.read();
    time.advance(1s);
    single.read();
    single.stop();
    // A new start counts from the present moment. Without that, the extra second from the first
    // run would show up here as a much larger block or a start index above 0.
    single.start();
    const SampleBlocks again = single.read();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->startIndex, 0u);
    EXPECT_EQ(again[0]->size(), 48u);
}

// Reads the given number of times and keeps the blocks of one channel; those of the others are
// dropped. Each read moves the fake clock on, and a read without a block for this channel adds
// nothing, so the result can be shorter than the number of reads.
std::vector<SampleBlockPtr> readBlocksOf(Simulator& simulator, const std::string& id, int reads)
{
    std::vector<SampleBlockPtr> blocks;
    for (int i = 0; i < reads; ++i)
        if (SampleBlockPtr b = blockOf(simulator.read(), id))
            blocks.push_back(b);
    return blocks;
}

double bridgeCurve(double t, double k) { return 12.0 * std::sin(1.3 * t + 0.5 * k) + 35.0 + 1.2 * std::sin(14.0 * t); }

// Scaled bridge samples follow the curve to within half a code whatever the scale.
void expectBridgeCurve(const std::vector<SampleBlockPtr>& blocks, const ScaleModel& scale, double k)
{
    for (const SampleBlockPtr& b : blocks) {
        for (std::uint64_t j = 0; j < b->size(); ++j) {
            // A sample is stored as a whole code, so scaling it back can miss the curve by half a
            // code at most. With a factor of 0.001 that is 0.0005; the extra 1e-12 absorbs
            // floating-point error.
            const double value = scaledValue(b->scaleInputAt(j, scale), scale);
            const double expected = bridgeCurve(b->secondsAt(j), k);
            // A failed ASSERT here leaves this helper only. The calling test carries on with its
            // next step.
            ASSERT_NEAR(value, expected, std::abs(scale.factor) / 2 + 1e-12) << "sample " << b->startIndex + j;
            ASSERT_LE(std::abs(value - 35.0), 13.2 + std::abs(scale.factor) / 2);
        }
    }
}

TEST_F(SimulatorTest, BridgeCodesFollowTheCurveThroughAnyScale)
{
    single.start();
    time.advance(3s);
    // The scale must be the one in force while the blocks were produced, since the codes are
    // computed for it. Reading the channel list in the same statement, with no configuration in
    // between, ensures this.
    expectBridgeCurve(readBlocksOf(single, kBridge, 5), single.channels()[0].scale, 0.0);
    single.stop();

    // The sensor settings are the unit code, the sensitivity in mV/V, the range in that unit, and
    // whether a unit has been chosen. The simulator was stopped just above because this call is
    // refused during acquisition.
    single.configureSensor(kBridge, {4, 2.0, 500.0, true}, std::nullopt);
    const ScaleModel nameplate = single.channels()[0].scale;
    EXPECT_EQ(nameplate.revision, "nameplate-ratiometric-adc24");
    single.start();
    const std::vector<SampleBlockPtr> blocks = readBlocksOf(single, kBridge, 5);
    expectBridgeCurve(blocks, nameplate, 0.0);
    // Looks at the stored code itself, which the helper sees only after scaling. At time 0 with k
    // = 0 both sines vanish, so the code has to be 35 divided by the factor, rounded to a whole
    // number.
    EXPECT_NEAR(blocks[0]->rawAt(0), bridgeCurve(0.0, 0.0) / nameplate.factor, 0.5);

    multi.start();
    // AI5 uses k = 5, a phase shift of 2.5 rad against the plain bridge channel.
    expectBridgeCurve(readBlocksOf(multi, kAi5, 3), channelOf(multi.channels(), kAi5).scale, 5.0);
}

TEST_F(SimulatorTest, BridgeCodesSaturateAtTheConverterFullScale)
{
    struct Case {
        double sensitivity;
        std::int32_t code;
    };
    // The limits are those of a signed 24-bit number, from -2^23 to 2^23 - 1. A negative
    // sensitivity turns the sign of the codes. As the curve never crosses zero, every sample of a
    // run has to stop at the same limit.
    const Case cases[] = {{100.0, 8388607}, {-100.0, -8388608}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        Simulator simulator(SimulationScenario::singleBridge, time.timing());
        // A range this small makes the factor about 4e-22: the curve would need codes near 1e23.
        simulator.configureSensor(kBridge, {4, c.sensitivity, 1e-12, true}, std::nullopt);
        ASSERT_TRUE(simulator.channels()[0].scale.valid);
        simulator.start();
        for (const SampleBlockPtr& b : readBlocksOf(simulator, kBridge, 3))
            for (std::int32_t code : b->raw())
                ASSERT_EQ(code, c.code);
    }
}

TEST_F(SimulatorTest, DigitalInputsAreSquareWaves)
{
    multi.start();
    time.advance(1s);
    const std::vector<SampleBlockPtr> di1 = readBlocksOf(multi, kDi1, 1);
    ASSERT_EQ(di1.size(), 1u);
    // The 1 s advance plus the 10 ms sleep make 1010 samples due. Asserting the size keeps index
    // 1000 below within the block.
    ASSERT_EQ(di1[0]->size(), 1010u);
    struct Case {
        std::uint64_t index;
        std::int32_t di1;
    };
    // At 1000 S/s the state changes every 250 samples, starting low, so it is the parity of index
    // / 250. Index 499 gives 1, which is high, and index 500 gives 2, which is low again. The
    // indices sit on both sides of the first edges.
    const Case cases[] = {{0, 0}, {249, 0}, {250, 1}, {499, 1}, {500, 0}, {750, 1}, {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(di1[0]->raw()[c.index], c.di1);
    }
}

TEST_F(SimulatorTest, DigitalInputTwoTogglesEveryEighthSecond)
{
    multi.start();
    time.advance(1s);
    const SampleBlockPtr di2 = blockOf(multi.read(), kDi2);
    ASSERT_TRUE(di2);
    // Same rule as for the first digital input but with 125 samples per state: index 249 falls in
    // period 1 and is high, while 375 starts period 3 and is high again.
    const std::pair<std::uint64_t, std::int32_t> expected[] = {{0, 0},   {124, 0}, {125, 1},
                                                               {249, 1}, {250, 0}, {375, 1}};
    for (const auto& [index, state] : expected)
        EXPECT_EQ(di2->raw()[index], state) << index;
}

TEST_F(SimulatorTest, AnalogueSignalsPerMode)
{
    multi.configureMeasurementType(kAi3, MeasurementType::charge, std::nullopt);
    multi.configureMeasurementType(kAi5, MeasurementType::potentiometer, std::nullopt);
    multi.configureMeasurementType("sim-measurements/AI6", MeasurementType::current, std::nullopt);
    multi.start();
    // Together with the 10 ms sleep of the read this makes 110 ms, which is 1408 samples at 12800
    // S/s, all delivered by the single read.
    time.advance(100ms);
    const SampleBlocks blocks = multi.read();
    struct Case {
        std::string id;
        std::function<double(double)> signal;
    };
    const double pi = std::numbers::pi;
    // AI1 and AI2 share one formula and differ in the phase of the first sine, 1 and 2 rad. The
    // other three swing once per second: charge between -50 and 50, potentiometer between 5 and
    // 95, and current between 4 and 20.
    const Case cases[] = {
        {kAi1, [](double t) { return (6 * std::sin(65 * t + 1) + 2 * std::sin(173 * t)) / 10; }},
        {kAi2, [](double t) { return (6 * std::sin(65 * t + 2) + 2 * std::sin(173 * t)) / 10; }},
        {kAi3, [pi](double t) { return 50 * std::sin(2 * pi * t); }},
        {kAi5, [pi](double t) { return 50 + 45 * std::sin(2 * pi * t); }},
        {"sim-measurements/AI6", [pi](double t) { return 12 + 8 * std::sin(2 * pi * t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const SampleBlockPtr b = blockOf(blocks, c.id);
        ASSERT_TRUE(b);
        ASSERT_EQ(b->size(), 1408u);
        // A step of 97 checks 15 samples spread over the block instead of all 1408.
        for (std::uint64_t j = 0; j < b->size(); j += 97)
            EXPECT_NEAR(b->values()[j], c.signal(b->secondsAt(j)), 1e-12) << j;
    }
}

TEST_F(SimulatorTest, ConfigureAppliesToTheWholeConverterGroup)
{
    // The call names AI2, yet the new rate has to appear on every channel with the same group id.
    // The digital inputs belong to the same device but to another group, so they keep 1000 S/s.
    multi.configure(kAi2, {{6400, 1}, 1, false});
    for (const ChannelDescriptor& c : multi.channels()) {
        SCOPED_TRACE(c.id);
        const SampleRate expected = c.groupId == "sim-measurements/adc"       ? SampleRate{6400, 1}
                                    : c.groupId == "sim-measurements/digital" ? SampleRate{1000, 1}
                                                                              : SampleRate{4800, 1};
        EXPECT_EQ(c.rate, expected);
    }
    multi.configure(kBridge, {{1200, 1}, 8, true});
    const ChannelDescriptor bridge = channelOf(multi.channels(), kBridge);
    EXPECT_EQ(bridge.rate, (SampleRate{1200, 1}));
    EXPECT_EQ(bridge.gain, 8);
    EXPECT_TRUE(bridge.sixWire);
    multi.configure(kBridge, {{2400, 2}, 32, false}); // equal as a rate to 1200/1
    // Offered rates are matched by value, but the channel keeps the fraction it was given: the
    // numerator stays 2400 and isn't reduced to 1200.
    EXPECT_EQ(channelOf(multi.channels(), kBridge).rate.numerator, 2400u);
}

TEST_F(SimulatorTest, ConfigureRefusals)
{
    struct Case {
        const char* name;
        std::string id;
        InputSettings settings;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown channel", "sim-bridge/ch2", {{4800, 1}, 32, false}, "Unknown channel"},
        {"rate not offered", kBridge, {{9600, 1}, 32, false}, "Unsupported input configuration"},
        {"zero rate", kBridge, {{0, 1}, 32, false}, "Unsupported input configuration"},
        {"gain not offered", kBridge, {{4800, 1}, 64, false}, "Unsupported input configuration"},
        {"six-wire on a switchable bridge", kAi5, {{12800, 1}, 1, true}, "Unsupported input configuration"},
        {"six-wire on IEPE", kAi1, {{12800, 1}, 1, true}, "Unsupported input configuration"},
        {"six-wire on TTL", kDi1, {{1000, 1}, 1, true}, "Unsupported input configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.configure(c.id, c.settings); }), c.expected);
    }
    // None of the refused calls may leave a partial change, so the bridge still has its initial
    // rate and gain.
    const ChannelDescriptor bridge = channelOf(multi.channels(), kBridge);
    EXPECT_EQ(bridge.rate, (SampleRate{4800, 1}));
    EXPECT_EQ(bridge.gain, 32);

    multi.start();
    // A bad argument raises invalid_argument, while a call at the wrong time raises logic_error.
    // The settings here are valid, so it is the running acquisition alone that causes the refusal.
    EXPECT_EQ(failureText<std::logic_error>([&] {
                  multi.configure(kBridge, {{600, 1}, 32, false});
              }),
              "Stop acquisition before configuring");
}

TEST_F(SimulatorTest, MeasurementTypeRewritesTheChannelAndKeepsRangesPerMode)
{
    multi.configureMeasurementType(kAi1, MeasurementType::voltage, 5.0);
    ChannelDescriptor ai1 = channelOf(multi.channels(), kAi1);
    EXPECT_EQ(ai1.input, InputKind::voltage);
    EXPECT_EQ(ai1.voltageLimit, 5.0);
    EXPECT_EQ(ai1.supportedVoltageRanges, (std::vector<double>{10.0, 5.0}));
    EXPECT_EQ(ai1.sensor.id, "sim-lvdt-X");
    EXPECT_EQ(ai1.sensor.name, "LVDT 位移传感器（模拟）");
    EXPECT_EQ(ai1.sensor.serial, "DEMO-LVDT-X");
    EXPECT_EQ(ai1.sensor.unit, "V");
    EXPECT_EQ(ai1.inputCalibrationRevision, "sim-voltage-v1");
    EXPECT_EQ(ai1.scale.revision, "sim-voltage-v1");
    EXPECT_EQ(ai1.scale.factor, 1.0);
    EXPECT_EQ(ai1.capabilities->current, MeasurementType::voltage);

    multi.configureMeasurementType(kAi1, MeasurementType::iepe, std::nullopt);
    // With no range given, a mode uses the one it remembers. IEPE still has 10 V although voltage
    // mode was just set to 5 V, and going back to voltage mode brings the 5 V back.
    EXPECT_EQ(channelOf(multi.channels(), kAi1).voltageLimit, 10.0);
    multi.configureMeasurementType(kAi1, MeasurementType::voltage, std::nullopt);
    EXPECT_EQ(channelOf(multi.channels(), kAi1).voltageLimit, 5.0);

    multi.configureMeasurementType("sim-measurements/AI6", MeasurementType::voltage, std::nullopt);
    EXPECT_EQ(channelOf(multi.channels(), "sim-measurements/AI6").sensor.serial, "DEMO-LVDT-W");

    struct Case {
        std::string id;
        MeasurementType type;
        std::string sensorId;
        std::string unit;
    };
    const Case engineering[] = {
        {kAi3, MeasurementType::charge, "sim-measurements/AI3/signal/2", "pC"},
        {kAi5, MeasurementType::current, "sim-measurements/AI5/signal/4", "mA"},
        {kAi5, MeasurementType::potentiometer, "sim-measurements/AI5/signal/5", "%"},
    };
    // The rows run on one simulator and build on each other: AI5 goes from bridge to current and
    // then to potentiometer. Fields of the mode being left, such as voltage limit, excitation and
    // bridge types, must therefore be cleared on each switch.
    for (const Case& c : engineering) {
        SCOPED_TRACE(c.sensorId);
        multi.configureMeasurementType(c.id, c.type, std::nullopt);
        const ChannelDescriptor ch = channelOf(multi.channels(), c.id);
        EXPECT_EQ(ch.input, InputKind::engineering);
        EXPECT_EQ(ch.sensor.id, c.sensorId);
        EXPECT_EQ(ch.sensor.name, "模拟信号");
        EXPECT_EQ(ch.sensor.unit, c.unit);
        EXPECT_EQ(ch.sensor.serial, "DEMO-" + ch.name);
        EXPECT_EQ(ch.scale.revision, "sim-measurements-v1");
        EXPECT_FALSE(ch.voltageLimit);
        EXPECT_TRUE(ch.supportedVoltageRanges.empty());
        EXPECT_FALSE(ch.bridgeExcitationVolts);
        EXPECT_TRUE(ch.supportedExcitationVolts.empty());
        EXPECT_TRUE(ch.supportedBridgeTypes.empty());
        EXPECT_EQ(ch.inputCalibrationRevision, "");
        EXPECT_EQ(ch.capabilities->current, c.type);
    }
}

TEST_F(SimulatorTest, MeasurementTypeRefusals)
{
    struct Case {
        const char* name;
        std::string id;
        MeasurementType type;
        std::optional<double> range;
        std::string expected;
    };
    // Channels that can't be switched refuse even the type they already have. A range is refused
    // for charge and bridge whatever its value: 10.0 would be fine for a voltage input. Where both
    // type and range are wrong, the message is about the type.
    const Case cases[] = {
        {"type not offered", kAi1, MeasurementType::charge, std::nullopt, "Unsupported input mode"},
        {"unknown channel", "sim-measurements/AI9", MeasurementType::voltage, std::nullopt, "Unsupported input mode"},
        {"not switchable bridge", kBridge, MeasurementType::bridge, std::nullopt, "Unsupported input mode"},
        {"not switchable TTL", kDi1, MeasurementType::ttl, std::nullopt, "Unsupported input mode"},
        {"range 2.5", kAi1, MeasurementType::voltage, 2.5, "Unsupported voltage range"},
        {"range for charge", kAi3, MeasurementType::charge, 5.0, "Unsupported voltage range"},
        {"range for bridge", kAi5, MeasurementType::bridge, 10.0, "Unsupported voltage range"},
        {"mode checked before range", kAi1, MeasurementType::charge, 2.5, "Unsupported input mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.configureMeasurementType(c.id, c.type, c.range); }),
                  c.expected);
    }
    EXPECT_EQ(channelOf(multi.channels(), kAi1).input, InputKind::iepe);
    multi.start();
    EXPECT_EQ(failureText<std::logic_error>(
                  [&] { multi.configureMeasurementType(kAi1, MeasurementType::voltage, std::nullopt); }),
              "Stop acquisition before configuring");
}

TEST_F(SimulatorTest, BridgeExcitationIsRememberedPerChannel)
{
    multi.configureBridgeExcitation(kAi5, 10.0);
    EXPECT_EQ(channelOf(multi.channels(), kAi5).bridgeExcitationVolts, 10.0);
    // Leaving bridge mode hides the excitation from the channel description but doesn't forget it:
    // 10 V is back after the return, not the initial 5 V.
    multi.configureMeasurementType(kAi5, MeasurementType::voltage, std::nullopt);
    EXPECT_FALSE(channelOf(multi.channels(), kAi5).bridgeExcitationVolts);
    multi.configureMeasurementType(kAi5, MeasurementType::bridge, std::nullopt);
    EXPECT_EQ(channelOf(multi.channels(), kAi5).bridgeExcitationVolts, 10.0);

    struct Case {
        std::string id;
        double volts;
        std::string expected;
    };
    // Whether the channel can switch its excitation at all and whether the value is allowed give
    // separate messages. NaN must be refused like any other value that is neither 5 nor 10.
    const Case cases[] = {
        {kBridge, 10.0, "此通道不支持切换桥路激励电压"}, {kAi1, 10.0, "此通道不支持切换桥路激励电压"},
        {"nope", 10.0, "此通道不支持切换桥路激励电压"},  {kAi5, 7.5, "桥路激励电压仅支持 5 V 或 10 V"},
        {kAi5, kNaN, "桥路激励电压仅支持 5 V 或 10 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.volts));
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.configureBridgeExcitation(c.id, c.volts); }),
                  c.expected);
    }
    EXPECT_EQ(channelOf(multi.channels(), kAi5).bridgeExcitationVolts, 10.0);
    multi.start();
    EXPECT_EQ(failureText<std::logic_error>([&] { multi.configureBridgeExcitation(kAi5, 5.0); }),
              "Stop acquisition before configuring");
}

TEST_F(SimulatorTest, ConfigureSensorAppliesTheNameplate)
{
    struct Case {
        std::optional<std::uint32_t> serial;
        std::string expectedSerial;
    };
    // A serial of 0 is shown as "unknown" and other numbers in decimal. No serial keeps the
    // present one, so the third row depends on the second having run before it.
    const Case cases[] = {{0u, "unknown"}, {1234567u, "1234567"}, {std::nullopt, "1234567"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedSerial);
        single.configureSensor(kBridge, {47, 2.0, 5.0, true}, c.serial);
        const ChannelDescriptor ch = single.channels()[0];
        EXPECT_EQ(ch.sensor.serial, c.expectedSerial);
    }
    const ChannelDescriptor ch = single.channels()[0];
    EXPECT_EQ(ch.sensor.unit, "kN");
    ASSERT_TRUE(ch.sensor.bridgeSettings);
    EXPECT_EQ(ch.sensor.bridgeSettings->unitCode, 47);
    EXPECT_FALSE(ch.sixWire);
    // The expected scale is computed with six-wire on although the channel has it off. The factors
    // must still agree, so the wiring must not enter the nameplate calculation.
    const ScaleModel expected = bridgeNameplateScale({{4800, 1}, 32, true}, ch.sensor);
    EXPECT_EQ(ch.scale.revision, "nameplate-ratiometric-adc24");
    EXPECT_EQ(ch.scale.factor, expected.factor);
    EXPECT_EQ(ch.scale.outputRange, 5.0);

    // Code 58 comes from the software units, so a nameplate isn't limited to the units of the
    // device table.
    single.configureSensor(kBridge, {58, 1.0, 100.0, true}, std::nullopt);
    EXPECT_EQ(single.channels()[0].sensor.unit, "°C");
}

TEST_F(SimulatorTest, ConfigureSensorRefusals)
{
    struct Case {
        const char* name;
        std::string id;
        BridgeSensorSettings settings;
        std::string expected;
    };
    // The nameplate is checked before the channel: an unknown id with range 0 gets the message
    // about the range, and the same id with valid settings the one about the channel.
    const Case cases[] = {
        {"no unit", kAi5, {4, 2.0, 500.0, false}, "请选择传感器单位"},
        {"sensitivity", kAi5, {4, 101.0, 500.0, true}, "传感器灵敏度须为非零数，范围 -100 至 100 mV/V"},
        {"range", kAi5, {4, 2.0, 20000.0, true}, "量程须大于 0，最大为 16777.215（所选单位）"},
        {"nameplate checked first", "nope", {4, 2.0, 0.0, true}, "量程须大于 0，最大为 16777.215（所选单位）"},
        {"unknown channel", "nope", {4, 2.0, 500.0, true}, "请选择桥式通道"},
        {"IEPE channel", kAi1, {4, 2.0, 500.0, true}, "请选择桥式通道"},
        {"TTL channel", kDi1, {4, 2.0, 500.0, true}, "请选择桥式通道"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.configureSensor(c.id, c.settings, 5u); }), c.expected);
    }
    // Each refused call carried serial 5. The old serial shows that nothing is applied before the
    // checks have passed.
    EXPECT_EQ(channelOf(multi.channels(), kAi5).sensor.serial, "DEMO-AI5");
    multi.start();
    EXPECT_EQ(failureText<std::logic_error>([&] {
                  multi.configureSensor(kAi5, {4, 2.0, 500.0, true}, std::nullopt);
              }),
              "请先停止采集");
}

TEST_F(SimulatorTest, SavedCalibrationIsValidatedAndRecalled)
{
    EXPECT_TRUE(single.recallCalibration().empty());
    // Points are pairs of raw code and load, given here out of order and returned sorted by code.
    // Saving stores them for recall only: the scale in use keeps its revision.
    single.saveCalibration({{2000, 20}, {0, 0}, {1000, 10}}, 3);
    const std::vector<CalibrationPoint> sorted{{0, 0}, {1000, 10}, {2000, 20}};
    EXPECT_EQ(single.recallCalibration(), sorted);
    EXPECT_EQ(single.channels()[0].scale.revision, "sim-cal-1");

    EXPECT_EQ(failureText<std::invalid_argument>([&] {
                  single.saveCalibration({{0, 0}}, 0);
              }),
              "标定需要 2 至 11 个有效加载点");
    EXPECT_EQ(failureText<std::invalid_argument>([&] {
                  // Both points have raw code 0 but different loads, so no curve can pass through
                  // them. The refused save must leave the earlier three points in place.
                  single.saveCalibration({{0, 0}, {0, 1}}, 0);
              }),
              "加载点的原始码或载荷重复，无法建立标定曲线");
    EXPECT_EQ(single.recallCalibration(), sorted);
    single.start();
    EXPECT_EQ(failureText<std::logic_error>([&] { single.saveCalibration({{0, 0}, {1, 1}}, 0); }), "请先停止采集");
    EXPECT_EQ(single.recallCalibration(), sorted);
}

TEST_F(SimulatorTest, ConstantVoltageOfAVoltageInput)
{
    EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.setVoltage(kAi1, 1.0); }),
              "Invalid simulated voltage"); // IEPE mode
    multi.configureMeasurementType(kAi1, MeasurementType::voltage, std::nullopt);
    struct Case {
        std::string id;
        double volts;
    };
    // In voltage mode the limit is the current range, 10 V here, for both signs. The bound itself
    // is allowed, as the accepted -10.0 below shows. NaN and channels without a voltage mode are
    // refused with the same message.
    const Case refused[] = {{kAi1, 12.0}, {kAi1, -10.01}, {kAi1, kNaN}, {kDi1, 1.0}, {kBridge, 1.0}, {"nope", 1.0}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.id + " " + std::to_string(c.volts));
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.setVoltage(c.id, c.volts); }),
                  "Invalid simulated voltage");
    }
    EXPECT_EQ(multi.voltage(kAi1), 0.0);
    EXPECT_FALSE(multi.voltage(kDi1));

    multi.start();
    // Unlike configuration, this works during acquisition. Both calls come before the first read,
    // so the second value replaces the first and all samples are 5.0.
    multi.setVoltage(kAi1, -10.0);
    multi.setVoltage(kAi1, 5.0);
    EXPECT_EQ(multi.voltage(kAi1), 5.0);
    for (const SampleBlockPtr& b : readBlocksOf(multi, kAi1, 3))
        for (double v : b->values())
            ASSERT_EQ(v, 5.0);
    multi.stop();

    // Setting the measurement type resets the constant voltage to 0, even though the mode stays
    // the same and 5 V would still fit the new range.
    multi.configureMeasurementType(kAi1, MeasurementType::voltage, 5.0);
    EXPECT_EQ(multi.voltage(kAi1), 0.0);
}

TEST_F(SimulatorTest, IepeStimulusIsASineOfTheGivenRms)
{
    struct Case {
        double rms;
        double hz;
    };
    // The peak, rms times √2, must fit the voltage range: 7.0 V peaks at 9.90 V and is accepted
    // for 10 V, while 7.1 V would reach 10.04 V. The frequency must be below half the sample rate,
    // so at 12800 S/s 6400 Hz is refused and 6399 Hz accepted.
    const Case refused[] = {{1, 6400}, {1, 0.5}, {7.1, 100}, {-0.1, 100}, {kNaN, 100}, {1, kNaN}};
    for (const Case& c : refused) {
        SCOPED_TRACE(::testing::Message() << c.rms << " V at " << c.hz << " Hz");
        EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.setIepeRms(kAi1, c.rms, c.hz); }),
                  "无效的模拟 IEPE 电压或参考频率");
    }
    EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.setIepeRms(kAi5, 1, 100); }),
              "无效的模拟 IEPE 电压或参考频率");
    EXPECT_FALSE(multi.iepeRms(kAi1));

    multi.setIepeRms(kAi1, 7.0, 6399.0);
    multi.setIepeRms(kAi1, 1.0, 100.0);
    EXPECT_EQ(multi.iepeRms(kAi1), 1.0);
    multi.start();
    // At 100 Hz and 12800 S/s a cycle is 128 samples, so sample 32 of a sine starting at zero lies
    // exactly on the crest. That allows the tight tolerance on the peak.
    double peak = 0.0;
    for (const SampleBlockPtr& b : readBlocksOf(multi, kAi1, 3))
        for (double v : b->values())
            peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, std::numbers::sqrt2, 1e-12);
    multi.stop();

    multi.configureMeasurementType(kAi1, MeasurementType::voltage, std::nullopt);
    EXPECT_FALSE(multi.iepeRms(kAi1));
    // With the range lowered to 5 V the limit on the rms value drops too: 3.6 V would peak at 5.09
    // V.
    multi.configureMeasurementType(kAi1, MeasurementType::iepe, 5.0);
    EXPECT_EQ(failureText<std::invalid_argument>([&] { multi.setIepeRms(kAi1, 3.6, 100); }),
              "无效的模拟 IEPE 电压或参考频率");
}

TEST_F(SimulatorTest, LoweringTheRateDropsAStimulusItCannotCarry)
{
    // AI1 starts at 12800 S/s; AI2 shares its converter group.
    struct Case {
        double hz;
        SampleRate rate;
        bool kept;
    };
    const Case cases[] = {
        {3200, {6400, 1}, false}, // exactly half the new rate: every sample would be 0
        {5000, {6400, 1}, false}, // above half: would show as 1400 Hz
        {1000, {6400, 1}, true},
        {5000, {12800, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz at " << c.rate.hertz() << " S/s");
        Simulator simulator{SimulationScenario::multiMeasurement, time.timing()};
        simulator.setIepeRms(kAi1, 1.0, c.hz);
        // The rate is changed through AI2 while the stimulus belongs to AI1, so the check has to
        // cover the whole converter group and not just the channel named in the call.
        simulator.configure(kAi2, {c.rate, 1, false});
        EXPECT_EQ(simulator.iepeRms(kAi1).has_value(), c.kept);

        simulator.start();
        double peak = 0.0;
        for (const SampleBlockPtr& b : readBlocksOf(simulator, kAi1, 3))
            for (double v : b->values())
                peak = std::max(peak, std::abs(v));
        simulator.stop();
        // A kept stimulus reaches its full peak because some sample hits the crest: with 1000 Hz
        // at 6400 S/s, sample 8 is 1.25 cycles in. A dropped one gives way to the channel's normal
        // signal, whose first sample is already 6·sin(1)/10, about 0.5.
        if (c.kept)
            EXPECT_NEAR(peak, std::numbers::sqrt2, 1e-9);
        else
            EXPECT_GT(peak, 0.1); // the channel's own signal, not a silent line
    }
}

TEST(SimulatorThreads, StimulusSettersRunWhileReading)
{
    FakeTime time;
    Simulator simulator(SimulationScenario::multiMeasurement, time.timing());
    // Done before the start, since the type can't be changed while running. AI2 then accepts
    // voltages and AI1 stays in IEPE mode for the other setter.
    simulator.configureMeasurementType(kAi2, MeasurementType::voltage, std::nullopt);
    simulator.start();
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // The values stay within what the setters accept: 0 to 9.5 V, 0 to 3 V rms and 50 to 149
        // Hz. A refusal would throw in this thread, and an uncaught exception there ends the whole
        // test program.
        for (int i = 0; !done.load(); ++i) {
            simulator.setVoltage(kAi2, (i % 20) * 0.5);
            simulator.setIepeRms(kAi1, (i % 7) * 0.5, 50.0 + i % 100);
            (void)simulator.voltage(kAi2);
            (void)simulator.iepeRms(kAi1);
            (void)simulator.channels();
        }
    });
    std::uint64_t ai2Samples = 0;
    for (int i = 0; i < 300; ++i)
        if (SampleBlockPtr b = blockOf(simulator.read(), kAi2))
            ai2Samples += b->size();
    // The setter must be told to finish and be joined before the test returns, because destroying
    // a joinable thread terminates the program. For the same reason the read loop above has no
    // ASSERT that could leave early.
    done = true;
    setter.join();
    simulator.stop();
    // Each read sleeps 10 ms and so delivers 128 samples. The exact total shows that the
    // concurrent setters neither delay nor drop any.
    EXPECT_EQ(ai2Samples, 300u * 128u);
}

} // namespace
} // namespace mirast
