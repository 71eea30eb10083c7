/*
 * Checks where the main window puts its docks, which parts of that layout survive in the settings
 * store, and how window rectangles are fitted to screens. The persistence tests share one pattern:
 * change a window, destroy it, build another and look at what came back, with QSettings as the
 * link between the two. Placement and power message rules are checked through tables of inputs
 * passed straight to free functions, without a window. Where a test reads geometry, the window is
 * shown and pending events are handled first, because Qt finishes layout work in the event loop.
 */
#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/power_broadcast.h"
#include "desktop/mainwindow/window_placement.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// Owns the one window a test works on. A test that replaces it resets the pointer first: a plain
// assignment would build the new window while the old one still lives, and both would share the
// same settings store.
class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    // The window goes before the store is cleared, so whatever it writes while being destroyed is
    // wiped too and cannot reach the next test.
    void TearDown() override
    {
        window.reset();
        QSettings().clear();
    }

    // Looks the dock up by object name and gives null when no dock has it. The tests dereference
    // the result directly, so a renamed dock shows up as a crash rather than a failed check.
    QDockWidget* dock(const char* name) const
    {
        return window->findChild<QDockWidget*>(QString::fromLatin1(name));
    }
    // QMainWindow gives each corner to one of the two areas that meet there. When the bottom area
    // holds both lower corners, a dock at the bottom runs across the whole window.
    bool fullWidthCorners() const
    {
        return window->corner(Qt::BottomLeftCorner) == Qt::BottomDockWidgetArea
               && window->corner(Qt::BottomRightCorner) == Qt::BottomDockWidgetArea;
    }
    // Here the side areas hold the lower corners, which confines the bottom docks to the space
    // between them. This is not the exact opposite of fullWidthCorners(): with one corner of each
    // kind both return false.
    bool middleColumnCorners() const
    {
        return window->corner(Qt::BottomLeftCorner) == Qt::LeftDockWidgetArea
               && window->corner(Qt::BottomRightCorner) == Qt::RightDockWidgetArea;
    }
    void reopen()
    {
        window->close();
        window.reset();
        window = testing::makeSimulatorWindow();
    }

    std::unique_ptr<MainWindow> window;
};

