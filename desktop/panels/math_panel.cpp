/*
 * Edits the math channel definitions in a table and hands them to the controller. reload fills the
 * table from the controller, and from then on the table holds the working copy, with ids and
 * bindings stored on each name cell. The formula editor mirrors the expression of the current row
 * in both directions, and the updating flag stops the two from answering each other's signals.
 * definitions() turns the rows into the list that MathChannels checks and applyThroughController
 * submits. The controller's channelsChanged signal leads back to reload, while its updated signal
 * refreshes only the status column and the enabled states.
 */
#include "desktop/panels/math_panel.h"

#include "core/math_channels.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/math_formula_rules.h"
#include "desktop/panels/message_capture.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace mirast::desktop {

namespace {

// The header titles and widths in buildTable follow this order, and setRowBinding in
// math_formula_card.cpp addresses the name column by its bare number 1.
enum Column { kEnabledColumn = 0, kNameColumn = 1, kExpressionColumn = 2, kUnitColumn = 3, kStatusColumn = 4 };

// These roles are set on the name item of a row, so what the table doesn't show moves and
// disappears together with the row.
constexpr int kIdRole = Qt::UserRole;
constexpr int kInputXRole = Qt::UserRole + 1;
constexpr int kInputYRole = Qt::UserRole + 2;
constexpr int kBindingsRole = Qt::UserRole + 3;
constexpr int kMaxRows = 16;

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Names are counted in lower case, so "AI1" and "ai1" count as a clash.
QString lowerKey(const QString& name)
{
    return name.toLower();
}

QLabel* mutedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("muted"));
    label->setWordWrap(true);
    return label;
}

QPushButton* namedButton(const QString& text, const char* objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(objectName));
    return button;
}

} // namespace

MathPanel::MathPanel(Controller& controller, QWidget* parent) : QWidget(parent), controller(controller)
{
    setObjectName(QStringLiteral("mathPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    layout->addWidget(mutedLabel(uiText("将任意通道直接写入公式按全速样本运算，生成独立运算通道；停止采集后应用。原始与运算通道均可显示、记录和回放。"),
                                 this));

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    addButton = namedButton(uiText("添加运算"), "addMathChannel", this);
    removeButton = namedButton(uiText("删除所选"), "removeMathChannel", this);
    templates = new QComboBox(this);
    templates->setObjectName(QStringLiteral("mathTemplates"));
    actions->addWidget(addButton);
    actions->addWidget(removeButton);
    actions->addWidget(templates, 1);
    layout->addLayout(actions);

    // The order of the steps from here on matters: buildFormulaCard fills the templates box
    // created above, connectSignals needs the widgets of all three build methods, and reload
    // writes to the table, the palette and the editor.
    buildTable();
    layout->addWidget(table, 1);

    buildFormulaCard();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("mathEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(90);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#mathEditorScroll{background:transparent;border:0;}"));
    // The scroll area takes over ownership of the card, which was created as a child of the panel.
    scroll->setWidget(formulaCard);
    layout->addWidget(scroll, 2);

    buildBottomRow(layout);
    connectSignals();
    reload();
}

MathPanel::~MathPanel() = default;

