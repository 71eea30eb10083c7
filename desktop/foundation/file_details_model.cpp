#include "desktop/foundation/file_details_model.h"

#include "desktop/foundation/i18n.h"

#include <QFileDialog>
#include <QEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QTreeView>

#include <algorithm>
#include <array>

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

// Keeps the size and date columns inside the view whenever it is laid out
// or resized: the dialog's name column alone is about as wide as its view at
// the size the dialog opens with. The name and type columns take their own
// widths back as the view grows, until the user sets a width by hand.
class DetailColumnsInView : public QObject {
public:
    static constexpr const char* kName = "detailColumnsInView";

    DetailColumnsInView(QTreeView* tree, std::array<int, 4> least) : QObject(tree), tree_(tree), least_(least)
    {
        setObjectName(QLatin1String(kName));
        for (int column = 0; column < 4; ++column) own_[column] = tree->header()->sectionSize(column);
        tree->viewport()->installEventFilter(this);
        connect(tree->header(), &QHeaderView::sectionResized, this, [this](int column) {
            if (!fitting_ && column != kDateColumn) byHand_ = true;
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        QHeaderView* header = tree_->header();
        std::array<int, 4> shown{};
        for (int column = 0; column < 4; ++column)
            shown[column] = header->isSectionHidden(column) ? 0 : byHand_ ? header->sectionSize(column) : own_[column];
        // A stretched last column counts at what it needs, not at what it fills.
        if (header->stretchLastSection() && !header->isSectionHidden(kDateColumn))
            shown[kDateColumn] = least_[kDateColumn];
        const std::array<int, 4> fitted = detailColumnsInRoom(shown, least_, tree_->viewport()->width());
        fitting_ = true;
        for (const int column : {0, kTypeColumn})
            if (!header->isSectionHidden(column) && fitted[column] != header->sectionSize(column))
                header->resizeSection(column, fitted[column]);
        fitting_ = false;
    }

    QTreeView* tree_;
    std::array<int, 4> least_;
    std::array<int, 4> own_{};
    bool fitting_ = false;
    bool byHand_ = false;
};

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
    std::array<int, 4> least{16 * metrics.averageCharWidth(), 0, 8 * metrics.averageCharWidth(), 0};
    for (const auto& [column, width] : needs) {
        tree->header()->resizeSection(column, std::max(tree->header()->sectionSize(column), width + padding));
        if (column != kTypeColumn) least[column] = tree->header()->sectionSize(column);
    }
    // Once per dialog: a language switched meanwhile passes here again.
    delete tree->findChild<QObject*>(QLatin1String(DetailColumnsInView::kName), Qt::FindDirectChildrenOnly);
    new DetailColumnsInView(tree, least);
}

} // namespace

std::array<int, 4> detailColumnsInRoom(std::array<int, 4> shown, std::array<int, 4> least, int room)
{
    int excess = shown[0] + shown[1] + shown[2] + shown[3] - room;
    for (const int column : {0, kTypeColumn}) {
        if (excess <= 0) break;
        const int given = std::clamp(shown[column] - least[column], 0, excess);
        shown[column] -= given;
        excess -= given;
    }
    return shown;
}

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
