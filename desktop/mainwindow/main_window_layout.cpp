/*
 * Arranges the window's three docks around the pages, stores that arrangement at close and brings
 * it back at start. restoreWindowLayout restores or sets up the docks, applies the lock and
 * finally installs the followers, which then react to resizes and page switches. These followers
 * shrink the status panel for a page short of height, lend the side panels' width to the
 * configuration page and line the status table up with the page above it. Closing may be refused
 * first, then stops the controller, and only then writes the layout. System power messages and
 * close requests enter here as well.
 */
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/status_docking.h"
#include "desktop/mainwindow/channel_config_page.h"
#include "desktop/mainwindow/dock_resize_handle.h"
#include "desktop/mainwindow/layout_geometry_observer.h"
#include "desktop/mainwindow/layout_lock_icon.h"
#include "desktop/mainwindow/power_broadcast.h"
#include "desktop/mainwindow/side_panel_yield.h"
#include "desktop/mainwindow/window_close_request.h"
#include "desktop/mainwindow/window_placement.h"
#include "desktop/plots/plot_deck.h"
#include "desktop/plots/spectrum_panel.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace mirast::desktop {
namespace {

// closeEvent writes it and restoreWindowLayout compares it. A missing or unreadable entry reads as
// 0, so it counts as foreign and leads to the first-run placement.
constexpr int kLayoutVersion = 1;
// Handed to both saveState and restoreState, which refuses a state saved under another number and
// leaves the docks as they are.
constexpr int kDockStateVersion = 1;
const QString kVersionKey = QStringLiteral("precisionLayout/layoutVersion");
const QString kGeometryKey = QStringLiteral("precisionLayout/geometry");
const QString kDockStateKey = QStringLiteral("precisionLayout/dockState");
const QString kFullWidthKey = QStringLiteral("precisionLayout/statusPanelFullWidth");
const QString kLockedKey = QStringLiteral("measurementLayoutLocked");

// The primary screen comes first and is not repeated. These are available areas, without task bars
// and the like.
QList<QRect> availableScreens()
{
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    }
    return screens;
}

// Only a stored true counts; any other text (a damaged store) reads as the default.
bool storedFlag(const QSettings& settings, const QString& key)
{
    // A bool converts to the text "true", so a flag just set and one read back from a text store
    // compare alike. A missing key gives an empty text, hence false.
    return settings.value(key).toString() == QLatin1String("true");
}

// Screen coordinates let the edges of widgets with different parents be compared directly.
QRect globalRect(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// Null for a null page as well as for one that does not scroll, as qobject_cast accepts null.
QWidget* pageViewport(QWidget* page)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(page);
    return area ? area->viewport() : nullptr;
}

QScrollBar* pageScrollBar(QWidget* page)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(page);
    return area ? area->verticalScrollBar() : nullptr;
}

int centreX(const QWidget& widget)
{
    const QRect rect = globalRect(widget);
    return rect.x() + rect.width() / 2;
}

} // namespace

// The corners themselves hold this state; there is no separate flag. If only one corner belongs to
// the bottom area, the panel does not count as full width.
bool MainWindow::statusPanelFullWidth() const
{
    return corner(Qt::BottomLeftCorner) == Qt::BottomDockWidgetArea
           && corner(Qt::BottomRightCorner) == Qt::BottomDockWidgetArea;
}

// Takes the docks out and adds them anew, so neither old splits nor tab groups nor floating panels
// influence the result.
void MainWindow::restoreDefaultLayout()
{
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_}) {
        dock->setFloating(false);
        // This also hides the dock, which is why all three are shown again after being added.
        removeDockWidget(dock);
    }
    addDockWidget(Qt::LeftDockWidgetArea, devicesDock_);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock_);
    addDockWidget(Qt::BottomDockWidgetArea, channelStatusDock_);
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
        dock->show();
    resizeDocks({devicesDock_, propertiesDock_}, {236, 250}, Qt::Horizontal);
    resizeDocks({channelStatusDock_}, {200}, Qt::Vertical);
    placeStatusBesideWhenShort();
}

