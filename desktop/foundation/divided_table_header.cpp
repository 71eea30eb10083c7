#include "desktop/foundation/divided_table_header.h"

#include "desktop/foundation/theme.h"

#include <QPainter>

namespace mirast::desktop {

namespace {

bool hasLaterVisibleSection(const QHeaderView& header, int logicalIndex)
{
    for (int visual = header.visualIndex(logicalIndex) + 1; visual < header.count(); ++visual) {
        if (!header.isSectionHidden(header.logicalIndex(visual))) return true;
    }
    return false;
}

} // namespace

void DividedTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (!hasLaterVisibleSection(*this, logicalIndex)) return;
    const int middle = rect.center().y();
    // The base painting can leave the clip narrowed to what the style drew; the divider lies inside the section.
    painter->save();
    painter->setClipRect(rect);
    painter->fillRect(QRect(rect.right(), middle - 8, 1, 17), isDarkTheme() ? QColor("#3b4354") : QColor("#c8d2df"));
    painter->restore();
}

} // namespace mirast::desktop
