#pragma once

#include <QString>

namespace mirast::desktop {

// The folder offered for recordings, exports and task output: "Data" beside
// the program when it can be written, else the program's folder, else the
// user's documents.
QString defaultUserStorageDir();
QString defaultUserStorageDir(const QString& applicationDir);

} // namespace mirast::desktop
