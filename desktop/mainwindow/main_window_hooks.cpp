// Minimal stand-ins for operations that belong to the configuration page, the
// replay view and the window dialogs; each is replaced by the real one of
// those views.
#include "desktop/mainwindow/main_window.h"

#include "desktop/foundation/i18n.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace mirast::desktop {
namespace {

// Hands an in-place edit to a callback instead of writing the item.
class InlineNameDelegate : public QStyledItemDelegate {
public:
    InlineNameDelegate(std::function<void(std::string, QString)> commit, QObject* parent)
        : QStyledItemDelegate(parent), commit_(std::move(commit))
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setObjectName(QStringLiteral("inlineChannelName"));
        editor->setMaxLength(64);
        return editor;
    }
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        const QString text = static_cast<QLineEdit*>(editor)->text();
        if (text.trimmed() != index.data(Qt::DisplayRole).toString())
            commit_(index.data(Qt::UserRole).toString().toStdString(), text);
    }

private:
    std::function<void(std::string, QString)> commit_;
};

} // namespace

void MainWindow::selectLiveCalibrationChannel(std::string id)
{
    controller_.selectChannel(std::move(id));
}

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

void MainWindow::showConnectionErrorDialog(const QString& title, const QString& detail)
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("deviceConnectionErrorDialog"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(detail, &dialog);
    text->setObjectName(QStringLiteral("deviceConnectionErrorDetail"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
}

void MainWindow::showDeviceCalibrationDetails()
{
}

QAbstractItemDelegate* MainWindow::makeChannelNameDelegate(std::function<void(std::string, QString)> commit)
{
    return new InlineNameDelegate(std::move(commit), this);
}

} // namespace mirast::desktop
