#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast::tqx500 {

// A read or write that found the line itself gone: the device hung up or was
// unplugged, also when it is plugged in again at once. Nothing more passes
// on this connection; the device answers again only on a line opened anew.
class LineLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opening a port that is not there (any more): its device left the bus, or
// has not come back yet, since the port was listed. Not a failure of the
// device; the port may be listed again once the device is back.
class PortGone : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The byte stream to one device. A transport is used by one thread at a time;
// any exception it throws ends the connection for the caller.
class Transport {
public:
    virtual ~Transport();

    // Sends the whole span or throws.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // The bytes that arrived, at most 16384; empty when the line stayed idle
    // for the transport's short wait. A lost device throws (LineLost where the
    // transport can tell), never reads empty.
    virtual std::vector<std::uint8_t> read() = 0;
};

// Lower-case hexadecimal, two digits per byte, no separators.
std::string bytesToHex(std::span<const std::uint8_t> bytes);

} // namespace mirast::tqx500
