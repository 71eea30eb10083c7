// The worker thread of AcquisitionEngine: one pass per batch read from the
// data source, the spectrum update and the periodic publication.

#include "core/scale_model.h"
#include "core/source_group.h"
#include "engine/acquisition_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mirast {

namespace {

constexpr const char* kUnknownFailure = "Unexpected acquisition failure";

// Sample times of a block from its period, worked out once: when the first
// and the last time are valid, so is every time between them (times grow
// with the index), and each is computed as SampleBlock::secondsAt computes
// it. Otherwise every sample asks secondsAt, which reports the fault.
class BlockTimes {
public:
    explicit BlockTimes(const SampleBlock& block) : block_(block)
    {
        try {
            first_ = block.secondsAt(0);
            last_ = block.secondsAt(block.size() - 1);
        } catch (const std::exception&) {
            return;
        }
        if (block.samplePeriod) {
            kind_ = Kind::period;
            step_ = *block.samplePeriod;
            anchor_ = *block.timeAnchor;
        } else {
            kind_ = block.timeAnchor ? Kind::anchoredRate : Kind::rate;
            step_ = block.rate.hertz();
            anchor_ = block.timeAnchor.value_or(0.0);
        }
    }

    // Whether at() computes the times itself instead of asking the block.
    bool computed() const { return kind_ != Kind::checked; }
    // The block's first and last time; the block reports a fault of either.
    double first() const { return computed() ? first_ : block_.secondsAt(0); }
    double last() const { return computed() ? last_ : block_.secondsAt(block_.size() - 1); }

    // Calls `f` with a function of the index that gives at(i) without the
    // per-sample choice of kind; needs computed().
    template <typename F> void withTimes(F&& f) const
    {
        const double step = step_;
        const double anchor = anchor_;
        const std::uint64_t start = block_.startIndex;
        switch (kind_) {
        case Kind::period:
            f([=](std::uint64_t i) { return step * static_cast<double>(i) + anchor; });
            break;
        case Kind::anchoredRate:
            f([=](std::uint64_t i) { return static_cast<double>(i) / step + anchor; });
            break;
        default:
            f([=](std::uint64_t i) { return static_cast<double>(start + i) / step; });
            break;
        }
    }

    double at(std::uint64_t i) const
    {
        switch (kind_) {
        case Kind::period:
            return step_ * static_cast<double>(i) + anchor_;
        case Kind::anchoredRate:
            return static_cast<double>(i) / step_ + anchor_;
        case Kind::rate:
            return static_cast<double>(block_.startIndex + i) / step_;
        default:
            return block_.secondsAt(i);
        }
    }

private:
    enum class Kind { checked, period, anchoredRate, rate };
    const SampleBlock& block_;
    Kind kind_ = Kind::checked;
    double step_ = 0.0;
    double anchor_ = 0.0;
    double first_ = 0.0;
    double last_ = 0.0;
};

// The channel's input limit of outsideInputRange, computed once per block.
std::optional<double> inputLimit(const ChannelDescriptor& channel)
{
    if (channel.calculated)
        return std::nullopt;
    if (channel.input != InputKind::bridge)
        return channel.voltageLimit;
    if (!channel.bridgeLimitMvPerV || channel.gain == 0)
        return std::nullopt;
    return channel.gain * kAdcFullScale * *channel.bridgeLimitMvPerV / 1000.0;
}

} // namespace

// What stays the same for every sample of a block, worked out once, so that
// a sample costs its arithmetic and no look-ups.
class AcquisitionEngine::BlockEvaluator {
public:
    BlockEvaluator(const SampleBlock& block, const BlockTimes& times, const ChannelDescriptor& channel,
                   bool afterJump)
        : block_(block), channel_(channel), times_(times), limit_(inputLimit(channel)),
          startGap_(afterJump || (block.flags & BlockFlag::kGapBefore) != 0)
    {
        const ScaleModel& scale = channel.scale;
        if (block.holdsRaw())
            codes_ = block.raw().data();
        else
            doubles_ = block.values().data();
        general_ = scale.voltageInput;
        linear_ = !scale.valid || scale.points.size() < 2 || scale.referenceFrequencyHz;
        scaleRange_ = scaleRangeOf(block, scale);
    }

