// What the user was doing on the calibration page while the device drops out
// for a moment: the point table, its captured points and the typed nameplate
// wait for the device, and come back when the same device and sensor do.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "qstring_printer.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/panels/calibration_panel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace mirast::desktop {
namespace {

using testing::DeviceBench;

class DraftsThroughAReplug : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(state.valid()); }
    void TearDown() override
    {
        window.reset();
        bench.reset();
    }

    Controller& controller() const { return window->controller(); }
    template <typename T> T* find(const char* name) const
    {
        T* widget = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString cell(int row, int column) const
    {
        const QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QString();
    }
    // Polls and scans as the window's timers do, until `condition` holds.
    template <typename Condition> bool until(Condition condition)
    {
        return testing::eventually([&] {
            controller().poll();
            controller().autoConnectTqx500();
            return condition();
        });
    }
    std::string bridgeChannel() const
    {
        for (const ChannelDescriptor& channel : controller().visibleChannels())
            if (channel.input == InputKind::bridge && !channel.calculated)
                return channel.id;
        return {};
    }

    // A window at 1280 px connected to a load cell's device, its bridge
    // channel selected and automatic connection on.
    void openWindowOnTheBridge()
    {
        bench = std::make_unique<DeviceBench>();
        endpoint = bench->plugUnderName("TQX500-SN_2DA-", DeviceBench::loadCell("SN-A"));
        window = std::make_unique<MainWindow>(nullptr, bench->scanFunction(), bench->openFunction());
        window->resize(1280, 720);
        window->show();
        ASSERT_TRUE(controller().connectTqx500(QString::fromStdString(endpoint.port)));
        controller().setAutoConnectionEnabled(true);
        channel = bridgeChannel();
        ASSERT_FALSE(channel.empty());
        controller().selectChannel(channel);
    }

    // A window on the calibration page of a load cell's device, with a
    // two-point table generated, its first point captured and a sensitivity
    // typed into the nameplate form but not saved.
    void calibrate()
    {
        window.reset();
        ASSERT_NO_FATAL_FAILURE(openWindowOnTheBridge());
        panel = window->findChild<CalibrationPanel*>();
        ASSERT_NE(panel, nullptr);
        panel->askToDiscardPoints = [this](const QString& question) {
            asked << question;
            return answer;
        };
        window->setWorkspace(3);
        find<QTabWidget>("calibrationModes")->setCurrentIndex(1);
        auto* unit = find<QComboBox>("loadingSensorUnit");
        unit->setCurrentIndex(unit->findData(4));
        find<QDoubleSpinBox>("loadingSensorRange")->setValue(100.0);
        find<QSpinBox>("calibrationPointCount")->setValue(2);
        find<QPushButton>("generateCalibration")->click();
        table = find<QTableWidget>("calibrationPoints");
        ASSERT_EQ(table->rowCount(), 2) << find<QLabel>("calibrationStatus")->text().toStdString();
        ASSERT_TRUE(controller().startPreview());
        ASSERT_NO_FATAL_FAILURE(captureRow(0));
        find<QDoubleSpinBox>("sensorSensitivityInput")->setValue(2.5);
        ASSERT_EQ(find<QLabel>("nameplateSaveState")->text(), uiText("待保存"));
    }

    void captureRow(int row)
    {
        table->selectRow(row);
        find<QPushButton>("captureCalibrationPoint")->click();
        ASSERT_NE(panel->captureTarget, -1);
        ASSERT_TRUE(until([&] { return panel->captureTarget == -1; }));
        ASSERT_TRUE(cell(row, 4).endsWith(uiText("已采集"))) << cell(row, 4).toStdString();
    }

    // The device hangs up and answers again at once under the same name;
    // with `changed` it is another device or sensor. The window finds the
    // line dead (a read of the preview, else the next start of one), falls
    // back to the simulator and connects the device anew.
    void replug(bool previewRuns, const std::optional<mirast::testing::Tqx500EmulatorConfig>& changed = std::nullopt)
    {
        ASSERT_EQ(controller().hardwareContexts().size(), 1U);
        const auto oldLine = controller().hardwareContexts().front().lineLost;
        bench->replug(endpoint, changed);
        if (!previewRuns)
            controller().startPreview();
        ASSERT_TRUE(until([&] { return oldLine->load() && !controller().snapshot().running; }));
        ASSERT_TRUE(until([&] {
            const auto& contexts = controller().hardwareContexts();
            return contexts.size() == 1 && contexts.front().lineLost != oldLine && !contexts.front().lineLost->load();
        }));
        mirast::testing::drainEvents();
    }

    mirast::testing::FreshWindowState state;
    std::unique_ptr<DeviceBench> bench;
    tqx500::SerialEndpoint endpoint;
    std::unique_ptr<MainWindow> window;
    CalibrationPanel* panel = nullptr;
    QTableWidget* table = nullptr;
    std::string channel;
    QStringList asked;
    bool answer = false;
};

