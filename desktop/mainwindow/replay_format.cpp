/*
 * Turns byte counts, record times and a cursor time into what the replay page shows. The label
 * takes its clock times from replayClockTime() and its length from durationText(); the sample
 * lookup needs points sorted by time.
 */
#include "desktop/mainwindow/replay_format.h"

#include "desktop/foundation/i18n.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

QString twoDigits(long long value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString durationText(double seconds)
{
    // A negative span counts as zero. 75.9 s gives "01:15", since whole seconds are floored, and
    // 3725 s gives "01:02:05".
    const double d = std::max(seconds, 0.0);
    if (d < 60)
        return uiText("%1 秒").arg(QString::number(d, 'f', 2));
    const auto s = static_cast<long long>(std::floor(d));
    if (d < 3600)
        return QStringLiteral("%1:%2").arg(twoDigits(s / 60), twoDigits(s % 60));
    return QStringLiteral("%1:%2:%3").arg(twoDigits(s / 3600), twoDigits((s % 3600) / 60), twoDigits(s % 60));
}

} // namespace

QString formatByteSize(std::uint64_t bytes)
{
    const auto n = static_cast<double>(bytes);
    // The floor of 0.1 keeps a tiny or empty file from reading "0.0 KB"; 1536 bytes give "1.5 KB".
    if (n < kMiB)
        return QStringLiteral("%1 KB").arg(QString::number(std::max(n / 1024.0, 0.1), 'f', 1));
    if (n < kGiB)
        return QStringLiteral("%1 MB").arg(QString::number(n / kMiB, 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(n / kGiB, 'f', 2));
}

QDateTime replayClockTime(const QDateTime& start, double origin, double t)
{
    return start.toLocalTime().addMSecs(static_cast<qint64>(std::llround((t - origin) * 1000.0)));
}

void formatReplayTimestampLabel(QLabel* label, const QDateTime& start, double origin, double first, double last,
                                bool show)
{
    if (!label)
        return;
    if (!show || !start.isValid()) {
        label->clear();
        label->hide();
        return;
    }
    const QDateTime t1 = replayClockTime(start, origin, first);
    const QDateTime t2 = replayClockTime(start, origin, last);
    const QString a = t1.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The end repeats the date only when the span crosses midnight.
    const QString b = t2.toString(t1.date() == t2.date() ? QStringLiteral("HH:mm:ss.zzz")
                                                         : QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    label->setText(uiText("采集时间：%1 ~ %2 · 时长 %3").arg(a, b, durationText(last - first)));
    label->show();
}

const PlotPoint* replaySampleAt(std::span<const PlotPoint> points, double t)
{
    // With t inside the series, lower_bound cannot return end(), so s may be dereferenced.
    if (points.empty() || !std::isfinite(t) || t < points.front().t || t > points.back().t)
        return nullptr;
    auto s = std::lower_bound(points.begin(), points.end(), t, [](const PlotPoint& p, double v) { return p.t < v; });
    if (s != points.begin() && s->t != t) {
        // The gap flag on a point bars the stretch before it. Without one, points at 1 s and 2 s
        // give the first for 1.4 and the second for 1.5.
        if (s->gap)
            return nullptr;
        const auto previous = std::prev(s);
        if (s->t - t > t - previous->t)
            s = previous;
    }
    return &*s;
}

} // namespace mirast::desktop
