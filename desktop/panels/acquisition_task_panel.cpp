/*
 * Builds the panel in which acquisition tasks are set up, started and stopped, and wires its
 * controls. The constructor creates every editor once, in a fixed order, then measures the labels,
 * connects the signals and makes the first task draft from the values already in the fields. After
 * that, changes to the mode, logic and option editors lead to refreshMode, while folder, channel
 * selection and controller updates lead to refreshTaskStatus. The build steps fill member pointers
 * that the later steps use without checking, so a control must exist before the step that
 * measures, connects or reads it. Resizing only rearranges the same widgets between a wide and a
 * narrow layout.
 */
#include "desktop/panels/acquisition_task_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/user_storage_dir.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/panels/date_time_edit.h"
#include "desktop/panels/duration_edit.h"
#include "desktop/panels/task_channel_table.h"
#include "desktop/panels/task_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace mirast::desktop {
namespace {

// Shared by the fields and the wrapped hints, so that the form's right-hand column has one common
// edge.
constexpr int kFieldWidth = 300;
constexpr int kFieldHeight = 36;
// Panel width below which the side-by-side parts are stacked; see resizeEvent.
constexpr int kNarrowWidth = 760;
const char* const kOutputDirectoryKey = "acquisitionTask/outputDirectory";

// A muted, semi-bold title followed by a thin line that fills the rest of the row. The first
// heading gets 2 pixels above it, later ones 10 to set them off from the group before. The widget
// has no parent until the form takes it.
QWidget* sectionHeading(const QString& title, const char* objectName, bool first)
{
    auto* heading = new QWidget;
    heading->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QHBoxLayout(heading);
    layout->setContentsMargins(0, first ? 2 : 10, 0, 2);
    layout->setSpacing(10);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("muted"));
    QFont font = label->font();
    font.setWeight(QFont::Weight(600));
    label->setFont(font);
    layout->addWidget(label, 0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color:rgba(148,163,184,0.28);"));
    layout->addWidget(line, 1);
    return heading;
}

QComboBox* namedCombo(const char* objectName)
{
    auto* box = new QComboBox;
    box->setObjectName(QString::fromLatin1(objectName));
    return box;
}

// The "at least N" number of a combined condition: 1 to 8, starting at 2. It has no parent until
// it is added to the form.
QSpinBox* minCountBox(const char* objectName)
{
    auto* box = new QSpinBox;
    box->setObjectName(QString::fromLatin1(objectName));
    box->setFixedSize(kFieldWidth, kFieldHeight);
    box->setRange(1, 8);
    box->setValue(2);
    return box;
}

QLineEdit* expressionField(const char* objectName)
{
    auto* field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(objectName));
    field->setFixedSize(kFieldWidth, kFieldHeight);
    field->setPlaceholderText(uiText("例如：(C1 && C2) || (C3 && !C4)"));
    return field;
}

