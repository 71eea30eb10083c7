#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace mirast::desktop {

enum class AcquisitionTaskMode : std::uint8_t { normal = 0, periodic = 1, timed = 2, countdown = 3, trigger = 4 };

// What the views show of one acquisition task, or of all of them together.
struct AcquisitionTaskStatus {
    bool active = false;
    std::optional<AcquisitionTaskMode> mode;
    QString message;
    std::uint64_t files = 0;
    std::string taskId;
    std::uint64_t runningTasks = 0;
    // The last of the `files`, cut short when the task was interrupted while
    // writing it; empty when every kept file is complete.
    QString incompleteFile;
};

} // namespace mirast::desktop
