/*
 * Pins the exact wording of three failure texts: a file that could not be created, a file kept
 * after a failure, and a failed recording described by its RecordingStatus. Expected strings are
 * compared whole, so punctuation and spacing count as much as the words. The interface language is
 * state shared through the application object, so each case depends on the language installed
 * before its text is built. The tests that switch it put zh_CN back at their end.
 */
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
        // An errno value that appears in the text as number and reason, so ENOTDIR gives 20. With
        // 0 the whole bracketed part is left out and the folder follows directly.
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
        // Must come before uiText below, which looks the Chinese source text up in the language
        // installed at that moment.
        installLanguage(*qApp, QString::fromLatin1(c.code));
        EXPECT_EQ(fileFailureText(uiText("无法创建导出文件"), c.error, QStringLiteral("/data/exports")),
                  QString::fromUtf8(c.expected))
            << c.code;
    }
    // Later tests in the same process would otherwise run in English, the last case's language.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

// The file a failed recording left is told in a sentence of its own after
// the reason, whether or not the reason ends one itself, and a file no page
// reached whole is told as holding nothing readable.
TEST(FileFailureText, NamesTheFileARecordingFailureLeftOnDisk)
{
    const struct {
        const char* code;
        // Already in the case's language, since it is passed on without uiText. A reason ending in
        // "。" or "." gets no second full stop, while "记录写入失败" gets one added before the next
        // sentence.
        const char* reason;
        bool readable;
        const char* expected;
    } cases[] = {
        {"zh_CN", "记录写入失败（系统错误 27：File too large）", true,
         "记录写入失败（系统错误 27：File too large）。不完整的文件已保留：/data/run.mra"},
        {"zh_CN", "采集任务已中断。", true, "采集任务已中断。不完整的文件已保留：/data/run.mra"},
        {"zh_CN", "记录写入失败", false, "记录写入失败。没有可读取的数据写入磁盘，文件已保留：/data/run.mra"},
        {"zh_TW", "記錄寫入失敗", true, "記錄寫入失敗。不完整的檔案已保留：/data/run.mra"},
        {"zh_TW", "記錄寫入失敗", false, "記錄寫入失敗。沒有可讀取的資料寫入磁碟，檔案已保留：/data/run.mra"},
        {"en", "Recording write failed (system error 28: No space left on device)", true,
         "Recording write failed (system error 28: No space left on device). The incomplete file was kept: "
         "/data/run.mra"},
        {"en", "Acquisition task interrupted.", false,
         "Acquisition task interrupted. Nothing readable reached the disk; the file was kept: /data/run.mra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        installLanguage(*qApp, QString::fromLatin1(c.code));
        EXPECT_EQ(keptFileFailureText(QString::fromUtf8(c.reason), QStringLiteral("/data/run.mra"), c.readable),
                  QString::fromUtf8(c.expected));
    }
    // The last case left English installed.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

// Only a writer that has let go of its file has written all it will: until
// then a file without pages may still get some.
TEST(FileFailureText, ARecordingIsToldAsHoldingNothingReadableOnlyOnceItsWriterEnded)
{
    // The expected texts below are all Simplified Chinese, so one language serves the whole table.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    const struct {
        const char* name;
        std::uint64_t blocks;
        bool closed;
        const char* expected;
    } cases[] = {
        {"pages written", 4, true, "记录队列溢出，文件不完整。不完整的文件已保留：/data/run.mra"},
        {"no page, writer ended", 0, true, "记录队列溢出，文件不完整。没有可读取的数据写入磁盘，文件已保留：/data/run.mra"},
        {"no page yet, writer still writing", 0, false, "记录队列溢出，文件不完整。不完整的文件已保留：/data/run.mra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStatus status;
        status.state = RecordingState::kFailed;
        status.path = "/data/run.mra";
        // An English message, yet the expected text opens with its Chinese wording:
        // recordingFailureText translates the error as well as adding the sentence about the file.
        status.error = "Recording queue overflow; file is incomplete";
        status.blocksWritten = c.blocks;
        // Both fields decide the wording: 0 blocks with closed true reads as nothing readable,
        // while 0 blocks with closed false reads the same as 4 blocks with closed true.
        status.closed = c.closed;
        EXPECT_EQ(recordingFailureText(status), QString::fromUtf8(c.expected));
    }
}

} // namespace
} // namespace mirast::desktop
