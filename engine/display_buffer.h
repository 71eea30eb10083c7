#pragma once

#include "core/channel_descriptor.h"
#include "core/channel_types.h"
#include "engine/plot_series.h"
#include "core/window_statistics.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mirast {

struct ChannelSnapshot;

// One finite sample as the acquisition worker evaluated it.
struct DisplaySample {
    double time = 0.0;
    double value = 0.0;
    double raw = 0.0;             // the block's raw code or double sample
    bool outside = false;         // over range
    bool startGap = false;        // first sample of a block after a discontinuity or flag 2
    std::uint64_t index = 0;      // stream index
    std::uint32_t blockFlags = 0; // flags of the block the sample came from
};

// Display settings and engine state that shape plot data. The engine fills
// one per publication so that every channel is thinned on the same terms.
struct PlotSettings {
    PlotDisplayType type = PlotDisplayType::raw;
    double statisticsSeconds = 0.1;
    // Slowest sample step among everything plotted (see plotSampleStep).
    double slowestStep = 0.0;
    // Seconds since the acquisition's start while it runs with a valid start
    // time; empty otherwise. Lets the left edge follow the wall clock.
    std::optional<double> elapsed;
};

// One channel's display history: the finite samples of the last 60 seconds,
// the same samples in one-millisecond bins, a coarse history of the whole
// acquisition and running statistics of the last 10 seconds. Not locked: the
// engine touches it only under its mutex.
//
// Per block, after the worker's continuity checks: beginBlock, then for each
// sample recordFinite or recordNonFinite, then endBlock.
struct DisplayBuffer {
    struct Bin {
        std::int64_t key = 0; // floor(time × 1000) of its first sample
        PlotPoint min;
        PlotPoint max;
        PlotPoint first;
        PlotPoint last;
        bool anyGap = false;
        double sum = 0.0;
        double sumSquares = 0.0;
        std::uint64_t count = 0;
        double mean = 0.0; // Welford
        double m2 = 0.0;   // Welford
        bool anyOutside = false;

        static Bin of(std::int64_t key, const PlotPoint& point);
        void add(const PlotPoint& point);
        // Folds a later bin into this one; key and first stay.
        void merge(const Bin& later);
    };

    static constexpr double kHistorySeconds = 60.0;
    static constexpr double kWindowSeconds = 10.0;
    static constexpr std::size_t kMaxHistoryBins = 3200;

    std::deque<PlotPoint> points;
    std::deque<PlotPoint> minCandidates; // increasing values; front = window minimum
    std::deque<PlotPoint> maxCandidates; // decreasing values; front = window maximum
    std::deque<Bin> bins;                // the last one is still open
    std::vector<Bin> history;            // closed bins merged to historyBinWidth keys
    std::int64_t historyBinWidth = 1;
    double windowSum = 0.0;
    double windowSumSquares = 0.0;
    double lastRaw = 0.0;
    double overallMin = 0.0;
    double overallMax = 0.0;
    double windowMean = 0.0;
    double windowM2 = 0.0;
    bool hasOverall = false;
    bool anyOutside = false;
    std::uint64_t windowCount = 0; // the newest windowCount elements of points
    double lastTime = 0.0;
    double sampleInterval = 0.0;
    std::uint64_t totalSamples = 0;
    std::uint64_t missingSamples = 0;
    std::uint64_t nextIndex = 0;
    bool hasPrevious = false;
    bool pendingGap = false;
    std::uint64_t nonFiniteSamples = 0;
    std::uint64_t validRunStart = 0;
    bool hasValidRun = false;
    std::uint32_t lastFlags = 0;

    // Counts the samples skipped before a block and tells whether the block
    // begins with a discontinuity. The worker has already refused blocks that
    // go back.
    bool beginBlock(std::uint64_t startIndex);
    void recordFinite(const DisplaySample& sample);
    void recordNonFinite();
    // lastOutside: the block's last sample was finite and over range.
    void endBlock(std::uint64_t startIndex, std::uint64_t size, double lastSampleTime, std::uint32_t flags,
                  bool lastOutside);
    // Adds a closed one-millisecond bin to the history.
    void appendHistory(const Bin& bin);
    // Empties the display parts; counters and continuity state stay.
    void clearDisplay();

    // Statistics of the newest `seconds`; the caller has checked the window.
    WindowStatistics statistics(double seconds) const;
    // Plot data of one window (0 = the whole acquisition); needs a point.
    PlotSeries plotSeries(const ChannelDescriptor& channel, double window, const PlotSettings& settings) const;
    // Counters, flags, the electrical-voltage warning and the readings of a
    // channel snapshot; plot data is not touched.
    void fillReadings(ChannelSnapshot& snapshot, const ChannelDescriptor& channel) const;

private:
    void trackValidRun(const DisplaySample& sample, bool gap);
    void dropOlderThanHistory(double newestTime);
    void addToWindow(const PlotPoint& point);
    void dropFromWindow(double newestTime);
    void addToBins(const PlotPoint& point);
    // Plot points drawn from bins, from `from` on; whole acquisition when
    // `start` is empty. Returns the bucket width of the combined types.
    double binPoints(std::vector<PlotPoint>& list, double from, std::optional<double> start,
                     const PlotSettings& settings) const;
};

// Throws the invalid argument of a statistics window outside 0.1 to 60 s.
void checkStatisticsWindow(double seconds);

// The sample step a plotted channel contributes to PlotSettings::slowestStep:
// 1 / rate, or the buffer's measured interval when that is larger.
double plotSampleStep(const ChannelDescriptor& channel, const DisplayBuffer* buffer);

// The distinct plot windows of a channel: those of the requests naming it, in
// request order, or `fallback` when no request names it.
std::vector<double> plotWindows(const std::string& channelId, const std::vector<PlotRequest>& requests,
                                double fallback);

// Fills points, bucketSeconds and series of a snapshot from the windows.
void fillPlotData(ChannelSnapshot& snapshot, const ChannelDescriptor& channel, const DisplayBuffer& buffer,
                  const std::vector<double>& windows, const PlotSettings& settings);

inline constexpr const char* kElectricalVoltageWarning = "设备电气电压无效：无匹配标定、数据缺失或 ADC 报警";

} // namespace mirast
