/*
 * Lays out plot frames on a canvas and lets the user move, resize and reorder them by mouse. Each
 * frame's place is stored in its item as fractions, which placeFrames turns into pixels. A frame's
 * gesture converts mouse events into a proposed rectangle for PlotCanvas::drag, which either
 * previews a new order of slots or snaps the frame and stores its fractions. Releasing the button
 * calls finish, which commits a previewed order or places the frames afresh, then reports through
 * onLayoutChanged.
 */
#include "desktop/plots/plot_canvas.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mirast::desktop {

namespace {

constexpr int kFrameMinWidth = 300;
constexpr int kFrameMinHeight = 280;
constexpr int kEdgeZone = 7;
constexpr int kSnapDistance = 9;
constexpr int kGap = 8;
// Margin added around the current target slot while reordering, so that a frame trembling at its
// border does not flip the order back and forth.
constexpr int kSlotHysteresis = 10;
// Upper bound for the minimum sizes computed from fractions: a width fraction of 0.1 would ask for
// 3000 pixels and gets 2400.
constexpr int kSizeCap = 2400;
constexpr double kRadius = 12.0;

QColor accentColor()
{
    return isDarkTheme() ? QColor(QStringLiteral("#f59e0b")) : QColor(QStringLiteral("#488ec4"));
}

QString frameToolTip()
{
    return uiText("拖动标题栏移动图框。拖动边缘或角落调整大小，可吸附到边缘、中线或相近尺寸。");
}

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

// Snapping candidates of one axis, in the order in which they are tried.
class AxisAlignment {
public:
    // `others` holds start and length of the other frames on this axis. With extent 1000 and a
    // frame at 100 of length 300, the edges are 0, 1000, 500, 100, 400, 92 and 408, the last two
    // leaving kGap beside it; the centres are 500 and 250, the size 300.
    AxisAlignment(int extent, const std::vector<std::pair<int, int>>& others)
    {
        edges.insert(edges.end(), {0, extent, extent / 2});
        centres.push_back(extent / 2);
        for (const auto& [a, b] : others) {
            edges.insert(edges.end(), {a, a + b, a - kGap, a + b + kGap});
            centres.push_back(a + b / 2);
            sizes.push_back(b);
        }
    }

    // A start position for a fixed length inside [0, extent].
    int snapMove(int proposed, int length, int extent) const
    {
        // Without a snap the start is just clamped. Candidates must be strictly closer than the
        // best so far, so the earlier one wins a tie. In the constructor's example, a length of
        // 300 proposed at 405 first takes 400, then 408, which is only 3 away.
        int best = proposed < 0 ? 0 : std::min(proposed, extent - length);
        int distance = kSnapDistance;
        auto consider = [&](int candidate) {
            if (std::abs(candidate - proposed) < distance) {
                distance = std::abs(candidate - proposed);
                best = candidate;
            }
        };
        for (int e : edges) {
            // An edge can catch the leading or the trailing side; the range checks keep a snap
            // from pushing the frame outside the extent.
            if (e >= 0 && e <= extent - length) consider(e);
            if (e - length >= 0 && e <= extent) consider(e - length);
        }
        for (int c : centres) {
            const int start = c - length / 2;
            if (start >= 0 && start <= extent - length) consider(start);
        }
        return best;
    }

    // A moving side within [low, high]: size candidates sit at `anchor` ± size.
    int snapSide(int proposed, int low, int high, int anchor, int sizeSign) const
    {
        int best = proposed < low ? low : std::min(proposed, high);
        best = std::max(best, low);
        int distance = kSnapDistance;
        auto consider = [&](int candidate) {
            if (candidate >= low && candidate <= high && std::abs(candidate - proposed) < distance) {
                distance = std::abs(candidate - proposed);
                best = candidate;
            }
        };
        for (int e : edges) consider(e);
        // Matches another frame's length: with the anchor at 100, sign 1 and size 300, a side
        // proposed at 394 lands on 400 if no edge is nearer. A left or top side lies before its
        // anchor and needs sign -1.
        for (int s : sizes) consider(anchor + sizeSign * s);
        return best;
    }

