/*
 * Exercises AcquisitionEngine's configuration calls against scripted devices and checks what the
 * engine lists, what it refuses and which calls reach the device. A test fills a DeviceState,
 * hands the engine a ScriptedSource that shares it, and then compares the engine's channels with
 * that state and its call log. Scales carry a revision string naming their origin, so a check can
 * tell a user's scale from a device's or a TEDS one. Sample blocks take a separate path, from a
 * FakeDevice through the ThreadedFakeSource to the engine's worker. The first fixture builds an
 * engine over one source, the second over a SourceGroup of two, and in both build must run before
 * the engine is used.
 */
#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "core/source_group.h"
#include "support/failure_text.h"
#include "support/fake_data_source.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace mirast {
namespace {

using testing::channelOf;
using testing::expectFailure;
using testing::FakeDevice;
using testing::makeChannel;
using testing::makeRawBlock;
using testing::take;
using testing::ThreadedFakeSource;

// Channels start at k100, so finding k200 on one shows that a configuration call or a device hook
// changed it.
constexpr SampleRate k100{100, 1};
constexpr SampleRate k200{200, 1};

// The device side of a ScriptedSource: readable and scriptable by the test
// after the source was handed to the engine.
struct DeviceState {
    // The device's own view of its channels. What the engine alone decides, such as a user scale
    // or the bridge type, does not appear here, so it is lost unless the engine carries it across
    // a resynchronisation.
    ChannelList channels;
    // Filled in call order. Calls that look up a channel are logged with its id before the lookup,
    // so an unknown id leaves an entry too. Recalling calibration points, listing channels and
    // starting, reading or stopping are not logged.
    std::vector<std::string> calls;
    // Thrown by the next configuration call after it took effect, the way a
    // device can fail its acknowledgement after changing its settings.
    std::optional<std::string> failure;
    // What else the device changes when a channel is configured.
    std::function<void(ChannelList&)> alsoOnConfigure;
    // Makes a measurement type call return normally while the channel stays as it was, so only a
    // readback can reveal the mismatch.
    bool misreportMeasurementType = false;
    std::vector<CalibrationPoint> savedPoints;
    std::uint8_t savedSlot = 0;
    std::optional<PortableLoadingCalibration> portable;
};

// The revision is the tag the tests look for. The scale is marked valid, and its points are left
// as default constructed.
ScaleModel scaleNamed(const std::string& revision, double factor = 1.0)
{
    ScaleModel scale;
    scale.revision = revision;
    scale.factor = factor;
    scale.valid = true;
    return scale;
}

// A configurable device source; reading is delegated to a ThreadedFakeSource
// so that a running acquisition can be fed by the test.
class ScriptedSource : public DataSource {
public:
    // The state is shared with the test, which can go on scripting the device once the engine owns
    // the source. The reader gets an empty first argument because channels() answers from state_.
    ScriptedSource(std::shared_ptr<DeviceState> state, std::shared_ptr<FakeDevice> device)
        : state_(std::move(state)), reader_({}, std::move(device))
    {
    }

    ChannelList channels() const override { return state_->channels; }

    // Settings apply to the whole converter group, not just to the channel named by id. With a, b
    // and c in g1, configuring a also changes the rate, gain and wiring of b and c and resets
    // their scales, while d in g2 is left alone.
    void configure(const std::string& id, const InputSettings& settings) override
    {
        ChannelDescriptor& c = find("configure", id);
        const std::string group = c.groupId;
        for (ChannelDescriptor& q : state_->channels)
            if (q.groupId == group) {
                q.rate = settings.rate;
                q.gain = settings.gain;
                q.sixWire = settings.sixWire;
                // The points are taken out before the scale is replaced and put back afterwards,
                // so calibration points held by the device survive a reconfiguration. The TEDS
                // test relies on this when it still finds two points on k.
                std::vector<CalibrationPoint> points = std::move(q.scale.points);
                q.scale = scaleNamed("device");
                q.scale.points = std::move(points);
            }
        if (state_->alsoOnConfigure)
            state_->alsoOnConfigure(state_->channels);
        // Must stay last: an armed failure then leaves the new settings in place, which is the
        // case the resynchronisation tests need.
        failIfArmed();
    }

    // The channel must have capabilities, as they are dereferenced without a check. An empty range
    // clears the voltage limit. Scale and sensor name are overwritten as well, so a choice that is
    // still visible after the call was put back by the engine.
    void configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range) override
    {
        ChannelDescriptor& c = find("measurement", id);
        if (!state_->misreportMeasurementType) {
            c.capabilities->current = type;
            // A type other than voltage or iepe ends up as a bridge input, ttl included.
            c.input = type == MeasurementType::voltage ? InputKind::voltage
                      : type == MeasurementType::iepe  ? InputKind::iepe
                                                       : InputKind::bridge;
            c.voltageLimit = range;
            c.scale = scaleNamed("device-mode");
            c.sensor.name = "device sensor";
        }
        failIfArmed();
    }

    // The voltage is ignored and only the call is logged, so an excitation value seen on an engine
    // channel did not come from this device.
    void configureBridgeExcitation(const std::string& id, double) override
    {
        find("excitation", id);
        failIfArmed();
    }