// Steps through the layouts in one window, so each has to undo what the one before it left, not
// merely look right in a new window.
TEST_F(WindowLayoutTest, PanelLayoutsArrangeTheDocksAndStartFromTheDefault)
{
    window->show();
    window->applyPanelLayout(0);
    EXPECT_EQ(window->dockWidgetArea(dock("channelStatusDock")), Qt::RightDockWidgetArea);
    EXPECT_TRUE(fullWidthCorners()) << "layout 0 keeps the default corners";

    window->applyPanelLayout(1);
    EXPECT_TRUE(middleColumnCorners()) << "layout 1 always ends in middle-column mode";
    EXPECT_EQ(window->dockWidgetArea(dock("propertiesDock")), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(dock("channelStatusDock")), Qt::BottomDockWidgetArea);

    // Indexes 7 and -1 must give the same arrangement as layout 2: full-width corners and the
    // status dock tabbed with the properties dock on the right. The first round also has to take
    // back the middle-column corners of layout 1.
    for (int index : {2, 7, -1}) {
        window->applyPanelLayout(index);
        EXPECT_TRUE(fullWidthCorners()) << index;
        EXPECT_EQ(window->dockWidgetArea(dock("channelStatusDock")), Qt::RightDockWidgetArea) << index;
        // tabifiedDockWidgets() lists the other docks of the tab group and leaves out the one
        // asked about, so the status dock is looked for in the group of the properties dock.
        EXPECT_TRUE(window->tabifiedDockWidgets(dock("propertiesDock")).contains(dock("channelStatusDock")))
            << index;
        // The visible region is settled only after the pending layout events. It is used because a
        // dock behind another tab can still count as visible, while its visible region is empty.
        testing::drainEvents();
        EXPECT_FALSE(dock("channelStatusDock")->visibleRegion().isEmpty()) << "the status tab is the current one";
    }

    // Restoring has two things to undo here: the floating device dock, and the status dock that
    // the loop left tabbed on the right and that belongs at the bottom.
    dock("devicesDock")->setFloating(true);
    window->findChild<QAction*>(QStringLiteral("restoreDefaultLayout"))->trigger();
    EXPECT_FALSE(dock("devicesDock")->isFloating());
    EXPECT_EQ(window->dockWidgetArea(dock("devicesDock")), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(dock("propertiesDock")), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(dock("channelStatusDock")), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(fullWidthCorners());
}

// The check marks are brought up to date when the menu is about to show. Emitting aboutToShow by
// hand runs that update without opening a popup.
TEST_F(WindowLayoutTest, MenuActionsApplyLayoutsAndCheckThePlacementInUse)
{
    window->show();
    auto* menu = window->findChild<QMenu*>(QStringLiteral("panelLayoutMenu"));
    auto* full = window->findChild<QAction*>(QStringLiteral("statusPanelFullWidth"));
    auto* middle = window->findChild<QAction*>(QStringLiteral("statusPanelMiddleOnly"));
    window->findChild<QAction*>(QStringLiteral("panelLayout_1"))->trigger();
    emit menu->aboutToShow();
    EXPECT_FALSE(full->isChecked());
    EXPECT_TRUE(middle->isChecked());

    // setChecked() does not emit triggered, so this changes the mark and not the placement. After
    // the full-width action has run, the next aboutToShow must derive both marks from where the
    // panel really is.
    middle->setChecked(false);
    full->trigger();
    EXPECT_TRUE(fullWidthCorners());
    emit menu->aboutToShow();
    EXPECT_TRUE(full->isChecked());
    EXPECT_FALSE(middle->isChecked());

    dock("channelStatusDock")->setFloating(true);
    emit menu->aboutToShow();
    EXPECT_FALSE(full->isChecked()) << "a floating status panel has no placement";
    EXPECT_FALSE(middle->isChecked());
}

TEST_F(WindowLayoutTest, ContextMenuAndFocusCoverTheThreeDocks)
{
    // createPopupMenu() hands a new menu to its caller, so the unique_ptr has to delete it.
    std::unique_ptr<QMenu> menu(window->createPopupMenu());
    EXPECT_EQ(menu->objectName(), QStringLiteral("panelsContextMenu"));
    QStringList names;
    // Reduces the menu to names that can be compared in one go, with "|" for a separator. A
    // submenu is named by its QMenu, since the action that opens it has an object name of its own.
    // The comparison covers order as well as content.
    for (QAction* action : menu->actions())
        names << (action->isSeparator() ? QStringLiteral("|")
                  : action->menu()      ? action->menu()->objectName()
                                        : action->objectName());
    EXPECT_EQ(names, (QStringList{"devicesDockToggle", "propertiesDockToggle", "channelStatusDockToggle", "|",
                                  "panelLayoutMenu", "restoreDefaultLayout"}));
    // isHidden() reports whether the dock itself was hidden, whatever the state of its parents, so
    // it tells focus mode apart from a dock that is merely out of sight.
    window->show();
    window->setFocused(true);
    for (const char* name : {"devicesDock", "propertiesDock", "channelStatusDock"})
        EXPECT_TRUE(dock(name)->isHidden()) << name;
    window->setFocused(false);
    for (const char* name : {"devicesDock", "propertiesDock", "channelStatusDock"})
        EXPECT_FALSE(dock(name)->isHidden()) << name;
}

TEST_F(WindowLayoutTest, CloseStopsThePreviewAndStoresTheLayout)
{
    window->show();
    window->applyPanelLayout(1);
    // The preview has to be running before the close; otherwise the check that it is stopped would
    // pass without proving anything.
    ASSERT_TRUE(window->controller().startPreview());
    window->close();
    EXPECT_FALSE(window->controller().snapshot().running);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("precisionLayout/layoutVersion")).toInt(), 1);
    EXPECT_FALSE(settings.value(QStringLiteral("precisionLayout/geometry")).toByteArray().isEmpty());
    EXPECT_FALSE(settings.value(QStringLiteral("precisionLayout/dockState")).toByteArray().isEmpty());
    // Layout 1 ends in middle-column corners, so the full-width flag is stored as false.
    EXPECT_EQ(settings.value(QStringLiteral("precisionLayout/statusPanelFullWidth")).toBool(), false);

    // The second window knows about layout 1 only through the store, which makes the corners and
    // the dock area below evidence of a restore.
    window.reset();
    window = testing::makeSimulatorWindow();
    EXPECT_TRUE(middleColumnCorners()) << "the middle column comes back at the next start";
    EXPECT_EQ(window->dockWidgetArea(dock("propertiesDock")), Qt::BottomDockWidgetArea)
        << "the dock state was restored";
}

