#include "tqx500/sequence_tracker.h"

#include <stdexcept>

namespace mirast::tqx500 {

std::optional<std::uint32_t> SequenceTracker::gapBefore(std::uint16_t seq) const
{
    if (!seen_)
        return 0;
    const std::uint16_t step = static_cast<std::uint16_t>(seq - last_);
    // A jump of more than half the counter is more likely a step back.
    if (step == 0 || step > 0x8000)
        return std::nullopt;
    return step - 1u;
}

std::uint32_t SequenceTracker::observe(std::uint16_t seq)
{
    const std::optional<std::uint32_t> lost = gapBefore(seq);
    if (!lost)
        throw std::runtime_error("Duplicate or reversed sample frame sequence");
    last_ = seq;
    seen_ = true;
    return *lost;
}

} // namespace mirast::tqx500
