// A device lost while it records: the failure stays in the status bar while
// the window waits for the device and connects it again.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"
#include "text_lines.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/recording_save_dialog.h"
#include "support/teds_load_cell_sample.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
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
    // Whole, as its tooltip holds it where the label had to shorten it.
    QString beside() const
    {
        const auto* label = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
        return label && !label->isHidden() ? label->toolTip() : QString();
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

    // A window at 1280 px previewing one emulated device, with automatic
    // reconnection on.
    void previewFromADevice()
    {
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->resize(1280, 720);
        window->show();
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.connectTqx500(QString::fromStdString(endpoint.port)));
        controller.setAutoConnectionEnabled(true);
        ASSERT_TRUE(controller.startPreview());
    }

    // The same, recording.
    void recordFromADevice()
    {
        endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
        ASSERT_NO_FATAL_FAILURE(previewFromADevice());
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.startRecording(dir.filePath(QStringLiteral("lost.mra"))));
        ASSERT_TRUE(until([&] { return controller.snapshot().recording.blocksWritten > 0; }));
    }

    QString card() const { return window->findChild<QLabel*>(QStringLiteral("sidebarDeviceInfo"))->text(); }
    QString summary() const { return window->findChild<QLabel*>(QStringLiteral("sessionStatus"))->text(); }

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
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
    EXPECT_TRUE(shown().isEmpty()) << shown().toStdString();
    EXPECT_TRUE(tone().isEmpty());
    EXPECT_TRUE(beside().isEmpty()) << beside().toStdString();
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

    const QString device = QStringLiteral("%1 · SN SN-A").arg(QString::fromStdString(endpoint.port));
    ASSERT_TRUE(until([&] { return beside() == QStringLiteral("TQX500（%1）：port busy").arg(device); }))
        << beside().toStdString();
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
}

// Runs `step` on each dialog that comes on top, once per dialog.
class OnEachDialog {
public:
    explicit OnEachDialog(std::function<void(RecordingSaveDialog&)> step) : step_(std::move(step))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<RecordingSaveDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog == last_)
                return;
            last_ = dialog;
            step_(*dialog);
        });
        timer_.start();
    }

private:
    std::function<void(RecordingSaveDialog&)> step_;
    QPointer<RecordingSaveDialog> last_;
    QTimer timer_;
};

// The device is lost while the recording dialog is open. The failure shows
// behind the dialog and stays whatever the user types there; the dialog says
// why it cannot record now and keeps the name instead of taking it; the name
// comes back in the next dialog; what needs the acquisition says it stopped
// on the failure.
TEST_F(DeviceLossNotice, ALossUnderTheRecordingDialogIsToldThereAndOutlastsIt)
{
    endpoint = bench.plug("TQX500-SN_2DA-", "SN-A");
    ASSERT_NO_FATAL_FAILURE(previewFromADevice());
    Controller& controller = window->controller();
    QString failure;
    QString told;
    bool stayedOpen = false;
    QString offered;
    OnEachDialog user([&](RecordingSaveDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!failure.isEmpty()) {
            offered = dialog.selectedFiles().value(0);
            dialog.reject();
            return;
        }
        bench.unplug(endpoint);
        if (!until([&] { return !controller.snapshot().running; })) {
            ADD_FAILURE() << "the acquisition went on";
            dialog.reject();
            return;
        }
        failure = shown();
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("mine"));
        EXPECT_EQ(shown(), failure) << "typing in the dialog leaves the failure";
        EXPECT_EQ(tone(), QStringLiteral("error"));
        const auto* notice = dialog.findChild<QLabel*>(QStringLiteral("recordingDialogNotice"));
        told = notice->isVisible() ? notice->text() : QString();
        QTest::keyClick(name, Qt::Key_Return);
        stayedOpen = dialog.isVisible();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    auto* record = window->findChild<QPushButton*>(QStringLiteral("recordAction"));
    record->click();

    const QString stopped = QStringLiteral("采集已停止：");
    ASSERT_TRUE(failure.startsWith(stopped + QStringLiteral("TQX500 串口"))) << failure.toStdString();
    const QString onFailure = QStringLiteral("采集已因故障停止：") + failure.mid(stopped.size());
    EXPECT_EQ(told, onFailure);
    EXPECT_TRUE(stayedOpen) << "Return takes no name while nothing can record";
    EXPECT_EQ(controller.snapshot().recording.state, RecordingState::kIdle);
    EXPECT_EQ(shown(), failure) << "the Esc that closed the dialog leaves the failure";
    EXPECT_EQ(tone(), QStringLiteral("error"));

    // The window falls back to the simulator, which did not fail: card and
    // summary do not take the device's failure over. The acquisition did
    // fail: a recording asked for now is refused with its failure.
    ASSERT_TRUE(until([&] { return !controller.hardwareMode(); }));
    mirast::testing::drainEvents();
    EXPECT_FALSE(card().contains(QStringLiteral("采集异常"))) << card().toStdString();
    EXPECT_FALSE(summary().contains(QStringLiteral("采集异常"))) << summary().toStdString();
    EXPECT_FALSE(controller.startRecording(dir.filePath(QStringLiteral("late.mra"))));
    EXPECT_EQ(shown(), onFailure);

    ASSERT_TRUE(controller.startPreview());
    EXPECT_TRUE(controller.stoppedOnFailureText().isEmpty());
    mirast::testing::drainEvents();
    record->click();
    EXPECT_EQ(QFileInfo(offered).fileName(), QStringLiteral("mine.mra"));
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller));
}

