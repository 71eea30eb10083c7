/*
 * Builds the node list behind the calculated channels and manages it between reads. The
 * constructor checks limits and identities, then passes over the definitions repeatedly, building
 * those whose inputs already exist and appending each output to the channel list, where later
 * definitions can find it. Formulas are compiled twice, first to learn which channels they read
 * and then at the real sample rate of those channels. Resetting, error lookup and listing a
 * definition's inputs complete the non-streaming side.
 */
#include "core/math_channels.h"

#include "core/channel_reference.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace mirast {
namespace {

constexpr std::size_t kMaxDefinitionsPerKind = 16;
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxUnitBytes = 64;
constexpr std::size_t kMaxExpressionBytes = 2048;
// Rate of the first compilation, which only collects the inputs: high enough
// that no low-pass cutoff is refused before the real rate is known.
constexpr double kCollectingRateHz = 1000000000.0;

constexpr char kMathDevice[] = "math";
constexpr char kUnbuildable[] = "运算输入缺失、引用了未启用通道或存在循环引用";
constexpr char kFilterNeedsPhysicalInput[] = "低通滤波需要一个物理输入通道";

// The pointer refers into channels and dangles once that vector grows. The build functions use it
// only before the constructor appends their output.
const ChannelDescriptor* findChannel(const std::vector<ChannelDescriptor>& channels, std::string_view id)
{
    for (const ChannelDescriptor& channel : channels) {
        if (channel.id == id)
            return &channel;
    }
    return nullptr;
}

// Returns the index of id, appending it when new: with {a, b}, b gives 1 and c is added as 2.
// Repeated names thus share one input slot.
std::uint64_t positionOf(std::vector<std::string>& ids, const std::string& id)
{
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found != ids.end())
        return static_cast<std::uint64_t>(found - ids.begin());
    ids.push_back(id);
    return ids.size() - 1;
}

void appendOnce(std::vector<std::string>& ids, const std::string& id)
{
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// Disabled definitions count towards both limits, since only the presence of lowPass is looked at.
void checkLimits(const std::vector<MathChannelDefinition>& definitions)
{
    const auto filters = static_cast<std::size_t>(
        std::count_if(definitions.begin(), definitions.end(), [](const auto& d) { return d.lowPass.has_value(); }));
    if (filters > kMaxDefinitionsPerKind || definitions.size() - filters > kMaxDefinitionsPerKind)
        throw std::invalid_argument("滤波和运算通道各最多16个");
}

void checkIdentities(const std::vector<ChannelDescriptor>& channels,
                     const std::vector<MathChannelDefinition>& definitions)
{
    std::set<std::string> ids;
    for (const ChannelDescriptor& channel : channels)
        ids.insert(channel.id);
    std::set<std::string> names;
    for (const MathChannelDefinition& d : definitions) {
        // The inserts do the duplicate test as they run. ids already holds the given channels, so
        // a definition cannot take the id of one of them, while names are compared among
        // definitions only. Sizes are in bytes, not characters.
        const bool valid = d.id.size() >= 5 && d.id.size() <= kMaxIdBytes && d.id.starts_with("math/") &&
                           d.expression.size() <= kMaxExpressionBytes && ids.insert(d.id).second && !d.name.empty() &&
                           d.name.size() <= kMaxNameBytes && names.insert(d.name).second &&
                           d.unit.size() <= kMaxUnitBytes;
        if (!valid)
            throw std::invalid_argument("运算通道名称/标识为空、重复或过长");
    }
}

// Output samples are stored already scaled, so their descriptor carries factor 1 and offset 0; a
// formula reading this channel must not apply the input's scale a second time.
ScaleModel identityScale(const char* revision)
{
    ScaleModel scale;
    scale.revision = revision;
    scale.factor = 1.0;
    scale.offset = 0.0;
    scale.valid = true;
    return scale;
}

// The output starts as a copy of its (first) input and keeps that input's
// clock, so that it aligns with the input's other channels.
ChannelDescriptor outputDescriptor(const ChannelDescriptor& input, const MathChannelDefinition& d)
{
    ChannelDescriptor output = input;
    output.id = d.id;
    output.deviceId = kMathDevice;
    output.deviceName = std::string(kMathDeviceName);
    output.groupId = kMathDevice;
    // Rates, gains and electrical data describe the device behind the input and would be wrong for
    // a computed channel, so the copied values are cleared.
    output.supportedRates.clear();
    output.supportedGains.clear();
    output.sensor = SensorProfile{};
    output.sensor.id = d.id;
    output.calculated = true;
    output.deviceCalculated = false;
    output.deviceElectricalByChop = false;
    output.electricalBanksComplete = false;
    output.deviceElectrical.reset();
    return output;
}

ChannelDescriptor filterDescriptor(const ChannelDescriptor& input, const MathChannelDefinition& d)
{
    ChannelDescriptor output = outputDescriptor(input, d);
    output.name = input.name + " · 低通";
    // Decimation is expressed in the denominator, which keeps the rate an exact fraction: 1000/1
    // with divisor 4 becomes 1000/4, or 250 Hz. It matches the rate filterBlock puts on its
    // blocks.
    output.rate.denominator *= static_cast<std::uint64_t>(d.lowPass->divisor);
    output.sensor.name = "Butterworth IIR 低通";
    output.sensor.serial = "软件滤波";
    output.sensor.unit = input.scale.valid ? input.sensor.unit : "count";
    output.scale = identityScale("butterworth8-lowpass-v1");
    return output;
}

ChannelDescriptor formulaDescriptor(const ChannelDescriptor& first, const MathChannelDefinition& d)
{
    ChannelDescriptor output = outputDescriptor(first, d);
    output.name = d.name;
    output.sensor.name = "公式：" + d.expression;
    output.sensor.serial = "软件运算";
    output.sensor.unit = d.unit.empty() ? "1" : d.unit;
    output.scale = identityScale("math-1");
    return output;
}

} // namespace

