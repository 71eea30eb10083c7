/*
 * Finds the channel a formula name stands for, trying one reading after another and stopping at
 * the first that answers: the definition's input bindings, its x and y inputs, an exact channel
 * id, a "device · channel" composite, then a bare channel name. The order decides the result when
 * one text fits several readings. Composites are compared in normalized form, against the full
 * device name and against a label without serial ports. A name can also end as pending or as
 * unknown, and an ambiguous composite or name throws. No state is kept between calls.
 */
#include "core/channel_reference.h"

#include "core/formula_lexer.h"

#include <algorithm>
#include <stdexcept>

namespace mirast {
namespace {

// The middle dot is U+00B7, two bytes in UTF-8, so the spaced form is four bytes long. Searches
// and offsets below work in bytes, not characters.
constexpr std::string_view kSpacedDot = " \xC2\xB7 ";
constexpr std::string_view kDot = "\xC2\xB7";

// Covers the space and the codes 9 to 13, tab to carriage return. The bytes of a multi-byte UTF-8
// character lie outside that range whether char is signed or not, so trimming can't cut into one.
bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimWhiteSpace(std::string_view text)
{
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Linux names its serial ports tty, letters and a number: ttyACM0, ttyUSB1.
bool namesLinuxPort(std::string_view lower)
{
    if (!lower.starts_with("tty"))
        return false;
    // The digits must follow at least one letter and run to the end: in "ttyacm0" they start at 6,
    // while "tty1" has them at 3 and is refused, as is "ttyusb1a".
    const std::size_t digits = lower.find_first_of("0123456789", 3);
    if (digits == std::string_view::npos || digits == 3)
        return false;
    const auto isLetter = [](char c) { return c >= 'a' && c <= 'z'; };
    return std::all_of(lower.begin() + 3, lower.begin() + static_cast<std::ptrdiff_t>(digits), isLetter) &&
           lower.find_first_not_of("0123456789", digits) == std::string_view::npos;
}

// A serial port name says nothing about the device and changes from one
// connection to the next, so users may leave it out of a composite, as the
// channel lists leave it out of the device names they show.
bool namesSerialPort(std::string_view part)
{
    const std::string lower = lowerAscii(part);
    if (lower.size() >= 8 && lower.starts_with("/dev/cu."))
        return true;
    if (namesLinuxPort(lower))
        return true;
    // At least one digit has to follow the prefix: "com3" passes, "com" is too short, and "comm1"
    // fails on its second m.
    if (lower.size() < 4 || !lower.starts_with("com"))
        return false;
    return lower.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The returned views point into text, so its storage must outlive them. An empty part before or
// between separators is kept, but an empty rest after the last one is dropped: "Amp · " gives just
// "Amp".
std::vector<std::string_view> splitAtSpacedDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t separator = text.find(kSpacedDot);
        if (separator == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, separator));
        text.remove_prefix(separator + kSpacedDot.size());
    }
    if (!text.empty())
        parts.push_back(text);
    return parts;
}

// Drops the port parts and joins the others again: "Amp · COM3 · Left" becomes "Amp · Left". A
// simulated device keeps its name whole, and so does a device whose name consists of nothing but
// ports.
std::string deviceLabel(const ChannelDescriptor& channel)
{
    if (channel.simulated)
        return channel.deviceName;
    std::string label;
    for (std::string_view part : splitAtSpacedDots(channel.deviceName)) {
        if (namesSerialPort(part))
            continue;
        if (!label.empty())
            label += kSpacedDot;
        label += part;
    }
    return label.empty() ? channel.deviceName : label;
}

// Accepts the full and the label form, each also without regard to case; lower must be normalized
// in lower case. The channel's side always contains a dot, so a token without one can't match here
// and goes on to the name search.
bool matchesComposite(const ChannelDescriptor& channel, const std::string& normalized, const std::string& lower)
{
    const std::string exact = normalizeComposite(channel.deviceName + std::string(kSpacedDot) + channel.name);
    const std::string labelled = normalizeComposite(deviceLabel(channel) + std::string(kSpacedDot) + channel.name);
    return exact == normalized || labelled == normalized || lowerAscii(exact) == lower || lowerAscii(labelled) == lower;
}

bool channelExists(const std::vector<ChannelDescriptor>& channels, std::string_view id)
{
    for (const ChannelDescriptor& channel : channels) {
        if (channel.id == id)
            return true;
    }
    return false;
}

// A bound or x/y target that isn't in the list is pending rather than unknown, which lets the
// caller tell a channel yet to appear from a name that means nothing.
TokenResolution channelOrPending(const std::vector<ChannelDescriptor>& channels, const std::string& id)
{
    if (channelExists(channels, id))
        return {id, false};
    return {std::nullopt, true};
}

// A formula channel is listed under the math device with its definition's
// name, so "数字运算 · Sum" names it as well as "Sum" does.
bool designatesByComposite(const MathChannelDefinition& definition, const std::string& lowerComposite)
{
    return !definition.lowPass &&
           lowerAscii(normalizeComposite(std::string(kMathDeviceName) + std::string(kSpacedDot) + definition.name)) ==
               lowerComposite;
}

// Without built flags, or for an index past their end, a definition counts as unbuilt. One marked
// as built doesn't make a name pending, even if it matches.
bool designatesUnbuiltDefinition(std::string_view text, const std::vector<MathChannelDefinition>* definitions,
                                 const std::vector<bool>* built)
{
    if (!definitions)
        return false;
    const std::string lower = lowerAscii(text);
    const std::string lowerComposite = lowerAscii(normalizeComposite(text));
    for (std::size_t i = 0; i < definitions->size(); ++i) {
        if (built && i < built->size() && (*built)[i])
            continue;
        const MathChannelDefinition& definition = (*definitions)[i];
        if (definition.id == text || definition.name == text || lowerAscii(definition.name) == lower ||
            designatesByComposite(definition, lowerComposite))
            return true;
    }
    return false;
}

// The first binding in list order that passes any of the three tests wins, even if a later one has
// the exact spelling. The result points into definition.inputs, so it is valid only while that
// vector stays unchanged.
const MathInputBinding* findBinding(const MathChannelDefinition& definition, std::string_view token,
                                    const std::string& lowerToken, const std::string& normalizedToken)
{
    for (const MathInputBinding& binding : definition.inputs) {
        if (binding.symbol == token || lowerAscii(binding.symbol) == lowerToken ||
            normalizeComposite(binding.symbol) == normalizedToken)
            return &binding;
    }
    return nullptr;
}

std::optional<TokenResolution> resolveXY(std::string_view lowerToken, const MathChannelDefinition& definition,
                                         const std::vector<ChannelDescriptor>& channels)
{
    const std::string* input = nullptr;
    if (lowerToken == "x")
        input = &definition.inputX;
    else if (lowerToken == "y")
        input = &definition.inputY;
    // An unset input gives no answer instead of a pending one, so that a channel itself named "x"
    // can still be found by the later steps.
    if (!input || input->empty())
        return std::nullopt;
    return channelOrPending(channels, *input);
}

std::optional<TokenResolution> resolveComposite(std::string_view token, const std::string& normalizedToken,
                                                const MathChannelDefinition& definition,
                                                const std::vector<ChannelDescriptor>& channels)
{
    const std::string lower = lowerAscii(normalizedToken);
    const ChannelDescriptor* found = nullptr;
    for (const ChannelDescriptor& channel : channels) {
        if (!matchesComposite(channel, normalizedToken, lower))
            continue;
        // A second match throws, whether it came through the full name, the label or a caseless
        // comparison. With devices "Amp · COM3" and "Amp · COM4" that each have a channel "Force",
        // "Amp · Force" fits both, while "Amp · COM3 · Force" picks one.
        if (found)
            throw std::invalid_argument(definition.name + "：通道引用「" + std::string(token) +
                                        "」匹配多个通道，请点击通道插入精确引用");
        found = &channel;
    }
    if (!found)
        return std::nullopt;
    return TokenResolution{found->id, false};
}

TokenResolution resolveName(std::string_view token, const std::string& lowerToken,
                            const MathChannelDefinition& definition, const std::vector<ChannelDescriptor>& channels,
                            bool pendingMath)
{
    std::vector<const ChannelDescriptor*> exact;
    std::vector<const ChannelDescriptor*> caseless;
    for (const ChannelDescriptor& channel : channels) {
        if (channel.name == token)
            exact.push_back(&channel);
        if (lowerAscii(channel.name) == lowerToken)
            caseless.push_back(&channel);
    }
    // Caseless hits count only when no name matches exactly: with channels "Force" and "force",
    // the token "Force" picks the first, while "FORCE" fits both and throws.
    const auto& chosen = exact.empty() ? caseless : exact;
    if (chosen.size() >= 2)
        throw std::invalid_argument(definition.name + "：通道名「" + std::string(token) +
                                    "」在多个设备中重复，请点击通道或用 [设备 · 通道] 指定");
    // A single hit is held back as pending when the name also designates an unbuilt formula, so
    // that the reference isn't tied to a like-named channel that already exists. With no hit and
    // no unbuilt formula, both fields stay unset.
    if (chosen.size() == 1 && !pendingMath)
        return {chosen.front()->id, false};
    return {std::nullopt, pendingMath};
}

} // namespace