void MathPanel::buildTable()
{
    table = new QTableWidget(0, 5, this);
    table->setObjectName(QStringLiteral("mathChannelsTable"));
    auto* header = new DividedTableHeader(Qt::Horizontal, table);
    table->setHorizontalHeader(header);
    table->setItemDelegate(new TableItemDelegate(table));
    table->setHorizontalHeaderLabels(
        {uiText("启用"), uiText("名称"), uiText("公式"), uiText("单位"), uiText("状态 / 当前值")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setMinimumHeight(88);
    header->setMinimumSectionSize(48);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Starting widths in column order. The 360 of the expression column gives way once that column
    // is set to stretch.
    const int widths[] = {52, 128, 360, 84, 150};
    for (int column = 0; column < 5; ++column)
        header->resizeSection(column, widths[column]);
    // The expression takes the room the other columns leave, so that at a
    // narrow window every column stays in view; a longer translation of a
    // title widens its column rather than being cut.
    header->setSectionResizeMode(kExpressionColumn, QHeaderView::Stretch);
    header->setFitsTitles(true);
    table->verticalHeader()->setDefaultSectionSize(42);
}

void MathPanel::buildBottomRow(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    validateButton = namedButton(uiText("检查公式"), "validateMathChannels", this);
    applyButton = namedButton(uiText("应用并保存运算"), "applyMathChannels", this);
    notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("mathNotice"));
    notice->setWordWrap(true);
    // Keeps markup characters in error and controller messages visible as written.
    notice->setTextFormat(Qt::PlainText);
    row->addWidget(validateButton);
    row->addWidget(applyButton);
    row->addWidget(notice, 1);
    layout->addLayout(row);
}

void MathPanel::connectSignals()
{
    connect(addButton, &QPushButton::clicked, this, &MathPanel::addDefinitionRow);
    connect(removeButton, &QPushButton::clicked, this, &MathPanel::deleteCurrentRow);
    // Clearing reaches the table as well: textChanged runs onFormulaEdited, which empties the
    // expression of the current row.
    connect(clearButton, &QPushButton::clicked, this, [this] {
        formulaEditor->clear();
        formulaEditor->setFocus();
    });
    connect(formulaEditor, &QLineEdit::textChanged, this, &MathPanel::onFormulaEdited);
    connect(table, &QTableWidget::currentCellChanged, this, &MathPanel::onCurrentCellChanged);
    connect(table, &QTableWidget::itemSelectionChanged, table->viewport(), qOverload<>(&QWidget::update));
    connect(table, &QTableWidget::itemChanged, this, &MathPanel::onItemChanged);
    connect(templates, &QComboBox::activated, this, &MathPanel::onTemplateActivated);
    connect(validateButton, &QPushButton::clicked, this, &MathPanel::validateRows);
    connect(applyButton, &QPushButton::clicked, this, &MathPanel::applyRows);
    connect(&controller, &Controller::channelsChanged, this, &MathPanel::reload);
    connect(&controller, &Controller::updated, this, &MathPanel::refreshStatus);
}

// Rebuilds the table from the controller's definitions followed by the rows that were not applied
// yet, then tries to return to the same row.
void MathPanel::reload()
{
    // Position and id are read before the rows go. The id finds the row again when it has moved;
    // the position serves when the id is gone, and row 0 when the position no longer exists.
    const int rememberedRow = table->currentRow();
    const QVariant rememberedId =
        hasCurrentRow() ? table->item(rememberedRow, kNameColumn)->data(kIdRole) : QVariant();
    // Drafts have to be collected before the table is emptied. During the panel's own apply none
    // are carried over, because the rows handed to the controller were the complete table.
    const std::vector<MathChannelDefinition> drafts = ownApply ? std::vector<MathChannelDefinition>{} : unappliedRows();
    // Silences onCurrentCellChanged and onItemChanged while the rows are torn down and refilled,
    // when a row may still lack some of its items.
    updating = true;
    table->setRowCount(0);
    loadedIds.clear();
    for (const MathChannelDefinition& definition : controller.mathDefinitions()) {
        addRow(definition);
        loadedIds.insert(definition.id);
    }
    for (const MathChannelDefinition& draft : drafts)
        addRow(draft);
    updating = false;
    if (table->rowCount() > 0) {
        int row = rememberedRow >= 0 && rememberedRow < table->rowCount() ? rememberedRow : 0;
        for (int i = 0; rememberedId.isValid() && i < table->rowCount(); ++i)
            if (table->item(i, kNameColumn)->data(kIdRole) == rememberedId)
                row = i;
        selectRow(row);
    }
    // An empty table does not reach selectRow, so the palette and the editor have to be brought up
    // to date here as well.
    rebuildChannelPalette();
    syncEditorFromSelection();
}

// Finds the rows that exist only in this table. If a and b were loaded, c was added here and the
// controller now holds just a, the result is c alone: b came from the controller and was dropped
// there, so it must not return as a draft. Edits to a loaded row are not drafts either, so a
// reload replaces them with the controller's version.
std::vector<MathChannelDefinition> MathPanel::unappliedRows() const
{
    std::set<std::string> applied = loadedIds;
    // Covers a row added here that the controller has taken over since the last load; without this
    // it would appear twice.
    for (const MathChannelDefinition& definition : controller.mathDefinitions())
        applied.insert(definition.id);
    std::vector<MathChannelDefinition> drafts;
    for (int row = 0; row < table->rowCount(); ++row) {
        MathChannelDefinition definition = storedRow(row);
        if (!applied.count(definition.id))
            drafts.push_back(std::move(definition));
    }
    return drafts;
}

void MathPanel::addRow(const MathChannelDefinition& definition)
{
    // reload calls this with the flag already set, so the earlier value is restored instead of
    // being cleared.
    const bool wasUpdating = updating;
    updating = true;
    const int row = table->rowCount();
    table->insertRow(row);

    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    check->setCheckState(definition.enabled ? Qt::Checked : Qt::Unchecked);
    table->setItem(row, kEnabledColumn, check);

    auto* name = new QTableWidgetItem(fromUtf8(definition.name));
    name->setData(kIdRole, fromUtf8(definition.id));
    // The table has no column for inputX and inputY; they are kept here so that storedRow returns
    // them unchanged.
    name->setData(kInputXRole, fromUtf8(definition.inputX));
    name->setData(kInputYRole, fromUtf8(definition.inputY));
    QVariantMap bindings;
    // The map holds one channel per symbol; when a definition repeats a symbol, the last one wins.
    for (const MathInputBinding& binding : definition.inputs)
        bindings.insert(fromUtf8(binding.symbol), fromUtf8(binding.channelId));
    name->setData(kBindingsRole, bindings);
    table->setItem(row, kNameColumn, name);

    table->setItem(row, kExpressionColumn, new QTableWidgetItem(fromUtf8(definition.expression)));
    table->setItem(row, kUnitColumn, new QTableWidgetItem(fromUtf8(definition.unit)));
    auto* status = new QTableWidgetItem(uiText("未采集"));
    // Without ItemIsEditable the user cannot type over the status, which refreshStatusItem
    // rewrites.
    status->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    table->setItem(row, kStatusColumn, status);
    updating = wasUpdating;
}

bool MathPanel::hasCurrentRow() const
{
    const int row = table->currentRow();
    return row >= 0 && row < table->rowCount();
}

void MathPanel::selectRow(int row)
{
    // currentColumn() is -1 when no cell is current, and a negative column would not select
    // anything, so column 0 is used then.
    table->setCurrentCell(row, std::max(table->currentColumn(), 0));
}

// The palette depends on the selection because it leaves out the current row, so both the chips
// and the editor follow each move.
void MathPanel::onCurrentCellChanged()
{
    if (updating)
        return;
    rebuildChannelPalette();
    syncEditorFromSelection();
}

void MathPanel::syncEditorFromSelection()
{
    const bool wasUpdating = updating;
    // Setting the editor's text emits textChanged; the flag keeps onFormulaEdited from writing it
    // back into the table.
    updating = true;
    const bool current = hasCurrentRow();
    formulaEditor->setEnabled(current);
    clearButton->setEnabled(current);
    if (current) {
        const int row = table->currentRow();
        const QString name = table->item(row, kNameColumn)->text().trimmed();
        editingLabel->setText(uiText("当前编辑：%1").arg(name.isEmpty() ? uiText("未命名") : name));
        const QString expression = table->item(row, kExpressionColumn)->text();
        // setText moves the cursor to the end and drops the undo history, so equal text is left
        // alone.
        if (formulaEditor->text() != expression)
            formulaEditor->setText(expression);
    } else {
        editingLabel->setText(uiText("请先添加或选择一条运算通道"));
        formulaEditor->clear();
    }
    updating = wasUpdating;
}

void MathPanel::onFormulaEdited(const QString& text)
{
    if (updating || !hasCurrentRow())
        return;
    // Writing the cell emits itemChanged, which would set the editor again in the middle of
    // typing. The flag was false on entry, so clearing it afterwards is enough.
    updating = true;
    table->item(table->currentRow(), kExpressionColumn)->setText(text);
    updating = false;
}

void MathPanel::onItemChanged(QTableWidgetItem* item)
{
    if (updating)
        return;
    const int row = item->row();
    // An edit made directly in the table is copied to the editor only for the current row; for
    // other rows the editor shows a different formula.
    if (item->column() == kExpressionColumn && row == table->currentRow()) {
        updating = true;
        if (formulaEditor->text() != item->text())
            formulaEditor->setText(item->text());
        updating = false;
    } else if (item->column() == kNameColumn || item->column() == kEnabledColumn) {
        // Name and enabled state decide which rows are offered as sources and which labels need a
        // device prefix, so the chips have to be rebuilt.
        rebuildChannelPalette();
        if (row == table->currentRow())
            syncEditorFromSelection();
    }
}

// Feeds both the palette and the MathChannels check, so formulas are checked against the same
// channels that are offered.
std::vector<ChannelDescriptor> MathPanel::sourceChannels() const
{
    std::vector<ChannelDescriptor> sources;
    for (const ChannelDescriptor& channel : controller.visibleChannels())
        if (isFormulaSource(channel))
            sources.push_back(channel);
    return sources;
}

// Lists what a formula may reference: the source channels first, then the enabled and named math
// rows except excludedRow; -1 excludes none. Names are counted in a first pass over both kinds,
// because whether a label needs its prefix depends on entries that come later.
std::vector<MathPanel::ChannelOption> MathPanel::availableChannelOptions(int excludedRow) const
{
    const std::vector<ChannelDescriptor> sources = sourceChannels();
    std::map<QString, int> nameCounts;
    for (const ChannelDescriptor& channel : sources)
        ++nameCounts[lowerKey(dataText(channel.name))];
    std::vector<int> mathRows;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (row == excludedRow || table->item(row, kEnabledColumn)->checkState() != Qt::Checked)
            continue;
        const QString name = table->item(row, kNameColumn)->text().trimmed();
        if (name.isEmpty())
            continue;
        ++nameCounts[lowerKey(name)];
        mathRows.push_back(row);
    }

    std::vector<ChannelOption> options;
    for (const ChannelDescriptor& channel : sources) {
        const QString display = dataText(channel.name);
        const QString device = measurementDeviceName(channel);
        ChannelOption option;
        option.id = channel.id;
        // If two devices each have an "AI1", both labels get the device name in front. A math row
        // called "ai1" also forces the prefix on the channel, but keeps its own plain name.
        option.label = nameCounts[lowerKey(display)] < 2 ? display : device + QStringLiteral(" · ") + display;
        option.unit = channel.scale.valid ? fromUtf8(channel.sensor.unit) : QStringLiteral("count");
        // Channels share a group only when clock id and rate fraction both agree, as in
        // "clk|1000/1". templatePair relies on the same key to find two channels for one formula.
        option.groupKey = fromUtf8(channel.clockId) + QLatin1Char('|') + QString::number(channel.rate.numerator) +
                          QLatin1Char('/') + QString::number(channel.rate.denominator);
        option.groupTitle = device + QStringLiteral(" · ") + rateText(channel.rate);
        options.push_back(std::move(option));
    }
    for (int row : mathRows) {
        ChannelOption option;
        // The row's id doubles as the channel id of its output, which lets one formula read the
        // result of another.
        option.id = table->item(row, kNameColumn)->data(kIdRole).toString().toStdString();
        option.label = table->item(row, kNameColumn)->text().trimmed();
        const QString unit = table->item(row, kUnitColumn)->text().trimmed();
        option.unit = unit.isEmpty() ? QStringLiteral("1") : unit;
        option.groupKey = QStringLiteral("math");
        option.groupTitle = uiText("数字运算");
        option.isMath = true;
        options.push_back(std::move(option));
    }
    return options;
}

