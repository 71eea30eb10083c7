/*
 * Builds the widgets of the calibration page and puts them into layouts, without connecting a
 * single signal. buildTree() makes the outer frame and two tabs, and the page builders it calls
 * fill those tabs with styled cards. Each builder stores the widgets in panel members and returns
 * a parentless page or card, which belongs to Qt's parent tree once the caller has placed it. The
 * signal wiring uses those same members, so the tree has to exist before connectSignals() runs.
 * alignLabelColumns() comes last in any case, since it measures labels that the sensitivity page
 * has created.
 */
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/calibration_method_tabs.h"
#include "desktop/panels/flow_layout.h"

#include "core/sensor_units.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/divided_table_header.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/item_delegate.h"
#include "desktop/foundation/theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>

namespace mirast::desktop {
namespace {

// Serial editors, spin boxes and combo fields share this size, so their edges line up down a form.
constexpr int kFieldWidth = 320;
constexpr int kFieldHeight = 36;

// A card's outer widget together with the layout inside it. The struct owns neither: the layout
// belongs to the widget, and the widget to whatever layout the caller adds it to.
struct Card {
    QWidget* widget;
    QVBoxLayout* layout;
};

// Style sheets select on the card's object name and its two properties.
Card calibrationCard(const char* name, const QString& heading, bool instructions)
{
    auto* card = new QWidget;
    card->setObjectName(QString::fromLatin1(name));
    // Name and properties are set ahead of the style sheet, because Qt does not evaluate property
    // selectors again when a property changes on a widget that is already styled.
    card->setProperty("calibrationCard", true);
    card->setProperty("instructions", instructions);
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The sheet is worked out once, from the theme in force at this moment. A later theme change
    // reaches the card only if the sheet is set again.
    card->setStyleSheet(calibrationCardStyleSheet(card->objectName(), currentTheme()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* title = new QLabel(heading);
    title->setTextFormat(Qt::PlainText);
    title->setProperty("calibrationHeading", true);
    layout->addWidget(title);
    return {card, layout};
}

// Makes an empty label for text that is filled in later. A null name leaves the object name unset,
// so style sheets and lookups by name cannot reach that label.
QLabel* wrappedLabel(const char* name = nullptr)
{
    auto* label = new QLabel;
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    // Qt would otherwise guess the format, and text with angle brackets in it could be shown as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* button(const char* name, const char* text)
{
    auto* result = new QPushButton(uiText(text));
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QFormLayout* calibrationForm()
{
    auto* form = new QFormLayout;
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setLabelAlignment(Qt::AlignLeft);
    // Qt's default growth policy depends on the platform style. Fixing it here keeps fields at
    // their own width instead of stretching them across the card.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(6);
    // The card already supplies the padding, so margins here would indent the form against the
    // heading.
    form->setContentsMargins(0, 0, 0, 0);
    return form;
}

QLabel* formLabel(const char* text)
{
    auto* label = new QLabel(uiText(text));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QComboBox* sensorTypeCombo(const char* name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    // The combo is the model's parent, so the two are destroyed together.
    combo->setModel(new ComboOptionsModel(combo));
    return combo;
}

QLineEdit* serialEditor(const char* name)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFixedSize(kFieldWidth, kFieldHeight);
    edit->setPlaceholderText(uiText("未设置"));
    // An empty string matches, which is what lets the user clear the number. The pattern limits
    // only the kind and count of characters: 4294967295 has ten digits, but so do larger numbers,
    // so the numeric range is a matter for the code that reads the text.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
    edit->setToolTip(uiText("填写传感器本体的数字 SN，范围 1 至 4294967295。留空可清除。已保存的加载曲线须与当前传感器 SN 匹配。"));
    return edit;
}

QDoubleSpinBox* doubleField(const char* name, int decimals, double minimum, double maximum)
{
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(QString::fromLatin1(name));
    spin->setFixedSize(kFieldWidth, kFieldHeight);
    // Qt rounds the limits to this number of decimals. At its default of two, a minimum of 0.001
    // would become 0.00 and a zero capacity could be entered.
    spin->setDecimals(decimals);
    // A new spin box holds 0, which the range pulls up to the minimum where needed: a capacity
    // field therefore starts at 0.001, the sensor range field at 0.
    spin->setRange(minimum, maximum);
    return spin;
}

QSpinBox* intField(const char* name, int minimum, int maximum, int value)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(QString::fromLatin1(name));
    spin->setFixedSize(kFieldWidth, kFieldHeight);
    // The range comes before the value, because setValue() clamps to whatever range is in force.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

QComboBox* sensorUnitCombo()
{
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("loadingSensorUnit"));
    combo->setPlaceholderText(uiText("选择传感器单位"));
    combo->setMaxVisibleItems(16);
    // The entries of the second list follow those of the first in one flat list. Each item carries
    // its unit code as a uint, so a search by item data should use that type; the row number is no
    // stable key for a unit.
    for (const auto& units : {sensorUnits(), softwareSensorUnits()})
        for (const SensorUnit& unit : units)
            combo->addItem(localize(QString::fromUtf8(unit.label.data(), qsizetype(unit.label.size()))),
                           QVariant::fromValue(static_cast<uint>(unit.code)));
    // No unit is preselected, so the placeholder shows until one is chosen. Index -1 also means
    // that currentData() is invalid at first.
    combo->setCurrentIndex(-1);
    return combo;
}

// Callers keep the returned row in a member, so its direction can be changed later without
// rebuilding the cards.
QBoxLayout* cardRow()
{
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
    row->setSpacing(14);
    return row;
}

} // namespace

// Both arguments may be null: without a form the sensor card holds only the panel's own rows, and
// without an action row the apply button goes into that card.
void CalibrationPanel::buildTree(QWidget* form, QHBoxLayout* nameplateActions)
{
    setObjectName(QStringLiteral("calibrationPage"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->setSpacing(0);
    workspace = new QWidget;
    workspace->setObjectName(QStringLiteral("calibrationWorkspace"));
    workspace->setMaximumWidth(1060);
    // The workspace has all the stretch until it reaches its maximum width, then the empty spacer
    // takes the rest. In a panel 1400 wide, the workspace gets 1060 and 340 stay free on the
    // right.
    outer->addWidget(workspace, 1);
    outer->addStretch(0);

    auto* column = new QVBoxLayout(workspace);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    contextLine = wrappedLabel();
    column->addWidget(contextLine);

    auto* tabs = new CompactMethodTabWidget;
    modes = tabs;
    modes->setObjectName(QStringLiteral("calibrationModes"));
    modes->setIconSize(QSize(10, 10));
    modes->setStyleSheet(QStringLiteral(
        "QTabWidget#calibrationModes::pane{border:0;background:transparent;}"
        "QTabWidget#calibrationModes::tab-bar{alignment:left;}"
        "QTabWidget#calibrationModes QTabBar::tab{padding:8px 8px;}"));
    // The order of these calls fixes the tab indexes: sensitivity is 0 and multipoint is 1. The
    // setCurrentIndex(1) below relies on it to open on the multipoint page.
    modes->addTab(buildSensitivityPage(form, nameplateActions), uiText("灵敏度换算"));
    modes->addTab(buildLoadingPage(), uiText("多点标定"));
    modes->setCurrentIndex(1);
    column->addWidget(modes, 1);

    // The status line sits below the tabs rather than inside one, so a message stays visible when
    // the user changes tab.
    status = wrappedLabel("calibrationStatus");
    column->addWidget(status);
}

QWidget* CalibrationPanel::buildSensitivityPage(QWidget* form, QHBoxLayout* nameplateActions)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 12, 0, 0);
    sensitivityRow = cardRow();
    layout->addLayout(sensitivityRow);
    // Spare height collects below the cards instead of pulling them apart.
    layout->addStretch();

    Card fields = calibrationCard("nameplateFields", uiText("传感器参数"), false);
    fields.layout->setSpacing(6);
    nameplateFormLayout = calibrationForm();
    nameplateSensorType = sensorTypeCombo("nameplateSensorType");
    nameplateFormLayout->addRow(formLabel("传感器类型"), comboField(nameplateSensorType, kFieldWidth));
    nameplateSensorSerial = serialEditor("nameplateSensorSerial");
    nameplateFormLayout->addRow(formLabel("传感器 SN"), nameplateSensorSerial);
    fields.layout->addLayout(nameplateFormLayout);
    // Adding the form gives it a new parent inside this card, so it is destroyed with the panel
    // from then on.
    if (form)
        fields.layout->addWidget(form);
    tedsBindingBanner = wrappedLabel("tedsBindingBanner");
    // An explicit hide() persists when the parent is shown, so the banner stays out of sight until
    // it is shown by name.
    tedsBindingBanner->hide();
    fields.layout->addWidget(tedsBindingBanner);
    applyNameplateScale = button("applyNameplateScale", "启用灵敏度换算");
    // Index 2 makes the button the third item of the caller's row, so its place depends on what
    // that row already holds. The button then lives outside this page, although the panel still
    // keeps the pointer.
    if (nameplateActions)
        nameplateActions->insertWidget(2, applyNameplateScale);
    else
        fields.layout->addWidget(applyNameplateScale, 0, Qt::AlignLeft);
    // The stretch factors 3 and 2 share the row. With 1046 left after the gap, this card gets
    // about 628 and the right column about 418. Top alignment lets each side keep its own height.
    sensitivityRow->addWidget(fields.widget, 3, Qt::AlignTop);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(10);
    rightLayout->addWidget(buildTedsColumn());
    Card guide = calibrationCard("nameplateInstructions", uiText("换算说明"), true);
    // With the Ignored policy the card's preferred width does not count, so a long explanation
    // wraps within its share rather than widening the column.
    guide.widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scaleMethodInfo = wrappedLabel("scaleMethodInfo");
    guide.layout->addWidget(scaleMethodInfo);
    rightLayout->addWidget(guide.widget);
    sensitivityRow->addWidget(right, 2, Qt::AlignTop);
    return page;
}

QWidget* CalibrationPanel::buildTedsColumn()
{
    Card teds = calibrationCard("tedsCard", uiText("TEDS 电子铭牌"), false);
    tedsInfoLabel = wrappedLabel("tedsInfoLabel");
    // Mouse selection lets the user copy the shown values. The raw data label below has it for the
    // same reason.
    tedsInfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    teds.layout->addWidget(tedsInfoLabel);
    tedsRawInfoLabel = wrappedLabel("tedsRawInfoLabel");
    tedsRawInfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // In a new card only the info label and the read button show. The raw data, its toggle and the
    // restore button are hidden one by one and must be shown one by one.
    tedsRawInfoLabel->hide();
    teds.layout->addWidget(tedsRawInfoLabel);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    readTedsButton = button("readTedsButton", "读取 TEDS");
    clearTedsButton = button("clearTedsButton", "恢复设备参数");
    clearTedsButton->setToolTip(uiText("拔出 TEDS 传感器或不再使用 TEDS 临时参数时，恢复设备内保存的原有传感器参数。"));
    clearTedsButton->hide();
    toggleTedsRawButton = button("toggleTedsRawButton", "查看原始数据");
    toggleTedsRawButton->hide();
    buttons->addWidget(readTedsButton);
    buttons->addWidget(clearTedsButton);
    buttons->addWidget(toggleTedsRawButton);
    buttons->addStretch();
    teds.layout->addLayout(buttons);
    return teds.widget;
}

QWidget* CalibrationPanel::buildLoadingPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);
    loadingRow = cardRow();
    loadingRow->addWidget(buildLoadingFields(), 3, Qt::AlignTop);
    loadingRow->addWidget(buildLoadingInstructions(), 2, Qt::AlignTop);
    layout->addLayout(loadingRow);
    // Only the points card has stretch, so extra height goes to the table while the two cards
    // above keep their natural height.
    layout->addWidget(buildLoadingPoints(), 1);
    return page;
}

QWidget* CalibrationPanel::buildLoadingFields()
{
    Card fields = calibrationCard("loadingFields", uiText("标定参数"), false);
    loadingForm = calibrationForm();
    loadingSensorType = sensorTypeCombo("loadingSensorType");
    loadingForm->addRow(formLabel("传感器类型"), comboField(loadingSensorType, kFieldWidth));
    loadingCalibrationMethod = wrappedLabel("loadingCalibrationMethod");
    // A wrapping label prefers a narrow, multi-line shape, and this form keeps fields at their
    // preferred size. Turning wrapping off keeps the method name on one line.
    loadingCalibrationMethod->setWordWrap(false);
    loadingForm->addRow(formLabel("标定方法"), loadingCalibrationMethod);

    // The editor and its save button sit in one container, so the form treats them as a single
    // field and can show or hide them together.
    loadingSensorSerialRow = new QWidget;
    auto* serialRow = new QHBoxLayout(loadingSensorSerialRow);
    serialRow->setContentsMargins(0, 0, 0, 0);
    serialRow->setSpacing(8);
    loadingSensorSerial = serialEditor("loadingSensorSerial");
    saveLoadingSensorSerial = button("saveLoadingSensorSerial", "保存传感器 SN");
    serialRow->addWidget(loadingSensorSerial);
    serialRow->addWidget(saveLoadingSensorSerial);
    loadingForm->addRow(formLabel("传感器 SN"), loadingSensorSerialRow);

    loadingSensorUnit = sensorUnitCombo();
    // The form row holds what comboField() returns, not the bare combo. Calls that address the
    // row, such as setRowVisible(), need this pointer.
    loadingSensorUnitField = comboField(loadingSensorUnit, kFieldWidth);
    loadingSensorUnitField->setObjectName(QStringLiteral("loadingSensorUnitField"));
    loadingForm->addRow(formLabel("传感器单位"), loadingSensorUnitField);
    loadingSensorRange = doubleField("loadingSensorRange", 3, 0.0, 16777.215);
    // Qt shows this text in place of the number when the value equals the minimum, so a range of 0
    // reads as not set.
    loadingSensorRange->setSpecialValueText(uiText("未设置"));
    loadingForm->addRow(formLabel("传感器量程"), loadingSensorRange);
    // Two is the least that works: the bridge and voltage targets are spaced by dividing by the
    // count minus one, and a count of 1 would divide by zero.
    calibrationPointCount = intField("calibrationPointCount", 2, 6, 6);
    loadingForm->addRow(formLabel("每方向点数"), calibrationPointCount);
    // Sets the decimals of the bridge target text in the point table. The limit of 3 matches the
    // precision of the capacity fields.
    calibrationDecimals = intField("calibrationDecimals", 0, 3, 3);
    loadingForm->addRow(formLabel("显示小数位数"), calibrationDecimals);
    positiveCalibrationCapacity = doubleField("positiveCalibrationCapacity", 3, 0.001, 16777.215);
    loadingForm->addRow(formLabel("正向上限"), positiveCalibrationCapacity);
    // Entered as a positive magnitude for bridge inputs, where bridgeRow() adds the minus sign.
    // For a voltage input, generate() takes the same field as the lower end of the reference
    // range.
    negativeCalibrationCapacity = doubleField("negativeCalibrationCapacity", 3, 0.001, 16777.215);
    loadingForm->addRow(formLabel("反向上限"), negativeCalibrationCapacity);
    // Right below the limits, where a limit typed without a range is looked at.
    loadingLimitHint = wrappedLabel("loadingLimitHint");
    loadingLimitHint->setText(uiText("传感器量程未设置，请先填写量程；已填写的上限会保留。"));
    loadingForm->addRow(loadingLimitHint);
    // The row can be hidden only once it has been added. Hiding it through the form also closes
    // the gap it would leave.
    loadingForm->setRowVisible(loadingLimitHint, false);
    calibrationReferenceFrequency = doubleField("calibrationReferenceFrequency", 3, 1.0, 1000000.0);
    // Without this call the field would start at its minimum of 1 Hz.
    calibrationReferenceFrequency->setValue(100.0);
    calibrationReferenceFrequency->setSuffix(QStringLiteral(" Hz"));
    loadingForm->addRow(formLabel("参考频率"), calibrationReferenceFrequency);
    simulatedCalibrationVoltage = doubleField("simulatedCalibrationVoltage", 6, -10.0, 10.0);
    simulatedCalibrationVoltage->setSuffix(QStringLiteral(" V"));
    loadingForm->addRow(formLabel("模拟电压"), simulatedCalibrationVoltage);
    fields.layout->addLayout(loadingForm);

    // The check boxes go below the form rather than into it, so their long texts can use the full
    // card width.
    calibrationBothDirections = new QCheckBox(uiText("双向：先正向，后反向（共用零点，每方向 6 点时共 11 点）"));
    calibrationBothDirections->setObjectName(QStringLiteral("calibrationBothDirections"));
    useNaturalZero = new QCheckBox(uiText("使用自然零点（NZ）修正夹具偏移"));
    useNaturalZero->setObjectName(QStringLiteral("useNaturalZero"));
    fields.layout->addWidget(calibrationBothDirections);
    fields.layout->addWidget(useNaturalZero);
    return fields.widget;
}

QWidget* CalibrationPanel::buildLoadingInstructions()
{
    Card guide = calibrationCard("loadingInstructions", uiText("操作说明"), true);
    // As on the other tab, the text must not set the width: the fields card keeps its 3 to 2 share
    // however long the instructions get.
    guide.widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    loadingCalibrationExplanation = wrappedLabel("loadingCalibrationExplanation");
    calibrationStorageHint = wrappedLabel("calibrationStorageHint");
    shuntHint = wrappedLabel();
    shuntHint->setText(uiText("当前 TQX500 没有分流验证接口。"));
    guide.layout->addWidget(loadingCalibrationExplanation);
    guide.layout->addWidget(calibrationStorageHint);
    guide.layout->addWidget(shuntHint);
    return guide.widget;
}

QWidget* CalibrationPanel::buildLoadingPoints()
{
    Card card = calibrationCard("loadingPoints", uiText("标定点"), false);
    // This member is the whole card, while calibrationPoints further down is the table inside it.
    loadingPoints = card.widget;
    loadingCalibrationStep = wrappedLabel("loadingCalibrationStep");
    card.layout->addWidget(loadingCalibrationStep);

    // Longer translations of the four steps take a second line rather than
    // push the card wider than the page.
    auto* buttonRow = new QWidget;
    auto* buttons = new FlowLayout(buttonRow, 6, 6);
    generateCalibration = button("generateCalibration", "生成加载点表");
    calibrationPreview = button("calibrationPreview", "开始标定预览");
    captureCalibrationPoint = button("captureCalibrationPoint", "采集选中点（Enter）");
    captureNaturalZero = button("captureNaturalZero", "采集自然零点");
    for (QPushButton* b : {generateCalibration, calibrationPreview, captureCalibrationPoint, captureNaturalZero})
        buttons->addWidget(b);
    card.layout->addWidget(buttonRow);

    auto* liveRow = new QHBoxLayout;
    // A container of its own lets the label and the box disappear together, leaving the live
    // reading alone in the row.
    iepeStimulusRow = new QWidget;
    auto* stimulus = new QHBoxLayout(iepeStimulusRow);
    stimulus->setContentsMargins(0, 0, 0, 0);
    stimulus->addWidget(formLabel("模拟交流电压"));
    simulatedCalibrationIepeRms = new QDoubleSpinBox;
    simulatedCalibrationIepeRms->setObjectName(QStringLiteral("simulatedCalibrationIepeRms"));
    // No range is given here, so Qt's default of 0 to 99.99 applies until another one is set.
    simulatedCalibrationIepeRms->setDecimals(6);
    simulatedCalibrationIepeRms->setSingleStep(0.1);
    simulatedCalibrationIepeRms->setSuffix(QStringLiteral(" V RMS"));
    // Six decimals and the suffix need more than the usual field: the box
    // takes the width its widest value asks for, never less than the field.
    simulatedCalibrationIepeRms->setFixedHeight(kFieldHeight);
    simulatedCalibrationIepeRms->setMinimumWidth(154);
    simulatedCalibrationIepeRms->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stimulus->addWidget(simulatedCalibrationIepeRms);
    liveRow->addWidget(iepeStimulusRow);
    calibrationLiveReading = wrappedLabel("calibrationLiveReading");
    liveRow->addWidget(calibrationLiveReading, 1);
    card.layout->addLayout(liveRow);

    // Starts without rows; fillPointTable() adds them. The five columns are label, target, mean,
    // noise and status, and code that fills the table addresses them by these positions.
    calibrationPoints = new QTableWidget(0, 5);
    calibrationPoints->setObjectName(QStringLiteral("calibrationPoints"));
    calibrationPoints->setMinimumHeight(124);
    calibrationPoints->setItemDelegate(new ItemDelegate(calibrationPoints));
    // The columns share the card's width; a title wider than its share (in
    // English) takes a second line instead of losing its ends.
    auto* pointHeader = new DividedTableHeader(Qt::Horizontal, calibrationPoints);
    pointHeader->setWrapsTitles(true);
    // Replacing the header comes before the calls that go through horizontalHeader(), because a
    // resize mode set on the old header would be lost with it.
    calibrationPoints->setHorizontalHeader(pointHeader);
    // Starting titles for an empty table. setCapturePointHeaders() replaces them with ones that
    // suit the channel and its unit.
    calibrationPoints->setHorizontalHeaderLabels({uiText("方向 / 加载点"), uiText("目标载荷"), uiText("ADC 原始码均值"),
                                                  uiText("噪声 σ（count）"), uiText("样本数 / 状态")});
    calibrationPoints->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    calibrationPoints->verticalHeader()->hide();
    // Whole rows, one at a time, so the selection always names at most one point to capture.
    calibrationPoints->setSelectionBehavior(QAbstractItemView::SelectRows);
    calibrationPoints->setSelectionMode(QAbstractItemView::SingleSelection);
    card.layout->addWidget(calibrationPoints, 1);

    // The outer layout holds two things: the inner row of four buttons and the enable button.
    // Changing its direction would move the enable button under the others without breaking up
    // their row.
    loadingActions = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* inner = new QHBoxLayout;
    saveCalibrationParameters = button("saveCalibrationParameters", "保存参数");
    saveLoadingCalibration = button("saveLoadingCalibration", "保存标定");
    recallLoadingCalibration = button("recallLoadingCalibration", "读取已保存标定");
    cancelCalibration = button("cancelCalibration", "取消本次标定");
    for (QPushButton* b : {saveCalibrationParameters, saveLoadingCalibration, recallLoadingCalibration, cancelCalibration})
        inner->addWidget(b);
    inner->addStretch();
    loadingActions->addLayout(inner, 1);
    enableLoadingCalibration = button("enableLoadingCalibration", "启用多点标定");
    loadingActions->addWidget(enableLoadingCalibration, 0, Qt::AlignLeft);
    card.layout->addLayout(loadingActions);
    return card.widget;
}

// The embedded nameplate form and the panel's own sensor form share one label column.
void CalibrationPanel::alignLabelColumns(QWidget* form)
{
    // Takes the first form layout found below the widget, or else the widget's own layout. If
    // there is neither, the labels keep their natural widths.
    QFormLayout* other = form ? form->findChild<QFormLayout*>() : nullptr;
    if (!other && form)
        other = qobject_cast<QFormLayout*>(form->layout());
    if (!other)
        return;
    // Labels are collected first and resized afterwards, because the common width is known only
    // after both forms have been measured. With widest labels of 60 and 84, every label gets 84.
    std::vector<QWidget*> labels;
    int width = 0;
    for (QFormLayout* layout : {nameplateFormLayout, other})
        for (int row = 0; row < layout->rowCount(); ++row)
            if (QLayoutItem* item = layout->itemAt(row, QFormLayout::LabelRole)) {
                width = std::max(width, item->sizeHint().width());
                if (item->widget())
                    labels.push_back(item->widget());
            }
    // Sets a minimum, which counts in the next measurement. A repeated call can therefore widen
    // the column but not narrow it.
    for (QWidget* label : labels)
        label->setMinimumWidth(width);
}

} // namespace mirast::desktop
