// The per-read half of MathChannels: queueing, alignment and evaluation of
// formula nodes, filtering and decimation of filter nodes.

#include "core/math_channels.h"

#include "core/scale_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mirast {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMinQueueSamples = 4096;
constexpr std::uint64_t kMaxQueueSamples = 262144;

// Tells whether startIndex + size would wrap. Comparing with the remaining room avoids doing the
// overflowing addition itself.
bool rangeOverflows(const SampleBlock& block)
{
    return block.size() > std::numeric_limits<std::uint64_t>::max() - block.startIndex;
}

// Returns a reference into the caller's vector, which therefore has to stay unchanged for the rest
// of the read.
const ChannelDescriptor& inputDescriptor(const std::vector<ChannelDescriptor>& channels, const std::string& id)
{
    for (const ChannelDescriptor& channel : channels) {
        if (channel.id == id)
            return channel;
    }
    throw std::logic_error("Missing calculation input descriptor");
}

// Two seconds of input at the node's rate, within fixed bounds.
std::uint64_t queueBound(const SampleRate& rate)
{
    // At 1 kHz two seconds are 2000 samples, raised to 4096; at 100 kHz they are 200000, used as
    // is; at 1 MHz they are cut to 262144.
    const double samples =
        std::clamp(2.0 * rate.hertz(), static_cast<double>(kMinQueueSamples), static_cast<double>(kMaxQueueSamples));
    return static_cast<std::uint64_t>(samples);
}

// Samples of a block the device marks invalid, or of a voltage companion it
// marks so, are no measurement.
bool invalidInput(const SampleBlock& block, const ScaleModel& scale)
{
    if (block.flags & BlockFlag::kInvalid)
        return true;
    return scale.voltageInput && block.companion && (block.companion->flags & BlockFlag::kInvalid);
}

std::string invalidSamplesMessage(std::uint64_t count)
{
    std::string message = "本段有";
    message += std::to_string(count);
    message += "个无效运算样本（除零/定义域/溢出），已断线";
    return message;
}

} // namespace

// Runs the nodes in build order and adds each one's output to available, so a formula reading
// another calculated channel gets its blocks within the same read. Filters are given the original
// blocks only, since their input is never a calculated channel.
std::vector<SampleBlockPtr> MathChannels::process(std::span<const SampleBlockPtr> blocks,
                                                  const std::vector<ChannelDescriptor>& channels)
{
    std::vector<SampleBlockPtr> available(blocks.begin(), blocks.end());
    std::vector<SampleBlockPtr> result;
    for (Node& node : nodes_) {
        const std::vector<SampleBlockPtr> produced =
            node.filter ? processFilter(node, blocks, channels) : processFormula(node, available, channels);
        available.insert(available.end(), produced.begin(), produced.end());
        result.insert(result.end(), produced.begin(), produced.end());
    }
    return result;
}

std::vector<SampleBlockPtr> MathChannels::processFilter(Node& node, std::span<const SampleBlockPtr> blocks,
                                                        const std::vector<ChannelDescriptor>& channels)
{
    const ChannelDescriptor& input = inputDescriptor(channels, node.inputIds.front());
    std::vector<SampleBlockPtr> produced;
    for (const SampleBlockPtr& block : blocks) {
        if (!block || block->size() == 0 || block->channelId != input.id)
            continue;
        // A short block may contain no sample that survives decimation; filterBlock then returns
        // null, and its flags wait in the node for the next output.
        if (SampleBlockPtr output = filterBlock(node, *block, input))
            produced.push_back(std::move(output));
    }
    return produced;
}

