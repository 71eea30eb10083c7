/*
 * Builds the fields of the acquisition task form and keeps its channel combos in step with the
 * available channels. triggerChannelOptions turns channels into options, channelCombo makes a box
 * whose model can take them, and refreshChannelCombo swaps them in later while holding on to the
 * selection. Selection is tracked by channel id, never by index, since indexes shift when channels
 * come and go.
 */
#include "desktop/panels/task_form_fields.h"

#include "core/channel_descriptor.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace mirast::desktop {
namespace {

constexpr int kFieldHeight = 36;

void addItems(QComboBox* box, std::initializer_list<std::pair<const char*, int>> items)
{
    // Labels are translated when the box is filled, so a box filled earlier keeps the texts it was
    // given.
    for (const auto& [text, value] : items)
        box->addItem(uiText(text), value);
}

} // namespace

QWidget* comboField(QComboBox* box, int width)
{
    box->setFixedSize(width, kFieldHeight);
    auto* container = new QWidget;
    container->setFixedSize(width, kFieldHeight);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    return container;
}

QDoubleSpinBox* triggerValueField(const char* objectName)
{
    auto* box = new QDoubleSpinBox;
    if (objectName && *objectName)
        box->setObjectName(QLatin1String(objectName));
    box->setDecimals(6);
    box->setRange(-1e12, 1e12);
    box->setFixedSize(300, kFieldHeight);
    return box;
}

QDoubleSpinBox* secondsField(const char* objectName, double value)
{
    auto* box = new QDoubleSpinBox;
    if (objectName && *objectName)
        box->setObjectName(QLatin1String(objectName));
    box->setDecimals(3);
    box->setRange(0.0, 2678400.0);
    box->setValue(value);
    box->setFixedSize(300, kFieldHeight);
    return box;
}

void populateTriggerComparisons(QComboBox* box)
{
    // Position and code differ: "equal" stands third but has code 0. Reordering the list is
    // harmless as long as each text keeps its number.
    addItems(box, {{"大于触发值", 1},
                   {"小于触发值", 2},
                   {"等于触发值", 0},
                   {"处于触发区间", 3},
                   {"超出触发区间", 4},
                   {"上升沿穿过阈值", 5},
                   {"下降沿穿过阈值", 6}});
}

void populateGroupSelector(QComboBox* box)
{
    for (int group = 1; group <= 4; ++group)
        box->addItem(uiText("组 %1").arg(group), group);
}

void populateTriggerLogic(QComboBox* box)
{
    addItems(box, {{"任意条件触发（或）", 0},
                   {"全部条件同时触发（与）", 1},
                   {"至少 N 个条件同时满足", 2},
                   {"条件组组合（组间或，组内与）", 3},
                   {"自定义逻辑表达式", 4}});
}

ComboOptionsModel::Options triggerChannelOptions(const std::vector<ChannelDescriptor>& channels)
{
    ComboOptionsModel::Options options;
    for (const ChannelDescriptor& channel : channels) {
        if (channel.calculated)
            continue;
        options.emplace_back(measurementDeviceName(channel) + QStringLiteral(" · ") + dataText(channel.name),
                             QString::fromStdString(channel.id));
    }
    return options;
}

void refreshChannelCombo(QComboBox* box, const ComboOptionsModel::Options& options)
{
    // Replacing the options and restoring the index would otherwise emit index changes that look
    // like a user's choice.
    const QSignalBlocker blocker(box);
    // Read before setOptions, because the new options may move or drop the current item.
    const QVariant current = box->currentData();
    if (auto* model = qobject_cast<ComboOptionsModel*>(box->model()))
        model->setOptions(options, false);
    // With B selected, new options C, B give index 1, options A, C fall back to 0 and an empty
    // list gives -1. A box with no selection skips the search and takes the first option.
    const int index = current.isValid() ? box->findData(current) : -1;
    if (index >= 0)
        box->setCurrentIndex(index);
    else
        box->setCurrentIndex(options.empty() ? -1 : 0);
}

QComboBox* channelCombo(int minimumContentsLength)
{
    auto* box = new QComboBox;
    // The box owns the model, so refreshChannelCombo can rely on finding it for as long as the box
    // lives.
    box->setModel(new ComboOptionsModel(box));
    // The width hint follows the given character count instead of the longest channel name, so
    // long names do not stretch the form.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(minimumContentsLength);
    return box;
}

} // namespace mirast::desktop
