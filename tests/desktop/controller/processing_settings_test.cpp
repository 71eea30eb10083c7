/*
 * Tests how a Controller keeps its low-pass filters and math formulas in QSettings and brings them
 * back. Both kinds share one JSON array, stored under a key hashed from the ids of the physical
 * channels. The tests reach it from two sides: some write raw JSON first and then build a
 * controller or switch its scenario, which restores the array; others call setLowPass() or
 * setMathChannels() and then read back the settings, signals and log lines. Because restoring
 * happens during construction, stored text has to be in place before fakeController() is called.
 * The JSON functions are also tested on their own.
 */
#include "controller_fixture.h"

#include "desktop/controller/processing_settings.h"

#include <QCryptographicHash>

namespace mirast::desktop::testing {
namespace {

using ProcessingSettings = ControllerTest;
using mirast::testing::makeChannel;

// Ends in a full-width colon because the reason for the failed restore is appended directly to it;
// the tests below compare the joined text.
const QString kUnavailable = QStringLiteral("已保存的通道处理设置暂不可用，请检查采样率、滤波或运算设置：");
const QString kSaved = QStringLiteral("通道处理设置已保存，将在下一次采集生效");

// Builds a one-input definition whose name is the id without its first five characters, so
// "math/twice" is named "twice". The id has to be at least five characters long, since substr()
// throws when the start lies past the end. Members not set here keep their defaults, among them
// enabled, which the JSON test below sees as true.
MathChannelDefinition formula(const std::string& id, const std::string& x, const std::string& expression = "x*2")
{
    MathChannelDefinition definition;
    definition.id = id;
    definition.name = id.substr(5);
    definition.inputX = x;
    definition.expression = expression;
    return definition;
}

// Computes the expected settings key independently of the controller. The caller passes the hashed
// text itself, with a newline after each id: channels a and b give "a\nb\n", which cannot be
// confused with a single channel "ab", whose text is "ab\n".
QString keyOf(const QByteArray& text)
{
    return "mathChannels/" + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

// A missing key or unreadable JSON yields an empty array, so callers assert the size before they
// look at elements.
QJsonArray storedArray(const QString& key)
{
    return QJsonDocument::fromJson(QSettings().value(key).toByteArray()).array();
}

// Puts raw bytes under a key without going through the controller, which lets a test store text
// that the controller would not write itself.
void store(const QString& key, const QByteArray& json)
{
    QSettings settings;
    settings.setValue(key, json);
    settings.sync();
}

TEST_F(ProcessingSettings, KeyHashesTheSortedPhysicalChannelIds)
{
    auto forward = fakeController({makeChannel("a"), makeChannel("b")});
    const QString key = forward->mathSettingsKey();
    EXPECT_EQ(key, keyOf("a\nb\n"));
    ASSERT_TRUE(forward->setMathChannels({formula("math/twice", "a")}));
    EXPECT_EQ(forward->mathSettingsKey(), key); // calculated outputs do not count
    // The first controller is gone before the second one is built, so the formula found below can
    // only have come from the settings.
    forward.reset();
    auto reversed = fakeController({makeChannel("b"), makeChannel("a")});
    EXPECT_EQ(reversed->mathSettingsKey(), key);
    ASSERT_EQ(reversed->mathDefinitions().size(), 1u); // restored under the same key
    EXPECT_EQ(reversed->mathDefinitions().front().id, "math/twice");
}

// Compares the exact text, which works because QJsonObject keeps its keys sorted: "enabled" comes
// first and "unit" last, whatever order they were inserted in. The three definitions cover a
// filter, a formula with named inputs and a formula that uses just inputX. An optional part is
// left out of the JSON when it is absent, not written as null or as an empty value.
TEST_F(ProcessingSettings, JsonWritesFiltersWithoutBindingsAndFormulasWithoutFilterSettings)
{
    MathChannelDefinition filter = formula("math/lowpass/a", "a", "x");
    filter.name = filter.id;
    filter.lowPass = LowPassSettings{4, 12.5};
    MathChannelDefinition bound = formula("math/sum", "", "p+q");
    bound.unit = "kN";
    bound.enabled = false;
    // With named inputs the expression refers to the symbols p and q, and inputX stays empty, yet
    // it is still written as "".
    bound.inputs = {{"p", "a"}, {"q", "b"}};
    const MathChannelDefinition plain = formula("math/twice", "a");

    const QJsonArray json = mathJson({filter, bound, plain});
    ASSERT_EQ(json.size(), 3);
    const QByteArray compact = QJsonDocument(json).toJson(QJsonDocument::Compact);
    EXPECT_EQ(compact.toStdString(),
              R"([{"enabled":true,"expression":"x","id":"math/lowpass/a","inputX":"a","inputY":"",)"
              R"("lowPass":{"cutoffHz":12.5,"divisor":4},"name":"math/lowpass/a","unit":""},)"
              R"({"enabled":false,"expression":"p+q","id":"math/sum","inputX":"","inputY":"",)"
              R"("inputs":[{"channelId":"a","symbol":"p"},{"channelId":"b","symbol":"q"}],"name":"sum","unit":"kN"},)"
              R"({"enabled":true,"expression":"x*2","id":"math/twice","inputX":"a","inputY":"","name":"twice","unit":""}])");

    // Parsing the same text again shows that an absent "lowPass" or "inputs" comes back as no
    // filter and an empty list.
    const auto back = parseProcessingJson(compact);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].lowPass, filter.lowPass);
    EXPECT_TRUE(back[0].inputs.empty());
    EXPECT_FALSE(back[1].enabled);
    ASSERT_EQ(back[1].inputs.size(), 2u);
    EXPECT_EQ(back[1].inputs[1].channelId, "b");
    EXPECT_FALSE(back[2].lowPass);
}

// Parsing does not judge the content: wrong types and missing members turn into fallback values.
// An empty "lowPass" object still marks the element as a filter, with divisor 0 and cutoff -1, and
// a missing "enabled" reads as false. The numeric id 7 becomes an empty string. Refusing such
// values is left to the restore, as the next tests show.
TEST_F(ProcessingSettings, StoredElementsAreReadLeniently)
{
    const QByteArray stored = R"([{"id":"math/f","inputX":"a","lowPass":{}},)"
                              R"({"id":7,"enabled":true,"inputs":[{"symbol":"","channelId":"a"},)"
                              R"({"symbol":"p","channelId":"a"},"text",{"symbol":"q"}]}])";
    const auto definitions = parseProcessingJson(stored);
    ASSERT_EQ(definitions.size(), 2u);
    ASSERT_TRUE(definitions[0].lowPass);
    EXPECT_EQ(definitions[0].lowPass->divisor, 0);
    EXPECT_EQ(definitions[0].lowPass->cutoffHz, -1.0);
    EXPECT_FALSE(definitions[0].enabled);
    EXPECT_EQ(definitions[1].id, "");
    EXPECT_TRUE(definitions[1].enabled);
    ASSERT_EQ(definitions[1].inputs.size(), 1u); // empty symbol, non-object and missing channel dropped
    EXPECT_EQ(definitions[1].inputs[0].symbol, "p");
}

// Text that cannot be applied must cost the user neither the controller nor the stored data:
// construction succeeds with just the physical channel, and the bytes under the key remain as they
// were.
TEST_F(ProcessingSettings, UnusableStoredSettingsRestoreNothingAndSayWhy)
{
    struct Case {
        const char* name;
        QByteArray stored;
    };
    // Each of the 33 elements has its own id, from math/c0 to math/c32, and a simple expression,
    // so the count is what sets this text apart from an acceptable one.
    QByteArray thirtyThree = "[";
    for (int i = 0; i < 33; ++i)
        thirtyThree += (i ? "," : "") + QByteArray(R"({"id":"math/c)") + QByteArray::number(i) +
                       R"(","inputX":"a","expression":"x","enabled":true})";
    thirtyThree += "]";
    const std::vector<Case> cases{
        {"not json", "{broken"},
        {"object", R"({"id":"math/x"})"},
        {"element not an object", R"([1])"},
        {"33 elements", thirtyThree},
        {"empty filter settings", R"([{"id":"math/lowpass/a","name":"f","inputX":"a","expression":"x",)"
                                  R"("enabled":true,"lowPass":{}}])"},
    };
    for (const Case& test : cases) {
        // GoogleTest runs SetUp() once per test, but this loop plays several cases inside one
        // test, so it is called again for each of them.
        SetUp();
        store(keyOf("a\n"), test.stored);
        auto controller = fakeController({makeChannel("a")});
        EXPECT_TRUE(controller->mathDefinitions().empty()) << test.name;
        EXPECT_TRUE(controller->lowPassDefinitions().empty()) << test.name;
        EXPECT_EQ(controller->channels().size(), 1u) << test.name;
        EXPECT_EQ(QSettings().value(keyOf("a\n")).toByteArray(), test.stored) << test.name; // not repaired
        // A failed restore must not be logged as applied settings.
        EXPECT_TRUE(linesOf(*controller, "channel_processing_applied").empty()) << test.name;
    }
}

