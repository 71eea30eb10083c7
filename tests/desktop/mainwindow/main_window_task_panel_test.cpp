#include "desktop/mainwindow/main_window.h"
#include "window_fixture.h"

#include "desktop/controller/sleep_inhibitor.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/acquisition_task_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

class NoInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override { return std::nullopt; }
};

// The configuration page holds the task panel; a task started from it brings
// the live workspace forward.
TEST(MainWindowTaskPanel, TaskStartedFromThePanelShowsTheLiveWorkspace)
{
    QSettings().clear();
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MainWindow window(
        nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
        [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); });
    window.controller().setSleepInhibitor(std::make_shared<NoInhibitor>());
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("configurationTabs"));
    ASSERT_NE(tabs, nullptr);
    auto* panel = window.findChild<AcquisitionTaskPanel*>(QStringLiteral("acquisitionTaskPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(tabs->widget(2), panel);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("采集模式"));

    auto* workspaces = window.findChild<QTabBar*>(QStringLiteral("workspaceTabs"));
    workspaces->setCurrentIndex(0);
    auto* mode = panel->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
    mode->setCurrentIndex(mode->findData(3));
    panel->findChild<QLineEdit*>(QStringLiteral("acquisitionTaskDirectory"))->setText(folder.path());
    panel->findChild<QPushButton*>(QStringLiteral("startAcquisitionTask"))->click();
    EXPECT_TRUE(window.controller().aggregateTaskStatus().active)
        << panel->findChild<QLabel*>(QStringLiteral("acquisitionTaskStatus"))->text().toStdString();
    EXPECT_EQ(workspaces->currentIndex(), 1);
    window.controller().stopAcquisitionTask();
}

} // namespace
} // namespace mirast::desktop
