/*
 * Keeps the sensor type boxes, the serial number editors and the active-method marks on the tabs
 * in step with the selected channel. Typed serials live in sensorSerialDrafts under their channel
 * id, so they outlast a change of selection; they go when they match the stored serial, are
 * discarded or have been saved. A serial save either completes at once or is left open until
 * finishSerialSave() closes it. The type boxes are rebuilt from the channel on each sync, which is
 * also how a refused choice is undone.
 */
#include "desktop/panels/calibration_panel.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/combo_options_model.h"
#include "desktop/foundation/i18n.h"
#include "desktop/foundation/physical_quantity.h"
#include "desktop/foundation/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <limits>

#include <utility>

namespace mirast::desktop {
namespace {

constexpr std::uint64_t kLargestSerial = std::numeric_limits<std::uint32_t>::max();

// Accepts null, so callers can pass the selected channel unchecked; after a true result the
// pointer may be used.
bool takesSerialDrafts(const ChannelDescriptor* channel)
{
    return channel && !channel->calculated && channel->input == InputKind::bridge;
}

// The stored word "unknown" is shown as an empty editor, the same as having no serial.
QString storedSerialText(const ChannelDescriptor* channel)
{
    if (!channel || channel->calculated || channel->sensor.serial == "unknown")
        return {};
    return QString::fromStdString(channel->sensor.serial);
}

// Empty text means serial 0, while nullopt means the text is no usable number. 4294967295 is
// accepted; 4294967296 no longer fits 32 bits and gives nullopt.
std::optional<std::uint32_t> serialValue(const QString& draft)
{
    if (draft.isEmpty())
        return 0;
    bool ok = false;
    const qulonglong value = draft.toULongLong(&ok, 10);
    if (!ok || value > kLargestSerial)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// With no value or no matching entry the index becomes -1, which lets the combo show its
// placeholder instead of a wrong choice.
void selectValue(QComboBox& combo, const std::optional<QString>& value)
{
    int index = -1;
    if (value)
        for (int i = 0; i < combo.count(); ++i)
            if (combo.itemData(i, Qt::UserRole) == QVariant(*value)) {
                index = i;
                break;
            }
    combo.setCurrentIndex(index);
}

QIcon activeDot(bool dark)
{
    // Twenty pixels at ratio 2 make a 10 by 10 icon in drawing units. Both circles are centred on
    // 5: 0.5 + 9.0 / 2 and 2.2 + 5.6 / 2.
    QPixmap pixmap(20, 20);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(dark ? 0.32 : 0.22);
    painter.setBrush(QColor(dark ? "#22c55e" : "#16a34a"));
    painter.drawEllipse(QRectF(0.5, 0.5, 9.0, 9.0));
    painter.setOpacity(1.0);
    painter.setBrush(QColor(dark ? "#4ade80" : "#16a34a"));
    painter.drawEllipse(QRectF(2.2, 2.2, 5.6, 5.6));
    return QIcon(pixmap);
}

QLabel* activeBadge(int tab, bool dark)
{
    auto* badge = new QLabel(uiText("已启用"));
    badge->setObjectName(tab == 0 ? QStringLiteral("nameplateActiveTabBadge") : QStringLiteral("loadingActiveTabBadge"));
    // Lets a click on the badge reach the tab bar below it.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedHeight(18);
    badge->setStyleSheet(dark ? QStringLiteral("QLabel{background:#132e23;color:#4ade80;border:1px solid #1f513b;"
                                               "border-radius:7px;padding:0px 5px;font-size:10px;font-weight:600;}")
                              : QStringLiteral("QLabel{background:#e6f7ee;color:#15803d;border:1px solid #a7e3c2;"
                                               "border-radius:7px;padding:0px 5px;font-size:10px;font-weight:600;}"));
    return badge;
}

} // namespace

void CalibrationPanel::syncSensorTypes()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    std::optional<std::pair<std::string, MeasurementType>> key;
    if (channel)
        key.emplace(channel->id, effectiveMeasurementType(*channel));
    // Has to be worked out before sensorTypeKey is overwritten. The key pairs channel id and
    // effective type, so a new type on the same channel counts as a change too.
    const bool changed = key != sensorTypeKey;
    sensorTypeKey = key;

