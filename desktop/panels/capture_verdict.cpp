/*
 * Judges a finished capture and words the texts shown around it. judgeCapture turns the capture's
 * flags, error and statistics into an acceptance plus the strings of its table row, while the
 * other functions give the capture length and the status lines before, during and after it.
 * Nothing here keeps state, so each result depends on the arguments and the active translation.
 */
#include "desktop/panels/capture_verdict.h"

#include "desktop/foundation/i18n.h"

#include <algorithm>
#include <cmath>

namespace mirast::desktop {

CaptureVerdict judgeCapture(const RawCapture& c, bool iepe, bool pointMode)
{
    // NaN compares false, so "not greater than zero" catches it too.
    const bool noAcSignal = iepe && !(c.deviation > 0.0);
    const bool alarm = (c.flags & RawCapture::kAlarm) != 0;
    const bool dropped = (c.flags & RawCapture::kDroppedFrames) != 0;
    CaptureVerdict v;
    // One failed condition is enough to refuse the point. The missing-signal test applies to IEPE
    // alone, so a deviation of zero does not reject a capture in the other modes.
    v.accepted = c.done && c.error.empty() && !noAcSignal && !alarm && !dropped;
    // With 0.001234, point mode shows "0.001234" and the other mode "0.001".
    const int decimals = pointMode ? 6 : 3;
    // Without samples the statistics mean nothing, so a dash stands in for a misleading zero.
    const auto number = [&](double value) {
        return c.count == 0 ? QStringLiteral("—") : QString::number(value, 'f', decimals);
    };
    v.measured = number(iepe ? c.deviation : c.mean);
    v.secondary = number(iepe ? c.mean : c.deviation);
    QString state;
    // The first match wins: an error hides an alarm, an alarm hides dropped frames, and those hide
    // a missing signal. The rejection text below keeps the same order.
    if (!c.error.empty())
        state = localize(QString::fromStdString(c.error));
    else if (alarm)
        state = uiText("报警，未接受");
    else if (dropped)
        state = uiText("丢帧，未接受");
    else if (noAcSignal)
        state = uiText("无交流信号，未接受");
    else
        state = uiText("已采集");
    v.status = QString::number(c.count) + QStringLiteral(" / ") + state;
    if (!c.error.empty())
        v.rejection = localize(QString::fromStdString(c.error));
    else if (alarm || dropped)
        v.rejection = uiText("采集窗口有测量条件报警或丢帧，该点未接受；请排除异常后重新采集。");
    else if (noAcSignal)
        v.rejection = uiText("未测到交流信号。请施加参考信号后重新采集该点。");
    return v;
}

double captureSeconds(bool iepe, double referenceHz)
{
    // At 4 Hz ten periods take 2.5 s; at 50 Hz they take 0.2 s, so the one-second floor applies.
    return iepe ? std::max(10.0 / referenceHz, 1.0) : 1.0;
}

QString captureRunningText(const ChannelDescriptor* channel, bool iepe, bool hardwareConnected)
{
    // Voltage input is tested first and so wins over the other two flags; a null channel falls
    // through to them.
    if (channel && channel->input == InputKind::voltage)
        return uiText("正在采集电压，请保持参考值稳定……");
    if (iepe)
        return uiText("正在采集交流 RMS，请保持参考幅值稳定……");
    if (hardwareConnected)
        return uiText("正在采集固件校准电压，请保持载荷稳定……");
    return uiText("正在采集原始码，请保持载荷稳定……");
}

QString captureRefusedText() { return uiText("未能开始采集，请检查下方设备提示并重新开始预览。"); }

QString naturalZeroText(double mean, bool hardwareConnected)
{
    // The flag only picks the unit label; the mean is printed as given, without conversion.
    return uiText("自然零点已采集：") + QString::number(mean, 'f', 3) +
           (hardwareConnected ? QStringLiteral(" µV") : QStringLiteral(" count"));
}

QString rowAcceptedText(bool pointMode, bool complete)
{
    if (pointMode)
        return complete ? uiText("标定点已齐。停止预览后可保存标定。") : uiText("该点已采集，请调整到下一个参考值。");
    return complete ? uiText("加载点已齐；检查表格后保存参数，再保存标定。")
                    : uiText("该点已采集，请施加下一加载点的载荷。");
}

} // namespace mirast::desktop
