// GUI-thread holds of device connections against TQX500s that answer late
// or not at all, on pseudo-terminals, each run for 30 s while a 1 ms
// heartbeat turns the event loop:
//  - lostThenSilent: a connected device loses its line during preview and
//    comes back on the same port name without answering (hung firmware);
//  - pluggedSilent: a device plugged in silent, automatic connection on;
//  - clickedSilent: automatic connection off, Connect clicked once for a
//    silent device;
//  - none: nothing plugged in, the gaps the machine itself causes;
//  - slowAnswering: a device that answers every request 1.5 s late,
//    automatic connection on;
//  - tedsSilent: a device that answers its opening but not the TEDS read;
//  - wakeSilent: wake recovery while the device is back on its port silent;
//  - hungThenSecond: a connected device hangs during preview (its
//    acquisition fails) and a second, answering one is plugged in;
//  - lostToSimulator: the only connected device leaves during preview and
//    the window falls back to the simulator.
// BM_HungDevice: a device that stops answering, pre-heat on, each case run
// once:
//  - stopThenClose: Stop clicked 1 s after the samples came and the device
//    hung, then the window closed;
//  - closeInPreview: the window closed while the device hangs in preview;
//  - unwantedOpening: an automatic opening no longer wanted when it is handed
//    back (automatic connection went off meanwhile), the device hung then;
//  - disconnectConnectCancel: the hung device disconnected, Connect clicked
//    and cancelled at once; then the device answers again and Connect is
//    clicked once more;
//  - preheatSwitch: pre-heat switched off on the connected device once it
//    hung, then the window closed;
//  - taskStop: a task recording until stopped is stopped once the device
//    hung, then the window closed;
//  - nameplateSave: the bridge's nameplate saved to the device hung before
//    the save, then the window closed once the save had ended;
//  - preheatThenStop: Stop clicked once the device hung in preview, pre-heat
//    switched while that stop still ends, then Stop and 恢复 clicked, then
//    the window closed;
//  - closeAfterHang: the window closed 1 s after the device hung in preview;
//    "endMs" is held against the device's answer time-out plus 1 s.
// Counters: "maxHoldMs" as below over the case and the 4 s after it,
// "endMs" from the close (or the last step) until the controller is gone
// (-1: still not gone after 12 s, the process is then ended), "connected"
// whether the last Connect of disconnectConnectCancel joined the device
// within 15 s, and "excitedAtEnd" whether the device's excitation was still
// on once the controller was gone.
// Counters: "maxHoldMs" is the longest time the event loop was held (the gap
// between two heartbeats, so up to 1 ms of its period is included),
// "holdsOver100ms" how many holds were longer than 100 ms and "heldMs" their
// sum, "inputHeldMs" how long the heartbeat ran inside a nested event loop
// (where the window's input waits until the loop ends), "opens" how often a
// device port was opened during the 30 s, and "connected" whether a device
// was connected at the end.
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "tqx500/device_link.h"
#include "tqx500/protocol.h"
#include "tqx500/serial_transport.h"

#include <QApplication>
#include <QSettings>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace mirast;
using mirast::desktop::Controller;
using Clock = std::chrono::steady_clock;

enum class Device {
    lostThenSilent,
    pluggedSilent,
    clickedSilent,
    none,
    slowAnswering,
    tedsSilent,
    wakeSilent,
    hungThenSecond,
    lostToSimulator,
};

constexpr std::chrono::seconds kScanning{30};
constexpr double kLongHoldSeconds = 0.1;

struct Holds {
    double longest = 0.0;
    int overLimit = 0;
    double heldOverLimit = 0.0;
    double inputHeld = 0.0;
};

// Turns the event loop until `ended`, timing the gaps between heartbeats.
Holds holdsUntil(const std::function<bool()>& ended)
{
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    Clock::time_point last = Clock::now();
    Holds holds;
    const int ownLevel = QThread::currentThread()->loopLevel() + 1;
    QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        last = now;
        // A beat inside a loop nested in this one: the device wait's own.
        if (QThread::currentThread()->loopLevel() > ownLevel)
            holds.inputHeld += gap;
        holds.longest = std::max(holds.longest, gap);
        if (gap > kLongHoldSeconds) {
            ++holds.overLimit;
            holds.heldOverLimit += gap;
        }
        if (ended())
            loop.quit();
    });
    beat.start();
    loop.exec();
    return holds;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::seconds cap)
{
    const Clock::time_point end = Clock::now() + cap;
    holdsUntil([&] { return condition() || Clock::now() >= end; });
    return condition();
}

// Times each event the window's thread handles at the outermost level: a
// long gap between heartbeats with no long event in it is the machine's
// (the thread not scheduled), not the program's.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        const Clock::time_point begun = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        longestEvent = std::max(longestEvent, std::chrono::duration<double>(Clock::now() - begun).count());
        --depth_;
        return handled;
    }
    static inline double longestEvent = 0.0;

