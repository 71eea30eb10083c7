#pragma once

#include <chrono>
#include <functional>

namespace mirast::tqx500 {

// The time a device source runs on. Answer time-outs, the sample watchdog,
// settling pauses and the host side of the time anchors all read it, so a
// test can move time on instead of waiting it out.
struct SourceClock {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::function<TimePoint()> now;
    std::function<void(std::chrono::milliseconds)> sleep;

    // The steady clock and a real sleep.
    static SourceClock steady();
};

} // namespace mirast::tqx500
