// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "support/file_size_limit.h"
#include "support/portable_calibration_sample.h"
#include "support/teds_load_cell_sample.h"
#include "tqx500/portable_calibration.h"
#include "tqx500/protocol.h"

#include "desktop/foundation/device_status_slide.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/calibration_panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace mirast::desktop {
namespace {

// Closes every modal dialog that opens while it lives and keeps its title
// and detail text.
class DialogAnswerer {
public:
    // A modal dialog holds the test inside its own event loop, so nothing after the click that
    // opened it runs until it closes. A timer still fires in that nested loop, which is why the
    // answer comes from here. Create the object before the action that may raise a dialog.
    DialogAnswerer()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Most ticks find no modal dialog; they record nothing, so an empty title list means
            // none was seen.
            if (!dialog)
                return;
            titles << dialog->windowTitle();
            auto* detail = dialog->findChild<QLabel*>(QStringLiteral("deviceConnectionErrorDetail"));
            // A dialog without the detail label adds an empty string, so entry i of both lists
            // belongs to the same dialog.
            details << (detail ? detail->text() : QString());
            // Accepting ends the dialog's loop and lets the blocked click return to the test.
            dialog->accept();
        });
        timer_.start();
    }
    QStringList titles;
    QStringList details;

private:
    // Declared last and so destroyed first: the callback writes to the two lists through this, and
    // it must stop before they go.
    QTimer timer_;
};

