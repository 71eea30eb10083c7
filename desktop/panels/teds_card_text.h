#pragma once

#include "core/channel_descriptor.h"
#include "core/device_records.h"

#include <QString>

#include <optional>

// Texts of the calibration panel's TEDS card, kept apart from its widgets so
// that every line can be checked on its own.
namespace mirast::desktop {

// The reason shown for a TEDS error code; unknown codes (0 included) give
// "状态码 %1".
QString tedsErrorReason(std::uint8_t code);

// What the info label shows for a readout: the lines of a valid readout, or
// "未读到有效 TEDS：%1。" for one that is absent or carries an error code.
// `channel` is the selected channel, null when none.
QString tedsInfoText(const TedsReadout& readout, const ChannelDescriptor* channel);

// The banner text while the TEDS template drives the channel's scaling;
// empty when the banner is to be hidden.
std::optional<QString> tedsBannerText(const TedsReadout& readout, const ChannelDescriptor* channel,
                                      bool nameplateDraftPending);

// "原始数据：…" over at most 128 bytes; empty without raw bytes.
QString tedsRawText(const TedsReadout& readout);

} // namespace mirast::desktop