    // Replaces the sensor and the scale together. A missing serial becomes an empty string, and an
    // armed failure is thrown only after the values are stored.
    void configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                         std::optional<std::uint32_t> serial) override
    {
        ChannelDescriptor& c = find("sensor", id);
        c.sensor.bridgeSettings = settings;
        c.sensor.serial = serial ? std::to_string(*serial) : "";
        c.sensor.name = "device sensor";
        c.scale = scaleNamed("device-sensor");
        failIfArmed();
    }

    void saveCalibration(const std::vector<CalibrationPoint>& points, std::uint8_t slot) override
    {
        state_->calls.push_back("save");
        state_->savedPoints = points;
        state_->savedSlot = slot;
    }
    // Returns what the last save stored, which lets a test check the round trip. It leaves no
    // entry in the call log.
    std::vector<CalibrationPoint> recallCalibration() override { return state_->savedPoints; }
    StoredCalibration readStoredCalibration() override
    {
        state_->calls.push_back("read stored");
        return {};
    }
    TedsReadout readTeds() override
    {
        state_->calls.push_back("teds");
        return {};
    }
    void savePortableCalibration(const PortableLoadingCalibration& calibration) override
    {
        state_->calls.push_back("save portable");
        state_->portable = calibration;
    }

    void start() override { reader_.start(); }
    SampleBlocks read() override { return reader_.read(); }
    void stop() override { reader_.stop(); }

private:
    // Returns a reference into the device's channel list, valid until that list is replaced or
    // resized. Logging comes before the search, so an empty log proves that no configuration call
    // got this far.
    ChannelDescriptor& find(const std::string& call, const std::string& id)
    {
        state_->calls.push_back(call + " " + id);
        for (ChannelDescriptor& c : state_->channels)
            if (c.id == id)
                return c;
        throw std::invalid_argument("Unknown channel");
    }

    void failIfArmed()
    {
        if (state_->failure) {
            // The exchange disarms the failure before the throw, so one assignment fails exactly
            // one call and the next one succeeds.
            const std::string message = *std::exchange(state_->failure, std::nullopt);
            throw std::runtime_error(message);
        }
    }

    std::shared_ptr<DeviceState> state_;
    ThreadedFakeSource reader_;
};

// Scale, unit and sensor name all carry device tags, so a test can see when the engine has fallen
// back to the device's values. Quarter bridge is left out of the supported types and only 2.5 and
// 5.0 volts are offered, which gives the refusal tests something to ask for.
ChannelDescriptor bridgeChannel(const std::string& id, const std::string& deviceId, const std::string& group,
                                bool switchable = true)
{
    ChannelDescriptor c = makeChannel(id, deviceId, k100);
    c.groupId = group;
    c.sixWire = true;
    c.gain = 32;
    c.measurementSwitchable = switchable;
    c.scale = scaleNamed("device");
    c.sensor.unit = "device unit";
    c.sensor.name = "device sensor";
    c.supportedBridgeTypes = {BridgeType::full, BridgeType::half};
    c.supportedExcitationVolts = {2.5, 5.0};
    return c;
}

// Starts from a bridge channel and turns it into a voltage input with a limit of 10.0. Its group
// is built from device and id, dev1/v for example, so configuring another channel does not touch
// it. The capabilities omit ttl, and a test uses that as an unsupported mode.
ChannelDescriptor switchableVoltage(const std::string& id, const std::string& deviceId)
{
    ChannelDescriptor c = bridgeChannel(id, deviceId, deviceId + "/" + id);
    c.input = InputKind::voltage;
    c.voltageLimit = 10.0;
    c.capabilities = MeasurementCapabilities{
        MeasurementType::voltage, {MeasurementType::voltage, MeasurementType::iepe, MeasurementType::bridge}};
    c.sensor.name = "device sensor";
    return c;
}

MathChannelDefinition formula(const std::string& id, const std::string& x, const std::string& expression = "x*2",
                              const std::string& y = "")
{
    MathChannelDefinition d;
    d.id = id;
    // Drops the five characters of the math/ prefix, so math/sum is named sum, the name that the
    // expected error texts begin with. An id shorter than five characters would make substr throw.
    d.name = id.substr(5);
    d.inputX = x;
    d.inputY = y;
    d.expression = expression;
    return d;
}

// Valid by default, and unit code 47 shows up as kN in the engine's channel. The override test
// passes 51 to get a plate that is refused.
BridgeSensorSettings tedsPlate(std::uint8_t unitCode = 47) { return {unitCode, 2.0, 50.0, true}; }

// The result refers into the list passed in, so that list must outlive it; never pass a temporary
// such as the direct result of engine->channels() and keep the reference. A missing id throws,
// which fails the test with the id in the message.
const ChannelDescriptor& channelIn(const ChannelList& list, const std::string& id)
{
    for (const ChannelDescriptor& c : list)
        if (c.id == id)
            return c;
    throw std::logic_error("no channel " + id);
}

std::vector<std::string> idsOf(const ChannelList& list)
{
    std::vector<std::string> ids;
    for (const ChannelDescriptor& c : list)
        ids.push_back(c.id);
    return ids;
}

class EngineConfigurationTest : public ::testing::Test {
protected:
    // May be called again within a test: the channels are replaced and a new engine is built,
    // while the call log and the FakeDevice carry on.
    void build(ChannelList channels)
    {
        state->channels = std::move(channels);
        // Every reading of the clock is a publication interval later.
        engine = std::make_unique<AcquisitionEngine>(std::make_unique<ScriptedSource>(state, device), [this] {
            return AcquisitionEngine::Clock::time_point(std::chrono::milliseconds(ms_ += 40));
        });
    }

