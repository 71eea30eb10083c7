#pragma once

#include "tqx500/request_thread_guard.h"

#include <utility>

namespace mirast::testing {

// The two enable switches of the calibration page (the multipoint
// calibration's and the switch back to the nameplate) still write the
// device's calibration, and read it back, on the window's thread. A test
// calls them through this, so that the rest of it is still checked; every use
// goes once the switches run as device jobs.
template <typename Switch>
auto enableSwitchStillOnWindowThread(Switch&& flip)
{
    const tqx500::WindowlessDeviceCalls exemption;
    return std::forward<Switch>(flip)();
}

} // namespace mirast::testing
