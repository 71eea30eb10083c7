#include "recording/replay_archive.h"

#include "core/electrical_companion.h"
#include "core/scale_model.h"
#include "recording/replay_sample_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast::desktop {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFirstBatchBlocks = 32;
constexpr std::size_t kBatchBlocks = 256;
constexpr auto kFirstBatchTime = 60ms;
constexpr auto kBatchTime = 140ms;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool holdsOnlyFinite(const SampleBlock& block, const ChannelDescriptor& descriptor)
{
    if (block.holdsRaw())
        return true;
    // A calculated channel marks samples it could not compute as not-a-number.
    const bool nanAllowed = descriptor.calculated && (block.flags & BlockFlag::kInvalidComputed) != 0;
    for (const double v : block.values()) {
        if (std::isfinite(v) || (nanAllowed && std::isnan(v)))
            continue;
        return false;
    }
    return true;
}

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Recording load failed";
    }
}

} // namespace

void ReplayArchive::Moments::add(const PlotPoint& p)
{
    if (count == 0) {
        min = p;
        max = p;
    } else {
        if (p.value < min.value)
            min = p;
        if (p.value > max.value)
            max = p;
    }
    count += 1;
    const double d = p.value - mean;
    mean += d / static_cast<double>(count);
    m2 += (p.value - mean) * d;
    flags |= p.flag ? 1 : 0;
}

void ReplayArchive::Moments::merge(const Moments& o)
{
    if (o.count == 0)
        return;
    if (count == 0) {
        *this = o;
        return;
    }
    const auto a = static_cast<double>(count);
    const auto b = static_cast<double>(o.count);
    const double n = a + b;
    const double d = o.mean - mean;
    m2 = a * b / n * d * d + o.m2 + m2;
    mean += b / n * d;
    count += o.count;
    if (min.value > o.min.value)
        min = o.min;
    if (o.max.value > max.value)
        max = o.max;
    flags |= o.flags;
}

ReplayArchive::ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder) : path_(path), reader_(path)
{
    if (tryLoadFromTailIndex(decoder))
        return;
    std::lock_guard readerLock(readerMutex_);
    file_ = scanWithReader(reader_,
                           [this](RecordingLocation l, RecordingLocation vl, SampleBlockPtr b, bool rebuilt) {
                               std::lock_guard lock(mutex_);
                               indexBlockLocked(l, vl, b, rebuilt);
                           },
                           channelInit(decoder), {});
}

ReplayArchive::ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder, Notify notify, Clock clock)
    : path_(path), reader_(path), notify_(std::move(notify))
{
    if (tryLoadFromTailIndex(decoder))
        return;
    fileSize_.store(reader_.fileSize(), std::memory_order_relaxed);
    loading_.store(true, std::memory_order_relaxed);
    if (!clock)
        clock = [] { return std::chrono::steady_clock::now(); };
    loader_ = std::thread(&ReplayArchive::runLoader, this, decoder, std::move(clock));
    std::unique_lock lock(readyMutex_);
    readyCondition_.wait(lock, [this] { return ready_; });
    if (loaderError_) {
        const std::exception_ptr error = loaderError_;
        lock.unlock();
        cancelLoading();
        std::rethrow_exception(error);
    }
}

ReplayArchive::~ReplayArchive() { cancelLoading(); }

void ReplayArchive::cancelLoading() const
{
    cancelRequested_.store(true, std::memory_order_relaxed);
    if (loader_.joinable())
        loader_.join();
}

ReplayLoadProgress ReplayArchive::loadProgress() const
{
    ReplayLoadProgress progress;
    progress.loading = loading_.load(std::memory_order_relaxed);
    progress.cancelled = cancelled_.load(std::memory_order_relaxed);
    progress.bytesRead = bytesRead_.load(std::memory_order_relaxed);
    progress.fileSize = fileSize_.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    progress.error = file_.error;
    return progress;
}

RecordingFile ReplayArchive::fileCopy() const
{
    std::lock_guard lock(mutex_);
    return file_;
}

std::optional<ReplaySummary> ReplayArchive::summaryCopy(const std::string& channelId) const
{
    std::lock_guard lock(mutex_);
    const auto it = channelMap_.find(channelId);
    if (it == channelMap_.end() || !it->second.firstIndex)
        return std::nullopt;
    return it->second.summary;
}

// A pointer into the index would be read after the lock is released while the
// loader may still append, so this answers a copy as well.
std::optional<ReplaySummary> ReplayArchive::summary(const std::string& channelId) const
{
    return summaryCopy(channelId);
}

