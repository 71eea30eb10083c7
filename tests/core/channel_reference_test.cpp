/*
 * Checks how text in a formula that names a channel is turned into a channel id. One test covers
 * normalizeComposite, which brings "device · channel" text into a common form; the others drive
 * resolveToken through tables of cases. A resolution ends in one of four ways: an id, a pending
 * mark, neither of them, or an invalid_argument whose message is compared word for word. The
 * channel lists are built so that a token often fits several rules at once, and the expected id
 * shows which rule wins.
 */
#include "core/channel_reference.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {
namespace {

ChannelDescriptor channel(std::string id, std::string name, std::string deviceName, bool simulated = false)
{
    ChannelDescriptor descriptor;
    descriptor.id = std::move(id);
    descriptor.name = std::move(name);
    descriptor.deviceName = std::move(deviceName);
    descriptor.simulated = simulated;
    return descriptor;
}

// The name "Calc" set here is the prefix of the ambiguity messages expected below, so changing it
// breaks those cases. The default arguments give a definition without inputs or bindings, which
// leaves a token to be matched against the channels alone.
MathChannelDefinition definition(std::string inputX = {}, std::string inputY = {},
                                 std::vector<MathInputBinding> inputs = {})
{
    MathChannelDefinition d;
    d.id = "math/calc";
    d.name = "Calc";
    d.inputX = std::move(inputX);
    d.inputY = std::move(inputY);
    d.inputs = std::move(inputs);
    return d;
}

TEST(ChannelReference, NormalizeCompositeJoinsTheMiddleDot)
{
    struct Case {
        std::string text, expected;
    };
    // The result is not always a fixed point. With two spaces on each side of the dot, one space
    // on each side survives, and that output is itself the first input of this table, which a
    // second call would shorten to "Dev A·Force".
    const Case cases[] = {
        {"Dev A · Force", "Dev A·Force"},
        {"Dev A·Force", "Dev A·Force"},
        {"Dev A ·Force", "Dev A·Force"},
        {"Dev A·   Force", "Dev A·Force"},
        {" Dev A · Force ", "Dev A·Force"},
        {"\tDev A · Force\r\n", "Dev A·Force"},
        // Only the exact four-byte form is replaced when it comes first.
        {"Dev A  ·  Force", "Dev A · Force"},
        {"A · B · C", "A·B·C"},
        {"Force", "Force"},
        {"·", "·"},
        {"x ·", "x·"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizeComposite(c.text), c.expected);
    }
}

TEST(ChannelReference, ResolvesNamesInTheirPrecedence)
{
    // ch3 is named "F" and ch4 is named "x" on purpose: they compete with the binding symbol "F"
    // and with the input variable x, so a wrong precedence yields a different id instead of none.
    const std::vector<ChannelDescriptor> devA = {channel("ch1", "Force", "Dev A"), channel("ch2", "Speed", "Dev A"),
                                                 channel("ch3", "F", "Dev B"), channel("ch4", "x", "Dev B")};
    const std::vector<ChannelDescriptor> twoForces = {channel("a1", "Force", "Dev A"), channel("b1", "Force", "Dev B")};
    const std::vector<ChannelDescriptor> twinDevices = {channel("a1", "Force", "Dev A"),
                                                        channel("a2", "Force", "Dev A")};
    const std::vector<ChannelDescriptor> caseTwins = {channel("lo", "force", "Dev A"), channel("up", "Force", "Dev B")};
    // Device names that contain a port in different places: at the end (p1, p2, p4), in the middle
    // (p6) or as the whole name (p3). In p5 and p7 the words "com", "tty" and "ttyS" carry no
    // number and must stay part of the label.
    const std::vector<ChannelDescriptor> ports = {
        channel("p1", "Force", "Dev A · 12345 · COM7"), channel("p2", "Torque", "Dev B · /dev/cu.usbmodem1"),
        channel("p3", "Speed", "COM9"), channel("p4", "Load", "Sim · COM3", true), channel("p5", "Rate", "X · com"),
        channel("p6", "Strain", "TQX500 · ttyACM0 · SN 12345"), channel("p7", "Volt", "Y · tty · ttyS")};
    // The text "Force" is the id of the first channel and the name of the second one. The expected
    // id "Force" therefore proves that ids are tried before names.
    const std::vector<ChannelDescriptor> idAndName = {channel("Force", "Other", "Dev A"),
                                                      channel("n1", "Force", "Dev B")};
    // "A·B" is the plain name of the first channel and also device "A" joined with name "B" of the
    // second. The composite reading has to win and give "dotted".
    const std::vector<ChannelDescriptor> compositeAndName = {channel("named", "A·B", "D"), channel("dotted", "B", "A")};
    const std::vector<MathInputBinding> bindF = {{"F", "ch2"}};
    const std::vector<MathInputBinding> bindMissing = {{"Load", "gone"}};
    // Without this binding "Dev A·Force" would resolve to ch1. It points at ch3 so that the case
    // can tell a bound composite symbol from an ordinary composite lookup.
    const std::vector<MathInputBinding> bindComposite = {{"Dev A·Force", "ch3"}};

    struct Case {
        const char* label;
        // A reference, so the channel lists must be declared before the table and outlive it.
        const std::vector<ChannelDescriptor>& channels;
        MathChannelDefinition definition;
        std::string token;
        bool bracketed;
        std::string id; // empty: no id
        bool pending = false;
        std::string error = {};
    };
    // A binding or an input variable that points at an absent channel gives pending, while a name
    // nobody knows gives neither an id nor pending. Brackets switch the input variables off: with
    // inputX set to ch1, bare x gives ch1 but [x] gives ch4, the channel named "x". Exact spelling
    // is preferred over other case, so "Force" picks "up" while "FORCE" fits both twins equally
    // and throws.
    const Case cases[] = {
        {"binding, bare, other case", devA, definition({}, {}, bindF), "f", false, "ch2"},
        {"binding, bracketed", devA, definition({}, {}, bindF), "F", true, "ch2"},
        {"binding, composite symbol", devA, definition({}, {}, bindComposite), "Dev A · Force", true, "ch3"},
        {"binding to a missing channel", devA, definition({}, {}, bindMissing), "Load", true, "", true},
        {"binding shadows x", devA, definition("ch1", {}, {{"x", "ch3"}}), "x", false, "ch3"},
        {"x is inputX", devA, definition("ch1"), "x", false, "ch1"},
        {"X is inputX", devA, definition("ch1"), "X", false, "ch1"},
        {"[x] is looked up as a name", devA, definition("ch1"), "x", true, "ch4"},
        {"x with a missing inputX", devA, definition("gone"), "x", false, "", true},
        {"x without inputX is a name", devA, definition(), "x", false, "ch4"},
        {"y is inputY", devA, definition("ch1", "ch2"), "Y", false, "ch2"},
        {"y without inputY", devA, definition("ch1"), "y", false, ""},
        {"composite", devA, definition(), "Dev A · Force", true, "ch1"},
        {"composite without spaces", devA, definition(), "Dev A·Force", true, "ch1"},
        {"composite in other case", devA, definition(), "dev a · FORCE", true, "ch1"},
        {"unique name", devA, definition(), "Force", true, "ch1"},
        {"name in other case", devA, definition(), "speed", false, "ch2"},
        {"unknown name", devA, definition(), "Torque", true, ""},
        {"label without the port", ports, definition(), "Dev A · 12345 · Force", true, "p1"},
        {"full device name", ports, definition(), "Dev A · 12345 · COM7 · Force", true, "p1"},
        {"label without a cu device", ports, definition(), "Dev B · Torque", true, "p2"},
        {"label without a Linux port", ports, definition(), "TQX500 · SN 12345 · Strain", true, "p6"},
        {"tty words without a number are no port", ports, definition(), "Y · tty · ttyS · Volt", true, "p7"},
        {"a port alone stays the label", ports, definition(), "COM9 · Speed", true, "p3"},
        {"simulated names keep their port", ports, definition(), "Sim · Load", true, ""},
        {"com without digits is no port", ports, definition(), "X · com · Rate", true, "p5"},
        {"same name on two devices", twoForces, definition(), "Force", true, "", false,
         "Calc：通道名「Force」在多个设备中重复，请点击通道或用 [设备 · 通道] 指定"},
        {"device picks one of them", twoForces, definition(), "Dev B · Force", true, "b1"},
        {"exact case wins", caseTwins, definition(), "Force", true, "up"},
        {"case twins without exact match", caseTwins, definition(), "FORCE", true, "", false,
         "Calc：通道名「FORCE」在多个设备中重复，请点击通道或用 [设备 · 通道] 指定"},
        {"two devices of one name", twinDevices, definition(), "Dev A · Force", true, "", false,
         "Calc：通道引用「Dev A · Force」匹配多个通道，请点击通道插入精确引用"},
        {"exact id wins over a name", idAndName, definition(), "Force", true, "Force"},
        {"composite wins over a name", compositeAndName, definition(), "A·B", true, "dotted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both outcomes are checked. A case that expects an error but returns fails on the
        // comparison of c.error with the empty string, and a case that expects a result but throws
        // fails because its error text is empty.
        try {
            const TokenResolution resolution =
                resolveToken(c.token, c.bracketed, c.definition, c.channels, nullptr, nullptr);
            // A missing id is folded into the empty string, which is how the table writes "no id".
            EXPECT_EQ(resolution.channelId.value_or(""), c.id);
            EXPECT_EQ(resolution.pending, c.pending);
            EXPECT_EQ(c.error, "");
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(ChannelReference, NamesOfUnbuiltCalculatedChannelsArePending)
{
    MathChannelDefinition alpha = definition();
    alpha.id = "math/a";
    alpha.name = "Alpha";
    // Alpha is disabled, yet its name is still expected to be pending below, so the enabled flag
    // does not remove a definition from this check.
    alpha.enabled = false;
    const MathChannelDefinition self = definition();
    const std::vector<MathChannelDefinition> definitions = {alpha, self};
    // The output channel of Alpha is already in the list. The cases below show that its name is
    // nevertheless held back until the definition counts as built.
    const std::vector<ChannelDescriptor> channels = {channel("ch1", "Force", "Dev A"),
                                                     channel("math/a", "Alpha", "数字运算")};
    // The flags run parallel to definitions: index 0 is Alpha and index 1 is the definition being
    // resolved.
    const std::vector<bool> alphaBuilt = {true, false};
    const std::vector<bool> noneBuilt = {false, false};

    struct Case {
        std::string token;
        const std::vector<MathChannelDefinition>* definitions;
        const std::vector<bool>* built;
        std::string id;
        bool pending;
    };
    // A null built list together with definitions behaves as if nothing were built, as the "ALPHA"
    // case shows. With null definitions the pending rule drops out: "Alpha" goes straight to its
    // channel and "Calc" is simply unknown. Ordinary device channels such as "Force" are not
    // affected by the flags.
    const Case cases[] = {
        {"math/a", &definitions, &noneBuilt, "math/a", false}, // an exact id exists already
        {"Alpha", &definitions, &noneBuilt, "", true},         {"ALPHA", &definitions, nullptr, "", true},
        {"Alpha", &definitions, &alphaBuilt, "math/a", false}, {"Calc", &definitions, &alphaBuilt, "", true},
        {"Alpha", nullptr, nullptr, "math/a", false},          {"Calc", nullptr, nullptr, "", false},
        {"Force", &definitions, &noneBuilt, "ch1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const TokenResolution resolution = resolveToken(c.token, true, self, channels, c.definitions, c.built);
        EXPECT_EQ(resolution.channelId.value_or(""), c.id);
        EXPECT_EQ(resolution.pending, c.pending);
    }

    // The id of a definition not built yet is pending while no channel has it.
    const std::vector<ChannelDescriptor> withoutOutput = {channel("ch1", "Force", "Dev A")};
    const TokenResolution byId = resolveToken("math/a", true, self, withoutOutput, &definitions, &noneBuilt);
    EXPECT_FALSE(byId.channelId);
    EXPECT_TRUE(byId.pending);
}

} // namespace
} // namespace mirast
