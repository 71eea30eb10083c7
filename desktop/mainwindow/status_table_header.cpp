#include "desktop/mainwindow/status_table_header.h"

#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QTableView>
#include <QTextLayout>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Whether `text` wrapped as a cell wraps it fits `width` in at most two lines.
bool fitsTwoLines(const QFont& font, const QString& text, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid() && fits; line = layout.createLine()) {
        line.setLineWidth(width);
        fits = ++lines <= 2 && line.naturalTextWidth() <= width;
    }
    layout.endLayout();
    return fits;
}

// The narrowest width that shows `text` on at most two lines, broken where
// the cell would break it: at spaces, or between Chinese characters.
int twoLineWidth(const QFont& font, const QString& text)
{
    int low = 0;
    int high = QFontMetrics(font).horizontalAdvance(text) + 1;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (fitsTwoLines(font, text, middle))
            high = middle;
        else
            low = middle + 1;
    }
    return high + 1;
}

// Chinese sets no spaces between its words, and a cell breaks such text
// between any two characters ("采集异/常"): a state in it is set whole.
bool breaksInsideWords(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.script() == QChar::Script_Han; });
}

} // namespace

StatusTableHeader::StatusTableHeader(QTableView* table, ChannelModel* model)
    : QHeaderView(Qt::Horizontal, table), table_(table), model_(model)
{
    heading_ = new QLabel(viewport());
    heading_->setObjectName(QStringLiteral("statusChannelHeading"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    heading_->setText(model_->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString());
    selectAll_ = new QCheckBox(viewport());
    selectAll_->setObjectName(QStringLiteral("selectAllExportChannels"));
    selectAll_->setTristate(true);
    selectAll_->hide();
    connect(selectAll_, &QCheckBox::clicked, this, [this] { toggleAll(); });
    connect(model_, &ChannelModel::exportSelectionChanged, this, [this] { updateChannelSection(); });
    // Queued: the header lays out its new sections only after the reset signal.
    connect(
        model_, &QAbstractItemModel::modelReset, this,
        [this] {
            fitDeviceColumn();
            balanceColumns();
            updateChannelSection();
        },
        Qt::QueuedConnection);
    // A status changes only with the acquisition's state, never with a value.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (topLeft.column() <= ChannelModel::statusColumn && bottomRight.column() >= ChannelModel::statusColumn)
                    balanceColumns();
            });
    connect(this, &QHeaderView::geometriesChanged, this, [this] { updateChannelSection(); });
    connect(this, &QHeaderView::sectionResized, this, [this] { updateChannelSection(); });
    connect(table_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateChannelSection(); });
}

void StatusTableHeader::updateChannelSection()
{
    if (count() == 0 || !model_)
        return;
    const Qt::CheckState state = model_->exportCheckState();
    selectAll_->setCheckState(state);
    const QString tip = state == Qt::Checked ? uiText("取消全选通道") : uiText("全选通道");
    selectAll_->setToolTip(tip);
    selectAll_->setAccessibleName(tip);
    // Only rows of an export-mode model that may be exported are checkable.
    bool checkVisible = false;
    for (int row = 0; row < model_->rowCount() && !checkVisible; ++row)
        checkVisible = model_->flags(model_->index(row, 0)).testFlag(Qt::ItemIsUserCheckable);
    selectAll_->setVisible(checkVisible);

    QStyleOptionViewItem option;
    option.initFrom(table_);
    option.rect = QRect(sectionViewportPosition(0), 0, sectionSize(0), height());
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    if (checkVisible)
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.decorationSize = QSize(14, 14);
    option.text = heading_->text();
    option.font = table_->font();
    QStyle* style = table_->style();
    selectAll_->setGeometry(style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table_));
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1;
    // The style places the text; it runs to the section's right edge like the rows' text.
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, table_);
    const int width = option.rect.right() + 1 - text.left() - 2 * margin;
    heading_->setGeometry(text.left() + margin, 0, std::max(0, width), height());
}

void StatusTableHeader::resizeEvent(QResizeEvent* event)
{
    QHeaderView::resizeEvent(event);
    balanceColumns();
    updateChannelSection();
}

