#pragma once

#include "desktop/foundation/theme.h"

#include <QPixmap>
#include <QString>

#include <utility>
#include <vector>

class QClipboard;

namespace mirast::desktop {

// One name/value row of an About card.
using AboutRow = std::pair<QString, QString>;

// The text "复制环境信息" puts on the clipboard: a heading line with the
// version, then "name: value" per row.
QString environmentInfoText(const QString& version, const std::vector<AboutRow>& rows);

// True only when the clipboard exists and reads the text back afterwards.
bool placeOnClipboard(QClipboard* clipboard, const QString& text);

// The red exclamation icon of the connection error dialog (72 by 72 pixels,
// device pixel ratio 2).
QPixmap connectionErrorIcon(UiTheme theme);

} // namespace mirast::desktop
