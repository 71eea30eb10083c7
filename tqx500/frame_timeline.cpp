/*
 * Turns the device's millisecond stamps and the host clock into a start time, and at faster rates
 * a sample period, for one frame after another. Each frame first advances the device clock, then
 * nudges the host-to-device ratio, and is then laid after the block before it. The state runs on
 * from frame to frame, so frames must come in order.
 */
#include "tqx500/frame_timeline.h"

#include <algorithm>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

constexpr double kClockAveraging = 0.01;
constexpr double kMinClockRatio = 0.95;
constexpr double kMaxClockRatio = 1.05;
constexpr std::uint64_t kMinDeviceMsForPeriod = 10;

} // namespace

void FrameTimeline::reset() { *this = FrameTimeline{}; }

void FrameTimeline::checkCount(double rateHz, std::uint32_t count)
{
    if (rateHz < kSlowRateHz && count != 1)
        throw std::runtime_error("TQX500 低速采样包的有效点数异常，无法确定样点时间");
}

FrameTiming FrameTimeline::place(std::uint32_t deviceTimeMs, double hostSeconds, double rateHz, std::uint32_t count,
                                 std::uint64_t streamIndex)
{
    const bool slow = rateHz < kSlowRateHz;
    checkCount(rateHz, count);
    advanceDeviceTime(deviceTimeMs, hostSeconds, slow);
    updateClockScale(hostSeconds);
    const double elapsed = static_cast<double>(deviceMs_) / 1000.0;
    const double anchor = firstOffset_ + elapsed * clockScale_;
    if (slow) {
        nextBlockTime_ = anchor + count / rateHz;
        return {anchor, std::nullopt};
    }
    // The average over the whole run once it can be formed: 1200 earlier samples in 1.000 s at
    // scale 1 give 1/1200 s.
    const double period = deviceMs_ >= kMinDeviceMsForPeriod && streamIndex > 0
                              ? elapsed * clockScale_ / static_cast<double>(streamIndex)
                              : 1.0 / rateHz;
    const double start = std::max(nextBlockTime_, anchor);
    // Spreads an eighth of the lead over the block: 80 ms ahead with 10 samples shortens each
    // period by 1 ms.
    const double compressed = period - (start - anchor) / (8.0 * count);
    const double samplePeriod = std::max(compressed, 0.25 * period);
    nextBlockTime_ = start + count * samplePeriod;
    return {start, samplePeriod};
}

void FrameTimeline::advanceDeviceTime(std::uint32_t deviceTimeMs, double hostSeconds, bool slow)
{
    if (!lastDeviceMs_) {
        firstOffset_ = hostSeconds;
    } else {
        // Unsigned subtraction survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        const std::uint32_t diff = deviceTimeMs - *lastDeviceMs_;
        if (static_cast<std::int32_t>(diff) < 0 || (diff == 0 && slow))
            throw std::runtime_error("TQX500 设备时间戳重复或倒退，采集已中断");
        deviceMs_ += diff;
    }
    lastDeviceMs_ = deviceTimeMs;
}

void FrameTimeline::updateClockScale(double hostSeconds)
{
    const double elapsed = static_cast<double>(deviceMs_) / 1000.0;
    if (elapsed < 1.0)
        return;
    const double ratio = (hostSeconds - firstOffset_) / elapsed;
    if (ratio > kMinClockRatio && ratio < kMaxClockRatio)
        clockScale_ += kClockAveraging * (ratio - clockScale_);
}

} // namespace mirast::tqx500
