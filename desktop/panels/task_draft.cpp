/*
 * Turns the draft a task panel edits into acquisition settings and tells whether those settings
 * can start. settingsFromDraft copies the common values, then adds the channels, the schedule and,
 * for trigger tasks only, the trigger and end rules. settingsBlockedReason works on the converted
 * settings rather than on the draft, so it sees the fallbacks already applied during conversion.
 * Both need the same channel list, because rules are checked against the channels that conversion
 * chose from.
 */
#include "desktop/panels/task_draft.h"

#include "desktop/foundation/i18n.h"
#include "engine/trigger_expression.h"


namespace mirast::desktop {
namespace {

constexpr int kTriggerMode = static_cast<int>(AcquisitionTaskMode::trigger);
// The draft's endCondition value that selects a list of end rules; endTriggerRules and its logic
// are converted for this value alone.
constexpr int kEndRules = 3;

TriggerChannelRule ruleOf(const ExtraRuleDraft& rule)
{
    return {rule.channel, {rule.condition, rule.threshold, rule.upperThreshold}, rule.group};
}

std::vector<TriggerChannelRule> rulesOf(const std::vector<ExtraRuleDraft>& rules)
{
    std::vector<TriggerChannelRule> result;
    result.reserve(rules.size());
    for (const ExtraRuleDraft& rule : rules)
        result.push_back(ruleOf(rule));
    return result;
}

bool selected(const std::map<std::string, bool>& selection, const std::string& id)
{
    const auto found = selection.find(id);
    return found == selection.end() || found->second;
}

void addChannels(AcquisitionTaskSettings& s, const TaskDraft& draft, const std::vector<ChannelDescriptor>& channels)
{
    for (const ChannelDescriptor& channel : channels) {
        if (!selected(draft.channelSelection, channel.id))
            continue;
        s.channels.push_back(channel.id);
        const auto tare = draft.channelAutoTare.find(channel.id);
        // A stored auto-tare choice can outlast the channel's scale, so it counts only while the
        // channel is physical and its scale is valid. The channel itself is recorded either way.
        if (channel.calculated || !channel.scale.valid || tare == draft.channelAutoTare.end() || !tare->second)
            continue;
        const auto seconds = draft.channelTareSeconds.find(channel.id);
        s.autoTareChannels.push_back({channel.id, seconds == draft.channelTareSeconds.end() ? 1.0 : seconds->second});
    }
}

void addSchedule(AcquisitionTaskSettings& s, const TaskDraft& draft)
{
    const auto mode = static_cast<AcquisitionTaskMode>(draft.mode);
    // A timed task carries its start time even when startImmediately is set; a periodic one
    // carries it only when that flag is off.
    if (mode == AcquisitionTaskMode::timed || (mode == AcquisitionTaskMode::periodic && !draft.startImmediately))
        s.startsAt = draft.startAt;
    // The unlimited flag has no effect here for other modes: with the flag set and 60 s entered, a
    // countdown task gets no duration but a periodic task still gets 60 s.
    const bool unlimited = draft.unlimitedDuration
                           && (mode == AcquisitionTaskMode::timed || mode == AcquisitionTaskMode::countdown);
    s.durationSeconds = unlimited ? std::optional<double>() : std::optional<double>(draft.durationSeconds);
    s.intervalSeconds = draft.intervalSeconds;
    s.delaySeconds = draft.delaySeconds;
    // The remaining modes leave before the repeat count and end time, so a limitEnd left over from
    // another mode does not reach them.
    if (mode != AcquisitionTaskMode::periodic && mode != AcquisitionTaskMode::trigger)
        return;
    // Unlimited repeats are written as 0. The clamp comes before the cast because a negative int
    // would wrap to a huge unsigned count.
    s.repeatCount = draft.unlimitedRepeats ? 0u : static_cast<std::uint32_t>(std::max(draft.repeatCount, 0));
    if (draft.limitEnd)
        s.endsAt = draft.endAt;
}

std::string firstPhysicalChannel(const std::vector<ChannelDescriptor>& channels)
{
    for (const ChannelDescriptor& channel : channels)
        if (!channel.calculated)
            return channel.id;
    // Without a physical channel the id stays empty, and rulesOnPhysicalChannels then rejects the
    // rule built from it.
    return {};
}

void addTrigger(AcquisitionTaskSettings& s, const TaskDraft& draft, const std::vector<ChannelDescriptor>& channels)
{
    s.triggerChannel = draft.triggerChannel.empty() ? firstPhysicalChannel(channels) : draft.triggerChannel;
    s.condition = {draft.triggerCondition, draft.threshold, draft.upperThreshold};
    // The fixed rule goes first and the extra rules follow in draft order, so C1 is element 0 and
    // C2 is element 1.
    s.triggerRules = {TriggerChannelRule{s.triggerChannel, s.condition, draft.triggerGroup}};
    for (const ExtraRuleDraft& rule : draft.extraTriggerRules)
        s.triggerRules.push_back(ruleOf(rule));
    // A single rule has nothing to combine, so the draft's stored logic is ignored until an extra
    // rule exists. The end rules follow the same principle below.
    s.triggerLogic = draft.extraTriggerRules.empty() ? TriggerLogic::any : static_cast<TriggerLogic>(draft.triggerLogic);
    s.triggerMinMatchCount = static_cast<std::uint32_t>(std::max(draft.triggerMinCount, 0));
    s.triggerExpression = draft.triggerExpression.trimmed().toStdString();
    s.endCondition = draft.endCondition;
    s.endThreshold = draft.endValue;
    if (draft.endCondition == kEndRules) {
        s.endRules = rulesOf(draft.endTriggerRules);
        s.endLogic = s.endRules.size() >= 2 ? static_cast<TriggerLogic>(draft.endTriggerLogic) : TriggerLogic::any;
        s.endMinMatchCount = static_cast<std::uint32_t>(std::max(draft.endTriggerMinCount, 0));
        s.endExpression = draft.endTriggerExpression.trimmed().toStdString();
    }
    s.holdSeconds = draft.holdSeconds;
    s.preSeconds = draft.preSeconds;
    // Trigger tasks reuse the draft's unlimited flag for the recording time after the trigger; an
    // empty optional means no limit.
    s.postSeconds = draft.unlimitedDuration ? std::optional<double>() : std::optional<double>(draft.postSeconds);
    s.endHoldSeconds = draft.endHoldSeconds;
    s.postEndSeconds = draft.endPostSeconds;
}

bool rulesOnPhysicalChannels(const std::vector<TriggerChannelRule>& rules,
                             const std::vector<ChannelDescriptor>& channels)
{
    if (rules.empty())
        return false;
    // One rule on a missing or calculated channel fails the whole list. An empty list fails as
    // well.
    for (const TriggerChannelRule& rule : rules) {
        const ChannelDescriptor* channel = channelById(channels, rule.channel);
        if (!channel || channel->calculated)
            return false;
    }
    return true;
}

bool expressionFails(const std::string& expression, std::size_t count)
{
    return !validateTriggerExpression(expression, count).ok;
}

} // namespace

AcquisitionTaskSettings settingsFromDraft(const TaskDraft& draft, const std::vector<ChannelDescriptor>& channels,
                                          bool multipleTasks)
{
    AcquisitionTaskSettings s;
    s.taskId = draft.id;
    s.taskName = draft.name;
    s.mode = static_cast<AcquisitionTaskMode>(draft.mode);
    s.multipleTasks = multipleTasks;
    s.outputDirectory = draft.outputDirectory.trimmed();
    addChannels(s, draft, channels);
    addSchedule(s, draft);
    if (draft.mode == kTriggerMode)
        addTrigger(s, draft, channels);
    // Derived from the list that addChannels filled, so it must come after that call.
    s.autoTare = !s.autoTareChannels.empty();
    return s;
}

QString settingsBlockedReason(const AcquisitionTaskSettings& s, const std::vector<ChannelDescriptor>& channels)
{
    // The checks run in a fixed order and the first failure is the one reported, so a task lacking
    // both channels and a folder asks for channels first.
    if (s.channels.empty())
        return uiText("请勾选至少一个记录通道");
    if (s.outputDirectory.isEmpty())
        return uiText("请选择保存目录");
    if (s.mode != AcquisitionTaskMode::trigger)
        return {};
    if (!rulesOnPhysicalChannels(s.triggerRules, channels))
        return uiText("请选择触发通道");
    if (s.endCondition == kEndRules && !rulesOnPhysicalChannels(s.endRules, channels))
        return uiText("请选择结束条件通道");
    // The expression matters only when it is the chosen logic and there are at least two rules;
    // broken text left in an unused expression does not block the start.
    if (s.triggerRules.size() >= 2 && s.triggerLogic == TriggerLogic::expression
        && expressionFails(s.triggerExpression, s.triggerRules.size()))
        return uiText("请修正触发逻辑表达式");
    if (s.endCondition == kEndRules && s.endRules.size() >= 2 && s.endLogic == TriggerLogic::expression
        && expressionFails(s.endExpression, s.endRules.size()))
        return uiText("请修正结束逻辑表达式");
    return {};
}

QString taskModeName(int mode)
{
    switch (mode) {
    case 1:
        return uiText("周期采集");
    case 2:
        return uiText("定时采集");
    case 3:
        return uiText("倒计时采集");
    case 4:
        return uiText("触发采集");
    // Modes outside 1 to 4, including the draft's default 0, take the name of regular acquisition.
    default:
        return uiText("常规采集");
    }
}


} // namespace mirast::desktop
