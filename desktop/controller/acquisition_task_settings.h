#pragma once

#include "desktop/controller/acquisition_task_status.h"
#include "engine/trigger_condition.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// Auto-tare of one channel before a task records, averaged over `seconds`.
struct AutoTareChannelConfig {
    std::string channel;
    double seconds = 1.0;
};

// One acquisition task as the task panel drafts it.
struct AcquisitionTaskSettings {
    std::string taskId;
    QString taskName;
    AcquisitionTaskMode mode = AcquisitionTaskMode::normal;
    bool multipleTasks = false;
    std::vector<std::string> channels;
    QString outputDirectory;
    QDateTime startsAt;
    std::optional<double> durationSeconds = 60.0;
    double intervalSeconds = 300.0;
    double delaySeconds = 10.0;
    std::uint32_t repeatCount = 1;
    QDateTime endsAt;
    std::string triggerChannel;
    TriggerCondition condition{TriggerCondition::kGreater, 0.0, 0.0};
    std::vector<TriggerChannelRule> triggerRules;
    TriggerLogic triggerLogic = TriggerLogic::any;
    std::uint32_t triggerMinMatchCount = 2;
    std::string triggerExpression;
    int endCondition = 0;
    double endThreshold = 0.0;
    std::vector<TriggerChannelRule> endRules;
    TriggerLogic endLogic = TriggerLogic::any;
    std::uint32_t endMinMatchCount = 2;
    std::string endExpression;
    double holdSeconds = 0.0;
    double preSeconds = 1.0;
    std::optional<double> postSeconds = 5.0;
    double endHoldSeconds = 0.0;
    double postEndSeconds = 0.0;
    bool autoTare = false;
    double autoTareSeconds = 1.0;
    std::vector<AutoTareChannelConfig> autoTareChannels;

    // The trigger rules in force: `triggerRules`, or the single-rule form.
    std::vector<TriggerChannelRule> effectiveTriggerRules() const
    {
        if (!triggerRules.empty())
            return triggerRules;
        return {TriggerChannelRule{triggerChannel, condition, 1}};
    }
};

// "normal", "periodic", "timed", "countdown" or "trigger"; invalid argument
// "Unknown acquisition task mode" for any other value.
const char* modeKey(AcquisitionTaskMode mode);

} // namespace mirast::desktop
