/*
 * Builds, removes and describes the rows of additional trigger rules and end rules. appendRuleRow
 * creates a container widget, fills its form from top to bottom and records the widget pointers in
 * the caller's vector; removeRuleRow undoes this by container. The vector and the layout must
 * change together, because default channels, row limits and C numbers are derived from the vector.
 * The row kind decides object names, label texts, numbering and the preselected condition.
 * buildGroupPreview is independent of the widgets and works on group numbers alone.
 */
#include "desktop/panels/task_rule_rows.h"

#include "core/channel_descriptor.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/task_fields.h"
#include "engine/trigger_condition.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace mirast::desktop {
namespace {

QFormLayout* ruleForm()
{
    auto* form = new QFormLayout;
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(8);
    return form;
}

QLabel* formLabel(const QString& text, int labelWidth)
{
    // Each row has its own form layout, so the shared minimum width is what lines up the fields
    // from one row to the next.
    auto* label = new QLabel(text);
    label->setMinimumWidth(labelWidth);
    return label;
}

QString rowName(RuleKind kind, const char* startName, const char* endName, int position)
{
    return QLatin1String(kind == RuleKind::start ? startName : endName) + QString::number(position);
}

bool valueTaken(const QVariant& value, const std::vector<const QComboBox*>& taken)
{
    // Null entries are skipped because the fixed C1 combo may be absent.
    return std::any_of(taken.begin(), taken.end(),
                       [&](const QComboBox* box) { return box && box->currentData() == value; });
}

// Start rows avoid C1's channel and every other start row's; the first end
// row follows C1, later ones avoid the other end rows' channels.
QVariant defaultChannel(RuleKind kind, const std::vector<RuleRow>& rows, const QComboBox* primary,
                        const QComboBox* channel)
{
    // C1's channel is used only if this box offers it too; otherwise the first option is taken.
    if (kind == RuleKind::end && rows.empty()) {
        const QVariant value = primary ? primary->currentData() : QVariant();
        return value.isValid() && channel->findData(value) >= 0 ? value : channel->itemData(0);
    }
    std::vector<const QComboBox*> taken;
    if (kind == RuleKind::start)
        taken.push_back(primary);
    for (const RuleRow& row : rows)
        taken.push_back(row.channel);
    // With options A, B, C, C1 on A and one start row on B, the new start row gets C.
    for (int i = 0; i < channel->count(); ++i) {
        if (!valueTaken(channel->itemData(i), taken))
            return channel->itemData(i);
    }
    // Once every option is taken, the first is used again, so two rows can share a channel.
    return channel->itemData(0);
}

QComboBox* namedCombo(const QString& name)
{
    auto* box = new QComboBox;
    box->setObjectName(name);
    return box;
}

QWidget* channelLine(RuleRow& row, RuleKind kind, int position)
{
    row.remove = new QPushButton(uiText("移除"));
    row.remove->setObjectName(
        rowName(kind, "removeAcquisitionTaskTriggerChannel_", "removeAcquisitionTaskEndTriggerChannel_", position));
    row.remove->setFixedSize(72, 36);
    row.remove->setStyleSheet(QStringLiteral("padding:0 8px;"));
    auto* line = new QWidget;
    line->setFixedSize(300, 36);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The combo's 220, the spacing of 8 and the button's 72 add up to the line's 300, the width of
    // the other fields. A change to one of them needs a matching change elsewhere.
    layout->addWidget(comboField(row.channel, 220));
    layout->addWidget(row.remove);
    return line;
}

void addConditionLines(RuleRow& row, RuleKind kind, int position, int labelWidth)
{
    const bool start = kind == RuleKind::start;
    row.condition = namedCombo(
        rowName(kind, "acquisitionTaskExtraTriggerCondition_", "acquisitionTaskEndTriggerCondition_", position));
    populateTriggerComparisons(row.condition);
    row.form->addRow(formLabel(start ? uiText("触发条件") : uiText("结束条件类型"), labelWidth),
                     comboField(row.condition, 300));
    // End rows start on "less than", while start rows keep the first item, "greater than".
    if (!start)
        row.condition->setCurrentIndex(row.condition->findData(TriggerCondition::kLess));

    // triggerValueField takes a C string, so the name is kept as Latin-1 bytes for the duration of
    // the call.
    const QByteArray threshold =
        rowName(kind, "acquisitionTaskExtraThreshold_", "acquisitionTaskEndThreshold_", position).toLatin1();
    row.threshold = triggerValueField(threshold.constData());
    row.form->addRow(formLabel(start ? uiText("触发值") : uiText("结束值"), labelWidth), row.threshold);
    const QByteArray upper =
        rowName(kind, "acquisitionTaskExtraUpperThreshold_", "acquisitionTaskEndUpperThreshold_", position).toLatin1();
    row.upper = triggerValueField(upper.constData());
    // A new value field holds 0, so this opens the interval as 0 to 1, matching the defaults of
    // ExtraRuleDraft.
    row.upper->setValue(1.0);
    row.form->addRow(formLabel(uiText("区间上限"), labelWidth), row.upper);

    row.group =
        namedCombo(rowName(kind, "acquisitionTaskExtraTriggerGroup_", "acquisitionTaskEndTriggerGroup_", position));
    populateGroupSelector(row.group);
    row.group->setCurrentIndex(0);
    row.form->addRow(formLabel(uiText("所属分组"), labelWidth), comboField(row.group, 300));
}

} // namespace