// A device that answers again after its line was lost is connected again:
// the card says the acquisition stopped on a failure, not that it merely
// stopped, until the next start.
TEST_F(DeviceLossNotice, TheCardTellsTheFailureUntilTheNextStart)
{
    endpoint = bench.plugUnderName("TQX500-SN_2DA-", "SN-A");
    ASSERT_NO_FATAL_FAILURE(previewFromADevice());
    Controller& controller = window->controller();
    bench.replug(endpoint);
    ASSERT_TRUE(until([&] { return !controller.snapshot().running; }));
    const QString reason = localize(QString::fromStdString(controller.snapshot().error));
    ASSERT_TRUE(until([&] {
        const auto devices = controller.connectedTqx500Devices();
        return controller.hardwareMode() && devices.size() == 1 && devices.front().present;
    }));
    mirast::testing::drainEvents();
    EXPECT_TRUE(card().contains(QStringLiteral("采集异常"))) << card().toStdString();
    EXPECT_FALSE(card().contains(QStringLiteral("已连接 · 采集停止"))) << card().toStdString();
    const QString tip = window->findChild<QLabel*>(QStringLiteral("sidebarDeviceInfo"))->toolTip();
    EXPECT_TRUE(tip.endsWith(reason)) << tip.toStdString();

    ASSERT_TRUE(controller.startPreview());
    mirast::testing::drainEvents();
    EXPECT_FALSE(card().contains(QStringLiteral("采集异常"))) << card().toStdString();
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller));
    mirast::testing::drainEvents();
    EXPECT_TRUE(card().contains(QStringLiteral("已连接 · 采集停止"))) << card().toStdString();
}

// Of two devices in preview, A stops sending while B goes on. A's card tells
// the failure, B's tells B's own state; the summary names A, also once A has
// left, until the next start.
TEST_F(DeviceLossNotice, OnlyTheHungDeviceReadsFailedAndTheFailureStaysNamedForIt)
{
    const tqx500::SerialEndpoint a = bench.plug("TQX500-A-", "A");
    const tqx500::SerialEndpoint b = bench.plug("TQX500-B-", "B");
    testing::DeviceTime time;
    window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
    window->resize(1280, 720);
    window->show();
    Controller& controller = window->controller();
    // Only A's time is moved on: B's watchdog never sees a gap.
    controller.setDeviceClock(time.clock());
    ASSERT_TRUE(controller.connectTqx500(QString::fromStdString(a.port)));
    controller.setDeviceClock(tqx500::SourceClock::steady());
    ASSERT_TRUE(controller.connectTqx500(QString()));
    controller.setAutoConnectionEnabled(true);
    ASSERT_TRUE(controller.startPreview());
    // Both starts have ended: A fails in its acquisition, not in its start.
    ASSERT_TRUE(until([&] {
        const auto devices = controller.connectedTqx500Devices();
        return std::all_of(devices.begin(), devices.end(),
                           [&](const Tqx500ConnectionInfo& device) { return testing::sampled(controller, device.id); });
    }));
    bench.emulator(a)->setAnswering(false);
    bench.emulator(a)->setStreaming(false);
    ASSERT_TRUE(until([&] {
        time.passAnswerTimes();
        return !controller.snapshot().running;
    }));
    mirast::testing::drainEvents();

    // The page of each device, turned to by the arrow.
    auto* next = window->findChild<QAbstractButton*>(QStringLiteral("nextDeviceStatus"));
    const auto cardOf = [&](const QString& title) {
        for (int turn = 0; turn < 3 && !card().startsWith(title); ++turn)
            next->click();
        return card();
    };
    const QString cardA = cardOf(QStringLiteral("TQX500 · SN A"));
    EXPECT_TRUE(cardA.contains(QStringLiteral("采集异常"))) << cardA.toStdString();
    const QString cardB = cardOf(QStringLiteral("TQX500 · SN B"));
    ASSERT_TRUE(cardB.startsWith(QStringLiteral("TQX500 · SN B"))) << cardB.toStdString();
    EXPECT_FALSE(cardB.contains(QStringLiteral("采集异常"))) << cardB.toStdString();
    EXPECT_TRUE(cardB.contains(QStringLiteral("已连接 · 采集停止"))) << cardB.toStdString();
    const QString named = QStringLiteral("采集异常（TQX500 · SN A）");
    EXPECT_TRUE(summary().contains(named)) << summary().toStdString();

    bench.unplug(a);
    ASSERT_TRUE(until([&] { return controller.hardwareContexts().size() == 1; }));
    mirast::testing::drainEvents();
    EXPECT_TRUE(card().startsWith(QStringLiteral("TQX500 · SN B"))) << card().toStdString();
    EXPECT_FALSE(card().contains(QStringLiteral("采集异常"))) << card().toStdString();
    EXPECT_TRUE(summary().contains(named)) << summary().toStdString();

    ASSERT_TRUE(controller.startPreview());
    mirast::testing::drainEvents();
    EXPECT_FALSE(summary().contains(QStringLiteral("采集异常"))) << summary().toStdString();
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller));
}