TEST_F(WindowLayoutTest, LayoutLockIsStoredOnEveryChangeAndRestored)
{
    auto* lock = window->findChild<QToolButton*>(QStringLiteral("layoutLock"));
    EXPECT_FALSE(lock->isChecked());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("布局已解锁，点击锁定"));
    EXPECT_TRUE(dock("devicesDock")->features().testFlag(QDockWidget::DockWidgetMovable));
    lock->click();
    // Read straight after the click, with the window still open, so the lock has to be written at
    // the moment it changes and not on closing.
    EXPECT_TRUE(QSettings().value(QStringLiteral("measurementLayoutLocked")).toBool());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("布局已锁定，点击解锁"));
    EXPECT_EQ(lock->accessibleName(), lock->toolTip());
    // The features are compared as a whole: a locked dock can be closed but neither moved nor
    // floated.
    for (const char* name : {"devicesDock", "propertiesDock", "channelStatusDock"})
        EXPECT_EQ(dock(name)->features(), QDockWidget::DockWidgetClosable) << name;

    window.reset();
    window = testing::makeSimulatorWindow();
    lock = window->findChild<QToolButton*>(QStringLiteral("layoutLock"));
    EXPECT_TRUE(lock->isChecked());
    EXPECT_EQ(lock->toolTip(), QStringLiteral("布局已锁定，点击解锁"));
    EXPECT_EQ(dock("propertiesDock")->features(), QDockWidget::DockWidgetClosable);
    window->show();
    // Triggering the toggle action of a shown dock hides it, which is the same path as the user's
    // menu entry.
    dock("propertiesDock")->toggleViewAction()->trigger();
    EXPECT_TRUE(dock("propertiesDock")->isHidden()) << "a locked layout still lets the user close a dock";
    lock->click();
    EXPECT_FALSE(QSettings().value(QStringLiteral("measurementLayoutLocked")).toBool());
}

// Whatever the settings store holds, the window starts, its docks sit where
// they can be used and its title bar lies on a screen.
TEST_F(WindowLayoutTest, UntrustedSavedLayoutsStartAUsableWindow)
{
    window->show();
    // Moving the window far off before saving gives geometry bytes that are well formed but
    // describe a place no screen covers. Unlike the garbage cases, they pass any check of the
    // format and must be caught by position.
    window->move(30000, 30000);
    const QByteArray farAway = window->saveGeometry();
    window.reset();
    // One set of stored values and the corners expected from it. An invalid QVariant in geometry,
    // dockState or fullWidth means that key is not written at all.
    struct Case {
        const char* name;
        QVariant version;
        QVariant geometry;
        QVariant dockState;
        QVariant fullWidth;
        bool middleColumn;
    };
    // Without a stored width flag the middle column is expected. The text "maybe" must also end
    // there, although QVariant would turn it into true, as it does with most non-empty texts. The
    // flag still counts beside version 2 and beside a lost screen, where true gives full-width
    // corners.
    const Case cases[] = {
        {"garbage bytes", 1, QByteArray("\x01\x02garbage", 9), QByteArray(300, '\xff'), QVariant(), true},
        {"texts in place of bytes", 1, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("maybe"), true},
        {"a later version", 2, QByteArray("junk"), QByteArray("junk"), true, false},
        {"a version that is not a number", QStringLiteral("one"), QByteArray(), QByteArray(), QVariant(), true},
        {"a screen that is gone", 1, farAway, QVariant(), true, false},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        QSettings settings;
        // Each case starts from an empty store; otherwise a key written by one case would still be
        // there in a later case that leaves it out.
        settings.clear();
        settings.setValue(QStringLiteral("precisionLayout/layoutVersion"), c.version);
        if (c.geometry.isValid())
            settings.setValue(QStringLiteral("precisionLayout/geometry"), c.geometry);
        if (c.dockState.isValid())
            settings.setValue(QStringLiteral("precisionLayout/dockState"), c.dockState);
        if (c.fullWidth.isValid())
            settings.setValue(QStringLiteral("precisionLayout/statusPanelFullWidth"), c.fullWidth);
        settings.sync();
        window = testing::makeSimulatorWindow();
        window->show();
        testing::drainEvents();
        EXPECT_EQ(middleColumnCorners(), c.middleColumn) << c.name;
        EXPECT_EQ(window->dockWidgetArea(dock("devicesDock")), Qt::LeftDockWidgetArea) << c.name;
        EXPECT_EQ(window->dockWidgetArea(dock("channelStatusDock")), Qt::BottomDockWidgetArea) << c.name;
        // The top 40 pixels of the window's content stand for the part one can grab. At least 100
        // pixels of their width and their full height must lie within the screen's available area.
        const QRect title(window->geometry().topLeft(), QSize(window->width(), 40));
        EXPECT_GE(title.intersected(screen).width(), 100) << c.name;
        EXPECT_EQ(title.intersected(screen).height(), 40) << c.name;
        // The window is destroyed before the next round clears the store, so nothing it writes on
        // the way out mixes with the next case's values.
        window.reset();
    }
}

