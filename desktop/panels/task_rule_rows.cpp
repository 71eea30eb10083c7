#include "desktop/panels/task_rule_rows.h"

#include "desktop/foundation/i18n.h"
#include "desktop/panels/task_form_fields.h"
#include "engine/trigger_expression.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace mirast::desktop {
namespace {

bool isRangeComparison(int type)
{
    return type == TriggerCondition::kBetween || type == TriggerCondition::kOutside;
}

void selectData(QComboBox* box, const QVariant& value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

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

bool valueTaken(const QVariant& value, const std::vector<const QComboBox*>& taken)
{
    return std::any_of(taken.begin(), taken.end(),
                       [&](const QComboBox* box) { return box && box->currentData() == value; });
}

} // namespace

TaskRuleRows::TaskRuleRows(Kind kind, QVBoxLayout* layout, QObject* parent)
    : QObject(parent)
    , kind_(kind)
    , layout_(layout)
{
}

std::size_t TaskRuleRows::maximumRows() const
{
    return kind_ == Kind::start ? 7 : 8;
}

void TaskRuleRows::setChannelOptions(const ComboOptionsModel::Options& options)
{
    options_ = options;
    for (const RuleRow& row : rows_)
        refreshChannelCombo(row.channel, options_);
}

QByteArray TaskRuleRows::rowName(const char* startName, const char* endName, int position) const
{
    return QByteArray(kind_ == Kind::start ? startName : endName) + QByteArray::number(position);
}

QLabel* TaskRuleRows::formLabel(const QString& text) const
{
    auto* label = new QLabel(text);
    label->setMinimumWidth(labelWidth_);
    return label;
}

QVariant TaskRuleRows::defaultChannel(const QComboBox* channel) const
{
    std::vector<const QComboBox*> taken;
    if (kind_ == Kind::start)
        taken.push_back(primary_);
    for (const RuleRow& row : rows_)
        taken.push_back(row.channel);
    if (kind_ == Kind::end && rows_.empty()) {
        const QVariant primary = primary_ ? primary_->currentData() : QVariant();
        return channel->findData(primary) >= 0 ? primary : channel->itemData(0);
    }
    for (int i = 0; i < channel->count(); ++i) {
        if (!valueTaken(channel->itemData(i), taken))
            return channel->itemData(i);
    }
    return channel->itemData(0);
}

RuleRow TaskRuleRows::buildRow(int position)
{
    RuleRow row;
    row.container = new QWidget;
    auto* outer = new QVBoxLayout(row.container);
    outer->setContentsMargins(0, 4, 0, 0);
    outer->setSpacing(6);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(kind_ == Kind::start ? QStringLiteral("taskTriggerDivider")
                                                : QStringLiteral("taskEndTriggerDivider"));
    outer->addWidget(divider);
    row.form = ruleForm();
    outer->addLayout(row.form);

    row.channel = channelCombo(10);
    row.channel->setObjectName(
        rowName("acquisitionTaskExtraTriggerChannel_", "acquisitionTaskEndTriggerChannel_", position));
    static_cast<ComboOptionsModel*>(row.channel->model())->setOptions(options_, false);
    row.channel->setCurrentIndex(options_.empty() ? -1 : row.channel->findData(defaultChannel(row.channel)));

    row.remove = new QPushButton(uiText("移除"));
    row.remove->setObjectName(
        rowName("removeAcquisitionTaskTriggerChannel_", "removeAcquisitionTaskEndTriggerChannel_", position));
    row.remove->setFixedSize(72, 36);
    row.remove->setStyleSheet(QStringLiteral("padding:0 8px;"));
    auto* channelLine = new QWidget;
    channelLine->setFixedSize(300, 36);
    auto* lineLayout = new QHBoxLayout(channelLine);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(8);
    lineLayout->addWidget(comboField(row.channel, 220));
    lineLayout->addWidget(row.remove);
    const int number = kind_ == Kind::start ? position + 1 : position;
    row.label = formLabel((kind_ == Kind::start ? uiText("触发通道 C%1") : uiText("结束通道 C%1")).arg(number));
    row.form->addRow(row.label, channelLine);
    addConditionLines(row, position);
    return row;
}

void TaskRuleRows::addConditionLines(RuleRow& row, int position)
{
    const bool start = kind_ == Kind::start;
    row.condition = new QComboBox;
    row.condition->setObjectName(
        rowName("acquisitionTaskExtraTriggerCondition_", "acquisitionTaskEndTriggerCondition_", position));
    populateTriggerComparisons(row.condition);
    row.form->addRow(formLabel(start ? uiText("触发条件") : uiText("结束条件类型")), comboField(row.condition, 300));
    if (!start)
        selectData(row.condition, TriggerCondition::kLess);

    const QByteArray threshold = rowName("acquisitionTaskExtraThreshold_", "acquisitionTaskEndThreshold_", position);
    row.threshold = triggerValueField(threshold.constData());
    row.form->addRow(formLabel(start ? uiText("触发值") : uiText("结束值")), row.threshold);
    const QByteArray upper =
        rowName("acquisitionTaskExtraUpperThreshold_", "acquisitionTaskEndUpperThreshold_", position);
    row.upper = triggerValueField(upper.constData());
    row.upper->setValue(1.0);
    row.form->addRow(formLabel(uiText("区间上限")), row.upper);

    row.group = new QComboBox;
    row.group->setObjectName(rowName("acquisitionTaskExtraTriggerGroup_", "acquisitionTaskEndTriggerGroup_", position));
    populateGroupSelector(row.group);
    row.group->setCurrentIndex(0);
    row.form->addRow(formLabel(uiText("所属分组")), comboField(row.group, 300));
}

bool TaskRuleRows::add()
{
    if (rows_.size() >= maximumRows())
        return false;
    RuleRow row = buildRow(static_cast<int>(rows_.size()) + 1);
    for (QComboBox* box : {row.channel, row.condition, row.group})
        connect(box, &QComboBox::currentIndexChanged, this, &TaskRuleRows::changed);
    QWidget* container = row.container;
    connect(row.remove, &QPushButton::clicked, this, [this, container] { remove(container); });
    layout_->addWidget(container);
    container->show();
    rows_.push_back(row);
    emit changed();
    return true;
}

bool TaskRuleRows::remove(QWidget* container)
{
    if (kind_ == Kind::end && rows_.size() < 2)
        return false;
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [&](const RuleRow& row) { return row.container == container; });
    if (found == rows_.end())
        return false;
    layout_->removeWidget(container);
    rows_.erase(found);
    container->deleteLater();
    emit changed();
    return true;
}

