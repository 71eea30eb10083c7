#include "recording/recording_writer.h"

#include "core/electrical_companion.h"
#include "recording/recording_format.h"
#include "recording/task_pool.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <pthread.h>

namespace mirast {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kPageBytes = 1'048'576;
constexpr std::chrono::seconds kPageDelay{1};
constexpr std::size_t kMaxCompressionThreads = 8;
constexpr std::size_t kBatchBlocks = 256;
constexpr std::size_t kPrefetchBlocks = 8;
constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
constexpr std::string_view kVoltageSuffix = "/voltage";
// What profilers and debuggers show for the writer's threads.
constexpr const char* kWriterThreadName = "mra-writer";
constexpr const char* kCompressionThreadName = "mra-compress";

// A stream keeps only a failure flag, while the system's reason is errno right
// after the call that failed, which later calls overwrite: the reason of the
// first failed write is kept so that the failure it leads to can say why.
class StreamFailure {
public:
    explicit StreamFailure(const std::ofstream& out) : out_(out) {}

    // A frame's write fails with a text of its own, which gets the reason too.
    template <typename Write>
    void write(Write&& write)
    {
        errno = 0;
        try {
            write();
        } catch (const std::runtime_error& failure) {
            note();
            if (out_.fail())
                throw error(failure.what());
            throw;
        }
        note();
    }

    std::runtime_error error(const char* text) const { return std::runtime_error(withSystemError(text, error_)); }

private:
    void note()
    {
        if (error_ == 0 && out_.fail())
            error_ = errno;
    }

