#pragma once

#include "core/amplitude_spectrum.h"
#include "core/channel_descriptor.h"
#include "core/channel_types.h"
#include "core/sample_block.h"
#include "core/window_statistics.h"
#include "recording/recording_format.h"
#include "recording/recording_reader.h"
#include "recording/replay_block_pass.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirast::desktop {

class ReplaySampleWalk;

// Summary of everything indexed for one channel.
struct ReplaySummary {
    std::optional<PlotPoint> first; // first point of the first entry
    std::optional<PlotPoint> last;  // last point of the last entry
    double min = 0.0;
    double max = 0.0;
    std::uint8_t flags = 0; // 1: some point lies outside its input or calibrated range
};

// State of the background load.
struct ReplayLoadProgress {
    bool loading = false;
    bool cancelled = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t fileSize = 0;
    // Why the indexed part ends before the end of the recording (a damaged frame,
    // "Cancelled", or the failure that stopped the loader); empty for a complete
    // recording and while loading.
    std::string error;
};

// One replayed sample.
struct ReplaySample {
    double t = 0.0;
    double value = 0.0;
    bool gap = false;  // a line break lies before the sample
    bool flag = false; // outside its input or calibrated range
    double raw = 0.0;  // the recorded sample, before any companion is used
};

struct ReplaySpectrum {
    AmplitudeSpectrumPtr spectrum;                   // null when there is none
    std::optional<std::pair<double, double>> window; // oldest and newest analysed sample time
};

// Index of a recording too large for memory: one small record per recorded
// block, no samples. Queries read only the blocks they need through the
// archive's own reader and may run while the loader thread still indexes.
// Lock order: the reader mutex before the data mutex.
class ReplayArchive {
public:
    using MetadataDecoder = ChannelList (*)(const std::string& metadata);
    using Notify = std::function<void()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using BlockCallback = std::function<void(const SampleBlockPtr&)>;

    // Indexes the whole recording on the calling thread.
    ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder);
    // Returns once the recording is indexed from its tail index or, without one,
    // once the loader thread has indexed its first batch; later batches and the
    // end of the load are reported through `notify` on the loader thread, which
    // must not wait for the thread that cancels. `clock` times the batches (the
    // steady clock when empty).
    ReplayArchive(const std::filesystem::path& path, MetadataDecoder decoder, Notify notify, Clock clock = {});
    ~ReplayArchive();
    ReplayArchive(const ReplayArchive&) = delete;
    ReplayArchive& operator=(const ReplayArchive&) = delete;

    // Stops the loader and returns once it has ended.
    void cancelLoading() const;
    ReplayLoadProgress loadProgress() const;
    // Copies taken under the lock; empty for an unknown channel or before its first block.
    std::optional<ReplaySummary> summaryCopy(const std::string& channelId) const;
    std::optional<ReplaySummary> summary(const std::string& channelId) const;

    // Points to draw for [t0, t1], with the nearest point outside on each side.
    std::vector<PlotPoint> envelope(const std::string& channelId, double t0, double t1) const;
    // The recorded sample at or nearest to t.
    std::optional<ReplaySample> sample(const std::string& channelId, double t) const;
    // Statistics of the valid samples with t0 <= time <= t1.
    WindowStatistics statistics(const std::string& channelId, double t0, double t1) const;
    // Spectrum of the newest contiguous valid samples up to t.
    ReplaySpectrum spectrumAt(const std::string& channelId, double t, SpectrumResolution resolution) const;
    // Every block of the recording in file order, companions attached and
    // rebuilt companions after their block. Throws "Recording changed after
    // opening" when the file no longer matches what the load saw.
    void visit(const BlockCallback& callback) const;

    // The decoded channels: fixed once the constructor has returned.
    const ChannelList& channels() const { return channels_; }
    // Metadata, completeness and first error as indexed so far (no blocks), copied under the lock.
    RecordingFile fileCopy() const;