    ComboOptionsModel::Options options;
    std::optional<QString> current;
    const char* placeholder = "请先在左侧选择物理通道";
    // Without a channel, or for a calculated or TTL one, the options stay empty and the first
    // placeholder remains. A channel without capabilities is not taken for TTL.
    if (channel && !channel->calculated &&
        !(channel->capabilities && channel->capabilities->current == MeasurementType::ttl)) {
        if (channel->physicalQuantity) {
            // A custom quantity gets an entry under its own name, ahead of the standard ones, so
            // that selectValue() can find it.
            current = QString::fromStdString(channel->physicalQuantity->category);
            if (channel->physicalQuantity->category == "custom")
                options.emplace_back(physicalQuantityName(*channel), QStringLiteral("custom"));
        }
        for (const PhysicalQuantityOption& row : physicalQuantityOptions())
            options.emplace_back(uiText(row.name),
                                 QString::fromLatin1(row.key.data(), qsizetype(row.key.size())));
        placeholder = "请选择传感器类型";
    }
    // The refill moves the current index, which must not be announced as a user's choice. The
    // earlier block states are kept and put back, so a caller that had already blocked the signals
    // stays undisturbed.
    const bool nameplateBlocked = nameplateSensorType->blockSignals(true);
    const bool loadingBlocked = loadingSensorType->blockSignals(true);
    for (QComboBox* combo : {nameplateSensorType, loadingSensorType}) {
        // The cast is unchecked: both boxes must have been given a ComboOptionsModel.
        static_cast<ComboOptionsModel*>(combo->model())->setOptions(options, changed);
        combo->setPlaceholderText(uiText(placeholder));
        selectValue(*combo, current);
    }
    nameplateSensorType->blockSignals(nameplateBlocked);
    loadingSensorType->blockSignals(loadingBlocked);
}

void CalibrationPanel::selectSensorType(QComboBox* combo)
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    const QVariant data = combo->currentData(Qt::UserRole);
    // The box already shows the new choice at this point, so refusing it means syncing back to the
    // channel's own quantity. That happens while configuring is locked, a capture runs or the
    // calibration has unsaved work.
    if (!channel || !data.isValid() || !controller->canConfigure() || captureTarget != -1 || calibrationDirty) {
        syncSensorTypes();
        return;
    }
    if (data.toString() == QLatin1String("custom"))
        return;
    if (!controller->selectCalibrationSensorQuantity(data.toString()))
        syncSensorTypes();
}

bool CalibrationPanel::hasSensorSerialDraft() const
{
    return sensorSerialDrafts.contains(controller->selectedChannelId());
}

// nullopt covers two cases, no draft at all and a draft that is no valid number;
// hasSensorSerialDraft() tells them apart.
std::optional<std::uint32_t> CalibrationPanel::pendingSensorSerial() const
{
    const auto draft = sensorSerialDrafts.find(controller->selectedChannelId());
    if (draft == sensorSerialDrafts.end())
        return std::nullopt;
    return serialValue(draft->second);
}

void CalibrationPanel::syncSensorSerials()
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    QString shown = storedSerialText(channel);
    if (takesSerialDrafts(channel)) {
        if (const auto draft = sensorSerialDrafts.find(channel->id); draft != sensorSerialDrafts.end()) {
            const std::optional<std::uint32_t> value = serialValue(draft->second);
            // Brings the draft into the form of the stored text, with 0 as empty. With "123"
            // stored, a draft of "00123" becomes "123" and is erased as no change. An invalid
            // draft has no value, so it is kept and shown as typed.
            const QString valueText = value && *value != 0 ? QString::number(*value) : QString();
            if (value && valueText == shown)
                sensorSerialDrafts.erase(draft);
            else
                shown = draft->second;
        }
    }
    // Both editors mirror one draft. Setting an equal text again would move the cursor of the
    // editor being typed in.
    for (QLineEdit* edit : {nameplateSensorSerial, loadingSensorSerial})
        if (edit->text() != shown)
            edit->setText(shown);
}

