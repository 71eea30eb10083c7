#pragma once

#include "core/channel_descriptor.h"
#include "core/formula.h"
#include "core/low_pass_filter.h"
#include "core/math_channel_definition.h"
#include "core/sample_block.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mirast {

// Turns the user's definitions of calculated channels into live channels:
// formula channels over one or more channels of one clock, and low-pass filter
// channels of one physical channel. No lock: the owner serialises all calls.
class MathChannels {
public:
    // Validates the definitions against channels and builds one node per
    // enabled definition, every node after the nodes it reads. Throws
    // std::invalid_argument with the user message; nothing is left on failure.
    MathChannels(std::vector<ChannelDescriptor> channels, const std::vector<MathChannelDefinition>& definitions);
    MathChannels(MathChannels&&) noexcept = default;
    MathChannels& operator=(MathChannels&&) noexcept = default;
    MathChannels(const MathChannels&) = delete;
    MathChannels& operator=(const MathChannels&) = delete;
    ~MathChannels() = default;

    // The given channels followed by one output per built node in build order.
    const std::vector<ChannelDescriptor>& channels() const { return channels_; }

    // Consumes the blocks of one read and returns the new output blocks,
    // grouped by node in build order. channels must describe every input.
    // Throws std::runtime_error / std::logic_error when the stream is inconsistent.
    std::vector<SampleBlockPtr> process(std::span<const SampleBlockPtr> blocks,
                                        const std::vector<ChannelDescriptor>& channels);
    void reset();
    // Current message of the node with this definition id; empty when none.
    std::string error(const std::string& id) const;

    // Ids of the channels a definition reads, in order of first appearance;
    // best effort for definitions that do not compile.
    static std::vector<std::string> referencedInputs(const MathChannelDefinition& definition,
                                                     const std::vector<ChannelDescriptor>& channels);

private:
    struct Input {
        std::deque<SampleBlockPtr> queue;
        std::uint64_t consumed = 0; // samples at the start of the front block already used
    };

    struct Node {
        MathChannelDefinition definition;
        Formula formula;
        SampleRate rate;
        std::vector<std::string> inputIds;
        std::vector<Input> inputs;
        std::optional<std::uint64_t> nextIndex;
        bool gapPending = false;
        std::string error;
        std::optional<LowPass> filter;
        std::uint32_t pendingFlags = 0;
        // Outputs still to come whose formula windows hold an invalid input sample.
        std::uint64_t invalidHold = 0;
    };

    struct Built;

    std::optional<Built> buildFilter(const MathChannelDefinition& definition) const;
    std::optional<Built> buildFormula(const MathChannelDefinition& definition,
                                      const std::vector<MathChannelDefinition>& definitions,
                                      const std::vector<bool>& built) const;
    std::vector<SampleBlockPtr> processFilter(Node& node, std::span<const SampleBlockPtr> blocks,
                                              const std::vector<ChannelDescriptor>& channels);
    std::vector<SampleBlockPtr> processFormula(Node& node, const std::vector<SampleBlockPtr>& available,
                                               const std::vector<ChannelDescriptor>& channels);
    static SampleBlockPtr filterBlock(Node& node, const SampleBlock& block, const ChannelDescriptor& input);
    static SampleBlockPtr alignedOutput(Node& node, const std::vector<const ChannelDescriptor*>& inputs,
                                        std::uint64_t lo, std::uint64_t hi);
    static void consumeThrough(Node& node, std::uint64_t hi);
    static void boundQueues(Node& node);

    std::vector<ChannelDescriptor> channels_;
    std::vector<Node> nodes_;
};

} // namespace mirast
