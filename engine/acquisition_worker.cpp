// The worker thread of AcquisitionEngine: one pass per batch read from the
// data source, the spectrum update and the periodic publication.

#include "core/scale_model.h"
#include "core/source_group.h"
#include "engine/acquisition_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast {

namespace {

constexpr const char* kUnknownFailure = "Unexpected acquisition failure";

} // namespace

void AcquisitionEngine::run()
{
    try {
        startPhase();
        Clock::time_point nextPublish = now();
        Clock::time_point nextSpectrum = nextPublish;
        while (running_.load())
            cycle(nextPublish, nextSpectrum);
    } catch (const std::exception& failure) {
        std::lock_guard lock(mutex_);
        failLocked(failure.what());
    } catch (...) {
        std::lock_guard lock(mutex_);
        failLocked(kUnknownFailure);
    }
    endPhase();
}

void AcquisitionEngine::startPhase()
{
    source_->start();
    std::lock_guard lock(mutex_);
    const auto* group = dynamic_cast<const SourceGroup*>(source_.get());
    startTime_ = group ? group->groupStartTime() : now();
    startValid_ = true;
}

void AcquisitionEngine::failLocked(const std::string& message)
{
    if (error_.empty())
        error_ = message;
    stopRecordersLocked(error_);
    abortRecordingsLocked(error_);
}

void AcquisitionEngine::endPhase()
{
    {
        std::lock_guard lock(mutex_);
        if (startValid_)
            elapsedAtStop_ = secondsSinceStartLocked(now());
    }
    // A device unplugged mid-run fails in stop() as well; the acquisition has
    // to end cleanly all the same, with the first failure as its error.
    std::string stopFailure;
    try {
        source_->stop();
    } catch (const std::exception& failure) {
        stopFailure = failure.what();
    } catch (...) {
        stopFailure = kUnknownFailure;
    }
    running_.store(false);

    std::lock_guard lock(mutex_);
    if (error_.empty())
        error_ = stopFailure;
    stopRecordersLocked("");
    finishManualRecording();
    capture_.fail(kCaptureStoppedText);
    try {
        publish();
    } catch (const std::exception& failure) {
        if (error_.empty())
            error_ = failure.what();
    }
}

void AcquisitionEngine::cycle(Clock::time_point& nextPublish, Clock::time_point& nextSpectrum)
{
    SampleBlocks blocks = source_->read();
    std::unique_lock lock(mutex_);
    appendCalculatedBlocksLocked(blocks);
    SampleBlockPtr previous;
    for (const SampleBlockPtr& block : blocks) {
        const ChannelDescriptor& channel = processBlockLocked(block, previous);
        // A device-computed block is nobody's partner in the recording stage.
        previous = channel.deviceCalculated ? nullptr : block;
    }
    updateTasksLocked();

    const Clock::time_point at = now();
    capture_.expireAt(at);
    if (spectrumEnabled_ && (!spectrum_ || at >= nextSpectrum)) {
        updateSpectrum(lock);
        nextSpectrum = at + kSpectrumInterval;
    }
    if (at >= nextPublish) {
        publish();
        nextPublish = at + kPublishInterval;
    }
    lock.unlock();
    blocks.clear();
}

const ChannelDescriptor& AcquisitionEngine::checkedChannelLocked(const SampleBlockPtr& block) const
{
    if (!block || block->size() == 0 || block->size() > std::numeric_limits<std::uint64_t>::max() - block->startIndex)
        throw std::runtime_error("Invalid sample block");
    const ChannelDescriptor* channel = findChannelLocked(block->channelId);
    if (!channel || !(channel->rate == block->rate))
        throw std::runtime_error("Source channel/rate differs from configuration snapshot");
    return *channel;
}

AcquisitionEngine::SampleEvaluation AcquisitionEngine::evaluate(const SampleBlock& block, std::uint64_t i,
                                                                const ChannelDescriptor& channel, bool afterJump) const
{
    SampleEvaluation e;
    e.raw = block.rawAt(i);
    e.input = block.scaleInputAt(i, channel.scale);
    e.value = std::isfinite(e.input) ? scaledValue(e.input, channel.scale) : e.input;
    e.outsideInput = outsideInputRange(channel, e.raw);
    e.overRange = std::isfinite(e.value) && (e.outsideInput || block.outsideScale(e.input, channel.scale));
    e.time = block.secondsAt(i);
    e.startGap = i == 0 && (afterJump || (block.flags & BlockFlag::kGapBefore) != 0);
    return e;
}

