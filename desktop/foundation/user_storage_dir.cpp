#include "desktop/foundation/user_storage_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace mirast::desktop {

QString defaultUserStorageDir() { return defaultUserStorageDir(QCoreApplication::applicationDirPath()); }

QString defaultUserStorageDir(const QString& applicationDir)
{
    if (!applicationDir.isEmpty()) {
        const QDir folder(applicationDir);
        const QString data = folder.filePath(QStringLiteral("Data"));
        if (folder.mkpath(QStringLiteral("Data")) && QFileInfo(data).isWritable()) return data;
        if (QFileInfo(applicationDir).isWritable()) return applicationDir;
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace mirast::desktop
