#pragma once

#include <QIcon>

class QPushButton;

namespace mirast::desktop {

// The snowflake of the freeze toggle in the current theme's colour for the
// frozen or the live state (normal and disabled modes).
QIcon freezeIndicatorIcon(bool frozen, bool dark);

// Check state, text, tool tip and icon of the freeze toggle for `frozen`;
// its minimum width fits both texts so that a toggle never moves the row.
void refreshFreezeButton(QPushButton* button, bool frozen);

} // namespace mirast::desktop
