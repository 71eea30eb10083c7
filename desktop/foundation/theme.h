#pragma once

#include <QPalette>
#include <QPixmap>
#include <QString>

class QFileDialog;
class QVariant;
class QWidget;

namespace mirast::desktop {

enum class UiTheme { Light = 0, Dark = 1 };

UiTheme currentTheme();
bool isDarkTheme();
// Makes the theme current; with persist it is stored under "ui/theme". The
// application palette follows once the application object exists.
void setCurrentTheme(UiTheme theme, bool persist);
UiTheme savedTheme();
QPalette applicationPalette(UiTheme theme);

// The dark theme's plot area and its grid, shared by waveforms and spectra.
QColor darkPlotBackground();
QColor darkPlotGrid();

// The brand wordmark, recoloured for the dark theme; null when the image is missing.
QPixmap themedWordmarkPixmap(int width, int height, UiTheme theme);

// Uniform metrics for the toolkit's own (non-native) file dialog, with its
// size and date columns in the window's language.
void styleFileDialog(QFileDialog& dialog);
// Sets a property the style sheets select on (a tone, a mark) and lays the
// style on the widget again, so that the new rule shows; nothing when the
// property already holds the value.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);

// Fixed style-sheet texts, one per theme.
QString mainWindowStyleSheet(UiTheme theme);
QString waveformStyleSheet(UiTheme theme);
QString spectrumPanelStyleSheet(UiTheme theme);
QString dateTimePopupStyleSheet(UiTheme theme);
QString mathPanelCardStyleSheet(UiTheme theme);
QString calibrationCardStyleSheet(const QString& objectName, UiTheme theme);
QString statusDockTitleStyleSheet(bool devicesDock, UiTheme theme);
QString numericCardStyleSheet(int index, UiTheme theme);
QString sidebarScrollStyleSheet(UiTheme theme);
QString inspectorShellStyleSheet(UiTheme theme);
QString spectrumToggleStyleSheet(UiTheme theme);
QString plotCursorReadingStyleSheet(UiTheme theme);

} // namespace mirast::desktop