    const std::ofstream& out_;
    int error_ = 0;
};

std::uint64_t sampleWidth(const SampleBlock& block) { return block.holdsRaw() ? 4 : 8; }

bool isVoltageChannel(const std::string& id)
{
    return id.size() >= kVoltageSuffix.size() &&
           id.compare(id.size() - kVoltageSuffix.size(), kVoltageSuffix.size(), kVoltageSuffix) == 0;
}

// Why a block cannot become a block record; empty when it can, with the times
// of its first and last samples. Checked when the block is queued so that one
// bad block never costs the page it would share.
std::string refusalOf(const SampleBlock* block, double& firstSeconds, double& lastSeconds)
{
    const std::uint64_t n = block ? block->size() : 0;
    if (!block || block->channelId.empty() || block->channelId.size() > mra::kMaxChannelIdBytes || n < 1 ||
        n > mra::kMaxBlockSamples)
        return "Invalid sample block dimensions";
    try {
        block->rate.hertz();
        firstSeconds = block->secondsAt(0);
        lastSeconds = block->secondsAt(n - 1);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Small blocks arrive faster than their memory does: the producer made them
// on another core, often long before. Asking for a block a few places ahead
// overlaps those misses instead of waiting for each in turn.
void prefetch(const SampleBlock& block)
{
    const auto* bytes = reinterpret_cast<const char*>(&block);
    for (std::size_t offset = 0; offset < sizeof(SampleBlock); offset += 64)
        __builtin_prefetch(bytes + offset);
}

// Creates the file only when nothing exists at the path, so that a file made by
// someone else between the check and the creation is never truncated.
bool createExclusive(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"wbx");
#else
    std::FILE* file = std::fopen(path.c_str(), "wbx");
#endif
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

// One block record of the page being assembled: its first block and the
// blocks merged after it. The samples are joined only when the page is built,
// on a compression thread, so the writer thread never copies a sample.
struct PendingRecord {
    SampleBlockPtr head;
    std::vector<SampleBlockPtr> merged;
    std::uint64_t count = 0;
    std::optional<double> samplePeriod; // the record's: the mean period once merged
    double endSeconds = 0.0;
    std::optional<double> periodBeforeLast; // the two above before the last merge
    double endBeforeLast = 0.0;
    double mergeGap = 0.0; // the widest step to a block merged after it, at the head's rate
    bool hasCompanion = false;
    std::uint32_t companionFlags = 0;
    bool closed = false;
    bool latest = true;           // no later record of the channel in the page
    std::size_t next = kNoRecord; // the record the block after this record's last went to
};

double meanPeriod(double anchor, double lastSeconds, std::uint64_t lastIndex)
{
    return (lastSeconds - anchor) / static_cast<double>(lastIndex);
}

// The timing of `record` on a block without samples: what secondsAt needs.
// Kept by the writer thread, so that a small block merged is not a block
// built and torn down.
SampleBlock& timingOf(const PendingRecord& record)
{
    thread_local SampleBlock timing;
    timing.startIndex = record.head->startIndex;
    timing.rate = record.head->rate;
    timing.timeAnchor = record.head->timeAnchor;
    timing.samplePeriod = record.samplePeriod;
    return timing;
}

// Whether the anchored record that merging `block` into `record` makes still has
// its last sample at the time `block` gives it (`lastSeconds`), as a reader computes the time
// from the record's anchor and mean period. In rare cases no period reproduces
// that time; the record would then end an ulp before its last sample, and a
// replay at that sample's time, or a window ending there, would miss it.
bool keepsLastSampleTime(const PendingRecord& record, std::uint64_t blockSize, double lastSeconds)
{
    SampleBlock& timing = timingOf(record);
    const std::uint64_t lastIndex = record.count + blockSize - 1;
    timing.samplePeriod = meanPeriod(*timing.timeAnchor, lastSeconds, lastIndex);
    return timing.secondsAt(lastIndex) == lastSeconds;
}

// Whether `voltage` is the companion of the record as written so far: the
// test of isVoltageCompanion on the record's count and mean period.
bool isCompanionOfRecord(const PendingRecord& record, const SampleBlock& voltage)
{
    const SampleBlock& head = *record.head;
    if (record.merged.empty())
        return isVoltageCompanion(head, voltage);
    return voltage.channelId == voltageCompanionId(head.channelId) && voltage.startIndex == head.startIndex &&
           voltage.size() == record.count && voltage.rate == head.rate && voltage.timeAnchor == head.timeAnchor &&
           voltage.samplePeriod == record.samplePeriod && voltage.tag == head.tag;
}

// A record as the page builder receives it.
struct RecordParts {
    SampleBlockPtr head;
    std::vector<SampleBlockPtr> merged;
    std::optional<double> samplePeriod;
    std::uint64_t count = 0;
};

template <typename Samples> void joinSamples(Samples& to, const RecordParts& parts)
{
    const auto& first = std::get<Samples>(parts.head->samples);
    to.clear();
    to.reserve(parts.count);
    to.insert(to.end(), first.begin(), first.end());
    const std::vector<SampleBlockPtr>& pieces = parts.merged;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The blocks, then their samples, a few pieces ahead: small pieces
        // otherwise wait for memory twice each.
        if (i + 2 * kPrefetchBlocks < pieces.size())
            prefetch(*pieces[i + 2 * kPrefetchBlocks]);
        if (i + kPrefetchBlocks < pieces.size()) {
            const auto& ahead = std::get<Samples>(pieces[i + kPrefetchBlocks]->samples);
            __builtin_prefetch(ahead.data());
            __builtin_prefetch(ahead.data() + ahead.size() - 1);
        }
        const auto& more = std::get<Samples>(pieces[i]->samples);
        to.insert(to.end(), more.begin(), more.end());
    }
}

// The record's block: the head itself, or the merged block built in `scratch`
// (kept by the thread so that its samples are not allocated afresh).
const SampleBlock& joined(const RecordParts& parts, SampleBlock& scratch)
{
    if (parts.merged.empty())
        return *parts.head;
    const SampleBlock& head = *parts.head;
    scratch.channelId = head.channelId;
    scratch.startIndex = head.startIndex;
    scratch.rate = head.rate;
    scratch.flags = head.flags;
    scratch.timeAnchor = head.timeAnchor;
    scratch.tag = head.tag;
    scratch.samplePeriod = parts.samplePeriod;
    if (head.holdsRaw() != scratch.holdsRaw())
        scratch.samples = head.holdsRaw() ? decltype(scratch.samples)(RawSamples{}) : ValueSamples{};
    if (head.holdsRaw())
        joinSamples(std::get<RawSamples>(scratch.samples), parts);
    else
        joinSamples(std::get<ValueSamples>(scratch.samples), parts);
    return scratch;
}

} // namespace

// Left uninitialised when made: zstd writes every byte that is written out.
struct PageFrameBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;

    std::uint8_t* reserve(std::size_t size)
    {
        if (capacity < size) {
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity = size;
        }
        return bytes.get();
    }
};

