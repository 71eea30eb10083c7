#pragma once

#include "tqx500/serial_endpoint.h"

#include <functional>
#include <string>
#include <vector>

namespace mirast::desktop {

using EndpointListing = std::function<std::vector<tqx500::SerialEndpoint>()>;

// The endpoints of `discover`, plus the port named with --tqx500-port when it
// is a device path that discovery cannot see (a line without a USB identity,
// such as a pseudo-terminal): the user named it, so it is offered as well.
EndpointListing withNamedPort(EndpointListing discover, std::string namedPort);

} // namespace mirast::desktop
