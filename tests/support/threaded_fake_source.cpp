/*
 * Plays a measuring device for tests that read it from other threads. The test and the source
 * share one FakeDevice: the test's calls fill in batches, errors and blocks, and the source's
 * start, read and stop consume them and count themselves. One mutex guards that shared state, and
 * one condition variable carries both directions, waking a read that waits for a batch and a test
 * that waits for a read. The start time and the notice that a reader thread has ended are kept per
 * thread instead.
 */
#include "support/threaded_fake_source.h"

#include <utility>
#include <algorithm>
#include <stdexcept>

namespace mirast::testing {
namespace {

// How long read() waits for a batch, as a device waits on its port.
constexpr std::chrono::milliseconds kReadPoll{2};
// Only a broken test waits this long.
constexpr std::chrono::seconds kGuard{60};

// Kept per thread, so sources started on different threads don't see each other's start time.
// Before a thread's first successful start it is the clock's epoch.
thread_local FakeDevice::Clock::time_point tStartTime{};

// Tells every device read on a thread when that thread ends, so a test can
// wait for a reader thread to finish without watching the clock.
struct ReaderThreadExit {
    std::vector<std::shared_ptr<FakeDevice>> devices;
    // Null until the thread's first read; the destructor can't call it before then, because
    // devices is still empty as well.
    void (*notify)(FakeDevice&) = nullptr;
    // Runs when the reading thread ends. The shared pointers in devices keep each FakeDevice alive
    // until then, even if the source and the test have let go of it.
    ~ReaderThreadExit()
    {
        for (const auto& device : devices)
            notify(*device);
    }
};

thread_local ReaderThreadExit tReaderExit;

} // namespace

void FakeDevice::push(SampleBlocks batch)
{
    {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
    }
    changed_.notify_all();
}

void FakeDevice::failStartWith(std::string message)
{
    std::lock_guard lock(mutex_);
    startError_ = std::move(message);
}

// Wakes a read that is already waiting, so the error is thrown at once and not after the poll
// time. It is thrown again by each later read until clearFailures().
void FakeDevice::failReadWith(std::string message)
{
    {
        std::lock_guard lock(mutex_);
        readError_ = std::move(message);
    }
    changed_.notify_all();
}

void FakeDevice::failStopWith(std::string message)
{
    std::lock_guard lock(mutex_);
    stopError_ = std::move(message);
}

void FakeDevice::keepFaultAtStop(std::string message)
{
    std::lock_guard lock(mutex_);
    faultAtStop_ = std::move(message);
}

// A fault that an earlier stop has already kept stays available to takeFaultAtStop(); what is
// cleared here is the script for coming calls.
void FakeDevice::clearFailures()
{
    std::lock_guard lock(mutex_);
    startError_.reset();
    readError_.reset();
    stopError_.reset();
    faultAtStop_.clear();
}

void FakeDevice::setFinalBlocks(SampleBlocks blocks)
{
    std::lock_guard lock(mutex_);
    finalBlocks_ = std::move(blocks);
}

void FakeDevice::setPreheat(bool supported, bool enabled)
{
    std::lock_guard lock(mutex_);
    preheatSupported_ = supported;
    preheatEnabled_ = enabled;
}

void FakeDevice::setStartTime(Clock::time_point time)
{
    std::lock_guard lock(mutex_);
    startTime_ = time;
}

int FakeDevice::starts() const
{
    std::lock_guard lock(mutex_);
    return starts_;
}
int FakeDevice::stops() const
{
    std::lock_guard lock(mutex_);
    return stops_;
}
int FakeDevice::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeDevice::faultsTaken() const
{
    std::lock_guard lock(mutex_);
    return faultsTaken_;
}
bool FakeDevice::destroyed() const
{
    std::lock_guard lock(mutex_);
    return destroyed_;
}

std::vector<std::string> FakeDevice::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// The condition runs with mutex_ held, so it must look at the fields directly; calling a public
// getter such as reads() from it would lock the same mutex twice.
bool FakeDevice::waitFor(const std::function<bool()>& done) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGuard, done);
}

bool FakeDevice::waitForReads(int count) const
{
    return waitFor([&] { return reads_ >= count; });
}

bool FakeDevice::waitForReaderExit() const
{
    return waitFor([&] { return readerExits_ > 0; });
}

