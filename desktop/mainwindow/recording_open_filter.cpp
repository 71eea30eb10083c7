/*
 * Passes file-open events to a callback, or holds the latest path until attach supplies one.
 */
#include "desktop/mainwindow/recording_open_filter.h"

#include <QFileOpenEvent>
#include <QUrl>

#include <utility>

namespace mirast::desktop {

void RecordingOpenFilter::attach(std::function<void(const QString&)> callback)
{
    callback_ = std::move(callback);
    if (!callback_ || pending_.isEmpty())
        return;
    // Emptied before the call, so a callback that re-enters attach does not receive the same path
    // twice.
    const QString path = std::exchange(pending_, QString());
    callback_(path);
}

bool RecordingOpenFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FileOpen)
        return QObject::eventFilter(watched, event);
    const auto* open = static_cast<QFileOpenEvent*>(event);
    QString path = open->file();
    // The URL is used only when the event has no file name and the URL is local.
    if (path.isEmpty() && open->url().isLocalFile())
        path = open->url().toLocalFile();
    if (path.isEmpty())
        return QObject::eventFilter(watched, event);
    if (callback_)
        callback_(path);
    else
        pending_ = path;
    // Returning true ends the event's delivery here.
    return true;
}

} // namespace mirast::desktop
