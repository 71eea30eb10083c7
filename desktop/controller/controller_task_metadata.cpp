/*
 * Turns an acquisition task's settings into the JSON text that goes with its recording.
 * taskMetadata starts from the controller's general metadata, narrows the channel list to what the
 * task records, and adds an acquisitionTask object. That object is built by taskObject, which
 * calls addTriggerMembers for trigger tasks and otherwise writes timing members. The helpers
 * before them turn enums, times and optional numbers into JSON values. A member that does not
 * apply to the mode is left out, while an open-ended duration is written as null.
 */
#include "desktop/controller/controller.h"

#include <QJsonDocument>

#include <algorithm>
#include <set>

namespace mirast::desktop {

namespace {

QString conditionKey(std::int32_t type)
{
    switch (type) {
    case TriggerCondition::kEqual:
        return QStringLiteral("equal");
    case TriggerCondition::kLess:
        return QStringLiteral("less");
    case TriggerCondition::kBetween:
        return QStringLiteral("between");
    case TriggerCondition::kOutside:
        return QStringLiteral("outside");
    case TriggerCondition::kRisingEdge:
        return QStringLiteral("rising_edge");
    case TriggerCondition::kFallingEdge:
        return QStringLiteral("falling_edge");
    default:
        // Greater has no case of its own; it shares this branch with values the switch does not
        // list, so a new condition type must get a case or it will be written as "greater".
        return QStringLiteral("greater");
    }
}

QString logicKey(TriggerLogic logic)
{
    switch (logic) {
    case TriggerLogic::all:
        return QStringLiteral("all");
    case TriggerLogic::atLeastN:
        return QStringLiteral("at_least_n");
    case TriggerLogic::groups:
        return QStringLiteral("groups");
    case TriggerLogic::expression:
        return QStringLiteral("expression");
    default:
        // Covers plain "any" logic and values without a case above.
        return QStringLiteral("any");
    }
}

QString isoUtc(const QDateTime& time)
{
    // Converting first makes the text independent of the computer's time zone: 08:00 at UTC+8 is
    // written as 00:00:00.000Z.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QJsonValue optionalNumber(const std::optional<double>& value)
{
    // An unset value becomes an explicit null, so a reader can tell "no limit given" from a member
    // that does not apply and is absent.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The sensor unit a rule's values are in; "count" where no valid scale
// turns codes into units.
QString channelUnit(const std::vector<ChannelDescriptor>& visible, const std::string& id)
{
    for (const ChannelDescriptor& channel : visible)
        if (channel.id == id)
            return channel.scale.valid ? text(channel.sensor.unit) : QStringLiteral("count");
    // An id that is not among the visible channels gets the same unit as one without a valid
    // scale.
    return QStringLiteral("count");
}

QJsonArray ruleArray(const std::vector<TriggerChannelRule>& rules, TriggerLogic logic,
                     const std::vector<ChannelDescriptor>& visible)
{
    QJsonArray array;
    for (const TriggerChannelRule& rule : rules) {
        QJsonObject entry{{QStringLiteral("channel"), text(rule.channel)},
                          {QStringLiteral("condition"), conditionKey(rule.condition.type)},
                          {QStringLiteral("threshold"), rule.condition.threshold},
                          {QStringLiteral("unit"), channelUnit(visible, rule.channel)}};
        // The second bound is written only for conditions that use a range; for the others
        // threshold stands alone.
        if (rule.condition.usesRange())
            entry.insert(QStringLiteral("upperThreshold"), rule.condition.upperThreshold);
        // Group numbers matter only under groups logic. Group 0 is written as group 1, so rules
        // with 0 and 1 come out in the same group.
        if (logic == TriggerLogic::groups)
            entry.insert(QStringLiteral("group"), rule.group == 0 ? 1 : rule.group);
        array.append(entry);
    }
    return array;
}

void addTriggerMembers(QJsonObject& task, const AcquisitionTaskSettings& settings,
                       const std::vector<ChannelDescriptor>& visible)
{
    // The list must hold at least one rule, because front() is taken without a check.
    const std::vector<TriggerChannelRule> rules = settings.effectiveTriggerRules();
    const TriggerChannelRule& first = rules.front();
    // The first rule is written twice: as flat members of the task here, and again as the first
    // entry of triggerConditions below. Both come from the same rule and must stay in step.
    task.insert(QStringLiteral("triggerChannel"), text(first.channel));
    task.insert(QStringLiteral("condition"), conditionKey(first.condition.type));
    if (first.condition.usesRange())
        task.insert(QStringLiteral("upperThreshold"), first.condition.upperThreshold);
    task.insert(QStringLiteral("threshold"), first.condition.threshold);
    // With a single rule there is nothing to combine, so the logic is named only from two rules
    // up. An expression is the exception, since its text needs the logic named even for one rule.
    if (rules.size() >= 2 || settings.triggerLogic == TriggerLogic::expression)
        task.insert(QStringLiteral("triggerLogic"), logicKey(settings.triggerLogic));
    if (settings.triggerLogic == TriggerLogic::atLeastN)
        task.insert(QStringLiteral("triggerMinMatchCount"), static_cast<qint64>(settings.triggerMinMatchCount));
    if (settings.triggerLogic == TriggerLogic::expression)
        task.insert(QStringLiteral("triggerExpression"), text(settings.triggerExpression));
    task.insert(QStringLiteral("triggerConditions"), ruleArray(rules, settings.triggerLogic, visible));

    // Value 3 selects separate end rules, and counts only when there are some. With 3 and an empty
    // list, as with any value outside 1 to 3, no end member is written at all.
    const bool customEnd = settings.endCondition == 3 && !settings.endRules.empty();
    if (settings.endCondition == 1 || settings.endCondition == 2) {
        task.insert(QStringLiteral("endCondition"),
                    settings.endCondition == 1 ? QStringLiteral("less") : QStringLiteral("greater"));
        task.insert(QStringLiteral("endThreshold"), settings.endThreshold);
    } else if (customEnd) {
        task.insert(QStringLiteral("endCondition"), QStringLiteral("custom"));
        // The end rules have their own logic, match count and expression, independent of those of
        // the start rules.
        task.insert(QStringLiteral("endLogic"), logicKey(settings.endLogic));
        if (settings.endLogic == TriggerLogic::atLeastN)
            task.insert(QStringLiteral("endMinMatchCount"), static_cast<qint64>(settings.endMinMatchCount));
        if (settings.endLogic == TriggerLogic::expression)
            task.insert(QStringLiteral("endExpression"), text(settings.endExpression));
        task.insert(QStringLiteral("endConditions"), ruleArray(settings.endRules, settings.endLogic, visible));
    }
    task.insert(QStringLiteral("holdSeconds"), settings.holdSeconds);
    task.insert(QStringLiteral("preSeconds"), settings.preSeconds);
    task.insert(QStringLiteral("postSeconds"), optionalNumber(settings.postSeconds));
    // The unit of the flat threshold above, taken from the first rule's channel. Each entry of
    // triggerConditions carries its own unit, as channels may differ.
    task.insert(QStringLiteral("triggerUnit"), channelUnit(visible, first.channel));
}

QJsonObject taskObject(const AcquisitionTaskSettings& settings, const std::vector<ChannelDescriptor>& visible)
{
    const AcquisitionTaskMode mode = settings.mode;
    QJsonObject task{{QStringLiteral("mode"), QString::fromLatin1(modeKey(mode))}};
    QJsonArray channels;
    for (const std::string& id : settings.channels)
        channels.append(text(id));
    task.insert(QStringLiteral("channels"), channels);
    if (!settings.taskId.empty())
        task.insert(QStringLiteral("taskId"), text(settings.taskId));
    if (!settings.taskName.isEmpty())
        task.insert(QStringLiteral("taskName"), settings.taskName);

    const bool trigger = mode == AcquisitionTaskMode::trigger;
    const bool periodic = mode == AcquisitionTaskMode::periodic;
    // Trigger tasks get no durationSeconds; their length follows from the pre, post and end
    // members instead.
    if (trigger)
        addTriggerMembers(task, settings, visible);
    else if (mode == AcquisitionTaskMode::normal) // records until stopped, whatever the panel's duration says
        task.insert(QStringLiteral("durationSeconds"), QJsonValue(QJsonValue::Null));
    else
        task.insert(QStringLiteral("durationSeconds"), optionalNumber(settings.durationSeconds));
    if (periodic)
        task.insert(QStringLiteral("intervalSeconds"), settings.intervalSeconds);
    if (mode == AcquisitionTaskMode::countdown)
        task.insert(QStringLiteral("delaySeconds"), settings.delaySeconds);
    // A start time belongs only to periodic and timed tasks, so one left in the settings of
    // another mode is not written.
    if ((periodic || mode == AcquisitionTaskMode::timed) && settings.startsAt.isValid())
        task.insert(QStringLiteral("startsAt"), isoUtc(settings.startsAt));
    if (trigger || periodic) {
        // Trigger and periodic tasks can record more than once, so only they carry a repeat count
        // and an end time.
        task.insert(QStringLiteral("repeatCount"), static_cast<qint64>(settings.repeatCount));
        if (settings.endsAt.isValid())
            task.insert(QStringLiteral("endsAt"), isoUtc(settings.endsAt));
    }
    return task;
}

} // namespace

QString Controller::taskMetadata(const AcquisitionTaskSettings& settings) const
{
    QJsonObject object = QJsonDocument::fromJson(metadata().toUtf8()).object();

    std::set<std::string> keep(settings.channels.begin(), settings.channels.end());
    for (const std::string& id : settings.channels) {
        // A channel brings its voltage companion along only if the device calculates it: for "a"
        // the id looked for is "a/voltage". A channel with that id but without deviceCalculated is
        // not added.
        const std::string companion = id + "/voltage";
        const bool deviceCompanion = std::any_of(channels_.begin(), channels_.end(), [&](const ChannelDescriptor& c) {
            return c.id == companion && c.deviceCalculated;
        });
        if (deviceCompanion)
            keep.insert(companion);
    }
    QJsonArray kept;
    // Filtering the existing entries keeps their order and all their members. An id in the
    // settings that has no entry in the metadata adds nothing.
    for (const QJsonValue& entry : object.value(QStringLiteral("channels")).toArray())
        if (keep.count(entry.toObject().value(QStringLiteral("id")).toString().toStdString()))
            kept.append(entry);
    // Replaces the full channel list under the same key.
    object.insert(QStringLiteral("channels"), kept);
    object.insert(QStringLiteral("acquisitionTask"), taskObject(settings, visibleChannels_));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace mirast::desktop