// Filters every sample but emits only those whose absolute index is a multiple of the divisor, so
// the choice does not depend on how the stream is cut into blocks. With divisor 4, a block
// covering 6 to 10 emits only sample 8, as output index 2; the flags of 9 and 10 carry over.
SampleBlockPtr MathChannels::filterBlock(Node& node, const SampleBlock& block, const ChannelDescriptor& input)
{
    if (!(block.rate == node.rate))
        throw std::runtime_error("Filter input rate changed");
    if (rangeOverflows(block))
        throw std::runtime_error("Invalid filter source block");
    LowPass& filter = *node.filter;
    const auto divisor = static_cast<std::uint64_t>(node.definition.lowPass->divisor);
    // Filter memory from before a gap must not leak into the samples after it. The assignment,
    // rather than an or, also drops flags collected for an output that will no longer come.
    if ((block.flags & BlockFlag::kGapBefore) || (node.nextIndex && *node.nextIndex != block.startIndex)) {
        filter.primed = false;
        node.pendingFlags = BlockFlag::kGapBefore;
    }
    const std::uint64_t size = block.size();
    node.nextIndex = block.startIndex + size;

    std::vector<double> values;
    // Rounded up, this is the largest number of outputs a block can give: 5 samples at divisor 4
    // yield at most 2.
    values.reserve((size + divisor - 1) / divisor);
    std::uint64_t first = 0;
    std::uint32_t flags = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        // The gap mark belongs to the first sample emitted after the gap (the
        // test above puts it there); gathered again after that sample, it
        // would mark the next block, which continues the stream, as a gap too.
        node.pendingFlags |= block.flags & ~BlockFlag::kGapBefore;
        const double scaleInput = block.scaleInputAt(i, input.scale);
        const double value = scaledValue(scaleInput, input.scale);
        double y = kNaN;
        // A NaN fed into the recursive sections would stay in their memories for good. Skipping
        // the sample and clearing primed makes the next valid one start the filter afresh.
        if ((block.flags & BlockFlag::kInvalid) || !std::isfinite(value)) {
            filter.primed = false;
            node.pendingFlags |= BlockFlag::kInvalidComputed;
        } else {
            y = filter.process(value);
            if (outsideInputRange(input, block.rawAt(i)) || block.outsideScale(scaleInput, input.scale))
                node.pendingFlags |= BlockFlag::kOutsideRange;
        }
        // Tested after filtering, because the filter has to see the skipped samples too; dropping
        // them first would alias high frequencies into the output.
        if ((block.startIndex + i) % divisor != 0)
            continue;
        if (values.empty())
            first = i;
        // One invalid sample spoils the whole decimation step: at divisor 4, if sample 6 is
        // invalid, output 8 is NaN even though sample 8 itself was valid.
        values.push_back((node.pendingFlags & BlockFlag::kInvalidComputed) ? kNaN : y);
        flags |= node.pendingFlags;
        node.pendingFlags = 0;
    }
    if (values.empty())
        return nullptr;

    auto output = std::make_shared<SampleBlock>();
    output->channelId = node.definition.id;
    // The division is exact, because first is the offset of a sample whose absolute index is a
    // multiple of the divisor.
    output->startIndex = (block.startIndex + first) / divisor;
    output->rate = {block.rate.numerator, block.rate.denominator * divisor};
    output->flags = flags;
    output->samples = std::move(values);
    if (block.timeAnchor)
        output->timeAnchor = block.secondsAt(first);
    if (block.samplePeriod)
        output->samplePeriod = static_cast<double>(divisor) * *block.samplePeriod;
    output->tag = block.tag;
    // The message describes the latest output block only, so the next block without invalid
    // samples clears it.
    node.error = (flags & BlockFlag::kInvalidComputed) ? "低通输入存在无效样点" : "";
    return output;
}

