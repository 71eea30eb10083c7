/*
 * Checks the hint that tells the user of the live page what a running acquisition task is waiting
 * for. Hand-built statuses first go through liveTaskHint and its two texts are compared word for
 * word. A countdown task is then started through the panel's own widgets and stopped through the
 * controller; label and waveform are read after a refreshSnapshot call each time.
 */
#include "desktop/mainwindow/live_task_hint.h"
#include "window_fixture.h"

#include "desktop/controller/sleep_inhibitor.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/acquisition_task_panel.h"
#include "desktop/plots/waveform.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

AcquisitionTaskStatus status(bool active, std::optional<AcquisitionTaskMode> mode, const char* message,
                             std::uint64_t files, std::uint64_t running)
{
    AcquisitionTaskStatus s;
    s.active = active;
    s.mode = mode;
    s.message = QString::fromUtf8(message);
    s.files = files;
    s.runningTasks = running;
    return s;
}

TEST(LiveTaskHint, NamesTheTaskAndTellsWhyThePlotsAreEmpty)
{
    // The expected texts are Chinese, so the language is set before the first hint is built.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    using Mode = AcquisitionTaskMode;
    struct Case {
        const char* name;
        AcquisitionTaskStatus task;
        bool shown;
        const char* text;
        const char* emptyHint;
    };
    // The label joins the mode's name, a non-empty message and a file count above zero with " · ":
    // periodic, "等待下一轮" and 3 files give three parts, timed with neither gives the name alone. The
    // empty hint puts its parts on separate lines and stays empty for the normal task, which
    // records at once. With two running tasks the name becomes "多任务采集" and the closing explanation
    // is dropped.
    const Case cases[] = {
        {"no task", status(false, std::nullopt, "", 0, 0), false, "", ""},
        {"ended task keeps its message", status(false, Mode::timed, "采集任务已完成", 2, 0), false, "", ""},
        {"normal task", status(true, Mode::normal, "记录中", 0, 1), true, "常规采集 · 记录中", ""},
        {"periodic task with files", status(true, Mode::periodic, "等待下一轮", 3, 1), true,
         "周期采集 · 等待下一轮 · 已保存 3 份记录",
         "周期采集等待中\n等待下一轮\n到达本轮开始时间后将自动开始采集并显示实时曲线"},
        {"timed task without message", status(true, Mode::timed, "", 0, 1), true, "定时采集",
         "定时采集等待中\n到达开始时间后将自动开始采集并显示实时曲线"},
        {"countdown task", status(true, Mode::countdown, "倒计时 5 秒", 0, 1), true, "倒计时采集 · 倒计时 5 秒",
         "倒计时采集等待中\n倒计时 5 秒\n倒计时结束后将自动开始采集并显示实时曲线"},
        {"trigger task", status(true, Mode::trigger, "等待触发", 1, 1), true, "触发采集 · 等待触发 · 已保存 1 份记录",
         "触发采集等待中\n等待触发\n等待采集数据与触发条件，满足条件后自动记录"},
        {"single task without mode", status(true, std::nullopt, "", 0, 1), true, "采集任务", ""},
        {"two tasks", status(true, std::nullopt, "运行中 2 个任务", 4, 2), true,
         "多任务采集 · 运行中 2 个任务 · 已保存 4 份记录", "多任务采集\n运行中 2 个任务"},
    };
    for (const Case& c : cases) {
        const LiveTaskHint hint = liveTaskHint(c.task);
        EXPECT_EQ(hint.shown, c.shown) << c.name;
        EXPECT_EQ(hint.text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(hint.emptyHint, QString::fromUtf8(c.emptyHint)) << c.name;
    }
}

// Grants no inhibition, so the task has to start without one.
class NoInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override { return std::nullopt; }
};

// A countdown task waits before it records: the live page says so beside its
// title and on the empty plot, and both go once the task is stopped.
TEST(LiveTaskHint, WaitingTaskShowsOnTheLivePageUntilStopped)
{
    // Declared before the window, so the folder is removed after the window is gone.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto window = testing::makeFreshSimulatorWindow();
    // Set before the start button is clicked, so that the task meets this inhibitor from its
    // beginning.
    window->controller().setSleepInhibitor(std::make_shared<NoInhibitor>());
    auto* label = window->findChild<QLabel*>(QStringLiteral("liveTaskHint"));
    auto* waveform = window->findChild<Waveform*>(QStringLiteral("liveWaveform"));
    auto* panel = window->findChild<AcquisitionTaskPanel*>(QStringLiteral("acquisitionTaskPanel"));
    ASSERT_TRUE(label && waveform && panel);
    EXPECT_TRUE(label->isHidden());

    auto* mode = panel->findChild<QComboBox*>(QStringLiteral("acquisitionTaskMode"));
    // The entry is chosen by its data, not its row; 3 is the countdown mode, as the texts below
    // confirm.
    mode->setCurrentIndex(mode->findData(3));
    panel->findChild<QLineEdit*>(QStringLiteral("acquisitionTaskDirectory"))->setText(folder.path());
    panel->findChild<QPushButton*>(QStringLiteral("startAcquisitionTask"))->click();
    ASSERT_TRUE(window->controller().aggregateTaskStatus().active);
    // The aggregate status is already active here; the refresh brings it to the label and the
    // plot.
    window->refreshSnapshot();

    EXPECT_FALSE(label->isHidden());
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("倒计时采集"))) << label->text().toStdString();
    EXPECT_TRUE(waveform->emptyHint().startsWith(QStringLiteral("倒计时采集等待中\n")))
        << waveform->emptyHint().toStdString();
    EXPECT_TRUE(waveform->emptyHint().endsWith(QStringLiteral("\n倒计时结束后将自动开始采集并显示实时曲线")));

    window->controller().stopAcquisitionTask();
    window->refreshSnapshot();
    EXPECT_TRUE(label->isHidden());
    EXPECT_TRUE(waveform->emptyHint().isEmpty());
}

} // namespace
} // namespace mirast::desktop
