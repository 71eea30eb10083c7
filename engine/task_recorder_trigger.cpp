// The detecting half of the task recorder: start rules fire a trigger, end
// rules meet the end condition. Firing only sets the trigger time; `update`
// opens and closes the segments.
#include "engine/task_recorder.h"

#include <algorithm>

namespace mirast {
namespace {

using RuleState = TaskRecorder::RuleState;

// Added to the elapsed side of every comparison of a stream-time span with a
// duration, so that samples exactly a hold apart meet it despite rounding.
constexpr double kTolerance = 1e-9;

// Whether a condition that `holds` at `time` has now held for `hold` seconds
// since `start`. It says yes once per match: that spends `ready`, and only a
// condition that stops holding re-arms it.
bool heldLongEnough(bool holds, double time, double hold, bool& ready, std::optional<double>& start)
{
    if (!holds) {
        ready = true;
        start.reset();
        return false;
    }
    if (!ready)
        return false;
    if (!start)
        start = time;
    if (time - *start + kTolerance < hold)
        return false;
    ready = false;
    return true;
}

// A rule's event is spent once its trigger had its chance. An edge rule then
// no longer holds: it holds again only at its next crossing, so the other
// rules of a combination cannot fire on its old crossing, not even before its
// channel's next sample arrives (another device's samples may come first).
void spendEvent(RuleState& rule)
{
    rule.crossed = false;
    if (rule.condition.isEdge())
        rule.matched = false;
}

void resetStartRule(RuleState& rule)
{
    rule.matched = false;
    rule.crossed = false;
    rule.ready = false;
    rule.previous.reset();
    rule.matchStart.reset();
    rule.firstTime.reset();
}

// An edge rule holds from the crossing while the value stays beyond the
// threshold, so that a hold time can be applied to it.
bool edgeStep(RuleState& rule, double value, bool rising)
{
    const double threshold = rule.condition.threshold;
    const bool beyond = rising ? value > threshold : value < threshold;
    const bool crossing =
        rule.previous && beyond && (rising ? *rule.previous <= threshold : *rule.previous >= threshold);
    bool result = false;
    if (crossing) {
        rule.crossed = true;
        result = true;
    } else if (!beyond) {
        rule.crossed = false;
    } else {
        result = rule.crossed;
    }
    rule.previous = value;
    return result;
}

// Whether the rule's condition holds at this sample.
bool ruleStep(RuleState& rule, double value, double time, bool valid, bool discontinuity)
{
    if (!valid || discontinuity)
        resetStartRule(rule);
    if (!valid)
        return false;
    rule.lastTime = time;
    if (!rule.firstTime)
        rule.firstTime = time;
    const std::int32_t type = rule.condition.type;
    if (type >= TriggerCondition::kEqual && type <= TriggerCondition::kOutside) {
        rule.previous = value;
        return rule.condition.matches(value);
    }
    if (type == TriggerCondition::kRisingEdge || type == TriggerCondition::kFallingEdge)
        return edgeStep(rule, value, type == TriggerCondition::kRisingEdge);
    rule.previous = value;
    return false;
}

bool hasSeenData(const RuleState& rule) { return rule.lastTime && rule.firstTime; }
bool holdsWithData(const RuleState& rule) { return rule.matched && hasSeenData(rule); }

bool hasHistory(const RuleState& rule, double matchStart, double preSeconds)
{
    return rule.firstTime && matchStart - *rule.firstTime + kTolerance >= preSeconds;
}

bool isCombinedLogic(TriggerLogic logic)
{
    return logic == TriggerLogic::all || logic == TriggerLogic::atLeastN || logic == TriggerLogic::expression;
}

} // namespace

bool TaskRecorder::watchesTrigger(const std::string& channelId) const
{
    if (!config_ || !taskStatus_.active())
        return false;
    const auto onChannel = [&](const RuleState& rule) { return rule.channel == channelId; };
    return std::any_of(startRules_.begin(), startRules_.end(), onChannel) ||
           std::any_of(endRules_.begin(), endRules_.end(), onChannel);
}

void TaskRecorder::observeTrigger(double value, double time, bool valid, bool discontinuity)
{
    if (!startRules_.empty())
        observeTrigger(startRules_.front().channel, value, time, valid, discontinuity);
}

void TaskRecorder::observeTrigger(const std::string& channelId, double value, double time, bool valid,
                                  bool discontinuity)
{
    if (!config_ || startRules_.empty() || !taskStatus_.active())
        return;
    if (triggerTime_ || state() == TaskState::kRecording)
        observeEnd(channelId, value, time, valid, discontinuity);
    else
        observeWaiting(channelId, value, time, valid, discontinuity);
}

void TaskRecorder::observeEnd(const std::string& channelId, double value, double time, bool valid, bool discontinuity)
{
    if (endRules_.empty() || endTime_)
        return;
    if (time < firedAt_) {
        // A channel behind the trigger (another device whose blocks arrive
        // later) still delivers samples from before it; they never count
        // toward the end condition.
        followEndRules(channelId, value, !valid || discontinuity);
        return;
    }
    bool watched = false;
    for (RuleState& rule : endRules_) {
        if (rule.channel != channelId)
            continue;
        watched = true;
        if (valid && !discontinuity) {
            rule.matched = ruleStep(rule, value, time, valid, discontinuity);
            continue;
        }
        rule.matched = false;
        rule.crossed = false;
        rule.previous.reset();
        rule.lastTime.reset();
        if (valid)
            rule.previous = value;
    }
    if (!watched)
        return;
    if (!evaluateEndCondition()) {
        endMatchStart_.reset();
        return;
    }
    // The end condition holds without this channel's rules (another end rule
    // suffices): its hold goes on, though an unusable sample never ends it.
    if (!valid || discontinuity)
        return;
    if (!endMatchStart_)
        endMatchStart_ = time;
    if (time - *endMatchStart_ + kTolerance >= config_->endHoldSeconds)
        endTime_ = time;
}

// End rules of the channel stay unmatched but keep its latest value, so that
// an edge rule knows where the signal stood when it starts counting.
void TaskRecorder::followEndRules(const std::string& channelId, double value, bool unusable)
{
    for (RuleState& rule : endRules_) {
        if (rule.channel != channelId)
            continue;
        rule.matched = false;
        rule.crossed = false;
        if (unusable) {
            rule.previous.reset();
            rule.lastTime.reset();
        } else {
            rule.previous = value;
        }
    }
}

void TaskRecorder::observeWaiting(const std::string& channelId, double value, double time, bool valid,
                                  bool discontinuity)
{
    const bool unusable = !valid || discontinuity;
    followEndRules(channelId, value, unusable);
    if (unusable) {
        for (RuleState& rule : startRules_)
            if (rule.channel == channelId)
                resetStartRule(rule);
        // Only a combination that this channel's break stops holding starts
        // over: an unusable sample on a channel the combination can do
        // without (an end rule's channel, the third of at least 2 of 3)
        // would otherwise restart its hold at every sample and never let it
        // fire while that channel stays unusable.
        if (isCombinedLogic(config_->logic) && !combinationHolds()) {
            combinedReady_ = false;
            combinedMatchStart_.reset();
        }
        if (config_->logic == TriggerLogic::groups) {
            for (GroupState& group : startGroups_) {
                const bool onChannel = std::any_of(group.rules.begin(), group.rules.end(), [&](std::uint64_t i) {
                    return startRules_[i].channel == channelId;
                });
                if (onChannel) {
                    group.ready = false;
                    group.matchStart.reset();
                }
            }
        }
    }
    if (!valid || state() != TaskState::kArmed)
        return;
    if (usesPerRuleFiring())
        firePerRule(channelId, value, time);
    else
        fireCombined(channelId, value, time);
}

bool TaskRecorder::usesPerRuleFiring() const
{
    return config_->logic == TriggerLogic::any ||
           (startRules_.size() == 1 && config_->logic != TriggerLogic::expression);
}

void TaskRecorder::firePerRule(const std::string& channelId, double value, double time)
{
    for (RuleState& rule : startRules_) {
        if (rule.channel != channelId)
            continue;
        rule.matched = ruleStep(rule, value, time, true, false);
        if (!heldLongEnough(rule.matched, time, config_->holdSeconds, rule.ready, rule.matchStart))
            continue;
        if (hasHistory(rule, *rule.matchStart, config_->preSeconds))
            fire(*rule.matchStart);
        // The event is used up whether it fired or not.
        spendEvent(rule);
        if (triggerTime_)
            return;
    }
}

void TaskRecorder::fireCombined(const std::string& channelId, double value, double time)
{
    for (RuleState& rule : startRules_)
        if (rule.channel == channelId)
            rule.matched = ruleStep(rule, value, time, true, false);
    if (config_->logic == TriggerLogic::groups) {
        fireGroups(time);
        return;
    }
    if (!heldLongEnough(combinationHolds(), time, config_->holdSeconds, combinedReady_, combinedMatchStart_))
        return;
    if (preTriggerSpanCovered(*combinedMatchStart_))
        fire(*combinedMatchStart_);
    for (RuleState& rule : startRules_)
        spendEvent(rule);
}

void TaskRecorder::fireGroups(double time)
{
    for (GroupState& group : startGroups_) {
        const bool holds = std::all_of(group.rules.begin(), group.rules.end(),
                                       [&](std::uint64_t i) { return holdsWithData(startRules_[i]); });
        if (!heldLongEnough(holds, time, config_->holdSeconds, group.ready, group.matchStart))
            continue;
        const double start = *group.matchStart;
        if (std::all_of(group.rules.begin(), group.rules.end(),
                        [&](std::uint64_t i) { return hasHistory(startRules_[i], start, config_->preSeconds); }))
            fire(start);
        for (std::uint64_t i : group.rules)
            spendEvent(startRules_[i]);
        if (triggerTime_)
            return;
    }
}

bool TaskRecorder::combinationHolds() const
{
    switch (config_->logic) {
    case TriggerLogic::all:
        return std::all_of(startRules_.begin(), startRules_.end(), holdsWithData);
    case TriggerLogic::atLeastN:
        return static_cast<std::uint64_t>(std::count_if(startRules_.begin(), startRules_.end(), holdsWithData)) >=
               config_->minMatchCount;
    case TriggerLogic::expression: {
        const auto& refs = startExpression_.references;
        return std::all_of(refs.begin(), refs.end(),
                           [&](std::uint64_t i) { return i < startRules_.size() && hasSeenData(startRules_[i]); }) &&
               startExpression_.evaluate(startRules_);
    }
    default:
        return false;
    }
}

bool TaskRecorder::preTriggerSpanCovered(double matchStart) const
{
    const double pre = config_->preSeconds;
    const auto passes = [&](const RuleState& rule) { return hasHistory(rule, matchStart, pre); };
    switch (config_->logic) {
    case TriggerLogic::all:
        return std::all_of(startRules_.begin(), startRules_.end(), passes);
    case TriggerLogic::atLeastN:
        return static_cast<std::uint64_t>(std::count_if(startRules_.begin(), startRules_.end(),
                                                        [&](const RuleState& r) { return r.matched && passes(r); })) >=
               config_->minMatchCount;
    case TriggerLogic::expression: {
        const auto& refs = startExpression_.references;
        return std::all_of(refs.begin(), refs.end(),
                           [&](std::uint64_t i) { return i < startRules_.size() && passes(startRules_[i]); });
    }
    default:
        return false;
    }
}

void TaskRecorder::fire(double time)
{
    const auto now = steadyNow();
    if (config_->deadline && now >= *config_->deadline)
        return;
    triggerTime_ = time;
    firedAt_ = time;
    triggerDetectedAt_ = now;
}

bool TaskRecorder::evaluateEndCondition() const
{
    if (endRules_.empty())
        return false;
    const auto counts = [](const RuleState& rule) { return rule.lastTime && rule.matched; };
    switch (endLogic_) {
    case TriggerLogic::any:
        return std::any_of(endRules_.begin(), endRules_.end(), counts);
    case TriggerLogic::all:
        return std::all_of(endRules_.begin(), endRules_.end(), counts);
    case TriggerLogic::atLeastN:
        return static_cast<std::uint64_t>(std::count_if(endRules_.begin(), endRules_.end(), counts)) >=
               endMinMatchCount_;
    case TriggerLogic::groups:
        return std::any_of(endGroups_.begin(), endGroups_.end(), [&](const GroupState& group) {
            return std::all_of(group.rules.begin(), group.rules.end(),
                               [&](std::uint64_t i) { return counts(endRules_[i]); });
        });
    case TriggerLogic::expression: {
        const auto& refs = endExpression_.references;
        return std::all_of(refs.begin(), refs.end(),
                           [&](std::uint64_t i) { return i < endRules_.size() && endRules_[i].lastTime; }) &&
               endExpression_.evaluate(endRules_);
    }
    default:
        return false;
    }
}

} // namespace mirast
