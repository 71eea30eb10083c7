/*
 * Places the numeric cards in wrapping rows, and lets the user reorder them by dragging and resize
 * them from a corner grip. Mouse handlers, setters and resize events change shared state (the card
 * vector, the drag indices, the lock) and then call arrange(). That fits each reading, asks
 * computeLayout() for rectangles and moves the frames there, at once or by animation. The
 * computing functions are const and move no widget, so a drag can try out every drop position
 * first. During a drag the card vector keeps its old order; the release changes it, renames the
 * widgets and saves.
 */
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/display_settings_button.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/numeric_card_parts.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace mirast::desktop {

namespace {

constexpr int kGap = 8;
// Compared with the horizontal plus vertical distance from the press: a move of (3, 2) still
// counts as a click, (3, 3) starts a drag.
constexpr int kDragThreshold = 6;
// A pass re-runs when it changed the deck's width; the owner's layout settles
// within a few rounds, and a bound keeps a scroll bar that comes and goes
// from recursing without end.
constexpr int kMaxArrangeRounds = 4;

// start + delta, the delta rounded half away from zero, saturated to int.
int offsetSaturated(int start, double delta)
{
    // Summed as double, so a far pointer cannot overflow int. Example: start 300 and delta -2.5
    // round to 300 - 3 = 297.
    const double sum = start + std::round(delta);
    // The negated comparison also catches NaN, so that the cast below only sees values inside the
    // range of int.
    if (!(sum > INT_MIN)) return INT_MIN;
    if (!(sum < INT_MAX)) return INT_MAX;
    return static_cast<int>(sum);
}

// A card shrunk to share a row is never narrower than a user can make one.
constexpr int kNarrowestSharedCard = 200;

// The widest width `cap` that cards of `widths`, each kept at least at its
// floor, may take so that together they fit `room`; nullopt when even their
// floors do not fit. The widest cards give way first, so that cards of one
// width stay alike.
std::optional<int> sharedWidthCap(const std::vector<int>& widths, const std::vector<int>& floors, int room)
{
    // Never decreases as the cap grows, which the search below relies on. `floors` must have an
    // entry for each width.
    const auto total = [&](int cap) {
        long long sum = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) sum += std::max(floors[i], std::min(widths[i], cap));
        return sum;
    };
    // With a cap of 0 every card stands at its floor, the smallest total there is.
    if (total(0) > room) return std::nullopt;
    int low = 0;
    int high = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    // Binary search in which `low` always fits. The middle is rounded up, since otherwise low =
    // middle could repeat forever once high is low + 1. Example: widths 300 and 500 with floors of
    // 200 in a room of 608 give 308, so the first card keeps 300 and the second takes 308.
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (total(middle) <= room)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

} // namespace

QString draggingCardStyleSheet(int index, UiTheme theme)
{
    const QString style =
        theme == UiTheme::Dark
            ? QStringLiteral("QFrame#numericCard_%1{background:#212630;border:2px solid #f59e0b;border-radius:12px;}")
            : QStringLiteral("QFrame#numericCard_%1{background:#f8fbff;border:2px solid #488ec4;border-radius:12px;}");
    // The selector only matches while `index` equals the number in the frame's object name, which
    // reindexCards() sets.
    return style.arg(index);
}

// Returns widths and row starts by position in `order`, not by card index. A position whose card
// has no frame keeps width 0 and takes no part in the sharing.
NumericDeck::CardWidths NumericDeck::cardWidths(const std::vector<std::size_t>& order, int availableWidth) const
{
    CardWidths result{std::vector<int>(order.size(), 0), std::vector<bool>(order.size(), false)};
    std::vector<int>& widths = result.widths;
    std::vector<std::size_t> shownAt;
    std::vector<int> shown;
    std::vector<int> floors;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Card& card = cards_[order[i]];
        if (card.frame == nullptr) continue;
        // A narrow card may take at most half a row once two cards of 200 fit: at 408 the cap is
        // (408 - 8) / 2 = 200. A frame's minimum width still wins over the cap.
        const int cap = card.width <= 280 && availableWidth > 407 ? (availableWidth - kGap) / 2 : availableWidth;
        widths[i] = std::max(card.frame->minimumWidth(), std::min(cap, card.width));
        shownAt.push_back(i);
        shown.push_back(widths[i]);
        // The floor never exceeds the card's own width, so sharing a row cannot widen a card the
        // user made small.
        floors.push_back(std::min(widths[i], std::max(kNarrowestSharedCard, card.frame->minimumWidth())));
    }
    if (!singleRow_ || shown.empty()) return result;
    // The fewest rows of equal counts (the last may hold fewer) in which
    // every row's cards fit at their floors, as planned without the page's
    // scroll bar; each row then shares its width. Wrapped rows are filled, so
    // that no row of cards leaves a gap at its end.
    const std::size_t n = shown.size();
    const int planned = availableWidth + scrollBarAllowance_;
    for (std::size_t rows = 1; rows <= n; ++rows) {
        // Division rounded up: five cards give 5, 3, 2, 2 and 1 per row as `rows` goes from 1 to
        // 5.
        const std::size_t perRow = (n + rows - 1) / rows;
        const bool wrapped = n > perRow;
        std::vector<int> caps;
        // Each card gives up its share of the scroll bar's width, down to
        // what its reading needs.
        std::vector<int> barFloors(n);
        for (std::size_t first = 0; first < n; first += perRow) {
            const std::size_t last = std::min(n, first + perRow);
            const auto count = static_cast<int>(last - first);
            const int gaps = kGap * (count - 1);
            std::vector<int> rowWidths(shown.begin() + first, shown.begin() + last);
            const std::vector<int> rowFloors(floors.begin() + first, floors.begin() + last);
            // Whether the row fits is decided at the planned width, which includes the scroll
            // bar's room, so the bar's coming or going does not by itself change the number of
            // rows.
            if (!sharedWidthCap(rowWidths, rowFloors, planned - gaps)) break;
            // Rounded up, so the shares together cover the whole allowance: 12 pixels over three
            // cards is 4 each, and a floor of 200 may drop to 196.
            const int share = (scrollBarAllowance_ + count - 1) / count;
            for (std::size_t k = first; k < last; ++k)
                barFloors[k] = std::max(cards_[order[shownAt[k]]].frame->minimumWidth(), floors[k] - share);
            // Wrapped cards all ask for the full width, so the cap becomes an equal share where
            // the floors allow it. At 1000 with three per row that is (1000 - 16) / 3 = 328.
            if (wrapped) rowWidths.assign(rowWidths.size(), availableWidth);
            const std::optional<int> cap = sharedWidthCap(
                rowWidths, std::vector<int>(barFloors.begin() + first, barFloors.begin() + last), availableWidth - gaps);
            if (!cap) break;
            caps.push_back(*cap);
        }
        // A row that did not fit left the loop early without adding its cap, so the caps cover
        // fewer than n cards and the next row count is tried.
        if (caps.size() * perRow < n) continue;
        // A last row of fewer cards keeps the columns of the rows above.
        if (caps.size() > 1 && n % perRow != 0)
            caps.back() = *std::min_element(caps.begin(), caps.end() - 1);
        for (std::size_t k = 0; k < n; ++k) {
            const int wanted = wrapped ? availableWidth : shown[k];
            // The floor is applied last, because a card whose reading needs more than the row's
            // cap must stay above it.
            widths[shownAt[k]] = std::max(barFloors[k], std::min(wanted, caps[k / perRow]));
            result.rowStarts[shownAt[k]] = k > 0 && k % perRow == 0;
        }
        return result;
    }
    // A card wider than the deck even at its floor: the cards keep their
    // widths and wrap where they must.
    return result;
}

