#pragma once

#include <cstdint>
#include <optional>

namespace mirast::tqx500 {

// Counts the sample frames lost between two 16-bit sequence numbers.
class SequenceTracker {
public:
    // Frames missing before `seq`; 0 for the first frame. A repeated or
    // backward number throws and leaves the tracker as it was.
    std::uint32_t observe(std::uint16_t seq);
    // What observe(seq) would return, without observing it; none for a
    // repeated or backward number.
    std::optional<std::uint32_t> gapBefore(std::uint16_t seq) const;
    void reset()
    {
        seen_ = false;
        last_ = 0;
    }

private:
    std::uint16_t last_ = 0;
    bool seen_ = false;
};

} // namespace mirast::tqx500
