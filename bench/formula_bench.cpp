/*
 * Measures the cost per sample of evaluating formulas, alone and within the calculated-channel
 * path. The formula benchmarks share one driver, which parses the text once and then feeds it
 * precomputed interleaved inputs, so parsing is not timed. The last benchmark instead passes raw
 * blocks of three channels through MathChannels. In both cases sample time or block index runs on
 * from one iteration to the next, as in a continuous acquisition.
 */
#include "core/formula.h"
#include "core/math_channels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kSamples = 4096;
constexpr std::size_t kInputs = 3;
constexpr double kRate = 4800.0;

// The numbers returned are positions within one sample as makeInputs() lays it out, so the two
// must change together. Other names yield nullopt.
std::optional<std::uint64_t> resolveThree(std::string_view name, bool)
{
    if (name == "Force")
        return 0;
    if (name == "Offset")
        return 1;
    if (name == "Gain")
        return 2;
    return std::nullopt;
}

// Three interleaved inputs per sample, as the calculated channels hand them over.
std::vector<double> makeInputs()
{
    std::vector<double> values(kSamples * kInputs);
    for (std::size_t k = 0; k < kSamples; ++k) {
        const double phase = static_cast<double>(k) * 0.01;
        values[k * kInputs] = 100.0 * std::sin(phase);
        values[k * kInputs + 1] = 5.0 + std::cos(phase);
        values[k * kInputs + 2] = 2.0;
    }
    return values;
}

void evaluateFormula(benchmark::State& state, std::string_view text)
{
    mirast::Formula formula(text, kRate, resolveThree);
    const std::vector<double> inputs = makeInputs();
    // Time and the formula object outlive the iterations, so filters and averages keep their
    // state. Each pass adds 4096 / 4800, about 0.853 s, while the inputs start over from the first
    // sample.
    double t = 0.0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kSamples; ++k) {
            const std::span<const double> sample(inputs.data() + k * kInputs, kInputs);
            benchmark::DoNotOptimize(formula.evaluate(sample, t));
            t += 1.0 / kRate;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
    // The inverted rate gives seconds per sample: an iteration of 40.96 µs shows as 10 ns.
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FormulaTypicalMovingAverage(benchmark::State& state)
{
    evaluateFormula(state, "avg([Force] - [Offset], 100) * [Gain] + 1.5");
}

void BM_FormulaTypicalLowPass(benchmark::State& state)
{
    evaluateFormula(state, "lowpass([Force] * [Gain], 50) - [Offset]");
}

void BM_FormulaStateless(benchmark::State& state) { evaluateFormula(state, "([Force] - [Offset]) * [Gain]"); }

// Same inputs as the other variants but a far larger second argument than the 100 of the moving
// average, which shows whether cost grows with it.
void BM_FormulaWideRms(benchmark::State& state) { evaluateFormula(state, "rms([Force] - [Offset], 100000) * [Gain]"); }

// The whole calculated-channel path: alignment of three raw inputs, scaling
// and one formula evaluation per sample.
void BM_MathChannelsTypical(benchmark::State& state)
{
    constexpr std::size_t kBlock = 480;
    std::vector<mirast::ChannelDescriptor> channels;
    for (const char* id : {"a", "b", "c"}) {
        mirast::ChannelDescriptor channel;
        // The expression below refers to these names, so "[a]", "[b]" and "[c]" must stay in step
        // with them.
        channel.id = id;
        channel.name = id;
        channel.clockId = "clock";
        channel.scale.valid = true;
        channel.scale.factor = 1e-6;
        channels.push_back(channel);
    }
    mirast::MathChannelDefinition definition;
    definition.id = "math/typical";
    definition.name = "Typical";
    definition.expression = "avg([a] - [b], 100) * [c] + 1.5";
    mirast::MathChannels math(channels, {definition});
    const auto& all = math.channels();
    std::uint64_t start = 0;
    std::vector<mirast::SampleBlockPtr> blocks(3);
    for (auto _ : state) {
        // New blocks are made inside the timed loop, so their allocation and filling count towards
        // the result. The three share one start index, which then advances by 480, so successive
        // blocks join without a gap. Their codes are constant: 1000, 2000 and 3000.
        for (std::size_t j = 0; j < 3; ++j) {
            auto block = std::make_shared<mirast::SampleBlock>();
            block->channelId = channels[j].id;
            block->startIndex = start;
            block->samples = mirast::RawSamples(kBlock, static_cast<std::int32_t>(1000 * (j + 1)));
            blocks[j] = std::move(block);
        }
        start += kBlock;
        benchmark::DoNotOptimize(math.process(blocks, all));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_FormulaTypicalMovingAverage);
BENCHMARK(BM_FormulaTypicalLowPass);
BENCHMARK(BM_FormulaStateless);
BENCHMARK(BM_FormulaWideRms);
BENCHMARK(BM_MathChannelsTypical);
