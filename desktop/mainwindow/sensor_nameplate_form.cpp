/*
 * Fills an editor with the sensor nameplate of the selected channel and turns edits into drafts,
 * kept per channel until they are saved or discarded. load() picks the values to show, preferring
 * a draft over the stored record; an edit goes through markDraft(), which stores a draft or erases
 * it once it equals the stored values again. save() hands the values to the controller: a bridge
 * channel's save may continue after save() returns and then ends in finishDeviceSave(), while a
 * voltage save ends at once. refreshState() derives the buttons and the state text from the
 * drafts. followChannels() sets the drafts of vanished channels aside and gives them back when the
 * same owner returns.
 */
#include "desktop/mainwindow/sensor_nameplate_form.h"

#include "core/sensor_units.h"
#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_model.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/panels/calibration_panel.h"
#include "desktop/panels/message_capture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

namespace mirast::desktop {
namespace {

// Stands for "no unit chosen" in a bridge draft; markBridgeDraft() marks such a draft as not
// valid.
constexpr std::uint8_t kNoUnit = 255;
// Used as a row number of the unit list, not as a unit code: load() hides the rows from here on
// for real bridge channels. It therefore depends on the order in which build() adds the two unit
// tables and on the length of the first.
constexpr int kFirstSoftwareUnit = 51;

QDoubleSpinBox* numberField(const char* objectName, int width, const char* toolTip)
{
    auto* field = new QDoubleSpinBox;
    field->setObjectName(QString::fromLatin1(objectName));
    field->setFixedSize(width, 36);
    field->setToolTip(uiText(toolTip));
    return field;
}

// The numbers are compared exactly, without a tolerance. That works for an untouched sensitivity
// because enteredSensitivity() returns the loaded value itself, not the rounded one in the field.
bool sameBridge(const BridgeSensorSettings& a, const BridgeSensorSettings& b)
{
    return a.unitCode == b.unitCode && a.sensitivityMvPerV == b.sensitivityMvPerV && a.range == b.range
           && a.valid == b.valid;
}

bool sameVoltage(const VoltageNameplateSettings& a, const VoltageNameplateSettings& b)
{
    return a.sensitivity == b.sensitivity && a.zeroVolts == b.zeroVolts && a.unitCode == b.unitCode
           && a.range == b.range;
}

// Drafts survive a quantity change only when the category stays and the new
// quantity keeps the sensor's own unit.
bool draftsFitQuantity(const std::optional<PhysicalQuantity>& before, const std::optional<PhysicalQuantity>& after)
{
    // A channel that gains or loses its physical quantity altogether does not keep its drafts,
    // while one that has none before and after does.
    if (before.has_value() != after.has_value())
        return false;
    if (!before)
        return true;
    const bool same = before->category == after->category && before->label == after->label
                      && before->useDefaultUnit == after->useDefaultUnit;
    // Changing just the label within a category keeps the drafts if the new quantity has
    // useDefaultUnit off; with it on, the unit is prescribed and numbers typed for another unit
    // would no longer fit.
    return same || (!after->useDefaultUnit && before->category == after->category);
}

} // namespace

SensorNameplateForm::SensorNameplateForm(Controller& controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("nameplateSettings"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    build();
    // The signal may also arrive when this form has no write pending; finishDeviceSave() then
    // returns without doing anything.
    connect(&controller_, &Controller::nameplateSaveFinished, this, &SensorNameplateForm::finishDeviceSave);
}

SensorNameplateForm::~SensorNameplateForm() = default;

// Creates the widgets first and connects their signals last, so that filling the lists and setting
// the limits here does not pass for an edit by the user.
void SensorNameplateForm::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    form_ = new QFormLayout;
    form_->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form_->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form_->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form_->setHorizontalSpacing(10);
    form_->setVerticalSpacing(6);

    unit_ = new QComboBox;
    unit_->setObjectName(QStringLiteral("sensorUnitSelect"));
    unit_->setPlaceholderText(uiText("选择传感器单位"));
    unit_->setToolTip(uiText("单位变更后，请按新单位核对量程数值"));
    unit_->setMaxVisibleItems(16);
    // The order of the two tables fixes the row numbers that load() uses for hiding the software
    // units. The unit code travels as item data, so selecting and reading a unit does not depend
    // on the row.
    for (auto units : {sensorUnits(), softwareSensorUnits()}) {
        for (const SensorUnit& unit : units)
            unit_->addItem(localize(QString::fromUtf8(unit.label.data(), static_cast<qsizetype>(unit.label.size()))),
                           static_cast<int>(unit.code));
    }
    // Index -1 means no choice; chosenUnit() translates it into the substitute its caller asks
    // for.
    unit_->setCurrentIndex(-1);
    form_->addRow(uiText("传感器单位"), CalibrationPanel::comboField(unit_, 320));

    sensitivity_ = numberField("sensorSensitivityInput", 176, "填写传感器铭牌灵敏度；0 表示尚未设置");
    sensitivity_->setDecimals(6);
    sensitivity_->setRange(-100.0, 100.0);
    sensitivityUnits_ = new ComboOptionsModel(this);
    sensitivityUnit_ = new QComboBox;
    sensitivityUnit_->setObjectName(QStringLiteral("sensorSensitivityUnit"));
    sensitivityUnit_->setAccessibleName(uiText("灵敏度单位"));
    sensitivityUnit_->setModel(sensitivityUnits_);
    auto* sensitivityRow = new QHBoxLayout;
    sensitivityRow->setSpacing(6);
    sensitivityRow->addWidget(sensitivity_);
    sensitivityRow->addWidget(CalibrationPanel::comboField(sensitivityUnit_, 138));
    form_->addRow(uiText("传感器灵敏度"), sensitivityRow);

    range_ = numberField("sensorRangeInput", 320, "填写所选单位下的满量程");
    range_->setDecimals(3);
    range_->setRange(0.0, 16777.215);
    // Qt shows this text in place of the number while the field is at its minimum, here 0.0, so a
    // zero range reads as not set.
    range_->setSpecialValueText(uiText("未设置"));
    form_->addRow(uiText("传感器量程"), range_);

    perUnit_ = new QLabel;
    perUnit_->setObjectName(QStringLiteral("bridgeSensitivityPerUnit"));
    perUnit_->setTextFormat(Qt::PlainText);
    perUnit_->setToolTip(uiText("满量程灵敏度除以传感器量程"));
    form_->addRow(uiText("每单位灵敏度"), perUnit_);

    zeroVoltage_ = numberField("lvdtNameplateZeroVoltage", 320, "填写参考值为零时的输入电压");
    zeroVoltage_->setDecimals(6);
    zeroVoltage_->setRange(-10.0, 10.0);
    zeroVoltage_->setSuffix(QStringLiteral(" V"));
    form_->addRow(uiText("零位电压"), zeroVoltage_);
    layout->addLayout(form_);

    auto* buttons = new QHBoxLayout;
    actionRow_ = buttons;
    save_ = new QPushButton(uiText("保存铭牌参数"), this);
    save_->setObjectName(QStringLiteral("saveNameplateSettings"));
    discard_ = new QPushButton(uiText("放弃修改"), this);
    discard_->setObjectName(QStringLiteral("discardNameplateSettings"));
    state_ = new QLabel(uiText("已保存"), this);
    state_->setObjectName(QStringLiteral("nameplateSaveState"));
    state_->setTextFormat(Qt::PlainText);
    buttons->addWidget(save_);
    buttons->addWidget(discard_);
    buttons->addWidget(state_);
    buttons->addStretch();
    layout->addLayout(buttons);
    // A line of its own: beside the buttons it would widen a row that
    // already fills the card in longer languages.
    failure_ = new QLabel(uiText("保存失败"), this);
    failure_->setObjectName(QStringLiteral("nameplateSaveFailure"));
    failure_->setTextFormat(Qt::PlainText);
    failure_->hide();
    layout->addWidget(failure_);

    connect(unit_, &QComboBox::currentIndexChanged, this, [this] { markDraft(); });
    for (QDoubleSpinBox* field : {sensitivity_, range_, zeroVoltage_})
        connect(field, &QDoubleSpinBox::valueChanged, this, [this] { markDraft(); });
    // Choosing another sensitivity unit changes how the value is displayed, not the value, so it
    // has a slot of its own and does not go through markDraft().
    connect(sensitivityUnit_, &QComboBox::currentIndexChanged, this, [this](int index) { onSensitivityUnitChosen(index); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(discard_, &QPushButton::clicked, this, [this] { discard(); });
}

// Shows the selected channel without creating a draft. Without a selection the fields stay as they
// are.
void SensorNameplateForm::load()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    if (!channel)
        return;
    // A failure notice belongs to one channel: it stays up when that channel is loaded again and
    // goes when another one is.
    if (channel->id != failedChannel_)
        showFailure({}, {});
    loadingNameplate_ = true;
    const auto draft = bridgeDrafts_.find(channel->id);
    const auto& stored = channel->sensor.bridgeSettings;
    // The stored record may have caught up with the draft, and then nothing is left to save.
    // Erasing it here keeps the channel from counting as unsaved.
    if (draft != bridgeDrafts_.end() && stored && sameBridge(draft->second, *stored))
        bridgeDrafts_.erase(draft);
    // These blockers last until the function returns, so the values set below do not reach
    // markDraft(); loadingNameplate_ guards the same path a second time.
    const QSignalBlocker unitBlock(unit_);
    const QSignalBlocker sensitivityBlock(sensitivity_);
    const QSignalBlocker rangeBlock(range_);
    const QSignalBlocker zeroBlock(zeroVoltage_);
    const bool bridge = channel->input == InputKind::bridge;
    form_->setRowVisible(perUnit_, bridge && !channel->calculated);
    form_->setRowVisible(zeroVoltage_, channel->input == InputKind::voltage && !channel->calculated);
    // Must be read before loadBridge() or loadVoltage(), since both show the sensitivity divided
    // by this factor.
    sensitivityUnitFactor_ = usableSensitivityUnitFactor(QSettings().value(sensitivityUnitPreference(*channel), 1.0));
    const std::uint8_t suggested = suggestedNameplateUnit(*channel);
    if (auto* view = qobject_cast<QListView*>(unit_->view())) {
        // Hidden state is set for both cases on each load, so rows hidden for a real bridge
        // channel come back when a simulated or voltage channel is selected.
        for (int row = kFirstSoftwareUnit; row < unit_->count(); ++row)
            view->setRowHidden(row, bridge && !channel->simulated);
    }
    if (bridge)
        loadBridge(*channel, suggested);
    else
        loadVoltage(*channel, suggested);
    // With the signals blocked, markDraft() has not updated the range suffix, the sensitivity
    // units or the value per unit, so it is done here once the fields hold their final values.
    updateNameplateUnit(channel->input);
    loadingNameplate_ = false;
}

void SensorNameplateForm::loadBridge(const ChannelDescriptor& channel, std::uint8_t suggested)
{
    const auto draft = bridgeDrafts_.find(channel.id);
    BridgeSensorSettings values{4, 0.0, 0.0, false};
    if (draft != bridgeDrafts_.end())
        values = draft->second;
    else if (channel.sensor.bridgeSettings)
        values = *channel.sensor.bridgeSettings;
    // Values are kept as they are if they are a draft, if a real channel already has a valid scale
    // without points that goes with its valid record, or if the record is valid and the quantity
    // prescribes no unit.
    const bool keep = draft != bridgeDrafts_.end()
                      || (!channel.simulated && values.valid && channel.scale.valid && channel.scale.points.empty())
                      || (values.valid && defaultPhysicalQuantityUnit(channel).empty());
    // Numbers entered for one unit mean nothing in another, so both are cleared along with the
    // unit. A record with unit 4, sensitivity 2.0 and range 100 shows as unit 7 with 0 and 0 if 7
    // is suggested. This changes the display alone; the stored record stays.
    if (!keep && values.unitCode != suggested) {
        values.unitCode = suggested;
        values.sensitivityMvPerV = 0.0;
        values.range = 0.0;
    }
    selectUnit(values.unitCode);
    showNameplateSensitivity(InputKind::bridge, values.sensitivityMvPerV);
    range_->setValue(values.range);
}

void SensorNameplateForm::loadVoltage(const ChannelDescriptor& channel, std::uint8_t suggested)
{
    VoltageNameplateSettings values{0.0, 0.0, suggested, 0.0};
    if (channel.sensor.voltageNameplate)
        values = *channel.sensor.voltageNameplate;
    // If the quantity prescribes a unit and the stored nameplate has a different one, the form
    // starts empty in the suggested unit.
    if (!defaultPhysicalQuantityUnit(channel).empty() && values.unitCode != suggested)
        values = {0.0, 0.0, suggested, 0.0};
    // Looked up last so that a draft wins over both the stored nameplate and the reset above.
    if (const auto draft = voltageDrafts_.find(voltageDraftKey(channel)); draft != voltageDrafts_.end())
        values = draft->second;
    selectUnit(values.unitCode);
    showNameplateSensitivity(channel.input, values.sensitivity);
    range_->setValue(values.range);
    // A nameplate saved by other means may hold a zero voltage beyond the
    // field's limits; clamped here, it would be saved changed with any other
    // edit of the form.
    zeroVoltage_->setRange(std::min(-10.0, values.zeroVolts), std::max(10.0, values.zeroVolts));
    zeroVoltage_->setValue(values.zeroVolts);
}

void SensorNameplateForm::selectUnit(std::uint8_t code)
{
    // findData() gives -1 for a code that is not in the list, which leaves the unit unselected.
    unit_->setCurrentIndex(unit_->findData(static_cast<int>(code)));
}

// The caller passes the code that stands for no selection: kNoUnit for bridge channels, 0 for
// voltage drafts.
std::uint8_t SensorNameplateForm::chosenUnit(std::uint8_t none) const
{
    return unit_->currentIndex() < 0 ? none : static_cast<std::uint8_t>(unit_->currentData().toInt());
}

void SensorNameplateForm::updateNameplateUnit(InputKind kind)
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    const std::uint8_t code = chosenUnit(kNoUnit);
    const QString symbol = nameplateUnitSymbol(kind, code);
    // Every edit of the form comes through here; setting even the same suffix
    // rewrites the field's text and would break the number being typed.
    const QString suffix = symbol.isEmpty() ? QString() : QStringLiteral(" ") + symbol;
    if (range_->suffix() != suffix)
        range_->setSuffix(suffix);
    if (channel) {
        // Replacing the options moves the current index. Unblocked, that would run
        // onSensitivityUnitChosen() and overwrite the user's stored unit preference.
        const QSignalBlocker block(sensitivityUnit_);
        sensitivityUnits_->setOptions(sensitivityUnitOptions(*channel, code));
        int current = 0;
        for (int row = 0; row < sensitivityUnit_->count(); ++row) {
            if (sensitivityUnit_->itemData(row).toDouble() == sensitivityUnitFactor_)
                current = row;
        }
        sensitivityUnit_->setCurrentIndex(current);
    }
    if (kind != InputKind::bridge)
        return;
    QString text = QStringLiteral("—");
    // Uses the numbers as displayed, so the result is in the selected sensitivity unit: 2.0 over a
    // range of 100 gives 0.02. Without a range or a sensitivity the dash stays, which also avoids
    // dividing by zero.
    if (range_->value() > 0.0 && sensitivity_->value() != 0.0)
        text = QString::number(sensitivity_->value() / range_->value(), 'g', 8);
    if (!symbol.isEmpty())
        text += QStringLiteral(" (%1)/%2").arg(sensitivityUnit_->currentText(), symbol);
    if (perUnit_->text() != text)
        perUnit_->setText(text);
}

void SensorNameplateForm::showNameplateSensitivity(InputKind kind, double sensitivity)
{
    const QSignalBlocker block(sensitivity_);
    const double factor = sensitivityUnitFactor_;
    // A larger unit needs more decimals to keep the same resolution: factor 1000 gives 6 + 3 = 9,
    // while factors below 1 stay at 6. The factor must be above 0 for the logarithm and the
    // divisions. Decimals come before the range because the spin box rounds its limits to them.
    sensitivity_->setDecimals(6 + std::max(0, static_cast<int>(std::lround(std::log10(factor)))));
    // The limit is fixed in the base unit and converted for display: for a bridge, factor 1 allows
    // up to 100 and factor 1000 up to 0.1.
    const double limit = (kind == InputKind::bridge ? 100.0 : 1'000'000.0) / factor;
    // A sensor record written by other means may hold more than the form
    // accepts. Clamped here, it would go back to the device changed with any
    // other edit of the form; shown as it is, saving it is refused with the
    // range text instead.
    const double shown = sensitivity / factor;
    sensitivity_->setRange(std::min(kind == InputKind::iepe ? 0.0 : -limit, shown), std::max(limit, shown));
    sensitivity_->setValue(shown);
    shownSensitivity_ = sensitivity;
    // Read back from the field, because the spin box may have rounded the value;
    // enteredSensitivity() compares against this rounded number.
    shownSensitivityField_ = sensitivity_->value();
}

// Returns the sensitivity in the base unit. While the field still shows what was loaded, the exact
// loaded value comes back: 2.00000049 displayed as 2.000000 stays 2.00000049. Otherwise a mere
// range edit would alter the sensitivity as well.
double SensorNameplateForm::enteredSensitivity() const
{
    const double field = sensitivity_->value();
    return field == shownSensitivityField_ ? shownSensitivity_ : field * sensitivityUnitFactor_;
}

void SensorNameplateForm::onSensitivityUnitChosen(int index)
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    if (!channel || index < 0)
        return;
    // Has to be taken before the factor changes, since the typed number is still in the old unit.
    // At factor 1 a typed 2.0 is 2.0 in the base unit; after switching to factor 1000 the field
    // shows 0.002 for the same sensitivity.
    const double base = enteredSensitivity();
    sensitivityUnitFactor_ = sensitivityUnit_->itemData(index).toDouble();
    QSettings().setValue(sensitivityUnitPreference(*channel), sensitivityUnitFactor_);
    showNameplateSensitivity(channel->input, base);
    updateNameplateUnit(channel->input);
}