// Queues the new blocks by input, then cuts outputs from the index range all front blocks share,
// until some input runs dry. What is left waits for the next read, so inputs may arrive in blocks
// of different lengths.
std::vector<SampleBlockPtr> MathChannels::processFormula(Node& node, const std::vector<SampleBlockPtr>& available,
                                                         const std::vector<ChannelDescriptor>& channels)
{
    for (const SampleBlockPtr& block : available) {
        // Applies to blocks no input of this node reads as well. Without wrapping ranges, the
        // end-index sums below cannot overflow.
        if (!block || block->size() == 0 || rangeOverflows(*block))
            throw std::runtime_error("Invalid calculation source block");
        for (std::size_t j = 0; j < node.inputIds.size(); ++j) {
            if (node.inputIds[j] == block->channelId)
                node.inputs[j].queue.push_back(block);
        }
    }
    std::vector<const ChannelDescriptor*> descriptors;
    for (const std::string& id : node.inputIds)
        descriptors.push_back(&inputDescriptor(channels, id));

    std::vector<SampleBlockPtr> produced;
    const auto ready = [&node] {
        return std::all_of(node.inputs.begin(), node.inputs.end(), [](const Input& in) { return !in.queue.empty(); });
    };
    while (ready()) {
        std::uint64_t lo = 0;
        std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
        for (const Input& in : node.inputs) {
            const SampleBlock& front = *in.queue.front();
            if (!(front.rate == node.rate))
                throw std::runtime_error("Calculation input rate changed");
            // lo is the latest first unread index and hi the earliest end. With A covering 100 to
            // 199 and B 150 to 249, lo is 150 and hi 200: 50 samples come out, A's block is
            // finished and B's has 50 consumed.
            lo = std::max(lo, front.startIndex + in.consumed);
            hi = std::min(hi, front.startIndex + front.size());
        }
        // The front blocks do not overlap. The one that sets hi ends at or before lo, so at least
        // one block is dropped and the loop advances. With A ending at 100 and B starting at 120,
        // A's block goes and the next output is marked as following a gap.
        if (lo >= hi) {
            for (Input& in : node.inputs) {
                if (in.queue.front()->startIndex + in.queue.front()->size() <= lo) {
                    in.queue.pop_front();
                    in.consumed = 0;
                }
            }
            node.gapPending = true;
            continue;
        }
        produced.push_back(alignedOutput(node, descriptors, lo, hi));
        // Must follow alignedOutput, which still reads the front blocks that this may release.
        consumeThrough(node, hi);
    }
    boundQueues(node);
    return produced;
}

