/*
 * Checks a layout that places items from left to right and starts a new line when the next one
 * would not fit. Fixed-size widgets make each position computable by hand. The same line breaking
 * has to show up both in setGeometry() and in heightForWidth().
 */
#include "desktop/panels/flow_layout.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// The layout hands out the fixed size unchanged, so the geometries below depend on position alone.
QWidget* fixedItem(QWidget& parent, QLayout& layout, int width, int height)
{
    auto* item = new QWidget(&parent);
    item->setFixedSize(width, height);
    layout.addWidget(item);
    return item;
}

TEST(FlowLayout, WrapsWhereTheNextItemWouldPassTheRightEdge)
{
    QWidget parent;
    // Gaps are 5 between items and 4 between lines.
    auto* layout = new FlowLayout(&parent, 5, 4);
    QWidget* first = fixedItem(parent, *layout, 60, 10);
    QWidget* fits = fixedItem(parent, *layout, 30, 12);   // 65 + 30 = 95 stays on the line
    QWidget* wide = fixedItem(parent, *layout, 120, 10);  // wider than the area: alone on its line
    QWidget* after = fixedItem(parent, *layout, 20, 10);  // wraps after the wide one
    layout->setGeometry(QRect(10, 20, 100, 200));

    EXPECT_EQ(first->geometry(), QRect(10, 20, 60, 10));
    EXPECT_EQ(fits->geometry(), QRect(75, 20, 30, 12));
    EXPECT_EQ(wide->geometry(), QRect(10, 36, 120, 10)); // below the taller item of the first line
    // The second line starts at 20 + 12 + 4 = 36, the third at 36 + 10 + 4 = 50. The height is
    // therefore 60 - 20 = 40.
    EXPECT_EQ(after->geometry(), QRect(10, 50, 20, 10));
    EXPECT_EQ(layout->heightForWidth(100), 60 - 20);
    EXPECT_EQ(layout->heightForWidth(1000), 12);
    // The minimum is the widest and the tallest item taken separately, here from two different
    // widgets.
    EXPECT_EQ(layout->minimumSize(), QSize(120, 12));
    EXPECT_EQ(layout->sizeHint(), layout->minimumSize());
}

TEST(FlowLayout, MarginsAndTheEmptyLayout)
{
    QWidget parent;
    auto* layout = new FlowLayout(&parent, 6, 6);
    layout->setContentsMargins(3, 2, 4, 5);
    // An empty layout still needs its top and bottom margins: 2 + 5 = 7.
    EXPECT_EQ(layout->heightForWidth(50), 7);
    EXPECT_EQ(layout->count(), 0);
    EXPECT_EQ(layout->itemAt(0), nullptr);
    EXPECT_EQ(layout->takeAt(-1), nullptr);

    QWidget* a = fixedItem(parent, *layout, 20, 10);
    QWidget* b = fixedItem(parent, *layout, 20, 10); // 3 + 20 + 6 + 20 = 49 > 50 - 4
    layout->setGeometry(QRect(0, 0, 50, 100));
    EXPECT_EQ(a->pos(), QPoint(3, 2));
    EXPECT_EQ(b->pos(), QPoint(3, 18));
    EXPECT_EQ(layout->heightForWidth(50), 2 + 10 + 6 + 10 + 5);
    // At 53 the usable right edge is 53 - 4 = 49, which both items reach exactly, so they stay on
    // one line.
    EXPECT_EQ(layout->heightForWidth(53), 2 + 10 + 5);
    EXPECT_EQ(layout->expandingDirections(), Qt::Orientations{});
    EXPECT_TRUE(layout->hasHeightForWidth());
}

} // namespace
} // namespace mirast::desktop
