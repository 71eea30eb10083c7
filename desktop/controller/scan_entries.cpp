/*
 * Lookups over a port scan that the caller passes in, with no state kept between calls.
 * checkedSortedPorts relies on scanEntryOf to confirm that the requested ports are still listed.
 */
#include "desktop/controller/scan_entries.h"

#include "desktop/foundation/i18n.h"

#include <algorithm>
#include <stdexcept>

namespace mirast::desktop {

// The result points into `scan`, so it is valid only while that vector lives unchanged.
const tqx500::SerialEndpoint* scanEntryOf(const std::vector<tqx500::SerialEndpoint>& scan, const std::string& port)
{
    for (const tqx500::SerialEndpoint& endpoint : scan)
        if (endpoint.port == port)
            return &endpoint;
    return nullptr;
}

std::map<std::string, int> usbSerialCounts(const std::vector<tqx500::SerialEndpoint>& scan)
{
    std::map<std::string, int> counts;
    // Endpoints without a USB serial are skipped: serials "A", "A" and "" give {"A": 2}.
    for (const tqx500::SerialEndpoint& endpoint : scan)
        if (!endpoint.usbSerial.empty())
            ++counts[endpoint.usbSerial];
    return counts;
}

bool disambiguatesIn(const std::vector<tqx500::SerialEndpoint>& scan, const tqx500::SerialEndpoint& endpoint)
{
    if (endpoint.usbSerial.empty())
        return false;
    return std::count_if(scan.begin(), scan.end(), [&](const tqx500::SerialEndpoint& entry) {
               // An endpoint taken from `scan` matches itself, hence the threshold of two.
               return entry.usbSerial == endpoint.usbSerial;
           }) >= 2;
}

std::vector<std::string> checkedSortedPorts(const std::vector<std::string>& ports,
                                            const std::vector<tqx500::SerialEndpoint>& scan)
{
    std::vector<std::string> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    // Sorting has put equal ports side by side, so comparing neighbours finds each duplicate.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw std::invalid_argument(uiString("设备连接列表包含重复端口"));
    const bool allListed =
        std::all_of(sorted.begin(), sorted.end(), [&](const std::string& port) { return scanEntryOf(scan, port); });
    // all_of holds for an empty request, so an empty scan needs its own test.
    if (scan.empty() || !allListed)
        throw std::runtime_error(uiString("所选设备已不在串口列表中，请刷新设备"));
    return sorted;
}

} // namespace mirast::desktop