void SensorNameplateForm::markDraft()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    if (loadingNameplate_ || !channel)
        return;
    // A new edit makes the notice of the last failed save obsolete.
    showFailure({}, {});
    if (channel->input == InputKind::bridge)
        markBridgeDraft(*channel);
    else if (inVoltageFamily(*channel))
        markVoltageDraft(*channel);
    updateNameplateUnit(channel->input);
    emit draftMarked();
}

void SensorNameplateForm::markBridgeDraft(const ChannelDescriptor& channel)
{
    const std::uint8_t unit = chosenUnit(kNoUnit);
    const BridgeSensorSettings edited{unit, enteredSensitivity(), range_->value(),
                                      unit != kNoUnit};
    const BridgeSensorSettings stored = channel.sensor.bridgeSettings.value_or(BridgeSensorSettings{kNoUnit, 0.0, 0.0, false});
    // A form without unit, sensitivity and range is no draft if the stored record is not valid
    // either. If the stored record is valid, clearing the form is a real change and is kept.
    const bool worthKeeping = edited.range != 0.0 || edited.valid || stored.valid || edited.sensitivityMvPerV != 0.0;
    if (!sameBridge(edited, stored) && worthKeeping)
        bridgeDrafts_[channel.id] = edited;
    else
        bridgeDrafts_.erase(channel.id);
}

