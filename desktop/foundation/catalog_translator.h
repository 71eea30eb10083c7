#pragma once

#include <QJsonObject>
#include <QTranslator>

namespace mirast::desktop {

// The embedded catalog, parsed on first use and kept for the whole process.
// A missing or malformed catalog is a broken build and stops the process.
const QJsonObject& translationCatalog();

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
};

} // namespace mirast::desktop
