#pragma once

#include <QColor>
#include <QString>

#include <optional>

// Texts of the numeric cards' readings, kept apart from the widgets.
namespace mirast::desktop {

// "hh:mm:ss.zzz" of a time in seconds, hours not wrapped at a day; the sign is
// shown apart. "—" for a time whose milliseconds no 64-bit integer holds.
QString acquisitionTimeText(double seconds);

// The 32-bit pattern of a raw code in base 16 (8 digits) or base 2 (two lines
// of 16 digits); empty when the value is no whole 32-bit signed number.
std::optional<QString> rawCodeText(double value, bool binary);

// An interval in milliseconds as seconds in the shortest general notation.
QString intervalSecondsText(int intervalMs);

// "#rrggbb" in lower case.
QString colorText(const QColor& color);

// The curve palette entry of a channel position.
QColor paletteColor(std::size_t index);

} // namespace mirast::desktop
