#pragma once

#include "core/channel_descriptor.h"
#include "desktop/panels/raw_capture.h"

#include <optional>
#include <vector>

namespace mirast::desktop {

// The multipoint calibration the user is taking: which point is being
// captured, the accepted capture of every row, the natural zero and the
// draft flags. Widgets show it; this value decides.
struct CalibrationDraft {
    static constexpr int kNothing = -1;
    static constexpr int kNaturalZero = -2;

    int captureTarget = kNothing; // a row, kNaturalZero or kNothing
    bool calibrationDirty = false;
    std::vector<std::optional<RawCapture>> captures; // one slot per table row
    std::optional<double> naturalZero;
    bool parametersSaved = false;
    std::optional<InputSettings> tableInputSettings; // as the table was generated

    bool capturing() const { return captureTarget != kNothing; }
    bool slotsExist() const { return !captures.empty(); }
    // Every row captured, and the natural zero too where a bridge
    // calibration asks for it. `channel` is the selected one, or null.
    bool complete(const ChannelDescriptor* channel, bool useNaturalZero) const;
    // Forgets the table's captures and flags (cancel).
    void clear();
};

} // namespace mirast::desktop