// Runs a real main window on injected port functions and reads it as a user would, through the
// selector, the connect button, the device card and the status bar. Widgets are looked up by
// object name, so renaming one in the window breaks the lookups here.
class SidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a window, so what an earlier test saved must not shape the next one.
        // Language and theme are fixed as well, because the tests compare literal Chinese texts
        // and colours.
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
    }
    // The window goes here and not in the fixture's destructor. Members of a derived fixture are
    // destroyed before those of this base, so the bench would otherwise be gone while the window
    // still holds functions taken from it.
    void TearDown() override { window.reset(); }

    void open(MainWindow::ListEndpoints list = {}, MainWindow::OpenTransport openTransport = {})
    {
        if (!list)
            list = [] { return std::vector<tqx500::SerialEndpoint>{}; };
        if (!openTransport)
            openTransport = [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); };
        window = std::make_unique<MainWindow>(nullptr, list, openTransport);
    }

    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // Gives null for an unknown name or a wrong type. The short accessors below use the result
        // unchecked, so a renamed widget shows up as a crash, not as a failed expectation.
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QComboBox* selector() const { return find<QComboBox>("scenarioSelect"); }
    QPushButton* button() const { return find<QPushButton>("connectTqx500"); }
    QString card() const { return find<QLabel>("sidebarDeviceInfo")->text(); }
    QString summary() const { return find<QLabel>("sessionStatus")->text(); }
    QWidget* navigation() const { return find("statusPageNumber")->parentWidget(); }
    void activate(int row)
    {
        // Setting the index does not emit activated, which Qt keeps for a choice made by the user,
        // so the signal is sent by hand. The index has already moved by then: a test that finds
        // the old row afterwards has proved that the window put it back.
        selector()->setCurrentIndex(row);
        emit selector()->activated(row);
        settle();
    }
    // A change the window asked for ends beside it.
    void click()
    {
        // Waits for the connection to finish. Where a test holds the opening or looks at the state
        // in between, it calls QTest::mouseClick itself, since settling would wait for an end that
        // cannot come yet.
        QTest::mouseClick(button(), Qt::LeftButton);
        settle();
    }
    void settle()
    {
        // Connecting goes on after the click returns, so this waits for the controller and then
        // handles the events still queued for the widgets. A failed ASSERT leaves only this
        // helper; the calling test carries on.
        ASSERT_TRUE(testing::eventually([&] { return !window->controller().connectionWaiting(); }));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(SidebarTest, WithoutDevicesTheSelectorHoldsTheFixedRowsAndConnectingAllReportsWhy)
{
    open();
    // Row 0 is the simulator, row 1 a separator and row 2 all real devices. Device rows would
    // follow from row 3.
    ASSERT_EQ(selector()->count(), 3);
    EXPECT_EQ(selector()->currentIndex(), 0);
    EXPECT_EQ(selector()->itemText(0), QStringLiteral("TQX500 单通道（模拟）"));
    EXPECT_EQ(selector()->itemText(2), QStringLiteral("全部真实设备"));
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
    EXPECT_EQ(button()->toolTip(), QStringLiteral("同时连接所有已接入的TQX500；连接仅查询，开始预览才开启激励。"));
    EXPECT_TRUE(selector()->isEnabled());

    DialogAnswerer answerer;
    // The click returns only after the answerer has closed the error dialog, so the title can be
    // checked at once.
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_EQ(answerer.titles, QStringList{QStringLiteral("连接设备失败")});
    EXPECT_EQ(answerer.details.front(), QStringLiteral("未发现 TQX500 虚拟串口，请检查 USB；当前连接适用于 CDC 固件"));
    EXPECT_FALSE(window->controller().hardwareMode());

    // Choosing "all devices" fails the same way and returns the selector to the simulator.
    activate(2);
    // The lists keep the first failure, so the second one is found at the back.
    ASSERT_EQ(answerer.titles.size(), 2);
    EXPECT_EQ(answerer.titles.back(), QStringLiteral("连接设备失败"));
    EXPECT_EQ(selector()->currentIndex(), 0);
}

// With a calibration draft open every scenario change is refused; the
// selector goes back to the simulator that keeps running.
TEST_F(SidebarTest, ARefusedScenarioChangeLeavesTheSelectorOnTheSimulator)
{
    open();
    // Setting the flag directly stands for a draft with unsaved edits, without going through the
    // panel's controls.
    window->findChild<CalibrationPanel*>()->calibrationDirty = true;
    DialogAnswerer answerer;
    activate(DeviceScenarioModel::allDevicesRow);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("请先保存或取消当前标定，再切换设备场景。"));
    EXPECT_EQ(window->statusBar()->property("tone").toString(), QStringLiteral("error"));
    // The refusal is told in the status bar alone. A dialog here would mean that the change had
    // got as far as a connection attempt.
    EXPECT_TRUE(answerer.titles.isEmpty()) << "nothing was tried";
    EXPECT_FALSE(window->controller().hardwareMode());
    EXPECT_EQ(selector()->currentIndex(), DeviceScenarioModel::simulatorRow);
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
}

TEST_F(SidebarTest, OneSimulatedDeviceShowsOnePageAndTheSummary)
{
    open();
    // The expected summary takes its channel count from the controller, so the test holds whatever
    // number the simulator offers.
    const std::size_t channels = window->controller().visibleChannels().size();
    EXPECT_TRUE(navigation()->isHidden());
    // No " · 模拟设备" for a name that already ends in "（模拟）".
    const QStringList lines = card().split(QStringLiteral("<br>"));
    // The three lines are title, state, and rate with input. The recording state is not among them
    // while nothing is recorded, though the summary does say so.
    ASSERT_EQ(lines.size(), 3) << card().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("TQX500（模拟）"));
    EXPECT_EQ(lines[1], QStringLiteral("<span style=\"color:#b6c7df\">●</span> 采集停止"));
    EXPECT_TRUE(lines[2].contains(QStringLiteral(" SPS · "))) << lines[2].toStdString();
    EXPECT_EQ(summary(), QStringLiteral("模拟设备 · TQX500 未连接  ·  采集停止  ·  未记录  ·  %1 个通道  ·  设备本地时钟")
                             .arg(channels));
    EXPECT_TRUE(find<QLabel>("sidebarDeviceInfo")->toolTip().startsWith(QStringLiteral("TQX500（模拟）\n采集停止\n")));

    ASSERT_TRUE(window->controller().startPreview());
    // One poll by hand brings the running state into the texts, so the test needs no wait for a
    // timer.
    window->controller().poll();
    EXPECT_TRUE(summary().contains(QStringLiteral("  ·  采集中  ·  ")));
    window->controller().stopPreview();
}

