/*
 * Checks the texts made from a TEDS readout: the info lines, the reason for an error, the banner
 * and the raw byte view. They are plain functions of the readout and, for info and banner, of the
 * channel, so no device or widget is needed. Tests start from one complete readout and change
 * single fields to see which lines change, fall back or vanish. The channel adds the closing line,
 * which says whose values are in force.
 */
#include "desktop/panels/teds_card_text.h"

#include "desktop/foundation/i18n.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// A readout without errors and with every part of the template that the full set of lines needs.
// The calibrator is left unset on purpose of the line that shows a dash for it.
TedsReadout validReadout()
{
    TedsReadout r;
    r.present = true;
    r.templateId = 33;
    r.manufacturerId = 14000;
    r.model = 7;
    r.versionLetter = 'B';
    r.versionNumber = 3;
    r.flag = true;
    r.serial = 4711;
    r.romId = 0x0000'0000'0000'002Dull;
    r.memory = std::vector<std::uint8_t>(64, 0xAB);
    TedsBridgeTemplate t;
    t.unitCode = 4;
    t.minPhysical = -5.0;
    t.maxPhysical = 100.0;
    t.sensitivity = 2.0;
    t.bridgeType = 2;
    t.impedance = 350.0;
    t.excitationNominal = 5.0;
    t.excitationMin = 1.0;
    t.excitationMax = 10.0;
    t.calibrationDate = "2024-05-01";
    t.calibrationPeriod = 365;
    t.manufacturer = "ACME";
    t.modelText = "LC-5";
    t.decoded = true;
    r.bridge = t;
    return r;
}

// The revision tells where the scale in force comes from, and the serial is the one stored in the
// device. The channel-dependent lines are chosen from these two, the scale's points and the saved
// nameplate.
ChannelDescriptor channelWith(const std::string& revision, const std::string& serial)
{
    ChannelDescriptor c;
    c.id = "dev/ch1";
    c.scale.revision = revision;
    c.scale.valid = true;
    c.sensor.serial = serial;
    return c;
}

QStringList lines(const QString& text) { return text.split(QChar(u'\n')); }

TEST(TedsCardText, ValidReadoutListsItsLinesInOrder)
{
    const ChannelDescriptor channel = channelWith("teds-template33-v1", "4711");
    // Six lines come from the readout itself and the seventh from the channel, whose scale is
    // driven by the template here.
    const QStringList got = lines(tedsInfoText(validReadout(), &channel));
    const QStringList expected{
        uiText("厂商：%1（ID %2）　型号：%3　版本：%4").arg("ACME", "14000", "LC-5 (#7)", "B3"),
        uiText("TEDS 序列号：%1　模板：#%2（%3）").arg("4711", "33", "bridge (load/press)"),
        uiText("灵敏度：%1 mV/V　量程：%2 ~ %3 %4").arg("2.0000", "-5", "100", "N"),
        uiText("桥型：%1　桥阻：%2 Ω　激励：%3 V（%4 ~ %5 V）").arg(localize("全桥"), "350.0", "5.0", "1.0", "10.0"),
        uiText("校准日期：%1　校准人：%2　周期：%3 天").arg("2024-05-01", "—", "365"),
        uiText("芯片：%1（0x%2）　ROM CRC：%3　原始字节：%4 B").arg("DS2431/DS28E07", "2D", uiText("通过"), "64"),
        uiText("✓ 已自动填充并启用灵敏度换算（不覆盖设备内原有参数）"),
    };
    // Stops the test on a wrong count, since the loop below indexes the expected list by the
    // position in the result.
    ASSERT_EQ(got.size(), expected.size()) << got.join("|").toStdString();
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i;
}

// The sensor's own texts may hold "%" and digits; they are shown as written.
TEST(TedsCardText, PercentSignsInTheSensorTextsStayAsWritten)
{
    TedsReadout r = validReadout();
    // The markers in these texts would be filled in if the arguments were inserted one after
    // another: "ACME %2" would turn into "ACME 14000" in the second step. Replacing all of them in
    // one pass leaves the sensor's texts alone.
    r.bridge->manufacturer = "ACME %2";
    r.bridge->modelText = "LC%1-0.5%";
    const QStringList got = lines(tedsInfoText(r, nullptr));
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got[0], uiText("厂商：%1（ID %2）　型号：%3　版本：%4").arg("ACME %2", "14000", "LC%1-0.5% (#7)", "B3"));
}

