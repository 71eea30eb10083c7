#pragma once

#include <QString>

namespace mirast::desktop {

// The folder offered for recordings, exports and task output: "MIRAST" in the
// user's documents, else in the home folder. User data never goes beside the
// program, which may be a build tree or a system folder.
QString defaultUserStorageDir();
QString defaultUserStorageDir(const QString& documentsDir, const QString& homeDir);

// The folders the recording and export dialogs open in: the folder last used
// for that kind of file while it still exists, else the given fallback.
inline constexpr const char* kRecordingFolderKey = "ui/recordingFolder";
inline constexpr const char* kExportFolderKey = "ui/exportFolder";
QString lastUsedFolder(const char* key, const QString& fallback);
void rememberUsedFolder(const char* key, const QString& filePath);

} // namespace mirast::desktop
