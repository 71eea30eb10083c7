/*
 * Measures and paints tabs whose icon, title and right-side button sit together as one centred
 * group. The size hint reserves the room that the paint code then fills, so the gaps of 5 and 6
 * pixels must stay equal in both. The tab widget installs this bar in its constructor, before it
 * can hold a page.
 */
#include "desktop/panels/calibration_method_tabs.h"

#include "desktop/foundation/theme.h"

#include <QPainter>
#include <QStyleOptionTab>

#include <algorithm>

namespace mirast::desktop {
namespace {

int textAdvance(const QTabBar& bar, int index)
{
    return bar.fontMetrics().horizontalAdvance(bar.tabText(index));
}

QColor textColour(bool highlighted)
{
    const bool dark = isDarkTheme();
    if (highlighted)
        return QColor(dark ? "#fbbf24" : "#2f61e8");
    return QColor(dark ? "#a1a9b8" : "#738197");
}

} // namespace

CompactMethodTabBar::~CompactMethodTabBar() = default;

void CompactMethodTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (int i = 0; i < count(); ++i) {
        QStyleOptionTab option;
        initStyleOption(&option, i);
        // Only the shape comes from the style; drawing its label too would paint the title twice.
        style()->drawControl(QStyle::CE_TabBarTabShape, &option, &painter, this);
        const QRect r = option.rect;
        const int tw = textAdvance(*this, i);
        const QIcon icon = tabIcon(i);
        const QSize iconSize = icon.isNull() ? QSize() : this->iconSize();
        QWidget* mark = tabButton(i, QTabBar::RightSide);
        const QSize markSize = mark ? mark->sizeHint() : QSize();
        int content = tw;
        if (!icon.isNull())
            content += iconSize.width() + 5;
        if (mark)
            content += 6 + markSize.width();
        // A 60-pixel title with a 20-pixel mark makes 86, so in a 110-pixel tab it starts 12 from
        // the left; the floor of 10 applies when the tab is too narrow.
        int x = r.left() + std::max(10, (r.width() - content) / 2);
        if (!icon.isNull()) {
            icon.paint(&painter, QRect(x, r.top() + (r.height() - iconSize.height()) / 2, iconSize.width(),
                                       iconSize.height()),
                       Qt::AlignCenter, QIcon::Normal, QIcon::Off);
            x += iconSize.width() + 5;
        }
        const bool highlighted = i == currentIndex() || option.state.testFlag(QStyle::State_MouseOver);
        painter.setPen(textColour(highlighted));
        painter.drawText(QRect(x, r.top(), tw + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, tabText(i));
        if (mark) {
            const QRect place(x + tw + 6, r.top() + (r.height() - markSize.height()) / 2, markSize.width(),
                              markSize.height());
            // Moving a child during a paint can cause another paint, so it moves only when its
            // place has changed.
            if (mark->geometry() != place)
                mark->setGeometry(place);
        }
    }
}

QSize CompactMethodTabBar::tabSizeHint(int index) const
{
    int width = textAdvance(*this, index);
    if (!tabIcon(index).isNull())
        width += iconSize().width() + 5;
    // With a mark, 6 is the gap before it and 24 leaves 12 on each side; without one, 28 leaves
    // 14.
    if (QWidget* mark = tabButton(index, QTabBar::RightSide))
        width += 24 + mark->sizeHint().width() + 6;
    else
        width += 28;
    const int height = QTabBar::tabSizeHint(index).height();
    return {std::max(width, 84), std::max(height, 36)};
}

CompactMethodTabWidget::CompactMethodTabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* bar = new CompactMethodTabBar(this);
    bar->setElideMode(Qt::ElideNone);
    bar->setUsesScrollButtons(false);
    setTabBar(bar);
}

CompactMethodTabWidget::~CompactMethodTabWidget() = default;

} // namespace mirast::desktop
