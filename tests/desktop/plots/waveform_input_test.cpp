/*
 * Sends mouse and key events to a Waveform and checks the signals it emits and the state it ends
 * in. A test first shows either replay data, where clicks and drags ask for a cursor through
 * signals, or live data, where the widget holds the cursor itself. It then paints and performs
 * gestures at pixels computed from the current time window. A gesture that changes the window is
 * followed by another paint before the next one that relies on positions.
 */
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace mirast::desktop {
namespace {

// A waveform laid out and painted once, so that pixels map to times.
class WaveformInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        w.resize(600, 300);
        w.setExternalHeader(true);
        // The range is fixed and automatic scaling is off, so the samples at 1 and -1 stay inside
        // the plot at the same height whatever is zoomed.
        w.setYRange(-2, 2);
        w.setAutoY(false);
    }

    void paint()
    {
        QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
        w.render(&image);
    }

    // One curve of samples every 0.5 s with values alternating 1 and -1.
    std::vector<Waveform::Trace> ramp(double from, double to, std::string id = "ch1")
    {
        Waveform::Trace t;
        t.name = QStringLiteral("A");
        t.unit = QStringLiteral("N");
        t.color = Qt::blue;
        t.channelId = std::move(id);
        std::vector<PlotPoint> points;
        int i = 0;
        // The small slack keeps the sample at the end itself: 0 to 10 gives 21 points. Starting
        // from 0, whole seconds have the value 1 and half seconds -1, which the tests rely on when
        // they aim at a sample.
        for (double x = from; x <= to + 1e-9; x += 0.5, ++i)
            points.push_back({x, i % 2 ? -1.0 : 1.0, false, false});
        t.points = std::move(points);
        return {t};
    }

    void showReplay(double from, double to)
    {
        // Setting the bounds also places a cursor. Tests that want a plain click or selection
        // remove it first, because a press near the cursor would drag it instead.
        w.setReplayBounds(from, to);
        w.setSeries(ramp(from, to), 0, false, false, 0, std::nullopt);
        paint();
    }

    void showLive()
    {
        w.setSeries(ramp(0, 10), 10, false, false, 0, std::nullopt);
        paint();
    }

    // Pixel x of time t in the current window.
    int x(double t) const
    {
        // Maps through the window in force at the moment, so after a zoom the same time gives
        // another pixel.
        const auto [a, b] = w.timeWindow();
        return static_cast<int>(std::lround(w.plotRect().left() + w.plotRect().width() * (t - a) / (b - a)));
    }
    int midY() const { return static_cast<int>(w.plotRect().center().y()); }
    QPoint at(double t) const { return {x(t), midY()}; }

    void press(QPoint p, Qt::MouseButton button = Qt::LeftButton) { QTest::mousePress(&w, button, {}, p); }
    void move(QPoint p)
    {
        // A move changes no button, hence NoButton, while the left button is listed as held, which
        // is what makes it part of a drag.
        QMouseEvent event(QEvent::MouseMove, p, w.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&w, &event);
    }
    void release(QPoint p, Qt::MouseButton button = Qt::LeftButton) { QTest::mouseRelease(&w, button, {}, p); }
    void drag(double from, double to)
    {
        press(at(from));
        // The stop halfway makes the widget see two separate moves, so tests can count reports per
        // step.
        move(at((from + to) / 2));
        move(at(to));
        release(at(to));
    }
    void click(double t, Qt::MouseButton button = Qt::LeftButton)
    {
        press(at(t), button);
        release(at(t), button);
    }
    // Time covered by one pixel: a 100 s window on a plot 500 pixels wide would give 0.2 s.
    // Positions are rounded to whole pixels, so the tests allow two of these.
    double tolerance() const { return (w.timeWindow().second - w.timeWindow().first) / w.plotRect().width(); }

    // GoogleTest builds a new fixture for each test, so zoom history, selection and cursor do not
    // carry over.
    Waveform w;
};