// The counterpart of addRow. Texts are returned untrimmed, so a draft carried through reload comes
// back exactly as typed; trimming is left to definitions().
MathChannelDefinition MathPanel::storedRow(int row) const
{
    const QTableWidgetItem* name = table->item(row, kNameColumn);
    MathChannelDefinition definition;
    definition.id = name->data(kIdRole).toString().toStdString();
    definition.name = name->text().toStdString();
    definition.inputX = name->data(kInputXRole).toString().toStdString();
    definition.inputY = name->data(kInputYRole).toString().toStdString();
    definition.expression = table->item(row, kExpressionColumn)->text().toStdString();
    definition.unit = table->item(row, kUnitColumn)->text().toStdString();
    definition.enabled = table->item(row, kEnabledColumn)->checkState() == Qt::Checked;
    const QVariantMap bindings = name->data(kBindingsRole).toMap();
    for (auto it = bindings.begin(); it != bindings.end(); ++it)
        definition.inputs.push_back({it.key().toStdString(), it.value().toString().toStdString()});
    return definition;
}

// Produces the list to check or apply, disabled rows included. Each row's stored bindings are
// completed with those for bracketed labels typed by hand.
std::vector<MathChannelDefinition> MathPanel::definitions() const
{
    // Labels can differ from the palette's, which leaves out the current row: a row named "AI1"
    // sees a chip "[AI1]" for the channel, while here that channel has its device prefix. The
    // binding stored on the click still resolves the token.
    const std::vector<ChannelOption> options = availableChannelOptions(-1);
    std::vector<MathChannelDefinition> result;
    for (int row = 0; row < table->rowCount(); ++row) {
        MathChannelDefinition definition = storedRow(row);
        definition.name = QString::fromStdString(definition.name).trimmed().toStdString();
        definition.unit = QString::fromStdString(definition.unit).trimmed().toStdString();
        // Ordered by the symbol's UTF-8 bytes; a stored binding is never replaced.
        std::map<std::string, std::string> bindings;
        for (const MathInputBinding& binding : definition.inputs)
            bindings.emplace(binding.symbol, binding.channelId);
        const QString expression = QString::fromStdString(definition.expression);
        for (const ChannelOption& option : options) {
            // A row is not bound to its own output by this search.
            if (option.id == definition.id)
                continue;
            // The match is exact, brackets and case included. "[AI1] * 2" gains a binding for AI1,
            // whereas a bare "AI1 * 2" gains none here.
            if (expression.contains(QLatin1Char('[') + option.label + QLatin1Char(']')))
                bindings.emplace(option.label.toStdString(), option.id);
        }
        definition.inputs.clear();
        for (const auto& [symbol, channelId] : bindings)
            definition.inputs.push_back({symbol, channelId});
        result.push_back(std::move(definition));
    }
    return result;
}

