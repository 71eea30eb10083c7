#include "desktop/foundation/theme.h"

namespace mirast::desktop {

namespace {
UiTheme gTheme = UiTheme::Light;
}

// Placeholder bodies: the palette and style sheets replace them.
UiTheme currentTheme() { return gTheme; }
bool isDarkTheme() { return gTheme == UiTheme::Dark; }
void setCurrentTheme(UiTheme theme, bool) { gTheme = theme; }
UiTheme savedTheme() { return UiTheme::Light; }
QPalette applicationPalette(UiTheme) { return QPalette(); }

} // namespace mirast::desktop
