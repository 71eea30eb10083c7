/*
 * Paints and lays out table cells on top of Qt's styled delegate. For each cell Qt asks for a
 * style option; the base class fills it from the model, then these overrides adjust the focus
 * state, text, palette and icon before the style draws it. The live marker and the colour dot
 * appear only when the parent view's object name is "valuesTable". Dot colours come from that
 * view's "curveColors" property, so nothing is cached here.
 */
#include "desktop/foundation/item_delegate.h"

#include "desktop/foundation/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <array>

namespace mirast::desktop {

namespace {

constexpr int kChannelIdRole = Qt::UserRole;
constexpr int kLiveRole = Qt::UserRole + 1;
constexpr int kNameColumn = 0;
constexpr int kStatusColumn = 10;

constexpr std::array<const char*, 8> kCurvePalette{"#3876ce", "#33846d", "#c8102e", "#8a4cb5",
                                                   "#bf770e", "#16858a", "#ba4884", "#576274"};

// Stops at the first checkable row, but a table without any is walked to its end, once for each
// first-column cell whose option is built.
bool anyCheckableName(const QAbstractItemModel& model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.flags(model.index(row, kNameColumn)) & Qt::ItemIsUserCheckable) return true;
    }
    return false;
}

} // namespace

void ItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Only the drawing state is cleared; the cell keeps the actual focus, so keyboard navigation
    // still works.
    if (!index.model() || !(index.model()->flags(index) & Qt::ItemIsEditable)) option->state &= ~QStyle::State_HasFocus;
}

void TableItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const
{
    // Leaves at least 4 pixels above and below the editor. In a cell 30 high, a hint of 28 is cut
    // to 22 and placed 4 below the top.
    const QRect cell = option.rect;
    const int height = std::min(cell.height() - 8, editor->sizeHint().height());
    editor->setGeometry(cell.left() + 6, cell.top() + (cell.height() - height) / 2, cell.width() - 12, height);
}

void TableItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    ItemDelegate::initStyleOption(option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const bool valuesTable = view && view->objectName() == QLatin1String("valuesTable");
    if (valuesTable && index.column() == kStatusColumn && index.data(kLiveRole).toBool()) {
        option->text = QStringLiteral("● ") + option->text;
        const QColor live = isDarkTheme() ? QColor("#22c55e") : QColor("#218665");
        // Both palette roles are set, because a selected row draws its text with HighlightedText
        // and would otherwise lose the live colour.
        option->palette.setColor(QPalette::Text, live);
        option->palette.setColor(QPalette::HighlightedText, live);
    }
    if (valuesTable && index.column() == kNameColumn) addSwatch(option, index);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // The base class applies the model's foreground to normal text only; copying it here keeps
    // that colour on selected rows.
    if (foreground.canConvert<QBrush>() && foreground.isValid())
        option->palette.setBrush(QPalette::HighlightedText, foreground.value<QBrush>());
}

void TableItemDelegate::addSwatch(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const QVariantMap colours = view->property("curveColors").toMap();
    QColor colour(colours.value(index.data(kChannelIdRole).toString()).toString());
    // A channel without an entry gives an empty string and so an invalid colour. The row then
    // picks from the eight palette entries: row 9 takes index 1.
    if (!colour.isValid()) colour = QColor(kCurvePalette[static_cast<std::size_t>(index.row()) % kCurvePalette.size()]);
    const int offset = swatchOffset(*option, index);
    // The shift is transparent space inside the pixmap itself: an offset of 20 makes it 34 wide
    // with the dot from 23 to 31.
    QPixmap swatch(offset + 14, 14);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(offset + 3, 3, 8, 8));
    // Painting must be finished before the pixmap is copied into the icon.
    painter.end();
    option->icon = QIcon(swatch);
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = swatch.size();
}

// Export rows without a check box shift their swatch by the width a check
// indicator takes, so that every swatch of the column lines up.
int TableItemDelegate::swatchOffset(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QAbstractItemModel* model = index.model();
    if (!model || (model->flags(index) & Qt::ItemIsUserCheckable) || !anyCheckableName(*model)) return 0;
    // The shift is measured, not assumed: the style places the same 14-pixel decoration without
    // and with a check indicator, and the difference of the left edges is the offset. Working on a
    // copy leaves the caller's option unchanged.
    QStyleOptionViewItem probe = option;
    probe.features |= QStyleOptionViewItem::HasDecoration;
    probe.decorationSize = QSize(14, 14);
    probe.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int without = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &probe, widget).left();
    probe.features |= QStyleOptionViewItem::HasCheckIndicator;
    const int with = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &probe, widget).left();
    return std::max(0, with - without);
}

} // namespace mirast::desktop