TEST(TedsCardText, TemplateNameFallsBackAndOddCodesDropTheirLines)
{
    TedsReadout r = validReadout();
    // An unlisted bridge type removes the whole bridge line, and the empty date removes the
    // calibration line. The unknown unit only leaves its place blank, so the sensitivity line ends
    // in "100 " with a space.
    r.bridge->bridgeType = 3;
    r.bridge->unitCode = 200;
    r.bridge->manufacturer.clear();
    r.bridge->modelText.clear();
    r.bridge->userText = "note";
    r.bridge->calibrationDate.clear();
    r.flag = false;
    r.text = "Own text";
    const QStringList got = lines(tedsInfoText(r, nullptr));
    // What remains is manufacturer, serial, sensitivity, user text and chip. The name now comes
    // from the manufacturer ID, the model is the bare number 7, and the cleared flag turns the ROM
    // CRC result into a failure.
    ASSERT_EQ(got.size(), 5);
    EXPECT_EQ(got[0], uiText("厂商：%1（ID %2）　型号：%3　版本：%4").arg("MIRAST", "14000", "7", "B3"));
    EXPECT_TRUE(got[1].endsWith(uiText("（%1）").arg("Own text")));
    EXPECT_TRUE(got[2].endsWith(QStringLiteral("100 ")));
    EXPECT_EQ(got[3], uiText("用户区：%1").arg("note"));
    EXPECT_TRUE(got[4].contains(uiText("失败")));

    // An incomplete template counts as none: no template lines at all.
    r.bridge->decoded = false;
    // The sensitivity and user lines belong to the template and go with it, leaving manufacturer,
    // serial and chip.
    EXPECT_EQ(lines(tedsInfoText(r, nullptr)).size(), 3);
}

TEST(TedsCardText, ChannelLinesFollowTheScaleAndTheStoredSerial)
{
    struct Case {
        std::string revision;
        bool points;
        std::string serial;
        QStringList tail;
        std::optional<BridgeSensorSettings> nameplate = std::nullopt;
    };
    const QString warning = uiText("⚠ TEDS 序列号（%1）与设备当前保存的传感器 SN（%2）不一致，请核对传感器。");
    const QString saved = uiText("✓ 采集器中为此传感器存储的铭牌参数继续生效（灵敏度 %1 mV/V），未启用 TEDS 参数；点击「读取 TEDS」可改用 TEDS 参数");
    const BridgeSensorSettings nameplate{47, 2.1, 5.0, true};
    // Scale points win over the serial check, so "unknown" gives no warning there. Otherwise a
    // stored serial that is filled in and differs from 4711 gives the warning, with or without a
    // nameplate. An equal serial gives the nameplate line only if the saved settings are marked
    // valid, as the last case shows.
    const std::vector<Case> cases{
        {"teds-template33-v1", false, "4711", {uiText("✓ 已自动填充并启用灵敏度换算（不覆盖设备内原有参数）")}},
        {"teds-template33-v1", false, "4711", {uiText("✓ 已自动填充并启用灵敏度换算（不覆盖设备内原有参数）")}, nameplate},
        {"loading/1", true, "unknown", {uiText("✓ 已识别 TEDS 传感器，当前已启用多点标定")}},
        {"loading/1", true, "4711", {uiText("✓ 已识别 TEDS 传感器，当前已启用多点标定")}, nameplate},
        {"nameplate", false, "", {}},
        {"nameplate", false, "123", {warning.arg("4711", "123")}},
        {"nameplate", false, "123", {warning.arg("4711", "123")}, nameplate},
        // The nameplate saved for this very sensor is in force, not the TEDS.
        {"nameplate", false, "4711", {saved.arg("2.1000")}, nameplate},
        {"nameplate", false, "4711", {}, BridgeSensorSettings{47, 2.1, 5.0, false}},
    };
    for (const Case& c : cases) {
        ChannelDescriptor channel = channelWith(c.revision, c.serial);
        channel.sensor.bridgeSettings = c.nameplate;
        if (c.points)
            channel.scale.points = {{0, 0}, {1, 1}};
        const QStringList got = lines(tedsInfoText(validReadout(), &channel));
        // Skips the six lines that come from the readout and compares the rest. If there is no
        // channel line, mid(6) gives an empty list, which matches an empty tail.
        EXPECT_EQ(got.mid(6), c.tail) << c.revision << "/" << c.serial;
    }
}