namespace {

// A page as the compression threads hand it back.
struct BuiltPage {
    // The whole outer frame, checksum included, in its first frameSize bytes.
    // The buffer goes back to the writer's spares once written, so that a page
    // is neither faulted in afresh nor copied from a buffer of zstd's own.
    PageFrameBuffer frame;
    std::size_t frameSize = 0;
    bool compressionFailed = false;
    std::vector<RecordingIndexEntry> summaries; // frame offsets still to be set; empty when not asked for
    std::uint64_t records = 0;
    std::uint64_t decodedSize = 0;
};

void putLe32(std::uint8_t* to, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The page's outer frame: compressed when that is smaller, stored otherwise.
void frameInto(BuiltPage& page, const mra::Bytes& content)
{
    constexpr std::size_t kHead = 5;
    const std::size_t bound = std::max<std::size_t>(mra::compressBound(content.size()), content.size());
    std::uint8_t* frame = page.frame.reserve(kHead + bound + 4);
    const auto compressed = mra::compressInto(content, {frame + kHead, bound});
    if (!compressed) {
        page.compressionFailed = true;
        return;
    }
    std::uint8_t type = mra::FrameType::kCompressedPage;
    std::size_t size = *compressed;
    if (size >= content.size()) {
        type = mra::FrameType::kPage;
        size = content.size();
        std::copy(content.begin(), content.end(), frame + kHead);
    }
    if (size > mra::kMaxFramePayload)
        throw std::runtime_error("Recording frame exceeds format bound");
    frame[0] = type;
    putLe32(frame + 1, size);
    putLe32(frame + kHead + size, crc32({frame, kHead + size}));
    page.frameSize = kHead + size + 4;
}

// Releases the records' blocks as soon as they are encoded, while they are
// still in this core's cache: after zstd has passed over the page they would
// each be fetched again only to drop a reference.
BuiltPage buildPage(std::vector<RecordParts>& records, bool summarize, std::uint64_t estimate,
                    PageFrameBuffer frameBuffer)
{
    BuiltPage page;
    page.frame = std::move(frameBuffer);
    // Kept by the compression thread so that a page is not faulted in afresh every time.
    thread_local mra::Bytes content;
    // Records are encoded and summarised eight at a time, which summarises faster.
    constexpr std::size_t kGroup = 8;
    thread_local std::array<SampleBlock, kGroup> scratch;
    content.clear();
    content.reserve(estimate);
    if (summarize)
        page.summaries.reserve(records.size());
    for (std::size_t first = 0; first < records.size(); first += kGroup) {
        const std::size_t count = std::min(kGroup, records.size() - first);
        std::array<const SampleBlock*, kGroup> blocks{};
        std::array<RecordingLocation, kGroup> locations{};
        for (std::size_t k = 0; k < count; ++k) {
            blocks[k] = &joined(records[first + k], scratch[k]);
            locations[k] = {0, static_cast<std::uint32_t>(content.size())};
            mra::appendInnerBlockFrame(content, *blocks[k]);
            page.decodedSize += mra::decodedBlockSize(*blocks[k]);
        }
        if (summarize)
            mra::summarizeBlocks({blocks.data(), count}, {locations.data(), count}, page.summaries);
        for (std::size_t k = 0; k < count; ++k) {
            records[first + k].head.reset();
            records[first + k].merged.clear();
        }
    }
    page.records = records.size();
    frameInto(page, content);
    return page;
}

// A page on the compression threads. `done`, and with it the page or the
// failure, is set under the writer's mutex and announced on its condition for
// blocks, so that the writer thread waits for blocks and finished pages at
// once: waiting on one page while blocks queue up, or on blocks while pages
// lie finished, leaves compression threads idle. A writer waiting for one page
// only waits on a condition of pages alone, which the producer's blocks do
// not wake.
struct PageSlot {
    bool done = false;
    BuiltPage page;
    std::exception_ptr failure;
};

// State of the writer thread: merges blocks into records, collects records into
// pages and keeps the counters and summaries for the tail index and footer.
class PageAssembler {
public:
    PageAssembler(std::ofstream& out, StreamFailure& failure, std::function<void(std::uint64_t)> published,
                  TaskPool& pool, std::vector<PageFrameBuffer>& spareFrames, std::mutex& mutex,
                  std::condition_variable& wake, std::condition_variable& pageDone)
        : out_(out), failure_(failure), published_(std::move(published)), pool_(pool), mutex_(mutex), wake_(wake),
          pageDone_(pageDone), spareFrames_(spareFrames)
    {
    }

    // Pages still on the compression threads announce themselves on the
    // writer's mutex and condition: they must be done before those can go.
    ~PageAssembler()
    {
        std::unique_lock lock(mutex_);
        for (const auto& slot : inFlight_)
            pageDone_.wait(lock, [&slot] { return slot->done; });
    }
    PageAssembler(const PageAssembler&) = delete;
    PageAssembler& operator=(const PageAssembler&) = delete;

    // Whether the oldest page handed on is built; asked with the writer's mutex held.
    bool oldestDoneLocked() const { return !inFlight_.empty() && inFlight_.front()->done; }

    bool hasPending() const { return !pending_.empty(); }
    TimePoint deadline() const { return deadline_; }

    // `firstSeconds`, `endSeconds`: the times of the block's first and last samples.
    void place(SampleBlockPtr block, double firstSeconds, double endSeconds, TimePoint taken)
    {
        if (isVoltageChannel(block->channelId)) {
            closePartner(*block, taken);
            addEntry(std::move(block), endSeconds, taken, true);
            return;
        }
        // A page that a merge filled waits for the next block: when that is
        // the companion of the merged piece, the piece is split off first.
        if (pageEstimate_ >= kPageBytes)
            writePage();
        const std::uint64_t size = block->size();
        if (size == 0 || pending_.empty()) {
            addEntry(std::move(block), endSeconds, taken, false);
            return;
        }
        const std::size_t last = lastRecordOf(block->channelId);
        if (last == kNoRecord) {
            addEntry(std::move(block), endSeconds, taken, false);
            return;
        }
        PendingRecord& entry = pending_[last];
        if (!canMerge(entry, *block, size, firstSeconds, endSeconds)) {
            addEntry(std::move(block), endSeconds, taken, false);
            return;
        }
        const std::uint64_t grows = size * sampleWidth(*block);
        if (pageEstimate_ + grows > kPageBytes) {
            writePage();
            addEntry(std::move(block), endSeconds, taken, false);
            return;
        }
        const bool companionMayFollow = entry.hasCompanion;
        merge(entry, std::move(block), size, endSeconds);
        follows(last);
        pageEstimate_ += grows;
        if (pageEstimate_ >= kPageBytes && !companionMayFollow)
            writePage();
    }

    // Hands the page being assembled to the compression threads; pages reach
    // the file in the order they were handed on.
    void writePage()
    {
        if (pending_.empty())
            return;
        std::vector<RecordParts> records;
        records.reserve(pending_.size());
        for (PendingRecord& entry : pending_)
            records.push_back({std::move(entry.head), std::move(entry.merged), entry.samplePeriod, entry.count});
        const bool summarize = submittedRecords_ <= mra::kMaxTailIndexEntries;
        submittedRecords_ += records.size();
        const std::uint64_t estimate = pageEstimate_;
        PageFrameBuffer buffer;
        if (!spareFrames_.empty()) {
            buffer = std::move(spareFrames_.back());
            spareFrames_.pop_back();
        }
        // The job releases the records itself: left to the writer, the last
        // references to a page's blocks would be dropped on the writer thread.
        auto slot = std::make_shared<PageSlot>();
        inFlight_.push_back(slot);
        pool_.run([records = std::move(records), summarize, estimate, buffer = std::move(buffer), slot, &mutex = mutex_,
                   &wake = wake_, &pageDone = pageDone_]() mutable {
            std::vector<RecordParts> owned = std::move(records);
            BuiltPage page;
            std::exception_ptr failure;
            try {
                page = buildPage(owned, summarize, estimate, std::move(buffer));
            } catch (...) {
                failure = std::current_exception();
            }
            owned.clear();
            // Announced under the lock: once the writer sees the page done, the
            // job touches neither the mutex nor the conditions again.
            std::lock_guard lock(mutex);
            slot->page = std::move(page);
            slot->failure = failure;
            slot->done = true;
            wake.notify_all();
            pageDone.notify_all();
        });
        pending_.clear();
        lastOfChannel_.clear();
        previous_ = kNoRecord;
        pageEstimate_ = 0;
        while (inFlight_.size() >= 2 * pool_.size())
            writeOldest();
        writeDone();
    }

    // Writes the pages at the front that are built, without waiting for any.
    void writeDone()
    {
        while (oldestDone())
            writeOldest();
    }

    void writeInFlight()
    {
        while (!inFlight_.empty())
            writeOldest();
    }

    void writeEnd()
    {
        writeInFlight();
        const std::uint64_t tailIndexOffset = writeTailIndex();
        failure_.write([&] {
            mra::writeFrame(out_, mra::FrameType::kFooter, mra::encodeFooter({records_, decodedSize_, tailIndexOffset}));
        });
    }

private:
    void closePartner(const SampleBlock& voltage, TimePoint taken)
    {
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
            if (!it->closed && isCompanionOfRecord(*it, voltage)) {
                it->closed = true;
                return;
            }
        }
        splitOffPartner(voltage, taken);
    }

    // A companion that could be left out so far (the reader rebuilds it from
    // its partner) is written from this block on, but its partner was merged
    // as the last piece of its channel's record, and a reader pairs a
    // companion only with a whole record: the values would be rebuilt instead,
    // and codes the table cannot rebuild read back as not-a-number. The piece
    // becomes a record of its own again, right before its companion.
    void splitOffPartner(const SampleBlock& voltage, TimePoint taken)
    {
        const std::string& id = voltage.channelId;
        const std::size_t last = lastRecordOf(id.substr(0, id.size() - kVoltageSuffix.size()));
        if (last == kNoRecord)
            return;
        PendingRecord& entry = pending_[last];
        if (entry.closed || entry.merged.empty() || !isVoltageCompanion(*entry.merged.back(), voltage))
            return;
        SampleBlockPtr piece = std::move(entry.merged.back());
        entry.merged.pop_back();
        const double pieceEnd = entry.endSeconds;
        entry.count -= piece->size();
        entry.samplePeriod = entry.periodBeforeLast;
        entry.endSeconds = entry.endBeforeLast;
        entry.closed = true;
        pageEstimate_ -= piece->size() * sampleWidth(*piece);
        addEntry(std::move(piece), pieceEnd, taken, true);
    }

    // `size`: the block's; `firstSeconds`, `endSeconds`: the times of its first and last samples.
    static bool canMerge(const PendingRecord& entry, const SampleBlock& block, std::uint64_t size,
                         double firstSeconds, double endSeconds)
    {
        const SampleBlock& into = *entry.head;
        if (entry.closed || entry.count == 0 || size == 0)
            return false;
        if (into.holdsRaw() != block.holdsRaw() || !(into.rate == block.rate))
            return false;
        if (into.flags != block.flags || (block.flags & BlockFlag::kGapBefore))
            return false;
        const std::uint32_t companionFlags = block.companion ? block.companion->flags : 0;
        if (static_cast<bool>(block.companion) != entry.hasCompanion || companionFlags != entry.companionFlags)
            return false;
        if (block.startIndex < into.startIndex || block.startIndex - into.startIndex != entry.count)
            return false;
        if (entry.count + size > mra::kMaxBlockSamples)
            return false;
        if (into.timeAnchor.has_value() != block.timeAnchor.has_value())
            return false;
        if (!into.timeAnchor)
            return into.tag == block.tag;
        const double t = firstSeconds;
        return t > entry.endSeconds && t - entry.endSeconds <= mergeGapOf(entry, block) &&
               keepsLastSampleTime(entry, size, endSeconds);
    }

    static double mergeGap(const SampleRate& rate) { return std::max(4.0 / rate.hertz(), 0.5); }

    // The rate's division once per record instead of once per block.
    static double mergeGapOf(const PendingRecord& entry, const SampleBlock& block)
    {
        const SampleRate& head = entry.head->rate;
        const bool same = block.rate.numerator == head.numerator && block.rate.denominator == head.denominator;
        return same ? entry.mergeGap : mergeGap(block.rate);
    }

    static void merge(PendingRecord& entry, SampleBlockPtr block, std::uint64_t size, double endSeconds)
    {
        entry.periodBeforeLast = entry.samplePeriod;
        entry.endBeforeLast = entry.endSeconds;
        entry.count += size;
        entry.endSeconds = endSeconds;
        if (entry.head->timeAnchor)
            entry.samplePeriod = meanPeriod(*entry.head->timeAnchor, entry.endSeconds, entry.count - 1);
        entry.merged.push_back(std::move(block));
    }

    void addEntry(SampleBlockPtr block, double endSeconds, TimePoint taken, bool closed)
    {
        const std::uint64_t estimate = mra::decodedBlockSize(*block);
        if (!pending_.empty() && pageEstimate_ + estimate > kPageBytes)
            writePage();
        if (pending_.empty())
            deadline_ = taken + kPageDelay;
        PendingRecord entry;
        entry.count = block->size();
        entry.samplePeriod = block->samplePeriod;
        entry.endSeconds = endSeconds;
        entry.mergeGap = mergeGap(block->rate);
        entry.hasCompanion = static_cast<bool>(block->companion);
        entry.companionFlags = block->companion ? block->companion->flags : 0;
        entry.closed = closed;
        const auto [latest, added] = lastOfChannel_.try_emplace(block->channelId, pending_.size());
        if (!added) {
            pending_[latest->second].latest = false;
            latest->second = pending_.size();
        }
        entry.head = std::move(block);
        pending_.push_back(std::move(entry));
        follows(pending_.size() - 1);
        pageEstimate_ += estimate;
        if (pageEstimate_ >= kPageBytes)
            writePage();
    }

    // The channel's latest record in the page. Channels mostly take turns in
    // the same order, so the record that followed the previous block's record
    // last time is tried before the channel's id is hashed.
    std::size_t lastRecordOf(const std::string& channelId) const
    {
        if (previous_ != kNoRecord) {
            const std::size_t guess = pending_[previous_].next;
            if (guess != kNoRecord && pending_[guess].latest && pending_[guess].head->channelId == channelId)
                return guess;
        }
        const auto found = lastOfChannel_.find(channelId);
        return found == lastOfChannel_.end() ? kNoRecord : found->second;
    }

    void follows(std::size_t record)
    {
        if (previous_ != kNoRecord)
            pending_[previous_].next = record;
        previous_ = record;
    }

    bool oldestDone() const
    {
        std::lock_guard lock(mutex_);
        return oldestDoneLocked();
    }

    void writeOldest()
    {
        const std::shared_ptr<PageSlot> slot = inFlight_.front();
        {
            std::unique_lock lock(mutex_);
            pageDone_.wait(lock, [&slot] { return slot->done; });
        }
        inFlight_.pop_front();
        if (slot->failure)
            std::rethrow_exception(slot->failure);
        BuiltPage page = std::move(slot->page);
        const auto position = out_.tellp();
        if (out_.fail() || position < 0)
            throw failure_.error("Cannot query recording offset");
        if (page.compressionFailed)
            throw std::runtime_error("Recording page compression failed");
        failure_.write([&] { mra::writeEncodedFrame(out_, {page.frame.bytes.get(), page.frameSize}); });
        if (spareFrames_.size() <= 2 * pool_.size())
            spareFrames_.push_back(std::move(page.frame));
        failure_.write([&] { out_.flush(); });
        if (out_.fail())
            throw failure_.error("Recording page flush failed");
        records_ += page.records;
        decodedSize_ += page.decodedSize;
        addToIndex(page, static_cast<std::uint64_t>(position));
        published_(records_);
    }

    void addToIndex(BuiltPage& page, std::uint64_t pageOffset)
    {
        for (std::uint64_t k = 0; k < page.records && !indexDropped_; ++k) {
            if (index_.size() == mra::kMaxTailIndexEntries || k >= page.summaries.size()) {
                indexDropped_ = true;
                index_.clear();
                index_.shrink_to_fit();
                return;
            }
            page.summaries[k].location.frameOffset = pageOffset;
            index_.push_back(std::move(page.summaries[k]));
        }
    }

    // The file offset of the tail-index frame, or 0 when the index is dropped.
    std::uint64_t writeTailIndex()
    {
        if (indexDropped_ || index_.empty())
            return 0;
        const auto content = mra::encodeTailIndex(index_);
        if (!content || content->size() > mra::kMaxTailIndexContent)
            return 0;
        // On a compression thread, whose context is warm, and not in a
        // context the writer thread would make afresh for every recording.
        const auto compressed = pool_.run([&content] { return mra::compress(*content); }).get();
        if (!compressed || compressed->empty() || compressed->size() > mra::kMaxFramePayload)
            return 0;
        const auto position = out_.tellp();
        if (out_.fail() || position <= 0)
            return 0;
        failure_.write([&] { mra::writeFrame(out_, mra::FrameType::kTailIndex, *compressed); });
        return static_cast<std::uint64_t>(position);
    }

    std::ofstream& out_;
    StreamFailure& failure_;
    std::function<void(std::uint64_t)> published_;
    TaskPool& pool_;
    std::mutex& mutex_;
    std::condition_variable& wake_;
    std::condition_variable& pageDone_;
    std::deque<std::shared_ptr<PageSlot>> inFlight_;
    std::vector<PageFrameBuffer>& spareFrames_;
    std::uint64_t submittedRecords_ = 0;
    std::vector<PendingRecord> pending_;
    std::unordered_map<std::string, std::size_t> lastOfChannel_;
    std::size_t previous_ = kNoRecord; // the record the previous block went to
    std::uint64_t pageEstimate_ = 0;
    TimePoint deadline_{};
    std::uint64_t records_ = 0;
    std::uint64_t decodedSize_ = 0;
    std::vector<RecordingIndexEntry> index_;
    bool indexDropped_ = false;
};

// One pool for every writer of the process: its threads keep their warm zstd
// contexts from page to page and from recording to recording, and several
// writers at once share the cores instead of each starting its own threads.
// Never destroyed, so that a writer ending during exit still finds it.
TaskPool& sharedCompressionPool()
{
    static TaskPool* pool = new TaskPool(TaskPool::coreThreads(kMaxCompressionThreads), kCompressionThreadName);
    return *pool;
}

void writeMetadata(std::ofstream& out, const std::string& metadata)
{
    const mra::ByteSpan text(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size());
    const auto compressed = mra::compress(text);
    if (compressed && !compressed->empty() && compressed->size() < text.size())
        mra::writeFrame(out, mra::FrameType::kCompressedMetadata, *compressed);
    else
        mra::writeFrame(out, mra::FrameType::kMetadata, text);
}

} // namespace