std::size_t maximumRuleRows(RuleKind kind)
{
    // Both kinds reach C8: seven start rows follow the fixed C1, while the end rows count C1
    // themselves.
    return kind == RuleKind::start ? 7 : 8;
}

ComboOptionsModel::Options triggerChannelOptions(const std::vector<ChannelDescriptor>& channels)
{
    ComboOptionsModel::Options options;
    for (const ChannelDescriptor& channel : channels) {
        if (channel.calculated)
            continue;
        // The name leads: a narrow box cuts the end of the text, and devices
        // of one kind share their name.
        options.emplace_back(dataText(channel.name) + QStringLiteral(" · ") + measurementDeviceName(channel),
                             QString::fromStdString(channel.id));
    }
    return options;
}

const RuleRow* appendRuleRow(RuleKind kind, std::vector<RuleRow>& rows, QVBoxLayout* layout, const QComboBox* primary,
                             const ComboOptionsModel::Options& options, int labelWidth)
{
    if (rows.size() >= maximumRuleRows(kind))
        return nullptr;
    const int position = static_cast<int>(rows.size()) + 1;
    RuleRow row;
    // Everything created below ends up under this widget, so deleting it later disposes of the
    // whole row.
    row.container = new QWidget;
    auto* outer = new QVBoxLayout(row.container);
    outer->setContentsMargins(0, 4, 0, 0);
    outer->setSpacing(6);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(kind == RuleKind::start ? QStringLiteral("taskTriggerDivider")
                                                   : QStringLiteral("taskEndTriggerDivider"));
    outer->addWidget(divider);
    row.form = ruleForm();
    outer->addLayout(row.form);

    row.channel = new QComboBox;
    row.channel->setObjectName(
        rowName(kind, "acquisitionTaskExtraTriggerChannel_", "acquisitionTaskEndTriggerChannel_", position));
    auto* model = new ComboOptionsModel(row.channel);
    row.channel->setModel(model);
    row.channel->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row.channel->setMinimumContentsLength(10);
    // The options must be in place before a default is chosen, since defaultChannel reads the
    // items of this box. The new row is not in the vector yet, so it does not count its own
    // channel as taken.
    model->setOptions(options, false);
    row.channel->setCurrentIndex(options.empty() ? -1
                                                 : row.channel->findData(defaultChannel(kind, rows, primary, row.channel)));

    QWidget* line = channelLine(row, kind, position);
    // The first start row is labelled C2 because C1 is the fixed field; the first end row is
    // labelled C1.
    const int number = kind == RuleKind::start ? position + 1 : position;
    row.label = formLabel((kind == RuleKind::start ? uiText("触发通道 C%1") : uiText("结束通道 C%1")).arg(number),
                          labelWidth);
    row.form->addRow(row.label, line);
    addConditionLines(row, kind, position, labelWidth);

    layout->addWidget(row.container);
    // Shown only after the layout has taken it in, because a widget without a parent would open as
    // its own window.
    row.container->show();
    rows.push_back(row);
    // The pointer refers into the vector and is valid only until rows are next added or removed.
    return &rows.back();
}

bool removeRuleRow(RuleKind kind, std::vector<RuleRow>& rows, QVBoxLayout* layout, QWidget* container)
{
    // The combined end condition keeps at least one rule, whereas start rows may all go.
    if (kind == RuleKind::end && rows.size() < 2)
        return false;
    // Rows are found by container and not by position, because positions shift when an earlier row
    // is removed.
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const RuleRow& row) { return row.container == container; });
    if (found == rows.end())
        return false;
    layout->removeWidget(container);
    rows.erase(found);
    // Deletion waits for the event loop, since the call may come from the click of the remove
    // button inside this container. The vector entry is already gone by then.
    container->deleteLater();
    return true;
}

QString buildGroupPreview(const std::vector<unsigned>& groups, bool asciiOperators)
{
    // The map is ordered by group number, so groups appear in ascending order whatever the order
    // of the rules.
    std::map<unsigned, QStringList> byGroup;
    for (std::size_t i = 0; i < groups.size(); ++i)
        byGroup[std::max(1u, groups[i])].append(QStringLiteral("C%1").arg(i + 1));
    const QString andText =
        asciiOperators ? QStringLiteral(" && ") : QStringLiteral(" ") + uiText("且") + QStringLiteral(" ");
    const QString orText =
        asciiOperators ? QStringLiteral(" || ") : QStringLiteral(" ") + uiText("或") + QStringLiteral(" ");
    QStringList parts;
    for (const auto& [group, names] : byGroup) {
        const QString part = names.join(andText);
        // Parentheses appear only where several names meet several groups: groups 1, 1, 2 give
        // "(C1 && C2) || C3", while 1, 1 gives just "C1 && C2".
        const bool wrap = names.size() >= 2 && byGroup.size() >= 2;
        parts.append(wrap ? QStringLiteral("(") + part + QStringLiteral(")") : part);
    }
    return parts.join(orText);
}

} // namespace mirast::desktop
