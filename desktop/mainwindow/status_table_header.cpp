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
#include <QTableView>

#include <algorithm>

namespace mirast::desktop {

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
            updateChannelSection();
        },
        Qt::QueuedConnection);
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
