/*
 * Exercises the docking of the channel status panel in a real main window, driven by synthetic
 * mouse events. A drag on the status title is turned into a target by the pointer's distance from
 * the status bar, the target into a planned rectangle, and that into a preview; the release queues
 * a placement, which reaches the callback once events run. Planning works on panel bounds captured
 * beforehand, so tests that call plan() or targetAt() directly call capturePanelBounds() first.
 * The remaining tests cover the title bars, the layout lock, and the preview that stands in for
 * Qt's drop indicator.
 */
#include "desktop/foundation/status_docking.h"

#include <QApplication>
#include <QDockWidget>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QRubberBand>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace mirast::desktop {
namespace {

// Handling one event can post further ones, such as a new layout or a queued call. Three rounds
// let those follow-ups run too, where a single pass might return too early.
void drainEvents()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A window like the main one: devices on the left, properties on the right,
// the channel status panel at the bottom and a status bar.
struct DockedWindow {
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QDockWidget* devices = nullptr;
    QDockWidget* properties = nullptr;
    QDockWidget* status = nullptr;
    StatusDocking* docking = nullptr;
    // Filled by the callback, one entry per placement. The fixture only records and never moves
    // the panel, so the layout stays the same from one drag to the next.
    std::vector<StatusDockPlacement> placed;

    explicit DockedWindow(QSize size = {1200, 800})
    {
        window->setCentralWidget(new QLabel(QStringLiteral("中心")));
        // The width becomes a minimum width of the dock's content, so both side docks keep a real
        // extent for the plan to work around. The status dock passes 0 and sets none.
        devices = addDock("devicesDock", "设备", Qt::LeftDockWidgetArea, 260);
        properties = addDock("propertiesDock", "属性", Qt::RightDockWidgetArea, 300);
        status = addDock("channelStatusDock", "通道状态", Qt::BottomDockWidgetArea, 0);
        // Qt's own dock dragging would float the panel under the synthetic drag.
        status->setFeatures(QDockWidget::DockWidgetClosable);
        window->statusBar()->showMessage(QStringLiteral("就绪"));
        // The callback captures this, so a DockedWindow has to stay at its address while events
        // can still arrive. The order of the side docks here is the order in which plan() lists
        // them in dockAreas.
        docking = new StatusDocking(window.get(), status, [this](StatusDockPlacement p) { placed.push_back(p); },
                                    {devices, properties});
        window->resize(size);
        window->show();
        // Dock and status bar positions can be relied on only after the window is shown and its
        // layout has run, and the tests read them right after construction.
        drainEvents();
    }

    QDockWidget* addDock(const char* name, const char* title, Qt::DockWidgetArea area, int width)
    {
        auto* dock = new QDockWidget(QString::fromUtf8(title), window.get());
        dock->setObjectName(QString::fromLatin1(name));
        auto* content = new QLabel(QString::fromUtf8(title));
        if (width > 0) content->setMinimumWidth(width);
        dock->setWidget(content);
        window->addDockWidget(area, dock);
        return dock;
    }

    // Last pixel row above the status bar, in window coordinates. It belongs to the band, so a
    // band ending there touches the status bar without covering it.
    int bottomLine() const { return window->statusBar()->geometry().top() - 1; }
    QPoint global(int x, int y) const { return window->mapToGlobal(QPoint(x, y)); }
    QWidget* statusTitle() const { return status->titleBarWidget(); }

    // Derives the local position from the global one, so the two always agree for the target
    // widget. The event is delivered synchronously, and the result tells whether it was handled.
    // For a move, the held button belongs in buttons and button is NoButton; for a release it is
    // the other way round.
    bool send(QWidget* target, QEvent::Type type, const QPoint& globalPos, Qt::MouseButtons buttons,
              Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(type, target->mapFromGlobal(globalPos), globalPos, button, buttons, Qt::NoModifier);
        return QApplication::sendEvent(target, &event);
    }

