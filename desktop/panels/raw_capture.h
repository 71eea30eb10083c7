#pragma once

#include "engine/engine_snapshot.h"

#include <cstdint>
#include <string>

namespace mirast::desktop {

// The calibration capture record of one engine snapshot, as the panel keeps
// it per captured point.
struct RawCapture {
    bool active = false;
    bool done = false;
    std::uint64_t count = 0;
    std::uint64_t target = 0;
    double mean = 0.0;
    double deviation = 0.0; // the AC RMS of an IEPE capture
    std::uint32_t flags = 0;
    std::string error;

    static constexpr std::uint32_t kAlarm = 1;
    static constexpr std::uint32_t kDroppedFrames = 2;

    // The record carried by a snapshot.
    static RawCapture of(const EngineSnapshot& snapshot);
    // The capture has ended, well or not.
    bool finished() const { return !active && (done || !error.empty()); }
};

} // namespace mirast::desktop
