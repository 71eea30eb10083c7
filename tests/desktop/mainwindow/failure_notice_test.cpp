// A failed action the user started reads as a failure: in the window's
// language, in the error colour, and shown until the user's next action; the
// recording dialog never offers to replace the file a recording refuses.
#include "replay_view_fixture.h"
#include "dialog_script.h"
#include "text_lines.h"
#include "window_fixture.h"

#include "desktop/controller/sleep_inhibitor.h"
#include "desktop/mainwindow/device_scenario_model.h"
#include "desktop/mainwindow/recording_save_dialog.h"
#include "desktop/panels/calibration_panel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;
using mirast::testing::wrappedLines;

bool writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class FailureNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = mirast::testing::makeFreshSimulatorWindow();
        window->resize(1280, 720);
        window->show();
        // A folder path that is a regular file: creating anything in it fails
        // with ENOTDIR, also for root, whom a read-only folder does not stop.
        blocker = dir.filePath(QStringLiteral("blocker"));
        ASSERT_TRUE(writeText(blocker, "not a folder"));
    }
    void TearDown() override { window.reset(); }

    QStatusBar* bar() const { return window->statusBar(); }
    QString shown() const { return bar()->currentMessage(); }
    QString tone() const { return bar()->property("tone").toString(); }
    QColor colour() const { return bar()->palette().color(QPalette::WindowText); }
    // Whether the status bar will take the message away by itself.
    bool timed() const
    {
        for (const QTimer* timer : bar()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive())
                return true;
        return false;
    }
    // The plain notice shown beside a failure; empty when none is shown.
    QString beside() const
    {
        const auto* label = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
        return label && !label->isHidden() ? label->text() : QString();
    }
    void preview() { ASSERT_TRUE(window->controller().startPreview()); }
    void openReplay()
    {
        const QString path = dir.filePath(QStringLiteral("run.mra"));
        mirast::testing::writeRecording(path, {mirast::testing::tenHertzChannel("math/a")},
                                        {mirast::testing::valueBlock("math/a", 0, {1.0, 2.0, 3.0})});
        ASSERT_TRUE(window->loadRecording(path));
    }

    QTemporaryDir dir;
    QString blocker;
    std::unique_ptr<MainWindow> window;
};

TEST_F(FailureNotice, AFailedActionShowsInTheErrorColourUntilTheUsersNextClick)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> act;
        QString expected;
    };
    const QString damaged = dir.filePath(QStringLiteral("damaged.mra"));
    ASSERT_TRUE(writeText(damaged, "this is not a recording"));
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const std::vector<Case> cases{
        {"recording start into a folder that is a file", [&] { preview(); },
         [&] { window->controller().startRecording(blocker + QStringLiteral("/a.mra")); },
         QStringLiteral("无法创建记录文件（系统错误 20：路径中有一项不是文件夹），文件夹：") + blocker},
        {"recording start into a read-only folder", [&] { preview(); },
         [&] { window->controller().startRecording(readOnly + QStringLiteral("/a.mra")); },
         QStringLiteral("无法创建记录文件（系统错误 13：没有访问权限），文件夹：") + readOnly},
        {"export into a folder that is a file", [&] { openReplay(); },
         [&] { window->controller().exportCsv(blocker + QStringLiteral("/a.csv"), std::string("math/a")); },
         QStringLiteral("无法创建导出文件（系统错误 20：路径中有一项不是文件夹），文件夹：") + blocker},
        {"opening a file that is not a recording", [] {}, [&] { window->loadRecording(damaged); },
         QStringLiteral("不支持的记录格式或版本")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected.contains(QStringLiteral("没有访问权限")) && geteuid() == 0)
            continue; // a read-only folder does not stop root
        window = mirast::testing::makeFreshSimulatorWindow();
        window->show();
        c.setUp();
        window->setNotice(QStringLiteral("上一条提示"));
        ASSERT_TRUE(timed());
        c.act();
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(tone(), QStringLiteral("error"));
        EXPECT_EQ(colour(), QColor(QStringLiteral("#c62828")));
        EXPECT_FALSE(timed()) << "the 8 s notice time does not apply";

        // Whatever the time, it waits for the user; the click after it ends it.
        drainEvents();
        EXPECT_EQ(shown(), c.expected);
        QTest::mouseClick(window->findChild<QLabel*>(QStringLiteral("sessionStatus")), Qt::LeftButton);
        EXPECT_TRUE(shown().isEmpty());
        EXPECT_TRUE(tone().isEmpty());
        EXPECT_EQ(colour(), QColor(QStringLiteral("#52627b")));
    }
}

