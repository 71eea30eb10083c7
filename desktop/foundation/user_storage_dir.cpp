#include "desktop/foundation/user_storage_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace mirast::desktop {
namespace {

const QString kFolderName = QStringLiteral("MIRAST");

// The named folder inside parent, made if missing; empty when it cannot be
// made or written.
QString writableFolderIn(const QString& parent)
{
    if (parent.isEmpty()) return {};
    const QDir base(parent);
    const QString folder = base.filePath(kFolderName);
    if (!base.mkpath(kFolderName)) return {};
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable() ? folder : QString();
}

} // namespace

QString defaultUserStorageDir()
{
    return defaultUserStorageDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                 QDir::homePath());
}

QString defaultUserStorageDir(const QString& documentsDir, const QString& homeDir)
{
    for (const QString& parent : {documentsDir, homeDir}) {
        const QString folder = writableFolderIn(parent);
        if (!folder.isEmpty()) return folder;
    }
    // Nowhere writable: offer the usual place, where saving then fails with its own message.
    return QDir(documentsDir.isEmpty() ? homeDir : documentsDir).filePath(kFolderName);
}

QString lastUsedFolder(const char* key, const QString& fallback)
{
    const QString folder = QSettings().value(QLatin1String(key)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : fallback;
}

void rememberUsedFolder(const char* key, const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!folder.isEmpty()) QSettings().setValue(QLatin1String(key), folder);
}

} // namespace mirast::desktop
