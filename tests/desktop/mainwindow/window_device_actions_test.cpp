// Every button of the window that may reach a device, clicked against an
// emulated load-cell device that keeps its answers back: the click returns
// while the device still owes its answer, and each request it made came from
// another thread than the window's.
// The emulator behind the device bench must be read before Qt's keywords.
#include "desktop/controller/device_bench.h"
#include "window_fixture.h"

#include "desktop/controller/sleep_inhibitor.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/recording_save_dialog.h"
#include "desktop/panels/calibration_panel.h"
#include "support/teds_load_cell_sample.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace mirast::desktop {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<CalibrationPoint> kTable{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};

// Once armed, the first command a thread other than the window's sends makes
// the device keep every answer back, and its time stand still, until the test
// lets them go: a job waits for the test, never for its time-out. The
// window's own reads are never kept back, so that a request made there, which
// fails the test anyway, cannot hang it.
class AnswerHold {
public:
    explicit AnswerHold(std::thread::id window) : window_(window) {}

    void arm()
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        if (holding_)
            stood_ += Clock::now() - since_;
        armed_ = false;
        holding_ = false;
    }
    void wrote()
    {
        std::lock_guard lock(mutex_);
        if (armed_ && !holding_ && std::this_thread::get_id() != window_) {
            holding_ = true;
            since_ = Clock::now();
        }
    }
    bool keepsBack() const
    {
        std::lock_guard lock(mutex_);
        return holding_ && std::this_thread::get_id() != window_;
    }
    bool holding() const
    {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    Clock::time_point now() const
    {
        std::lock_guard lock(mutex_);
        return (holding_ ? since_ : Clock::now()) - stood_;
    }

private:
    const std::thread::id window_;
    mutable std::mutex mutex_;
    bool armed_ = false;
    bool holding_ = false;
    Clock::time_point since_;
    Clock::duration stood_{};
};

class HeldLine final : public tqx500::Transport {
public:
    HeldLine(std::unique_ptr<tqx500::Transport> inner, AnswerHold& hold) : inner_(std::move(inner)), hold_(hold) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        hold_.wrote();
        inner_->write(bytes);
    }
    std::vector<std::uint8_t> read() override
    {
        std::vector<std::uint8_t> bytes = inner_->read();
        kept_.insert(kept_.end(), bytes.begin(), bytes.end());
        if (hold_.keepsBack())
            return {};
        return std::exchange(kept_, {});
    }

private:
    std::unique_ptr<tqx500::Transport> inner_;
    AnswerHold& hold_;
    std::vector<std::uint8_t> kept_;
};

// Closes every modal dialog that opens while it lives and keeps its text: no
// row may need one, and one left open would hold the test. The recording's
// file dialog alone is answered, with `recordTo`, when a row gives one.
class DialogCloser {
public:
    explicit DialogCloser(QString recordTo = {}) : recordTo_(std::move(recordTo))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto* file = qobject_cast<RecordingSaveDialog*>(dialog); file && !recordTo_.isEmpty()) {
                file->selectFile(std::exchange(recordTo_, QString()));
                QMetaObject::invokeMethod(file, "accept", Qt::QueuedConnection);
                return;
            }
            QStringList texts{dialog->windowTitle()};
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            shown << texts.join(QStringLiteral(" | "));
            dialog->reject();
        });
        timer_.start();
    }
    QStringList shown;

private:
    QString recordTo_;
    QTimer timer_;
};

// The system's sleep stays allowed: the test has no system bus to ask.
class NoInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override { return std::nullopt; }
};

class WindowDeviceActions : public ::testing::Test {
public:
    // Public: the table's preparations are lambdas that reach the fixture.
    void SetUp() override { ASSERT_TRUE(state.valid()); }
    void TearDown() override
    {
        hold.release();
        window.reset();
    }