MathChannelDefinition MathPanel::newDefinition() const
{
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names.push_back(table->item(row, kNameColumn)->text());
    MathChannelDefinition definition;
    // The id is random rather than made from the name, so renaming a row leaves the bindings of
    // other rows pointing at it.
    definition.id = "math/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    definition.name = nextRowName(uiText("运算"), names).toStdString();
    definition.enabled = true;
    return definition;
}

// Returns a row that text can be inserted into: the current one, else the first, else a new one.
// The result is -1 only when the table is empty and there is no source channel, and callers must
// then leave the editor alone.
int MathPanel::ensureEditableRow()
{
    if (hasCurrentRow())
        return table->currentRow();
    if (table->rowCount() > 0) {
        selectRow(0);
        return 0;
    }
    const std::vector<ChannelOption> options = availableChannelOptions(-1);
    const auto source = std::find_if(options.begin(), options.end(), [](const ChannelOption& o) { return !o.isMath; });
    if (source == options.end())
        return -1;
    MathChannelDefinition definition = newDefinition();
    // The expression starts empty because the caller is about to insert the first text; the unit
    // is borrowed from the first source.
    definition.expression.clear();
    definition.unit = source->unit.toStdString();
    addRow(definition);
    selectRow(table->rowCount() - 1);
    rebuildChannelPalette();
    syncEditorFromSelection();
    return table->currentRow();
}

