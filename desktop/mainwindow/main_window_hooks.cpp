// Minimal stand-ins for operations that belong to the configuration page, the
// replay view and the window dialogs; each is replaced by the real one of
// those views.
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/i18n.h"
#include "desktop/mainwindow/channel_name_delegate.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace mirast::desktop {
void MainWindow::selectReplayChannel(const std::string&)
{
}

std::string MainWindow::replaySelectedChannelId() const
{
    return {};
}

bool MainWindow::replayPlaying() const
{
    return false;
}

QAbstractItemDelegate* MainWindow::makeChannelNameDelegate(std::function<void(std::string, QString)> commit)
{
    return new ChannelNameDelegate(
        [commit = std::move(commit)](const std::string& id, const QString& text) { commit(id, text); }, this);
}

} // namespace mirast::desktop
