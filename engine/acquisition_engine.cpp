/*
 * Runs acquisition on a worker thread and gives callers copies of a published snapshot. start
 * clears the previous run and launches the worker; stop, stopWithin and interrupt end it and
 * publish the final state. Publications are written under mutex_, with readings filled first and
 * plot data then spread over a pool. snapshot stores changed display settings and republishes if
 * needed, takes a reference under the lock and copies the channels after releasing it. The count
 * in snapshotCopies_ keeps publish from rewriting a snapshot that is still being copied.
 */
#include "engine/acquisition_engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mirast {

namespace {

void checkSnapshotArguments(double displaySeconds, double statisticsSeconds,
                            const std::vector<std::string>& displayedChannels,
                            const std::vector<PlotRequest>& plotRequests)
{
    // Finiteness is tested separately because NaN would pass both range comparisons.
    if (!std::isfinite(displaySeconds) || displaySeconds < 0.1 || displaySeconds > 60.0)
        throw std::invalid_argument("Display window must be between 0.1 and 60 seconds");
    if (!std::isfinite(statisticsSeconds) || statisticsSeconds < 0.001 || statisticsSeconds > 60.0)
        throw std::invalid_argument("Statistics window must be between 0.001 and 60 seconds");
    if (displayedChannels.size() > AcquisitionEngine::kMaxDisplayedChannels)
        throw std::invalid_argument("最多同时显示16个通道");
    // Zero is accepted although it is below the minimum: 0 and 0.1 to 60 pass, while 0.05 is
    // refused.
    const auto badWindow = [](const PlotRequest& request) {
        const double w = request.window;
        return !std::isfinite(w) || w < 0.0 || w > 60.0 || (w > 0.0 && w < 0.1);
    };
    if (plotRequests.size() > AcquisitionEngine::kMaxPlotRequests ||
        std::any_of(plotRequests.begin(), plotRequests.end(), badWindow))
        throw std::invalid_argument("Invalid plot windows");
}

bool contains(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool namedByRequest(const std::vector<PlotRequest>& requests, const std::string& id)
{
    return std::any_of(requests.begin(), requests.end(),
                       [&](const PlotRequest& r) { return contains(r.channels, id); });
}

// Blocks up to the first size come from a heap and are reused rather than
// mapped and unmapped each time; free space at the top of a heap up to the
// second stays with the process.
constexpr int kHeapBlockLimit = 16 << 20;
// The shift by 20 counts in MiB, so this is 64 MiB, room for about a dozen snapshot copies of the
// size described below.
constexpr int kRetainedHeapBytes = 64 << 20;

// A poll copies the published snapshot, up to 16 channels × 8 windows × 1600
// plot points (about 5 MB), and later frees it. glibc gives memory freed at
// the top of a heap back to the kernel once it exceeds a threshold that it
// derives from the largest block freed so far in the whole process; whenever
// that falls below a snapshot's size, every poll faults its copy in again page
// by page (some 1,500 faults, tens of milliseconds). Fixed thresholds keep the
// memory for the next poll whatever else the process allocated before.
void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // mallopt acts on the whole process, so several engines share one call. Setting either
    // threshold also turns off glibc's own adjustment of them.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
        mallopt(M_TRIM_THRESHOLD, kRetainedHeapBytes);
    });
#endif
}

} // namespace

// An empty clock function is replaced by the steady clock, so now_ can be called without a check.
// A null source is refused before anything uses it.
AcquisitionEngine::AcquisitionEngine(std::unique_ptr<DataSource> source, SteadyNow now)
    : now_(now ? std::move(now) : SteadyNow([] { return Clock::now(); })), source_(std::move(source))
{
    if (!source_)
        throw std::invalid_argument("Data source is required");
    keepFreedMemoryForReuse();
    // Has to precede the publication, which creates one channel entry for each descriptor in this
    // list.
    channels_ = source_->channels();
    std::lock_guard lock(mutex_);
    publish();
}

AcquisitionEngine::~AcquisitionEngine()
{
    try {
        // The worker is ended before the wait for the writers.
        stop();
        waitForRecordingWriters();
    } catch (...) {
        // Nothing may leave a destructor; the worker has been joined by now
        // and nobody is left to see a failed final publication.
    }
}

