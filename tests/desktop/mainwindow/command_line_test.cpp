/*
 * Runs the real executable as a child process and judges it from outside, by exit code, standard
 * output and standard error. A helper gives the child a temporary home with its own settings, data
 * and runtime folders, so neither the user's settings nor a display is involved. One test feeds a
 * table of argument lists through a single home and then looks at the settings left there. The
 * other writes settings before the launch and checks how they are taken up.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Outcome {
    // Stays -1 when the program did not finish in time; run() sets -2 for a crash. Neither matches
    // a code the cases expect, so both show up as failures.
    int code = -1;
    QString out;
    QString err;
};

// Runs the built program in a home of its own on the offscreen platform.
class ProgramRun {
public:
    ProgramRun()
    {
        // The config and runtime folders are made before the first run. The runtime folder is
        // limited to its owner because Qt prints a warning to standard error for other
        // permissions, and the cases compare standard error in full.
        QDir(home_.path()).mkpath(QStringLiteral("config"));
        QDir(home_.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home_.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Starts one process and waits for it. The home outlives the call, so settings written by one
    // run are seen by the next run of the same object.
    Outcome run(const QStringList& arguments) const
    {
        // Begins with the caller's environment, so that things like library paths still work, and
        // then replaces the entries that would lead to the user's own folders or display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path() + QStringLiteral("/runtime"));
        QProcess process;
        process.setProcessEnvironment(environment);
        // MIRAST_EXECUTABLE has to be defined by the build as a quoted string, since
        // QStringLiteral accepts only a literal.
        process.start(QStringLiteral(MIRAST_EXECUTABLE), arguments);
        Outcome outcome;
        if (!process.waitForFinished(60000)) {
            // After kill() the process is waited for again, so that the QProcess is not destroyed
            // while its child still runs. The outcome goes back with code -1 and no output.
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        // exitCode() has a meaning only after a normal exit, hence the check of exitStatus()
        // first.
        outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    QString settingsFolder() const { return home_.path() + QStringLiteral("/config"); }
    QString path(const char* name) const { return home_.path() + QLatin1Char('/') + QLatin1String(name); }

private:
    QTemporaryDir home_;
};

const QString kVersionLine = QStringLiteral("MirastMeasurement 1.6.2\n");
const QString kCombination =
    QStringLiteral("Opening a recording cannot be combined with acquisition/workspace options.\n");
const QString kLanguage = QStringLiteral("Unsupported interface language\n");
const QString kTheme = QStringLiteral("Unsupported interface theme (expected light or dark)\n");
const QString kNoDevice =
    QStringLiteral("Self-test failed with exit code 5: The device on port \"/dev/no-such-port\" "
                   "could not be connected: 未发现 TQX500 虚拟串口，请检查 USB；当前连接适用于 CDC 固件\n");

// Standard error is compared whole, so an empty err demands silence. Standard output is compared
// as a prefix and skipped when empty: "Usage: " is enough to match a full help text.
struct Case {
    QStringList arguments;
    int code;
    QString err;
    QString out; // compared when not empty
};

TEST(CommandLine, ArgumentListsEndWithTheirExitCodesAndMessages)
{
    ProgramRun program;
    const QString shot = program.path("shot.png");
    // Several rows also pin the order of the checks. A recording with --screenshot and language
    // "xx" ends with 13, not 14, so the combination is checked before the language; "de" with
    // "purple" ends with 14, so the language comes before the theme. They also fix how values are
    // read: " Dark " and "LIGHT" pass as themes, while "EN" and " en" are refused as languages.
    const std::vector<Case> cases = {
        {{"-v"}, 0, "", kVersionLine},
        {{"--version"}, 0, "", kVersionLine},
        {{"--version", "--language", "en"}, 0, "", kVersionLine},
        {{"a.mra", "b.mra", "--language", "EN"}, 1, "", "Usage: "},
        {{"--no-such-option"}, 1, "MirastMeasurement: Unknown option 'no-such-option'.\n", ""},
        {{"rec.mra", "--configure"}, 13, kCombination, ""},
        {{"rec.mra", "--calibration"}, 13, kCombination, ""},
        {{"rec.mra", "--simulate-multi"}, 13, kCombination, ""},
        {{"rec.mra", "--connect-tqx500"}, 13, kCombination, ""},
        {{"rec.mra", "--record-demo", "x.mra"}, 13, kCombination, ""},
        {{"rec.mra", "--screenshot", "x.png", "--language", "xx"}, 13, kCombination, ""},
        {{"rec.mra", "--config-screenshot", "x.png"}, 13, kCombination, ""},
        {{"rec.mra", "--record-hardware", "x.mra"}, 13, kCombination, ""},
        {{"rec.mra", "--verify-sensor-settings", "r.json"}, 13, kCombination, ""},
        {{"--language", "EN"}, 14, kLanguage, ""},
        {{"--language", " en"}, 14, kLanguage, ""},
        {{"--language", "de", "--theme", "purple"}, 14, kLanguage, ""},
        {{"--theme", "purple"}, 15, kTheme, ""},
        {{"--theme", ""}, 15, kTheme, ""},
        // After the window is built:
        {{"--connect-tqx500", "--simulate-multi"}, 4, "", ""},
        {{"--record-hardware", "x.mra", "--record-demo", "y.mra"}, 4, "", ""},
        {{"--connect-tqx500", "--tqx500-port", "/dev/no-such-port"}, 5, "", ""},
        // A self-test runs unattended and says why it could not begin.
        {{"--record-hardware", "x.mra", "--tqx500-port", "/dev/no-such-port"}, 5, kNoDevice, ""},
        {{"--verify-sensor-settings", "r.json", "--tqx500-port", "/dev/no-such-port"}, 5, kNoDevice, ""},
        // Accepted language and theme, then a recording that cannot be opened,
        // without a message box because of --startup-screenshot.
        {{"rec.txt", "--startup-screenshot", shot, "--theme", " Dark "}, 13, "", ""},
        {{"missing.MRA", "--startup-screenshot", shot, "--no-auto-connect", "--language", "zh_TW"}, 13, "", ""},
        {{"missing.mra", "--startup-screenshot", shot, "--tqx500-port", "COM3", "--theme", "LIGHT"}, 13, "", ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = program.run(c.arguments);
        // The joined arguments label each failure, since all rows share the same few lines of
        // checks. EXPECT rather than ASSERT lets the remaining rows run after one fails.
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(outcome.code, c.code) << what;
        EXPECT_EQ(outcome.err.toStdString(), c.err.toStdString()) << what;
        if (!c.out.isEmpty()) {
            EXPECT_TRUE(outcome.out.startsWith(c.out)) << what << ": " << outcome.out.toStdString();
        }
    }
    // Read once after all the runs, because they share one home: a value stored by any of them
    // would still be here. A settings file that was never created passes too, as it contains no
    // keys.
    QSettings settings(program.settingsFolder() + QStringLiteral("/MIRAST/MirastMeasurement.conf"),
                       QSettings::IniFormat);
    EXPECT_FALSE(settings.contains(QStringLiteral("ui/language"))) << "a launch option is never stored";
    EXPECT_FALSE(settings.contains(QStringLiteral("ui/theme")));
}

TEST(CommandLine, SavedLanguageAndThemeAreCheckedLikeOptions)
{
    ProgramRun program;
    const QString file = program.settingsFolder() + QStringLiteral("/MIRAST/MirastMeasurement.conf");
    {
        // The inner block matters: destroying the QSettings writes its pending values to disk, so
        // the file is complete before the program starts.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("ui/language"), QStringLiteral("fr"));
        settings.setValue(QStringLiteral("ui/theme"), QStringLiteral("purple"));
    }
    // An unknown saved language reads as zh_CN and an unknown saved theme as
    // light, so neither stops the launch.
    const Outcome outcome = program.run({"rec.txt", "--startup-screenshot", program.path("s.png")});
    // Code 13 comes from the recording that cannot be opened. Had the saved "fr" or "purple" been
    // refused as the options are, the run would have ended earlier with 14 or 15 and a message.
    EXPECT_EQ(outcome.code, 13);
    EXPECT_EQ(outcome.err.toStdString(), "");
}

} // namespace
