#pragma once

#include "engine/task_recorder.h"
#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::testing {

// A segment writer whose state the test moves: `complete` plays the end of
// the writer thread, `failWith` a failure inside it.
class FakeSegmentWriter : public SegmentWriter {
public:
    struct Segment {
        std::filesystem::path path;
        std::string metadata;
        std::vector<SampleBlockPtr> blocks;
    };

    void start(const std::filesystem::path& path, const std::string& metadata) override
    {
        if (status_.state == SegmentWriterState::kRecording || status_.state == SegmentWriterState::kFinishing)
            throw std::logic_error("Recording already active");
        if (startError)
            throw std::runtime_error(*startError);
        segments.push_back({path, metadata, {}});
        status_ = {SegmentWriterState::kRecording, "", 0, ""};
    }
    void enqueue(SampleBlockPtr block) override
    {
        if (status_.state == SegmentWriterState::kRecording)
            segments.back().blocks.push_back(std::move(block));
    }
    void finish() override
    {
        ++finishes;
        if (status_.state == SegmentWriterState::kRecording)
            status_.state = SegmentWriterState::kFinishing;
    }
    void abort(std::string reason) override
    {
        abortReasons.push_back(reason);
        if (status_.state == SegmentWriterState::kRecording) {
            status_.state = SegmentWriterState::kFailed;
            status_.error = std::move(reason);
        }
    }
    SegmentWriterStatus status() const override { return status_; }

    void complete()
    {
        if (status_.state == SegmentWriterState::kFinishing)
            status_.state = SegmentWriterState::kFinished;
    }
    void failWith(std::string error)
    {
        status_.state = SegmentWriterState::kFailed;
        status_.error = std::move(error);
    }
    // A block of the current file left out at enqueue, as the real writer does.
    void refuse(const std::string& reason)
    {
        ++status_.refusedBlocks;
        if (status_.refusal.empty())
            status_.refusal = reason;
    }
    // Block records of the current file that reached the disk whole.
    void written(std::uint64_t blocks) { status_.blocksWritten = blocks; }
    std::int32_t state() const { return status_.state; }

    // Times of the samples of `channel` written into segment `index`, in order.
    std::vector<double> times(std::size_t index, const std::string& channel) const
    {
        std::vector<double> result;
        for (const SampleBlockPtr& block : segments.at(index).blocks)
            if (block->channelId == channel)
                for (std::uint64_t i = 0; i < block->size(); ++i)
                    result.push_back(block->secondsAt(i));
        return result;
    }

    std::vector<Segment> segments;
    std::optional<std::string> startError;
    int finishes = 0;
    std::vector<std::string> abortReasons;

private:
    SegmentWriterStatus status_;
};

struct ManualClock {
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
    std::chrono::system_clock::time_point system{std::chrono::hours(24 * 365 * 50)};

    TaskClock clock()
    {
        return {[this] { return steady; }, [this] { return system; }};
    }
    void advance(double seconds)
    {
        const auto step =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        steady += step;
        system += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    }
};

// Times i / 10 s for i = `first` .. `first` + count − 1.
inline std::vector<double> tenthsFrom(std::uint64_t first, std::uint64_t count)
{
    std::vector<double> times;
    for (std::uint64_t i = first; i < first + count; ++i)
        times.push_back(static_cast<double>(i) / 10.0);
    return times;
}

class TaskRecorderTest : public ::testing::Test {
protected:
    static constexpr SampleRate kTenHertz{10, 1};

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() / ("mirast-task-" + std::string(info->test_suite_name()) + "-" +
                                                           info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        channels = {makeChannel("a", "dev", kTenHertz), makeChannel("b", "dev", kTenHertz)};
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    TaskRecordingOutput output(std::vector<std::string> ids = {"a"}, std::string metadata = "{}") const
    {
        return {folder, "run", std::move(metadata), std::move(ids)};
    }

    // A value block at 10 Hz: sample i of the stream lies at i / 10 s.
    static SampleBlockPtr block(const std::string& id, std::uint64_t start, std::vector<double> values,
                                std::uint32_t flags = 0)
    {
        return makeValueBlock(id, start, std::move(values), kTenHertz, flags);
    }

    // What the engine's worker does with one block: observe its samples on a
    // watching recorder, then hand the block over.
    void feed(const SampleBlockPtr& b, bool companionReproducible = false)
    {
        if (target->watchesTrigger(b->channelId)) {
            const auto& values = b->values();
            for (std::uint64_t i = 0; i < values.size(); ++i)
                target->observeTrigger(b->channelId, values[i], b->secondsAt(i), std::isfinite(values[i]),
                                       i == 0 && (b->flags & BlockFlag::kGapBefore) != 0);
        }
        target->enqueue(b, companionReproducible);
    }

    // Feeds `values` of channel `id` from stream index `start` in blocks of
    // `blockSize`, with one update after every block.
    void stream(const std::string& id, std::uint64_t start, const std::vector<double>& values,
                std::size_t blockSize = 10)
    {
        for (std::size_t i = 0; i < values.size(); i += blockSize) {
            const std::size_t end = std::min(values.size(), i + blockSize);
            feed(block(id, start + i,
                       std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(i),
                                           values.begin() + static_cast<std::ptrdiff_t>(end))));
            target->update();
        }
    }

    std::filesystem::path folder;
    ChannelList channels;
    FakeSegmentWriter writer;
    ManualClock clock;
    TaskRecorder recorder{writer, clock.clock()};
    TaskRecorder* target = &recorder; // the recorder that feed and stream drive
};

} // namespace mirast::testing
