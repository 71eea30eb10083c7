/*
 * Checks how a TaskDraft, the raw state of the task form, becomes AcquisitionTaskSettings and why
 * such settings may be refused. settingsFromDraft drops or replaces the fields that the chosen
 * mode does not use, and settingsBlockedReason then looks at the converted settings and not at the
 * draft. The table-driven tests start from a fresh draft for each case and change just the fields
 * the case is about. An empty reason means that the task may start.
 */
#include "desktop/panels/task_draft.h"

#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <functional>

namespace mirast::desktop {
namespace {

using mirast::testing::makeChannel;

// A scaled force channel, one without a valid scale and a calculated one.
std::vector<ChannelDescriptor> channels()
{
    ChannelDescriptor force = makeChannel("dev/force");
    force.scale.valid = true;
    ChannelDescriptor raw = makeChannel("dev/raw");
    ChannelDescriptor math = makeChannel("math/sum", "math");
    math.calculated = true;
    // A valid scale here leaves the calculated flag as the one reason to refuse this channel for
    // taring.
    math.scale.valid = true;
    return {force, raw, math};
}

TaskDraft draft(int mode)
{
    TaskDraft d;
    d.id = "task_2";
    d.name = QStringLiteral("任务 2");
    d.mode = mode;
    // The blanks around the path are there to be trimmed by the conversion.
    d.outputDirectory = QStringLiteral("  /data/out \t");
    d.startAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5));
    d.endAt = d.startAt.addSecs(3600);
    return d;
}

AcquisitionTaskSettings convert(const TaskDraft& d)
{
    // The last argument comes out as multipleTasks in the settings.
    return settingsFromDraft(d, channels(), true);
}

TEST(TaskDraftConversion, RecordsUnlistedChannelsAndTaresOnlyScaledPhysicalOnes)
{
    TaskDraft d = draft(2);
    // Channels that the map does not list are recorded, so one false entry leaves dev/force and
    // math/sum.
    d.channelSelection = {{"dev/raw", false}};
    d.channelAutoTare = {{"dev/force", true}, {"dev/raw", true}, {"math/sum", true}};
    AcquisitionTaskSettings s = convert(d);
    EXPECT_EQ(s.channels, (std::vector<std::string>{"dev/force", "math/sum"}));
    ASSERT_EQ(s.autoTareChannels.size(), 1u);
    EXPECT_EQ(s.autoTareChannels[0].channel, "dev/force");
    EXPECT_DOUBLE_EQ(s.autoTareChannels[0].seconds, 1.0) << "an absent tare time is one second";
    EXPECT_TRUE(s.autoTare);
    EXPECT_EQ(s.outputDirectory, QStringLiteral("/data/out"));
    EXPECT_EQ(s.taskId, "task_2");
    EXPECT_EQ(s.taskName, QStringLiteral("任务 2"));
    EXPECT_TRUE(s.multipleTasks);

    d.channelTareSeconds = {{"dev/force", 2.5}};
    // autoTare is true when at least one channel is left to tare, so an entry that says false
    // switches it off.
    d.channelAutoTare = {{"dev/force", false}};
    EXPECT_FALSE(convert(d).autoTare);
    d.channelAutoTare = {{"dev/force", true}};
    EXPECT_DOUBLE_EQ(convert(d).autoTareChannels.at(0).seconds, 2.5);
}

