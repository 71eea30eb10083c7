/*
 * Lists channels in a four-column table where the user picks them and sets an automatic tare with
 * its duration. Edits go straight into the maps reached through choices_, keyed by channel id, so
 * they survive each rebuild of the rows. rebuild fills the rows from those maps and adds defaults
 * for new ids. Row checks and the select-all box in the header keep each other in step through
 * syncSelectAllCheck, and both paths end in selectionEdited. The custom header lays a real label
 * and check box over its first section and paints the other sections itself.
 */
#include "desktop/panels/task_channel_table.h"

#include "core/channel_descriptor.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/widget_updates.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Column 0 items carry the channel id under this role, so an edit finds its map key without
// relying on the row number or the displayed name.
constexpr int kChannelIdRole = Qt::UserRole;

// Header whose first section is covered by two child widgets instead of painted text. The table
// creates these widgets and assigns them after construction, so the methods that use them must
// cope with null pointers.
class TaskChannelHeader : public QHeaderView {
public:
    explicit TaskChannelHeader(QTableWidget* owner)
        : QHeaderView(Qt::Horizontal, owner)
        , table(owner)
    {
    }
    ~TaskChannelHeader() override = default;

    void updateChannelSection();

    QTableWidget* table = nullptr;
    QLabel* title = nullptr;
    QCheckBox* selectAll = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QHeaderView::resizeEvent(event);
        updateChannelSection();
    }
    void showEvent(QShowEvent* event) override
    {
        QHeaderView::showEvent(event);
        updateChannelSection();
        // Must follow updateChannelSection, because the fit compares the text with the title width
        // which that call has just set.
        fitHeadingOnce();
    }
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    void fitHeadingOnce();
    void paintPlainSection(QPainter* painter, const QRect& rect, int logicalIndex) const;
    void paintInfoGlyph(QPainter* painter, const QRect& rect, int logicalIndex) const;
    void paintDivider(QPainter* painter, const QRect& rect, int logicalIndex) const;

    // Set by the first fit that really measures; later shows then leave the column width alone.
    bool headingFitted_ = false;
};

// Asks the style where it would put the check box and text of a table cell as wide as section 0,
// then places the header's widgets there, so that they line up with the checks and names in the
// rows below.
void TaskChannelHeader::updateChannelSection()
{
    if (count() == 0 || !title || !selectAll)
        return;
    QStyleOptionViewItem option;
    // initFrom also fills in the rectangle and font metrics, so the values set below have to come
    // after it.
    option.initFrom(table);
    option.widget = table;
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = title->text();
    // The heading is drawn in its own font (the style sheet's 14 px, weight
    // 500), larger than the table's: the text rectangle must be sized in it,
    // or the heading's last letters are cut.
    option.font = title->font();
    option.fontMetrics = title->fontMetrics();
    // The viewport position includes the horizontal scroll offset, which is why the scroll bar is
    // connected to this method too.
    option.rect = QRect(sectionViewportPosition(0), 0, sectionSize(0), viewport()->height());
    QStyle* style = table->style();
    selectAll->setGeometry(style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table));
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, table);
    // Insets the label on both sides as item text is inset: with a margin of 3, a 60 pixel text
    // rectangle leaves 54. The clamp to 0 keeps a very narrow column from giving a negative width.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    title->setGeometry(text.left() + margin, option.rect.top(), std::max(0, text.width() - 2 * margin),
                       option.rect.height());
}

// The first column's width suits the Chinese heading; a longer translation
// ("Channel") would be cut. Widened once, when the style sheet's font is
// known, so that the user's own resizing is left alone afterwards.
void TaskChannelHeader::fitHeadingOnce()
{
    // Returns before the flag is set, so a call made too early does not use up the single fit.
    if (headingFitted_ || count() == 0 || !title)
        return;
    headingFitted_ = true;
    title->ensurePolished();
    // If the text needs 70 pixels and the label has 52, the section grows by 18, from 96 to 114.
    // The resize emits sectionResized, which the table connects to updateChannelSection, so the
    // label widens as well.
    const int missing = title->fontMetrics().horizontalAdvance(title->text()) - title->width();
    if (missing > 0)
        resizeSection(0, sectionSize(0) + missing);
}

void TaskChannelHeader::paintPlainSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    // The title label shows this heading; painted text would appear a second time beneath it.
    option.text.clear();
    style()->drawControl(QStyle::CE_Header, &option, painter, this);
}