// Idle, previewing or capturing when the device drops out: the same device
// and sensor back, the table, its accepted point, the parameters and the
// typed nameplate are there again as they were, the selection is the
// calibrated channel, and the calibration goes on from where it stood. A
// capture the drop cut off says so in its row, which holds no point.
TEST_F(DraftsThroughAReplug, TheSameDeviceBringsBackThePointsTheTableAndTheNameplate)
{
    const struct {
        const char* what;
        bool previewRuns;
        bool capturing;
    } cases[] = {
        {"idle", false, false},
        {"during preview", true, false},
        {"during a capture", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(calibrate());
        if (!c.previewRuns)
            ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
        const QString accepted = cell(0, 4);
        const QString reading = cell(0, 2);
        const QString target = cell(1, 1);
        const double positive = find<QDoubleSpinBox>("positiveCalibrationCapacity")->value();
        if (c.capturing) {
            table->selectRow(1);
            find<QPushButton>("captureCalibrationPoint")->click();
            ASSERT_EQ(panel->captureTarget, 1);
        }

        ASSERT_NO_FATAL_FAILURE(replug(c.previewRuns));
        EXPECT_EQ(controller().selectedChannelId(), channel);
        ASSERT_EQ(table->rowCount(), 2);
        EXPECT_EQ(cell(0, 4), accepted);
        EXPECT_EQ(cell(0, 2), reading);
        EXPECT_EQ(cell(1, 1), target);
        // The cut-off capture tells why it ended; the row has no point yet.
        if (c.capturing) {
            EXPECT_TRUE(cell(1, 4).endsWith(uiText("标定点未采集完成，预览已停止"))) << cell(1, 4).toStdString();
        } else {
            EXPECT_EQ(cell(1, 4), uiText("待采集"));
        }
        EXPECT_EQ(panel->captureTarget, -1);
        EXPECT_TRUE(panel->holdsUnsavedPoints());
        EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("loadingSensorRange")->value(), 100.0);
        EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("positiveCalibrationCapacity")->value(), positive);
        EXPECT_EQ(find<QLabel>("calibrationStatus")->text(),
                  uiText("设备已重新接入：「%1」的标定点表已恢复（已采集 %2 点）。").arg(QStringLiteral("AI1")).arg(1));
        EXPECT_EQ(find<QTabWidget>("calibrationModes")->currentIndex(), 1);
        EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("sensorSensitivityInput")->value(), 2.5);
        EXPECT_EQ(find<QLabel>("nameplateSaveState")->text(), uiText("待保存"));

        if (!controller().snapshot().running) {
            ASSERT_TRUE(controller().startPreview());
        }
        ASSERT_NO_FATAL_FAILURE(captureRow(1));
        EXPECT_EQ(cell(0, 4), accepted);
        ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
    }
}

