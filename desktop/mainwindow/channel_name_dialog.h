#pragma once

#include <QString>

class QInputDialog;

namespace mirast::desktop {

// Sets up the rename dialog of a channel around its stored name (shown as
// stored, not in its translated display form).
void setupChannelNameDialog(QInputDialog& dialog, const QString& storedName);

// Sets up the dialog that asks for the name of a custom physical quantity.
void setupPhysicalQuantityDialog(QInputDialog& dialog, const QString& label);

} // namespace mirast::desktop