// The device card's tooltip gives a failed recording's reason with the file
// it left, here one that no page reached whole.
TEST_F(SidebarTest, AFailedRecordingsTooltipNamesTheFileItLeft)
{
    open();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cut.mra"));
    Controller& controller = window->controller();
    // The preview has to run first, as its samples are what the recording tries to write.
    ASSERT_TRUE(controller.startPreview());
    {
        // The limit holds for this block only and is lifted before the texts are checked. Its
        // active state is asserted because without it the recording would not fail and the loop
        // would run until its deadline.
        const mirast::testing::FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        // Starting still succeeds under the limit; the write fails later, and the failure is seen
        // only through the snapshot.
        ASSERT_TRUE(controller.startRecording(path));
        // The deadline keeps a recording that never fails from hanging the test. The loop ends the
        // same way in both cases, so the state is asserted after it.
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (controller.snapshot().recording.state != RecordingState::kFailed &&
               std::chrono::steady_clock::now() < cap) {
            QCoreApplication::processEvents();
            controller.poll();
        }
    }
    ASSERT_EQ(controller.snapshot().recording.state, RecordingState::kFailed);
    const QString tip = find<QLabel>("sidebarDeviceInfo")->toolTip();
    EXPECT_TRUE(tip.endsWith(QStringLiteral("。没有可读取的数据写入磁盘，文件已保留：") + path)) << tip.toStdString();
    // The status field and the card agree with it.
    const QString failed = QStringLiteral("记录失败 · 没有可读取的数据");
    EXPECT_TRUE(summary().contains(QStringLiteral("  ·  ") + failed + QStringLiteral("  ·  "))) << summary().toStdString();
    EXPECT_TRUE(card().endsWith(QStringLiteral("<br>") + failed)) << card().toStdString();
    // That wording belongs to a failed recording that did keep something readable, so it must not
    // appear beside the other one.
    EXPECT_FALSE(tip.contains(QStringLiteral("文件不完整"))) << tip.toStdString();
    controller.stopPreview();
}

TEST_F(SidebarTest, SeveralSimulatedDevicesArePagedWithWrapAround)
{
    open();
    // The scenario with several simulated devices gives two status pages, and the last line of
    // card and summary then warns that their clocks are independent.
    ASSERT_TRUE(window->controller().setScenario(true));
    EXPECT_FALSE(navigation()->isHidden());
    EXPECT_EQ(find<QLabel>("statusPageNumber")->text(), QStringLiteral("1 / 2"));
    EXPECT_TRUE(summary().endsWith(QStringLiteral("独立时钟，未硬件同步")));
    EXPECT_TRUE(card().endsWith(QStringLiteral("<br>独立时钟，未硬件同步")));
    const QString first = card();

    // Going back from page 1 of 2 wraps to page 2. The slide still runs backwards, direction -1,
    // although the page number went up.
    QTest::mouseClick(find<QToolButton>("previousDeviceStatus"), Qt::LeftButton);
    EXPECT_EQ(find<QLabel>("statusPageNumber")->text(), QStringLiteral("2 / 2"));
    EXPECT_NE(card(), first);
    auto* slide = find<DeviceStatusSlide>("deviceStatusSlide");
    EXPECT_EQ(slide->direction(), -1);
    EXPECT_EQ(slide->animation()->state(), QAbstractAnimation::Running);

    // The page the user chose survives the refreshes of every update.
    window->refreshDeviceStatus();
    EXPECT_EQ(find<QLabel>("statusPageNumber")->text(), QStringLiteral("2 / 2"));
    // Going forward from the last page wraps to the first, and the card reads as before because
    // nothing about that device has changed.
    QTest::mouseClick(find<QToolButton>("nextDeviceStatus"), Qt::LeftButton);
    EXPECT_EQ(find<QLabel>("statusPageNumber")->text(), QStringLiteral("1 / 2"));
    EXPECT_EQ(card(), first);

    // Back to one device: the navigation and the slide go.
    activate(0);
    EXPECT_TRUE(navigation()->isHidden());
    EXPECT_TRUE(slide->isHidden());
}