// A frame whose title can still be reached is returned unchanged, even when much of it hangs over
// an edge. Otherwise it is cut to the size of a screen and centred there, and with an empty screen
// list it comes back as it was.
TEST(WindowPlacement, BringsBackOnlyWhatCannotBeGrabbed)
{
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect frame;
        QList<QRect> screens;
        QRect expected;
    };
    // For the lost second screen, an 800 x 600 frame is centred on 1920 x 1080: (1920 - 800) / 2 =
    // 560 and (1080 - 600) / 2 = 240. The frame at x 1900 shares 20 pixels of width with the left
    // screen and 880 with the right, so it is centred on the right one: 1920 + (1280 - 900) / 2 =
    // 2110 and (1024 - 600) / 2 = 212.
    const Case cases[] = {
        {"inside", QRect(100, 100, 800, 600), {left}, QRect(100, 100, 800, 600)},
        {"partly outside but the title is reachable", QRect(1700, 900, 800, 600), {left},
         QRect(1700, 900, 800, 600)},
        {"on the second screen", QRect(2000, 50, 800, 600), {left, right}, QRect(2000, 50, 800, 600)},
        {"the second screen is gone", QRect(2000, 50, 800, 600), {left}, QRect(560, 240, 800, 600)},
        {"title above the screen", QRect(100, -300, 800, 600), {left}, QRect(560, 240, 800, 600)},
        {"larger than the screen", QRect(-5000, -5000, 2500, 1500), {left}, QRect(0, 0, 1920, 1080)},
        {"overlaps the second screen most", QRect(1900, -200, 900, 600), {left, right},
         QRect(2110, 212, 900, 600)},
        {"no screens known", QRect(9000, 9000, 10, 10), {}, QRect(9000, 9000, 10, 10)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepOnScreen(c.frame, c.screens), c.expected) << c.name;
}