// A limit or a range typed before any table is made is the user's work as a
// table is: the same device and sensor back, the fields show what was typed,
// not the stored range's full scale, and closing still asks for them;
// another device or sensor drops them with a notice.
TEST_F(DraftsThroughAReplug, LimitsAndRangeTypedBeforeATableStayThroughAReplug)
{
    mirast::testing::Tqx500EmulatorConfig otherSensor = DeviceBench::loadCell("SN-A");
    otherSensor.sensor.serial = 124;
    const struct {
        const char* what;
        const char* field;
        double value;
        std::optional<mirast::testing::Tqx500EmulatorConfig> changed;
    } cases[] = {
        {"a positive limit, the same device", "positiveCalibrationCapacity", 30.0, std::nullopt},
        {"a negative limit, the same device", "negativeCalibrationCapacity", 20.0, std::nullopt},
        {"a range, the same device", "loadingSensorRange", 150.0, std::nullopt},
        {"a positive limit, another sensor", "positiveCalibrationCapacity", 30.0, otherSensor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        ASSERT_NO_FATAL_FAILURE(openWindowOnTheBridge());
        panel = window->findChild<CalibrationPanel*>();
        ASSERT_NE(panel, nullptr);
        asked.clear();
        panel->askToDiscardPoints = [this](const QString& question) {
            asked << question;
            return answer;
        };
        window->setWorkspace(3);
        find<QTabWidget>("calibrationModes")->setCurrentIndex(1);
        auto* field = find<QDoubleSpinBox>(c.field);
        auto* range = find<QDoubleSpinBox>("loadingSensorRange");
        ASSERT_GT(range->value(), 30.0) << "the stored range bounds the typed limits";
        const double storedRange = range->value();
        field->setValue(c.value);
        ASSERT_TRUE(panel->holdsUnsavedParameters());
        const auto shown = [&] {
            return std::vector<double>{range->value(), find<QDoubleSpinBox>("positiveCalibrationCapacity")->value(),
                                       find<QDoubleSpinBox>("negativeCalibrationCapacity")->value()};
        };
        const std::vector<double> typed = shown();

        ASSERT_NO_FATAL_FAILURE(replug(false, c.changed));
        mirast::testing::drainEvents();
        EXPECT_EQ(controller().selectedChannelId(), channel);
        if (c.changed) {
            EXPECT_DOUBLE_EQ(range->value(), storedRange);
            EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("positiveCalibrationCapacity")->value(), storedRange);
            EXPECT_FALSE(panel->holdsUnsavedParameters());
            // Kept until seen beside the failure the replug caused.
            const QString dropped = uiText("「%1」多点标定中填写的量程或上限已丢弃：重新接入的设备或传感器与之前不同。")
                                        .arg(QStringLiteral("AI1"));
            const QString kept = window->statusBar()->toolTip();
            EXPECT_TRUE(kept.contains(QStringLiteral("<p>") + dropped.toHtmlEscaped() + QStringLiteral("</p>")))
                << kept.toStdString();
            continue;
        }
        EXPECT_EQ(shown(), typed);
        EXPECT_EQ(find<QTabWidget>("calibrationModes")->currentIndex(), 1);
        ASSERT_TRUE(panel->holdsUnsavedParameters());
        answer = false;
        window->close();
        mirast::testing::drainEvents();
        EXPECT_EQ(asked, QStringList{uiText("「%1」多点标定中填写的量程或上限尚未保存，关闭后将丢失。是否继续？")
                                         .arg(QStringLiteral("AI1"))});
        EXPECT_TRUE(window->isVisible());
    }
}

// The device drops out while the user looks at the nameplate typed on the
// sensitivity tab, scrolled down to it: when the device is back, the page
// shows it as the user left it, though the channel's calibration would
// choose the multipoint tab.
TEST_F(DraftsThroughAReplug, ThePageKeepsTheUsersTabAndScrollPosition)
{
    ASSERT_NO_FATAL_FAILURE(openWindowOnTheBridge());
    ASSERT_TRUE(controller().saveLoadingCalibration({{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}}, 2, std::nullopt,
                                                    std::nullopt));
    window->setWorkspace(3);
    auto* modes = find<QTabWidget>("calibrationModes");
    modes->setCurrentIndex(0);
    find<QDoubleSpinBox>("sensorSensitivityInput")->setValue(2.5);
    mirast::testing::drainEvents();
    QScrollBar* scroll = find<QScrollArea>("calibrationScrollArea")->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the page must be taller than the view";
    const int position = scroll->maximum() / 2;
    scroll->setValue(position);

    ASSERT_NO_FATAL_FAILURE(replug(false));
    mirast::testing::drainEvents();
    EXPECT_EQ(controller().selectedChannelId(), channel);
    EXPECT_EQ(modes->currentIndex(), 0);
    EXPECT_EQ(scroll->value(), position);
    EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("sensorSensitivityInput")->value(), 2.5);
    EXPECT_EQ(find<QLabel>("nameplateSaveState")->text(), uiText("待保存"));
}

