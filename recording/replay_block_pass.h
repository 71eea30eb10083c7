#pragma once

#include "core/channel_descriptor.h"
#include "core/sample_block.h"

#include <cstdint>

namespace mirast {
struct RawCodeSums;
}

namespace mirast::desktop {

// What the replay archive indexes of one block, found in one pass over its
// samples. Points are kept by sample index and the pass starts as if no line
// break came before the block: times and the break carried in from the
// channel's previous block are added where the blocks are put in order, so
// that the pass itself may run on any thread.
struct ReplayBlockPass {
    struct Point {
        std::uint64_t index = 0;
        double value = 0.0;
        bool gap = false;  // an invalid sample of this block lies right before it
        bool flag = false; // outside its input or calibrated range
    };

    bool finite = true;    // holds no value the channel may not record
    bool any = false;      // some sample has a valid point
    bool endsInGap = false; // an invalid sample follows the last point (or, without points, lies in the block)
    bool hasGap = false;
    bool flagged = false;
    Point first, last, min, max;
    std::uint64_t count = 0; // valid points
    double mean = 0.0;
    double m2 = 0.0;
};

// The pass over `block` (carrying its companion where the scale needs one);
// `sums`, when given, are those of the block's raw codes, worked out as they
// were decoded.
ReplayBlockPass passOverBlock(const SampleBlock& block, const ChannelDescriptor& descriptor,
                              const RawCodeSums* sums = nullptr);

} // namespace mirast::desktop
