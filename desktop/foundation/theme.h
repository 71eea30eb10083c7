#pragma once

#include <QPalette>
#include <QString>

namespace mirast::desktop {

enum class UiTheme { Light, Dark };

UiTheme currentTheme();
bool isDarkTheme();
// Makes the theme current; with persist it is stored under "ui/theme".
void setCurrentTheme(UiTheme theme, bool persist);
UiTheme savedTheme();
QPalette applicationPalette(UiTheme theme);

} // namespace mirast::desktop
