#include "desktop/mainwindow/q_main.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/numeric_select_all_filter.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/wheel_focus_filter.h"
#include "desktop/mainwindow/child_signals.h"
#include "desktop/mainwindow/command_line.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/named_port_listing.h"
#include "desktop/mainwindow/recording_open_filter.h"
#include "desktop/mainwindow/self_test_modes.h"
#include "desktop/mainwindow/termination_signals.h"
#include "tqx500/serial_discovery.h"
#include "tqx500/serial_transport.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace mirast::desktop {
namespace {

constexpr int kHelpShown = 1;
constexpr int kDeviceCombination = 4;
constexpr int kDeviceConnectionFailed = 5;
constexpr int kRecordingNotOpened = 13;
constexpr int kUnsupportedLanguage = 14;
constexpr int kUnsupportedTheme = 15;

bool isVersionQuestion(int argc, char** argv)
{
    return argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0);
}

// Help and version answers need no screen: without any display they are
// given on the offscreen platform instead of failing to start.
void allowTextAnswersWithoutDisplay(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
    }
}

void printError(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

// Everything the entry creates, destroyed in the reverse order of the members.
// The termination handler outlives its object (see TerminationSignals), so a
// signal during the window's teardown finds the same rules as one before it.
struct Session {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<RecordingOpenFilter> filter;
    std::unique_ptr<CommandLine> commandLine;
    QStringList positional;
    QString language;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TerminationSignals> termination;
};

void setIdentity(QApplication& app)
{
    QApplication::setOrganizationName(QStringLiteral("MIRAST"));
    QApplication::setApplicationName(QStringLiteral("MirastMeasurement"));
    QApplication::setApplicationVersion(QString::fromLatin1(kSoftwareVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.mirast.MirastMeasurement"));
    app.setStyle(QStringLiteral("Fusion"));
}

// Rules that hold before the window exists; 0 when the launch may go on.
int validate(Session& session)
{
    const CommandLine& line = *session.commandLine;
    if (session.positional.size() > 1) {
        std::fputs(qPrintable(line.helpText()), stdout);
        return kHelpShown;
    }
    if (line.hasRecording() && line.excludesRecording()) {
        printError(kCombinationError);
        return kRecordingNotOpened;
    }
    session.language = line.isSet(line.language) ? line.value(line.language) : savedLanguage();
    if (!isSupportedLanguage(session.language)) {
        printError(kLanguageError);
        return kUnsupportedLanguage;
    }
    installLanguage(*session.app, session.language);
    if (line.isSet(line.theme)) {
        const std::optional<UiTheme> theme = parseTheme(line.value(line.theme));
        if (!theme) {
            printError(kThemeError);
            return kUnsupportedTheme;
        }
        setCurrentTheme(*theme, false);
    } else {
        setCurrentTheme(savedTheme(), false);
    }
    return 0;
}

// Connects a device when an option asks for one; 0 when the launch may go on.
int connectRequestedDevice(Session& session)
{
    const CommandLine& line = *session.commandLine;
    if (!line.hasDeviceOption())
        return 0;
    if (line.isSet(line.simulateMulti) || line.isSet(line.recordDemo))
        return kDeviceCombination;
    Controller& controller = session.window->controller();
    const FailureWitness failures(controller);
    const QString port = line.value(line.tqx500Port);
    // The device is opened beside the window, as a click on Connect opens it,
    // while the event loop turns: a termination signal is taken at once and
    // ends the wait (the window's close lets the opening go). The loop is the
    // only one running: the application's own starts after the launch.
    std::optional<bool> connected;
    QEventLoop wait;
    const QMetaObject::Connection ended = QObject::connect(
        &controller, &Controller::connectionChangeFinished, &wait, [&](bool complete, const QString&) {
            connected = complete;
            wait.quit();
        });
    if (controller.beginConnectTqx500(port) && !connected && controller.connectionWaiting())
        wait.exec();
    QObject::disconnect(ended);
    // A self-test runs unattended: nobody sees the window's notice of why.
    const bool selfTest = line.isSet(line.recordHardware) || line.isSet(line.verifySensorSettings);
    const QString notConnected = QStringLiteral("The device on port \"%1\" could not be connected").arg(port);
    if (const int signal = TerminationSignals::received()) {
        if (selfTest)
            tellSelfTestFailure(terminationExitCode(signal),
                                notConnected + QStringLiteral(": the program was ended by ") + signalName(signal));
        return terminationExitCode(signal);
    }
    if (connected.value_or(false))
        return 0;
    if (selfTest)
        tellSelfTestFailure(kDeviceConnectionFailed,
                            notConnected +
                                (failures.last().isEmpty() ? QString() : QStringLiteral(": ") + failures.last()));
    return kDeviceConnectionFailed;
}

// A termination signal ends the program as closing its window does (the
// acquisition and its recordings and tasks finished, the layout saved), and
// the exit code still tells the caller which signal ended it.
void endOnTerminationSignals(Session& session)
{
    MainWindow& window = *session.window;
    session.termination = std::make_unique<TerminationSignals>([&window](int signal) {
        try {
            window.closeWithoutQuestions();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        QApplication::exit(terminationExitCode(signal));
    });
}

int runUntilTerminated(Session& session)
{
    const CommandLine& line = *session.commandLine;
    MainWindow& window = *session.window;
    if (const int code = connectRequestedDevice(session))
        return code;
    if (line.isSet(line.simulateMulti))
        window.controller().setScenario(true);
    if (line.isSet(line.verifySensorSettings))
        return runSensorSettingsCheck(window, line.value(line.verifySensorSettings));
    if (line.isSet(line.configure))
        window.setWorkspace(0);
    if (line.isSet(line.calibration))
        window.setWorkspace(3);
    window.show();
    const bool quiet = line.isSet(line.startupScreenshot);
    if (line.hasRecording() && !openRequestedRecording(window, line.recording(), quiet))
        return kRecordingNotOpened;
    const bool requestPending = !session.filter->pending().isEmpty();
    session.filter->attach([&window, quiet](const QString& path) { openRequestedRecording(window, path, quiet); });
    if (!line.hasRecording() && !requestPending && !line.keepsAutoConnectOff())
        window.controller().setAutoConnectionEnabled(true);
    scheduleSelfTests(window, line);
    return QApplication::exec();
}

int run(Session& session)
{
    endOnTerminationSignals(session);
    return runUntilTerminated(session);
}

} // namespace

bool openRequestedRecording(MainWindow& window, const QString& path, bool quiet)
{
    const bool opened = hasRecordingSuffix(path) && window.loadRecording(QFileInfo(path).absoluteFilePath());
    if (opened) {
        window.raise();
        window.activateWindow();
        return true;
    }
    if (!quiet) {
        QMessageBox box(QMessageBox::Critical, uiText("无法打开记录"),
                        uiText("无法读取此 .mra 记录，请检查文件路径及文件内容。\n") + path,
                        QMessageBox::Ok, &window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return false;
}

namespace {

int launch(int argc, char** argv)
{
    // A machine without logind is ordinary; its note would otherwise end up
    // among the messages a launch prints. QT_LOGGING_RULES still shows it.
    QLoggingCategory::setFilterRules(QStringLiteral("mirast.power.info=false"));
    Session session;
    session.app = std::make_unique<QApplication>(argc, argv);
    session.filter = std::make_unique<RecordingOpenFilter>(session.app.get());
    session.app->installEventFilter(session.filter.get());
    if (!session.app->findChild<QObject*>(QStringLiteral("mirastNumericSelectAllFilter")))
        new NumericSelectAllFilter(session.app.get());
    WheelFocusFilter::install(session.app.get());
    setIdentity(*session.app);
    session.commandLine = std::make_unique<CommandLine>();
    session.commandLine->process(*session.app);
    session.positional = session.commandLine->positional();
    if (const int code = validate(session))
        return code;
    const CommandLine& line = *session.commandLine;
    session.window = std::make_unique<MainWindow>(
        nullptr, withNamedPort(tqx500::discoverSerialDevices, line.value(line.tqx500Port).toStdString()),
        tqx500::openSerialDevice);
    return run(session);
}

} // namespace

int qMain(int argc, char** argv)
{
    if (isVersionQuestion(argc, argv)) {
        std::printf("MirastMeasurement %s\n", kSoftwareVersion);
        return 0;
    }
    startChildrenWithInheritedSignals();
    allowTextAnswersWithoutDisplay(argc, argv);
    failWritesPastFileSizeLimit();
    const int code = launch(argc, argv);
    // A self-test that ended on its own while the signal's close ran, a check
    // that runs without the event loop, or a signal during the teardown must
    // not hide the signal.
    const int signal = TerminationSignals::received();
    return signal != 0 ? terminationExitCode(signal) : code;
}

} // namespace mirast::desktop