struct MathChannels::Built {
    Node node;
    ChannelDescriptor output;
};

MathChannels::MathChannels(std::vector<ChannelDescriptor> channels,
                           const std::vector<MathChannelDefinition>& definitions)
    : channels_(std::move(channels))
{
    // The checks read channels_, because the parameter has already been moved from.
    checkLimits(definitions);
    checkIdentities(channels_, definitions);
    std::vector<bool> built(definitions.size(), false);
    auto remaining = static_cast<std::size_t>(
        std::count_if(definitions.begin(), definitions.end(), [](const auto& d) { return d.enabled; }));
    // Each pass builds at least one node or throws, so the loop ends. If A reads B and B reads a
    // device channel, the first pass defers A and builds B, and the second builds A. A cycle or a
    // missing input leaves a pass without progress.
    while (remaining > 0) {
        bool progress = false;
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            const MathChannelDefinition& d = definitions[i];
            if (!d.enabled || built[i])
                continue;
            std::optional<Built> node = d.lowPass ? buildFilter(d) : buildFormula(d, definitions, built);
            if (!node)
                continue;
            // Node and output are appended together with the built flag, so a definition later in
            // the same pass can already use this channel. The resulting order is the one process
            // relies on.
            nodes_.push_back(std::move(node->node));
            channels_.push_back(std::move(node->output));
            built[i] = true;
            --remaining;
            progress = true;
        }
        if (!progress)
            throw std::invalid_argument(kUnbuildable);
    }
}

// An empty result means the input is not in the channel list yet; the constructor tries again and
// gives up when a pass builds nothing.
std::optional<MathChannels::Built> MathChannels::buildFilter(const MathChannelDefinition& d) const
{
    const ChannelDescriptor* input = findChannel(channels_, d.inputX);
    if (!input)
        return std::nullopt;
    if (input->calculated || !d.inputY.empty())
        throw std::invalid_argument(kFilterNeedsPhysicalInput);
    const double rateHz = input->rate.hertz();
    // processFilter never evaluates this formula. It is compiled to find out whether the
    // expression reads y and to fill the node's formula field.
    Formula formula(d.expression, rateHz);
    if (formula.usesY())
        throw std::invalid_argument(kFilterNeedsPhysicalInput);
    const LowPass filter = LowPass::design(d.lowPass->cutoff(rateHz), rateHz);
    // The values follow the field order of Node, so a field added or moved there has to be matched
    // here and in buildFormula. invalidHold keeps its default.
    Node node{d, std::move(formula), input->rate, {input->id}, std::vector<Input>(1), std::nullopt, false, {}, filter,
              0};
    return Built{std::move(node), filterDescriptor(*input, d)};
}

