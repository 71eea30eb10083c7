#pragma once

#include "desktop/controller/acquisition_task_settings.h"
#include "desktop/controller/controller.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast::desktop {

// The run state of one registered acquisition task. Its stopwatches are
// points on the controller's task clock; empty means not started.
struct Controller::TaskRun {
    enum Phase : int { waiting = 0, stabilizing = 1, taring = 2, timedRecording = 3, triggerRecording = 4 };
    using Stopwatch = std::optional<std::chrono::steady_clock::time_point>;

    AcquisitionTaskSettings settings;
    int phase = waiting;
    QDateTime nextStart;
    Stopwatch sinceStart;
    Stopwatch stabilizeTimer;
    std::vector<std::string> waitChannels;
    Stopwatch tareTimer;
    std::vector<AutoTareChannelConfig> tareChannels;
    bool tareDone = false;
    QString metadata;
    QString baseName;
    std::uint64_t missedPeriods = 0;

    TaskRun() = default;
    TaskRun(TaskRun&&) = default;
    TaskRun& operator=(TaskRun&&) = default;
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;
};

} // namespace mirast::desktop
