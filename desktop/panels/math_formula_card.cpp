// The formula card of the math panel: operator palette, channel chips and
// formula templates, each writing into the row the editor edits.
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/panels/flow_layout.h"
#include "desktop/panels/math_formula_rules.h"
#include "desktop/panels/math_panel.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mirast::desktop {

namespace {

// Must stay equal to the constant of the same name in math_panel.cpp: setRowBinding writes the map
// that storedRow reads back there.
constexpr int kBindingsRole = Qt::UserRole + 3;

QString groupHeadingStyle()
{
    return isDarkTheme() ? QStringLiteral("color:#8b93a1;font-size:11px;font-weight:600;padding-top:2px;")
                         : QStringLiteral("color:#64748b;font-size:11px;font-weight:600;padding-top:2px;");
}

QString editingLabelStyle()
{
    return isDarkTheme() ? QStringLiteral("font-weight:600;color:#f3f4f6;")
                         : QStringLiteral("font-weight:600;color:#17253d;");
}

// Widgets leave at the next pass of the event loop: a chip may be the sender
// of the click that rebuilds the palette.
void clearLayout(QLayout* layout)
{
    // takeAt hands the item to this loop, which therefore has to delete it. A nested layout is
    // itself the item, so its contents are cleared before the delete below destroys it.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* child = item->layout())
            clearLayout(child);
        if (QWidget* widget = item->widget()) {
            // Hidden and detached at once, so that an old chip or heading is out of view and no
            // longer found as a child of the palette while its deletion is still pending.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

QString bracketed(const QString& label)
{
    return QLatin1Char('[') + label + QLatin1Char(']');
}

struct Group {
    QString key;
    QString title;
    std::vector<MathPanel::ChannelOption> options;
};

// Groups keep the order in which their keys first appear, and options keep their order within a
// group. Keys A, B, A give group A with the first and third option, then group B with the second.
// The title is taken from the first option of a group.
std::vector<Group> groupOptions(const std::vector<MathPanel::ChannelOption>& options)
{
    std::vector<Group> groups;
    for (const MathPanel::ChannelOption& option : options) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == option.groupKey; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{option.groupKey, option.groupTitle, {}});
        group->options.push_back(option);
    }
    return groups;
}

// The first option that shares its clock and rate with another one, with
// that partner; the first option twice when none does.
std::pair<MathPanel::ChannelOption, MathPanel::ChannelOption>
templatePair(const std::vector<MathPanel::ChannelOption>& options)
{
    // For keys A, B, C, B the first option finds no partner, and the second one stops at the
    // fourth, so the second and fourth are returned.
    for (std::size_t p = 0; p < options.size(); ++p)
        for (std::size_t q = 0; q < options.size(); ++q)
            if (q != p && options[q].groupKey == options[p].groupKey)
                return {options[p], options[q]};
    // front() needs a non-empty list; onTemplateActivated checks that before calling.
    return {options.front(), options.front()};
}

} // namespace

