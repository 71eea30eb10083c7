/*
 * Presents several devices as one data source on a common time base. Construction and device
 * changes check that members share no identities. start() starts the devices and measures how far
 * apart they began; with more than one member, a reader thread per device then shifts its batches
 * by that offset and queues them. read() serves the queues in turn, or reads a lone member
 * directly. A stop joins the readers, which stop their own devices, and keeps queued and final
 * blocks for takeFinalBlocks(). Queues, stop results and failure records are shared between
 * threads under mutex_.
 */
#include "core/source_group.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace mirast {
namespace {

constexpr char kStopFirst[] = "请先停止采集";
constexpr char kAlreadyStarted[] = "采集已启动";
constexpr char kSelectPhysicalChannel[] = "多台采集器请先选择要设置的物理输入通道";
constexpr char kQueueOverflow[] = "TQX500 多设备接收缓冲溢出";

using Identities = std::set<std::string>;

void refuseShared(const Identities& mine, Identities& seen, const char* message)
{
    for (const std::string& id : mine)
        if (seen.count(id) != 0)
            throw std::invalid_argument(message);
    seen.insert(mine.begin(), mine.end());
}

// Several channels of one device may share its device, clock and group; two
// devices may not, or their streams would be mistaken for one another.
void validateSources(const std::vector<const DataSource*>& sources)
{
    if (sources.empty())
        throw std::invalid_argument("No devices selected");
    Identities channelIds, clocks, devices, groups;
    for (const DataSource* source : sources) {
        if (!source)
            throw std::invalid_argument("Missing device source");
        const ChannelList channels = source->channels();
        if (channels.empty())
            throw std::invalid_argument("Device has no channels");
        Identities ownClocks, ownDevices, ownGroups;
        for (const ChannelDescriptor& channel : channels) {
            // Ids must be unique even inside one source, because calibrationSource() looks a
            // member up by channel id and takes the first match.
            if (!channelIds.insert(channel.id).second)
                throw std::invalid_argument("采集器通道身份重复，请核对设备序列号");
            ownDevices.insert(channel.deviceId);
            ownClocks.insert(channel.clockId);
            ownGroups.insert(channel.groupId);
        }
        refuseShared(ownClocks, clocks, "独立采集器不能共享时钟域");
        refuseShared(ownDevices, devices, "采集器设备身份重复");
        refuseShared(ownGroups, groups, "独立采集器不能共享采样组");
    }
}

// The device a member samples for: the one its channels belong to.
std::string deviceOf(const DataSource& source)
{
    const ChannelList channels = source.channels();
    return channels.empty() ? std::string() : channels.front().deviceId;
}

// Entry i names the device of source i. noteFailureLocked() relies on that, so the list is rebuilt
// when sources_ changes.
std::vector<std::string> devicesOf(const SourceGroup::Sources& sources)
{
    std::vector<std::string> devices;
    for (const auto& source : sources)
        devices.push_back(deviceOf(*source));
    return devices;
}

std::vector<const DataSource*> pointers(const SourceGroup::Sources& sources)
{
    std::vector<const DataSource*> list;
    for (const auto& source : sources)
        list.push_back(source.get());
    return list;
}

// Whether every channel of `source` belongs to a device being removed; a
// source is removed whole or not at all.
bool removing(const DataSource& source, const std::vector<std::string>& deviceIds)
{
    const ChannelList channels = source.channels();
    const auto removed = std::count_if(channels.begin(), channels.end(), [&](const ChannelDescriptor& c) {
        return std::find(deviceIds.begin(), deviceIds.end(), c.deviceId) != deviceIds.end();
    });
    if (removed == 0)
        return false;
    // For a source with devices A and B, removing A alone counts just part of its channels and
    // throws; removing both returns true. A source without channels counts 0 and stays.
    if (static_cast<std::size_t>(removed) != channels.size())
        throw std::invalid_argument("Cannot partially remove a device source");
    return true;
}

using ShiftMemo = std::unordered_map<const SampleBlock*, SampleBlockPtr>;

// A block is met once in the batch and again as its partner's companion; the
// memo keeps one copy so the partner still points to the block the batch holds.
SampleBlockPtr shifted(const SampleBlockPtr& block, double offset, ShiftMemo& memo)
{
    if (!block)
        return block;
    if (const auto found = memo.find(block.get()); found != memo.end())
        return found->second;
    // The offset is added to the time of the block's sample 0: a block beginning at 2.0 s, from a
    // device started 0.25 s late, gets the anchor 2.25 s.
    const double anchor = block->secondsAt(0) + offset;
    SampleBlockPtr companion = shifted(block->companion, offset, memo);
    SampleBlockPtr result = block;
    // Blocks are immutable once shared, so one that already carries the right
    // anchor and companion is passed on as it is instead of copied.
    if (block->timeAnchor != anchor || companion != block->companion) {
        auto copy = std::make_shared<SampleBlock>(*block);
        copy->timeAnchor = anchor;
        copy->companion = std::move(companion);
        result = std::move(copy);
    }
    // Written after the companion has been handled, so companion links must not form a loop; the
    // recursion would not end.
    memo.emplace(block.get(), result);
    return result;
}

void shiftBlocks(SampleBlocks& batch, double offset)
{
    ShiftMemo memo;
    for (SampleBlockPtr& block : batch)
        block = shifted(block, offset, memo);
}

} // namespace

