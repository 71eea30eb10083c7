/*
 * Turns channel descriptors and their enum values into display texts. Stored device and channel
 * names pass through dataText and translatable words through uiText, while IEPE, TTL and the units
 * stay literal. distinctChannelName builds on measurementDeviceName, and channelInputDescription
 * picks among the type and range helpers by the kind of channel.
 */
#include "desktop/foundation/channel_naming.h"

#include "desktop/foundation/i18n.h"

#include <QRegularExpression>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Compared exactly to tell low-pass channels from other calculated ones; any other revision is
// described as a numeric operation.
const char kLowPassRevision[] = "butterworth8-lowpass-v1";
const QString kSeparator = QStringLiteral(" · ");

// A port part stands between separators or at the end: Windows COM ports,
// Linux tty names and any device path.
const QRegularExpression& portPartExpression()
{
    // The lookahead leaves the next separator in place, so "Box · COM3 · A" becomes "Box · A". It
    // also requires the part to end there: "Box · COM3x" keeps its text.
    static const QRegularExpression expression(
        QStringLiteral(" · (?:COM\\d+|tty[A-Za-z]+\\d+|/dev/[^ ·]+)(?= ·|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

QString voltageBaseText(const ChannelDescriptor& channel)
{
    if (channel.input == InputKind::voltage) return uiText("电压");
    if (channel.input == InputKind::iepe) return QStringLiteral("IEPE");
    return {};
}

} // namespace

QString measurementDeviceName(const ChannelDescriptor& channel)
{
    QString name = dataText(channel.deviceName);
    // A simulated device keeps its whole name, even where a part of it looks like a port.
    if (channel.simulated) return name;
    return name.remove(portPartExpression());
}

QString distinctChannelName(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& channels)
{
    const QString name = dataText(channel.name);
    // Shown texts are compared, since two different stored names may read alike once translated;
    // the id check keeps the channel from matching its own entry in the list.
    const bool shared = std::any_of(channels.begin(), channels.end(), [&](const ChannelDescriptor& other) {
        return other.id != channel.id && dataText(other.name) == name;
    });
    return shared ? name + kSeparator + measurementDeviceName(channel) : name;
}

QString channelInputDescription(const ChannelDescriptor& channel)
{
    // Tested before calculated, so the firmware text wins when both flags are set.
    if (channel.deviceCalculated) return uiText("固件电气换算");
    if (channel.calculated) return channel.scale.revision == kLowPassRevision ? uiText("低通滤波") : uiText("数字运算");
    if (channel.input == InputKind::bridge) {
        QString text = bridgeMeasurementTypeName(channel.bridgeType);
        if (channel.bridgeLimitMvPerV) text += kSeparator + bridgeRangeName(*channel.bridgeLimitMvPerV);
        return text;
    }
    if (channel.input == InputKind::engineering && channel.capabilities)
        return measurementTypeName(channel.capabilities->current);
    QString text = voltageBaseText(channel);
    if (channel.voltageLimit) text += QLatin1Char(' ') + voltageRangeName(*channel.voltageLimit);
    return text;
}

QString measurementTypeName(MeasurementType type)
{
    switch (type) {
    case MeasurementType::voltage: return uiText("电压");
    case MeasurementType::iepe: return QStringLiteral("IEPE");
    case MeasurementType::charge: return uiText("电荷");
    case MeasurementType::bridge: return uiText("桥路");
    case MeasurementType::current: return uiText("电流");
    case MeasurementType::potentiometer: return uiText("电位计");
    case MeasurementType::resistance: return uiText("电阻");
    case MeasurementType::temperature: return uiText("温度");
    case MeasurementType::ttl: return QStringLiteral("TTL");
    }
    // Reached only for a value that no case names; without a default label, compilers can warn
    // about an enumerator the switch misses.
    return {};
}

QString bridgeMeasurementTypeName(BridgeType type)
{
    if (type == BridgeType::half) return uiText("桥路") + kSeparator + uiText("1/2桥");
    if (type == BridgeType::quarter) return uiText("桥路") + kSeparator + uiText("1/4桥");
    return uiText("桥路");
}

QString bridgeRangeName(double limitMvPerV)
{
    // Six significant digits without trailing zeros: 2.0 gives "±2 mV/V" and 2.5 gives "±2.5
    // mV/V". QString::number ignores the locale, so the decimal point stays a point.
    return QStringLiteral("±%1 mV/V").arg(QString::number(limitMvPerV, 'g', 6));
}

QString channelInputModeName(InputKind input)
{
    switch (input) {
    case InputKind::bridge: return uiText("桥路");
    case InputKind::iepe: return QStringLiteral("IEPE");
    case InputKind::voltage: return uiText("电压");
    case InputKind::engineering: break;
    }
    return {};
}

QString voltageRangeName(double volts) { return QStringLiteral("±%1 V").arg(QString::number(volts, 'g', 6)); }

QString bridgeTypeName(BridgeType type)
{
    switch (type) {
    case BridgeType::full: return uiText("全桥");
    case BridgeType::half: return uiText("1/2桥");
    case BridgeType::quarter: return uiText("1/4桥");
    }
    return {};
}

} // namespace mirast::desktop