    // Finds the guides by exact match with the final position, so a side that meets a candidate
    // without snapping gets its line too. The middle is rounded as in snapMove, which lets a
    // centre snap be found again.
    std::vector<int> lines(int start, int end, bool moving) const
    {
        std::vector<int> result;
        for (int e : edges) {
            if (e == start || e == end) result.push_back(e);
        }
        const int middle = start + (end - start) / 2;
        if (moving && std::find(centres.begin(), centres.end(), middle) != centres.end()) result.push_back(middle);
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        return result;
    }

    std::vector<int> edges;
    std::vector<int> centres;
    std::vector<int> sizes;
};

} // namespace

// ---- guides and drop slot ----------------------------------------------------

PlotAlignmentGuides::PlotAlignmentGuides(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plotAlignmentGuides"));
    // The overlay spans the canvas above the frames, so mouse events have to pass through to them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

PlotAlignmentGuides::~PlotAlignmentGuides() = default;

void PlotAlignmentGuides::showLines(std::vector<int> xs, std::vector<int> ys)
{
    xs_ = std::move(xs);
    ys_ = std::move(ys);
    if (xs_.empty() && ys_.empty()) {
        hide();
        return;
    }
    // Sized anew at each call, as the parent may have been resized, and raised because a press
    // raises the dragged frame.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    raise();
    show();
    update();
}

void PlotAlignmentGuides::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(accentColor(), 1, Qt::DashLine));
    for (int x : xs_) painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    for (int y : ys_) painter.drawLine(QPointF(0, y), QPointF(width(), y));
}

PlotDropSlot::PlotDropSlot(QWidget* parent) : QWidget(parent) {}

PlotDropSlot::~PlotDropSlot() = default;

void PlotDropSlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor accent = accentColor();
    QPen pen(accent, 2);
    // Dash lengths count in pen widths: at width 2 this is 12 pixels drawn and 8 skipped.
    pen.setDashPattern({6, 4});
    painter.setPen(pen);
    QColor fill = accent;
    fill.setAlpha(isDarkTheme() ? 28 : 24);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(1.5, 1.5, width() - 3, height() - 3), kRadius, kRadius);
}

// ---- frame -------------------------------------------------------------------

PlotCanvasFrame::PlotCanvasFrame(PlotCanvas* canvas) : QGroupBox(canvas), canvas_(canvas)
{
    setMinimumSize(kFrameMinWidth, kFrameMinHeight);
    // Without tracking, moves arrive only while a button is held and the edge cursors could not
    // follow a hovering pointer.
    setMouseTracking(true);
    setToolTip(frameToolTip());
}

PlotCanvasFrame::~PlotCanvasFrame() = default;

// The property is how eventFilter and setLayoutLocked recognise a handle; the filter lets its
// mouse events start a gesture on this frame.
void PlotCanvasFrame::addMoveHandle(QWidget* handle)
{
    handle->setProperty("plotMoveHandle", true);
    handle->installEventFilter(this);
    handle->setCursor(locked_ ? Qt::ArrowCursor : Qt::OpenHandCursor);
    handle->setMouseTracking(true);
}

void PlotCanvasFrame::setLayoutLocked(bool locked)
{
    locked_ = locked;
    setToolTip(locked ? QString() : frameToolTip());
    // gesture ignores events once locked, so the release would no longer end a running drag and
    // the mouse would stay grabbed.
    if (pressed_) cancelGesture();
    unsetCursor();
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->property("plotMoveHandle").toBool()) child->setCursor(locked ? Qt::ArrowCursor : Qt::OpenHandCursor);
    }
}

// Ends the drag where it stands. startGeometry_ is not restored: finish keeps the rectangle stored
// by the last drag step, or commits the order being previewed.
void PlotCanvasFrame::cancelGesture()
{
    pressed_ = false;
    releaseMouse();
    update();
    canvas_->finish();
}

// A corner yields two flags. At a width of 400, x from 0 to 6 is the left zone and 393 to 399 the
// right one.
Qt::Edges PlotCanvasFrame::edgesAt(QPoint local) const
{
    Qt::Edges edges;
    if (local.x() < kEdgeZone) edges |= Qt::LeftEdge;
    if (local.y() < kEdgeZone) edges |= Qt::TopEdge;
    if (local.x() >= width() - kEdgeZone) edges |= Qt::RightEdge;
    if (local.y() >= height() - kEdgeZone) edges |= Qt::BottomEdge;
    return edges;
}