void ReplayArchive::initChannels(const std::string& metadata, MetadataDecoder decoder)
{
    if (!decoder || !channels_.empty())
        return;
    ChannelList decoded = decoder(metadata);
    std::map<std::string, Channel> map;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        map[decoded[i].id].descriptorIndex = i;
    for (const ChannelDescriptor& d : decoded) {
        if (!d.scale.voltageInput)
            continue;
        const auto companion = map.find(voltageCompanionId(d.id));
        const ChannelDescriptor* c = companion == map.end() ? nullptr : &decoded[companion->second.descriptorIndex];
        if (!c || !c->deviceCalculated || !c->deviceElectricalByChop || !c->deviceElectrical || !(c->rate == d.rate))
            throw std::runtime_error("记录缺少对应的固件校准电压通道");
    }
    channels_ = std::move(decoded);
    channelMap_ = std::move(map);
    file_.metadata = metadata;
}

const ChannelDescriptor* ReplayArchive::rebuildDescriptor(const std::string& channelId) const
{
    const auto it = channelMap_.find(voltageCompanionId(channelId));
    if (it == channelMap_.end())
        return nullptr;
    const ChannelDescriptor& c = channels_[it->second.descriptorIndex];
    return c.deviceCalculated && c.deviceElectrical ? &c : nullptr;
}

RecordingFile ReplayArchive::scanWithReader(RecordingReader& scanner, const HandCallback& hand,
                                            const MetadataSeen& seen, const ScanControl& control) const
{
    std::optional<Pending> pending;
    const auto perBlock = [&](const std::string& metadata, RecordingLocation location, SampleBlockPtr block) {
        if (seen)
            seen(metadata);
        if (pending)
            handPending(*pending, block, location, hand);
        pending = Pending{location, std::move(block)};
    };
    RecordingFile result = scanner.scan(perBlock, std::numeric_limits<std::uint64_t>::max(), control);
    if (pending)
        handPending(*pending, nullptr, {}, hand);
    if (seen)
        seen(result.metadata);
    return result;
}

ReplayArchive::MetadataSeen ReplayArchive::channelInit(MetadataDecoder decoder)
{
    if (!decoder)
        return {};
    return [this, decoder](const std::string& metadata) {
        if (!channels_.empty())
            return;
        std::lock_guard lock(mutex_);
        initChannels(metadata, decoder);
    };
}

// A block is handed on only once the next one is known, so that a recorded
// companion written right after its channel's block travels with it. The
// channel map's keys and descriptors never change after initChannels, so they
// are read here without the data mutex.
void ReplayArchive::handPending(const Pending& pending, const SampleBlockPtr& next, RecordingLocation nextLocation,
                                const HandCallback& hand) const
{
    const SampleBlockPtr& block = pending.block;
    const auto it = channelMap_.find(block->channelId);
    if (it == channelMap_.end()) {
        hand(pending.location, {}, block, false);
        return;
    }
    const ChannelDescriptor& d = channels_[it->second.descriptorIndex];
    if (next && isVoltageCompanion(*block, *next)) {
        if (d.scale.voltageInput)
            hand(pending.location, nextLocation, withVoltage(block, next), false);
        else
            hand(pending.location, {}, block, false);
        return;
    }
    if (const ChannelDescriptor* c = rebuildDescriptor(block->channelId)) {
        if (SampleBlockPtr rebuilt = reconstructElectricalVoltage(*block, d, *c)) {
            hand(pending.location, {}, d.scale.voltageInput ? withVoltage(block, rebuilt) : block, false);
            hand(pending.location, {}, rebuilt, true);
            return;
        }
    }
    hand(pending.location, {}, block, false);
}

