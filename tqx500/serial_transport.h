#pragma once

#include "tqx500/serial_endpoint.h"
#include "tqx500/transport.h"

#include <memory>
#include <string>
#include <string_view>

namespace mirast::tqx500 {

// Every serial failure reads "<source text>（系统错误 <errno>；...）"; the
// catalog translates it through this pattern where the text is shown.
inline constexpr std::string_view kSerialErrorPattern = "%1（系统错误 %2；请检查设备连接，并关闭占用串口的其他上位机）";

// The device file of a port: a bare name lives under /dev, a path is taken as is.
std::string serialDevicePath(const std::string& port);

// Opens the endpoint's port exclusively as a raw 115200 8N1 line; throws
// std::runtime_error with the serial failure text.
std::unique_ptr<Transport> openSerialDevice(const SerialEndpoint& endpoint);

} // namespace mirast::tqx500
