#include "desktop/foundation/file_details_model.h"

#include "desktop/foundation/i18n.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QTreeView>

#include <algorithm>

namespace mirast::desktop {
namespace {

constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;
// 1023.99 MiB: every digit of a size the dialog shows.
constexpr qint64 kWidestSize = 1073731338;

// The locale's short date with a 24-hour time: Qt words the Taiwan locale's
// short time with a day-period letter it cannot expand ("B6:17").
QString shortDateTime(const QDateTime& time)
{
    if (!time.isValid()) return {};
    const QLocale locale;
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           time.time().toString(QStringLiteral("HH:mm"));
}

// The widest of the texts `format` gives the day of every month that has the
// widest digits, at the widest time.
template <typename Format>
int widestDate(const QFontMetrics& metrics, Format format)
{
    int widest = 0;
    for (int month = 1; month <= 12; ++month) {
        const QDateTime time(QDate(2026, month, 28), QTime(23, 59, 59));
        widest = std::max(widest, metrics.horizontalAdvance(format(time)));
    }
    return widest;
}

// The dialog sizes these columns for short texts; a size with four digits
// before the point, a typical type name and a date of the widest month and
// day fit as the columns word them (`locale` words the size, `date` the date).
template <typename Format>
void fitDetailColumns(QFileDialog& dialog, const QLocale& locale, Format date)
{
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree) return;
    const QFontMetrics metrics(tree->font());
    const int padding = 2 * metrics.averageCharWidth();
    const QString type = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment();
    const std::pair<int, int> needs[] = {{kSizeColumn, metrics.horizontalAdvance(locale.formattedDataSize(kWidestSize))},
                                         {kTypeColumn, metrics.horizontalAdvance(type)},
                                         {kDateColumn, widestDate(metrics, date)}};
    for (const auto& [column, width] : needs)
        tree->header()->resizeSection(column, std::max(tree->header()->sectionSize(column), width + padding));
}

} // namespace

QVariant FileDetailsModel::data(const QModelIndex& index, int role) const
{
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn))
        return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    if (index.column() == kDateColumn) return shortDateTime(files->lastModified(source));
    // A folder's size stays blank, as the dialog shows it.
    if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
    return QLocale().formattedDataSize(files->size(source));
}

void showFileDetailsInWindowLanguage(QFileDialog& dialog)
{
    if (activeLanguage() == QLatin1String("en")) {
        // The dialog's own file model words sizes and dates in the system's
        // regional settings, its short dates with seconds.
        const QLocale system = QLocale::system();
        fitDetailColumns(dialog, system,
                         [&](const QDateTime& time) { return system.toString(time, QLocale::ShortFormat); });
        return;
    }
    dialog.setProxyModel(new FileDetailsModel(&dialog));
    fitDetailColumns(dialog, QLocale(), shortDateTime);
}

} // namespace mirast::desktop
