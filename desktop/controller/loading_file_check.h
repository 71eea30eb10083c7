#pragma once

#include <QJsonObject>
#include <QString>

namespace mirast::desktop {

// Why a loading calibration file that parses still cannot be used, in the
// window's language: an unknown format version, a unit it cannot carry, a
// member missing or of the wrong kind, or points that no save writes (too
// few or many, not numbers, not in rising order, no curve). Empty for a file
// that a save could have written; whether it fits the channel now is the
// readback's question.
QString loadingFileDamage(const QJsonObject& file);

} // namespace mirast::desktop
