/*
 * Fills translated templates with a reason and a place on disk. recordingFailureText localizes a
 * recording's error and, when it has a path, lets keptFileFailureText name the file;
 * fileFailureText names a folder instead, and savedFileError settles which error number applies.
 * No state is kept between calls.
 */
#include "desktop/controller/file_failure.h"

#include "desktop/foundation/i18n.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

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

int savedFileError(const QString& path, int systemError)
{
    // Qt's own refusal may leave some earlier call's errno behind.
    if (QFileInfo(path).isDir())
        return EISDIR;
    return systemError;
}

QString keptFileFailureText(const QString& reason, const QString& path, bool readable)
{
    // The file is told in a sentence of its own, after the reason's.
    QString sentence = reason;
    // The template brings its own full stop, so one Chinese or Latin stop is cut from the reason
    // first.
    if (sentence.endsWith(QChar(0x3002)) || sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    const QString text = readable ? uiText("%1。不完整的文件已保留：%2")
                                  : uiText("%1。没有可读取的数据写入磁盘，文件已保留：%2");
    return text.arg(sentence, QDir::toNativeSeparators(path));
}

QString recordingFailureText(const RecordingStatus& status)
{
    const QString reason = localize(QString::fromStdString(status.error));
    if (status.path.empty())
        return reason;
    // Only a closed recording with 0 blocks counts as unreadable; one still open counts as
    // readable even at 0.
    const bool readable = !status.closed || status.blocksWritten > 0;
    return keptFileFailureText(reason, QString::fromStdString(status.path.string()), readable);
}

} // namespace mirast::desktop
