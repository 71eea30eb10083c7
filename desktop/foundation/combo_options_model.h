#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace mirast::desktop {

// Options of a combo box as (text, value); an unchanged list keeps the
// current index and any open popup undisturbed.
class ComboOptionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using Options = std::vector<std::pair<QString, QVariant>>;

    using QAbstractListModel::QAbstractListModel;

    void setOptions(Options options, bool force = false);
    const Options& options() const { return options_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    Options options_;
};

} // namespace mirast::desktop