private:
    int depth_ = 0;
};

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "desktop_auto_connect_bench";
    static char* argv[] = {name, nullptr};
    QStandardPaths::setTestModeEnabled(true);
    // The window's own work counts in the holds of the device-job cases.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left to the process's end: a QApplication destroyed after main()
    // returns meets a platform that is already gone.
    static auto* app = new TimedApplication(argc, argv);
    (void)app;
    QCoreApplication::setOrganizationName("MIRAST");
    QCoreApplication::setApplicationName("MirastMeasurement");
}

// One emulated device behind a pseudo-terminal.
struct Line {
    explicit Line(bool answering, std::string deviceSerial = "EMU-BENCH")
    {
        testing::Tqx500EmulatorConfig config;
        config.version.deviceSerial = std::move(deviceSerial);
        emulator = std::make_shared<testing::Tqx500Emulator>(config);
        emulator->setAnswering(answering);
        pty = std::make_unique<testing::Tqx500EmulatorPty>(emulator);
    }
    std::shared_ptr<testing::Tqx500Emulator> emulator;
    std::unique_ptr<testing::Tqx500EmulatorPty> pty;
};

// Connects the answering device on `line` automatically and starts its
// preview; false when it did not come.
bool connectAndPreview(Controller& controller, testing::Tqx500Emulator& emulator)
{
    controller.setAutoConnectionEnabled(true);
    if (!runUntil([&] { return controller.hardwareMode(); }, std::chrono::seconds(20)) || !controller.startPreview())
        return false;
    return runUntil([&] { return emulator.samplesSent() > 0; }, std::chrono::seconds(10));
}

void BM_AutoConnectSilentDevice(benchmark::State& state)
{
    ensureApplication();
    const auto device = static_cast<Device>(state.range(0));
    QTemporaryDir links;
    // The port keeps its name when its device comes back, as a real port does.
    const std::string port = links.filePath(QStringLiteral("ttyACM0")).toStdString();
    const std::string secondPort = links.filePath(QStringLiteral("ttyACM1")).toStdString();
    const tqx500::SerialEndpoint endpoint{port, "TQX500-BENCH-"};
    const tqx500::SerialEndpoint secondEndpoint{secondPort, "TQX500-BENCH-2"};
    std::mutex mutex;
    std::vector<tqx500::SerialEndpoint> attached;
    std::atomic<int> opens{0};
    std::unique_ptr<Line> line;
    std::unique_ptr<Line> returned;
    std::unique_ptr<Line> second;
    const auto plugAt = [&](std::unique_ptr<Line>& into, bool answering, const tqx500::SerialEndpoint& where,
                            const std::string& serial) {
        into = std::make_unique<Line>(answering, serial);
        const std::string swap = where.port + ".new";
        std::filesystem::create_symlink(into->pty->path(), swap);
        std::filesystem::rename(swap, where.port);
        std::lock_guard lock(mutex);
        std::erase(attached, where);
        attached.push_back(where);
    };
    const auto plug = [&](std::unique_ptr<Line>& into, bool answering) {
        plugAt(into, answering, endpoint, "EMU-BENCH");
    };

    Holds worst;
    int opensMeasured = 0;
    bool connectedAtEnd = false;
    for (auto _ : state) {
        Controller controller(
            nullptr,
            [&] {
                std::lock_guard lock(mutex);
                return attached;
            },
            [&](const tqx500::SerialEndpoint& e) {
                ++opens;
                return tqx500::openSerialDevice(e);
            });
        switch (device) {
        case Device::lostThenSilent:
            plug(line, true);
            if (!connectAndPreview(controller, *line->emulator)) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            // Unplugged and back at once, now silent: the preview finds the line hung up.
            line->emulator->hangUp();
            plug(returned, false);
            break;
        case Device::pluggedSilent:
            plug(line, false);
            controller.setAutoConnectionEnabled(true);
            break;
        case Device::clickedSilent:
            plug(line, false);
            QTimer::singleShot(0, &controller, [&] { controller.beginConnectTqx500(QString()); });
            break;
        case Device::none:
            controller.setAutoConnectionEnabled(true);
            break;
        case Device::slowAnswering:
            plug(line, true);
            line->pty->setAnswerDelay(1500.0);
            controller.setAutoConnectionEnabled(true);
            break;
        case Device::tedsSilent:
            plug(line, true);
            line->emulator->script(tqx500::kOpReadTeds, testing::Tqx500Answer::silent);
            controller.setAutoConnectionEnabled(true);
            break;
        case Device::wakeSilent:
            plug(line, true);
            if (!connectAndPreview(controller, *line->emulator)) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            controller.stopPreview();
            controller.handleSystemSleep();
            line->emulator->hangUp();
            plug(returned, false);
            controller.handleSystemWake();
            break;
        case Device::hungThenSecond:
            plug(line, true);
            if (!connectAndPreview(controller, *line->emulator)) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            // Hung in preview: its acquisition fails once the frames stop.
            line->emulator->setAnswering(false);
            line->emulator->setStreaming(false);
            runUntil([&] { return !controller.snapshot().running; }, std::chrono::seconds(20));
            plugAt(second, true, secondEndpoint, "EMU-BENCH-2");
            break;
        case Device::lostToSimulator:
            plug(line, true);
            if (!connectAndPreview(controller, *line->emulator)) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            line->emulator->hangUp();
            {
                std::lock_guard lock(mutex);
                attached.clear();
            }
            break;
        }
        const int opensBefore = opens.load();
        const Clock::time_point end = Clock::now() + kScanning;
        const Holds holds = holdsUntil([&] { return Clock::now() >= end; });
        opensMeasured = opens.load() - opensBefore;
        connectedAtEnd = controller.hardwareMode();
        state.SetIterationTime(holds.longest);
        if (holds.longest >= worst.longest)
            worst = holds;
        controller.setAutoConnectionEnabled(false);
    }
    state.counters["maxHoldMs"] = worst.longest * 1000.0;
    state.counters["holdsOver100ms"] = worst.overLimit;
    state.counters["heldMs"] = worst.heldOverLimit * 1000.0;
    state.counters["inputHeldMs"] = worst.inputHeld * 1000.0;
    state.counters["opens"] = opensMeasured;
    state.counters["connected"] = connectedAtEnd ? 1 : 0;
}

