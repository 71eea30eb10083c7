#include "tqx500/serial_discovery.h"

#include "tqx500/port_listing_cache.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace mirast::tqx500 {
namespace {

bool isTqx500(const SerialPortRecord& port)
{
    return port.vendorId == kTqx500VendorId && port.productId == kTqx500ProductId;
}

// The name is appended to "/dev/", so anything that could climb out of it is
// not a port name.
bool plausiblePortName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

SerialPortRecord recordOf(const QSerialPortInfo& info)
{
    SerialPortRecord record;
    record.portName = info.portName().toStdString();
    if (info.hasVendorIdentifier())
        record.vendorId = info.vendorIdentifier();
    if (info.hasProductIdentifier())
        record.productId = info.productIdentifier();
    record.serialNumber = info.serialNumber().toStdString();
    return record;
}

std::vector<SerialPortRecord> listSerialPorts()
{
    std::vector<SerialPortRecord> records;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        records.push_back(recordOf(info));
    return records;
}

// A port's node appears in /dev; its USB identity is in the device
// manager's records, written a moment later; its by-id link comes last.
PortFolderStamp serialPortFolders()
{
    static const std::vector<std::string> folders{"/dev", "/dev/serial/by-id", "/run/udev/data"};
    return portFolderStamp(folders);
}

constexpr std::chrono::seconds kFullListingAtLeastEvery{10};

} // namespace

std::vector<SerialEndpoint> selectTqx500Endpoints(const std::vector<SerialPortRecord>& ports)
{
    std::vector<SerialEndpoint> endpoints;
    for (const SerialPortRecord& port : ports) {
        if (!isTqx500(port) || !plausiblePortName(port.portName))
            continue;
        // A port listed twice would be opened twice by a connect-all; the
        // second open could only fail against the first.
        const bool listed = std::any_of(endpoints.begin(), endpoints.end(),
                                        [&](const SerialEndpoint& e) { return e.port == port.portName; });
        if (!listed)
            endpoints.push_back({port.portName, port.serialNumber});
    }
    return endpoints;
}

std::vector<SerialEndpoint> discoverSerialDevices()
{
    static PortListingCache cache(listSerialPorts, serialPortFolders, kFullListingAtLeastEvery);
    return selectTqx500Endpoints(cache.ports());
}

} // namespace mirast::tqx500