    // Returns once the worker has handled every batch pushed so far.
    void push(SampleBlocks batch) { ASSERT_TRUE(device->pushAndWaitHandled(std::move(batch))); }

    // Copies the engine's current channels into the fixture and returns a reference into that
    // copy. The next call overwrites the copy, so a reference kept from an earlier call must not
    // be used after it.
    const ChannelDescriptor& engineChannel(const std::string& id)
    {
        list = engine->channels();
        return channelIn(list, id);
    }

    std::shared_ptr<DeviceState> state = std::make_shared<DeviceState>();
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::unique_ptr<AcquisitionEngine> engine;
    ChannelList list;

private:
    // Advanced by 40 before each use, so the clock reads 1040, 1080 and so on. It is atomic so
    // that readings from more than one thread stay distinct.
    std::atomic<std::int64_t> ms_{1000};
};

// The device resets the scales of the whole group, so a user scale found afterwards was restored
// by the engine. At the same gain, b gets its scale back, but a, the channel being configured, and
// c, which is not switchable, do not. At gain 64 the entire group falls back to the device, and
// only d on the other device keeps the user's scale.
TEST_F(EngineConfigurationTest, ConfigureCarriesOnlyTheScalesThatStillFitTheDevice)
{
    struct Case {
        const char* name;
        std::uint16_t gain;
        std::vector<std::string> userScales; // channels that keep the user's scale
    };
    const Case cases[] = {
        {"same gain", 32, {"b", "d"}},
        {"gain changed", 64, {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build({bridgeChannel("a", "dev1", "g1"), bridgeChannel("b", "dev1", "g1"),
               bridgeChannel("c", "dev1", "g1", false), bridgeChannel("d", "dev2", "g2")});
        // Has to come before setScale, because changing the bridge type puts the device's scale
        // back and would wipe out the user's.
        engine->configureBridgeInput("b", BridgeType::half);
        for (const char* id : {"a", "b", "c", "d"})
            engine->setScale(id, scaleNamed("user", 3.0), "user unit");

        engine->configure("a", {k200, c.gain, true});

        for (const char* id : {"a", "b", "c", "d"}) {
            SCOPED_TRACE(id);
            const ChannelDescriptor& channel = engineChannel(id);
            const bool user = std::count(c.userScales.begin(), c.userScales.end(), id) > 0;
            EXPECT_EQ(channel.scale.revision, user ? "user" : "device");
            EXPECT_EQ(channel.sensor.unit, user ? "user unit" : "device unit");
            EXPECT_EQ(channel.rate, std::string(id) == "d" ? k100 : k200);
        }
        // The scripted device never stores a bridge type, so half can only have been carried over
        // by the engine.
        EXPECT_EQ(engineChannel("b").bridgeType, BridgeType::half);
    }
}

TEST_F(EngineConfigurationTest, ConfigureRefusalsChangeNothing)
{
    // In another group than a, so configuring a to 200 would leave e at 100 and break the formula
    // x+y that reads both.
    ChannelDescriptor e = bridgeChannel("e", "dev1", "g2");
    e.clockId = "dev1/clock";
    ChannelDescriptor a = bridgeChannel("a", "dev1", "g1");
    build({a, e});
    engine->setMathChannels({formula("math/sum", "a", "x+y", "e")});
    const ChannelList before = engine->channels();

    // A rate that splits the formula's inputs is refused before the device is asked.
    expectFailure<std::invalid_argument>(
        [&] {
            engine->configure("a", {k200, 32, true});
        },
        "sum：所引用的通道必须来自同一时钟且采样率相同，不自动跨设备插值");
    expectFailure<std::logic_error>([&] { engine->configure("math/sum", {k200, 32, true}); }, "运算通道不配置硬件输入");
    expectFailure<std::logic_error>([&] { engine->configureSensor("math/sum", tedsPlate(), 1); },
                                    "运算通道不配置传感器");
    // Lookups are logged first, so an empty log shows that the engine refused these requests
    // before asking the device.
    EXPECT_TRUE(state->calls.empty());
    EXPECT_EQ(idsOf(engine->channels()), idsOf(before));

    engine->start();
    expectFailure<std::logic_error>(
        [&] {
            // Asks for the settings the channel already has, so the rate conflict above cannot be
            // the reason for the refusal; only the running acquisition can.
            engine->configure("a", {k100, 32, true});
        },
        "Cannot configure while acquiring");
    expectFailure<std::logic_error>([&] { engine->configureSensor("a", tedsPlate(), 1); }, "请先停止采集");
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { engine->configureMeasurementType("a", MeasurementType::iepe, {}); },
                                            [&] { engine->configureBridgeInput("a", BridgeType::half); },
                                            [&] { engine->configureBridgeExcitation("a", 2.5); },
                                            [&] { engine->configureVoltageSensorType("a", SensorType::voltage); }})
        expectFailure<std::logic_error>(call, "请先停止采集和记录");
    engine->stop();
    EXPECT_TRUE(state->calls.empty());
}

