#pragma once

#include "core/channel_descriptor.h"
#include "desktop/controller/acquisition_task_settings.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace mirast::desktop {

// One trigger rule after C1, or one rule of the multi-channel end condition.
struct ExtraRuleDraft {
    std::string channel;
    int condition = TriggerCondition::kGreater;
    double threshold = 0.0;
    double upperThreshold = 1.0;
    int group = 1;
};

// Everything the task panel holds of one task, also while it is not on screen.
struct TaskDraft {
    std::string id;
    QString name;
    int mode = 0;
    QString outputDirectory;
    std::map<std::string, bool> channelSelection;
    std::map<std::string, bool> channelAutoTare;
    std::map<std::string, double> channelTareSeconds;
    bool startImmediately = true;
    QDateTime startAt;
    bool unlimitedDuration = false;
    double durationSeconds = 60.0;
    double intervalSeconds = 300.0;
    double delaySeconds = 10.0;
    int repeatCount = 1;
    bool unlimitedRepeats = false;
    bool limitEnd = false;
    QDateTime endAt;
    std::string triggerChannel;
    int triggerCondition = TriggerCondition::kGreater;
    double threshold = 0.0;
    double upperThreshold = 1.0;
    int triggerGroup = 1;
    int triggerLogic = 0;
    int triggerMinCount = 2;
    QString triggerExpression;
    std::vector<ExtraRuleDraft> extraTriggerRules;
    double holdSeconds = 0.0;
    int endCondition = 0;
    double endValue = 0.0;
    int endTriggerLogic = 0;
    int endTriggerMinCount = 2;
    QString endTriggerExpression;
    std::vector<ExtraRuleDraft> endTriggerRules;
    double endHoldSeconds = 0.0;
    double endPostSeconds = 0.0;
    double preSeconds = 1.0;
    double postSeconds = 5.0;
    QString lastError;
};

// The settings a draft starts with. `channels` are the visible channels in
// display order; a channel missing from the draft's selection is recorded.
AcquisitionTaskSettings settingsFromDraft(const TaskDraft& draft, const std::vector<ChannelDescriptor>& channels,
                                          bool multipleTasks);

// Why settings converted from a draft cannot start yet (channels, folder,
// trigger and end rules, expressions), translated; empty when they can.
QString settingsBlockedReason(const AcquisitionTaskSettings& settings, const std::vector<ChannelDescriptor>& channels);

// The translated name of a task mode as the task tabs show it.
QString taskModeName(int mode);

} // namespace mirast::desktop
