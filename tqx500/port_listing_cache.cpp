#include "tqx500/port_listing_cache.h"

#include <sys/stat.h>

namespace mirast::tqx500 {

PortFolderStamp portFolderStamp(const std::vector<std::string>& folders)
{
    PortFolderStamp stamp;
    bool readable = false;
    for (const std::string& folder : folders) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) {
            // A folder that comes or goes is a change as well.
            stamp.insert(stamp.end(), {-1, -1, -1, -1});
            continue;
        }
        readable = true;
        // File times tick only as often as the kernel's coarse clock, so the
        // size (the entry count on the in-memory /dev) and the inode number
        // (a folder made anew) are compared as well.
        stamp.insert(stamp.end(), {static_cast<std::int64_t>(status.st_ino), static_cast<std::int64_t>(status.st_size),
                                   static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                   static_cast<std::int64_t>(status.st_mtim.tv_nsec)});
    }
    if (!readable)
        stamp.clear();
    return stamp;
}

PortListingCache::PortListingCache(Listing listing, Stamp stamp, std::chrono::milliseconds maxAge, Clock clock)
    : listing_(std::move(listing)), stamp_(std::move(stamp)), maxAge_(maxAge), clock_(std::move(clock))
{
}

std::vector<SerialPortRecord> PortListingCache::ports()
{
    const std::lock_guard lock(mutex_);
    const PortFolderStamp stamp = stamp_();
    const auto now = clock_();
    const bool fresh = last_ && !stamp.empty() && stamp == lastStamp_ && now - listedAt_ < maxAge_;
    if (fresh)
        return *last_;
    // Stamped before listing: a change made during the listing then shows
    // as a change on the next call.
    last_ = listing_();
    lastStamp_ = stamp;
    listedAt_ = now;
    return *last_;
}

} // namespace mirast::tqx500