TEST_F(EngineConfigurationTest, AFailedDeviceCallResynchronisesAndRethrows)
{
    build({bridgeChannel("a", "dev1", "g1"), bridgeChannel("d", "dev2", "g2")});
    // Exists only in the engine, as the device goes on reporting its own scale for d. Seeing it
    // after the failure shows that resynchronising does not simply copy the device's list.
    engine->setScale("d", scaleNamed("user"));
    state->failure = "设备无应答";
    expectFailure<std::runtime_error>([&] { engine->configure("a", {k200, 32, true}); }, "设备无应答");
    // The device took the rate before it failed; the engine shows what it reports.
    EXPECT_EQ(engineChannel("a").rate, k200);
    EXPECT_EQ(engineChannel("d").scale.revision, "user");

    state->failure = "传感器写入失败";
    expectFailure<std::runtime_error>([&] { engine->configureSensor("a", tedsPlate(), 7); }, "传感器写入失败");
    // The source stores the serial before it throws, so the engine has to show 7 although the call
    // failed.
    EXPECT_EQ(engineChannel("a").sensor.serial, "7");

    // An id the engine does not list: the device's own error after resynchronising.
    expectFailure<std::invalid_argument>([&] { engine->configure("zz", {k200, 32, true}); }, "Unknown channel");
}

TEST_F(EngineConfigurationTest, ARebuildThatFailsAfterTheDeviceChangedLeavesNoStaleEvaluator)
{
    // e and f share a clock but sit in different converter groups; the device
    // couples e's group to a's, which the trial cannot know.
    ChannelDescriptor e = bridgeChannel("e", "dev1", "g2");
    ChannelDescriptor f = bridgeChannel("f", "dev1", "g3");
    build({bridgeChannel("a", "dev1", "g1"), e, f});
    engine->setMathChannels({formula("math/ef", "e", "x+y", "f")});
    state->alsoOnConfigure = [](ChannelList& channels) {
        for (ChannelDescriptor& c : channels)
            if (c.id == "e")
                c.rate = k200;
    };
    expectFailure<std::invalid_argument>(
        [&] {
            engine->configure("a", {k200, 32, true});
        },
        "ef：所引用的通道必须来自同一时钟且采样率相同，不自动跨设备插值");
    // The formula's channel disappears from the list while its definition is kept, which is what
    // allows it to return later.
    EXPECT_EQ(idsOf(engine->channels()), (std::vector<std::string>{"a", "e", "f"}));
    EXPECT_EQ(engineChannel("e").rate, k200);
    EXPECT_EQ(engine->mathChannelDefinitions().size(), 1u);

    engine->start();
    // Delivers the formula's two inputs at unequal rates. An evaluator left over from before the
    // failure would be run on them; the empty error and the two samples counted for e show that
    // acquisition goes on without it.
    push({makeRawBlock("e", 0, {1, 2}, k200), makeRawBlock("f", 0, {3, 4}, k100)});
    const EngineSnapshot s = take(*engine);
    engine->stop();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(channelOf(s, "e").sampleCount, 2u);

    // Once the device fits the definitions again they come back.
    state->alsoOnConfigure = {};
    engine->configure("e", {k100, 32, true});
    EXPECT_EQ(idsOf(engine->channels()), (std::vector<std::string>{"a", "e", "f", "math/ef"}));
}

TEST_F(EngineConfigurationTest, MeasurementTypeIsWrittenReadBackAndKeepsEngineChoices)
{
    build({switchableVoltage("v", "dev1"), bridgeChannel("b", "dev1", "g1", false)});
    engine->configureVoltageSensorType("v", SensorType::voltage);

    // Neither an omitted range nor the current limit of 10.0 changes anything, so no device call
    // is made. Only the move to 5.0 further down is written.
    engine->configureMeasurementType("v", MeasurementType::voltage, {});
    engine->configureMeasurementType("v", MeasurementType::voltage, 10.0);
    EXPECT_TRUE(state->calls.empty());

    engine->configureMeasurementType("v", MeasurementType::voltage, 5.0);
    const ChannelDescriptor& v = engineChannel("v");
    EXPECT_EQ(v.voltageLimit, 5.0);
    EXPECT_EQ(v.scale.revision, "device-mode");
    EXPECT_TRUE(v.directVoltage);
    // The device renamed the sensor and replaced the scale in the same call. The scale is the
    // device's new one, while the name and directVoltage come from the sensor type chosen at the
    // start of the test.
    EXPECT_EQ(v.sensor.name, "电压信号");

    // Three ways to be unsupported share one message: a mode missing from the capabilities, a
    // channel that is not switchable, and an id that does not exist.
    for (const auto& [id, type] : std::vector<std::pair<std::string, MeasurementType>>{
             {"v", MeasurementType::ttl}, {"b", MeasurementType::iepe}, {"zz", MeasurementType::iepe}})
        expectFailure<std::invalid_argument>([&] { engine->configureMeasurementType(id, type, {}); },
                                             "Unsupported input mode");

    // The device accepts the call but stays on voltage, so the engine must compare what it reads
    // back with what was asked. Afterwards the engine lists the type the device really has.
    state->misreportMeasurementType = true;
    expectFailure<std::runtime_error>([&] { engine->configureMeasurementType("v", MeasurementType::iepe, {}); },
                                      "Input mode readback differs");
    EXPECT_EQ(engineChannel("v").capabilities->current, MeasurementType::voltage);
}

