#pragma once

#include "tqx500/serial_discovery.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirast::tqx500 {

// The state of the folders whose entries change when a serial port appears
// or goes, or when the device manager finishes describing one. Empty when
// none of them could be read.
using PortFolderStamp = std::vector<std::int64_t>;

PortFolderStamp portFolderStamp(const std::vector<std::string>& folders);

// Listing the serial ports walks every terminal the system has and asks the
// device manager about each; done once a second it is most of an idle
// program's work. The last listing is given again while the folders that
// would show a change are unchanged, and listed afresh at least every
// `maxAge` in case a change escaped them.
class PortListingCache {
public:
    using Listing = std::function<std::vector<SerialPortRecord>()>;
    using Stamp = std::function<PortFolderStamp()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    PortListingCache(Listing listing, Stamp stamp, std::chrono::milliseconds maxAge,
                     Clock clock = std::chrono::steady_clock::now);

    // Safe from any thread.
    std::vector<SerialPortRecord> ports();

private:
    Listing listing_;
    Stamp stamp_;
    std::chrono::milliseconds maxAge_;
    Clock clock_;
    std::mutex mutex_;
    std::optional<std::vector<SerialPortRecord>> last_;
    PortFolderStamp lastStamp_;
    std::chrono::steady_clock::time_point listedAt_{};
};

} // namespace mirast::tqx500