std::string withSystemError(std::string_view text, int error)
{
    std::string composed(text);
    if (error != 0)
        composed += "（系统错误 " + std::to_string(error) + "：" + std::system_category().message(error) + "）";
    return composed;
}

RecordingWriter::RecordingWriter(std::uint64_t queueLimitBytes, Clock clock, std::size_t compressionThreads)
    : queueLimitBytes_(queueLimitBytes),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      compressionThreads_(compressionThreads)
{
}

RecordingWriter::~RecordingWriter()
{
    finish();
    if (thread_.joinable())
        thread_.join();
}

std::uint64_t RecordingWriter::queueCost(const SampleBlock& block)
{
    return block.channelId.size() + 8 * block.size() + 144;
}

std::size_t RecordingWriter::sharedCompressionThreads() { return sharedCompressionPool().size(); }

void RecordingWriter::start(const std::filesystem::path& path, const std::string& metadata)
{
    {
        std::lock_guard lock(mutex_);
        if (status_.state == RecordingState::kRecording || status_.state == RecordingState::kFinishing)
            throw std::logic_error("Recording already active");
    }
    if (thread_.joinable())
        thread_.join();
    if (metadata.empty() || metadata.size() > mra::kMaxMetadataBytes)
        throw std::invalid_argument("Invalid metadata size");
    if (std::filesystem::exists(std::filesystem::symlink_status(path)))
        throw std::runtime_error("Recording file already exists");
    errno = 0;
    if (!createExclusive(path)) {
        const int reason = errno;
        if (std::filesystem::exists(std::filesystem::symlink_status(path)))
            throw std::runtime_error("Recording file already exists");
        throw RecordingFileError("Cannot create recording file", path, reason);
    }
    // Blocks a failed recording left are released outside the locks; the
    // queue's chunks stay for the next recording.
    std::vector<QueuedBlock> released;
    {
        std::lock_guard produce(produceMutex_);
        queue_.take(released, static_cast<std::size_t>(-1));
        enqueuedBytes_ = 0;
        dequeuedBytes_.store(0);
        std::lock_guard lock(mutex_);
        status_ = RecordingStatus{RecordingState::kRecording, path, 0, {}, 0, {}, false};
        accepting_.store(true);
    }
    try {
        // Its threads keep their warm contexts from one recording to the next.
        if (compressionThreads_ > 0 && !ownPool_)
            ownPool_ = std::make_unique<TaskPool>(compressionThreads_, kCompressionThreadName);
        thread_ = std::thread(&RecordingWriter::run, this, metadata);
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        failLocked(e.what());
        status_.closed = true;
        throw;
    }
}