void TaskRuleRows::clear()
{
    for (const RuleRow& row : rows_) {
        layout_->removeWidget(row.container);
        delete row.container;
    }
    rows_.clear();
}

std::vector<TriggerChannelRule> TaskRuleRows::rules() const
{
    std::vector<TriggerChannelRule> result;
    for (const RuleRow& row : rows_) {
        TriggerChannelRule rule;
        rule.channel = row.channel->currentData().toString().toStdString();
        rule.condition.type = row.condition->currentData().toInt();
        rule.condition.threshold = row.threshold->value();
        rule.condition.upperThreshold = row.upper->value();
        rule.group = row.group->currentData().toInt();
        result.push_back(rule);
    }
    return result;
}

void TaskRuleRows::setRules(const std::vector<TriggerChannelRule>& rules)
{
    clear();
    for (const TriggerChannelRule& rule : rules) {
        if (!add())
            break;
        const RuleRow& row = rows_.back();
        const QSignalBlocker blockChannel(row.channel);
        const QSignalBlocker blockCondition(row.condition);
        const QSignalBlocker blockGroup(row.group);
        selectData(row.channel, QString::fromStdString(rule.channel));
        selectData(row.condition, rule.condition.type);
        row.threshold->setValue(rule.condition.threshold);
        row.upper->setValue(rule.condition.upperThreshold);
        selectData(row.group, std::max(1, rule.group));
    }
}