// A first start opens at the preferred size where the screen holds it, and
// otherwise at the screen's available area, never below the minimum.
TEST(WindowPlacement, FirstSizeFitsTheScreensAvailableArea)
{
    const QSize preferred(1440, 960);
    const QSize minimum(1000, 650);
    struct Case {
        const char* name;
        QRect available;
        QRect expected;
    };
    // Width and height are limited separately: on 2560 x 900 the width stays 1440, centred at
    // (2560 - 1440) / 2 = 560, while the height drops to 900. On 800 x 600 the minimum wins and
    // the window starts at the area's corner, not at a negative position. An empty rectangle gives
    // the preferred size at 0, 0.
    const Case cases[] = {
        {"a desktop screen", QRect(0, 0, 1920, 1080), QRect(240, 60, 1440, 960)},
        {"a 1280 x 720 laptop", QRect(0, 0, 1280, 720), QRect(0, 0, 1280, 720)},
        {"a 1366 x 768 laptop under a panel", QRect(0, 27, 1366, 741), QRect(0, 27, 1366, 741)},
        {"only wider than the preferred size", QRect(0, 0, 2560, 900), QRect(560, 0, 1440, 900)},
        {"a second screen on the right", QRect(1920, 0, 1280, 1024), QRect(1920, 32, 1280, 960)},
        {"smaller than the minimum", QRect(0, 0, 800, 600), QRect(0, 0, 1000, 650)},
        {"no screen known", QRect(), QRect(0, 0, 1440, 960)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstWindowRect(preferred, minimum, c.available), c.expected) << c.name;
}

// Docks, viewports and buttons have different parents, so their rectangles can be compared only
// after mapping to one coordinate system, here the screen's.
QRect globalRectOf(const QWidget& widget)
{
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

// On a laptop's screen, with the layout a first start gives it: the live page
// holds its cards and its whole plot, time axis included, without scrolling,
// in at least half the screen's height; on the calibration page the save and
// read buttons are at most a short scroll away and no panel lies over them.
TEST(LaptopScreenLayout, ThePlotIsWholeAndTheCalibrationButtonsAreReachable)
{
    for (const char* language : {"zh_CN", "en", "zh_TW"}) {
        for (const QSize screen : {QSize(1280, 720), QSize(1366, 768)}) {
            SCOPED_TRACE(::testing::Message() << language << " " << screen.width() << " x " << screen.height());
            // There is no fixture behind this test, so it empties the store itself before each
            // window and once more at the end. The language is installed before the window is
            // built, so its texts are created in it.
            QSettings().clear();
            installLanguage(*qApp, QString::fromLatin1(language));
            auto window = testing::makeSimulatorWindow();
            window->setGeometry(QRect(QPoint(0, 0), screen));
            window->show();
            testing::drainEvents();
            // The window was built before it had the laptop's size, so the default layout is
            // applied again now that the size is set.
            window->findChild<QAction*>(QStringLiteral("restoreDefaultLayout"))->trigger();
            testing::drainEvents(20);
            // Tells whether a docked panel lies over the rectangle. Floating docks are left out,
            // since they are windows of their own and not part of this layout.
            const auto covered = [&](const QRect& rect) {
                for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
                    if (dock->isVisible() && !dock->isFloating() && globalRectOf(*dock).intersects(rect))
                        return true;
                }
                return false;
            };

            auto* live = window->findChild<QScrollArea*>(QStringLiteral("livePageScrollArea"));
            ASSERT_NE(live, nullptr);
            ASSERT_TRUE(live->isVisible());
            const QRect viewport = globalRectOf(*live->viewport());
            EXPECT_EQ(live->verticalScrollBar()->maximum(), 0) << "the page scrolls";
            EXPECT_GE(viewport.height(), screen.height() / 2);
            EXPECT_FALSE(covered(viewport));
            auto* canvas = live->findChild<QWidget*>(QStringLiteral("plotCanvas"));
            auto* waveform = live->findChild<QWidget*>(QStringLiteral("liveWaveform"));
            ASSERT_TRUE(canvas && waveform);
            EXPECT_TRUE(viewport.contains(globalRectOf(*canvas))) << "canvas " << canvas->height() << " px high";
            // The time axis is drawn along the waveform's bottom.
            EXPECT_TRUE(viewport.contains(globalRectOf(*waveform)));
            EXPECT_GE(waveform->height(), waveform->minimumHeight());

            // The panels sharing the column show their whole titles on their tabs.
            int dockTabs = 0;
            // The tab bars QMainWindow makes for stacked docks are its direct children, so tab
            // bars nested deeper in the window are not counted. Hidden ones are skipped, as the
            // main window may keep a bar it does not use at the moment.
            for (QTabBar* tabs : window->findChildren<QTabBar*>(Qt::FindDirectChildrenOnly)) {
                if (!tabs->isVisible())
                    continue;
                dockTabs += tabs->count();
                EXPECT_LE(tabs->sizeHint().width(), tabs->width()) << "the panels' tabs shorten their titles";
                for (int i = 0; i < tabs->count(); ++i)
                    EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << tabs->tabText(i).toStdString();
            }
            EXPECT_EQ(dockTabs, 2);
            window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"))->setCurrentIndex(2);
            testing::drainEvents(20);
            auto* calibration = window->findChild<QScrollArea*>(QStringLiteral("calibrationScrollArea"));
            ASSERT_TRUE(calibration && calibration->isVisible());
            const QRect page = globalRectOf(*calibration->viewport());
            EXPECT_FALSE(covered(page));
            EXPECT_EQ(calibration->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
            int shown = 0;
            for (const char* name : {"saveNameplateSettings", "readTedsButton"}) {
                auto* button = calibration->findChild<QPushButton*>(QString::fromLatin1(name));
                // isVisibleTo() ignores whether the button is scrolled out of view and asks only
                // if something between it and the scroll area is hidden. Skipped buttons are not
                // counted in shown, and the check after the loop makes sure one was really
                // examined.
                if (!button || !button->isVisibleTo(calibration))
                    continue;
                ++shown;
                const QRect rect = globalRectOf(*button);
                EXPECT_FALSE(covered(rect)) << name;
                // In view, or within half a page's scroll of it.
                EXPECT_LE(rect.bottom() - page.top(), page.height() * 3 / 2) << name;
                // The page rectangle stretched to one and a half times its height: with a 400
                // pixel viewport the button must end within 600 pixels of the page's top, and
                // between its left and right edges.
                EXPECT_TRUE(QRect(page.left(), page.top(), page.width(), page.height() * 3 / 2).contains(rect)) << name;
            }
            EXPECT_GE(shown, 1);
            window.reset();
        }
    }
    QSettings().clear();
}

TEST(PowerBroadcast, ReadsOnlyPowerMessagesOfTheWindowsType)
{
    struct Case {
        const char* type;
        std::uint32_t message;
        std::uintptr_t wParam;
        std::optional<PowerBroadcast> expected;
    };
    // Message 0x218 reads as a suspend with 4 and as a resume with 7 or 18, while 10 yields
    // nothing. The number 4 alone is not enough: under message 0x219, or under another event type,
    // it is ignored.
    const Case cases[] = {
        {"windows_generic_MSG", 0x218, 4, PowerBroadcast::suspend},
        {"windows_generic_MSG", 0x218, 7, PowerBroadcast::resume},
        {"windows_generic_MSG", 0x218, 18, PowerBroadcast::resume},
        {"windows_generic_MSG", 0x218, 10, std::nullopt},
        {"windows_generic_MSG", 0x219, 4, std::nullopt},
        {"xcb_generic_event_t", 0x218, 4, std::nullopt},
        {"windows_dispatcher_MSG", 0x218, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        NativeWindowMessage message{nullptr, c.message, c.wParam, 0};
        EXPECT_EQ(powerBroadcastOf(QByteArray(c.type), &message), c.expected) << c.type << ' ' << c.wParam;
    }
    EXPECT_EQ(powerBroadcastOf("windows_generic_MSG", nullptr), std::nullopt);
}

// Without a running task a suspend is none of the window's business, and a
// resume outside the sleep state changes nothing either.
TEST_F(WindowLayoutTest, PowerBroadcastsOutsideTasksChangeNothing)
{
    // nativeEvent() is protected, so a subclass is needed to hand the window a message built by
    // the test. The value 4 is the suspend and 7 the resume of the table above.
    class Probe : public MainWindow {
    public:
        using MainWindow::MainWindow;
        bool deliver(std::uintptr_t wParam)
        {
            NativeWindowMessage message{nullptr, kPowerBroadcastMessage, wParam, 0};
            qintptr result = 0;
            return nativeEvent("windows_generic_MSG", &message, &result);
        }
    };
    // The endpoint list is empty and the transport factory returns null, so no device can take
    // part; the preview has to start without one.
    Probe probe(
        nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
    ASSERT_TRUE(probe.controller().startPreview());
    EXPECT_FALSE(probe.deliver(4)) << "the window never consumes a native event";
    EXPECT_FALSE(probe.controller().sleeping());
    EXPECT_TRUE(probe.controller().snapshot().running);
    EXPECT_FALSE(probe.deliver(7));
    EXPECT_FALSE(probe.controller().sleeping());
    EXPECT_TRUE(probe.controller().snapshot().running);
    probe.controller().stopPreview();
}

// Under the central widget only, the status table lines up with the plots
// of the live page; across the whole width it keeps its plain margins.
TEST_F(WindowLayoutTest, StatusTableLinesUpWithThePageInTheMiddleColumn)
{
    window->show();
    // False puts the panel between the side docks, true across the whole width. Positions are read
    // after two rounds of events, since handling the first can post further layout work.
    window->placeStatusPanel(false);
    testing::drainEvents();
    testing::drainEvents();
    // The search starts inside plotDeck, so a scroll area with the same name elsewhere in the
    // window cannot be picked up.
    auto* plots = window->findChild<QWidget*>(QStringLiteral("plotDeck"))->findChild<QScrollArea*>(
        QStringLiteral("plotScrollArea"));
    auto* table = window->findChild<QTableView*>(QStringLiteral("valuesTable"));
    ASSERT_NE(plots, nullptr);
    const int plotsLeft = plots->viewport()->mapToGlobal(QPoint(0, 0)).x();
    const int tableLeft = table->viewport()->mapToGlobal(QPoint(0, 0)).x();
    EXPECT_NEAR(tableLeft, plotsLeft, 2);
    // The dock publishes the inset it worked out as a dynamic property, which is invalid until it
    // has been set. The layout's left margin has to be that same number.
    const QVariant inset = dock("channelStatusDock")->property("contentLeftInset");
    ASSERT_TRUE(inset.isValid());
    EXPECT_EQ(dock("channelStatusDock")->widget()->layout()->contentsMargins().left(), inset.toInt());

    window->placeStatusPanel(true);
    testing::drainEvents();
    testing::drainEvents();
    const QMargins margins = dock("channelStatusDock")->widget()->layout()->contentsMargins();
    EXPECT_EQ(margins.left(), 16);
    const QWidget* content = dock("channelStatusDock")->widget();
    // Mapping x = width gives the position just past the last pixel, so subtracting it from the
    // content's width yields the gap itself, without being one pixel off.
    const int tableRight = table->viewport()->mapTo(content, QPoint(table->viewport()->width(), 0)).x();
    EXPECT_EQ(content->width() - tableRight, 16) << "the rows end 16 pixels before the panel's edge";
}

TEST_F(WindowLayoutTest, SideHandlesResizeTheirDockAndHideWithIt)
{
    window->show();
    testing::drainEvents();
    auto* handle = window->findChild<QWidget*>(QStringLiteral("propertiesDockResizeHandle"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->toolTip(), QStringLiteral("拖动调整通道属性的宽度"));
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("deviceDockResizeHandle")), nullptr);
    EXPECT_NE(window->findChild<QWidget*>(QStringLiteral("liveStatusResizeHandle")), nullptr);
    ASSERT_FALSE(handle->isHidden()) << "the seam between dock and centre is a few pixels wide";
    EXPECT_LE(handle->width(), 16);
    QDockWidget* properties = dock("propertiesDock");
    const int before = properties->width();
    const QPoint centre = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, centre);
    // A move event names no button as its cause but reports the ones held down, hence NoButton
    // followed by LeftButton. A handler that looks at buttons() therefore sees a drag that
    // continues the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(centre - QPoint(60, 0)), handle->mapToGlobal(QPointF(centre - QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, centre - QPoint(60, 0));
    testing::drainEvents();
    EXPECT_EQ(properties->width(), before + 60) << "dragging left widens a right dock";

    properties->setFloating(true);
    testing::drainEvents();
    EXPECT_TRUE(handle->isHidden());
    // The dock is put back before it is hidden, so the second check shows that hiding alone takes
    // the handle away.
    properties->setFloating(false);
    properties->hide();
    testing::drainEvents();
    EXPECT_TRUE(handle->isHidden());
}

} // namespace
} // namespace mirast::desktop