std::string normalizeComposite(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kSpacedDot)) {
            result += kDot;
            i += kSpacedDot.size();
        } else if (rest.starts_with(kDot)) {
            // Spaces already copied before the dot are taken back and those after it are skipped,
            // so "Dev A  ·Force" and "Dev A·  Force" both give "Dev A·Force".
            while (!result.empty() && result.back() == ' ')
                result.pop_back();
            result += kDot;
            i += kDot.size();
            while (i < text.size() && text[i] == ' ')
                ++i;
        } else {
            result += text[i++];
        }
    }
    return std::string(trimWhiteSpace(result));
}

TokenResolution resolveToken(std::string_view token, bool bracketed, const MathChannelDefinition& definition,
                             const std::vector<ChannelDescriptor>& channels,
                             const std::vector<MathChannelDefinition>* definitions, const std::vector<bool>* built)
{
    const std::string lowerToken = lowerAscii(token);
    const std::string normalizedToken = normalizeComposite(token);
    if (const MathInputBinding* binding = findBinding(definition, token, lowerToken, normalizedToken))
        return channelOrPending(channels, binding->channelId);
    // Only a bare single letter can mean the definition's x or y input; a bracketed [x] is looked
    // up as a channel. Bindings were tried before, so one with the symbol "x" takes precedence
    // over inputX.
    if (!bracketed && lowerToken.size() == 1) {
        if (std::optional<TokenResolution> resolution = resolveXY(lowerToken, definition, channels))
            return *resolution;
    }
    // An id has to match exactly, case included. It is tried before composites and names, so their
    // ambiguity errors can't hit a reference made by id.
    for (const ChannelDescriptor& channel : channels) {
        if (channel.id == token)
            return {channel.id, false};
    }
    if (std::optional<TokenResolution> resolution = resolveComposite(token, normalizedToken, definition, channels))
        return *resolution;
    // Unbuilt formulas are consulted only at this last step, so a token that already matched an id
    // or a composite doesn't become pending because of one.
    return resolveName(token, lowerToken, definition, channels, designatesUnbuiltDefinition(token, definitions, built));
}

} // namespace mirast
