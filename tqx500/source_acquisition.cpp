#include "tqx500/source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirast::tqx500 {
namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdog = 5s;
constexpr auto kSettlingPause = 20ms;
constexpr std::uint32_t kUntimedFrameSamples = 32;
// The device time between a frame and the next may stray this far, as a
// share of the time its samples take, from that time: clock ticks and the
// rounding of a frame's time to the millisecond. Sample bytes read as a time
// almost never land inside.
constexpr double kDeviceTimeSlack = 0.5;
// A plain frame is proved by this many headers after it, each carrying on
// from the frame before it: sample bytes left where a header is looked for
// pass for one now and then, but the header after such a false one is read
// from sample bytes again, a frame further on.
constexpr unsigned kProvingHeaders = 2;
// Frame numbers near the wrap: a header's first four bytes read as a sample
// code close to zero, which a sensor at rest sends all the time. On timed
// firmware the device time read after one only has to lie ahead, as after a
// pause, so it seldom gives a false one away.
constexpr std::uint16_t kWrapZone = 2;
// The 24-bit codes' range: the top byte of each code slot repeats the sign.
constexpr std::int32_t kLowestCode = -8388608;
constexpr std::int32_t kHighestCode = 8388607;
// The converter's rail codes carry no usable value.
constexpr std::int32_t kLowestUsableCode = -8388607;
constexpr std::int32_t kHighestUsableCode = 8388606;

bool isSampleFrame(const Frame& frame) { return frame[0] == kFrameSamples || frame[0] == kFrameElectricalSamples; }

bool codesFit(const RawSamples& codes)
{
    return std::all_of(codes.begin(), codes.end(),
                       [](std::int32_t code) { return code >= kLowestCode && code <= kHighestCode; });
}

bool fastRate(const SampleRate& rate) { return rate.numerator >= 60 * rate.denominator; }

double secondsBetween(SourceClock::TimePoint from, SourceClock::TimePoint to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::runtime_error lostFrames(std::uint32_t lost, std::uint16_t sequence, std::uint32_t deviceTimeMs)
{
    return std::runtime_error("TQX500 采样帧丢失 " + std::to_string(lost) + " 帧（收到序号 " +
                              std::to_string(sequence) + "，设备计时 " + std::to_string(deviceTimeMs) +
                              " ms），无法恢复准确样本数");
}

// A jump read from bytes out of place counts no frames: the number it gives
// says nothing about the device.
std::runtime_error streamMisaligned(std::uint32_t lost, std::uint16_t sequence)
{
    const auto expected = static_cast<std::uint16_t>(sequence - lost);
    return std::runtime_error("TQX500 数据流失去同步（收到序号 " + std::to_string(sequence) + "，应为 " +
                              std::to_string(expected) + "），采集已中断");
}

// Straight line through two table points, in microvolts.
double lineThrough(const CalibrationPoint& a, const CalibrationPoint& b, double code)
{
    return a.value + (code - a.input) * (b.value - a.value) / (b.input - a.input);
}

struct ElectricalSample {
    double nanovolts = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t flag = BlockFlag::kInvalidComputed;
};

// The host's stand-in for a value the device did not compute: only codes
// beyond the table, where the device's own values stop, are extrapolated.
ElectricalSample fromTable(const DeviceElectricalProfile& profile, std::int32_t code)
{
    if (code < kLowestUsableCode || code > kHighestUsableCode)
        return {};
    const auto& points = profile.points;
    const double x = code;
    if (x < points.front().input)
        return {lineThrough(points[0], points[1], x) * 1000.0, BlockFlag::kOutsideRange};
    if (x > points.back().input) {
        const std::size_t n = points.size();
        return {lineThrough(points[n - 2], points[n - 1], x) * 1000.0, BlockFlag::kOutsideRange};
    }
    return {};
}

// The device's value where it marked one valid, else the table's stand-in.
std::vector<ElectricalSample> electricalSamples(const SampleFrame& frame, std::size_t count,
                                                const DeviceElectricalProfile* table)
{
    std::vector<ElectricalSample> values(count);
    if (frame.invalid())
        return values;
    for (std::size_t i = 0; i < count; ++i) {
        if (((frame.validMask >> i) & 1) != 0)
            values[i] = {static_cast<double>(frame.electricalValues[i]), 0};
        else if (table)
            values[i] = fromTable(*table, frame.samples[i]);
    }
    return values;
}

// Samples [begin, end) of a frame's bridge block; the block itself when that is all of it.
std::shared_ptr<SampleBlock> bridgeRun(const std::shared_ptr<SampleBlock>& block, std::size_t begin, std::size_t end)
{
    if (begin == 0 && end == block->raw().size())
        return block;
    auto run = std::make_shared<SampleBlock>(*block);
    run->startIndex += begin;
    if (block->timeAnchor)
        run->timeAnchor = block->secondsAt(begin);
    const auto first = block->raw().begin();
    run->samples = RawSamples(first + static_cast<std::ptrdiff_t>(begin), first + static_cast<std::ptrdiff_t>(end));
    return run;
}

std::shared_ptr<SampleBlock> companionRun(const SampleBlock& bridge, const std::string& id,
                                          const std::vector<ElectricalSample>& values, std::size_t begin,
                                          std::size_t end)
{
    auto companion = std::make_shared<SampleBlock>();
    companion->channelId = id;
    companion->startIndex = bridge.startIndex;
    companion->rate = bridge.rate;
    companion->flags = bridge.flags | values[begin].flag;
    ValueSamples nanovolts;
    for (std::size_t i = begin; i < end; ++i)
        nanovolts.push_back(values[i].nanovolts);
    companion->samples = std::move(nanovolts);
    companion->timeAnchor = bridge.timeAnchor;
    companion->samplePeriod = bridge.samplePeriod;
    companion->tag = bridge.tag;
    return companion;
}

} // namespace