void SensorNameplateForm::markVoltageDraft(const ChannelDescriptor& channel)
{
    // The zero voltage row is hidden for inputs other than voltage, so its leftover number must
    // not get into their drafts.
    const VoltageNameplateSettings edited{enteredSensitivity(),
                                          channel.input == InputKind::voltage ? zeroVoltage_->value() : 0.0,
                                          chosenUnit(0), range_->value()};
    // Without a stored nameplate, the comparison is with the empty form as loadVoltage() shows it,
    // including the suggested unit. An untouched form thus gives no draft.
    const VoltageNameplateSettings stored = channel.sensor.voltageNameplate.value_or(
        VoltageNameplateSettings{0.0, 0.0, suggestedNameplateUnit(channel), 0.0});
    if (sameVoltage(edited, stored))
        voltageDrafts_.erase(voltageDraftKey(channel));
    else
        voltageDrafts_[voltageDraftKey(channel)] = edited;
}

void SensorNameplateForm::save()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    // The button's state carries the checks made in refreshState(), such as a valid serial or a
    // range above 0. They are not repeated here, so that state must be current.
    if (!channel || !save_->isEnabled())
        return;
    const std::string id = channel->id;
    // What the controller reports while it saves is the outcome; a failed
    // save leaves the draft in the form, still to be saved.
    QString reported;
    bool saved = false;
    if (channel->input == InputKind::bridge) {
        const auto draft = bridgeDrafts_.find(id);
        // Without a draft the stored settings are sent, which happens if the user changed just the
        // serial number.
        BridgeSensorSettings settings = channel->sensor.bridgeSettings.value_or(BridgeSensorSettings{4, 0.0, 0.0, false});
        if (draft != bridgeDrafts_.end())
            settings = draft->second;
        auto reports = std::make_unique<DeviceSave>();
        reports->channelId = id;
        // The callback keeps a plain pointer to the DeviceSave. It stays valid when ownership
        // moves to deviceSave_ below, because the object itself does not move.
        reports->capture = std::make_unique<MessageCapture>(
            controller_, [held = reports.get()](const QString& text) { held->reported = text; });
        saved = controller_.beginApplySensorSettings(settings, link_.serial());
        // True while the write is still under way. finishDeviceSave() then completes the save;
        // otherwise the result is already known and is handled below.
        if (saved && controller_.nameplateSaveRunning()) {
            // The device answers while the window turns; the draft stays
            // until it has.
            deviceSave_ = std::move(reports);
            emit refreshRequested();
            link_.tell(uiText("正在将铭牌参数写入采集器并读回…"), false);
            return;
        }
        reported = reports->reported;
        // Ends the message capture before endSave() passes the text on.
        reports.reset();
        if (saved) {
            bridgeDrafts_.erase(id);
            link_.discardSerial();
        }
    } else {
        const VoltageDraftKey key = voltageDraftKey(*channel);
        const auto draft = voltageDrafts_.find(key);
        if (draft == voltageDrafts_.end() || link_.inProgress()) {
            emit refreshRequested();
            return;
        }
        const VoltageNameplateSettings settings = draft->second;
        {
            // The capture lives just for this block, so that messages after the save are no longer
            // taken for its outcome.
            MessageCapture capture(controller_, [&](const QString& text) { reported = text; });
            saved = controller_.saveVoltageNameplate(settings);
        }
        if (saved)
            voltageDrafts_.erase(key);
    }
    endSave(id, saved, reported);
}