    // Press on the status title, move to a window point, release there.
    void drag(QPoint to)
    {
        QWidget* title = statusTitle();
        const QPoint start = title->mapToGlobal(title->rect().center());
        send(title, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // One move jumps straight to the goal, which is far enough to count as a drag in a single
        // step.
        send(title, QEvent::MouseMove, global(to.x(), to.y()), Qt::LeftButton, Qt::NoButton);
        drainEvents();
        send(title, QEvent::MouseButtonRelease, global(to.x(), to.y()), Qt::NoButton);
        // The placement is queued on release, not made inside it. Without this, the callback would
        // not have run when the test looks at placed.
        drainEvents();
    }
};

TEST(StatusDocking, TitleBarsCarryTheirNamesSizesAndButtons)
{
    DockedWindow w;
    struct Case {
        QDockWidget* dock;
        const char* floatName;
        const char* closeName;
        int height;
        bool captionShown;
    };
    // The devices title differs from the other two: it is 30 px high instead of 40 and keeps its
    // caption hidden.
    const Case cases[] = {{w.status, "statusDockFloat", "statusDockClose", 40, true},
                          {w.devices, "devicesDockFloat", "devicesDockClose", 30, false},
                          {w.properties, "propertiesDockFloat", "propertiesDockClose", 40, true}};
    for (const Case& c : cases) {
        QWidget* title = c.dock->titleBarWidget();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->objectName(), QStringLiteral("panelTitleBar"));
        EXPECT_EQ(title->height(), c.height);
        auto* floatButton = title->findChild<QToolButton*>(QString::fromLatin1(c.floatName));
        auto* closeButton = title->findChild<QToolButton*>(QString::fromLatin1(c.closeName));
        ASSERT_TRUE(floatButton && closeButton) << c.floatName;
        EXPECT_EQ(floatButton->size(), QSize(24, 24));
        EXPECT_EQ(closeButton->iconSize(), QSize(14, 14));
        EXPECT_EQ(floatButton->accessibleName(), QStringLiteral("浮动 / 停靠"));
        EXPECT_EQ(closeButton->toolTip(), QStringLiteral("关闭面板"));
        EXPECT_TRUE(closeButton->property("dockClose").toBool());
        EXPECT_EQ(title->findChild<QLabel*>()->isVisible(), c.captionShown);
    }
    const QMargins margins = w.statusTitle()->layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(32, 0, 24, 0));
    EXPECT_EQ(w.devices->titleBarWidget()->layout()->contentsMargins(), QMargins(16, 6, 10, 0));
    EXPECT_EQ(w.properties->titleBarWidget()->layout()->contentsMargins(), QMargins(16, 0, 12, 0));
    EXPECT_EQ(w.docking->preview()->objectName(), QStringLiteral("statusDockPreview"));
    // The preview exists from the start but stays hidden until a drag has a target.
    EXPECT_FALSE(w.docking->preview()->isVisible());
}

TEST(StatusDocking, PlansTheFullBandAndTheBandBetweenTheSideDocks)
{
    DockedWindow w;
    // Takes the snapshot of the dock geometry that plan() works from; a drag is not involved here,
    // so the test has to ask for it.
    w.docking->capturePanelBounds();
    const int bottom = w.bottomLine();
    const int width = w.window->width();

    const StatusDockPlacement full = w.docking->plan(StatusDocking::FullWidthBand);
    EXPECT_TRUE(full.bottom);
    // The band is 200 rows high with both ends included: for a bottom line of 779 it covers rows
    // 580 to 779.
    EXPECT_EQ(full.preview, QRect(QPoint(0, bottom - 200 + 1), QPoint(width - 1, bottom)));

    const StatusDockPlacement middle = w.docking->plan(StatusDocking::BandBetweenDocks);
    const int separator = w.window->style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, w.window.get());
    // Goes through global coordinates to express the dock's rectangle in those of the window, the
    // system used by the plan.
    const QRect devices(w.window->mapFromGlobal(w.devices->mapToGlobal(QPoint())), w.devices->size());
    const QRect properties(w.window->mapFromGlobal(w.properties->mapToGlobal(QPoint())), w.properties->size());
    EXPECT_FALSE(middle.bottom);
    // QRect::right() is the last column inside the rectangle. A dock with left 0 and width 260 has
    // right 259, so the extent is 259 + 1 = 260.
    EXPECT_EQ(middle.leftExtent, devices.right() + 1);
    EXPECT_EQ(middle.rightExtent, width - properties.left());
    // The band also leaves room for the separator Qt draws beside a dock, on both sides. Its width
    // comes from the style and is therefore asked for and not written as a number.
    EXPECT_EQ(middle.preview.left(), separator + middle.leftExtent);
    EXPECT_EQ(middle.preview.right(), width - 1 - separator - middle.rightExtent);
    ASSERT_EQ(middle.dockAreas.size(), 2u);
    EXPECT_EQ(middle.dockAreas[0], std::make_pair(w.devices, Qt::LeftDockWidgetArea));
    EXPECT_EQ(middle.dockAreas[1], std::make_pair(w.properties, Qt::RightDockWidgetArea));
}