    // Whether fillPlain can take the block: a sample's value is its code or a
    // line through it, its range check is the same for the whole block and
    // its time comes from the block's period.
    bool plain() const
    {
        return !general_ && (linear_ || !channel_.scale.valid) && scaleRange_ != ScaleRange::perSample &&
               times_.computed();
    }

    // What operator() and the worker's loop make of samples from `i` on for a
    // block that nobody observes, without their per-sample choices; stops at
    // the first sample whose value is not finite, which the general path
    // takes, and returns its index (the block's size when there is none).
    std::uint64_t fillPlain(std::uint64_t i, DisplaySample* out, std::uint32_t& accumulated, bool& lastOutside) const
    {
        std::uint64_t stop = i;
        times_.withTimes([&](auto time) {
            stop = codes_ ? fillPlain(i, codes_, time, out, accumulated, lastOutside)
                          : fillPlain(i, doubles_, time, out, accumulated, lastOutside);
        });
        return stop;
    }

    SampleEvaluation operator()(std::uint64_t i) const
    {
        SampleEvaluation e;
        const ScaleModel& scale = channel_.scale;
        e.raw = codes_ ? static_cast<double>(codes_[i]) : doubles_[i];
        e.input = general_ ? block_.scaleInputAt(i, scale) : e.raw;
        if (!std::isfinite(e.input))
            e.value = e.input;
        else if (!scale.valid)
            e.value = e.input;
        else if (linear_)
            e.value = scale.factor * e.input + scale.offset;
        else
            e.value = scaledValue(e.input, scale);
        e.outsideInput = limit_ && std::abs(e.raw) > *limit_;
        e.overRange = std::isfinite(e.value) && (e.outsideInput || outsideScale(e.input));
        e.time = times_.at(i);
        e.startGap = i == 0 && startGap_;
        return e;
    }

private:
    template <typename Code, typename Time>
    std::uint64_t fillPlain(std::uint64_t i, const Code* codes, Time time, DisplaySample* out,
                            std::uint32_t& accumulated, bool& lastOutside) const
    {
        const ScaleModel& scale = channel_.scale;
        const bool scaled = scale.valid;
        const double factor = scale.factor;
        const double offset = scale.offset;
        const bool limited = limit_.has_value();
        const double limit = limit_.value_or(0.0);
        const bool alwaysOutside = scaleRange_ == ScaleRange::always;
        const std::uint64_t start = block_.startIndex;
        const std::uint32_t flags = block_.flags;
        const std::uint64_t size = block_.size();
        bool anyOutside = false;
        bool outside = lastOutside;
        for (; i < size; ++i) {
            const double raw = static_cast<double>(codes[i]);
            const double value = scaled ? factor * raw + offset : raw;
            if (!std::isfinite(value))
                break;
            outside = (limited && std::abs(raw) > limit) || alwaysOutside;
            anyOutside = anyOutside || outside;
            DisplaySample& sample = out[i];
            sample.finite = true;
            sample.time = time(i);
            sample.value = value;
            sample.raw = raw;
            sample.outside = outside;
            sample.startGap = i == 0 && startGap_;
            sample.index = start + i;
            sample.blockFlags = flags;
        }
        if (anyOutside)
            accumulated |= BlockFlag::kOutsideRange;
        lastOutside = outside;
        return i;
    }

    // Whether SampleBlock::outsideScale can answer differently per sample:
    // its block and companion flags are the same for the whole block, and a
    // calibration without output range or points never looks at the input.
    enum class ScaleRange { never, always, perSample };

    static ScaleRange scaleRangeOf(const SampleBlock& block, const ScaleModel& scale)
    {
        const bool flagged = (scale.points.empty() && (block.flags & BlockFlag::kOutsideRange)) ||
                             (scale.voltageInput && block.companion &&
                              (block.companion->flags & BlockFlag::kOutsideRange));
        if (flagged)
            return ScaleRange::always;
        const bool quiet = !scale.valid || scale.referenceFrequencyHz ||
                           (!(scale.outputRange && *scale.outputRange > 0.0) && scale.points.empty());
        return quiet ? ScaleRange::never : ScaleRange::perSample;
    }

    bool outsideScale(double input) const
    {
        if (scaleRange_ == ScaleRange::perSample)
            return block_.outsideScale(input, channel_.scale);
        return scaleRange_ == ScaleRange::always;
    }