void Source::start()
{
    std::lock_guard lock(mutex_);
    startLocked();
}

void Source::stop()
{
    std::lock_guard lock(mutex_);
    stopLocked();
}

std::string Source::takeFaultAtStop()
{
    std::lock_guard lock(mutex_);
    return std::exchange(faultAtStop_, {});
}

void Source::setAcquiring(bool on)
{
    acquiring_ = on;
    link_.keepSampleFrames(on);
}

bool Source::settlingPauseNeeded() const
{
    const bool release1 = version_.major == 1 && version_.minor == 0 && version_.patch < 100;
    const bool late017 = version_.major == 0 && version_.minor == 17 && version_.patch >= 10 && version_.patch <= 19;
    return release1 || late017;
}

void Source::startLocked()
{
    if (acquiring_)
        throw std::logic_error("TQX500 已在采集");
    link_.clearAll();
    readSettings();
    if (hasElectricalTables_)
        request(kOpPrepareStart, kFrameAck, 1);
    if (!status_.adcReady || status_.acquiring)
        throw std::runtime_error("ADC 未就绪或设备已被其他会话启动");
    link_.clearQueue();
    deferredFault_ = nullptr;
    held_.clear();
    lastFrame_.reset();
    foreignFrame_ = false;
    holeBefore_ = false;
    failed_ = false;
    faultAtStop_.clear();
    finalBlocks_.clear();
    stopDamage_.clear();
    framesDropped_ = 0;
    jump_.reset();
    sequenceTracker_.reset();
    streamIndex_ = 0;
    timeline_.reset();
    setAcquiring(true);
    try {
        if (!status_.excitationOn) {
            request(kOpSetExcitation, kFrameAck, 1);
            if (settlingPauseNeeded())
                link_.pause(kSettlingPause);
        }
        request(kOpStartSampling, kFrameAck);
    } catch (...) {
        stopLocked();
        throw;
    }
    startTime_ = lastSampleTime_ = link_.now();
}