void ReplayArchive::indexBlockLocked(RecordingLocation location, RecordingLocation voltageLocation,
                                     const SampleBlockPtr& block, bool reconstructed)
{
    const auto it = channelMap_.find(block->channelId);
    if (it == channelMap_.end())
        fail("Recorded blocks do not match metadata");
    Channel& c = it->second;
    const ChannelDescriptor& d = channels_[c.descriptorIndex];
    if (!(block->rate == d.rate))
        fail("Recorded blocks do not match metadata");
    const std::uint64_t n = block->size();
    const std::uint64_t start = block->startIndex;
    if (start > std::numeric_limits<std::uint64_t>::max() - n || (c.nextIndex && start < *c.nextIndex))
        fail("Recorded sample index is invalid");
    if (!holdsOnlyFinite(*block, d))
        fail("Non-finite recorded sample");
    if (!c.firstIndex)
        c.firstIndex = start;
    if ((c.nextIndex && *c.nextIndex != start) || (block->flags & BlockFlag::kGapBefore) != 0)
        c.pendingGap = true;
    c.nextIndex = start + n;

    Entry e;
    e.location = location;
    e.voltageLocation = voltageLocation;
    e.reconstructed = reconstructed;
    e.exactMoments = true;
    const ReplaySampleWalk walk(*block, d, *c.firstIndex);
    if (indexLinearBlock(*block, d, walk, c.pendingGap, e)) {
        if (e.moments.count > 0)
            appendEntry(c, std::move(e));
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto p = walk.point(i, c.pendingGap);
        if (!p)
            continue;
        if (e.moments.count == 0)
            e.first = *p;
        e.hasGap = e.hasGap || p->gap;
        e.last = *p;
        e.moments.add(*p);
    }
    if (e.moments.count > 0)
        appendEntry(c, std::move(e));
}

namespace {

// The limit of outsideInputRange, worked out once per block.
struct InputLimit {
    bool applies = false;
    double limit = 0.0;

    explicit InputLimit(const ChannelDescriptor& d)
    {
        if (d.calculated)
            return;
        if (d.input != InputKind::bridge) {
            applies = d.voltageLimit.has_value();
            limit = d.voltageLimit.value_or(0.0);
        } else if (d.bridgeLimitMvPerV && d.gain != 0) {
            applies = true;
            limit = d.gain * kAdcFullScale * *d.bridgeLimitMvPerV / 1000.0;
        }
    }
};

// What one pass over a block's samples finds, by sample index.
struct LinearPass {
    struct Point {
        std::uint64_t index = 0;
        double value = 0.0;
        bool gap = false;
        bool flag = false;
    };
    Point first, last, lo, hi;
    bool any = false;
    bool hasGap = false;
    bool flags = false;
};

// The scaled points of a block under a factor scale, as ReplaySampleWalk::point
// gives them, with everything the loop needs held in locals.
struct LinearScale {
    bool scaled = false;
    double factor = 1.0;
    double offset = 0.0;
    bool rated = false;
    double rating = 0.0;
    double tare = 0.0;
    bool blockFlag = false;
    bool limited = false;
    double limit = 0.0;

    template <typename Sample, typename Moments>
    LinearPass pass(const Sample* samples, std::uint64_t n, bool& pendingGap, Moments& moments) const
    {
        LinearPass r;
        bool gap = pendingGap;
        // Sums of the values less the block's first valid value: without a
        // division per sample, and still exact enough where the values lie
        // far from zero but close together.
        double shift = 0.0;
        double sum = 0.0;
        double squares = 0.0;
        std::uint64_t count = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(samples[i]);
            const double value = scaled ? factor * x + offset : x;
            if (!std::isfinite(value)) {
                gap = true;
                continue;
            }
            bool flag = blockFlag || (limited && std::abs(x) > limit);
            if (rated) {
                const double untared = value - tare;
                flag = flag || !std::isfinite(untared) || std::abs(untared) > rating;
            }
            const LinearPass::Point p{i, value, gap, flag};
            if (!r.any) {
                r.any = true;
                r.first = r.lo = r.hi = p;
                shift = value;
            } else if (value < r.lo.value) {
                r.lo = p;
            } else if (value > r.hi.value) {
                r.hi = p;
            }
            r.last = p;
            r.hasGap = r.hasGap || gap;
            r.flags = r.flags || flag;
            gap = false;
            const double d = value - shift;
            sum += d;
            squares += d * d;
            ++count;
        }
        pendingGap = gap;
        if (count > 0) {
            const auto n = static_cast<double>(count);
            moments.count = count;
            moments.mean = shift + sum / n;
            moments.m2 = std::max(squares - sum * sum / n, 0.0);
        }
        return r;
    }
};

} // namespace