void RecordingWriter::enqueue(SampleBlockPtr block)
{
    double firstSeconds = 0.0;
    double lastSeconds = 0.0;
    std::string refusal = refusalOf(block.get(), firstSeconds, lastSeconds);
    std::lock_guard produce(produceMutex_);
    if (!accepting_.load(std::memory_order_acquire))
        return;
    if (!refusal.empty()) {
        refuse(std::move(refusal));
        return;
    }
    const std::uint64_t cost = queueCost(*block);
    const std::uint64_t queued = enqueuedBytes_ - dequeuedBytes_.load(std::memory_order_acquire);
    if (cost > queueLimitBytes_ - queued) {
        overflow();
        return;
    }
    enqueuedBytes_ += cost;
    queue_.push({std::move(block), cost, firstSeconds, lastSeconds});
    // Only a writer thread that found the queue empty waits to be woken; the
    // first producer to see it waiting wakes it.
    if (writerWaiting_.load(std::memory_order_seq_cst) && writerWaiting_.exchange(false)) {
        std::lock_guard lock(mutex_);
        wake_.notify_one();
    }
}

void RecordingWriter::refuse(std::string reason)
{
    std::lock_guard lock(mutex_);
    if (status_.state != RecordingState::kRecording)
        return;
    ++status_.refusedBlocks;
    if (status_.refusal.empty())
        status_.refusal = std::move(reason);
}

