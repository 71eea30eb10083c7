#pragma once

#include "desktop/foundation/theme.h"

#include <QImage>
#include <QString>

namespace mirast::desktop {

// Renders the shared widgets, the dock title bars and the main window's
// style sheet on a small window in one theme; the current theme is restored.
QImage renderWidgetGallery(UiTheme theme);

// Writes "gallery-light.png" and "gallery-dark.png" into the folder.
bool writeWidgetGallery(const QString& folder);

} // namespace mirast::desktop
