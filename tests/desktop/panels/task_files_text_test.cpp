/*
 * Checks two functions that put saved counts into words: a sentence about a task's files, and a
 * suffix about its recordings. Tables pair a language and a count with the exact text, covering
 * Simplified Chinese, English and, for a count of one, Traditional Chinese. A loop installs the
 * case's language on the application before calling the function, because the result follows the
 * language installed at that moment.
 */
#include "desktop/panels/task_files_text.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

class TaskFilesText : public ::testing::Test {
protected:
    // The installed language belongs to the shared application and outlives a test. Both loops end
    // in zh_TW, so without this reset later tests would compare their Chinese texts against the
    // wrong language.
    void TearDown() override { installLanguage(*qApp, QStringLiteral("zh_CN")); }
};

TEST_F(TaskFilesText, OneFileReadsInTheSingularAndAnIncompleteLastFileIsNamed)
{
    // The expected texts hold only the part after the last slash, so the directory must not show
    // up in the sentence.
    const QString incomplete = QStringLiteral("/data/tests/MIRAST_20240305_080000_0123456789ab-2.mra");
    struct Case {
        const char* language;
        std::uint64_t files;
        QString incompleteFile;
        const char* text;
    };
    // With one file the note stands in brackets, as no other file could be meant; with two the
    // text has to say that it is the last one.
    const Case cases[] = {
        {"zh_CN", 1, {}, "已保存 1 个文件"},
        {"zh_CN", 3, {}, "已保存 3 个文件"},
        {"zh_CN", 1, incomplete, "已保存 1 个文件（不完整）：MIRAST_20240305_080000_0123456789ab-2.mra"},
        {"zh_CN", 2, incomplete, "已保存 2 个文件，最后一个不完整：MIRAST_20240305_080000_0123456789ab-2.mra"},
        {"en", 1, {}, "1 file saved"},
        {"en", 3, {}, "3 files saved"},
        {"en", 1, incomplete, "1 file saved (incomplete): MIRAST_20240305_080000_0123456789ab-2.mra"},
        {"en", 2, incomplete, "2 files saved; the last one is incomplete: MIRAST_20240305_080000_0123456789ab-2.mra"},
        {"zh_TW", 1, incomplete, "已儲存 1 個檔案（不完整）：MIRAST_20240305_080000_0123456789ab-2.mra"},
    };
    for (const Case& c : cases) {
        installLanguage(*qApp, QString::fromLatin1(c.language));
        EXPECT_EQ(keptFilesText(c.files, c.incompleteFile), QString::fromUtf8(c.text))
            << c.language << ' ' << c.files << ' ' << c.incompleteFile.toStdString();
    }
}

TEST_F(TaskFilesText, OneRecordingReadsInTheSingular)
{
    struct Case {
        const char* language;
        std::uint64_t files;
        const char* text;
    };
    const Case cases[] = {
        {"zh_CN", 1, " · 已保存 1 份记录"}, {"zh_CN", 4, " · 已保存 4 份记录"},
        {"en", 1, " · 1 recording saved"},  {"en", 4, " · 4 recordings saved"},
        {"zh_TW", 1, " · 已儲存 1 份記錄"},
    };
    for (const Case& c : cases) {
        installLanguage(*qApp, QString::fromLatin1(c.language));
        EXPECT_EQ(savedRecordingsSuffix(c.files), QString::fromUtf8(c.text)) << c.language << ' ' << c.files;
    }
}

} // namespace
} // namespace mirast::desktop
