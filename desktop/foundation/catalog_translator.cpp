#include "desktop/foundation/catalog_translator.h"

#include "desktop/foundation/i18n.h"

#include <QFile>
#include <QJsonDocument>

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
    static const QJsonObject entries = loadCatalog();
    return entries;
}

CatalogTranslator::~CatalogTranslator() = default;

QString CatalogTranslator::translate(const char*, const char* sourceText, const char*, int) const
{
    const QString source = QString::fromUtf8(sourceText ? sourceText : "");
    const QJsonObject entry = translationCatalog().value(source).toObject();
    if (entry.isEmpty()) return {};
    const QString code = activeLanguage();
    if (code == QLatin1String("zh_CN")) {
        const QJsonValue simplified = entry.value(QLatin1String("zh_CN"));
        return simplified.isString() ? simplified.toString() : source;
    }
    const QJsonValue text = entry.value(code);
    return text.isString() ? text.toString() : QString();
}

bool CatalogTranslator::isEmpty() const { return false; }

} // namespace mirast::desktop
