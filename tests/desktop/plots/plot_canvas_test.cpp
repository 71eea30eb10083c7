/*
 * Lays out frames on a plot canvas and drives move, resize and reorder gestures with mouse events
 * sent directly to the widgets. Placements are fractions of the canvas, while the frames have
 * pixel geometry; a gesture changes the geometry and the drop is read back as a fraction. Each
 * gesture runs as press, moves and release, and the tests count how often the canvas reports a
 * changed layout. Distances are measured from the press, so several moves in one gesture do not
 * add up.
 */
#include "desktop/plots/plot_canvas.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Takes a global position and maps it to the target at the moment of sending, because the frame
// may have moved since the last event. During press and move the left button counts as held; on
// release no button does.
void send(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

TEST(PlotCanvasLayout, StoredHeightAndPlacementFollowTheMinimumSizes)
{
    PlotCanvas four(false);
    for (int i = 0; i < 4; ++i) four.addFrame(QRectF(0, i * 0.25, 1, 0.25));
    four.resize(800, 600);
    four.show();
    // A frame needs 280 pixels. 1118 is the smallest height at which a quarter rounds to that:
    // 0.25 × 1118 = 279.5 gives 280, while 0.25 × 1117 = 279.25 would give 279. The canvas keeps
    // this height although it was resized to 600.
    EXPECT_EQ(four.layoutHeight(), 1118);
    EXPECT_EQ(four.items()[1].frame->geometry(), QRect(0, 280, 800, 280)); // round(0.25 × 1118) = 280
    EXPECT_EQ(four.minimumHeight(), 1118);

    PlotCanvas capped(false);
    capped.addFrame(QRectF(0, 0, 1, 0.9));
    capped.addFrame(QRectF(0, 0.9, 1, 0.1));
    capped.resize(800, 600);
    capped.show();
    // The lower frame would need a height of 2795 to reach 280 pixels with its tenth, but the
    // layout stops at 2400. A tenth of that is 240, so this frame is raised separately.
    EXPECT_EQ(capped.layoutHeight(), 2400);
    EXPECT_EQ(capped.items()[1].frame->height(), 280) << "240 pixels are raised to the frame minimum";

    // Constructed with true, the canvas lets its frame fill it, even at 150 pixels, which is below
    // the minimum that holds for frames on the other canvases.
    PlotCanvas single(true);
    single.addFrame(QRectF(0, 0, 1, 1));
    single.resize(500, 150);
    single.show();
    EXPECT_EQ(single.items()[0].frame->geometry(), QRect(0, 0, 500, 150));
    EXPECT_EQ(single.minimumWidth(), 320);
}

// Two frames of 400 by 300 pixels on a canvas of 1000 by 600, with a free gap from x 400 to 600.
// Only the right one has a move handle from the start.
class PlotCanvasGesture : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas.resize(1000, 600);
        left = canvas.addFrame(QRectF(0, 0, 0.4, 0.5));
        right = canvas.addFrame(QRectF(0.6, 0, 0.4, 0.5));
        canvas.resize(1000, 600);
        // Set after the frames are added, so the counter starts at zero and shows only what the
        // gestures cause.
        canvas.onLayoutChanged = [this] { ++layoutChanges; };
        handle = new QWidget(right);
        handle->setGeometry(20, 20, 100, 20);
        right->addMoveHandle(handle);
        canvas.show();
    }

    // Follows the handle's current position. Tests read it once before the press, since the handle
    // travels with its frame and a later call would give a shifted start.
    QPoint handleGlobal() const { return handle->mapToGlobal(QPoint(10, 10)); }

    PlotCanvas canvas{false};
    PlotCanvasFrame* left = nullptr;
    PlotCanvasFrame* right = nullptr;
    QWidget* handle = nullptr;
    int layoutChanges = 0;
};

