/*
 * Draws a sliding light/dark switch whose look follows one number, progress_: 0 puts the knob at
 * the left with the sun, 1 at the right with the moon. setDark either jumps to an end or starts
 * the animation, whose value changes write progress_ and ask for a repaint. paintEvent then
 * derives the knob position, the blended colours and both symbols from it. dark_ takes the
 * requested theme at once, while progress_ may still be on its way there.
 */
#include "desktop/foundation/theme_switch_button.h"

#include "desktop/foundation/i18n.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

namespace {

QColor mix(const QColor& a, const QColor& b, double t)
{
    // Rounds to the nearest step: 235 to 31 at t = 0.5 gives 133. The result stays within 0 to 255
    // only for t from 0 to 1, which the clamp in paintEvent ensures.
    auto channel = [t](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * t)); };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

void drawSun(QPainter& painter, const QPointF& centre, double t)
{
    // The sun is gone from about t = 0.73 and the moon starts just past 0.25, so they cross-fade
    // in between; at 0.5 both stand near a third of full opacity.
    const double opacity = std::clamp(1.0 - 1.35 * t, 0.0, 1.0);
    if (opacity <= 0.01) return;
    painter.save();
    painter.setOpacity(opacity);
    painter.translate(centre);
    painter.rotate(45.0 * t);
    painter.setPen(QPen(QColor("#f59e0b"), 1.75, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(QColor("#fbbf24"));
    painter.drawEllipse(QPointF(0, 0), 3.9, 3.9);
    for (int i = 0; i < 8; ++i) {
        const double angle = i * M_PI / 4.0;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(direction * 6.3, direction * 8.6);
    }
    painter.restore();
}

void drawMoon(QPainter& painter, const QPointF& centre, double t)
{
    const double opacity = std::clamp((t - 0.25) / 0.75, 0.0, 1.0);
    if (opacity <= 0.01) return;
    painter.save();
    painter.setOpacity(opacity);
    painter.translate(centre);
    painter.rotate(-35.0 * (1.0 - t));
    QPainterPath disc;
    disc.addEllipse(QPointF(0, 0), 7.6, 7.6);
    QPainterPath bite;
    // The bite is shifted right and up (y grows downwards) and reaches past the disc's edge, so
    // the subtraction leaves an open crescent, not a ring.
    bite.addEllipse(QPointF(3.3, -2.2), 6.2, 6.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#fbbf24"));
    painter.drawPath(disc.subtracted(bite));
    painter.restore();
}

} // namespace

ThemeSwitchButton::ThemeSwitchButton(bool dark, QWidget* parent)
    : QPushButton(parent), animation_(new QVariantAnimation(this)), progress_(dark ? 1.0 : 0.0), dark_(dark)
{
    setObjectName(QStringLiteral("themeToggleButton"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(64, 36);
    setToolTip(uiText("切换常规 / 深色主题"));
    setAccessibleName(uiText("切换常规 / 深色主题"));
    animation_->setDuration(220);
    animation_->setEasingCurve(QEasingCurve::InOutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

void ThemeSwitchButton::setDark(bool dark, bool animated)
{
    dark_ = dark;
    const double target = dark ? 1.0 : 0.0;
    if (!animated) {
        // A slide still running would overwrite progress_ with its next value.
        animation_->stop();
        progress_ = target;
        update();
        return;
    }
    // A second request for the same end lets the running slide finish.
    if (animation_->state() == QAbstractAnimation::Running && animation_->endValue().toDouble() == target) return;
    if (std::abs(progress_ - target) < 1e-4) {
        // Turned back before the knob left this end: the slide away must not go on.
        animation_->stop();
        progress_ = target;
        update();
        return;
    }
    animation_->stop();
    // Starting from the present position lets a reversal in mid-slide turn round without a jump.
    animation_->setStartValue(progress_);
    animation_->setEndValue(target);
    animation_->start();
}

void ThemeSwitchButton::paintEvent(QPaintEvent*)
{
    const double t = std::clamp(progress_, 0.0, 1.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The half-pixel inset keeps the 1 px outline on whole pixels and inside the widget.
    const QRectF track(0.5, 0.5, width() - 1, height() - 1);
    const QColor border = underMouse() ? mix(QColor("#2f61e8"), QColor("#f59e0b"), t)
                                       : mix(QColor("#d4e0f2"), QColor("#353c4a"), t);
    painter.setPen(QPen(border, 1));
    painter.setBrush(mix(QColor("#ebf1fb"), QColor("#1f242e"), t));
    const double radius = (height() - 1) / 2.0;
    painter.drawRoundedRect(track, radius, radius);

    const double diameter = height() - 8;
    // At 64 x 36 the knob is 28 wide and its left edge runs from 4 to 32, which leaves 4 px free
    // at either end.
    const QRectF knob(4 + (width() - 8 - diameter) * t, 4, diameter, diameter);
    painter.setPen(QPen(mix(QColor("#cfddf4"), QColor("#f59e0b"), t), 1.1));
    painter.setBrush(mix(QColor("#ffffff"), QColor("#2f2514"), t));
    painter.drawEllipse(knob);

    drawSun(painter, knob.center(), t);
    drawMoon(painter, knob.center(), t);
}

} // namespace mirast::desktop