SourceGroup::SourceGroup(Sources sources, SteadyNow now) : sources_(std::move(sources)), now_(std::move(now))
{
    // Runs before devicesOf(), which dereferences the sources, so that a null one is refused
    // first.
    validateSources(pointers(sources_));
    memberDevices_ = devicesOf(sources_);
    clockOffsets_.assign(sources_.size(), 0.0);
    if (!now_)
        now_ = [] { return Clock::now(); };
}

SourceGroup::~SourceGroup()
{
    // The reader threads use this object, and destroying a std::thread that is still joinable ends
    // the program; stopAll() joins them.
    try {
        stopAll();
    } catch (...) {
        // Nothing may escape a destructor; every device was asked to stop.
    }
}

ChannelList SourceGroup::channels() const
{
    ChannelList all;
    for (const auto& source : sources_) {
        ChannelList own = source->channels();
        all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return all;
}

DataSource& SourceGroup::calibrationSource(const std::string& id)
{
    return const_cast<DataSource&>(static_cast<const SourceGroup&>(*this).calibrationSource(id));
}

const DataSource& SourceGroup::calibrationSource(const std::string& id) const
{
    // An empty id is accepted only where it is unambiguous, with a single member.
    if (id.empty() && sources_.size() == 1)
        return *sources_.front();
    for (const auto& source : sources_) {
        // Calculated channels do not match, so their ids end in the exception below. The member
        // resolves the id once more, which lets one that itself contains sources hand out an inner
        // one.
        for (const ChannelDescriptor& channel : source->channels())
            if (channel.id == id && !channel.calculated)
                return source->calibrationSource(id);
    }
    throw std::invalid_argument(kSelectPhysicalChannel);
}

void SourceGroup::refuseWhileStarted() const
{
    if (started_)
        throw std::logic_error(kStopFirst);
}

void SourceGroup::configure(const std::string& id, const InputSettings& settings)
{
    refuseWhileStarted();
    calibrationSource(id).configure(id, settings);
}

void SourceGroup::configureMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range)
{
    refuseWhileStarted();
    calibrationSource(id).configureMeasurementType(id, type, range);
}

void SourceGroup::configureBridgeExcitation(const std::string& id, double volts)
{
    refuseWhileStarted();
    calibrationSource(id).configureBridgeExcitation(id, volts);
}

void SourceGroup::configureSensor(const std::string& id, const BridgeSensorSettings& settings,
                                  std::optional<std::uint32_t> serial)
{
    refuseWhileStarted();
    calibrationSource(id).configureSensor(id, settings, serial);
}

bool SourceGroup::supportsExcitationPreheat() const
{
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const auto& source) { return source->supportsExcitationPreheat(); });
}

bool SourceGroup::excitationPreheatEnabled() const
{
    bool anySupport = false;
    for (const auto& source : sources_) {
        if (!source->supportsExcitationPreheat())
            continue;
        // Members without support do not count. With one supporting member on and another off the
        // answer is false, and with no supporting member it is false as well.
        anySupport = true;
        if (!source->excitationPreheatEnabled())
            return false;
    }
    return anySupport;
}

void SourceGroup::setExcitationPreheat(bool on)
{
    for (const auto& source : sources_)
        if (source->supportsExcitationPreheat())
            source->setExcitationPreheat(on);
}

