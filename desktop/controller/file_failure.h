#pragma once

#include "recording/recording_status.h"

#include <QString>

namespace mirast::desktop {

// A file that could not be created or written, as the window shows it: the
// failure text, the system's reason in the window's language when there is
// one, and the folder, e.g. "无法创建导出文件（系统错误 13：没有访问权限），文件夹：/data/exports".
QString fileFailureText(const QString& text, int systemError, const QString& folder);

// The system error of a failed save of `path`: EISDIR where a folder stands
// in the file's place, which Qt refuses by itself without asking the system;
// else `systemError` (errno as the save left it).
int savedFileError(const QString& path, int systemError);

// A recording that failed after its file was made, as the window shows it:
// the reason, then the file left on disk, which keeps every page that reached
// it whole; `readable` is false when none did, e.g. "记录写入失败（系统错误 27：
// File too large）。不完整的文件已保留：/data/run.mra".
QString keptFileFailureText(const QString& reason, const QString& path, bool readable);

// The reason a recording failed, in the window's language, with the file it
// left. Only a writer that has let go of the file is known to have written
// nothing readable.
QString recordingFailureText(const RecordingStatus& status);

} // namespace mirast::desktop
