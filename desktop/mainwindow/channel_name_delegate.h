#pragma once

#include <QStyledItemDelegate>

#include <functional>
#include <string>

namespace mirast::desktop {

// In-place renaming of a channel item. The delegate never writes the model:
// a changed name goes to the callback, which decides what happens to it.
class ChannelNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Commit = std::function<void(const std::string& channelId, const QString& text)>;

    ChannelNameDelegate(Commit commit, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    Commit commit_;
};

} // namespace mirast::desktop