TEST_F(WaveformInput, ReplayClickRequestsTheCursorAndAnnouncesTheInteraction)
{
    showReplay(0, 100);
    QSignalSpy requested(&w, &Waveform::replayCursorRequested);
    QSignalSpy started(&w, &Waveform::replayInteractionStarted);
    QSignalSpy activated(&w, &Waveform::channelActivated);
    w.setCursor(std::nullopt, QString());
    click(40);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_NEAR(requested.front().front().toDouble(), 40, 2 * tolerance());
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.front().front().toString(), QStringLiteral("ch1"));
    EXPECT_FALSE(w.selection());
}

TEST_F(WaveformInput, ReplayDragSelectsAndAClickInsideZoomsToTheSelection)
{
    showReplay(0, 100);
    w.setCursor(std::nullopt, QString());
    QSignalSpy selection(&w, &Waveform::replaySelectionChanged);
    drag(20, 60);
    ASSERT_TRUE(w.selection());
    EXPECT_NEAR(w.selection()->first, 20, 2 * tolerance());
    EXPECT_NEAR(w.selection()->second, 60, 2 * tolerance());
    EXPECT_GE(selection.count(), 2) << "every drag step and the release report the selection";

    // Copied before the click, which zooms to the selection and clears it.
    const auto chosen = *w.selection();
    QSignalSpy requested(&w, &Waveform::replayCursorRequested);
    click(40);
    EXPECT_EQ(w.timeWindow(), chosen);
    EXPECT_FALSE(w.selection());
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(w.zoomHistorySize(), 1u);

    // The window now runs from about 20 to 60, so the plot is painted before further positions are
    // used.
    paint();
    drag(chosen.first + 5, chosen.first + 10);
    ASSERT_TRUE(w.selection());
    // The new selection spans about 25 to 30 and this click falls near 50, outside it.
    click(chosen.first + 30);
    EXPECT_FALSE(w.selection()) << "a click outside drops the selection";
    EXPECT_EQ(requested.count(), 1) << "and asks for the cursor there";
}

