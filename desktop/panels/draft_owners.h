#pragma once

#include "core/channel_descriptor.h"

#include <QString>

#include <map>
#include <string>

namespace mirast::desktop {

class Controller;

// Whom the drafts of a channel were made for: the device that carries the
// channel (its serial) and the sensor on it (its serial). A device that is
// unplugged is gone from the controller before its drafts are looked at, so
// the owners are noted while the channels are still listed.
class DraftOwners {
public:
    struct Owner {
        std::string owner;
        QString channelName;
    };

    static std::string ownerOf(const Controller& controller, const ChannelDescriptor& channel);

    // Notes the owner of every channel the controller lists now; channels
    // gone keep what was noted last.
    void note(const Controller& controller);
    Owner noted(const std::string& channelId) const;

private:
    std::map<std::string, Owner> owners_;
};

} // namespace mirast::desktop
