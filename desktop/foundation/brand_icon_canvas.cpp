/*
 * Paints a rounded white tile on a transparent square and fits the image inside it, with measures
 * scaled from `size`; a null image leaves the tile blank.
 */
#include "desktop/foundation/brand_icon_canvas.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

QImage windowsBrandIconCanvas(const QImage& image, int size)
{
    QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = size;
    // Below 50 pixels the outline stops shrinking and stays 0.75 wide.
    painter.setPen(QPen(QColor(218, 223, 230), std::max(0.015 * s, 0.75)));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, s - 0.06 * s, s - 0.06 * s), 0.18 * s, 0.18 * s);
    if (!image.isNull()) {
        // At size 100 the box is 62 by 84, so a square image becomes 62 by 62, drawn at (19, 19).
        const QSize box(static_cast<int>(std::lround(0.62 * s)), static_cast<int>(std::lround(0.84 * s)));
        const QImage scaled = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPointF((s - scaled.width()) / 2.0, (s - scaled.height()) / 2.0), scaled);
    }
    return canvas;
}

} // namespace mirast::desktop
