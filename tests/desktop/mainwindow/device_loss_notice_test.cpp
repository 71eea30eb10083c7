// A device lost while it records: the failure stays in the status bar while
// the window waits for the device and connects it again.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

class DeviceLossNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
    }
    void TearDown() override { window.reset(); }

    QStatusBar* bar() const { return window->statusBar(); }
    QString shown() const { return bar()->currentMessage(); }
    QString tone() const { return bar()->property("tone").toString(); }
    QString beside() const
    {
        const auto* label = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
        return label && !label->isHidden() ? label->text() : QString();
    }
    bool timed() const
    {
        for (const QTimer* timer : bar()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive())
                return true;
        return false;
    }
    // Polls and scans as the window's timers do, until `condition` holds.
    template <typename Condition> bool until(Condition condition)
    {
        return testing::eventually([&] {
            window->controller().poll();
            window->controller().autoConnectTqx500();
            return condition();
        });
    }

    // A window at 1280 px recording from one emulated device, with automatic
    // reconnection on.
    void recordFromADevice()
    {
        endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->resize(1280, 720);
        window->show();
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.connectTqx500(QString::fromStdString(endpoint.port)));
        controller.setAutoConnectionEnabled(true);
        ASSERT_TRUE(controller.startPreview());
        ASSERT_TRUE(controller.startRecording(dir.filePath(QStringLiteral("lost.mra"))));
        ASSERT_TRUE(until([&] { return controller.snapshot().recording.blocksWritten > 0; }));
    }

    QTemporaryDir dir;
    tqx500::SerialEndpoint endpoint;
    testing::DeviceBench bench;
    std::unique_ptr<MainWindow> window;
};

TEST_F(DeviceLossNotice, TheFailureOutlastsTheWaitAndTheReconnection)
{
    ASSERT_NO_FATAL_FAILURE(recordFromADevice());
    Controller& controller = window->controller();

    bench.unplug(endpoint);
    ASSERT_TRUE(until([&] { return !controller.snapshot().running; }));
    const QString failure = shown();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("采集已停止，记录已中断：TQX500 串口读取失败"))) << failure.toStdString();
    EXPECT_EQ(tone(), QStringLiteral("error"));

    // The window falls back to the simulator and waits for the device: the
    // wait is told beside the failure, which keeps its place and colour.
    ASSERT_TRUE(until([&] { return !controller.hardwareMode(); }));
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
    EXPECT_FALSE(timed()) << "the failure waits for the user";
    EXPECT_EQ(beside(), QStringLiteral("TQX500 已断开，等待重新接入。"));
    // Read whole: the session summary, which the device card repeats, gives up its room.
    auto* summary = window->findChild<QLabel*>(QStringLiteral("sessionStatus"));
    auto* besideLabel = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
    mirast::testing::drainEvents();
    EXPECT_TRUE(summary->isHidden());
    EXPECT_LE(bar()->fontMetrics().horizontalAdvance(failure), besideLabel->x());

    bench.plug("TQX500-SN_2DA-", "SN-A");
    ASSERT_TRUE(until([&] { return controller.hardwareMode(); }));
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
    EXPECT_TRUE(beside().startsWith(QStringLiteral("已连接 "))) << beside().toStdString();

    // The user's next click ends it.
    mirast::testing::drainEvents();
    QTest::mouseClick(window->findChild<QLabel*>(QStringLiteral("sessionStatus")), Qt::LeftButton);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(tone().isEmpty());
    EXPECT_TRUE(beside().isEmpty());
    EXPECT_FALSE(summary->isHidden());
}

// The scan may still list a device whose line was lost (enumeration lags, or
// the scan ran just before). The try to open it again is part of the wait:
// told beside the failure, never in its place.
TEST_F(DeviceLossNotice, AFailedTryToOpenTheLostDeviceAgainLeavesTheFailure)
{
    ASSERT_NO_FATAL_FAILURE(recordFromADevice());
    Controller& controller = window->controller();

    bench.refuseOpening(endpoint.port);
    bench.emulator(endpoint)->hangUp();
    ASSERT_TRUE(until([&] { return !controller.snapshot().running; }));
    const QString failure = shown();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("采集已停止，记录已中断：TQX500 串口"))) << failure.toStdString();

    ASSERT_TRUE(until([&] { return beside() == QStringLiteral("port busy"); }));
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
}

} // namespace
} // namespace mirast::desktop
