/*
 * Pins the wording that channel names, device names, measurement types, ranges and input
 * descriptions get in the interface. Most tests run a table of inputs and expected UTF-8 texts
 * through one function, and the naming tests build their channels with a small helper. The
 * expected texts are in the source language, Chinese, so they depend on the language installed for
 * the whole process. The one test that installs English therefore has to put zh_CN back before it
 * ends.
 */
#include "desktop/foundation/channel_naming.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

// Fields not set here keep their defaults. The simulated flag matters because a simulated device
// keeps a port-like part in its name.
ChannelDescriptor device(std::string deviceName, bool simulated = false)
{
    ChannelDescriptor channel;
    channel.deviceName = std::move(deviceName);
    channel.simulated = simulated;
    return channel;
}

// A name another channel shares is followed by the device without its port;
// a channel never counts as sharing its name with itself.
TEST(ChannelNaming, DistinctNamesAddTheDeviceOnlyToSharedNames)
{
    const auto named = [](const char* id, const char* name, const char* deviceName) {
        ChannelDescriptor channel = device(deviceName);
        channel.id = id;
        channel.name = name;
        return channel;
    };
    const std::vector<ChannelDescriptor> channels{named("a/ai1", "AI1", "TQX500 · COM3 · SN 1"),
                                                  named("b/ai1", "AI1", "TQX500 · COM4 · SN 2"),
                                                  named("b/ai2", "AI2", "TQX500 · COM4 · SN 2")};
    // The first two channels share "AI1", so each gets its device with the port removed: "TQX500 ·
    // COM3 · SN 1" adds "TQX500 · SN 1". "AI2" stays bare although its device also carries another
    // channel, because only the name decides.
    const char* shown[] = {"AI1 · TQX500 · SN 1", "AI1 · TQX500 · SN 2", "AI2"};
    for (std::size_t i = 0; i < channels.size(); ++i)
        EXPECT_EQ(distinctChannelName(channels[i], channels), QString::fromUtf8(shown[i])) << i;
    EXPECT_EQ(distinctChannelName(channels[0], {channels[0]}), QStringLiteral("AI1"));
}

