/*
 * Builds the rich text that describes one channel by joining HTML fragments. channelDetailsText()
 * writes the input, sensor and calibration sections, taking the range lines from rangePiece() and
 * the calibration wording from calibrationState(); both return text already escaped, with tags of
 * their own, meant for a paragraph that is still open. computedChannelDetailsText() covers
 * channels whose values come from the firmware or from a formula over inputs. Texts are escaped
 * before tags are joined to them, so a finished fragment must not be escaped again.
 */
#include "desktop/mainwindow/channel_details_text.h"
#include "desktop/mainwindow/inspector_text.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

namespace mirast::desktop {
namespace {

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString rateText(const ChannelDescriptor& channel)
{
    // Eight significant digits without trailing zeros: 1000 Hz reads "1000 SPS", an invalid rate
    // "0 SPS".
    return QString::number(channel.rate.valid() ? channel.rate.hertz() : 0.0, 'g', 8) + QStringLiteral(" SPS");
}

QString rangePiece(const ChannelDescriptor& channel, const QString& unit)
{
    const ScaleModel& scale = channel.scale;
    const auto& bridge = channel.sensor.bridgeSettings;
    // Starts with a line break, so the piece can follow the sensor unit directly. Number and unit
    // go to one arg() call, which keeps a "%1" inside the unit from being replaced in turn.
    auto rangeText = [&](double range) {
        return QStringLiteral("<br>") + escaped(uiText("量程：%1 %2").arg(QString::number(range, 'g', 9), unit));
    };
    // With calibration points the scale's range wins over the bridge's: points, an output range of
    // 50 and a bridge range of 100 give only the line for 50, without the sensitivity.
    if (!scale.points.empty() && scale.outputRange)
        return rangeText(*scale.outputRange);
    if (bridge && bridge->valid)
        return QStringLiteral("<br>")
               + escaped(uiText("灵敏度：%1 mV/V").arg(QString::number(bridge->sensitivityMvPerV, 'g', 9)))
               + rangeText(bridge->range);
    // Reached only without points and without valid bridge settings, so the range stands alone.
    if (scale.outputRange)
        return rangeText(*scale.outputRange);
    return {};
}

// A bridge whose stored calibration the device could not vouch for has one,
// unused: the details say why instead of "not yet".
QString calibrationState(const ChannelDescriptor& channel, const QString& problem)
{
    if (!channel.scale.points.empty())
        return escaped(channel.scale.voltageInput ? uiText("已应用多点标定（固件校准电压 → 载荷）")
                                                  : uiText("已应用多点标定"));
    // The problem is told for bridge inputs only; other inputs get the ordinary wording even when
    // one is passed in.
    if (problem.isEmpty() || channel.input != InputKind::bridge)
        return escaped(channel.scale.valid ? uiText("按铭牌灵敏度与量程换算；尚未做多点标定")
                                           : uiText("参数不完整，显示 ADC 原始码"));
    // The tags in the middle close the caller's paragraph and open a second one, so they stay
    // outside escaped().
    return escaped(channel.scale.valid ? uiText("按铭牌灵敏度与量程换算") : uiText("参数不完整，显示 ADC 原始码"))
           + QStringLiteral("</p><p>")
           + escaped(uiText("设备内的标定数据不可用（%1），已按未标定连接；重新保存标定即可修复。").arg(problem));
}

} // namespace

QString channelDetailsText(const ChannelDescriptor& channel, const QString& hardwareLabel,
                           const QString& calibrationProblem, const QString& fileProblem)
{
    const QString unit = dataText(channel.sensor.unit);
    QString text = QStringLiteral("<h3>") + escaped(dataText(channel.name)) + QStringLiteral("</h3><p>")
                   + escaped(uiText("输入")) + QStringLiteral("</p><p>") + escaped(dataText(channel.deviceName))
                   + QStringLiteral("<br>") + escaped(channelInputDescription(channel)) + QStringLiteral("<br>")
                   + rateText(channel) + QStringLiteral("</p><hr><p>") + escaped(uiText("传感器"))
                   + QStringLiteral("</p><p>");
    // Escape first, then insert the breaks: the other way round, the tag itself would be escaped
    // and shown as text.
    text += escaped(inspectorSensorText(channel)).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    const auto& bridge = channel.sensor.bridgeSettings;
    // An invalid bridge alone does not hide the unit: if the scale has an output range,
    // rangePiece() prints it in that unit.
    const bool unset = bridge && !bridge->valid && !channel.scale.outputRange;
    text += QStringLiteral("<br>") + escaped(uiText("传感器单位：") + (unset ? uiText("未设置") : unit));
    text += rangePiece(channel, unit);
    // Follows the scale, not the sensor: a sensor in "kg" with an invalid scale has its data in
    // "count".
    text += QStringLiteral("<br>")
            + escaped(uiText("数据单位：") + (channel.scale.valid ? unit : dataText(std::string("count"))));
    // A simulated channel ends here; the hardware label and both problem texts go unused.
    if (channel.simulated)
        return text + QStringLiteral("</p><hr><p>") + escaped(uiText("标定：模拟数据专用")) + QStringLiteral("</p><p>")
               + escaped(uiText("时钟：设备本地时钟")) + QStringLiteral("</p><p>") + escaped(uiText("数据来源：模拟器"))
               + QStringLiteral("</p>");
    QString state = calibrationState(channel, calibrationProblem);
    // Left out once calibration points are in use, and for inputs other than a bridge.
    if (!fileProblem.isEmpty() && channel.input == InputKind::bridge && channel.scale.points.empty())
        state += QStringLiteral("</p><p>") + escaped(fileProblem);
    return text + QStringLiteral("</p><hr><p>") + state + QStringLiteral("</p><p>")
           + escaped(uiText("数据来源：真实 TQX500")) + QStringLiteral("</p><p>") + escaped(hardwareLabel)
           + QStringLiteral("</p><p>") + escaped(uiText("开始预览开启激励；停止采集关闭激励")) + QStringLiteral("</p>");
}

QString computedChannelDetailsText(const ChannelDescriptor& channel)
{
    const QString heading = QStringLiteral("<h3>") + escaped(dataText(channel.name)) + QStringLiteral("</h3>");
    auto paragraph = [](const char* source) { return QStringLiteral("<p>") + escaped(uiText(source)) + QStringLiteral("</p>"); };
    // Tested before `calculated`, so a channel with both flags gets the firmware text.
    if (channel.deviceCalculated)
        return heading + paragraph("TQX固件电气换算 · µV") + paragraph("与原始码同包上传，采用设备内独立电气表。")
               + (channel.deviceElectricalByChop ? paragraph("按斩波开、关选表，同组采样率共用；建表采样率仅作记录。")
                                                 : paragraph("此固件要求采样率与建表采样率一致。"))
               + paragraph("无表、超出区间或ADC报警时显示无效。")
               + paragraph("参考条件须与建表时一致，不使用SENSE监测值自动修正。");
    if (channel.calculated)
        return heading + paragraph("数字运算") + QStringLiteral("<p>") + escaped(sensorName(channel))
               + QStringLiteral("</p><p>") + escaped(uiText("输出单位：") + dataText(channel.sensor.unit))
               + QStringLiteral("<br>") + rateText(channel) + QStringLiteral("</p><hr>")
               + paragraph("按输入的全速工程值计算；配置页可编辑公式、输入和单位。");
    return {};
}

} // namespace mirast::desktop