// A laptop's screen has no height for the status panel under the plot: it
// starts as a tab beside the channel properties, which stay in front.
void MainWindow::placeStatusBesideWhenShort()
{
    // Reads the present height, so the window must have its final size before this is called.
    if (height() >= kShortWindowHeight)
        return;
    addDockWidget(Qt::RightDockWidgetArea, channelStatusDock_);
    tabifyDockWidget(propertiesDock_, channelStatusDock_);
    // The dock tabbed last would not necessarily leave the properties in front, so they are raised
    // explicitly.
    propertiesDock_->raise();
    // Their tabs give way before the page does: the column keeps its width.
    for (QTabBar* tabs : findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
        // Dock tab bars are direct children of the main window, so the search leaves tab bars
        // inside the pages alone.
        tabs->setElideMode(Qt::ElideRight);
        tabs->setUsesScrollButtons(false);
    }
    resizeDocks({propertiesDock_}, {250}, Qt::Horizontal);
}

// Starts from the default each time, so an arrangement comes out the same whatever the user had
// before. Index 0 puts the status panel below the properties, 1 puts both side by side along the
// bottom, and any other index tabs them with the status in front.
void MainWindow::applyPanelLayout(int index)
{
    restoreDefaultLayout();
    if (index == 0) {
        // In a short window the default has just tabbed these two; adding the panel again takes it
        // out of that group before the split.
        addDockWidget(Qt::RightDockWidgetArea, channelStatusDock_);
        splitDockWidget(propertiesDock_, channelStatusDock_, Qt::Vertical);
        resizeDocks({propertiesDock_, channelStatusDock_}, {300, 200}, Qt::Vertical);
    } else if (index == 1) {
        // The side columns get the corners, so the bottom strip lies under the middle only and
        // statusPanelFullWidth turns false.
        setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
        setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
        // The properties must reach the bottom area first, because the split puts the status panel
        // wherever they are.
        addDockWidget(Qt::BottomDockWidgetArea, propertiesDock_);
        splitDockWidget(propertiesDock_, channelStatusDock_, Qt::Horizontal);
        resizeDocks({propertiesDock_, channelStatusDock_}, {320, 600}, Qt::Horizontal);
        resizeDocks({propertiesDock_}, {220}, Qt::Vertical);
    } else {
        addDockWidget(Qt::RightDockWidgetArea, channelStatusDock_);
        tabifyDockWidget(propertiesDock_, channelStatusDock_);
        channelStatusDock_->raise();
    }
}

void MainWindow::populatePanelMenu(QMenu* menu)
{
    // The menu only borrows these actions; each belongs to its dock and outlives the menu.
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
        menu->addAction(dock->toggleViewAction());
    menu->addSeparator();
    menu->addMenu(panelLayoutMenu_);
    menu->addAction(restoreDefaultLayout_);
}

// QMainWindow calls this for its context menu and the caller takes ownership, so each call must
// return a new menu, never a shared one.
QMenu* MainWindow::createPopupMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("panelsContextMenu"));
    populatePanelMenu(menu);
    return menu;
}

// Leaving the focused view shows all three docks, including one that was closed before entering
// it.
void MainWindow::setFocused(bool focused)
{
    if (sidePanelYield_)
        sidePanelYield_->forget();
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
        dock->setVisible(!focused);
}

// Runs just before the layout menu opens, so the check marks follow docks moved by hand. With the
// panel floating or at a side, neither action is checked.
void MainWindow::syncStatusPanelActions()
{
    const bool bottom = !channelStatusDock_->isFloating()
                        && dockWidgetArea(channelStatusDock_) == Qt::BottomDockWidgetArea;
    const bool full = statusPanelFullWidth();
    if (auto* action = findChild<QAction*>(QStringLiteral("statusPanelFullWidth")))
        action->setChecked(bottom && full);
    if (auto* action = findChild<QAction*>(QStringLiteral("statusPanelMiddleOnly")))
        action->setChecked(bottom && !full);
}

