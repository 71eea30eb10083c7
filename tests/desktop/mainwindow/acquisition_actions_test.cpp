// The acquisition toolbar against an emulated device behind a pseudo-terminal.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "tqx500/protocol.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// Tests share one shape: SetUp() gives a known starting state, connectDevice() builds the window
// over an emulated device, and preheat() finds the switch to click. The window is left out of
// SetUp() so that a test can change the language before any caption is made.
class AcquisitionActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The switch stores its state in the settings. An entry left by another test would break
        // the check that a refused switch stores nothing.
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
    }
    void TearDown() override
    {
        // The window goes first, so the language is put back with no window open. Putting it back
        // matters because one test switches to English.
        window.reset();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
    }

    // One device that can pre-heat, connected.
    std::shared_ptr<mirast::testing::Tqx500Emulator> connectDevice()
    {
        const tqx500::SerialEndpoint endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
        // Scanning and opening both go through the bench, so the window reaches the emulated port
        // instead of the machine's own ones.
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        // EXPECT is needed here: ASSERT returns without a value, which does not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(window->controller().connectTqx500(QString::fromStdString(endpoint.port)));
        return bench.emulator(endpoint);
    }
    QPushButton* preheat() const { return window->findChild<QPushButton*>(QStringLiteral("excitationPreheat")); }

    // Declared before the window so that it is destroyed after it: the window is built with
    // functions taken from this bench.
    testing::DeviceBench bench;
    std::unique_ptr<MainWindow> window;
};

TEST_F(AcquisitionActions, PreheatSwitchTurnsTheDevicePreheatOnAndOff)
{
    connectDevice();
    Controller& controller = window->controller();
    ASSERT_TRUE(controller.supportsExcitationPreheat());
    ASSERT_FALSE(controller.excitationPreheatEnabled());
    ASSERT_FALSE(preheat()->isHidden());
    ASSERT_TRUE(preheat()->isEnabled());

    struct Step {
        bool on;
        const char* notice;
    };
    // Order matters: the second step switches off what the first one switched on.
    const Step steps[] = {
        {true, "已开启激励预热；停采与标定期间将保持激励不断电。"},
        {false, "已关闭激励预热。"},
    };
    for (const Step& step : steps) {
        preheat()->click();
        // The switch reads as clicked at once; the device answers beside the window.
        EXPECT_EQ(preheat()->isChecked(), step.on);
        // The wait runs the event loop until the controller reports the switch as done; only then
        // do its state, the stored setting and the notice count as final.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.excitationPreheatSwitching(); }));
        EXPECT_EQ(controller.excitationPreheatEnabled(), step.on);
        EXPECT_EQ(preheat()->isChecked(), step.on);
        EXPECT_EQ(QSettings().value(QStringLiteral("excitationPreheat/enabled")).toBool(), step.on);
        EXPECT_EQ(window->statusBar()->currentMessage(), QString::fromUtf8(step.notice));
    }
}

TEST_F(AcquisitionActions, CheckedPreheatSwitchFitsItsBoldCaption)
{
    installLanguage(*qApp, QStringLiteral("en"));
    connectDevice();
    ASSERT_FALSE(preheat()->isChecked());
    const QString caption = preheat()->text();
    // Padding is whatever the size hint adds around the text, measured while the caption is still
    // in its normal weight. With a hint of 100 and a caption of 60 it is 40; if the bold caption
    // takes 66, the checked switch must ask for at least 106.
    const int padding = preheat()->sizeHint().width() - preheat()->fontMetrics().horizontalAdvance(caption);

    preheat()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->controller().excitationPreheatSwitching(); }));
    ASSERT_TRUE(preheat()->isChecked());
    // The checked switch is drawn in weight 600.
    QFont bold = preheat()->font();
    bold.setWeight(QFont::DemiBold);
    EXPECT_GE(preheat()->sizeHint().width(), QFontMetrics(bold).horizontalAdvance(caption) + padding);
}

TEST_F(AcquisitionActions, RefusedPreheatPutsTheSwitchBack)
{
    const auto device = connectDevice();
    Controller& controller = window->controller();
    ASSERT_TRUE(controller.supportsExcitationPreheat());
    // The device acknowledges the switch but its excitation stays off.
    device->script(tqx500::kOpSetExcitation, mirast::testing::Tqx500Answer::ignored);

    preheat()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.excitationPreheatSwitching(); }));
    EXPECT_FALSE(controller.excitationPreheatEnabled());
    EXPECT_FALSE(preheat()->isChecked());
    // The key must be absent, not merely false: reading a missing key as a bool would give false
    // as well.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("excitationPreheat/enabled")));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("激励开关读回不一致，请检查设备状态"));
}

} // namespace
} // namespace mirast::desktop
