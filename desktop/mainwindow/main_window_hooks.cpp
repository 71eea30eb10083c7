// What the sidebar, the channel tree and the inspector ask of the replay view.
#include "desktop/mainwindow/main_window.h"

#include "desktop/mainwindow/channel_name_delegate.h"

#include <QTimer>

namespace mirast::desktop {

std::string MainWindow::replaySelectedChannelId() const
{
    return replay_.channelId;
}

bool MainWindow::replayPlaying() const
{
    return replay_.playbackTimer && replay_.playbackTimer->isActive();
}

QAbstractItemDelegate* MainWindow::makeChannelNameDelegate(std::function<void(std::string, QString)> commit)
{
    return new ChannelNameDelegate(
        [commit = std::move(commit)](const std::string& id, const QString& text) { commit(id, text); }, this);
}

} // namespace mirast::desktop
