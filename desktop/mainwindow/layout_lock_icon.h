#pragma once

class QToolButton;

namespace mirast::desktop {

// Paints the padlock of the layout lock for the button's checked state and
// the current theme; a null button is ignored.
void refreshLayoutLockIcon(QToolButton* button);

} // namespace mirast::desktop
