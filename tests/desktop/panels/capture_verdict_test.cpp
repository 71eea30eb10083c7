/*
 * Checks how judgeCapture turns a finished capture into an accept or reject decision with its
 * texts, and how captureSeconds picks the capture length. The cases build a RawCapture through
 * finished(), pass it to the judge and compare the verdict's acceptance, status line, rejection
 * text or its two value cells.
 */
#include "desktop/panels/capture_verdict.h"

#include "desktop/foundation/i18n.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace mirast::desktop {
namespace {

// A non-empty error clears done, while count still equals target at 4800, so a case that needs
// fewer samples must change count itself.
RawCapture finished(double mean, double deviation, std::uint32_t flags = 0, std::string error = {})
{
    RawCapture c;
    c.done = error.empty();
    c.count = 4800;
    c.target = 4800;
    c.mean = mean;
    c.deviation = deviation;
    c.flags = flags;
    c.error = std::move(error);
    return c;
}

TEST(CaptureVerdict, JudgesAndShowsFinishedCaptures)
{
    const QString alarmText = uiText("采集窗口有测量条件报警或丢帧，该点未接受；请排除异常后重新采集。");
    struct Case {
        const char* name;
        RawCapture capture;
        bool iepe;
        bool accepted;
        QString status;
        QString rejection;
    };
    // Flags 3 reports the alarm and flags 2 the lost frames, so bit 1 outranks bit 2. The engine
    // error case also has bit 1 set, yet its own text is shown, so an error ranks above both. NaN
    // must be refused like 0.0, although a test such as deviation <= 0 is false for NaN.
    const std::vector<Case> cases{
        {"good bridge point", finished(1234.5678, 2.5), false, true, "4800 / " + uiText("已采集"), {}},
        {"alarm wins over dropped frames", finished(1, 1, 3), false, false, "4800 / " + uiText("报警，未接受"), alarmText},
        {"dropped frames", finished(1, 1, 2), false, false, "4800 / " + uiText("丢帧，未接受"), alarmText},
        {"engine error", finished(0, 0, 1, "标定点采集超时"), false, false, "4800 / 标定点采集超时", "标定点采集超时"},
        {"IEPE without AC", finished(0.2, 0.0), true, false, "4800 / " + uiText("无交流信号，未接受"),
         uiText("未测到交流信号。请施加参考信号后重新采集该点。")},
        {"IEPE with NaN RMS", finished(0.2, std::nan("")), true, false, "4800 / " + uiText("无交流信号，未接受"),
         uiText("未测到交流信号。请施加参考信号后重新采集该点。")},
        {"zero deviation off IEPE", finished(5, 0.0), false, true, "4800 / " + uiText("已采集"), {}},
    };
    for (const Case& c : cases) {
        const CaptureVerdict v = judgeCapture(c.capture, c.iepe, false);
        EXPECT_EQ(v.accepted, c.accepted) << c.name;
        EXPECT_EQ(v.status, c.status) << c.name;
        EXPECT_EQ(v.rejection, c.rejection) << c.name;
    }
}

TEST(CaptureVerdict, CellsSwapForIepeAndFollowThePrecision)
{
    const CaptureVerdict bridge = judgeCapture(finished(1234.5678, 2.5), false, false);
    EXPECT_EQ(bridge.measured, "1234.568");
    EXPECT_EQ(bridge.secondary, "2.500");
    // For IEPE the deviation becomes the measured cell and the mean the secondary one. The last
    // argument switches from three decimals to six.
    const CaptureVerdict iepe = judgeCapture(finished(0.01, 0.7071), true, true);
    EXPECT_EQ(iepe.measured, "0.707100");
    EXPECT_EQ(iepe.secondary, "0.010000");
    RawCapture empty = finished(0, 0, 0, "标定点未采集完成，预览已停止");
    // With no samples, both cells must show a dash rather than the stored zeros.
    empty.count = 0;
    const CaptureVerdict none = judgeCapture(empty, false, true);
    EXPECT_EQ(none.measured, "—");
    EXPECT_EQ(none.secondary, "—");
    EXPECT_EQ(none.status, "0 / 标定点未采集完成，预览已停止");
}

TEST(CaptureVerdict, DurationCoversTenReferencePeriods)
{
    EXPECT_EQ(captureSeconds(false, 0.5), 1.0);
    EXPECT_EQ(captureSeconds(true, 100.0), 1.0);
    // Ten periods at 2.0 take 10 / 2 = 5 s. At 100.0 they would take 0.1 s, so the result is
    // raised to 1 s.
    EXPECT_EQ(captureSeconds(true, 2.0), 5.0);
}

} // namespace
} // namespace mirast::desktop