BENCHMARK(BM_AutoConnectSilentDevice)
    ->ArgName("device")
    ->Arg(static_cast<int>(Device::lostThenSilent))
    ->Arg(static_cast<int>(Device::pluggedSilent))
    ->Arg(static_cast<int>(Device::clickedSilent))
    ->Arg(static_cast<int>(Device::none))
    ->Arg(static_cast<int>(Device::slowAnswering))
    ->Arg(static_cast<int>(Device::tedsSilent))
    ->Arg(static_cast<int>(Device::wakeSilent))
    ->Arg(static_cast<int>(Device::hungThenSecond))
    ->Arg(static_cast<int>(Device::lostToSimulator))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

enum class HungCase {
    stopThenClose,
    closeInPreview,
    unwantedOpening,
    disconnectConnectCancel,
    preheatSwitch,
    taskStop,
    nameplateSave,
    preheatThenStop,
    closeAfterHang
};

// Ends the process when the controller's destructor has not returned within
// the time given: the destructor that never returns is the figure.
class DestructorWatch {
public:
    explicit DestructorWatch(const char* name)
        : thread_([this, name] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, std::chrono::seconds(12), [&] { return done_; })) {
                  std::fprintf(stderr, "BM_HungDevice/%s: the controller's destructor still blocks after 12 s\n", name);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~DestructorWatch()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

void BM_HungDevice(benchmark::State& state)
{
    ensureApplication();
    const auto hungCase = static_cast<HungCase>(state.range(0));
    static const char* const kNames[] = {"stopThenClose", "closeInPreview", "unwantedOpening",
                                         "disconnectConnectCancel", "preheatSwitch", "taskStop", "nameplateSave",
                                         "preheatThenStop", "closeAfterHang"};
    const char* const name = kNames[state.range(0)];
    QSettings().setValue(QStringLiteral("excitationPreheat/enabled"), true);
    QTemporaryDir links;
    const std::string port = links.filePath(QStringLiteral("ttyACM0")).toStdString();
    const tqx500::SerialEndpoint endpoint{port, "TQX500-BENCH-"};
    Line line(true);
    std::filesystem::create_symlink(line.pty->path(), port);
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    std::atomic<int> opens{0};
    double maxHold = 0.0;
    double endSeconds = -1.0;
    bool connected = false;
    for (auto _ : state) {
        auto controller = std::make_unique<Controller>(
            nullptr, [&] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
            [&](const tqx500::SerialEndpoint& e) {
                ++opens;
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return !holding; });
                return tqx500::openSerialDevice(e);
            });
        const auto hold = [&](const std::function<void()>& step, std::chrono::milliseconds after) {
            const Clock::time_point begun = Clock::now();
            step();
            maxHold = std::max(maxHold, std::chrono::duration<double>(Clock::now() - begun).count());
            const Clock::time_point end = Clock::now() + after;
            maxHold = std::max(maxHold, holdsUntil([&] { return Clock::now() >= end; }).longest);
        };
        const auto hang = [&] {
            line.emulator->setAnswering(false);
            line.emulator->setStreaming(false);
        };
        const auto connectNow = [&] {
            controller->beginConnectTqx500(QString());
            return runUntil([&] { return controller->hardwareMode() && !controller->connectionWaiting(); },
                            std::chrono::seconds(15));
        };
        const auto close = [&] {
            const Clock::time_point begun = Clock::now();
            hold([&] { controller->stopForClose(); }, std::chrono::milliseconds(0));
            DestructorWatch watch(name);
            controller.reset();
            endSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
        };
        switch (hungCase) {
        case HungCase::stopThenClose:
        case HungCase::closeInPreview:
        case HungCase::closeAfterHang:
            if (!connectNow() || !controller->startPreview() ||
                !runUntil([&] { return line.emulator->samplesSent() > 0; }, std::chrono::seconds(10))) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            hang();
            if (hungCase == HungCase::stopThenClose) {
                runUntil([] { return false; }, std::chrono::seconds(1));
                hold([&] { controller->stopPreview(); }, std::chrono::milliseconds(4000));
            }
            if (hungCase == HungCase::closeAfterHang)
                runUntil([] { return false; }, std::chrono::seconds(1));
            close();
            break;
        case HungCase::unwantedOpening: {
            {
                std::lock_guard lock(mutex);
                holding = true;
            }
            controller->setAutoConnectionEnabled(true);
            runUntil([&] { return opens.load() > 0; }, std::chrono::seconds(10));
            controller->setAutoConnectionEnabled(false);
            {
                std::lock_guard lock(mutex);
                holding = false;
            }
            released.notify_all();
            // Hung once its opening is through, before the window takes it.
            const Clock::time_point cap = Clock::now() + std::chrono::seconds(10);
            while (line.emulator->commandCount(tqx500::kOpReadTeds) == 0 && Clock::now() < cap)
                std::this_thread::yield();
            const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(200);
            while (Clock::now() < settled)
                std::this_thread::yield();
            hang();
            hold([] {}, std::chrono::milliseconds(4000));
            close();
            break;
        }
        case HungCase::disconnectConnectCancel:
            if (!connectNow()) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            hang();
            hold(
                [&] {
                    controller->beginDisconnectTqx500(QString::fromStdString(port));
                    controller->beginConnectTqx500(QString());
                },
                std::chrono::milliseconds(0));
            // Cancelled once the opening waits for the port the device still holds.
            runUntil([&] { return controller->openingsWaitingForPorts() > 0; }, std::chrono::seconds(2));
            hold([&] { controller->cancelConnectionWait(); }, std::chrono::milliseconds(4000));
            line.emulator->setAnswering(true);
            line.emulator->setStreaming(true);
            connected = connectNow();
            close();
            break;
        case HungCase::preheatSwitch:
            if (!connectNow()) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            hang();
            hold([&] { controller->setExcitationPreheat(false); }, std::chrono::milliseconds(4000));
            close();
            break;
        case HungCase::taskStop: {
            desktop::AcquisitionTaskSettings task;
            task.taskId = "bench";
            task.mode = desktop::AcquisitionTaskMode::normal;
            task.multipleTasks = true;
            task.durationSeconds.reset();
            task.outputDirectory = links.path();
            if (!connectNow()) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            task.channels = {controller->channels().front().id};
            if (!controller->startAcquisitionTask(task) ||
                !runUntil([&] { return line.emulator->samplesSent() > 0; }, std::chrono::seconds(10))) {
                state.SkipWithError("the task did not start");
                return;
            }
            hang();
            hold([&] { controller->stopAcquisitionTask(); }, std::chrono::milliseconds(4000));
            close();
            break;
        }
        case HungCase::nameplateSave: {
            if (!connectNow()) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            const ChannelDescriptor* bridge = controller->selectedChannel();
            if (!bridge || bridge->input != InputKind::bridge) {
                state.SkipWithError("the device has no bridge input selected");
                return;
            }
            hang();
            hold([&] { controller->beginApplySensorSettings({4, 2.0, 500.0, true}, std::nullopt); },
                 std::chrono::milliseconds(4000));
            close();
            break;
        }
        case HungCase::preheatThenStop:
            if (!connectNow() || !controller->startPreview() ||
                !runUntil([&] { return line.emulator->samplesSent() > 0; }, std::chrono::seconds(10))) {
                state.SkipWithError("the answering device did not connect");
                return;
            }
            hang();
            hold([&] { controller->stopPreview(); }, std::chrono::milliseconds(100));
            hold([&] { controller->setExcitationPreheat(false); }, std::chrono::milliseconds(100));
            hold([&] { controller->stopPreview(); }, std::chrono::milliseconds(100));
            hold([&] { controller->gross(); }, std::chrono::milliseconds(4000));
            close();
            break;
        }
        state.SetIterationTime(maxHold);
    }
    state.counters["maxHoldMs"] = maxHold * 1000.0;
    state.counters["endMs"] = endSeconds < 0 ? -1.0 : endSeconds * 1000.0;
    state.counters["connected"] = connected ? 1 : 0;
    state.counters["excitedAtEnd"] = line.emulator->status().excitationOn ? 1 : 0;
    // The device's answer time-out and 1 s: the longest a close may take.
    state.counters["endBoundMs"] =
        std::chrono::duration<double, std::milli>(tqx500::DeviceLink::kAnswerTimeout).count() + 1000.0;
    QSettings().remove(QStringLiteral("excitationPreheat/enabled"));
}