// Passes one lock state to the decks, the docks and the status docking. It restrains the user's
// dragging only: the arrangements in the menu still move the docks.
void MainWindow::applyLayoutLock(bool locked)
{
    liveDeck_->setLayoutLocked(locked);
    numericDeck_->setLayoutLocked(locked);
    replayDeck_->setLayoutLocked(locked);
    // Finds further numeric decks through the object tree. One created after this call does not
    // get the state until the lock is applied again.
    for (NumericDeck* deck : findChildren<NumericDeck*>()) {
        if (deck != numericDeck_)
            deck->setLayoutLocked(locked);
    }
    refreshLayoutLockIcon(layoutLock_);
    const QString tip = locked ? uiText("布局已锁定，点击解锁") : uiText("布局已解锁，点击锁定");
    layoutLock_->setToolTip(tip);
    layoutLock_->setAccessibleName(tip);
    // Stored at once, unlike the dock layout, which is written only at close.
    QSettings().setValue(kLockedKey, locked);
    // A locked dock can still be closed; only moving and floating are taken away.
    const QDockWidget::DockWidgetFeatures features =
        locked ? QDockWidget::DockWidgetClosable
               : QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_})
        dock->setFeatures(features);
    // Null until restoreWindowLayout creates it, which it does before the lock is first applied,
    // so the stored lock reaches it too.
    if (statusDocking_)
        statusDocking_->setLocked(locked);
}

// Saved layouts are untrusted: a foreign version restores nothing, and a
// window or floating panel from a screen that is gone is brought back.
void MainWindow::restoreWindowLayout()
{
    QSettings settings;
    if (settings.value(kVersionKey).toInt() == kLayoutVersion) {
        // Geometry goes before the dock state, so the docks are laid out in a window that already
        // has its size.
        restoreGeometry(settings.value(kGeometryKey).toByteArray());
        restoreState(settings.value(kDockStateKey).toByteArray(), kDockStateVersion);
        // A layout stored under another language may hold the properties
        // panel narrower than this language's texts; it is widened once, the
        // first time it is shown, and the user's own narrowing stays free.
        auto fit = std::make_shared<LayoutGeometryObserver*>(nullptr);
        *fit = new LayoutGeometryObserver(this, {propertiesDock_}, [this, fit] {
            // The shared pointer marks whether the one check is still due. A hidden panel keeps it
            // waiting. Stored at 250 with 300 needed, the panel goes to 300; the pointer is then
            // cleared and the observer deleted, so a later drag to 240 stays. Deletion is deferred
            // because this code runs inside the observer's own callback.
            if (!*fit || !propertiesDock_->isVisible())
                return;
            const int needed = propertiesDockWidthNeeded();
            // A floating panel uses up the check without being resized.
            if (!propertiesDock_->isFloating() && propertiesDock_->width() < needed)
                resizeDocks({propertiesDock_}, {needed}, Qt::Horizontal);
            (*fit)->deleteLater();
            *fit = nullptr;
        });
        (*fit)->schedule();
        const QList<QRect> screens = availableScreens();
        // A maximised or full-screen window already takes its place from the system, so only a
        // normal one is moved.
        if (!isMaximized() && !isFullScreen())
            setGeometry(keepOnScreen(geometry(), screens));
        for (QDockWidget* dock : {devicesDock_, propertiesDock_, channelStatusDock_}) {
            if (dock->isFloating())
                dock->setGeometry(keepOnScreen(dock->geometry(), screens));
        }
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(firstWindowRect(size(), minimumSize(), screen->availableGeometry()));
        // Must follow setGeometry, whose height it tests. A restored layout skips this and keeps
        // its own placement.
        placeStatusBesideWhenShort();
    }
    // Read whatever the layout version, and applied after restoreState, so this key has the last
    // word on the corners. Without a stored key the side columns run down to the bottom edge.
    const bool fullWidth = storedFlag(settings, kFullWidthKey);
    setCorner(Qt::BottomLeftCorner, fullWidth ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomRightCorner, fullWidth ? Qt::BottomDockWidgetArea : Qt::RightDockWidgetArea);
    statusDocking_ = std::make_unique<StatusDocking>(
        this, channelStatusDock_, [this](StatusDockPlacement placement) { placeStatusPanel(placement); },
        std::initializer_list<QDockWidget*>{devicesDock_, propertiesDock_});
    if (auto* title = channelStatusDock_->titleBarWidget()) {
        if (auto* layout = qobject_cast<QBoxLayout*>(title->layout()))
            layout->insertWidget(1, exportCsv_);
    }
    // Set before the connection, then applied by hand: setChecked emits nothing when the state is
    // unchanged, so an unlocked start would otherwise never reach the decks and docks.
    layoutLock_->setChecked(storedFlag(settings, kLockedKey));
    connect(layoutLock_, &QToolButton::toggled, this, [this](bool locked) { applyLayoutLock(locked); });
    applyLayoutLock(layoutLock_->isChecked());
    // Comes last, since the followers should react to the layout as restored, not to the steps
    // that led there.
    installLayoutFollowers();
}