TEST(TedsCardText, ErrorCodesNameTheirReason)
{
    const std::vector<std::pair<std::uint8_t, const char*>> reasons{
        {1, "1-Wire 通信失败"},        {2, "未检测到 TEDS 芯片（可能未接传感器或传感器不带 TEDS）"},
        {3, "TEDS 存储区为空"},        {4, "Basic TEDS 字段无效"},
        {5, "TEDS 厂商 ID 超出有效范围"}, {6, "1-Wire ROM CRC8 校验失败"},
        {7, "不支持的 1-Wire 芯片类型"},
    };
    for (const auto& [code, reason] : reasons) {
        // The rest of the readout stays valid, so the error code alone must replace all the usual
        // lines with one sentence.
        TedsReadout r = validReadout();
        r.error = code;
        EXPECT_EQ(tedsInfoText(r, nullptr), uiText("未读到有效 TEDS：%1。").arg(uiText(reason))) << int(code);
    }
    // A default readout is marked absent with code 0. It still counts as not read, and since the
    // code has no text of its own, the number is shown instead.
    TedsReadout absent;
    EXPECT_EQ(tedsInfoText(absent, nullptr), uiText("未读到有效 TEDS：%1。").arg(uiText("状态码 %1").arg(0)));
    absent.present = true;
    absent.error = 9;
    EXPECT_EQ(tedsErrorReason(9), uiText("状态码 %1").arg(9));
}

TEST(TedsCardText, BannerShowsOnlyWhileTheTemplateDrivesTheScale)
{
    const ChannelDescriptor teds = channelWith("teds-template33-v1", "4711");
    const ChannelDescriptor other = channelWith("nameplate", "4711");
    TedsReadout r = validReadout();
    // The banner needs a channel whose scale comes from the template and no unsaved nameplate
    // edits. If either is missing, the result is an empty optional rather than an empty string.
    EXPECT_EQ(tedsBannerText(r, &teds, false),
              QStringList({uiText("TEDS 自动联动"), "ACME LC-5", localize("全桥") + " 350.0 Ω",
                           uiText("激励 %1 V").arg("5.0"), uiText("校准 %1").arg("2024-05-01")})
                  .join(" · "));
    EXPECT_FALSE(tedsBannerText(r, &teds, true)) << "unsaved nameplate edits hide it";
    EXPECT_FALSE(tedsBannerText(r, &other, false));
    EXPECT_FALSE(tedsBannerText(r, nullptr, false));

    // Without a known bridge type the excitation goes too, although its value is still set. A
    // missing manufacturer is simply left out here, whereas the info text puts a name in its
    // place.
    r.bridge->bridgeType = 3;
    r.bridge->manufacturer.clear();
    r.bridge->calibrationDate.clear();
    EXPECT_EQ(tedsBannerText(r, &teds, false), uiText("TEDS 自动联动") + " · LC-5");
}

TEST(TedsCardText, RawViewShowsAtMost128Bytes)
{
    TedsReadout r;
    EXPECT_EQ(tedsRawText(r), QString());
    r.memory = {0x0F, 0xA0};
    EXPECT_EQ(tedsRawText(r), uiText("原始数据：%1").arg("0F A0"));
    // Exactly 128 bytes still fit, so no total in brackets may follow. With 300 bytes the first
    // 128 are printed and the total is added after the dots.
    r.memory.assign(128, 0x01);
    EXPECT_FALSE(tedsRawText(r).contains("("));
    r.memory.assign(300, 0x01);
    const QString text = tedsRawText(r);
    EXPECT_TRUE(text.endsWith("01 … (300 B)"));
    // The ending "(300 B)" does not contain "01", so the count gives the number of bytes printed.
    EXPECT_EQ(text.count("01"), 128);
}

} // namespace
} // namespace mirast::desktop