void PlotCanvasFrame::updateHoverCursor(QPoint local)
{
    const Qt::Edges e = edgesAt(local);
    const bool vertical = e & (Qt::TopEdge | Qt::BottomEdge);
    const bool horizontal = e & (Qt::LeftEdge | Qt::RightEdge);
    if ((e & Qt::TopEdge && e & Qt::LeftEdge) || (e & Qt::BottomEdge && e & Qt::RightEdge)) {
        setCursor(Qt::SizeFDiagCursor);
    } else if ((e & Qt::TopEdge && e & Qt::RightEdge) || (e & Qt::BottomEdge && e & Qt::LeftEdge)) {
        setCursor(Qt::SizeBDiagCursor);
    } else if (vertical) {
        setCursor(Qt::SizeVerCursor);
    } else if (horizontal) {
        setCursor(Qt::SizeHorCursor);
    } else {
        unsetCursor();
    }
}

// Handles events from the frame itself and from its handles; true means the event was used up. In
// the edge zone either source starts a resize, while a move starts only from a handle. Positions
// are taken globally because the frame moves under the pointer, which would shift local ones.
bool PlotCanvasFrame::gesture(QMouseEvent* event, bool fromHandle)
{
    if (locked_) return false;
    const QPoint global = event->globalPosition().toPoint();
    const QPoint local = mapFromGlobal(global);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (event->button() != Qt::LeftButton) return false;
        const Qt::Edges edges = edgesAt(local);
        const bool moving = !edges;
        if (!fromHandle && moving) return false;
        edges_ = edges;
        moving_ = moving;
        pressed_ = true;
        // Later moves are measured from this fixed start, so the offset of one snap does not carry
        // over into the next step.
        startGeometry_ = geometry();
        pressPosition_ = global;
        raise();
        // After the grab, moves and the release reach the frame itself, even if the press was on a
        // handle or the pointer leaves the frame.
        grabMouse();
        setCursor(moving ? QCursor(Qt::ClosedHandCursor) : QCursor(cursor().shape()));
        if (moving) update();
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        if (!pressed_) {
            if (event->buttons() == Qt::NoButton) updateHoverCursor(local);
            return false;
        }
        const QPoint d = global - pressPosition_;
        QRect proposed = startGeometry_.translated(d);
        if (!moving_) {
            int left = startGeometry_.left();
            int top = startGeometry_.top();
            // right and bottom are exclusive, unlike QRect::right(). Pulling the left edge of a
            // frame at 100 with width 400 by 20 gives left 120, right 500 and width 380.
            int right = left + startGeometry_.width();
            int bottom = top + startGeometry_.height();
            if (edges_ & Qt::LeftEdge) left += d.x();
            if (edges_ & Qt::TopEdge) top += d.y();
            if (edges_ & Qt::RightEdge) right += d.x();
            if (edges_ & Qt::BottomEdge) bottom += d.y();
            proposed = QRect(left, top, right - left, bottom - top);
        }
        canvas_->drag(this, proposed, edges_, moving_);
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (event->button() != Qt::LeftButton || !pressed_) return false;
        pressed_ = false;
        releaseMouse();
        unsetCursor();
        update();
        canvas_->finish();
        event->accept();
        return true;
    default:
        return false;
    }
}

bool PlotCanvasFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    const auto type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove;
    if (widget && mouse && widget->property("plotMoveHandle").toBool()) {
        auto* mouseEvent = static_cast<QMouseEvent*>(event);
        // onPressed runs before gesture and also while the layout is locked, since only gesture
        // looks at locked_. An event that gesture declines goes on to the handle.
        if (type == QEvent::MouseButtonPress && mouseEvent->button() == Qt::LeftButton && onPressed) onPressed();
        if (gesture(mouseEvent, true)) return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

void PlotCanvasFrame::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onPressed) onPressed();
    if (!gesture(event, false)) QGroupBox::mousePressEvent(event);
}

void PlotCanvasFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (!gesture(event, false)) QGroupBox::mouseMoveEvent(event);
}

void PlotCanvasFrame::mouseReleaseEvent(QMouseEvent* event)
{
    if (!gesture(event, false)) QGroupBox::mouseReleaseEvent(event);
}

