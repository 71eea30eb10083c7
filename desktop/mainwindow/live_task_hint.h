#pragma once

#include "desktop/controller/acquisition_task_status.h"

#include <QString>

namespace mirast::desktop {

// What the live page says about running acquisition tasks: the badge beside
// the page title, and the hint the live plots paint while they have no data
// (a task that waits for its start time or trigger shows why the plots stay
// empty).
struct LiveTaskHint {
    bool shown = false;
    QString text;
    QString emptyHint;
};

LiveTaskHint liveTaskHint(const AcquisitionTaskStatus& task);

// Style of the hint: green while a task writes a segment, amber while tasks wait.
QString liveTaskHintStyle(bool writing, bool dark);

} // namespace mirast::desktop