// In a window this low, 200 rows would take up too much, so half the height above the status bar
// is the limit.
TEST(StatusDocking, BandIsAtMostHalfTheHeightAboveTheStatusBar)
{
    DockedWindow w(QSize(900, 300));
    w.docking->capturePanelBounds();
    const int bottom = w.bottomLine();
    const QRect band = w.docking->plan(StatusDocking::FullWidthBand).preview;
    // There are bottom + 1 rows above the status bar, and half of them is rounded up. For a bottom
    // line of 276 that is 277 rows, and (276 + 2) / 2 = 139.
    EXPECT_EQ(band.height(), (bottom + 2) / 2);
    EXPECT_EQ(band.bottom(), bottom);
}

TEST(StatusDocking, BottomSideDocksAreMovedToTheSides)
{
    DockedWindow w;
    // Down here the two docks take no space at the sides, so there is no side extent to measure.
    w.window->addDockWidget(Qt::BottomDockWidgetArea, w.devices);
    w.window->addDockWidget(Qt::BottomDockWidgetArea, w.properties);
    drainEvents();
    w.docking->capturePanelBounds();
    const StatusDockPlacement middle = w.docking->plan(StatusDocking::BandBetweenDocks);
    // The plan falls back to minimum extents for docks that will be moved to the sides, and it
    // names the side each belongs on. With an extent of 0 the band would cover the place where
    // they are about to go.
    EXPECT_GE(middle.leftExtent, 236);
    EXPECT_GE(middle.rightExtent, 250);
    ASSERT_EQ(middle.dockAreas.size(), 2u);
    EXPECT_EQ(middle.dockAreas[0].second, Qt::LeftDockWidgetArea);
    EXPECT_EQ(middle.dockAreas[1].second, Qt::RightDockWidgetArea);
}

// A hidden dock and a floating one take no room in the window, so neither is listed nor given an
// extent.
TEST(StatusDocking, HiddenAndFloatingDocksKeepNoExtent)
{
    DockedWindow w;
    w.properties->hide();
    w.devices->setFloating(true);
    drainEvents();
    w.docking->capturePanelBounds();
    const StatusDockPlacement middle = w.docking->plan(StatusDocking::BandBetweenDocks);
    EXPECT_EQ(middle.leftExtent, 0);
    EXPECT_EQ(middle.rightExtent, 0);
    EXPECT_TRUE(middle.dockAreas.empty());
    // No separator is added next to a side without a dock; the band starts at 0, not at the
    // separator's width.
    EXPECT_EQ(middle.preview.left(), 0);
}

