// The program itself (its entry, command line, signal handling and
// teardown) with a scripted user at its window, for what the self-test modes
// of the command line do not reach. MIRAST_SCRIPTED_USER picks the script:
//   close-question      records to MIRAST_SCRIPTED_RECORDING on the simulator
//                       while a calibration point is accepted and unsaved,
//                       closes the window, and prints "question" once the
//                       close asks about the point
//   signal-in-teardown  records to MIRAST_SCRIPTED_RECORDING, prints
//                       "recording", and raises the signal numbered
//                       MIRAST_SCRIPTED_SIGNAL as the window is destroyed,
//                       then prints "survived"
//   open-log-folder     chooses "打开运行日志文件夹" and closes the window
//                       once the file MIRAST_CHILD_STATUS exists
// A script that cannot be carried out ends the program with exit code 99.
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/q_main.h"
#include "desktop/panels/calibration_panel.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

using mirast::desktop::CalibrationPanel;
using mirast::desktop::MainWindow;
using mirast::desktop::uiText;

constexpr int kScriptFailed = 99;
// A minute of polls: a loaded machine may take its time to start a program.
constexpr int kPatientPolls = 1200;

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void fail(const char* why)
{
    std::fprintf(stderr, "scripted user: %s\n", why);
    QApplication::exit(kScriptFailed);
}

// Calls `step` every 50 ms, also inside a dialog's event loop, until it
// returns true.
void every(std::function<bool()> step)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (!step())
            return;
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

MainWindow* shownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

QString recordingPath() { return qEnvironmentVariable("MIRAST_SCRIPTED_RECORDING"); }

template <typename T> T* child(QObject& parent, const char* name) { return parent.findChild<T*>(QLatin1String(name)); }

void announceCloseQuestion()
{
    const QString asked = uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1);
    every([asked] {
        const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->text() != asked)
            return false;
        say("question");
        return true;
    });
}

// A multipoint table of two rows with the first point accepted, captured
// under preview; preview goes on.
bool captureFirstPoint(MainWindow& window, CalibrationPanel& panel)
{
    if (!window.controller().applySensorSettings({4, 2.0, 100.0, true}, std::nullopt))
        return false;
    window.setWorkspace(3);
    auto* modes = child<QTabWidget>(panel, "calibrationModes");
    auto* count = child<QSpinBox>(panel, "calibrationPointCount");
    auto* generate = child<QPushButton>(panel, "generateCalibration");
    auto* table = child<QTableWidget>(panel, "calibrationPoints");
    auto* capture = child<QPushButton>(panel, "captureCalibrationPoint");
    if (!modes || !count || !generate || !table || !capture)
        return false;
    modes->setCurrentIndex(1);
    count->setValue(2);
    generate->click();
    if (table->rowCount() != 2 || !window.controller().startPreview())
        return false;
    table->selectRow(0);
    capture->click();
    return true;
}

void closeOverAcceptedPoint(MainWindow& window)
{
    auto* panel = window.findChild<CalibrationPanel*>();
    if (!panel || !captureFirstPoint(window, *panel))
        return fail("no calibration point could be captured");
    every([&window, panel] {
        if (panel->captureTarget != -1)
            return false;
        if (!panel->holdsUnsavedPoints() || !window.controller().startRecording(recordingPath())) {
            fail("no recording with an unsaved point");
            return true;
        }
        // Past the recording's first page deadline, as the recordings the
        // terminated self-tests end.
        QTimer::singleShot(1500, &window, [&window] {
            announceCloseQuestion();
            window.close();
        });
        return true;
    });
}

void raiseInTeardown(MainWindow& window)
{
    const int signal = qEnvironmentVariableIntValue("MIRAST_SCRIPTED_SIGNAL");
    if (!window.controller().startPreview())
        return fail("no preview");
    QTimer::singleShot(400, &window, [&window, signal] {
        if (!window.controller().startRecording(recordingPath()))
            return fail("no recording");
        QObject::connect(&window, &QObject::destroyed, [signal] {
            std::raise(signal);
            say("survived");
        });
        QTimer::singleShot(1500, &window, [] { say("recording"); });
    });
}

void openLogFolder(MainWindow& window)
{
    auto* action = child<QAction>(window, "openRuntimeLogs");
    if (!action)
        return fail("no action opens the log folder");
    action->trigger();
    const QString status = qEnvironmentVariable("MIRAST_CHILD_STATUS");
    auto polls = std::make_shared<int>(0);
    every([&window, status, polls] {
        if (QFileInfo::exists(status)) {
            window.close();
            return true;
        }
        if (++*polls < kPatientPolls)
            return false;
        fail("the started program left no status");
        return true;
    });
}

void play(MainWindow& window)
{
    const QString script = qEnvironmentVariable("MIRAST_SCRIPTED_USER");
    if (script == QLatin1String("close-question"))
        closeOverAcceptedPoint(window);
    else if (script == QLatin1String("signal-in-teardown"))
        raiseInTeardown(window);
    else if (script == QLatin1String("open-log-folder"))
        openLogFolder(window);
    else
        fail("unknown script");
}

// Runs as the application object is made, before the window exists.
void startScript()
{
    every([] {
        MainWindow* window = shownWindow();
        if (window)
            play(*window);
        return window != nullptr;
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startScript)

int main(int argc, char** argv) { return mirast::desktop::qMain(argc, argv); }