TEST(TaskDraftConversion, ScheduleFieldsFollowTheMode)
{
    struct Case {
        const char* name;
        int mode;
        std::function<void(TaskDraft&)> change;
        bool hasStart;
        std::optional<double> duration;
        std::uint32_t repeats;
        bool hasEnd;
    };
    // The draft has a start and an end time in every case, so an invalid time in the result means
    // the mode dropped it. No duration means unlimited, and 0 repeats mean unlimited repeats. Only
    // the timed and countdown modes honour unlimitedDuration: the periodic and trigger modes keep
    // their 60 seconds. The timed mode runs once, so its repeat count of 7 becomes 1.
    const std::vector<Case> cases{
        {"normal", 0, [](TaskDraft& d) { d.startImmediately = false; }, false, 60.0, 1, false},
        {"periodic now", 1, [](TaskDraft&) {}, false, 60.0, 1, false},
        {"periodic at a time", 1, [](TaskDraft& d) { d.startImmediately = false; }, true, 60.0, 1, false},
        {"periodic unlimited duration ignored", 1, [](TaskDraft& d) { d.unlimitedDuration = true; }, false, 60.0, 1,
         false},
        {"periodic unlimited with end", 1,
         [](TaskDraft& d) {
             d.unlimitedRepeats = true;
             d.limitEnd = true;
         },
         false, 60.0, 0, true},
        {"timed", 2, [](TaskDraft& d) { d.repeatCount = 7; }, true, 60.0, 1, false},
        {"timed unlimited", 2, [](TaskDraft& d) { d.unlimitedDuration = true; }, true, std::nullopt, 1, false},
        {"countdown unlimited", 3, [](TaskDraft& d) { d.unlimitedDuration = true; }, false, std::nullopt, 1, false},
        {"trigger keeps its duration", 4,
         [](TaskDraft& d) {
             d.unlimitedDuration = true;
             d.repeatCount = 3;
             d.limitEnd = true;
         },
         false, 60.0, 3, true},
    };
    for (const Case& c : cases) {
        TaskDraft d = draft(c.mode);
        c.change(d);
        const AcquisitionTaskSettings s = convert(d);
        EXPECT_EQ(s.startsAt.isValid(), c.hasStart) << c.name;
        EXPECT_EQ(s.durationSeconds, c.duration) << c.name;
        EXPECT_EQ(s.repeatCount, c.repeats) << c.name;
        EXPECT_EQ(s.endsAt.isValid(), c.hasEnd) << c.name;
        // Interval and delay are passed on in all modes, also where the mode has no use for them.
        EXPECT_DOUBLE_EQ(s.intervalSeconds, 300.0) << c.name;
        EXPECT_DOUBLE_EQ(s.delaySeconds, 10.0) << c.name;
    }
}

TEST(TaskDraftConversion, TriggerRulesLogicAndEndRules)
{
    TaskDraft d = draft(4);
    d.triggerCondition = TriggerCondition::kBetween;
    d.threshold = -1.0;
    d.upperThreshold = 4.0;
    d.triggerGroup = 2;
    // Value 4 selects the expression. It takes effect once a second rule exists; with one rule the
    // logic becomes any, though the trimmed expression text is still handed over.
    d.triggerLogic = 4;
    d.triggerExpression = QStringLiteral("  C1 && C2 ");
    // For a trigger task this clears postSeconds, the recording time after the trigger. The time
    // after the end condition, postEndSeconds, is a separate field and stays.
    d.unlimitedDuration = true;
    d.endPostSeconds = 3.0;
    d.endCondition = 3;
    d.endTriggerLogic = 4;
    d.endTriggerRules = {{"dev/raw", TriggerCondition::kLess, 1.0, 2.0, 3}};
    AcquisitionTaskSettings s = convert(d);
    EXPECT_EQ(s.triggerChannel, "dev/force") << "an empty C1 falls back to the first physical channel";
    ASSERT_EQ(s.triggerRules.size(), 1u);
    EXPECT_EQ(s.triggerRules[0].group, 2);
    EXPECT_EQ(s.triggerRules[0].condition.type, TriggerCondition::kBetween);
    EXPECT_DOUBLE_EQ(s.triggerRules[0].condition.upperThreshold, 4.0);
    EXPECT_EQ(s.triggerLogic, TriggerLogic::any) << "one rule needs no logic";
    EXPECT_EQ(s.triggerExpression, "C1 && C2");
    EXPECT_EQ(s.endLogic, TriggerLogic::any) << "one end rule needs no logic";
    ASSERT_EQ(s.endRules.size(), 1u);
    EXPECT_EQ(s.endRules[0].channel, "dev/raw");
    EXPECT_EQ(s.postSeconds, std::nullopt);
    EXPECT_DOUBLE_EQ(s.postEndSeconds, 3.0);

    d.triggerChannel = "dev/raw";
    // The rule from the draft's own trigger fields comes first and the extra rules follow, so C1
    // is dev/raw and C2 is dev/force.
    d.extraTriggerRules = {{"dev/force", TriggerCondition::kRisingEdge, 5.0, 1.0, 1}};
    d.endTriggerRules.push_back({"dev/force", TriggerCondition::kGreater, 9.0, 1.0, 1});
    // Two end rules are in the draft now, but the conversion drops them because the end condition
    // is no longer 3.
    d.endCondition = 2;
    s = convert(d);
    ASSERT_EQ(s.triggerRules.size(), 2u);
    EXPECT_EQ(s.triggerRules[0].channel, "dev/raw");
    EXPECT_EQ(s.triggerRules[1].condition.type, TriggerCondition::kRisingEdge);
    EXPECT_EQ(s.triggerLogic, TriggerLogic::expression);
    EXPECT_TRUE(s.endRules.empty()) << "end rules count only for the multi-channel end condition";
    EXPECT_EQ(s.endCondition, 2);

    s = convert(draft(2));
    EXPECT_TRUE(s.triggerRules.empty());
    EXPECT_TRUE(s.triggerChannel.empty());
}

