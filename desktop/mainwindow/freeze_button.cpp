/*
 * Draws the snowflake icon and keeps the freeze toggle in step with the frozen state, the theme
 * and the text language. refreshFreezeButton stores a key of these three in a property of the
 * button and skips the costly part while the key is unchanged.
 */
#include "desktop/mainwindow/freeze_button.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace mirast::desktop {
namespace {

QPixmap snowflake(const QColor& colour)
{
    // 28 device pixels at ratio 2 make a 14 by 14 logical canvas, so (7, 7) is its centre. Three
    // strokes through it, turned by 60 degrees each, give six arms.
    QPixmap pixmap(28, 28);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.35, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.translate(7, 7);
    for (int arm = 0; arm < 3; ++arm) {
        painter.drawLine(QPointF(0, -5.4), QPointF(0, 5.4));
        painter.drawLine(QPointF(-1.5, -3.7), QPointF(0, -2.5));
        painter.drawLine(QPointF(1.5, -3.7), QPointF(0, -2.5));
        painter.drawLine(QPointF(-1.5, 3.7), QPointF(0, 2.5));
        painter.drawLine(QPointF(1.5, 3.7), QPointF(0, 2.5));
        painter.rotate(60);
    }
    return pixmap;
}

QString freezeText(bool frozen) { return frozen ? uiText("恢复显示") : uiText("冻结显示"); }

} // namespace

QIcon freezeIndicatorIcon(bool frozen, bool dark)
{
    const QColor normal(dark ? (frozen ? "#38bdf8" : "#a1a9b8") : (frozen ? "#0284c7" : "#526783"));
    const QColor disabled(dark ? "#5c6473" : "#9da5af");
    const QPixmap normalGlyph = snowflake(normal);
    const QPixmap disabledGlyph = snowflake(disabled);
    QIcon icon;
    // The button is checkable, so both icon states get the same glyphs; the colour already tells
    // frozen from live.
    for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
        icon.addPixmap(normalGlyph, QIcon::Normal, state);
        icon.addPixmap(disabledGlyph, QIcon::Disabled, state);
    }
    return icon;
}

void refreshFreezeButton(QPushButton* button, bool frozen)
{
    if (!button)
        return;
    // Runs before the early return because a click may have toggled the button by itself while the
    // stored look stayed the same.
    button->setChecked(frozen);
    // The live refresh calls this on every tick; rebuild only on a change.
    const QString look = QStringLiteral("%1/%2/%3").arg(frozen).arg(isDarkTheme()).arg(freezeText(frozen));
    if (button->property("freezeLook").toString() == look)
        return;
    button->setProperty("freezeLook", look);
    button->setIcon(freezeIndicatorIcon(frozen, isDarkTheme()));
    int widest = 0;
    // Each text is set briefly to measure it, after the icon, whose width counts in the size hint.
    // The right text must be set again afterwards.
    for (const bool state : {true, false}) {
        button->setText(freezeText(state));
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setMinimumWidth(widest);
    button->setText(freezeText(frozen));
    button->setToolTip(frozen ? uiText("当前画面已冻结（后台采集与记录仍在继续），点击恢复实时刷新")
                              : uiText("冻结当前波形和数值画面以便查看，不影响后台采集与记录"));
}

} // namespace mirast::desktop
