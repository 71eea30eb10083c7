/*
 * Runs channel lists through the application's own metadata encoder and decoder, and fills in what
 * bare fixtures lack so that the decoder accepts them.
 */
#include "support/metadata/replay_metadata.h"

#include "desktop/controller/recording_metadata.h"


namespace mirast::testing {

std::string encodeReplayMetadata(const ChannelList& channels)
{
    desktop::RecordingMetadataInput input;
    input.channels = &channels;
    input.connectionLabel = QString();
    // A fixed UTC time keeps the creation date the same on every run.
    input.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return desktop::recordingMetadataText(desktop::recordingMetadataObject(input)).toStdString();
}

ChannelList asRecordedChannels(ChannelList channels)
{
    for (ChannelDescriptor& c : channels) {
        // Only gaps are filled; a sensor or revision set by the test stays.
        if (c.sensor.id.empty())
            c.sensor = {"sensor-" + c.id, "Load cell", "S-1", "kN", std::nullopt, 0, std::nullopt};
        if (c.scale.revision.empty())
            c.scale.revision = "test-raw";
    }
    return channels;
}

ChannelList decodeReplayMetadata(const std::string& metadata)
{
    return desktop::decodeMetadata(metadata);
}

} // namespace mirast::testing
