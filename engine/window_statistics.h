#pragma once

// The type lives in core so that the replay archive can share it without the engine.
#include "core/window_statistics.h"