// Fills rows from left to right, breaking where a card no longer fits or where cardWidths()
// planned a row start. The rectangles follow `order`; a card without a frame leaves a null
// rectangle.
NumericDeck::Layout NumericDeck::computeLayout(const std::vector<std::size_t>& order, int availableWidth) const
{
    Layout layout;
    layout.rects.assign(order.size(), QRect());
    const CardWidths places = cardWidths(order, availableWidth);
    const std::vector<int>& widths = places.widths;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Card& card = cards_[order[i]];
        if (card.frame == nullptr) continue;
        const int w = widths[i];
        // The x > 0 test keeps a card wider than the deck from leaving an empty row above it. With
        // three cards of 328 in 1000, the third ends at 672 + 328 = 1000 and still fits; the next
        // would start at 1008 and wraps.
        if (x > 0 && (x + w > availableWidth || places.rowStarts[i])) {
            y += rowHeight + kGap;
            x = 0;
            rowHeight = 0;
        }
        const int h = std::max(card.height, card.frame->minimumHeight());
        layout.rects[i] = QRect(x, y, w, h);
        x += w + kGap;
        rowHeight = std::max(rowHeight, h);
    }
    layout.height = y + rowHeight;
    return layout;
}

// Gives the card indices in the order they would have if card `from` ended at position `to`. With
// four cards, 0 to 2 gives 1, 2, 0, 3. An index out of range leaves the order unchanged, which
// arrange() uses by passing n twice.
std::vector<std::size_t> NumericDeck::previewOrder(std::size_t from, std::size_t to) const
{
    std::vector<std::size_t> order(cards_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (from < order.size() && to < order.size() && from != to) {
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), from);
    }
    return order;
}

