#pragma once

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace mirast::testing {

// A main window that finds no serial ports and opens no transports, so it
// runs on the simulator only.
inline std::unique_ptr<desktop::MainWindow> makeSimulatorWindow()
{
    return std::make_unique<desktop::MainWindow>(
        nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
}

// The same on empty settings, in Simplified Chinese and the light theme: the
// state every window test starts from.
inline std::unique_ptr<desktop::MainWindow> makeFreshSimulatorWindow()
{
    QSettings().clear();
    desktop::installLanguage(*qApp, QStringLiteral("zh_CN"));
    desktop::setCurrentTheme(desktop::UiTheme::Light, false);
    return makeSimulatorWindow();
}

// A window test's own calibration folder, on empty settings, in Simplified
// Chinese and the light theme; the folder is let go at the end.
class FreshWindowState {
public:
    FreshWindowState()
    {
        qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
        QSettings().clear();
        desktop::installLanguage(*qApp, QStringLiteral("zh_CN"));
        desktop::setCurrentTheme(desktop::UiTheme::Light, false);
    }
    ~FreshWindowState() { qunsetenv("MIRAST_CALIBRATION_DIR"); }
    FreshWindowState(const FreshWindowState&) = delete;
    FreshWindowState& operator=(const FreshWindowState&) = delete;

    bool valid() const { return folder_.isValid(); }
    const QTemporaryDir& folder() const { return folder_; }

private:
    QTemporaryDir folder_;
};

// Lets queued layout, polish and paint requests run.
inline void drainEvents(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

} // namespace mirast::testing
