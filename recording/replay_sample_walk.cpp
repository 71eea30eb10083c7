/*
 * Turns the samples of one recorded block into timed, scaled points. A sample's input is its own
 * stored value or, for a scale on voltage, the companion's sample at the same index; scaling
 * follows, then a range test that sees both the stored value and the input. Plotting and spectra
 * share that path but reject samples by different rules. The free functions give the time axis and
 * facts about a scale.
 */
#include "recording/replay_sample_walk.h"

#include "core/scale_model.h"

#include <cmath>
#include <limits>

namespace mirast::desktop {

// Keeps references and bare pointers, so the block and the descriptor must outlive the walk.
ReplaySampleWalk::ReplaySampleWalk(const SampleBlock& block, const ChannelDescriptor& descriptor,
                                   std::uint64_t firstIndex)
    : block_(block), descriptor_(descriptor), size_(block.size()), origin_(firstIndex), hertz_(block.rate.hertz())
{
    if (block.holdsRaw())
        raw_ = block.raw().data();
    else
        values_ = block.values().data();
    if (descriptor.scale.voltageInput)
        companion_ = block.companion.get();
}

double ReplaySampleWalk::timeAt(std::uint64_t i) const
{
    return replayTime(block_.timeAnchor, block_.samplePeriod, hertz_, block_.startIndex, i, origin_);
}

double ReplaySampleWalk::inputAt(std::uint64_t i) const
{
    if (!descriptor_.scale.voltageInput)
        return rawAt(i);
    // The companion holds nanovolts; voltage scales work in microvolts. A
    // missing or mismatched companion leaves the sample without input.
    if (!companion_ || i >= companion_->size())
        return std::numeric_limits<double>::quiet_NaN();
    return companion_->rawAt(i) / 1000.0;
}

std::optional<PlotPoint> ReplaySampleWalk::point(std::uint64_t i, bool& gap) const
{
    const double input = inputAt(i);
    // A non-finite input skips the scale and stays non-finite, so it always ends in the gap branch
    // below.
    const double value = std::isfinite(input) ? scaledValue(input, descriptor_.scale) : input;
    if (!std::isfinite(value)) {
        gap = true;
        return std::nullopt;
    }
    const double raw = rawAt(i);
    PlotPoint p{timeAt(i), value, gap, recordedSampleOutside(descriptor_, raw, input, flagCoversBlock())};
    // Cleared only after the point has taken it: valid, NaN, valid gives gaps of false, none, true
    // when `gap` starts false.
    gap = false;
    return p;
}

bool ReplaySampleWalk::spectrumValid(std::uint64_t i) const
{
    // Stricter than point(): one invalid flag rules out the whole block, even its finite samples.
    if ((block_.flags & (BlockFlag::kInvalid | BlockFlag::kInvalidComputed)) != 0)
        return false;
    if (descriptor_.scale.voltageInput && companion_ && (companion_->flags & BlockFlag::kInvalid) != 0)
        return false;
    const double input = inputAt(i);
    const double value = scaledValue(input, descriptor_.scale);
    if (!std::isfinite(input) || !std::isfinite(value))
        return false;
    return !recordedSampleOutside(descriptor_, rawAt(i), input, flagCoversBlock());
}

bool ReplaySampleWalk::flagCoversBlock() const
{
    // The cache is filled without a lock, so threads must not share one walk.
    if (!coversBlock_)
        coversBlock_ = recordedFlagCoversBlock(block_, descriptor_);
    return *coversBlock_;
}

std::uint64_t ReplaySampleWalk::countAtOrBefore(double t) const
{
    // Bisection, which needs times that never fall. Times 0, 0.5, 1 with t = 0.5 give 2; a t
    // before the first sample gives 0.
    std::uint64_t lo = 0;
    std::uint64_t hi = size_;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

double replayTime(std::optional<double> anchor, std::optional<double> period, double hertz, std::uint64_t startIndex,
                  std::uint64_t i, std::uint64_t origin)
{
    const auto n = static_cast<double>(i);
    if (anchor)
        return period ? *anchor + n * *period : *anchor + n / hertz;
    // Start 1000, origin 400, i = 50 at 100 Hz gives 6.5 s. The subtraction is unsigned, so the
    // origin must not exceed startIndex + i.
    return static_cast<double>(startIndex + i - origin) / hertz;
}

SampleBlockPtr withVoltage(const SampleBlockPtr& block, const SampleBlockPtr& voltage)
{
    auto copy = std::make_shared<SampleBlock>(*block);
    copy->companion = voltage;
    return copy;
}

bool monotonicValues(const std::vector<CalibrationPoint>& points)
{
    bool rises = false;
    bool falls = false;
    for (std::size_t i = 1; i < points.size(); ++i) {
        rises = rises || points[i].value > points[i - 1].value;
        falls = falls || points[i].value < points[i - 1].value;
    }
    // Equal neighbours count as neither: 1, 1, 3 passes, 1, 3, 2 does not, and fewer than two
    // points pass.
    return !(rises && falls);
}

std::optional<std::pair<double, double>> linearScale(const ScaleModel& scale)
{
    if (!scale.valid)
        return std::make_pair(1.0, 0.0);
    if (scale.points.empty())
        return std::make_pair(scale.factor, scale.offset);
    return std::nullopt;
}

} // namespace mirast::desktop