void AcquisitionEngine::start()
{
    if (running_.load())
        throw std::logic_error("Acquisition already running");
    // A worker that ended by itself is still joinable, and assigning a new thread over a joinable
    // one would terminate the process.
    joinWorker();
    if (manualWriterFinishing())
        throw std::logic_error("Wait for recording finalization");
    {
        std::lock_guard lock(mutex_);
        if (anyTaskRecorderFinishingLocked())
            throw std::logic_error("Wait for recording finalization");
        // Emptied first because merge leaves behind entries whose key already exists in the
        // target. The merge moves the nodes of the last run over without copying their samples.
        spareBuffers_.clear();
        spareBuffers_.merge(buffers_);
        buffers_.clear();
        spectrum_.reset();
        spectrumEndIndex_ = 0;
        resetCalculatedChannelsLocked();
        // Until a start time is valid, snapshot reports elapsedAtStop_, so a new run shows -1 and
        // not the duration of the last one.
        startValid_ = false;
        elapsedAtStop_ = -1.0;
        error_.clear();
        errorDevice_.clear();
        streamDamage_.clear();
        capture_.reset();
        // Polls see the emptied state at once, before the worker has delivered anything.
        publish();
    }
    running_.store(true);
    stopRequested_.store(false);
    {
        const std::lock_guard lock(workerEndMutex_);
        // Set before the thread exists. If it were set afterwards, a worker that finished quickly
        // could clear it first, and stopWithin would then wait for an end that had already passed.
        workerAlive_ = true;
    }
    try {
        worker_ = std::thread([this] {
            run();
            // The flag changes under the mutex so that a waiter cannot miss the notification
            // between testing the flag and going to sleep.
            const std::lock_guard lock(workerEndMutex_);
            workerAlive_ = false;
            workerEnded_.notify_all();
        });
    } catch (...) {
        // If the thread cannot be created, both flags are taken back and the exception goes on to
        // the caller; otherwise later starts would be refused as already running.
        running_.store(false);
        const std::lock_guard lock(workerEndMutex_);
        workerAlive_ = false;
        throw;
    }
}

bool AcquisitionEngine::stopWithin(std::chrono::milliseconds patience)
{
    // This is a request to the worker; running_ stays set until stop() below clears it.
    stopRequested_.store(true);
    {
        std::unique_lock lock(workerEndMutex_);
        // On a timeout nothing is joined and the request stays in force, so the caller may try
        // again. The predicate returns true at once if the worker has already ended.
        if (!workerEnded_.wait_for(lock, patience, [&] { return !workerAlive_; }))
            return false;
    }
    stop();
    return true;
}

void AcquisitionEngine::stop()
{
    // Cleared before the join, which blocks until run() returns. mutex_ is taken after the join,
    // since a worker waiting for it could otherwise not finish.
    running_.store(false);
    joinWorker();
    finishManualRecording();
    std::lock_guard lock(mutex_);
    publish();
}

void AcquisitionEngine::interrupt(std::string reason)
{
    // Refused before any state changes, so a bad call leaves the acquisition running.
    if (reason.empty())
        throw std::invalid_argument("Interruption reason is required");
    {
        // The error, the cut recordings and the failed capture change under one lock. It is
        // released before the join so that the worker can still take it on its way out.
        std::lock_guard lock(mutex_);
        error_ = reason;
        // Without this, the device named by an earlier error would appear beside the new reason.
        errorDevice_.clear();
        stopRecordersLocked(reason);
        abortRecordingsLocked(reason);
        running_.store(false);
        capture_.fail(reason);
    }
    joinWorker();
    std::lock_guard lock(mutex_);
    publish();
}

// Does nothing when no thread is attached, which makes repeated stops harmless. It must not be
// called from the worker, because a thread cannot join itself.
void AcquisitionEngine::joinWorker()
{
    if (worker_.joinable())
        worker_.join();
}