// Evaluates the formula for indices lo up to but excluding hi. The caller guarantees that lo is
// below hi and that every front block covers the range; inputs is parallel to node.inputs.
SampleBlockPtr MathChannels::alignedOutput(Node& node, const std::vector<const ChannelDescriptor*>& inputs,
                                           std::uint64_t lo, std::uint64_t hi)
{
    const bool discontinuous = node.gapPending || (node.nextIndex && *node.nextIndex != lo);
    std::uint32_t flags = discontinuous ? BlockFlag::kGapBefore : 0;
    for (const Input& in : node.inputs) {
        const SampleBlock& front = *in.queue.front();
        // A gap mark belongs to the first sample of its block, not to every
        // output cut from the block's later samples.
        flags |= front.startIndex == lo ? front.flags : front.flags & ~BlockFlag::kGapBefore;
    }
    // Windows, integrals and other formula state must not span missing samples, whether the gap
    // was found here or marked by an input block. A pending hold ends with the state it belonged
    // to.
    if (flags & BlockFlag::kGapBefore) {
        node.formula.reset();
        node.invalidHold = 0;
    }

    // The first input supplies time, tag and sample period for the output.
    const SampleBlock& timing = *node.inputs.front().queue.front();
    std::vector<double> x(inputs.size());
    std::vector<double> values;
    values.reserve(hi - lo);
    bool outside = false;
    std::uint64_t invalid = 0;
    for (std::uint64_t k = lo; k < hi; ++k) {
        bool usable = true;
        for (std::size_t j = 0; j < inputs.size(); ++j) {
            const SampleBlock& block = *node.inputs[j].queue.front();
            const ScaleModel& scale = inputs[j]->scale;
            const std::uint64_t index = k - block.startIndex;
            const double input = block.scaleInputAt(index, scale);
            // The flag covers the whole output block, so one hit is enough and the remaining range
            // checks are skipped.
            if (!outside)
                outside = outsideInputRange(*inputs[j], block.rawAt(index)) || block.outsideScale(input, scale);
            x[j] = scaledValue(input, scale);
            // A voltage scale without its companion sample has nothing to
            // scale; a block the device marks invalid holds no measurement.
            usable = usable && !(scale.voltageInput && !std::isfinite(input)) && !invalidInput(block, scale);
        }
        double value = kNaN;
        if (usable) {
            value = node.formula.evaluate(x, timing.secondsAt(k - timing.startIndex));
            // The windows go on filling with valid samples, so that the first
            // output after the invalid one has left them is whole.
            if (node.invalidHold > 0) {
                // The result is discarded but the evaluation above is not wasted, as it is what
                // refills the windows.
                --node.invalidHold;
                value = kNaN;
            }
        } else {
            // The formula restarts after the invalid sample; the outputs its
            // windows would have held it for are invalid too.
            node.formula.reset();
            // A reach of 5 holds back 4 outputs after the invalid sample; the fifth valid one then
            // sees five valid samples. The subtraction is unsigned and relies on reach() being at
            // least 1.
            node.invalidHold = node.formula.reach() - 1;
        }
        // Infinities and NaN from the formula, such as a division by zero, end up as one NaN
        // marker. Samples withheld because of an earlier invalid input are counted here too.
        if (!std::isfinite(value)) {
            value = kNaN;
            ++invalid;
        }
        values.push_back(value);
    }

    auto output = std::make_shared<SampleBlock>();
    output->channelId = node.definition.id;
    output->startIndex = lo;
    output->rate = node.rate;
    output->flags = flags | (invalid ? BlockFlag::kInvalidComputed : 0) | (outside ? BlockFlag::kOutsideRange : 0);
    output->samples = std::move(values);
    if (timing.timeAnchor)
        output->timeAnchor = timing.secondsAt(lo - timing.startIndex);
    output->tag = timing.tag;
    output->samplePeriod = timing.samplePeriod;
    node.error = invalid ? invalidSamplesMessage(invalid) : "";
    // The next output is expected to begin at hi; any other start is treated as a gap.
    node.nextIndex = hi;
    node.gapPending = false;
    return output;
}

// Moves every input on to index hi. Blocks ending at or before it are released, and a block
// reaching past it stays with its used part recorded: a front from 150 to 249 with hi 200 gets
// consumed 50.
void MathChannels::consumeThrough(Node& node, std::uint64_t hi)
{
    for (Input& in : node.inputs) {
        while (!in.queue.empty()) {
            const SampleBlock& front = *in.queue.front();
            if (hi <= front.startIndex) {
                in.consumed = 0;
                break;
            }
            if (hi < front.startIndex + front.size()) {
                in.consumed = hi - front.startIndex;
                break;
            }
            in.queue.pop_front();
            in.consumed = 0;
        }
    }
}

// Keeps an input whose partner has stopped delivering from growing without end.
void MathChannels::boundQueues(Node& node)
{
    const std::uint64_t bound = queueBound(node.rate);
    for (Input& in : node.inputs) {
        std::uint64_t queued = 0;
        for (const SampleBlockPtr& block : in.queue)
            queued += block->size();
        // Drops whole blocks, oldest first: with a bound of 4096 and five blocks of 1000, one goes
        // and 4000 samples stay. A single block larger than the bound is dropped as well. consumed
        // belonged to the dropped front, so it restarts at zero.
        while (queued > bound && !in.queue.empty()) {
            queued -= in.queue.front()->size();
            in.queue.pop_front();
            in.consumed = 0;
            node.gapPending = true;
            // Replaces whatever alignedOutput reported in this read and stays until the next
            // output or a reset.
            node.error = "输入未同步，已丢弃过期运算缓存并标记缺口";
        }
    }
}

} // namespace mirast