// A failure gives way to the user's next action or to another failure only:
// a plain notice meanwhile (a device waited for) goes beside it. After the
// user's key press a success is plain and goes by itself.
TEST_F(FailureNotice, AFailureGivesWayOnlyToTheUsersNextActionOrAnotherFailure)
{
    ASSERT_NO_FATAL_FAILURE(openReplay());
    Controller& controller = window->controller();
    EXPECT_FALSE(controller.exportCsv(blocker + QStringLiteral("/a.csv"), std::string("math/a")));
    const QString failure = shown();
    ASSERT_EQ(tone(), QStringLiteral("error"));
    drainEvents();

    const QString waiting = QStringLiteral("TQX500 已断开，等待重新接入。");
    window->setNotice(waiting);
    EXPECT_EQ(shown(), failure);
    EXPECT_EQ(tone(), QStringLiteral("error"));
    EXPECT_FALSE(timed());
    EXPECT_EQ(beside(), waiting);
    window->setNotice(QString());
    EXPECT_EQ(shown(), failure) << "a blank notice clears only the one beside it";
    EXPECT_TRUE(beside().isEmpty());

    window->setNotice(waiting);
    EXPECT_FALSE(controller.exportCsv(blocker + QStringLiteral("/b.csv"), std::string("math/a")));
    EXPECT_EQ(shown(), QStringLiteral("无法创建导出文件（系统错误 20：路径中有一项不是文件夹），文件夹：") + blocker);
    EXPECT_EQ(tone(), QStringLiteral("error"));
    EXPECT_TRUE(beside().isEmpty()) << "the later failure replaces what was beside the earlier one";

    window->setNotice(waiting);
    drainEvents();
    QTest::keyClick(window.get(), Qt::Key_Shift);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(tone().isEmpty());
    EXPECT_TRUE(beside().isEmpty());

    EXPECT_TRUE(controller.exportCsv(dir.filePath(QStringLiteral("a.csv")), std::string("math/a")));
    EXPECT_EQ(shown(), QStringLiteral("所选通道的完整原生采样数据已导出"));
    EXPECT_TRUE(tone().isEmpty());
    EXPECT_TRUE(timed());
}

// A long failure is read whole at the narrowest window: the notice beside it
// takes the room left, shortened with its whole text in its tooltip, and the
// session summary steps aside until the user acts.
TEST_F(FailureNotice, ALongFailureIsReadWholeBesideANotice)
{
    window->resize(1280, 720);
    mirast::testing::drainEvents();
    const QString failure = QStringLiteral(
        "Acquisition stopped and the recording was interrupted: TQX500 serial-port read failed (system error 5; "
        "check the connection and close other applications using the serial port)");
    const QString waiting = QStringLiteral("TQX500 disconnected; waiting for reconnection.");
    auto* summary = window->findChild<QLabel*>(QStringLiteral("sessionStatus"));
    auto* besideLabel = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
    window->setFailureNotice(failure);
    window->setNotice(waiting);
    mirast::testing::drainEvents();
    EXPECT_EQ(shown(), failure);
    EXPECT_TRUE(summary->isHidden());
    EXPECT_LE(bar()->fontMetrics().horizontalAdvance(failure), besideLabel->x());
    EXPECT_EQ(besideLabel->toolTip(), waiting);
    EXPECT_TRUE(besideLabel->text() == waiting || besideLabel->text().endsWith(QChar(0x2026)))
        << besideLabel->text().toStdString();

    QTest::keyClick(window.get(), Qt::Key_Shift);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_FALSE(summary->isHidden());
}

