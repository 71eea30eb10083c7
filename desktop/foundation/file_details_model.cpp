#include "desktop/foundation/file_details_model.h"

#include "desktop/foundation/i18n.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

namespace mirast::desktop {
namespace {

constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

} // namespace

QVariant FileDetailsModel::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn))
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == kDateColumn) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    // A folder's size stays blank, as the dialog shows it.
    if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
    return QLocale().formattedDataSize(files->size(source));
}

void showFileDetailsInWindowLanguage(QFileDialog& dialog)
{
    if (activeLanguage() == QLatin1String("en")) return;
    dialog.setProxyModel(new FileDetailsModel(&dialog));
}

} // namespace mirast::desktop