void MathPanel::addDefinitionRow()
{
    if (table->rowCount() >= kMaxRows) {
        notice->setText(uiText("最多16个运算通道"));
        return;
    }
    const std::vector<ChannelOption> options = availableChannelOptions(-1);
    const ChannelOption* chosen = nullptr;
    // The first source is the fallback and the channel selected in the controller wins. With AI1,
    // AI2 and AI3 offered and AI2 selected, chosen is first AI1, then AI2, and the loop stops.
    for (const ChannelOption& option : options) {
        if (option.isMath)
            continue;
        if (!chosen)
            chosen = &option;
        if (option.id == controller.selectedChannelId()) {
            chosen = &option;
            break;
        }
    }
    if (!chosen)
        return;
    MathChannelDefinition definition = newDefinition();
    definition.expression = (QLatin1Char('[') + chosen->label + QLatin1Char(']')).toStdString();
    definition.unit = chosen->unit.toStdString();
    // Binds the token right away, so it keeps meaning this channel even if a later name clash
    // changes the channel's label.
    definition.inputs.push_back({chosen->label.toStdString(), chosen->id});
    addRow(definition);
    selectRow(table->rowCount() - 1);
    rebuildChannelPalette();
    syncEditorFromSelection();
    formulaEditor->setFocus();
    // Moves behind the inserted token without selecting it, so the next operator is appended
    // instead of replacing or wrapping it.
    formulaEditor->end(false);
}