// Adds a bench of emulated devices to the sidebar fixture. Its scan and open functions take the
// place of the serial ports, so the window runs its usual connection path against emulators that a
// test can hold back, refuse or inspect.
class HardwareSidebarTest : public SidebarTest {
protected:
    // The window gets functions and not a fixed list, so a device plugged in after this call is
    // still found by a later connect.
    void openOnBench() { open(bench.scanFunction(), bench.openFunction()); }
    // Devices are listed in the order of their ports. A terminal's number is
    // whatever the system has free, which other programs decide; ports of
    // their own names list SN-A before SN-B.
    std::pair<tqx500::SerialEndpoint, tqx500::SerialEndpoint> plugTwo()
    {
        return {bench.plugUnderName("TQX500-SN_2DA-", "SN-A"), bench.plugUnderName("TQX500-SN_2DB-", "SN-B")};
    }
    // The device's bridge input, empty when none is shown.
    std::string bridgeChannel() const
    {
        // Calculated channels are passed over, since only a physical bridge input can carry the
        // stored calibration. With several bridge inputs the last one wins, so callers use this
        // while one device is connected.
        std::string bridge;
        for (const ChannelDescriptor& channel : window->controller().visibleChannels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                bridge = channel.id;
        return bridge;
    }
    testing::DeviceBench bench;
};

TEST_F(HardwareSidebarTest, ConnectsAllDevicesThenDisconnectsAndReconnectsOne)
{
    const auto [a, b] = plugTwo();
    openOnBench();
    DialogAnswerer answerer;
    // The selector still stands on the simulator here; from that row the button connects all
    // attached devices.
    click();
    ASSERT_TRUE(answerer.titles.isEmpty()) << answerer.details.join(' ').toStdString();
    ASSERT_EQ(window->controller().connectedTqx500Devices().size(), 2U);

    EXPECT_EQ(selector()->currentIndex(), 2) << "real hardware selects all devices";
    // Three fixed rows and two devices make five, with SN-A on row 3 and SN-B on row 4.
    ASSERT_EQ(selector()->count(), 5);
    EXPECT_EQ(selector()->itemText(3), QStringLiteral("TQX500 · SN SN-A"));
    EXPECT_EQ(selector()->itemText(4), QStringLiteral("TQX500 · SN SN-B"));
    EXPECT_TRUE(summary().startsWith(QStringLiteral("2 台 TQX500 已连接  ·  采集停止")));
    EXPECT_TRUE(summary().endsWith(QStringLiteral("独立时钟，未硬件同步")));
    EXPECT_EQ(find<QLabel>("statusPageNumber")->text(), QStringLiteral("1 / 2"));
    EXPECT_TRUE(card().startsWith(QStringLiteral("TQX500 · SN SN-A<br><span style=\"color:#b6c7df\">●</span> 已连接 · 采集停止")));
    EXPECT_EQ(find<QTreeWidget>("deviceTree")->topLevelItemCount(), 2);

    // A device row while hardware is connected connects nothing; the button acts on it.
    activate(4);
    EXPECT_EQ(selector()->currentIndex(), 4);
    EXPECT_EQ(button()->text(), QStringLiteral("断开"));
    EXPECT_EQ(button()->toolTip(), QStringLiteral("TQX500 · SN SN-B"));
    EXPECT_TRUE(card().startsWith(QStringLiteral("TQX500 · SN SN-B<br>")));

    // The chosen row is a connected device, so this click disconnects SN-B alone and leaves SN-A
    // running its connection.
    click();
    ASSERT_TRUE(answerer.titles.isEmpty()) << answerer.details.join(' ').toStdString();
    ASSERT_EQ(window->controller().connectedTqx500Devices().size(), 1U);
    EXPECT_EQ(window->controller().connectedTqx500Devices().front().endpoint, a);
    EXPECT_EQ(selector()->currentIndex(), 4) << "the row is kept by port and USB serial";
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
    EXPECT_TRUE(card().contains(QStringLiteral("</span> 设备未连接")));
    EXPECT_TRUE(summary().startsWith(QStringLiteral("1 台 TQX500 已连接")));

    // The same row now stands for a device that is not connected, so the same button joins it
    // again beside SN-A.
    click();
    ASSERT_TRUE(answerer.titles.isEmpty()) << answerer.details.join(' ').toStdString();
    EXPECT_EQ(window->controller().connectedTqx500Devices().size(), 2U);
    EXPECT_EQ(button()->text(), QStringLiteral("断开"));
    EXPECT_TRUE(card().contains(QStringLiteral("</span> 已连接 · 采集停止")));
    (void)b;
}

// While a device is being connected the window says so and stays usable:
// what needs the device is off, not deferred, so a click on it is never
// carried out once the device has joined; the button cancels the wait.
TEST_F(HardwareSidebarTest, TheConnectWaitIsShownCancellableAndReplaysNoClick)
{
    const tqx500::SerialEndpoint a = bench.plug("TQX500-SN_2DA-", "SN-A");
    // A held opening does not finish until it is released, which keeps the wait open for as long
    // as the checks need.
    bench.holdOpenings(a.port);
    openOnBench();
    window->show();
    DialogAnswerer answerer;
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(window->controller().connectionWaiting());
    EXPECT_EQ(button()->text(), QStringLiteral("连接中…"));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(card().contains(QStringLiteral("连接中…")));
    EXPECT_TRUE(summary().startsWith(QStringLiteral("连接中…")));
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);
    auto* preview = find<QPushButton>("primaryAction");
    EXPECT_FALSE(preview->isEnabled());
    // The click falls on a disabled button. Had the window queued it, the preview would start once
    // the device joined, which the checks after the release would show.
    QTest::mouseClick(preview, Qt::LeftButton);

