#include "recording/replay_archive.h"

#include "core/electrical_companion.h"
#include "core/scale_model.h"
#include "recording/memory_prefault.h"
#include "recording/replay_sample_walk.h"

#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

// Indexing from the tail index: a block's raw summary stands for its scaled
// points whenever the scale maps the raw extremes to the scaled extremes; any
// other block is read and indexed sample by sample, as a scan would.

namespace mirast::desktop {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// One of the four samples an index entry describes: first, last, minimum, maximum.
struct Role {
    std::uint32_t index = 0;
    double value = 0.0;
    bool flag = false;
};

struct TailPoints {
    std::array<Role, 4> roles;                        // first, last, minimum, maximum
    std::uint64_t count = 0;                          // valid samples
    std::optional<std::pair<double, double>> moments; // exact mean and m2 of the scaled points
};

bool sameTiming(const RecordingIndexEntry& a, const RecordingIndexEntry& b)
{
    return a.startIndex == b.startIndex && a.count == b.count && a.rate == b.rate && a.timeAnchor == b.timeAnchor &&
           a.samplePeriod == b.samplePeriod;
}

std::array<std::pair<std::uint32_t, double>, 4> rolesOf(const RecordingIndexEntry& e)
{
    return {{{0, e.first}, {e.count - 1, e.last}, {e.minIndex, e.min}, {e.maxIndex, e.max}}};
}

double pointTime(const RecordingIndexEntry& e, std::uint64_t i, std::uint64_t firstIndex)
{
    return replayTime(e.timeAnchor, e.samplePeriod, e.rate.hertz(), e.startIndex, i, firstIndex);
}

// Exact moments of the scaled points from the raw Welford sums, when the scale is linear.
std::optional<std::pair<double, double>> scaledMoments(const RecordingIndexEntry& e, const ScaleModel& s)
{
    const auto linear = linearScale(s);
    if (!linear)
        return std::nullopt;
    const auto [factor, offset] = *linear;
    return std::make_pair(factor * e.mean + offset, factor * factor * e.m2);
}

// The summary values of an entry are doubles read from the file; only a whole
// number inside the 24-bit range can be a code of the recorded block, anything
// else leaves the entry to a block read.
std::optional<std::int32_t> rawCode(double value)
{
    if (!(value >= -8'388'608.0 && value <= 8'388'607.0) || value != std::trunc(value))
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool rawMayLeaveInputRange(const ChannelDescriptor& d, const RecordingIndexEntry& e)
{
    return outsideInputRange(d, e.min) || outsideInputRange(d, e.max);
}

// Calls `index(entry, key, next)` for each entry in order with the entry after
// it already read (null after the last): a recording companion is recognised
// by the entry after its channel's. Stops when `index` answers false.
template <typename Entries, typename Index> void withNextEntry(Entries& entries, Index index)
{
    RecordingIndexEntry current;
    RecordingIndexEntry next;
    std::uint16_t key = entries.size() > 0 ? entries.next(current) : 0;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        const bool more = i + 1 < entries.size();
        const std::uint16_t nextKey = more ? entries.next(next) : 0;
        if (!index(current, key, more ? &next : nullptr))
            return;
        std::swap(current, next);
        key = nextKey;
    }
}

} // namespace

// A fresh process pays for every page of memory it writes first: the open
// keeps only what the summaries need and leaves the entries, which only the
// queries read, to the first of them. An entry whose block has to be read
// makes the open index everything at once, as the read may fail.
//
// The summaries are worked out while the index is still being decompressed;
// the index counts only once every entry and the content's frame have proved
// sound, so a defect found late still leaves the recording to a scan, and a
// failure of the indexing itself is raised only then.
bool ReplayArchive::tryLoadFromTailIndex(MetadataDecoder decoder)
{
    if (!decoder)
        return false;
    std::optional<OpenedTailIndex> index;
    {
        std::lock_guard lock(readerMutex_);
        index = reader_.openTailIndex();
    }
    if (!index)
        return false;
    std::exception_ptr failure;
    try {
        initChannels(index->metadata, decoder);
    } catch (...) {
        failure = std::current_exception();
    }
    bool summarised = false;
    mra::TailIndexContent content;
    try {
        summarised = indexSummariesWhileChecking(*index->entries, failure);
        content = index->entries->finish();
    } catch (const std::exception&) {
        forgetChannels();
        return false;
    }
    if (failure)
        std::rethrow_exception(failure);
    if (summarised) {
        deferredTail_ =
            std::make_unique<DeferredTail>(DeferredTail{std::move(content), index->entries->entriesByKey()});
    } else {
        resetChannelStates();
        indexTailEntries(content, index->entries->entriesByKey());
    }
    file_.metadata = index->metadata;
    file_.complete = true;
    return true;
}

