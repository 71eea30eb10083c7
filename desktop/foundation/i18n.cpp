#include "desktop/foundation/i18n.h"

#include "desktop/foundation/catalog_translator.h"

#include <QApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QLocale>
#include <QSet>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace mirast::desktop {
namespace {

const char* const kContext = "Mirast";
const QString kLanguageKey = QStringLiteral("ui/language");
const QString kSourceLanguage = QStringLiteral("zh_CN");
const QString kLowPassSuffix = QStringLiteral(" · 低通");

// Set once at start-up, before any other thread exists; read-only afterwards.
QString languageCode = QStringLiteral("zh_CN");
CatalogTranslator* installedTranslator = nullptr;
QTranslator* installedQtTranslator = nullptr;

bool isLanguageCode(const QString& code)
{
    return code == QLatin1String("zh_CN") || code == QLatin1String("zh_TW") || code == QLatin1String("en");
}

const QRegularExpression& placeholderExpression()
{
    static const QRegularExpression expression(QStringLiteral("%[1-9][0-9]*"));
    return expression;
}

struct Pattern {
    QString key;
    QRegularExpression expression;
    std::vector<QString> names;
};

Pattern compilePattern(const QString& key)
{
    Pattern pattern{key, {}, {}};
    QString text = QStringLiteral("^");
    qsizetype literalStart = 0;
    auto it = placeholderExpression().globalMatch(key);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += QRegularExpression::escape(key.mid(literalStart, match.capturedStart() - literalStart));
        text += QStringLiteral("(.*?)");
        pattern.names.push_back(match.captured());
        literalStart = match.capturedEnd();
    }
    text += QRegularExpression::escape(key.mid(literalStart)) + QStringLiteral("$");
    pattern.expression = QRegularExpression(text, QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Templates whose argument is a whole failure text of its own: the engine
// puts the reason in as it was thrown, so it is translated before the
// template is filled, or a translated prefix would stand before a reason in
// another language.
bool argumentIsMessage(const QString& key)
{
    return key == QLatin1String("Acquisition interrupted: %1");
}

// Most literal text first, so that a specific template wins over one that
// also matches the same composed text: "…（位置 %2）" over "…", and a
// singular such as "丢失 1 帧（…%2…）" over "丢失 %1 帧（…%2…）". For the
// source language only the templates with a display form of their own take
// part: the measurement side's English failure texts.
std::vector<Pattern> compilePatterns(bool sourceLanguage)
{
    std::vector<Pattern> patterns;
    const QJsonObject& catalog = translationCatalog();
    for (auto it = catalog.begin(); it != catalog.end(); ++it) {
        if (!it.key().contains(placeholderExpression())) continue;
        if (sourceLanguage && !it.value().toObject().contains(kSourceLanguage)) continue;
        patterns.push_back(compilePattern(it.key()));
    }
    const auto literal = [](const Pattern& pattern) {
        qsizetype size = pattern.key.size();
        for (const QString& name : pattern.names) size -= name.size();
        return size;
    };
    // A template that wraps a whole failure text goes first: it is the
    // outermost part of any text it matches, and a longer template that
    // matches only the wrapped reason's tail would take the prefix into its
    // argument and leave prefix and reason untranslated.
    std::stable_sort(patterns.begin(), patterns.end(), [&](const Pattern& a, const Pattern& b) {
        if (argumentIsMessage(a.key) != argumentIsMessage(b.key)) return argumentIsMessage(a.key);
        return literal(a) != literal(b) ? literal(a) > literal(b) : a.key.size() > b.key.size();
    });
    return patterns;
}

const std::vector<Pattern>& patterns()
{
    static const std::vector<Pattern> compiled = compilePatterns(false);
    static const std::vector<Pattern> source = compilePatterns(true);
    return languageCode == kSourceLanguage ? source : compiled;
}

QString fillTemplate(const QString& templateText, const QHash<QString, QString>& values)
{
    QString result;
    qsizetype copied = 0;
    auto it = placeholderExpression().globalMatch(templateText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += templateText.mid(copied, match.capturedStart() - copied);
        result += values.value(match.captured());
        copied = match.capturedEnd();
    }
    return result + templateText.mid(copied);
}

QString translateByPattern(const QString& text)
{
    for (const Pattern& pattern : patterns()) {
        const QRegularExpressionMatch match = pattern.expression.match(text);
        if (!match.hasMatch()) continue;
        const bool message = argumentIsMessage(pattern.key);
        QHash<QString, QString> values;
        for (std::size_t i = 0; i < pattern.names.size(); ++i) {
            const QString value = match.captured(static_cast<int>(i + 1));
            values.insert(pattern.names[i], message ? localize(value) : value);
        }
        const QJsonObject entry = translationCatalog().value(pattern.key).toObject();
        return fillTemplate(entry.value(languageCode).toString(), values);
    }
    return text;
}

const QSet<QString>& storedDefaultNames()
{
    static const QSet<QString> defaults{
        QStringLiteral("拉压力"),
        QStringLiteral("加速度 X"),
        QStringLiteral("加速度 Y"),
        QStringLiteral("加速度 Z"),
        QStringLiteral("力 1"),
        QStringLiteral("力 2"),
        QStringLiteral("力 3"),
        QStringLiteral("力 4"),
        QStringLiteral("TQX500（模拟）"),
        QStringLiteral("振动设备（模拟）"),
        QStringLiteral("四通道设备（模拟）"),
        // The simulator's multi-type device and its LVDT sensor, named like the others.
        QStringLiteral("多类型采集器（模拟）"),
        QStringLiteral("LVDT 位移传感器（模拟）"),
        // The sensor of its switchable and digital channels.
        QStringLiteral("模拟信号"),
        QStringLiteral("测力传感器（模拟）"),
        QStringLiteral("三轴加速度传感器（模拟）"),
        QStringLiteral("数字运算"),
        QStringLiteral("固件电气换算"),
        QStringLiteral("桥式输入"),
        QStringLiteral("桥式输入（原始码）"),
        QStringLiteral("固件校准电压"),
        QStringLiteral("设备电气标定"),
        QStringLiteral("手动配置传感器"),
        // The engine's names for a direct-voltage sensor and for a TEDS sensor
        // that names no maker or model.
        QStringLiteral("电压信号"),
        QStringLiteral("TEDS 电子铭牌"),
        QStringLiteral("未设置传感器参数"),
        QStringLiteral("未绑定（显示原始码）"),
        QStringLiteral("Butterworth IIR 低通"),
        QStringLiteral("软件运算"),
        QStringLiteral("软件滤波"),
    };
    return defaults;
}

template <typename Translator>
void removeTranslator(Translator*& translator)
{
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

// Null for English, whose texts Qt has as they are, and when Qt's
// translations are not installed.
QTranslator* qtTranslator(QApplication& app, const QString& code)
{
    if (code == QLatin1String("en")) return nullptr;
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return translator;
    delete translator;
    return nullptr;
}

// Dates and names in Qt's dialogs follow the window's language; English keeps
// the neutral locale it always had. Every number the program writes or shows
// uses "." without grouping (formulas, durations, card titles, files), so every
// field reads it too, whatever the system's regional settings: a spin box left
// on a comma locale reads a typed "2.5" as 25, and one on an Arabic locale
// cannot take a decimal from an ASCII keyboard at all. Both Chinese locales
// write numbers as the neutral one does.
QLocale numberSafeLocale(const QString& code)
{
    QLocale locale = QLocale::c();
    if (code == QLatin1String("zh_CN")) locale = QLocale(QLocale::Chinese, QLocale::China);
    if (code == QLatin1String("zh_TW")) locale = QLocale(QLocale::Chinese, QLocale::Taiwan);
    locale.setNumberOptions(QLocale::c().numberOptions());
    return locale;
}

// The system's texts follow the process locale, not the window's language.
const char* shownSystemError(int error)
{
    static const struct {
        int error;
        const char* text;
    } known[] = {
        {EACCES, "没有访问权限"},          {EPERM, "操作不被允许"},
        {ENOENT, "文件或文件夹不存在"},    {ENOTDIR, "路径中有一项不是文件夹"},
        {EISDIR, "目标是文件夹"},          {EROFS, "文件系统为只读"},
        {ENOSPC, "磁盘空间不足"},          {EFBIG, "文件过大"},
        {EIO, "输入/输出错误"},            {EBUSY, "设备或资源正忙"},
        {EEXIST, "文件已存在"},            {ENAMETOOLONG, "文件名过长"},
        {ELOOP, "符号链接层数过多"},       {EMFILE, "打开的文件过多"},
        {ENXIO, "设备或地址不存在"},       {ENODEV, "设备不存在"},
        {EAGAIN, "资源暂时不可用"},
#ifdef EDQUOT // not among the Windows runtime's numbers
        {EDQUOT, "超出磁盘配额"},
#endif
    };
    for (const auto& entry : known)
        if (entry.error == error) return entry.text;
    return nullptr;
}

QString systemMessage(int error) { return QString::fromStdString(std::system_category().message(error)); }

// A thrown text carries the system's reason as "（系统错误 <errno>：<system text>）";
// the reason is shown in the window's language, and a text in the same place
// that is not the system's own is left alone.
QString withShownSystemErrors(const QString& text)
{
    static const QString head = QStringLiteral("（系统错误 ");
    static const QRegularExpression reason(QRegularExpression::escape(head) + QStringLiteral("(\\d+)：([^）]*)）"));
    if (!text.contains(head)) return text;
    QString result;
    qsizetype copied = 0;
    auto it = reason.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int error = match.captured(1).toInt();
        if (match.captured(2) != systemMessage(error)) continue;
        result += text.mid(copied, match.capturedStart(2) - copied) + systemErrorText(error);
        copied = match.capturedEnd(2);
    }
    return result + text.mid(copied);
}

} // namespace

QString savedLanguage()
{
    const QString code = QSettings().value(kLanguageKey, kSourceLanguage).toString();
    return isLanguageCode(code) ? code : kSourceLanguage;
}

QString activeLanguage() { return languageCode; }

QString languageName(const QString& code)
{
    if (code == QLatin1String("en")) return QStringLiteral("English");
    if (code == QLatin1String("zh_TW")) return QStringLiteral("繁體中文");
    return QStringLiteral("简体中文");
}

bool saveLanguage(const QString& code)
{
    if (!isLanguageCode(code)) return false;
    QSettings settings;
    settings.setValue(kLanguageKey, code);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void installLanguage(QApplication& app, const QString& code)
{
    languageCode = isLanguageCode(code) ? code : kSourceLanguage;
    removeTranslator(installedTranslator);
    removeTranslator(installedQtTranslator);
    // Qt's own texts the catalog leaves out (file dialog, context menus) come
    // from Qt's translations. The translator installed last is asked first,
    // so the catalog keeps the last word.
    installedQtTranslator = qtTranslator(app, languageCode);
    if (installedQtTranslator) QCoreApplication::installTranslator(installedQtTranslator);
    installedTranslator = new CatalogTranslator(&app);
    QCoreApplication::installTranslator(installedTranslator);
    QObject::connect(&app, &QObject::destroyed, [] {
        installedTranslator = nullptr;
        installedQtTranslator = nullptr;
    });
    QLocale::setDefault(numberSafeLocale(languageCode));
}

QString uiText(const char* source) { return QCoreApplication::translate(kContext, source); }

std::string uiString(const char* source) { return uiText(source).toStdString(); }

QString localize(const QString& text)
{
    const QString shown = withShownSystemErrors(text);
    const QByteArray source = shown.toUtf8();
    const QString translated = QCoreApplication::translate(kContext, source.constData());
    if (translated != shown) return translated;
    return translateByPattern(shown);
}

QString dataText(const std::string& text) { return dataText(QString::fromStdString(text)); }

QString dataText(const QString& text)
{
    if (text.endsWith(kLowPassSuffix)) {
        const QString part = text.left(text.size() - kLowPassSuffix.size());
        if (storedDefaultNames().contains(part)) return localize(part) + uiText(" · 低通");
    }
    if (storedDefaultNames().contains(text)) return localize(text);
    return text;
}

QString systemErrorText(int error)
{
    const char* text = shownSystemError(error);
    return text ? uiText(text) : systemMessage(error);
}

} // namespace mirast::desktop
