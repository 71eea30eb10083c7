/*
 * Builds an index of a recorded file per channel: entries that hold where a block lies and its
 * statistics, plus a running summary. If tryLoadFromTailIndex succeeds no scan is run; otherwise
 * the file is scanned in the constructor, or by a loader thread that lets the constructor return
 * after the first batch. On the scan path a block goes from scanWithReader through handPending,
 * which pairs it with its voltage companion or a rebuilt one, to indexBlockLocked and appendEntry.
 * Decoding threads may work out the statistics beforehand through the function from digesterFor.
 * mutex_ guards the index and file_, while readyMutex_ guards just the handshake between loader
 * and constructor.
 */
#include "recording/replay_archive.h"

#include "core/electrical_companion.h"
#include "core/scale_model.h"
#include "recording/replay_block_pass.h"
#include "recording/replay_sample_walk.h"
#include "recording/memory_prefault.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace mirast::desktop {
namespace {

using namespace std::chrono_literals;

// A batch is flushed when either its block count or its time is reached. The first limits are
// smaller because the constructor is blocked until that flush; later batches are larger so that
// the lock and notify_ are used less often.
constexpr std::size_t kFirstBatchBlocks = 32;
constexpr std::size_t kBatchBlocks = 256;
constexpr auto kFirstBatchTime = 60ms;
constexpr auto kBatchTime = 140ms;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Shared by digesterFor and rebuildDescriptor, so that the decoding threads and handPending decide
// alike whether a companion is to be rebuilt.
bool rebuildsVoltage(const ChannelDescriptor& companion)
{
    return companion.deviceCalculated && companion.deviceElectrical;
}

// Rethrows the stored exception, since an exception_ptr gives no other access to its text;
// anything not derived from std::exception gets a fixed text.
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

// Updates mean and squared deviations in one pass (Welford), without keeping the samples. With
// count 1, mean 2 and m2 0, adding 4 gives d = 2, mean 3 and m2 = (4 - 3) * 2 = 2. On equal values
// the earlier point stays as min or max.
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
    // Needs the mean from after the update together with d from before it; swapping these two
    // steps would give a different m2.
    m2 += (p.value - mean) * d;
    flags |= p.flag ? 1 : 0;
}

// Combines two sets of statistics as if their samples had been added to one. Samples {0, 2} (mean
// 1, m2 2) and {4, 6} (mean 5, m2 2) give d = 4, m2 = 2 * 2 / 4 * 16 + 2 + 2 = 20 and mean 3.
void ReplayArchive::Moments::merge(const Moments& o)
{
    if (o.count == 0)
        return;
    // An empty side is replaced whole, because its min and max hold no sample and must not enter
    // the comparisons below.
    if (count == 0) {
        *this = o;
        return;
    }
    const auto a = static_cast<double>(count);
    const auto b = static_cast<double>(o.count);
    const double n = a + b;
    const double d = o.mean - mean;
    // m2 comes before mean and count change, as a, b and d describe the two sides before the
    // merge.
    m2 = a * b / n * d * d + o.m2 + m2;
    mean += b / n * d;
    count += o.count;
    if (min.value > o.min.value)
        min = o.min;
    if (o.max.value > max.value)
        max = o.max;
    flags |= o.flags;
}

// Loads on the calling thread, so the object exists only once the scan has returned, and an
// exception from the scan leaves the constructor.
ReplayArchive::ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder) : path_(path), reader_(path)
{
    if (tryLoadFromTailIndex(decoder))
        return;
    std::lock_guard readerLock(readerMutex_);
    scanFileSize_ = reader_.fileSize();
    ScanControl control;
    control.digester = digesterFor(decoder);
    // The callback takes mutex_ for one block at a time. channelInit takes the same mutex, but
    // scanWithReader calls it outside the callback, so the two locks never nest.
    file_ = scanWithReader(
        reader_,
        [this](RecordingLocation l, RecordingLocation vl, SampleBlockPtr b, bool rebuilt, const ReplayBlockPass* pass) {
            std::lock_guard lock(mutex_);
            indexBlockLocked(l, vl, b, rebuilt, pass);
        },
        channelInit(decoder), control);
}

