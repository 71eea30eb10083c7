#pragma once

#include "core/sample_block.h"
#include "engine/display_buffer.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mirast::testing {

// A finite sample as a brute-force reference keeps it.
struct FedPoint {
    double t = 0.0;
    double value = 0.0;
    bool outside = false;
};

// Feeds one block of consecutive samples at `hz` (time = index / hz) into a
// display buffer the way the acquisition worker does. Non-finite values are
// recorded as such; `outside` marks over-range samples (empty = none).
// `onePass` hands the whole block to recordSamples as the worker does.
inline void feedBlock(DisplayBuffer& buffer, std::uint64_t startIndex, double hz, const std::vector<double>& values,
                      std::uint32_t flags = 0, const std::vector<bool>& outside = {},
                      std::vector<FedPoint>* reference = nullptr, bool onePass = false)
{
    const bool jump = buffer.beginBlock(startIndex);
    std::uint32_t accumulated = flags;
    bool lastOutside = false;
    std::vector<DisplaySample> block(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        lastOutside = false;
        if (!std::isfinite(v)) {
            block[i].finite = false;
            if (!onePass)
                buffer.recordNonFinite();
            continue;
        }
        const bool over = !outside.empty() && outside[i];
        if (over)
            accumulated |= BlockFlag::kOutsideRange;
        DisplaySample& sample = block[i];
        sample.time = static_cast<double>(startIndex + i) / hz;
        sample.value = v;
        sample.raw = v * 10.0;
        sample.outside = over;
        sample.startGap = i == 0 && (jump || (flags & BlockFlag::kGapBefore) != 0);
        sample.index = startIndex + i;
        sample.blockFlags = flags;
        if (!onePass)
            buffer.recordFinite(sample);
        if (reference)
            reference->push_back({sample.time, v, over});
        lastOutside = over;
    }
    if (onePass)
        buffer.recordSamples(block.data(), block.size());
    const std::uint64_t last = startIndex + values.size() - 1;
    buffer.endBlock(startIndex, values.size(), static_cast<double>(last) / hz, accumulated, lastOutside);
}

// A stream of random blocks with non-finite samples, over-range samples and
// skipped stream indices, fed into one buffer with a reference of its points.
class RandomStream {
public:
    RandomStream(double hz, std::uint32_t seed, double nanChance = 0.01, double jumpChance = 0.05,
                 double outsideChance = 0.001)
        : hz_(hz), random_(seed), nanChance_(nanChance), jumpChance_(jumpChance), outsideChance_(outsideChance)
    {
    }

    // Feeds blocks until the stream reaches `seconds`.
    void feedUntil(DisplayBuffer& buffer, double seconds)
    {
        std::uniform_int_distribution<int> size(1, 300);
        std::uniform_int_distribution<int> jump(1, static_cast<int>(hz_ * 0.02) + 1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 3.0);
        while (static_cast<double>(next_) / hz_ < seconds) {
            if (unit(random_) < jumpChance_)
                next_ += static_cast<std::uint64_t>(jump(random_));
            std::vector<double> values(static_cast<std::size_t>(size(random_)));
            std::vector<bool> outside(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                const double t = static_cast<double>(next_ + i) / hz_;
                values[i] =
                    unit(random_) < nanChance_ ? std::nan("") : 100.0 + 40.0 * std::sin(t * 7.0) + noise(random_);
                outside[i] = unit(random_) < outsideChance_;
            }
            feedBlock(buffer, next_, hz_, values, 0, outside, &points, onePass_);
            next_ += values.size();
        }
    }

    // Blocks go to DisplayBuffer::recordSamples whole instead of sample by sample.
    void feedInOnePass(bool onePass) { onePass_ = onePass; }

    std::vector<FedPoint> points;

private:
    bool onePass_ = false;
    double hz_;
    std::mt19937 random_;
    double nanChance_;
    double jumpChance_;
    double outsideChance_;
    std::uint64_t next_ = 0;
};

} // namespace mirast::testing
