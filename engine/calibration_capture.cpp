/*
 * Averages one channel's samples into a calibration point, keeping a running mean and deviation
 * instead of the samples. begin sets a sample target and a deadline, take adds samples until the
 * target is met, and a rejected sample, the deadline or a stop ends the capture through fail. Once
 * it has ended, further samples change nothing until the next begin.
 */
#include "engine/calibration_capture.h"

#include "engine/engine_snapshot.h"

#include <algorithm>
#include <cmath>

namespace mirast {

std::uint64_t CalibrationCapture::targetFor(double seconds, SampleRate rate)
{
    const double exact = seconds * rate.hertz();
    // 0.3 s × 4800 S/s is 1440.0000000000002 in doubles; a product that is an
    // integer up to rounding must not ask for one sample more.
    const double nearest = std::round(exact);
    const double samples = std::abs(exact - nearest) <= 1e-9 * std::max(nearest, 1.0) ? nearest : std::ceil(exact);
    // At least two samples: 0.1 s at 5 S/s gives 0.5, rounded up to 1 and raised to 2.
    return std::max<std::uint64_t>(2, static_cast<std::uint64_t>(samples));
}

void CalibrationCapture::begin(const ChannelDescriptor& captured, double seconds, TimePoint now)
{
    const std::uint64_t samples = targetFor(seconds, captured.rate);
    done = false;
    count = 0;
    mean = 0.0;
    std = 0.0;
    flags = 0;
    error.clear();
    active = true;
    target = samples;
    channel = captured.id;
    m2 = 0.0;
    deadline = now + kDeadline;
}

// Leaves channel, m2 and deadline alone: they matter only while active, and begin sets them anew.
void CalibrationCapture::reset()
{
    active = false;
    done = false;
    count = 0;
    target = 0;
    mean = 0.0;
    std = 0.0;
    flags = 0;
    error.clear();
}

void CalibrationCapture::take(const ChannelDescriptor& descriptor, const Sample& sample)
{
    if (!active || descriptor.id != channel)
        return;
    const bool device = descriptor.deviceCalculated;
    // The raw input keeps the channel's present scale out of the mean.
    const double captured = device ? sample.value : sample.raw;
    const bool invalidBlock = (sample.blockFlags & BlockFlag::kInvalid) != 0;
    if (sample.outsideInput)
        return fail(kCaptureOutOfInputText);
    if (device && sample.overRange)
        return fail(kCaptureOverElectricalText);
    if (!std::isfinite(captured) || (device && invalidBlock))
        return fail(kCaptureInvalidVoltageText);
    // Raw codes of a block the device marked invalid are no measurement of the
    // load; averaging them would store a wrong calibration point.
    if (invalidBlock)
        return fail(kCaptureInvalidDataText);
    // Here the raw input is finite but its scaled value is not: the sample is skipped uncounted
    // and the capture goes on.
    if (!std::isfinite(sample.value))
        return;

    count += 1;
    flags |= sample.blockFlags;
    if (sample.afterJump)
        flags |= BlockFlag::kGapBefore;
    // Welford's update: 2 then 4 give mean 3, m2 = 2 × (4 - 3) = 2 and std = sqrt(2 / 2) = 1.
    const double d = captured - mean;
    mean += d / static_cast<double>(count);
    m2 += d * (captured - mean);
    std = std::sqrt(std::max(m2 / static_cast<double>(count), 0.0));
    if (count >= target) {
        active = false;
        done = true;
    }
}

void CalibrationCapture::fail(std::string why)
{
    // A finished capture keeps its result, and a failed one its first error.
    if (!active)
        return;
    active = false;
    error = std::move(why);
}

void CalibrationCapture::expireAt(TimePoint now)
{
    if (active && now > deadline)
        fail(kCaptureTimeoutText);
}

void CalibrationCapture::copyTo(EngineSnapshot& snapshot) const
{
    snapshot.captureActive = active;
    snapshot.captureDone = done;
    snapshot.captureCount = count;
    snapshot.captureTarget = target;
    snapshot.captureMean = mean;
    snapshot.captureStd = std;
    snapshot.captureFlags = flags;
    snapshot.captureError = error;
}

} // namespace mirast
