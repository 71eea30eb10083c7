#include "engine/trigger_condition.h"

#include <cmath>

namespace mirast {

// Plain IEEE comparisons throughout: anything involving NaN is false and
// "equal" is exact (0 equals -0), as the user set the thresholds.
bool TriggerCondition::matches(double x) const
{
    switch (type) {
    case kEqual:
        return x == threshold;
    case kGreater:
        return x > threshold;
    case kLess:
        return x < threshold;
    case kBetween:
        return threshold <= x && x <= upperThreshold;
    case kOutside:
        return x < threshold || x > upperThreshold;
    default:
        return false;
    }
}

bool TriggerCondition::matchesSample(double x, std::optional<double> previous) const
{
    if (type == kRisingEdge)
        return previous && *previous <= threshold && x > threshold;
    if (type == kFallingEdge)
        return previous && *previous >= threshold && x < threshold;
    return matches(x);
}

bool TriggerCondition::valid() const
{
    if (!std::isfinite(threshold))
        return false;
    if (!usesRange())
        return true;
    return std::isfinite(upperThreshold) && upperThreshold >= threshold;
}

} // namespace mirast