    // The window over one load-cell device, connected unless `connected` is
    // false, with its bridge channel selected.
    void open(bool connected = true)
    {
        window.reset();
        bench = std::make_unique<testing::DeviceBench>();
        mirast::testing::Tqx500EmulatorConfig device = testing::DeviceBench::loadCell("EMU-ROW");
        device.signal = [level = level](std::uint64_t) { return level->load(); };
        endpoint = bench->plug("TQX500-ROW-", std::move(device));
        const Controller::OpenTransport open = bench->openFunction();
        window = std::make_unique<MainWindow>(nullptr, bench->scanFunction(),
                                              [this, open](const tqx500::SerialEndpoint& opened) {
                                                  return std::make_unique<HeldLine>(open(opened), hold);
                                              });
        // A hot-plug check of its own would take the held answer.
        controller().findChild<QTimer*>(QStringLiteral("tedsHotplugTimer"))->stop();
        controller().setDeviceClock(
            {[this] { return hold.now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }});
        if (!connected)
            return;
        QString failure;
        const QMetaObject::Connection caught = QObject::connect(
            &controller(), &Controller::failure, [&failure](const QString& text) { failure = text; });
        const bool joined = connect();
        QObject::disconnect(caught);
        ASSERT_TRUE(joined) << failure.toStdString();
        for (const ChannelDescriptor& channel : controller().channels())
            if (channel.input == InputKind::bridge && !channel.calculated) {
                controller().selectChannel(channel.id);
                break;
            }
    }

    bool connect() { return controller().connectTqx500(QString()) && controller().hardwareMode(); }

    bool previewing()
    {
        if (!controller().startPreview())
            return false;
        return testing::eventually([&] {
            controller().poll();
            return controller().snapshot().running &&
                   testing::sampled(controller(), controller().hardwareContexts().front().deviceId);
        });
    }

    // No device job of any kind runs any more.
    bool settled()
    {
        Controller& c = controller();
        return testing::eventually([&] {
            c.poll();
            return !c.deviceRequestRunning() && !c.connectionWaiting() && !c.excitationPreheatSwitching() &&
                   !c.inputConfigurationRunning() && c.canConfigureOnceStopped() == c.canConfigure();
        });
    }

    // The multipoint tab of the calibration page with its point table
    // generated, under the calibration's preview, the first point selected.
    bool calibrating()
    {
        window->setWorkspace(2);
        find<QTabWidget>("calibrationModes")->setCurrentIndex(1);
        find<QPushButton>("generateCalibration")->click();
        auto* preview = find<QPushButton>("calibrationPreview");
        if (find<QTableWidget>("calibrationPoints")->rowCount() < 1 || !preview->isEnabled())
            return false;
        preview->click();
        if (!testing::eventually([&] {
                controller().poll();
                return controller().snapshot().running &&
                       testing::sampled(controller(), controller().hardwareContexts().front().deviceId);
            }))
            return false;
        find<QTableWidget>("calibrationPoints")->selectRow(0);
        return true;
    }

    // Every point of the table captured at a load of its own, the preview
    // stopped: the calibration is ready to be saved.
    bool captured()
    {
        if (!calibrating())
            return false;
        auto* table = find<QTableWidget>("calibrationPoints");
        auto* panel = window->findChild<CalibrationPanel*>();
        for (int row = 0; row < table->rowCount(); ++row) {
            level->store(20000 + 200000 * row);
            // Samples of the new load first: the capture averages what comes after its click.
            const std::size_t sent = bench->emulator(endpoint)->samplesSent();
            if (!testing::eventually([&] { return bench->emulator(endpoint)->samplesSent() > sent + 200; }))
                return false;
            table->selectRow(row);
            find<QPushButton>("captureCalibrationPoint")->click();
            if (!testing::eventually([&] { return panel->captureTarget == -1; }))
                return false;
        }
        if (!testing::stopPreviewToItsEnd(controller()))
            return false;
        find<QPushButton>("saveCalibrationParameters")->click();
        return testing::eventually([&] { return find<QPushButton>("saveLoadingCalibration")->isEnabled(); });
    }

    Controller& controller() { return window->controller(); }
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    mirast::testing::FreshWindowState state;
    // One per row: a device plugged once stays on the bench.
    std::unique_ptr<testing::DeviceBench> bench;
    AnswerHold hold{std::this_thread::get_id()};
    tqx500::SerialEndpoint endpoint;
    // The device's raw reading, the load on its bridge.
    std::shared_ptr<std::atomic<std::int32_t>> level = std::make_shared<std::atomic<std::int32_t>>(20000);
    std::unique_ptr<MainWindow> window;
};

