/*
 * Checks the replay side of the waveform through its public calls: bounds put the widget into
 * replay mode, windows move within those bounds, and a history leads back through earlier views.
 * Signal spies count the announcements, so a change that is refused or makes no difference must
 * stay silent. Apart from the pointer test, which needs a painted plot, nothing is drawn.
 */
#include "desktop/plots/waveform.h"

#include <QDateTime>
#include <QImage>
#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

TEST(WaveformReplay, BoundsEnterReplayModeWithAtLeastOneMicrosecond)
{
    Waveform w;
    QSignalSpy selection(&w, &Waveform::replaySelectionChanged);
    // A reversed pair, a NaN and an infinite end are refused, leaving the mode and the signal
    // count untouched.
    for (const auto& [from, to] : {std::pair{3.0, 1.0}, std::pair{std::nan(""), 1.0}, std::pair{0.0, double(INFINITY)}})
        w.setReplayBounds(from, to);
    EXPECT_FALSE(w.replayMode());
    EXPECT_EQ(selection.count(), 0);
    // Equal bounds are accepted and widened at the end by one microsecond, so the window has a
    // length; the cursor starts at the left bound.
    w.setReplayBounds(5, 5);
    EXPECT_TRUE(w.replayMode());
    EXPECT_EQ(w.replayBounds(), std::pair(5.0, 5.000001));
    EXPECT_EQ(w.timeWindow(), std::pair(5.0, 5.000001));
    EXPECT_EQ(w.replayCursor(), std::optional<double>(5.0));
    EXPECT_EQ(selection.count(), 1);
}

TEST(WaveformReplay, WindowRequestsAreClampedIntoTheRecord)
{
    Waveform w;
    w.setReplayBounds(0, 100);
    struct Case {
        double from, to;
        std::pair<double, double> window;
    };
    // A request that is too short grows from its start, and one longer than the record becomes the
    // whole record. Otherwise the length is kept and the window shifted: -5 to 15 becomes 0 to 20,
    // and 95 to 110 becomes 85 to 100.
    const Case cases[] = {
        {10, 10.0000001, {10, 10.000001}},
        {-50, 300, {0, 100}},
        {-5, 15, {0, 20}},
        {95, 110, {85, 100}},
    };
    for (const auto& c : cases) {
        w.setReplayWindow(c.from, c.to, false);
        EXPECT_NEAR(w.timeWindow().first, c.window.first, 1e-9);
        EXPECT_NEAR(w.timeWindow().second, c.window.second, 1e-9);
    }
    w.resetReplayView();
    EXPECT_EQ(w.timeWindow(), std::pair(0.0, 100.0));
}

TEST(WaveformReplay, GrowingRecordKeepsAWholeWindowWholeAndAZoomedOneInPlace)
{
    Waveform w;
    w.setReplayBounds(0, 10);
    w.extendReplayBounds(0, 20);
    EXPECT_EQ(w.timeWindow(), std::pair(0.0, 20.0));
    w.setReplayWindow(5, 8, false);
    w.extendReplayBounds(0, 30);
    EXPECT_EQ(w.replayBounds(), std::pair(0.0, 30.0));
    EXPECT_EQ(w.timeWindow(), std::pair(5.0, 8.0));
    // An end before the start is ignored, and the earlier bounds stay.
    w.extendReplayBounds(0, -1);
    EXPECT_EQ(w.replayBounds(), std::pair(0.0, 30.0));
}

TEST(WaveformReplay, ZoomHistoryKeepsSixtyFourViewsAndRestoresThem)
{
    Waveform w;
    w.setReplayBounds(0, 1000);
    // With true, a call puts the view it leaves on the history. The 65 calls leave the whole
    // record and then windows 1 to 64, one more than the history holds.
    for (int i = 1; i <= 65; ++i) w.setReplayWindow(i, i + 100, true);
    EXPECT_EQ(w.zoomHistorySize(), 64u);
    QSignalSpy window(&w, &Waveform::replayWindowChanged);
    QSignalSpy selection(&w, &Waveform::replaySelectionChanged);
    w.replayZoomBack();
    EXPECT_EQ(w.timeWindow(), std::pair(64.0, 164.0));
    EXPECT_EQ(window.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    // Of these 70 steps 63 find a view, which with the one above makes 64 window signals; the rest
    // change nothing.
    for (int i = 0; i < 70; ++i) w.replayZoomBack();
    EXPECT_EQ(w.zoomHistorySize(), 0u);
    // The oldest view (the whole record) was dropped at the 65th entry.
    EXPECT_EQ(w.timeWindow(), std::pair(1.0, 101.0));
    EXPECT_EQ(window.count(), 64);
}

TEST(WaveformReplay, CursorLabelAndWallClockAnnounceHeaderChanges)
{
    Waveform w;
    w.setReplayBounds(0, 10);
    QSignalSpy header(&w, &Waveform::headerChanged);
    w.setCursor(2.5, QStringLiteral("2.500 s"));
    // The cursor moves but its label stays the same, so the header is not announced again.
    w.setCursor(3.0, QStringLiteral("2.500 s"));
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(w.replayCursor(), std::optional<double>(3.0));
    w.setWallClockAxis(QDateTime::currentDateTime(), 1.0, true);
    EXPECT_EQ(header.count(), 2);
    EXPECT_TRUE(w.wallClockAxis());
}

TEST(WaveformReplay, TimeUnderThePointerIsClampedToTheWindow)
{
    Waveform w;
    w.resize(600, 300);
    w.setReplayBounds(10, 20);
    // The plot's rectangle is read after a paint, and the positions are derived from it.
    QImage image(w.size(), QImage::Format_ARGB32);
    w.render(&image);
    const QRectF r = w.plotRect();
    ASSERT_GT(r.width(), 0);
    EXPECT_DOUBLE_EQ(w.replayTimeAt(r.left() - 40), 10.0);
    EXPECT_DOUBLE_EQ(w.replayTimeAt(r.right() + 40), 20.0);
    EXPECT_NEAR(w.replayTimeAt(r.left() + r.width() / 2), 15.0, 1e-9);
}

} // namespace
} // namespace mirast::desktop