// Lays out the whole deck once for each possible position and picks the one whose slot centre lies
// nearest to `centre`. Widths and row breaks can change with the order, so the present rectangles
// would not tell where the card would land.
std::size_t NumericDeck::targetDropIndexFor(const QPoint& centre, int availableWidth) const
{
    const std::size_t n = cards_.size();
    if (n == 0 || dragIndex_ >= n) return 0;
    std::size_t result = targetIndex_ < n ? targetIndex_ : dragIndex_;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        // The preview order puts the dragged card at position i, so rects[i] is its own slot.
        const QRect rect = computeLayout(previewOrder(dragIndex_, i), availableWidth).rects[i];
        const QPoint place = rect.center();
        const double dx = centre.x() - place.x();
        // Vertical distance weighs more, so a card prefers its present row: 100 pixels down count
        // like 160 across.
        const double dy = (centre.y() - place.y()) * 1.6;
        const double d = dx * dx + dy * dy;
        // The small margin lets the lower index win when two slots are equally near.
        if (d + 1e-6 < best) {
            result = i;
            best = d;
        }
    }
    return result;
}

void NumericDeck::arrange(bool animate)
{
    for (int round = 0; round < kMaxArrangeRounds; ++round) {
        // Setting minimum sizes or emitting the signal below can resize the deck and call
        // arrange() again. The nested call returns here, and the outer loop sees the new width at
        // the end of its round.
        if (arranging_) return;
        arranging_ = true;
        int minimum = 200;
        for (Card& card : cards_) {
            if (card.frame == nullptr) continue;
            // Must come before the minimum width is read, because fitting the reading sets it on
            // the frame.
            fitReading(card);
            card.frame->setMinimumHeight(std::max(100, card.frame->layout()->minimumSize().height()));
            minimum = std::max(minimum, card.frame->minimumWidth());
        }
        setMinimumWidth(minimum);
        const int available = std::max(width(), minimum);
        const std::size_t n = cards_.size();
        const auto order = dragging_ && dragIndex_ < n && targetIndex_ < n ? previewOrder(dragIndex_, targetIndex_)
                                                                            : previewOrder(n, n);
        const Layout layout = computeLayout(order, available);
        for (std::size_t i = 0; i < order.size(); ++i) {
            Card& card = cards_[order[i]];
            if (card.frame == nullptr) continue;
            // The dragged frame follows the pointer, so the placeholder takes its slot instead.
            // The frame only takes the slot's size.
            if (!(dragging_ && order[i] == dragIndex_)) {
                animateCardTo(card, layout.rects[i], animate);
                continue;
            }
            dropPlaceholder_->setGeometry(layout.rects[i]);
            dropPlaceholder_->show();
            dropPlaceholder_->lower();
            if (card.frame->size() != layout.rects[i].size()) card.frame->resize(layout.rects[i].size());
            positionCardChrome(card);
            card.frame->raise();
        }
        if (!dragging_ && dropPlaceholder_->isVisible()) dropPlaceholder_->hide();
        // Announced only on a change, so an owner that answers by laying itself out again is not
        // asked without need.
        if (layout.height != preferredHeight_) {
            preferredHeight_ = layout.height;
            setMinimumHeight(preferredHeight_);
            updateGeometry();
            emit preferredHeightChanged(preferredHeight_);
        }
        arranging_ = false;
        // Stops when the deck still has the width this round was computed for; otherwise the
        // rectangles are stale and another round is run.
        if (std::max(width(), 200) == available) return;
    }
}

