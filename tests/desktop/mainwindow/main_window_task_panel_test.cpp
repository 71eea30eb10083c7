/*
 * Checks the task panel inside a complete main window: starting a task from the configuration page
 * must bring the live workspace forward, and the heading and duration fields must be wide enough
 * for their texts. Widgets are reached by object name, so a renamed widget breaks these tests.
 * Both tests clear the stored settings and install their language before they build the window.
 */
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
#include <QSpinBox>
#include <QStackedWidget>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// Answers a request to stay awake with no value, so the task started in the test does not involve
// the system's sleep control.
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
    // Declared before the window and so destroyed after it: the task's folder outlives whatever
    // the window still does on closing.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // With an empty port list and a factory that returns no transport, the result does not depend
    // on devices plugged into the machine.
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
    // Leaves the live tab first, so that index 1 at the end can only come from starting the task.
    workspaces->setCurrentIndex(0);
    auto* mode = panel->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
    // Picks the entry by its data, so its position in the list does not matter.
    mode->setCurrentIndex(mode->findData(3));
    panel->findChild<QLineEdit*>(QStringLiteral("acquisitionTaskDirectory"))->setText(folder.path());
    panel->findChild<QPushButton*>(QStringLiteral("startAcquisitionTask"))->click();
    EXPECT_TRUE(window.controller().aggregateTaskStatus().active)
        << panel->findChild<QLabel*>(QStringLiteral("acquisitionTaskStatus"))->text().toStdString();
    EXPECT_EQ(workspaces->currentIndex(), 1);
    window.controller().stopAcquisitionTask();
}

// How many pixels of a spin box's text its line edit can show.
int textRoom(const QAbstractSpinBox& box)
{
    // A spin box draws its text in a child line edit. A contents width of 60 with text margins of
    // 4 and 6 leaves 50 pixels.
    const auto* edit = box.findChild<QLineEdit*>();
    const QMargins margins = edit->textMargins();
    return edit->contentsRect().width() - margins.left() - margins.right();
}

// With the window's style sheet and the spin boxes' text margin, the channel
// heading and the duration fields must still show their whole text, in the
// wider English texts too.
TEST(MainWindowTaskPanel, HeadingAndDurationFieldsShowTheirWholeText)
{
    for (const char* language : {"zh_CN", "en"}) {
        SCOPED_TRACE(language);
        QSettings().clear();
        installLanguage(*qApp, QString::fromLatin1(language));
        auto window = testing::makeSimulatorWindow();
        window->resize(1440, 960);
        window->show();
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("configurationTabs"));
        qobject_cast<QStackedWidget*>(tabs->parentWidget())->setCurrentWidget(tabs);
        tabs->setCurrentIndex(2);
        auto* mode = window->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
        mode->setCurrentIndex(mode->findData(2));
        // Style sheet and layout take effect through events; widths read before these are handled
        // would not be the final ones.
        testing::drainEvents(20);

        const auto* heading = window->findChild<QLabel*>(QStringLiteral("taskChannelHeading"));
        ASSERT_NE(heading, nullptr);
        EXPECT_GE(heading->width(), heading->fontMetrics().horizontalAdvance(heading->text()));

        const QString hours = QStringLiteral("acquisitionTaskDurationSeconds_hours");
        for (const QString& name : {hours, QStringLiteral("acquisitionTaskDurationSeconds_minutes")}) {
            auto* box = window->findChild<QSpinBox*>(name);
            ASSERT_NE(box, nullptr) << name.toStdString();
            ASSERT_TRUE(box->isVisible());
            // Three digits for the hours and two for the minutes. The width is compared with the
            // line edit's text, which includes any prefix or suffix.
            box->setValue(name == hours ? 744 : 59);
            const QLineEdit* edit = box->findChild<QLineEdit*>();
            EXPECT_GE(textRoom(*box), edit->fontMetrics().horizontalAdvance(edit->text())) << name.toStdString();
        }
    }
}

} // namespace
} // namespace mirast::desktop
