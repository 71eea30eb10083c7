#include "recording/replay_archive.h"

#include "recording_test_util.h"
#include "replay_fixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace mirast {
namespace {

using desktop::ReplayArchive;
using testing::ReplayRecordingBuilder;
using testing::TempDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kBlockSamples = 16'384;

// Size of the generated recording: 200 MB, or 48 MB in sanitizer builds where
// every sample costs many times more; MIRAST_REPLAY_LARGE_MB overrides both.
std::uint64_t largeRecordingBytes()
{
    if (const char* mb = std::getenv("MIRAST_REPLAY_LARGE_MB"))
        return std::strtoull(mb, nullptr, 10) * 1'000'000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 48'000'000;
#else
    return 200'000'000;
#endif
}

// A recording without tail index, written with plain pages so that its size on
// disk is its decoded size.
std::filesystem::path writeLargeRecording(const TempDir& dir, std::uint64_t bytes)
{
    const auto path = dir / "large.mra";
    ReplayRecordingBuilder builder(path, testing::encodeReplayMetadata({testing::channel("c")}), {8, false, false});
    testing::Lcg lcg(3);
    RawSamples codes(kBlockSamples);
    std::uint64_t start = 0;
    while (std::filesystem::file_size(path) < bytes) {
        for (int page = 0; page < 8; ++page, start += kBlockSamples) {
            for (auto& c : codes)
                c = static_cast<std::int32_t>((lcg.next() - 0.5) * 4'000'000);
            builder.add(testing::rawBlock("c", start, codes));
        }
    }
    builder.finish();
    return path;
}

// Holds the loader in its first progress report until the test lets it go.
class Gate {
public:
    ReplayArchive::Notify notify()
    {
        return [this] {
            std::unique_lock lock(mutex_);
            ++calls_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    void waitForFirstCall()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return calls_ > 0; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool open_ = false;
};

// `settled`: no entry is being added, so the queries see the same index.
void expectQueriesAnswer(const ReplayArchive& archive, bool settled)
{
    const auto summary = archive.summary("c");
    ASSERT_TRUE(summary.has_value());
    const double end = summary->last->t;
    const auto stats = archive.statistics("c", -kInf, kInf);
    EXPECT_GE(stats.count, kBlockSamples); // the first batch may end at 60 ms before 32 blocks
    if (settled) {
        EXPECT_EQ(stats.min, summary->min);
    } else {
        EXPECT_LE(stats.min, summary->min);
    }
    EXPECT_FALSE(archive.envelope("c", 0, end).empty());
    EXPECT_FALSE(archive.envelope("c", end / 2, end / 2 + 0.1).empty());
    EXPECT_TRUE(archive.sample("c", end / 3).has_value());
    EXPECT_NE(archive.spectrumAt("c", end, SpectrumResolution::highResolution).spectrum, nullptr);
    EXPECT_GT(archive.statistics("c", end / 4, end / 4 + 0.5).count, 0u);
}

TEST(ReplayArchiveLarge, AnswersWhileTheLoaderIndexesAndCancelsOnRequest)
{
    TempDir dir;
    const auto path = writeLargeRecording(dir, largeRecordingBytes());
    ASSERT_GE(std::filesystem::file_size(path), largeRecordingBytes());

    Gate gate;
    ReplayArchive archive(path, &testing::decodeReplayMetadata, gate.notify());
    // The constructor came back with the first batch while the loader goes on.
    gate.waitForFirstCall();
    auto progress = archive.loadProgress();
    EXPECT_TRUE(progress.loading);
    EXPECT_LT(progress.bytesRead, progress.fileSize);
    expectQueriesAnswer(archive, true);

    gate.open();
    for (int i = 0; i < 20 && archive.loadProgress().loading; ++i)
        expectQueriesAnswer(archive, false);
    archive.cancelLoading();
    progress = archive.loadProgress();
    EXPECT_FALSE(progress.loading);
    EXPECT_EQ(progress.error, progress.cancelled ? "Cancelled" : "");
    expectQueriesAnswer(archive, true);
}

} // namespace
} // namespace mirast
