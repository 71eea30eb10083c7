/*
 * Decides where windows go, working only on the rectangles passed in. A saved rectangle stays if a
 * single screen shows enough of its title strip and is otherwise shrunk and centred on one; a new
 * window is sized and centred. No state is kept between calls.
 */
#include "desktop/mainwindow/window_placement.h"

#include <algorithm>

namespace mirast::desktop {
namespace {

constexpr int kTitleStrip = 40;
constexpr int kGrabWidth = 100;

bool titleReachable(const QRect& frame, const QRect& screen)
{
    const QRect strip(frame.left(), frame.top(), frame.width(), std::min(kTitleStrip, frame.height()));
    const QRect shown = strip.intersected(screen);
    // On a screen 1920 wide, a frame 800 wide at x 1800 shows 120 pixels and passes; at 1850 only
    // 70 remain.
    return shown.width() >= std::min(kGrabWidth, frame.width()) && shown.height() >= strip.height();
}

qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect shared = a.intersected(b);
    return shared.isValid() ? qint64(shared.width()) * shared.height() : 0;
}

} // namespace

QRect keepOnScreen(const QRect& frame, const QList<QRect>& screens)
{
    if (screens.isEmpty() || !frame.isValid())
        return frame;
    for (const QRect& screen : screens) {
        if (titleReachable(frame, screen))
            return frame;
    }
    QRect target = screens.front();
    qint64 best = 0;
    for (const QRect& screen : screens) {
        // Strictly greater, so a tie keeps the earlier screen.
        if (overlap(frame, screen) > best) {
            best = overlap(frame, screen);
            target = screen;
        }
    }
    const QSize size = frame.size().boundedTo(target.size());
    QRect placed(QPoint(), size);
    placed.moveCenter(target.center());
    return placed;
}

QRect firstWindowRect(const QSize& preferred, const QSize& minimum, const QRect& available)
{
    if (!available.isValid())
        return QRect(QPoint(), preferred);
    // The minimum is applied last and wins: preferred height 1000, available 728, minimum 768
    // gives 768.
    QRect placed(QPoint(), preferred.boundedTo(available.size()).expandedTo(minimum));
    placed.moveCenter(available.center());
    // Larger than the area even at its minimum: its title stays on the screen.
    placed.moveTop(std::max(placed.top(), available.top()));
    placed.moveLeft(std::max(placed.left(), available.left()));
    return placed;
}

} // namespace mirast::desktop