// The constructor restores before anyone can listen, so the message is
// checked on a scenario switch.
TEST_F(ProcessingSettings, RestoreFailureMessageCarriesTheReason)
{
    auto controller = fakeController({makeChannel("a")});
    // 32 times "{}," plus a final "{}" makes 33 elements. They are empty objects, yet the message
    // names the count, so the limit is reported ahead of any fault in the single elements.
    QByteArray thirtyThree = "[" + QByteArray("{},").repeated(32) + "{}]";
    store(keyOf("a\n"), thirtyThree);
    QSignalSpy messages(controller.get(), &Controller::message);
    // The switch itself succeeds although the restore fails; the failure shows up only as the one
    // message.
    ASSERT_TRUE(controller->setScenario(false));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), kUnavailable + QStringLiteral("滤波与运算配置超过32条"));

    store(keyOf("a\n"), R"([{"id":"math/lowpass/a","name":"f","inputX":"a","expression":"x","enabled":true,)"
                         R"("lowPass":{}}])");
    messages.clear();
    ASSERT_TRUE(controller->setScenario(false));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), kUnavailable + QStringLiteral("低通设置无效"));
    EXPECT_TRUE(controller->lowPassDefinitions().empty());

    store(keyOf("a\n"), "[]"); // applied: an empty set, no message
    messages.clear();
    ASSERT_TRUE(controller->setScenario(false));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_TRUE(controller->mathDefinitions().empty());
}