TEST_F(PlotCanvasGesture, MoveSnapsEightPixelsBesideAnotherFrame)
{
    // Left frame ends at x 400; the gap candidate is 408. Propose 415 (7 px away) and 417 (9 px away).
    const int startX = right->x();
    const QPoint press = handleGlobal();
    send(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(handle, QEvent::MouseMove, press + QPoint(415 - startX, 0), Qt::NoButton);
    EXPECT_EQ(right->x(), 408);
    // While the frame is snapped, a guide line has to stand at the same x as the edge.
    EXPECT_NE(std::find(canvas.guides()->verticalLines().begin(), canvas.guides()->verticalLines().end(), 408),
              canvas.guides()->verticalLines().end());
    // The offset still counts from the press and not from the snapped 408, so the frame can leave
    // the snap again. Its centre, near 617, is clear of the left slot, so this remains a plain
    // move.
    send(handle, QEvent::MouseMove, press + QPoint(417 - startX, 0), Qt::NoButton);
    EXPECT_EQ(right->x(), 417);
    send(handle, QEvent::MouseButtonRelease, press + QPoint(417 - startX, 0), Qt::LeftButton);
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_NEAR(canvas.placements()[1].x(), 0.417, 1e-9);
    EXPECT_FALSE(canvas.guides()->isVisible());
}

TEST_F(PlotCanvasGesture, ResizeStopsAtTheMinimumWidth)
{
    // Two pixels inside the left edge is close enough to grab it for resizing. Pulling it 600
    // pixels to the right would go past the opposite edge; the width stops at 300 and the right
    // edge stays at 1000.
    const QPoint edge = right->mapToGlobal(QPoint(2, 100));
    send(right, QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(right, QEvent::MouseMove, edge + QPoint(600, 0), Qt::NoButton);
    EXPECT_EQ(right->width(), 300);
    EXPECT_EQ(right->x() + right->width(), 1000);
    send(right, QEvent::MouseButtonRelease, edge + QPoint(600, 0), Qt::LeftButton);
    EXPECT_EQ(layoutChanges, 1);
}

TEST_F(PlotCanvasGesture, DroppingOnAnotherSlotSwapsThePlaces)
{
    const QPoint press = handleGlobal();
    send(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    // Moves the frame from x 600 to 50, which puts its centre over the left frame's place and
    // begins a reorder.
    send(handle, QEvent::MouseMove, press - QPoint(550, 0), Qt::NoButton);
    EXPECT_TRUE(canvas.reordering());
    EXPECT_TRUE(canvas.dropSlot()->isVisible());
    // The marker shows the place that would be taken, x 0 to 399, and not the dragged frame's own
    // position at x 50.
    EXPECT_EQ(canvas.dropSlot()->geometry(), QRect(0, 0, 400, 300));
    send(handle, QEvent::MouseButtonRelease, press - QPoint(550, 0), Qt::LeftButton);
    EXPECT_EQ(layoutChanges, 1);
    // The frames trade whole places: the dragged one lands on 0.0 rather than where it was
    // dropped, and the other takes over 0.6.
    EXPECT_NEAR(canvas.placements()[1].x(), 0.0, 1e-9);
    EXPECT_NEAR(canvas.placements()[0].x(), 0.6, 1e-9);
    EXPECT_FALSE(canvas.dropSlot()->isVisible());
}

TEST_F(PlotCanvasGesture, DraggingBackOverItsOwnSlotUndoesTheReorderOnlyPastTheMargin)
{
    // The right frame's centre lands at x 249 over the left slot (0..399); the slot
    // keeps counting up to 10 pixels outside its right edge.
    const QPoint press = handleGlobal();
    send(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(handle, QEvent::MouseMove, press - QPoint(550, 0), Qt::NoButton);
    ASSERT_TRUE(canvas.reordering());
    send(handle, QEvent::MouseMove, press - QPoint(395, 0), Qt::NoButton); // centre x 404
    EXPECT_TRUE(canvas.reordering());
    EXPECT_TRUE(canvas.dropSlot()->isVisible());
    send(handle, QEvent::MouseMove, press - QPoint(380, 0), Qt::NoButton); // centre x 419
    EXPECT_FALSE(canvas.reordering());
    EXPECT_FALSE(canvas.dropSlot()->isVisible());
    send(handle, QEvent::MouseButtonRelease, press - QPoint(380, 0), Qt::LeftButton);
    // Undoing the reorder does not cancel the drag: it ends as an ordinary move and is still
    // reported once.
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_NEAR(canvas.placements()[0].x(), 0.0, 1e-9) << "the other frame keeps its place";
}

TEST_F(PlotCanvasGesture, ADragStartedWhileFramesStillGlideReordersTheirPlaces)
{
    // The first drop swaps the frames and starts their glides; no event is
    // processed before the left frame is dragged back over the left place,
    // so both frames are still where their glides began.
    auto* leftHandle = new QWidget(left);
    leftHandle->setGeometry(20, 20, 100, 20);
    left->addMoveHandle(leftHandle);
    const QPoint press = handleGlobal();
    send(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(handle, QEvent::MouseMove, press - QPoint(550, 0), Qt::NoButton);
    send(handle, QEvent::MouseButtonRelease, press - QPoint(550, 0), Qt::LeftButton);
    ASSERT_NEAR(canvas.placements()[0].x(), 0.6, 1e-9);
    ASSERT_NEAR(canvas.placements()[1].x(), 0.0, 1e-9);

    // Taken from where the left frame is drawn, still x 0, although its place is already 0.6.
    const QPoint back = leftHandle->mapToGlobal(QPoint(10, 10));
    send(leftHandle, QEvent::MouseButtonPress, back, Qt::LeftButton);
    // Ten pixels are enough: the frame's centre is then over the left place, which now belongs to
    // the right frame. Judged by the drawn positions instead of the places, nothing would be
    // swapped.
    send(leftHandle, QEvent::MouseMove, back + QPoint(10, 0), Qt::NoButton);
    send(leftHandle, QEvent::MouseButtonRelease, back + QPoint(10, 0), Qt::LeftButton);
    EXPECT_EQ(layoutChanges, 2);
    EXPECT_NEAR(canvas.placements()[0].x(), 0.0, 1e-9) << "the left frame is back on the left place";
    EXPECT_NEAR(canvas.placements()[1].x(), 0.6, 1e-9) << "the right frame takes the place the left one left";
    EXPECT_NEAR(canvas.placements()[1].width(), 0.4, 1e-9);
}

TEST_F(PlotCanvasGesture, ResizingTheBottomStaysBetweenTheMinimumHeightAndTheCanvas)
{
    // Two pixels above the lower edge grabs the bottom for resizing. Both limits are tried within
    // one gesture, so only the release adds to the count.
    const QPoint bottom = left->mapToGlobal(QPoint(100, left->height() - 2));
    send(left, QEvent::MouseButtonPress, bottom, Qt::LeftButton);
    send(left, QEvent::MouseMove, bottom + QPoint(0, 900), Qt::NoButton);
    EXPECT_EQ(left->y() + left->height(), canvas.height());
    send(left, QEvent::MouseMove, bottom - QPoint(0, 900), Qt::NoButton);
    EXPECT_EQ(left->height(), 280);
    send(left, QEvent::MouseButtonRelease, bottom - QPoint(0, 900), Qt::LeftButton);
    EXPECT_EQ(layoutChanges, 1);
}

TEST_F(PlotCanvasGesture, LockingEndsADragAndABodyPressStartsNothing)
{
    int pressed = 0;
    right->onPressed = [&] { ++pressed; };
    const QPoint press = handleGlobal();
    send(handle, QEvent::MouseButtonPress, press, Qt::LeftButton);
    // Locking in the middle of a drag ends it as a release would, with one reported change, and
    // the handle loses its move cursor. No release event is sent for this press.
    right->setLayoutLocked(true);
    EXPECT_FALSE(right->gestureActive());
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_EQ(handle->cursor().shape(), Qt::ArrowCursor);

    right->setLayoutLocked(false);
    const QRect before = right->geometry();
    // This point lies away from the edges and outside the handle, which covers x 20 to 119 and y
    // 20 to 39, so neither a resize nor a move may begin.
    const QPoint body = right->mapToGlobal(QPoint(150, 150));
    send(right, QEvent::MouseButtonPress, body, Qt::LeftButton);
    send(right, QEvent::MouseMove, body + QPoint(-50, 0), Qt::NoButton);
    EXPECT_EQ(right->geometry(), before);
    // One press came through the handle and one on the body: onPressed is told of both, whether or
    // not a gesture starts.
    EXPECT_EQ(pressed, 2);
}

} // namespace
} // namespace mirast::desktop
