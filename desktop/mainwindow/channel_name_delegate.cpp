#include "desktop/mainwindow/channel_name_delegate.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>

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

// The item's text rect lies inside the row's padding and is no higher than a
// line: an editor with a frame and padding would leave its text no room. The
// editor takes the whole row from where the text starts, and at least the
// height it asks for, centred on the row.
void ChannelNameDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
    const QRect row = option.rect;
    const int height = std::max(row.height(), editor->sizeHint().height());
    const int left = std::clamp(text.left() - 4, row.left(), row.right());
    editor->setGeometry(left, row.center().y() + 1 - (height + 1) / 2, row.right() + 1 - left, height);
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