void TaskChannelHeader::paintInfoGlyph(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &option, this);
    // The text start comes from the style, but is taken as at least 9 pixels inside the section.
    const int x0 = std::max(rect.left() + 9, label.left());
    QFont heading = painter->font();
    heading.setPixelSize(14);
    heading.setWeight(QFont::Medium);
    // The heading is measured in the painter's font and in a 14 pixel medium one, and the wider
    // result counts, so the glyph does not overlap the text in either.
    const int w = std::max(QFontMetrics(painter->font()).horizontalAdvance(text),
                           QFontMetrics(heading).horizontalAdvance(text));
    // The 18 pixels are a gap of 4 and a glyph of 14, with 4 more kept free at the right edge. In
    // a section spanning 0 to 91 with x0 at 9, a 60 pixel text still fits (87 is not above 87),
    // while 61 drops the glyph.
    if (x0 + w + 18 > rect.right() - 4)
        return;
    const double x = x0 + w + 4;
    const double y = (rect.top() + rect.bottom()) / 2 - 7;
    const QColor colour(isDarkTheme() ? "#94a3b8" : "#64748b");
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(colour, 1.2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(QRectF(x + 0.5, y + 0.5, 13, 13));
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    painter->drawEllipse(QRectF(x + 6, y + 3.2, 2, 2));
    painter->drawRoundedRect(QRectF(x + 6.2, y + 6.4, 1.6, 4.4), 0.7, 0.7);
    painter->restore();
}

// Draws the line only if a visible section follows, so the last visible one has none. The search
// runs in visual order and skips hidden sections. The parameter is called section because
// logicalIndex would hide the member function used in the loop.
void TaskChannelHeader::paintDivider(QPainter* painter, const QRect& rect, int section) const
{
    bool laterVisible = false;
    for (int visual = visualIndex(section) + 1; visual < count() && !laterVisible; ++visual)
        laterVisible = !isSectionHidden(logicalIndex(visual));
    if (!laterVisible)
        return;
    const int mid = (rect.top() + rect.bottom()) / 2;
    // In a header 38 pixels high, mid is 18 and the line covers rows 10 to 26.
    painter->fillRect(QRect(rect.right(), mid - 8, 1, 17), QColor(isDarkTheme() ? "#2c313c" : "#c8d2df"));
}

void TaskChannelHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (logicalIndex == 0) {
        paintPlainSection(painter, rect, logicalIndex);
    } else {
        // Painter changes made by the base class must not leak into the glyph and divider drawn
        // afterwards.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (logicalIndex == 3)
            paintInfoGlyph(painter, rect, logicalIndex);
    }
    paintDivider(painter, rect, logicalIndex);
}

