// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/acquisition_task_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyleHints>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

const QString kWaitTip = QStringLiteral("正在连接设备，请等待连接完成或取消连接。");
const QString kCancelled = QStringLiteral("已取消连接设备。");

// A window on a device whose opening is held: a click on 连接 starts a wait
// that lasts until the test lets the opening go.
class ConnectionWaitWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
        device = bench.plug("TQX500-SN_2DA-", "SN-A");
        bench.holdOpenings(device.port);
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->resize(1440, 960);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        bench.releaseOpenings();
        window.reset();
    }

    template <typename T = QWidget>
    T* find(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* connectButton() const { return find<QPushButton>("connectTqx500"); }
    bool waiting() const { return window->controller().connectionWaiting(); }
    QString notice() const { return window->statusBar()->currentMessage(); }

    static int doubleClickTime() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }
    // A moment no press before it can pair with.
    static int freshMoment()
    {
        QTest::lastMouseTimestamp += 10 * doubleClickTime();
        return QTest::lastMouseTimestamp;
    }
    // A press and release at `point` of `target`, `time` ms into the window
    // system's clock, which pairs presses into double clicks by the system's
    // double-click time.
    void clickAt(QWidget* target, int time, QPoint point = {})
    {
        if (point.isNull())
            point = target->rect().center();
        QWindow* handle = window->windowHandle();
        const QPointF global = target->mapToGlobal(QPointF(point));
        const QPointF local = handle->mapFromGlobal(global);
        qt_handleMouseEvent(handle, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, time);
        qt_handleMouseEvent(handle, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, time);
        QCoreApplication::processEvents();
        QTest::lastMouseTimestamp = std::max(QTest::lastMouseTimestamp, time);
    }
    void secondClickCancels(bool clickElsewhere, int after);
    void letTheDeviceAnswer()
    {
        bench.releaseOpenings();
        ASSERT_TRUE(testing::eventually([&] { return !waiting(); }));
        QCoreApplication::processEvents();
    }

    testing::DeviceBench bench;
    tqx500::SerialEndpoint device;
    std::unique_ptr<MainWindow> window;
};

// The second click of a double click belongs to the first: the connection it
// started goes on and the device joins once.
TEST_F(ConnectionWaitWindow, ADoubleClickOnConnectConnectsOnce)
{
    const int start = freshMoment();
    clickAt(connectButton(), start);
    ASSERT_TRUE(waiting());
    clickAt(connectButton(), start + doubleClickTime() / 2);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(connectButton()->text(), QStringLiteral("连接中…"));
    EXPECT_NE(notice(), kCancelled);

    letTheDeviceAnswer();
    EXPECT_TRUE(window->controller().hardwareMode());
    EXPECT_EQ(window->controller().connectedTqx500Devices().size(), 1U);
}

// Only a double click is one click: a second click later than the system's
// double-click time, or one after a click on another control, cancels; the
// click on the other control is carried out.
void ConnectionWaitWindow::secondClickCancels(bool clickElsewhere, int after)
{
    auto* tabs = find<QTabBar>("workspaceTabs");
    const int otherTab = tabs->currentIndex() == 0 ? 1 : 0;
    const int start = freshMoment();
    clickAt(connectButton(), start);
    ASSERT_TRUE(waiting());
    if (clickElsewhere) {
        clickAt(tabs, start + after / 2, tabs->tabRect(otherTab).center());
        EXPECT_EQ(tabs->currentIndex(), otherTab);
        EXPECT_TRUE(waiting());
    }
    clickAt(connectButton(), start + after);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(notice(), kCancelled);
    EXPECT_EQ(connectButton()->text(), QStringLiteral("连接"));
    EXPECT_FALSE(window->controller().hardwareMode());
}

TEST_F(ConnectionWaitWindow, ASecondClickLaterThanTheDoubleClickTimeCancels)
{
    secondClickCancels(false, doubleClickTime() + 1);
}

TEST_F(ConnectionWaitWindow, AClickOnAnotherControlIsCarriedOutAndTheNextClickCancels)
{
    secondClickCancels(true, doubleClickTime() / 2);
}

// Every control the wait greys says so; once it ends they are back to their
// usual tips.
TEST_F(ConnectionWaitWindow, ControlsGreyedByTheWaitSaySo)
{
    struct Control {
        const char* name;
        QString tipAfterCancel;
    };
    const Control controls[] = {
        {"primaryAction", QString()},
        {"recordAction", QString()},
        {"tareReading", QString()},
        {"scenarioSelect", QStringLiteral("选择真实设备后，可在旁边连接或断开。")},
    };
    for (const Control& control : controls)
        EXPECT_NE(find(control.name)->toolTip(), kWaitTip) << control.name;
    // The configuration page tells under its editors why they are greyed.
    window->setWorkspace(0);
    auto* configurationHint =
        find("renameChannel")->parentWidget()->findChild<QLabel*>(QStringLiteral("muted"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(configurationHint, nullptr);
    const QString usualHint = configurationHint->text();

    connectButton()->click();
    ASSERT_TRUE(waiting());
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        EXPECT_FALSE(find(control.name)->isEnabled());
        EXPECT_EQ(find(control.name)->toolTip(), kWaitTip);
    }
    EXPECT_EQ(configurationHint->text(), kWaitTip);
    EXPECT_FALSE(find("channelRateSelect_0")->isEnabled());
    // The button that cancels says so itself.
    EXPECT_TRUE(connectButton()->isEnabled());
    EXPECT_EQ(connectButton()->toolTip(), QStringLiteral("正在连接设备，窗口可继续使用；点击取消连接。"));

    connectButton()->click();
    ASSERT_FALSE(waiting());
    for (const Control& control : controls)
        EXPECT_EQ(find(control.name)->toolTip(), control.tipAfterCancel) << control.name;
    EXPECT_TRUE(find("primaryAction")->isEnabled());
    EXPECT_EQ(configurationHint->text(), usualHint);
}

// A countdown task cannot start while a device is being connected, and the
// task page says why: no acquisition runs that could be stopped.
TEST_F(ConnectionWaitWindow, ACountdownTaskSaysTheWaitKeepsItFromStarting)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto* panel = find<AcquisitionTaskPanel>("acquisitionTaskPanel");
    auto* mode = panel->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
    mode->setCurrentIndex(mode->findData(3));
    panel->findChild<QLineEdit*>(QStringLiteral("acquisitionTaskDirectory"))->setText(folder.path());
    auto* start = panel->findChild<QPushButton*>(QStringLiteral("startAcquisitionTask"));
    auto* status = panel->findChild<QLabel*>(QStringLiteral("acquisitionTaskStatus"));
    ASSERT_TRUE(start->isEnabled()) << start->toolTip().toStdString();

    connectButton()->click();
    ASSERT_TRUE(waiting());
    EXPECT_FALSE(window->controller().snapshot().running);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), kWaitTip);
    EXPECT_EQ(status->text(), kWaitTip);

    letTheDeviceAnswer();
    EXPECT_TRUE(start->isEnabled()) << start->toolTip().toStdString();
    EXPECT_EQ(start->toolTip(), QString());
    EXPECT_NE(status->text(), kWaitTip);
}

} // namespace
} // namespace mirast::desktop