// Removes the row and, if the controller already knew it, applies the remaining table at once. A
// row that was only a draft just leaves the table.
void MathPanel::deleteCurrentRow()
{
    if (!hasCurrentRow())
        return;
    const int row = table->currentRow();
    const std::string id = table->item(row, kNameColumn)->data(kIdRole).toString().toStdString();
    const auto& applied = controller.mathDefinitions();
    const bool wasApplied = std::any_of(applied.begin(), applied.end(),
                                        [&](const MathChannelDefinition& definition) { return definition.id == id; });
    table->removeRow(row);
    // The row below moves up to the same index. After deleting the last of three rows, min(2, 1)
    // selects the new last row.
    if (table->rowCount() > 0)
        selectRow(std::min(row, table->rowCount() - 1));
    rebuildChannelPalette();
    syncEditorFromSelection();
    if (!wasApplied)
        return;
    try {
        const std::vector<MathChannelDefinition> rows = definitions();
        // Built only for the exception its constructor throws. When another formula does not
        // resolve, for example because it read the deleted row, the controller is left as it was
        // and the notice asks for a correction.
        [[maybe_unused]] const MathChannels check(sourceChannels(), rows);
        bool saved = true;
        // The whole table is submitted, so drafts and edits in other rows are applied together
        // with the deletion.
        if (applyThroughController(rows, saved) && saved)
            notice->setText(uiText("已删除并保存运算通道"));
    } catch (const std::exception&) {
        notice->setText(uiText("已从列表移除，请修正其余公式后点击“应用并保存”"));
    }
}

void MathPanel::validateRows()
{
    try {
        // Checks the same list that applyRows would submit, but does not pass it to the
        // controller.
        [[maybe_unused]] const MathChannels check(sourceChannels(), definitions());
        notice->setText(uiText("公式与输入引用有效；点击应用后用于下一次采集"));
    } catch (const std::exception& error) {
        notice->setText(localize(QString::fromUtf8(error.what())));
    }
}

