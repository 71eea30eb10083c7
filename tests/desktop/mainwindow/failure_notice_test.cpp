// A failed action the user started reads as a failure: in the window's
// language, in the error colour, and shown until the user's next action; the
// recording dialog never offers to replace the file a recording refuses.
#include "replay_view_fixture.h"
#include "window_fixture.h"

#include "desktop/mainwindow/recording_save_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace mirast::desktop {
namespace {

using mirast::testing::drainEvents;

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
        for (const QTimer* timer : bar()->findChildren<QTimer*>())
            if (timer->isActive())
                return true;
        return false;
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

// The next notice replaces a failure: a success is plain and goes by itself,
// and a key press ends a failure as a click does.
TEST_F(FailureNotice, TheNextNoticeOrKeyPressEndsAFailure)
{
    ASSERT_NO_FATAL_FAILURE(openReplay());
    Controller& controller = window->controller();
    EXPECT_FALSE(controller.exportCsv(blocker + QStringLiteral("/a.csv"), std::string("math/a")));
    ASSERT_EQ(tone(), QStringLiteral("error"));
    EXPECT_TRUE(controller.exportCsv(dir.filePath(QStringLiteral("a.csv")), std::string("math/a")));
    EXPECT_EQ(shown(), QStringLiteral("所选通道的完整原生采样数据已导出"));
    EXPECT_TRUE(tone().isEmpty());
    EXPECT_TRUE(timed());

    EXPECT_FALSE(controller.exportCsv(blocker + QStringLiteral("/a.csv"), std::string("math/a")));
    ASSERT_EQ(tone(), QStringLiteral("error"));
    drainEvents();
    QTest::keyClick(window.get(), Qt::Key_Shift);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_TRUE(tone().isEmpty());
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

// Answers the modal dialogs in turn: each step sees the dialog on top and
// says whether it is done with it.
class DialogScript {
public:
    explicit DialogScript(std::vector<std::function<bool(QWidget&)>> steps) : steps_(std::move(steps))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* top = QApplication::activeModalWidget();
            if (top && next_ < steps_.size() && steps_[next_](*top))
                ++next_;
        });
        timer_.start();
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    std::vector<std::function<bool(QWidget&)>> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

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
