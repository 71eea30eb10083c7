#include "desktop/controller/controller.h"

#include "desktop/controller/file_failure.h"
#include "desktop/foundation/i18n.h"
#include "recording/recording_writer.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>

namespace mirast::desktop {

namespace {

QString localTimeText()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// The measurement libraries throw their texts in Simplified Chinese or, for
// failures of the file format and the device protocol, in English; the
// interface shows them in its own language. A text already translated where
// it was thrown stays as it is. A recording file that could not be created
// names the system's reason and the folder.
QString shownFailure(const std::exception& error)
{
    if (dynamic_cast<const ShownFailure*>(&error))
        return QString::fromUtf8(error.what());
    const auto* file = dynamic_cast<const RecordingFileError*>(&error);
    if (!file)
        return localize(QString::fromUtf8(error.what()));
    return fileFailureText(localize(QString::fromUtf8(error.what())), file->systemError(),
                           QString::fromStdU16String(file->path().parent_path().u16string()));
}

} // namespace

QString Controller::logDeviceText() const
{
    if (hardwareMode_)
        return connectionLabel_;
    return multipleDevices_ ? uiText("模拟多设备") : uiText("模拟单设备");
}

void Controller::logEvent(const char* name, QJsonObject members)
{
    if (!eventLog_.isOpen())
        return;
    members.insert(QStringLiteral("time"), localTimeText());
    members.insert(QStringLiteral("event"), QString::fromUtf8(name));
    members.insert(QStringLiteral("device"), logDeviceText());
    QByteArray line = QJsonDocument(members).toJson(QJsonDocument::Compact);
    line.append('\n');
    eventLog_.write(line);
    eventLog_.flush();
}

void Controller::fail(const std::exception& error)
{
    const QString text = QString::fromUtf8(error.what());
    // The log keeps the text as thrown.
    logEvent("operation_error", {{QStringLiteral("reason"), text}});
    refuseRequest(shownFailure(error));
}

void Controller::refuseRequest(const QString& text)
{
    emit message(text);
    // Asked to wait for a job under way is no failure: the request is told
    // to wait, and the notice goes with the wait.
    if (isWaitText(text))
        emit waitRefused(text);
    else
        emit failure(text);
}

bool Controller::isWaitText(const QString& text)
{
    static const char* const waits[] = {
        "正在将标定写入采集器并读回核对，请等待完成。", "正在将输入配置写入采集器，请等待完成。",
        "正在将铭牌参数写入采集器，请等待完成。",       "正在读取 TEDS 电子铭牌，请等待完成。",
        "正在切换激励预热，请等待完成。",               "正在停止采集，请等待完成。",
    };
    return std::any_of(std::begin(waits), std::end(waits), [&](const char* wait) { return uiText(wait) == text; });
}

void Controller::writeLastAcquisitionStop(QJsonObject details) const
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base))
        return;
    details.insert(QStringLiteral("time"), localTimeText());
    details.insert(QStringLiteral("softwareVersion"), QString::fromLatin1(kSoftwareVersion));
    details.insert(QStringLiteral("device"), connectionLabel_);
    QSaveFile file(QDir(base).filePath(QStringLiteral("last-acquisition-stop.json")));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray text = QJsonDocument(details).toJson(QJsonDocument::Indented);
    // Flushed first: a commit that flushes itself keeps a file cut short.
    if (file.write(text) == text.size() && file.flush())
        file.commit();
    else
        file.cancelWriting();
}

} // namespace mirast::desktop