void MathPanel::applyRows()
{
    bool saved = true;
    // On a refusal or a failed save the notice set by applyThroughController stays in place.
    if (applyThroughController(definitions(), saved) && saved)
        notice->setText(uiText("已应用并保存；测量页点击“编辑显示”选择运算通道"));
}

// Returns whether the controller accepted the rows; saved tells separately whether they were
// stored. A refusal with another message gives false but leaves saved true, so callers have to
// test both.
bool MathPanel::applyThroughController(const std::vector<MathChannelDefinition>& rows, bool& saved)
{
    // A failed save is recognised only by this text, so it must stay identical to the controller's
    // message.
    const QString notSaved = uiText("通道处理设置已应用，但本机保存失败");
    QString lastMessage;
    bool applied = false;
    {
        // The controller reports failures as messages and never throws. Only
        // what this call reports belongs on the notice line: device and
        // recording notices go to the status bar.
        const MessageCapture capture(controller, [this, &lastMessage](const QString& text) {
            lastMessage = text;
            notice->setText(text);
        });
        // Set just around the call: if channelsChanged arrives while it runs, reload sees the flag
        // and carries over no drafts.
        ownApply = true;
        applied = controller.setMathChannels(rows);
        ownApply = false;
    }
    saved = lastMessage != notSaved;
    // The warning must stay readable even while the panel is hidden.
    if (applied && !saved)
        notice->setText(notSaved);
    return applied;
}

void MathPanel::refreshStatus()
{
    // While the controller cannot be configured, the table, the card and the buttons are locked,
    // but the status column keeps updating.
    const bool configurable = controller.canConfigure();
    for (QWidget* widget : std::initializer_list<QWidget*>{table, formulaCard, templates, addButton, removeButton,
                                                          validateButton, applyButton})
        widget->setEnabled(configurable);
    for (int row = 0; row < table->rowCount(); ++row)
        refreshStatusItem(row);
}

void MathPanel::refreshStatusItem(int row)
{
    const std::string id = table->item(row, kNameColumn)->data(kIdRole).toString().toStdString();
    const auto& channels = controller.snapshot().channels;
    const auto reading =
        std::find_if(channels.begin(), channels.end(), [&](const ChannelSnapshot& c) { return c.id == id; });
    QString text;
    // The cases are ordered: no entry in the snapshot, then a reported status, which hides any
    // value, then the value, and last the wait for a first reading.
    if (reading == channels.end())
        text = uiText("未应用/未启用");
    else if (!reading->status.empty())
        text = localize(fromUtf8(reading->status));
    else if (hasReadings(*reading))
        text = QString::number(reading->value, 'g', 8);
    else
        text = uiText("等待采集");
    QTableWidgetItem* status = table->item(row, kStatusColumn);
    // Unchanged text is not written again, which spares a signal and a repaint on each update.
    if (status->text() == text)
        return;
    const bool wasUpdating = updating;
    updating = true;
    status->setText(text);
    updating = wasUpdating;
}

void MathPanel::applyTheme()
{
    formulaCard->setStyleSheet(mathPanelCardStyleSheet(currentTheme()));
    table->horizontalHeader()->viewport()->update();
    // These colours repeat editingLabelStyle and groupHeadingStyle in math_formula_card.cpp; the
    // two places have to change together.
    editingLabel->setStyleSheet(isDarkTheme() ? QStringLiteral("font-weight:600;color:#f3f4f6;")
                                              : QStringLiteral("font-weight:600;color:#17253d;"));
    const QString heading = isDarkTheme()
                                ? QStringLiteral("color:#8b93a1;font-size:11px;font-weight:600;padding-top:2px;")
                                : QStringLiteral("color:#64748b;font-size:11px;font-weight:600;padding-top:2px;");
    // Headings carry a style sheet of their own from the time they were built, so each one is
    // rewritten here; the mathGroupHeader property picks them out.
    for (QLabel* label : channelPalette->findChildren<QLabel*>())
        if (label->property("mathGroupHeader").toBool())
            label->setStyleSheet(heading);
    update();
}

} // namespace mirast::desktop