    bench.releaseOpenings();
    settle();
    ASSERT_TRUE(window->controller().hardwareMode());
    EXPECT_FALSE(window->controller().snapshot().running);
    // Counting the commands that reached the emulator also catches a preview that was started and
    // stopped again, which the running flag alone would miss.
    EXPECT_EQ(bench.emulator(a)->commandCount(tqx500::kOpStartSampling), 0U);
    // With all devices selected the button offers to connect even though one is connected; it
    // turns to disconnect on the row of a connected device.
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
    EXPECT_FALSE(card().contains(QStringLiteral("连接中…")));
    EXPECT_TRUE(preview->isEnabled());
    EXPECT_NE(window->cursor().shape(), Qt::BusyCursor);

    // Away, then back on a device that does not answer: the button cancels.
    activate(DeviceScenarioModel::simulatorRow);
    ASSERT_FALSE(window->controller().hardwareMode());
    bench.holdOpenings(a.port);
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(window->controller().connectionWaiting());
    // The second click on the same button, while the wait is still open, is the cancel.
    QTest::mouseClick(button(), Qt::LeftButton);
    EXPECT_FALSE(window->controller().connectionWaiting());
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("已取消连接设备。"));
    // The opening is let go only after the cancel. Whatever it still delivers must be dropped: no
    // device may join and no error dialog may appear.
    bench.releaseOpenings();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->controller().hardwareMode());
    EXPECT_TRUE(answerer.titles.isEmpty()) << answerer.details.join(' ').toStdString();
}