TEST(ChannelNaming, DeviceNamesLoseTheirPortPart)
{
    // A part goes only when the whole of it is a port, whatever its letter case: "com12" is
    // dropped, while "COM7X" and "ttyACM" without a number stay. The parts are split at a dot with
    // a space on both sides, so " ·ttyACM3" is not a part of its own.
    const struct {
        const char* name;
        bool simulated;
        const char* shown;
    } cases[] = {
        {"TQX500 · COM7", false, "TQX500"},
        {"TQX500 · com12 · A", false, "TQX500 · A"},
        {"TQX500 · COM7X", false, "TQX500 · COM7X"},
        {"TQX500 · COM7 · SN 0042", false, "TQX500 · SN 0042"},
        {"TQX500 · ttyACM3 · SN 0042", false, "TQX500 · SN 0042"},
        {"TQX500 · ttyUSB0", false, "TQX500"},
        {"TQX500 · TTYACM3", false, "TQX500"},
        {"TQX500 · ttyACM", false, "TQX500 · ttyACM"},
        {"TQX500 · ttyACM3x", false, "TQX500 · ttyACM3x"},
        {"TQX500 · /dev/ttyACM3 · SN 7", false, "TQX500 · SN 7"},
        {"TQX500 · /dev/cu.usbmodem1401", false, "TQX500"},
        {"TQX500 · /dev/serial/by-id/usb-MIRAST_TQX500-if00", false, "TQX500"},
        {"TQX500 ·ttyACM3", false, "TQX500 ·ttyACM3"},
        {"TQX500 · COM7 · COM8", false, "TQX500"},
        {"TQX500 · COM7", true, "TQX500 · COM7"},
        {"TQX500（模拟）", true, "TQX500（模拟）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(measurementDeviceName(device(c.name, c.simulated)), QString::fromUtf8(c.shown)) << c.name;
    }
}

TEST(ChannelNaming, SimulatedDefaultDeviceNamesAreTranslated)
{
    // The cast is valid only if the test program has created a QApplication, not a plain
    // QCoreApplication.
    installLanguage(*static_cast<QApplication*>(QCoreApplication::instance()), QStringLiteral("en"));
    EXPECT_EQ(measurementDeviceName(device("TQX500（模拟）", true)), QStringLiteral("TQX500 (simulated)"));
    // EXPECT_EQ does not leave the test on a mismatch, so this line is reached even then; an
    // ASSERT above it would return early and leave later tests in English.
    installLanguage(*static_cast<QApplication*>(QCoreApplication::instance()), QStringLiteral("zh_CN"));
}

TEST(ChannelNaming, FixedNamesByValue)
{
    EXPECT_EQ(measurementTypeName(MeasurementType::voltage), QStringLiteral("电压"));
    EXPECT_EQ(measurementTypeName(MeasurementType::iepe), QStringLiteral("IEPE"));
    EXPECT_EQ(measurementTypeName(MeasurementType::potentiometer), QStringLiteral("电位计"));
    EXPECT_EQ(measurementTypeName(MeasurementType::ttl), QStringLiteral("TTL"));
    // A number outside the named types gives an empty text. QString compares null and empty as
    // equal, so this does not tell them apart.
    EXPECT_EQ(measurementTypeName(static_cast<MeasurementType>(9)), QString());
    EXPECT_EQ(channelInputModeName(InputKind::bridge), QStringLiteral("桥路"));
    EXPECT_EQ(channelInputModeName(InputKind::voltage), QStringLiteral("电压"));
    EXPECT_EQ(channelInputModeName(InputKind::engineering), QString());
    EXPECT_EQ(bridgeTypeName(BridgeType::half), QStringLiteral("1/2桥"));
    EXPECT_EQ(bridgeTypeName(static_cast<BridgeType>(3)), QString());
    // The full bridge is the plain case and gets no suffix; half and quarter bridges add theirs.
    EXPECT_EQ(bridgeMeasurementTypeName(BridgeType::full), QStringLiteral("桥路"));
    EXPECT_EQ(bridgeMeasurementTypeName(BridgeType::half), QStringLiteral("桥路 · 1/2桥"));
    EXPECT_EQ(bridgeMeasurementTypeName(BridgeType::quarter), QStringLiteral("桥路 · 1/4桥"));
}

TEST(ChannelNaming, RangesUseSixSignificantDigits)
{
    // Trailing zeros are dropped, and a value needing more than six integer digits turns to
    // exponent form: 1234567 becomes 1.23457e+06.
    const struct {
        double value;
        const char* bridge;
        const char* voltage;
    } cases[] = {
        {2.0, "±2 mV/V", "±2 V"},
        {10.0, "±10 mV/V", "±10 V"},
        {0.5, "±0.5 mV/V", "±0.5 V"},
        {31.25, "±31.25 mV/V", "±31.25 V"},
        {1.0 / 3.0, "±0.333333 mV/V", "±0.333333 V"},
        {1234567.0, "±1.23457e+06 mV/V", "±1.23457e+06 V"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridgeRangeName(c.value), QString::fromUtf8(c.bridge)) << c.value;
        EXPECT_EQ(voltageRangeName(c.value), QString::fromUtf8(c.voltage)) << c.value;
    }
}

TEST(ChannelNaming, InputDescriptionTakesTheFirstRuleThatApplies)
{
    ChannelDescriptor fullBridge;
    fullBridge.input = InputKind::bridge;
    fullBridge.bridgeLimitMvPerV = 2.0;
    ChannelDescriptor quarterBridge;
    // The input kind is not set, so the expected bridge text also relies on the descriptor's
    // default.
    quarterBridge.bridgeType = BridgeType::quarter;
    ChannelDescriptor iepe;
    iepe.input = InputKind::iepe;
    iepe.voltageLimit = 5.0;
    ChannelDescriptor voltage;
    voltage.input = InputKind::voltage;
    // The copies below keep the fields of their origin, so several rules could apply and the
    // expected text shows which comes first. Here the bridge input and its 2 mV/V limit remain,
    // yet the calculated flag decides.
    ChannelDescriptor lowPass = fullBridge;
    lowPass.calculated = true;
    lowPass.scale.revision = "butterworth8-lowpass-v1";
    ChannelDescriptor math = lowPass;
    // Only the revision differs from the low-pass channel, and that is enough to make it general
    // math.
    math.scale.revision = "butterworth8-lowpass-v2";
    ChannelDescriptor deviceCalculated = lowPass;
    // The low-pass revision is still present, so this flag must be tested before it.
    deviceCalculated.deviceCalculated = true;
    ChannelDescriptor engineering;
    engineering.input = InputKind::engineering;
    engineering.voltageLimit = 10.0;
    ChannelDescriptor switchable = engineering;
    // The 10 V limit is inherited, but with capabilities present the measurement type is shown
    // without a range.
    switchable.capabilities = MeasurementCapabilities{MeasurementType::current, {MeasurementType::current}};
    const struct {
        const char* label;
        ChannelDescriptor channel;
        const char* text;
    } cases[] = {
        {"full bridge with limit", fullBridge, "桥路 · ±2 mV/V"},
        {"quarter bridge", quarterBridge, "桥路 · 1/4桥"},
        {"iepe with limit", iepe, "IEPE ±5 V"},
        {"voltage", voltage, "电压"},
        {"low-pass filter", lowPass, "低通滤波"},
        {"math", math, "数字运算"},
        {"device calculated", deviceCalculated, "固件电气换算"},
        {"engineering with limit only", engineering, " ±10 V"},
        {"engineering with capabilities", switchable, "电流"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(channelInputDescription(c.channel), QString::fromUtf8(c.text)) << c.label;
    }
}

} // namespace
} // namespace mirast::desktop