std::vector<unsigned> TaskRuleRows::groups() const
{
    std::vector<unsigned> result;
    for (const RuleRow& row : rows_)
        result.push_back(static_cast<unsigned>(std::max(0, row.group->currentData().toInt())));
    return result;
}

void TaskRuleRows::refreshPresentation(bool groupLogic,
                                       const std::function<RuleValueUnit(const std::string&)>& unitOf) const
{
    const bool start = kind_ == Kind::start;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RuleRow& row = rows_[i];
        const int number = static_cast<int>(i) + (start ? 2 : 1);
        row.label->setText((start ? uiText("触发通道 C%1") : uiText("结束通道 C%1")).arg(number));
        row.channel->setToolTip(row.channel->currentText());
        if (!start)
            row.remove->setEnabled(rows_.size() >= 2);
        const RuleValueUnit unit = unitOf ? unitOf(row.channel->currentData().toString().toStdString())
                                          : RuleValueUnit{};
        for (QDoubleSpinBox* field : {row.threshold, row.upper}) {
            field->setSuffix(unit.suffix);
            field->setToolTip(unit.toolTip);
        }
        const bool range = isRangeComparison(row.condition->currentData().toInt());
        if (auto* valueLabel = qobject_cast<QLabel*>(row.form->labelForField(row.threshold)))
            valueLabel->setText(range ? uiText("区间下限") : start ? uiText("触发值") : uiText("结束值"));
        row.form->setRowVisible(row.upper, range);
        row.form->setRowVisible(row.group->parentWidget(), groupLogic);
    }
}

QString buildGroupPreview(const std::vector<unsigned>& groups, bool asciiOperators)
{
    std::map<unsigned, QStringList> byGroup;
    for (std::size_t i = 0; i < groups.size(); ++i)
        byGroup[std::max(1u, groups[i])].append(QStringLiteral("C%1").arg(i + 1));
    const QString andText = asciiOperators ? QStringLiteral(" && ") : QStringLiteral(" ") + uiText("且") + QStringLiteral(" ");
    const QString orText = asciiOperators ? QStringLiteral(" || ") : QStringLiteral(" ") + uiText("或") + QStringLiteral(" ");
    QStringList parts;
    for (const auto& [group, names] : byGroup) {
        const QString part = names.join(andText);
        parts.append(names.size() >= 2 && byGroup.size() >= 2 ? QStringLiteral("(") + part + QStringLiteral(")") : part);
    }
    return parts.join(orText);
}

void styleHintLabel(QLabel* label, bool error)
{
    const QString wanted = error ? QStringLiteral("error") : QStringLiteral("normal");
    if (label->property("triggerHint").toString() == wanted)
        return;
    label->setProperty("triggerHint", wanted);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

bool refreshLogicHint(QLabel* hint, QLineEdit* expression, TriggerLogic logic, const std::vector<unsigned>& groups)
{
    if (logic == TriggerLogic::expression) {
        if (expression->text().trimmed().isEmpty()) {
            const QSignalBlocker blocker(expression);
            expression->setText(buildGroupPreview(groups, true));
        }
        const QByteArray text = expression->text().trimmed().toUtf8();
        const TriggerExpressionValidation result =
            validateTriggerExpression(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                      groups.size());
        if (result.ok)
            hint->setText(uiText("表达式有效 · 支持 C1~C%1、&&/且、||/或、!/非、括号").arg(groups.size()));
        else
            hint->setText(localize(QString::fromStdString(result.error)));
        styleHintLabel(hint, !result.ok);
        return true;
    }
    if (logic == TriggerLogic::groups) {
        hint->setText(uiText("逻辑预览：%1").arg(buildGroupPreview(groups, false)));
        styleHintLabel(hint, false);
        return true;
    }
    return false;
}

} // namespace mirast::desktop
