#pragma once

#include "core/simulator.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace mirast::testing {

// Steady time under the test's control, safe to read from a worker thread.
// It moves by advance() and, when given a step, by that step on every
// reading (for example one publication interval per worker cycle); without
// a step it stands still unless the test or the simulator moves it.
class FakeSteadyClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit FakeSteadyClock(std::chrono::nanoseconds step = {}) : step_(step.count()) {}

    TimePoint now() { return TimePoint(std::chrono::nanoseconds(ns_.fetch_add(step_.load()))); }
    void advance(std::chrono::nanoseconds by) { ns_.fetch_add(by.count()); }
    void setStep(std::chrono::nanoseconds step) { step_.store(step.count()); }
    std::function<TimePoint()> function()
    {
        return [this] { return now(); };
    }

    // The simulator on this clock: a sleep moves the clock on at once and
    // only yields the thread, so the simulator never waits.
    Simulator::Timing simulatorTiming()
    {
        return {function(), [this](Simulator::Clock::duration d) {
                    advance(d);
                    std::this_thread::yield();
                }};
    }

private:
    std::atomic<std::int64_t> ns_{1'000'000'000};
    std::atomic<std::int64_t> step_;
};

} // namespace mirast::testing
