#pragma once

#include "core/channel_types.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <span>

class QLabel;

namespace mirast::desktop {

// "0.1 KB" up to "1.00 GB": the sizes of the load bar.
QString formatByteSize(std::uint64_t bytes);

// The recording's clock time at record time `t`, counted from `origin`.
QDateTime replayClockTime(const QDateTime& start, double origin, double t);

// Fills the replay page's "采集时间" label, or hides it when there is nothing to show.
void formatReplayTimestampLabel(QLabel* label, const QDateTime& start, double origin, double first, double last,
                                bool show);

// The recorded point nearest to t on a time-ordered series; null outside the
// series or across a gap. On equal distance the later point wins.
const PlotPoint* replaySampleAt(std::span<const PlotPoint> points, double t);

} // namespace mirast::desktop
