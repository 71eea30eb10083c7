#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <QTranslator>

#include <mutex>
#include <optional>

namespace mirast::desktop {

// The embedded catalog, parsed on first use and kept for the whole process.
// A missing or malformed catalog is a broken build and stops the process.
const QJsonObject& translationCatalog();

// The source text and its catalog forms in every language: a text the
// program stored in one language is known again in a window of another.
QStringList textInEveryLanguage(const char* source);

// Answers every translation request of the application from the catalog,
// whatever the context, so that Qt's own dialog texts follow the language too.
class CatalogTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    ~CatalogTranslator() override;

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

private:
    // Empty when the catalog has no entry for the text.
    std::optional<QString> lookUp(const char* sourceText) const;

    // Every catalog answer once looked up, for the language of this translator: the
    // live views ask for the same few texts on every refresh, and a catalog
    // look-up parses the entry again each time. Translations may be asked for
    // from any thread.
    mutable std::mutex cacheMutex_;
    mutable QHash<QByteArray, QString> cache_;
};

} // namespace mirast::desktop