void SourceGroup::start()
{
    if (started_)
        throw std::logic_error(kAlreadyStarted);
    stopping_ = false;
    {
        // Clears what the last run left, including final blocks nobody took and the noted failure,
        // so failedDevice() speaks of this run. The per-member vectors get their size before a
        // reader indexes them.
        std::lock_guard lock(mutex_);
        queues_.assign(sources_.size(), {});
        stoppedByReader_.assign(sources_.size(), false);
        stopFailures_.assign(sources_.size(), nullptr);
        finalBlocks_.clear();
        readerError_ = nullptr;
        failureNoted_ = false;
        failedDevice_.clear();
    }
    readCursor_ = 0;
    if (sources_.size() == 1)
        startOne();
    else
        startConcurrently();
}

void SourceGroup::startOne()
{
    started_ = true;
    try {
        sources_.front()->start();
    } catch (...) {
        noteFailure(0);
        stopAll(); // the start failure is what the caller needs to see
        throw;
    }
    groupStartTime_ = now_();
    clockOffsets_.front() = 0.0;
}

void SourceGroup::startConcurrently()
{
    std::vector<std::future<Clock::time_point>> tasks;
    std::exception_ptr launchFailure;
    try {
        for (const auto& source : sources_) {
            DataSource* device = source.get();
            tasks.push_back(std::async(std::launch::async, [this, device] {
                device->start();
                // Read on the starting thread as soon as its device has started; a time taken
                // after get() would include waiting for other devices.
                return now_();
            }));
        }
    } catch (...) {
        launchFailure = std::current_exception();
    }
    std::vector<Clock::time_point> startTimes;
    std::exception_ptr failure;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Every future is waited for even after a failure, so no start() is still running when
        // stopAll() stops the same device. The failure kept is the first in member order, not in
        // time.
        try {
            startTimes.push_back(tasks[i].get());
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
                noteFailure(i);
            }
        }
    }
    // A failed launch belongs to no particular device, so none is named; a device's own start
    // failure takes precedence.
    if (!failure && launchFailure) {
        failure = launchFailure;
        noteFailure(std::nullopt);
    }
    if (failure) {
        stopAll();
        std::rethrow_exception(failure);
    }

    // Every start succeeded, so startTimes[i] belongs to source i. Starts at 10.00 s and 10.25 s
    // give offsets 0 and 0.25 s, and none is negative. The offsets are complete before the readers
    // exist, which lets them read theirs without a lock.
    groupStartTime_ = *std::min_element(startTimes.begin(), startTimes.end());
    for (std::size_t i = 0; i < startTimes.size(); ++i) {
        const auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(startTimes[i] - groupStartTime_);
        clockOffsets_[i] = static_cast<double>(offset.count()) / 1e9;
    }
    started_ = true;
    try {
        for (std::size_t i = 0; i < sources_.size(); ++i)
            readers_.emplace_back(&SourceGroup::readerLoop, this, i);
    } catch (...) {
        stopAll();
        throw;
    }
}

