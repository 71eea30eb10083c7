/*
 * Opens the main window on the simulator and checks that a theme switch reaches the pixels, the
 * icons, the style sheet and the saved setting. Colours are judged on an image grabbed from the
 * window, so a widget that keeps its old look is caught even when the theme value itself has
 * changed. The current theme and QSettings outlive a window, so the fixture puts both back after
 * each test.
 */
#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// Share of the rectangle's pixels that are bright, as a light page is and a
// dark page is not.
double brightShare(const QImage& image, const QRect& rect)
{
    // Only every third pixel in each direction is read, about one in nine, which is enough for a
    // share. An empty rectangle gives 0 and would therefore pass as dark.
    int bright = 0;
    int total = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 3) {
        for (int x = rect.left(); x <= rect.right(); x += 3) {
            ++total;
            if (image.pixelColor(x, y).lightness() > 160)
                ++bright;
        }
    }
    return total ? double(bright) / total : 0;
}

class WindowThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
        window->resize(1440, 960);
        window->show();
        testing::drainEvents();
    }
    void TearDown() override
    {
        // The window goes first, so putting the light theme back does not have to restyle it.
        // Clearing the settings drops the theme that a test saved, which the next window could
        // otherwise pick up.
        window.reset();
        setCurrentTheme(UiTheme::Light, false);
        QSettings().clear();
    }

    QRect pageRect() const
    {
        auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("workspaces"));
        // The result is in window coordinates. They match the pixels of the grabbed image as long
        // as the device pixel ratio is 1.
        return QRect(pages->mapTo(window.get(), QPoint(0, 0)), pages->size());
    }

    std::unique_ptr<MainWindow> window;
};

// Every page is painted in the new theme: the page background next to the
// stack and the bulk of each page follow the switch, back and forth.
TEST_F(WindowThemeTest, SwitchRepaintsEveryPage)
{
    struct Case {
        UiTheme theme;
        QColor page;
        bool bright;
    };
    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("workspaceTabs"));
    // Dark, light, dark covers a switch in each direction, and the last round finds colours left
    // over from the light one.
    for (const Case& c : {Case{UiTheme::Dark, QColor("#111317"), false}, Case{UiTheme::Light, QColor("#f2f5fa"), true},
                          Case{UiTheme::Dark, QColor("#111317"), false}}) {
        window->applyTheme(c.theme, false);
        for (int tab = 0; tab < 4; ++tab) {
            // A stacked widget shows one page at a time, so each page is brought up and its events
            // handled before the grab.
            tabs->setCurrentIndex(tab);
            testing::drainEvents();
            const QImage image = window->grab().toImage();
            const QRect page = pageRect();
            // Six pixels left of the stack at half height lies outside the pages, on the
            // background around them, which must match the theme colour exactly.
            const QPoint margin(page.left() - 6, page.center().y());
            EXPECT_EQ(image.pixelColor(margin).rgb(), c.page.rgb()) << "tab " << tab;
            const double share = brightShare(image, page);
            if (c.bright)
                EXPECT_GT(share, 0.5) << "tab " << tab;
            else
                EXPECT_LT(share, 0.5) << "tab " << tab;
        }
    }
}

TEST_F(WindowThemeTest, SwitchRestylesLockIconAndKeepsTheFrozenLook)
{
    auto* lock = window->findChild<QToolButton*>(QStringLiteral("layoutLock"));
    // The icon is kept as an image because the test compares the drawn pixels before and after the
    // switch.
    const QImage lightLock = lock->icon().pixmap(18, 18).toImage();
    window->findChild<QPushButton*>(QStringLiteral("primaryAction"))->click();
    auto* freeze = window->findChild<QPushButton*>(QStringLiteral("freezeDisplay"));
    freeze->click();
    ASSERT_TRUE(freeze->isChecked());
    window->findChild<QAction*>(QStringLiteral("themeActionDark"))->trigger();
    EXPECT_NE(lock->icon().pixmap(18, 18).toImage(), lightLock) << "the padlock takes the dark colours";
    EXPECT_TRUE(freeze->isChecked()) << "a frozen display stays frozen";
    EXPECT_EQ(QSettings().value(QStringLiteral("ui/theme")).toString(), QStringLiteral("dark"));

    // The theme that is already current runs every step again.
    window->setStyleSheet(QString());
    // With the style sheet emptied first, an action that returned early for an unchanged theme
    // would leave it empty and fail the comparison.
    window->findChild<QAction*>(QStringLiteral("themeActionDark"))->trigger();
    EXPECT_EQ(window->styleSheet(), mainWindowStyleSheet(UiTheme::Dark));
    window->controller().stopPreview();
}

} // namespace
} // namespace mirast::desktop
