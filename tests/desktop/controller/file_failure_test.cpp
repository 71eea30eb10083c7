#include "desktop/controller/file_failure.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cerrno>

namespace mirast::desktop {
namespace {

TEST(FileFailureText, NamesTheSystemsReasonAndTheFolderInTheWindowsLanguage)
{
    const struct {
        const char* code;
        int error;
        const char* expected;
    } cases[] = {
        {"zh_CN", ENOTDIR, "无法创建导出文件（系统错误 20：路径中有一项不是文件夹），文件夹：/data/exports"},
        {"zh_CN", 0, "无法创建导出文件，文件夹：/data/exports"},
        {"zh_TW", EACCES, "無法建立匯出檔案（系統錯誤 13：沒有存取權限），資料夾：/data/exports"},
        {"zh_TW", EROFS, "無法建立匯出檔案（系統錯誤 30：檔案系統為唯讀），資料夾：/data/exports"},
        {"en", ENOSPC, "Cannot create the export file (system error 28: No space left on device); folder: /data/exports"},
    };
    for (const auto& c : cases) {
        installLanguage(*qApp, QString::fromLatin1(c.code));
        EXPECT_EQ(fileFailureText(uiText("无法创建导出文件"), c.error, QStringLiteral("/data/exports")),
                  QString::fromUtf8(c.expected))
            << c.code;
    }
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

} // namespace
} // namespace mirast::desktop