// An empty result asks the constructor to retry in a later pass, while faults that waiting cannot
// cure throw.
std::optional<MathChannels::Built> MathChannels::buildFormula(const MathChannelDefinition& d,
                                                              const std::vector<MathChannelDefinition>& definitions,
                                                              const std::vector<bool>& built) const
{
    std::vector<std::string> collected;
    bool deferred = false;
    Formula(d.expression, kCollectingRateHz, [&](std::string_view token, bool bracketed) {
        const TokenResolution resolution = resolveToken(token, bracketed, d, channels_, &definitions, &built);
        if (resolution.pending) {
            // Index 0 is a placeholder that lets the compilation finish; the program is thrown
            // away, and the flag defers the whole definition afterwards.
            deferred = true;
            return std::optional<std::uint64_t>(0);
        }
        if (!resolution.channelId)
            return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(positionOf(collected, *resolution.channelId));
    });
    if (deferred)
        return std::nullopt;
    // A formula that names no channel, such as a constant, still needs a clock and a rate, which
    // it takes from inputX.
    if (collected.empty()) {
        if (d.inputX.empty())
            throw std::invalid_argument(d.name + "：公式中请至少引用一个通道");
        if (!findChannel(channels_, d.inputX))
            return std::nullopt;
        collected.push_back(d.inputX);
    }
    const ChannelDescriptor* first = findChannel(channels_, collected.front());
    if (!first)
        return std::nullopt;
    for (std::size_t i = 1; i < collected.size(); ++i) {
        const ChannelDescriptor* other = findChannel(channels_, collected[i]);
        if (!other)
            throw std::invalid_argument(kUnbuildable);
        // alignedOutput pairs samples by index alone, which is only meaningful when all inputs
        // share one clock and one rate.
        if (other->clockId != first->clockId || !(other->rate == first->rate))
            throw std::invalid_argument(d.name + "：所引用的通道必须来自同一时钟且采样率相同，不自动跨设备插值");
    }

    // The second compilation uses the real rate. The positions it hands out index inputIds, and
    // alignedOutput fills the formula's value array in that same order, so the list must not be
    // reordered afterwards.
    std::vector<std::string> inputIds;
    Formula formula(d.expression, first->rate.hertz(), [&](std::string_view token, bool bracketed) {
        const TokenResolution resolution = resolveToken(token, bracketed, d, channels_, &definitions, &built);
        if (!resolution.channelId)
            return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(positionOf(inputIds, *resolution.channelId));
    });
    // Without this a formula that reads no channel would have no queue to drive its output.
    if (inputIds.empty())
        inputIds = collected;
    std::vector<Input> inputs(inputIds.size());
    Node node{d,
              std::move(formula),
              first->rate,
              std::move(inputIds),
              std::move(inputs),
              std::nullopt,
              false,
              {},
              std::nullopt,
              0};
    return Built{std::move(node), formulaDescriptor(*first, d)};
}

// Keeps the nodes, their programs and the filter coefficients, and drops everything gathered from
// the stream. With nextIndex empty, the first block afterwards is not taken for a gap, whatever
// its start index.
void MathChannels::reset()
{
    for (Node& node : nodes_) {
        node.formula.reset();
        if (node.filter)
            node.filter->primed = false;
        node.pendingFlags = 0;
        for (Input& input : node.inputs) {
            input.queue.clear();
            input.consumed = 0;
        }
        node.nextIndex.reset();
        node.gapPending = false;
        node.error.clear();
        node.invalidHold = 0;
    }
}

// An unknown id and a disabled definition, which has no node, also give an empty string.
std::string MathChannels::error(const std::string& id) const
{
    for (const Node& node : nodes_) {
        if (node.definition.id == id)
            return node.error;
    }
    return {};
}

std::vector<std::string> MathChannels::referencedInputs(const MathChannelDefinition& d,
                                                        const std::vector<ChannelDescriptor>& channels)
{
    std::vector<std::string> ids;
    if (d.lowPass) {
        appendOnce(ids, d.inputX);
        return ids;
    }
    try {
        Formula(d.expression, kCollectingRateHz, [&](std::string_view token, bool bracketed) {
            // No definitions and no build state are passed, as this can run before any node
            // exists.
            const TokenResolution resolution = resolveToken(token, bracketed, d, channels, nullptr, nullptr);
            if (resolution.channelId)
                appendOnce(ids, *resolution.channelId);
            // Any answer lets the compilation go on past names it cannot place.
            return std::optional<std::uint64_t>(0);
        });
    } catch (const std::exception&) {
        // Ids found before the failure stay in front; the explicit bindings and the x and y
        // channels are then added without duplicates.
        for (const MathInputBinding& binding : d.inputs)
            appendOnce(ids, binding.channelId);
        appendOnce(ids, d.inputX);
        appendOnce(ids, d.inputY);
    }
    // Mirrors buildFormula, where a formula without channel names runs on inputX.
    if (ids.empty())
        appendOnce(ids, d.inputX);
    return ids;
}

} // namespace mirast