SampleBlocks Source::read()
{
    try {
        return readFrames();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

SampleBlocks Source::readFrames()
{
    if (deferredFault_)
        std::rethrow_exception(std::exchange(deferredFault_, nullptr));
    SampleBlocks blocks;
    if (!acquiring_)
        return blocks;
    std::exception_ptr fault;
    bool streamBroke = false;
    try {
        link_.receive();
    } catch (const StreamBreak&) {
        fault = std::current_exception();
        streamBroke = true;
    } catch (...) {
        fault = std::current_exception();
    }
    try {
        takeSampleFrames(blocks);
    } catch (...) {
        // A faulty frame lies before whatever broke the stream after it.
        fault = std::current_exception();
    }
    if (fault) {
        fault = faultOfRead(fault, streamBroke);
        // The samples that arrived before a faulty frame were measured all
        // the same: they go out now and the fault with the next read.
        if (blocks.empty())
            std::rethrow_exception(fault);
        deferredFault_ = fault;
        failed_ = true;
        return blocks;
    }
    if (link_.now() - lastSampleTime_ > kWatchdog) {
        // Silence after a jump shows nothing out of place.
        if (const auto jump = std::exchange(jump_, std::nullopt))
            throw lostFrames(jump->lost, jump->sequence, jump->deviceTimeMs);
        throw std::runtime_error("TQX500 连续 5 秒未收到有效采样");
    }
    return blocks;
}

// The fault a failed read reports; the frames it can no longer trust are
// forgotten.
std::exception_ptr Source::faultOfRead(std::exception_ptr fault, bool streamBroke)
{
    // A byte lost or added inside the frame held back shows only as a
    // break or a faulty header after it: its samples may be shifted.
    dropHeldFrames();
    // A jump still undecided was read from the last frame before the break,
    // which a byte lost or added inside it leaves right behind it.
    const auto jump = std::exchange(jump_, std::nullopt);
    if (jump && streamBroke)
        return std::make_exception_ptr(streamMisaligned(jump->lost, jump->sequence));
    return fault;
}

void Source::takeSampleFrames(SampleBlocks& blocks)
{
    while (link_.hasFrame()) {
        const Frame frame = link_.takeFrame();
        if (!isSampleFrame(frame)) {
            foreignFrame_ = true;
            continue;
        }
        handleSampleFrame(frame, blocks);
        lastSampleTime_ = link_.now();
    }
}

void Source::checkFrameFormat(const SampleFrame& frame) const
{
    if (frame.electrical != hasElectricalTables_)
        throw std::runtime_error("TQX500采样格式与协商不一致");
    if (!frame.electrical)
        return;
    const std::uint8_t expectedBank = fastRate(descriptor_.rate) ? 1 : 0;
    if (frame.bank != expectedBank || frame.tableSequence != electricalBanks_[0].sequence)
        throw std::runtime_error("TQX500电气数据的组号/表版本与配置快照不一致");
}

void Source::checkFrameCount(std::uint32_t count) const
{
    if (hasTimedFrames_)
        FrameTimeline::checkCount(descriptor_.rate.hertz(), count);
}

std::uint32_t Source::frameCount(const SampleFrame& frame) const
{
    return hasTimedFrames_ ? frame.count : kUntimedFrameSamples;
}

// The checks a header passes before it may confirm the frame before it;
// returns the number of frames missing before it.
std::uint32_t Source::checkHeader(const SampleFrame& frame)
{
    checkFrameFormat(frame);
    checkFrameCount(frameCount(frame));
    return sequenceTracker_.observe(frame.sequence);
}

// Whether `next`, cut right after the last sample frame, carries on from it:
// the frame type, a sample count this firmware sends at this rate and, on
// timed firmware, a device time moved on by at least the frames the number
// skipped. A device that paused its output resumes with the very next number
// and its time far ahead: no reason for doubt. For the very next number the
// time may also stall or step back a little: the timeline tells that device
// fault. Untimed firmware has no usable time: there only the very next number
// carries on.
bool Source::chainsToLast(const SampleFrame& next, std::uint32_t lost) const
{
    if (!lastFrame_ || next.electrical != hasElectricalTables_)
        return false;
    const unsigned countField = next.header >> 1;
    if (hasTimedFrames_ ? !fastRate(descriptor_.rate) && next.count != 1
                        : countField != 0 && countField != kUntimedFrameSamples)
        return false;
    if (!hasTimedFrames_)
        return lost == 0;
    const double frameMs = lastFrame_->count * 1000.0 / descriptor_.rate.hertz();
    const double slackMs = kDeviceTimeSlack * frameMs + 1.0;
    const auto stepMs = static_cast<double>(static_cast<std::int32_t>(next.deviceTimeMs - lastFrame_->deviceTimeMs));
    const double earliestMs = lost == 0 ? -slackMs : (lost + 1.0) * frameMs - slackMs;
    return stepMs >= earliestMs;
}

// The header after a jump carries on from the jump's frame only at the
// spacing its number gives, give or take the slack: a device that has just
// lost frames is no reason to allow for a pause as well. A false jump is read
// from sample bytes, and so is the header after it, whose device time then
// lands anywhere.
bool Source::followsJump(const SampleFrame& next, std::uint32_t lost) const
{
    if (!chainsToLast(next, lost))
        return false;
    if (!hasTimedFrames_)
        return true;
    const double frameMs = lastFrame_->count * 1000.0 / descriptor_.rate.hertz();
    const double slackMs = kDeviceTimeSlack * frameMs + 1.0;
    const auto stepMs = static_cast<double>(static_cast<std::int32_t>(next.deviceTimeMs - lastFrame_->deviceTimeMs));
    return stepMs <= (lost + 1.0) * frameMs + slackMs;
}

// A header numbered near the wrap is read as easily from sample codes as
// from the line, and the next one as well: it carries the chain on without
// proving.
bool Source::countsAsProof(const SampleFrame& header) const
{
    const auto fromWrap = static_cast<std::uint16_t>(header.sequence + kWrapZone);
    return fromWrap >= 2 * kWrapZone;
}

// `header` carried on from the last frame: the frames held before it that
// now have their proving headers go out.
void Source::advanceChain(const SampleFrame& header, SampleBlocks& blocks)
{
    if (countsAsProof(header))
        for (HeldFrame& frame : held_)
            ++frame.headersAfter;
    const auto unproved = std::find_if(held_.begin(), held_.end(),
                                       [](const HeldFrame& frame) { return frame.headersAfter < kProvingHeaders; });
    for (auto frame = held_.begin(); frame != unproved; ++frame)
        deliver(std::move(frame->block), blocks);
    held_.erase(held_.begin(), unproved);
}

// The first block after dropped frames says samples are missing before it.
void Source::deliver(std::shared_ptr<SampleBlock> block, SampleBlocks& blocks)
{
    if (std::exchange(holeBefore_, false))
        block->flags |= BlockFlag::kGapBefore;
    blocks.push_back(std::move(block));
}

// The answer to a command the stop sent, cut exactly where the frames before
// it ended: nothing but an intact stream puts it there.
bool Source::isStopAnswer(const Frame& frame, std::uint16_t firstStopSequence) const
{
    if (frame[0] != kFrameAck)
        return false;
    const auto sent = static_cast<std::uint16_t>(link_.sequence() - firstStopSequence);
    const auto answered = static_cast<std::uint16_t>(readU16(frame, 4) - firstStopSequence);
    const std::uint8_t op = frame[1];
    const bool stopCommand = op == kOpStopSampling || op == kOpStopKeepExcitation || op == kOpSetExcitation;
    return stopCommand && frame[2] == 0 && answered <= sent;
}

// The frames held back at the stop: the stop's own answer right after them
// proves them all; sample frames still on their way carry the chain on as
// they would have in a read, and are held in turn, since the device counted
// them as sent. Frames after a jump in the numbers, or after a frame whose
// codes show it out of step, carry the chain on without being held: their
// place in the stream is not known. Whatever breaks the chain leaves the
// rest unproved.
void Source::proveHeldFramesAtStop(std::uint16_t firstStopSequence)
{
    bool placed = true;
    for (const Frame& frame : link_.watchedFrames()) {
        if (isStopAnswer(frame, firstStopSequence)) {
            for (HeldFrame& held : held_)
                deliver(std::move(held.block), finalBlocks_);
            held_.clear();
            return;
        }
        if (!isSampleFrame(frame))
            return;
        try {
            const SampleFrame header = decodeSamples(frame);
            checkFrameFormat(header);
            checkFrameCount(frameCount(header));
            const std::optional<std::uint32_t> lost = sequenceTracker_.gapBefore(header.sequence);
            if (!lost || !chainsToLast(header, *lost))
                return;
            advanceChain(header, finalBlocks_);
            sequenceTracker_.observe(header.sequence);
            lastFrame_ = FrameMark{header.deviceTimeMs, frameCount(header)};
            placed = placed && *lost == 0;
            if (!placed)
                continue;
            auto block = sampleBlock(header, 0);
            placed = codesFit(block->raw());
            if (placed)
                held_.push_back({std::move(block)});
        } catch (const std::exception&) {
            return;
        }
    }
}

void Source::dropHeldFrames()
{
    if (held_.empty())
        return;
    framesDropped_ += held_.size();
    holeBefore_ = true;
    held_.clear();
}

// Timed firmware cannot place samples after lost frames, so the acquisition
// ends there. A jump whose header does not carry on from the frame before it
// was read from bytes out of place. One that does may still be a header read
// from sample bytes: the header after it tells, unless the frame vouches for
// itself.
void Source::holdJump(const SampleFrame& frame, std::uint32_t lost, bool chained)
{
    lastFrame_ = FrameMark{frame.deviceTimeMs, frameCount(frame)};
    // An electrical frame's tail check confirms where it began as well.
    if (frame.electrical)
        throw lostFrames(lost, frame.sequence, frame.deviceTimeMs);
    if (!chained)
        throw streamMisaligned(lost, frame.sequence);
    jump_ = SequenceJump{lost, frame.sequence, frame.deviceTimeMs};
}

// A header right after the jump's frame that carries on from it, with the
// very next number or one further on and a device time at the spacing that
// number gives, shows the device lost frames, and proves the frame before
// the jump. Any other shows the jump read from bytes out of place.
void Source::settleJump(const Frame& next, bool afterForeignFrame, SampleBlocks& blocks)
{
    const SequenceJump jump = *std::exchange(jump_, std::nullopt);
    std::optional<SampleFrame> header;
    try {
        header = decodeSamples(next);
        checkFrameFormat(*header);
        checkFrameCount(frameCount(*header));
        const std::optional<std::uint32_t> lost = sequenceTracker_.gapBefore(header->sequence);
        if (afterForeignFrame || !lost || !followsJump(*header, *lost))
            header.reset();
    } catch (const std::exception&) {
        header.reset();
    }
    if (!header)
        throw streamMisaligned(jump.lost, jump.sequence);
    advanceChain(*header, blocks);
    throw lostFrames(jump.lost, jump.sequence, jump.deviceTimeMs);
}

void Source::handleSampleFrame(const Frame& bytes, SampleBlocks& blocks)
{
    // A frame of another kind between two sample frames is no part of a
    // sample stream: the cutter, out of step, made it from sample bytes.
    const bool afterForeignFrame = std::exchange(foreignFrame_, false);
    if (jump_)
        settleJump(bytes, afterForeignFrame, blocks);
    const SampleFrame frame = decodeSamples(bytes);
    const std::uint32_t lost = checkHeader(frame);
    // A header that carries on from the last frame begins where that frame
    // ended, unless a byte lost or added inside the frame left sample bytes
    // there that pass for a header; the header after it then lies in sample
    // bytes too. Whatever breaks the chain drops the frames it held.
    const bool chained = !afterForeignFrame && chainsToLast(frame, lost);
    if (chained)
        advanceChain(frame, blocks);
    else
        dropHeldFrames();
    if (lost > 0 && hasTimedFrames_) {
        holdJump(frame, lost, chained);
        return;
    }
    lastFrame_ = FrameMark{frame.deviceTimeMs, frameCount(frame)};
    auto block = sampleBlock(frame, lost);
    // An electrical frame's tail check confirms its own end; a plain frame
    // waits for the headers after it, unless a code beyond 24 bits already
    // shows its slots out of step with the bytes sent.
    if (frame.electrical) {
        if (std::exchange(holeBefore_, false))
            block->flags |= BlockFlag::kGapBefore;
        appendElectricalRuns(frame, block, blocks);
    } else if (codesFit(block->raw())) {
        held_.push_back({std::move(block)});
    } else {
        ++framesDropped_;
        holeBefore_ = true;
    }
}

// The block of a frame's samples, placed in the stream after the `lost`
// frames before it.
std::shared_ptr<SampleBlock> Source::sampleBlock(const SampleFrame& frame, std::uint32_t lost)
{
    const std::uint32_t count = frameCount(frame);
    auto block = std::make_shared<SampleBlock>();
    block->flags = frame.invalid() ? BlockFlag::kInvalid : 0;
    if (lost > 0) {
        streamIndex_ += std::uint64_t{kUntimedFrameSamples} * lost;
        block->flags |= BlockFlag::kGapBefore;
    }
    block->channelId = descriptor_.id;
    block->startIndex = streamIndex_;
    block->rate = descriptor_.rate;
    block->tag = frame.deviceTimeMs;
    block->samples = RawSamples(frame.samples.begin(), frame.samples.begin() + count);
    if (hasTimedFrames_) {
        const FrameTiming timing = timeline_.place(frame.deviceTimeMs, secondsBetween(startTime_, link_.now()),
                                                   block->rate.hertz(), count, streamIndex_);
        block->timeAnchor = timing.anchor;
        block->samplePeriod = timing.samplePeriod;
    }
    streamIndex_ += count;
    return block;
}

void Source::appendElectricalRuns(const SampleFrame& frame, const std::shared_ptr<SampleBlock>& block,
                                  SampleBlocks& blocks) const
{
    const auto& profile = voltageDescriptor_.deviceElectrical;
    const bool tableUsable = profile && profile->points.size() >= 2 && profile->gain == descriptor_.gain &&
                             (voltageDescriptor_.deviceElectricalByChop || profile->rateMsps == status_.rateMilliHz);
    const std::size_t count = block->raw().size();
    const std::vector<ElectricalSample> values = electricalSamples(frame, count, tableUsable ? &*profile : nullptr);
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin + 1;
        while (end < count && values[end].flag == values[begin].flag)
            ++end;
        const std::shared_ptr<SampleBlock> bridge = bridgeRun(block, begin, end);
        auto companion = companionRun(*bridge, voltageDescriptor_.id, values, begin, end);
        bridge->companion = companion;
        blocks.push_back(bridge);
        blocks.push_back(std::move(companion));
        begin = end;
    }
}

SampleBlocks Source::takeFinalBlocks()
{
    std::lock_guard lock(mutex_);
    return std::exchange(finalBlocks_, {});
}

// The stop keeps the bytes of a frame begun on the line: the frames held back
// end where they begin. It finds its answer past a damaged last frame as
// after a good one, so that the damage does not keep it waiting. A fault no
// read threw is kept for takeFaultAtStop(); after one, the frames held are
// let go without a word.
void Source::stopLocked()
{
    if (!acquiring_)
        return;
    const Farewell farewell(*this);
    setAcquiring(false);
    const bool holding = !held_.empty() && !failed_ && !jump_;
    if (holding)
        link_.watchNextFrames();
    const auto firstStopSequence = static_cast<std::uint16_t>(link_.sequence() + 1);
    link_.resynchroniseAnswers(true);
    if (!(preheatEnabled_ && hasElectricalTables_ && preheatStop()))
        plainStop();
    stopDamage_ = link_.damageSeen();
    link_.resynchroniseAnswers(false);
    if (holding)
        proveHeldFramesAtStop(firstStopSequence);
    if (holding && !held_.empty())
        stopDamage_.emplace_back("the last frame before the stop was not followed by a whole frame");
    if (failed_)
        held_.clear();
    else
        dropHeldFrames();
    faultAtStop_ = pendingFault();
}

// A fault held back for the next read that never came is still the
// acquisition's fault; so is a jump nothing followed: nothing shows it out of
// place.
std::string Source::pendingFault()
{
    if (const std::exception_ptr fault = std::exchange(deferredFault_, nullptr)) {
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& failure) {
            return failure.what();
        } catch (...) {
            return "Unexpected acquisition failure";
        }
    }
    const auto jump = std::exchange(jump_, std::nullopt);
    if (!jump || failed_)
        return {};
    return lostFrames(jump->lost, jump->sequence, jump->deviceTimeMs).what();
}