// Unplugged for longer, the device leaves the window to the simulator: the
// page says that the table waits and for what, closing the window asks for
// its points, and the device plugged in again brings the table back.
TEST_F(DraftsThroughAReplug, WhileTheDeviceIsAwayTheDraftWaitsAndClosingAsksForIt)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
    bench->unplug(endpoint);
    controller().startPreview();
    ASSERT_TRUE(until([&] { return !controller().hardwareMode(); }));
    mirast::testing::drainEvents();
    auto* status = find<QLabel>("calibrationStatus");
    EXPECT_EQ(status->text(),
              uiText("设备已断开：「%1」的标定点表（已采集 %2 点）已保留，同一设备和传感器重新接入后恢复。")
                  .arg(QStringLiteral("AI1"))
                  .arg(1));
    EXPECT_EQ(table->rowCount(), 0) << "the simulator's channel has no table";
    EXPECT_EQ(find<QTabWidget>("calibrationModes")->currentIndex(), 1) << "where the wait is told";
    EXPECT_TRUE(panel->holdsWaitingPoints());

    answer = false;
    window->close();
    mirast::testing::drainEvents();
    EXPECT_EQ(asked, QStringList{uiText("「%1」的 %2 个已采集加载点正在等待设备重新接入，继续将丢弃这些点。是否继续？")
                                     .arg(QStringLiteral("AI1"))
                                     .arg(1)});
    EXPECT_TRUE(window->isVisible());

    bench->plug("TQX500-SN_2DA-", DeviceBench::loadCell("SN-A"));
    ASSERT_TRUE(until([&] { return controller().hardwareMode(); }));
    mirast::testing::drainEvents();
    EXPECT_EQ(controller().selectedChannelId(), channel);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(cell(0, 4).endsWith(uiText("已采集")));
    EXPECT_EQ(status->text(),
              uiText("设备已重新接入：「%1」的标定点表已恢复（已采集 %2 点）。").arg(QStringLiteral("AI1")).arg(1));
    EXPECT_FALSE(panel->holdsWaitingPoints());
    EXPECT_DOUBLE_EQ(find<QDoubleSpinBox>("sensorSensitivityInput")->value(), 2.5);
}

// Another device or another sensor comes back in place of the one the
// drafts were made for: they are dropped, and the notice says what went.
TEST_F(DraftsThroughAReplug, AnotherDeviceOrSensorDropsTheDraftsWithANotice)
{
    mirast::testing::Tqx500EmulatorConfig otherSensor = DeviceBench::loadCell("SN-A");
    otherSensor.sensor.serial = 124;
    const struct {
        const char* what;
        mirast::testing::Tqx500EmulatorConfig config;
    } cases[] = {
        {"another sensor", otherSensor},
        {"another device", DeviceBench::loadCell("SN-B")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(calibrate());
        ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));

        ASSERT_NO_FATAL_FAILURE(replug(false, c.config));
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_FALSE(panel->holdsUnsavedPoints());
        EXPECT_FALSE(panel->holdsWaitingPoints());
        EXPECT_EQ(find<QLabel>("nameplateSaveState")->text(), uiText("已保存"));
        const QStringList dropped{
            uiText("「%1」的标定点表（已采集 %2 点）已丢弃：重新接入的设备或传感器与之前不同。")
                .arg(QStringLiteral("AI1"))
                .arg(1),
            uiText("「%1」未保存的铭牌参数已丢弃：重新接入的设备或传感器与之前不同。").arg(QStringLiteral("AI1"))};
        // Kept until seen, each on its own, beside whatever else is kept.
        const QString kept = window->statusBar()->toolTip();
        for (const QString& note : dropped)
            EXPECT_TRUE(kept.contains(QStringLiteral("<p>") + note.toHtmlEscaped() + QStringLiteral("</p>")))
                << kept.toStdString();
        EXPECT_EQ(window->statusBar()->property("tone").toString(), QStringLiteral("error"));
        EXPECT_TRUE(asked.isEmpty());
    }
}

// Choosing another device scenario takes the calibrated channel away for
// good: the user is asked first, as on closing; "no" keeps everything, "yes"
// drops the points at once, so that they do not come back with the device.
TEST_F(DraftsThroughAReplug, AScenarioSwitchAsksBeforeDroppingThePoints)
{
    ASSERT_NO_FATAL_FAILURE(calibrate());
    ASSERT_TRUE(testing::stopPreviewToItsEnd(controller()));
    find<QPushButton>("discardNameplateSettings")->click();
    auto* scenario = find<QComboBox>("scenarioSelect");
    ASSERT_TRUE(scenario->isEnabled());
    const QString question = uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1);

    answer = false;
    scenario->setCurrentIndex(0);
    emit scenario->activated(0);
    EXPECT_EQ(asked, QStringList{question});
    EXPECT_TRUE(controller().hardwareMode());
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(panel->holdsUnsavedPoints());

    answer = true;
    scenario->setCurrentIndex(0);
    emit scenario->activated(0);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(controller().hardwareMode());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(panel->holdsWaitingPoints()) << "nothing waits for the device";
}

} // namespace
} // namespace mirast::desktop
