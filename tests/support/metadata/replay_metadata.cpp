#include "support/metadata/replay_metadata.h"

#include "desktop/controller/recording_metadata.h"


namespace mirast::testing {

std::string encodeReplayMetadata(const ChannelList& channels)
{
    desktop::RecordingMetadataInput input;
    input.channels = &channels;
    input.connectionLabel = QString();
    input.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return desktop::recordingMetadataText(desktop::recordingMetadataObject(input)).toStdString();
}

ChannelList decodeReplayMetadata(const std::string& metadata)
{
    return desktop::decodeMetadata(metadata);
}

} // namespace mirast::testing