// Each button in the standing it is used in. A button that reaches a device
// returns while the device still owes its answer; one that reaches none
// sends nothing. No row sends anything from the window's thread.
TEST_F(WindowDeviceActions, EveryButtonReturnsAtOnceAndReachesItsDeviceFromAnotherThread)
{
    using Prepare = std::function<bool(WindowDeviceActions&)>;
    const Prepare stopped = [](WindowDeviceActions&) { return true; };
    const Prepare previewing = [](WindowDeviceActions& f) { return f.previewing(); };
    const Prepare tared = [](WindowDeviceActions& f) { return f.previewing() && f.controller().tare(); };
    const Prepare naturalZero = [](WindowDeviceActions& f) {
        f.find<QCheckBox>("useNaturalZero")->setChecked(true);
        return f.previewing();
    };
    const Prepare taskReady = [](WindowDeviceActions& f) {
        f.controller().setSleepInhibitor(std::make_shared<NoInhibitor>());
        auto* mode = f.find<QComboBox>("acquisitionTaskMode");
        mode->setCurrentIndex(mode->findData(3));
        f.find<QLineEdit>("acquisitionTaskDirectory")->setText(f.state.folder().path());
        return true;
    };
    const Prepare deviceRowChosen = [](WindowDeviceActions& f) {
        auto* devices = f.find<QComboBox>("scenarioSelect");
        for (int row = 0; row < devices->count(); ++row)
            if (devices->itemData(row, DeviceScenarioModel::connectedRole).toBool()) {
                devices->setCurrentIndex(row);
                return true;
            }
        return false;
    };
    const Prepare serialTyped = [](WindowDeviceActions& f) {
        auto* serial = f.find<QLineEdit>("loadingSensorSerial");
        serial->setFocus();
        serial->selectAll();
        QTest::keyClick(serial, Qt::Key_Backspace);
        QTest::keyClicks(serial, QStringLiteral("4711"));
        return true;
    };
    // A point table stored under its own parameters waits for the enable
    // switch; one stored without them is in use at once.
    const Prepare tableStored = [](WindowDeviceActions& f) {
        return f.controller().saveLoadingCalibration(kTable, 2, std::nullopt, MultipointParameters{47, 200.0, 0.0});
    };
    const Prepare tableInUse = [](WindowDeviceActions& f) {
        return f.controller().saveLoadingCalibration(kTable, 2, std::nullopt, std::nullopt);
    };
    const Prepare calibrating = [](WindowDeviceActions& f) { return f.calibrating(); };
    const Prepare captured = [](WindowDeviceActions& f) { return f.captured(); };
    const Prepare tedsRead = [](WindowDeviceActions& f) {
        mirast::testing::wire::TedsHeader header;
        header.manufacturerId = 14000;
        header.serial = 4711;
        header.romId = 0x2D;
        f.bench->emulator(f.endpoint)->setTeds(header, mirast::testing::loadCellTedsImage(4711));
        return f.controller().readTeds() && f.find<QPushButton>("clearTedsButton")->isEnabled();
    };
    const Prepare sensitivityTyped = [](WindowDeviceActions& f) {
        f.window->setWorkspace(0);
        auto* sensitivity = f.find<QDoubleSpinBox>("sensorSensitivityInput");
        sensitivity->setValue(sensitivity->value() + 0.5);
        return true;
    };
    const Prepare onTheChannelPage = [](WindowDeviceActions& f) {
        f.window->setWorkspace(0);
        return true;
    };
    // An action is a click on a button of the window, or a choice in one of
    // its lists; false when the control is missing or greyed.
    using Act = std::function<bool(WindowDeviceActions&)>;
    const auto click = [](const char* name) -> Act {
        return [name](WindowDeviceActions& f) {
            auto* button = f.find<QPushButton>(name);
            if (!button || !button->isEnabled())
                return false;
            button->click();
            return true;
        };
    };
    // The scenario selector as the user picks an entry from it.
    const auto pickScenario = [](int entry) -> Act {
        return [entry](WindowDeviceActions& f) {
            auto* scenarios = f.find<QComboBox>("scenarioSelect");
            if (!scenarios->isEnabled() || entry >= scenarios->count())
                return false;
            scenarios->setCurrentIndex(entry);
            emit scenarios->activated(entry);
            return true;
        };
    };
    // Another rate in the channel table's row of the selected channel.
    const Act otherRate = [](WindowDeviceActions& f) {
        for (int row = 0; row < 8; ++row) {
            auto* rates = f.find<QComboBox>(("channelRateSelect_" + std::to_string(row)).c_str());
            if (!rates || row != f.find<QTableView>("configTable")->currentIndex().row())
                continue;
            if (!rates->isEnabled() || rates->count() < 2)
                return false;
            rates->setCurrentIndex(rates->currentIndex() == 0 ? 1 : 0);
            return true;
        }
        return false;
    };
    using Effect = std::function<bool(WindowDeviceActions&)>;
    const Effect anything = [](WindowDeviceActions&) { return true; };
    const Effect recording = [](WindowDeviceActions& f) {
        return f.controller().snapshot().recording.state == RecordingState::kRecording;
    };
    struct Row {
        const char* name;
        bool connected;
        Prepare prepare;
        Act act;
        bool reachesDevice;
        Effect tookEffect = nullptr; // checked once every job has ended
        bool records = false;        // the recording's file dialog is answered
    };
    const Row rows[] = {
        {"toolbar: start preview", true, stopped, click("primaryAction"), true},
        {"toolbar: stop", true, previewing, click("primaryAction"), true},
        {"toolbar: excitation pre-heat", true, stopped, click("excitationPreheat"), true},
        {"toolbar: tare", true, previewing, click("tareReading"), false},
        {"toolbar: gross", true, tared, click("grossReading"), false},
        {"toolbar: start recording", true, previewing, click("recordAction"), false, recording, true},
        {"sidebar: connect", false, stopped, click("connectTqx500"), true},
        {"sidebar: disconnect", true, deviceRowChosen, click("connectTqx500"), true},
        {"sidebar: all devices from the scenario selector", false, stopped,
         pickScenario(DeviceScenarioModel::allDevicesRow), true,
         [](WindowDeviceActions& f) { return f.controller().hardwareMode(); }},
        {"calibration: preview", true, stopped, click("calibrationPreview"), true},
        {"calibration: generate the point table", true, stopped, click("generateCalibration"), false},
        {"calibration: save the parameters", true, stopped, click("saveCalibrationParameters"), false},
        {"calibration: capture the natural zero", true, naturalZero, click("captureNaturalZero"), false},
        {"calibration: capture a point", true, calibrating, click("captureCalibrationPoint"), false},
        {"calibration: cancel the calibration", true, calibrating, click("cancelCalibration"), false},
        {"calibration: save the calibration to the device", true, captured, click("saveLoadingCalibration"), true,
         [](WindowDeviceActions& f) { return !f.controller().readCalibrationProfile().isEmpty(); }},
        {"calibration: read TEDS", true, stopped, click("readTedsButton"), true},
        {"calibration: restore the device's parameters", true, tedsRead, click("clearTedsButton"), false},
        {"calibration: save the sensor serial", true, serialTyped, click("saveLoadingSensorSerial"), true},
        {"calibration: recall the saved calibration", true, stopped, click("recallLoadingCalibration"), false},
        {"calibration: enable the multipoint calibration", true, tableStored, click("enableLoadingCalibration"), true},
        {"calibration: switch back to the nameplate", true, tableInUse, click("applyNameplateScale"), true},
        {"channel page: save the nameplate", true, sensitivityTyped, click("saveNameplateSettings"), true},
        {"channel page: apply another rate", true, onTheChannelPage, otherRate, true},
        {"task page: start the task", true, taskReady, click("startAcquisitionTask"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.reset();
        open(row.connected);
        ASSERT_TRUE(row.prepare(*this));
        ASSERT_TRUE(settled());
        bench->forgetWrites();
        DialogCloser dialogs(row.records ? state.folder().filePath(QStringLiteral("row.mra")) : QString());
        hold.arm();

        ASSERT_TRUE(row.act(*this)) << "the control is missing or greyed";
        if (row.reachesDevice) {
            // The click has returned; the device has not answered yet.
            EXPECT_TRUE(testing::eventually([&] { return hold.holding(); }))
                << window->statusBar()->currentMessage().toStdString() << " | "
                << find<QLabel>("acquisitionTaskStatus")->text().toStdString();
        } else {
            QCoreApplication::processEvents();
            EXPECT_FALSE(hold.holding());
        }
        hold.release();
        EXPECT_TRUE(settled());
        EXPECT_TRUE((row.tookEffect ? row.tookEffect : anything)(*this));
        EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.shown.join('\n').toStdString();
        const auto writes = bench->writes();
        EXPECT_EQ(!writes.empty(), row.reachesDevice);
        for (const auto& [thread, op] : writes)
            EXPECT_NE(thread, std::this_thread::get_id()) << "command " << int(op) << " sent on the window's thread";
        hold.release();
    }
}

} // namespace
} // namespace mirast::desktop