// Replaces QGroupBox's own painting, so its title and native border are not drawn. The inset of
// half a pen width keeps the outline inside the widget.
void PlotCanvasFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool dark = isDarkTheme();
    painter.setBrush(dark ? QColor(QStringLiteral("#191c22")) : QColor(Qt::white));
    if (pressed_ && moving_) {
        painter.setPen(QPen(accentColor(), 2));
        painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), kRadius, kRadius);
    } else {
        painter.setPen(QPen(dark ? QColor(QStringLiteral("#2c313c")) : QColor(QStringLiteral("#e5ebf3")), 1));
        painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), kRadius, kRadius);
    }
}

// ---- canvas ------------------------------------------------------------------

PlotCanvas::PlotCanvas(bool singleFrame, QWidget* parent) : QWidget(parent), singleFrame_(singleFrame)
{
    guides_ = new PlotAlignmentGuides(this);
    dropSlot_ = new PlotDropSlot(this);
    dropSlot_->setObjectName(QStringLiteral("plotDropPlaceholder"));
    dropSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropSlot_->hide();
    clearSession();
    storedLayoutHeight_ = 1;
    setObjectName(QStringLiteral("plotCanvas"));
    updateMinimumSize();
}

PlotCanvas::~PlotCanvas()
{
    // Done while items_ still exists; frames and animations are children of the canvas and are
    // deleted later, by the base class.
    stopAnimations();
}

// `rect` is in fractions: x 0.5 and width 0.5 on a canvas 1000 wide give a frame from 500 to 1000.
// The minimum size is updated first because it sets the layout height that placeFrames scales by.
PlotCanvasFrame* PlotCanvas::addFrame(QRectF rect)
{
    auto* frame = new PlotCanvasFrame(this);
    if (singleFrame_) frame->setMinimumHeight(1);
    items_.push_back(Item{frame, rect, nullptr, QRect()});
    updateMinimumSize();
    placeFrames();
    frame->show();
    return frame;
}

// In the order of addFrame; a reorder changes the rectangles of the items and leaves their
// sequence in items_ alone.
std::vector<QRectF> PlotCanvas::placements() const
{
    std::vector<QRectF> result;
    result.reserve(items_.size());
    for (const Item& item : items_) result.push_back(item.rect);
    return result;
}

// The height that vertical fractions refer to. It can exceed the widget's own height, since the
// canvas need only reach down to the lowest frame.
int PlotCanvas::layoutHeight() const { return std::max(storedLayoutHeight_, height()); }

int PlotCanvas::minimumFrameHeight() const { return std::min(height(), kFrameMinHeight); }

// Stopping leaves a frame in mid-glide, which is why resizeEvent and finish call placeFrames
// afterwards.
void PlotCanvas::stopAnimations()
{
    for (Item& item : items_) {
        if (item.animation && item.animation->state() == QAbstractAnimation::Running) item.animation->stop();
    }
}

void PlotCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    stopAnimations();
    placeFrames();
}

void PlotCanvas::updateMinimumSize()
{
    int minWidth = 320;
    for (const Item& item : items_) {
        // The cap is applied before the cast: a zero fraction gives infinity, which an int cannot
        // hold. A fraction of 0.25 asks for 1200 pixels.
        minWidth = std::max(minWidth, static_cast<int>(std::min<double>(std::ceil(kFrameMinWidth / item.rect.width()), kSizeCap)));
    }
    minWidth = std::min(minWidth, kSizeCap);
    if (singleFrame_) {
        storedLayoutHeight_ = 1;
        setMinimumSize(minWidth, 1);
        return;
    }
    int layout = 1;
    for (const Item& item : items_) {
        // 279.5 is the smallest height that rounds to kFrameMinHeight. A fraction of 0.5 yields a
        // layout of 559, and 0.5 * 559 = 279.5 is placed as 280.
        layout = std::max(layout, static_cast<int>(std::min<double>(std::ceil(279.5 / item.rect.height()), kSizeCap)));
    }
    storedLayoutHeight_ = std::min(layout, kSizeCap);
    const int L = storedLayoutHeight_;
    int minHeight = 1;
    // Repeats the rounding and clamping of placeFrames, so both must change together. With the
    // frame of the example above at the top, the canvas needs only 280 pixels although the layout
    // is 559 high.
    for (const Item& item : items_) {
        int h = roundHalfAway(item.rect.height() * L);
        if (h < std::min(L, kFrameMinHeight)) h = kFrameMinHeight;
        h = std::min(h, L);
        int top = roundHalfAway(item.rect.y() * L);
        top = top < 0 ? 0 : std::min(top, L - h);
        minHeight = std::max(minHeight, top + h);
    }
    setMinimumSize(minWidth, minHeight);
}