EngineSnapshot AcquisitionEngine::snapshot(const std::string& spectrumChannel, double displaySeconds,
                                           bool wholeAcquisition, PlotDisplayType displayType, double statisticsSeconds,
                                           const std::vector<std::string>& displayedChannels,
                                           const std::vector<PlotRequest>& plotRequests, bool spectrumEnabled,
                                           SpectrumResolution resolution) const
{
    // Checked before the lock, so a refused call leaves the stored display settings as they were.
    checkSnapshotArguments(displaySeconds, statisticsSeconds, displayedChannels, plotRequests);
    EngineSnapshot result;
    TaskWriters taskWriters;
    std::shared_ptr<const EngineSnapshot> published;
    {
        std::unique_lock lock(mutex_);
        // A changed resolution counts only while the spectrum is enabled. The old spectrum is
        // dropped on any such change, so it cannot be shown under the new selection.
        const bool spectrumChanged = spectrumEnabled != spectrumEnabled_ || spectrumChannel != spectrumChannel_ ||
                                     (spectrumEnabled && resolution != spectrumResolution_);
        if (spectrumChanged) {
            spectrumEnabled_ = spectrumEnabled;
            spectrumResolution_ = resolution;
            spectrum_.reset();
        }
        // Changed settings are stored and published at once, so this call already returns the new
        // selection. With unchanged settings the last publication is reused.
        if (spectrumChanged ||
            displaySettingsDifferLocked(spectrumChannel, displaySeconds, wholeAcquisition, displayType,
                                        statisticsSeconds, displayedChannels, plotRequests)) {
            spectrumChannel_ = spectrumChannel;
            displaySeconds_ = displaySeconds;
            wholeHistory_ = wholeAcquisition;
            displayType_ = displayType;
            statisticsSeconds_ = statisticsSeconds;
            displayedChannels_ = displayedChannels;
            plotRequests_ = plotRequests;
            // No worker cycle follows an ended acquisition: the spectrum of the
            // newly chosen channel or resolution comes from its kept history
            // here, so the last picture keeps a spectrum as channels are picked.
            if (spectrumChanged && spectrumEnabled_ && !running_.load())
                updateSpectrum(lock);
            publish();
        }
        // The shared pointer keeps this snapshot alive after the lock is released, even if a later
        // publication replaces it.
        published = published_;
        result.spectrum = published->spectrum;
        const bool running = running_.load();
        result.running = running;
        // Read live and not from the publication, so elapsed time advances between publications
        // too.
        result.elapsed = startValid_ && running ? secondsSinceStartLocked(now()) : elapsedAtStop_;
        result.error = error_;
        result.errorDevice = errorDevice_;
        result.streamDamage = streamDamage_;
        capture_.copyTo(result);
        taskWriters = copyTaskStatusesLocked(result);
        // Under the lock: a failure sets the error and cuts the recordings at
        // once, and a snapshot shows both or neither.
        copyRecordingStatus(result, taskWriters);
        // Counted before the mutex is released; otherwise a publication could start rewriting the
        // snapshot before the copy below is announced.
        snapshotCopies_.fetch_add(1, std::memory_order_relaxed);
    }
    // The large copy runs without the mutex, so other users of the engine do not wait for it.
    copyChannels(result, *published);
    // Just the plot points are removed here; the channel entry with its id and readings stays in
    // the result.
    for (ChannelSnapshot& channel : result.channels)
        if (channel.id != spectrumChannel && !contains(displayedChannels, channel.id))
            channel.points.clear();
    return result;
}

void AcquisitionEngine::copyChannels(EngineSnapshot& result, const EngineSnapshot& published) const
{
    // The destructor counts the copy out even if copying throws. A count left above zero would
    // force every later publication to allocate a new snapshot.
    struct Done {
        std::atomic<int>& copies;
        ~Done() { copies.fetch_sub(1, std::memory_order_release); }
    } done{snapshotCopies_};
    result.channels = published.channels;
}

