#pragma once

#include <QImage>

namespace mirast::desktop {

// The square application-icon canvas: a white rounded tile with the image centred on it.
QImage windowsBrandIconCanvas(const QImage& image, int size);

} // namespace mirast::desktop
