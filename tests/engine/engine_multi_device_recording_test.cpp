// Two devices in one source group, recorded by the engine into one file and
// read back through the reader and the replay archive.
#include "engine/acquisition_engine.h"

#include "engine_probe.h"

#include "recording/recording_reader.h"
#include "recording/replay_archive.h"
#include "support/fake_data_source.h"
#include "support/metadata/replay_metadata.h"
#include "support/threaded_fake_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include <bit>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

namespace mirast {
namespace {

using testing::channelOf;
using testing::FakeDevice;
using testing::freshFolder;
using testing::makeRawBlock;
using testing::take;
using testing::twoDeviceEngine;
using namespace std::chrono_literals;

// Records two fake devices of one source group through the engine and checks that the file holds
// their samples unchanged and on a shared time axis. Three channels are fed with codes computed
// from the sample index and a per-channel salt, so the expected value of a stored sample can be
// recomputed instead of remembered. The engine has to be started before the recording, and stopped
// and waited for before the file is opened. The same expectations are then checked twice, through
// a full scan and through lookups by time.
constexpr SampleRate k100{100, 1};
constexpr std::size_t kBatches = 3;
constexpr std::size_t kBatchSize = 100;

// Raw codes that use the whole 32-bit range, so a lossy path shows.
std::int32_t codeOf(std::uint64_t index, std::int32_t salt)
{
    // The multiplier is odd, so different 32-bit indexes never share a code under one salt, and
    // the salt keeps the channels apart. Index 1 with salt 1 gives 2654435760, which reads as
    // -1640531536 once the bits are taken as signed.
    const auto mixed = static_cast<std::uint32_t>(index * 2654435761u) ^ static_cast<std::uint32_t>(salt);
    return std::bit_cast<std::int32_t>(mixed);
}

RawSamples codes(std::uint64_t first, std::size_t n, std::int32_t salt)
{
    RawSamples samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = codeOf(first + i, salt);
    return samples;
}

struct StoredSample {
    std::uint64_t index = 0;
    double time = 0.0;
    double raw = 0.0;
};

// Blocks are flattened in file order without sorting, so a misplaced block shows up as a wrong
// index in the comparison below.
std::map<std::string, std::vector<StoredSample>> samplesByChannel(const RecordingFile& file)
{
    std::map<std::string, std::vector<StoredSample>> streams;
    for (const SampleBlockPtr& block : file.blocks)
        for (std::uint64_t i = 0; i < block->size(); ++i)
            streams[block->channelId].push_back({block->startIndex + i, block->secondsAt(i), block->rawAt(i)});
    return streams;
}

TEST(EngineMultiDeviceRecording, BothDevicesLandBitExactOnTheGroupTimeBase)
{
    const auto folder = freshFolder("multi-device-recording");
    const auto path = folder / "two.mra";
    auto first = std::make_shared<FakeDevice>();
    auto second = std::make_shared<FakeDevice>();
    const FakeDevice::Clock::time_point t0 = FakeDevice::Clock::time_point{} + 50s;
    first->setStartTime(t0 + 400ms); // the later device listed first: offsets follow start times
    second->setStartTime(t0);
    const auto engine = twoDeviceEngine(first, second, k100);
    const ChannelList channels = engine->channels();
    ASSERT_EQ(channels.size(), 3u);

    engine->start();
    // Nothing has been pushed yet, so the file starts at sample 0; starting later could lose
    // samples that the full count below expects.
    engine->startRecording(path, testing::encodeReplayMetadata(testing::asRecordedChannels(channels)));
    for (std::size_t k = 0; k < kBatches; ++k) {
        const std::uint64_t start = k * kBatchSize;
        first->push({makeRawBlock("a", start, codes(start, kBatchSize, 1), k100),
                     makeRawBlock("b", start, codes(start, kBatchSize, -7), k100)});
        second->push({makeRawBlock("c", start, codes(start, kBatchSize, 0x5a5a5a5a), k100)});
    }
    const std::uint64_t total = kBatches * kBatchSize;
    bool consumed = false;
    // The pushes above are not waited for, and stopping too early could cut samples off, so poll
    // until the three counts reach 300. A million sleeps of 200 microseconds allow at least 200
    // seconds.
    for (int i = 0; i < 1'000'000 && !consumed; ++i) {
        const EngineSnapshot s = take(*engine);
        consumed = channelOf(s, "a").sampleCount == total && channelOf(s, "b").sampleCount == total &&
                   channelOf(s, "c").sampleCount == total;
        if (!consumed)
            std::this_thread::sleep_for(
                std::chrono::microseconds(200)); // bounds the wait by time, not by a loaded machine's speed
    }
    ASSERT_TRUE(consumed);
    engine->stop();
    engine->waitForRecording();

    struct Expected {
        const char* id;
        std::int32_t salt;
        double offset; // seconds after the group's start at which the device started
    };
    const std::vector<Expected> expected = {{"a", 1, 0.4}, {"b", -7, 0.4}, {"c", 0x5a5a5a5a, 0.0}};

    RecordingReader reader(path);
    const RecordingFile file = reader.scan({}, std::uint64_t{1} << 32);
    EXPECT_TRUE(file.complete) << file.error;
    const auto streams = samplesByChannel(file);
    ASSERT_EQ(streams.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const std::vector<StoredSample>& samples = streams.at(e.id);
        ASSERT_EQ(samples.size(), total);
        for (std::uint64_t i = 0; i < total; ++i) {
            ASSERT_EQ(samples[i].index, i);
            // Sample 137 of channel a, for example, must lie at 1.37 + 0.4 = 1.77 seconds.
            ASSERT_DOUBLE_EQ(samples[i].time, static_cast<double>(i) / 100.0 + e.offset);
            // Every 32-bit integer fits a double exactly, so the bits must match with no tolerance
            // at all.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(samples[i].raw),
                      std::bit_cast<std::uint64_t>(static_cast<double>(codeOf(i, e.salt))));
        }
    }

    // The replay archive finds each device's samples at their group times.
    desktop::ReplayArchive archive(path, &testing::decodeReplayMetadata);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id);
        const auto summary = archive.summary(e.id);
        ASSERT_TRUE(summary.has_value());
        ASSERT_TRUE(summary->first && summary->last);
        EXPECT_DOUBLE_EQ(summary->first->t, e.offset);
        // Index 299 is the last of 300 samples: 2.99 seconds, or 3.39 on the later device.
        EXPECT_DOUBLE_EQ(summary->last->t, static_cast<double>(total - 1) / 100.0 + e.offset);
        // Interior samples: the ends are exact only to the rounding of the shift.
        for (const std::uint64_t i : {std::uint64_t{1}, std::uint64_t{137}, total - 2}) {
            const auto sample = archive.sample(e.id, static_cast<double>(i) / 100.0 + e.offset);
            ASSERT_TRUE(sample.has_value());
            EXPECT_DOUBLE_EQ(sample->t, static_cast<double>(i) / 100.0 + e.offset);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sample->raw),
                      std::bit_cast<std::uint64_t>(static_cast<double>(codeOf(i, e.salt))));
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace mirast