// Needs templates to exist already. The editor, the clear button and the palette layout created
// here are used by connectSignals and reload, so the constructor has to call this before both.
void MathPanel::buildFormulaCard()
{
    // The position in this list is the index handed to templateFormula: entry 0 is the resting
    // title, and entries 1 to 10 must keep the order of the cases there.
    for (const QString& text :
         {uiText("选择公式示例"), uiText("增益/偏移：[通道] * 2 + 1"), uiText("双通道求和：[通道1] + [通道2]"),
          uiText("双通道差值：[通道1] - [通道2]"), uiText("矢量合成：sqrt([通道1]^2 + [通道2]^2)"),
          uiText("多通道均值：mean([通道1], [通道2])"), uiText("移动平均：avg([通道], 20)"),
          uiText("低通：lowpass([通道], 10)"), uiText("求导：diff([通道])"), uiText("积分：integral([通道])"),
          uiText("滑动RMS：rms([通道], 20)")})
        templates->addItem(text);

    formulaCard = new QFrame(this);
    formulaCard->setObjectName(QStringLiteral("mathFormulaCard"));
    formulaCard->setStyleSheet(mathPanelCardStyleSheet(currentTheme()));
    auto* layout = new QVBoxLayout(formulaCard);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    auto* heading = new QHBoxLayout;
    editingLabel = new QLabel(uiText("请先添加或选择一条运算通道"), formulaCard);
    editingLabel->setObjectName(QStringLiteral("mathEditingLabel"));
    // Plain text, because the label shows a row name typed by the user, which could otherwise be
    // rendered as rich text.
    editingLabel->setTextFormat(Qt::PlainText);
    editingLabel->setStyleSheet(editingLabelStyle());
    heading->addWidget(editingLabel);
    heading->addStretch();
    layout->addLayout(heading);

    auto* editorRow = new QHBoxLayout;
    editorRow->setSpacing(8);
    formulaEditor = new QLineEdit(formulaCard);
    formulaEditor->setObjectName(QStringLiteral("mathFormulaEditor"));
    formulaEditor->setPlaceholderText(uiText("点击下方通道或直接输入公式，例如：[AI1] + [AI2]"));
    clearButton = new QPushButton(uiText("清空"), formulaCard);
    clearButton->setObjectName(QStringLiteral("clearMathFormula"));
    editorRow->addWidget(formulaEditor, 1);
    editorRow->addWidget(clearButton);
    layout->addLayout(editorRow);

    auto* operators = new QWidget(formulaCard);
    auto* operatorFlow = new FlowLayout(operators, 5, 5);
    for (const FormulaOperator& op : kFormulaOperators) {
        auto* button = new QPushButton(QString::fromLatin1(op.label), operators);
        button->setProperty("mathOpButton", true);
        // A click leaves the keyboard focus where it is, so the editor's cursor and selection are
        // undisturbed when the text is inserted.
        button->setFocusPolicy(Qt::NoFocus);
        operatorFlow->addWidget(button);
        const QString before = QString::fromLatin1(op.before);
        const QString after = QString::fromLatin1(op.after);
        connect(button, &QPushButton::clicked, this, [this, before, after] { insertOperatorOrFunction(before, after); });
    }
    layout->addWidget(operators);

    auto* available = new QLabel(uiText("可用通道（点击直接插入到公式；同一公式中的通道须同设备/同采样率）"), formulaCard);
    available->setObjectName(QStringLiteral("muted"));
    available->setWordWrap(true);
    layout->addWidget(available);

    channelPalette = new QWidget(formulaCard);
    channelPalette->setObjectName(QStringLiteral("mathChannelPalette"));
    channelPalette->setStyleSheet(QStringLiteral("background:transparent;"));
    paletteLayout = new QVBoxLayout(channelPalette);
    paletteLayout->setContentsMargins(0, 0, 0, 0);
    paletteLayout->setSpacing(6);
    layout->addWidget(channelPalette);

    // One literal: the catalog check reads whole literals only.
    const QString helpText = uiText(
        "可直接引用任意通道名（如 [AI1] + [AI2] 或 AI1 * 2 + 1），t 为采样时间（秒）；支持 min/max/sum/mean 多通道函数及 avg/rms/lowpass/diff/integral。窗口时长 = N / 采样率，除零等无效结果会断线并标记。");
    auto* help = new QLabel(helpText, formulaCard);
    help->setObjectName(QStringLiteral("muted"));
    help->setWordWrap(true);
    layout->addWidget(help);
    layout->addStretch(1);
}

// Wraps a selection when the operator has a closing part: with "[AI1]" selected, sqrt() gives
// "sqrt([AI1])". Operators such as + have no closing part, so they replace the selection, or go in
// at the cursor when there is none.
void MathPanel::insertOperatorOrFunction(const QString& before, const QString& after)
{
    if (ensureEditableRow() < 0)
        return;
    if (formulaEditor->hasSelectedText() && !after.isEmpty()) {
        formulaEditor->insert(before + formulaEditor->selectedText() + after);
    } else {
        // insert() removes a selection first, so the new text begins at the start of the
        // selection, while the cursor may stand at its end.
        const int at = formulaEditor->hasSelectedText() ? formulaEditor->selectionStart()
                                                        : formulaEditor->cursorPosition();
        formulaEditor->insert(before + after);
        // Puts the cursor between the two parts: in an empty editor min() inserts "min(, )" and
        // the cursor goes to position 4, right after the opening parenthesis.
        if (!after.isEmpty())
            formulaEditor->setCursorPosition(at + static_cast<int>(before.size()));
    }
    formulaEditor->setFocus();
}

