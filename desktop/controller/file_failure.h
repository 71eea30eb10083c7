#pragma once

#include <QString>

namespace mirast::desktop {

// A file that could not be created or written, as the window shows it: the
// failure text, the system's reason in the window's language when there is
// one, and the folder, e.g. "无法创建导出文件（系统错误 13：没有访问权限），文件夹：/data/exports".
QString fileFailureText(const QString& text, int systemError, const QString& folder);

} // namespace mirast::desktop