// Rows of `area` in `image` that hold a pixel of about `colour`.
int rowsInColour(const QImage& image, const QRect& area, const QColor& colour)
{
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue()) < 60) {
                ++found;
                break;
            }
        }
    }
    return found;
}

// A failure wider than the whole bar, with a path that has no space to break
// at, is read whole without pointing at it: the bar grows by the lines it
// takes, draws every line left of its fields, and goes back to one line once
// the user has seen it.
TEST_F(FailureNotice, AFailureTooLongForTheBarWrapsOntoMoreLines)
{
    mirast::testing::drainEvents();
    const int oneLine = bar()->height();
    const QString failure = QStringLiteral(
        "Acquisition stopped and the recording was interrupted: TQX500 serial-port read failed (system error 5; "
        "check the connection and close other applications using the serial port); the recording so far is in "
        "/home/user/Documents/MIRAST/recordings/a-folder-name-long-enough-to-need-its-own-line-in-the-bar/"
        "run-2026-12-17-083015-with-every-channel-of-both-devices-and-the-math-channels-of-the-bench-setup.mra");
    ASSERT_GT(bar()->fontMetrics().horizontalAdvance(failure), bar()->width());
    auto* summary = window->findChild<QLabel*>(QStringLiteral("sessionStatus"));
    auto* besideLabel = bar()->findChild<QLabel*>(QStringLiteral("statusSideNotice"));
    const QString waiting = QStringLiteral("TQX500 disconnected; waiting for reconnection.");
    window->setFailureNotice(failure);
    window->setNotice(waiting);
    mirast::testing::drainEvents(10);
    EXPECT_EQ(shown(), failure);
    EXPECT_TRUE(summary->isHidden());
    ASSERT_FALSE(besideLabel->isHidden());
    EXPECT_EQ(besideLabel->toolTip(), waiting);
    EXPECT_EQ(besideLabel->text(), waiting) << "a third of the bar holds the notice beside";

    // The room left of the bar's fields, as the bar gives its message.
    int right = bar()->width() - 12;
    for (QWidget* field : bar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!field->isHidden())
            right = std::min(right, field->x());
    const int lines = wrappedLines(bar()->font(), failure, right - 6);
    ASSERT_GE(lines, 3);
    EXPECT_GE(bar()->height(), lines * bar()->fontMetrics().lineSpacing()) << "the bar is too low for the failure";
    EXPECT_GT(bar()->height(), oneLine);
    const QImage image = bar()->grab().toImage();
    const QRect message(6, 0, right - 6, bar()->height());
    const int lineHeight = bar()->fontMetrics().lineSpacing();
    const int top = (bar()->height() - lines * lineHeight) / 2;
    for (int line = 0; line < lines; ++line) {
        const QRect band(message.left(), top + line * lineHeight, message.width(), lineHeight);
        EXPECT_GT(rowsInColour(image, band.intersected(image.rect()), colour()), 0) << "line " << line << " not drawn";
    }

    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("centralRoot")), Qt::LeftButton);
    mirast::testing::drainEvents(10);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(bar()->height(), oneLine);
    EXPECT_FALSE(summary->isHidden());
}

// A controller that cannot hold the system awake, as a logind that says no.
class RefusingInhibitor : public SleepInhibitor {
public:
    std::optional<int> inhibit() override { throw std::runtime_error("Inhibit failed: Access denied"); }
};

