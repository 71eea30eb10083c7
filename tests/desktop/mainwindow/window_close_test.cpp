// The user's close from outside the window (the window manager's) is never
// dropped: at any moment of a task, and over any dialog, it closes the window
// or asks.
#include "dialog_script.h"
#include "window_fixture.h"

#include "desktop/controller/controller_fixture.h"
#include "desktop/mainwindow/power_broadcast.h"
#include "desktop/mainwindow/recording_save_dialog.h"
#include "desktop/mainwindow/window_close_request.h"
#include "desktop/panels/calibration_panel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace mirast::desktop {
namespace {

using mirast::desktop::testing::eventually;
using mirast::testing::drainEvents;

// A simulator window whose close requests come as the window manager's do:
// a WM_CLOSE through the native event hook, which hands it to the event loop.
class Closable : public MainWindow {
public:
    // The scan lists no serial endpoint and the opener gives a null transport, so no case depends
    // on a device being plugged in.
    Closable()
        : MainWindow(
              nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
              [](const tqx500::SerialEndpoint&) { return std::unique_ptr<tqx500::Transport>(); })
    {
    }
    // Sits in a derived class because QWidget declares nativeEvent protected. Returns whether the
    // hook took the message, not whether the window closed: that happens later, so callers must
    // let events run before they look.
    bool sendClose()
    {
        NativeWindowMessage message{nullptr, 0x0010, 0, 0};
        qintptr result = 0;
        return nativeEvent("windows_generic_MSG", &message, &result);
    }
};

// Each case starts with a visible window over cleared settings. The language matters, as the
// countdown case compares status texts and notices with Chinese literals. Cases with several
// situations replace the window themselves, one for each.
class WindowClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QSettings().clear();
        installLanguage(*qApp, QStringLiteral("zh_CN"));
        setCurrentTheme(UiTheme::Light, false);
        window = std::make_unique<Closable>();
        window->show();
    }
    void TearDown() override { window.reset(); }

    // Closed, with what it ran ended as a close ends it.
    void expectClosed()
    {
        // The close goes through the event loop and has to be waited for; the states below are
        // read once the window is gone.
        EXPECT_TRUE(eventually([&] { return !window->isVisible(); }));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(window->controller().aggregateTaskStatus().active);
        EXPECT_FALSE(window->controller().snapshot().running);
    }

    // A task of 0.4 seconds of countdown and 0.4 of recording: short, yet long enough to be caught
    // in either part. It takes the first visible channel, so there must be at least one.
    AcquisitionTaskSettings countdown() const
    {
        AcquisitionTaskSettings settings;
        settings.taskId = "t1";
        settings.mode = AcquisitionTaskMode::countdown;
        settings.channels = {window->controller().visibleChannels().front().id};
        settings.outputDirectory = dir.path();
        settings.delaySeconds = 0.4;
        settings.durationSeconds = 0.4;
        return settings;
    }

    // A two-point bridge table on the calibration page with its first point
    // accepted and unsaved; preview stops afterwards.
    void acceptOnePoint(CalibrationPanel& panel)
    {
        Controller& controller = window->controller();
        ASSERT_TRUE(controller.applySensorSettings({4, 2.0, 100.0, true}, std::nullopt));
        window->setWorkspace(3);
        panel.findChild<QTabWidget*>(QStringLiteral("calibrationModes"))->setCurrentIndex(1);
        // The count is set before the table is generated, so that the table comes out with two
        // points.
        panel.findChild<QSpinBox*>(QStringLiteral("calibrationPointCount"))->setValue(2);
        panel.findChild<QPushButton*>(QStringLiteral("generateCalibration"))->click();
        ASSERT_TRUE(controller.startPreview());
        panel.findChild<QTableWidget*>(QStringLiteral("calibrationPoints"))->selectRow(0);
        panel.findChild<QPushButton*>(QStringLiteral("captureCalibrationPoint"))->click();
        // The capture needs time after the click, and preview must run until it ends. A target of
        // -1 could also mean that no capture began, so the last assertion checks that a point is
        // really held.
        ASSERT_TRUE(eventually([&] { return panel.captureTarget == -1; }));
        controller.stopPreview();
        ASSERT_TRUE(panel.holdsUnsavedPoints());
    }

    // Declared before the window and so destroyed after it: the folder outlasts the window that
    // records into it.
    QTemporaryDir dir;
    std::unique_ptr<Closable> window;
};

// The event type and the message number must both match. The middle rows change only the number,
// the last one only the type.
TEST(WindowCloseRequest, ReadsOnlyTheCloseOfTheWindowsType)
{
    struct Case {
        const char* type;
        std::uint32_t message;
        bool expected;
    };
    const Case cases[] = {
        {"windows_generic_MSG", 0x0010, true},
        {"windows_generic_MSG", 0x0218, false},
        {"windows_generic_MSG", 0x0112, false},
        {"windows_dispatcher_MSG", 0x0010, false},
    };
    for (const Case& c : cases) {
        NativeWindowMessage message{nullptr, c.message, 0, 0};
        EXPECT_EQ(isWindowCloseRequest(QByteArray(c.type), &message), c.expected) << c.type << ' ' << c.message;
    }
    // The right type with no message behind it must be answered with false, not read.
    EXPECT_FALSE(isWindowCloseRequest("windows_generic_MSG", nullptr));
}

