/*
 * Lets the user change the deck's cards as rows of a table in a modal dialog. edit() fills the
 * table from cards_, blocks until the dialog closes, reads the rows back as new cards and hands
 * them to applyEdit(), which shows and saves them. Updates can go on while the dialog is open, so
 * the layout key is noted beforehand to tell whether the channel set has changed since. Between
 * the two ends the table is the only holder of the edit, including the card sizes, which have no
 * column.
 */
#include "desktop/panels/numeric_deck.h"

#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mirast::desktop {

namespace {

// The column order is a contract: addEditorRow() places its editors by it, and editedCards() casts
// the cell widgets by it.
QTableWidget* editorTable(QDialog& dialog)
{
    auto* table = new QTableWidget(0, 4, &dialog);
    table->setObjectName(QStringLiteral("numericEditorTable"));
    table->setShowGrid(false);
    table->setCornerButtonEnabled(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setHorizontalHeaderLabels({uiText("通道"), uiText("显示类型"), uiText("更新间隔/秒"), uiText("小数位")});
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    return table;
}

} // namespace

QString NumericDeck::editorHint() const
{
    return uiText("更新间隔同时作为统计时长：例如设为0.5秒，每0.5秒刷新最近0.5秒的平均值、RMS、AC RMS、最小值、最大值或峰峰值。实时值按此间隔刷新。") +
           (replay_ ? uiText("整段极值使用整份记录，拖动游标时立即刷新。") : uiText("整段极值从本次采集开始。")) +
           uiText("原始进制仅用于整数输入通道。");
}

void NumericDeck::addEditorRow(QTableWidget& table, const Card& card) const
{
    // The same limit readConfiguration() applies; with more rows, the saved arrangement would be
    // refused as a whole on reading.
    if (table.rowCount() >= kMaxCards) return;
    const int row = table.rowCount();
    table.insertRow(row);

    auto* channel = new QComboBox(&table);
    channel->addItem(uiText("跟随当前选择"), QString());
    for (const ChannelDescriptor& descriptor : visibleChannels_)
        channel->addItem(distinctChannelName(descriptor, visibleChannels_), QString::fromStdString(descriptor.id));
    // Entry 0, follow the selection, is the fallback, so the search starts at 1. A card whose
    // channel is not among the visible ones therefore opens as a following card.
    int current = 0;
    for (int i = 1; i < channel->count(); ++i)
        if (channel->itemData(i).toString() == card.channel) current = i;
    channel->setCurrentIndex(current);
    // Width and height have no editor; they ride on the channel box so that editedCards() can give
    // them back unchanged.
    channel->setProperty("cardWidth", card.width);
    channel->setProperty("cardHeight", card.height);

    auto* type = new QComboBox(&table);
    type->addItems(types());
    type->setCurrentIndex(card.type);

    auto* interval = new QDoubleSpinBox(&table);
    // Set before the value, because the box rounds to its decimals: with the default of two, 256
    // ms would come back as 260.
    interval->setDecimals(3);
    interval->setRange(0.1, 60.0);
    interval->setSingleStep(0.1);
    interval->setValue(card.intervalMs / 1000.0);
    interval->setToolTip(uiText("数字刷新的间隔，也是统计值的计算时长；不足此时长时使用已有有效样本"));

    auto* decimals = new QSpinBox(&table);
    decimals->setRange(0, 9);
    decimals->setValue(card.decimals);

    // Rows do not grow to fit cell widgets by themselves. The tallest editor sets the height, with
    // 40 as the least: a hint of 44 gives a row of 52.
    int height = 40;
    const QList<QWidget*> editors{channel, type, interval, decimals};
    for (int column = 0; column < editors.size(); ++column) {
        table.setCellWidget(row, column, editors[column]);
        height = std::max(height, editors[column]->sizeHint().height());
    }
    table.setRowHeight(row, height + 8);
}

std::vector<NumericDeck::Card> NumericDeck::editedCards(const QTableWidget& table) const
{
    std::vector<Card> edited;
    for (int row = 0; row < table.rowCount(); ++row) {
        const auto* channel = qobject_cast<QComboBox*>(table.cellWidget(row, 0));
        const auto* type = qobject_cast<QComboBox*>(table.cellWidget(row, 1));
        const auto* interval = qobject_cast<QDoubleSpinBox*>(table.cellWidget(row, 2));
        const auto* decimals = qobject_cast<QSpinBox*>(table.cellWidget(row, 3));
        if (channel == nullptr || type == nullptr || interval == nullptr || decimals == nullptr) continue;
        Card card;
        card.channel = channel->currentData().toString();
        card.type = type->currentIndex();
        // Rounds instead of cutting, because a product such as 1.001 * 1000 can fall just under
        // 1001 and a plain cast would lose a millisecond.
        card.intervalMs = static_cast<int>(std::lround(interval->value() * 1000.0));
        card.decimals = decimals->value();
        card.width = channel->property("cardWidth").toInt();
        card.height = channel->property("cardHeight").toInt();
        edited.push_back(std::move(card));
    }
    return edited;
}

// The editor offers the channels of the set it was opened for. When that set
// went while it was open (a device lost, a late scan), the edit is the user's
// arrangement of the set that went: it is stored for it, so that it shows
// when those channels come back, and the set on screen shows it as it shows
// any arrangement after a change the user did not make.
void NumericDeck::applyEdit(std::vector<Card> edited, const QString& editedKey)
{
    // The set is still the one the editor was opened for. In a replay deck both keys are empty, so
    // it always takes this branch.
    if (editedKey == layoutKey_) {
        // A card bound to a channel the deck does not show (a replay deck's
        // card of a channel the recording lacks) follows the selection.
        for (Card& card : edited)
            if (!card.channel.isEmpty() && descriptorIndex(card.channel.toStdString()) == visibleChannels_.size())
                card.channel.clear();
        cards_ = std::move(edited);
        rebuild();
        save();
        return;
    }
    // Shown first, so that enterLayoutKey() below finds the edited cards on screen as the ones to
    // carry over.
    cards_ = std::move(edited);
    rebuild();
    // The key is swapped only for the save, which files the cards under the set they were edited
    // for. If that key is empty, store() writes nothing.
    const QString shownKey = std::exchange(layoutKey_, editedKey);
    save();
    layoutKey_ = shownKey;
    // The stamp just drawn lets the edited cards win here unless all their channels are gone; then
    // the stored cards or the defaults appear. False keeps them from being stored under the key on
    // screen.
    enterLayoutKey(false);
}

void NumericDeck::edit()
{
    // Guarded because the dialog is a child of the deck and can be destroyed while exec() runs.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("numericEditor"));
    dialog->setWindowTitle(uiText("编辑数值显示"));
    dialog->resize(860, 420);
    dialog->setMinimumSize(720, 360);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(uiText("数值显示设置"), dialog);
    title->setObjectName(QStringLiteral("sectionTitle"));
    column->addWidget(title);
    auto* hint = new QLabel(editorHint(), dialog);
    hint->setObjectName(QStringLiteral("dialogHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    QTableWidget* table = editorTable(*dialog);
    column->addWidget(table);

    auto* actions = new QHBoxLayout;
    auto* add = new QPushButton(uiText("添加显示"), dialog);
    add->setObjectName(QStringLiteral("addNumericDisplay"));
    auto* remove = new QPushButton(uiText("删除所选"), dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("numericEditorButtons"));
    buttons->button(QDialogButtonBox::Ok)->setText(uiText("应用"));
    buttons->button(QDialogButtonBox::Cancel)->setText(uiText("取消"));
    actions->addWidget(add);
    actions->addWidget(remove);
    actions->addStretch(1);
    actions->addWidget(buttons);
    column->addLayout(actions);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, dialog, [this, table] { addEditorRow(*table, Card{}); });
    connect(remove, &QPushButton::clicked, dialog, [table] {
        // The last row cannot be removed, since a configuration without cards is refused. The
        // current row is -1 when there is none.
        if (table->rowCount() > 1 && table->currentRow() >= 0) table->removeRow(table->currentRow());
    });
    for (const Card& card : cards_) addEditorRow(*table, card);

    const QString editedKey = layoutKey_;
    QPointer<NumericDeck> self(this);
    // Raised before exec() so that frames replaced while the dialog is open, or by applyEdit()
    // after it, are held back by retireFrames().
    ++editDepth_;
    const int result = dialog->exec();
    // Closing the window deletes the deck, and with it the dialog, while it runs.
    if (!self) return;
    if (dialog && result == QDialog::Accepted) {
        applyEdit(editedCards(*table), editedKey);
        // Sent after the cards are in place and saved, so a listener that reads configuration()
        // gets the new ones.
        emit configurationEdited();
    }
    delete dialog.data();
    // Only the last open editor releases the frames, and only for deferred deletion, as the gear's
    // click that led here has still to return.
    if (--editDepth_ == 0) releaseRetiredFrames();
}

} // namespace mirast::desktop