TEST(StatusDocking, TargetDependsOnTheDistanceFromTheStatusBar)
{
    DockedWindow w;
    w.docking->capturePanelBounds();
    const int bottom = w.bottomLine();
    const int centre = w.window->width() / 2;
    struct Case {
        QPoint point;
        StatusDocking::Target expected;
    };
    // Distances are counted up from the bottom line. The full band wins near it, even above the
    // devices dock (40 px at x = 5). The middle band reaches up to 120 px inclusive, but not over
    // a side dock. Sideways, the pointer may leave the window by 10 px but not by 30.
    const Case cases[] = {
        {{centre, bottom - 10}, StatusDocking::FullWidthBand},
        {{5, bottom - 40}, StatusDocking::FullWidthBand},
        {{centre, bottom - 80}, StatusDocking::BandBetweenDocks},
        {{centre, bottom - 120}, StatusDocking::BandBetweenDocks},
        {{centre, bottom - 121}, StatusDocking::NoTarget},
        {{5, bottom - 80}, StatusDocking::NoTarget}, // over the devices dock
        {{centre, 40}, StatusDocking::NoTarget},
        {{-30, bottom - 10}, StatusDocking::NoTarget},
        {{-10, bottom - 10}, StatusDocking::FullWidthBand},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.docking->targetAt(w.global(c.point.x(), c.point.y())), c.expected)
            << c.point.x() << "," << c.point.y();
}

TEST(StatusDocking, DraggingTheStatusTitlePlacesThePanel)
{
    DockedWindow w;
    const int bottom = w.bottomLine();
    w.drag({w.window->width() / 2, bottom - 20});
    ASSERT_EQ(w.placed.size(), 1u);
    EXPECT_TRUE(w.placed[0].bottom);
    EXPECT_EQ(w.placed[0].preview.left(), 0);

    // The recorder left the panel where it was, so the same title can be dragged again. At 80 px
    // the release now picks the band between the docks, whose left edge lies beyond the devices
    // dock.
    w.drag({w.window->width() / 2, bottom - 80});
    ASSERT_EQ(w.placed.size(), 2u);
    EXPECT_FALSE(w.placed[1].bottom);
    EXPECT_GT(w.placed[1].preview.left(), 0);
    EXPECT_FALSE(w.docking->preview()->isVisible());
}

