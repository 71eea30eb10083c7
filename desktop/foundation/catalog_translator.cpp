/*
 * Serves translations from a JSON catalog embedded as a Qt resource, in which each source text
 * maps to an object of forms by language code. translate() tries its cache first, then lookUp()
 * reads the shared catalog for the active language, and an answer found there is cached under the
 * source text.
 */
#include "desktop/foundation/catalog_translator.h"

#include "desktop/foundation/i18n.h"

#include <QFile>
#include <QJsonDocument>

#include <cstring>

// Q_INIT_RESOURCE must be expanded outside any namespace.
static void registerTranslationResources()
{
    Q_INIT_RESOURCE(translations);
}

namespace mirast::desktop {
namespace {

QJsonObject loadCatalog()
{
    registerTranslationResources();
    QFile file(QStringLiteral(":/i18n/catalog.json"));
    if (!file.open(QIODevice::ReadOnly)) qFatal("Cannot load application translations");
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) qFatal("Invalid application translations");
    return document.object();
}

} // namespace

const QJsonObject& translationCatalog()
{
    // The static local is initialised once even when several threads make the first call together.
    static const QJsonObject entries = loadCatalog();
    return entries;
}

QStringList textInEveryLanguage(const char* source)
{
    const QString text = QString::fromUtf8(source);
    QStringList forms{text};
    // A text without an entry yields an empty object, so the result is just the source text.
    const QJsonObject entry = translationCatalog().value(text).toObject();
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QString form = it.value().toString();
        if (!form.isEmpty() && !forms.contains(form)) forms << form;
    }
    return forms;
}

CatalogTranslator::~CatalogTranslator() = default;

QString CatalogTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    const char* text = sourceText ? sourceText : "";
    // The key borrows the caller's bytes to avoid a copy for the look-up; the insertion below
    // makes an owning one.
    const QByteArray key = QByteArray::fromRawData(text, static_cast<qsizetype>(std::strlen(text)));
    {
        const std::lock_guard lock(cacheMutex_);
        const auto cached = cache_.constFind(key);
        if (cached != cache_.cend()) return *cached;
    }
    // The lock is not held here, so two threads may look up the same text and both insert it.
    const std::optional<QString> translated = lookUp(text);
    // A null string tells Qt that this translator has no answer.
    if (!translated) return {};
    // Only catalog entries are kept, so composed texts passing through
    // localize() cannot make the cache grow without bound.
    const std::lock_guard lock(cacheMutex_);
    cache_.insert(QByteArray(text), *translated);
    return *translated;
}

std::optional<QString> CatalogTranslator::lookUp(const char* sourceText) const
{
    const QString source = QString::fromUtf8(sourceText);
    const QJsonObject entry = translationCatalog().value(source).toObject();
    if (entry.isEmpty()) return std::nullopt;
    const QString code = activeLanguage();
    if (code == QLatin1String("zh_CN")) {
        const QJsonValue simplified = entry.value(QLatin1String("zh_CN"));
        // The source text itself stands in when the entry has no zh_CN form.
        return simplified.isString() ? simplified.toString() : source;
    }
    const QJsonValue text = entry.value(code);
    return text.isString() ? text.toString() : QString();
}

// No translation file is loaded, so the base class would report empty, and Qt sends no
// language-change event when an empty translator is installed.
bool CatalogTranslator::isEmpty() const { return false; }

} // namespace mirast::desktop
