#pragma once

#include "tqx500/serial_endpoint.h"

#include <string>

namespace mirast::desktop {

// One TQX500 as the device dialog and the status display list it.
struct Tqx500ConnectionInfo {
    tqx500::SerialEndpoint endpoint;
    // The device serial number; empty while the device is not identified.
    std::string label;
    bool connected = false;
    // False only for a connected device missing from the latest automatic scan.
    bool present = true;
    // The device id of a connected device.
    std::string id;

    friend bool operator==(const Tqx500ConnectionInfo&, const Tqx500ConnectionInfo&) = default;
};

} // namespace mirast::desktop
