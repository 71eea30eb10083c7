#include "core/simulator.h"
#include "desktop/foundation/catalog_translator.h"
#include "desktop/foundation/file_details_model.h"
#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTemporaryDir>
#include <QTreeView>
#include <QHeaderView>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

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

// Qt's own translations answer what the catalog leaves out (a scroll bar's
// context menu, the file dialog's names); the catalog keeps the last word.
// They come with the install step, so a missing file is a fault, not a skip.
TEST_F(InterfaceLanguage, QtsOwnTranslationsFillWhatTheCatalogLeavesOut)
{
    for (const char* code : {"zh_CN", "zh_TW"}) {
        const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_") +
                             QString::fromLatin1(code) + QStringLiteral(".qm");
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString() << " is missing: install qt6-translations-l10n";
    }
    const struct {
        const char* code;
        const char* cancel;
        const char* scrollHere;
        const char* yesToAll;
        QLocale locale;
    } cases[] = {
        {"zh_CN", "取消", "滚动至此", "全部是(&A)", QLocale(QLocale::Chinese, QLocale::China)},
        {"en", "Cancel", "Scroll here", "Yes to &All", QLocale::c()},
        {"zh_TW", "取消", "在此捲動", "全部皆是(&A)", QLocale(QLocale::Chinese, QLocale::Taiwan)},
        {"zh_CN", "取消", "滚动至此", "全部是(&A)", QLocale(QLocale::Chinese, QLocale::China)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        use(c.code);
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(c.cancel));
        EXPECT_EQ(QCoreApplication::translate("QScrollBar", "Scroll here"), QString::fromUtf8(c.scrollHere));
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Yes to &All"), QString::fromUtf8(c.yesToAll));
        // Dates follow the window's language; numbers stay ungrouped with a point.
        EXPECT_EQ(QLocale().language(), c.locale.language());
        EXPECT_EQ(QLocale().territory(), c.locale.territory());
        EXPECT_EQ(QLocale().toString(12345.5, 'f', 1), QStringLiteral("12345.5"));
    }
}

// Qt's file model words sizes and dates in the system's regional settings
// (here the neutral one); the dialog shows them in the window's language.
TEST_F(InterfaceLanguage, FileDialogDetailsFollowTheWindowsLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.mra"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(3, 'x')), 3);
    file.close();
    QFileSystemModel files;
    files.setRootPath(dir.path());
    FileDetailsModel details;
    details.setSourceModel(&files);
    const QModelIndex source = files.index(path);
    ASSERT_TRUE(source.isValid());
    const QDateTime modified = files.lastModified(source);
    const auto shown = [&](int column) { return details.mapFromSource(source.siblingAtColumn(column)).data().toString(); };
    const struct {
        const char* code;
        QLocale locale;
    } cases[] = {{"zh_CN", QLocale(QLocale::Chinese, QLocale::China)},
                 {"zh_TW", QLocale(QLocale::Chinese, QLocale::Taiwan)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        use(c.code);
        EXPECT_EQ(shown(3), c.locale.toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                modified.time().toString(QStringLiteral("HH:mm")));
        EXPECT_EQ(shown(1), c.locale.formattedDataSize(3));
        EXPECT_NE(shown(1), QStringLiteral("3 bytes"));
        EXPECT_EQ(shown(0), QStringLiteral("a.mra"));
    }
    use("en");
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    showFileDetailsInWindowLanguage(dialog);
    EXPECT_EQ(dialog.proxyModel(), nullptr) << "English keeps the dialog's own columns";
    use("zh_TW");
    showFileDetailsInWindowLanguage(dialog);
    EXPECT_NE(qobject_cast<FileDetailsModel*>(dialog.proxyModel()), nullptr);
    // The date column holds a date of the widest month and day, as shown.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    const QString widest = QLocale(QLocale::Chinese, QLocale::Taiwan).toString(QDate(2026, 12, 28), QLocale::ShortFormat) +
                           QStringLiteral(" 23:59");
    EXPECT_GT(tree->header()->sectionSize(3), tree->fontMetrics().horizontalAdvance(widest));
    // So does the size column every size the model words, in both Chinese languages.
    for (const char* code : {"zh_TW", "zh_CN"}) {
        use(code);
        QFileDialog chinese;
        chinese.setOption(QFileDialog::DontUseNativeDialog);
        showFileDetailsInWindowLanguage(chinese);
        auto* view = chinese.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        for (const qint64 size : {qint64{3}, qint64{143972}, qint64{1073731338}, qint64{999} << 30}) {
            const QString text = QLocale().formattedDataSize(size);
            EXPECT_GT(view->header()->sectionSize(1), view->fontMetrics().horizontalAdvance(text))
                << code << ' ' << text.toStdString();
        }
    }
}

// A file of the widest size the dialog words in MiB, last changed late on the
// widest day, shows its size and date whole in every language.
TEST_F(InterfaceLanguage, FileDialogsShowSizesAndDatesWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("widest.mra")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Sparse: none of its bytes reach the disk.
    ASSERT_TRUE(file.resize(1073731338));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QFileDevice::FileModificationTime));
    file.close();
    for (const char* code : {"en", "zh_CN", "zh_TW"}) {
        use(code);
        QFileDialog dialog(nullptr, QString(), dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setViewMode(QFileDialog::Detail);
        showFileDetailsInWindowLanguage(dialog);
        auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        const auto listed = [&] { return tree->model()->rowCount(tree->rootIndex()) == 1; };
        ASSERT_TRUE(QTest::qWaitFor(listed, 10000)) << code;
        const QModelIndex row = tree->model()->index(0, 0, tree->rootIndex());
        // The cell keeps the item view's text margin on either side.
        const int margin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        const auto whole = [&](const char* when) {
            for (const int column : {1, 3}) {
                const QString text = row.siblingAtColumn(column).data().toString();
                ASSERT_FALSE(text.isEmpty()) << code << ' ' << column;
                EXPECT_GE(tree->header()->sectionSize(column), tree->fontMetrics().horizontalAdvance(text) + margin)
                    << code << ' ' << when << " \"" << text.toStdString() << "\" is cut";
                EXPECT_LE(tree->header()->sectionViewportPosition(column) + tree->header()->sectionSize(column),
                          tree->viewport()->width())
                    << code << ' ' << when << " \"" << text.toStdString() << "\" lies past the view's edge";
            }
        };
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        whole("at the size it opens with");
    }
}

