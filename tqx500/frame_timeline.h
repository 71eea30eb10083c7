#pragma once

#include <cstdint>
#include <optional>

namespace mirast::tqx500 {

// Where a sample frame lies on the acquisition's time axis.
struct FrameTiming {
    double anchor = 0.0;                // seconds since the start of sampling
    std::optional<double> samplePeriod; // absent below 60 Hz
};

// Places the device's sample frames in host time. The device's millisecond
// clock gives the spacing; a slowly averaged ratio of host to device seconds
// corrects its drift, so the blocks of several devices line up. Blocks never
// overlap: one that would start before the previous one ended is moved to its
// end and compressed by an eighth of its lead, to no less than a quarter of
// the nominal period.
class FrameTimeline {
public:
    static constexpr double kSlowRateHz = 60.0;

    void reset();

    // Throws std::runtime_error when a frame of `count` samples cannot be
    // placed at this rate: below kSlowRateHz every frame carries one sample.
    static void checkCount(double rateHz, std::uint32_t count);

    // `hostSeconds` is the host time since sampling started at which the frame
    // is handled; `streamIndex` the index of its first sample. Throws
    // std::runtime_error for a frame that cannot be placed.
    FrameTiming place(std::uint32_t deviceTimeMs, double hostSeconds, double rateHz, std::uint32_t count,
                      std::uint64_t streamIndex);

    double clockScale() const { return clockScale_; }
    std::uint64_t deviceMs() const { return deviceMs_; }

private:
    void advanceDeviceTime(std::uint32_t deviceTimeMs, double hostSeconds, bool slow);
    void updateClockScale(double hostSeconds);

    std::optional<std::uint32_t> lastDeviceMs_;
    std::uint64_t deviceMs_ = 0;
    double firstOffset_ = 0.0;
    double nextBlockTime_ = 0.0;
    double clockScale_ = 1.0;
};

} // namespace mirast::tqx500
