/*
 * Checks the waveform's state and texts without looking at pixels: which time window each mode
 * shows, how far buffered scrolling trails behind, what the buttons and the Y slider do, how
 * header and axis texts read, and which point a pointer picks. The tests feed traces through
 * setSeries(), often several times on one widget, because the delay, the stop and the restart
 * depend on the calls before. trace() and ramp() build the input.
 */
#include "desktop/plots/waveform.h"
#include "desktop/plots/waveform_format.h"

#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace mirast::desktop {
namespace {

// Fills in a unit and colour that the header test later finds in its texts. The id identifies the
// channel, so tests that need distinct channels pass their own.
Waveform::Trace trace(QString name, std::vector<PlotPoint> points, std::string id = "ch")
{
    Waveform::Trace t;
    t.name = std::move(name);
    t.unit = QStringLiteral("N");
    t.color = QColor(QStringLiteral("#3876ce"));
    t.points = std::move(points);
    t.channelId = std::move(id);
    return t;
}

// The value equals the time. Adding up the step gathers rounding errors, and the slack of 1e-9
// keeps the last sample from being lost when the sum ends slightly above the end.
std::vector<PlotPoint> ramp(double from, double to, double step)
{
    std::vector<PlotPoint> points;
    for (double t = from; t <= to + 1e-9; t += step) points.push_back({t, t, false, false});
    return points;
}

TEST(WaveformWindow, FollowsTheRulesOfEachMode)
{
    Waveform empty;
    EXPECT_EQ(empty.timeWindow(), std::make_pair(0.0, 10.0));

    Waveform live;
    std::vector<Waveform::Trace> traces;
    traces.push_back(trace("a", ramp(0, 2.5, 0.5)));
    live.setSeries(traces, 2.5, true, true, 0, std::nullopt);
    // The default span of 10 s ends at the current time, so the window starts at 2.5 - 10 = -7.5
    // before there is any data. The next call, with acquisition off, shows 0 to 10 instead.
    EXPECT_EQ(live.timeWindow(), std::make_pair(-7.5, 2.5));
    live.setSeries(traces, 2.5, false, false, 0, std::nullopt);
    EXPECT_EQ(live.timeWindow(), std::make_pair(0.0, 10.0));

    live.setSeries(traces, 2.5, true, true, 0, 2.0);
    EXPECT_EQ(live.timeWindow(), std::make_pair(-8.0, 2.0)) << "the stop time is the right edge";
    live.setAutoX(true);
    // Automatic X drops the fixed span and starts at the first sample.
    EXPECT_EQ(live.timeWindow(), std::make_pair(0.0, 2.0));
    live.setAutoX(false);

    // Freezing at 2.0 with a span of 1 s gives 1 to 2. Clearing the frozen end further down also
    // discards the region chosen within it.
    live.setFrozenEnd(2.0);
    live.setDisplaySeconds(1.0);
    EXPECT_EQ(live.timeWindow(), std::make_pair(1.0, 2.0));
    live.setReplayWindow(1.25, 1.5, true);
    EXPECT_EQ(live.timeWindow(), std::make_pair(1.25, 1.5)) << "a frozen region narrows the view";
    live.setFrozenEnd(std::nullopt);
    EXPECT_FALSE(live.frozenRegion().has_value());
}

TEST(WaveformWindow, BufferedScrollingStaysBehindEveryLiveTrace)
{
    Waveform w;
    w.setBufferedScrolling(true);
    std::vector<Waveform::Trace> traces;
    traces.push_back(trace("a", ramp(0, 5.0, 0.1)));
    traces.push_back(trace("b", ramp(0, 4.9, 0.1)));
    w.setSeries(traces, 5.2, true, true, 0.0333, std::nullopt);
    EXPECT_NEAR(w.bufferedDelay(), 0.114, 1e-12);
    // The delay alone would put the end at 5.2 - 0.114 = 5.086, but the slower trace has no
    // samples after 4.9, and the window must not run past it.
    EXPECT_NEAR(w.bufferedEnd(), 4.9, 1e-12);
    EXPECT_NEAR(w.timeWindow().second, 4.9, 1e-12);

    w.setSeries(traces, 5.3, true, false, 0.0333, std::nullopt);
    // Once stopped, there is nothing left to wait for: the end is the newest sample of both
    // traces, not the last one they share.
    EXPECT_NEAR(w.bufferedEnd(), 5.0, 1e-12) << "a stopped acquisition jumps to the newest sample";
    EXPECT_EQ(w.bufferedDelay(), 0.0);

    // Set so that the restart has something to discard: the time falls from 5.3 to 1.0, which
    // drops the cursor and the old scroll position.
    w.setLiveCursor({"ch", {1.0, 1.0, false, false}});
    w.setSeries(traces, 1.0, true, true, 0.0333, std::nullopt);
    EXPECT_FALSE(w.liveCursor().has_value()) << "a smaller time starts a new acquisition";
    EXPECT_NEAR(w.bufferedEnd(), 1.0 - 0.114, 1e-12) << "and scrolls again from the new start";
}

// The first trace stands for the channel the plot follows; when another
// channel takes its place, the delay of the old one must not hold the new one
// back. Devices name their channels alike, so only the id may differ.
TEST(WaveformWindow, StoppedBufferedWindowEndsWithoutTracesInError)
{
    // A voltage channel flagged as invalid still draws its points; its newer
    // samples must not decide where the stopped window ends.
    std::vector<Waveform::Trace> traces;
    traces.push_back(trace("AI1", ramp(0, 5.0, 0.1), "a"));
    traces.push_back(trace("AI2", ramp(0, 5.3, 0.1), "b"));
    traces[1].error = QStringLiteral("设备电气电压无效");
    for (const bool buffered : {false, true}) {
        Waveform w;
        w.setBufferedScrolling(buffered);
        w.setSeries(traces, 5.4, true, true, 0.0333, 5.0);
        // The second call reports the stop. Trace b reaches 5.3 but is in error, so the end comes
        // from trace a at 5.0.
        w.setSeries(traces, 5.5, true, false, 0.0333, 5.0);
        EXPECT_NEAR(w.timeWindow().second, 5.0, 1e-12) << "buffered scrolling " << buffered;
    }
}

TEST(WaveformWindow, BufferedDelayStartsAnewWhenAnotherChannelLeads)
{
    struct Case {
        const char* what;
        QString nextName;
        std::string nextId;
    };
    // The second case keeps the name and changes the id alone, so a comparison by name would miss
    // the change.
    const Case cases[] = {
        {"another name", QStringLiteral("b"), "devA/ai1"},
        {"same name on another device", QStringLiteral("a"), "devB/ai1"},
    };
    for (const Case& c : cases) {
        Waveform w;
        w.setBufferedScrolling(true);
        // A channel whose blocks arrive every 0.5 s.
        for (double now = 1.0; now < 5.0; now += 0.0333) {
            // Rounds down to the last full half second: at now = 1.3 the newest sample is at 1.0.
            // The lag thus grows to nearly 0.5 s before the next block arrives.
            const double latest = std::floor(now / 0.5) * 0.5;
            w.setSeries({trace("a", ramp(0, latest, 0.01), "devA/ai1")}, now, true, true, 0.5, std::nullopt);
        }
        // Makes sure the long delay has built up; otherwise the check after the change of channel
        // would prove nothing.
        ASSERT_NEAR(w.bufferedDelay(), 0.58, 1e-9) << c.what;
        // A channel that delivers every 33 ms takes the plot's first place.
        double now = 5.0;
        for (; now < 6.0; now += 0.0333)
            w.setSeries({trace(c.nextName, ramp(0, now - 0.02, 0.01), c.nextId)}, now, true, true, 0.0333,
                        std::nullopt);
        EXPECT_NEAR(w.bufferedDelay(), 0.114, 1e-9) << c.what;
        // The loop leaves now one step past the last time used, hence the 0.0333. A delay still at
        // 0.58 would end the window too far back and miss the limit of 0.2.
        EXPECT_GT(w.timeWindow().second, now - 0.0333 - 0.2) << c.what;
    }
}

TEST(WaveformWindow, TicksAreRoundStepsOfAtMostFiveIntervals)
{
    struct Case {
        double seconds;
        double step;
    };
    // For 60 s a step of 10 would give six intervals, so 20 is expected; 10 s in steps of 2 gives
    // exactly five.
    for (const Case c : {Case{10, 2}, Case{60, 20}, Case{0.1, 0.02}, Case{5, 1}, Case{0.5, 0.1}}) {
        Waveform w;
        std::vector<Waveform::Trace> traces;
        traces.push_back(trace("a", ramp(0, 100, 0.5)));
        w.setSeries(traces, 100, false, false, 0, std::nullopt);
        w.setDisplaySeconds(c.seconds);
        const auto ticks = w.timeTicks();
        ASSERT_GE(ticks.size(), 2u) << c.seconds;
        EXPECT_NEAR(ticks[1] - ticks[0], c.step, 1e-9) << c.seconds;
        EXPECT_LE(ticks.back(), w.timeWindow().second);
    }
}

TEST(WaveformControls, ZoomStepsThroughTheSpanTable)
{
    Waveform w;
    auto* in = w.findChild<QToolButton*>("waveformZoomIn");
    auto* out = w.findChild<QToolButton*>("waveformZoomOut");
    ASSERT_TRUE(in && out);
    // 3.7 is not in the table, so zooming goes to the neighbour on either side, 2 or 5, and not by
    // a factor.
    w.setDisplaySeconds(3.7);
    in->click();
    EXPECT_EQ(w.displaySeconds(), 2.0);
    w.setDisplaySeconds(3.7);
    out->click();
    EXPECT_EQ(w.displaySeconds(), 5.0);
    w.setDisplaySeconds(0.1);
    EXPECT_FALSE(in->isEnabled());
    w.setDisplaySeconds(60);
    EXPECT_FALSE(out->isEnabled());
    // QAbstractButton::click() does nothing on a disabled button, so the span stays at its upper
    // limit.
    out->click();
    EXPECT_EQ(w.displaySeconds(), 60.0);
    w.setDisplaySeconds(61);
    w.setDisplaySeconds(std::nan(""));
    EXPECT_EQ(w.displaySeconds(), 60.0);
}

TEST(WaveformControls, YSliderNarrowsTenfoldPerQuarterAndStopsAtTheSmallestSpan)
{
    Waveform w;
    auto* slider = w.findChild<QSlider*>("waveformYStretch");
    ASSERT_TRUE(slider);
    w.setYRange(-1, 1);
    QSignalSpy changed(&w, &Waveform::displayControlsChanged);
    // The slider's middle is 500. A quarter of its travel narrows the range tenfold, so the height
    // goes from 2 to 0.2 and then to 0.02.
    slider->setValue(750);
    slider->setValue(1000);
    EXPECT_NEAR(w.yMax() - w.yMin(), 0.02, 1e-12);
    EXPECT_FALSE(w.autoY());
    EXPECT_EQ(changed.count(), 2);
    w.setYRange(1 - 1e-12, 1 + 1e-12);
    // A slider set to the value it already holds emits nothing, so the way to 1000 goes through 0.
    // The tolerance of 1e-15 leaves room for the spacing of doubles near 1, about 2e-16.
    slider->setValue(0);
    slider->setValue(1000);
    EXPECT_NEAR(w.yMax() - w.yMin(), 2e-12, 1e-15);

    w.findChild<QToolButton*>("waveformAutoY")->click();
    EXPECT_TRUE(w.autoY());
    EXPECT_EQ(slider->value(), 500);
}

TEST(WaveformHeader, TextsDescribeSpanUnitsAndOverRange)
{
    Waveform w;
    std::vector<Waveform::Trace> traces;
    std::vector<PlotPoint> points = ramp(0, 1, 0.5);
    // One flagged sample is enough for the over-range mark in the legend.
    points[1].flag = true;
    traces.push_back(trace("a<b", std::move(points), "x"));
    w.setSeries(traces, 65.25, true, true, 0, std::nullopt);
    EXPECT_EQ(w.headerType(false), QString());
    EXPECT_EQ(w.headerType(true), QStringLiteral("实时值 · N"));
    EXPECT_EQ(w.headerTime(), QStringLiteral("显示 10 秒 · 已采集 01:05"));
    // The legend is rich text, so the < in the trace's name has to be escaped or it would be read
    // as the start of a tag.
    EXPECT_EQ(w.headerLegend(),
              QStringLiteral("<span style='color:#3876ce'>●</span> <span style='color:#17253d'>a&lt;b</span> "
                             "<span style='color:#738197'>[N] · CH1</span> <b style='color:#bf2026'>⚠ 超量程</b>"));
    w.setFrozenEnd(1.0);
    EXPECT_EQ(w.headerTime(), QStringLiteral("显示 10 秒 · 已采集 01:05 · 已冻结"));
}

TEST(WaveformFormat, DurationsAndTimeLabels)
{
    // Under a minute the text is in seconds; from there it turns to minutes and, at 3725 = 3600 +
    // 2 * 60 + 5, to hours. A negative acquired time is shown as 0, whereas axis times keep their
    // sign, and a zero label carries no minus.
    EXPECT_EQ(formatDisplayDuration(0.25), QStringLiteral("0.25 秒"));
    EXPECT_EQ(formatDisplayDuration(59.994), QStringLiteral("59.99 秒"));
    EXPECT_EQ(formatDisplayDuration(61), QStringLiteral("01:01"));
    EXPECT_EQ(formatDisplayDuration(3725), QStringLiteral("01:02:05"));
    EXPECT_EQ(formatAcquiredTime(-3), QStringLiteral(" · 已采集 0.00 秒"));
    EXPECT_EQ(formatMinuteSeconds(65.25), QStringLiteral("01:05.25"));
    EXPECT_EQ(formatMinuteSeconds(-7.5), QStringLiteral("-00:07.50"));
    EXPECT_EQ(valueAxisLabels(-0.0001, 0.0001).at(2), QStringLiteral("0.000"));
}

TEST(WaveformLiveCursor, PickingPrefersTheEarlierTraceAndSkipsErrors)
{
    Waveform w;
    w.resize(600, 300);
    std::vector<Waveform::Trace> traces;
    // The three traces have the same points, so distance cannot decide between them and the order
    // has to. The third is in error and also supplies the status text.
    traces.push_back(trace("a", {{1, 0, false, false}, {2, 0, false, false}}, "a"));
    traces.push_back(trace("b", {{1, 0, false, false}, {2, 0, false, false}}, "b"));
    traces.push_back(trace("c", {{1, 0, false, false}, {2, 0, false, false}}, "c"));
    traces[2].error = QStringLiteral("除零");
    w.setSeries(traces, 2, false, false, 0, std::nullopt);
    EXPECT_EQ(w.statusText(), QStringLiteral("运算无效：除零"));
    QImage image(600, 300, QImage::Format_ARGB32_Premultiplied);
    // Painted before picking, because the pointer is compared with positions on the plot. The
    // pointer is then set one pixel off the sample in both directions, so a near miss has to
    // count.
    w.render(&image);
    const auto picked = w.pickLivePoint(w.paintedPosition({2, 0, false, false}) + QPointF(1, 1));
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->channelId, "a");
    EXPECT_EQ(picked->point.t, 2.0);
    w.setLiveCursor(*picked);
    EXPECT_EQ(w.liveCursorReading(), QStringLiteral("光标 2.000 s · 0.000 N"));
    EXPECT_TRUE(w.liveCursorInView());
}

} // namespace
} // namespace mirast::desktop