// The limit of 32 covers formulas and filters together: 16 of each pass, while 33 elements are
// refused above. The two kinds alternate in the stored text and are separated into two lists on
// restore, so index 3 of both lists comes from the round with i equal to 3.
TEST_F(ProcessingSettings, ThirtyTwoStoredElementsAreAccepted)
{
    QByteArray stored = "[";
    for (int i = 0; i < 16; ++i) {
        stored += (i ? "," : "") + QByteArray(R"({"id":"math/c)") + QByteArray::number(i) +
                  R"(","name":"c)" + QByteArray::number(i) + R"(","inputX":"a","expression":"x+1","enabled":true})";
        stored += QByteArray(R"(,{"id":"math/lowpass/f)") + QByteArray::number(i) + R"(","name":"f)" +
                  QByteArray::number(i) + R"(","inputX":"a","expression":"x","enabled":true,)" +
                  R"("lowPass":{"divisor":1,"cutoffHz":0}})";
    }
    stored += "]";
    // Confirms that the text built above really holds 32 elements before the controller is judged
    // by it.
    ASSERT_EQ(parseProcessingJson(stored).size(), 32u);
    store(keyOf("a\n"), stored);
    auto controller = fakeController({makeChannel("a")});
    EXPECT_EQ(controller->mathDefinitions().size(), 16u);
    EXPECT_EQ(controller->lowPassDefinitions().size(), 16u);
    EXPECT_EQ(controller->mathDefinitions()[3].id, "math/c3"); // stored order kept per kind
    EXPECT_EQ(controller->lowPassDefinitions()[3].id, "math/lowpass/f3");
}

// Each successful call is a complete save: it emits the three signals once, rewrites the stored
// array and logs one line. The second call replaces the formulas only, so the filter set by the
// first is still there in the list, the array and the logged counts.
TEST_F(ProcessingSettings, SavingAppliesStoresLogsAndAnnounces)
{
    auto controller = fakeController({makeChannel("a"), makeChannel("b")});
    QSignalSpy channelsChanged(controller.get(), &Controller::channelsChanged);
    QSignalSpy selection(controller.get(), &Controller::selectionChanged);
    QSignalSpy messages(controller.get(), &Controller::message);

    ASSERT_TRUE(controller->setLowPass("b", LowPassSettings{2, 0.0}));
    ASSERT_TRUE(controller->setMathChannels({formula("math/twice", "a")}));
    EXPECT_EQ(channelsChanged.count(), 2);
    EXPECT_EQ(selection.count(), 2);
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.back().front().toString(), kSaved);

    ASSERT_EQ(controller->lowPassDefinitions().size(), 1u);
    // The caller supplies just the channel and the settings. The controller derives the rest: the
    // id and name from "math/lowpass/" plus the channel id, and the expression "x", which passes
    // the input through unchanged.
    const MathChannelDefinition& filter = controller->lowPassDefinitions().front();
    EXPECT_EQ(filter.id, "math/lowpass/b");
    EXPECT_EQ(filter.name, "math/lowpass/b");
    EXPECT_EQ(filter.inputX, "b");
    EXPECT_EQ(filter.expression, "x");
    EXPECT_TRUE(filter.enabled);
    EXPECT_EQ(controller->lowPass("b"), (LowPassSettings{2, 0.0}));
    EXPECT_FALSE(controller->lowPass("a"));
    EXPECT_EQ(controller->channels().size(), 4u); // both outputs join the channel list

    const QJsonArray stored = storedArray(controller->mathSettingsKey());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).toObject().value("id").toString(), QStringLiteral("math/lowpass/b")); // filters first
    EXPECT_EQ(stored.at(1).toObject().value("id").toString(), QStringLiteral("math/twice"));

    const auto applied = linesOf(*controller, "channel_processing_applied");
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied.back().value("lowPassChannels"), QJsonValue(1));
    EXPECT_EQ(applied.back().value("mathChannels"), QJsonValue(1));
}