// Sizes are settled before positions, so a frame enlarged to its minimum is shifted left or up
// instead of crossing the border. In a layout lower than kFrameMinHeight it takes the full height.
void PlotCanvas::placeFrames()
{
    const int W = width();
    const int H = layoutHeight();
    for (Item& item : items_) {
        int w = roundHalfAway(item.rect.width() * W);
        w = w < kFrameMinWidth ? kFrameMinWidth : std::min(w, W);
        int h = roundHalfAway(item.rect.height() * H);
        if (h < std::min(H, kFrameMinHeight)) h = kFrameMinHeight;
        h = std::min(h, H);
        int left = roundHalfAway(item.rect.x() * W);
        left = left < 0 ? 0 : std::min(left, W - w);
        int top = roundHalfAway(item.rect.y() * H);
        top = top < 0 ? 0 : std::min(top, H - h);
        item.frame->setGeometry(left, top, w, h);
    }
}

size_t PlotCanvas::itemIndexOf(const PlotCanvasFrame* frame) const
{
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].frame == frame) return i;
    }
    return items_.size();
}

void PlotCanvas::clearSession()
{
    sessionFrame_ = nullptr;
    reordering_ = false;
    order_.clear();
    slots_.clear();
    homePosition_ = 0;
    targetPosition_ = 0;
}

// Freezes the starting arrangement of a move: order_ holds item indexes in reading order, and
// slots_[p] is the geometry of order_[p]. It must run before the dragged frame moves, since that
// frame's place becomes the home slot.
void PlotCanvas::beginMoveSession(PlotCanvasFrame* frame)
{
    // Frames still gliding from the last drop are put where they are heading:
    // the slots below are their places, and a geometry taken in mid-glide
    // would become a frame's stored rectangle at the next reorder.
    for (Item& item : items_) {
        if (!item.animation || item.animation->state() != QAbstractAnimation::Running) continue;
        item.animation->stop();
        item.frame->setGeometry(item.target);
    }
    sessionFrame_ = frame;
    reordering_ = false;
    std::vector<size_t> byTop(items_.size());
    for (size_t i = 0; i < byTop.size(); ++i) byTop[i] = i;
    auto geometryOf = [&](size_t i) { return items_[i].frame->geometry(); };
    std::sort(byTop.begin(), byTop.end(), [&](size_t a, size_t b) {
        const QRect ga = geometryOf(a);
        const QRect gb = geometryOf(b);
        return ga.top() != gb.top() ? ga.top() < gb.top() : ga.left() < gb.left();
    });
    order_.clear();
    size_t rowStart = 0;
    int centre = 0;
    // Splits the frames, sorted by top, into rows. A frame opens a new row when its top reaches
    // the lowest-lying centre of the current one: at height 300, tops 0 and 20 have centres 149
    // and 169 and share a row, while top 310 starts the next. Closed rows are sorted by left.
    for (size_t k = 0; k < byTop.size(); ++k) {
        const QRect g = geometryOf(byTop[k]);
        const int own = (g.top() + g.bottom()) / 2;
        if (k == 0 || g.top() >= centre) {
            if (k > 0) {
                std::sort(byTop.begin() + static_cast<std::ptrdiff_t>(rowStart), byTop.begin() + static_cast<std::ptrdiff_t>(k),
                          [&](size_t a, size_t b) { return geometryOf(a).left() < geometryOf(b).left(); });
            }
            rowStart = k;
            centre = own;
        } else {
            centre = std::max(centre, own);
        }
    }
    // The last row has no successor that would close it in the loop.
    std::sort(byTop.begin() + static_cast<std::ptrdiff_t>(rowStart), byTop.end(),
              [&](size_t a, size_t b) { return geometryOf(a).left() < geometryOf(b).left(); });
    order_ = byTop;
    slots_.clear();
    for (size_t index : order_) slots_.push_back(geometryOf(index));
    const size_t dragged = itemIndexOf(frame);
    homePosition_ = static_cast<size_t>(std::find(order_.begin(), order_.end(), dragged) - order_.begin());
    targetPosition_ = homePosition_;
}

