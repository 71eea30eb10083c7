#include "desktop/foundation/catalog_translator.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <map>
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

} // namespace
} // namespace mirast::desktop