// A close during the wait ends it and closes at once; nothing joins after it.
TEST_F(HardwareSidebarTest, ACloseDuringAConnectWaitClosesAtOnce)
{
    const tqx500::SerialEndpoint a = bench.plug("TQX500-SN_2DA-", "SN-A");
    bench.holdOpenings(a.port);
    openOnBench();
    window->show();
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_TRUE(window->controller().connectionWaiting());
    // close() returns true when the window accepts it. With the opening still held, that shows the
    // close did not wait for the device.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->controller().connectionWaiting());
    // The opening ends only now, after the close, and its result must not switch the controller to
    // hardware.
    bench.releaseOpenings();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->controller().hardwareMode());
}

// On real devices a refused change keeps the row that was shown, here the
// device the connect button acts on.
TEST_F(HardwareSidebarTest, ARefusedScenarioChangeKeepsTheRowInForce)
{
    plugTwo();
    openOnBench();
    // An empty port name connects all attached devices.
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    // The row is chosen before the draft is marked as changed, because afterwards this choice
    // would be refused too.
    activate(4);
    ASSERT_EQ(selector()->currentIndex(), 4);
    window->findChild<CalibrationPanel*>()->calibrationDirty = true;
    // The targets cover the three kinds of change: back to the simulator, to all devices, and to
    // the other device on row 3.
    for (const int row : {DeviceScenarioModel::simulatorRow, DeviceScenarioModel::allDevicesRow, 3}) {
        SCOPED_TRACE(row);
        activate(row);
        EXPECT_TRUE(window->controller().hardwareMode());
        // activate() had already moved the selector to the new row, so finding 4 shows that the
        // window moved it back.
        EXPECT_EQ(selector()->currentIndex(), 4);
        EXPECT_EQ(button()->toolTip(), QStringLiteral("TQX500 · SN SN-B"));
    }
}

TEST_F(HardwareSidebarTest, ARowThatNoLongerMatchesTheConnectionsIsRefused)
{
    const tqx500::SerialEndpoint a = bench.plug("TQX500-SN_2DA-", "SN-A");
    openOnBench();
    window->show();
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    activate(3);
    ASSERT_EQ(button()->text(), QStringLiteral("断开"));

    // With the list open, refreshes leave the rows as they are.
    selector()->showPopup();
    ASSERT_TRUE(selector()->view()->isVisible());
    // Disconnecting behind the open list makes the row out of date: it still claims a connection
    // that the controller no longer has.
    ASSERT_TRUE(window->controller().disconnectTqx500(QString::fromStdString(a.port)));
    EXPECT_TRUE(selector()->itemData(3, DeviceScenarioModel::connectedRole).toBool());
    selector()->hidePopup();

    DialogAnswerer answerer;
    // The button acts on what the row says, which is to disconnect. As the device is already gone,
    // the window reports the change and does not guess between connecting and disconnecting.
    QTest::mouseClick(button(), Qt::LeftButton);
    ASSERT_EQ(answerer.titles, QStringList{QStringLiteral("连接设备失败")});
    EXPECT_EQ(answerer.details.front(), QStringLiteral("设备连接已变化，请重新选择设备。"));
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("设备连接已变化，请重新选择设备。"));
    // After the refusal the row shows the true state, so a new click acts on what the user sees.
    EXPECT_FALSE(selector()->itemData(3, DeviceScenarioModel::connectedRole).toBool());
}

