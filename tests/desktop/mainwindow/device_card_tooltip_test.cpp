// The device card's tooltip after a device was lost while it recorded.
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

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// The tooltip tells the failure as the status bar does, wholly in the
// window's language: no English prefix before a translated reason, no
// Simplified Chinese reason inside an English or Traditional text.
TEST(DeviceCardToolTip, ALostDeviceReadsAsTheStatusBarInTheWindowsLanguage)
{
    const struct {
        const char* code;
        const char* begins;
        const char* foreign;
    } cases[] = {
        {"zh_CN", "采集已停止，记录已中断：TQX500 串口读取失败", "Acquisition interrupted"},
        {"en", "Acquisition stopped and the recording was interrupted: TQX500 serial-port read failed", "串口"},
        {"zh_TW", "採集已停止，記錄已中斷：TQX500 串列埠讀取失敗", "串口"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        QSettings().clear();
        installLanguage(*qApp, QString::fromLatin1(c.code));
        setCurrentTheme(UiTheme::Light, false);
        testing::DeviceBench bench;
        QTemporaryDir dir;
        const tqx500::SerialEndpoint endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
        auto window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.connectTqx500(QString::fromStdString(endpoint.port)));
        ASSERT_TRUE(controller.startPreview());
        ASSERT_TRUE(controller.startRecording(dir.filePath(QStringLiteral("lost.mra"))));
        ASSERT_TRUE(testing::eventually([&] {
            controller.poll();
            return controller.snapshot().recording.blocksWritten > 0;
        }));
        bench.unplug(endpoint);
        ASSERT_TRUE(testing::eventually([&] {
            controller.poll();
            return !controller.snapshot().running;
        }));
        const QString failure = window->statusBar()->currentMessage();
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.begins))) << failure.toStdString();
        const QString tip = window->findChild<QLabel*>(QStringLiteral("sidebarDeviceInfo"))->toolTip();
        EXPECT_TRUE(tip.endsWith(QLatin1Char('\n') + failure)) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QString::fromUtf8(c.foreign))) << tip.toStdString();
        window.reset();
    }
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

} // namespace
} // namespace mirast::desktop