// A channel has at most one filter. Setting it again drops the old entry and appends the new one,
// so the order a, b becomes b, a.
TEST_F(ProcessingSettings, SettingAFilterAgainMovesItToTheEndAndRemovingAMissingOneStillSaves)
{
    auto controller = fakeController({makeChannel("a"), makeChannel("b")});
    ASSERT_TRUE(controller->setLowPass("a", LowPassSettings{1, 0.0}));
    ASSERT_TRUE(controller->setLowPass("b", LowPassSettings{1, 0.0}));
    ASSERT_TRUE(controller->setLowPass("a", LowPassSettings{4, 0.0}));
    ASSERT_EQ(controller->lowPassDefinitions().size(), 2u);
    EXPECT_EQ(controller->lowPassDefinitions()[0].inputX, "b");
    EXPECT_EQ(controller->lowPassDefinitions()[1].inputX, "a");
    EXPECT_EQ(controller->lowPass("a")->divisor, 4);

    ASSERT_TRUE(controller->setLowPass("a", std::nullopt));
    ASSERT_TRUE(controller->setLowPass("a", std::nullopt)); // nothing to remove: saved all the same
    EXPECT_EQ(controller->lowPassDefinitions().size(), 1u);
    // Three settings and two removals make five saves, the removal without effect included.
    EXPECT_EQ(linesOf(*controller, "channel_processing_applied").size(), 5u);
}

// The window keeps its layouts by the deleted ids, which it must have before
// the channel list without them arrives.
TEST_F(ProcessingSettings, DeletionsAreAnnouncedBeforeTheChannelsChange)
{
    auto controller = fakeController({makeChannel("a"), makeChannel("b")});
    // Both signals write into one list, so the comparison below checks their order as well as
    // their number.
    QStringList order;
    QObject::connect(controller.get(), &Controller::channelsDeleted, [&](const QStringList& ids) {
        order.append(QStringLiteral("deleted ") + ids.join(QLatin1Char(',')));
    });
    QObject::connect(controller.get(), &Controller::channelsChanged, [&] { order.append(QStringLiteral("changed")); });
    // The steps build on each other and must run in this order: replacing and removing the filter
    // need the one added before, and deleting a formula needs the pair from the first step. A
    // replaced filter keeps its id, so nothing is announced as deleted. The refused change negates
    // its result, because change() has to return true for a step that went as expected.
    struct Step {
        const char* what;
        std::function<bool()> change;
        QStringList expected;
    };
    const std::vector<Step> steps{
        {"adding", [&] { return controller->setMathChannels({formula("math/one", "a"), formula("math/two", "b")}); },
         {"changed"}},
        {"adding a filter", [&] { return controller->setLowPass("a", LowPassSettings{2, 0.0}); }, {"changed"}},
        {"replacing a filter", [&] { return controller->setLowPass("a", LowPassSettings{4, 0.0}); }, {"changed"}},
        {"deleting a formula", [&] { return controller->setMathChannels({formula("math/two", "b")}); },
         {"deleted math/one", "changed"}},
        {"removing a filter", [&] { return controller->setLowPass("a", std::nullopt); },
         {"deleted math/lowpass/a", "changed"}},
        {"a refused change", [&] { return !controller->setMathChannels({formula("math/bad", "nosuch")}); }, {}},
    };
    for (const Step& step : steps) {
        order.clear();
        ASSERT_TRUE(step.change()) << step.what;
        EXPECT_EQ(order, step.expected) << step.what;
    }
}

