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
//   close-at            closes the window as the window manager does (an X11
//                       WM_DELETE_WINDOW) at the moment MIRAST_SCRIPTED_MOMENT
//                       names (see closeAt), answers "yes" when the close asks
//                       about an unsaved calibration point, printing
//                       "question", and ends with exit code 98 ("dropped")
//                       when the window is still open 20 s after the close
// A script that cannot be carried out ends the program with exit code 99.
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/q_main.h"
#include "desktop/panels/calibration_panel.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <QDir>
#include <QLineEdit>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace {

using mirast::desktop::AcquisitionTaskMode;
using mirast::desktop::AcquisitionTaskSettings;
using mirast::desktop::CalibrationPanel;
using mirast::desktop::Controller;
using mirast::desktop::MainWindow;
using mirast::desktop::uiText;

constexpr int kScriptFailed = 99;
constexpr int kCloseDropped = 98;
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

// ---- close-at ----

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// Sent from a connection of its own, as a window manager sends it.
void windowManagerClose(QWidget& window)
{
    static xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!qApp->nativeInterface<QNativeInterface::QX11Application>() || xcb_connection_has_error(connection))
        return fail("no X11 display to close the window on");
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = atomNamed(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atomNamed(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    say("closed");
}

// After the close: a close question is answered "yes"; a window still open
// 20 s later dropped the close.
void expectCloseToEnd(MainWindow& window)
{
    const QString asked = uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1);
    auto polls = std::make_shared<int>(0);
    every([&window, asked, polls] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->text() == asked) {
            say("question");
            box->button(QMessageBox::Yes)->click();
            return false;
        }
        if (++*polls < 400)
            return false;
        if (window.isVisible()) {
            say("dropped");
            QApplication::exit(kCloseDropped);
        }
        return true;
    });
}

void closeNow(MainWindow& window)
{
    windowManagerClose(window);
    expectCloseToEnd(window);
}

AcquisitionTaskSettings countdownTask(MainWindow& window)
{
    AcquisitionTaskSettings settings;
    settings.taskId = "close-at";
    settings.mode = AcquisitionTaskMode::countdown;
    settings.channels = {window.controller().visibleChannels().front().id};
    settings.outputDirectory = QFileInfo(recordingPath()).absolutePath();
    settings.delaySeconds = 1.0;
    settings.durationSeconds = 1.0;
    return settings;
}

// "task-<ms>": <ms> after the start of a countdown task of 1 s that records
// for 1 s; "task-recording": as its recording starts; "task-end": while the
// controller tells the task's end.
void closeAroundTask(MainWindow& window, const QString& moment)
{
    Controller& controller = window.controller();
    if (moment == QLatin1String("task-recording")) {
        QObject::connect(&controller, &Controller::updated, &window, [&window, &controller, sent = false]() mutable {
            if (!sent && controller.snapshot().running) {
                sent = true;
                closeNow(window);
            }
        });
    } else if (moment == QLatin1String("task-end")) {
        QObject::connect(&controller, &Controller::message, &window, [&window](const QString& text) {
            if (text == uiText("采集任务已完成。"))
                closeNow(window);
        });
    }
    if (!controller.startAcquisitionTask(countdownTask(window)))
        return fail("no countdown task");
    bool delayed = false;
    const int ms = moment.mid(5).toInt(&delayed);
    if (delayed)
        QTimer::singleShot(ms, &window, [&window] { closeNow(window); });
}

// The recording dialog: "dialog" open; "dialog-typed" with a name typed;
// "dialog-esc" just closed by Esc; "dialog-refusal" under the refusal of an
// existing file; "dialog-opening" the close sent as the dialog opens.
void closeAroundDialog(MainWindow& window, const QString& moment)
{
    if (!window.controller().startPreview())
        return fail("no preview");
    auto* record = child<QPushButton>(window, "recordAction");
    const QString existing = QDir(QFileInfo(recordingPath()).absolutePath()).filePath(QStringLiteral("existing.mra"));
    QFile(existing).open(QIODevice::WriteOnly);
    auto polls = std::make_shared<int>(0);
    every([&window, moment, existing, polls] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog && ++*polls < kPatientPolls)
            return false;
        if (!dialog) {
            fail("the recording dialog did not open");
            return true;
        }
        if (moment == QLatin1String("dialog-typed")) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->selectAll();
            // A name the folder's files begin with: the completer shows its list.
            name->insert(QStringLiteral("exi"));
        } else if (moment == QLatin1String("dialog-esc")) {
            dialog->reject();
        } else if (moment == QLatin1String("dialog-refusal")) {
            dialog->selectFile(existing);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            every([&window] {
                if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    return false;
                closeNow(window);
                return true;
            });
            return true;
        }
        if (moment != QLatin1String("dialog-opening"))
            closeNow(window);
        return true;
    });
    // The button is clicked once the window lets it start a recording.
    every([&window, record, moment] {
        if (!record->isEnabled())
            return false;
        if (moment == QLatin1String("dialog-opening"))
            closeNow(window);
        record->click();
        return true;
    });
}

// "question": over an unsaved calibration point the close asks; a second
// close while it asks leaves the question to answer.
void closeOverQuestion(MainWindow& window)
{
    auto* panel = window.findChild<CalibrationPanel*>();
    if (!panel || !captureFirstPoint(window, *panel))
        return fail("no calibration point could be captured");
    every([&window, panel] {
        if (panel->captureTarget != -1)
            return false;
        windowManagerClose(window);
        const QString asked = uiText("已采集 %1 个加载点，继续将清空这些点。是否继续？").arg(1);
        every([&window, asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->text() != asked)
                return false;
            closeNow(window);
            return true;
        });
        return true;
    });
}

void closeAt(MainWindow& window)
{
    const QString moment = qEnvironmentVariable("MIRAST_SCRIPTED_MOMENT");
    if (moment.startsWith(QLatin1String("task-")))
        closeAroundTask(window, moment);
    else if (moment.startsWith(QLatin1String("dialog")))
        closeAroundDialog(window, moment);
    else if (moment == QLatin1String("question"))
        closeOverQuestion(window);
    else
        fail("unknown moment");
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
    else if (script == QLatin1String("close-at"))
        closeAt(window);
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