bool AcquisitionEngine::displaySettingsDifferLocked(const std::string& spectrumChannel, double displaySeconds,
                                                    bool wholeAcquisition, PlotDisplayType displayType,
                                                    double statisticsSeconds,
                                                    const std::vector<std::string>& displayedChannels,
                                                    const std::vector<PlotRequest>& plotRequests) const
{
    // The spectrum switch and resolution are not compared here; snapshot tests them itself because
    // they also require a reset of the spectrum.
    return spectrumChannel != spectrumChannel_ || displaySeconds != displaySeconds_ ||
           wholeAcquisition != wholeHistory_ || displayType != displayType_ ||
           statisticsSeconds != statisticsSeconds_ || displayedChannels != displayedChannels_ ||
           plotRequests != plotRequests_;
}

ChannelList AcquisitionEngine::channels() const
{
    std::lock_guard lock(mutex_);
    return channels_;
}

// Meaningful only once startValid_ is set, which callers test first.
double AcquisitionEngine::secondsSinceStartLocked(Clock::time_point at) const
{
    return std::chrono::duration<double>(at - startTime_).count();
}

// The pointer refers into channels_, so it must not be kept beyond the lock.
const ChannelDescriptor* AcquisitionEngine::findChannelLocked(const std::string& id) const
{
    for (const ChannelDescriptor& channel : channels_)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

// Rewriting the last publication in place reuses memory that is still in
// the caches. A poll counts itself in under the mutex and out once it has
// copied; the acquiring load orders the last copy's reads before the rewrite.
void AcquisitionEngine::publish() const
{
    // Polls still copying hold the old object through their own pointers, so replacing ours does
    // not disturb them. With no copy under way, published_ is dereferenced as it stands and must
    // not be null.
    if (snapshotCopies_.load(std::memory_order_acquire) != 0)
        published_ = std::make_shared<EngineSnapshot>();
    publish(*published_, displaySeconds_, wholeHistory_, plotRequests_);
}

PlotSettings AcquisitionEngine::plotSettingsLocked(const std::vector<PlotRequest>& requests) const
{
    PlotSettings settings;
    settings.type = displayType_;
    settings.statisticsSeconds = statisticsSeconds_;
    for (const ChannelDescriptor& channel : channels_) {
        if (channel.id != spectrumChannel_ && !contains(displayedChannels_, channel.id) &&
            !namedByRequest(requests, channel.id))
            continue;
        const auto found = buffers_.find(channel.id);
        const Buffer* buffer = found == buffers_.end() ? nullptr : &found->second;
        // The coarsest of the chosen channels decides: steps of 0.001 and 0.01 give 0.01. A
        // channel without a buffer is passed as null.
        settings.slowestStep = std::max(settings.slowestStep, plotSampleStep(channel, buffer));
    }
    if (running_.load() && startValid_)
        settings.elapsed = secondsSinceStartLocked(now());
    return settings;
}

void AcquisitionEngine::publish(EngineSnapshot& target, double displaySeconds, bool wholeAcquisition,
                                const std::vector<PlotRequest>& requests) const
{
    target.channels.clear();
    target.spectrum.reset();
    if (spectrumEnabled_ && spectrum_) {
        const auto found = buffers_.find(spectrumChannel_);
        // The spectrum is shown only if its whole window lies in the current valid run. With 1024
        // samples ending at index 5000 the window begins at 3976, so a run starting at 4000 hides
        // it. The first comparison keeps the subtraction from going below zero.
        if (found != buffers_.end() && found->second.hasValidRun && spectrumEndIndex_ >= spectrum_->windowSamples &&
            spectrumEndIndex_ - spectrum_->windowSamples >= found->second.validRunStart)
            target.spectrum = spectrum_;
    }
    // A window of 0 stands for the whole acquisition.
    const double window = wholeAcquisition ? 0.0 : displaySeconds;
    const PlotSettings settings = plotSettingsLocked(requests);
    // Has to come before the pool runs, because it sizes target.channels and lists the jobs.
    fillReadingsLocked(target);
    // Jobs can run side by side because each writes to a different channel entry. The lambda
    // refers to locals, so the pool must be done with it before this function returns.
    auto plot = [&](std::size_t job) {
        const PlotJob& j = plotJobs_[job];
        const ChannelDescriptor& channel = channels_[j.channel];
        fillPlotData(target.channels[j.channel], channel, *j.buffer, plotWindows(channel.id, requests, window),
                     settings);
    };
    publishPool_.run(plotJobs_.size(), plot);
}

// Everything but the plot data, which takes nearly all of a publication's
// time; the channels that need plot data are left in plotJobs_.
void AcquisitionEngine::fillReadingsLocked(EngineSnapshot& target) const
{
    // The jobs hold pointers into buffers_, so the list is rebuilt each time and is valid only
    // under the lock.
    plotJobs_.clear();
    target.channels.resize(channels_.size());
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const ChannelDescriptor& channel = channels_[i];
        ChannelSnapshot& snapshot = target.channels[i];
        snapshot.id = channel.id;
        if (channel.calculated && !channel.deviceCalculated)
            snapshot.status = calculatedChannelErrorLocked(channel);
        const auto found = buffers_.find(channel.id);
        // A channel without a buffer keeps its id and possibly a status, so positions still match
        // channels_.
        if (found == buffers_.end())
            continue;
        found->second.fillReadings(snapshot, channel);
        if (channel.id == spectrumChannel_ || contains(displayedChannels_, channel.id))
            plotJobs_.push_back({i, &found->second});
    }
}