TEST(TaskDraftConversion, BlockingReasonsComeInTheirOrder)
{
    struct Case {
        const char* name;
        std::function<void(TaskDraft&)> change;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"ready", [](TaskDraft&) {}, ""},
        {"no channel",
         [](TaskDraft& d) {
             // The blank folder is wrong as well, and the channel reason must win because it is
             // checked first.
             d.channelSelection = {{"dev/force", false}, {"dev/raw", false}, {"math/sum", false}};
             d.outputDirectory = QStringLiteral(" ");
         },
         "请勾选至少一个记录通道"},
        {"blank folder", [](TaskDraft& d) { d.outputDirectory = QStringLiteral(" \t"); }, "请选择保存目录"},
        {"calculated trigger channel", [](TaskDraft& d) { d.triggerChannel = "math/sum"; }, "请选择触发通道"},
        {"vanished extra channel", [](TaskDraft& d) { d.extraTriggerRules = {{"gone"}}; }, "请选择触发通道"},
        {"end rules missing", [](TaskDraft& d) { d.endCondition = 3; }, "请选择结束条件通道"},
        {"bad trigger expression",
         [](TaskDraft& d) {
             d.extraTriggerRules = {{"dev/raw"}};
             d.triggerLogic = 4;
             // One extra rule makes C1 and C2, so C3 names a rule that does not exist.
             d.triggerExpression = QStringLiteral("C1 && C3");
         },
         "请修正触发逻辑表达式"},
        {"bad expression without extra rules is not looked at",
         [](TaskDraft& d) {
             d.triggerLogic = 4;
             d.triggerExpression = QStringLiteral("((");
         },
         ""},
        {"bad end expression",
         [](TaskDraft& d) {
             d.endCondition = 3;
             d.endTriggerRules = {{"dev/raw"}, {"dev/force"}};
             d.endTriggerLogic = 4;
             d.endTriggerExpression = QStringLiteral("C1 ||");
         },
         "请修正结束逻辑表达式"},
        {"end expression of one rule is not looked at",
         [](TaskDraft& d) {
             d.endCondition = 3;
             // With a single end rule the logic falls back to any, so the incomplete expression
             // has no effect and must not block the task.
             d.endTriggerRules = {{"dev/raw"}};
             d.endTriggerLogic = 4;
             d.endTriggerExpression = QStringLiteral("C1 ||");
         },
         ""},
    };
    for (const Case& c : cases) {
        // Mode 4 is needed here because rules and expressions are checked for trigger tasks alone.
        TaskDraft d = draft(4);
        c.change(d);
        EXPECT_EQ(settingsBlockedReason(convert(d), channels()), QString::fromUtf8(c.reason)) << c.name;
    }
    TaskDraft timed = draft(2);
    // The same channel blocks a trigger task in the table above.
    timed.triggerChannel = "math/sum";
    EXPECT_EQ(settingsBlockedReason(convert(timed), channels()), QString()) << "only trigger tasks check rules";
    EXPECT_EQ(settingsBlockedReason(settingsFromDraft(draft(4), {}, false), {}),
              QStringLiteral("请勾选至少一个记录通道"));
}

TEST(TaskDraftConversion, ModeNamesOfTheTabs)
{
    // The unknown mode 9 gets the name of mode 0.
    const std::vector<std::pair<int, const char*>> names{{0, "常规采集"}, {1, "周期采集"}, {2, "定时采集"},
                                                         {3, "倒计时采集"}, {4, "触发采集"}, {9, "常规采集"}};
    for (const auto& [mode, name] : names)
        EXPECT_EQ(taskModeName(mode), QString::fromUtf8(name)) << mode;
}

} // namespace
} // namespace mirast::desktop