// Wraps an editor so that it keeps its own size at the left of the cell. The layout makes the
// field a child of the returned widget, so deleting the wrapper deletes the editor too.
QWidget* tableCell(QWidget* field, int leftMargin, QWidget* parent)
{
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(leftMargin, 0, 0, 0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(field);
    return cell;
}

// Placeholder for a row without tare editors. Without flags it can be neither selected nor edited;
// setItem hands its ownership to the table.
QTableWidgetItem* dashItem()
{
    auto* item = new QTableWidgetItem(QStringLiteral("—"));
    item->setFlags(Qt::NoItemFlags);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

} // namespace

bool eligibleForAutoTare(const ChannelDescriptor& channel)
{
    return !channel.calculated && channel.scale.valid;
}

QString TaskChannelTable::autoTareTimingToolTip()
{
    // One literal on one line: the catalog key is the whole five-line text.
    // clang-format off
    return uiText("自动调零时机说明：\n• 倒计时 / 定时采集：到点后先调零，调零完成后才正式记录（实际开录 = 设定时间 + 最长调零时长）\n• 周期采集：仅第一轮到点时调零一次，后续轮次沿用该零点\n• 触发采集：启动任务后先调零，完成后进入等待触发，多次触发沿用该零点\n• 多通道同时启用时，按最长调零时长同步等待");
    // clang-format on
}

TaskChannelTable::TaskChannelTable(const TaskChannelChoices& choices, QWidget* parent)
    : QTableWidget(0, 4, parent)
    , choices_(choices)
{
    setObjectName(QStringLiteral("acquisitionTaskChannels"));
    auto* header = new TaskChannelHeader(this);
    setHorizontalHeader(header);
    title_ = new QLabel(uiText("通道"), header->viewport());
    title_->setObjectName(QStringLiteral("taskChannelHeading"));
    // Lets mouse events pass through the label to the header, so dragging a section edge still
    // works there.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    selectAll_ = new QCheckBox(header->viewport());
    selectAll_->setObjectName(QStringLiteral("selectAllAcquisitionTaskChannels"));
    selectAll_->setToolTip(uiText("Select All"));
    selectAll_->setAccessibleName(uiText("Select All"));
    header->title = title_;
    header->selectAll = selectAll_;
    connect(header, &QHeaderView::geometriesChanged, header, &TaskChannelHeader::updateChannelSection);
    connect(header, &QHeaderView::sectionResized, header, &TaskChannelHeader::updateChannelSection);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, header, &TaskChannelHeader::updateChannelSection);
    setItemDelegate(new ItemDelegate(this));

    // Creates the header items; horizontalHeaderItem would return null in the loop below if this
    // came later.
    setHorizontalHeaderLabels({uiText("通道"), uiText("设备"), uiText("自动调零"), uiText("调零时长（秒）")});
    for (int column : {2, 3})
        horizontalHeaderItem(column)->setToolTip(autoTareTimingToolTip());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setShowGrid(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(50);
    header->setFixedHeight(38);
    header->setMinimumSectionSize(76);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    const int widths[] = {96, 200, 92, 148};
    for (int column = 0; column < 4; ++column)
        setColumnWidth(column, widths[column]);
    setMinimumHeight(170);

    // Uses clicked, which only a user action emits, so setting the state in syncSelectAllCheck
    // never starts a selection of all rows.
    connect(selectAll_, &QCheckBox::clicked, this, &TaskChannelTable::selectAllClicked);
    connect(this, &QTableWidget::itemChanged, this, &TaskChannelTable::itemEdited);
    syncSelectAllCheck();
}

TaskChannelTable::~TaskChannelTable() = default;

// Replaces the rows and returns a choice of "name · device" with the id for each channel that is
// not calculated. The choice maps must be present, since they are dereferenced unchecked. Nothing
// is erased from them here, so a channel that disappears and returns under the same id gets its
// earlier choices back.
ComboOptionsModel::Options TaskChannelTable::rebuild(const std::vector<ChannelDescriptor>& channels)
{
    // Filling the items would otherwise reach itemEdited and emit selectionEdited for changes that
    // the user did not make.
    const QSignalBlocker blocker(this);
    // Taken out of the view first (it tracks its index widgets), then deleted
    // now rather than later, so that no stale editor of a channel keeps its
    // name or its connections until the event loop runs.
    for (int row = 0; row < rowCount(); ++row) {
        for (int column : {2, 3}) {
            // Null for a row that held dashes; deleting null does nothing.
            QWidget* widget = cellWidget(row, column);
            removeCellWidget(row, column);
            delete widget;
        }
    }
    setRowCount(static_cast<int>(channels.size()));
    ComboOptionsModel::Options options;
    for (int row = 0; row < static_cast<int>(channels.size()); ++row) {
        const ChannelDescriptor& channel = channels[static_cast<std::size_t>(row)];
        const QString name = dataText(channel.name);
        const QString device = measurementDeviceName(channel);
        auto* nameItem = new QTableWidgetItem(name);
        nameItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        nameItem->setData(kChannelIdRole, QString::fromStdString(channel.id));
        nameItem->setToolTip(plainToolTip(name));
        // try_emplace leaves an existing entry untouched: an unknown channel starts selected,
        // while one the user has cleared stays cleared.
        const bool selected = choices_.selection->try_emplace(channel.id, true).first->second;
        nameItem->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
        setItem(row, 0, nameItem);
        auto* deviceItem = new QTableWidgetItem(device);
        deviceItem->setFlags(Qt::ItemIsEnabled);
        deviceItem->setToolTip(plainToolTip(device));
        setItem(row, 1, deviceItem);
        for (int column : {2, 3}) {
            removeCellWidget(row, column);
            // takeItem passes ownership to the caller, hence the delete. A dash left from the
            // previous channel in this row would otherwise remain beneath the new editors.
            delete takeItem(row, column);
        }
        if (eligibleForAutoTare(channel)) {
            addAutoTareCells(row, channel.id);
        } else {
            setItem(row, 2, dashItem());
            setItem(row, 3, dashItem());
        }
        if (!channel.calculated)
            options.emplace_back(name + QStringLiteral(" · ") + device, QString::fromStdString(channel.id));
    }
    return options;
}

// Builds the two editors of a row, by default off and 1.0 second. The stored values are applied
// before the signals are connected, so creating the editors does not write back to the maps.
void TaskChannelTable::addAutoTareCells(int row, const std::string& id)
{
    const bool autoTare = choices_.autoTare->try_emplace(id, false).first->second;
    const double seconds = choices_.tareSeconds->try_emplace(id, 1.0).first->second;
    auto* check = new QCheckBox;
    check->setObjectName(QStringLiteral("acquisitionTaskChannelAutoTare_%1").arg(row));
    check->setProperty("tableCheck", true);
    check->setFixedSize(16, 16);
    check->setChecked(autoTare);
    check->setToolTip(autoTareTimingToolTip());
    setCellWidget(row, 2, tableCell(check, 4, this));

    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(QStringLiteral("acquisitionTaskChannelAutoTareSeconds_%1").arg(row));
    spin->setStyleSheet(QStringLiteral("QDoubleSpinBox{margin:0;}"));
    spin->setDecimals(1);
    spin->setRange(0.2, 30.0);
    spin->setSingleStep(0.1);
    // Decimals and range have to be set first, because setValue rounds and clamps to them: a
    // stored 45.0 would show as 30.0.
    spin->setValue(seconds);
    spin->setEnabled(autoTare);
    spin->setToolTip(autoTareTimingToolTip());
    spin->setFixedSize(124, 36);
    setCellWidget(row, 3, tableCell(spin, 3, this));

    // The id is captured by value, as the channel list may be gone when the user clicks. With spin
    // as the context, the connection ends when the spin box is deleted. Switching off only
    // disables the duration and keeps its value.
    connect(check, &QCheckBox::toggled, spin, [this, id, spin](bool on) {
        (*choices_.autoTare)[id] = on;
        spin->setEnabled(on);
    });
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this, id](double value) { (*choices_.tareSeconds)[id] = value; });
}