void RecordingWriter::overflow()
{
    std::lock_guard lock(mutex_);
    if (status_.state != RecordingState::kRecording)
        return;
    status_.state = RecordingState::kFailed;
    status_.error = "Recording queue overflow; file is incomplete";
    accepting_.store(false);
    wake_.notify_all();
}

void RecordingWriter::finish()
{
    std::lock_guard lock(mutex_);
    if (status_.state == RecordingState::kRecording)
        status_.state = RecordingState::kFinishing;
    accepting_.store(false);
    wake_.notify_all();
}

void RecordingWriter::abort(std::string reason)
{
    std::lock_guard lock(mutex_);
    if (status_.state == RecordingState::kRecording) {
        status_.state = RecordingState::kFailed;
        status_.error = std::move(reason);
    }
    accepting_.store(false);
    wake_.notify_all();
}

void RecordingWriter::wait()
{
    if (thread_.joinable())
        thread_.join();
}

RecordingStatus RecordingWriter::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void RecordingWriter::setPublished(std::uint64_t blocksWritten)
{
    std::lock_guard lock(mutex_);
    status_.blocksWritten = blocksWritten;
}

void RecordingWriter::failWith(const std::string& message)
{
    std::lock_guard lock(mutex_);
    failLocked(message);
}

void RecordingWriter::failLocked(const std::string& message)
{
    status_.state = RecordingState::kFailed;
    status_.error = message;
    accepting_.store(false);
}

