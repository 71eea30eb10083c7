/*
 * Compares two texts character by character, so that a caller can tell when a changed reading
 * still fits the old layout.
 */
#include "desktop/foundation/quiet_layout.h"

namespace mirast::desktop {

bool digitsOfSameAdvance(const QFontMetrics& metrics, const QString& before, const QString& after)
{
    // "9.9" to "10.0" stops here.
    if (before.size() != after.size()) return false;
    for (qsizetype i = 0; i < before.size(); ++i) {
        const QChar a = before[i];
        const QChar b = after[i];
        if (a == b) continue;
        if (!a.isDigit() || !b.isDigit() || metrics.horizontalAdvance(a) != metrics.horizontalAdvance(b)) return false;
    }
    return true;
}

} // namespace mirast::desktop