ReplayArchive::ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder, Notify notify, Clock clock)
    : path_(path), reader_(path), notify_(std::move(notify))
{
    if (tryLoadFromTailIndex(decoder))
        return;
    // These values are set before the thread starts: the loader reads scanFileSize_ without a
    // lock, and setting loading_ later could overwrite the false that a quick loader has already
    // stored.
    scanFileSize_ = reader_.fileSize();
    fileSize_.store(scanFileSize_, std::memory_order_relaxed);
    loading_.store(true, std::memory_order_relaxed);
    if (!clock)
        clock = [] { return std::chrono::steady_clock::now(); };
    loader_ = std::thread(&ReplayArchive::runLoader, this, decoder, std::move(clock));
    std::unique_lock lock(readyMutex_);
    // Wakes after the first flushed batch, at the end of a short recording, or on a failure before
    // either. A failure after the first batch doesn't arrive here; it ends up in file_.error.
    readyCondition_.wait(lock, [this] { return ready_; });
    if (loaderError_) {
        const std::exception_ptr error = loaderError_;
        lock.unlock();
        // The thread must be joined before the throw: the destructor doesn't run for an object
        // whose constructor throws, and destroying a joinable std::thread ends the process.
        cancelLoading();
        std::rethrow_exception(error);
    }
}

ReplayArchive::~ReplayArchive() { cancelLoading(); }

// Asks the scan to stop and waits for the loader to end. Must not be called on the loader thread,
// which includes the notify_ callback, since a thread can't join itself. Once joined, a further
// call does nothing more.
void ReplayArchive::cancelLoading() const
{
    cancelRequested_.store(true, std::memory_order_relaxed);
    if (loader_.joinable())
        loader_.join();
}

// The counters are separate relaxed atomics, so a snapshot taken during loading may mix values
// from slightly different moments. The error text is part of file_ and needs the mutex.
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
    // firstIndex is set by the first accepted block, even one that yields no point, so a summary
    // returned after indexing may still have no `first`.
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

