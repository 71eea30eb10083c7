/*
 * Turns durations, times and value ranges into display text. Apart from sub-second and non-finite
 * durations, times are rounded to whole hundredths before a layout is chosen, so a rounding carry
 * reaches the minutes.
 */
#include "desktop/plots/waveform_format.h"

#include "desktop/foundation/i18n.h"

#include <cmath>

namespace mirast::desktop {

namespace {

QString twoDigits(long long value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Centiseconds as "mm:ss" below an hour, else "hh:mm:ss".
QString clockText(long long centis)
{
    // 359999 is 59:59.99 and prints "59:59", as hundredths are dropped; 360000 prints "01:00:00".
    if (centis <= 359999) return QStringLiteral("%1:%2").arg(twoDigits(centis / 6000), twoDigits((centis / 100) % 60));
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits(centis / 360000), twoDigits((centis / 6000) % 60), twoDigits((centis / 100) % 60));
}

} // namespace

QString formatDisplayDuration(double seconds)
{
    // Negative input becomes 0, but NaN passes through std::max and is caught by the isfinite test
    // below.
    const double b = std::max(seconds, 0.0);
    // Four significant digits keep short spans visible: 0.00025 would otherwise round to 0.00.
    if (seconds > 0 && seconds < 1) return uiText("%1 秒").arg(QString::number(b, 'g', 4));
    if (!std::isfinite(b)) return uiText("%1 秒").arg(QString::number(b));
    const auto centis = static_cast<long long>(std::llround(100 * b));
    // 59.996 rounds to 6000 and so prints "01:00", not "60.00".
    if (centis <= 5999) return uiText("%1 秒").arg(QString::number(centis / 100.0, 'f', 2));
    return clockText(centis);
}

QString formatAcquiredTime(double seconds)
{
    // NaN and infinity count as 0 because llround has no defined result for them.
    long long centis = std::isfinite(seconds) ? std::llround(100 * seconds) : 0;
    if (centis < 0) centis = 0;
    if (centis <= 5999) return uiText(" · 已采集 %1 秒").arg(QString::number(centis / 100.0, 'f', 2));
    return uiText(" · 已采集 %1").arg(clockText(centis));
}

QString formatMinuteSeconds(double seconds)
{
    if (!std::isfinite(seconds)) return QString::number(seconds);
    const auto centis = static_cast<long long>(std::llround(std::abs(seconds) * 100));
    // -75.5 gives 7550, hence "01:15.50" with the sign added last. Minutes may exceed two digits,
    // as there is no hour field.
    const QString text = QStringLiteral("%1:%2").arg(twoDigits(centis / 6000),
                                                      QStringLiteral("%1").arg((centis % 6000) / 100.0, 5, 'f', 2, QLatin1Char('0')));
    return seconds < 0 ? QStringLiteral("-") + text : text;
}

QStringList valueAxisLabels(double yMin, double yMax)
{
    QStringList labels;
    for (int i = 0; i <= 4; ++i) {
        QString text = QString::number(yMax - (yMax - yMin) * i * 0.25, 'f', 3);
        // A tiny negative value rounds to "-0.000"; drop the sign so the zero line reads normally.
        if (text == QLatin1String("-0.000")) text = QStringLiteral("0.000");
        labels << text;
    }
    return labels;
}

} // namespace mirast::desktop