// To be called once only: a second call would double every connection and create a second set of
// handles and observers.
void MainWindow::installLayoutFollowers()
{
    // The number in the action's name is the index applyPanelLayout expects, so the two must
    // change together.
    for (int index = 0; index < 3; ++index) {
        if (auto* action = findChild<QAction*>(QStringLiteral("panelLayout_%1").arg(index)))
            connect(action, &QAction::triggered, this, [this, index] { applyPanelLayout(index); });
    }
    connect(restoreDefaultLayout_, &QAction::triggered, this, [this] { restoreDefaultLayout(); });
    connect(panelLayoutMenu_, &QMenu::aboutToShow, this, [this] { syncStatusPanelActions(); });
    if (auto* edit = findChild<QPushButton*>(QStringLiteral("editInspectorChannel")))
        connect(edit, &QPushButton::clicked, this, [this] { showWorkspaceTab(0); });

    auto* devicesHandle = new SideDockResizeHandle(this, devicesDock_);
    devicesHandle->setObjectName(QStringLiteral("deviceDockResizeHandle"));
    devicesHandle->setToolTip(uiText("拖动调整设备与通道的宽度"));
    auto* propertiesHandle = new SideDockResizeHandle(this, propertiesDock_);
    propertiesHandle->setObjectName(QStringLiteral("propertiesDockResizeHandle"));
    propertiesHandle->setToolTip(uiText("拖动调整通道属性的宽度"));
    // Both decks use the same object name for their plot area, so each search has to start from
    // its own deck.
    auto* liveArea = liveDeck_->findChild<QScrollArea*>(QStringLiteral("plotScrollArea"));
    auto* replayArea = replayDeck_->findChild<QScrollArea*>(QStringLiteral("plotScrollArea"));
    auto* statusHandle = new StatusDockResizeHandle(
        this, channelStatusDock_,
        {liveSpectrum_, liveArea ? liveArea->viewport() : nullptr, replaySpectrum_,
         replayArea ? replayArea->viewport() : nullptr});
    statusHandle->setObjectName(QStringLiteral("liveStatusResizeHandle"));
    statusHandle->setToolTip(uiText("拖动调整通道数值与状态的高度"));
    // A page switch need not resize a watched widget, so it schedules the observers itself.
    for (LayoutGeometryObserver* observer :
         {devicesHandle->observer(), propertiesHandle->observer(), statusHandle->observer()})
        connect(workspaces_, &QStackedWidget::currentChanged, observer, &LayoutGeometryObserver::schedule);

    // The status panel yields first: while the live or the replay page needs
    // more height than it has, the panel under it shrinks towards its own
    // minimum before the page has to scroll.
    const std::pair<Page, QPushButton*> pages[] = {{livePage, toggleLiveSpectrum_}, {replayPage, toggleReplaySpectrum_}};
    for (const auto& [index, toggle] : pages) {
        // A page that is not a scroll area gets no observer, as it has no viewport to compare its
        // content with.
        auto* area = qobject_cast<QScrollArea*>(workspaces_->widget(index));
        if (!area)
            continue;
        auto* yield = new LayoutGeometryObserver(this, {area->viewport(), area->widget()}, [this, area, index] {
            QDockWidget* dock = channelStatusDock_;
            // Both pages have an observer, but only the one in front may act. A floating panel or
            // one at a side takes no height from the page.
            if (workspaces_->currentIndex() != index || !dock->isVisible() || dock->isFloating()
                || dockWidgetArea(dock) != Qt::BottomDockWidgetArea)
                return;
            // A page needing 700 in a viewport of 640 lacks 60, so a panel of 220 goes to 160.
            // Were 160 missing, the result of 60 would be raised to a panel minimum of, say, 120,
            // and the page scrolls for the rest.
            const int deficit = area->widget()->minimumSizeHint().height() - area->viewport()->height();
            const int height = std::max(dock->minimumSizeHint().height(), dock->height() - deficit);
            // The panel only ever shrinks here. Once it is at its minimum nothing is resized, so
            // the observer does not keep setting itself off.
            if (deficit > 0 && height < dock->height())
                resizeDocks({dock}, {height}, Qt::Vertical);
        });
        yield->setObjectName(index == livePage ? QStringLiteral("statusPanelYield")
                                               : QStringLiteral("replayStatusPanelYield"));
        connect(workspaces_, &QStackedWidget::currentChanged, yield, &LayoutGeometryObserver::schedule);
        // Showing or hiding the spectrum changes the height the page needs.
        connect(toggle, &QPushButton::toggled, yield, &LayoutGeometryObserver::schedule);
    }

    // The configuration table has many columns of editors; on its page the
    // channel properties, then the device tree, give it their width while it
    // would otherwise scroll sideways.
    sidePanelYield_ = new SidePanelYield(this, configPage_, {propertiesDock_, devicesDock_},
                                         [this] { return configPage_->spareWidth(); });
    connect(configPage_, &ChannelConfigPage::roomChanged, sidePanelYield_, &SidePanelYield::schedule);

    QWidget* content = channelStatusDock_->widget();
    // Watches both sides of the comparison, the page and the status panel, since a change in
    // either can shift the edges.
    auto* alignment = new LayoutGeometryObserver(content, {centralWidget(), workspaces_, content, channelStatusDock_},
                                                 [this] { alignStatusContent(); });
    alignment->setObjectName(QStringLiteral("statusContentAlignment"));
    for (int page : {calibrationPage, livePage, replayPage}) {
        QWidget* reference = nullptr;
        // The calibration page is used as it is, while the other two are represented by the plot
        // area inside their deck. alignStatusContent picks its reference in the same way.
        if (page == calibrationPage)
            reference = workspaces_->widget(calibrationPage);
        else
            reference = page == livePage ? liveArea : replayArea;
        alignment->watch(reference);
        alignment->watch(pageViewport(reference));
        alignment->watch(pageScrollBar(reference));
        // A new range can make the bar appear or vanish, which moves the edge the table is lined
        // up with.
        if (QScrollBar* bar = pageScrollBar(reference))
            connect(bar, &QScrollBar::rangeChanged, alignment, &LayoutGeometryObserver::schedule);
    }
    alignment->watch(valuesTable_->viewport());
    alignment->watch(valuesTable_->verticalScrollBar());
    connect(valuesTable_->verticalScrollBar(), &QScrollBar::rangeChanged, alignment,
            &LayoutGeometryObserver::schedule);
    connect(workspaces_, &QStackedWidget::currentChanged, alignment, &LayoutGeometryObserver::schedule);
    // Moving the panel to another area can end or begin the alignment even if the page stays as it
    // was.
    connect(channelStatusDock_, &QDockWidget::dockLocationChanged, alignment, &LayoutGeometryObserver::schedule);
}

