/*
 * Scripts a data source for the engine and logs what the engine does to it. Tests load channels,
 * queued reads, final blocks and armed errors through the setters, and the interface calls consume
 * them. Script and record share one mutex, so a test thread can steer while a worker reads. The
 * free functions at the end build the channels and blocks that such scripts are made of.
 */
#include "support/fake_data_source.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace mirast::testing {

FakeDataSource::FakeDataSource(ChannelList channels) : channels_(std::move(channels)) {}

ChannelList FakeDataSource::channels() const
{
    std::lock_guard lock(mutex_);
    return channels_;
}

void FakeDataSource::configure(const std::string& id, const InputSettings& settings)
{
    std::lock_guard lock(mutex_);
    const ChannelDescriptor* target = nullptr;
    for (const auto& channel : channels_)
        if (channel.id == id)
            target = &channel;
    // Thrown before anything changes, so a rejected call leaves the channels alone and doesn't
    // appear in configureCalls().
    if (!target)
        throw std::invalid_argument("Unknown channel");
    const std::string group = target->groupId;
    for (auto& channel : channels_) {
        // Settings spread to the whole group: with "a" and "b" both in "dev/group", configuring
        // "a" changes "b" too. An empty groupId means no group; without that check all ungrouped
        // channels would change together.
        if (channel.id == id || (!group.empty() && channel.groupId == group)) {
            channel.rate = settings.rate;
            channel.gain = settings.gain;
            channel.sixWire = settings.sixWire;
        }
    }
    configures_.emplace_back(id, settings);
}

void FakeDataSource::start()
{
    std::lock_guard lock(mutex_);
    // Counted before the throw, so startCount() includes failed starts. The armed error isn't
    // cleared and fails later starts too.
    ++starts_;
    if (startError_)
        throw std::runtime_error(*startError_);
}

SampleBlocks FakeDataSource::read()
{
    std::function<SampleBlocks()> produce;
    {
        std::lock_guard lock(mutex_);
        ++reads_count_;
        // An armed error wins over queued blocks, which stay in the queue.
        if (readError_)
            throw std::runtime_error(*readError_);
        if (!reads_.empty()) {
            SampleBlocks blocks = std::move(reads_.front());
            reads_.pop_front();
            return blocks;
        }
        // Copied here and called after the lock is released, because the callback may call back
        // into this object and the mutex isn't recursive.
        produce = onEmptyRead_;
    }
    return produce ? produce() : SampleBlocks{};
}

void FakeDataSource::stop()
{
    // Runs without the lock, so a hook that blocks here doesn't hold up read() or the test's own
    // calls.
    if (onStop_)
        onStop_();
    std::lock_guard lock(mutex_);
    ++stops_;
    if (stopError_)
        throw std::runtime_error(*stopError_);
}

SampleBlocks FakeDataSource::takeFinalBlocks()
{
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so a second call gets no blocks until setFinalBlocks() is
    // called again.
    return std::exchange(finalBlocks_, {});
}

void FakeDataSource::setFinalBlocks(SampleBlocks blocks)
{
    std::lock_guard lock(mutex_);
    finalBlocks_ = std::move(blocks);
}

void FakeDataSource::setChannels(ChannelList channels)
{
    std::lock_guard lock(mutex_);
    channels_ = std::move(channels);
}

void FakeDataSource::queueRead(SampleBlocks blocks)
{
    std::lock_guard lock(mutex_);
    reads_.push_back(std::move(blocks));
}

int FakeDataSource::startCount() const
{
    std::lock_guard lock(mutex_);
    return starts_;
}
int FakeDataSource::stopCount() const
{
    std::lock_guard lock(mutex_);
    return stops_;
}
int FakeDataSource::readCount() const
{
    std::lock_guard lock(mutex_);
    return reads_count_;
}

std::vector<std::pair<std::string, InputSettings>> FakeDataSource::configureCalls() const
{
    std::lock_guard lock(mutex_);
    return configures_;
}

ChannelDescriptor makeChannel(const std::string& id, const std::string& deviceId, SampleRate rate)
{
    ChannelDescriptor channel;
    channel.id = id;
    channel.name = id;
    channel.deviceId = deviceId;
    channel.deviceName = deviceId;
    // Channels made for the same device share group and clock, so configure() on one reaches them
    // all.
    channel.groupId = deviceId + "/group";
    channel.clockId = deviceId + "/clock";
    channel.rate = rate;
    return channel;
}

namespace {

SampleBlockPtr makeBlock(const std::string& id, std::uint64_t startIndex,
                         std::variant<RawSamples, ValueSamples> samples, SampleRate rate, std::uint32_t flags)
{
    auto block = std::make_shared<SampleBlock>();
    block->channelId = id;
    block->startIndex = startIndex;
    block->rate = rate;
    block->flags = flags;
    block->samples = std::move(samples);
    return block;
}

} // namespace

SampleBlockPtr makeRawBlock(const std::string& id, std::uint64_t startIndex, RawSamples samples, SampleRate rate,
                            std::uint32_t flags)
{
    return makeBlock(id, startIndex, std::move(samples), rate, flags);
}

SampleBlockPtr makeValueBlock(const std::string& id, std::uint64_t startIndex, ValueSamples samples, SampleRate rate,
                              std::uint32_t flags)
{
    return makeBlock(id, startIndex, std::move(samples), rate, flags);
}

} // namespace mirast::testing
