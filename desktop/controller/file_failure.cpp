#include "desktop/controller/file_failure.h"

#include "desktop/foundation/i18n.h"

#include <QDir>

namespace mirast::desktop {

QString fileFailureText(const QString& text, int systemError, const QString& folder)
{
    QString shown = text;
    if (systemError != 0)
        shown = uiText("%1（系统错误 %2：%3）")
                    .arg(text)
                    .arg(systemError)
                    .arg(systemErrorText(systemError));
    return uiText("%1，文件夹：%2").arg(shown, QDir::toNativeSeparators(folder));
}

} // namespace mirast::desktop