TEST_F(WaveformInput, ASmallMoveIsStillAClick)
{
    showReplay(0, 100);
    w.setCursor(std::nullopt, QString());
    QSignalSpy requested(&w, &Waveform::replayCursorRequested);
    press(at(50));
    // Three pixels are too few to start a drag, so no selection appears and the release still asks
    // for the cursor.
    move(at(50) + QPoint(3, 0));
    release(at(50) + QPoint(3, 0));
    EXPECT_FALSE(w.selection());
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(WaveformInput, PressNearBothEdgesOfANarrowSelectionMovesEdgeOne)
{
    showReplay(0, 100);
    w.setCursor(std::nullopt, QString());
    // About five pixels wide, so a press on either edge is within reach of the other as well.
    drag(50, 50 + 5 * tolerance());
    ASSERT_TRUE(w.selection());
    const auto [first, second] = *w.selection();
    ASSERT_LT(second - first, 7 * tolerance());
    // The press is on the second edge, yet the first one is expected to move. Dragging left keeps
    // the edges in order.
    press(at(second));
    move(at(first - 10));
    move(at(first - 20));
    release(at(first - 20));
    ASSERT_TRUE(w.selection());
    EXPECT_NEAR(w.selection()->first, first - 20, 2 * tolerance());
    // Compared exactly, because the edge that is not dragged must not be recomputed from a pixel.
    EXPECT_DOUBLE_EQ(w.selection()->second, second) << "edge II stays where it was";
}

TEST_F(WaveformInput, DraggingNearTheCursorMovesItThroughRequests)
{
    showReplay(0, 100);
    w.setCursor(30.0, QStringLiteral("c"));
    QSignalSpy requested(&w, &Waveform::replayCursorRequested);
    press(at(30));
    move(at(35));
    move(at(45));
    release(at(45));
    // The release at the position of the last move adds no request of its own.
    ASSERT_EQ(requested.count(), 2) << "one request per move once the drag started";
    EXPECT_NEAR(requested.back().front().toDouble(), 45, 2 * tolerance());
    EXPECT_FALSE(w.selection()) << "dragging the cursor selects nothing";
}

// Each right press undoes one thing, in a fixed order: the zoom history first, then a selection,
// and the cursor last.
TEST_F(WaveformInput, RightPressStepsBackThenDropsTheSelectionThenClearsTheCursor)
{
    showReplay(0, 100);
    // Leaves the view from 0 to 100 in the history for the first right click to return to.
    w.setReplayWindow(10, 20, true);
    paint();
    w.setCursor(15.0, QStringLiteral("c"));
    // Stays clear of the cursor at 15, so the press starts a selection and does not grab the
    // cursor.
    drag(12, 14);
    ASSERT_TRUE(w.selection());
    QSignalSpy cleared(&w, &Waveform::replayCursorCleared);
    click(15, Qt::RightButton);
    EXPECT_EQ(w.timeWindow(), std::pair(0.0, 100.0));
    EXPECT_FALSE(w.selection()) << "the remembered view had no selection";
    paint();
    drag(40, 60);
    click(50, Qt::RightButton);
    EXPECT_FALSE(w.selection());
    EXPECT_EQ(cleared.count(), 0);
    click(50, Qt::RightButton);
    EXPECT_EQ(cleared.count(), 1);
}

TEST_F(WaveformInput, AReplayPlotWithoutDataOnlyDropsHistoryAndSelection)
{
    w.setReplayBounds(0, 10);
    w.setSeries({}, 0, false, false, 0, std::nullopt);
    paint();
    QSignalSpy requested(&w, &Waveform::replayCursorRequested);
    QSignalSpy cleared(&w, &Waveform::replayCursorCleared);
    click(5);
    EXPECT_EQ(requested.count(), 0);
    click(5, Qt::RightButton);
    EXPECT_EQ(cleared.count(), 1) << "the cursor set by the bounds is cleared";
}

TEST_F(WaveformInput, ClickingTheTimeAxisTitleTogglesTheClockAxis)
{
    showReplay(0, 100);
    w.setWallClockAxis(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 0, false);
    paint();
    QSignalSpy toggled(&w, &Waveform::wallClockAxisToggled);
    // The title sits centred below the plot, above the X slider.
    const QPoint title(static_cast<int>(w.plotRect().center().x()), static_cast<int>(w.plotRect().bottom()) + 30);
    bool hit = false;
    // The exact row of the title is not known here, so clicks probe from 12 pixels above the guess
    // to 12 below. The loop stops at the first hit, since another click on the title would toggle
    // the axis back.
    for (int dy = -12; dy <= 12 && !hit; dy += 2) {
        press(title + QPoint(0, dy));
        release(title + QPoint(0, dy));
        hit = toggled.count() > 0;
    }
    ASSERT_TRUE(hit);
    EXPECT_TRUE(toggled.front().front().toBool());
    EXPECT_TRUE(w.wallClockAxis());
}

TEST_F(WaveformInput, AnEmptyReplayPlotDrawsNoTimeAxisTitleAndSoCannotBeClickedThere)
{
    showReplay(0, 100);
    w.setWallClockAxis(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 0, false);
    paint();
    // Taken while the curve and the title are still shown, so the clicks go where the title was.
    const QPoint title(static_cast<int>(w.plotRect().center().x()), static_cast<int>(w.plotRect().bottom()) + 30);
    // The channel turns out to hold no valid samples: the plot shows only its message.
    w.setSeries({}, 0, false, false, 0, std::nullopt);
    paint();
    QSignalSpy toggled(&w, &Waveform::wallClockAxisToggled);
    for (int dy = -12; dy <= 12; dy += 2) {
        move(title + QPoint(0, dy));
        // This cursor() is the widget's mouse pointer shape, not the time cursor of the plot. A
        // pointing hand would promise a clickable title.
        EXPECT_NE(w.cursor().shape(), Qt::PointingHandCursor) << dy;
        press(title + QPoint(0, dy));
        release(title + QPoint(0, dy));
    }
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(w.wallClockAxis());
}

TEST_F(WaveformInput, FrozenViewSelectsZoomsStepsBackAndPlacesTheLiveCursor)
{
    showLive();
    // Freezing the live view at 10 s makes drags select and clicks inside a selection zoom, as in
    // replay.
    w.setFrozenEnd(10.0);
    paint();
    const auto whole = w.timeWindow();
    drag(2, 6);
    ASSERT_TRUE(w.selection());
    const auto chosen = *w.selection();
    click(4);
    ASSERT_TRUE(w.frozenRegion());
    EXPECT_EQ(*w.frozenRegion(), chosen);
    EXPECT_FALSE(w.selection());
    paint();
    click(4, Qt::RightButton);
    EXPECT_EQ(w.timeWindow(), whole) << "a right click steps back";
    EXPECT_EQ(w.selection(), chosen) << "to the view with its selection";
    // The restored selection from 2 to 6 has to go first: a click at 5 would otherwise zoom into
    // it and not place the cursor.
    click(4, Qt::RightButton);
    EXPECT_FALSE(w.selection());
    paint();
    EXPECT_FALSE(w.liveCursor());
    press(w.paintedPosition({5, 1, false, false}).toPoint());
    release(w.paintedPosition({5, 1, false, false}).toPoint());
    ASSERT_TRUE(w.liveCursor());
    EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, 5.0);
}

