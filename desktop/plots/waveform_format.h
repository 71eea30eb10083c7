#pragma once

#include <QString>
#include <QStringList>

namespace mirast::desktop {

// "0.25 秒", "59.99 秒", "01:01", "01:02:05".
QString formatDisplayDuration(double seconds);
// " · 已采集 12.50 秒" or " · 已采集 01:05".
QString formatAcquiredTime(double seconds);
// Minutes and seconds of a time label: 65.25 reads "01:05.25", -7.5 "-00:07.50".
QString formatMinuteSeconds(double seconds);
// The five value labels from the top of the range to its bottom.
QStringList valueAxisLabels(double yMin, double yMax);

} // namespace mirast::desktop
