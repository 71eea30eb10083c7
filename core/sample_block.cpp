/*
 * Reads samples and their times from a block that holds either integers or doubles, giving callers
 * a double in both cases. Times come from the block's own period if it has one, otherwise from the
 * rate.
 */
#include "core/sample_block.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast {

std::uint64_t SampleBlock::size() const
{
    return std::visit([](const auto& v) { return static_cast<std::uint64_t>(v.size()); }, samples);
}

double SampleBlock::rawAt(std::uint64_t index) const
{
    if (index >= size())
        throw std::out_of_range("Sample index out of range");
    return std::visit([index](const auto& v) { return static_cast<double>(v[index]); }, samples);
}

double SampleBlock::secondsAt(std::uint64_t index) const
{
    // Subtracting from the maximum avoids the wrap that startIndex + index could suffer inside the
    // test itself.
    const bool overflows = index > std::numeric_limits<std::uint64_t>::max() - startIndex;
    double seconds = 0.0;
    if (samplePeriod) {
        if (!timeAnchor)
            throw std::runtime_error("Sample period requires time anchor");
        if (overflows)
            throw std::runtime_error("Sample index overflow");
        const double period = *samplePeriod;
        if (!std::isfinite(period) || period <= 0.0)
            throw std::runtime_error("Invalid sample period");
        seconds = period * static_cast<double>(index) + *timeAnchor;
    } else {
        if (overflows)
            throw std::runtime_error("Sample index overflow");
        // An anchor is the time of the block's first sample, so startIndex counts only without
        // one: startIndex 9600 and index 4800 at 4800/1 give 3 s.
        seconds = timeAnchor ? static_cast<double>(index) / rate.hertz() + *timeAnchor
                             : static_cast<double>(startIndex + index) / rate.hertz();
    }
    if (!std::isfinite(seconds) || seconds < 0.0)
        throw std::runtime_error("Invalid sample timestamp");
    return seconds;
}

} // namespace mirast