TEST_F(EngineConfigurationTest, BridgeCompletionExcitationAndVoltageSensorType)
{
    build({bridgeChannel("b", "dev1", "g1"), switchableVoltage("v", "dev1")});
    engine->setScale("b", scaleNamed("user"));
    engine->configureBridgeInput("b", BridgeType::full); // the current type: nothing changes
    EXPECT_EQ(engineChannel("b").scale.revision, "user");
    // A real change of bridge type discards the user's scale, unlike the repeated full above.
    engine->configureBridgeInput("b", BridgeType::half);
    EXPECT_EQ(engineChannel("b").bridgeType, BridgeType::half);
    EXPECT_EQ(engineChannel("b").scale.revision, "device");
    expectFailure<std::invalid_argument>([&] { engine->configureBridgeInput("b", BridgeType::quarter); },
                                         "设备不支持所选桥型");
    expectFailure<std::invalid_argument>([&] { engine->configureBridgeInput("v", BridgeType::half); },
                                         "请选择桥式通道");

    engine->configureBridgeExcitation("b", 2.5);
    EXPECT_EQ(engineChannel("b").bridgeExcitationVolts, 2.5);
    // Misses a supported value by only 0.0001 and is still refused, so a nearby voltage is not
    // rounded to 2.5.
    expectFailure<std::invalid_argument>([&] { engine->configureBridgeExcitation("b", 2.4999); },
                                         "此通道不支持所选激励电压");
    expectFailure<std::invalid_argument>([&] { engine->configureBridgeExcitation("v", 2.5); }, "请选择桥式通道");
    // The change to half bridge left no entry, so the engine handles the bridge type itself, and
    // the refused excitations did not reach the device either.
    EXPECT_EQ(state->calls, (std::vector<std::string>{"excitation b"}));

    engine->setScale("v", scaleNamed("user"));
    engine->configureVoltageSensorType("v", SensorType::voltage);
    EXPECT_EQ(engineChannel("v").sensor.name, "电压信号");
    EXPECT_TRUE(engineChannel("v").directVoltage);
    // Leaving the direct voltage type undoes the choice: the device's sensor name and scale come
    // back, and the user's scale set above is gone.
    engine->configureVoltageSensorType("v", SensorType::displacement);
    EXPECT_EQ(engineChannel("v").sensor.name, "device sensor");
    EXPECT_EQ(engineChannel("v").scale.revision, "device");
    EXPECT_FALSE(engineChannel("v").directVoltage);
    for (const auto& [id, type] :
         std::vector<std::pair<std::string, SensorType>>{{"v", SensorType::force}, {"b", SensorType::voltage}})
        expectFailure<std::invalid_argument>([&] { engine->configureVoltageSensorType(id, type); },
                                             "传感器类型与输入模式不匹配");
}

TEST_F(EngineConfigurationTest, SetScaleWhileAcquiringEmptiesOnlyThatChannelsHistory)
{
    build({bridgeChannel("a", "dev1", "g1"), bridgeChannel("b", "dev1", "g2")});
    expectFailure<std::invalid_argument>([&] { engine->setScale("zz", scaleNamed("user")); }, "Unknown channel");
    engine->start();
    push({makeRawBlock("a", 0, {1, 2}, k100), makeRawBlock("b", 0, {3}, k100)});
    VoltageNameplateSettings plate{10.0, 0.0, 47, 0.0};
    // The samples already taken were converted with the old scale, so the history of a is emptied,
    // while b keeps its one sample.
    engine->setScale("a", scaleNamed("user", 2.0), "kN", plate);
    EngineSnapshot s = take(*engine);
    EXPECT_EQ(channelOf(s, "a").sampleCount, 0u);
    EXPECT_EQ(channelOf(s, "b").sampleCount, 1u);
    // Starts at index 2, right after the two samples of a pushed before. The raw 5 with factor 2.0
    // gives the value 10.0 expected below, so the new scale is in use without a restart.
    push({makeRawBlock("a", 2, {5}, k100)});
    s = take(*engine);
    engine->stop();
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(channelOf(s, "a").value, 10.0);
    const ChannelDescriptor& a = engineChannel("a");
    EXPECT_EQ(a.sensor.unit, "kN");
    ASSERT_TRUE(a.sensor.voltageNameplate);
    EXPECT_EQ(a.sensor.voltageNameplate->unitCode, 47);

    engine->setMathChannels({formula("math/a2", "a")});
    expectFailure<std::logic_error>([&] { engine->setScale("math/a2", scaleNamed("user")); },
                                    "运算通道由公式确定换算关系");
    // Changing the scale of a formula's input is allowed once stopped, and the formula's channel
    // must still be listed afterwards.
    engine->setScale("a", scaleNamed("user", 4.0));
    EXPECT_EQ(engineChannel("a").scale.factor, 4.0);
    EXPECT_EQ(engineChannel("math/a2").id, "math/a2");
}