// Fills the channel tables once; later calls return early as long as the first decode gave at
// least one channel. The work is done in locals and moved in at the end, so a throw leaves the
// members untouched.
void ReplayArchive::initChannels(const std::string& metadata, MetadataDecoder decoder)
{
    if (!decoder || !channels_.empty())
        return;
    ChannelList decoded = decoder(metadata);
    std::map<std::string, Channel> map;
    for (std::size_t i = 0; i < decoded.size(); ++i)
        map[decoded[i].id].descriptorIndex = i;
    // A channel whose scale takes a voltage input can't be evaluated without its companion, so the
    // metadata is refused unless that companion exists, carries the three device flags and runs at
    // the same rate.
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

// Returns null when the channel has no companion or the companion isn't one that can be rebuilt.
// The pointer leads into channels_, which stays unchanged once initChannels has filled it.
const ChannelDescriptor* ReplayArchive::rebuildDescriptor(const std::string& channelId) const
{
    const auto it = channelMap_.find(voltageCompanionId(channelId));
    if (it == channelMap_.end())
        return nullptr;
    const ChannelDescriptor& c = channels_[it->second.descriptorIndex];
    return rebuildsVoltage(c) ? &c : nullptr;
}

// Runs one block behind the reader. For blocks A, A's companion, B: A is held until the companion
// arrives and is handed on with it in view; the companion is then held and handed on by itself
// when B arrives.
RecordingFile ReplayArchive::scanWithReader(RecordingReader& scanner, const HandCallback& hand,
                                            const MetadataSeen& seen, const ScanControl& control) const
{
    std::optional<Pending> pending;
    const auto perBlock = [&](const std::string& metadata, RecordingLocation location, SampleBlockPtr block,
                              BlockDigestPtr digest) {
        // Must come before handPending, which looks channels up in the tables that this call
        // fills.
        if (seen)
            seen(metadata);
        if (pending)
            handPending(*pending, block, location, hand);
        pending = Pending{location, std::move(block), std::move(digest)};
    };
    RecordingFile result = scanner.scanDigested(perBlock, std::numeric_limits<std::uint64_t>::max(), control);
    // The last block has no successor to release it, so it is handed on here, also when the scan
    // returned early with an error in its result.
    if (pending)
        handPending(*pending, nullptr, {}, hand);
    // Covers a recording without blocks, where the callback above never ran and the channels would
    // stay unset.
    if (seen)
        seen(result.metadata);
    return result;
}

// Returns a function that is called per block but locks only while channels_ is empty. The check
// may skip the mutex because during a scan channels_ is written by this same thread.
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

namespace {

// The channels as the decoding threads see them: decoded once more from the
// metadata, so that those threads never read the index's own.
struct DigestChannels {
    ChannelList channels;
    std::unordered_map<std::string, std::size_t> byId;

    const ChannelDescriptor* find(const std::string& id) const
    {
        const auto it = byId.find(id);
        return it == byId.end() ? nullptr : &channels[it->second];
    }
};

const ReplayBlockPass* passIn(const std::optional<ReplayBlockPass>& pass) { return pass ? &*pass : nullptr; }

} // namespace

// What the decoding threads work out for one block ahead of the index, for
// each way handPending may hand it on; a way without a pass is worked out
// when the block is indexed.
struct ReplayArchive::Digest : BlockDigest {
    std::optional<ReplayBlockPass> plain; // the block as recorded
    // Tells a rebuild that was tried and gave nothing from one that was never tried, so that
    // handPending doesn't repeat a rebuild already known to fail.
    bool rebuildTried = false;
    SampleBlockPtr rebuilt; // the companion rebuilt from the block
    std::optional<ReplayBlockPass> rebuiltPass;
    SampleBlockPtr carrying; // the block carrying `rebuilt`, for a scale on its voltage
    std::optional<ReplayBlockPass> carryingPass;
};

// Makes the function that decoding threads run on a block. The decoder is called a second time
// here, so it must give the same channels for the same metadata as it does for the index.
std::function<BlockDigester(const std::string&)> ReplayArchive::digesterFor(MetadataDecoder decoder)
{
    if (!decoder)
        return {};
    return [decoder](const std::string& metadata) -> BlockDigester {
        auto known = std::make_shared<DigestChannels>();
        try {
            known->channels = decoder(metadata);
        } catch (...) {
            // The index decodes the metadata as well and reports the failure there.
            return {};
        }
        for (std::size_t i = 0; i < known->channels.size(); ++i)
            known->byId.emplace(known->channels[i].id, i);
        // Holds the channel table by shared pointer and only reads it, so several threads can run
        // this at once without a lock.
        return [known](const SampleBlock& block, const RawCodeSums* sums) -> BlockDigestPtr {
            const ChannelDescriptor* d = known->find(block.channelId);
            if (!d)
                return nullptr;
            auto digest = std::make_unique<Digest>();
            // Skipped for a voltage-input scale, whose values depend on a companion that the bare
            // block doesn't have yet.
            if (!d->scale.voltageInput)
                digest->plain = passOverBlock(block, *d, sums);
            const ChannelDescriptor* c = known->find(voltageCompanionId(block.channelId));
            if (!c || !rebuildsVoltage(*c))
                return digest;
            digest->rebuildTried = true;
            digest->rebuilt = reconstructElectricalVoltage(block, *d, *c);
            if (!digest->rebuilt)
                return digest;
            digest->rebuiltPass = passOverBlock(*digest->rebuilt, *c);
            if (d->scale.voltageInput) {
                // The block is const, so the companion is attached to a copy.
                auto carrying = std::make_shared<SampleBlock>(block);
                carrying->companion = digest->rebuilt;
                digest->carryingPass = passOverBlock(*carrying, *d);
                digest->carrying = std::move(carrying);
            }
            return digest;
        };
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
    // The downcast holds because the digests in these scans come from digesterFor, which creates
    // nothing but Digest. A null digest stays null, and the passes are then worked out at
    // indexing.
    const auto* digest = static_cast<const Digest*>(pending.digest.get());
    const ReplayBlockPass* plain = digest ? passIn(digest->plain) : nullptr;
    const auto it = channelMap_.find(block->channelId);
    if (it == channelMap_.end()) {
        // An unknown channel isn't refused here; indexBlockLocked raises the mismatch.
        hand(pending.location, {}, block, false, plain);
        return;
    }
    const ChannelDescriptor& d = channels_[it->second.descriptorIndex];
    // A recorded companion takes precedence over a rebuilt one. The digest's carryingPass was
    // computed with the rebuilt voltage and doesn't fit the recorded one, so null is passed and
    // the statistics are computed when the block is indexed.
    if (next && isVoltageCompanion(*block, *next)) {
        if (d.scale.voltageInput)
            hand(pending.location, nextLocation, withVoltage(block, next), false, nullptr);
        else
            hand(pending.location, {}, block, false, plain);
        return;
    }
    if (const ChannelDescriptor* c = rebuildDescriptor(block->channelId)) {
        if (digest && digest->rebuildTried) {
            if (digest->rebuilt) {
                if (d.scale.voltageInput)
                    hand(pending.location, {}, digest->carrying, false, passIn(digest->carryingPass));
                else
                    hand(pending.location, {}, block, false, plain);
                // The rebuilt block has no place of its own in the file. It is handed on with the
                // location of its source block and marked as rebuilt, after that source block.
                hand(pending.location, {}, digest->rebuilt, true, passIn(digest->rebuiltPass));
                return;
            }
        } else if (SampleBlockPtr rebuilt = reconstructElectricalVoltage(*block, d, *c)) {
            hand(pending.location, {}, d.scale.voltageInput ? withVoltage(block, rebuilt) : block, false, nullptr);
            hand(pending.location, {}, rebuilt, true, nullptr);
            return;
        }
    }
    // Reached when there is no companion to rebuild, or when the rebuild gave nothing.
    hand(pending.location, {}, block, false, plain);
}

// Checks a block against its channel and adds an entry for it; the caller holds mutex_. The checks
// that throw come before the first change to the channel, so a refused block leaves the channel's
// state as it was.
void ReplayArchive::indexBlockLocked(RecordingLocation location, RecordingLocation voltageLocation,
                                     const SampleBlockPtr& block, bool reconstructed, const ReplayBlockPass* pass)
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
    // The first test keeps start + n from wrapping around. The second refuses overlap and going
    // back: after samples 0 to 99, start 100 continues, 150 is accepted as a gap, and 80 fails.
    if (start > std::numeric_limits<std::uint64_t>::max() - n || (c.nextIndex && start < *c.nextIndex))
        fail("Recorded sample index is invalid");
    std::optional<ReplayBlockPass> own;
    // `own` is declared outside the branch so that the pointer stays valid to the end of the
    // method.
    if (!pass)
        pass = &own.emplace(passOverBlock(*block, d));
    if (!pass->finite)
        fail("Non-finite recorded sample");
    if (!c.firstIndex)
        c.firstIndex = start;
    // A gap comes from a jump in the index or from the block's own flag, even if the indices join
    // up.
    if ((c.nextIndex && *c.nextIndex != start) || (block->flags & BlockFlag::kGapBefore) != 0)
        c.pendingGap = true;
    c.nextIndex = start + n;

    const bool gapBefore = c.pendingGap;
    // A block without points can't show a gap, so one that was pending is carried on to the next
    // block. With points, the pending gap is used up by this entry, and only a gap at the block's
    // end is passed on.
    c.pendingGap = pass->any ? pass->endsInGap : gapBefore || pass->endsInGap;
    if (!pass->any)
        return;
    const ReplaySampleWalk walk(*block, d, *c.firstIndex);
    // A pass holds sample indices, not times, because decoding threads know neither the channel's
    // first index nor the preceding block. Both are applied here; the pending gap marks the
    // block's first point, also where that same sample is the min, max or last.
    const auto at = [&](const ReplayBlockPass::Point& p) {
        return PlotPoint{walk.timeAt(p.index), p.value, p.gap || (gapBefore && p.index == pass->first.index), p.flag};
    };
    Entry e;
    e.location = location;
    e.voltageLocation = voltageLocation;
    e.reconstructed = reconstructed;
    e.exactMoments = true;
    e.first = at(pass->first);
    e.last = at(pass->last);
    e.hasGap = pass->hasGap || gapBefore;
    e.moments.count = pass->count;
    e.moments.mean = pass->mean;
    e.moments.m2 = pass->m2;
    e.moments.min = at(pass->min);
    e.moments.max = at(pass->max);
    e.moments.flags = pass->flagged ? 1 : 0;
    // Must precede the append: it acts when the vector is full, just before push_back would
    // reallocate.
    reserveAhead(c, location);
    appendEntry(c, std::move(e));
}

// Doubling the entries of a long recording copies them over and over into
// fresh memory, faulted in page by page as entries arrive; once a fair part
// of the file is read, the channel's share of it so far tells how many
// entries it will have, and their memory is mapped in one call.
void ReplayArchive::reserveAhead(Channel& c, RecordingLocation location) const
{
    std::vector<Entry>& entries = c.entries;
    // Estimates only when the vector is full, has at least 64 entries and at least 1/64 of the
    // file has been passed; before that the share would be a poor guide. An offset of 0 would also
    // divide by zero below.
    if (entries.size() < entries.capacity() || entries.size() < 64 || location.frameOffset == 0 ||
        location.frameOffset < scanFileSize_ / 64)
        return;
    const double share = static_cast<double>(scanFileSize_) / static_cast<double>(location.frameOffset);
    // With 64 entries at 1/64 of the file, share is 64 and the estimate is 4177 + 64 = 4241: the
    // projection plus 2 percent and a fixed margin. Doubling remains the lower bound in the
    // reserve.
    const auto expected = static_cast<std::size_t>(static_cast<double>(entries.size()) * share * 1.02) + 64;
    entries.reserve(std::max(expected, 2 * entries.size()));
    // Must follow the reserve, which moves the storage. Just the unused tail is prefaulted, as the
    // existing entries lie before it.
    prefaultForWrite(entries.data() + entries.size(), (entries.capacity() - entries.size()) * sizeof(Entry));
}

// Updates the summary first, because the entry is moved away at the end. An unset `first` marks
// the first entry, whose min and max are taken over without comparing. With summariesOnly_ the
// summary grows but no entry is kept.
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
    if (!summariesOnly_)
        c.entries.push_back(std::move(e));
}