// Lines the status table up with the content of the current page while the
// status panel sits under the central widget only.
void MainWindow::alignStatusContent()
{
    QWidget* content = channelStatusDock_->widget();
    auto* layout = content ? content->layout() : nullptr;
    QWidget* central = centralWidget();
    if (!layout || !central)
        return;
    // All positions are compared on the screen, since the page and the panel sit in different
    // branches of the widget tree.
    const QRect contentRect = globalRect(*content);
    const QRect centre = globalRect(*central);
    const QRect dock = globalRect(*channelStatusDock_);
    // Up to 8 pixels of difference at either side still count as lying under the central widget. A
    // panel reaching below a device dock 236 wide is far outside that and keeps plain margins.
    const bool aligned = !channelStatusDock_->isFloating()
                         && dockWidgetArea(channelStatusDock_) == Qt::BottomDockWidgetArea
                         && std::abs(dock.left() - centre.left()) <= 8 && std::abs(dock.right() - centre.right()) <= 8;
    QWidget* reference = nullptr;
    const int page = workspaces_->currentIndex();
    if (page == calibrationPage)
        reference = workspaces_->widget(calibrationPage);
    else if (page == livePage || page == replayPage)
        reference = (page == livePage ? liveDeck_ : replayDeck_)->findChild<QScrollArea*>(QStringLiteral("plotScrollArea"));
    // The right margin is worked out as a correction to the present one, so this must be read
    // before new margins are set.
    const int currentRight = layout->contentsMargins().right();
    const QWidget* table = valuesTable_->viewport();
    int left = 16;
    int right = 16;
    int margin = 16;
    if (aligned && reference && reference->isVisible()) {
        const QRect viewport = globalRect(*pageViewport(reference));
        left = std::max(0, viewport.left() - contentRect.left());
        right = std::max(0, contentRect.right() - viewport.right());
        const QScrollBar* ownBar = valuesTable_->verticalScrollBar();
        const QScrollBar* pageBar = pageScrollBar(reference);
        // When both scroll bars show, their centres are lined up, otherwise the right edges. With
        // a margin of 16, a table ending at 1190 and a viewport at 1180, delta is 10 and the
        // margin becomes 26. The table then ends at 1180, so the next pass finds 0 and changes
        // nothing.
        const int delta = ownBar->isVisible() && pageBar && pageBar->isVisible()
                              ? centreX(*ownBar) - centreX(*pageBar)
                              : globalRect(*table).right() - viewport.right();
        margin = std::max(0, currentRight + delta);
    } else {
        if (aligned && workspaces_->isVisible()) {
            // Without a visible page area to follow, the edges of the page stack serve instead.
            const QRect stack = globalRect(*workspaces_);
            left = std::max(0, stack.left() - contentRect.left());
            right = std::max(0, contentRect.right() - stack.right());
        }
        // Moves the table's end to the inset from the content's edge. With content to 1200, an
        // inset of 16, the table ending at 1190 and a margin of 10, the new margin is 16 and the
        // table ends at 1184. A table not yet shown has no usable position, so the margin stays at
        // 16.
        if (content->isVisible() && valuesTable_->isVisible() && valuesTable_->width() > 0)
            margin = std::max(0, currentRight + globalRect(*table).right() - contentRect.right() + right);
    }
    const QMargins margins(left, 0, margin, 0);
    // Setting margins causes a new layout, which can schedule this again; skipping equal values
    // ends that circle.
    if (layout->contentsMargins() != margins)
        layout->setContentsMargins(margins);
    QWidget* title = channelStatusDock_->titleBarWidget();
    if (!title)
        return;
    // The insets last used are kept as properties on the dock. On the first run they are unset and
    // equal no number, so the title is always laid out once.
    if (channelStatusDock_->property("contentLeftInset") == QVariant(left)
        && channelStatusDock_->property("contentRightInset") == QVariant(right))
        return;
    channelStatusDock_->setProperty("contentLeftInset", left);
    channelStatusDock_->setProperty("contentRightInset", right);
    if (QLayout* titleLayout = title->layout())
        titleLayout->setContentsMargins(left + 16, 0, right + 6, 0);
    title->update();
}