TEST_F(EngineConfigurationTest, TedsOverrideIsAppliedReappliedAndCleared)
{
    // Unlike b, this channel has calibration points on the device, and these decide which scale
    // wins when it is configured again.
    ChannelDescriptor calibrated = bridgeChannel("k", "dev1", "g2");
    calibrated.scale.points = {{0.0, 0.0}, {100.0, 1.0}};
    build({bridgeChannel("b", "dev1", "g1"), calibrated, switchableVoltage("v", "dev1")});

    expectFailure<std::invalid_argument>([&] { engine->applyTedsBridgeSensor("b", tedsPlate(51), 0, {}); },
                                         "TEDS 桥路模板参数无效");
    BridgeSensorSettings invalid = tedsPlate();
    invalid.valid = false;
    expectFailure<std::invalid_argument>([&] { engine->applyTedsBridgeSensor("b", invalid, 0, {}); },
                                         "TEDS 桥路模板参数无效");
    // Zero gets its own message, so the plate's valid flag does not cover this case; the
    // sensitivity is checked separately.
    BridgeSensorSettings noSensitivity = tedsPlate();
    noSensitivity.sensitivityMvPerV = 0.0;
    expectFailure<std::invalid_argument>([&] { engine->applyTedsBridgeSensor("b", noSensitivity, 0, {}); },
                                         "传感器灵敏度须为非零数，范围 -100 至 100 mV/V");
    expectFailure<std::invalid_argument>([&] { engine->applyTedsBridgeSensor("v", tedsPlate(), 0, {}); },
                                         "请选择桥式物理输入通道");
    EXPECT_FALSE(engine->hasTedsBridgeOverride("b"));

    // No name is passed, so b gets the default TEDS name, whereas k below is given one of its own.
    engine->applyTedsBridgeSensor("b", tedsPlate(), 1234, {});
    engine->applyTedsBridgeSensor("k", tedsPlate(), 0, std::string("load cell"));
    EXPECT_TRUE(engine->hasTedsBridgeOverride("b"));
    const ChannelDescriptor& b = engineChannel("b");
    EXPECT_EQ(b.sensor.name, "TEDS 电子铭牌");
    EXPECT_EQ(b.sensor.unit, "kN");
    EXPECT_EQ(b.sensor.serial, "1234");
    EXPECT_EQ(b.scale.revision, "teds-template33-v1");
    EXPECT_TRUE(b.scale.valid);

    // The device resets the scale of b to its own here, so finding the TEDS name and scale
    // afterwards shows that the engine applied the override again.
    engine->configure("b", {k200, 32, true});
    EXPECT_EQ(engineChannel("b").sensor.name, "TEDS 电子铭牌");
    EXPECT_EQ(engineChannel("b").scale.revision, "teds-template33-v1");
    // A configuration the device refuses leaves the TEDS sensor in place too.
    state->failure = "设备无应答";
    expectFailure<std::runtime_error>([&] { engine->configure("b", {k200, 32, true}); }, "设备无应答");
    EXPECT_EQ(engineChannel("b").sensor.name, "TEDS 电子铭牌");
    EXPECT_EQ(engineChannel("b").sensor.serial, "1234");
    EXPECT_EQ(engineChannel("b").scale.revision, "teds-template33-v1");
    // Applying the plate replaced the scale of k in spite of its calibration points. They take
    // precedence only once k is configured, as the next step shows.
    EXPECT_EQ(engineChannel("k").scale.revision, "teds-template33-v1");
    // Device calibration points win over the nameplate; the unit stays the device's.
    engine->configure("k", {k200, 32, true});
    EXPECT_EQ(engineChannel("k").sensor.name, "load cell");
    EXPECT_EQ(engineChannel("k").scale.revision, "device");
    EXPECT_EQ(engineChannel("k").scale.points.size(), 2u);
    EXPECT_EQ(engineChannel("k").sensor.unit, "device unit");

    // The result tells whether there was an override to clear, so the second call returns false.
    // Clearing b brings its device values back and leaves the override of k alone.
    EXPECT_TRUE(engine->clearTedsBridgeSensor("b"));
    EXPECT_FALSE(engine->clearTedsBridgeSensor("b"));
    EXPECT_FALSE(engine->hasTedsBridgeOverride("b"));
    EXPECT_EQ(engineChannel("b").sensor.name, "device sensor");
    EXPECT_EQ(engineChannel("b").scale.revision, "device");
    EXPECT_EQ(engineChannel("k").sensor.name, "load cell");

    // Writing a sensor to the device ends the override, so the channel shows the device's sensor
    // and scale instead of the TEDS ones.
    engine->configureSensor("k", tedsPlate(), 9);
    EXPECT_FALSE(engine->hasTedsBridgeOverride("k"));
    EXPECT_EQ(engineChannel("k").sensor.name, "device sensor");
    EXPECT_EQ(engineChannel("k").scale.revision, "device-sensor");

    engine->start();
    expectFailure<std::logic_error>([&] { engine->applyTedsBridgeSensor("b", tedsPlate(), 0, {}); },
                                    "请先停止采集和记录，再应用 TEDS 参数");
    expectFailure<std::logic_error>([&] { engine->clearTedsBridgeSensor("b"); }, "请先停止采集和记录，再恢复设备参数");
    engine->stop();
}