// A wrapped hint whose height follows from its fixed width, so that it asks
// the form for no height-for-width: Qt 6.4's QFormLayout reads past its row
// data for such a row once other rows are shown and hidden at run time.
class FixedWidthHint : public QLabel {
public:
    using QLabel::QLabel;
    bool hasHeightForWidth() const override { return false; }
    // QLabel still computes the wrapped height even though hasHeightForWidth answers no. The
    // result depends on width() being settled, which hintLabel does with setFixedWidth: a text
    // that wraps to three lines at 300 pixels asks for the height of three lines.
    QSize sizeHint() const override { return {width(), QLabel::heightForWidth(width())}; }
    // The same as the hint, so that a tight layout cannot cut off the last wrapped lines.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QLabel* hintLabel(const char* objectName)
{
    // Word wrap and the fixed width are both needed here: the size hint is worked out from them.
    auto* label = new FixedWidthHint;
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setFixedWidth(kFieldWidth);
    return label;
}

// An empty box for rule rows that are added at run time. The layout comes back through the
// reference parameter and already belongs to the container, so widgets added to it later become
// the container's children.
QWidget* ruleContainer(const char* objectName, QVBoxLayout*& layout)
{
    auto* container = new QWidget;
    container->setObjectName(QString::fromLatin1(objectName));
    layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return container;
}

QPushButton* addRuleButton(const char* objectName, const char* text)
{
    // The plus sign stays outside uiText, so the lookup text is the bare caption.
    auto* button = new QPushButton(QStringLiteral("+ ") + uiText(text));
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFixedHeight(32);
    return button;
}

QCheckBox* checkBox(const char* objectName, const char* text, bool checked)
{
    auto* box = new QCheckBox(uiText(text));
    box->setObjectName(QString::fromLatin1(objectName));
    // Set before connectEditors runs, so the starting state does not reach refreshMode.
    box->setChecked(checked);
    return box;
}

QPushButton* pushButton(const char* objectName, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

} // namespace

// Builds the widgets from top to bottom, then runs the set-up steps that need them all. The task
// bar, header and button row stay outside the scroll area and so remain in view while the
// conditions and channels scroll. The controller is only stored and connected to here; the panel
// does not take ownership of it.
AcquisitionTaskPanel::AcquisitionTaskPanel(Controller* controller, QWidget* parent)
    : QWidget(parent), controller(controller)
{
    setObjectName(QStringLiteral("acquisitionTaskPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    buildTaskBar(layout);
    buildHeader(layout);
    normalHint = new QLabel(uiText("使用顶部的“开始预览”和“开始记录”手动采集。"), this);
    normalHint->setObjectName(QStringLiteral("acquisitionTaskNormalHint"));
    normalHint->setWordWrap(true);
    layout->addWidget(normalHint);

    scrollArea = new QScrollArea(this);
    // The content follows the width of the viewport, so the body can use the full width and
    // scrolls only when its minimum size does not fit.
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 2, 0);
    contentLayout->setSpacing(10);
    // The direction is only a starting value; resizeEvent sets it from the real width. The
    // conditions have stretch 0 and the channel column 1, so spare room goes to the channels.
    bodyLayout = new QBoxLayout(QBoxLayout::TopToBottom);
    bodyLayout->setSpacing(24);
    bodyLayout->addWidget(buildConditions(), 0);
    bodyLayout->addWidget(buildChannelColumn(), 1);
    contentLayout->addLayout(bodyLayout, 1);
    scrollArea->setWidget(content);
    layout->addWidget(scrollArea, 1);
    // With stretch 0 this spacer gives way to the scroll area's 1. It takes up the free height
    // only when the scroll area is hidden, which keeps the rows above at the top.
    layout->addStretch(0);
    buildButtonRow(layout);

    // The order matters from here on. Measuring needs all form rows, connecting needs all editors,
    // and the first draft reads the folder and time fields. Connecting after the build also means
    // that the default values set there trigger no handler. The rebuilds run last, when a draft
    // and a current task exist.
    computeLabelWidth();
    connectEditors();
    connectTasks();
    createFirstDraft();
    rebuildTaskBar();
    rebuildChannels();
    syncSelectAllCheck();
}

AcquisitionTaskPanel::~AcquisitionTaskPanel() = default;

// The row of tasks: label, tabs, then the add and remove buttons. The tab layout is left empty
// here. As it sits before the buttons, they move to the right as tabs are added, and the final
// stretch keeps the whole row to the left.
void AcquisitionTaskPanel::buildTaskBar(QVBoxLayout* layout)
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("acquisitionTaskBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 4);
    barLayout->setSpacing(12);
    tasksLabel = new QLabel(uiText("任务列表"), bar);
    barLayout->addWidget(tasksLabel);
    auto* tabs = new QWidget(bar);
    tabLayout = new QHBoxLayout(tabs);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(8);
    barLayout->addWidget(tabs);
    addButton = pushButton("addAcquisitionTask", QStringLiteral("+ ") + uiText("新建任务"), bar);
    addButton->setFixedHeight(30);
    barLayout->addWidget(addButton);
    removeButton = pushButton("removeAcquisitionTask", uiText("删除任务"), bar);
    removeButton->setFixedHeight(30);
    barLayout->addWidget(removeButton);
    barLayout->addStretch(1);
    layout->addWidget(bar);
}

// The mode box and the save folder share one layout whose direction resizeEvent switches. The mode
// row keeps its fixed size; the folder row has stretch 1 and takes the spare width.
void AcquisitionTaskPanel::buildHeader(QVBoxLayout* layout)
{
    headerLayout = new QBoxLayout(QBoxLayout::LeftToRight);
    headerLayout->setSpacing(24);

    auto* modeRow = new QWidget(this);
    modeRow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    // The same 12 pixels as the form's horizontal spacing. Together with the common label width
    // this puts the mode box in line with the form fields.
    modeLayout->setSpacing(12);
    modeLabel = new QLabel(uiText("采集模式"), modeRow);
    modeBox = namedCombo("acquisitionTaskMode");
    // The mode number is stored as item data and, as the items are added from 0 to 4 in order,
    // also equals the index. Inserting a mode in the middle would break that match.
    for (int mode = 0; mode <= 4; ++mode)
        modeBox->addItem(taskModeName(mode), mode);
    modeLabel->setBuddy(modeBox);
    modeLayout->addWidget(modeLabel);
    modeLayout->addWidget(comboField(modeBox, kFieldWidth));
    headerLayout->addWidget(modeRow, 0);

    folderRow = new QWidget(this);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(10);
    folderLabel = new QLabel(uiText("保存目录"), folderRow);
    folderField = new QLineEdit(folderRow);
    folderField->setObjectName(QStringLiteral("acquisitionTaskDirectory"));
    folderField->setFixedHeight(kFieldHeight);
    // The default folder applies only when the key has never been stored. This text also becomes
    // the folder of the first draft.
    folderField->setText(QSettings().value(QLatin1String(kOutputDirectoryKey), defaultUserStorageDir()).toString());
    // Set by hand because the handler that keeps the tooltip up to date is connected only later,
    // in connectTasks.
    folderField->setToolTip(plainToolTip(folderField->text()));
    folderLabel->setBuddy(folderField);
    // Not kept in a member: connectTasks finds the button by this object name, so the two strings
    // must stay the same.
    auto* choose = pushButton("chooseAcquisitionTaskDirectory", uiText("选择目录"), folderRow);
    choose->setFixedHeight(kFieldHeight);
    folderLayout->addWidget(folderLabel);
    folderLayout->addWidget(folderField, 1);
    folderLayout->addWidget(choose);
    headerLayout->addWidget(folderRow, 1);

    // A widget rather than a layout stretch, so it can be shown and hidden. It has the same
    // stretch as the folder row, so with that row hidden it takes the spare width and the mode row
    // stays at the left.
    headerSpacer = new QWidget(this);
    headerSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    headerSpacer->setFixedHeight(1);
    headerLayout->addWidget(headerSpacer, 1);
    layout->addLayout(headerLayout);
}

// Creates the form and lets four helpers append their groups. The form must exist before the first
// helper runs, and the order of the calls is the order of the groups on screen. Rows for all modes
// are created here, whichever mode is selected.
QWidget* AcquisitionTaskPanel::buildConditions()
{
    conditionsColumn = new QWidget;
    auto* layout = new QVBoxLayout(conditionsColumn);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(uiText("任务条件"));
    title->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(title);
    conditionForm = new QFormLayout;
    conditionForm->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    conditionForm->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Fields keep the size they ask for instead of growing with the column.
    conditionForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    conditionForm->setRowWrapPolicy(QFormLayout::DontWrapRows);
    conditionForm->setHorizontalSpacing(12);
    conditionForm->setVerticalSpacing(8);
    addTriggerRows();
    addEndRows();
    addDurationRows();
    addScheduleRows();
    layout->addLayout(conditionForm);
    layout->addStretch(0);
    return conditionsColumn;
}

// The start condition. The first rule is made of fixed rows, its group box ending in _0; further
// rules go into the extraTriggers container below. Headings and containers are added as a single
// widget and span both columns, so these rows have no label.
void AcquisitionTaskPanel::addTriggerRows()
{
    startTriggerHeading = sectionHeading(uiText("开始触发条件"), "acquisitionTaskStartTriggerGroup", true);
    conditionForm->addRow(startTriggerHeading);
    triggerChannelBox = namedCombo("acquisitionTaskTriggerChannel");
    triggerChannelBox->setModel(new ComboOptionsModel(triggerChannelBox));
    // The width hint is based on 12 characters plus an icon and not on the longest entry, so a
    // long entry does not widen the form.
    triggerChannelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    triggerChannelBox->setMinimumContentsLength(12);
    conditionForm->addRow(uiText("触发通道"), comboField(triggerChannelBox, kFieldWidth));
    triggerConditionBox = namedCombo("acquisitionTaskTriggerCondition");
    populateTriggerComparisons(triggerConditionBox);
    conditionForm->addRow(uiText("触发条件"), comboField(triggerConditionBox, kFieldWidth));
    thresholdField = triggerValueField("acquisitionTaskThreshold");
    conditionForm->addRow(uiText("触发值"), thresholdField);
    upperThresholdField = triggerValueField("acquisitionTaskUpperThreshold");
    // Gives the range a starting upper end of 1.0; the field above keeps the value it was created
    // with.
    upperThresholdField->setValue(1.0);
    conditionForm->addRow(uiText("区间上限"), upperThresholdField);
    triggerGroupBox = namedCombo("acquisitionTaskTriggerGroup_0");
    populateGroupSelector(triggerGroupBox);
    conditionForm->addRow(uiText("所属分组"), comboField(triggerGroupBox, kFieldWidth));
    triggerLogicBox = namedCombo("acquisitionTaskTriggerLogic");
    populateTriggerLogic(triggerLogicBox);
    conditionForm->addRow(uiText("触发逻辑"), comboField(triggerLogicBox, kFieldWidth));
    triggerMinCountBox = minCountBox("acquisitionTaskTriggerMinCount");
    conditionForm->addRow(uiText("至少满足数"), triggerMinCountBox);
    triggerExpressionField = expressionField("acquisitionTaskTriggerExpression");
    conditionForm->addRow(uiText("逻辑表达式"), triggerExpressionField);
    triggerLogicHint = hintLabel("acquisitionTaskTriggerLogicHint");
    conditionForm->addRow(QString(), triggerLogicHint);
    // Also sets extraTriggersLayout, through the reference parameter.
    extraTriggers = ruleContainer("acquisitionTaskExtraTriggers", extraTriggersLayout);
    conditionForm->addRow(extraTriggers);
    addTriggerButton = addRuleButton("addAcquisitionTaskTriggerChannel", "添加触发通道");
    conditionForm->addRow(QString(), addTriggerButton);
    holdSecondsField = secondsField("acquisitionTaskHoldSeconds", 0.0);
    conditionForm->addRow(uiText("阈值保持（秒）"), holdSecondsField);
}

// The end condition, laid out like the start condition but with a plain choice in front: none,
// below or above one value, or a combination of rules. This group has no channel box of its own;
// rules for the combination go into the endTriggers container.
void AcquisitionTaskPanel::addEndRows()
{
    endTriggerHeading = sectionHeading(uiText("结束触发条件"), "acquisitionTaskEndTriggerGroup", false);
    conditionForm->addRow(endTriggerHeading);
    endConditionBox = namedCombo("acquisitionTaskEndCondition");
    // The numbers are item data that identify the choice independently of the translated text.
    // They also match the index as long as the order stays as it is.
    endConditionBox->addItem(uiText("不设置"), 0);
    endConditionBox->addItem(uiText("低于结束值"), 1);
    endConditionBox->addItem(uiText("大于结束值"), 2);
    endConditionBox->addItem(uiText("多通道组合结束条件"), 3);
    conditionForm->addRow(uiText("结束条件"), comboField(endConditionBox, kFieldWidth));
    endValueField = triggerValueField("acquisitionTaskEndValue");
    conditionForm->addRow(uiText("结束值"), endValueField);
    endLogicBox = namedCombo("acquisitionTaskEndTriggerLogic");
    populateTriggerLogic(endLogicBox);
    conditionForm->addRow(uiText("结束逻辑"), comboField(endLogicBox, kFieldWidth));
    endMinCountBox = minCountBox("acquisitionTaskEndTriggerMinCount");
    conditionForm->addRow(uiText("至少满足数"), endMinCountBox);
    endExpressionField = expressionField("acquisitionTaskEndTriggerExpression");
    conditionForm->addRow(uiText("逻辑表达式"), endExpressionField);
    endLogicHint = hintLabel("acquisitionTaskEndTriggerLogicHint");
    conditionForm->addRow(QString(), endLogicHint);
    endTriggers = ruleContainer("acquisitionTaskEndTriggers", endTriggersLayout);
    conditionForm->addRow(endTriggers);
    addEndButton = addRuleButton("addAcquisitionTaskEndTriggerChannel", "添加结束条件");
    conditionForm->addRow(QString(), addEndButton);
    endHoldSecondsField = secondsField("acquisitionTaskEndHoldSeconds", 0.0);
    conditionForm->addRow(uiText("结束阈值保持（秒）"), endHoldSecondsField);
}

// How long one recording lasts, with the time kept before and after the triggers. Every row is
// created with a usable default, such as 1 second before the trigger and 60 seconds of recording.
// The check box for unlimited duration is connected to refreshMode, the number fields are not.
void AcquisitionTaskPanel::addDurationRows()
{
    durationHeading = sectionHeading(uiText("单次记录时长"), "acquisitionTaskDurationGroup", false);
    conditionForm->addRow(durationHeading);
    preSecondsField = secondsField("acquisitionTaskPreSeconds", 1.0);
    conditionForm->addRow(uiText("触发前保留（秒）"), preSecondsField);
    endPostSecondsField = secondsField("acquisitionTaskEndPostSeconds", 0.0);
    conditionForm->addRow(uiText("结束触发后保留（秒）"), endPostSecondsField);
    unlimitedDurationBox = checkBox("acquisitionTaskUnlimitedDuration", "采集不限时", false);
    conditionForm->addRow(QString(), unlimitedDurationBox);
    durationEdit = new DurationEdit("acquisitionTaskDurationSeconds", 60.0);
    conditionForm->addRow(uiText("采集时长"), durationEdit);
    postSecondsEdit = new DurationEdit("acquisitionTaskPostSeconds", 5.0);
    conditionForm->addRow(uiText("触发后采集时长"), postSecondsEdit);
    intervalEdit = new DurationEdit("acquisitionTaskIntervalSeconds", 300.0);
    conditionForm->addRow(uiText("周期"), intervalEdit);
}

// When the rounds start, how many there are and when they stop. The start and end times must be
// set by the time the constructor reaches createFirstDraft, which copies them into the first task.
void AcquisitionTaskPanel::addScheduleRows()
{
    scheduleHeading = sectionHeading(uiText("任务计划"), "acquisitionTaskScheduleGroup", false);
    conditionForm->addRow(scheduleHeading);
    startImmediatelyBox = checkBox("acquisitionTaskStartImmediately", "立即开始第一轮", true);
    conditionForm->addRow(QString(), startImmediatelyBox);
    startAtEdit = dateTimeField("acquisitionTaskStartAt", 60);
    conditionForm->addRow(uiText("开始时间"), startAtEdit);
    delayEdit = new DurationEdit("acquisitionTaskDelaySeconds", 10.0);
    conditionForm->addRow(uiText("等待时长"), delayEdit);

    countRow = new QWidget;
    // The row as a whole has the size of one field. The spin box takes what the check box leaves:
    // with a check box 90 wide and the spacing of 10, it gets 200 of the 300 pixels.
    countRow->setFixedSize(kFieldWidth, kFieldHeight);
    auto* countLayout = new QHBoxLayout(countRow);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(10);
    repeatCountBox = new QSpinBox;
    repeatCountBox->setObjectName(QStringLiteral("acquisitionTaskRepeatCount"));
    // At least one round. No number in this range means "unlimited"; that is the job of the check
    // box beside it.
    repeatCountBox->setRange(1, 1000000);
    repeatCountBox->setFixedHeight(kFieldHeight);
    unlimitedRepeatsBox = checkBox("acquisitionTaskUnlimited", "不限次数", false);
    countLayout->addWidget(repeatCountBox, 1);
    countLayout->addWidget(unlimitedRepeatsBox);
    conditionForm->addRow(uiText("采集次数"), countRow);
    limitEndBox = checkBox("acquisitionTaskLimitEnd", "设置结束时间", false);
    conditionForm->addRow(QString(), limitEndBox);
    endAtEdit = dateTimeField("acquisitionTaskEndAt", 3600);
    conditionForm->addRow(uiText("结束时间"), endAtEdit);
}

QWidget* AcquisitionTaskPanel::buildChannelColumn()
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(uiText("记录通道"));
    title->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(title);

    // The table receives the addresses of three panel members and not copies, so the panel and the
    // table work on the same data. These members must stay where they are for as long as the table
    // uses them.
    channelTable = new TaskChannelTable({&channelSelection, &channelAutoTare, &channelTareSeconds}, column);
    layout->addWidget(channelTable, 1);
    return column;
}

// The start and stop buttons with the status beside them. The status has stretch 1 and takes the
// free width, which pushes the file count to the right edge.
void AcquisitionTaskPanel::buildButtonRow(QVBoxLayout* layout)
{
    buttonRow = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(buttonRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    startButton = pushButton("startAcquisitionTask", uiText("启动任务"), buttonRow);
    stopButton = pushButton("stopAcquisitionTask", uiText("停止任务"), buttonRow);
    startAllButton = pushButton("startAllAcquisitionTasks", uiText("全部启动"), buttonRow);
    // An explicit hide holds when the panel itself is shown; the button appears only once some
    // code shows it.
    startAllButton->hide();
    statusLabel = new QLabel(buttonRow);
    statusLabel->setObjectName(QStringLiteral("acquisitionTaskStatus"));
    // Plain text, so that a "<" in a status is shown as it is and not read as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    fileCountLabel = new QLabel(buttonRow);
    fileCountLabel->setObjectName(QStringLiteral("acquisitionTaskFileCount"));
    fileCountLabel->setTextFormat(Qt::PlainText);
    // An interrupted task names its incomplete file; the name goes onto a
    // line of its own rather than squeezing the status beside it.
    fileCountLabel->setWordWrap(true);
    rowLayout->addWidget(startButton);
    rowLayout->addWidget(stopButton);
    rowLayout->addWidget(startAllButton);
    rowLayout->addWidget(statusLabel, 1);
    rowLayout->addWidget(fileCountLabel);
    layout->addWidget(buttonRow);
}

// One width for every label so that the form lines up with the mode and
// folder labels, including texts that only appear after a retitling.
void AcquisitionTaskPanel::computeLabelWidth()
{
    // The first pass finds the widest label. It uses size hints, which are available before the
    // panel has been shown or laid out.
    int width = std::max({modeLabel->sizeHint().width(), folderLabel->sizeHint().width(),
                          tasksLabel->sizeHint().width()});
    // Titles that rows can take on later and that no label shows yet. A new title wider than all
    // of these has to be added here, or it would push its column out of line.
    const QString later[] = {uiText("区间下限"), uiText("触发次数"), uiText("触发通道 C%1").arg(8),
                             uiText("结束通道 C%1").arg(8), uiText("结束条件类型")};
    for (const QString& text : later)
        width = std::max(width, fontMetrics().horizontalAdvance(text) + 2);
    // Headings, containers and rows without a caption have no label widget, hence the check.
    for (int row = 0; row < conditionForm->rowCount(); ++row)
        if (QLayoutItem* item = conditionForm->itemAt(row, QFormLayout::LabelRole); item && item->widget())
            width = std::max(width, item->widget()->sizeHint().width());
    // Kept because resizeEvent needs it for the folder label, which gets this width only in the
    // narrow layout.
    labelWidth = width;
    tasksLabel->setMinimumWidth(width);
    modeLabel->setMinimumWidth(width);
    // A second pass, as the maximum is known only after the first one: labels of 70, 90 and 120
    // pixels all end up at least 120 wide.
    for (int row = 0; row < conditionForm->rowCount(); ++row)
        if (QLayoutItem* item = conditionForm->itemAt(row, QFormLayout::LabelRole); item && item->widget())
            item->widget()->setMinimumWidth(width);
}

// Connects the editors that change which settings apply. The signals used for the boxes and text
// fields also fire when code changes a value, so loading several values one after another can run
// refreshMode several times, with the rest still holding old values.
void AcquisitionTaskPanel::connectEditors()
{
    // The selection of channels does not affect the form, so refreshing the status is enough.
    connect(channelTable, &TaskChannelTable::selectionEdited, this, &AcquisitionTaskPanel::refreshTaskStatus);
    for (QComboBox* box : {modeBox, triggerChannelBox, triggerConditionBox, triggerGroupBox, triggerLogicBox,
                           endConditionBox, endLogicBox})
        connect(box, &QComboBox::currentIndexChanged, this, &AcquisitionTaskPanel::refreshMode);
    for (QLineEdit* field : {triggerExpressionField, endExpressionField})
        connect(field, &QLineEdit::textChanged, this, &AcquisitionTaskPanel::refreshMode);
    connect(addTriggerButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::addExtraTriggerRule);
    connect(addEndButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::addEndTriggerRule);
    for (QCheckBox* box : {startImmediatelyBox, unlimitedRepeatsBox, limitEndBox, unlimitedDurationBox})
        connect(box, &QCheckBox::toggled, this, &AcquisitionTaskPanel::refreshMode);
}

// Connects the folder, the task buttons and the controller. All connections have the panel as
// receiver or context, so they end when the panel is destroyed, even if the controller lives on.
void AcquisitionTaskPanel::connectTasks()
{
    // Also fires when code sets the text, so the tooltip follows however the folder was changed.
    connect(folderField, &QLineEdit::textChanged, this, [this](const QString& text) {
        folderField->setToolTip(plainToolTip(text));
        refreshTaskStatus();
    });
    // Works because the button is a descendant of the panel by now; if the name were not found,
    // the connection would fail with only a runtime warning.
    connect(findChild<QPushButton*>(QStringLiteral("chooseAcquisitionTaskDirectory")), &QPushButton::clicked, this,
            &AcquisitionTaskPanel::chooseDirectory);
    connect(addButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::addTask);
    connect(removeButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::removeCurrentTask);
    connect(startButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::startCurrentTask);
    connect(stopButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::stopCurrentTask);
    connect(startAllButton, &QPushButton::clicked, this, &AcquisitionTaskPanel::startAllTasks);
    connect(controller, &Controller::message, this, &AcquisitionTaskPanel::captureMessage);
    connect(controller, &Controller::updated, this, &AcquisitionTaskPanel::refreshTaskStatus);
    // The same two calls in the same order as at the end of the constructor: first the rows, then
    // the check that sums them up.
    connect(controller, &Controller::channelsChanged, this, [this] {
        rebuildChannels();
        syncSelectAllCheck();
    });
}

// Only the name, folder and times are taken over here; the other members keep the defaults of
// TaskDraft. Meant to run once: another call would append a second task with the number 1 and make
// index 0 current again.
void AcquisitionTaskPanel::createFirstDraft()
{
    TaskDraft draft;
    draft.name = uiText("任务 %1").arg(1);
    draft.outputDirectory = folderField->text();
    draft.startAt = startAtEdit->dateTime();
    draft.endAt = endAtEdit->dateTime();
    // The draft has to be in the list before currentTask points at it.
    drafts.push_back(std::move(draft));
    currentTask = 0;
}

void AcquisitionTaskPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A width of 759 counts as narrow, 760 as wide. The new width comes from the event.
    const bool narrow = event->size().width() < kNarrowWidth;
    headerLayout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Stacked rows sit 8 pixels apart, side by side they get 24. The body keeps its 24 in both
    // directions.
    headerLayout->setSpacing(narrow ? 8 : 24);
    // When stacked, the folder label is below the mode label and gets the same width so that the
    // fields line up. Side by side, 0 lets it shrink back to its own text and leaves more room for
    // the path.
    folderLabel->setMinimumWidth(narrow ? labelWidth : 0);
    bodyLayout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

} // namespace mirast::desktop
