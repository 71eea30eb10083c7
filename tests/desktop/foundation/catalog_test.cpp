#include "desktop/foundation/catalog_translator.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

// Every text that reaches the user must have a catalog entry: the literals the
// interface passes to the translation helpers, and the Simplified Chinese
// message texts of the measurement side, which reach the user through
// localize (a composed message through a template holding its fragments).
namespace mirast::desktop {
namespace {

const QString kSourceDir = QStringLiteral(MIRAST_SOURCE_DIR);

struct Literal {
    QString text;
    QString where;
};

QString unescape(const QString& escaped)
{
    QString text;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != QLatin1Char('\\') || i + 1 == escaped.size()) {
            text += escaped[i];
            continue;
        }
        const QChar next = escaped[++i];
        if (next == QLatin1Char('n')) text += QLatin1Char('\n');
        else if (next == QLatin1Char('t')) text += QLatin1Char('\t');
        else text += next;
    }
    return text;
}

QString withoutComments(QString code)
{
    static const QRegularExpression block(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression line(QStringLiteral("(?<![:\"])//[^\\n]*"));
    return code.remove(block).remove(line);
}

std::vector<QString> sourceFiles(const QStringList& folders)
{
    std::vector<QString> files;
    for (const QString& folder : folders) {
        QDirIterator it(kSourceDir + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files.push_back(it.next());
    }
    return files;
}

std::vector<Literal> literals(const QStringList& folders, const QRegularExpression& expression)
{
    std::vector<Literal> found;
    for (const QString& path : sourceFiles(folders)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QString code = withoutComments(QString::fromUtf8(file.readAll()));
        auto it = expression.globalMatch(code);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype line = code.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
            found.push_back({unescape(match.captured(1)), path.mid(kSourceDir.size() + 1) + ':' + QString::number(line)});
        }
    }
    return found;
}

// Literals handed to uiText, uiString or localize, directly or wrapped in a QString.
const QRegularExpression& translatedLiteral()
{
    static const QRegularExpression expression(QStringLiteral(
        "\\b(?:uiText|uiString|localize)\\s*\\(\\s*(?:QStringLiteral\\s*\\(|QString::fromUtf8\\s*\\(|u8)?\\s*"
        "\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    return expression;
}

const QRegularExpression& chineseLiteral()
{
    static const QRegularExpression expression(
        QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*[\\x{4e00}-\\x{9fff}](?:[^\"\\\\\\n]|\\\\.)*)\""));
    return expression;
}

// English literals in the places the measurement side and the controller
// give a failure its text: a throw, a failure helper, a failure constant, a
// returned or stored frame error.
const QRegularExpression& englishFailureLiteral()
{
    static const QRegularExpression expression(QStringLiteral(
        "(?:\\bthrow\\s+[\\w:]+\\s*\\(\\s*|\\b(?:fail\\w*|error|requireStoppedLocked|abort)\\s*\\(\\s*|"
        "\\breturn\\s+|\\berror\\s*=\\s*|\\bstd::string\\s*\\(\\s*|\\bk[A-Z]\\w*(?:\\[\\])?\\s*=\\s*)"
        "\"([A-Z][ -~]*?)\""));
    return expression;
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression expression(QStringLiteral("%[1-9][0-9]*"));
    return expression;
}

QStringList placeholders(const QString& text)
{
    QStringList names;
    auto it = placeholder().globalMatch(text);
    while (it.hasNext()) names << it.next().captured();
    names.sort();
    return names;
}

bool coveredByTemplate(const QJsonObject& catalog, const QString& fragment)
{
    for (auto it = catalog.begin(); it != catalog.end(); ++it) {
        if (it.key().contains(placeholder()) && it.key().contains(fragment)) return true;
    }
    return false;
}

TEST(Catalog, SourceFileIsOneObjectAndIsWhatTheProgramEmbeds)
{
    QFile file(kSourceDir + QStringLiteral("/resources/i18n/catalog.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(document.isObject());
    EXPECT_EQ(document.object(), translationCatalog());
}

// The JSON reader keeps one of two entries under the same key and drops the
// other without a word, so a repeated key would leave a translation unused.
TEST(Catalog, EveryKeyIsWrittenOnce)
{
    QFile file(kSourceDir + QStringLiteral("/resources/i18n/catalog.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's layout: every entry opens on a line of its own, indented by two spaces.
    static const QRegularExpression entry(QStringLiteral("^  (\"(?:[^\"\\\\]|\\\\.)*\"): \\{$"),
                                          QRegularExpression::MultilineOption);
    std::map<QString, int> written;
    auto it = entry.globalMatch(QString::fromUtf8(file.readAll()));
    while (it.hasNext()) {
        const QJsonDocument key = QJsonDocument::fromJson("[" + it.next().captured(1).toUtf8() + "]");
        ASSERT_TRUE(key.isArray());
        ++written[key.array().at(0).toString()];
    }
    EXPECT_EQ(written.size(), static_cast<std::size_t>(translationCatalog().size())) << "every entry was found";
    for (const auto& [key, count] : written)
        EXPECT_EQ(count, 1) << key.toStdString();
}

TEST(Catalog, EntriesHoldNonEmptyTextsWithTheKeysPlaceholders)
{
    const QJsonObject& catalog = translationCatalog();
    ASSERT_FALSE(catalog.isEmpty());
    for (auto it = catalog.begin(); it != catalog.end(); ++it) {
        const std::string key = it.key().toStdString();
        EXPECT_FALSE(it.key().isEmpty());
        ASSERT_TRUE(it.value().isObject()) << key;
        const QJsonObject entry = it.value().toObject();
        const QStringList expected = placeholders(it.key());
        EXPECT_EQ(expected.size(), QSet<QString>(expected.begin(), expected.end()).size()) << "repeated: " << key;
        for (const char* language : {"en", "zh_TW", "zh_CN"}) {
            const QJsonValue text = entry.value(QLatin1String(language));
            if (text.isUndefined() && std::string_view(language) == "zh_CN") continue;
            ASSERT_TRUE(text.isString()) << key << ' ' << language;
            EXPECT_FALSE(text.toString().isEmpty()) << key << ' ' << language;
            EXPECT_EQ(placeholders(text.toString()), expected) << key << ' ' << language;
        }
    }
}

// A character-by-character conversion splits words wrongly ("加载荷" as
// "加载" + "荷") or picks the mainland word; each row is such a word and the
// Taiwan form the catalog uses.
TEST(Catalog, TraditionalTextsHoldNoMisconvertedWords)
{
    const struct {
        const char* wrong;
        const char* right;
    } words[] = {
        {"施載入荷", "施加載荷"},     {"已擷取", "已採集"},         {"擷取任務", "採集任務"},
        {"本次擷取", "本次採集"},     {"後臺", "背景"},             {"長鬚", "長須"},
        {"許可權", "權限"},           {"二進位制", "二進位"},       {"十六進位制", "十六進位"},
        {"多工採集", "多任務採集"},   {"截波", "斬波"},             {"遊標", "游標"},
        {"跟蹤", "追蹤"},             {"行動式", "可攜式"},         {"標題欄", "標題列"},
        {"重複埠", "重複連接埠"},     {"時脈", "時鐘"},             {"常量", "常數"},
        {"識別符號", "識別碼"},       {"新建任務", "新增任務"},     {"任務計劃", "任務排程"},
        {"實時", "即時"},             {"噪聲", "雜訊"},             {"原始碼", "原始值"},
        {"點擊", "點選"},             {"自定義", "自訂"},
        {"拖動", "拖曳"},             {"採樣", "取樣"},             {"固件", "韌體"},
        {"上位機", "程式"},           {"采", "採"},
    };
    const QJsonObject& catalog = translationCatalog();
    for (auto it = catalog.begin(); it != catalog.end(); ++it) {
        const QString text = it.value().toObject().value(QStringLiteral("zh_TW")).toString();
        EXPECT_EQ(text.count(QStringLiteral("加載荷")), it.key().count(QStringLiteral("加载荷")))
            << it.key().toStdString() << ": applying a load reads 加載荷";
        for (const auto& word : words)
            EXPECT_FALSE(text.contains(QString::fromUtf8(word.wrong)))
                << it.key().toStdString() << ": " << word.wrong << " should read " << word.right;
    }
}

// The number of 窗口 in a source text that are a span of time or samples,
// and the number that are a window on the screen: the measurement words in
// the same clause tell the two apart.
std::pair<qsizetype, qsizetype> timeAndScreenWindows(const QString& source)
{
    static const QRegularExpression clauses(QStringLiteral("[。；，,;]"));
    static const QStringList measurement{
        QStringLiteral("采样"), QStringLiteral("采集"), QStringLiteral("统计"), QStringLiteral("时间"),
        QStringLiteral("回放"), QStringLiteral("累计"), QStringLiteral("样本"), QStringLiteral("时长"),
        QStringLiteral("截止"), QStringLiteral("FFT"),  QStringLiteral("频谱")};
    qsizetype time = 0;
    qsizetype screen = 0;
    for (const QString& clause : source.split(clauses)) {
        const qsizetype windows = clause.count(QStringLiteral("窗口"));
        const bool measured = std::any_of(measurement.begin(), measurement.end(),
                                          [&](const QString& word) { return clause.contains(word); });
        (measured ? time : screen) += windows;
    }
    return {time, screen};
}

// Taiwan wording has no 窗口: a window on the screen reads 視窗, a span of
// time or samples 窗 (統計窗、取樣窗、時間窗、窗長樣本數).
TEST(Catalog, TraditionalTextsTellScreenWindowsFromTimeWindows)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    const QJsonObject& catalog = translationCatalog();
    qsizetype timeWindows = 0;
    qsizetype screenWindows = 0;
    for (auto it = catalog.begin(); it != catalog.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString source = it.key().contains(han) ? it.key() : entry.value(QStringLiteral("zh_CN")).toString();
        const QString text = entry.value(QStringLiteral("zh_TW")).toString();
        const auto [time, screen] = timeAndScreenWindows(source);
        timeWindows += time;
        screenWindows += screen;
        const std::string key = it.key().toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("窗口"))) << key << ": 窗口 reads 視窗 on the screen, else 窗";
        EXPECT_EQ(text.count(QStringLiteral("視窗")), screen) << key << ": 視窗 only for a window on the screen";
        EXPECT_GE(text.count(QStringLiteral("窗")) - text.count(QStringLiteral("視窗")), time)
            << key << ": a span of time or samples reads 窗";
    }
    EXPECT_GE(timeWindows, 14) << "the formula, spectrum, statistics and recording windows";
    EXPECT_GE(screenWindows, 1) << "the language setting's windows";
}

TEST(Catalog, EveryTranslatedLiteralHasAnEntry)
{
    const QJsonObject& catalog = translationCatalog();
    const auto found = literals({QStringLiteral("desktop"), QStringLiteral("app")}, translatedLiteral());
    EXPECT_FALSE(found.empty());
    for (const Literal& literal : found) {
        EXPECT_TRUE(catalog.contains(literal.text))
            << literal.where.toStdString() << ": " << literal.text.toStdString();
    }
}

TEST(Catalog, EveryChineseLiteralHasAnEntryOrATemplate)
{
    const QJsonObject& catalog = translationCatalog();
    const QStringList folders{QStringLiteral("core"), QStringLiteral("recording"), QStringLiteral("engine"),
                              QStringLiteral("tqx500"), QStringLiteral("desktop"), QStringLiteral("app")};
    const auto found = literals(folders, chineseLiteral());
    EXPECT_FALSE(found.empty());
    for (const Literal& literal : found) {
        EXPECT_TRUE(catalog.contains(literal.text) || coveredByTemplate(catalog, literal.text))
            << literal.where.toStdString() << ": " << literal.text.toStdString();
    }
}

// The English failure texts reach the window through localize, which shows
// a display form in every language; English keeps the text as it is. A text
// thrown as a prefix ("Acquisition interrupted: ") is shown through a template.
TEST(Catalog, EveryEnglishFailureTextHasADisplayFormInEveryLanguage)
{
    // Sensor makers' names a TEDS image stands for, shown as they are.
    const QStringList names{QStringLiteral("Bruel & Kjaer"), QStringLiteral("Measurement Spec"),
                            QStringLiteral("PCB Piezotronics"), QStringLiteral("Transducer Tech")};
    const QStringList folders{QStringLiteral("core"),           QStringLiteral("recording"),
                              QStringLiteral("engine"),         QStringLiteral("tqx500"),
                              QStringLiteral("desktop/controller"), QStringLiteral("desktop/plots"),
                              QStringLiteral("desktop/panels")};
    const QJsonObject& catalog = translationCatalog();
    const auto displayForm = [&](const QString& text) -> QJsonObject {
        if (catalog.contains(text))
            return catalog.value(text).toObject();
        for (auto it = catalog.begin(); it != catalog.end(); ++it)
            if (it.key().startsWith(text) && it.key().contains(placeholder()))
                return it.value().toObject();
        return {};
    };
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    static const QRegularExpression lower(QStringLiteral("[a-z]"));
    std::size_t checked = 0;
    for (const Literal& literal : literals(folders, englishFailureLiteral())) {
        if (!literal.text.contains(QLatin1Char(' ')) || !literal.text.contains(lower) || names.contains(literal.text))
            continue;
        ++checked;
        const QJsonObject entry = displayForm(literal.text);
        const std::string where = literal.where.toStdString() + ": " + literal.text.toStdString();
        EXPECT_TRUE(entry.value(QLatin1String("zh_CN")).toString().contains(han)) << where;
        EXPECT_TRUE(entry.value(QLatin1String("zh_TW")).toString().contains(han)) << where;
        EXPECT_TRUE(entry.value(QLatin1String("en")).toString().startsWith(literal.text)) << where;
    }
    EXPECT_GT(checked, 150U) << "the scan finds the writer's, reader's, engine's and driver's texts";
}

} // namespace
} // namespace mirast::desktop