BENCHMARK(BM_HungDevice)
    ->ArgName("case")
    ->Arg(static_cast<int>(HungCase::stopThenClose))
    ->Arg(static_cast<int>(HungCase::closeInPreview))
    ->Arg(static_cast<int>(HungCase::unwantedOpening))
    ->Arg(static_cast<int>(HungCase::disconnectConnectCancel))
    ->Arg(static_cast<int>(HungCase::preheatSwitch))
    ->Arg(static_cast<int>(HungCase::taskStop))
    ->Arg(static_cast<int>(HungCase::nameplateSave))
    ->Arg(static_cast<int>(HungCase::preheatThenStop))
    ->Arg(static_cast<int>(HungCase::closeAfterHang))
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// GUI-thread holds of a calibration saved to a TQX500 that stops answering
// at the commit, each save timed from its click to its answer while a 1 ms
// heartbeat turns the event loop:
//  - answerLost: the device stores the image but its answer to the commit
//    is lost; the read-back that follows answers;
//  - silentFromCommit: the device says nothing more from the commit on;
//  - commitPending: the device acknowledges the commit and stays "storing".
// "window" 0 runs the save as the window did before it went off the
// window's thread (the blocking saveLoadingCalibration), 1 as the window
// runs it now (beginSaveLoadingCalibration, its answer handed back).
// Counters: "maxHoldMs" and "inputHeldMs" as above, "saveMs" from the click
// to the answer applied, "written" whether the device held the save.
namespace {

enum class CalibrationFault { answerLost, silentFromCommit, commitPending };

void BM_CalibrationSaveHungDevice(benchmark::State& state)
{
    ensureApplication();
    const auto fault = static_cast<CalibrationFault>(state.range(0));
    const bool offThread = state.range(1) != 0;
    QTemporaryDir folder;
    qputenv("MIRAST_CALIBRATION_DIR", folder.path().toUtf8());
    testing::Tqx500EmulatorConfig config;
    config.version.major = 0;
    config.version.minor = 17;
    config.version.patch = 19;
    config.version.deviceSerial = "EMU-CAL-BENCH";
    config.sensor.configured = true;
    config.sensor.unitCode = 4;
    config.sensor.serial = 123;
    config.sensor.sensitivityMicro = 2000000;
    config.sensor.rangeMilli = 100000;
    const auto emulator = std::make_shared<testing::Tqx500Emulator>(config);
    const testing::Tqx500EmulatorPty pty(emulator);
    const tqx500::SerialEndpoint endpoint{pty.path(), "TQX500-CAL-BENCH-"};
    const std::vector<CalibrationPoint> older{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};

    Holds worst;
    double saveSeconds = 0.0;
    bool written = false;
    for (auto _ : state) {
        emulator->setAnswering(true);
        emulator->setCommitLatency(0.0);
        Controller controller(
            nullptr, [&] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
            [](const tqx500::SerialEndpoint& e) { return tqx500::openSerialDevice(e); });
        controller.setAutoConnectionEnabled(true);
        if (!runUntil([&] { return controller.hardwareMode(); }, std::chrono::seconds(20))) {
            state.SkipWithError("the device did not connect");
            return;
        }
        controller.setAutoConnectionEnabled(false);
        for (const ChannelDescriptor& channel : controller.channels())
            if (channel.input == InputKind::bridge && !channel.calculated) {
                controller.selectChannel(channel.id);
                break;
            }
        if (!controller.saveLoadingCalibration(older, 2, std::nullopt, std::nullopt)) {
            state.SkipWithError("the first save failed");
            return;
        }
        switch (fault) {
        case CalibrationFault::answerLost:
            emulator->script(tqx500::kOpCommitPortable, testing::Tqx500Answer::answerLost);
            break;
        case CalibrationFault::silentFromCommit:
            emulator->script(tqx500::kOpCommitPortable, testing::Tqx500Answer::answerLost);
            emulator->script(tqx500::kOpAbandonPortable, testing::Tqx500Answer::silent);
            emulator->script(tqx500::kOpReadPortableChunk, testing::Tqx500Answer::silent);
            break;
        case CalibrationFault::commitPending:
            emulator->setCommitLatency(1.0e9);
            break;
        }
        bool clicked = false;
        bool ended = false;
        QObject::connect(&controller, &Controller::calibrationWriteFinished, [&](bool saved) {
            written = saved;
            ended = true;
        });
        const Clock::time_point start = Clock::now();
        Clock::time_point endedAt = start;
        const Holds holds = holdsUntil([&] {
            if (!clicked) {
                clicked = true;
                if (offThread) {
                    controller.beginSaveLoadingCalibration(newer, 2, std::nullopt, std::nullopt);
                } else {
                    written = controller.saveLoadingCalibration(newer, 2, std::nullopt, std::nullopt);
                    ended = true;
                }
                if (ended)
                    endedAt = Clock::now();
                return false;
            }
            if (ended && endedAt == start)
                endedAt = Clock::now();
            return ended && Clock::now() - endedAt > std::chrono::milliseconds(100);
        });
        saveSeconds = std::chrono::duration<double>(endedAt - start).count();
        state.SetIterationTime(holds.longest);
        if (holds.longest >= worst.longest)
            worst = holds;
    }
    qunsetenv("MIRAST_CALIBRATION_DIR");
    state.counters["maxHoldMs"] = worst.longest * 1000.0;
    state.counters["inputHeldMs"] = worst.inputHeld * 1000.0;
    state.counters["saveMs"] = saveSeconds * 1000.0;
    state.counters["written"] = written ? 1 : 0;
}

BENCHMARK(BM_CalibrationSaveHungDevice)
    ->ArgNames({"fault", "window"})
    ->ArgsProduct({{static_cast<int>(CalibrationFault::answerLost), static_cast<int>(CalibrationFault::silentFromCommit),
                    static_cast<int>(CalibrationFault::commitPending)},
                   {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// GUI-thread holds of the two buttons that switch a device's calibration on
// (启用多点标定) or back to the nameplate (启用灵敏度换算), each timed from its
// click to its answer while a 1 ms heartbeat turns the event loop:
//  - answerLost: the device takes the image but its answer to the commit
//    is lost; the read-back that follows answers;
//  - slowAnswering: the device answers every command 1.5 s late, within its
//    answer time.
// "window" 0 runs the switch as the window did before it went off the
// window's thread (the blocking useLoadingScale or useNameplateScale), 1 as
// the window runs it now (its begin… call, the answer handed back).
// Counters: "maxHoldMs" and "inputHeldMs" as above, "longestEventMs" the
// longest single event the window's thread handled (a hold far longer than
// it is the machine's own), "switchMs" from the click to the answer applied,
// "written" whether the device holds the switch.
namespace {

enum class CalibrationSwitch { enable, nameplate };
enum class SwitchFault { answerLost, slowAnswering };

void BM_CalibrationSwitchHungDevice(benchmark::State& state)
{
    ensureApplication();
    const auto button = static_cast<CalibrationSwitch>(state.range(0));
    const auto fault = static_cast<SwitchFault>(state.range(1));
    const bool offThread = state.range(2) != 0;
    QTemporaryDir folder;
    qputenv("MIRAST_CALIBRATION_DIR", folder.path().toUtf8());
    testing::Tqx500EmulatorConfig config;
    config.version.major = 0;
    config.version.minor = 17;
    config.version.patch = 19;
    config.version.deviceSerial = "EMU-SWITCH-BENCH";
    config.sensor.configured = true;
    config.sensor.unitCode = 4;
    config.sensor.serial = 123;
    config.sensor.sensitivityMicro = 2000000;
    config.sensor.rangeMilli = 100000;
    const auto emulator = std::make_shared<testing::Tqx500Emulator>(config);
    testing::Tqx500EmulatorPty pty(emulator);
    const tqx500::SerialEndpoint endpoint{pty.path(), "TQX500-SWITCH-BENCH-"};
    const std::vector<CalibrationPoint> points{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};

    Holds worst;
    double longestEvent = 0.0;
    double switchSeconds = 0.0;
    bool written = false;
    for (auto _ : state) {
        pty.setAnswerDelay(0.0);
        Controller controller(
            nullptr, [&] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
            [](const tqx500::SerialEndpoint& e) { return tqx500::openSerialDevice(e); });
        controller.setAutoConnectionEnabled(true);
        if (!runUntil([&] { return controller.hardwareMode() && controller.canConfigure(); },
                      std::chrono::seconds(20))) {
            state.SkipWithError("the device did not connect");
            return;
        }
        controller.setAutoConnectionEnabled(false);
        for (const ChannelDescriptor& channel : controller.channels())
            if (channel.input == InputKind::bridge && !channel.calculated) {
                controller.selectChannel(channel.id);
                break;
            }
        // Enabling starts from a table saved not enabled; the nameplate from one in force.
        const std::optional<desktop::MultipointParameters> parameters =
            button == CalibrationSwitch::enable ? std::optional(desktop::MultipointParameters{4, 100.0, 0.0}) : std::nullopt;
        if (!controller.saveLoadingCalibration(points, 2, std::nullopt, parameters)) {
            state.SkipWithError("the first save failed");
            return;
        }
        if (fault == SwitchFault::answerLost)
            emulator->script(tqx500::kOpCommitPortable, testing::Tqx500Answer::answerLost);
        else
            pty.setAnswerDelay(1500.0);
        bool clicked = false;
        bool ended = false;
        QObject::connect(&controller, &Controller::calibrationWriteFinished, [&](bool saved) {
            written = saved;
            ended = true;
        });
        const Clock::time_point start = Clock::now();
        Clock::time_point endedAt = start;
        TimedApplication::longestEvent = 0.0;
        const Holds holds = holdsUntil([&] {
            if (!clicked) {
                clicked = true;
                const bool enable = button == CalibrationSwitch::enable;
                if (offThread) {
                    if (!(enable ? controller.beginUseLoadingScale() : controller.beginUseNameplateScale()))
                        ended = true;
                } else {
                    written = enable ? controller.useLoadingScale() : controller.useNameplateScale();
                    ended = true;
                }
                if (ended)
                    endedAt = Clock::now();
                return false;
            }
            if (ended && endedAt == start)
                endedAt = Clock::now();
            return ended && Clock::now() - endedAt > std::chrono::milliseconds(100);
        });
        switchSeconds = std::chrono::duration<double>(endedAt - start).count();
        longestEvent = std::max(longestEvent, TimedApplication::longestEvent);
        pty.setAnswerDelay(0.0);
        state.SetIterationTime(holds.longest);
        if (holds.longest >= worst.longest)
            worst = holds;
    }
    qunsetenv("MIRAST_CALIBRATION_DIR");
    state.counters["longestEventMs"] = longestEvent * 1000.0;
    state.counters["maxHoldMs"] = worst.longest * 1000.0;
    state.counters["inputHeldMs"] = worst.inputHeld * 1000.0;
    state.counters["switchMs"] = switchSeconds * 1000.0;
    state.counters["written"] = written ? 1 : 0;
}

BENCHMARK(BM_CalibrationSwitchHungDevice)
    ->ArgNames({"button", "fault", "window"})
    ->ArgsProduct({{static_cast<int>(CalibrationSwitch::enable), static_cast<int>(CalibrationSwitch::nameplate)},
                   {static_cast<int>(SwitchFault::answerLost), static_cast<int>(SwitchFault::slowAnswering)},
                   {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// GUI-thread holds of the window's own work around a device job: the main
// window shown on the calibration page against an answering TQX500 whose
// every answer comes 20 ms late, each job timed from its click to 300 ms
// after its answer while a 1 ms heartbeat turns the event loop:
//  - calibrationSave: a multipoint calibration saved to the device and read
//    back (the device held another one before);
//  - nameplateSave: the bridge's nameplate saved to the device and read back;
//  - switchBack: the channel switched back to its nameplate (启用灵敏度换算)
//    from a calibration in force.
// "clicks" 1 also has the user click while the job runs, one request every
// 50 ms in turn: 恢复, 调零, start, a second save, a TEDS read and the channel
// selected again. Each case runs five times; the counters are the worst.
// Counters: "startHoldMs" the click that begins the job, "duringHoldMs" the
// longest hold while the job ran (the clicks among them), "endHoldMs" the
// longest from the answer to 300 ms after it, "maxHoldMs", "inputHeldMs" and
// "longestEventMs" as above, "jobMs" the last job from click to answer,
// "done" whether every job succeeded.
namespace {

enum class WindowJob { calibrationSave, nameplateSave, switchBack };

struct JobHolds {
    double start = 0.0;
    double during = 0.0;
    double end = 0.0;
    double longest = 0.0;
    double inputHeld = 0.0;
    double longestEvent = 0.0;
};

void BM_DeviceJobWindowSide(benchmark::State& state)
{
    ensureApplication();
    const auto job = static_cast<WindowJob>(state.range(0));
    const bool clicks = state.range(1) != 0;
    QTemporaryDir folder;
    qputenv("MIRAST_CALIBRATION_DIR", folder.path().toUtf8());
    QSettings().clear();
    desktop::installLanguage(*qApp, QStringLiteral("zh_CN"));
    desktop::setCurrentTheme(desktop::UiTheme::Light, false);
    testing::Tqx500EmulatorConfig config;
    config.version.major = 0;
    config.version.minor = 17;
    config.version.patch = 19;
    config.version.deviceSerial = "EMU-JOB-BENCH";
    config.sensor.configured = true;
    config.sensor.unitCode = 4;
    config.sensor.serial = 123;
    config.sensor.sensitivityMicro = 2000000;
    config.sensor.rangeMilli = 100000;
    const auto emulator = std::make_shared<testing::Tqx500Emulator>(config);
    testing::Tqx500EmulatorPty pty(emulator);
    const tqx500::SerialEndpoint endpoint{pty.path(), "TQX500-JOB-BENCH-"};
    const std::vector<CalibrationPoint> older{{0.0, 0.0}, {1000.0, 50.0}, {2000.0, 100.0}};
    const std::vector<CalibrationPoint> newer{{0.0, 0.0}, {1500.0, 80.0}, {3000.0, 160.0}};

    auto window = std::make_unique<desktop::MainWindow>(
        nullptr, [&] { return std::vector<tqx500::SerialEndpoint>{endpoint}; },
        [](const tqx500::SerialEndpoint& e) { return tqx500::openSerialDevice(e); });
    window->resize(1600, 1000);
    window->show();
    Controller& controller = window->controller();
    controller.setAutoConnectionEnabled(true);
    if (!runUntil([&] { return controller.hardwareMode() && controller.canConfigure(); }, std::chrono::seconds(20))) {
        state.SkipWithError("the device did not connect");
        return;
    }
    controller.setAutoConnectionEnabled(false);
    std::string bridge;
    for (const ChannelDescriptor& channel : controller.channels())
        if (channel.input == InputKind::bridge && !channel.calculated)
            bridge = channel.id;
    controller.selectChannel(bridge);
    window->setWorkspace(2);
    runUntil([] { return false; }, std::chrono::seconds(1));

    JobHolds worst;
    double jobSeconds = 0.0;
    bool allDone = true;
    int round = 0;
    bool ended = false;
    bool succeeded = false;
    QObject::connect(&controller, &Controller::calibrationWriteFinished, [&](bool ok) {
        ended = true;
        succeeded = ok;
    });
    QObject::connect(&controller, &Controller::nameplateSaveFinished, [&](bool ok) {
        ended = true;
        succeeded = ok;
    });
    const std::function<void()> requests[] = {
        [&] { controller.gross(); },
        [&] { controller.tare(); },
        [&] { controller.startPreview(); },
        [&] { controller.beginSaveLoadingCalibration(newer, 2, std::nullopt, std::nullopt); },
        [&] { controller.beginReadTeds(); },
        [&] { controller.selectChannel(bridge); },
    };
    for (auto _ : state) {
        ++round;
        pty.setAnswerDelay(0.0);
        // Each job changes what the device holds: a switch back starts from a
        // calibration in force, a save replaces one.
        if (job != WindowJob::nameplateSave &&
            !controller.saveLoadingCalibration(round % 2 ? older : newer, 2, std::nullopt, std::nullopt)) {
            state.SkipWithError("the first save failed");
            return;
        }
        const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(300);
        holdsUntil([&] { return Clock::now() >= settled; });
        pty.setAnswerDelay(20.0);
        ended = false;
        succeeded = false;
        bool clicked = false;
        std::size_t nextRequest = 0;
        JobHolds holds;
        Clock::time_point last = Clock::now();
        const Clock::time_point start = last;
        Clock::time_point endedAt{};
        Clock::time_point nextClick = start + std::chrono::milliseconds(50);
        const int ownLevel = QThread::currentThread()->loopLevel() + 1;
        TimedApplication::longestEvent = 0.0;
        QEventLoop loop;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, &loop, [&] {
            const Clock::time_point now = Clock::now();
            const double gap = std::chrono::duration<double>(now - last).count();
            if (QThread::currentThread()->loopLevel() > ownLevel)
                holds.inputHeld += gap;
            holds.longest = std::max(holds.longest, gap);
            if (!clicked) {
                clicked = true;
                const Clock::time_point begun = Clock::now();
                switch (job) {
                case WindowJob::calibrationSave:
                    controller.beginSaveLoadingCalibration(round % 2 ? newer : older, 2, std::nullopt, std::nullopt);
                    break;
                case WindowJob::nameplateSave:
                    controller.beginApplySensorSettings({4, round % 2 ? 2.5 : 2.0, 100.0, true}, std::nullopt);
                    break;
                case WindowJob::switchBack:
                    controller.beginUseNameplateScale();
                    break;
                }
                holds.start = std::chrono::duration<double>(Clock::now() - begun).count();
                holds.longest = std::max(holds.longest, holds.start);
                last = Clock::now();
                return;
            }
            if (ended && endedAt == Clock::time_point{}) {
                // The beat after the answer: its gap holds the answer's work.
                endedAt = now;
                holds.end = std::max(holds.end, gap);
            } else if (endedAt != Clock::time_point{}) {
                holds.end = std::max(holds.end, gap);
            } else {
                holds.during = std::max(holds.during, gap);
                if (clicks && now >= nextClick) {
                    requests[nextRequest++ % std::size(requests)]();
                    nextClick = Clock::now() + std::chrono::milliseconds(50);
                }
            }
            last = Clock::now();
            const bool over = Clock::now() - start > std::chrono::seconds(60);
            if ((endedAt != Clock::time_point{} && now - endedAt > std::chrono::milliseconds(300)) || over)
                loop.quit();
        });
        beat.start();
        loop.exec();
        jobSeconds = std::chrono::duration<double>(endedAt - start).count();
        allDone = allDone && succeeded;
        worst.start = std::max(worst.start, holds.start);
        worst.during = std::max(worst.during, holds.during);
        worst.end = std::max(worst.end, holds.end);
        worst.longest = std::max(worst.longest, holds.longest);
        worst.inputHeld = std::max(worst.inputHeld, holds.inputHeld);
        worst.longestEvent = std::max(worst.longestEvent, TimedApplication::longestEvent);
        state.SetIterationTime(holds.longest);
    }
    pty.setAnswerDelay(0.0);
    window.reset();
    qunsetenv("MIRAST_CALIBRATION_DIR");
    state.counters["startHoldMs"] = worst.start * 1000.0;
    state.counters["duringHoldMs"] = worst.during * 1000.0;
    state.counters["endHoldMs"] = worst.end * 1000.0;
    state.counters["maxHoldMs"] = worst.longest * 1000.0;
    state.counters["inputHeldMs"] = worst.inputHeld * 1000.0;
    state.counters["longestEventMs"] = worst.longestEvent * 1000.0;
    state.counters["jobMs"] = jobSeconds * 1000.0;
    state.counters["done"] = allDone ? 1 : 0;
}

BENCHMARK(BM_DeviceJobWindowSide)
    ->ArgNames({"job", "clicks"})
    ->ArgsProduct({{static_cast<int>(WindowJob::calibrationSave), static_cast<int>(WindowJob::nameplateSave),
                    static_cast<int>(WindowJob::switchBack)},
                   {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