    const SampleBlock& block_;
    const ChannelDescriptor& channel_;
    const BlockTimes& times_;
    std::optional<double> limit_;
    const std::int32_t* codes_ = nullptr;
    const double* doubles_ = nullptr;
    bool general_ = false;
    bool linear_ = false;
    ScaleRange scaleRange_ = ScaleRange::perSample;
    bool startGap_ = false;
};

void AcquisitionEngine::run()
{
    try {
        startPhase();
        Clock::time_point nextPublish = now();
        Clock::time_point nextSpectrum = nextPublish;
        while (running_.load() && !stopRequested_.load())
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
    if (error_.empty()) {
        error_ = message;
        // Empty for a fault of the engine's own: the source names a device
        // only once one of them threw.
        errorDevice_ = source_->failedDevice();
    }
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
    // to end cleanly all the same, with the first failure as its error. A
    // failure that first shows at the stop (a source's fault held back for a
    // read that never came) ends the recordings as a failed read does.
    std::string stopFailure;
    try {
        source_->stop();
        stopFailure = source_->takeFaultAtStop();
    } catch (const std::exception& failure) {
        stopFailure = failure.what();
    } catch (...) {
        stopFailure = kUnknownFailure;
    }
    // A device's last frame, which only the bytes after it could prove
    // whole, comes out of the stop: it belongs to the recordings still open.
    SampleBlocks last;
    std::string damage;
    try {
        if (stopFailure.empty())
            last = source_->takeFinalBlocks();
        damage = source_->streamDamage();
    } catch (...) {
        // Neither is more than the acquisition already has.
    }
    running_.store(false);

    std::lock_guard lock(mutex_);
    streamDamage_ = std::move(damage);
    if (!stopFailure.empty())
        failLocked(stopFailure);
    else if (!last.empty() && error_.empty())
        processFinalBlocksLocked(last);
    finishRecordersAtStopLocked();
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

void AcquisitionEngine::processReadLocked(SampleBlocks& blocks)
{
    appendCalculatedBlocksLocked(blocks);
    SampleBlockPtr previous;
    for (const SampleBlockPtr& block : blocks) {
        const ChannelDescriptor& channel = processBlockLocked(block, previous);
        // A device-computed block is nobody's partner in the recording stage.
        previous = channel.deviceCalculated ? nullptr : block;
    }
    updateTasksLocked();
}

void AcquisitionEngine::processFinalBlocksLocked(SampleBlocks& blocks)
{
    try {
        processReadLocked(blocks);
    } catch (const std::exception& failure) {
        failLocked(failure.what());
    } catch (...) {
        failLocked(kUnknownFailure);
    }
}

void AcquisitionEngine::cycle(Clock::time_point& nextPublish, Clock::time_point& nextSpectrum)
{
    SampleBlocks blocks = source_->read();
    std::unique_lock lock(mutex_);
    processReadLocked(blocks);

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

const ChannelDescriptor& AcquisitionEngine::checkedChannelLocked(const SampleBlockPtr& block)
{
    if (!block || block->size() == 0 || block->size() > std::numeric_limits<std::uint64_t>::max() - block->startIndex)
        throw std::runtime_error("Invalid sample block");
    const ChannelDescriptor* channel = blockChannelLocked(block->channelId);
    if (!channel || !(channel->rate == block->rate))
        throw std::runtime_error("Source channel/rate differs from configuration snapshot");
    return *channel;
}

// A read hands out its blocks in the same channel order every time, so the
// search starts after the previous block's channel: with many channels a
// search from the front compares half of their ids for every block. Ids are
// unique, as the buffers keyed by them already take for granted.
const ChannelDescriptor* AcquisitionEngine::blockChannelLocked(const std::string& id)
{
    const std::size_t n = channels_.size();
    const std::size_t start = channelHint_ < n ? channelHint_ : 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = start + k < n ? start + k : start + k - n;
        if (channels_[i].id == id) {
            channelHint_ = i + 1;
            return &channels_[i];
        }
    }
    return nullptr;
}

const ChannelDescriptor& AcquisitionEngine::processBlockLocked(const SampleBlockPtr& pointer,
                                                               const SampleBlockPtr& previous)
{
    const ChannelDescriptor& channel = checkedChannelLocked(pointer);
    const SampleBlock& block = *pointer;
    Buffer& buffer = bufferLocked(block.channelId, channel);
    const BlockTimes times(block);
    if (buffer.hasPrevious) {
        if (block.startIndex < buffer.nextIndex)
            throw std::runtime_error("Source sample index went backwards");
        if (times.first() <= buffer.lastTime)
            throw std::runtime_error("Source sample time went backwards or repeated");
    }
    const bool afterJump = buffer.beginBlock(block.startIndex);
    beginTriggerObservationLocked(block.channelId);
    bool rescaled = !rescaledChannels_.empty() && rescaledChannels_.erase(block.channelId) > 0;

    constexpr std::uint32_t kUnusable = BlockFlag::kInvalid | BlockFlag::kOutsideRange | BlockFlag::kInvalidComputed;
    const bool usableBlock = (block.flags & kUnusable) == 0;
    const bool observed = !triggerObservers_.empty();
    const bool capturing = capture_.active && capture_.channel == block.channelId;
    std::uint32_t accumulated = block.flags;
    bool lastOutside = false;
    const std::uint64_t size = block.size();
    const BlockEvaluator evaluate(block, times, channel, afterJump);
    // The display history takes the block in one pass once it is evaluated;
    // what it would have said about a gap before each sample is followed here.
    std::vector<DisplaySample>& samples = displaySamples_;
    samples.resize(static_cast<std::size_t>(size));
    bool pendingGap = buffer.pendingGap;
    std::uint64_t i = 0;
    if (!observed && !capturing && evaluate.plain()) {
        i = evaluate.fillPlain(0, samples.data(), accumulated, lastOutside);
        if (i > 0)
            pendingGap = false;
    }
    try {
        for (; i < size; ++i) {
            const SampleEvaluation e = evaluate(i);
            const bool finite = std::isfinite(e.value);
            if (observed)
                observeTriggerLocked(block.channelId, e.value, e.time, finite && !e.overRange && usableBlock,
                                     e.startGap || pendingGap || std::exchange(rescaled, false));
            if (capturing)
                capture_.take(channel, {e.value, e.raw, e.outsideInput, e.overRange, block.flags, afterJump});
            DisplaySample& sample = samples[static_cast<std::size_t>(i)];
            sample.finite = finite;
            pendingGap = !finite;
            lastOutside = false;
            if (!finite) {
                if (!channel.calculated && !channel.scale.voltageInput)
                    throw std::runtime_error("Non-finite sample");
                if (channel.scale.voltageInput)
                    accumulated |= BlockFlag::kInvalidComputed;
                continue;
            }
            if (e.overRange)
                accumulated |= BlockFlag::kOutsideRange;
            sample.time = e.time;
            sample.value = e.value;
            sample.raw = e.raw;
            sample.outside = e.overRange;
            sample.startGap = e.startGap;
            sample.index = block.startIndex + i;
            sample.blockFlags = block.flags;
            lastOutside = e.overRange;
        }
    } catch (...) {
        // A failing sample fails the block after those before it were recorded.
        buffer.recordSamples(samples.data(), static_cast<std::size_t>(i));
        throw;
    }
    buffer.recordSamples(samples.data(), samples.size());
    recordBlockLocked(pointer, channel, accumulated, previous);
    buffer.endBlock(block.startIndex, size, times.last(), accumulated, lastOutside);
    return channel;
}

AcquisitionEngine::Buffer& AcquisitionEngine::bufferLocked(const std::string& id, const ChannelDescriptor& channel)
{
    if (const auto found = buffers_.find(id); found != buffers_.end())
        return found->second;
    // The storage of the last acquisition's buffer is reused: sizing and
    // touching a minute of history anew costs more than the samples it holds.
    auto node = spareBuffers_.extract(id);
    if (node.empty()) {
        Buffer& created = buffers_.try_emplace(id).first->second;
        created.reserveFor(channel.rate.hertz());
        return created;
    }
    node.mapped().reset();
    node.mapped().reserveFor(channel.rate.hertz());
    return buffers_.insert(std::move(node)).position->second;
}

void AcquisitionEngine::updateSpectrum(std::unique_lock<std::mutex>& lock) const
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
