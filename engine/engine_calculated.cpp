// The calculated channels of AcquisitionEngine: their place in the worker's
// cycle, their definitions and the rebuild that keeps the channel list and
// the evaluator in step.

#include "engine/acquisition_engine.h"

#include <stdexcept>

namespace mirast {

namespace {

constexpr const char* kMathChangeRefused = "请先停止采集和记录再修改运算公式";

// A channel the device computes itself comes from the source, so it counts as physical and
// survives a rebuild. Formula channels are left out because MathChannels adds them again.
bool isPhysical(const ChannelDescriptor& channel) { return !channel.calculated || channel.deviceCalculated; }

} // namespace

void AcquisitionEngine::resetCalculatedChannelsLocked()
{
    if (mathChannels_)
        mathChannels_->reset();
}

void AcquisitionEngine::appendCalculatedBlocksLocked(SampleBlocks& blocks)
{
    if (!mathChannels_)
        return;
    // The outputs are collected separately and inserted only once process has finished reading
    // blocks, so the input blocks keep their places at the front.
    SampleBlocks outputs = mathChannels_->process(blocks, channels_);
    blocks.insert(blocks.end(), std::make_move_iterator(outputs.begin()), std::make_move_iterator(outputs.end()));
}

std::string AcquisitionEngine::calculatedChannelErrorLocked(const ChannelDescriptor& channel) const
{
    return mathChannels_ ? mathChannels_->error(channel.id) : std::string();
}

ChannelList AcquisitionEngine::physicalChannelsLocked() const
{
    ChannelList physical;
    physical.reserve(channels_.size());
    for (const ChannelDescriptor& channel : channels_)
        if (isPhysical(channel))
            physical.push_back(channel);
    return physical;
}

void AcquisitionEngine::commitChannelsLocked(ChannelList physical)
{
    if (mathDefinitions_.empty()) {
        channels_ = std::move(physical);
        mathChannels_.reset();
        return;
    }
    // The new evaluator is built before any member changes: if the constructor throws over a
    // definition that does not fit, channels_ and mathChannels_ still match each other.
    auto next = std::make_unique<MathChannels>(std::move(physical), mathDefinitions_);
    channels_ = next->channels();
    mathChannels_ = std::move(next);
}

void AcquisitionEngine::refreshMathChannelsLocked() { commitChannelsLocked(physicalChannelsLocked()); }

// Returns the failure instead of throwing, because the device has already changed and the engine
// must take its channels either way. The caller decides whether to rethrow.
std::exception_ptr AcquisitionEngine::takeDeviceChannelsLocked(ChannelList physical)
{
    std::exception_ptr failure;
    try {
        // Passes a copy, since the handler below still needs the list after a failed rebuild.
        commitChannelsLocked(physical);
    } catch (...) {
        failure = std::current_exception();
        channels_ = std::move(physical);
        mathChannels_.reset();
    }
    clearBuffersAndPublishLocked();
    return failure;
}

std::vector<MathChannelDefinition> AcquisitionEngine::mathChannelDefinitions() const
{
    std::lock_guard lock(mutex_);
    return mathDefinitions_;
}

void AcquisitionEngine::setMathChannels(std::vector<MathChannelDefinition> definitions)
{
    std::lock_guard lock(mutex_);
    if (running_.load() || changesRefusedLocked())
        throw std::logic_error(kMathChangeRefused);
    // Definitions that do not fit throw here, before any member is replaced, so the previous
    // formulas stay in force.
    std::unique_ptr<MathChannels> next;
    if (!definitions.empty())
        next = std::make_unique<MathChannels>(physicalChannelsLocked(), definitions);
    channels_ = next ? next->channels() : physicalChannelsLocked();
    mathDefinitions_ = std::move(definitions);
    mathChannels_ = std::move(next);
    clearBuffersAndPublishLocked();
}

} // namespace mirast
