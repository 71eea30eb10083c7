/*
 * Tests decodeMetadata(), which turns the JSON text of a recording into a channel list or throws a
 * standard exception with a fixed message. Most tests start from metadata that the decoder
 * accepts, change one thing in the JSON object, and turn it back into text to decode. The small
 * Edit functions describe these changes, and decodeError() reduces the outcome to a string that
 * can be compared. Further tests cover text that is not usable JSON, values at the edge of their
 * range, sensor records as devices report them, older metadata and random damage.
 */
#include "desktop/controller/recording_metadata.h"
#include "metadata_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <functional>
#include <random>

namespace mirast::desktop {
namespace {

using testing::editChannel;
using testing::editMember;
using testing::textOf;

// Channel positions in testing::richChannels().
constexpr int kBridge = 0;
constexpr int kDeviceBridge = 1;
constexpr int kCompanion = 2;
constexpr int kIepe = 3;
constexpr int kVoltage = 4;
constexpr int kEngineering = 5;
constexpr int kMath = 6;

// Returns the message of the exception, or "decoded" when there was none, so success and failure
// fit into the same comparison. Only standard exceptions are caught; anything else escapes and
// fails the test, which is intended, since the decoder promises no other kind.
std::string decodeError(const std::string& text)
{
    try {
        decodeMetadata(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "decoded";
}

using Edit = std::function<void(QJsonObject&)>;

// Wraps a change to one channel as a change to the whole metadata object. The index and the inner
// edit are captured by value because the returned function runs later, when the arguments of this
// call are gone.
Edit channelEdit(int index, Edit edit)
{
    return [index, edit](QJsonObject& root) { editChannel(root, index, edit); };
}

// Replaces the member or adds it if it is absent. The key is kept as a pointer, not copied, so it
// must outlive the returned Edit; the string literals used below do.
Edit setMember(int index, const char* key, QJsonValue value)
{
    return channelEdit(index, [key, value](QJsonObject& c) { c[key] = value; });
}

// Takes the member out completely, which tests a different case from an empty or wrongly typed
// value: a missing clockId and an empty id are separate cases below.
Edit removeMember(int index, const char* key)
{
    return channelEdit(index, [key](QJsonObject& c) { c.remove(key); });
}

// Reaches one level deeper than setMember(): the outer edit selects the channel, the inner one the
// named object within it, such as "scale" or "sensor". The other members of that object stay
// valid, so the decoder can object only to the one that was set.
Edit setIn(int index, const char* object, const char* key, QJsonValue value)
{
    return channelEdit(index, [=](QJsonObject& c) { editMember(c, object, [=](QJsonObject& o) { o[key] = value; }); });
}

// The counterpart of setIn() for a member that has to be absent, such as the revision of a scale.
Edit removeIn(int index, const char* object, const char* key)
{
    return channelEdit(index, [=](QJsonObject& c) { editMember(c, object, [=](QJsonObject& o) { o.remove(key); }); });
}

// Always edits the companion channel, because deviceElectrical belongs there; a case below shows
// that the same snapshot on an ordinary channel is refused.
Edit setElectrical(const char* key, QJsonValue value)
{
    return channelEdit(kCompanion, [=](QJsonObject& c) {
        editMember(c, "deviceElectrical", [=](QJsonObject& o) { o[key] = value; });
    });
}

// Writes the pairs in the given order and checks nothing, so a test can also build tables that the
// decoder has to refuse, such as one with two equal raw values.
QJsonArray points(std::initializer_list<std::pair<double, double>> list)
{
    QJsonArray array;
    for (const auto& [raw, value] : list)
        array.append(QJsonObject{{"raw", raw}, {"value", value}});
    return array;
}

// Each case changes metadata that is otherwise accepted and expects one exact message. Many values
// sit just outside a limit or have the right value in the wrong type: version 5 as text is refused
// like version 6, and a rate numerator of 18446744073709551616 is 2 to the power of 64, one more
// than an unsigned 64-bit integer can hold.
TEST(RecordingMetadataDecoding, RejectsEachMalformedMemberWithItsMessage)
{
    // Holds 257 copies of one valid channel, which is over the permitted count.
    QJsonArray manyChannels;
    for (int i = 0; i < 257; ++i) {
        QJsonObject c = QJsonDocument::fromJson(testing::metadataFor({testing::simulatedBridge()}).toUtf8())
                            .object()
                            .value("channels")
                            .toArray()
                            .at(0)
                            .toObject();
        // Without ids of their own the copies would also be duplicates, and the case could then no
        // longer show that it is the count that is refused.
        c["id"] = QString("sim/ch%1").arg(i);
        manyChannels.append(c);
    }
    // The raw values rise from 0 to 11000 and the values from 0 to 11, so the table is orderly and
    // only its length of twelve is wrong.
    QJsonArray twelvePoints;
    for (int i = 0; i < 12; ++i)
        twelvePoints.append(QJsonObject{{"raw", i * 1000}, {"value", i}});
    // The name appears in the failure output, the edit makes the change, and the error is the
    // complete expected message. Several cases share a message, so the name is what tells them
    // apart when one fails.
    struct Case {
        const char* name;
        Edit edit;
        const char* error;
    } cases[] = {
        {"version 0", [](QJsonObject& r) { r["schemaVersion"] = 0; }, "Unsupported recording metadata version"},
        {"version 6", [](QJsonObject& r) { r["schemaVersion"] = 6; }, "Unsupported recording metadata version"},
        {"version as text", [](QJsonObject& r) { r["schemaVersion"] = "5"; }, "Unsupported recording metadata version"},
        {"version 4.5", [](QJsonObject& r) { r["schemaVersion"] = 4.5; }, "Unsupported recording metadata version"},
        {"no version", [](QJsonObject& r) { r.remove("schemaVersion"); }, "Unsupported recording metadata version"},
        {"no channels", [](QJsonObject& r) { r.remove("channels"); }, "Unsupported recording metadata version"},
        {"channels object", [](QJsonObject& r) { r["channels"] = QJsonObject(); }, "Unsupported recording metadata version"},
        {"empty channels", [](QJsonObject& r) { r["channels"] = QJsonArray(); }, "Invalid channel count"},
        {"257 channels", [&](QJsonObject& r) { r["channels"] = manyChannels; }, "Invalid channel count"},
        {"channel not object", [](QJsonObject& r) { r["channels"] = QJsonArray{1}; }, "Invalid channel metadata"},
        {"duplicate id", setMember(kIepe, "id", "sim/ch1"), "Duplicate channel identity"},
        {"empty id", setMember(kBridge, "id", ""), "Missing channel metadata field"},
        {"numeric name", setMember(kBridge, "name", 5), "Missing channel metadata field"},
        {"no clock", removeMember(kBridge, "clockId"), "Missing channel metadata field"},
        {"bad quantity", setMember(kBridge, "physicalQuantity", QJsonObject{{"category", "Force"}}),
         "Invalid physical quantity metadata"},
        {"tab in custom label", setMember(kBridge, "physicalQuantity", QJsonObject{{"category", "custom"}, {"label", "a\tb"}}),
         "Invalid physical quantity metadata"},
        {"rate as numbers", setMember(kBridge, "rate", QJsonObject{{"numerator", 4800}, {"denominator", 1}}),
         "Invalid exact sample rate metadata"},
        {"rate zero", setMember(kBridge, "rate", QJsonObject{{"numerator", "0"}, {"denominator", "1"}}),
         "Invalid exact sample rate metadata"},
        {"rate signed", setMember(kBridge, "rate", QJsonObject{{"numerator", "+48"}, {"denominator", "1"}}),
         "Invalid exact sample rate metadata"},
        {"rate overflow", setMember(kBridge, "rate", QJsonObject{{"numerator", "18446744073709551616"}, {"denominator", "1"}}),
         "Invalid exact sample rate metadata"},
        {"unknown input", setMember(kBridge, "input", "Bridge"), "Unknown input kind"},
        {"voltage in version 3",
         [](QJsonObject& r) {
             r["schemaVersion"] = 3;
             // The engineering input is refused even in version 4, as the next case shows. Turning
             // it into a bridge here leaves the voltage input as the kind that version 3 does not
             // know.
             editChannel(r, kEngineering, [](QJsonObject& c) { c["input"] = "bridge"; });
         },
         "Unknown input kind"},
        {"engineering in version 4", [](QJsonObject& r) { r["schemaVersion"] = 4; }, "Unknown input kind"},
        {"bridge type 3", setMember(kBridge, "bridgeType", 3), "Invalid bridge type metadata"},
        {"bridge type text", setMember(kBridge, "bridgeType", "1"), "Invalid bridge type metadata"},
        {"excitation 0", setMember(kDeviceBridge, "bridgeExcitationVolts", 0), "Invalid bridge excitation metadata"},
        {"bridge limit text", setMember(kDeviceBridge, "bridgeLimitMvPerV", "2"), "Invalid bridge range metadata"},
        {"iepe limit negative", setMember(kIepe, "voltageLimit", -5), "Invalid IEPE voltage range metadata"},
        {"iepe empty revision", setMember(kIepe, "inputCalibrationRevision", ""), "Missing channel metadata field"},
        {"direct voltage text", setMember(kVoltage, "directVoltage", "true"), "Invalid voltage sensor type"},
        {"voltage without limit", removeMember(kVoltage, "voltageLimit"), "Invalid voltage input range"},
        {"voltage without revision", removeMember(kVoltage, "inputCalibrationRevision"), "Missing channel metadata field"},
        {"measurement type 3", setMember(kEngineering, "measurementType", 3), "Invalid engineering measurement type"},
        {"no measurement type", removeMember(kEngineering, "measurementType"), "Invalid engineering measurement type"},
        {"gain 32.5", setMember(kBridge, "gain", 32.5), "Invalid input configuration metadata"},
        {"gain 0", setMember(kBridge, "gain", 0), "Invalid input configuration metadata"},
        {"gain 65536", setMember(kBridge, "gain", 65536), "Invalid input configuration metadata"},
        {"gain text", setMember(kBridge, "gain", "32"), "Invalid input configuration metadata"},
        {"six-wire number", setMember(kBridge, "sixWire", 1), "Invalid input configuration metadata"},
        {"no simulated", removeMember(kBridge, "simulated"), "Invalid input configuration metadata"},
        {"sensor missing", removeMember(kBridge, "sensor"), "Missing channel metadata field"},
        {"sensor serial empty", setIn(kBridge, "sensor", "serial", ""), "Missing channel metadata field"},
        {"direction 2", setIn(kBridge, "sensor", "direction", 2), "Invalid sensor direction"},
        {"nameplate without sensitivity",
         setIn(kVoltage, "sensor", "voltageNameplate", QJsonObject{{"zeroVolts", 0}, {"unitCode", 41}}),
         "无效的电压传感器铭牌参数"},
        {"nameplate zero sensitivity",
         setIn(kVoltage, "sensor", "voltageNameplate", QJsonObject{{"sensitivity", 0}, {"zeroVolts", 0}, {"unitCode", 41}}),
         "Invalid voltage sensor nameplate"},
        {"bridge settings text", setIn(kBridge, "sensor", "bridgeSettings", "x"), "Invalid bridge sensor metadata"},
        {"sensitivity 100.5",
         setIn(kBridge, "sensor", "bridgeSettings",
               QJsonObject{{"unitCode", 4}, {"sensitivityMvPerV", 100.5}, {"range", 10}, {"valid", true}}),
         "Invalid bridge sensor metadata"},
        {"range too large",
         setIn(kBridge, "sensor", "bridgeSettings",
               QJsonObject{{"unitCode", 4}, {"sensitivityMvPerV", 2}, {"range", 16777.216}, {"valid", true}}),
         "Invalid bridge sensor metadata"},
        {"unknown device unit",
         setIn(kDeviceBridge, "sensor", "bridgeSettings",
               QJsonObject{{"unitCode", 55}, {"sensitivityMvPerV", 2}, {"range", 10}, {"valid", true}}),
         "Invalid bridge sensor metadata"},
        {"factor text", setIn(kBridge, "scale", "factor", "1"), "Invalid scaling metadata"},
        {"no revision", removeIn(kBridge, "scale", "revision"), "Missing channel metadata field"},
        {"output range 0", setIn(kBridge, "scale", "outputRange", 0), "Invalid calibration output range"},
        {"base offset text", setIn(kBridge, "scale", "baseOffset", "1"), "Invalid scale base offset"},
        {"points object", setIn(kBridge, "scale", "points", QJsonObject()), "Invalid calibration snapshot"},
        {"point value text", setIn(kDeviceBridge, "scale", "points", QJsonArray{QJsonObject{{"raw", 1}, {"value", "2"}}}),
         "Invalid calibration point metadata"},
        {"points in version 1",
         [](QJsonObject& r) {
             r["schemaVersion"] = 1;
             // Keeps the simulated bridge alone, so that the other channels, with features of
             // later versions, cannot cause a different error in version 1.
             QJsonArray channels{r.value("channels").toArray().at(kBridge)};
             QJsonObject c = channels.at(0).toObject();
             // Two increasing points are enough for a table, so what is refused is having loading
             // points in version 1 at all.
             editMember(c, "scale", [](QJsonObject& s) { s["points"] = points({{0, 0}, {10, 1}}); });
             channels.replace(0, c);
             r["channels"] = channels;
         },
         "Loading calibration requires metadata schema 2"},
        {"inactive table", setIn(kDeviceBridge, "scale", "valid", false), "Inactive loading calibration snapshot"},
        {"one point", setIn(kDeviceBridge, "scale", "points", points({{0, 0}})), "标定需要 2 至 11 个有效加载点"},
        {"voltage curve unit",
         channelEdit(kVoltage,
                     [](QJsonObject& c) {
                         // The unit is the fault to be found. The points added next, from 0 to 1,
                         // merely turn the scale into a voltage curve, which is what makes the
                         // unit matter.
                         editMember(c, "sensor", [](QJsonObject& s) { s["unit"] = "furlong"; });
                         editMember(c, "scale", [](QJsonObject& s) { s["points"] = points({{0, 0}, {1, 1}}); });
                     }),
         "Invalid voltage curve unit"},
        {"voltage curve beyond limit", setIn(kVoltage, "scale", "points", points({{0, 0}, {11, 1}})),
         "标定点必须在已校准的电压输入量程内"},
        {"iepe points elsewhere", setIn(kBridge, "scale", "iepeRmsPoints", points({{0.1, 1}, {0.2, 2}})),
         "Invalid IEPE calibration snapshot"},
        {"iepe frequency text", setIn(kIepe, "scale", "referenceFrequencyHz", "100"), "Invalid IEPE calibration snapshot"},
        {"iepe frequency too high", setIn(kIepe, "scale", "referenceFrequencyHz", 2400),
         "参考频率须至少为 1 Hz，且低于采样率的一半。"},
        {"iepe gain", setIn(kIepe, "scale", "factor", 9.61), "Invalid IEPE calibration gain"},
        {"voltage input text", setIn(kDeviceBridge, "scale", "voltageInput", 1), "Invalid calibration input metadata"},
        {"voltage input simulated", setIn(kBridge, "scale", "voltageInput", true),
         "Invalid voltage loading calibration snapshot"},
        {"voltage input in version 2",
         [](QJsonObject& r) {
             r["schemaVersion"] = 2;
             // The device bridge stays as the only channel, because the voltage and engineering
             // inputs would be unknown kinds in so old a version and would hide the error about
             // its calibration.
             r["channels"] = QJsonArray{r.value("channels").toArray().at(kDeviceBridge)};
         },
         "Invalid voltage loading calibration snapshot"},
        {"calculated text", setMember(kMath, "calculated", "true"), "Invalid calculated channel metadata"},
        {"math factor 2", setIn(kMath, "scale", "factor", 2), "Invalid calculated channel metadata"},
        {"math id prefix", setMember(kMath, "id", "calc/sum"), "Invalid calculated channel metadata"},
        {"device-calculated not companion", setMember(kBridge, "deviceCalculated", true),
         "Invalid calculated channel metadata"},
        {"companion foreign device", setMember(kCompanion, "deviceId", "other/9001"),
         "Invalid calculated channel metadata"},
        {"electrical on ordinary channel",
         [](QJsonObject& r) {
             // Borrows the snapshot of the companion, which decodes there, so the refusal is due
             // to the channel that carries it and not to its content.
             const QJsonValue e = r.value("channels").toArray().at(kCompanion).toObject().value("deviceElectrical");
             editChannel(r, kBridge, [e](QJsonObject& c) { c["deviceElectrical"] = e; });
         },
         "Invalid device electrical snapshot"},
        {"electrical text", setMember(kCompanion, "deviceElectrical", "x"), "Invalid device electrical snapshot"},
        {"electrical sequence number", setElectrical("sequence", 7), "Invalid device electrical conditions"},
        {"electrical sequence 0", setElectrical("sequence", "0"), "Invalid device electrical conditions"},
        {"electrical profile 2", setElectrical("profile", 2), "Invalid device electrical conditions"},
        {"electrical gain 64", setElectrical("gain", 64), "Invalid device electrical conditions"},
        {"electrical chop mismatch", setElectrical("chop", true), "Invalid device electrical conditions"},
        {"electrical reference", setElectrical("referenceCondition", "monitor"), "Invalid device electrical conditions"},
        {"electrical revision", setElectrical("sequence", "8"), "Invalid device electrical conditions"},
        {"electrical 12 points", setElectrical("points", twelvePoints), "Invalid device electrical point count"},
        {"electrical equal raw", setElectrical("points", points({{0, 0}, {0, 1}})),
         "Invalid device electrical snapshot points"},
        {"electrical beyond 250 mV", setElectrical("points", points({{0, 0}, {10, 250001}})),
         "Invalid device electrical snapshot points"},
    };
    const QJsonObject base = testing::metadataObject(testing::richChannels());
    // Proves that the unchanged metadata is accepted. Without this check, a fault in the base
    // could make cases pass for the wrong reason.
    ASSERT_EQ(decodeError(textOf(base)), "decoded");
    for (const Case& c : cases) {
        // Each case works on its own copy. QJsonObject shares its data until one side is changed,
        // so the edit does not reach base or the cases that follow.
        QJsonObject root = base;
        c.edit(root);
        EXPECT_EQ(decodeError(textOf(root)), c.error) << c.name;
    }
}

// All of these fail in the JSON parser or directly after it, before any member is examined, and so
// they share one message. The array is valid JSON, but metadata has to be an object.
TEST(RecordingMetadataDecoding, RejectsTextThatIsNoMetadataObject)
{
    // 100000 nested arrays would exhaust the stack of a parser that recursed without a limit. Qt's
    // parser stops at a fixed depth and reports an error, also when the nesting starts inside an
    // object, as in a later case.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // 1e999 is far above the largest double, which is about 1.8e308.
    const std::string infinite = R"({"schemaVersion":5,"channels":[1e999]})";
    std::string overflowingOffset = textOf(testing::metadataObject({testing::simulatedBridge()}));
    // Replaces the ten characters of "offset":0, quotes included. The search relies on textOf()
    // writing no space after the colon; if the text were not found, replace() would throw
    // std::out_of_range. The opening quote in the pattern keeps it from matching within a longer
    // member name.
    overflowingOffset.replace(overflowingOffset.find(R"("offset":0)"), 10, R"("offset":-1e999)");
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "Invalid recording metadata JSON"},
        {"array", "[]", "Invalid recording metadata JSON"},
        {"truncated", textOf(testing::metadataObject({testing::simulatedBridge()})).substr(0, 40),
         "Invalid recording metadata JSON"},
        {"deep nesting", deep, "Invalid recording metadata JSON"},
        {"deep nesting inside", R"({"schemaVersion":2,"channels":)" + deep + "}", "Invalid recording metadata JSON"},
        {"NaN literal", R"({"schemaVersion":NaN,"channels":[]})", "Invalid recording metadata JSON"},
        // Numbers beyond the double range would turn into infinities; the parser refuses them.
        {"overflowing number", infinite, "Invalid recording metadata JSON"},
        {"overflowing offset", overflowingOffset, "Invalid recording metadata JSON"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(c.text), c.error) << c.name;
}

// The accepted counterpart to the rejected values above: a range of 16777.215 passes where
// 16777.216 is refused, and a sensitivity of -100 where 100.5 is refused. A sensor record marked
// as not valid may even carry unit code 255. The sequence "0007" is accepted while "8" is not, so
// leading zeros do no harm. A missing bridge type is allowed, whereas one of the wrong type is an
// error.
TEST(RecordingMetadataDecoding, AcceptsTheLimitsOfEachRange)
{
    const Edit cases[] = {
        setIn(kBridge, "sensor", "bridgeSettings",
              QJsonObject{{"unitCode", 4}, {"sensitivityMvPerV", -100}, {"range", 16777.215}, {"valid", false}}),
        setIn(kBridge, "sensor", "bridgeSettings", QJsonObject{{"unitCode", 255}, {"sensitivityMvPerV", 0}, {"range", 0}, {"valid", false}}),
        // Software units are known to simulated channels only.
        setIn(kBridge, "sensor", "bridgeSettings", QJsonObject{{"unitCode", 55}, {"sensitivityMvPerV", 1}, {"range", 1}, {"valid", true}}),
        removeMember(kBridge, "bridgeType"),
        setMember(kBridge, "bridgeType", 2),
        setElectrical("sequence", "0007"),
        setMember(kEngineering, "measurementType", 2),
    };
    const QJsonObject base = testing::metadataObject(testing::richChannels());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        QJsonObject root = base;
        cases[i](root);
        // These cases have no names, so a failure prints the position in the array, counted from
        // 0.
        EXPECT_EQ(decodeError(textOf(root)), "decoded") << i;
    }
}

// A device reports its sensor record as it finds it: a record never set up
// may hold any unit byte, and the 32-bit sensitivity may exceed what the forms
// accept. A recording of such a channel must open again.
TEST(RecordingMetadataDecoding, ADeviceSensorRecordAsTheDeviceReportsItReadsBack)
{
    // The sensor values are listed as unit code, sensitivity in mV/V, range and the valid flag.
    // The flag decides how strictly the unit is taken: code 60 decodes while the record is not
    // valid and is refused once it is.
    struct Case {
        const char* name;
        BridgeSensorSettings sensor;
        bool decodes;
    };
    // The sensitivity limits follow from a signed 32-bit count of millionths: the lowest value is
    // -2147483648, or -2147.483648 mV/V, and the highest is 2147.483647. The first is therefore
    // accepted, while 2147.5 is refused even for a record that is not configured.
    const Case cases[] = {
        {"not configured, unit byte 0x80", {0x80, 0.0, 0.0, false}, true},
        {"not configured, unit byte 60", {60, 1.5, 20.0, false}, true},
        {"not configured, 150 mV/V", {4, 150.0, 10.0, false}, true},
        {"configured, 150 mV/V", {4, 150.0, 10.0, true}, true},
        {"configured, most negative record", {4, -2147.483648, 10.0, true}, true},
        {"configured, unknown unit", {60, 2.0, 10.0, true}, false},
        {"beyond a 32-bit record", {4, 2147.5, 10.0, false}, false},
    };
    for (const Case& c : cases) {
        ChannelList channels = testing::richChannels();
        // The record is set in the channel structure and not in the JSON, so each case passes
        // through the encoder as well. What is tested is the whole way from writing to reading.
        channels[kDeviceBridge].sensor.bridgeSettings = c.sensor;
        const std::string text = testing::metadataFor(channels).toStdString();
        if (!c.decodes) {
            EXPECT_EQ(decodeError(text), "Invalid bridge sensor metadata") << c.name;
            continue;
        }
        // Declared outside the macro, because ASSERT_NO_THROW puts its statement into a block of
        // its own and the result is needed afterwards.
        ChannelList decoded;
        ASSERT_NO_THROW(decoded = decodeMetadata(text)) << c.name;
        const auto& read = decoded[kDeviceBridge].sensor.bridgeSettings;
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->unitCode, c.sensor.unitCode) << c.name;
        // Compared without tolerance: the number written to the text must carry enough digits to
        // give back the same double, also for -2147.483648.
        EXPECT_EQ(read->sensitivityMvPerV, c.sensor.sensitivityMvPerV) << c.name;
        EXPECT_EQ(read->range, c.sensor.range) << c.name;
        EXPECT_EQ(read->valid, c.sensor.valid) << c.name;
    }
    // The simulator's nameplate keeps the form's limit.
    ChannelList channels = testing::richChannels();
    // The same 150 mV/V that a device channel may hold is refused here, since the simulated bridge
    // is bound to the limit of 100.
    channels[kBridge].sensor.bridgeSettings = BridgeSensorSettings{4, 150.0, 10.0, true};
    EXPECT_EQ(decodeError(testing::metadataFor(channels).toStdString()), "Invalid bridge sensor metadata");
}

// Recordings of older versions carry neither the output range nor the base
// offset of nameplate scales.
TEST(RecordingMetadataDecoding, LegacyNameplateScalesRegainRangeAndBaseOffset)
{
    QJsonObject root = testing::metadataObject(testing::richChannels());
    // Removes both members from the voltage channel and sets a factor of 2, so that a base offset
    // which ignored the factor would be noticed.
    editChannel(root, kVoltage, [](QJsonObject& c) {
        editMember(c, "scale", [](QJsonObject& s) {
            s.remove("outputRange");
            s.remove("baseOffset");
            s["factor"] = 2.0;
        });
    });
    // The bridge loses only its output range; its base offset is not part of this check.
    editChannel(root, kBridge, [](QJsonObject& c) { editMember(c, "scale", [](QJsonObject& s) { s.remove("outputRange"); }); });
    const ChannelList channels = decodeMetadata(textOf(root));
    // The expected base offset is -1, the product of -0.5 and the factor of 2 set above. It has to
    // be computed while decoding, because the text no longer contains it.
    EXPECT_EQ(channels[kVoltage].scale.baseOffset, -0.5 * 2.0);
    // A missing output range is filled in and not treated as an error, unlike a range of 0, which
    // is refused in the table of malformed members.
    EXPECT_EQ(channels[kVoltage].scale.outputRange, std::optional<double>(10.0));
    EXPECT_EQ(channels[kBridge].scale.outputRange, std::optional<double>(1000.0));
    EXPECT_EQ(channels[kBridge].bridgeType, BridgeType::full);
}

// Metadata from outside must never crash the decoder or let anything but a
// standard exception out, whatever bytes or members it is given.
TEST(RecordingMetadataDecoding, SurvivesDeterministicMutationsOfRealMetadata)
{
    // Three starting texts of different make-up: the full channel list, a single simulated bridge,
    // and a device bridge together with the companion of the same device. Random damage to them
    // reaches checks that purely random bytes would never get to, since those would already fail
    // in the parser.
    const std::vector<std::string> seeds{
        testing::metadataFor(testing::richChannels()).toStdString(),
        testing::metadataFor({testing::simulatedBridge()}).toStdString(),
        testing::metadataFor({testing::deviceBridge("tqx500/5"), testing::deviceCompanion("tqx500/5")}).toStdString(),
    };
    // Fragments likely to hit special handling: wrong types, numbers at or beyond integer and
    // double limits, an escaped null character, and loose brackets that break the structure.
    const std::string tokens[] = {"null", "true", "false", "0", "-1", "1e308", "1e999", "\"\"", "\"x\"", "[]", "{}",
                                  "[[[[", "}", ",", ":", "\"\\u0000\"", "4294967296", "65536", "-0", "0.5"};
    // The fixed seed gives the same sequence of numbers in each run, so a round that fails can be
    // repeated.
    std::mt19937_64 random(20240611);
    std::size_t decoded = 0;
    std::size_t refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int mutations = 1 + static_cast<int>(random() % 4);
        // Applies one to four changes, each to the result of the one before. Erasing may leave the
        // text empty, and the loop must stop then, because the remainder by a size of 0 in the
        // next line would be undefined.
        for (int m = 0; m < mutations && !text.empty(); ++m) {
            const std::size_t at = random() % text.size();
            switch (random() % 5) {
            case 0: text[at] = static_cast<char>(random() % 256); break;
            // Removes 1 to 16 bytes; erase() stops at the end of the text if fewer are left.
            case 1: text.erase(at, 1 + random() % 16); break;
            case 2: text.insert(at, tokens[random() % std::size(tokens)]); break;
            // Copies up to 64 bytes from elsewhere in the same text, which can double members or
            // nest objects. substr() returns a separate string, so inserting it into its own
            // source does no harm.
            case 3: text.insert(at, text.substr(random() % text.size(), 1 + random() % 64)); break;
            default: {
                // Replace a value after a colon by another token, keeping the JSON mostly intact.
                const std::size_t colon = text.find(':', at);
                // No colon follows the chosen position, so this change is skipped and the text
                // stays as it is.
                if (colon == std::string::npos)
                    break;
                // The value is taken to end at the next comma or closing bracket. In "gain":32,
                // that replaces the two characters 32, but a value that is itself an object or
                // array is cut at its first inner separator, which damages the structure as well.
                // If no such character follows, nothing is removed and the token is inserted after
                // the colon.
                const std::size_t end = text.find_first_of(",}]", colon + 1);
                text.replace(colon + 1, end == std::string::npos ? 0 : end - colon - 1,
                             tokens[random() % std::size(tokens)]);
            }
            }
        }
        try {
            // Damaged text may still decode, which is fine as long as the list has channels. An
            // empty list is not counted, so the total below would fall short of 4000 and the test
            // would fail.
            decoded += decodeMetadata(text).empty() ? 0 : 1;
        } catch (const std::exception&) {
            // A refusal with a standard exception is an expected outcome, whatever its message. An
            // exception of another type is not caught here and fails the test.
            ++refused;
        }
    }
    EXPECT_EQ(decoded + refused, 4000u);
    // Guards the test itself: if no text had been refused, the changes would not have damaged
    // anything and the rounds would prove little.
    EXPECT_GT(refused, 0u);
}

} // namespace
} // namespace mirast::desktop