// A group of two scripted devices, to see calls reach the owning device.
class EngineGroupTest : public ::testing::Test {
protected:
    // Puts a on the first device and c and c2, which share a group, on the second. Extra channels
    // go to the first device and must be added before the clock ids are assigned, so that they get
    // one too.
    void build(ChannelList moreOnOne = {})
    {
        one->channels = {bridgeChannel("a", "dev1", "dev1/group")};
        for (ChannelDescriptor& c : moreOnOne)
            one->channels.push_back(std::move(c));
        two->channels = {bridgeChannel("c", "dev2", "dev2/group"), bridgeChannel("c2", "dev2", "dev2/group")};
        // One clock per device, so that channels of the same device can be combined in a formula,
        // as c and c2 are in a later test.
        for (auto* state : {one.get(), two.get()})
            for (ChannelDescriptor& c : state->channels)
                c.clockId = c.deviceId + "/clock";
        SourceGroup::Sources sources;
        sources.push_back(std::make_unique<ScriptedSource>(one, deviceOne));
        sources.push_back(std::make_unique<ScriptedSource>(two, deviceTwo));
        engine = std::make_unique<AcquisitionEngine>(std::make_unique<SourceGroup>(std::move(sources)));
    }

    const ChannelDescriptor& engineChannel(const std::string& id)
    {
        list = engine->channels();
        return channelIn(list, id);
    }

    std::shared_ptr<DeviceState> one = std::make_shared<DeviceState>();
    std::shared_ptr<DeviceState> two = std::make_shared<DeviceState>();
    std::shared_ptr<FakeDevice> deviceOne = std::make_shared<FakeDevice>();
    std::shared_ptr<FakeDevice> deviceTwo = std::make_shared<FakeDevice>();
    std::unique_ptr<AcquisitionEngine> engine;
    ChannelList list;
};

TEST_F(EngineGroupTest, CalibrationPassesThroughToTheOwningDeviceAndIsRefusedWhileAcquiring)
{
    build();
    const std::vector<CalibrationPoint> points{{0.0, 0.0}, {1000.0, 5.0}};
    engine->saveCalibration(points, 3, "c");
    EXPECT_EQ(two->savedPoints, points);
    EXPECT_EQ(two->savedSlot, 3);
    EXPECT_EQ(engine->recallCalibration("c"), points);
    PortableLoadingCalibration portable{};
    engine->savePortableCalibration(portable, "c");
    (void)engine->readStoredCalibration("c");
    (void)engine->readTeds("c");
    // The recall is absent because the source does not log it. Its routing is shown instead by the
    // points it returned.
    EXPECT_EQ(two->calls, (std::vector<std::string>{"save", "save portable", "read stored", "teds"}));
    EXPECT_TRUE(one->calls.empty());

    engine->start();
    expectFailure<std::logic_error>([&] { engine->saveCalibration(points, 1, "c"); }, "请先停止采集再保存标定");
    expectFailure<std::logic_error>([&] { engine->savePortableCalibration(portable, "c"); }, "请先停止采集再保存标定");
    expectFailure<std::logic_error>([&] { (void)engine->readStoredCalibration("c"); }, "请先停止采集再读取标定");
    expectFailure<std::logic_error>([&] { (void)engine->recallCalibration("c"); }, "请先停止采集再读取标定");
    expectFailure<std::logic_error>([&] { (void)engine->readTeds("c"); }, "请先停止采集再读取 TEDS");
    EXPECT_FALSE(engine->canChangeDevices());
    expectFailure<std::logic_error>([&] { engine->changeDevices({}, {"dev2"}); }, "请先停止采集和记录再更改设备连接");
    engine->stop();
    // Still the four calls made before the start, so the refused requests never reached the
    // device.
    EXPECT_EQ(two->calls.size(), 4u);
}

// A kept device's channel keeps what the engine set together with its scale:
// connecting another device must not pair a user scale with the device's unit,
// nor a TEDS scale with the sensor the device holds.
TEST_F(EngineGroupTest, ConnectingAnotherDeviceKeepsTheUnitAndChoicesOfTheKeptChannels)
{
    // The extra channels sit in groups of their own on the first device. Together with a and c
    // they cover a user unit, a unit with a nameplate, a chosen voltage sensor type and a TEDS
    // override.
    build({switchableVoltage("v", "dev1"), bridgeChannel("t", "dev1", "dev1/t")});
    const VoltageNameplateSettings plate{100.0, 0.0, 8, 50.0};
    engine->setScale("a", scaleNamed("user-kN", 0.001), "kN");
    engine->setScale("c", scaleNamed("user-g", 10.0), "g(acc)", plate);
    engine->configureVoltageSensorType("v", SensorType::voltage);
    engine->applyTedsBridgeSensor("t", tedsPlate(), 4711, std::string("load cell"));
    // A separate copy, because engineChannel overwrites the fixture's list on each pass of the
    // loop below.
    const ChannelList before = engine->channels();

    auto three = std::make_shared<DeviceState>();
    three->channels = {bridgeChannel("n", "dev3", "dev3/group")};
    three->channels[0].clockId = "dev3/clock";
    std::vector<std::unique_ptr<DataSource>> added;
    added.push_back(std::make_unique<ScriptedSource>(three, std::make_shared<FakeDevice>()));
    engine->changeDevices(std::move(added), {});

    for (const char* id : {"a", "c", "v", "t"}) {
        SCOPED_TRACE(id);
        const ChannelDescriptor& was = channelIn(before, id);
        const ChannelDescriptor& now = engineChannel(id);
        EXPECT_EQ(now.scale.revision, was.scale.revision);
        EXPECT_EQ(now.sensor.unit, was.sensor.unit);
        EXPECT_EQ(now.sensor.voltageNameplate.has_value(), was.sensor.voltageNameplate.has_value());
        EXPECT_EQ(now.directVoltage, was.directVoltage);
        EXPECT_EQ(now.sensor.name, was.sensor.name);
        EXPECT_EQ(now.sensor.serial, was.sensor.serial);
        const auto plateRange = [](const ChannelDescriptor& c) {
            // A channel without bridge settings yields -1.0, so the comparison also fails when the
            // settings appear or vanish and not only when the range differs.
            return c.sensor.bridgeSettings ? c.sensor.bridgeSettings->range : -1.0;
        };
        EXPECT_EQ(plateRange(now), plateRange(was));
    }
    // The loop compares before with after and would also pass if a choice had never been applied,
    // so a few values are checked outright.
    EXPECT_EQ(engineChannel("t").sensor.serial, "4711");
    EXPECT_TRUE(engine->hasTedsBridgeOverride("t"));
    EXPECT_EQ(engineChannel("a").sensor.unit, "kN");
    EXPECT_TRUE(engineChannel("v").directVoltage);
    EXPECT_EQ(engineChannel("n").sensor.unit, "device unit");
}

