/*
 * Switches the whole window to a theme in one pass. The current theme and the application palette
 * are set first, because the panel hooks and icon engines called later are given no theme
 * argument. Style sheets, icons and checked states follow, then the panels' own hooks, and at the
 * end every widget is asked to repaint.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/settings_icon_engine.h"
#include "desktop/foundation/status_docking.h"
#include "desktop/foundation/theme_switch_button.h"
#include "desktop/foundation/workspace_icon_engine.h"
#include "desktop/mainwindow/layout_lock_icon.h"
#include "desktop/mainwindow/window_helpers.h"
#include "desktop/panels/math_panel.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>

namespace mirast::desktop {

// Re-applies every colour, style sheet and icon the window holds; views of
// later stages add their own theme hooks here.
void MainWindow::applyTheme(UiTheme theme, bool persist)
{
    setCurrentTheme(theme, persist);
    QApplication::setPalette(applicationPalette(theme));
    setStyleSheet(mainWindowStyleSheet(theme));
    wordmark_->setPixmap(atDoubleDensity(themedWordmarkPixmap(232, 50, theme)));
    // Stops at the smaller of the tab count and four: three tabs get three icons, and a fifth tab
    // would keep the icon it has.
    for (int tab = 0; tab < std::min(workspaceTabs_->count(), 4); ++tab)
        workspaceTabs_->setTabIcon(tab, QIcon(new WorkspaceIconEngine(workspacePages[static_cast<std::size_t>(tab)])));
    workspaceTabs_->update();
    themeSwitch_->setDark(theme == UiTheme::Dark, true);
    // QIcon takes ownership of the engine, so the new object needs no delete.
    settingsButton_->setIcon(QIcon(new SettingsIconEngine));
    themeActionLight_->setChecked(theme == UiTheme::Light);
    themeActionDark_->setChecked(theme == UiTheme::Dark);
    // Looked up by object name; if the name does not match, the widget is skipped silently and
    // keeps its old style sheet.
    if (auto* scroll = findChild<QWidget*>(QStringLiteral("deviceSidebarScroll")))
        scroll->setStyleSheet(sidebarScrollStyleSheet(theme));
    if (auto* shell = findChild<QWidget*>(QStringLiteral("inspectorShell")))
        shell->setStyleSheet(inspectorShellStyleSheet(theme));
    toggleLiveSpectrum_->setStyleSheet(spectrumToggleStyleSheet(theme));
    toggleReplaySpectrum_->setStyleSheet(spectrumToggleStyleSheet(theme));
    refreshLayoutLockIcon(layoutLock_);
    // The checked look of the freeze button comes from the new style sheet.
    freezeDisplay_->setChecked(displayFrozen_);
    // A header view paints on its viewport, so the update goes there rather than to the header
    // itself.
    configTable_->horizontalHeader()->viewport()->update();
    valuesTable_->horizontalHeader()->viewport()->update();
    if (statusDocking_)
        statusDocking_->applyTheme();
    mathPanel_->applyTheme();
    calibrationPanel_->applyTheme();
    liveDeck_->applyTheme();
    replayDeck_->applyTheme();
    numericDeck_->applyTheme();
    // The search reaches decks at any depth; numericDeck_ was handled just above and is left out
    // to avoid theming it twice.
    for (NumericDeck* deck : findChildren<NumericDeck*>()) {
        if (deck != numericDeck_)
            deck->applyTheme();
    }
    liveSpectrum_->applyTheme();
    replaySpectrum_->applyTheme();
    refreshSnapshot();
    for (QTableView* table : {valuesTable_, configTable_}) {
        table->horizontalHeader()->viewport()->update();
        table->viewport()->update();
    }
    // update() only schedules a paint, so repeated requests for one widget merge. findChildren
    // leaves out the window itself, hence the separate call after the loop.
    for (QWidget* widget : findChildren<QWidget*>())
        widget->update();
    update();
}

} // namespace mirast::desktop