bool FakeDevice::pushAndWaitHandled(SampleBlocks batch)
{
    push(std::move(batch));
    // A read may already be under way when the count is taken. With 5 reads entered, the 6th
    // surely starts after the push and takes the batch, and entering the 7th shows that the 6th
    // has returned. This counts on one reader thread and no earlier batches in the queue.
    return waitForReads(reads() + 2);
}

ThreadedFakeSource::ThreadedFakeSource(ChannelList channels, std::shared_ptr<FakeDevice> device)
    : channels_(std::move(channels)), device_(device ? std::move(device) : std::make_shared<FakeDevice>())
{
}

ThreadedFakeSource::~ThreadedFakeSource()
{
    std::lock_guard lock(device_->mutex_);
    device_->destroyed_ = true;
}

ChannelList ThreadedFakeSource::channels() const { return channels_; }

void ThreadedFakeSource::configure(const std::string& id, const InputSettings&)
{
    std::lock_guard lock(device_->mutex_);
    device_->calls_.push_back("configure " + id);
}

void ThreadedFakeSource::configureBridgeExcitation(const std::string& id, double)
{
    std::lock_guard lock(device_->mutex_);
    device_->calls_.push_back("excitation " + id);
}

bool ThreadedFakeSource::supportsExcitationPreheat() const
{
    std::lock_guard lock(device_->mutex_);
    return device_->preheatSupported_;
}

bool ThreadedFakeSource::excitationPreheatEnabled() const
{
    std::lock_guard lock(device_->mutex_);
    return device_->preheatEnabled_;
}

void ThreadedFakeSource::setExcitationPreheat(bool on)
{
    std::lock_guard lock(device_->mutex_);
    device_->preheatEnabled_ = on;
    device_->calls_.push_back(on ? "preheat on" : "preheat off");
}

void ThreadedFakeSource::start()
{
    std::lock_guard lock(device_->mutex_);
    // Counted before the scripted error is thrown, so starts() includes failed attempts. A failed
    // start leaves the thread's start time as it was.
    ++device_->starts_;
    if (device_->startError_)
        throw std::runtime_error(*device_->startError_);
    tStartTime = device_->startTime_.value_or(FakeDevice::Clock::now());
}

SampleBlocks ThreadedFakeSource::read()
{
    FakeDevice& device = *device_;
    // Registers the device once per thread, however often the thread reads, so that its end counts
    // as one reader exit.
    if (std::find(tReaderExit.devices.begin(), tReaderExit.devices.end(), device_) == tReaderExit.devices.end()) {
        tReaderExit.devices.push_back(device_);
        tReaderExit.notify = [](FakeDevice& d) {
            {
                std::lock_guard lock(d.mutex_);
                ++d.readerExits_;
            }
            d.changed_.notify_all();
        };
    }
    std::unique_lock lock(device.mutex_);
    ++device.reads_;
    device.changed_.notify_all();
    // The wait releases the mutex, which lets the test push or look at the count just raised. An
    // error wins over queued batches, and a time-out gives an empty result.
    device.changed_.wait_for(lock, kReadPoll, [&] { return !device.batches_.empty() || device.readError_; });
    if (device.readError_)
        throw std::runtime_error(*device.readError_);
    if (device.batches_.empty())
        return {};
    SampleBlocks batch = std::move(device.batches_.front());
    device.batches_.pop_front();
    return batch;
}

void ThreadedFakeSource::stop()
{
    std::lock_guard lock(device_->mutex_);
    ++device_->stops_;
    if (device_->stopError_)
        throw std::runtime_error(*device_->stopError_);
    // A stop that throws doesn't get here, so the scripted fault waits for the next stop that
    // succeeds. A successful stop without a scripted fault empties what an earlier one kept.
    device_->faultKept_ = std::exchange(device_->faultAtStop_, {});
}

std::string ThreadedFakeSource::takeFaultAtStop()
{
    std::lock_guard lock(device_->mutex_);
    if (!device_->faultKept_.empty())
        ++device_->faultsTaken_;
    return std::exchange(device_->faultKept_, {});
}

SampleBlocks ThreadedFakeSource::takeFinalBlocks()
{
    std::lock_guard lock(device_->mutex_);
    return std::exchange(device_->finalBlocks_, {});
}

FakeDevice::Clock::time_point ThreadedFakeSource::startTimeOnThisThread() { return tStartTime; }

} // namespace mirast::testing
