#pragma once

#include "tqx500/serial_endpoint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirast::tqx500 {

inline constexpr std::uint16_t kTqx500VendorId = 0x0483;
inline constexpr std::uint16_t kTqx500ProductId = 0x572A;

// What the system reports of one serial port.
struct SerialPortRecord {
    std::string portName; // "ttyACM0"
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::string serialNumber;
};

// The TQX500 endpoints among the ports, in the order given.
std::vector<SerialEndpoint> selectTqx500Endpoints(const std::vector<SerialPortRecord>& ports);

// Endpoints of every attached TQX500; empty when none is attached.
std::vector<SerialEndpoint> discoverSerialDevices();

} // namespace mirast::tqx500