void SensorNameplateForm::finishDeviceSave(bool saved)
{
    if (!deviceSave_)
        return;
    // Taken out of the member first, so that a refresh triggered by endSave() no longer finds a
    // write in progress and does not show it as still running.
    const std::unique_ptr<DeviceSave> done = std::move(deviceSave_);
    done->capture.reset();
    if (saved) {
        bridgeDrafts_.erase(done->channelId);
        // The serial typed beside it went with it; one typed for a channel
        // selected meanwhile stays.
        if (controller_.selectedChannelId() == done->channelId)
            link_.discardSerial();
    }
    endSave(done->channelId, saved, done->reported);
}

void SensorNameplateForm::endSave(const std::string& channelId, bool saved, const QString& reported)
{
    emit refreshRequested();
    showFailure(saved ? std::string() : channelId, saved ? QString() : reported);
    link_.tell(reported, !saved);
}

// An empty channel id hides the notice. The reason is available as its tooltip.
void SensorNameplateForm::showFailure(const std::string& channelId, const QString& reason)
{
    failedChannel_ = channelId;
    failure_->setToolTip(reason);
    failure_->setVisible(!channelId.empty());
}

// Drops the drafts and the typed serial number of the selected channel. The fields are not reset
// here; the signal asks for the refresh.
void SensorNameplateForm::discard()
{
    if (const ChannelDescriptor* channel = controller_.selectedChannel()) {
        bridgeDrafts_.erase(channel->id);
        voltageDrafts_.erase(voltageDraftKey(*channel));
    }
    showFailure({}, {});
    link_.discardSerial();
    emit refreshRequested();
}