TEST_F(HardwareSidebarTest, ABusyPortFailsTheScenarioAndReturnsToTheSimulator)
{
    const tqx500::SerialEndpoint a = bench.plug("TQX500-SN_2DA-", "SN-A");
    openOnBench();
    // Scanning lists the device without connecting it, giving three fixed rows and one device on
    // row 3.
    window->controller().scanTqx500Endpoints();
    window->refreshDeviceActions();
    ASSERT_EQ(selector()->count(), 4);
    EXPECT_EQ(button()->text(), QStringLiteral("连接"));
    // Refusing comes after the scan, so the port is listed as usual and fails only when it is
    // opened.
    bench.refuseOpening(a.port);

    DialogAnswerer answerer;
    activate(3);
    ASSERT_EQ(answerer.titles, QStringList{QStringLiteral("连接设备失败")});
    // The reason comes from the failed opening, so the test asks for some text and does not fix
    // its wording.
    EXPECT_FALSE(answerer.details.front().isEmpty());
    EXPECT_EQ(selector()->currentIndex(), 0);
    EXPECT_FALSE(window->controller().hardwareMode());
}

// The device's stored calibration failed its commit: the device connects
// uncalibrated, and its details, its inspector row and its status card say
// why, not that there is no calibration yet, until one is saved to it.
TEST_F(HardwareSidebarTest, AnUnusableStoredCalibrationIsExplainedUntilACalibrationIsSaved)
{
    QTemporaryDir calibrations;
    ASSERT_TRUE(calibrations.isValid());
    // Sends calibration files to a temporary folder, so the test neither reads nor changes those
    // of the user running it.
    qputenv("MIRAST_CALIBRATION_DIR", calibrations.path().toUtf8());
    // A failed ASSERT returns from the test at once, and the guard clears the variable on that
    // path too. Being declared after the folder, it runs before the folder is deleted.
    const auto restore = qScopeGuard([] { qunsetenv("MIRAST_CALIBRATION_DIR"); });
    const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", testing::DeviceBench::loadCell("EMU-CAL"));
    // The image is put in place before the connect, so the window meets the problem while the
    // device joins.
    bench.emulator(endpoint)->setPortableImage(
        tqx500::encodePortableCalibration(mirast::testing::samplePortableCalibration("123")), 3);
    openOnBench();
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    const std::string bridge = bridgeChannel();
    ASSERT_FALSE(bridge.empty());
    window->controller().selectChannel(bridge);

    // Each call reads the label again, because the same texts are checked before and after the
    // calibration is saved.
    const auto details = [&] { return find<QLabel>("channelProperties")->text(); };
    const auto inspector = [&] { return find<QLabel>("inspectorValue_5")->text(); };
    const QString why = QStringLiteral("设备内的标定数据不可用（设备提交标定失败）");
    EXPECT_TRUE(details().contains(why + QStringLiteral("，已按未标定连接；重新保存标定即可修复。")))
        << details().toStdString();
    EXPECT_FALSE(details().contains(QStringLiteral("尚未做多点标定"))) << details().toStdString();
    EXPECT_TRUE(inspector().endsWith(QLatin1Char('\n') + why)) << inspector().toStdString();
    EXPECT_TRUE(card().contains(QStringLiteral("<br>⚠ ") + why)) << card().toStdString();

    // Another device coming and going leaves the reason with its device.
    const tqx500::SerialEndpoint other = bench.plug("USB-2", "EMU-2");
    // SN naming aside, this connects whatever is attached, so the first device keeps its
    // connection and the second joins it.
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    ASSERT_EQ(window->controller().connectedTqx500Devices().size(), 2U);
    ASSERT_TRUE(window->controller().disconnectTqx500(QString::fromStdString(other.port)));
    // The bridge is selected again because the details and the inspector follow the selected
    // channel, and the coming and going may have moved the selection.
    window->controller().selectChannel(bridge);
    EXPECT_TRUE(details().contains(why)) << details().toStdString();
    EXPECT_TRUE(card().contains(why)) << card().toStdString();

    // The points lie on one line through zero, the second value being a twentieth of the first:
    // 1000 gives 50 and 2000 gives 100.
    const std::vector<CalibrationPoint> points{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};
    ASSERT_TRUE(window->controller().saveLoadingCalibration(points, 2, std::nullopt, std::nullopt));
    EXPECT_FALSE(details().contains(why)) << details().toStdString();
    EXPECT_TRUE(details().contains(QStringLiteral("已应用多点标定"))) << details().toStdString();
    EXPECT_FALSE(inspector().contains(why)) << inspector().toStdString();
    EXPECT_FALSE(card().contains(why)) << card().toStdString();
}

