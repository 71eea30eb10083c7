#pragma once

#include "core/channel_descriptor.h"
#include "core/math_channel_definition.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

namespace mirast::desktop {

// What a recording's metadata describes, at the moment the recording starts.
struct RecordingMetadataInput {
    const ChannelList* channels = nullptr; // all channels, hidden companions and calculated ones included
    bool hardwareMode = false;             // real devices rather than the simulator
    QString connectionLabel;
    const std::vector<MathChannelDefinition>* lowPassDefinitions = nullptr;
    const std::vector<MathChannelDefinition>* mathDefinitions = nullptr;
    QJsonObject displayLayout;
    QDateTime createdAt; // UTC
};

inline constexpr int kMaxRecordingChannels = 256;

// The lowest schema version that can describe every channel.
int metadataSchemaVersion(const ChannelList& channels);
QJsonObject channelMetadataJson(const ChannelDescriptor& channel);
// The whole metadata object; task recordings add their own member to it.
QJsonObject recordingMetadataObject(const RecordingMetadataInput& input);
// Compact UTF-8 JSON, members in ascending name order.
QString recordingMetadataText(const QJsonObject& metadata);

// The channel descriptors a recording was taken under, from metadata of schema
// versions 1 to 5. Throws std::runtime_error (or the scale builders'
// std::invalid_argument) at the first fault; nothing partial is returned.
ChannelList decodeMetadata(const std::string& text);

} // namespace mirast::desktop
