#pragma once

#include "core/channel_descriptor.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirast::desktop {

// One row of the fixed quantity table. `units` holds the accepted symbols
// with a bar before and after each one ("|N|kN|"), so that a lookup is one
// substring search.
struct PhysicalQuantityOption {
    std::string_view key;
    const char* name; // source text, shown through uiText
    std::string_view units;
    std::string_view defaultUnit;
};

// The 27 quantities in their fixed order, for combo boxes.
std::span<const PhysicalQuantityOption> physicalQuantityOptions();
bool isKnownPhysicalQuantityCategory(std::string_view key);
// Key of the first quantity whose own list holds the unit, else empty.
std::string physicalQuantityCategoryForUnit(std::string_view unit);

QString automaticPhysicalQuantityName(const ChannelDescriptor& channel);
QString physicalQuantityName(const ChannelDescriptor& channel);
// Unit the channel's quantity proposes; empty keeps the current unit.
std::string_view defaultPhysicalQuantityUnit(const ChannelDescriptor& channel);
// Nameplate unit code for the proposed unit; kNoSensorUnit when it has none.
std::uint8_t suggestedNameplateUnit(const ChannelDescriptor& channel);
std::uint8_t voltageCalibrationUnitCode(const ChannelDescriptor& channel);

// The one stored form of a quantity, in settings and recording metadata.
QJsonObject physicalQuantityJson(const PhysicalQuantity& quantity);
// No value for an object that names no known category or has an unusable custom label.
std::optional<PhysicalQuantity> parsePhysicalQuantity(const QJsonObject& object);

} // namespace mirast::desktop
