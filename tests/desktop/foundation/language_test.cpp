#include "core/simulator.h"
#include "desktop/foundation/catalog_translator.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QSettings>
#include <gtest/gtest.h>

#include <algorithm>

namespace mirast::desktop {
namespace {

QApplication& application() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Every test leaves the process in the source language, as at start-up.
class InterfaceLanguage : public ::testing::Test {
protected:
    void SetUp() override { QSettings().remove(QStringLiteral("ui/language")); }
    void TearDown() override
    {
        installLanguage(application(), QStringLiteral("zh_CN"));
        QSettings().remove(QStringLiteral("ui/language"));
    }
    static void use(const char* code) { installLanguage(application(), QString::fromLatin1(code)); }
};

TEST_F(InterfaceLanguage, LanguageNamesAreFixed)
{
    EXPECT_EQ(languageName("en"), QStringLiteral("English"));
    EXPECT_EQ(languageName("zh_TW"), QStringLiteral("繁體中文"));
    EXPECT_EQ(languageName("zh_CN"), QStringLiteral("简体中文"));
    EXPECT_EQ(languageName("EN"), QStringLiteral("简体中文"));
    EXPECT_EQ(languageName("xx"), QStringLiteral("简体中文"));
}

TEST_F(InterfaceLanguage, SavedLanguageAcceptsOnlyTheExactCodes)
{
    EXPECT_EQ(savedLanguage(), QStringLiteral("zh_CN"));
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {{"en", "en"}, {"zh_TW", "zh_TW"}, {"zh_CN", "zh_CN"},
                 {"EN", "zh_CN"}, {"fr", "zh_CN"}, {"zh_cn", "zh_CN"}, {"", "zh_CN"}};
    for (const auto& c : cases) {
        QSettings().setValue(QStringLiteral("ui/language"), QString::fromLatin1(c.stored));
        EXPECT_EQ(savedLanguage(), QString::fromLatin1(c.expected)) << c.stored;
    }
}

TEST_F(InterfaceLanguage, SaveLanguageRefusesUnknownCodesWithoutWriting)
{
    EXPECT_FALSE(saveLanguage(QStringLiteral("EN")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ui/language")));
    EXPECT_TRUE(saveLanguage(QStringLiteral("zh_TW")));
    EXPECT_EQ(QSettings().value(QStringLiteral("ui/language")).toString(), QStringLiteral("zh_TW"));
    EXPECT_EQ(savedLanguage(), QStringLiteral("zh_TW"));
    EXPECT_FALSE(saveLanguage(QStringLiteral("fr")));
    EXPECT_EQ(savedLanguage(), QStringLiteral("zh_TW"));
}

TEST_F(InterfaceLanguage, InstallingAnUnknownCodeFallsBackToTheSourceLanguage)
{
    use("en");
    EXPECT_EQ(activeLanguage(), QStringLiteral("en"));
    EXPECT_EQ(uiText("激励预热"), QStringLiteral("Excitation Preheat"));
    use("EN");
    EXPECT_EQ(activeLanguage(), QStringLiteral("zh_CN"));
    EXPECT_EQ(uiText("激励预热"), QStringLiteral("激励预热"));
}

TEST_F(InterfaceLanguage, SourceLiteralsFollowTheActiveLanguage)
{
    const struct {
        const char* code;
        const char* source;
        const char* expected;
    } cases[] = {
        {"en", "激励预热", "Excitation Preheat"},
        {"zh_TW", "激励预热", "激勵預熱"},
        {"zh_CN", "激励预热", "激励预热"},
        {"en", "没有这条译文的源文本", "没有这条译文的源文本"},
        {"zh_TW", "没有这条译文的源文本", "没有这条译文的源文本"},
        {"zh_CN", "没有这条译文的源文本", "没有这条译文的源文本"},
    };
    for (const auto& c : cases) {
        use(c.code);
        EXPECT_EQ(uiText(c.source), QString::fromUtf8(c.expected)) << c.code << ' ' << c.source;
        EXPECT_EQ(uiString(c.source), std::string(c.expected)) << c.code << ' ' << c.source;
    }
}

TEST_F(InterfaceLanguage, QtsOwnTextsAreTranslatedInEveryContext)
{
    const struct {
        const char* code;
        const char* ok;
        const char* details;
    } cases[] = {{"zh_CN", "确定(&O)", "显示详情…"}, {"en", "&OK", "Show Details..."}, {"zh_TW", "確定(&O)", "顯示詳情…"}};
    for (const auto& c : cases) {
        use(c.code);
        for (const char* context : {"QPlatformTheme", "QDialogButtonBox", "Mirast", ""}) {
            EXPECT_EQ(QCoreApplication::translate(context, "&OK"), QString::fromUtf8(c.ok)) << c.code << context;
        }
        EXPECT_EQ(QCoreApplication::translate("QMessageBox", "Show Details..."), QString::fromUtf8(c.details));
    }
}

TEST_F(InterfaceLanguage, TranslatorAnswersNullForUnknownTextsAndIsNeverEmpty)
{
    use("en");
    CatalogTranslator translator;
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_TRUE(translator.translate("Mirast", "没有这条译文的源文本").isNull());
    EXPECT_TRUE(translator.translate("Mirast", nullptr).isNull());
    EXPECT_EQ(translator.translate(nullptr, "激励预热"), QStringLiteral("Excitation Preheat"));
}

TEST_F(InterfaceLanguage, ComposedTextsAreMatchedAgainstTheTemplates)
{
    const struct {
        const char* code;
        const char* text;
        const char* expected;
    } cases[] = {
        {"en", "3 个通道", "3 channels"},
        {"zh_TW", "3 个通道", "3 個通道"},
        {"zh_CN", "3 个通道", "3 个通道"},
        {"en", "%1 个通道", "%1 channels"},
        // An exact entry wins over a template that would also match.
        {"en", "1 个通道", "1 channel"},
        {"en", "激励预热", "Excitation Preheat"},
        {"en", "与任何模板都不相符的文本", "与任何模板都不相符的文本"},
        {"en", "", ""},
        // Placeholders may be filled in any order in the translation.
        {"en", "TQX500 · 固件 1.2.3 · SN 0042", "TQX500 · Firmware 1.2.3 · SN 0042"},
        // Longest key first: the position template wins over the shorter one.
        {"en", "未知变量或函数：foo（位置 7）", "Unknown variable or function: foo (position 7)"},
        {"en", "未知变量或函数：foo", "Unknown variable or function: foo"},
        // Most literal text first: a singular template wins over the general one.
        {"en", "TQX500 采样帧丢失 1 帧（收到序号 2，设备计时 17 ms），无法恢复准确样本数",
         "TQX500 lost 1 sample frame (received sequence 2, device time 17 ms); exact sample count cannot be recovered"},
        {"en", "TQX500 采样帧丢失 11 帧（收到序号 2，设备计时 17 ms），无法恢复准确样本数",
         "TQX500 lost 11 sample frames (received sequence 2, device time 17 ms); exact sample count cannot be recovered"},
        // A filled value that repeats the key's literal: the lazy capture takes the shortest start.
        {"en", "桥路 · 激励 2 · 激励 5 V", "桥路 · Excitation 2 · 激励 5 V"},
        // A value that is itself a catalog template stays as it was filled in.
        {"en", "3 个通道 个通道", "3 个通道 channels"},
        // Values may span lines.
        {"en", "a\nb 个通道", "a\nb channels"},
        // The template must match the whole text.
        {"en", "前缀 3 个通道 后缀", "前缀 3 个通道 后缀"},
    };
    for (const auto& c : cases) {
        use(c.code);
        EXPECT_EQ(localize(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.code << ' ' << c.text;
    }
}

// The writer, the reader, the engine and the driver fail in English; the
// window shows a display form in the Chinese languages and the text as it is
// in English. The source language translates only these texts and their
// templates.
TEST_F(InterfaceLanguage, EnglishFailureTextsHaveADisplayFormInEveryLanguage)
{
    const struct {
        const char* code;
        const char* text;
        const char* expected;
    } cases[] = {
        {"zh_CN", "Cannot create recording file", "无法创建记录文件"},
        {"zh_TW", "Cannot create recording file", "無法建立記錄檔案"},
        {"en", "Cannot create recording file", "Cannot create recording file"},
        {"zh_CN", "Recording file already exists", "记录文件已存在，不会覆盖"},
        {"zh_TW", "Recording file already exists", "記錄檔案已存在，不會覆寫"},
        {"en", "Recording file already exists", "Recording file already exists"},
        {"zh_CN", "Recording write failed（系统错误 27：File too large）", "记录写入失败（系统错误 27：File too large）"},
        {"zh_TW", "Recording write failed（系统错误 27：File too large）", "記錄寫入失敗（系統錯誤 27：File too large）"},
        {"en", "Recording write failed（系统错误 27：File too large）", "Recording write failed (system error 27: File too large)"},
        {"zh_CN", "Recording page flush failed（系统错误 28：No space left on device）",
         "记录数据页写入磁盘失败（系统错误 28：No space left on device）"},
        {"en", "Recording page flush failed（系统错误 28：No space left on device）",
         "Recording page flush failed (system error 28: No space left on device)"},
        {"zh_CN", "Unsupported recording format or version", "不支持的记录格式或版本"},
        {"zh_TW", "Unknown TQX500 frame; stream alignment lost", "未知的 TQX500 資料幀，資料流已失去同步"},
        {"zh_CN", "Acquisition interrupted: 系统即将休眠", "采集已中断：系统即将休眠"},
        {"zh_TW", "Inhibit failed: Access denied", "無法阻止系統休眠：Access denied"},
        // The source language leaves its own texts and the other templates alone.
        {"zh_CN", "3 个通道", "3 个通道"},
        {"zh_CN", "An English text without an entry", "An English text without an entry"},
    };
    for (const auto& c : cases) {
        use(c.code);
        EXPECT_EQ(localize(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.code << ' ' << c.text;
    }
}

// The engine puts the reason of an interruption into its text as thrown: a
// driver's Chinese source text, an English failure text, or a reason the
// window already gave in its own language. The reason is translated first,
// so the whole text reads in the window's language.
TEST_F(InterfaceLanguage, AnInterruptedAcquisitionTellsItsReasonInTheWindowsLanguage)
{
    const struct {
        const char* code;
        const char* text;
        const char* expected;
    } cases[] = {
        {"zh_CN", "Acquisition interrupted: TQX500 串口读取失败", "采集已中断：TQX500 串口读取失败"},
        {"en", "Acquisition interrupted: TQX500 串口读取失败", "Acquisition interrupted: TQX500 serial-port read failed"},
        {"zh_TW", "Acquisition interrupted: TQX500 串口读取失败", "採集已中斷：TQX500 串列埠讀取失敗"},
        {"zh_CN", "Acquisition interrupted: Source channel/rate differs from configuration snapshot",
         "采集已中断：数据源的通道或采样率与配置快照不一致"},
        {"en", "Acquisition interrupted: Source channel/rate differs from configuration snapshot",
         "Acquisition interrupted: Source channel/rate differs from configuration snapshot"},
        {"zh_TW", "Acquisition interrupted: Source channel/rate differs from configuration snapshot",
         "採集已中斷：資料來源的通道或取樣率與設定快照不一致"},
        // Already in the window's language, or without an entry: kept as given.
        {"zh_TW", "Acquisition interrupted: 系統休眠，採集已中斷；記錄不會自動續錄。",
         "採集已中斷：系統休眠，採集已中斷；記錄不會自動續錄。"},
        {"en", "Acquisition interrupted: sleep", "Acquisition interrupted: sleep"},
        {"zh_TW", "Acquisition interrupted: sleep", "採集已中斷：sleep"},
    };
    for (const auto& c : cases) {
        use(c.code);
        EXPECT_EQ(localize(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.code << ' ' << c.text;
    }
}

TEST_F(InterfaceLanguage, StoredDefaultNamesAreTranslatedAndUserNamesKept)
{
    const struct {
        const char* code;
        const char* name;
        const char* expected;
    } cases[] = {
        {"en", "力 1", "Force 1"},
        {"en", "力 1 · 低通", "Force 1 · Low-pass"},
        {"en", "TQX500（模拟）", "TQX500 (simulated)"},
        {"en", "Butterworth IIR 低通", "Butterworth IIR low-pass"},
        {"en", "多类型采集器（模拟）", "Multi-type device (simulated)"},
        {"zh_TW", "LVDT 位移传感器（模拟）", "LVDT 位移感測器（模擬）"},
        {"en", "电压信号", "Voltage signal"},
        {"zh_TW", "TEDS 电子铭牌", "TEDS 電子銘牌"},
        {"zh_TW", "力 1 · 低通", "力 1 · 低通"},
        {"zh_CN", "力 1 · 低通", "力 1 · 低通"},
        {"en", "我的通道 · 低通", "我的通道 · 低通"},
        {"en", "激励预热", "激励预热"},
        {"en", " · 低通", " · 低通"},
        {"en", "力 1 · 低通 · 低通", "力 1 · 低通 · 低通"},
    };
    for (const auto& c : cases) {
        use(c.code);
        EXPECT_EQ(dataText(std::string(c.name)), QString::fromUtf8(c.expected)) << c.code << ' ' << c.name;
        EXPECT_EQ(dataText(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected)) << c.code << ' ' << c.name;
    }
}

// The names the simulator stores for its devices and sensors, in every
// measurement type its channels can switch to, are its own defaults and so
// are shown in the interface language rather than in the source language.
TEST_F(InterfaceLanguage, SimulatorStoredNamesAreShownInEnglish)
{
    const auto hasHan = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
    };
    use("en");
    for (const SimulationScenario scenario : {SimulationScenario::singleBridge, SimulationScenario::multiMeasurement}) {
        Simulator simulator(scenario);
        for (const ChannelDescriptor& initial : simulator.channels()) {
            const bool switchable = initial.measurementSwitchable && initial.capabilities;
            const std::vector<MeasurementType> types =
                switchable ? initial.capabilities->supported : std::vector{effectiveMeasurementType(initial)};
            for (const MeasurementType type : types) {
                if (switchable) simulator.configureMeasurementType(initial.id, type, std::nullopt);
                const ChannelList channels = simulator.channels();
                const ChannelDescriptor* channel = channelById(channels, initial.id);
                ASSERT_NE(channel, nullptr);
                for (const std::string& name : {channel->deviceName, channel->sensor.name}) {
                    EXPECT_FALSE(hasHan(dataText(name)))
                        << channel->id << " type " << static_cast<int>(type) << ": " << name;
                }
            }
        }
    }
}

TEST_F(InterfaceLanguage, NumberFieldsReadAPointWhateverTheRegionalSettings)
{
    const QLocale regions[] = {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Russian, QLocale::Russia),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran),
                               QLocale(QLocale::Chinese, QLocale::China)};
    for (const QLocale& region : regions) {
        for (const char* code : {"zh_CN", "en", "zh_TW"}) {
            SCOPED_TRACE(region.name().toStdString() + " " + code);
            QLocale::setDefault(region); // as the system's settings would make it
            use(code);
            QDoubleSpinBox field;
            field.setRange(-100.0, 100.0);
            field.setDecimals(3);
            field.setValue(-1.25);
            EXPECT_EQ(field.text(), QStringLiteral("-1.250"));
            field.findChild<QLineEdit*>()->setText(QStringLiteral("2.5"));
            field.interpretText();
            EXPECT_DOUBLE_EQ(field.value(), 2.5);
        }
    }
}

} // namespace
} // namespace mirast::desktop
