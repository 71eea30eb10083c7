/*
 * Lays out plot frames freely on a canvas widget and reports back when the arrangement changes. A
 * frame turns mouse input on itself and on its move handles into a gesture and holds a pointer to
 * its canvas, whose drag and finish take the proposed rectangle and the end of the gesture. The
 * canvas keeps one item per frame, a guide overlay and a drop slot. Its owner adds frames, sets
 * the callback and reads the result through placements.
 */
#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QPropertyAnimation;

namespace mirast::desktop {

class PlotCanvas;

// Dashed lines showing what a moved or resized frame snapped to.
class PlotAlignmentGuides : public QWidget {
public:
    explicit PlotAlignmentGuides(QWidget* parent);
    ~PlotAlignmentGuides() override;

    void showLines(std::vector<int> xs, std::vector<int> ys);
    const std::vector<int>& verticalLines() const { return xs_; }
    const std::vector<int>& horizontalLines() const { return ys_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<int> xs_;
    std::vector<int> ys_;
};

// Where the dragged frame will land when the frames change places.
class PlotDropSlot : public QWidget {
public:
    explicit PlotDropSlot(QWidget* parent);
    ~PlotDropSlot() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One card of the canvas; its title row and labels become move handles.
class PlotCanvasFrame : public QGroupBox {
public:
    explicit PlotCanvasFrame(PlotCanvas* canvas);
    ~PlotCanvasFrame() override;

    // Empty until the deck sets it while building the frame; calling an empty std::function
    // throws, so test it first.
    std::function<void()> onPressed;

    void addMoveHandle(QWidget* handle);
    void setLayoutLocked(bool locked);
    bool layoutLocked() const { return locked_; }
    bool gestureActive() const { return pressed_; }
    // Edges are flags, so a corner is two of them at once, such as right and bottom together.
    Qt::Edges edgesAt(QPoint local) const;
    bool gesture(QMouseEvent* event, bool fromHandle);

    // A filter sees an event before the watched widget does, and returning true keeps the event
    // from that widget.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateHoverCursor(QPoint local);
    void cancelGesture();

    PlotCanvas* canvas_;
    bool pressed_ = false;
    bool moving_ = false;
    bool locked_ = false;
    Qt::Edges edges_;
    QPoint pressPosition_;
    QRect startGeometry_;
};

// Free layout of plot frames: rectangles kept in fractions of the canvas so
// the arrangement follows the window, with snapping while a frame moves or
// resizes and reordering when a frame is dropped on another frame's place.
class PlotCanvas : public QWidget {
public:
    struct Item {
        PlotCanvasFrame* frame = nullptr;
        QRectF rect;
        // QPointer turns null when the animation object is destroyed, so an animation that deletes
        // itself leaves no dangling pointer here.
        QPointer<QPropertyAnimation> animation;
        QRect target;
    };

    PlotCanvas(bool singleFrame, QWidget* parent = nullptr);
    ~PlotCanvas() override;

    // The deck sets this after adding its frames and clears it on a canvas it is about to discard,
    // so it can be empty.
    std::function<void()> onLayoutChanged;

    PlotCanvasFrame* addFrame(QRectF rect);
    // The deck pairs entry i with its own frame i, so the order has to stay that of the addFrame
    // calls.
    std::vector<QRectF> placements() const;
    int layoutHeight() const;
    int minimumFrameHeight() const;
    void stopAnimations();
    void drag(PlotCanvasFrame* frame, QRect proposed, Qt::Edges edges, bool moving);
    void finish();

    const std::vector<Item>& items() const { return items_; }
    bool reordering() const { return reordering_; }
    const std::vector<size_t>& readingOrder() const { return order_; }
    PlotAlignmentGuides* guides() const { return guides_; }
    PlotDropSlot* dropSlot() const { return dropSlot_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMinimumSize();
    void placeFrames();
    void beginMoveSession(PlotCanvasFrame* frame);
    void animateItemTo(Item& item, const QRect& target, bool animate);
    size_t itemIndexOf(const PlotCanvasFrame* frame) const;
    QRect otherFrameGeometry(size_t index, const PlotCanvasFrame* dragged) const;
    bool reorderStep(size_t dragged, QRect proposed);
    void endReordering(size_t dragged);
    void clearSession();
    std::vector<size_t> reorderedCopy() const;

    std::vector<Item> items_;
    PlotAlignmentGuides* guides_ = nullptr;
    PlotDropSlot* dropSlot_ = nullptr;
    PlotCanvasFrame* sessionFrame_ = nullptr;
    bool reordering_ = false;
    std::vector<size_t> order_;
    std::vector<QRect> slots_;
    size_t homePosition_ = 0;
    size_t targetPosition_ = 0;
    bool singleFrame_ = false;
    int storedLayoutHeight_ = 1;
};

} // namespace mirast::desktop
