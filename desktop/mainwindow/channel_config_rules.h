#pragma once

#include "core/channel_descriptor.h"

#include <QString>
#include <QVariant>

#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirast::desktop {

bool isTtlChannel(const ChannelDescriptor& channel);
// Nameplate kind, numbered like SensorType (4 for an engineering input).
int nameplateKind(const ChannelDescriptor& channel);
// Settings key of the chosen sensitivity unit of a channel in its current type.
QString sensitivityUnitPreference(const ChannelDescriptor& channel);
// A stored factor outside what any sensitivity unit uses falls back to 1.
double usableSensitivityUnitFactor(const QVariant& stored);

// The sensitivity units of an input: (text, factor to the base unit). `code`
// is the chosen sensor unit, 255 for none.
std::vector<std::pair<QString, QVariant>> sensitivityUnitOptions(const ChannelDescriptor& channel, std::uint8_t code);
// Symbol after values of the chosen sensor unit; empty for none.
QString nameplateUnitSymbol(InputKind kind, std::uint8_t code);

// A rate as the rate box keeps it: millihertz, rounded; 0 for an invalid rate.
std::uint64_t rateMillihertz(const SampleRate& rate);

// A voltage-family draft belongs to the channel, its nameplate kind and its
// measurement type, so that switching types keeps each type's edit apart.
struct VoltageDraftKey {
    std::string channelId;
    int kind = 0;
    int measurementType = 0;
    friend auto operator<=>(const VoltageDraftKey&, const VoltageDraftKey&) = default;
};
VoltageDraftKey voltageDraftKey(const ChannelDescriptor& channel);

// Bridge nameplate family: input kind bridge. Voltage family: a non-bridge
// input of a channel that is neither calculated nor TTL.
bool inVoltageFamily(const ChannelDescriptor& channel);

} // namespace mirast::desktop
