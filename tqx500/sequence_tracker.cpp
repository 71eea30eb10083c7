#include "tqx500/sequence_tracker.h"

#include <stdexcept>

namespace mirast::tqx500 {

std::uint32_t SequenceTracker::observe(std::uint16_t seq)
{
    std::uint32_t lost = 0;
    if (seen_) {
        const std::uint16_t step = static_cast<std::uint16_t>(seq - last_);
        // A jump of more than half the counter is more likely a step back.
        if (step == 0 || step > 0x8000)
            throw std::runtime_error("Duplicate or reversed sample frame sequence");
        lost = step - 1u;
    }
    last_ = seq;
    seen_ = true;
    return lost;
}

} // namespace mirast::tqx500
