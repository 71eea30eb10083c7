/*
 * Turns numbers into the texts and colours shown on the numeric cards, as free functions that keep
 * no state between calls. Values that cannot be shown are caught before any integer conversion and
 * come back as a dash or an empty optional.
 */
#include "desktop/panels/numeric_reading_format.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace mirast::desktop {

namespace {

// Below 2^63 by a margin that rounding to the nearest double cannot cross.
constexpr double kMaxMilliseconds = 9.0e18;

// Pads but never cuts: 7 gives "07", 123 stays "123", so hours may grow past two digits.
QString twoDigits(std::int64_t value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QString acquisitionTimeText(double seconds)
{
    const double scaled = seconds * 1000.0;
    if (!std::isfinite(scaled) || std::abs(scaled) >= kMaxMilliseconds) return QStringLiteral("—");
    // The sign is the card's own label; the digits show the magnitude.
    const std::int64_t ms = std::llabs(std::llround(scaled));
    // For 90061.5 s, ms is 90061500 and the text "25:01:01.500".
    return QStringLiteral("%1:%2:%3.%4")
        .arg(twoDigits(ms / 3600000), twoDigits((ms / 60000) % 60), twoDigits((ms / 1000) % 60),
             QString::number(ms % 1000).rightJustified(3, QLatin1Char('0')));
}

std::optional<QString> rawCodeText(double value, bool binary)
{
    // The range check must precede the cast, which is undefined for a double outside the 32-bit
    // range.
    if (!std::isfinite(value) || value != std::floor(value) || value < -2147483648.0 || value > 2147483647.0)
        return std::nullopt;
    // Going through the signed type keeps the two's complement bits: -1 becomes FFFFFFFF.
    const auto pattern = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    if (!binary) return QString::number(pattern, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    const QString digits = QString::number(pattern, 2).rightJustified(32, QLatin1Char('0'));
    return digits.left(16) + QLatin1Char('\n') + digits.mid(16);
}

QString intervalSecondsText(int intervalMs)
{
    return QString::number(intervalMs / 1000.0, 'g', 10);
}

QString colorText(const QColor& color)
{
    return color.name(QColor::HexRgb).toLower();
}

QColor paletteColor(std::size_t index)
{
    static const std::array<const char*, 8> palette{"#3876ce", "#33846d", "#c8102e", "#8a4cb5",
                                                    "#bf770e", "#16858a", "#ba4884", "#576274"};
    // Positions past the palette wrap round, so index 8 gets the colour of index 0.
    return QColor(QLatin1String(palette[index % palette.size()]));
}

} // namespace mirast::desktop