// A refusal leaves the lists and the stored bytes as they were, but is reported twice, as a
// message and as an operation_error line. The second call is refused because the formula names
// itself as its input.
TEST_F(ProcessingSettings, RejectedDefinitionsChangeNothing)
{
    auto controller = fakeController({makeChannel("a")});
    ASSERT_TRUE(controller->setMathChannels({formula("math/twice", "a")}));
    const QByteArray before = QSettings().value(controller->mathSettingsKey()).toByteArray();
    QSignalSpy messages(controller.get(), &Controller::message);

    EXPECT_FALSE(controller->setLowPass("a", LowPassSettings{3, 0.0})); // divisor 3 does not exist
    EXPECT_FALSE(controller->setMathChannels({formula("math/loop", "math/loop")}));
    EXPECT_EQ(messages.count(), 2);
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), 2u);
    EXPECT_TRUE(controller->lowPassDefinitions().empty());
    ASSERT_EQ(controller->mathDefinitions().size(), 1u);
    EXPECT_EQ(controller->mathDefinitions().front().id, "math/twice");
    EXPECT_EQ(QSettings().value(controller->mathSettingsKey()).toByteArray(), before);
}

// The two setters refuse at different points. setLowPass() gives its own message and logs no
// operation_error, while the refusal of setMathChannels() is logged as one.
TEST_F(ProcessingSettings, ChangesAreRefusedWhileAcquisitionRuns)
{
    auto controller = fakeController({makeChannel("a")});
    ASSERT_TRUE(controller->startPreview());
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->setLowPass("a", LowPassSettings{1, 0.0}));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("请先停止采集和记录再修改低通滤波"));
    EXPECT_TRUE(linesOf(*controller, "operation_error").empty());

    EXPECT_FALSE(controller->setMathChannels({formula("math/twice", "a")})); // the engine's own refusal
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.back().front().toString(), QStringLiteral("请先停止采集和记录再修改运算公式"));
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), 1u);
    controller->stopPreview();
}

TEST_F(ProcessingSettings, LegacyKeyIsReadAndReplacedOnTheNextSave)
{
    // The older key hashes the ids in the order in which the channels are listed, here b before a,
    // instead of sorted.
    const QString legacy = keyOf("b\na\n");
    store(legacy, R"([{"id":"math/twice","name":"twice","inputX":"a","expression":"x*2","enabled":true}])");
    auto controller = fakeController({makeChannel("b"), makeChannel("a")});
    ASSERT_EQ(controller->mathDefinitions().size(), 1u);
    // Saving the unchanged formulas is enough to move them: the array appears under the sorted key
    // and the older key is removed.
    ASSERT_TRUE(controller->setMathChannels(controller->mathDefinitions()));
    EXPECT_FALSE(QSettings().contains(legacy));
    EXPECT_EQ(storedArray(keyOf("a\nb\n")).size(), 1);
}

// Deleting a formula also removes it from the arrays stored for other sets of physical channels.
// Only elements without "lowPass" count as formulas, so of the three elements under the first key
// the plain math/gone goes and two remain.
TEST_F(ProcessingSettings, DeletedFormulaLeavesOtherChannelSetsButNotTheirFilters)
{
    const QString other = keyOf("x\n");
    const QString untouched = keyOf("y\n");
    store(other, R"([{"id":"math/gone","lowPass":{"divisor":1,"cutoffHz":0}},{"id":"math/gone"},{"id":"math/kept"}])");
    const QByteArray unrelated = R"([{"id":"math/kept"}])";
    store(untouched, unrelated);

    auto controller = fakeController({makeChannel("a")});
    ASSERT_TRUE(controller->setMathChannels({formula("math/gone", "a"), formula("math/kept", "a")}));
    // Leaving math/gone out of the new list is what deletes it; there is no separate call.
    ASSERT_TRUE(controller->setMathChannels({formula("math/kept", "a")}));

    const QJsonArray cleaned = storedArray(other);
    ASSERT_EQ(cleaned.size(), 2);
    EXPECT_TRUE(cleaned.at(0).toObject().value("lowPass").isObject()); // the filter of the same id stays
    EXPECT_EQ(cleaned.at(1).toObject().value("id").toString(), QStringLiteral("math/kept"));
    EXPECT_EQ(QSettings().value(untouched).toByteArray(), unrelated); // rewritten only when changed
    EXPECT_EQ(storedArray(controller->mathSettingsKey()).size(), 1);
}

// The plot selection does not outlive a scenario switch, although the call itself reports success.
TEST_F(ProcessingSettings, RestoringEmptiesTheShownPlotChannels)
{
    auto controller = fakeController({makeChannel("a")});
    controller->setVisiblePlotChannels({"a"}, {});
    ASSERT_EQ(controller->visiblePlotChannels().size(), 1u);
    ASSERT_TRUE(controller->setScenario(false));
    EXPECT_TRUE(controller->visiblePlotChannels().empty());
}

} // namespace
} // namespace mirast::desktop::testing
