#include <gtest/gtest.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace mirast {
namespace {

// Reading and indexing run on the scanning thread alone where the process
// may use one core only. The decoding threads start with the first scan of a
// process, so the scan, replay and damage tests run again in a process of
// their own that inherits a one-core affinity.
TEST(ScanOnOneCore, ReaderAndArchiveTestsPassOnTheScanningThreadAlone)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::vector<std::string> args{"/proc/self/exe",
                                  "--gtest_filter=RecordingReader*:ReplayArchive*:ShiftedRecordingReplay*"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
    sched_setaffinity(0, sizeof saved, &saved);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace mirast