// Waits for blocks, a built page, the page deadline or a change of state;
// moves up to a batch of queued blocks into `batch`. Answers the state seen
// before the blocks were taken: once it is no longer recording, every block
// queued before the change is among those taken now or later.
template <typename Assembler>
std::int32_t RecordingWriter::takeBatch(std::vector<QueuedBlock>& batch, const Assembler& assembler,
                                        bool& deadlinePassed)
{
    std::unique_lock lock(mutex_);
    const auto ready = [this, &assembler] {
        return queue_.hasBlocks() || status_.state != RecordingState::kRecording || assembler.oldestDoneLocked();
    };
    deadlinePassed = false;
    for (;;) {
        if (ready())
            break;
        // Announced before looking again, so that a block pushed meanwhile is
        // either seen here or wakes the wait below.
        writerWaiting_.store(true, std::memory_order_seq_cst);
        if (ready())
            break;
        if (!assembler.hasPending()) {
            wake_.wait(lock);
            continue;
        }
        // Waits in steps of the injected clock so that a test clock decides the deadline.
        const auto now = clock_();
        if (now >= assembler.deadline()) {
            deadlinePassed = true;
            break;
        }
        wake_.wait_for(lock, assembler.deadline() - now);
    }
    if (writerWaiting_.load(std::memory_order_relaxed))
        writerWaiting_.store(false, std::memory_order_relaxed);
    const std::int32_t state = status_.state;
    lock.unlock();
    const std::uint64_t cost = queue_.take(batch, kBatchBlocks);
    dequeuedBytes_.store(dequeuedBytes_.load(std::memory_order_relaxed) + cost, std::memory_order_release);
    return state;
}