// Derives the header box from the row checks: with 2 of 3 rows checked it is partly checked, and
// without rows it is cleared and disabled.
void TaskChannelTable::syncSelectAllCheck()
{
    int checked = 0;
    for (int row = 0; row < rowCount(); ++row) {
        if (const QTableWidgetItem* cell = item(row, 0); cell && cell->checkState() == Qt::Checked)
            ++checked;
    }
    const QSignalBlocker blocker(selectAll_);
    selectAll_->setEnabled(rowCount() > 0);
    // Tristate only while partly checked, so a click on a cleared box checks it.
    selectAll_->setTristate(checked > 0 && checked < rowCount());
    // Tested before the comparison with rowCount, because an empty table has 0 equal to 0 and
    // would otherwise show as fully checked.
    if (checked == 0)
        selectAll_->setCheckState(Qt::Unchecked);
    else if (checked == rowCount())
        selectAll_->setCheckState(Qt::Checked);
    else
        selectAll_->setCheckState(Qt::PartiallyChecked);
}

// Gives all rows the new state of the box. A click on a partly checked box moves it to checked, so
// it selects the remaining rows.
void TaskChannelTable::selectAllClicked(bool checked)
{
    {
        // Keeps itemEdited from running for each row, so one click emits selectionEdited once. The
        // blocker must end with this scope, or that signal would be suppressed as well.
        const QSignalBlocker blocker(this);
        for (int row = 0; row < rowCount(); ++row) {
            QTableWidgetItem* cell = item(row, 0);
            if (!cell)
                continue;
            cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            (*choices_.selection)[cell->data(kChannelIdRole).toString().toStdString()] = checked;
        }
    }
    syncSelectAllCheck();
    emit selectionEdited();
}

// Handles a check changed in a single row; only column 0 holds the selection. The map is written
// before the signal, so receivers already find the new state there.
void TaskChannelTable::itemEdited(QTableWidgetItem* changed)
{
    if (!changed || changed->column() != 0)
        return;
    (*choices_.selection)[changed->data(kChannelIdRole).toString().toStdString()] = changed->checkState() == Qt::Checked;
    syncSelectAllCheck();
    emit selectionEdited();
}

} // namespace mirast::desktop
