#pragma once

#include "desktop/controller/controller.h"

namespace mirast::desktop {

// The run state of one registered acquisition task; the task operations give
// it its settings and phases.
struct Controller::TaskRun {};

} // namespace mirast::desktop
