/*
 * Turns a TEDS readout into the strings the card displays: info lines, banner, hex dump and error
 * reasons. tedsInfoText and tedsBannerText reject an absent or failed readout and take template
 * values only from a bridge that completeTemplate accepts. The info text is gathered in a
 * QStringList, from maker and template down to how the channel's current scaling relates to the
 * sensor. No state is kept between calls.
 */
#include "desktop/panels/teds_card_text.h"

#include "desktop/foundation/i18n.h"

#include "core/sensor_units.h"
#include "tqx500/teds_codec.h"

#include <QStringList>

namespace mirast::desktop {
namespace {

// Compared for equality with channel.scale.revision. A match is what the channel lines and the
// banner take as TEDS scaling being in force, so the string must stay identical to the one stored
// there.
constexpr const char* kTedsScaleRevision = "teds-template33-v1";
constexpr std::size_t kRawBytesShown = 128;

QString text(std::string_view s)
{
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The decoder marks a template complete; anything else counts as absent.
const TedsBridgeTemplate* completeTemplate(const TedsReadout& readout)
{
    // Points into the caller's readout and is valid only as long as that lives.
    return readout.bridge && readout.bridge->decoded ? &*readout.bridge : nullptr;
}

// For a code above 2 the info text drops its bridge line and the banner its bridge and excitation
// parts.
bool knownBridgeType(std::uint8_t code) { return code <= 2; }

QString bridgeTypeText(std::uint8_t code) { return localize(text(tqx500::tedsBridgeTypeName(code))); }

// Names written in the template win over the lookup by ID. The numeric model is shown in both
// cases: alone, or as "(#12)" behind the template's model text.
QString makerLine(const TedsReadout& r, const TedsBridgeTemplate* t)
{
    const QString maker = t && !t->manufacturer.empty() ? text(t->manufacturer)
                                                        : text(tqx500::tedsManufacturerName(r.manufacturerId));
    const QString model = t && !t->modelText.empty()
                              ? QStringLiteral("%1 (#%2)").arg(text(t->modelText), QString::number(r.model))
                              : QString::number(r.model);
    QString version = QString::number(r.versionNumber);
    // Zero means no letter. Letter B with number 3 gives "B3".
    if (r.versionLetter != 0)
        version.prepend(QChar::fromLatin1(r.versionLetter));
    return uiText("厂商：%1（ID %2）　型号：%3　版本：%4").arg(maker, QString::number(r.manufacturerId), model, version);
}

QString templateLine(const TedsReadout& r)
{
    const QString name = r.text.empty() ? text(tqx500::tedsTemplateName(r.templateId)) : text(r.text);
    return uiText("TEDS 序列号：%1　模板：#%2（%3）")
        .arg(QString::number(r.serial), QString::number(r.templateId), name);
}

void appendTemplateLines(QStringList& lines, const TedsBridgeTemplate& t)
{
    // If no unit is found for the code, the range is still shown, just without a symbol.
    const SensorUnit* unit = sensorUnit(t.unitCode);
    lines << uiText("灵敏度：%1 mV/V　量程：%2 ~ %3 %4")
                 .arg(QString::number(t.sensitivity, 'f', 4), QString::number(t.minPhysical, 'g', 6),
                      QString::number(t.maxPhysical, 'g', 6), unit ? text(unit->symbol) : QString());
    if (knownBridgeType(t.bridgeType))
        lines << uiText("桥型：%1　桥阻：%2 Ω　激励：%3 V（%4 ~ %5 V）")
                     .arg(bridgeTypeText(t.bridgeType), QString::number(t.impedance, 'f', 1),
                          QString::number(t.excitationNominal, 'f', 1), QString::number(t.excitationMin, 'f', 1),
                          QString::number(t.excitationMax, 'f', 1));
    if (!t.calibrationDate.empty())
        lines << uiText("校准日期：%1　校准人：%2　周期：%3 天")
                     .arg(text(t.calibrationDate),
                          t.calibrationInitials.empty() ? QStringLiteral("—") : text(t.calibrationInitials),
                          QString::number(t.calibrationPeriod));
    // Shown only when the template has neither manufacturer nor model text; with either one
    // present, makerLine already displays it.
    if (!t.userText.empty() && t.manufacturer.empty() && t.modelText.empty())
        lines << uiText("用户区：%1").arg(text(t.userText));
}

QString chipLine(const TedsReadout& r)
{
    // The family code is the lowest byte of the ROM ID, so an ID ending in 0a appears as "0x0A".
    // Only the digits are put in upper case, not the prefix.
    const auto family = static_cast<std::uint8_t>(r.romId & 0xFFu);
    return uiText("芯片：%1（0x%2）　ROM CRC：%3　原始字节：%4 B")
        .arg(text(tqx500::tedsFamilyName(family)), QStringLiteral("%1").arg(family, 2, 16, QChar(u'0')).toUpper(),
             r.flag ? uiText("通过") : uiText("失败"), QString::number(r.memory.size()));
}

void appendChannelLines(QStringList& lines, const TedsReadout& r, const ChannelDescriptor& channel)
{
    const std::string& serial = channel.sensor.serial;
    const QString tedsSerial = QString::number(r.serial);
    const auto& nameplate = channel.sensor.bridgeSettings;
    // The first match wins: TEDS scaling, then multipoint calibration, then the stored nameplate.
    // The nameplate line also needs equal serials, so it cannot appear together with the warning
    // below; the other two can.
    if (channel.scale.revision == kTedsScaleRevision)
        lines << uiText("✓ 已自动填充并启用灵敏度换算（不覆盖设备内原有参数）");
    else if (channel.scale.valid && !channel.scale.points.empty())
        lines << uiText("✓ 已识别 TEDS 传感器，当前已启用多点标定");
    else if (nameplate && nameplate->valid && QString::fromStdString(serial) == tedsSerial)
        lines << uiText("✓ 采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %1 mV/V），未启用 TEDS 参数；点击「读取 TEDS」可改用 TEDS 参数")
                     .arg(QString::number(nameplate->sensitivityMvPerV, 'f', 4));
    // Serials are compared as text, so a stored "007" differs from a TEDS serial of 7. An empty or
    // "unknown" serial gives nothing to compare and raises no warning.
    if (!serial.empty() && serial != "unknown" && QString::fromStdString(serial) != tedsSerial)
        lines << uiText("⚠ TEDS 序列号（%1）与设备当前保存的传感器 SN（%2）不一致，请核对传感器。")
                     .arg(tedsSerial, QString::fromStdString(serial));
}

} // namespace

QString tedsErrorReason(std::uint8_t code)
{
    switch (code) {
    case 1:
        return uiText("1-Wire 通信失败");
    case 2:
        return uiText("未检测到 TEDS 芯片（可能未接传感器或传感器不带 TEDS）");
    case 3:
        return uiText("TEDS 存储区为空");
    case 4:
        return uiText("Basic TEDS 字段无效");
    case 5:
        return uiText("TEDS 厂商 ID 超出有效范围");
    case 6:
        return uiText("1-Wire ROM CRC8 校验失败");
    case 7:
        return uiText("不支持的 1-Wire 芯片类型");
    default:
        return uiText("状态码 %1").arg(code);
    }
}

QString tedsInfoText(const TedsReadout& readout, const ChannelDescriptor* channel)
{
    // An absent readout without an error code also ends here and is reported with status code 0.
    if (!readout.present || readout.error != 0)
        return uiText("未读到有效 TEDS：%1。").arg(tedsErrorReason(readout.error));
    const TedsBridgeTemplate* t = completeTemplate(readout);
    QStringList lines{makerLine(readout, t), templateLine(readout)};
    if (t)
        appendTemplateLines(lines, *t);
    lines << chipLine(readout);
    if (channel)
        appendChannelLines(lines, readout, *channel);
    return lines.join(QChar(u'\n'));
}

std::optional<QString> tedsBannerText(const TedsReadout& readout, const ChannelDescriptor* channel,
                                      bool nameplateDraftPending)
{
    const TedsBridgeTemplate* t = completeTemplate(readout);
    // The banner needs a complete template and a channel whose scaling comes from it. A pending
    // nameplate draft hides it even then.
    if (!readout.present || readout.error != 0 || !channel || !t || channel->scale.revision != kTedsScaleRevision ||
        nameplateDraftPending)
        return std::nullopt;
    QStringList parts{uiText("TEDS 自动联动")};
    const QString maker = text(t->manufacturer);
    const QString model = text(t->modelText);
    // Maker and model share one part when both exist; a single one stands alone, which avoids a
    // stray space or an empty part between the separators.
    if (!maker.isEmpty() && !model.isEmpty())
        parts << QStringLiteral("%1 %2").arg(maker, model);
    else if (!maker.isEmpty() || !model.isEmpty())
        parts << (maker.isEmpty() ? model : maker);
    if (knownBridgeType(t->bridgeType)) {
        parts << QStringLiteral("%1 %2 Ω").arg(bridgeTypeText(t->bridgeType), QString::number(t->impedance, 'f', 1));
        parts << uiText("激励 %1 V").arg(QString::number(t->excitationNominal, 'f', 1));
    }
    if (!t->calibrationDate.empty())
        parts << uiText("校准 %1").arg(text(t->calibrationDate));
    return parts.join(QStringLiteral(" · "));
}

QString tedsRawText(const TedsReadout& readout)
{
    if (readout.memory.empty())
        return {};
    const std::size_t n = readout.memory.size();
    QStringList bytes;
    // With 200 bytes, 128 are listed and the suffix below gives the full count, "… (200 B)".
    for (std::size_t i = 0; i < std::min(n, kRawBytesShown); ++i)
        bytes << QStringLiteral("%1").arg(readout.memory[i], 2, 16, QChar(u'0')).toUpper();
    QString list = bytes.join(QChar(u' '));
    if (n > kRawBytesShown)
        list += QStringLiteral(" … (%1 B)").arg(n);
    return uiText("原始数据：%1").arg(list);
}

} // namespace mirast::desktop
