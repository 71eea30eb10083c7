/*
 * Drives a task recorder with hand-made sample streams and checks when start rules trigger a
 * recording and when end rules finish it. A test fills a configuration, arms a recorder, passes
 * the samples in one by one and then reads the pending trigger time or the end time. Arming has to
 * come first, and the order of the sample list is the order of arrival, which may differ from time
 * order between channels. Table rows get their own writer and recorder, so holds and used-up
 * events do not carry over from one row to the next. The re-arming test also feeds data blocks and
 * runs updates to take a segment through to its end.
 */
#include "task_recorder_fixture.h"

#include <array>
#include <cmath>

namespace mirast::testing {
namespace {

// Mirrors the arguments of observeTrigger. The defaults let a short initialiser such as {"a", 6,
// 1.0} stand for a usable sample without a break before it.
struct Sample {
    std::string channel;
    double value;
    double time;
    bool valid = true;
    bool discontinuity = false;
};

// Samples of one channel at 0.1 s steps from `first` / 10 s.
std::vector<Sample> series(const std::string& channel, std::vector<double> values, int first = 0)
{
    std::vector<Sample> samples;
    // A NaN in the list becomes a sample marked as not valid. Times come from dividing an integer
    // by ten, not from adding 0.1 repeatedly: 3 / 10.0 equals the literal 0.3, whereas 0.1 + 0.1 +
    // 0.1 does not, and the tests compare times exactly.
    for (std::size_t i = 0; i < values.size(); ++i)
        samples.push_back({channel, values[i], (first + static_cast<int>(i)) / 10.0, std::isfinite(values[i]), false});
    return samples;
}

// Two channels sampled at the same times, a before b.
std::vector<Sample> interleave(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    std::vector<Sample> samples;
    // Runs to the longer length. When one list ends, the rest of the other follows alone, as if
    // the first channel had stopped delivering.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            samples.push_back(a[i]);
        if (i < b.size())
            samples.push_back(b[i]);
    }
    return samples;
}

// Appends without sorting by time, so everything in b arrives after all of a, even where its times
// are earlier. Tests use this to build streams with breaks and channels that lag behind.
std::vector<Sample> operator+(std::vector<Sample> a, const std::vector<Sample>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The upper threshold is fixed at 0, so this helper suits level and edge types but not ranges. The
// group matters to the groups logic, where rules of one group must hold together.
TriggerChannelRule rule(const std::string& channel, std::int32_t type, double threshold, std::int32_t group = 1)
{
    return {channel, {type, threshold, 0.0}, group};
}

// Start rules combined by `logic`, with a hold and a post-trigger span of 1 s.
TriggerRecordingConfig combination(std::vector<TriggerChannelRule> rules, TriggerLogic logic,
                                   std::uint32_t minMatchCount, std::string expression, double hold)
{
    TriggerRecordingConfig config;
    config.rules = std::move(rules);
    config.logic = logic;
    config.minMatchCount = minMatchCount;
    config.expression = std::move(expression);
    config.holdSeconds = hold;
    config.postSeconds = 1.0;
    return config;
}

constexpr std::int32_t kGreater = TriggerCondition::kGreater;
constexpr std::int32_t kLess = TriggerCondition::kLess;
constexpr std::int32_t kRising = TriggerCondition::kRisingEdge;
constexpr std::int32_t kFalling = TriggerCondition::kFallingEdge;

class TriggerDetectionTest : public TaskRecorderTest {
protected:
    // The added channel c serves as a third rule or as an end channel. Channel s gives the start
    // trigger in tests that keep a, b and c for the end rules.
    void SetUp() override
    {
        TaskRecorderTest::SetUp();
        channels.push_back(makeChannel("c", "dev", kTenHertz));
        channels.push_back(makeChannel("s", "dev", kTenHertz));
    }

    void observe(TaskRecorder& task, const std::vector<Sample>& samples)
    {
        for (const Sample& s : samples)
            task.observeTrigger(s.channel, s.value, s.time, s.valid, s.discontinuity);
    }
};

// A start reports when its condition began to hold, not the sample that completed the hold. With a
// hold of 0.5 s, an edge at 0.1 s is confirmed by the sample at 0.6 s and still gives 0.1.
TEST_F(TriggerDetectionTest, StartRulesFireAtTheTimeTheirConditionBeganToHold)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<TriggerChannelRule> rules;
        // With any, each rule uses up its own event: a already holds at 0 s without enough
        // history, yet the rise of b at 0.6 s fires. At least 1 of 3 has one shared event, and
        // since the combination already holds through a, the rise of b is no new start.
        TriggerLogic logic;
        // Time differences are not exact in double: 0.7 - 0.4 comes out slightly below 0.3, so the
        // hold has to be compared with a small tolerance. After a break at 0.2 s the samples from
        // 0.3 to 0.5 s span just 0.2 s, which is too short for a hold of 0.3 s.
        double hold;
        // History required before the trigger, in seconds. With 1 s and a first sample at 0 s, a
        // condition that begins at 0 or at 0.6 s comes too early and is used up; it has to turn
        // false and rise again, as at 1.1 s, to fire.
        double pre;
        std::vector<Sample> samples;
        // Empty when no trigger may be pending after the whole list was observed.
        std::optional<double> trigger;
        // This and the expression come last with defaults, so rows whose logic needs neither can
        // end at the trigger time.
        std::uint32_t minMatchCount = 1;
        std::string expression = {};
    };
    const auto any = TriggerLogic::any;
    // In the first "all" row both channels hold from 0.3 s and the ninth sample, at 0.8 s,
    // completes 0.5 s; with eight samples the hold reaches only 0.4 s. For "C1 && !C2" the first
    // sample of a must not fire, because b has no data yet and an unknown rule may not pass as
    // false. It fires at 0.1 s, once b has dropped to 4. For the same reason "C1 || C2" stays
    // silent while b never delivers, although C1 alone would decide it.
    const std::vector<Case> cases = {
        {"level holding at arming fires at once", {rule("a", kGreater, 5)}, any, 0, 0, series("a", {6, 6}), 0.0},
        {"no history before the first sample: event used up",
         {rule("a", kGreater, 5)},
         any,
         0,
         1,
         series("a", std::vector<double>(20, 6)),
         std::nullopt},
        {"fires on a new rise at least pre after the first sample",
         {rule("a", kGreater, 5)},
         any,
         0,
         1,
         series("a", {6, 6, 6, 6, 6, 4, 6, 4, 4, 4, 4, 6}),
         1.1},
        {"rising edge at the crossing sample", {rule("a", kRising, 5)}, any, 0, 0, series("a", {4, 5, 6}), 0.2},
        {"rising edge needs a crossing", {rule("a", kRising, 5)}, any, 0, 0, series("a", {6, 7}), std::nullopt},
        {"falling edge", {rule("a", kFalling, 5)}, any, 0, 0, series("a", {6, 5, 4}), 0.2},
        {"edge held: trigger at the crossing",
         {rule("a", kRising, 5)},
         any,
         0.5,
         0,
         series("a", {4, 6, 6, 6, 6, 6, 6}),
         0.1},
        {"edge not held long enough",
         {rule("a", kRising, 5)},
         any,
         0.5,
         0,
         series("a", {4, 6, 6, 6, 4, 6, 6, 6}),
         std::nullopt},
        {"discontinuity during the hold resets",
         {rule("a", kGreater, 5)},
         any,
         0.3,
         0,
         series("a", {6, 6}) + std::vector<Sample>{{"a", 6, 0.2, true, true}} + series("a", {6, 6, 6}, 3),
         std::nullopt},
        {"unusable sample during the hold resets",
         {rule("a", kGreater, 5)},
         any,
         0.3,
         0,
         series("a", {6, 6, nan, 6, 6, 6}),
         std::nullopt},
        {"seen false after a reset, then held",
         {rule("a", kGreater, 5)},
         any,
         0.3,
         0,
         series("a", {6, 6}) + std::vector<Sample>{{"a", 6, 0.2, true, true}} + series("a", {4, 6, 6, 6, 6}, 3),
         0.4},
        {"hold met within the tolerance",
         {rule("a", kGreater, 5)},
         any,
         0.3,
         0,
         series("a", {4, 4, 4, 4, 6, 6, 6, 6}),
         0.4},
        {"all: hold from when both hold",
         {rule("a", kGreater, 5), rule("b", kGreater, 5)},
         TriggerLogic::all,
         0.5,
         0,
         interleave(series("a", std::vector<double>(9, 6)), series("b", {4, 4, 4, 6, 6, 6, 6, 6, 6})),
         0.3},
        {"all: hold not yet met",
         {rule("a", kGreater, 5), rule("b", kGreater, 5)},
         TriggerLogic::all,
         0.5,
         0,
         interleave(series("a", std::vector<double>(8, 6)), series("b", {4, 4, 4, 6, 6, 6, 6, 6})),
         std::nullopt},
        {"any: each rule has its own latch",
         {rule("a", kGreater, 5), rule("b", kGreater, 5)},
         any,
         0,
         0.5,
         interleave(series("a", {6, 6, 6, 6, 6, 6, 6}), series("b", {4, 4, 4, 4, 4, 4, 6})),
         0.6},
        {"at least 1 of 3 shares one latch",
         {rule("a", kGreater, 5), rule("b", kGreater, 5), rule("c", kGreater, 5)},
         TriggerLogic::atLeastN,
         0,
         0.5,
         interleave(series("a", {6, 6, 6, 6, 6, 6, 6}), series("b", {4, 4, 4, 4, 4, 4, 6})) + series("c", {4}, 7),
         std::nullopt},
        {"at least 2 of 3",
         {rule("a", kGreater, 5), rule("b", kGreater, 5), rule("c", kGreater, 5)},
         TriggerLogic::atLeastN,
         0,
         0,
         interleave(series("a", {6, 6}), series("b", {4, 6})) + series("c", {4}, 2),
         0.1,
         2},
        {"groups: the second group alone fires",
         {rule("a", kGreater, 5, 1), rule("b", kGreater, 5, 1), rule("c", kGreater, 5, 2)},
         TriggerLogic::groups,
         0,
         0,
         series("a", {6, 6}) + series("b", {4, 4}) + series("c", {4, 6}, 2),
         0.3},
        {"groups: half a group never fires",
         {rule("a", kGreater, 5, 1), rule("b", kGreater, 5, 1), rule("c", kGreater, 5, 2)},
         TriggerLogic::groups,
         0,
         0,
         series("a", {6, 6, 6}) + series("b", {4, 4, 4}) + series("c", {4, 4, 4}),
         std::nullopt},
        {"group 0 is group 1",
         {rule("a", kGreater, 5, 0), rule("b", kGreater, 5, 1)},
         TriggerLogic::groups,
         0,
         0,
         interleave(series("a", {6, 6}), series("b", {4, 6})),
         0.1},
        {"expression holds",
         {rule("a", kGreater, 5), rule("b", kGreater, 5)},
         TriggerLogic::expression,
         0,
         0,
         interleave(series("a", {6, 6}), series("b", {6, 4})),
         0.1,
         1,
         "C1 && !C2"},
        {"expression needs data of every referenced rule",
         {rule("a", kGreater, 5), rule("b", kGreater, 5)},
         TriggerLogic::expression,
         0,
         0,
         series("a", {6, 6, 6}),
         std::nullopt,
         1,
         "C1 || C2"},
        {"expression over a single rule",
         {rule("a", kGreater, 5)},
         TriggerLogic::expression,
         0,
         0,
         series("a", {4, 6}),
         0.1,
         1,
         "C1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer is declared before the recorder that is given it. Locals are destroyed in
        // reverse order, so the recorder goes first and cannot outlive its writer.
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config = combination(c.rules, c.logic, c.minMatchCount, c.expression, c.hold);
        config.preSeconds = c.pre;
        task.arm(output(), config, channels);
        observe(task, c.samples);
        // The optional values are compared exactly, which works because the reported time is the
        // time of an observed sample and not a computed one.
        EXPECT_EQ(task.pendingTriggerTime(), c.trigger);
    }
}

// A combination waits for its hold only on the rules it needs: a channel that
// delivers unusable samples (a disconnected sensor) keeps its own rules from
// counting, but a combination that holds without them still fires, as any
// would. A break in a rule the combination needs restarts it.
TEST_F(TriggerDetectionTest, AnUnusableChannelTheCombinationDoesWithoutDoesNotHoldItBack)
{
    const double nan = std::nan("");
    const std::vector<double> high(8, 6);
    const std::vector<double> broken(8, nan);
    struct Case {
        const char* name;
        std::vector<TriggerChannelRule> rules;
        TriggerLogic logic;
        std::uint32_t minMatchCount;
        std::string expression;
        std::vector<double> b;
        std::vector<double> c;
        std::optional<double> trigger;
    };
    const auto three =
        std::vector<TriggerChannelRule>{rule("a", kGreater, 5), rule("b", kGreater, 5), rule("c", kGreater, 5)};
    const auto two = std::vector<TriggerChannelRule>{rule("a", kGreater, 5), rule("b", kGreater, 5)};
    // Channel a is high throughout and the hold is 0.3 s. When b and c are both broken, at least 1
    // of 3 still holds through a from 0 s, whereas "all of three" needs c and can never hold. In
    // the last row b breaks at 0.2 s, so the hold starts again at 0.3 s and is complete at 0.6 s,
    // within the eight samples that end at 0.7 s.
    const std::vector<Case> cases = {
        {"all of two, end channel unusable", two, TriggerLogic::all, 1, "", high, broken, 0.0},
        {"expression, end channel unusable", two, TriggerLogic::expression, 1, "C1 && C2", high, broken, 0.0},
        {"at least 2 of 3, third unusable", three, TriggerLogic::atLeastN, 2, "", high, broken, 0.0},
        {"at least 1 of 3, others unusable", three, TriggerLogic::atLeastN, 1, "", broken, broken, 0.0},
        {"all of three, one unusable", three, TriggerLogic::all, 1, "", high, broken, std::nullopt},
        {"all of two, a needed rule breaks: the hold restarts after it",
         two,
         TriggerLogic::all,
         1,
         "",
         {6, 6, nan, 6, 6, 6, 6, 6},
         std::vector<double>(8, 1),
         0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config = combination(c.rules, c.logic, c.minMatchCount, c.expression, 0.3);
        // With two start rules nothing would refer to c. An end rule on it makes the recorder
        // watch c, so its unusable samples do reach the combination under test. None of the values
        // given for c is below 0, so the rule itself is not met.
        if (c.rules.size() == 2) {
            config.endCondition = 3;
            config.endRules = {rule("c", kLess, 0)};
        }
        task.arm(output(), config, channels);
        // At every time step a, b and c deliver one sample each, in that order.
        const auto a = series("a", high);
        const auto b = series("b", c.b);
        const auto cs = series("c", c.c);
        std::vector<Sample> samples;
        // The length of a indexes all three lists, so b and c need at least as many values as a,
        // eight here. A shorter list in a row would be read past its end.
        for (std::size_t i = 0; i < a.size(); ++i)
            samples.insert(samples.end(), {a[i], b[i], cs[i]});
        observe(task, samples);
        EXPECT_EQ(task.pendingTriggerTime(), c.trigger);
    }
}

TEST_F(TriggerDetectionTest, TheFirstRuleInListOrderThatFiresWins)
{
    TriggerRecordingConfig config;
    // Both rules watch the same channel and a value of 6 satisfies both, so only their order in
    // the list can decide which one fires.
    config.rules = {rule("a", kGreater, 5), rule("a", kGreater, 3)};
    config.postSeconds = 1.0;
    recorder.arm(output(), config, channels);
    recorder.observeTrigger("a", 6, 0.0, true, false);
    EXPECT_EQ(recorder.pendingTriggerTime(), 0.0);
    EXPECT_TRUE(recorder.startRules()[0].lastTime);
    EXPECT_FALSE(recorder.startRules()[1].lastTime); // not evaluated for that sample
}

// The hold of a combined start advances with the time of each watched channel, including one named
// only by an end rule. Channel a delivers a single sample at 0 s; the samples of c at 0.1, 0.2 and
// 0.3 s then complete the hold of 0.3 s. Without them no later time is ever seen and nothing
// fires.
TEST_F(TriggerDetectionTest, EndRulesOnlyChannelAdvancesTheCombinedStart)
{
    for (bool endSamples : {false, true}) {
        SCOPED_TRACE(endSamples);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config;
        config.rules = {rule("a", kGreater, 5)};
        config.logic = TriggerLogic::expression;
        config.expression = "C1";
        config.holdSeconds = 0.3;
        config.postSeconds = 1.0;
        config.endCondition = 3;
        // The samples of c have the value 1, so this rule is never met; it is here to have c
        // watched.
        config.endRules = {rule("c", kLess, 0)};
        task.arm(output(), config, channels);
        EXPECT_TRUE(task.watchesTrigger("c"));
        EXPECT_FALSE(task.watchesTrigger("b"));
        observe(task, series("a", {6}));
        if (endSamples)
            observe(task, series("c", {1, 1, 1}, 1));
        EXPECT_EQ(task.pendingTriggerTime(), endSamples ? std::optional<double>(0.0) : std::nullopt);
    }
}

TEST_F(TriggerDetectionTest, NoTriggerFiresAfterTheDeadline)
{
    TriggerRecordingConfig config;
    // Uses the single channel and condition fields instead of a rule list, the other way to
    // describe a start.
    config.channel = "a";
    config.postSeconds = 1.0;
    config.condition = {kGreater, 5, 0};
    // The deadline equals the current steady time, so it is already reached when the first sample
    // arrives. The rises above 5 at 0.1 and 0.4 s would fire without it.
    config.deadline = clock.steady;
    recorder.arm(output(), config, channels);
    observe(recorder, series("a", {4, 6, 6, 4, 6}));
    EXPECT_FALSE(recorder.pendingTriggerTime());
}

TEST_F(TriggerDetectionTest, EndConditionCountsOnlySamplesAfterTheTrigger)
{
    struct Case {
        const char* name;
        TriggerRecordingConfig config;
        std::vector<Sample> samples;
        // Unlike a start, an end is reported at the sample that completes its hold, not where the
        // hold began.
        std::optional<double> end;
    };
    // The start hold is completed by the sample at 0.2 s, although the trigger time is 0 s.
    // Channel b is below 2 from the beginning, but its end hold counts from 0.2 s, which gives 0.2
    // + 0.5 = 0.7.
    TriggerRecordingConfig below;
    below.rules = {rule("a", kGreater, 5)};
    below.holdSeconds = 0.2;
    below.endCondition = 3;
    below.endRules = {rule("b", kLess, 2)};
    below.endHoldSeconds = 0.5;
    // Without a start hold the trigger fires at 0.3 s directly. All samples of b arrive
    // afterwards; those before 0.3 s must not count towards the end hold, so the end is 0.3 + 0.5
    // = 0.8 and not 0.5.
    TriggerRecordingConfig lagging = below;
    lagging.holdSeconds = 0.0;
    // Start and end watch the same channel and threshold in opposite directions. The rise to 10 at
    // 0.1 s triggers, and the drop from 10 to 3 at 0.3 s ends at once because no end hold is set.
    TriggerRecordingConfig edge;
    edge.rules = {rule("a", kRising, 5)};
    edge.endCondition = 3;
    edge.endRules = {rule("a", kFalling, 5)};
    // The start needs more than 5 and the end more than 8 on the same channel: 6 triggers at 0 s,
    // 7 changes nothing, and 9 ends at 0.2 s.
    TriggerRecordingConfig primary;
    primary.channel = "a";
    primary.condition = {kGreater, 5, 0};
    primary.endCondition = 2;
    primary.endThreshold = 8;
    const std::vector<Case> cases = {
        {"end hold starts after the trigger fired", below,
         interleave(series("a", std::vector<double>(10, 6)), series("b", std::vector<double>(10, 1))), 0.7},
        // b comes from a device whose blocks arrive later: its samples from
        // before the trigger at 0.3 s are observed only after it fired.
        {"end hold of a lagging channel starts at the trigger", lagging,
         series("a", {0, 0, 0, 6, 6, 6, 6, 6, 6, 6, 6}) + series("b", std::vector<double>(11, 1)), 0.8},
        {"edge end rule knows the value at the trigger", edge, series("a", {0, 10, 10, 3}), 0.3},
        {"end condition 2 watches the primary channel above the threshold", primary, series("a", {6, 7, 9}), 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        task.arm(output(), c.config, channels);
        observe(task, c.samples);
        // The trigger time stays readable after the end was found, since both are checked once the
        // whole list is through.
        EXPECT_TRUE(task.pendingTriggerTime());
        EXPECT_EQ(task.endTime(), c.end);
    }
}

TEST_F(TriggerDetectionTest, EndLogicCombinesTheEndRules)
{
    struct Case {
        const char* name;
        TriggerLogic logic;
        std::uint32_t n;
        std::string expression;
        std::array<double, 3> values; // of a, b, c at 1 s; above 5 matches
        bool ends;
    };
    const std::vector<Case> cases = {
        {"any, one", TriggerLogic::any, 1, "", {6, 4, 4}, true},
        {"any, none", TriggerLogic::any, 1, "", {4, 4, 4}, false},
        {"all, two of three", TriggerLogic::all, 1, "", {6, 6, 4}, false},
        {"all, three", TriggerLogic::all, 1, "", {6, 6, 6}, true},
        {"at least 2, two", TriggerLogic::atLeastN, 2, "", {6, 4, 6}, true},
        {"at least 2, one", TriggerLogic::atLeastN, 2, "", {6, 4, 4}, false},
        {"groups, group 1 whole", TriggerLogic::groups, 1, "", {6, 6, 4}, true},
        {"groups, group 1 half", TriggerLogic::groups, 1, "", {6, 4, 4}, false},
        {"groups, group 2", TriggerLogic::groups, 1, "", {4, 4, 6}, true},
        {"expression true", TriggerLogic::expression, 1, "C1 && !C3", {6, 4, 4}, true},
        {"expression false", TriggerLogic::expression, 1, "C1 && !C3", {6, 4, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config;
        // Starting from s keeps a, b and c out of the start rules, so their values can affect
        // nothing but the end condition.
        config.rules = {rule("s", kGreater, 0)};
        config.endCondition = 3;
        // Rules a and b form group 1 and c alone forms group 2. The values {6, 4, 4} therefore
        // fill no group, while {4, 4, 6} completes the second.
        config.endRules = {rule("a", kGreater, 5, 1), rule("b", kGreater, 5, 1), rule("c", kGreater, 5, 2)};
        config.endLogic = c.logic;
        config.endMinMatchCount = c.n;
        config.endExpression = c.expression;
        task.arm(output(), config, channels);
        observe(task, series("s", {1}));
        // The rest of the row means nothing without a trigger, hence an assertion that stops the
        // test.
        ASSERT_EQ(task.pendingTriggerTime(), 0.0);
        // No end channel has delivered yet, so nothing may count as met, not even an expression
        // with a negated rule.
        EXPECT_FALSE(task.evaluateEndCondition());
        // The three samples share one time but arrive in turn, with c last. In the row "C1 && !C3"
        // with {6, 4, 6} the expression would look true until c arrives, so the recorder has to
        // wait for data from c before it decides.
        observe(task, {{"a", c.values[0], 1.0}, {"b", c.values[1], 1.0}, {"c", c.values[2], 1.0}});
        EXPECT_EQ(task.endTime(), c.ends ? std::optional<double>(1.0) : std::nullopt);
    }
}

// An end condition that holds through one channel is not held back by
// another end rule's channel that delivers unusable samples (a disconnected
// sensor); a break in a rule the condition needs restarts its hold.
TEST_F(TriggerDetectionTest, AnUnusableEndChannelTheConditionDoesWithoutDoesNotHoldItBack)
{
    const double nan = std::nan("");
    struct Case {
        const char* name;
        TriggerLogic logic;
        std::vector<double> a;
        std::optional<double> end;
    };
    const std::vector<double> low(10, 1);
    // The samples start at 0.1 s, after the trigger at 0 s, so a hold of 0.3 s through a ends at
    // 0.4 s. In the last row a breaks at 0.3 s; the hold starts again at 0.4 s and ends at 0.7 s.
    // With "all" the broken channel c is needed, so the condition never ends.
    const std::vector<Case> cases = {
        {"any", TriggerLogic::any, low, 0.4},
        {"at least 1", TriggerLogic::atLeastN, low, 0.4},
        {"all", TriggerLogic::all, low, std::nullopt},
        {"any, the holding channel breaks", TriggerLogic::any, {1, 1, nan, 1, 1, 1, 1, 1, 1, 1}, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        TriggerRecordingConfig config;
        config.rules = {rule("s", kGreater, 0)};
        config.endCondition = 3;
        config.endRules = {rule("a", kLess, 2), rule("c", kLess, 2)};
        config.endLogic = c.logic;
        config.endMinMatchCount = 1;
        config.endHoldSeconds = 0.3;
        task.arm(output(), config, channels);
        observe(task, series("s", {1}));
        ASSERT_EQ(task.pendingTriggerTime(), 0.0);
        observe(task, interleave(series("a", c.a, 1), series("c", std::vector<double>(10, nan), 1)));
        EXPECT_EQ(task.endTime(), c.end);
    }
}

// A rising edge that fired is used up: after the segment, with a below its
// threshold ever since, the other rules alone must not fire the combination
// again on the edge rule's state of the old trigger.
TEST_F(TriggerDetectionTest, UsedEdgeDoesNotHoldAfterReArming)
{
    struct Case {
        const char* name;
        TriggerLogic logic;
        std::vector<TriggerChannelRule> rules;
        std::string expression;
    };
    // Each row needs the rising edge of a together with b not above or below 5, written either as
    // a negated "greater" or as a plain "less". In the groups row both rules fall into the default
    // group 1.
    const std::vector<Case> cases = {
        {"expression", TriggerLogic::expression, {rule("a", kRising, 5), rule("b", kGreater, 5)}, "C1 && !C2"},
        {"all", TriggerLogic::all, {rule("a", kRising, 5), rule("b", kLess, 5)}, ""},
        {"at least 2", TriggerLogic::atLeastN, {rule("a", kRising, 5), rule("b", kLess, 5)}, ""},
        {"groups", TriggerLogic::groups, {rule("a", kRising, 5), rule("b", kLess, 5)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSegmentWriter own;
        TaskRecorder task(own, clock.clock());
        // The fixture's feed sends its blocks to the recorder that target points at, so it has to
        // point at this row's task before the first block.
        target = &task;
        TriggerRecordingConfig config;
        config.rules = c.rules;
        config.logic = c.logic;
        config.minMatchCount = 2;
        config.expression = c.expression;
        // With a trigger at 0.1 s the segment lasts until 0.4 s, which is exactly where the later
        // block of three values, from 0.2 to 0.4 s, ends.
        config.postSeconds = 0.3;
        // With this setting the task arms itself again after a segment, which the check for kArmed
        // below relies on.
        config.maxSegments = 0;
        task.arm(output(), config, channels);
        // b holds its part of the combination, then a crosses at 0.1 s.
        observe(task, series("b", {0}));
        feed(block("a", 0, {4, 6}));
        ASSERT_EQ(task.pendingTriggerTime(), 0.1);
        // Lets the task act on the pending trigger before the remaining data of the segment
        // arrives.
        task.update();
        // a falls below its threshold and stays there while the segment ends.
        feed(block("a", 2, {2, 2, 2}));
        task.update();
        ASSERT_EQ(task.status().state, TaskState::kFinalizing);
        // The task stays in kFinalizing until the writer reports completion, and only the
        // following update arms it again. Leaving out either step would keep the second half of
        // the test from running on an armed task.
        own.complete();
        task.update();
        ASSERT_EQ(task.status().state, TaskState::kArmed);
        // Only b moves: its rule stops and starts holding again.
        observe(task, series("b", {6, 0}, 5));
        // If the edge of a still counted from 0.1 s, the return of b to 0 at 0.6 s would make the
        // combination true anew and fire here.
        EXPECT_FALSE(task.pendingTriggerTime());
        // A new crossing of a fires again.
        feed(block("a", 7, {4, 6}));
        EXPECT_EQ(task.pendingTriggerTime(), 0.8);
        // The task ends with this iteration, so the pointer goes back to the fixture's own
        // recorder and does not dangle.
        target = &recorder;
    }
}

} // namespace
} // namespace mirast::testing
