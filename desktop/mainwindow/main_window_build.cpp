/*
 * Assembles the main window's widgets. buildUi runs the other builders in order, and each leaves
 * pointers in members that later steps use: the brand toolbar creates the workspace tabs, the
 * acquisition row goes into the central layout above the page stack, and the signals are connected
 * once the pages, docks, status bar and menus have been built. Tabs and stack pages are numbered
 * separately, with workspacePages translating a tab position into a page. Texts pass through
 * uiText as they are set, and theme-dependent pixmaps and style sheets are made for the theme
 * current at build time.
 */
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/settings_icon_engine.h"
#include "desktop/foundation/theme_switch_button.h"
#include "desktop/foundation/wheel_focus_filter.h"
#include "desktop/foundation/workspace_icon_engine.h"
#include "desktop/mainwindow/spin_editor_spacing.h"
#include "desktop/mainwindow/status_notice.h"
#include "desktop/mainwindow/toolbar_rows.h"
#include "desktop/mainwindow/window_helpers.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace mirast::desktop {
namespace {

// Texts in tab order. The same index is looked up in workspacePages for the page behind the tab,
// so both arrays must be reordered together.
constexpr std::array<const char*, 4> kTabTexts{"通道配置", "实时测量", "标定换算", "回放分析"};

// The fixed size keeps a layout from stretching the line. Several dividers may share an object
// name, as the two "controlsDivider" ones do, so the name suits styling but does not single one
// out.
QFrame* divider(const char* objectName, int height, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(objectName));
    frame->setFixedSize(1, height);
    return frame;
}

// The text is translated but the object name is not, so lookups and style rules by name work in
// whatever language is shown.
QPushButton* actionButton(const char* objectName, const char* text, QWidget* parent)
{
    auto* button = new QPushButton(uiText(text), parent);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

} // namespace

// The order matters: the toolbar must exist before the tab index is read at the end, and the stack
// must exist before the pages are built.
void MainWindow::buildUi()
{
    // Installed on the application, the filter sees the events of widgets in other windows and
    // dialogs too. The window is its parent, so it goes away with the window, and Qt then drops it
    // from the filter list.
    qApp->installEventFilter(new SpinEditorSpacing(this));
    // Before any field exists, so that every field is polished under it.
    WheelFocusFilter::install(qApp);
    // Set on the window, the sheet also applies to the child widgets created below.
    setStyleSheet(mainWindowStyleSheet(currentTheme()));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralRoot"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(16, 16, 16, 0);
    layout->setSpacing(12);
    setCentralWidget(central);
    buildBrandToolbar();
    buildAcquisitionRow(layout);
    workspaces_ = new QStackedWidget(central);
    workspaces_->setObjectName(QStringLiteral("workspaces"));
    // The stretch of 1 gives the stack the spare height, while the acquisition row above keeps its
    // own.
    layout->addWidget(workspaces_, 1);
    buildConfigurationPage();
    buildLivePage();
    buildReplayPage();
    buildCalibrationPage();
    buildDevicesDock();
    buildPropertiesDock();
    buildStatusBar();
    buildMenus();
    // Comes after the builders, because a connection needs both of its widgets to exist.
    connectWidgets();
    // buildBrandRow left tab 1 current, so the window opens on the page in workspacePages[1]. The
    // tab index itself must not be used as a page number.
    workspaces_->setCurrentIndex(workspacePages[static_cast<std::size_t>(workspaceTabs_->currentIndex())]);
    // The stack emits no change signal when it already shows the requested page, so the handler is
    // called directly to bring the rest of the window in line with the first page.
    onPageChanged(workspaces_->currentIndex());
}

