// Stages of the acquisition worker's pass that belong to the calculated
// channels. Each is called at its place in the cycle already; until the
// owning feature fills it in, it does nothing (no calculated channels) and
// every other step runs as it will with them. The task and recording stages
// live in engine_tasks.cpp and engine_recording.cpp.

#include "engine/acquisition_engine.h"

namespace mirast {

// Calculated channels: MathChannels::reset() at start.
void AcquisitionEngine::resetCalculatedChannelsLocked() {}

// Calculated channels: appends MathChannels::process(blocks, channels_) after
// the source's blocks.
void AcquisitionEngine::appendCalculatedBlocksLocked(SampleBlocks&) {}

// Calculated channels: MathChannels::error(id) for a channel's snapshot status.
std::string AcquisitionEngine::calculatedChannelErrorLocked(const ChannelDescriptor&) const
{
    return {};
}

} // namespace mirast
