/*
 * Wraps a discovery function so that a named device path is listed even when discovery misses it.
 */
#include "desktop/mainwindow/named_port_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mirast::desktop {
namespace {

bool isDevicePath(const std::string& port)
{
    // The empty test must come first, since front() needs a character. A name such as "COM3" is
    // rejected here.
    if (port.empty() || port.front() != '/')
        return false;
    std::error_code error;
    // With the error_code overload, a missing path gives false instead of an exception.
    return std::filesystem::is_character_file(port, error);
}

} // namespace

EndpointListing withNamedPort(EndpointListing discover, std::string namedPort)
{
    if (!isDevicePath(namedPort))
        return discover;
    return [discover = std::move(discover), namedPort] {
        std::vector<tqx500::SerialEndpoint> endpoints = discover ? discover() : std::vector<tqx500::SerialEndpoint>{};
        const bool listed = std::any_of(endpoints.begin(), endpoints.end(),
                                        [&](const tqx500::SerialEndpoint& e) { return e.port == namedPort; });
        // Checked again on each listing, because the device may have gone since the wrapping.
        if (!listed && isDevicePath(namedPort))
            endpoints.push_back({namedPort, std::string()});
        return endpoints;
    };
}

} // namespace mirast::desktop
