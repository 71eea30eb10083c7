/*
 * Checks the rules that set a trace's smallest automatic Y range, its value band and its palette
 * colour. Channels and scales are built by hand and passed to free functions, so no test shares
 * state with another.
 */
#include "desktop/plots/plot_trace_rules.h"

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor bridgeChannel(std::uint64_t rate, double range)
{
    ChannelDescriptor d;
    d.id = "dev/ch0";
    d.rate = SampleRate{rate, 1};
    d.sensor.unit = "N";
    d.sensor.bridgeSettings = BridgeSensorSettings{0, 2.0, range, true};
    return d;
}

TEST(PlotTraceRules, AutoYFloorScalesWithTheRate)
{
    struct Case {
        std::uint64_t rate;
        double floor;
    };
    // The floor grows more slowly than the rate: with a range of 1000, four times the rate gives
    // 22.5 instead of 15.
    for (const Case c : {Case{19200, 15}, Case{4 * 19200, 22.5}, Case{100, 1.5}}) {
        EXPECT_NEAR(traceAutoYFloor(bridgeChannel(c.rate, 1000), {}), c.floor, 1e-9) << c.rate;
    }
}

TEST(PlotTraceRules, ARateWithAZeroPartGivesNoFloorInsteadOfFailing)
{
    ChannelDescriptor broken = bridgeChannel(19200, 1000);
    broken.rate = SampleRate{19200, 0};
    EXPECT_EQ(traceAutoYFloor(broken, {}), 0.0);
    broken.rate = SampleRate{0, 1};
    EXPECT_EQ(traceAutoYFloor(broken, {}), 0.0);
}

TEST(PlotTraceRules, CalculatedChannelBorrowsTheFloorOfItsUnit)
{
    ChannelDescriptor math;
    math.id = "math/1";
    math.calculated = true;
    math.rate = SampleRate{19200, 1};
    math.sensor.unit = "N";
    // The list copies math here, so the unit change below reaches only the first argument. Of the
    // two bridges the 2000 range decides: 15 per 1000 gives 30 at 19200.
    const std::vector<ChannelDescriptor> all{bridgeChannel(100, 1000), bridgeChannel(100, 2000), math};
    EXPECT_NEAR(traceAutoYFloor(math, all), 30.0, 1e-9) << "this channel's own rate factor applies";
    math.sensor.unit = "N ";
    EXPECT_EQ(traceAutoYFloor(math, all), 0.0);
}

TEST(PlotTraceRules, ValueBandFromRangeOrTable)
{
    ScaleModel scale;
    scale.valid = true;
    scale.offset = 3;
    scale.baseOffset = 1;
    scale.outputRange = 10;
    // The centre is 3 - 1 = 2, with 10 to either side.
    EXPECT_EQ(traceValueBand(scale), std::make_pair(-8.0, 12.0));
    scale.outputRange.reset();
    scale.points = {{0, 5}, {1, -5}};
    // The table's -5 and 5 move up by the offset 3 alone.
    EXPECT_EQ(traceValueBand(scale), std::make_pair(-2.0, 8.0));
    scale.referenceFrequencyHz = 160;
    EXPECT_FALSE(traceValueBand(scale).has_value());
    EXPECT_EQ(curvePaletteColor(9), QColor(QStringLiteral("#33846d")));
}

} // namespace
} // namespace mirast::desktop
