#pragma once

#include "core/channel_types.h"

#include <QJsonObject>

#include <optional>
#include <string_view>

namespace mirast::desktop {

// The one JSON form of a physical quantity, shared by the channel settings and
// the recording metadata.
bool isKnownPhysicalQuantityCategory(std::string_view key);
QJsonObject physicalQuantityJson(const PhysicalQuantity& quantity);
// No value for an unknown category or an unusable custom label.
std::optional<PhysicalQuantity> parsePhysicalQuantity(const QJsonObject& object);

} // namespace mirast::desktop
