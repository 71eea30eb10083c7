#include "desktop/mainwindow/child_signals.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirast::desktop {
namespace {

constexpr std::array<int, 3> kTouched{SIGUSR2, SIGPIPE, SIGXFSZ};

// The test program's own actions come back whatever the case changed.
class SavedActions {
public:
    SavedActions()
    {
        for (std::size_t i = 0; i < kTouched.size(); ++i)
            sigaction(kTouched[i], nullptr, &saved_[i]);
    }
    ~SavedActions()
    {
        for (std::size_t i = 0; i < kTouched.size(); ++i)
            sigaction(kTouched[i], &saved_[i], nullptr);
    }
    SavedActions(const SavedActions&) = delete;
    SavedActions& operator=(const SavedActions&) = delete;

private:
    std::array<struct sigaction, kTouched.size()> saved_{};
};

const char* const kReport = "grep '^SigIgn:' /proc/self/status >\"$0.part\" && mv \"$0.part\" \"$0\"";

// The signals a child ignores, as it reports them in `path`.
std::uint64_t ignoredBy(const QString& path)
{
    QFile file(path);
    for (int wait = 0; wait < 600 && !file.exists(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray mask = file.readAll().trimmed().split('\t').value(1);
    bool parsed = false;
    const std::uint64_t ignored = mask.toULongLong(&parsed, 16);
    EXPECT_TRUE(parsed) << mask.toStdString();
    return ignored;
}

bool has(std::uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1u; }

// What a library does (the D-Bus launch helper): fork() and exec.
void forkAndExec(const QString& path)
{
    const QByteArray target = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", kReport, target.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
}

// What Qt does to open a folder in the file manager.
void startDetached(const QString& path)
{
    ASSERT_TRUE(
        QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(kReport), path}));
}

// A child ignores what the program's caller ignored (SIGUSR2 here), and
// neither the SIGXFSZ the program keeps from ending it past a file-size
// limit nor a signal a library ignored later (SIGPIPE), however it starts.
TEST(ChildSignals, ChildrenIgnoreOnlyWhatTheProgramsCallerIgnored)
{
    const SavedActions saved;
    std::signal(SIGUSR2, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    startChildrenWithInheritedSignals();
    failWritesPastFileSizeLimit();
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    const struct {
        const char* start;
        std::function<void(const QString&)> run;
    } starts[] = {{"fork and exec", forkAndExec}, {"a detached process", startDetached}};
    for (const auto& s : starts) {
        SCOPED_TRACE(s.start);
        const QString path = folder.filePath(QString::fromLatin1(s.start));
        ASSERT_NO_FATAL_FAILURE(s.run(path));
        const std::uint64_t ignored = ignoredBy(path);
        EXPECT_TRUE(has(ignored, SIGUSR2));
        EXPECT_FALSE(has(ignored, SIGPIPE));
        EXPECT_FALSE(has(ignored, SIGXFSZ));
    }
}

} // namespace
} // namespace mirast::desktop
