/*
 * Creates the editors of the task panel with uniform sizes and ranges, and fills its combo boxes.
 * Each combo item stores its code as item data, so callers should read currentData and select
 * through findData instead of relying on the index.
 */
#include "desktop/panels/task_fields.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/panels/date_time_edit.h"
#include "engine/trigger_condition.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>

namespace mirast::desktop {
namespace {

constexpr int kFieldWidth = 300;
constexpr int kFieldHeight = 36;
// 31 days × 86400 s = 2678400 s.
constexpr double kMaxSeconds = 2678400.0;

void nameIfGiven(QWidget* widget, const char* objectName)
{
    if (objectName && *objectName)
        widget->setObjectName(QString::fromLatin1(objectName));
}

} // namespace

QWidget* comboField(QComboBox* box, int width)
{
    box->setFixedSize(width, kFieldHeight);
    auto* container = new QWidget;
    container->setFixedSize(width, kFieldHeight);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the container the box's parent, so deleting the container deletes the box
    // too.
    layout->addWidget(box);
    return container;
}

QDoubleSpinBox* triggerValueField(const char* objectName)
{
    auto* field = new QDoubleSpinBox;
    nameIfGiven(field, objectName);
    field->setDecimals(6);
    field->setRange(-1e12, 1e12);
    field->setFixedSize(kFieldWidth, kFieldHeight);
    return field;
}

QDoubleSpinBox* secondsField(const char* objectName, double value)
{
    auto* field = new QDoubleSpinBox;
    nameIfGiven(field, objectName);
    // Decimals and range must be set before the value: with the spin box defaults of two decimals
    // and a maximum of 99.99, 0.001 would round to 0 and 300 would be cut to 99.99.
    field->setDecimals(3);
    field->setRange(0.0, kMaxSeconds);
    field->setValue(value);
    field->setFixedSize(kFieldWidth, kFieldHeight);
    return field;
}

DateTimeEdit* dateTimeField(const char* objectName, int secondsFromNow)
{
    // The clock is read once, at creation: an offset of 3600 at 10:00 gives 11:00, and the field
    // does not move on with time.
    auto* field = new DateTimeEdit(QDateTime::currentDateTime().addSecs(secondsFromNow));
    field->setObjectName(objectName ? QString::fromLatin1(objectName) : QString());
    field->setFixedSize(kFieldWidth, kFieldHeight);
    return field;
}

void populateTriggerComparisons(QComboBox* box)
{
    // The first item added becomes the current one, so a fresh box starts on "greater".
    box->addItem(uiText("大于触发值"), TriggerCondition::kGreater);
    box->addItem(uiText("小于触发值"), TriggerCondition::kLess);
    box->addItem(uiText("等于触发值"), TriggerCondition::kEqual);
    box->addItem(uiText("处于触发区间"), TriggerCondition::kBetween);
    box->addItem(uiText("超出触发区间"), TriggerCondition::kOutside);
    box->addItem(uiText("上升沿穿过阈值"), TriggerCondition::kRisingEdge);
    box->addItem(uiText("下降沿穿过阈值"), TriggerCondition::kFallingEdge);
}

void populateGroupSelector(QComboBox* box)
{
    // Item data runs from 1 while indexes run from 0, so index 0 is group 1.
    for (int group = 1; group <= 4; ++group)
        box->addItem(uiText("组 %1").arg(group), group);
}

void populateTriggerLogic(QComboBox* box)
{
    box->addItem(uiText("任意条件触发（或）"), 0);
    box->addItem(uiText("全部条件同时触发（与）"), 1);
    box->addItem(uiText("至少 N 个条件同时满足"), 2);
    box->addItem(uiText("条件组组合（组间或，组内与）"), 3);
    box->addItem(uiText("自定义逻辑表达式"), 4);
}

void styleHintLabel(QWidget* label, bool error)
{
    setStyleProperty(label, "triggerHint", error ? QStringLiteral("error") : QStringLiteral("normal"));
}

} // namespace mirast::desktop
