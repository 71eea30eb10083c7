/*
 * Builds the live reading line for one channel from an engine snapshot. liveReadingText fetches
 * the channel's own entry and picks one of three wordings: volts for point-mode inputs, the device
 * wording when hardware is connected, and raw codes otherwise. Nothing is kept between calls, so
 * the text depends on the arguments alone.
 */
#include "desktop/panels/live_reading_text.h"

#include "desktop/foundation/i18n.h"

namespace mirast::desktop {
namespace {

bool hasData(const ChannelSnapshot* s) { return s && hasReadings(*s); }

// Calculated channels are left out even when their input kind is voltage or IEPE; they fall
// through to the device or raw-code wording.
bool pointMode(const ChannelDescriptor& channel)
{
    return !channel.calculated && (channel.input == InputKind::iepe || channel.input == InputKind::voltage);
}

QString unitText(const ChannelDescriptor& channel)
{
    return channel.scale.valid ? QString::fromStdString(channel.sensor.unit) : QStringLiteral("count");
}

QString pointModeText(const ChannelDescriptor& channel, const ChannelSnapshot* s, int decimals)
{
    if (!hasData(s))
        return uiText("尚无实时数据");
    const char* pattern =
        channel.input == InputKind::iepe ? "瞬时电压 %1 V　换算值 %2 %3" : "当前电压 %1 V　换算值 %2 %3";
    return uiText(pattern).arg(QString::number(s->raw, 'f', 6), QString::number(s->value, 'f', decimals),
                               QString::fromStdString(channel.sensor.unit));
}

// On a device the firmware's calibrated microvolts come through the hidden
// "/voltage" companion; a part whose status reports a fault shows a dash.
QString deviceText(const ChannelDescriptor& channel, const EngineSnapshot& snapshot, int decimals)
{
    const ChannelSnapshot* companion = snapshot.channel(channel.id + "/voltage");
    const ChannelSnapshot* own = snapshot.channel(channel.id);
    const QString dash = QStringLiteral("—");
    // A missing companion, one without readings and one with a non-empty status all give the dash.
    // The scaled half is judged separately, so one half can show a number beside a dash in the
    // other.
    const QString voltage = hasData(companion) && companion->status.empty()
                                ? QString::number(companion->value, 'f', 3) + QStringLiteral(" µV")
                                : dash;
    const QString scaled = hasData(own) && own->status.empty()
                               ? QString::number(own->value, 'f', decimals) + QChar(u' ') + unitText(channel)
                               : dash;
    return uiText("固件校准电压 ") + voltage + uiText("　换算值 ") + scaled;
}

QString rawCodeText(const ChannelDescriptor* channel, const ChannelSnapshot* s, int decimals)
{
    if (!hasData(s))
        return uiText("尚无实时数据");
    const QString alarm = (s->flags & 1u) != 0 ? uiText("测量条件报警，不能用于采点") : QString();
    return uiText("当前原始码 %1 count　换算值 %2 %3　%4")
        .arg(QString::number(s->raw, 'f', 1), QString::number(s->value, 'f', decimals), unitText(*channel), alarm);
}

} // namespace

QString liveReadingText(const ChannelDescriptor* channel, const EngineSnapshot& snapshot, bool hardwareConnected,
                        int decimals)
{
    const ChannelSnapshot* own = channel ? snapshot.channel(channel->id) : nullptr;
    // Tested before the connection, so a voltage or IEPE channel keeps its volt wording on
    // connected hardware too.
    if (channel && pointMode(*channel))
        return pointModeText(*channel, own, decimals);
    if (channel && hardwareConnected)
        return deviceText(*channel, snapshot, decimals);
    // With no channel selected own is null, so returning here also keeps rawCodeText from
    // dereferencing a null channel.
    if (!hasData(own))
        return uiText("尚无实时数据");
    return rawCodeText(channel, own, decimals);
}

} // namespace mirast::desktop