void CalibrationPanel::editSensorSerial(const QString& text)
{
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (!takesSerialDrafts(channel))
        return;
    // Stored before the sync, which reads the draft back and may erase it again if it equals the
    // stored serial.
    sensorSerialDrafts[channel->id] = text;
    syncSensorSerials();
    refresh();
    emit sensorSerialDraftChanged();
}

void CalibrationPanel::discardSensorSerialDraft()
{
    dropSensorSerialDraft(controller->selectedChannelId());
}

// Also for a channel that is not selected: connecting a device applies the
// TEDS sensors of its channels while the selection stays where it was.
void CalibrationPanel::dropSensorSerialDraft(const std::string& channelId)
{
    // Erased before the sync, which would otherwise put the old draft back into the editors.
    sensorSerialDrafts.erase(channelId);
    syncSensorSerials();
    refresh();
    emit sensorSerialDraftChanged();
}

void CalibrationPanel::saveSensorSerial()
{
    // Ties the method to the rules that enable the button, whichever way it is called.
    if (!saveLoadingSensorSerial->isEnabled())
        return;
    const std::optional<std::uint32_t> serial = pendingSensorSerial();
    const ChannelDescriptor* channel = controller->selectedChannel();
    if (!serial || !channel || !channel->sensor.bridgeSettings)
        return;
    // Settings and id are copied so that nothing after the controller call depends on the channel
    // pointer.
    const BridgeSensorSettings settings = *channel->sensor.bridgeSettings;
    const std::string id = channel->id;
    bool saved = false;
    withMessageCapture([&] { saved = controller->beginApplySensorSettings(settings, *serial); });
    // A true result alone means the save is done. While nameplateSaveRunning() holds it has only
    // started, so the draft is kept and the channel id remembered for finishSerialSave().
    if (saved && controller->nameplateSaveRunning()) {
        // The device answers while the window turns; the serial stays typed
        // until it has.
        serialSaveChannel = id;
        serialSaveReports = showControllerMessages();
        showStatus(uiText("正在将铭牌参数写入采集器并读回…"));
        refresh();
        return;
    }
    if (saved)
        discardSensorSerialDraft();
}

void CalibrationPanel::finishSerialSave(bool saved)
{
    // An empty id means no serial save is open, so the end of some other save is ignored here.
    if (serialSaveChannel.empty())
        return;
    for (const QMetaObject::Connection& report : serialSaveReports)
        disconnect(report);
    serialSaveReports.clear();
    // The marker is cleared before the refresh and the signal that follow. The remembered id is
    // used rather than the selection, which may have moved on; after a failure the draft stays for
    // another try.
    const std::string id = std::exchange(serialSaveChannel, std::string());
    if (saved)
        dropSensorSerialDraft(id);
    else
        refresh();
}

void CalibrationPanel::updateActiveMethodIndicator(bool sensitivityActive, bool multipointActive)
{
    if (!modes || modes->count() < 2)
        return;
    // Multipoint wins if both flags are set; -1 marks neither tab.
    const int active = multipointActive ? 1 : sensitivityActive ? 0 : -1;
    const bool dark = isDarkTheme();
    // The theme is compared as well because the dot and badge carry its colours. Without a change
    // the badges are not rebuilt.
    if (active == markedActiveTab && dark == markedDark)
        return;
    markedActiveTab = active;
    markedDark = dark;
    QTabBar* bar = modes->tabBar();
    for (int tab = 0; tab < 2; ++tab) {
        const bool on = tab == active;
        modes->setTabIcon(tab, on ? activeDot(dark) : QIcon());
        // Fetched before it is replaced, because QTabBar hides the old button widget but does not
        // delete it. The delete below then frees it, and is harmless for null.
        QWidget* previous = bar->tabButton(tab, QTabBar::RightSide);
        bar->setTabButton(tab, QTabBar::RightSide, on ? activeBadge(tab, dark) : nullptr);
        delete previous;
        if (tab == 0)
            modes->setTabToolTip(0, on ? uiText("当前通道已启用灵敏度换算") : uiText("切换到灵敏度换算"));
        else
            modes->setTabToolTip(1, on ? uiText("当前通道已启用多点标定") : uiText("切换到多点标定"));
    }
}

} // namespace mirast::desktop
