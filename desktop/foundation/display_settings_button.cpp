/*
 * Paints a small gear button entirely by itself, without the base class painting. The constructor
 * fixes size and texts, and paintEvent fills an outline that is built once and shared by all
 * instances.
 */
#include "desktop/foundation/display_settings_button.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace mirast::desktop {

namespace {

QPainterPath gear()
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (int i = 0; i < 64; ++i) {
        const double angle = i * 2.0 * M_PI / 64.0;
        // Bit 4 flips every four points: 0 to 3 lie at radius 8, 4 to 7 at 6.2, which makes eight
        // teeth from 64 points.
        const double radius = (i & 4) == 0 ? 8.0 : 6.2;
        const QPointF point(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    // Under the odd-even rule this circle becomes a hole in the gear.
    path.addEllipse(QPointF(0, 0), 3, 3);
    return path;
}

} // namespace

DisplaySettingsButton::DisplaySettingsButton(QWidget* parent) : QPushButton(parent)
{
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    setToolTip(uiText("编辑显示"));
    setAccessibleName(uiText("编辑显示"));
    setStyleSheet(QStringLiteral("border:0;padding:0;background:transparent;"));
}

void DisplaySettingsButton::paintEvent(QPaintEvent*)
{
    static const QPainterPath outline = gear();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(underMouse() || hasFocus() ? 0.9 : 0.5);
    // The outline is built around the origin, so the origin moves to the button's middle.
    painter.translate(QRectF(rect()).center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDarkTheme() ? QColor("#a1a9b8") : QColor("#596675"));
    painter.drawPath(outline);
}

} // namespace mirast::desktop