bool ReplayArchive::indexSummariesWhileChecking(TailIndexEntries& entries, std::exception_ptr& failure)
{
    summariesOnly_ = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{summariesOnly_};
    bool indexing = !failure;
    std::vector<TailKey> keys;
    try {
        if (indexing)
            keys = tailKeys(entries.keys());
    } catch (...) {
        failure = std::current_exception();
        indexing = false;
    }
    bool complete = indexing;
    // The entries are read to the last whatever becomes of the indexing:
    // reading them is what checks them.
    withNextEntry(entries, [&](const RecordingIndexEntry& e, std::uint16_t key, const RecordingIndexEntry* next) {
        if (!indexing)
            return true;
        try {
            complete = indexTailEntry(e, keys[key], next);
        } catch (...) {
            failure = std::current_exception();
            complete = false;
        }
        indexing = complete;
        return true;
    });
    return complete;
}

void ReplayArchive::indexTailEntries(const mra::TailIndexContent& content,
                                     const std::vector<std::uint64_t>& entriesByKey)
{
    mra::TailIndexDecoder entries(content.span());
    reserveEntries(entries.keys(), entriesByKey);
    const std::vector<TailKey> keys = tailKeys(entries.keys());
    withNextEntry(entries, [&](const RecordingIndexEntry& e, std::uint16_t key, const RecordingIndexEntry* next) {
        return indexTailEntry(e, keys[key], next);
    });
}

// What a scan of a recording whose tail index failed starts from.
void ReplayArchive::forgetChannels()
{
    channels_.clear();
    channelMap_.clear();
    file_ = RecordingFile{};
}

void ReplayArchive::resetChannelStates()
{
    for (auto& [id, c] : channelMap_) {
        c.firstIndex.reset();
        c.nextIndex.reset();
        c.pendingGap = false;
        c.summary = ReplaySummary{};
        c.entries.clear();
    }
}

// The same pass as the open's, over the same entries, so the summaries come
// out as they were; only the entries are kept this time. The index is
// complete from the open on: building its entries late does not change what
// any query answers, so this runs inside the const queries.
void ReplayArchive::buildDeferredEntriesLocked() const
{
    if (!deferredTail_)
        return;
    const std::unique_ptr<DeferredTail> tail = std::move(deferredTail_);
    auto& self = const_cast<ReplayArchive&>(*this);
    self.resetChannelStates();
    self.indexTailEntries(tail->content, tail->entriesByKey);
}

// Growing the entry vectors one entry at a time would copy them over and over
// for large indexes, and writing them page by page would fault each page in
// on its own; a rebuilt companion gets as many entries as its channel.
void ReplayArchive::reserveEntries(const std::vector<mra::TailIndexKey>& keys,
                                   const std::vector<std::uint64_t>& entriesByKey)
{
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (const std::string& id : {keys[k].id, voltageCompanionId(keys[k].id)}) {
            const auto it = channelMap_.find(id);
            if (it != channelMap_.end())
                it->second.entries.reserve(it->second.entries.capacity() + entriesByKey[k]);
        }
    }
    for (auto& [id, channel] : channelMap_) {
        std::vector<Entry>& reserved = channel.entries;
        prefaultForWrite(reserved.data() + reserved.size(), (reserved.capacity() - reserved.size()) * sizeof(Entry));
    }
}

// Looked up once for each key instead of once for each of its entries.
std::vector<ReplayArchive::TailKey> ReplayArchive::tailKeys(const std::vector<mra::TailIndexKey>& keys)
{
    std::vector<TailKey> resolved(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        TailKey& r = resolved[k];
        const auto it = channelMap_.find(keys[k].id);
        r.channel = it == channelMap_.end() ? nullptr : &it->second;
        r.companionId = voltageCompanionId(keys[k].id);
        r.rebuild = rebuildDescriptor(keys[k].id);
        r.rebuildChannel = r.rebuild ? &channelMap_.at(r.rebuild->id) : nullptr;
    }
    return resolved;
}

namespace {

// Moves a channel's index state over one entry; the gap of its first point.
template <typename Channel> bool advance(Channel& c, const RecordingIndexEntry& e)
{
    if (!c.firstIndex)
        c.firstIndex = e.startIndex;
    const bool gap =
        c.pendingGap || (c.nextIndex && *c.nextIndex != e.startIndex) || (e.flags & BlockFlag::kGapBefore) != 0;
    c.pendingGap = false;
    c.nextIndex = e.startIndex + e.count;
    return gap;
}

template <typename Channel> void checkIndex(const Channel& c, const ChannelDescriptor& d, const RecordingIndexEntry& e)
{
    if (!(e.rate == d.rate))
        fail("Recorded blocks do not match metadata");
    if (e.startIndex > std::numeric_limits<std::uint64_t>::max() - e.count ||
        (c.nextIndex && e.startIndex < *c.nextIndex))
        fail("Recorded sample index is invalid");
}

} // namespace