void NumericDeck::arrangeIfMoved()
{
    if (placementInputs() == arrangedFor_) return;
    arrange(false);
    // Read again after arranging, because arrange() itself changes some inputs, such as the
    // frames' minimum widths. Storing the earlier values would make the next call arrange again
    // for nothing.
    arrangedFor_ = placementInputs();
}

// Flattens what placement depends on into numbers that can be compared as one vector. A value that
// newly affects placement must be added here, or arrangeIfMoved() will miss its changes.
std::vector<int> NumericDeck::placementInputs() const
{
    std::vector<int> inputs{width(), scrollBarAllowance_, singleRow_, layoutLocked_, dragging_,
                            static_cast<int>(dragIndex_), static_cast<int>(targetIndex_)};
    for (const Card& card : cards_) {
        if (card.frame == nullptr) {
            inputs.push_back(-1);
            continue;
        }
        const QSize activity = card.activityLabel != nullptr ? card.activityLabel->sizeHint() : QSize();
        inputs.insert(inputs.end(), {card.width, card.height, card.frame->minimumWidth(),
                                     card.frame->layout()->minimumSize().height(), activity.width(),
                                     activity.height()});
    }
    return inputs;
}

// Sends a card to its slot. The target is stored before the chrome is positioned, because
// fitReading() measures the reading against the target's width, not the frame's passing one.
void NumericDeck::animateCardTo(Card& card, const QRect& target, bool animate)
{
    if (card.frame == nullptr) return;
    const bool running = card.animation && card.animation->state() == QAbstractAnimation::Running;
    // A slide already heading for this slot is left to finish, even when `animate` is false.
    // Callers that want the card there at once stop the animations first.
    if (running && card.targetGeometry == target) return;
    if (!animate || card.frame->geometry() == target) {
        if (running) card.animation->stop();
        card.targetGeometry = target;
        if (card.frame->geometry() != target) card.frame->setGeometry(target);
        positionCardChrome(card);
        return;
    }
    if (running) card.animation->stop();
    if (!card.animation) {
        auto* animation = new QPropertyAnimation(card.frame, "geometry", this);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        QPointer<QFrame> frame(card.frame);
        // Finds the card again by its frame when the slide ends, since a reorder may have moved it
        // within the vector and a captured reference would then name another card.
        connect(animation, &QAbstractAnimation::finished, this, [this, frame] {
            const std::size_t at = cardIndexOf(frame.data());
            if (frame && at < cards_.size()) positionCardChrome(cards_[at]);
        });
        card.animation = animation;
    }
    card.targetGeometry = target;
    card.animation->setDuration(160);
    // Starts from where the frame is now, so a card redirected in mid-slide does not jump.
    card.animation->setStartValue(card.frame->geometry());
    card.animation->setEndValue(target);
    card.animation->start();
    positionCardChrome(card);
}

// Places the children that are positioned by hand from the frame's current size, so it has to run
// after each change of that size.
void NumericDeck::positionCardChrome(Card& card)
{
    if (card.frame == nullptr) return;
    const int w = card.frame->width();
    const int h = card.frame->height();
    card.grip->move(w - 18, h - 18);
    card.editButton->move(w - 24, 2);
    fitReading(card);
    if (card.activityLabel == nullptr) return;
    const QSize natural = card.activityLabel->sizeHint();
    card.activityLabel->resize(natural);
    // Unlocked, the label ends 26 pixels from the right edge and so clears the grip, which starts
    // 18 pixels from it. It never starts left of 12, even if the text is then cut.
    const int x = layoutLocked_ ? std::max(12, w - natural.width() - 12) : std::max(12, w - natural.width() - 26);
    card.activityLabel->move(x, h - natural.height() - 9);
}