private:
    struct Moments {
        std::uint64_t count = 0;
        double mean = 0.0;
        double m2 = 0.0;
        PlotPoint min;
        PlotPoint max;
        std::uint8_t flags = 0;

        void add(const PlotPoint& p);
        void merge(const Moments& o);
    };

    struct Entry {
        RecordingLocation location;
        RecordingLocation voltageLocation; // {0, 0}: no recorded companion
        PlotPoint first;
        PlotPoint last;
        Moments moments;
        bool hasGap = false;
        bool reconstructed = false; // entry of a rebuilt "/voltage" companion channel
        bool exactMoments = false;  // mean and m2 are those of the scaled points
    };

    struct Channel {
        std::uint64_t descriptorIndex = 0;
        std::optional<std::uint64_t> firstIndex;
        std::optional<std::uint64_t> nextIndex;
        bool pendingGap = false;
        ReplaySummary summary;
        std::vector<Entry> entries;
    };

    // What a query copies under the data mutex.
    struct ChannelCopy {
        std::vector<Entry> entries;
        std::uint64_t descriptorIndex = 0;
        std::uint64_t firstIndex = 0;
    };

    struct Digest;

    struct Pending {
        RecordingLocation location;
        SampleBlockPtr block;
        BlockDigestPtr digest;
    };

    struct Staged {
        RecordingLocation location;
        RecordingLocation voltageLocation;
        SampleBlockPtr block;
        bool reconstructed = false;
        std::optional<ReplayBlockPass> pass;
    };

    // Receives each block that a scan hands on: location, companion location,
    // block (companion attached where the scale needs it), the rebuilt mark and
    // the block's pass when the decoding threads worked it out.
    using HandCallback =
        std::function<void(RecordingLocation, RecordingLocation, SampleBlockPtr, bool, const ReplayBlockPass*)>;
    // Sees the metadata text before the first block is handed on; empty to skip.
    using MetadataSeen = std::function<void(const std::string&)>;

    void initChannels(const std::string& metadata, MetadataDecoder decoder);
    RecordingFile scanWithReader(RecordingReader& scanner, const HandCallback& hand, const MetadataSeen& seen,
                                 const ScanControl& control) const;
    MetadataSeen channelInit(MetadataDecoder decoder);
    static std::function<BlockDigester(const std::string&)> digesterFor(MetadataDecoder decoder);
    void handPending(const Pending& pending, const SampleBlockPtr& next, RecordingLocation nextLocation,
                     const HandCallback& hand) const;
    // Indexes `block`, through `pass` when the decoding threads worked it out.
    void indexBlockLocked(RecordingLocation location, RecordingLocation voltageLocation, const SampleBlockPtr& block,
                          bool reconstructed, const ReplayBlockPass* pass = nullptr);
    void appendEntry(Channel& c, Entry&& e);
    void reserveAhead(Channel& c, RecordingLocation location) const;
    const ChannelDescriptor* rebuildDescriptor(const std::string& channelId) const;

    void runLoader(MetadataDecoder decoder, Clock clock);
    void flushLocked(std::vector<Staged>& staged);
    void signalReady(std::exception_ptr error);

    bool tryLoadFromTailIndex(MetadataDecoder decoder);
    // Indexes every entry of `content`, reading the blocks of those whose
    // summary cannot stand for them.
    void indexTailEntries(const mra::TailIndexContent& content, const std::vector<std::uint64_t>& entriesByKey);
    // Reads and checks every entry, keeping only the channels' summaries of
    // those indexed, until one needs its block read or the indexing fails
    // (kept in `failure`, which already set stops it); answers whether all were indexed.
    bool indexSummariesWhileChecking(TailIndexEntries& entries, std::exception_ptr& failure);
    void resetChannelStates();
    void forgetChannels();
    // Builds the entries that the open through the tail index left for the first query.
    void buildDeferredEntriesLocked() const;
    void reserveEntries(const std::vector<mra::TailIndexKey>& keys, const std::vector<std::uint64_t>& entriesByKey);
    // What the entries of one tail-index key share.
    struct TailKey {
        Channel* channel = nullptr; // none: the key names no channel of the metadata
        std::string companionId;    // of a recorded "/voltage" companion
        const ChannelDescriptor* rebuild = nullptr;
        Channel* rebuildChannel = nullptr;
    };
    std::vector<TailKey> tailKeys(const std::vector<mra::TailIndexKey>& keys);
    bool indexTailEntry(const RecordingIndexEntry& e, const TailKey& key, const RecordingIndexEntry* next);
    bool tailFormA(Channel& c, const RecordingIndexEntry& e, const RecordingIndexEntry& voltage);
    bool tailFormB(Channel& c, Channel& c2, const RecordingIndexEntry& e, const ChannelDescriptor& rebuild);
    bool tailFormC(Channel& c, const RecordingIndexEntry& e);
    void tailFallback(const RecordingIndexEntry& e, const RecordingIndexEntry* voltage,
                      const ChannelDescriptor* rebuild);

    static std::pair<std::size_t, std::size_t> range(const Channel& c, double t0, double t1);
    const Channel* findIndexed(const std::string& channelId) const;
    SampleBlockPtr read(const Entry& e) const;
    std::vector<PlotPoint> fineEnvelope(const ChannelCopy& copy, double t0, double t1) const;
    static std::vector<PlotPoint> coarseEnvelope(const std::vector<Entry>& entries);
    std::vector<std::pair<double, double>> spectrumPairs(const ChannelCopy& copy, double end,
                                                         std::uint64_t windowSamples) const;
    double lastContiguousSpectrumTime(const ChannelCopy& copy, double t, double end) const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable std::mutex readerMutex_;
    mutable RecordingReader reader_;
    RecordingFile file_;
    bool loadFailed_ = false; // guarded by mutex_
    ChannelList channels_;
    std::map<std::string, Channel> channelMap_;
    std::atomic<bool> loading_{false};
    mutable std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint64_t> bytesRead_{0};
    std::atomic<std::uint64_t> fileSize_{0};
    std::mutex readyMutex_;
    std::condition_variable readyCondition_;
    bool ready_ = false;
    std::exception_ptr loaderError_;
    // The tail index whose entries are not built yet (see buildDeferredEntriesLocked); guarded by mutex_.
    struct DeferredTail {
        mra::TailIndexContent content;
        std::vector<std::uint64_t> entriesByKey;
    };
    mutable std::unique_ptr<DeferredTail> deferredTail_;
    bool summariesOnly_ = false; // appendEntry keeps the summary but not the entry
    std::uint64_t scanFileSize_ = 0; // of the file being scanned, for reserveAhead
    Notify notify_;
    mutable std::thread loader_;
};

} // namespace mirast::desktop