std::string Source::streamDamage() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> notes;
    if (framesDropped_ > 0)
        notes.push_back(std::to_string(framesDropped_) + " sample frame(s) dropped unconfirmed");
    notes.insert(notes.end(), stopDamage_.begin(), stopDamage_.end());
    std::string text;
    for (const std::string& note : notes)
        text += (text.empty() ? "TQX500 stream: " : "; ") + note;
    return text;
}

bool Source::preheatStop()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                link_.clearQueue();
            else
                link_.clearAll();
            request(kOpStopKeepExcitation, kFrameAck);
            status_.acquiring = false;
            status_.excitationOn = true;
            link_.drain();
            return true;
        } catch (...) {
            // One more attempt, then the plain stop switches the excitation off.
        }
    }
    preheatEnabled_ = false;
    return false;
}

void Source::plainStop()
{
    link_.clearQueue();
    // Each command is sent even when the one before failed: a device that
    // missed the stop must still lose its excitation.
    try {
        request(kOpStopSampling, kFrameAck);
    } catch (...) {
    }
    try {
        request(kOpSetExcitation, kFrameAck, 0);
    } catch (...) {
    }
    status_.acquiring = false;
    status_.excitationOn = false;
    excitationUnconfirmed_ = false;
    link_.drain();
}

} // namespace mirast::tqx500
