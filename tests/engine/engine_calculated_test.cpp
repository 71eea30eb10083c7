/*
 * Runs the acquisition engine with calculated channels on a simulated source and checks their
 * results and the rules for changing their definitions. The first test records the batches the
 * engine reads, evaluates them again with a separate MathChannels object and expects identical
 * counts, last values and extremes. The second checks that invalid definitions, or changes during
 * a run, are refused and leave the channel list as it was. Simulator and engine share one fake
 * clock in both tests.
 */
#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "core/math_channels.h"
#include "core/simulator.h"
#include "support/fake_steady_clock.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mirast {
namespace {

using testing::channelOf;
using testing::FakeSteadyClock;
using testing::take;
using namespace std::chrono_literals;

// Hands the simulator's batches on and keeps each of them for an offline
// evaluation of the same inputs.
class TappedSource : public DataSource {
public:
    // Takes ownership of the wrapped source, so it lives exactly as long as the tap unless moved
    // on.
    explicit TappedSource(std::unique_ptr<DataSource> inner) : inner_(std::move(inner)) {}

    ChannelList channels() const override { return inner_->channels(); }
    void configure(const std::string& id, const InputSettings& settings) override { inner_->configure(id, settings); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    // The lock covers only the recording, not the inner read, so batches() does not wait for the
    // source to deliver.
    SampleBlocks read() override
    {
        SampleBlocks batch = inner_->read();
        std::lock_guard lock(mutex_);
        batches_.push_back(batch);
        return batch;
    }

    // Returns a copy, so the caller can walk through it without holding the lock. The mutex is
    // mutable because this method is const.
    std::vector<SampleBlocks> batches() const
    {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::unique_ptr<DataSource> inner_;
    mutable std::mutex mutex_;
    std::vector<SampleBlocks> batches_;
};

struct Expected {
    std::uint64_t count = 0;
    double last = 0.0;
    double min = 0.0;
    double max = 0.0;
};

std::vector<MathChannelDefinition> formulaAndFilterOf(const std::string& input)
{
    MathChannelDefinition formula;
    formula.id = "math/twice";
    formula.name = "twice";
    formula.inputX = input;
    formula.expression = "x*2+1";
    formula.unit = "kN";
    MathChannelDefinition filter;
    filter.id = "math/smooth";
    filter.name = "smooth";
    filter.inputX = input;
    // The expression passes the input through unchanged, which leaves the low pass as the only
    // difference from the input.
    filter.expression = "x";
    filter.lowPass = LowPassSettings{2, 0.0};
    return {formula, filter};
}

// Runs the evaluator over the recorded batches exactly as the worker did.
std::map<std::string, Expected> evaluateOffline(const ChannelList& physical,
                                                const std::vector<MathChannelDefinition>& definitions,
                                                const std::vector<SampleBlocks>& batches)
{
    // One evaluator serves all batches in order, because a low-pass filter carries state from one
    // batch to the next; a new one per batch would restart it.
    MathChannels offline(physical, definitions);
    std::map<std::string, Expected> result;
    for (const SampleBlocks& batch : batches)
        for (const SampleBlockPtr& block : offline.process(batch, offline.channels())) {
            Expected& e = result[block->channelId];
            for (const double value : block->values()) {
                // The first value seeds both extremes. Starting from the default 0.0 would report
                // a minimum of 0 for values 3 and 5.
                e.min = e.count == 0 ? value : std::min(e.min, value);
                e.max = e.count == 0 ? value : std::max(e.max, value);
                e.last = value;
                ++e.count;
            }
        }
    return result;
}

TEST(EngineCalculatedChannels, SimulatedAcquisitionMatchesAnOfflineEvaluation)
{
    FakeSteadyClock clock;
    const Simulator::Timing timing = clock.simulatorTiming();
    auto tapped = std::make_unique<TappedSource>(std::make_unique<Simulator>(SimulationScenario::singleBridge, timing));
    // The reference is taken before the pointer is moved. Moving a unique_ptr does not relocate
    // the object, so tap can still be read while the engine keeps the source.
    TappedSource& tap = *tapped;
    const ChannelList physical = tap.channels();
    const std::string input = physical.front().id;
    AcquisitionEngine engine(std::move(tapped), clock.function());

    const auto definitions = formulaAndFilterOf(input);
    engine.setMathChannels(definitions);
    const ChannelList channels = engine.channels();
    // Calculated channels follow the physical ones in the order of their definitions.
    ASSERT_EQ(channels.size(), physical.size() + 2);
    EXPECT_EQ(channels[physical.size()].id, "math/twice");
    EXPECT_EQ(channels[physical.size() + 1].id, "math/smooth");
    EXPECT_EQ(engine.mathChannelDefinitions().size(), 2u);

    engine.start();
    // The bound on the rounds ends the test even if no samples arrive; too few samples then fail
    // the count check below.
    for (int i = 0; i < 1'000'000 && channelOf(take(engine), "math/smooth").sampleCount < 500; ++i)
        std::this_thread::yield();
    // Stopping comes before the snapshot and the copy of the batches, so both describe the same
    // finished run.
    engine.stop();

    const EngineSnapshot s = take(engine);
    ASSERT_EQ(s.error, "");
    const auto expected = evaluateOffline(physical, definitions, tap.batches());
    for (const char* id : {"math/twice", "math/smooth"}) {
        SCOPED_TRACE(id);
        const ChannelSnapshot& c = channelOf(s, id);
        const Expected& e = expected.at(id);
        EXPECT_GE(c.sampleCount, 500u / 2);
        EXPECT_EQ(c.sampleCount, e.count);
        EXPECT_EQ(c.value, e.last);
        EXPECT_EQ(c.overallMin, e.min);
        EXPECT_EQ(c.overallMax, e.max);
        EXPECT_EQ(c.status, "");
    }
    // The formula is an exact function of the scaled input's newest value.
    EXPECT_EQ(channelOf(s, "math/twice").value, channelOf(s, input).value * 2 + 1);
}

TEST(EngineCalculatedChannels, DefinitionsAreRefusedWhileRunningAndWhenInvalid)
{
    FakeSteadyClock clock;
    const Simulator::Timing timing = clock.simulatorTiming();
    AcquisitionEngine engine(std::make_unique<Simulator>(SimulationScenario::singleBridge, timing), clock.function());
    const ChannelList physical = engine.channels();
    const auto definitions = formulaAndFilterOf(physical.front().id);

    auto broken = definitions;
    // Unknown input and empty expression together. The refusal must leave no partial change, so
    // the list stays purely physical.
    broken[0].inputX = "nowhere";
    broken[0].expression = "";
    EXPECT_THROW(engine.setMathChannels(broken), std::invalid_argument);
    EXPECT_EQ(engine.channels().size(), physical.size());
    EXPECT_TRUE(engine.mathChannelDefinitions().empty());

    engine.setMathChannels(definitions);
    engine.start();
    try {
        engine.setMathChannels({});
        ADD_FAILURE() << "accepted while running";
    } catch (const std::logic_error& e) {
        // std::invalid_argument derives from std::logic_error and would land here too, so the text
        // is what identifies the refusal during a run.
        EXPECT_STREQ(e.what(), "请先停止采集和记录再修改运算公式");
    }
    engine.stop();
    EXPECT_EQ(engine.channels().size(), physical.size() + 2);

    // Once stopped, an empty list is accepted and removes both calculated channels.
    engine.setMathChannels({});
    EXPECT_EQ(engine.channels().size(), physical.size());
    engine.start(); // no evaluator left behind to emit unknown channels
    engine.stop();
    EXPECT_EQ(take(engine).error, "");
}

} // namespace
} // namespace mirast
