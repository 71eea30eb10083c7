/*
 * Draws the workspace tab icons as vector strokes in a 20 x 20 grid, so they stay sharp at any
 * size. paint maps the grid onto the target rectangle, picks the pen colour for mode, state and
 * theme, and lets drawShape choose the figure; pixmap runs the same paint on a transparent image.
 */
#include "desktop/foundation/workspace_icon_engine.h"

#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mirast::desktop {

namespace {

QColor workspaceIconColour(QIcon::Mode mode, QIcon::State state)
{
    // The theme is read on each paint, so a repaint after a theme switch takes the new colours.
    const bool dark = isDarkTheme();
    if (mode == QIcon::Disabled) return dark ? QColor("#5c6473") : QColor("#9da5af");
    if (mode == QIcon::Normal && state == QIcon::Off) return dark ? QColor("#a1a9b8") : QColor("#52627b");
    // Reached by a switched-on, active or selected icon; disabled was decided before, so it wins
    // over switched on.
    return dark ? QColor("#fbbf24") : QColor("#2f61e8");
}

void drawSliders(QPainter& p)
{
    // The brush is empty, so the lines stop where the knobs stand: the first row breaks from 4 to
    // 8, exactly the width of its circle.
    p.drawLine(QPointF(2, 4), QPointF(4, 4));
    p.drawLine(QPointF(8, 4), QPointF(18, 4));
    p.drawLine(QPointF(2, 10), QPointF(12, 10));
    p.drawLine(QPointF(16, 10), QPointF(18, 10));
    p.drawLine(QPointF(2, 16), QPointF(7, 16));
    p.drawLine(QPointF(11, 16), QPointF(18, 16));
    p.drawEllipse(QRectF(4, 2, 4, 4));
    p.drawEllipse(QRectF(12, 8, 4, 4));
    p.drawEllipse(QRectF(7, 14, 4, 4));
}

void drawShape(QPainter& p, int kind)
{
    switch (kind) {
    case 0:
        drawSliders(p);
        break;
    case 1:
        p.drawEllipse(QRectF(3, 3, 14, 14));
        p.drawEllipse(QRectF(7, 7, 6, 6));
        break;
    case 2: {
        const QPointF wave[] = {{2, 10}, {5, 10}, {7.5, 4}, {10.5, 16}, {13.5, 7}, {16, 10}, {18, 10}};
        p.drawPolyline(wave, 7);
        break;
    }
    default: {
        const QPointF play[] = {{6, 3}, {17, 10}, {6, 17}};
        p.drawPolygon(play, 3);
        break;
    }
    }
}

} // namespace

void WorkspaceIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.topLeft());
    // The pen scales too: on a 40 px icon the 1.7 stroke becomes 3.4 px wide.
    painter->scale(rect.width() / 20.0, rect.height() / 20.0);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(workspaceIconColour(mode, state), 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    drawShape(*painter, kind_);
    painter->restore();
}

QPixmap WorkspaceIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined content, which would show behind the strokes.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
}

QIconEngine* WorkspaceIconEngine::clone() const { return new WorkspaceIconEngine(kind_); }

} // namespace mirast::desktop