// A device whose stored nameplate belongs to the TEDS sensor on its bridge:
// its joining tells that the nameplate stays in force.
tqx500::SerialEndpoint plugLoadCell(testing::DeviceBench& bench, const char* usbSerial, const char* serial,
                                    std::uint32_t sensor)
{
    mirast::testing::Tqx500EmulatorConfig config = testing::DeviceBench::loadCell(serial);
    config.sensor.serial = sensor;
    const tqx500::SerialEndpoint endpoint = bench.plugUnderName(usbSerial, config);
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    header.serial = sensor;
    header.romId = 0x2D;
    bench.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(sensor));
    return endpoint;
}

const ChannelDescriptor* bridgeOf(const Controller& controller, const std::string& deviceId)
{
    for (const ChannelDescriptor& channel : controller.visibleChannels())
        if (channel.deviceId == deviceId && channel.input == InputKind::bridge && !channel.calculated)
            return &channel;
    return nullptr;
}

// A's acquisition fails while it stays plugged in and the user looks at A's
// bridge; then B, whose bridge is also "AI1", joins by itself. What the user
// chose stays chosen, the failure stays A's, and every text now tells which
// device it means, as two are connected.
class AnotherDeviceJoins : public DeviceLossNotice {
protected:
    void TearDown() override
    {
        DeviceLossNotice::TearDown();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
    }

    void failAThenJoinB(const char* language)
    {
        installLanguage(*qApp, QString::fromLatin1(language));
        a = plugLoadCell(bench, "TQX500-A-", "A", 123);
        window = std::make_unique<MainWindow>(nullptr, bench.scanFunction(), bench.openFunction());
        window->resize(1280, 720);
        window->show();
        Controller& controller = window->controller();
        controller.setDeviceClock(time.clock());
        ASSERT_TRUE(controller.connectTqx500(QString::fromStdString(a.port)));
        controller.setDeviceClock(tqx500::SourceClock::steady());
        idA = controller.hardwareContexts().front().deviceId;
        ASSERT_NE(bridgeOf(controller, idA), nullptr);
        channelA = bridgeOf(controller, idA)->id;
        controller.selectChannel(channelA);
        ASSERT_TRUE(controller.startPreview());
        ASSERT_TRUE(until([&] { return testing::sampled(controller, idA); }));
        bench.emulator(a)->setAnswering(false);
        bench.emulator(a)->setStreaming(false);
        ASSERT_TRUE(until([&] {
            time.passAnswerTimes();
            return !controller.snapshot().running;
        }));
        mirast::testing::drainEvents();
        ASSERT_EQ(tone(), QStringLiteral("error"));

        b = plugLoadCell(bench, "TQX500-B-", "B", 124);
        controller.setAutoConnectionEnabled(true);
        ASSERT_TRUE(until([&] {
            return controller.hardwareContexts().size() == 2 && !controller.connectionAttemptRunning();
        }));
        mirast::testing::drainEvents();
        for (const Controller::HardwareContext& context : controller.hardwareContexts())
            if (context.endpoint == b)
                idB = context.deviceId;
        ASSERT_FALSE(idB.empty());
        ASSERT_NE(bridgeOf(controller, idB), nullptr);
        channelB = bridgeOf(controller, idB)->id;
    }

