#pragma once

#include "tqx500/serial_endpoint.h"

#include <map>
#include <string>
#include <vector>

namespace mirast::desktop {

// The entry of a port scan for `port`; null when the scan does not list it.
const tqx500::SerialEndpoint* scanEntryOf(const std::vector<tqx500::SerialEndpoint>& scan, const std::string& port);

// How many attached devices share each USB serial.
std::map<std::string, int> usbSerialCounts(const std::vector<tqx500::SerialEndpoint>& scan);

// The device shares its USB serial with another attached one, so that only
// the serial it reports tells the two apart.
bool disambiguatesIn(const std::vector<tqx500::SerialEndpoint>& scan, const tqx500::SerialEndpoint& endpoint);

// The ports of a connection change, sorted; throws the user's message when a
// port is named twice or is no longer attached.
std::vector<std::string> checkedSortedPorts(const std::vector<std::string>& ports,
                                            const std::vector<tqx500::SerialEndpoint>& scan);

} // namespace mirast::desktop
