/*
 * Fills the menu bar and the settings button's popup, wiring their entries to window methods or to
 * a button on the replay page. The two submenu builders run first and leave shared actions and
 * submenus in members; buildMenus then inserts those same objects into several menus, so a check
 * mark or enabled state changed once shows everywhere. The docks, workspace tabs, openRecording_
 * and settingsButton_ have to exist before buildMenus runs, since it dereferences them all.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/i18n.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QUrl>

namespace mirast::desktop {
namespace {

// The parent owns the action. When the parent is a QActionGroup, Qt also enters the action into
// that group, which is how the placement and theme actions below become group members without an
// addAction call on the group.
QAction* namedAction(const QString& text, const char* objectName, QObject* parent)
{
    auto* action = new QAction(text, parent);
    action->setObjectName(QString::fromLatin1(objectName));
    return action;
}

} // namespace

void MainWindow::buildMenus()
{
    // Both calls come first because the View and settings menus below insert dockToggles_,
    // panelLayoutMenu_, restoreDefaultLayout_ and themeMenu_, which these two create.
    buildPanelMenus();
    buildSettingsMenus();

    QMenu* file = menuBar()->addMenu(uiText("文件"));
    QAction* open = file->addAction(uiText("打开记录"));
    open->setShortcut(QKeySequence::Open);
    // Going through the button's click() keeps one path for opening a recording, and a disabled
    // button makes the menu entry do nothing as well.
    connect(open, &QAction::triggered, openRecording_, &QPushButton::click);
    QAction* logs = file->addAction(uiText("打开运行日志文件夹"));
    logs->setObjectName(QStringLiteral("openRuntimeLogs"));
    connect(logs, &QAction::triggered, this, [this] { openRuntimeLogFolder(); });
    QAction* quit = file->addAction(uiText("退出"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* workspace = menuBar()->addMenu(uiText("工作区"));
    // The tab's index also selects its entry in workspacePages, so that array needs at least as
    // many entries as there are tabs, in the same order. Text and index are captured now; tabs
    // added, moved or renamed later are not followed.
    for (int tab = 0; tab < workspaceTabs_->count(); ++tab) {
        QAction* action = workspace->addAction(workspaceTabs_->tabText(tab));
        action->setObjectName(QStringLiteral("workspaceAction_%1").arg(workspacePages[static_cast<std::size_t>(tab)]));
        connect(action, &QAction::triggered, this, [this, tab] { showWorkspaceTab(tab); });
    }

    QMenu* view = menuBar()->addMenu(uiText("视图"));
    connect(view->addAction(uiText("停靠工作台")), &QAction::triggered, this, [this] {
        for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
            dock->show();
    });
    connect(view->addAction(uiText("专注测量")), &QAction::triggered, this, [this] {
        for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
            dock->hide();
    });
    // These are the docks' own toggle actions, so their check marks follow a dock however it is
    // shown or closed, including by the two entries above.
    for (QAction* toggle : dockToggles_)
        view->addAction(toggle);
    view->addMenu(panelLayoutMenu_);
    view->addSeparator();
    view->addAction(restoreDefaultLayout_);

    QMenu* settings = populateSettingsMenu(menuBar()->addMenu(uiText("设置")));
    settings->setObjectName(QStringLiteral("settingsMenu"));
    connect(menuBar()->addAction(uiText("关于")), &QAction::triggered, this, [this] { showAbout(); });

    // A second menu is filled with the same actions rather than sharing the menu bar's QMenu. It
    // belongs to the button and is deleted with it.
    settingsPopup_ = populateSettingsMenu(new QMenu(settingsButton_));
    settingsPopup_->setObjectName(QStringLiteral("settingsPopup"));
    settingsButton_->setMenu(settingsPopup_);
}

void MainWindow::buildPanelMenus()
{
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_}) {
        QAction* toggle = dock->toggleViewAction();
        // The name is derived from the dock's, for example channelStatusDock gives
        // channelStatusDockToggle, so the docks must be named before this runs. A second run would
        // append every toggle again.
        toggle->setObjectName(dock->objectName() + QStringLiteral("Toggle"));
        dockToggles_.push_back(toggle);
    }
    // The window owns this submenu, because addMenu does not take ownership and the submenu is
    // inserted into three menus.
    panelLayoutMenu_ = new QMenu(uiText("面板布局"), this);
    panelLayoutMenu_->setObjectName(QStringLiteral("panelLayoutMenu"));
    // main_window_layout.cpp connects the panel layouts and the default layout.
    panelLayoutMenu_->addAction(namedAction(uiText("右侧上下分格"), "panelLayout_0", this));
    panelLayoutMenu_->addAction(namedAction(uiText("底部左右分格"), "panelLayout_1", this));
    panelLayoutMenu_->addAction(namedAction(uiText("右侧合并标签（上方）"), "panelLayout_2", this));
    panelLayoutMenu_->addSeparator();
    auto* placement = new QActionGroup(this);
    // A floating status panel has neither placement.
    placement->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    QAction* fullWidth = namedAction(uiText("状态面板：底部横穿三栏"), "statusPanelFullWidth", placement);
    QAction* middleOnly = namedAction(uiText("状态面板：中间栏上下分区"), "statusPanelMiddleOnly", placement);
    for (QAction* action : {fullWidth, middleOnly}) {
        action->setCheckable(true);
        panelLayoutMenu_->addAction(action);
    }
    // These react to triggered, which setChecked does not emit, so the check marks can be brought
    // in line with the actual placement without moving the panel.
    connect(fullWidth, &QAction::triggered, this, [this] { placeStatusPanel(true); });
    connect(middleOnly, &QAction::triggered, this, [this] { placeStatusPanel(false); });
    restoreDefaultLayout_ = namedAction(uiText("恢复默认布局"), "restoreDefaultLayout", this);
}

void MainWindow::buildSettingsMenus()
{
    themeMenu_ = new QMenu(uiText("界面主题"), this);
    themeMenu_->setObjectName(QStringLiteral("themeMenu"));
    auto* themes = new QActionGroup(this);
    themeActionLight_ = namedAction(uiText("常规模式（精测晴蓝）"), "themeActionLight", themes);
    themeActionDark_ = namedAction(uiText("深色模式（工业碳黑）"), "themeActionDark", themes);
    themeActionLight_->setCheckable(true);
    themeActionDark_->setCheckable(true);
    // The initial check marks come from the current theme. Setting them does not emit triggered,
    // so building the menu applies no theme; the group keeps the two exclusive.
    themeActionLight_->setChecked(!isDarkTheme());
    themeActionDark_->setChecked(isDarkTheme());
    themeMenu_->addAction(themeActionLight_);
    themeMenu_->addAction(themeActionDark_);
    connect(themeActionLight_, &QAction::triggered, this, [this] { applyTheme(UiTheme::Light, true); });
    connect(themeActionDark_, &QAction::triggered, this, [this] { applyTheme(UiTheme::Dark, true); });
}

// The settings menu and the settings button's popup share every action.
QMenu* MainWindow::populateSettingsMenu(QMenu* menu)
{
    for (QAction* toggle : dockToggles_)
        menu->addAction(toggle);
    menu->addSeparator();
    menu->addMenu(panelLayoutMenu_);
    menu->addAction(restoreDefaultLayout_);
    menu->addSeparator();
    menu->addMenu(themeMenu_);
    // The first call creates these two actions and later calls reuse them, so both settings menus
    // hold the same objects and each is connected once.
    if (!languageSettings_) {
        languageSettings_ = namedAction(uiText("语言…"), "languageSettingsAction", this);
        // Without NoRole, Qt on macOS may move an entry into the application menu because of its
        // text.
        languageSettings_->setMenuRole(QAction::NoRole);
        connect(languageSettings_, &QAction::triggered, this, [this] { showLanguageSettings(); });
        aboutSoftware_ = namedAction(uiText("关于本软件…"), "aboutSoftwareAction", this);
        aboutSoftware_->setMenuRole(QAction::NoRole);
        connect(aboutSoftware_, &QAction::triggered, this, [this] { showAbout(); });
    }
    menu->addAction(languageSettings_);
    menu->addSeparator();
    menu->addAction(aboutSoftware_);
    return menu;
}

void MainWindow::openRuntimeLogFolder()
{
    const QString log = controller_.eventLogPath();
    // An empty path ends the test before any URL is built, as it would otherwise resolve to the
    // working directory. The folder is opened, not the file: /a/b/events.log gives /a/b. A failed
    // open and an empty path lead to the same notice.
    const bool opened = !log.isEmpty()
                        && QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(log).absolutePath()));
    if (!opened)
        setFailureNotice(uiText("无法打开运行日志文件夹"));
}

} // namespace mirast::desktop