// Leaves the frames wherever they had got to, so callers follow it with arrange(false).
void NumericDeck::stopAnimations()
{
    for (Card& card : cards_)
        if (card.animation && card.animation->state() == QAbstractAnimation::Running) card.animation->stop();
}

// Ends a press or a drag without reordering. A press that never became a drag has changed neither
// style nor places, so only the cursors are refreshed.
void NumericDeck::cancelDrag(bool rearrange)
{
    const bool wasDragging = dragging_;
    pressedCard_ = nullptr;
    dragging_ = false;
    dropPlaceholder_->hide();
    if (!wasDragging) {
        updateCardCursors();
        return;
    }
    if (dragIndex_ < cards_.size() && cards_[dragIndex_].frame != nullptr)
        cards_[dragIndex_].frame->setStyleSheet(numericCardStyleSheet(static_cast<int>(dragIndex_), currentTheme()));
    updateCardCursors();
    if (rearrange) arrange(true);
}

// Names every card's widgets after its position. The style sheet must be set again along with the
// names, because its selector contains the number; this also removes the dragging look.
void NumericDeck::reindexCards()
{
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        Card& card = cards_[i];
        if (card.frame == nullptr) continue;
        const QString n = QString::number(i);
        card.frame->setObjectName(QStringLiteral("numericCard_") + n);
        card.captionLabel->setObjectName(QStringLiteral("numericCaption_") + n);
        card.signLabel->setObjectName(QStringLiteral("numericSign_") + n);
        card.valueLabel->setObjectName(i == 0 ? QStringLiteral("currentReading") : QStringLiteral("numericValue_") + n);
        card.unitLabel->setObjectName(QStringLiteral("numericUnit_") + n);
        if (card.activityLabel != nullptr) card.activityLabel->setObjectName(QStringLiteral("numericActivity_") + n);
        card.editButton->setObjectName(QStringLiteral("editNumeric_") + n);
        card.grip->setObjectName(QStringLiteral("numericResize_") + n);
        card.frame->setStyleSheet(numericCardStyleSheet(static_cast<int>(i), currentTheme()));
    }
}

void NumericDeck::updateCardCursors()
{
    // The same limit of two cards as in pressCard(), so the open hand shows only where a drag can
    // begin.
    const bool movable = !layoutLocked_ && cards_.size() >= 2;
    for (Card& card : cards_) {
        if (card.frame == nullptr) continue;
        const bool dragged = dragging_ && card.frame == pressedCard_;
        if (dragged)
            card.frame->setCursor(Qt::ClosedHandCursor);
        else if (movable)
            card.frame->setCursor(Qt::OpenHandCursor);
        else
            card.frame->unsetCursor();
    }
}

void NumericDeck::setLayoutLocked(bool locked)
{
    // Set before the rest, since the cursors and the activity label's position read it.
    // cancelDrag() is told not to arrange because this method does so at its end.
    layoutLocked_ = locked;
    if (locked) cancelDrag(false);
    stopAnimations();
    for (Card& card : cards_) {
        if (card.grip == nullptr) continue;
        card.grip->setVisible(!locked);
        card.grip->setEnabled(!locked);
    }
    updateCardCursors();
    arrange(false);
}