// A countdown task's moments, its end among them: each close ends the task
// and closes the window.
TEST_F(WindowClose, ACloseAtAnyMomentOfACountdownTaskCloses)
{
    struct Moment {
        const char* name;
        // Whether the moment has come; asked at every refresh and notice.
        std::function<bool(const Controller&, const QString& notice)> reached;
    };
    const auto status = [](const Controller& c) { return c.aggregateTaskStatus().message; };
    const std::vector<Moment> moments{
        {"counting down", [&](const Controller& c, const QString&) { return status(c).startsWith(QStringLiteral("倒计时")); }},
        {"the countdown over", [&](const Controller& c, const QString&) { return c.snapshot().running; }},
        {"recording", [&](const Controller& c, const QString&) {
             // Past 0.2 of the 0.4 seconds, so that the close falls well inside the recording and
             // not at its start.
             return status(c) == QStringLiteral("正在记录…") && c.snapshot().elapsed > 0.2;
         }},
        {"the task's end told", [](const Controller&, const QString& notice) {
             // Only the message signal brings a notice; a refresh passes an empty string and
             // cannot match here.
             return notice == QStringLiteral("采集任务已完成。");
         }},
        {"after the task", [](const Controller& c, const QString&) {
             // A task that has not started is inactive too; the one file written tells the end
             // from the beginning.
             return !c.aggregateTaskStatus().active && c.aggregateTaskStatus().files == 1;
         }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        window = std::make_unique<Closable>();
        window->show();
        Controller& controller = window->controller();
        bool sent = false;
        // Sends one close at most: once the hook has taken it, later signals do nothing. Were it
        // not taken, the next matching signal would try again.
        const auto watch = [&](const QString& notice) {
            if (!sent && moment.reached(controller, notice))
                sent = window->sendClose();
        };
        // Connected before the task starts, so that none of its signals is missed. With the window
        // as context, the connections end with it.
        QObject::connect(&controller, &Controller::updated, window.get(), [&] { watch(QString()); });
        QObject::connect(&controller, &Controller::message, window.get(), watch);
        ASSERT_TRUE(controller.startAcquisitionTask(countdown()));
        ASSERT_TRUE(eventually([&] { return sent; }));
        expectClosed();
        // Without this, the next round would build its window while the old one still lived, since
        // an assignment destroys the old object last.
        window.reset();
    }
}

using testing::DialogScript;

// Over the recording dialog, and over the refusal of an existing file on top
// of it, a close dismisses what is open and closes: no recording starts.
TEST_F(WindowClose, ACloseOverTheRecordingDialogCloses)
{
    const QString existing = dir.filePath(QStringLiteral("existing.mra"));
    {
        // The inner scope closes the file before any dialog looks at it. It stays empty, as only
        // its existence counts.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        std::vector<std::function<bool(QWidget&)>> steps;
    };
    // Null, and so false in a condition, when the widget on top is another one; a step then
    // reports that its moment has not come.
    const auto recordingDialog = [](QWidget& top) { return qobject_cast<RecordingSaveDialog*>(&top); };
    const auto close = [this](QWidget&) { return window->sendClose(); };
    const std::vector<Case> cases{
        {"the dialog open", {[&](QWidget& top) { return recordingDialog(top) && close(top); }}},
        {"a name typed",
         {[&](QWidget& top) {
             if (!recordingDialog(top))
                 return false;
             QTest::keyClicks(top.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), QStringLiteral("typed"));
             return close(top);
         }}},
        {"Esc in the dialog, then the close",
         {[&](QWidget& top) {
             if (!recordingDialog(top))
                 return false;
             QTest::keyClick(&top, Qt::Key_Escape);
             return close(top);
         }}},
        {"the refusal of an existing file on top",
         {[&](QWidget& top) {
              auto* dialog = recordingDialog(top);
              if (!dialog)
                  return false;
              dialog->selectFile(existing);
              // Queued, so that this step returns first. Accepted directly, the dialog could open
              // its refusal inside this call, and the next step, which closes over that message
              // box, would have to wait for it.
              QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
              return true;
          },
          [&](QWidget& top) { return qobject_cast<QMessageBox*>(&top) && close(top); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<Closable>();
        window->show();
        ASSERT_TRUE(window->controller().startPreview());
        // Set up before the click, because the dialog opens during it. Whether all steps ran is
        // read straight after the click, without waiting.
        DialogScript script(c.steps);
        window->findChild<QPushButton*>(QStringLiteral("recordAction"))->click();
        EXPECT_TRUE(script.finished());
        expectClosed();
        // A dismissed dialog must not count as an accepted one, so the recording never left its
        // idle state.
        EXPECT_EQ(window->controller().snapshot().recording.state, RecordingState::kIdle);
        window.reset();
    }
}

// A close while the close's own question is open leaves the question to
// answer; the answer decides.
TEST_F(WindowClose, ACloseWhileTheCloseAsksLeavesTheQuestionToAnswer)
{
    auto* panel = window->findChild<CalibrationPanel*>();
    ASSERT_NE(panel, nullptr);
    // A failed assertion inside the helper only leaves the helper; the wrapper ends this test as
    // well.
    ASSERT_NO_FATAL_FAILURE(acceptOnePoint(*panel));
    int asked = 0;
    bool answer = false;
    // Stands in for the question to the user and sends a second close while the first still waits
    // for its answer. Draining the events delivers that close here; if it asked a question of its
    // own, this function would be entered again and the count would pass 1.
    panel->askToDiscardPoints = [&](const QString&) {
        ++asked;
        EXPECT_TRUE(window->sendClose());
        drainEvents();
        EXPECT_TRUE(window->isVisible());
        // Read through the reference at each call: false in the first round, true in the second.
        return answer;
    };
    EXPECT_TRUE(window->sendClose());
    drainEvents();
    EXPECT_EQ(asked, 1) << "the second close asked nothing of its own";
    EXPECT_TRUE(window->isVisible()) << "\"no\" keeps the window";
    // An answer of no must not use up later closes: the next one asks again, taking the count from
    // 1 to 2, and this time the window goes.
    answer = true;
    EXPECT_TRUE(window->sendClose());
    drainEvents();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace mirast::desktop
