/*
 * Places two widgets by hand instead of through a layout and keeps the strip's height fixed to
 * what they need. arrange() does the work, from a resize or from the observer's callback; both
 * size hints take their widths from the children but report the height that arrange() last set.
 * Setting the height may resize the strip and so enter arrange() again, which ends there because
 * the total depends on width and hints, not on the present height.
 */
#include "desktop/mainwindow/toolbar_rows.h"

#include "desktop/mainwindow/layout_geometry_observer.h"

#include <algorithm>

namespace mirast::desktop {
namespace {

constexpr int kRowGap = 16;
constexpr int kStackGap = 4;

} // namespace

ToolbarRows::ToolbarRows(QWidget* first, QWidget* second, int minimumRowHeight, int rightReserve)
    : first_(first), second_(second), minimumRowHeight_(minimumRowHeight), rightReserve_(rightReserve)
{
    first_->setParent(this);
    second_->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFixedHeight(std::max(first_->sizeHint().height(), minimumRowHeight_));
    observer_ = new LayoutGeometryObserver(this, {this, first_, second_}, [this] { arrange(); });
    observer_->schedule();
}

QSize ToolbarRows::sizeHint() const
{
    int width = first_->sizeHint().width() + rightReserve_;
    // A child of a window not yet shown is not visible but need not be hidden, so isVisible() here
    // would drop its width too early.
    if (!second_->isHidden())
        width += second_->sizeHint().width() + kRowGap;
    return {width, height()};
}

QSize ToolbarRows::minimumSizeHint() const
{
    // Stacked, the rows share the width, so the wider one decides: minimum widths of 120 and 90
    // with a reserve of 10 give 130.
    const int second = second_->isHidden() ? 0 : second_->minimumSizeHint().width();
    return {std::max(first_->minimumSizeHint().width(), second) + rightReserve_, height()};
}

void ToolbarRows::arrange()
{
    const int available = std::max(0, width() - rightReserve_);
    const QSize firstHint = first_->sizeHint();
    const bool secondShown = !second_->isHidden();
    const QSize secondHint = secondShown ? second_->sizeHint() : QSize(0, 0);
    // Hints of 300 and 200 need 516 with the gap, so 515 stacks them. The gap counts also while
    // the second is hidden, which is why secondBelow asks for secondShown as well.
    stacked_ = available < firstHint.width() + secondHint.width() + kRowGap;
    const bool secondBelow = stacked_ && secondShown;
    // Stacked, the first row gives up the height it keeps for the second's
    // look beside it: a narrow window is mostly a short one too.
    int rowHeight = secondBelow ? firstHint.height() : std::max(firstHint.height(), minimumRowHeight_);
    if (!secondBelow)
        rowHeight = std::max(rowHeight, secondHint.height());
    const int total = secondBelow ? rowHeight + secondHint.height() + kStackGap : rowHeight;
    if (total != height()) {
        setFixedHeight(total);
        updateGeometry();
    }
    first_->setGeometry(0, 0, std::min(available, firstHint.width()), rowHeight);
    if (!secondShown)
        return;
    const int secondWidth = std::min(available, secondHint.width());
    if (secondBelow)
        second_->setGeometry(available - secondWidth, rowHeight, secondWidth, secondHint.height());
    else
        second_->setGeometry(available - secondWidth, 0, secondWidth, rowHeight);
}

void ToolbarRows::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

} // namespace mirast::desktop
