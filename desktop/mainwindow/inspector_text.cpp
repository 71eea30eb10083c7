/*
 * Turns a channel descriptor into the six texts of the inspector's value rows. inspectorValues
 * collects them from one helper per row and builds the input and calibration rows itself. Missing
 * data ends as a dash or as \"未设置\" rather than as an empty row.
 */
#include "desktop/mainwindow/inspector_text.h"

#include "core/sensor_units.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include <exception>

namespace mirast::desktop {
namespace {

// The 'g' format counts significant digits and drops trailing zeros, so 50.0 reads \"50\".
QString number(double value, int digits)
{
    return QString::number(value, 'g', digits);
}

// The first source that applies wins: the scale's output range, then valid bridge settings, then
// the voltage nameplate. The last two count only with a range above zero, and the nameplate brings
// its own unit instead of the sensor's.
QString sensorRangeText(const ChannelDescriptor& channel)
{
    const QString unit = QString::fromStdString(channel.sensor.unit);
    if (channel.scale.outputRange)
        return QStringLiteral("%1 %2").arg(number(*channel.scale.outputRange, 9), unit);
    const auto& bridge = channel.sensor.bridgeSettings;
    if (bridge && bridge->valid && bridge->range > 0)
        return QStringLiteral("%1 %2").arg(number(bridge->range, 9), unit);
    const auto& voltage = channel.sensor.voltageNameplate;
    if (voltage && voltage->range > 0) {
        const std::string_view voltageUnit = voltageSensorUnit(voltage->unitCode);
        // A string_view need not end in a null character, so its length is passed along.
        return QStringLiteral("%1 %2").arg(number(voltage->range, 9),
                                           QString::fromUtf8(voltageUnit.data(), static_cast<qsizetype>(voltageUnit.size())));
    }
    return uiText("未设置");
}

// A stored filter whose cutoff the current rate no longer allows must not
// break the refresh that runs on every update.
QString lowPassText(const ChannelDescriptor& channel, bool replay, const std::optional<LowPassSettings>& lowPass)
{
    if (replay)
        return uiText("使用记录配置快照");
    if (!lowPass)
        return uiText("关闭");
    try {
        return QStringLiteral("%1 Hz").arg(number(lowPass->cutoff(channel.rate.hertz()), 6));
    } catch (const std::exception&) {
        return QStringLiteral("—");
    }
}

QString rateText(const ChannelDescriptor& channel)
{
    if (!channel.rate.valid())
        return QStringLiteral("—");
    return QStringLiteral("%1 SPS").arg(number(channel.rate.hertz(), 8));
}

} // namespace

QString sensorName(const ChannelDescriptor& channel)
{
    const QString name = QString::fromStdString(channel.sensor.name);
    return channel.calculated ? localize(name) : dataText(name);
}

QString inspectorSensorText(const ChannelDescriptor& channel)
{
    QString text = sensorName(channel);
    // These two stored names stand for a sensor without a real name and are dropped, leaving the
    // serial alone or \"未设置\". The stored name is compared, not the displayed one, so the test
    // does not depend on the interface language.
    if (channel.sensor.name == "手动配置传感器" || channel.sensor.name == "未设置传感器参数")
        text.clear();
    const std::string& serial = channel.sensor.serial;
    // An empty or \"unknown\" serial is left out, as is that of a device-calculated channel. Other
    // calculated channels show theirs without the \"SN \" prefix.
    if (!channel.deviceCalculated && !serial.empty() && serial != "unknown") {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += (channel.calculated ? QString() : QStringLiteral("SN ")) + dataText(serial);
    }
    return text.isEmpty() ? uiText("未设置") : text;
}

InspectorValues inspectorValues(const ChannelDescriptor& channel, bool replay,
                                const std::optional<LowPassSettings>& lowPass, const QString& calibrationProblem,
                                const QString& fileProblem)
{
    QString input = channelInputDescription(channel);
    if (channel.bridgeExcitationVolts)
        input = uiText("%1 · 激励 %2 V").arg(input, number(*channel.bridgeExcitationVolts, 4));
    QString calibration;
    if (channel.simulated)
        calibration = uiText("模拟数据专用");
    else
        calibration = channel.scale.valid ? uiText("已换算 · 真实设备") : uiText("未标定 · ADC 原始码");
    // Both problem lines concern only live bridge channels whose scale has no points, and both can
    // appear, each on its own line below the state.
    if (!calibrationProblem.isEmpty() && !replay && channel.input == InputKind::bridge && channel.scale.points.empty())
        calibration += QLatin1Char('\n') + uiText("设备内的标定数据不可用（%1）").arg(calibrationProblem);
    if (!fileProblem.isEmpty() && !replay && channel.input == InputKind::bridge && channel.scale.points.empty())
        calibration += QLatin1Char('\n') + uiText("本机标定文件不可用（%1）").arg(fileProblem);
    // The values are positional: this order must stay that of the rows described at
    // InspectorValues.
    return {inspectorSensorText(channel), input, rateText(channel), sensorRangeText(channel),
            lowPassText(channel, replay, lowPass), calibration};
}

} // namespace mirast::desktop
