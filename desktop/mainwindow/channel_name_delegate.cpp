#include "desktop/mainwindow/channel_name_delegate.h"

#include <QLineEdit>

#include <algorithm>

namespace mirast::desktop {

ChannelNameDelegate::ChannelNameDelegate(Commit commit, QObject* parent)
    : QStyledItemDelegate(parent), commit_(std::move(commit))
{
}

QWidget* ChannelNameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("inlineChannelName"));
    // Not below the shown name: cut, an editor left untouched would differ
    // from it and rename the channel on closing.
    editor->setMaxLength(std::max(qsizetype{64}, index.data(Qt::DisplayRole).toString().size()));
    return editor;
}

void ChannelNameDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line || !commit_)
        return;
    const QString text = line->text();
    if (text.trimmed() == index.data(Qt::DisplayRole).toString())
        return;
    commit_(index.data(Qt::UserRole).toString().toStdString(), text);
}

} // namespace mirast::desktop
