/*
 * Registers the options with the parser, keeps the positional arguments and answers which options
 * rule out a recording or automatic connection. Those answers mean something only after process()
 * has run. The free functions check a language, theme or file name on their own, without the
 * parser.
 */
#include "desktop/mainwindow/command_line.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace mirast::desktop {

CommandLine::CommandLine()
{
    parser_.addHelpOption();
    parser_.addVersionOption();
    parser_.addOption(language);
    parser_.addOption(theme);
    parser_.addPositionalArgument(QStringLiteral("recording"), QStringLiteral("Open a .mra recording in replay analysis"),
                                  QStringLiteral("[recording.mra]"));
    // An option missing from this list would be unknown to the parser, and giving it would end the
    // program with an error.
    for (const QCommandLineOption* option :
         {&simulateMulti, &noAutoConnect, &configure, &calibration, &screenshot, &startupScreenshot,
          &configScreenshot, &recordDemo, &connectTqx500, &tqx500Port, &verifySensorSettings, &recordHardware})
        parser_.addOption(*option);
}

void CommandLine::process(const QCoreApplication& app)
{
    parser_.process(app);
    positional_ = parser_.positionalArguments();
}

bool CommandLine::hasDeviceOption() const
{
    return isSet(connectTqx500) || isSet(recordHardware) || isSet(verifySensorSettings);
}

bool CommandLine::excludesRecording() const
{
    return hasDeviceOption() || isSet(simulateMulti) || isSet(recordDemo) || isSet(screenshot)
           || isSet(configScreenshot) || isSet(configure) || isSet(calibration);
}

bool CommandLine::keepsAutoConnectOff() const
{
    // `configure` and `calibration` exclude a recording but do not count here.
    return hasDeviceOption() || isSet(noAutoConnect) || isSet(simulateMulti) || isSet(recordDemo)
           || isSet(screenshot) || isSet(configScreenshot);
}

bool isSupportedLanguage(const QString& code)
{
    // Exact match, case included: "en" passes, "EN" and "en_US" do not.
    return code == QLatin1String("zh_CN") || code == QLatin1String("zh_TW") || code == QLatin1String("en");
}

std::optional<UiTheme> parseTheme(const QString& value)
{
    const QString mode = value.trimmed().toLower();
    if (mode == QLatin1String("light"))
        return UiTheme::Light;
    if (mode == QLatin1String("dark"))
        return UiTheme::Dark;
    return std::nullopt;
}

bool hasRecordingSuffix(const QString& path)
{
    // Looks after the last dot: "run.MRA" passes, "run.mra.bak" does not.
    return QFileInfo(path).suffix().compare(QLatin1String("mra"), Qt::CaseInsensitive) == 0;
}

} // namespace mirast::desktop
