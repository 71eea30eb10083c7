/*
 * Serves text and value pairs to a combo box: setOptions swaps in a whole list under a model
 * reset, and data answers each role from the pair in the requested row.
 */
#include "desktop/foundation/combo_options_model.h"

#include "desktop/foundation/widget_updates.h"

namespace mirast::desktop {

void ComboOptionsModel::setOptions(Options options, bool force)
{
    // With force set, even an equal list resets the model, and attached views drop their indexes.
    if (!force && options == options_) return;
    beginResetModel();
    options_ = std::move(options);
    endResetModel();
}

int ComboOptionsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(options_.size());
}

QVariant ComboOptionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& [text, value] = options_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return text;
    case Qt::ToolTipRole:
        return plainToolTip(text);
    case Qt::UserRole:
        return value;
    default:
        return {};
    }
}

} // namespace mirast::desktop
