/*
 * Animates the change between two page images. The caller sets the pixmaps and direction, then
 * calls start; each value change from 0 to 1 requests a repaint, and paintEvent derives both
 * positions from the current value.
 */
#include "desktop/foundation/device_status_slide.h"

#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace mirast::desktop {

DeviceStatusSlide::DeviceStatusSlide(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    animation_->setDuration(180);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(animation_, &QVariantAnimation::finished, this, &QWidget::hide);
}

void DeviceStatusSlide::setPixmaps(const QPixmap& outgoing, const QPixmap& incoming)
{
    outgoing_ = outgoing;
    incoming_ = incoming;
}

void DeviceStatusSlide::start()
{
    // Starting a running animation has no effect, so a slide under way is stopped first; stopping
    // early does not emit finished, so it does not hide the overlay.
    animation_->stop();
    show();
    raise();
    animation_->start();
}

void DeviceStatusSlide::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), isDarkTheme() ? QColor("#1e222a") : QColor("#1c304d"));
    const double progress = animation_->currentValue().toDouble();
    // At progress 0.25 and width 400 the shift is 100: direction 1 draws the old page at -100 and
    // the new one at 300, direction -1 at 100 and -300.
    const int shift = static_cast<int>(std::lround(progress * width()));
    painter.drawPixmap(-shift * direction_, 0, outgoing_);
    painter.drawPixmap((width() - shift) * direction_, 0, incoming_);
}

} // namespace mirast::desktop