void SensorNameplateForm::refreshState()
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    const bool configure = controller_.canConfigure();
    const bool inProgress = link_.inProgress();
    const bool voltagePath = channel && inVoltageFamily(*channel);
    // These two differ for bridge channels: draft covers the nameplate values alone, dirty also a
    // typed serial number. Saving and discarding follow dirty, whereas the link is told draft.
    bool draft = false;
    bool dirty = false;
    bool serialOk = true;
    if (voltagePath) {
        dirty = voltageDrafts_.count(voltageDraftKey(*channel)) > 0;
        draft = dirty;
    } else {
        draft = channel && bridgeDrafts_.count(channel->id) > 0;
        dirty = draft;
        if (link_.serialDraft()) {
            dirty = true;
            serialOk = link_.serial().has_value();
        }
    }
    bool saveEnabled = configure && serialOk && dirty;
    // A voltage nameplate must be complete to be saved: a unit, a sensitivity other than 0 and a
    // range above 0. A bridge draft may be saved incomplete.
    if (voltagePath)
        saveEnabled = saveEnabled && unit_->currentIndex() >= 0 && sensitivity_->value() != 0.0
                      && range_->value() > 0.0 && !inProgress;
    save_->setEnabled(saveEnabled);
    const QString tip = serialOk ? QString() : uiText("传感器 SN 最大为 4294967295。");
    if (save_->toolTip() != tip)
        save_->setToolTip(tip);
    discard_->setEnabled(configure && dirty);
    // The running write comes first because its draft remains until the device has answered and
    // would otherwise read as waiting to be saved.
    const QString state = deviceSave_ ? uiText("正在写入采集器…")
                          : dirty     ? uiText("待保存")
                                      : uiText("已保存");
    const QString stateTip = deviceSave_ ? uiText("正在将铭牌参数写入采集器并读回…") : QString();
    if (state_->toolTip() != stateTip)
        state_->setToolTip(stateTip);
    if (state_->text() != state)
        state_->setText(state);
    const bool editable = configure && channel && !channel->calculated && (!voltagePath || !inProgress);
    for (QWidget* editor : std::initializer_list<QWidget*>{zeroVoltage_, unit_, sensitivity_, range_})
        editor->setEnabled(editable);
    // With fewer than two units there is nothing to choose.
    sensitivityUnit_->setEnabled(editable && sensitivityUnit_->count() >= 2);
    if (link_.setNameplateDraft)
        link_.setNameplateDraft(draft);
    if (link_.refresh)
        link_.refresh();
}

