/*
 * Checks the one-line text that shows a channel's live reading. The wording and the raw value's
 * unit depend on the input kind and on whether real hardware is used; the values come from the
 * snapshot entry with the channel's id. Missing entries and unusable values must give a notice or
 * a dash, not a number.
 */
#include "desktop/panels/live_reading_text.h"

#include "desktop/foundation/i18n.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor channel(InputKind input, bool validScale = true)
{
    ChannelDescriptor c;
    c.id = "dev/ch1";
    c.input = input;
    c.sensor.unit = "kN";
    c.scale.valid = validScale;
    return c;
}

ChannelSnapshot reading(const std::string& id, double raw, double value, std::uint32_t flags = 0,
                        std::string status = {})
{
    ChannelSnapshot s;
    s.id = id;
    s.sampleCount = 10;
    s.raw = raw;
    s.value = value;
    s.flags = flags;
    s.status = std::move(status);
    return s;
}

TEST(LiveReadingText, FollowsTheChannelsMethod)
{
    EngineSnapshot snapshot;
    // The flag is set for all three cases, but only the bridge text ends with the alarm notice.
    snapshot.channels = {reading("dev/ch1", 1.2345678, 12.34567, 1)};
    struct Case {
        ChannelDescriptor channel;
        bool hardware;
        QString expected;
    };
    // The last argument sets the decimals of the converted value, so 12.34567 shows as 12.35; the
    // raw value has its own fixed precision. Without a valid scale the unit is count instead of
    // the sensor's kN.
    const std::vector<Case> cases{
        {channel(InputKind::iepe), false,
         uiText("瞬时电压 %1 V　换算值 %2 %3").arg("1.234568", "12.35", "kN")},
        {channel(InputKind::voltage), true, uiText("当前电压 %1 V　换算值 %2 %3").arg("1.234568", "12.35", "kN")},
        {channel(InputKind::bridge, false), false,
         uiText("当前原始码 %1 count　换算值 %2 %3　%4").arg("1.2", "12.35", "count", uiText("测量条件报警，不能用于采点"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveReadingText(&c.channel, snapshot, c.hardware, 2), c.expected);

    const ChannelDescriptor bridge = channel(InputKind::bridge);
    EXPECT_EQ(liveReadingText(&bridge, EngineSnapshot{}, false, 2), uiText("尚无实时数据"));
    // No channel at all gives the same notice as a channel without a snapshot entry.
    EXPECT_EQ(liveReadingText(nullptr, snapshot, false, 2), uiText("尚无实时数据"));
    const ChannelDescriptor voltage = channel(InputKind::voltage);
    EXPECT_EQ(liveReadingText(&voltage, EngineSnapshot{}, false, 2), uiText("尚无实时数据"));
}

TEST(LiveReadingText, DeviceBridgeShowsTheFirmwareVoltageOrADash)
{
    const ChannelDescriptor bridge = channel(InputKind::bridge);
    EngineSnapshot snapshot;
    // A device bridge reads its voltage from a second entry, whose id is the channel's id plus
    // "/voltage". Its raw value of 100 does not appear.
    snapshot.channels = {reading("dev/ch1", 100, 3.14159), reading("dev/ch1/voltage", 0, 812.34567)};
    EXPECT_EQ(liveReadingText(&bridge, snapshot, true, 3),
              uiText("固件校准电压 ") + "812.346 µV" + uiText("　换算值 ") + "3.142 kN");

    // The two dashes have separate causes: a non-empty status voids the voltage, and a sample
    // count of 0 voids the converted value.
    snapshot.channels[1].status = "设备电气电压无效：无匹配标定、数据缺失或 ADC 报警";
    snapshot.channels[0].sampleCount = 0;
    EXPECT_EQ(liveReadingText(&bridge, snapshot, true, 3), uiText("固件校准电压 ") + "—" + uiText("　换算值 ") + "—");
}

} // namespace
} // namespace mirast::desktop