bool ReplayArchive::indexTailEntry(const RecordingIndexEntry& e, const TailKey& key, const RecordingIndexEntry* next)
{
    if (!key.channel)
        fail("Recorded blocks do not match metadata");
    Channel& c = *key.channel;
    const ChannelDescriptor& d = channels_[c.descriptorIndex];
    checkIndex(c, d, e);
    const RecordingIndexEntry* voltage =
        next && next->channelId == key.companionId && sameTiming(e, *next) ? next : nullptr;
    const ChannelDescriptor* rebuild = key.rebuild;
    bool indexed = false;
    if (e.count == 0)
        indexed = false;
    else if (voltage)
        indexed = d.scale.voltageInput ? tailFormA(c, e, *voltage) : tailFormC(c, e);
    else if (rebuild && e.sampleType == 0)
        indexed = tailFormB(c, *key.rebuildChannel, e, *rebuild);
    else
        indexed = tailFormC(c, e);
    if (indexed)
        return true;
    if (summariesOnly_)
        return false;
    tailFallback(e, voltage, rebuild);
    return true;
}

namespace {

// The entry of four summary points, ordered so that the minimum holds the
// smaller value (a falling scale exchanges them). The gap mark goes with
// sample 0 in whichever role it stands, as a scan of the block gives it: in a
// one-sample entry the last point is that sample too.
template <typename Entry>
Entry tailEntry(const RecordingIndexEntry& e, const TailPoints& t, bool gap, std::uint64_t firstIndex)
{
    std::array<PlotPoint, 4> p;
    std::uint8_t flags = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const Role& r = t.roles[k];
        p[k] = PlotPoint{pointTime(e, r.index, firstIndex), r.value, r.index == 0 && gap, r.flag};
        flags |= r.flag ? 1 : 0;
    }
    if (p[2].value > p[3].value)
        std::swap(p[2], p[3]);
    Entry entry;
    entry.first = p[0];
    entry.last = p[1];
    entry.moments.count = t.count;
    entry.moments.min = p[2];
    entry.moments.max = p[3];
    entry.moments.flags = flags;
    entry.hasGap = gap;
    entry.exactMoments = t.moments.has_value();
    if (t.moments) {
        entry.moments.mean = t.moments->first;
        entry.moments.m2 = t.moments->second;
    }
    return entry;
}

} // namespace

bool ReplayArchive::tailFormA(Channel& c, const RecordingIndexEntry& e, const RecordingIndexEntry& voltage)
{
    const ChannelDescriptor& d = channels_[c.descriptorIndex];
    const ScaleModel& s = d.scale;
    // The flag of the extreme points needs the raw code at the companion's
    // extreme, which the index does not hold; read the block when any code may
    // lie outside the input range.
    if (e.nonFinite || voltage.nonFinite || !monotonicValues(s.points) ||
        (voltage.flags & BlockFlag::kInvalidComputed) != 0 || voltage.validCount != voltage.count ||
        rawMayLeaveInputRange(d, e))
        return false;
    TailPoints t;
    const auto roles = rolesOf(voltage);
    for (std::size_t k = 0; k < 4; ++k) {
        const double v = roles[k].second / 1000.0;
        t.roles[k] = {roles[k].first, scaledValue(v, s),
                      outsideCalibration(v, s) || (s.points.empty() && (e.flags & BlockFlag::kOutsideRange) != 0) ||
                          (voltage.flags & BlockFlag::kOutsideRange) != 0};
    }
    t.count = voltage.validCount;
    const bool gap = advance(c, e);
    Entry entry = tailEntry<Entry>(e, t, gap, *c.firstIndex);
    entry.location = e.location;
    entry.voltageLocation = voltage.location;
    appendEntry(c, std::move(entry));
    return true;
}

