#pragma once

#include <QIdentityProxyModel>

#include <array>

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
// columns are wide enough for the texts they show, and stay inside the view
// at whatever size the dialog has.
void showFileDetailsInWindowLanguage(QFileDialog& dialog);

// The widths of the name, size, type and date columns in a view `room` wide,
// from their widths `shown`: when they do not fit, the name column (a long
// name is elided, as the view elides it anyway) gives way down to its least
// width, then the type column down to its own; the size and date columns
// keep their widths.
std::array<int, 4> detailColumnsInRoom(std::array<int, 4> shown, std::array<int, 4> least, int room);

} // namespace mirast::desktop
