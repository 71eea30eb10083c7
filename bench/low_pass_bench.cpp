/*
 * Times the low-pass filter by running one precomputed signal through a single filter instance in
 * every iteration.
 */
#include "core/low_pass_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<double> testSignal(std::size_t n)
{
    std::vector<double> x(n);
    // At 4800 S/s the sines lie near 7.6 Hz and 2215 Hz, the second just below the 2400 Hz Nyquist
    // limit.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.01 * static_cast<double>(i)) + 0.1 * std::sin(2.9 * static_cast<double>(i));
    return x;
}

// One second of a 4800 S/s channel per iteration; "per_sample" is the
// filter's cost on the acquisition thread.
void lowPassPerSample(benchmark::State& state)
{
    const std::vector<double> input = testSignal(4800);
    // Built before the timed loop, so the design cost stays out of the figures.
    mirast::LowPass filter = mirast::LowPass::design(static_cast<double>(state.range(0)), 4800.0);
    for (auto _ : state) {
        double sum = 0.0;
        for (double x : input)
            sum += filter.process(x);
        // Keeps the sum observable, or the compiler could drop the filtering.
        benchmark::DoNotOptimize(sum);
    }
    const auto samples = static_cast<double>(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    // Inverting the rate gives seconds per sample: 48,000 samples in 0.48 ms show as 10 ns.
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(lowPassPerSample)->Arg(600)->Arg(1200);

} // namespace