TEST_F(WaveformInput, LiveClickPicksTheSampleUnderThePress)
{
    showLive();
    const QPoint p = w.paintedPosition({3, 1, false, false}).toPoint();
    QSignalSpy header(&w, &Waveform::headerChanged);
    press(p);
    // Four pixels of movement still count as a click, and the sample is chosen by the press, not
    // the release.
    release(p + QPoint(4, 0));
    ASSERT_TRUE(w.liveCursor());
    EXPECT_EQ(w.liveCursor()->channelId, "ch1");
    EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, 3.0);
    EXPECT_GE(header.count(), 1);

    press(p);
    release(p + QPoint(0, 40));
    EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, 3.0) << "a release far from the press changes nothing";
}

TEST_F(WaveformInput, LiveScrubFollowsThePointerAlongTheCurve)
{
    showLive();
    const QPoint p = w.paintedPosition({3, 1, false, false}).toPoint();
    press(p);
    // The cursor must follow during the move, before any release. Samples at 3, 6 and 7 s share
    // the value 1, so keeping the row keeps the pointer on the curve.
    move(QPoint(x(6), p.y()));
    ASSERT_TRUE(w.liveCursor());
    EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, 6.0);
    release(QPoint(x(7), p.y()));
    EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, 7.0) << "a release elsewhere moves the cursor once more";
}

TEST_F(WaveformInput, ArrowKeysStepTheLiveCursorAndStopAtTheLastVisiblePoint)
{
    showLive();
    w.setLiveCursor({"ch1", {9.0, -1, false, false}});
    struct Case {
        int key;
        double expected;
    };
    // Samples are 0.5 s apart, so each key moves the cursor by that much. The last press finds no
    // later point and leaves it at 10, but the key is still accepted.
    const Case cases[] = {{Qt::Key_Left, 8.5}, {Qt::Key_Right, 9.0}, {Qt::Key_Right, 9.5},
                          {Qt::Key_Right, 10.0}, {Qt::Key_Right, 10.0}};
    for (const Case& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
        EXPECT_TRUE(event.isAccepted());
        EXPECT_DOUBLE_EQ(w.liveCursor()->point.t, c.expected);
    }
    // With no live cursor, an arrow key must not bring one back.
    w.clearLiveCursor();
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&w, &other);
    EXPECT_FALSE(w.liveCursor());
}

} // namespace
} // namespace mirast::desktop