// The name column gives way first, then the type column, each down to its
// least width; the size and date columns never do.
TEST_F(InterfaceLanguage, FileDialogColumnsGiveWayToTheSizeAndDate)
{
    const std::array<int, 4> least{120, 90, 80, 140};
    const struct {
        int room;
        std::array<int, 4> shown;
        std::array<int, 4> expected;
    } cases[] = {
        {800, {300, 90, 150, 140}, {300, 90, 150, 140}},
        {680, {300, 90, 150, 140}, {300, 90, 150, 140}},
        {600, {300, 90, 150, 140}, {220, 90, 150, 140}},
        {450, {300, 90, 150, 140}, {120, 90, 100, 140}},
        {300, {300, 90, 150, 140}, {120, 90, 80, 140}},
        {440, {100, 90, 150, 140}, {100, 90, 110, 140}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detailColumnsInRoom(c.shown, least, c.room), c.expected) << c.room;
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
        {"en", "TQX500 数据流失去同步（收到序号 6144，应为 3），采集已中断",
         "TQX500 data stream lost its alignment (received sequence 6144, expected 3); acquisition interrupted"},
        {"zh_TW", "TQX500 数据流失去同步（收到序号 6144，应为 3），采集已中断",
         "TQX500 資料流失去同步（收到序號 6144，應為 3），採集已中斷"},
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
        {"zh_CN", "Recording write failed（系统错误 27：File too large）", "记录写入失败（系统错误 27：文件过大）"},
        {"zh_TW", "Recording write failed（系统错误 27：File too large）", "記錄寫入失敗（系統錯誤 27：檔案過大）"},
        {"en", "Recording write failed（系统错误 27：File too large）", "Recording write failed (system error 27: File too large)"},
        {"zh_CN", "Recording page flush failed（系统错误 28：No space left on device）",
         "记录数据页写入磁盘失败（系统错误 28：磁盘空间不足）"},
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
        // A reason with the system's error: a template that matches only the
        // reason's tail must not take the prefix into its argument.
        {"zh_CN", "Acquisition interrupted: TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）",
         "采集已中断：TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）"},
        {"en", "Acquisition interrupted: TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）",
         "Acquisition interrupted: TQX500 serial-port read failed (system error 5; check the connection and close other "
         "applications using the serial port)"},
        {"zh_TW", "Acquisition interrupted: TQX500 串口读取失败（系统错误 5；请检查设备连接，并关闭占用串口的其他上位机）",
         "採集已中斷：TQX500 串列埠讀取失敗（系統錯誤 5；請檢查裝置連線，並關閉佔用串列埠的其他程式）"},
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

// The system words its error texts in the process locale; the window shows
// those met with files, folders and ports in its own language and the others
// as the system words them.
TEST_F(InterfaceLanguage, SystemErrorTextsFollowTheWindowsLanguage)
{
    const struct {
        int error;
        const char* zhCN;
        const char* en;
        const char* zhTW;
    } cases[] = {
        {EACCES, "没有访问权限", "Permission denied", "沒有存取權限"},
        {EPERM, "操作不被允许", "Operation not permitted", "不允許此操作"},
        {ENOENT, "文件或文件夹不存在", "No such file or directory", "檔案或資料夾不存在"},
        {ENOTDIR, "路径中有一项不是文件夹", "Not a directory", "路徑中有一項不是資料夾"},
        {EISDIR, "目标是文件夹", "Is a directory", "目標是資料夾"},
        {EROFS, "文件系统为只读", "Read-only file system", "檔案系統為唯讀"},
        {ENOSPC, "磁盘空间不足", "No space left on device", "磁碟空間不足"},
#ifdef EDQUOT
        {EDQUOT, "超出磁盘配额", "Disk quota exceeded", "超出磁碟配額"},
#endif
        {EFBIG, "文件过大", "File too large", "檔案過大"},
        {EIO, "输入/输出错误", "Input/output error", "輸入/輸出錯誤"},
        {EBUSY, "设备或资源正忙", "Device or resource busy", "裝置或資源忙碌中"},
        {EEXIST, "文件已存在", "File exists", "檔案已存在"},
        {ENAMETOOLONG, "文件名过长", "File name too long", "檔名過長"},
        {ELOOP, "符号链接层数过多", "Too many levels of symbolic links", "符號連結層數過多"},
        {EMFILE, "打开的文件过多", "Too many open files", "開啟的檔案過多"},
        {ENXIO, "设备或地址不存在", "No such device or address", "裝置或位址不存在"},
        {ENODEV, "设备不存在", "No such device", "裝置不存在"},
        {EAGAIN, "资源暂时不可用", "Resource temporarily unavailable", "資源暫時無法使用"},
    };
    const auto system = [](int error) { return QString::fromStdString(std::system_category().message(error)); };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> shown[] = {{"zh_CN", c.zhCN}, {"en", c.en}, {"zh_TW", c.zhTW}};
        for (const auto& [code, text] : shown) {
            SCOPED_TRACE(std::string(code) + " errno " + std::to_string(c.error));
            use(code);
            EXPECT_EQ(systemErrorText(c.error), QString::fromUtf8(text));
            // A thrown text keeps the system's words; its display form does not.
            const QString thrown = QStringLiteral("Recording write failed（系统错误 %1：%2）").arg(c.error).arg(system(c.error));
            EXPECT_TRUE(localize(thrown).contains(QString::fromUtf8(text))) << localize(thrown).toStdString();
        }
    }
    for (const char* code : {"zh_CN", "en", "zh_TW"}) {
        SCOPED_TRACE(code);
        use(code);
        for (const int other : {EPIPE, ETIMEDOUT, ECONNRESET})
            EXPECT_EQ(systemErrorText(other), system(other));
        // Only the system's own text for the number is replaced.
        const QString notTheSystems = localize(QStringLiteral("测试（系统错误 30：自定义说明）"));
        EXPECT_TRUE(notTheSystems.contains(QStringLiteral("30")) && notTheSystems.contains(QStringLiteral("自定义说明")))
            << notTheSystems.toStdString();
    }
    use("zh_TW");
    EXPECT_EQ(localize(QStringLiteral("Final recording flush failed（系统错误 %1：%2）").arg(ENOSPC).arg(system(ENOSPC))),
              QStringLiteral("記錄結尾寫入磁碟失敗（系統錯誤 28：磁碟空間不足）"));
    use("zh_CN");
    EXPECT_EQ(localize(QStringLiteral("Recording close failed（系统错误 %1：%2）").arg(EROFS).arg(system(EROFS))),
              QStringLiteral("记录文件关闭失败（系统错误 30：文件系统为只读）"));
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
