#pragma once

#include "core/channel_descriptor.h"
#include "desktop/controller/loading_calibration_readback.h"
#include "desktop/panels/raw_capture.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What the multipoint tab hands to the controller when it saves a
// calibration, and what it shows of one read back.
namespace mirast::desktop {

// 0 for IEPE and voltage; a bridge: 3 both directions, 2 compression, 1 tension.
std::uint8_t directionMode(const ChannelDescriptor& channel, bool bothDirections);

// One point per row: the captured mean (the AC RMS on IEPE) against the
// row's target text. A target that is no finite number gives `error`.
struct DraftPoints {
    std::vector<CalibrationPoint> points;
    QString error;
};
DraftPoints draftPoints(const QStringList& targets, const std::vector<std::optional<RawCapture>>& captures,
                        const ChannelDescriptor& channel);

// The point table of a recalled calibration.
struct RecalledTable {
    // Empty for IEPE and voltage channels, whose headers follow the capture
    // headers of the recalled unit.
    QStringList headers;
    std::vector<QStringList> rows; // five cells each
    QString status;
};
RecalledTable recalledTable(const LoadingCalibrationReadback& readback, const ChannelDescriptor& channel);

// The status line after the draft is cancelled; `channel` may be null.
QString cancelledText(const ChannelDescriptor* channel);
// The status line after a bridge calibration was saved.
QString bridgeSavedText(bool applied);

} // namespace mirast::desktop
