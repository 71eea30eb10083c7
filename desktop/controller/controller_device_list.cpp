/*
 * Keeps the list of attached serial devices and turns it into the entries shown for connection. A
 * scan replaces lastScan_ and trims knownSerials_ to match, and both feed the list of available
 * devices. That list starts from the connected devices and adds the scanned ports they do not
 * already cover.
 */
#include "desktop/controller/controller.h"

#include <algorithm>

namespace mirast::desktop {

namespace {

constexpr std::string_view kUsbSerialPrefix = "TQX500-";
constexpr std::size_t kSerialFreeIdentityLength = 28;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The device serial number a USB identity carries ("_" escapes two
// hexadecimal digits of a printable character); empty when it carries none
// or is malformed.
std::string serialFromUsbIdentity(const std::string& usbSerial)
{
    if (usbSerial.size() < kUsbSerialPrefix.size() || !usbSerial.starts_with(kUsbSerialPrefix))
        return {};
    std::string rest = usbSerial.substr(kUsbSerialPrefix.size());
    // The prefix itself ends in '-', so an identity of just "TQX500-" gets here with nothing left
    // to pop.
    if (usbSerial.ends_with('-') && !rest.empty())
        rest.pop_back();
    // Both length and "UID-" must match, so a serial that merely starts with "UID-" is still
    // decoded.
    if (rest.size() == kSerialFreeIdentityLength && rest.starts_with("UID-"))
        return {};
    std::string serial;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '_') {
            serial.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size())
            return {};
        const int high = hexDigit(rest[i + 1]);
        const int low = hexDigit(rest[i + 2]);
        const int value = high * 16 + low;
        // The digits need their own check: "_3G" gives 3 * 16 - 1 = 47, which is in the printable
        // range. A valid "_2D" gives 2 * 16 + 13 = 45, a '-'.
        if (high < 0 || low < 0 || value < 0x20 || value > 0x7E)
            return {};
        serial.push_back(static_cast<char>(value));
        i += 2;
    }
    return serial;
}

} // namespace

std::vector<tqx500::SerialEndpoint> Controller::scanTqx500Endpoints()
{
    std::vector<tqx500::SerialEndpoint> scan = scanEndpoints_();
    discardPendingScan_ = pendingScan_.valid();
    rememberTqx500Endpoints(scan);
    return scan;
}

void Controller::rememberTqx500Endpoints(std::vector<tqx500::SerialEndpoint> endpoints)
{
    lastScan_ = std::move(endpoints);
    std::set<std::string> keys;
    for (const tqx500::SerialEndpoint& endpoint : lastScan_)
        keys.insert(endpointKey(endpoint));
    // Serials are learned when a device joins; one whose endpoint key has left the scan is
    // forgotten here.
    std::erase_if(knownSerials_, [&](const auto& entry) { return !keys.contains(entry.first); });
}

std::vector<Tqx500ConnectionInfo> Controller::connectedTqx500Devices() const
{
    std::vector<Tqx500ConnectionInfo> devices;
    for (const HardwareContext& context : hardwareContexts_) {
        Tqx500ConnectionInfo info;
        info.endpoint = context.endpoint;
        info.label = context.serialNumber;
        info.connected = true;
        info.id = context.deviceId;
        // Outside portMissing_ the scan is not consulted, and a device missing from it keeps the
        // default presence.
        if (portMissing_)
            info.present = std::find(lastScan_.begin(), lastScan_.end(), context.endpoint) != lastScan_.end();
        // A dead line is no connection, whatever the scans list.
        if (context.lineLost->load())
            info.present = false;
        devices.push_back(std::move(info));
    }
    return devices;
}

std::vector<Tqx500ConnectionInfo> Controller::availableTqx500Devices() const
{
    std::vector<Tqx500ConnectionInfo> devices = connectedTqx500Devices();
    for (const tqx500::SerialEndpoint& endpoint : lastScan_) {
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const Tqx500ConnectionInfo& info) {
            return info.endpoint.port == endpoint.port;
        });
        if (listed)
            continue;
        Tqx500ConnectionInfo info;
        info.endpoint = endpoint;
        const auto known = knownSerials_.find(endpointKey(endpoint));
        // A serial learned from a connection wins over the USB identity, even when it is empty.
        info.label = known != knownSerials_.end() ? known->second : serialFromUsbIdentity(endpoint.usbSerial);
        devices.push_back(std::move(info));
    }
    // Ports compare as text, so "COM10" sorts before "COM3".
    std::stable_sort(devices.begin(), devices.end(), [](const Tqx500ConnectionInfo& a, const Tqx500ConnectionInfo& b) {
        return a.endpoint.port < b.endpoint.port;
    });
    return devices;
}

} // namespace mirast::desktop
