/*
 * Pins down the JSON that describes a recording: its channels, its calculations and where it came
 * from. Fixture channels go through metadataFor for the text or metadataObject for the root
 * object, and the tests look at which members appear and with what value. One test compares a
 * complete text; another decodes what was written and writes it again, so the writer and the
 * decoder are held to each other.
 */
#include "desktop/controller/recording_metadata.h"
#include "metadata_fixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace mirast::desktop {
namespace {

using testing::metadataFor;
using testing::metadataObject;

// Writes a list of just this channel and takes element 0 back out. Qt's JSON accessors give an
// empty object for a missing key or element, so a channel the writer lost shows up as missing
// members, not as a crash.
QJsonObject channelObject(const ChannelDescriptor& channel)
{
    return metadataObject({channel}).value("channels").toArray().at(0).toObject();
}

TEST(RecordingMetadata, SimulatorBridgeChannelIsWrittenMemberForMember)
{
    ChannelDescriptor c = testing::simulatedBridge();
    const QString text = metadataFor({c});
    // Qt keeps the keys of a JSON object sorted, so the members stand in alphabetical order
    // whatever order the writer inserts them in. The scale factor is printed as a one-element
    // array and loses its brackets, so [0.5] would become 0.5, with the digits Qt itself chooses
    // for a double.
    const std::string expected =
        R"({"calculations":[],"channels":[{"calculated":false,"clockId":"sim/clock","deviceCalculated":false,)"
        R"("deviceElectrical":null,"deviceElectricalByChop":false,"deviceId":"sim","deviceName":"device sim",)"
        R"("gain":32,"groupId":"sim/group","id":"sim/ch1","input":"bridge","name":"name of sim/ch1",)"
        R"("rate":{"denominator":"1","numerator":"4800"},"scale":{"factor":)" +
        QJsonDocument(QJsonArray{c.scale.factor}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString() +
        R"(,"offset":0,"outputRange":1000,"points":[],"revision":"nameplate-ratiometric-adc24","valid":true,)"
        R"("voltageInput":false},"sensor":{"bridgeSettings":{"range":1000,"sensitivityMvPerV":2,"unitCode":4,)"
        R"("valid":true},"direction":0,"id":"sensor-sim/ch1","name":"sensor of sim/ch1","serial":"S-1","unit":"N"},)"
        R"("simulated":true,"sixWire":true}],"createdAt":"2023-11-14T22:13:20.123Z","deviceInfo":"",)"
        R"("displayLayout":{},"schemaVersion":2,"softwareVersion":"1.6.2","source":"simulator"})";
    EXPECT_EQ(text.toStdString(), expected);
}

TEST(RecordingMetadata, SchemaVersionFollowsTheNewestFeatureInUse)
{
    ChannelDescriptor voltageScale = testing::deviceBridge("tqx500/1");
    // One version covers the whole list and the highest demand wins: a voltage channel beside a
    // version 3 scale gives 4, and an engineering channel beside a bridge that alone needs 2 gives
    // 5.
    struct Case {
        const char* name;
        ChannelList channels;
        int version;
    } cases[] = {
        {"bridge", {testing::simulatedBridge()}, 2},
        {"voltage-input scale", {voltageScale}, 3},
        {"voltage input beats voltage-input scale", {voltageScale, testing::voltageChannel()}, 4},
        {"engineering input", {testing::simulatedBridge(), testing::engineeringChannel()}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataObject(c.channels).value("schemaVersion").toInt(), c.version) << c.name;
}

TEST(RecordingMetadata, InputSpecificMembersAppearOnlyWhereTheyApply)
{
    const QJsonObject full = channelObject(testing::simulatedBridge());
    EXPECT_FALSE(full.contains("bridgeType"));
    EXPECT_FALSE(full.contains("voltageLimit"));
    EXPECT_FALSE(full.contains("measurementType"));

    const QJsonObject half = channelObject(testing::deviceBridge("tqx500/1"));
    EXPECT_EQ(half.value("bridgeType"), QJsonValue(1));
    EXPECT_EQ(half.value("bridgeExcitationVolts"), QJsonValue(5));
    EXPECT_EQ(half.value("sensor").toObject().value("direction"), QJsonValue(1));

    // Emptied on purpose, because absence is written in different ways: a voltage channel still
    // writes its limit as 0 and its revision as an empty text, but a false directVoltage leaves
    // the member out.
    ChannelDescriptor bareVoltage = testing::voltageChannel();
    bareVoltage.voltageLimit.reset();
    bareVoltage.inputCalibrationRevision.clear();
    bareVoltage.directVoltage = false;
    const QJsonObject voltage = channelObject(bareVoltage);
    EXPECT_EQ(voltage.value("voltageLimit"), QJsonValue(0));
    EXPECT_EQ(voltage.value("inputCalibrationRevision"), QJsonValue(""));
    EXPECT_FALSE(voltage.contains("directVoltage"));
    // Comparing the whole object also proves that nothing else is in it: the custom quantity has a
    // label and no useDefaultUnit, the engineering channel further down the reverse.
    EXPECT_EQ(voltage.value("physicalQuantity").toObject(),
              (QJsonObject{{"category", "custom"}, {"label", "Tank level"}}));
    EXPECT_EQ(voltage.value("sensor").toObject().value("voltageNameplate").toObject(),
              (QJsonObject{{"sensitivity", 1000}, {"zeroVolts", 0.5}, {"unitCode", 41}, {"range", 10},
                           {"perOutputUnit", true}}));
    EXPECT_EQ(voltage.value("scale").toObject().value("baseOffset"), QJsonValue(-0.5));

    // Unlike the voltage channel, an IEPE channel without a limit leaves the revision out instead
    // of writing it empty.
    ChannelDescriptor iepeWithoutLimit = testing::iepeChannel();
    iepeWithoutLimit.voltageLimit.reset();
    EXPECT_FALSE(channelObject(iepeWithoutLimit).contains("inputCalibrationRevision"));

    EXPECT_EQ(channelObject(testing::engineeringChannel()).value("measurementType"), QJsonValue(7));
    EXPECT_EQ(channelObject(testing::engineeringChannel()).value("physicalQuantity").toObject(),
              (QJsonObject{{"category", "temperature"}, {"useDefaultUnit", false}}));
}

TEST(RecordingMetadata, IepeRmsCalibrationKeepsItsPointsApart)
{
    // The RMS pairs get a list of their own, while points stays present as an empty array.
    const QJsonObject scale = channelObject(testing::iepeChannel()).value("scale").toObject();
    EXPECT_EQ(scale.value("points").toArray(), QJsonArray());
    EXPECT_EQ(scale.value("referenceFrequencyHz"), QJsonValue(100));
    EXPECT_EQ(scale.value("iepeRmsPoints").toArray(),
              (QJsonArray{QJsonObject{{"raw", 0.1}, {"value", 1}}, QJsonObject{{"raw", 0.25}, {"value", 2.4}}}));
}

TEST(RecordingMetadata, DeviceCompanionCarriesItsElectricalTable)
{
    const QJsonObject e = channelObject(testing::deviceCompanion("tqx500/1")).value("deviceElectrical").toObject();
    // The sequence is text in the JSON, so comparing it with the number 7 would fail; rateMsps is
    // a plain number.
    EXPECT_EQ(e.value("sequence"), QJsonValue("7"));
    EXPECT_EQ(e.value("referenceCondition"), QJsonValue("fixed-reference-no-monitor-compensation"));
    EXPECT_EQ(e.value("rateMsps"), QJsonValue(4800000));
    EXPECT_EQ(e.value("points").toArray().size(), 3);
}

TEST(RecordingMetadata, CalculationsListFiltersBeforeFormulasWithTheirOwnMembers)
{
    // The fields are filled by position: the empty text after "a" is inputY, and the 2 in
    // LowPassSettings is the divisor, as the exact text below shows. The three definitions differ
    // in their optional parts: lowPass, neither, and two bound inputs.
    MathChannelDefinition filter{"math/lowpass/a", "math/lowpass/a", "a", "", "x", "", true, LowPassSettings{2, 0.0}, {}};
    MathChannelDefinition bare{"math/b", "B", "a", "", "x*2", "N", false, std::nullopt, {}};
    MathChannelDefinition bound{"math/c", "C", "a", "b", "p+q", "", true, std::nullopt, {{"p", "a"}, {"q", "b"}}};
    const std::vector<MathChannelDefinition> filters{filter};
    const std::vector<MathChannelDefinition> formulas{bare, bound};
    const ChannelList channels{testing::simulatedBridge()};
    // The input holds pointers to the lists, so these are named locals that live until
    // recordingMetadataObject has returned.
    RecordingMetadataInput input;
    input.channels = &channels;
    input.lowPassDefinitions = &filters;
    input.mathDefinitions = &formulas;
    input.hardwareMode = true;
    input.connectionLabel = "TQX500 #12";
    input.displayLayout = QJsonObject{{"displayLayout", QJsonArray{1}}, {"numericDisplays", QJsonArray{}}};
    const QJsonObject root = recordingMetadataObject(input);
    EXPECT_EQ(root.value("source"), QJsonValue("tqx500-cdc"));
    EXPECT_EQ(root.value("deviceInfo"), QJsonValue("TQX500 #12"));
    EXPECT_EQ(root.value("displayLayout").toObject(), input.displayLayout);
    const QJsonArray calculations = root.value("calculations").toArray();
    // Filters come first, then the formulas in their given order. The count of three includes
    // bare, which is not enabled: a switched-off calculation is still listed.
    ASSERT_EQ(calculations.size(), 3);
    EXPECT_EQ(QJsonDocument(calculations.at(0).toObject()).toJson(QJsonDocument::Compact),
              R"({"enabled":true,"expression":"x","id":"math/lowpass/a","inputX":"a","inputY":"",)"
              R"("lowPass":{"cutoffHz":0,"divisor":2},"name":"math/lowpass/a","unit":""})");
    EXPECT_FALSE(calculations.at(1).toObject().contains("inputs"));
    EXPECT_FALSE(calculations.at(1).toObject().contains("lowPass"));
    EXPECT_EQ(calculations.at(2).toObject().value("inputs").toArray(),
              (QJsonArray{QJsonObject{{"symbol", "p"}, {"channelId", "a"}},
                          QJsonObject{{"symbol", "q"}, {"channelId", "b"}}}));
}

// Decoding what the writer wrote and writing it again reproduces the text:
// every member the writer knows survives the trip.
TEST(RecordingMetadata, DecodedChannelsWriteBackTheSameText)
{
    const ChannelList channels = testing::richChannels();
    const QString text = metadataFor(channels);
    const ChannelList decoded = decodeMetadata(text.toStdString());
    ASSERT_EQ(decoded.size(), channels.size());
    EXPECT_EQ(metadataFor(decoded).toStdString(), text.toStdString());
    // Equal text does not show which field the decoder filled, so a few are checked directly. The
    // factor is compared without tolerance, since it must survive the trip through decimal text
    // exactly.
    EXPECT_EQ(decoded[3].scale.referenceFrequencyHz, std::optional<double>(100.0));
    EXPECT_EQ(decoded[3].scale.factor, channels[3].scale.factor);
    EXPECT_EQ(decoded[4].sensor.voltageNameplate->zeroVolts, 0.5);
    EXPECT_EQ(decoded[5].capabilities->current, MeasurementType::temperature);
    EXPECT_TRUE(decoded[2].deviceElectrical.has_value());
}

} // namespace
} // namespace mirast::desktop
