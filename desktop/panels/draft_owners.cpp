/*
 * Remembers, per channel id, an ownership key and the display name, so both can still be asked for
 * after the channel has left the controller.
 */
#include "desktop/panels/draft_owners.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

namespace mirast::desktop {

std::string DraftOwners::ownerOf(const Controller& controller, const ChannelDescriptor& channel)
{
    std::string device;
    // Without a matching context the serial part stays empty.
    for (const Controller::HardwareContext& context : controller.hardwareContexts())
        if (context.deviceId == channel.deviceId)
            device = context.serialNumber;
    return channel.deviceId + "\n" + device + "\n" + channel.sensor.serial;
}

void DraftOwners::note(const Controller& controller)
{
    for (const ChannelDescriptor& channel : controller.channels())
        owners_[channel.id] = {ownerOf(controller, channel), dataText(channel.name)};
}

DraftOwners::Owner DraftOwners::noted(const std::string& channelId) const
{
    const auto found = owners_.find(channelId);
    // An unnoted channel gets an empty owner, which no key from ownerOf equals since those contain
    // newlines, and its id as name.
    return found == owners_.end() ? Owner{{}, QString::fromStdString(channelId)} : found->second;
}

} // namespace mirast::desktop