// Takes the dragged index out and inserts it at the target, shifting those between by one: order
// 2, 0, 1, 3 with home 0 and target 2 becomes 0, 1, 2, 3. Needs a session, as order_ must not be
// empty.
std::vector<size_t> PlotCanvas::reorderedCopy() const
{
    std::vector<size_t> copy = order_;
    const size_t dragged = copy[homePosition_];
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(homePosition_));
    copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(targetPosition_), dragged);
    return copy;
}

// During a move the slot stands in for the live geometry, because a frame still gliding home would
// offer snap positions that shift from step to step.
QRect PlotCanvas::otherFrameGeometry(size_t index, const PlotCanvasFrame* dragged) const
{
    if (sessionFrame_ == dragged && sessionFrame_) {
        const auto it = std::find(order_.begin(), order_.end(), index);
        if (it != order_.end()) return slots_[static_cast<size_t>(it - order_.begin())];
    }
    return items_[index].frame->geometry();
}

// Returns true while the dragged frame's centre counts as being over another slot; drag then
// neither snaps nor stores a rectangle. The slots keep their starting places, so the gliding
// frames do not affect the hit test.
bool PlotCanvas::reorderStep(size_t dragged, QRect proposed)
{
    PlotCanvasFrame* frame = items_[dragged].frame;
    if (frame != sessionFrame_) beginMoveSession(frame);
    const int W = width();
    const int H = layoutHeight();
    const int fw = frame->width();
    const int fh = frame->height();
    const int x = proposed.x() < 0 ? 0 : std::min(proposed.x(), std::max(W - fw, 0));
    const int y = proposed.y() < 0 ? 0 : std::min(proposed.y(), std::max(H - fh, 0));
    const QPoint centre((2 * x + fw - 1) / 2, (2 * y + fh - 1) / 2);
    std::optional<size_t> slot;
    for (size_t p = 0; p < slots_.size(); ++p) {
        if (slots_[p].contains(centre)) {
            slot = p;
            break;
        }
    }
    // The margin counts only when no slot holds the centre, so entering a neighbouring slot still
    // takes effect at once.
    if (!slot && reordering_ &&
        slots_[targetPosition_].adjusted(-kSlotHysteresis, -kSlotHysteresis, kSlotHysteresis, kSlotHysteresis).contains(centre)) {
        slot = targetPosition_;
    }
    if (slot && *slot != homePosition_) {
        reordering_ = true;
        targetPosition_ = *slot;
        guides_->showLines({}, {});
        frame->move(x, y);
        frame->raise();
        const std::vector<size_t> copy = reorderedCopy();
        for (size_t p = 0; p < copy.size(); ++p) {
            if (copy[p] == dragged) {
                dropSlot_->setGeometry(slots_[p]);
                dropSlot_->show();
                dropSlot_->lower();
            } else {
                animateItemTo(items_[copy[p]], slots_[p], true);
            }
        }
        return true;
    }
    // The centre is back home or away from the slots: the others return and drag goes on with free
    // placement.
    if (reordering_) endReordering(dragged);
    return false;
}

void PlotCanvas::endReordering(size_t dragged)
{
    reordering_ = false;
    targetPosition_ = homePosition_;
    dropSlot_->hide();
    for (size_t p = 0; p < order_.size(); ++p) {
        if (order_[p] != dragged) animateItemTo(items_[order_[p]], slots_[p], true);
    }
}

