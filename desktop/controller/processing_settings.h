#pragma once

#include "core/math_channel_definition.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <vector>

namespace mirast {
class AcquisitionEngine;
}

namespace mirast::desktop {

// The processing JSON of a list of filter or calculated-channel definitions,
// in list order: the form of the settings store and of the "calculations"
// member of recording metadata.
QJsonArray mathJson(const std::vector<MathChannelDefinition>& definitions);

// Reads a stored processing list back, in stored order. Throws
// std::invalid_argument with the user text for a value that is not an array
// of objects or holds more than 32 entries.
std::vector<MathChannelDefinition> parseProcessingJson(const QByteArray& bytes);

// The key older versions stored the processing of the engine's channel set
// under: the physical channel ids in the engine's order instead of sorted.
QString legacyMathSettingsKey(const AcquisitionEngine& engine);

} // namespace mirast::desktop
