#include "desktop/foundation/i18n.h"

namespace mirast::desktop {

// Placeholder bodies: the catalog and its translator replace them.
QString savedLanguage() { return QStringLiteral("zh_CN"); }
QString activeLanguage() { return QStringLiteral("zh_CN"); }
QString languageName(const QString& code)
{
    if (code == QLatin1String("en")) return QStringLiteral("English");
    if (code == QLatin1String("zh_TW")) return QStringLiteral("繁體中文");
    return QStringLiteral("简体中文");
}
bool saveLanguage(const QString&) { return false; }
void installLanguage(QApplication&, const QString&) {}
QString uiText(const char* source) { return QString::fromUtf8(source); }
std::string uiString(const char* source) { return source ? std::string(source) : std::string(); }
QString localize(const QString& text) { return text; }
QString dataText(const std::string& text) { return QString::fromStdString(text); }
QString dataText(const QString& text) { return text; }

} // namespace mirast::desktop
