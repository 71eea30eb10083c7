#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

namespace mirast::desktop {

// A file dialog's size and date columns as the window's language words them:
// Qt's file model follows the system's regional settings instead.
class FileDetailsModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// English keeps the dialog's own texts; in every language the size and date
// columns are wide enough for the texts they show.
void showFileDetailsInWindowLanguage(QFileDialog& dialog);

} // namespace mirast::desktop
