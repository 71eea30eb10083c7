#pragma once

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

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

// Lets queued layout, polish and paint requests run.
inline void drainEvents(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

} // namespace mirast::testing