// The question comes first: a refused close leaves the controller running and stores nothing. An
// error while stopping is shown but does not hold up the close, so the layout is still saved.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!mayCloseOverCalibrationPoints()) {
        event->ignore();
        return;
    }
    try {
        controller_.stopForClose();
    } catch (const std::exception& error) {
        setFailureNotice(localize(QString::fromUtf8(error.what())));
    }
    // The stored layout keeps the panels the configuration page borrowed.
    if (sidePanelYield_)
        sidePanelYield_->bringBack();
    QSettings settings;
    settings.setValue(kVersionKey, kLayoutVersion);
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kDockStateKey, saveState(kDockStateVersion));
    settings.setValue(kFullWidthKey, statusPanelFullWidth());
    QMainWindow::closeEvent(event);
}

// On Linux these announcements arrive through logind (attachSystemPower);
// this hook serves the platforms that deliver them as window messages.
bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // Qt would drop it while a dialog is open; taken here, it always comes.
    if (isWindowCloseRequest(eventType, message)) {
        // Queued, so the system's message is answered at once and any dialog the close opens runs
        // from the event loop, not inside this handler.
        QMetaObject::invokeMethod(this, &MainWindow::requestClose, Qt::QueuedConnection);
        *result = 0;
        // True keeps Qt from handling the same message too, which would start a second close.
        return true;
    }
    try {
        // Suspend matters only while a task is active, and resume only if the controller is
        // sleeping, so a resume without a sleep before it does nothing.
        if (const std::optional<PowerBroadcast> broadcast = powerBroadcastOf(eventType, message)) {
            if (*broadcast == PowerBroadcast::suspend && controller_.aggregateTaskStatus().active)
                controller_.handleSystemSleep();
            else if (*broadcast == PowerBroadcast::resume && controller_.sleeping())
                controller_.handleSystemWake();
        }
    } catch (const std::exception& error) {
        // Caught here because an exception must not travel out through Qt's event dispatch. The
        // message still goes on to the base class.
        setFailureNotice(localize(QString::fromUtf8(error.what())));
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

} // namespace mirast::desktop
