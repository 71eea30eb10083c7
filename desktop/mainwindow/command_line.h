/*
 * Holds the command line as one object whose public, constant option descriptions double as keys:
 * process() parses the arguments, then callers pass a key to isSet() or value(). The combined
 * questions, such as whether a recording is excluded, are answered from the same keys. Checks of
 * single values and the English error texts stand beside the class and need no parsed command
 * line.
 */
#pragma once

#include "desktop/foundation/theme.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <optional>

class QCoreApplication;

namespace mirast::desktop {

// The program's options and the rules that combine them. The parser answers
// help, version and unknown options itself.
class CommandLine {
public:
    CommandLine();

    // Has to run before any query: until then the positional list is empty. Help, version or a
    // parse error ends the program inside this call.
    void process(const QCoreApplication& app);
    QString helpText() const { return parser_.helpText(); }
    const QStringList& positional() const { return positional_; }

    // Exactly one positional argument counts. With two, this is false and recording() is empty,
    // just as with none; positional() tells the two cases apart.
    bool hasRecording() const { return positional_.size() == 1; }
    QString recording() const { return hasRecording() ? positional_.front() : QString(); }
    // Options that make no sense while a recording is being opened for replay.
    bool excludesRecording() const;
    // Options that connect a real device at start.
    bool hasDeviceOption() const;
    // Wider than hasDeviceOption(): simulated sources, the demo recording and two of the
    // screenshot modes also keep real devices from connecting by themselves.
    bool keepsAutoConnectOff() const;

    bool isSet(const QCommandLineOption& option) const { return parser_.isSet(option); }
    // Empty when the option was not given, since no option here sets a default. Given twice, the
    // last one counts: "--theme light --theme dark" yields "dark".
    QString value(const QCommandLineOption& option) const { return parser_.value(option); }

    // The third argument names the value and thereby makes the option take one; options declared
    // without it are plain switches.
    const QCommandLineOption language{QStringLiteral("language"),
                                      QStringLiteral("Interface language for this launch: zh_CN, zh_TW or en"),
                                      QStringLiteral("code")};
    const QCommandLineOption theme{QStringLiteral("theme"),
                                   QStringLiteral("Interface theme for this launch: light or dark"),
                                   QStringLiteral("mode")};
    const QCommandLineOption simulateMulti{QStringLiteral("simulate-multi"),
                                           QStringLiteral("Start with multiple simulated devices")};
    const QCommandLineOption noAutoConnect{QStringLiteral("no-auto-connect"),
                                           QStringLiteral("Disable automatic TQX500 discovery and connection")};
    const QCommandLineOption configure{QStringLiteral("configure"),
                                       QStringLiteral("Open the configuration workspace")};
    const QCommandLineOption calibration{QStringLiteral("calibration"),
                                         QStringLiteral("Open the calibration workspace")};
    const QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                        QStringLiteral("Save a native Qt window screenshot and exit"),
                                        QStringLiteral("path")};
    // Unlike the other two screenshot options, this one neither excludes a recording nor keeps
    // automatic connection off.
    const QCommandLineOption startupScreenshot{
        QStringLiteral("startup-screenshot"), QStringLiteral("Check normal startup, save screenshot/report and exit"),
        QStringLiteral("path")};
    const QCommandLineOption configScreenshot{
        QStringLiteral("config-screenshot"), QStringLiteral("Save the configuration page without starting acquisition"),
        QStringLiteral("path")};
    const QCommandLineOption recordDemo{QStringLiteral("record-demo"),
                                        QStringLiteral("Record simulated data, replay it, and exit"),
                                        QStringLiteral("path")};
    const QCommandLineOption connectTqx500{
        QStringLiteral("connect-tqx500"),
        QStringLiteral("Connect a real TQX500 CDC device (read-only until preview starts)")};
    // Does not count as a device option: given alone, it neither excludes a recording nor keeps
    // automatic connection off.
    const QCommandLineOption tqx500Port{QStringLiteral("tqx500-port"),
                                        QStringLiteral("Select an enumerated TQX500 serial port (COM or /dev/cu.*)"),
                                        QStringLiteral("port")};
    const QCommandLineOption verifySensorSettings{
        QStringLiteral("verify-sensor-settings"),
        QStringLiteral("Write existing sensor settings back unchanged, verify and exit"), QStringLiteral("report")};
    const QCommandLineOption recordHardware{
        QStringLiteral("record-hardware"),
        QStringLiteral("Record real TQX500 for five seconds, validate replay/CSV, save report and exit"),
        QStringLiteral("path")};

private:
    QCommandLineParser parser_;
    // Filled by process(), so that positional() can hand out a reference.
    QStringList positional_;
};

// Fits the case where hasRecording() and excludesRecording() are both true.
inline constexpr const char* kCombinationError =
    "Opening a recording cannot be combined with acquisition/workspace options.";
inline constexpr const char* kLanguageError = "Unsupported interface language";
inline constexpr const char* kThemeError = "Unsupported interface theme (expected light or dark)";

bool isSupportedLanguage(const QString& code);
// The theme a --theme value names (blanks and case do not matter), if any.
std::optional<UiTheme> parseTheme(const QString& value);
// Only .mra files are offered to the replay; the suffix test ignores case.
bool hasRecordingSuffix(const QString& path);

} // namespace mirast::desktop