void MainWindow::buildBrandToolbar()
{
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("brandToolbar"));
    toolbar->setWindowTitle(uiText("品牌与工作区导航"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setAllowedAreas(Qt::TopToolBarArea);
    // C++ does not fix the order in which these two row builders run, so neither may rely on
    // widgets that the other creates.
    auto* header = new ToolbarRows(buildBrandRow(), buildControlsRow(), 68, 12);
    header->setObjectName(QStringLiteral("brandHeader"));
    toolbar->addWidget(header);
    // Removes the margins the style gives a toolbar, so that the header reaches its edges.
    toolbar->layout()->setContentsMargins(0, 0, 0, 0);
    addToolBar(Qt::TopToolBarArea, toolbar);
}

// Returns a row without a parent, for the caller to place. It also sets wordmark_ and
// workspaceTabs_, which are used after this method returns.
QWidget* MainWindow::buildBrandRow()
{
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);

    auto* column = new QWidget(row);
    column->setObjectName(QStringLiteral("brandColumn"));
    // The widths add up: the logo group needs 25 + 12 + 116 = 153, the divider takes 1, and the
    // remaining 82 of 236 are shared by the two stretches, 41 on each side of the logo. Changing
    // one width shifts the others.
    column->setFixedWidth(236);
    auto* columnLayout = new QHBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    auto* logo = new QWidget(column);
    logo->setObjectName(QStringLiteral("brandLogoGroup"));
    logo->setFixedSize(153, 44);
    auto* logoLayout = new QHBoxLayout(logo);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    logoLayout->setSpacing(12);
    auto* symbol = new QLabel(logo);
    symbol->setObjectName(QStringLiteral("brandSymbol"));
    symbol->setFixedSize(25, 44);
    // The image is scaled to fit 50 by 88, twice the label's 25 by 44, so that it stays sharp on
    // high-density screens. Keeping the aspect ratio may leave one side shorter.
    symbol->setPixmap(atDoubleDensity(QPixmap(QStringLiteral(":/brand/mirast-symbol.png"))
                                          .scaled(50, 88, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    symbol->setAccessibleName(uiText("米拉标志"));
    wordmark_ = new QLabel(logo);
    wordmark_->setFixedSize(116, 25);
    // Again twice the label size, 232 by 50 for 116 by 25. The pixmap is made for one theme, so a
    // theme change needs a new one.
    wordmark_->setPixmap(atDoubleDensity(themedWordmarkPixmap(232, 50, currentTheme())));
    wordmark_->setAccessibleName(QStringLiteral("MIRAST"));
    logoLayout->addWidget(symbol, 0, Qt::AlignVCenter);
    logoLayout->addWidget(wordmark_, 0, Qt::AlignVCenter);
    columnLayout->addStretch();
    columnLayout->addWidget(logo);
    columnLayout->addStretch();
    columnLayout->addWidget(divider("brandDivider", 40, column), 0, Qt::AlignVCenter);
    rowLayout->addWidget(column);

    workspaceTabs_ = new QTabBar(row);
    workspaceTabs_->setObjectName(QStringLiteral("workspaceTabs"));
    workspaceTabs_->setDrawBase(false);
    workspaceTabs_->setAccessibleName(uiText("工作区"));
    workspaceTabs_->setExpanding(false);
    workspaceTabs_->setUsesScrollButtons(false);
    workspaceTabs_->setElideMode(Qt::ElideRight);
    workspaceTabs_->setIconSize(QSize(15, 15));
    for (std::size_t tab = 0; tab < kTabTexts.size(); ++tab) {
        const QString text = uiText(kTabTexts[tab]);
        // The icon is chosen by page, not by tab position. QIcon takes ownership of the engine, so
        // nothing here deletes it.
        const int index = workspaceTabs_->addTab(QIcon(new WorkspaceIconEngine(workspacePages[tab])), text);
        // The tab text may be elided when space is short; the tooltip still gives it in full.
        workspaceTabs_->setTabToolTip(index, text);
    }
    // Happens before connectWidgets, so handlers connected there do not see this first selection;
    // buildUi shows the matching page itself.
    workspaceTabs_->setCurrentIndex(1);
    rowLayout->addWidget(workspaceTabs_, 0, Qt::AlignBottom);
    return row;
}

QWidget* MainWindow::buildControlsRow()
{
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(10);

    layoutLock_ = new QToolButton(row);
    layoutLock_->setObjectName(QStringLiteral("layoutLock"));
    layoutLock_->setCheckable(true);
    layoutLock_->setCursor(Qt::PointingHandCursor);
    layoutLock_->setFixedSize(36, 36);
    layoutLock_->setIconSize(QSize(18, 18));
    rowLayout->addWidget(layoutLock_, 0, Qt::AlignVCenter);
    rowLayout->addWidget(divider("controlsDivider", 20, row), 0, Qt::AlignVCenter);

    rowLayout->addWidget(buildScenarioGroup(row), 0, Qt::AlignVCenter);
    rowLayout->addWidget(divider("controlsDivider", 20, row), 0, Qt::AlignVCenter);

    settingsButton_ = new QPushButton(uiText("设置"), row);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setCursor(Qt::PointingHandCursor);
    settingsButton_->setFixedHeight(36);
    settingsButton_->setIcon(QIcon(new SettingsIconEngine));
    settingsButton_->setIconSize(QSize(16, 16));
    rowLayout->addWidget(settingsButton_, 0, Qt::AlignVCenter);

    themeSwitch_ = new ThemeSwitchButton(isDarkTheme(), row);
    themeSwitch_->setObjectName(QStringLiteral("themeToggleButton"));
    // The theme is read at the click, not when the button is built, so each click switches to the
    // opposite of what is shown then.
    connect(themeSwitch_, &QPushButton::clicked, this,
            [this] { applyTheme(isDarkTheme() ? UiTheme::Light : UiTheme::Dark, true); });
    rowLayout->addWidget(themeSwitch_, 0, Qt::AlignVCenter);
    return row;
}

// Must run before the stack is added to the same layout, since the order of adding puts this row
// above the pages.
void MainWindow::buildAcquisitionRow(QVBoxLayout* central)
{
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("acquisitionActions"));
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    primaryAction_ = actionButton("primaryAction", "开始预览", actions);
    primaryAction_->setProperty("leadAction", true);
    recordAction_ = actionButton("recordAction", "● 开始记录", actions);
    freezeDisplay_ = actionButton("freezeDisplay", "冻结显示", actions);
    freezeDisplay_->setCheckable(true);
    freezeDisplay_->setIconSize(QSize(14, 14));
    tareReading_ = actionButton("tareReading", "调零", actions);
    grossReading_ = actionButton("grossReading", "恢复", actions);
    excitationPreheat_ = actionButton("excitationPreheat", "激励预热", actions);
    excitationPreheat_->setCheckable(true);
    excitationPreheat_->setToolTip(
        uiText("提前开启电桥激励预热；停采与标定期间保持激励不断电，消除开机前十几秒热漂弯曲。"));
    // An explicitly hidden button stays hidden when its parent is shown and takes no room in the
    // layout until it is shown itself.
    excitationPreheat_->hide();
    // The order of this list is the order of the buttons from left to right.
    for (QPushButton* button :
         {primaryAction_, recordAction_, freezeDisplay_, tareReading_, grossReading_, excitationPreheat_})
        actionsLayout->addWidget(button);

    // Created without a parent; adding it to the layout of displayActionsRow_ below gives it one.
    measurementDisplayActions_ = new QWidget;
    measurementDisplayActions_->setObjectName(QStringLiteral("measurementDisplayActions"));
    auto* displayLayout = new QHBoxLayout(measurementDisplayActions_);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    // No member keeps these two edit buttons, so their object names are the way to find them
    // again.
    displayLayout->addWidget(actionButton("editMeasurementDisplay", "编辑显示", measurementDisplayActions_));
    displayLayout->addWidget(actionButton("editNumericDisplays", "编辑数值", measurementDisplayActions_));
    toggleLiveSpectrum_ = actionButton("toggleLiveSpectrum", "FFT 频谱", measurementDisplayActions_);
    toggleLiveSpectrum_->setToolTip(uiText("显示当前通道的实时频谱"));
    toggleLiveSpectrum_->setCheckable(true);
    // The button has a sheet of its own, built for the current theme; replacing the window's sheet
    // does not renew it.
    toggleLiveSpectrum_->setStyleSheet(spectrumToggleStyleSheet(currentTheme()));
    displayLayout->addWidget(toggleLiveSpectrum_);

    // The replay page fills this group with its display buttons.
    replayDisplayActions_ = new QWidget;
    auto* replayLayout = new QHBoxLayout(replayDisplayActions_);
    replayLayout->setContentsMargins(0, 0, 0, 0);

    displayActionsRow_ = new QWidget;
    auto* rowLayout = new QHBoxLayout(displayActionsRow_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(measurementDisplayActions_);
    rowLayout->addWidget(replayDisplayActions_);
    central->addWidget(new ToolbarRows(actions, displayActionsRow_, 0, 0));
}

void MainWindow::buildStatusBar()
{
    sessionStatus_ = new QLabel(this);
    sessionStatus_->setObjectName(QStringLiteral("sessionStatus"));
    // Plain text keeps characters such as "<" in the status from being taken for markup.
    sessionStatus_->setTextFormat(Qt::PlainText);
    // A permanent widget sits at the right end of the bar and is not covered by temporary
    // messages.
    statusBar()->addPermanentWidget(sessionStatus_);
    statusNotice_ = new StatusNotice(statusBar());
    // The summary repeats what the device card says; a failure needs the room more.
    statusNotice_->setYielding(sessionStatus_);
}

} // namespace mirast::desktop
