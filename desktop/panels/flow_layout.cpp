/*
 * Lays items out from left to right and starts a new row when the next one does not fit. The walk
 * method does the arithmetic both for measuring and for placing, so the height promised by
 * heightForWidth matches what setGeometry produces for the same width.
 */
#include "desktop/panels/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace mirast::desktop {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing(horizontalSpacing), verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, and takeAt removes each before it is deleted. Deleting a widget's
    // item leaves the widget to its parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.push_back(item);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

QSize FlowLayout::minimumSize() const
{
    // The widest and the tallest item set the minimum, so the layout may shrink to a single
    // column; the height of wrapped rows comes from heightForWidth.
    QSize size(-1, -1);
    for (const QLayoutItem* item : items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    walk(rect, true);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Qt walks a layout until it gets null, so an index past the end must be answered this way.
    if (index < 0 || index >= count())
        return nullptr;
    return items[static_cast<std::size_t>(index)];
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    // Ownership passes to the caller.
    QLayoutItem* item = items[static_cast<std::size_t>(index)];
    items.erase(items.begin() + index);
    return item;
}

int FlowLayout::count() const
{
    return static_cast<int>(items.size());
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return walk(QRect(0, 0, width, 0), false);
}

int FlowLayout::walk(const QRect& rect, bool place) const
{
    const QMargins margins = contentsMargins();
    const int left = rect.x() + margins.left();
    const int limit = rect.x() + rect.width() - margins.right();
    int x = left;
    int y = rect.y() + margins.top();
    int lineHeight = 0;
    for (QLayoutItem* item : items) {
        const QSize hint = item->sizeHint();
        // A row's first item is placed even when it is too wide, which avoids an empty row. With
        // width 100, spacing 6 and three items of 40 by 20, the items start at x = 0 and 46; the
        // third would end at 132, so it wraps to y = 26 and the height is 46.
        if (x + hint.width() > limit && lineHeight > 0) {
            x = left;
            y += lineHeight + verticalSpacing;
            lineHeight = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), hint));
        lineHeight = std::max(lineHeight, hint.height());
        x += hint.width() + horizontalSpacing;
    }
    // Subtracting the top makes this a height, independent of where the rectangle lies.
    return y + lineHeight + margins.bottom() - rect.y();
}

} // namespace mirast::desktop