// A TEDS sensor belongs to the connection it was read on: the device plugged
// in again starts from its own sensor, also when it is configured later.
TEST_F(EngineGroupTest, AReconnectedDeviceHasNoTedsSensorFromItsLastConnection)
{
    build();
    engine->applyTedsBridgeSensor("a", tedsPlate(), 4711, std::string("kept cell"));
    engine->applyTedsBridgeSensor("c", tedsPlate(), 4712, std::string("gone cell"));
    engine->changeDevices({}, {"dev2"});

    // Copies the device's state, so the same channel ids return. The override was never sent to
    // the device, so the copy holds the original sensor.
    auto again = std::make_shared<DeviceState>(*two);
    again->calls.clear();
    std::vector<std::unique_ptr<DataSource>> added;
    added.push_back(std::make_unique<ScriptedSource>(again, std::make_shared<FakeDevice>()));
    engine->changeDevices(std::move(added), {});
    EXPECT_FALSE(engine->hasTedsBridgeOverride("c"));
    EXPECT_TRUE(engine->hasTedsBridgeOverride("a"));

    // Configuring is the step that applies a remembered override again, so an entry left from the
    // old connection would surface here.
    engine->configure("c", {k200, 32, true});
    EXPECT_EQ(engineChannel("c").sensor.name, "device sensor");
    EXPECT_EQ(engineChannel("c").sensor.serial, "");
    EXPECT_EQ(engineChannel("c").scale.revision, "device");
    EXPECT_EQ(engineChannel("a").sensor.name, "kept cell");
}

TEST_F(EngineGroupTest, RemovingADeviceDropsDependentFormulasTransitively)
{
    build();
    // Removing dev2 takes away c and c2. That drops c2x and pair directly, and next because it
    // reads c2x; a3 depends on a alone and stays.
    engine->setMathChannels({formula("math/c2x", "c"), formula("math/next", "math/c2x", "x+1"),
                             formula("math/a3", "a", "x*3"), formula("math/pair", "c", "x-y", "c2")});
    engine->setScale("a", scaleNamed("user"));
    engine->setScale("c", scaleNamed("user"));

    auto three = std::make_shared<DeviceState>();
    three->channels = {bridgeChannel("n", "dev3", "dev3/group")};
    three->channels[0].clockId = "dev3/clock";
    std::vector<std::unique_ptr<DataSource>> added;
    added.push_back(std::make_unique<ScriptedSource>(three, std::make_shared<FakeDevice>()));

    engine->start();
    deviceOne->push({makeRawBlock("a", 0, {1, 2, 3}, k100)});
    deviceTwo->push({makeRawBlock("c", 0, {4}, k100)});
    ASSERT_TRUE(deviceOne->waitForReads(deviceOne->reads() + 2));
    ASSERT_TRUE(deviceTwo->waitForReads(deviceTwo->reads() + 2));
    // Polls until the engine has counted the three samples of a. The sleeps alone add up to at
    // least 200 seconds before it gives up, and the sample count checked at the end would then
    // fail.
    for (int i = 0; i < 1'000'000 && channelOf(take(*engine), "a").sampleCount < 3; ++i)
        std::this_thread::sleep_for(
            std::chrono::microseconds(200)); // bounds the wait by time, not by a loaded machine's speed
    engine->stop();

    // Connects and disconnects in one call, and returns the definitions that survive so that the
    // caller can see which formulas were dropped.
    const auto kept = engine->changeDevices(std::move(added), {"dev2"});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "math/a3");
    // The new device's channel follows the kept one, and formula channels come last.
    EXPECT_EQ(idsOf(engine->channels()), (std::vector<std::string>{"a", "n", "math/a3"}));
    EXPECT_EQ(engineChannel("a").scale.revision, "user");
    EXPECT_EQ(engine->mathChannelDefinitions().size(), 1u);
    const EngineSnapshot s = take(*engine);
    EXPECT_EQ(channelOf(s, "a").sampleCount, 3u); // the history of a kept channel survives

    // Without a group there is nothing to connect or disconnect.
    AcquisitionEngine single(std::make_unique<ScriptedSource>(three, std::make_shared<FakeDevice>()));
    expectFailure<std::logic_error>([&] { single.changeDevices({}, {}); },
                                    "This source does not support connection management");
}

} // namespace
} // namespace mirast