void SensorNameplateForm::dropBridgeDraft(const std::string& id)
{
    bridgeDrafts_.erase(id);
}

// Compares the channels still shown with the incoming ones, so it has to run before the model
// takes over the new list.
void SensorNameplateForm::dropDraftsOfChangedQuantities(const ChannelModel& shown,
                                                       const std::vector<ChannelDescriptor>& incoming)
{
    for (const ChannelDescriptor& channel : incoming) {
        // A bridge draft of a channel switched to another measurement type can
        // be neither shown nor saved nor discarded, yet would hold every start.
        if (channel.input != InputKind::bridge)
            bridgeDrafts_.erase(channel.id);
        // A channel the model does not hold yet has no earlier quantity to compare with, so its
        // drafts stay.
        const ChannelDescriptor* before = shown.channel(shown.rowOf(channel.id));
        if (!before || draftsFitQuantity(before->physicalQuantity, channel.physicalQuantity))
            continue;
        bridgeDrafts_.erase(channel.id);
        std::erase_if(voltageDrafts_, [&](const auto& entry) { return entry.first.channelId == channel.id; });
    }
}

// Moves the drafts of missing channels to waiting_, then settles the waiting entries whose channel
// is present. Returns the messages about dropped drafts joined by spaces, or an empty string.
QString SensorNameplateForm::followChannels(const std::vector<ChannelDescriptor>& channels)
{
    for (auto it = bridgeDrafts_.begin(); it != bridgeDrafts_.end();) {
        if (channelById(channels, it->first)) {
            ++it;
            continue;
        }
        WaitingDrafts& entry = waiting_[it->first];
        // The channel is gone from the list, so its owner comes from the last note().
        entry.owner = owners_.noted(it->first);
        entry.bridge = it->second;
        it = bridgeDrafts_.erase(it);
    }
    for (auto it = voltageDrafts_.begin(); it != voltageDrafts_.end();) {
        if (channelById(channels, it->first.channelId)) {
            ++it;
            continue;
        }
        WaitingDrafts& entry = waiting_[it->first.channelId];
        entry.owner = owners_.noted(it->first.channelId);
        entry.voltage[it->first] = it->second;
        it = voltageDrafts_.erase(it);
    }
    QStringList dropped;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const ChannelDescriptor* channel = channelById(channels, it->first);
        if (!channel) {
            ++it;
            continue;
        }
        // The same channel id may now belong to another device or sensor. Drafts return just to
        // the owner they were typed for; for a different one they are dropped and reported by the
        // channel's remembered name.
        if (DraftOwners::ownerOf(controller_, *channel) == it->second.owner.owner) {
            if (it->second.bridge)
                bridgeDrafts_[it->first] = *it->second.bridge;
            voltageDrafts_.merge(it->second.voltage);
        } else {
            dropped << uiText("「%1」未保存的铭牌参数已丢弃：重新接入的设备或传感器与之前不同。")
                           .arg(it->second.owner.channelName);
        }
        it = waiting_.erase(it);
    }
    // Comes last: the passes above need the owners noted for the previous list.
    owners_.note(controller_);
    return dropped.join(QLatin1Char(' '));
}

// Drafts waiting for a channel to return count as unsaved too, although the form cannot show them
// at the moment.
bool SensorNameplateForm::holdsUnsavedValues() const
{
    return !bridgeDrafts_.empty() || !voltageDrafts_.empty() || !waiting_.empty() || link_.serialDraft();
}

QStringList SensorNameplateForm::channelsWithUnsavedValues() const
{
    // Gathering ids in a set names a channel once even if it has several drafts, for example a
    // nameplate draft and a typed serial number.
    std::set<std::string> ids;
    for (const auto& [id, draft] : bridgeDrafts_)
        ids.insert(id);
    for (const auto& [key, draft] : voltageDrafts_)
        ids.insert(key.channelId);
    if (link_.serialDraft())
        ids.insert(controller_.selectedChannelId());
    QStringList names;
    for (const std::string& id : ids) {
        const ChannelDescriptor* channel = channelById(controller_.channels(), id);
        // The id stands in for the name if the channel is not in the controller's list.
        names << (channel ? dataText(channel->name) : QString::fromStdString(id));
    }
    for (const auto& [id, entry] : waiting_)
        names << entry.owner.channelName;
    return names;
}

} // namespace mirast::desktop
