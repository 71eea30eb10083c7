#pragma once

#include "core/data_source.h"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirast::testing {

// A DataSource whose channels and reads are scripted by the test. Every call
// is recorded; a failure can be armed for start, read and stop.
class FakeDataSource : public DataSource {
public:
    explicit FakeDataSource(ChannelList channels = {});

    ChannelList channels() const override;
    void configure(const std::string& id, const InputSettings& settings) override;
    void start() override;
    SampleBlocks read() override;
    void stop() override;
    SampleBlocks takeFinalBlocks() override;

    // Script.
    void setChannels(ChannelList channels);
    void queueRead(SampleBlocks blocks);
    // Under the lock: a test may arm a failure while the engine's thread reads.
    void failStartWith(std::string message) { arm(startError_, std::move(message)); }
    void failReadWith(std::string message) { arm(readError_, std::move(message)); }
    void failStopWith(std::string message) { arm(stopError_, std::move(message)); }
    // Called by read() when nothing is queued (for example to produce blocks).
    void setOnEmptyRead(std::function<SampleBlocks()> produce) { onEmptyRead_ = std::move(produce); }
    // Called by stop() before anything else, outside the lock (for example to
    // hold the acquisition's end). Set before the acquisition starts.
    void setOnStop(std::function<void()> hold) { onStop_ = std::move(hold); }
    // What takeFinalBlocks() hands out once after a stop: the blocks only
    // the stop proves whole.
    void setFinalBlocks(SampleBlocks blocks);

    // Record.
    int startCount() const;
    int stopCount() const;
    int readCount() const;
    std::vector<std::pair<std::string, InputSettings>> configureCalls() const;

private:
    void arm(std::optional<std::string>& error, std::string message)
    {
        std::lock_guard lock(mutex_);
        error = std::move(message);
    }

    mutable std::mutex mutex_;
    ChannelList channels_;
    std::deque<SampleBlocks> reads_;
    std::optional<std::string> startError_;
    std::optional<std::string> readError_;
    std::optional<std::string> stopError_;
    std::function<SampleBlocks()> onEmptyRead_;
    std::function<void()> onStop_;
    SampleBlocks finalBlocks_;
    int starts_ = 0;
    int stops_ = 0;
    int reads_count_ = 0;
    std::vector<std::pair<std::string, InputSettings>> configures_;
};

// A bridge channel descriptor with the given id, device and rate.
ChannelDescriptor makeChannel(const std::string& id, const std::string& deviceId = "dev", SampleRate rate = {});

// A block of raw codes / values for channel `id` starting at `startIndex`.
SampleBlockPtr makeRawBlock(const std::string& id, std::uint64_t startIndex, RawSamples samples, SampleRate rate = {},
                            std::uint32_t flags = 0);
SampleBlockPtr makeValueBlock(const std::string& id, std::uint64_t startIndex, ValueSamples samples,
                              SampleRate rate = {}, std::uint32_t flags = 0);

} // namespace mirast::testing