void PlotCanvas::drag(PlotCanvasFrame* frame, QRect proposed, Qt::Edges edges, bool moving)
{
    const size_t index = itemIndexOf(frame);
    if (index >= items_.size()) return;
    if (!moving) {
        // Clearing sessionFrame_ also makes otherFrameGeometry read live geometry while resizing.
        sessionFrame_ = nullptr;
        reordering_ = false;
        dropSlot_->hide();
    } else if (items_.size() >= 2 && reorderStep(index, proposed)) {
        return;
    }
    const int W = width();
    // Snapping is confined to the widget's real height, whereas the stored fractions refer to
    // layoutHeight(), the base that placeFrames multiplies by.
    const int Hc = height();
    std::vector<std::pair<int, int>> xs;
    std::vector<std::pair<int, int>> ys;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i == index) continue;
        const QRect g = otherFrameGeometry(i, frame);
        xs.emplace_back(g.left(), g.width());
        ys.emplace_back(g.top(), g.height());
    }
    const AxisAlignment ax(W, xs);
    const AxisAlignment ay(Hc, ys);
    int left = proposed.left();
    int right = proposed.left() + proposed.width();
    int top = proposed.top();
    int bottom = proposed.top() + proposed.height();
    if (moving) {
        left = ax.snapMove(proposed.left(), frame->width(), W);
        right = left + frame->width();
        top = ay.snapMove(proposed.top(), frame->height(), Hc);
        bottom = top + frame->height();
    } else {
        if (edges & Qt::LeftEdge) {
            // The opposite side is the anchor and stays put; the limit kFrameMinWidth away from it
            // keeps the frame from getting too narrow.
            left = ax.snapSide(proposed.left(), 0, right - kFrameMinWidth, right, -1);
        } else if (edges & Qt::RightEdge) {
            right = ax.snapSide(proposed.left() + proposed.width(), left + kFrameMinWidth, W, left, 1);
        }
        const int m = std::min(Hc, kFrameMinHeight);
        if (edges & Qt::TopEdge) {
            top = ay.snapSide(proposed.top(), 0, bottom - m, bottom, -1);
        } else if (edges & Qt::BottomEdge) {
            bottom = ay.snapSide(proposed.top() + proposed.height(), top + m, Hc, top, 1);
        }
    }
    frame->setGeometry(left, top, right - left, bottom - top);
    const double H = layoutHeight();
    // Stored at each step, so finish can place from it: 280 pixels in a layout of 559 become about
    // 0.5009, which scales back to 280.
    items_[index].rect = QRectF(left / double(W), top / H, (right - left) / double(W), (bottom - top) / H);
    guides_->showLines(ax.lines(left, right, moving), ay.lines(top, bottom, moving));
}

// Ends a gesture, even one without movement, and reports it either way. Committing a new order
// writes the slots into the items, so a frame also takes over the size of its new slot; otherwise
// the frames are placed from their stored rectangles.
void PlotCanvas::finish()
{
    guides_->hide();
    dropSlot_->hide();
    const size_t dragged = itemIndexOf(sessionFrame_);
    if (sessionFrame_ && reordering_ && targetPosition_ != homePosition_ && order_.size() == items_.size()) {
        const std::vector<size_t> copy = reorderedCopy();
        const double W = std::max(width(), 1);
        const double H = std::max(layoutHeight(), 1);
        for (size_t p = 0; p < copy.size(); ++p) {
            const QRect& s = slots_[p];
            Item& item = items_[copy[p]];
            item.rect = QRectF(s.left() / W, s.top() / H, s.width() / W, s.height() / H);
            animateItemTo(item, s, true);
        }
        if (dragged < items_.size()) items_[dragged].frame->raise();
        clearSession();
        updateMinimumSize();
        if (onLayoutChanged) onLayoutChanged();
        return;
    }
    clearSession();
    stopAnimations();
    updateMinimumSize();
    placeFrames();
    if (onLayoutChanged) onLayoutChanged();
}

void PlotCanvas::animateItemTo(Item& item, const QRect& target, bool animate)
{
    if (!item.frame) return;
    // reorderStep asks for the same target at each mouse move; restarting would begin the 160 ms
    // anew each time and hold the frame back.
    if (item.animation && item.animation->state() == QAbstractAnimation::Running && item.target == target) return;
    if (animate && item.frame->geometry() != target) {
        if (item.animation && item.animation->state() == QAbstractAnimation::Running) item.animation->stop();
        if (!item.animation) {
            item.animation = new QPropertyAnimation(item.frame, "geometry", this);
            item.animation->setEasingCurve(QEasingCurve::OutCubic);
        }
        // beginMoveSession uses this to complete a running glide at once.
        item.target = target;
        item.animation->setDuration(160);
        // Starting from the current geometry lets a frame change course in mid-glide without a
        // jump.
        item.animation->setStartValue(item.frame->geometry());
        item.animation->setEndValue(target);
        item.animation->start();
        return;
    }
    if (item.animation && item.animation->state() == QAbstractAnimation::Running) item.animation->stop();
    item.target = target;
    item.frame->setGeometry(target);
}

} // namespace mirast::desktop