// The points of a block whose scale maps each input by one factor, without a
// call per sample: the same values, flags, gaps and extremes as the walk gives.
// Refuses blocks that need the companion or a table.
bool ReplayArchive::indexLinearBlock(const SampleBlock& block, const ChannelDescriptor& d,
                                     const ReplaySampleWalk& walk, bool& pendingGap, Entry& e)
{
    const ScaleModel& s = d.scale;
    if (s.voltageInput || !s.points.empty())
        return false;
    LinearScale l;
    l.scaled = s.valid;
    l.factor = s.factor;
    l.offset = s.offset;
    l.rated = s.valid && !s.referenceFrequencyHz && s.outputRange && *s.outputRange > 0.0;
    l.rating = l.rated ? *s.outputRange : 0.0;
    l.tare = s.offset - s.baseOffset;
    l.blockFlag = (block.flags & BlockFlag::kOutsideRange) != 0;
    const InputLimit input(d);
    l.limited = input.applies;
    l.limit = input.limit;
    const LinearPass r = block.holdsRaw() ? l.pass(block.raw().data(), block.size(), pendingGap, e.moments)
                                          : l.pass(block.values().data(), block.size(), pendingGap, e.moments);
    if (!r.any)
        return true;
    const auto at = [&](const LinearPass::Point& p) { return PlotPoint{walk.timeAt(p.index), p.value, p.gap, p.flag}; };
    e.first = at(r.first);
    e.last = at(r.last);
    e.moments.min = at(r.lo);
    e.moments.max = at(r.hi);
    e.moments.flags = r.flags ? 1 : 0;
    e.hasGap = r.hasGap;
    return true;
}

void ReplayArchive::appendEntry(Channel& c, Entry&& e)
{
    ReplaySummary& s = c.summary;
    if (!s.first) {
        s.first = e.first;
        s.min = e.moments.min.value;
        s.max = e.moments.max.value;
    }
    s.last = e.last;
    if (e.moments.min.value < s.min)
        s.min = e.moments.min.value;
    if (e.moments.max.value > s.max)
        s.max = e.moments.max.value;
    s.flags |= e.moments.flags;
    c.entries.push_back(std::move(e));
}

void ReplayArchive::flushLocked(std::vector<Staged>& staged)
{
    for (const Staged& s : staged)
        indexBlockLocked(s.location, s.voltageLocation, s.block, s.reconstructed);
    staged.clear();
}

void ReplayArchive::signalReady(std::exception_ptr error)
{
    {
        std::lock_guard lock(readyMutex_);
        loaderError_ = std::move(error);
        ready_ = true;
    }
    readyCondition_.notify_all();
}

void ReplayArchive::runLoader(MetadataDecoder decoder, Clock clock)
{
    bool handedOver = false;
    try {
        std::vector<Staged> staged;
        staged.reserve(64);
        auto batchStart = clock();
        RecordingReader scanner(path_);
        ScanControl control;
        control.progress = [this](const ScanProgress& p) {
            bytesRead_.store(p.bytesRead, std::memory_order_relaxed);
            fileSize_.store(p.fileSize, std::memory_order_relaxed);
        };
        control.cancel = [this] { return cancelRequested_.load(std::memory_order_relaxed); };
        const auto stage = [&](RecordingLocation l, RecordingLocation vl, SampleBlockPtr b, bool rebuilt) {
            staged.push_back({l, vl, std::move(b), rebuilt});
            const auto now = clock();
            const std::size_t limit = handedOver ? kBatchBlocks : kFirstBatchBlocks;
            const auto period = handedOver ? std::chrono::steady_clock::duration(kBatchTime)
                                           : std::chrono::steady_clock::duration(kFirstBatchTime);
            if (staged.size() < limit && now - batchStart < period)
                return;
            {
                std::lock_guard lock(mutex_);
                flushLocked(staged);
            }
            if (!handedOver) {
                handedOver = true;
                signalReady(nullptr);
            } else if (notify_) {
                notify_();
            }
            batchStart = now;
        };
        RecordingFile result = scanWithReader(scanner, stage, channelInit(decoder), control);
        const bool stoppedByCancel = cancelRequested_.load(std::memory_order_relaxed) && result.error == "Cancelled";
        {
            std::lock_guard lock(mutex_);
            flushLocked(staged);
            file_ = std::move(result);
        }
        cancelled_.store(stoppedByCancel, std::memory_order_relaxed);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!handedOver) {
            loading_.store(false, std::memory_order_relaxed);
            signalReady(error);
            return;
        }
        // The caller already shows the first part: keep the reason so that it
        // can tell the replay is partial instead of taking it as complete.
        std::lock_guard lock(mutex_);
        file_.complete = false;
        file_.error = describe(error);
        loadFailed_ = true;
    }
    loading_.store(false, std::memory_order_relaxed);
    if (!handedOver)
        signalReady(nullptr);
    else if (notify_)
        notify_();
}

} // namespace mirast::desktop
