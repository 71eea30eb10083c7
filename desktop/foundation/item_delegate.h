#pragma once

#include <QStyledItemDelegate>

namespace mirast::desktop {

// No focus frame on cells that cannot be edited.
class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Delegate of the channel and value tables: inset editors, the live dot of the
// status column and the curve-colour swatch of the channel column.
class TableItemDelegate : public ItemDelegate {
    Q_OBJECT
public:
    using ItemDelegate::ItemDelegate;

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    void addSwatch(QStyleOptionViewItem* option, const QModelIndex& index) const;
    int swatchOffset(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

} // namespace mirast::desktop
