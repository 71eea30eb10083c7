#pragma once

#include <QString>

#include <cstdint>

namespace mirast::desktop {

// How many files a task kept, one in the singular. `incompleteFile`, the path
// of the last of them left incomplete by an interruption, is named by its
// file name; empty when every file is complete.
QString keptFilesText(std::uint64_t files, const QString& incompleteFile);

// " · 已保存 N 份记录" after the live page's task hint, one in the singular.
QString savedRecordingsSuffix(std::uint64_t files);

} // namespace mirast::desktop
