/*
 * Checks the plain functions that prepare a calibration for saving and lay out a stored one for
 * display, without a panel or a device. directionMode picks the direction number, draftPoints
 * joins target texts with captures into points or an error, and recalledTable turns a readback
 * into headers, rows and a status text. The channel's input kind decides the outcome in all three,
 * so the tests repeat similar data with different kinds.
 */
#include "desktop/panels/calibration_saving.h"

#include "desktop/foundation/i18n.h"

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor channel(InputKind input, std::uint8_t direction = 0)
{
    ChannelDescriptor c;
    c.id = "dev/ch1";
    c.input = input;
    c.sensor.direction = direction;
    return c;
}

// Returns a finished capture, wrapped as optional because draftPoints takes a list in which a
// point may have none.
std::optional<RawCapture> captured(double mean, double deviation)
{
    RawCapture c;
    c.done = true;
    c.mean = mean;
    c.deviation = deviation;
    return c;
}

TEST(CalibrationSaving, DirectionModeFollowsMethodAndSensor)
{
    // Loading in both directions gives 3. Otherwise a bridge gives its sensor direction plus one,
    // so 1 becomes 2 and 0 becomes 1.
    EXPECT_EQ(directionMode(channel(InputKind::bridge), true), 3);
    EXPECT_EQ(directionMode(channel(InputKind::bridge, 1), false), 2);
    EXPECT_EQ(directionMode(channel(InputKind::bridge, 0), false), 1);
    // Inputs other than a bridge give 0, and the both-directions flag does not change that for
    // IEPE.
    EXPECT_EQ(directionMode(channel(InputKind::iepe), true), 0);
    EXPECT_EQ(directionMode(channel(InputKind::voltage), false), 0);
}

TEST(CalibrationSaving, PointsPairCapturesWithTargets)
{
    const std::vector<std::optional<RawCapture>> captures{captured(100, 0.5), captured(200, 0.25)};
    const DraftPoints bridge = draftPoints({"0.0", "50"}, captures, channel(InputKind::bridge));
    EXPECT_TRUE(bridge.error.isEmpty());
    // The measured value comes first in a point and the target second. A bridge takes the
    // capture's mean as its measured value.
    EXPECT_EQ(bridge.points, (std::vector<CalibrationPoint>{{100, 0}, {200, 50}}));
    const DraftPoints iepe = draftPoints({"1", "2"}, captures, channel(InputKind::iepe));
    EXPECT_EQ(iepe.points, (std::vector<CalibrationPoint>{{0.5, 1}, {0.25, 2}})) << "the AC RMS, not the DC mean";

    // Qt's number parsing accepts "inf", so it needs a refusal of its own. A decimal comma and an
    // empty text are refused too.
    for (const QString& bad : {QString("abc"), QString("inf"), QString("1,5"), QString()}) {
        // One bad text spoils the whole draft, here in the second place and below in the first.
        // The wording names a load for a bridge and a reference value for a voltage input.
        EXPECT_EQ(draftPoints({"0", bad}, captures, channel(InputKind::bridge)).error,
                  uiText("目标载荷必须是有效数字"))
            << bad.toStdString();
        EXPECT_EQ(draftPoints({bad, "1"}, captures, channel(InputKind::voltage)).error,
                  uiText("参考值必须是有效数字"));
    }
}

TEST(CalibrationSaving, RecalledTableShowsTheStoredForm)
{
    LoadingCalibrationReadback r;
    // Measured value first, reference second; the table shows them the other way round.
    r.points = {{-120.6, 0.0}, {51234.4, 500.25}};
    r.unit = "kN";
    r.message = "已读取";
    const RecalledTable raw = recalledTable(r, channel(InputKind::bridge));
    EXPECT_EQ(raw.headers, (QStringList{uiText("方向 / 加载点"), uiText("保存载荷（") + "kN" + uiText("）"),
                                        uiText("ADC 原始码"), uiText("噪声 σ（count）"), uiText("状态")}));
    // The raw code is rounded to a whole number, 51234.4 to 51234, while the load gets three
    // decimals, 500.25 to 500.250.
    EXPECT_EQ(raw.rows.at(1), (QStringList{uiText("已保存 ") + "2", "500.250", "51234", "—", uiText("已读回 / 修正码")}));
    EXPECT_EQ(raw.status, "已读取" + uiText("。若需重新标定，请重新生成标定点表。"));
    // A message that ends its sentence gives up its full stop to the advice.
    for (const QString& ended : {QStringLiteral("已读取。"), QStringLiteral("已读取.")}) {
        r.message = ended;
        EXPECT_EQ(recalledTable(r, channel(InputKind::bridge)).status, "已读取" + uiText("。若需重新标定，请重新生成标定点表。"));
    }
    r.message = "已读取";

    // The same points now count as voltages, so the fraction matters: -120.6 is shown as -120.600
    // instead of a whole code.
    r.voltageInput = true;
    const RecalledTable device = recalledTable(r, channel(InputKind::bridge));
    EXPECT_EQ(device.headers.at(2), uiText("校准电压（µV）"));
    EXPECT_EQ(device.rows.at(0).at(2), "-120.600");
    EXPECT_EQ(device.rows.at(0).at(4), uiText("设备曲线"));

    LoadingCalibrationReadback curve;
    // The reference 1.23456789012 is shown with eight digits after the point, and the measured 0.1
    // with six.
    curve.points = {{0.1, 1.23456789012}};
    curve.referenceFrequencyHz = 100.0;
    const RecalledTable iepe = recalledTable(curve, channel(InputKind::iepe));
    EXPECT_TRUE(iepe.headers.isEmpty());
    EXPECT_EQ(iepe.rows.at(0), (QStringList{uiText("已保存 ") + "1", "1.23456789", "0.100000", "—", uiText("本机标定")}));
    curve.referenceFrequencyHz.reset();
    EXPECT_EQ(recalledTable(curve, channel(InputKind::voltage)).rows.at(0).at(4), uiText("本机曲线"));
}

} // namespace
} // namespace mirast::desktop
