#pragma once

#include <string>

namespace mirast::tqx500 {

// Where an attached device can be opened, and the USB identity that tells
// devices apart when ports are renumbered.
struct SerialEndpoint {
    std::string port;      // "ttyACM0", or an absolute path such as a pseudo-terminal
    std::string usbSerial; // USB serial-number string, empty when the device has none

    friend bool operator==(const SerialEndpoint&, const SerialEndpoint&) = default;
};

} // namespace mirast::tqx500