void AcquisitionEngine::setPublishHelpers(std::size_t helpers, std::chrono::nanoseconds spreadFrom)
{
    // Publications hold the same mutex, so the limits cannot change in the middle of one.
    std::lock_guard lock(mutex_);
    publishPool_.setHelperLimit(helpers);
    publishPool_.setSpreadFrom(spreadFrom);
}

WindowStatistics AcquisitionEngine::windowStatistics(const std::string& channelId, double seconds) const
{
    checkStatisticsWindow(seconds);
    std::lock_guard lock(mutex_);
    const auto found = buffers_.find(channelId);
    // An unknown channel yields default statistics and not an exception.
    return found == buffers_.end() ? WindowStatistics{} : found->second.statistics(seconds);
}

std::vector<EngineSnapshot> AcquisitionEngine::frozenPlotSnapshots(std::span<const double> windows,
                                                                   double elapsed) const
{
    std::vector<EngineSnapshot> result;
    result.reserve(windows.size());
    // One lock spans all windows, so the snapshots show the same samples and differ just in their
    // window.
    std::lock_guard lock(mutex_);
    for (const double window : windows) {
        EngineSnapshot& snapshot = result.emplace_back();
        snapshot.elapsed = elapsed;
        snapshot.running = running_.load();
        // A window of 0 asks for the whole acquisition; the 60.0 passed with it is then ignored.
        // These snapshots are written separately and leave published_ alone.
        publish(snapshot, window == 0.0 ? 60.0 : window, window == 0.0, {});
    }
    return result;
}

void AcquisitionEngine::clearDisplayHistory()
{
    std::lock_guard lock(mutex_);
    for (auto& entry : buffers_)
        entry.second.clearDisplay();
    // The spectrum came from the history just cleared, so it goes as well, before the publication.
    spectrum_.reset();
    spectrumEndIndex_ = 0;
    publish();
}

void AcquisitionEngine::beginCapture(const std::string& channelId, double seconds)
{
    std::lock_guard lock(mutex_);
    // Tested before the channel is looked up, so a stopped engine refuses even an unknown id with
    // this error. Finiteness is tested first because NaN would pass the range comparisons.
    if (!running_.load() || capture_.active || anyTaskRecorderActiveLocked() || !std::isfinite(seconds) ||
        seconds < CalibrationCapture::kMinSeconds || seconds > CalibrationCapture::kMaxSeconds)
        throw std::logic_error(kCaptureRefusedText);
    const ChannelDescriptor* channel = findChannelLocked(channelId);
    if (!channel)
        throw std::invalid_argument("Unknown channel");
    // Channels calculated by the device itself are accepted; the other calculated ones are
    // refused.
    if (channel->calculated && !channel->deviceCalculated)
        throw std::logic_error(kCaptureNeedsPhysicalText);
    capture_.begin(*channel, seconds, now());
}

} // namespace mirast