// Records in the row's name cell which channel a symbol stands for. An earlier entry for the same
// symbol is overwritten, so the latest click or template decides.
void MathPanel::setRowBinding(int row, const QString& symbol, const std::string& channelId)
{
    QTableWidgetItem* name = table->item(row, 1);
    if (!name)
        return;
    QVariantMap bindings = name->data(kBindingsRole).toMap();
    bindings.insert(symbol, QString::fromStdString(channelId));
    // setData emits itemChanged, and onItemChanged would answer a change in the name column by
    // rebuilding the palette. The old flag value is put back rather than false, so a caller that
    // had set it keeps its guard.
    const bool wasUpdating = updating;
    updating = true;
    name->setData(kBindingsRole, bindings);
    updating = wasUpdating;
}

void MathPanel::insertChannelToken(const QString& label, const std::string& channelId)
{
    // This can add the first row and rebuild the palette, retiring the very chip whose lambda owns
    // label and channelId. The deferred deletion in clearLayout keeps both references valid until
    // this method is done.
    const int row = ensureEditableRow();
    if (row < 0)
        return;
    // Stores the exact id behind the label; definitions() prefers it to whatever channel the label
    // would match later.
    setRowBinding(row, label, channelId);
    formulaEditor->insert(bracketed(label));
    formulaEditor->setFocus();
}

void MathPanel::onTemplateActivated(int index)
{
    if (index <= 0)
        return;
    const int row = ensureEditableRow();
    std::vector<ChannelOption> sources;
    // Outputs of other math rows are skipped, so templates are filled from the controller's
    // channels only.
    if (row >= 0)
        for (ChannelOption& option : availableChannelOptions(row))
            if (!option.isMath)
                sources.push_back(std::move(option));
    if (!sources.empty()) {
        // With no matching pair p and q are the same channel: a lone AI1 turns the sum template
        // into "[AI1] + [AI1]", and the second binding just rewrites the first.
        const auto [p, q] = templatePair(sources);
        setRowBinding(row, p.label, p.id);
        setRowBinding(row, q.label, q.id);
        // setText emits textChanged, through which onFormulaEdited copies the formula into the
        // current row.
        formulaEditor->setText(templateFormula(index, bracketed(p.label), bracketed(q.label)));
        formulaEditor->setFocus();
    }
    // Returns to the resting title even when nothing was written. Qt emits activated for user
    // choices only, so this does not enter the slot again.
    templates->setCurrentIndex(0);
}

void MathPanel::rebuildChannelPalette()
{
    clearLayout(paletteLayout);
    const QString hint = uiText("点击插入到当前公式");
    // The current row is left out so that a formula is not offered its own output. Without a
    // current row the index is -1, which excludes nothing.
    for (const Group& group : groupOptions(availableChannelOptions(table->currentRow()))) {
        auto* heading = new QLabel(group.title, channelPalette);
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("mathGroupHeader", true);
        heading->setStyleSheet(groupHeadingStyle());
        paletteLayout->addWidget(heading);
        // A child created under a parent that is already visible starts hidden, so it has to be
        // shown explicitly.
        heading->show();

        auto* chips = new QWidget(channelPalette);
        chips->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        auto* flow = new FlowLayout(chips, 6, 6);
        for (const ChannelOption& option : group.options) {
            // A button takes "&" for a shortcut marker; doubled, it shows as written.
            QString text = bracketed(option.label) + QStringLiteral(" · ") + option.unit;
            auto* chip = new QPushButton(text.replace(QLatin1Char('&'), QStringLiteral("&&")), chips);
            const QString id = QString::fromStdString(option.id);
            chip->setObjectName(chipObjectName(id));
            chip->setProperty("mathChannelChip", true);
            chip->setProperty("channelId", id);
            // Keeps the label as written; only the caption has its "&" doubled.
            chip->setProperty("channelToken", option.label);
            chip->setFocusPolicy(Qt::NoFocus);
            chip->setToolTip(plainToolTip(QStringLiteral("%1 (%2)\n%3").arg(option.label, group.title, hint)));
            flow->addWidget(chip);
            // Label and id are captured by value because the option list is a temporary of this
            // rebuild.
            connect(chip, &QPushButton::clicked, this,
                    [this, label = option.label, channelId = option.id] { insertChannelToken(label, channelId); });
        }
        paletteLayout->addWidget(chips);
        chips->show();
    }
    // clearLayout takes the stretch out along with the widgets, so each rebuild adds a new one to
    // keep the groups at the top.
    paletteLayout->addStretch(1);
    paletteLayout->activate();
    channelPalette->updateGeometry();
}

} // namespace mirast::desktop
