/*
 * Checks how FrameTimeline turns a block's device milliseconds, host offset, rate, sample count
 * and first sample index into a start time and, for fast blocks, a sample period. The first block
 * is placed by the host; later ones follow the device clock, scaled slowly towards host time. Each
 * test starts a new timeline because every place call depends on those before it.
 */
#include "tqx500/frame_timeline.h"

#include <gtest/gtest.h>

namespace mirast::tqx500 {
namespace {

TEST(FrameTimeline, FirstFastBlockStartsAtItsHostOffsetWithTheNominalPeriod)
{
    FrameTimeline timeline;
    const FrameTiming first = timeline.place(5000, 0.125, 4800.0, 32, 0);
    EXPECT_DOUBLE_EQ(first.anchor, 0.125);
    ASSERT_TRUE(first.samplePeriod.has_value());
    EXPECT_DOUBLE_EQ(*first.samplePeriod, 1.0 / 4800);
}

TEST(FrameTimeline, SlowBlocksCarryOnlyAnAnchor)
{
    FrameTimeline timeline;
    EXPECT_DOUBLE_EQ(timeline.place(100, 0.5, 10.0, 1, 0).anchor, 0.5);
    const FrameTiming second = timeline.place(200, 0.61, 10.0, 1, 1);
    // The anchor is 0.5 plus the 100 ms that passed on the device, not the host's 0.61.
    EXPECT_DOUBLE_EQ(second.anchor, 0.6);
    EXPECT_FALSE(second.samplePeriod.has_value());
}

TEST(FrameTimeline, ClockScaleMovesOnlyAfterOneDeviceSecondAndInsideTheBand)
{
    struct Case {
        double hostSeconds; // when the frame one device second in is handled
        double scale;
    };
    // At 1.02 the host is 2 % ahead and the scale takes up a hundredth of that, giving 1.0002.
    // Deviations of 5 % and more leave it at 1.
    const std::vector<Case> cases = {
        {1.02, 1.0 + 0.01 * 0.02}, {1.05, 1.0}, {0.95, 1.0}, {1.2, 1.0}, {0.98, 1.0 - 0.01 * 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostSeconds);
        FrameTimeline timeline;
        timeline.place(0, 0.0, 10.0, 1, 0);
        timeline.place(999, 0.5, 10.0, 1, 1);
        EXPECT_DOUBLE_EQ(timeline.clockScale(), 1.0);
        const FrameTiming timing = timeline.place(1000, c.hostSeconds, 10.0, 1, 2);
        EXPECT_DOUBLE_EQ(timeline.clockScale(), c.scale);
        // The new scale already applies to the block that caused the change.
        EXPECT_DOUBLE_EQ(timing.anchor, 1.0 * c.scale);
    }
}

TEST(FrameTimeline, ABlockAheadOfTheDeviceClockIsCompressedAndNeverOverlaps)
{
    FrameTimeline timeline;
    timeline.place(0, 0.0, 1000.0, 32, 0); // ends at 0.032
    // The device says the next frame starts at 0.020 s: 12 ms early.
    const FrameTiming early = timeline.place(20, 0.02, 1000.0, 32, 32);
    EXPECT_DOUBLE_EQ(early.anchor, 0.032);
    const double period = 0.020 / 32;
    // The device allows 20 ms for 32 samples, or 0.625 ms each. The 12 ms overlap is spread over 8
    // blocks of 32, which takes off about 0.047 ms and leaves 0.578 ms, well above the floor of
    // 0.156 ms.
    EXPECT_DOUBLE_EQ(*early.samplePeriod, std::max(period - 0.012 / (8 * 32), 0.25 * period));
    // Far ahead: the period does not drop below a quarter.
    FrameTimeline far;
    far.place(0, 0.0, 1000.0, 32, 0);
    const FrameTiming squeezed = far.place(10, 0.0, 1000.0, 32, 320);
    EXPECT_DOUBLE_EQ(*squeezed.samplePeriod, 0.25 * (0.010 / 320));
}

TEST(FrameTimeline, ResetStartsAnewTimeline)
{
    FrameTimeline timeline;
    timeline.place(100, 0.0, 4800.0, 32, 0);
    timeline.place(2100, 2.04, 4800.0, 32, 32);
    timeline.reset();
    EXPECT_DOUBLE_EQ(timeline.clockScale(), 1.0);
    EXPECT_EQ(timeline.deviceMs(), 0u);
    // Device time 5 lies before the earlier 2100, yet the block is placed by its host offset like
    // any first one.
    EXPECT_DOUBLE_EQ(timeline.place(5, 0.25, 4800.0, 32, 0).anchor, 0.25);
}

} // namespace
} // namespace mirast::tqx500
