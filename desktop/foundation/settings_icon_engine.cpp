/*
 * Draws the settings icon as a vector outline at the size and in the mode asked for. Both ways in
 * end in paint: pixmap prepares a transparent canvas and paints onto it. The colour is looked up
 * from the current theme on each paint, so the engine holds no state.
 */
#include "desktop/foundation/settings_icon_engine.h"

#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mirast::desktop {

namespace {

QColor settingsIconColour(QIcon::Mode mode)
{
    const bool dark = isDarkTheme();
    if (mode == QIcon::Disabled) return dark ? QColor("#5c6473") : QColor("#9ba9bc");
    if (mode == QIcon::Active || mode == QIcon::Selected) return dark ? QColor("#fbbf24") : QColor("#2f61e8");
    return dark ? QColor("#a1a9b8") : QColor("#526783");
}

QPainterPath wrench()
{
    QPainterPath path;
    path.moveTo(14.7, 6.3);
    path.cubicTo(14.3, 6.7, 14.3, 7.3, 14.7, 7.7);
    path.lineTo(16.3, 9.3);
    path.cubicTo(16.7, 9.7, 17.3, 9.7, 17.7, 9.3);
    path.lineTo(21.2, 5.8);
    path.cubicTo(22.7, 10.5, 18.1, 14.8, 13.8, 12.7);
    path.lineTo(6.8, 19.7);
    path.cubicTo(5.8, 20.7, 4.2, 20.7, 3.2, 19.7);
    path.cubicTo(2.2, 18.7, 2.2, 17.1, 3.2, 16.1);
    path.lineTo(10.2, 9.1);
    path.cubicTo(8.1, 4.8, 12.4, 0.2, 17.1, 1.7);
    path.lineTo(14.7, 4.1);
    path.lineTo(14.7, 6.3);
    path.closeSubpath();
    return path;
}

} // namespace

void SettingsIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State)
{
    // Built once, on the first paint, and shared by all engines, since the path never changes.
    static const QPainterPath outline = wrench();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.topLeft());
    // The outline lives in a 24 by 24 grid. A rect 48 pixels wide and high doubles it, pen
    // included: 1.7 becomes 3.4.
    painter->scale(rect.width() / 24.0, rect.height() / 24.0);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(settingsIconColour(mode), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(outline);
    painter->restore();
}

QPixmap SettingsIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

// The caller owns the new engine.
QIconEngine* SettingsIconEngine::clone() const { return new SettingsIconEngine; }

} // namespace mirast::desktop