    // The room the bar draws its message in: left of its visible fields.
    int messageWidth() const
    {
        int right = bar()->width() - 12;
        for (QWidget* field : bar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!field->isHidden())
                right = std::min(right, field->x());
        return right - 6;
    }
    QString badge() const { return window->findChild<QLabel*>(QStringLiteral("acquisitionBadge"))->text(); }
    QString keptTexts() const { return bar()->toolTip() + QLatin1Char('\n') + shown(); }

    testing::DeviceTime time;
    tqx500::SerialEndpoint a;
    tqx500::SerialEndpoint b;
    std::string idA;
    std::string idB;
    std::string channelA;
    std::string channelB;
};

TEST_F(AnotherDeviceJoins, TheSelectionTheBadgeAndTheTextsStayWithTheFailedDevice)
{
    ASSERT_NO_FATAL_FAILURE(failAThenJoinB("zh_CN"));
    Controller& controller = window->controller();
    EXPECT_EQ(bench.openings(a.port).size(), 1U);
    EXPECT_EQ(controller.selectedChannelId(), channelA);
    EXPECT_EQ(controller.snapshot().errorDevice, idA);

    // The badge goes with the channel shown beside it.
    EXPECT_EQ(badge(), QStringLiteral("● 采集异常"));
    controller.selectChannel(channelB);
    mirast::testing::drainEvents();
    EXPECT_EQ(badge(), QStringLiteral("● 采集停止"));
    controller.selectChannel(channelA);
    mirast::testing::drainEvents();
    EXPECT_EQ(badge(), QStringLiteral("● 采集异常"));

    // The kept failure names A now that it may be read as B's.
    const QString nameA = QStringLiteral("%1 · SN A").arg(QString::fromStdString(a.port));
    const QString failure = QStringLiteral("采集已停止：TQX500（%1）：TQX500 连续 5 秒未收到有效采样").arg(nameA);
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
    // The device card's tooltip words it as the bar does.
    const QString cardTip = window->findChild<QLabel*>(QStringLiteral("sidebarDeviceInfo"))->toolTip();
    EXPECT_TRUE(cardTip.contains(failure.toHtmlEscaped())) << cardTip.toStdString();

    // B's note names B's bridge with its device: A's is also "AI1".
    const ChannelDescriptor& bridgeB = *bridgeOf(controller, idB);
    ASSERT_EQ(dataText(bridgeB.name), dataText(bridgeOf(controller, idA)->name));
    // The bench's ports are no system port names: the device's name keeps its port.
    const QString noteB = QStringLiteral("AI1 · TQX500 · %1 · SN B：采集器中为传感器 SN 124 存储的铭牌参数继续生效（灵敏度 "
                                         "2.0000 mV/V），未启用 TEDS 参数。")
                              .arg(QString::fromStdString(b.port));
    EXPECT_TRUE(keptTexts().contains(noteB.toHtmlEscaped())) << keptTexts().toStdString();
}

// In English at 1280 px the session summary, which also names A, gives its
// room to the failure: the failure itself says whose it is, whole.
TEST_F(AnotherDeviceJoins, TheKeptFailureNamesItsDeviceWholeInEnglish)
{
    ASSERT_NO_FATAL_FAILURE(failAThenJoinB("en"));
    const QString nameA = uiText("%1 · SN %2").arg(QString::fromStdString(a.port), QStringLiteral("A"));
    const QString expected =
        uiText("采集已停止：")
        + uiText("TQX500（%1）：%2").arg(nameA, localize(QStringLiteral("TQX500 连续 5 秒未收到有效采样")));
    ASSERT_TRUE(expected.startsWith(QStringLiteral("Acquisition stopped: "))) << expected.toStdString();
    EXPECT_EQ(shown(), expected);
    const int lines = mirast::testing::wrappedLines(bar()->font(), shown(), messageWidth());
    EXPECT_GE(bar()->height(), lines * bar()->fontMetrics().lineSpacing()) << "the failure is not read whole";
}

} // namespace
} // namespace mirast::desktop
