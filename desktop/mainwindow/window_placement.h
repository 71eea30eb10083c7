#pragma once

#include <QList>
#include <QRect>

namespace mirast::desktop {

// A saved window or floating panel may come from a screen that is gone.
// Returns the rectangle unchanged while its title strip can still be grabbed
// on one of the screens; otherwise moves it onto the screen it overlaps most
// (the first screen when it overlaps none), shrunk to fit where possible.
QRect keepOnScreen(const QRect& frame, const QList<QRect>& screens);

// Where a window of no stored layout first opens: at `preferred`, or as much
// of it as the screen's available area holds (a laptop's screen is smaller),
// but never below `minimum`; centred on that area. Without a known area it
// keeps `preferred` where it is.
QRect firstWindowRect(const QSize& preferred, const QSize& minimum, const QRect& available);

} // namespace mirast::desktop