// Reads one device until stopping_ is set, then stops that device on this thread and records the
// outcome for stopAll(). After a failed read it leaves without stopping the device, and stopAll()
// does so instead.
void SourceGroup::readerLoop(std::size_t index)
{
    DataSource& source = *sources_[index];
    const double offset = clockOffsets_[index];
    // The batches a device delivered before its own failure still go out
    // ahead of it; an overflow has already dropped a batch and fails at once.
    bool overflow = false;
    try {
        while (!stopping_) {
            Batch batch = source.read();
            if (batch.empty())
                continue; // the device's read() paces this loop
            // Done before the lock is taken, because copying blocks under mutex_ would hold up
            // read() and the other readers.
            shiftBlocks(batch, offset);
            // A batch read while the group stops was sent before the stop: it
            // is queued all the same and goes out ahead of the final blocks.
            std::unique_lock lock(mutex_);
            overflow = queues_[index].size() >= kMaxQueuedBatches;
            // The throw leaves the scope of the lock, releasing mutex_ before keepReaderFailure()
            // takes it again.
            if (overflow)
                throw std::runtime_error(kQueueOverflow);
            queues_[index].push_back(std::move(batch));
            lock.unlock();
            wake_.notify_one();
        }
    } catch (...) {
        keepReaderFailure(index, overflow);
        return;
    }
    // The device is stopped right after its last read: a device stopped
    // later, after the others, would send frames in between that neither
    // a read nor its stop hands out.
    try {
        source.stop();
    } catch (...) {
        std::lock_guard lock(mutex_);
        stopFailures_[index] = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    // Set even if stop() threw, so that stopAll() uses the saved exception instead of stopping the
    // device a second time.
    stoppedByReader_[index] = true;
}

// Must be called inside a catch handler, since it takes the exception being handled. The first
// failure is kept and later ones are dropped. An overflow is stored without a member, so read()
// throws it without emptying a queue first and names no device.
void SourceGroup::keepReaderFailure(std::size_t index, bool overflow)
{
    {
        // A failure met while stopping is kept as well: it keeps the stop
        // from handing out the final blocks.
        std::lock_guard lock(mutex_);
        if (!readerError_) {
            readerError_ = std::current_exception();
            failedReader_ = overflow ? kNoReader : index;
        }
    }
    wake_.notify_one();
}

SampleBlocks SourceGroup::read()
{
    if (!started_)
        return {};
    // A lone member has no thread or queue: its read() runs on the caller's thread, and its
    // exceptions pass through after being noted.
    if (sources_.size() == 1) {
        SampleBlocks batch;
        try {
            batch = sources_.front()->read();
        } catch (...) {
            noteFailure(0);
            throw;
        }
        shiftBlocks(batch, clockOffsets_.front());
        return batch;
    }
    return readQueued();
}

SampleBlocks SourceGroup::readQueued()
{
    const auto anyQueued = [this] {
        return std::any_of(queues_.begin(), queues_.end(), [](const auto& queue) { return !queue.empty(); });
    };
    std::unique_lock lock(mutex_);
    // Fixed once, so wake-ups without data do not lengthen the wait. It uses the real clock, as
    // now_ may have been replaced through the constructor.
    const auto deadline = Clock::now() + kReadWait;
    while (started_ && !stopping_ && !readerError_ && !anyQueued()) {
        if (wake_.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    // A reader's failure ends the acquisition: once the failed device's own
    // batches are out, it wins over queued data until the group is stopped
    // or started again.
    const bool failedDeviceQueued = readerError_ && failedReader_ != kNoReader && !queues_[failedReader_].empty();
    if (readerError_ && !failedDeviceQueued) {
        noteFailureLocked(failedReader_ == kNoReader ? std::nullopt : std::optional<std::size_t>(failedReader_));
        std::rethrow_exception(readerError_);
    }
    if (!anyQueued())
        return {};

    const std::size_t count = queues_.size();
    // The search starts after the member served last, so a busy device cannot starve the others:
    // with three members and cursor 2 the order is 2, 0, 1. It ends because something was queued
    // under this same lock. A result holds batches of one member, oldest first.
    std::size_t index = failedDeviceQueued ? failedReader_ : readCursor_ % count;
    while (queues_[index].empty())
        index = (index + 1) % count;
    auto& queue = queues_[index];
    SampleBlocks result;
    for (std::size_t taken = 0; taken < kMaxBatchesPerRead && !queue.empty(); ++taken) {
        Batch& batch = queue.front();
        result.insert(result.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        queue.pop_front();
    }
    readCursor_ = (index + 1) % count;
    return result;
}

void SourceGroup::stop()
{
    std::size_t failedMember = 0;
    if (const std::exception_ptr failure = stopAll(&failedMember, true)) {
        noteFailure(failedMember);
        std::rethrow_exception(failure);
    }
}

void SourceGroup::noteFailure(std::optional<std::size_t> member)
{
    std::lock_guard lock(mutex_);
    noteFailureLocked(member);
}

void SourceGroup::noteFailureLocked(std::optional<std::size_t> member)
{
    // Later failures change nothing until start() resets the flag. The name comes from
    // memberDevices_, so the failed device is not called. Without a member the name stays empty,
    // yet the failure counts as noted.
    if (failureNoted_)
        return;
    failureNoted_ = true;
    failedDevice_ = member && *member < memberDevices_.size() ? memberDevices_[*member] : std::string();
}

std::string SourceGroup::failedDevice() const
{
    std::lock_guard lock(mutex_);
    return failedDevice_;
}

SampleBlocks SourceGroup::takeFinalBlocks()
{
    std::lock_guard lock(mutex_);
    // Leaves an empty list behind, so a second call returns nothing.
    return std::exchange(finalBlocks_, {});
}

// Each member's queued batches, then its own final blocks: the device's
// samples in the order it sent them. A failure of any member, or an overflow
// that already lost a batch, leaves nothing the group can vouch for.
void SourceGroup::keepTailsLocked()
{
    finalBlocks_.clear();
    std::vector<SampleBlocks> finals;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        finals.push_back(sources_[i]->takeFinalBlocks());
        // The readers have already shifted the queued batches; the final blocks still carry their
        // device's own time.
        shiftBlocks(finals.back(), clockOffsets_[i]);
    }
    if (readerError_)
        return;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        if (i < queues_.size())
            for (Batch& batch : queues_[i])
                std::move(batch.begin(), batch.end(), std::back_inserter(finalBlocks_));
        std::move(finals[i].begin(), finals[i].end(), std::back_inserter(finalBlocks_));
    }
}

std::string SourceGroup::takeFaultAtStop()
{
    std::string first;
    // The loop goes on after the first fault, so every member is asked, though one text is
    // returned.
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        std::string fault = sources_[i]->takeFaultAtStop();
        if (first.empty() && !fault.empty()) {
            first = std::move(fault);
            noteFailure(i);
        }
    }
    return first;
}

std::string SourceGroup::streamDamage() const
{
    std::string all;
    for (const auto& source : sources_) {
        const std::string damage = source->streamDamage();
        if (!damage.empty())
            all += (all.empty() ? "" : "; ") + damage;
    }
    return all;
}

// Every device is stopped even when an earlier one fails, so that no device is
// left streaming; the first failure is handed back to the caller.
std::exception_ptr SourceGroup::stopAll(std::size_t* failedMember, bool keepTails)
{
    {
        // Set under the mutex, so a read() that has just found nothing cannot miss the wake-up
        // between its test and its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& reader : readers_)
        reader.join();
    readers_.clear();

    std::exception_ptr firstFailure;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            failure = i < stoppedByReader_.size() && stoppedByReader_[i] ? stopFailures_[i] : nullptr;
        }
        // Stops the devices no reader has stopped: a lone member, one whose reader failed, or one
        // whose reader was not created.
        if (i >= stoppedByReader_.size() || !stoppedByReader_[i]) {
            try {
                sources_[i]->stop();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure && !firstFailure) {
            firstFailure = failure;
            if (failedMember)
                *failedMember = i;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Reset so that a later stopAll(), such as the destructor's, calls the devices again and
        // does not report an old failure.
        stoppedByReader_.assign(sources_.size(), false);
        stopFailures_.assign(sources_.size(), nullptr);
        // Has to precede clearing the queues and readerError_, since keepTailsLocked() reads both.
        // Testing started_ keeps a second stop() from replacing final blocks that have not been
        // taken yet.
        if (keepTails && !firstFailure && started_)
            keepTailsLocked();
        for (auto& queue : queues_)
            queue.clear();
        readerError_ = nullptr;
    }
    started_ = false;
    return firstFailure;
}

// Works out the channel list a change would lead to without altering the group, and throws if the
// change is not possible.
ChannelList SourceGroup::previewChange(const Sources& added, const std::vector<std::string>& removedDeviceIds) const
{
    refuseWhileStarted();
    std::set<std::string> knownDevices;
    std::vector<const DataSource*> candidates;
    for (const auto& source : sources_) {
        for (const ChannelDescriptor& channel : source->channels())
            knownDevices.insert(channel.deviceId);
        if (!removing(*source, removedDeviceIds))
            candidates.push_back(source.get());
    }
    for (const std::string& id : removedDeviceIds)
        if (knownDevices.count(id) == 0)
            throw std::invalid_argument("Unknown device to disconnect");
    for (const auto& source : added)
        candidates.push_back(source.get());
    // Checked as one set without the removed sources, so an added source may reuse a removed
    // identity but not a kept one.
    validateSources(candidates);

    ChannelList all;
    for (const DataSource* source : candidates) {
        ChannelList own = source->channels();
        all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return all;
}

void SourceGroup::changeDevices(Sources&& added, const std::vector<std::string>& removedDeviceIds, Sources* leaving)
{
    // Called for its checks alone. They run before the first source is moved, so a refused change
    // leaves the group as it was.
    previewChange(added, removedDeviceIds);
    Sources kept;
    Sources removed;
    for (auto& source : sources_)
        (removing(*source, removedDeviceIds) ? removed : kept).push_back(std::move(source));
    for (auto& source : added)
        kept.push_back(std::move(source));
    sources_ = std::move(kept);
    // Kept sources close up and added ones follow, so the lists indexed by member are rebuilt;
    // offsets are 0 until the next start.
    memberDevices_ = devicesOf(sources_);
    clockOffsets_.assign(sources_.size(), 0.0);
    readCursor_ = 0;
    // With a receiver the removed sources pass to the caller; without one the group lets go of
    // them in clear().
    if (leaving)
        std::move(removed.begin(), removed.end(), std::back_inserter(*leaving));
    removed.clear();
}

} // namespace mirast
