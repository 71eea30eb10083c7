/*
 * Keeps the calibration panel in step with the selected channel. contextChanged settles the drafts
 * first, then shows and names the form rows for the channel's method, and only then lets
 * applyContextKey decide whether the table draft still belongs to this channel. Captures taken at
 * another sample rate are dropped after that, without touching the rows. The limits the user typed
 * live in typedLimits, apart from what the spin boxes show, so updateLoadingLimits can cut them to
 * the range and bring them back later.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/calibration_store.h"

#include "core/sensor_units.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace mirast::desktop {
namespace {

using Method = CalibrationPanel::Method;
using Variant = CalibrationPanel::VoltageVariant;

bool hasPointRows(Method method)
{
    return method == Method::bridge || method == Method::iepe || method == Method::voltage;
}

// Only a channel whose current measurement type is ttl counts as not simulated; one without
// capabilities counts as simulated.
bool simulatedReadings(const ChannelDescriptor& channel)
{
    return !(channel.capabilities && channel.capabilities->current == MeasurementType::ttl);
}

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Nine significant digits, with trailing zeros dropped: 2.0 reads "2", while 2.00000009 keeps all
// its digits.
QString general(double value)
{
    return QString::number(value, 'g', 9);
}

// A TEDS data sheet holds single-precision numbers: the sensitivity worked
// out from them in double shows digits the sensor never gave (2.00000009).
// It is written with the fewest digits that read back to the same float32.
QString nameplateNumber(double value, bool singlePrecision)
{
    // Casting a finite double beyond the float range is undefined, so such values, along with
    // infinities and NaN, go to general() before the cast below.
    if (!singlePrecision || !std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
        return general(value);
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<float>(value));
    if (error != std::errc())
        return general(value);
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

// The code becomes part of the context key. Voltage input gives 3 or 2 depending on directVoltage,
// so a change of that flag alone makes a new key and discards the table draft.
int modeCode(const ChannelDescriptor& channel)
{
    switch (channel.input) {
    case InputKind::bridge: return 0;
    case InputKind::iepe: return 1;
    case InputKind::voltage: return channel.directVoltage ? 3 : 2;
    case InputKind::engineering: return 4;
    }
    return 0;
}

// The voltage branch reads the channel without a null check: methodOf returns voltage only for an
// existing channel, and callers must pass a method worked out from the same channel. The
// engineering text depends on the input kind instead of the method, so a calculated engineering
// channel, whose method is none, gets it too.
QString explanation(const ChannelDescriptor* channel, Method method)
{
    if (method == Method::voltage) {
        switch (CalibrationPanel::voltageVariantOf(*channel)) {
        case Variant::referenceVoltage:
            return uiText("逐点施加已知的参考电压，采集稳定读数后保存电压校正曲线。");
        case Variant::lvdt:
            return uiText("设定位移范围，生成 2 至 11 个点。逐点输入参考位移并采集稳定电压。模拟时可手动调节模拟电压。");
        case Variant::referenceValue:
            return uiText("设置参考范围和标定点数。逐点施加已知参考值，采集稳定电压后保存曲线。");
        }
    }
    if (method == Method::iepe)
        return uiText("用同一参考频率的正弦信号，逐点施加已知的 RMS 幅值。软件按多个幅值点拟合灵敏度，保留波形正负。模拟设备可在采点区调节交流电压。");
    if (channel && channel->input == InputKind::engineering)
        return uiText("此通道提供模拟测量值");
    if (method == Method::bridge)
        return uiText("1 设置 → 2 生成加载点表 → 3 逐点施加载荷并采集 → 4 保存参数 → 5 保存标定\n建议先正向、后反向；可单独采集任意选中点。自然零点：无夹具、无载荷；零加载点：装好夹具但不施加载荷。");
    return {};
}

QString methodCaption(const ChannelDescriptor* channel, Method method)
{
    if (method != Method::voltage)
        return {};
    switch (CalibrationPanel::voltageVariantOf(*channel)) {
    case Variant::referenceVoltage: return uiText("电压多点标定");
    case Variant::lvdt: return uiText("LVDT 电压 → 位移");
    case Variant::referenceValue: return uiText("电压输入 → 参考值");
    }
    return {};
}

// Points win over a valid sensitivity: a scale that has both is reported as a multipoint
// calibration.
QString scaleState(const ScaleModel& scale)
{
    if (!scale.points.empty())
        return scale.voltageInput ? uiText("已应用多点标定（固件校准电压 → 载荷）") : uiText("已应用多点标定");
    return scale.valid ? uiText("灵敏度换算") : uiText("参数未齐，原始码");
}

QString scalingExplanation(const ChannelDescriptor& channel, bool teds)
{
    // A calculated bridge channel passes this check and still gets the bridge text below; the
    // other calculated channels get an empty explanation.
    if (channel.calculated && channel.input != InputKind::bridge)
        return {};
    if (channel.input == InputKind::iepe)
        return uiText("按界面显示的灵敏度单位填写，软件将交流电压换算为所选单位。");
    if (channel.input == InputKind::voltage)
        return uiText("按灵敏度和零位电压线性换算为所选单位。可在灵敏度换算和多点标定之间切换。");
    if (channel.input != InputKind::bridge)
        return {};
    const auto& bridge = channel.sensor.bridgeSettings;
    // The four values go in through one arg() call, which replaces all markers in a single pass.
    // Chained calls would also replace a "%1" that happened to stand in the unit text. Missing
    // bridge settings show as 0.
    return uiText("灵敏度换算使用上方保存的满量程灵敏度和量程，并与传感器单位联动。\n\n灵敏度：%1 mV/V　量程：%2 %3\n\n比例换算：mV/V = 原始码 × 1000 ÷ (2²³ × PGA)；载荷 = mV/V ÷ 灵敏度 × 量程。\n\n当前换算：%4\n多点标定可修正零点和多点非线性。测量条件报警时，换算值不代表有效标定结果。")
        .arg(nameplateNumber(bridge ? bridge->sensitivityMvPerV : 0.0, teds), general(bridge ? bridge->range : 0.0),
             QString::fromStdString(channel.sensor.unit), scaleState(channel.scale));
}

// Compares the doubles exactly. This works only while both sides have gone through the editor's
// rounding, which is why applyContextKey passes the range through shownValue first and reads the
// stored range back from the spin box.
bool sameParameters(const MultipointParameters& a, const MultipointParameters& b)
{
    return a.unitCode == b.unitCode && a.range == b.range && a.referenceFrequencyHz == b.referenceFrequencyHz;
}

// The value a spin box shows for `value`: rounded to its decimals, then kept
// within its limits, as QDoubleSpinBox::setValue does.
double shownValue(const QDoubleSpinBox& spin, double value)
{
    // With three decimals and limits of 0 to 10, 2.34567 gives 2.346 and 12.5 gives 10.
    return std::clamp(QString::number(value, 'f', spin.decimals()).toDouble(), spin.minimum(), spin.maximum());
}

// A code that no entry carries leaves the box with no selection instead of the previous channel's
// unit; editedLoadingParameters then reports it as 255.
void selectUnit(QComboBox& combo, std::uint8_t code)
{
    int index = -1;
    for (int i = 0; i < combo.count(); ++i)
        if (combo.itemData(i).toUInt() == code) {
            index = i;
            break;
        }
    combo.setCurrentIndex(index);
}

} // namespace

CalibrationPanel::Method CalibrationPanel::methodOf(const ChannelDescriptor* channel)
{
    // A calculated channel has no method of its own, whatever its input kind. Each other result
    // implies that the channel exists, and the callers rely on that when they dereference it.
    if (!channel || channel->calculated)
        return Method::none;
    switch (channel->input) {
    case InputKind::bridge: return Method::bridge;
    case InputKind::iepe: return Method::iepe;
    case InputKind::voltage: return Method::voltage;
    case InputKind::engineering: return Method::engineering;
    }
    return Method::none;
}

// Where a physical quantity is set, its category decides alone and directVoltage is not looked at.
// The flag only chooses between reference voltage and LVDT when there is no quantity.
CalibrationPanel::VoltageVariant CalibrationPanel::voltageVariantOf(const ChannelDescriptor& channel)
{
    if (!channel.physicalQuantity)
        return channel.directVoltage ? Variant::referenceVoltage : Variant::lvdt;
    if (channel.physicalQuantity->category == "voltage")
        return Variant::referenceVoltage;
    if (channel.physicalQuantity->category == "displacement")
        return Variant::lvdt;
    return Variant::referenceValue;
}

// Joins the properties that tie a draft to its channel; applyContextKey discards the draft when
// the text differs. The sample rate is left out on purpose, because a rate change keeps the rows
// and is handled by markCapturesStale. A missing voltage limit reads the same as 0.
std::string CalibrationPanel::contextKeyOf(const ChannelDescriptor& c, const std::vector<ChannelDescriptor>& all)
{
    const QString limit = QString::number(c.voltageLimit.value_or(0.0), 'f', 6);
    std::string key = c.id + "/" + c.sensor.serial + "/" + std::to_string(static_cast<unsigned>(c.input)) + "/" +
                      c.inputCalibrationRevision + "/" + limit.toStdString() + "/" + std::to_string(c.gain) + "/" +
                      (c.sixWire ? "1" : "0") + "/" + std::to_string(c.sensor.direction) + "/" +
                      std::to_string(modeCode(c)) + "/" + std::to_string(static_cast<unsigned>(c.bridgeType)) + "/" +
                      (c.physicalQuantity ? c.physicalQuantity->category : std::string());
    // For a channel "a" this looks for a device-calculated channel "a/voltage". Its scale revision
    // joins the key, so a new scale on that channel also counts as a new context.
    const std::string companion = c.id + "/voltage";
    for (const ChannelDescriptor& d : all)
        if (d.deviceCalculated && d.id == companion)
            key += "/" + d.scale.revision;
    return key;
}

void CalibrationPanel::contextChanged()
{
    syncSensorTypes();
    const auto& all = controller->channels();
    // A device that leaves for a moment takes its channels along, not the
    // drafts the user made on them.
    const QString setAside = setAsideVanishedDrafts(all);
    // SN drafts are kept only for channels in the current list. This runs after
    // setAsideVanishedDrafts, which gets to see the drafts of the vanished channels first.
    std::erase_if(sensorSerialDrafts, [&](const auto& draft) { return !channelById(all, draft.first); });
    settleWaitingDrafts(all);
    syncSensorSerials();

    const ChannelDescriptor* c = controller->selectedChannel();
    showForMethod(c);
    relabelForMethod(c);
    showSimulatedStimulus(c);
    owners.note(*controller);
    if (!c) {
        // A built key contains slashes and is never empty, so the next channel selected cannot
        // match the cleared key and goes through the full reset in applyContextKey.
        contextKey.clear();
        contextChannelId.clear();
        reset();
        contextLine->setText(uiText("请先在左侧选择物理通道"));
        scaleMethodInfo->clear();
        if (!setAside.isEmpty())
            showStatus(setAside);
        return;
    }
    contextChannelId = c->id;
    // The order matters here. applyContextKey may empty the table, restoreWaitingTable can then
    // fill it again, and markCapturesStale has to judge the rate of the table that is finally in
    // place. Its message, when there is one, is shown after the one about drafts set aside.
    applyContextKey(*c);
    restoreWaitingTable(*c);
    if (!setAside.isEmpty())
        showStatus(setAside);
    markCapturesStale(*c);
    writeContextLine(*c);
    scaleMethodInfo->setText(scalingExplanation(*c, controller->hasTedsOverride(c->id)));
    refresh();
}

void CalibrationPanel::setFormRowVisible(QFormLayout* form, QWidget* field, bool visible)
{
    form->setRowVisible(field, visible);
}

void CalibrationPanel::setFormRowLabel(QFormLayout* form, QWidget* field, const QString& label)
{
    // labelForField gives null for a row without a label, and a label that is not a QLabel is left
    // as it is.
    if (auto* widget = qobject_cast<QLabel*>(form->labelForField(field)))
        widget->setText(label);
}

void CalibrationPanel::showForMethod(const ChannelDescriptor* c)
{
    const Method m = methodOf(c);
    const bool rows = hasPointRows(m);
    // Dereferencing c is allowed here because the engineering method is never returned for a null
    // channel.
    const bool nameplate = rows || (m == Method::engineering && simulatedReadings(*c));
    if (nameplateForm)
        nameplateForm->setVisible(nameplate);
    applyNameplateScale->setVisible(nameplate);
    shuntHint->setVisible(m == Method::bridge);
    saveLoadingSensorSerial->setVisible(m == Method::bridge);
    setFormRowVisible(loadingForm, loadingSensorUnitField, rows);
    setFormRowVisible(loadingForm, loadingSensorRange, rows);
    // The entries from index 51 on are hidden in the drop-down list, not removed. They keep their
    // index, and selectUnit can still select a stored unit among them. They come back as soon as
    // the channel is no bridge or the hardware mode ends.
    if (auto* view = qobject_cast<QListView*>(loadingSensorUnit->view()); view && loadingSensorUnit->count() > 51) {
        const bool hide = m == Method::bridge && controller->hardwareMode();
        for (int row = 51; row < loadingSensorUnit->count(); ++row)
            view->setRowHidden(row, hide);
    }
    setFormRowVisible(loadingForm, loadingCalibrationMethod, m == Method::voltage);
    loadingCalibrationStep->setVisible(m == Method::iepe);
    setFormRowVisible(loadingForm, calibrationPointCount, rows);
    setFormRowVisible(loadingForm, calibrationDecimals, rows);
    setFormRowVisible(loadingForm, positiveCalibrationCapacity, rows);
    // IEPE has no lower limit row, since its reference points are RMS amplitudes and cannot be
    // negative.
    setFormRowVisible(loadingForm, negativeCalibrationCapacity, m == Method::voltage || m == Method::bridge);
    setFormRowVisible(loadingForm, calibrationReferenceFrequency, m == Method::iepe);
    calibrationBothDirections->setVisible(m == Method::bridge);
    useNaturalZero->setVisible(m == Method::bridge);
    loadingPoints->setVisible(rows);
    calibrationStorageHint->setVisible(rows);
    captureNaturalZero->setVisible(m == Method::bridge);
    saveCalibrationParameters->setVisible(rows);
}

void CalibrationPanel::relabelForMethod(const ChannelDescriptor* c)
{
    const Method m = methodOf(c);
    const bool voltage = m == Method::voltage;
    // For the other methods this value is only a filler; the branches below test voltage before
    // they look at it.
    const Variant variant = voltage ? voltageVariantOf(*c) : Variant::referenceVoltage;
    loadingCalibrationMethod->setText(methodCaption(c, m));
    loadingCalibrationExplanation->setText(explanation(c, m));
    const bool pointMode = voltage || m == Method::iepe;
    setFormRowLabel(loadingForm, calibrationPointCount, pointMode ? uiText("标定点数") : uiText("每方向点数"));
    calibrationPointCount->setToolTip(m == Method::bridge ? uiText("每方向加载点数（含零点）") : QString());
    // These are the bridge captions, and the branches below replace them for the other methods.
    // IEPE leaves the lower caption alone because showForMethod hides that row.
    QString upper = uiText("正向上限");
    QString lower = uiText("反向上限");
    QString generateText = uiText("生成加载点表");
    if (voltage && variant == Variant::referenceVoltage) {
        upper = uiText("参考电压上限");
        lower = uiText("参考电压下限");
        generateText = uiText("生成电压点表");
    } else if (voltage && variant == Variant::lvdt) {
        upper = uiText("位移上限");
        lower = uiText("位移下限");
        generateText = uiText("生成位移点表");
    } else if (voltage) {
        upper = uiText("参考上限");
        lower = uiText("参考下限");
        generateText = uiText("生成标定点表");
    } else if (m == Method::iepe) {
        upper = uiText("参考 RMS 上限");
        generateText = uiText("生成标定点表");
    }
    setFormRowLabel(loadingForm, positiveCalibrationCapacity, upper);
    setFormRowLabel(loadingForm, negativeCalibrationCapacity, lower);
    generateCalibration->setText(generateText);
    const bool onDevice = m == Method::bridge && controller->hardwareMode();
    saveLoadingCalibration->setText(onDevice ? uiText("保存标定到采集器") : uiText("保存标定"));
    // Kept in a member as well as set on the button, so the plain storage tip is still at hand
    // after the tooltip has been changed.
    storageTip = onDevice ? uiText("曲线、单位和传感器信息一起保存在采集器，换电脑无需匹配文件；需要固件 0.17.13。")
                          : uiText("多点标定保存在本机。");
    saveLoadingCalibration->setToolTip(storageTip);
    QString hint = onDevice ? uiText("保存位置：采集器。完整标定随设备保存，换电脑自动读取；本机档案仅作备份。需要固件 0.17.13，旧点表保留。")
                            : uiText("多点标定保存在本机。");
    // A save with another sensor waits to be checked: told where this channel's calibration is.
    if (const QString waiting = c ? controller->waitingSaveNotice(c->id) : QString(); onDevice && !waiting.isEmpty())
        hint += QLatin1Char('\n') + waiting;
    calibrationStorageHint->setText(hint);
}

// Each stimulus row is shown only when the controller returns a value for it, so a missing value
// hides the row. Signals are blocked while the value is copied in, otherwise it would look like
// the user's own change of the stimulus.
void CalibrationPanel::showSimulatedStimulus(const ChannelDescriptor* c)
{
    const Method m = methodOf(c);
    const std::optional<double> volts = m == Method::voltage ? controller->simulatedVoltage() : std::nullopt;
    setFormRowVisible(loadingForm, simulatedCalibrationVoltage, volts.has_value());
    if (volts) {
        const QSignalBlocker blocker(simulatedCalibrationVoltage);
        const double limit = c->voltageLimit.value_or(10.0);
        // The range has to come before the value: setValue clamps to the limits in force, which
        // may still be those of the previous channel.
        simulatedCalibrationVoltage->setRange(-limit, limit);
        simulatedCalibrationVoltage->setValue(*volts);
    }
    const std::optional<double> rms = m == Method::iepe ? controller->simulatedIepeRms() : std::nullopt;
    iepeStimulusRow->setVisible(rms.has_value());
    if (rms) {
        const QSignalBlocker blocker(simulatedCalibrationIepeRms);
        // The peak of a sine is its RMS times the square root of 2, so the voltage limit is
        // divided by that and rounded down to six decimals. A limit of 10 V gives 7.0710678, cut
        // to 7.071067, the same as the fallback. Rounding up would let the peak pass the limit.
        const double most =
            c->voltageLimit ? std::floor(*c->voltageLimit * 1000000.0 / std::sqrt(2.0)) / 1000000.0 : 7.071067;
        simulatedCalibrationIepeRms->setRange(0.0, most);
        simulatedCalibrationIepeRms->setValue(*rms);
    }
}

// A new key or new stored parameters mean the draft belongs to something else.
void CalibrationPanel::applyContextKey(const ChannelDescriptor& c)
{
    const Method m = methodOf(&c);
    if (m == Method::iepe && c.rate.valid()) {
        const QSignalBlocker blocker(calibrationReferenceFrequency);
        // Keeps the reference frequency strictly below half the sample rate in steps of 0.001 Hz.
        // At 1000 Hz this is 500000 / 1000 - 0.001 = 499.999. It is done before the early return
        // because a new rate does not change the key.
        calibrationReferenceFrequency->setMaximum(std::ceil(c.rate.hertz() * 500.0) / 1000.0 - 0.001);
    }
    const std::string key = contextKeyOf(c, controller->channels());
    const MultipointParameters p = controller->multipointParameters();
    // The stored range is the one the editor shows. A controller range with
    // more digits than the editor keeps is still the same parameter; taking it
    // for a new one would discard the draft on every channel announcement.
    MultipointParameters shown = p;
    shown.range = shownValue(*loadingSensorRange, p.range);
    if (key == contextKey && sameParameters(shown, storedParameters))
        return;
    contextKey = key;
    storedParameters = p;
    {
        // The editors are filled by the program here; with signals on, each step would run the
        // edit handlers on a half-updated set of parameters. The point count is blocked too, as a
        // smaller maximum can change its value.
        const QSignalBlocker unit(loadingSensorUnit);
        const QSignalBlocker range(loadingSensorRange);
        const QSignalBlocker count(calibrationPointCount);
        const QSignalBlocker frequency(calibrationReferenceFrequency);
        calibrationPointCount->setRange(2, m == Method::voltage || m == Method::iepe ? 11 : 6);
        if (m == Method::iepe)
            calibrationReferenceFrequency->setValue(p.referenceFrequencyHz);
        selectUnit(*loadingSensorUnit, p.unitCode);
        loadingSensorRange->setValue(p.range);
        // Takes the range back from the spin box, already rounded and clamped. The next
        // announcement compares it with shownValue of the same stored range, and only then do the
        // two match exactly.
        storedParameters.range = loadingSensorRange->value();
    }
    // Taken from the editors after they are filled, so that holdsUnsavedParameters compares like
    // with like and rounding does not pass for an edit.
    shownStoredParameters = editedLoadingParameters();
    reset();
    // The typed limits belong to the old context. They are cleared before updateLoadingLimits,
    // which would otherwise show them again instead of the new range.
    typedLimits = {};
    updateLoadingLimits();
}

// The rows and shown readings stay after a rate change, the captures do not:
// a point taken at another rate cannot go into the new curve. Firmware
// microvolts of a device bridge hold at every rate.
void CalibrationPanel::markCapturesStale(const ChannelDescriptor& c)
{
    const Method m = methodOf(&c);
    const bool applies = m == Method::voltage || m == Method::iepe || !controller->hardwareMode();
    if (!applies || !tableInputSettings || tableInputSettings->rate == c.rate)
        return;
    // Recording the new rate makes the next call return early, so the captures taken from now on
    // are not dropped again.
    tableInputSettings = InputSettings{c.rate, c.gain, c.sixWire};
    naturalZero.reset();
    // The bridge needs its parameters saved again before the calibration can be saved.
    parametersSaved = false;
    for (auto& slot : captures)
        slot.reset();
    {
        const QSignalBlocker blocker(calibrationPoints);
        for (int row = 0; row < calibrationPoints->rowCount(); ++row)
            if (QTableWidgetItem* item = calibrationPoints->item(row, 4))
                item->setText(uiText("采样率已变，待重采"));
    }
    showStatus(uiText("采样率已变化，点表和读数已保留。新标定的各点需按当前采样率重新采集；已保存曲线可单独读取或启用。"));
}

void CalibrationPanel::writeContextLine(const ChannelDescriptor& c)
{
    QString line = uiText("当前通道 %1　输出单位 %2").arg(dataText(c.name), QString::fromStdString(c.sensor.unit));
    if (c.input == InputKind::bridge && !c.calculated)
        line += c.sensor.direction != 0 ? uiText("　正向：压缩（设备设置）") : uiText("　正向：拉伸（设备设置）");
    contextLine->setText(line);
}

// Derives the bounds and shown values of both limit boxes from the range. With a range of 100, a
// typed 150 shows as 100 and sets cut, while typedLimits keeps 150; when the range becomes 200,
// 150 is shown again and cut stays false. A limit never typed follows the range: 100 for the upper
// one, and -100 for the lower one of a voltage channel.
void CalibrationPanel::updateLoadingLimits()
{
    const ChannelDescriptor* c = controller->selectedChannel();
    if (!c)
        return;
    const MultipointParameters p = editedLoadingParameters();
    const QString symbol = text(voltageSensorUnit(p.unitCode));
    const QString suffix = symbol.isEmpty() ? QString() : QStringLiteral(" ") + symbol;
    // Runs on every change of the range; setting even the same suffix rewrites
    // the field's text and would break the number being typed.
    if (loadingSensorRange->suffix() != suffix)
        loadingSensorRange->setSuffix(suffix);
    const bool voltage = methodOf(c) == Method::voltage;
    // Without a range nothing bounds the limits yet: what the user types
    // stays, and is kept when the range comes if it fits.
    const bool rangeSet = p.range > 0.0;
    const double b = rangeSet ? p.range : kMaximumRange;
    const double lo = voltage ? -b : 0.001;
    // Without a range the bounds open up to kMaximumRange, but an untyped limit shows the small
    // 0.001 instead of that huge number.
    const double untyped = rangeSet ? b : 0.001;
    bool cut = false;
    const auto shownLimit = [&](const std::optional<double>& typed, double otherwise) {
        if (!typed)
            return otherwise;
        const double shown = std::clamp(*typed, lo, b);
        cut = cut || shown != *typed;
        return shown;
    };
    {
        // Values set here must not come back as typed limits, or the cut value would replace the
        // one the user entered.
        const QSignalBlocker positive(positiveCalibrationCapacity);
        const QSignalBlocker negative(negativeCalibrationCapacity);
        for (QDoubleSpinBox* spin : {positiveCalibrationCapacity, negativeCalibrationCapacity}) {
            spin->setRange(lo, b);
            spin->setSuffix(suffix);
        }
        positiveCalibrationCapacity->setValue(shownLimit(typedLimits.positive, untyped));
        negativeCalibrationCapacity->setValue(shownLimit(typedLimits.negative, voltage ? -untyped : untyped));
    }
    // Comes after both shownLimit calls, since either of them may set cut.
    showLimitHint(!rangeSet && (typedLimits.positive || typedLimits.negative), cut);
    if (calibrationPoints->rowCount() == 0)
        setCapturePointHeaders(*c, {});
}

// Said right below the limits: a limit typed before the range, or one the
// range has cut down to its full scale, which comes back when the range
// grows again.
void CalibrationPanel::showLimitHint(bool rangeMissing, bool limitCut)
{
    // A missing range takes precedence over a cut limit. The text is set even while the row is
    // hidden, and only when it differs.
    const QString text = rangeMissing ? uiText("传感器量程未设置，请先填写量程；已填写的上限会保留。")
                                      : uiText("已填写的上限超出传感器量程，暂按量程显示；量程放大后恢复。");
    if (loadingLimitHint->text() != text)
        loadingLimitHint->setText(text);
    loadingForm->setRowVisible(loadingLimitHint, rangeMissing || limitCut);
}

MultipointParameters CalibrationPanel::editedLoadingParameters() const
{
    MultipointParameters p;
    const int index = loadingSensorUnit->currentIndex();
    // 255 stands for no unit selected.
    p.unitCode = index < 0 ? 255 : static_cast<std::uint8_t>(loadingSensorUnit->itemData(index, Qt::UserRole).toUInt());
    p.range = loadingSensorRange->value();
    const ChannelDescriptor* c = controller->selectedChannel();
    // Other methods report 0, so a frequency left in the hidden box never counts as a changed
    // parameter.
    p.referenceFrequencyHz = c && c->input == InputKind::iepe ? calibrationReferenceFrequency->value() : 0.0;
    return p;
}

// Limits shaped a table a saved calibration holds, or were dropped with the
// draft the user cancelled; before any table, or while the table is not
// saved, they are the user's work in progress.
bool CalibrationPanel::holdsUnsavedParameters() const
{
    const ChannelDescriptor* c = controller->selectedChannel();
    if (!c || !hasPointRows(methodOf(c)))
        return false;
    // Typed limits count only before a table exists or while it is dirty. With 5 saved rows they
    // are no longer unsaved work, but an edited unit or range still is.
    const bool limitsTyped = typedLimits.positive || typedLimits.negative;
    return !sameParameters(editedLoadingParameters(), shownStoredParameters) ||
           (limitsTyped && (calibrationDirty || calibrationPoints->rowCount() == 0));
}

} // namespace mirast::desktop