// Stores the wanted size, limited to 200 to 1200 by 100 to 400, and snaps each dimension to
// another card's. The stored width is a wish: cardWidths() may show the card narrower.
void NumericDeck::resizeCard(std::size_t index, QSize size)
{
    if (layoutLocked_ || index >= cards_.size()) return;
    stopAnimations();
    Card& card = cards_[index];
    int w = std::clamp(size.width(), 200, 1200);
    int h = std::clamp(size.height(), 100, 400);
    const int minWidth = card.frame != nullptr ? card.frame->minimumWidth() : 0;
    const int minHeight = card.frame != nullptr ? card.frame->minimumHeight() : 0;
    // Starting at 9 with a strict comparison allows snapping up to 8 pixels. A request of 305
    // beside cards of 300 and 311 differs by 5 and 6, so 300 wins.
    int bestX = 9;
    int bestY = 9;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        if (i == index || cards_[i].frame == nullptr) continue;
        const QSize other = cards_[i].frame->size();
        const int dx = std::abs(size.width() - other.width());
        if (other.width() >= minWidth && other.width() >= 200 && other.width() <= 1200 && dx < bestX) {
            bestX = dx;
            w = other.width();
        }
        const int dy = std::abs(size.height() - other.height());
        if (other.height() >= minHeight && other.height() >= 100 && other.height() <= 400 && dy < bestY) {
            bestY = dy;
            h = other.height();
        }
    }
    card.width = w;
    card.height = h;
    arrange(false);
    save();
}

void NumericDeck::setScrollBarAllowance(int width)
{
    if (width == scrollBarAllowance_) return;
    scrollBarAllowance_ = width;
    arrange(false);
}

void NumericDeck::setSingleRow(bool singleRow)
{
    if (singleRow == singleRow_) return;
    singleRow_ = singleRow;
    arrange(false);
}

void NumericDeck::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Without this, arrange(false) would leave a slide running if its target had not changed.
    // During a drag the other cards may go on sliding.
    if (!dragging_) stopAnimations();
    arrange(false);
}

// Merges a burst of events into one arrangement on the next pass of the event loop. The flag is
// cleared before arranging, so an event raised by the arrangement itself can schedule another.
void NumericDeck::scheduleArrange()
{
    if (arrangePending_) return;
    arrangePending_ = true;
    QTimer::singleShot(0, this, [this] {
        arrangePending_ = false;
        arrange(false);
    });
}