// Every refusal or failure of something the user asked for reads as a
// failure, whichever part of the window refuses it.
TEST_F(FailureNotice, EveryRefusedOrFailedRequestShowsAsAFailure)
{
    const QString logs =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("logs"));
    const QString settingsFile = QSettings().fileName();
    const auto task = [&] {
        AcquisitionTaskSettings settings;
        settings.taskId = "t1";
        settings.multipleTasks = true;
        settings.channels = {window->controller().visibleChannels().front().id};
        settings.outputDirectory = dir.path();
        return settings;
    };
    const auto firstInput = [&] {
        for (const ChannelDescriptor& channel : window->controller().visibleChannels())
            if (!channel.calculated)
                return channel.id;
        return std::string();
    };
    // A folder where the settings file should be: changes apply, saving them fails.
    const auto breakSettings = [&] {
        QFile::remove(settingsFile);
        ASSERT_TRUE(QDir().mkpath(settingsFile));
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> act;
        QString expected;
    };
    const std::vector<Case> cases{
        {"a task the system's sleep lock refuses",
         [&] { window->controller().setSleepInhibitor(std::make_shared<RefusingInhibitor>()); },
         [&] { window->controller().startAcquisitionTask(task()); },
         QStringLiteral("无法阻止系统自动休眠，采集任务未启动。 无法阻止系统休眠：Access denied")},
        {"a task start during a preview", [&] { preview(); },
         [&] { window->controller().startAcquisitionTask(task()); },
         QStringLiteral("请先停止预览和记录，再启动采集任务。")},
        {"a channel name the settings cannot keep", breakSettings,
         [&] { window->controller().renameChannel(firstInput(), QStringLiteral("主力")); },
         QStringLiteral("通道名称已修改，但本机保存失败")},
        {"a low-pass filter the settings cannot keep", breakSettings,
         [&] { window->controller().setLowPass(firstInput(), LowPassSettings{2, 0.0}); },
         QStringLiteral("通道处理设置已应用，但本机保存失败")},
        {"a log folder that cannot be opened",
         [&] {
             // A file where the log folder goes: the window keeps no log.
             window.reset();
             QDir(logs).removeRecursively();
             ASSERT_TRUE(writeText(logs, "not a folder"));
             window = mirast::testing::makeFreshSimulatorWindow();
             window->show();
         },
         [&] { window->findChild<QAction*>(QStringLiteral("openRuntimeLogs"))->trigger(); },
         QStringLiteral("无法打开运行日志文件夹")},
        {"a device scenario change during a calibration",
         [&] { window->findChild<CalibrationPanel*>()->calibrationDirty = true; },
         [&] {
             auto* scenario = window->findChild<QComboBox*>(QStringLiteral("scenarioSelect"));
             scenario->setCurrentIndex(DeviceScenarioModel::allDevicesRow);
             emit scenario->activated(DeviceScenarioModel::allDevicesRow);
         },
         QStringLiteral("请先保存或取消当前标定，再切换设备场景。")},
        {"a channel switch during a calibration",
         [&] {
             ASSERT_TRUE(window->controller().setScenario(true)); // a device with several channels
             window->findChild<CalibrationPanel*>()->calibrationDirty = true;
         },
         [&] {
             for (const ChannelDescriptor& channel : window->controller().visibleChannels())
                 if (channel.id != window->controller().selectedChannelId())
                     return window->selectLiveCalibrationChannel(channel.id);
             FAIL() << "no other channel";
         },
         QStringLiteral("请先保存或取消当前标定，再切换通道。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = mirast::testing::makeFreshSimulatorWindow();
        window->show();
        c.setUp();
        window->setNotice(QStringLiteral("上一条提示"));
        c.act();
        EXPECT_EQ(shown(), c.expected);
        EXPECT_EQ(tone(), QStringLiteral("error"));
        EXPECT_FALSE(timed());
        window.reset();
        QDir(settingsFile).removeRecursively();
        QFile::remove(logs);
    }
}

TEST_F(FailureNotice, TheErrorColourFollowsTheTheme)
{
    ASSERT_NO_FATAL_FAILURE(openReplay());
    EXPECT_FALSE(window->controller().exportCsv(blocker + QStringLiteral("/a.csv"), std::string("math/a")));
    window->applyTheme(UiTheme::Dark, false);
    EXPECT_EQ(colour(), QColor(QStringLiteral("#f87171")));
    window->applyTheme(UiTheme::Light, false);
    EXPECT_EQ(colour(), QColor(QStringLiteral("#c62828")));
}

// Input inside a dialog that was open when a failure came is not the user
// having seen the bar behind it: typing, clicking, and the Esc that closes
// the dialog leave the failure. The next input in the window ends it, and so
// does input in a dialog opened after the failure.
TEST_F(FailureNotice, InputInADialogOpenBeforeTheFailureLeavesIt)
{
    const QString failure = QStringLiteral("采集已停止：TQX500 串口读取失败");
    struct Case {
        const char* name;
        bool failureFirst;
        bool endedInDialog;
    };
    const Case cases[] = {{"the dialog open before the failure", false, false},
                          {"the dialog opened after the failure", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog(window.get());
        auto* field = new QLineEdit(&dialog);
        QString whileOpen;
        if (c.failureFirst) {
            window->setFailureNotice(failure);
            drainEvents();
        }
        QTimer::singleShot(0, &dialog, [&] {
            if (!c.failureFirst) {
                window->setFailureNotice(failure);
                drainEvents();
            }
            QTest::keyClicks(field, QStringLiteral("name"));
            QTest::mouseClick(field, Qt::LeftButton);
            whileOpen = shown();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        dialog.exec();
        EXPECT_EQ(whileOpen, c.endedInDialog ? QString() : failure);
        EXPECT_EQ(shown(), c.endedInDialog ? QString() : failure);
        QTest::mouseClick(window->findChild<QLabel*>(QStringLiteral("sessionStatus")), Qt::LeftButton);
        EXPECT_TRUE(shown().isEmpty());
        EXPECT_TRUE(tone().isEmpty());
    }
}

using testing::DialogScript;

// The writer never replaces a file, so the dialog does not offer to: an
// existing file is refused in the dialog, which stays open for another name.
TEST_F(FailureNotice, TheRecordingDialogRefusesAnExistingFileAndTakesAnotherName)
{
    const QString existing = dir.filePath(QStringLiteral("existing.mra"));
    ASSERT_TRUE(writeText(existing, "kept"));
    const QString fresh = dir.filePath(QStringLiteral("fresh.mra"));
    preview();
    QString refusal;
    const auto choose = [](const QString& path) {
        return [path](QWidget& top) {
            auto* dialog = qobject_cast<RecordingSaveDialog*>(&top);
            if (!dialog)
                return false;
            EXPECT_EQ(dialog->objectName(), QStringLiteral("saveRecordingDialog"));
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite)) << "Qt's replace question stays away";
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            return true;
        };
    };
    DialogScript script({choose(existing),
                         [&](QWidget& top) {
                             auto* box = qobject_cast<QMessageBox*>(&top);
                             if (!box || box->objectName() != QStringLiteral("existingRecordingRefusal"))
                                 return false;
                             refusal = box->text();
                             box->accept();
                             return true;
                         },
                         choose(fresh)});
    window->findChild<QPushButton*>(QStringLiteral("recordAction"))->click();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(refusal, QStringLiteral("existing.mra 已存在。\n记录文件不会被覆盖，请另选文件名。"));
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("kept"));
    EXPECT_EQ(window->controller().snapshot().recording.state, RecordingState::kRecording);
    EXPECT_EQ(QFileInfo(QString::fromStdString(window->controller().snapshot().recording.path.string())),
              QFileInfo(fresh));
    window->controller().stopRecording();
    window->controller().stopPreview();
}

} // namespace
} // namespace mirast::desktop