void RecordingWriter::run(std::string metadata)
{
    pthread_setname_np(pthread_self(), kWriterThreadName);
    try {
        std::ofstream out(status().path, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("Cannot open recording file");
        StreamFailure failure(out);
        failure.write([&] {
            out.write(reinterpret_cast<const char*>(mra::kMagic.data()), mra::kMagic.size());
            writeMetadata(out, metadata);
        });
        metadata.clear();
        metadata.shrink_to_fit();

        TaskPool& pool = ownPool_ ? *ownPool_ : sharedCompressionPool();
        PageAssembler assembler(
            out, failure, [this](std::uint64_t records) { setPublished(records); }, pool, spareFrames_, mutex_, wake_,
            pageDone_);
        std::vector<QueuedBlock> batch;
        batch.reserve(kBatchBlocks);
        for (;;) {
            bool deadlinePassed = false;
            const std::int32_t state = takeBatch(batch, assembler, deadlinePassed);
            // Built pages reach the file as soon as the writer sees them, also while it idles.
            assembler.writeDone();
            if (batch.empty()) {
                if (state != RecordingState::kRecording)
                    break;
                if (deadlinePassed)
                    assembler.writePage();
                continue;
            }
            // The blocks of a batch are taken at one time: reading the clock
            // for each would cost more than placing a small block.
            const auto taken = clock_();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (i + kPrefetchBlocks < batch.size())
                    prefetch(*batch[i + kPrefetchBlocks].block);
                QueuedBlock& next = batch[i];
                // A companion is queued right after its block but may be taken
                // in the next batch: it joins that block's page, which it may
                // still have to split a merged piece off in, and the page is
                // written with the next block or the next wait.
                if (assembler.hasPending() && taken >= assembler.deadline() &&
                    !isVoltageChannel(next.block->channelId))
                    assembler.writePage();
                assembler.place(std::move(next.block), next.firstSeconds, next.lastSeconds, taken);
            }
            batch.clear();
        }
        assembler.writePage();
        assembler.writeInFlight();
        if (status().state != RecordingState::kFailed)
            assembler.writeEnd();
        failure.write([&] { out.flush(); });
        if (out.fail())
            throw failure.error("Final recording flush failed");
        failure.write([&] { out.close(); });
        if (out.fail())
            throw failure.error("Recording close failed");
        std::lock_guard lock(mutex_);
        if (status_.state != RecordingState::kFailed)
            status_.state = RecordingState::kFinished;
        status_.closed = true;
    } catch (const std::exception& e) {
        // The stream and the pages in flight went with the unwinding.
        std::lock_guard lock(mutex_);
        failLocked(e.what());
        status_.closed = true;
    }
}

} // namespace mirast