void StatusTableHeader::toggleAll()
{
    if (!model_)
        return;
    model_->setAllExportChannelsChecked(model_->exportCheckState() != Qt::Checked);
}

void StatusTableHeader::fitDeviceColumn()
{
    if (!model_)
        return;
    if (deviceColumnWidth_ != 0 && sectionSize(ChannelModel::deviceColumn) != deviceColumnWidth_)
        return;
    table_->resizeColumnToContents(ChannelModel::deviceColumn);
    deviceColumnWidth_ = sectionSize(ChannelModel::deviceColumn);
    deviceContentsWidth_ = deviceColumnWidth_;
}

// The width a cell needs to show its text whole, on two lines where one is
// too wide and a state breaks only between words.
int StatusTableHeader::cellNeed(int row, int column) const
{
    // The window's style sheet pads every cell of a table by 8 px on either
    // side, which the delegate's size hint leaves out.
    constexpr int kCellPadding = 2 * 8;
    const QModelIndex index = model_->index(row, column);
    QString text = index.data().toString();
    // The table's delegate marks a live status with a dot before its text.
    if (column == ChannelModel::statusColumn && index.data(ChannelModel::liveIndicatorRole).toBool())
        text.prepend(QStringLiteral("● "));
    QStyleOptionViewItem option;
    option.initFrom(table_);
    option.font = table_->font();
    option.rect = QRect(0, 0, QWIDGETSIZE_MAX, table_->rowHeight(row));
    const QFontMetrics metrics(table_->font());
    const int oneLine = table_->itemDelegateForIndex(index)->sizeHint(option, index).width();
    const int advance = metrics.horizontalAdvance(text);
    const bool whole = column == ChannelModel::statusColumn && breaksInsideWords(text);
    return oneLine - advance + kCellPadding + (whole ? advance + 2 : twoLineWidth(table_->font(), text));
}

// The status column stretches over what the others leave. Where that is too
// narrow for its texts, the device column, if the user has not sized it,
// gives way down to its own names on two lines; it takes its width back as
// the table grows.
void StatusTableHeader::balanceColumns()
{
    using C = ChannelModel;
    if (!model_ || count() <= C::statusColumn || isSectionHidden(C::statusColumn) || isSectionHidden(C::deviceColumn))
        return;
    if (deviceContentsWidth_ == 0 || sectionSize(C::deviceColumn) != deviceColumnWidth_)
        return;
    int statusNeed = 0;
    int deviceNeed = sectionSizeHint(C::deviceColumn);
    for (int row = 0; row < model_->rowCount(); ++row) {
        statusNeed = std::max(statusNeed, cellNeed(row, C::statusColumn));
        deviceNeed = std::max(deviceNeed, cellNeed(row, C::deviceColumn));
    }
    int others = 0;
    for (int column = 0; column < count(); ++column)
        if (column != C::statusColumn && column != C::deviceColumn && !isSectionHidden(column))
            others += sectionSize(column);
    const int room = viewport()->width() - others - statusNeed;
    const int width = std::max(std::min(room, deviceContentsWidth_), std::min(deviceNeed, deviceContentsWidth_));
    if (width == sectionSize(C::deviceColumn))
        return;
    resizeSection(C::deviceColumn, width);
    deviceColumnWidth_ = width;
}

bool StatusTableHeader::followedByVisibleSection(int logicalIndex) const
{
    for (int visual = visualIndex(logicalIndex) + 1; visual < count(); ++visual) {
        if (!isSectionHidden(this->logicalIndex(visual)))
            return true;
    }
    return false;
}

void StatusTableHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex == 0) {
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = 0;
        option.text.clear();
        style()->drawControl(QStyle::CE_Header, &option, painter, this);
    } else {
        QHeaderView::paintSection(painter, rect, logicalIndex);
    }
    if (!followedByVisibleSection(logicalIndex))
        return;
    painter->save();
    const int middle = rect.center().y();
    painter->fillRect(QRect(rect.right(), middle - 8, 1, 17),
                      QColor(isDarkTheme() ? "#2c313c" : "#c8d2df"));
    painter->restore();
}

} // namespace mirast::desktop