// Watches the card frames. Mouse events used for dragging are consumed by returning true; layout,
// font and style events only schedule an arrangement and go on to their widget.
bool NumericDeck::eventFilter(QObject* watched, QEvent* event)
{
    const std::size_t index = cardIndexOf(watched);
    if (index < cards_.size()) {
        auto* frame = cards_[index].frame;
        const auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse()->button() == Qt::LeftButton && pressCard(frame, index, mouse())) return true;
            break;
        case QEvent::MouseMove:
            if (pressedCard_ == frame && !layoutLocked_) return moveCard(frame, index, mouse());
            break;
        case QEvent::MouseButtonRelease:
            if (mouse()->button() == Qt::LeftButton && pressedCard_ == frame) return releaseCard(frame, index);
            break;
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            scheduleArrange();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool NumericDeck::pressCard(QFrame* frame, std::size_t index, QMouseEvent* event)
{
    if (layoutLocked_ || cards_.size() < 2) return false;
    const Card& card = cards_[index];
    const QPoint at = event->position().toPoint();
    // Presses on the edit button or a visible grip are left alone, so that those controls do not
    // start a drag.
    if (card.editButton->geometry().contains(at) || (card.grip->isVisible() && card.grip->geometry().contains(at)))
        return false;
    pressedCard_ = frame;
    // Kept in global coordinates, because the frame moves under the pointer and its local
    // coordinates move with it.
    pressGlobalPos_ = event->globalPosition().toPoint();
    pressCardPos_ = frame->pos();
    dragIndex_ = targetIndex_ = index;
    dragging_ = false;
    return true;
}

bool NumericDeck::moveCard(QFrame* frame, std::size_t index, QMouseEvent* event)
{
    const QPoint delta = event->globalPosition().toPoint() - pressGlobalPos_;
    if (!dragging_) {
        if (std::abs(delta.x()) + std::abs(delta.y()) < kDragThreshold) return true;
        startDrag(frame, index);
    }
    const int maxX = std::max(0, width() - frame->width());
    const int maxY = std::max(0, std::max(height(), preferredHeight_) - frame->height());
    // Always measured from the press, not from the last move, so clamping at an edge does not
    // build up an offset between pointer and card.
    const QPoint to = pressCardPos_ + delta;
    frame->move(std::clamp(to.x(), 0, maxX), std::clamp(to.y(), 0, maxY));
    frame->raise();
    const std::size_t target = targetDropIndexFor(frame->geometry().center(), std::max(width(), minimumWidth()));
    if (target != targetIndex_) {
        // Stored before arranging, since arrange() builds the preview order from it.
        targetIndex_ = target;
        arrange(true);
    }
    return true;
}

void NumericDeck::startDrag(QFrame* frame, std::size_t index)
{
    dragging_ = true;
    dragIndex_ = targetIndex_ = index;
    Card& card = cards_[index];
    // A slide still running would keep setting the frame's geometry against the pointer.
    if (card.animation && card.animation->state() == QAbstractAnimation::Running) card.animation->stop();
    frame->setStyleSheet(draggingCardStyleSheet(static_cast<int>(index), currentTheme()));
    frame->setCursor(Qt::ClosedHandCursor);
    frame->raise();
    arrange(true);
}

bool NumericDeck::releaseCard(QFrame* frame, std::size_t index)
{
    const bool wasDragging = dragging_;
    pressedCard_ = nullptr;
    // Cleared before arrange(), so that the released card is treated like the others and slides
    // from the pointer into its slot.
    dragging_ = false;
    dropPlaceholder_->hide();
    if (wasDragging) {
        const std::size_t n = cards_.size();
        if (dragIndex_ != targetIndex_ && dragIndex_ < n && targetIndex_ < n) {
            Card moved = std::move(cards_[dragIndex_]);
            // Erase and insert follow the same steps as previewOrder(), so the final order is the
            // one shown during the drag.
            cards_.erase(cards_.begin() + static_cast<std::ptrdiff_t>(dragIndex_));
            cards_.insert(cards_.begin() + static_cast<std::ptrdiff_t>(targetIndex_), std::move(moved));
            reindexCards();
            save();
            emit configurationEdited();
        } else {
            // No reorder means no reindexCards(), so the normal style has to be put back here.
            frame->setStyleSheet(numericCardStyleSheet(static_cast<int>(index), currentTheme()));
        }
    }
    updateCardCursors();
    frame->raise();
    arrange(true);
    return true;
}

void CardGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressGlobal_ = event->globalPosition();
    // The size of the card, not of the grip, taken at the press; all later moves add to it.
    startSize_ = parentWidget() != nullptr ? parentWidget()->size() : size();
    resizing_ = true;
    event->accept();
}

void CardGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!resizing_ || !onResize) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The whole distance since the press, so snapping or limiting in one step does not distort the
    // next. A card 300 wide at the press, with the pointer 12.5 to the right, asks for 313.
    const QPointF delta = event->globalPosition() - pressGlobal_;
    onResize(QSize(offsetSaturated(startSize_.width(), delta.x()), offsetSaturated(startSize_.height(), delta.y())));
    event->accept();
}

void CardGrip::mouseReleaseEvent(QMouseEvent* event)
{
    resizing_ = false;
    event->accept();
}

void CardGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(QColor(isDarkTheme() ? "#4b5563" : "#8b949f"), 1));
    const int w = width();
    const int h = height();
    // Each line joins the bottom edge to the right edge. In a 16 by 16 grip, reach 10 runs from
    // (4, 14) to (14, 4).
    for (int reach : {2, 6, 10}) painter.drawLine(w - 2 - reach, h - 2, w - 2, h - 2 - reach);
}

void DropSlotWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkTheme();
    QColor color(dark ? "#f59e0b" : "#488ec4");
    QColor fill = color;
    fill.setAlpha(dark ? 28 : 24);
    QPen pen(color, 2);
    // Dashes are counted in pen widths: with a pen of 2 they are 10 pixels long with gaps of 8.
    pen.setDashPattern({5, 4});
    painter.setPen(pen);
    painter.setBrush(fill);
    // The inset of 1.5 keeps the outline, which reaches 1 pixel to either side of the path, inside
    // the widget.
    painter.drawRoundedRect(QRectF(1.5, 1.5, width() - 3, height() - 3), 12, 12);
}

} // namespace mirast::desktop
