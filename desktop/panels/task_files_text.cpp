/*
 * Words the counts of files and recordings a task kept, using the singular text for exactly one
 * and the plural otherwise, zero included.
 */
#include "desktop/panels/task_files_text.h"

#include "desktop/foundation/i18n.h"

#include <QFileInfo>

namespace mirast::desktop {

QString keptFilesText(std::uint64_t files, const QString& incompleteFile)
{
    if (incompleteFile.isEmpty())
        return files == 1 ? uiText("已保存 1 个文件") : uiText("已保存 %1 个文件").arg(files);
    const QString name = QFileInfo(incompleteFile).fileName();
    // The name is inserted last, so a "%1" inside it stays as it is.
    return files == 1 ? uiText("已保存 1 个文件（不完整）：%1").arg(name)
                      : uiText("已保存 %1 个文件，最后一个不完整：%2").arg(files).arg(name);
}

QString savedRecordingsSuffix(std::uint64_t files)
{
    return files == 1 ? uiText(" · 已保存 1 份记录") : uiText(" · 已保存 %1 份记录").arg(files);
}

} // namespace mirast::desktop