TEST(StatusDocking, ShortOrFarDragsPlaceNothing)
{
    DockedWindow w;
    QWidget* title = w.statusTitle();
    const QPoint start = title->mapToGlobal(title->rect().center());
    // Releasing near the bottom without having left the start-drag distance.
    w.send(title, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // A move by one pixel in each direction stays below Qt's start-drag distance, 10 px by
    // default, so it is still a click.
    w.send(title, QEvent::MouseMove, start + QPoint(1, 1), Qt::LeftButton, Qt::NoButton);
    w.send(title, QEvent::MouseButtonRelease, start + QPoint(1, 1), Qt::NoButton);
    drainEvents();
    // This one is long enough to be a drag but ends at y = 30, far above the bands, so there is no
    // target to place the panel on.
    w.drag({w.window->width() / 2, 30});
    EXPECT_TRUE(w.placed.empty());
}

TEST(StatusDocking, DragShowsThePreviewOverTheTarget)
{
    DockedWindow w;
    QWidget* title = w.statusTitle();
    w.send(title, QEvent::MouseButtonPress, title->mapToGlobal(title->rect().center()), Qt::LeftButton);
    w.send(title, QEvent::MouseMove, w.global(w.window->width() / 2, w.bottomLine() - 10), Qt::LeftButton,
           Qt::NoButton);
    drainEvents();
    StatusDockPreview* preview = w.docking->preview();
    ASSERT_TRUE(preview->isVisible());
    auto* animation = preview->findChild<QPropertyAnimation*>();
    // The animation may belong to the preview or to the docking object, so both are searched.
    if (!animation) animation = w.docking->findChild<QPropertyAnimation*>();
    ASSERT_NE(animation, nullptr);
    // The preview is drawn 4 px inside the planned band on all sides, and its geometry is in
    // screen coordinates while the plan is in window coordinates. Moving the top left corner
    // converts the position and keeps the size.
    QRect expected = w.docking->plan(StatusDocking::FullWidthBand).preview.adjusted(4, 4, -4, -4);
    expected.moveTopLeft(w.window->mapToGlobal(expected.topLeft()));
    EXPECT_EQ(animation->endValue().toRect(), expected);
    // The preview slides up into place: it starts 16 px lower than it ends.
    EXPECT_EQ(animation->startValue().toRect().top(), expected.top() + 16);

    // Escape cancels the whole drag, not just the preview. The button is still down at this point,
    // so the release that follows has to be ignored.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(title, &escape);
    EXPECT_FALSE(preview->isVisible());
    w.send(title, QEvent::MouseButtonRelease, w.global(w.window->width() / 2, w.bottomLine() - 10), Qt::NoButton);
    drainEvents();
    EXPECT_TRUE(w.placed.empty());
}

TEST(StatusDocking, LockSwallowsTitlePressesHidesButtonsAndDropsQueuedPlacements)
{
    DockedWindow w;
    QWidget* title = w.statusTitle();
    const QPoint target = w.global(w.window->width() / 2, w.bottomLine() - 20);
    w.send(title, QEvent::MouseButtonPress, title->mapToGlobal(title->rect().center()), Qt::LeftButton);
    w.send(title, QEvent::MouseMove, target, Qt::LeftButton, Qt::NoButton);
    w.send(title, QEvent::MouseButtonRelease, target, Qt::NoButton);
    // The release has queued a placement that has not been delivered yet. Locking in between must
    // cancel it, or the layout would change after it was locked.
    w.docking->setLocked(true); // before the queued placement runs
    drainEvents();
    EXPECT_TRUE(w.placed.empty());

    for (QDockWidget* dock : {w.status, w.devices, w.properties}) {
        for (QToolButton* button : dock->titleBarWidget()->findChildren<QToolButton*>()) EXPECT_TRUE(button->isHidden());
        EXPECT_EQ(dock->titleBarWidget()->cursor().shape(), Qt::ArrowCursor);
    }
    auto* floatButton = w.statusTitle()->findChild<QToolButton*>(QStringLiteral("statusDockFloat"));
    EXPECT_FALSE(floatButton->isEnabled());
    EXPECT_EQ(floatButton->toolTip(), QStringLiteral("布局已锁定，请先解锁"));

    QWidget* devicesTitle = w.devices->titleBarWidget();
    // A true result shows that the press was consumed. If it went on to the dock widget, Qt could
    // start its own drag of the devices panel in spite of the lock.
    EXPECT_TRUE(w.send(devicesTitle, QEvent::MouseButtonPress, devicesTitle->mapToGlobal(QPoint(40, 10)), Qt::LeftButton));
    w.drag({w.window->width() / 2, w.bottomLine() - 20});
    EXPECT_TRUE(w.placed.empty());

    w.docking->setLocked(false);
    EXPECT_TRUE(floatButton->isEnabled());
    EXPECT_FALSE(floatButton->isHidden());
    EXPECT_EQ(floatButton->toolTip(), QStringLiteral("浮动 / 停靠"));
    EXPECT_EQ(w.statusTitle()->cursor().shape(), Qt::SizeAllCursor);
    // Unlocking makes dragging work again. The count of exactly one also shows that the placements
    // dropped under the lock do not turn up later.
    w.drag({w.window->width() / 2, w.bottomLine() - 20});
    EXPECT_EQ(w.placed.size(), 1u);
}

TEST(StatusDocking, FloatButtonTogglesFloatingUnlessLocked)
{
    DockedWindow w;
    auto* floatButton = w.properties->titleBarWidget()->findChild<QToolButton*>(QStringLiteral("propertiesDockFloat"));
    // click() runs the connected code before it returns, so the floating state can be checked
    // without processing events.
    floatButton->click();
    EXPECT_TRUE(w.properties->isFloating());
    floatButton->click();
    EXPECT_FALSE(w.properties->isFloating());
    w.properties->titleBarWidget()->findChild<QToolButton*>(QStringLiteral("propertiesDockClose"))->click();
    // Qt keeps the dock's toggle action in step with the dock, so an unchecked action means that
    // the close button really closed the panel and a menu built on it shows so.
    EXPECT_FALSE(w.properties->toggleViewAction()->isChecked());
}

TEST(StatusDocking, TitleButtonIconsFollowThemeAndDock)
{
    struct Case {
        bool close;
        bool devices;
        UiTheme theme;
        const char* colour;
    };
    const Case cases[] = {{true, false, UiTheme::Dark, "#a1a9b8"},
                          {false, true, UiTheme::Light, "#c8d9f0"},
                          {true, false, UiTheme::Light, "#52627b"}};
    for (const Case& c : cases) {
        // A 14 x 14 icon at a ratio of 2.0 gives 28 x 28 device pixels. The sample positions below
        // are in those, which puts the centre at (14, 14).
        const QImage image = dockTitleButtonIcon(c.close, c.devices, c.theme).pixmap(QSize(14, 14), 2.0).toImage();
        ASSERT_EQ(image.size(), QSize(28, 28));
        // The close cross passes through the centre; its pen colour shows there fully opaque.
        const QColor centre = image.pixelColor(c.close ? 14 : 5, c.close ? 14 : 19);
        if (c.close) {
            EXPECT_EQ(centre.alpha(), 255);
            EXPECT_EQ(centre.rgb(), QColor(c.colour).rgb());
        }
        EXPECT_EQ(image.pixelColor(0, 27).alpha(), 0);
    }
}


// While Qt drags one of the other docks, its drop indicator stays invisible and
// the preview follows it as long as the pointer is near.
TEST(StatusDocking, QtDropIndicatorIsReplacedByThePreview)
{
    DockedWindow w;
    auto* band = new QRubberBand(QRubberBand::Rectangle, w.window.get());
    // This is the object name QMainWindow gives its own drop indicator, and it is how the docking
    // code recognises it. A rubber band with that name lets the test do without a real Qt dock
    // drag.
    band->setObjectName(QStringLiteral("qt_rubberband"));
    band->setGeometry(100, 100, 300, 200);
    band->show();
    w.send(w.window.get(), QEvent::MouseMove, w.global(150, 150), Qt::LeftButton, Qt::NoButton);
    drainEvents();
    StatusDockPreview* preview = w.docking->preview();
    EXPECT_TRUE(preview->isVisible());
    // The indicator is made transparent instead of being hidden, because its own show and hide are
    // the signs that tell when Qt has a drop place.
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(band->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(opacity->opacity(), 0.0);
    auto* animation = w.docking->findChild<QPropertyAnimation*>();
    // The indicator's rectangle gets the same 4 px inset as a planned band: (100, 100) with 300 x
    // 200 becomes (104, 104) with 292 x 192.
    QRect expected = QRect(100, 100, 300, 200).adjusted(4, 4, -4, -4);
    expected.moveTopLeft(w.window->mapToGlobal(expected.topLeft()));
    EXPECT_EQ(animation->endValue().toRect(), expected);

    // The indicator covers x 100 to 399 and y 100 to 299, so (800, 600) is well away from it,
    // while x = 80 further down is only 20 px to its left.
    w.send(w.window.get(), QEvent::MouseMove, w.global(800, 600), Qt::LeftButton, Qt::NoButton);
    drainEvents();
    EXPECT_FALSE(preview->isVisible()) << "pointer far from the indicator";
    w.send(w.window.get(), QEvent::MouseMove, w.global(100 - 20, 150), Qt::LeftButton, Qt::NoButton);
    drainEvents();
    EXPECT_TRUE(preview->isVisible()) << "pointer within 24 px of the indicator";
    band->hide();
    drainEvents();
    EXPECT_FALSE(preview->isVisible());

    // No move is sent before this check. The last pointer position, x = 80, is still close enough,
    // so showing the indicator again is all it takes to bring the preview back.
    band->show();
    drainEvents();
    ASSERT_TRUE(preview->isVisible());
    QEvent deactivate(QEvent::ApplicationDeactivate);
    // When the application loses the focus, the preview has to vanish at once, without waiting for
    // further events, or it would stay on top of other programs' windows.
    QApplication::sendEvent(qApp, &deactivate);
    EXPECT_FALSE(preview->isVisible());
}

} // namespace
} // namespace mirast::desktop