const ChannelDescriptor& AcquisitionEngine::processBlockLocked(const SampleBlockPtr& pointer,
                                                               const SampleBlockPtr& previous)
{
    const ChannelDescriptor& channel = checkedChannelLocked(pointer);
    const SampleBlock& block = *pointer;
    Buffer& buffer = buffers_[block.channelId];
    if (buffer.hasPrevious) {
        if (block.startIndex < buffer.nextIndex)
            throw std::runtime_error("Source sample index went backwards");
        if (block.secondsAt(0) <= buffer.lastTime)
            throw std::runtime_error("Source sample time went backwards or repeated");
    }
    const bool afterJump = buffer.beginBlock(block.startIndex);
    beginTriggerObservationLocked(block.channelId);

    constexpr std::uint32_t kUnusable = BlockFlag::kInvalid | BlockFlag::kOutsideRange | BlockFlag::kInvalidComputed;
    const bool usableBlock = (block.flags & kUnusable) == 0;
    const bool capturing = capture_.active && capture_.channel == block.channelId;
    std::uint32_t accumulated = block.flags;
    bool lastOutside = false;
    const std::uint64_t size = block.size();
    for (std::uint64_t i = 0; i < size; ++i) {
        const SampleEvaluation e = evaluate(block, i, channel, afterJump);
        const bool finite = std::isfinite(e.value);
        observeTriggerLocked(block.channelId, e.value, e.time, finite && !e.overRange && usableBlock,
                             e.startGap || buffer.pendingGap);
        if (capturing)
            capture_.take(channel, {e.value, e.raw, e.outsideInput, e.overRange, block.flags, afterJump});
        lastOutside = false;
        if (!finite) {
            if (!channel.calculated && !channel.scale.voltageInput)
                throw std::runtime_error("Non-finite sample");
            if (channel.scale.voltageInput)
                accumulated |= BlockFlag::kInvalidComputed;
            buffer.recordNonFinite();
            continue;
        }
        if (e.overRange)
            accumulated |= BlockFlag::kOutsideRange;
        buffer.recordFinite({e.time, e.value, e.raw, e.overRange, e.startGap, block.startIndex + i, block.flags});
        lastOutside = e.overRange;
    }
    recordBlockLocked(pointer, accumulated, previous);
    buffer.endBlock(block.startIndex, size, block.secondsAt(size - 1), accumulated, lastOutside);
    return channel;
}

void AcquisitionEngine::updateSpectrum(std::unique_lock<std::mutex>& lock)
{
    const std::string channelId = spectrumChannel_;
    const auto found = buffers_.find(channelId);
    const ChannelDescriptor* channel = findChannelLocked(channelId);
    if (found == buffers_.end() || !channel)
        return;
    const SpectrumResolution resolution = spectrumResolution_;
    const SampleRate rate = channel->rate;
    const std::uint64_t n = spectrumWindowSamples(rate, resolution);
    const Buffer& buffer = found->second;
    const std::uint64_t endIndex = buffer.nextIndex;
    if (!buffer.hasValidRun || endIndex - buffer.validRunStart < n || buffer.points.size() < n ||
        (spectrum_ && spectrumEndIndex_ == endIndex))
        return;
    std::vector<double> values(n);
    const auto first = buffer.points.end() - static_cast<std::ptrdiff_t>(n);
    std::transform(first, buffer.points.end(), values.begin(), [](const PlotPoint& p) { return p.value; });

    lock.unlock();
    auto computed = std::make_shared<const AmplitudeSpectrum>(amplitudeSpectrum(values, rate));
    lock.lock();
    // Settings may have changed while the lock was released; a spectrum for
    // other settings would be shown under the wrong channel or resolution.
    if (spectrumEnabled_ && spectrumChannel_ == channelId && spectrumResolution_ == resolution) {
        spectrum_ = std::move(computed);
        spectrumEndIndex_ = endIndex;
    }
}

} // namespace mirast
