/*
 * Draws a padlock, red when the button is checked and grey otherwise, and sets it as the button's
 * icon.
 */
#include "desktop/mainwindow/layout_lock_icon.h"

#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace mirast::desktop {

void refreshLayoutLockIcon(QToolButton* button)
{
    if (!button)
        return;
    const bool locked = button->isChecked();
    const bool dark = isDarkTheme();
    const QColor stroke(locked ? (dark ? "#f87171" : "#c93b3b") : (dark ? "#a1a9b8" : "#526783"));
    const QColor fill(locked ? (dark ? "#471e24" : "#fde8eb") : (dark ? "#21252e" : "#f2f5fa"));
    // 36 device pixels at ratio 2 give 18 logical units; the coordinates below use the latter.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke, 1.55, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(3.6, 8.2, 10.8, 7.6), 2, 2);
    painter.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. Locked, it
    // is centred over the body at x 9; unlocked, it moves 3 units right.
    painter.drawArc(QRectF(locked ? 6 : 9, 2.6, 6, 10.6), 0, 180 * 16);
    painter.drawLine(QPointF(9, 11.1), QPointF(9, 13.3));
    painter.end();
    button->setIcon(QIcon(pixmap));
}

} // namespace mirast::desktop