// Indexes in file order under the caller's lock, as the index checks need. If a block is refused,
// the exception leaves the loop: the earlier blocks of the batch stay indexed, and the rest are
// not added.
void ReplayArchive::flushLocked(std::vector<Staged>& staged)
{
    for (const Staged& s : staged)
        indexBlockLocked(s.location, s.voltageLocation, s.block, s.reconstructed, s.pass ? &*s.pass : nullptr);
    staged.clear();
}

// Sets the error and ready_ under the mutex the constructor waits with, so the wake-up can't be
// missed and the error is visible once ready_ is seen.
void ReplayArchive::signalReady(std::exception_ptr error)
{
    {
        std::lock_guard lock(readyMutex_);
        loaderError_ = std::move(error);
        ready_ = true;
    }
    readyCondition_.notify_all();
}

// Loader thread body. handedOver decides where a failure goes: before the first batch it is thrown
// by the constructor, afterwards it is stored in file_.
void ReplayArchive::runLoader(MetadataDecoder decoder, Clock clock)
{
    bool handedOver = false;
    try {
        std::vector<Staged> staged;
        staged.reserve(64);
        auto batchStart = clock();
        // The loader scans with a reader of its own, so it doesn't take up reader_ or its mutex
        // while loading.
        RecordingReader scanner(path_);
        ScanControl control;
        control.progress = [this](const ScanProgress& p) {
            bytesRead_.store(p.bytesRead, std::memory_order_relaxed);
            fileSize_.store(p.fileSize, std::memory_order_relaxed);
        };
        control.cancel = [this] { return cancelRequested_.load(std::memory_order_relaxed); };
        control.digester = digesterFor(decoder);
        const auto stage = [&](RecordingLocation l, RecordingLocation vl, SampleBlockPtr b, bool rebuilt,
                               const ReplayBlockPass* pass) {
            // The pass points into a digest that lives only as long as the pending block, so its
            // value is copied into the batch.
            staged.push_back({l, vl, std::move(b), rebuilt, pass ? std::optional(*pass) : std::nullopt});
            const auto now = clock();
            const std::size_t limit = handedOver ? kBatchBlocks : kFirstBatchBlocks;
            const auto period = handedOver ? std::chrono::steady_clock::duration(kBatchTime)
                                           : std::chrono::steady_clock::duration(kFirstBatchTime);
            // Time is checked only when a block arrives, so a slow read can stretch a batch beyond
            // its period.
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
                // Called after mutex_ is released, so the callback may query the archive from the
                // loader thread.
                notify_();
            }
            // Uses the time from before the flush, so flushing and notifying count toward the next
            // period: a batch due at 140 ms that takes 30 ms to flush leaves the next one due at
            // 280 ms, not 310 ms.
            batchStart = now;
        };
        RecordingFile result = scanWithReader(scanner, stage, channelInit(decoder), control);
        // The request alone isn't enough: it may arrive after the scan has already finished, and
        // that load is complete.
        const bool stoppedByCancel = cancelRequested_.load(std::memory_order_relaxed) && result.error == "Cancelled";
        {
            std::lock_guard lock(mutex_);
            // The remaining blocks and the final file state are published under one lock, so a
            // reader that sees the final file_ also sees the last batch.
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
    // A recording too short to fill the first batch gets here without a handover. loading_ is
    // already false, so the constructor returns an archive that has finished loading.
    if (!handedOver)
        signalReady(nullptr);
    else if (notify_)
        notify_();
}

} // namespace mirast::desktop
