#pragma once

#include <QString>

#include <string>

class QApplication;

namespace mirast::desktop {

// The interface language is chosen once per run; the source texts are
// Simplified Chinese and the catalog holds English and Traditional Chinese.
QString savedLanguage();
QString activeLanguage();
QString languageName(const QString& code);
bool saveLanguage(const QString& code);
void installLanguage(QApplication& app, const QString& code);

QString uiText(const char* source);
std::string uiString(const char* source);
QString localize(const QString& text);
QString dataText(const std::string& text);
QString dataText(const QString& text);

// The system's text for an error number as the window shows it: in the
// window's language for the errors met with files, folders and ports, as the
// system words it for the others.
QString systemErrorText(int error);

} // namespace mirast::desktop
