/*
 * Decides whether a multipoint draft has all the captures it needs, and empties the draft in one
 * step.
 */
#include "desktop/panels/calibration_draft.h"

#include <algorithm>

namespace mirast::desktop {

bool CalibrationDraft::complete(const ChannelDescriptor* channel, bool useNaturalZero) const
{
    if (captures.empty() ||
        std::any_of(captures.begin(), captures.end(), [](const auto& slot) { return !slot.has_value(); }))
        return false;
    // A null channel falls through and is held to the natural-zero rule, as a bridge is.
    if (channel && channel->input != InputKind::bridge)
        return true;
    return !useNaturalZero || naturalZero.has_value();
}

void CalibrationDraft::clear()
{
    captureTarget = kNothing;
    captures.clear();
    tableInputSettings.reset();
    naturalZero.reset();
    parametersSaved = false;
    calibrationDirty = false;
}

} // namespace mirast::desktop