// A device that keeps no calibration itself, whose calibration file on this
// computer is damaged: its details, its inspector row and its status card
// say so and name the file.
TEST_F(HardwareSidebarTest, ADamagedLocalCalibrationFileIsExplainedWhereTheUserLooks)
{
    QTemporaryDir calibrations;
    ASSERT_TRUE(calibrations.isValid());
    qputenv("MIRAST_CALIBRATION_DIR", calibrations.path().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("MIRAST_CALIBRATION_DIR"); });
    mirast::testing::Tqx500EmulatorConfig config = testing::DeviceBench::loadCell("EMU-OLD");
    // This firmware version cannot keep a calibration in the device, so the file on this computer
    // is what counts.
    config.version.patch = 12;
    const tqx500::SerialEndpoint endpoint = bench.plug("USB-1", config);
    openOnBench();
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    const std::string bridge = bridgeChannel();
    ASSERT_FALSE(bridge.empty());
    window->controller().selectChannel(bridge);
    // The path belongs to the selected channel's sensor, so it is asked for while the device is
    // still connected.
    const QString path = window->controller().calibrationPath();
    ASSERT_TRUE(window->controller().disconnectTqx500(QString::fromStdString(endpoint.port)));
    {
        // The block closes the file, and so writes it out, before the reconnect reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The JSON breaks off inside the word true, so it cannot be parsed at all.
        file.write("{\"format\": 1, \"enabled\": tr");
    }
    ASSERT_TRUE(window->controller().connectTqx500(QString()));
    window->controller().selectChannel(bridge);

    const QString line = uiText("本机标定文件不可用（%1），未用于换算，文件未改动：%2。此设备的固件不能保存新标定：请把该文件移出标定文件夹，或换回完好的副本，再重新连接。")
                             .arg(uiText("内容已损坏"), QDir::toNativeSeparators(path));
    EXPECT_EQ(window->statusBar()->currentMessage(), line);
    // The details label shows rich text, so the line is found there in escaped form, while the
    // status bar holds it plain.
    EXPECT_TRUE(find<QLabel>("channelProperties")->text().contains(line.toHtmlEscaped()));
    // Too narrow for the file's name: why, and the details name the file.
    const QString why = uiText("本机标定文件不可用（%1）").arg(uiText("内容已损坏"));
    EXPECT_TRUE(find<QLabel>("inspectorValue_5")->text().endsWith(QLatin1Char('\n') + why));
    EXPECT_TRUE(card().contains(QStringLiteral("<br>⚠ ") + why.toHtmlEscaped())) << card().toStdString();

    // A TEDS sensor read by hand has a file of its own, which does not exist:
    // the line about the other sensor's file goes from every place.
    mirast::testing::wire::TedsHeader header;
    header.manufacturerId = 14000;
    // The image below is built with the same serial number, so header and content describe one
    // sensor.
    header.serial = 4711;
    header.romId = 0x2D;
    bench.emulator(endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
    ASSERT_TRUE(window->controller().readTeds());
    QCoreApplication::processEvents();
    EXPECT_FALSE(find<QLabel>("channelProperties")->text().contains(QStringLiteral("本机标定文件不可用")))
        << find<QLabel>("channelProperties")->text().toStdString();
    const QString inspector = find<QLabel>("inspectorValue_5")->text();
    EXPECT_FALSE(inspector.contains(why)) << inspector.toStdString();
    EXPECT_FALSE(card().contains(why.toHtmlEscaped())) << card().toStdString();
}

} // namespace
} // namespace mirast::desktop