bool ReplayArchive::tailFormB(Channel& c, Channel& c2, const RecordingIndexEntry& e, const ChannelDescriptor& rebuild)
{
    const ChannelDescriptor& d = channels_[c.descriptorIndex];
    const ScaleModel& s = d.scale;
    const auto table = electricalTableFor(d, rebuild);
    if (!table || !monotonicValues(table->points) || e.nonFinite || e.clipped || (e.flags & BlockFlag::kInvalid) != 0 ||
        e.validCount != e.count || !monotonicValues(s.points) || !monotonicValues(rebuild.scale.points) ||
        rebuild.scale.voltageInput)
        return false;
    // Whether the block's over-range flag marks every sample or only some
    // takes its samples; such blocks are rare enough to be read.
    if (s.points.empty() && (e.flags & BlockFlag::kOutsideRange) != 0)
        return false;
    checkIndex(c2, rebuild, e);
    const auto roles = rolesOf(e);
    std::array<double, 4> nanovolts{};
    bool extrapolated = false;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::optional<std::int32_t> code = rawCode(roles[k].second);
        if (!code)
            return false;
        const ElectricalSample sample = electricalNanovolts(*code, *table);
        if ((sample.flags & BlockFlag::kInvalidComputed) != 0 || !std::isfinite(sample.nanovolts))
            return false;
        nanovolts[k] = sample.nanovolts;
        extrapolated = extrapolated || (sample.flags & BlockFlag::kOutsideRange) != 0;
    }
    TailPoints t;
    TailPoints tv;
    for (std::size_t k = 0; k < 4; ++k) {
        const double raw = roles[k].second;
        const double x = s.voltageInput ? nanovolts[k] / 1000.0 : raw;
        t.roles[k] = {roles[k].first, scaledValue(x, s),
                      outsideInputRange(d, raw) || outsideCalibration(x, s) ||
                          (s.points.empty() && (e.flags & BlockFlag::kOutsideRange) != 0) ||
                          (s.voltageInput && extrapolated)};
        const double nv = nanovolts[k];
        tv.roles[k] = {roles[k].first, scaledValue(nv, rebuild.scale),
                       outsideInputRange(rebuild, nv) || outsideCalibration(nv, rebuild.scale) ||
                           (rebuild.scale.points.empty() && extrapolated)};
    }
    t.count = e.validCount;
    tv.count = e.validCount;
    if (!s.voltageInput)
        t.moments = scaledMoments(e, s);

    const bool gap = advance(c, e);
    Entry entry = tailEntry<Entry>(e, t, gap, *c.firstIndex);
    entry.location = e.location;
    appendEntry(c, std::move(entry));

    const bool gap2 = advance(c2, e);
    Entry companion = tailEntry<Entry>(e, tv, gap2, *c2.firstIndex);
    companion.location = e.location;
    companion.reconstructed = true;
    appendEntry(c2, std::move(companion));
    return true;
}

bool ReplayArchive::tailFormC(Channel& c, const RecordingIndexEntry& e)
{
    const ChannelDescriptor& d = channels_[c.descriptorIndex];
    const ScaleModel& s = d.scale;
    if (e.nonFinite || e.validCount != e.count || !monotonicValues(s.points) || s.voltageInput)
        return false;
    TailPoints t;
    const auto roles = rolesOf(e);
    for (std::size_t k = 0; k < 4; ++k) {
        const double raw = roles[k].second;
        t.roles[k] = {roles[k].first, scaledValue(raw, s),
                      outsideInputRange(d, raw) || outsideCalibration(raw, s) ||
                          (s.points.empty() && (e.flags & BlockFlag::kOutsideRange) != 0)};
    }
    t.count = e.validCount;
    t.moments = scaledMoments(e, s);
    const bool gap = advance(c, e);
    Entry entry = tailEntry<Entry>(e, t, gap, *c.firstIndex);
    entry.location = e.location;
    appendEntry(c, std::move(entry));
    return true;
}

void ReplayArchive::tailFallback(const RecordingIndexEntry& e, const RecordingIndexEntry* voltage,
                                 const ChannelDescriptor* rebuild)
{
    std::lock_guard lock(readerMutex_);
    const SampleBlockPtr block = reader_.readBlock(e.location);
    const ChannelDescriptor& d = channels_[channelMap_.at(e.channelId).descriptorIndex];
    const bool voltageInput = d.scale.voltageInput;
    if (voltage) {
        if (voltageInput)
            indexBlockLocked(e.location, voltage->location, withVoltage(block, reader_.readBlock(voltage->location)),
                             false);
        else
            indexBlockLocked(e.location, {}, block, false);
        return;
    }
    if (rebuild) {
        if (const SampleBlockPtr rebuilt = reconstructElectricalVoltage(*block, d, *rebuild)) {
            indexBlockLocked(e.location, {}, voltageInput ? withVoltage(block, rebuilt) : block, false);
            indexBlockLocked(e.location, {}, rebuilt, true);
            return;
        }
    }
    indexBlockLocked(e.location, {}, block, false);
}

} // namespace mirast::desktop
