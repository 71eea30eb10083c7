#pragma once

#include "core/channel_descriptor.h"
#include "desktop/mainwindow/calibration_panel_link.h"
#include "desktop/mainwindow/channel_config_rules.h"
#include "desktop/panels/draft_owners.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;

class QHBoxLayout;

namespace mirast::desktop {

class ChannelModel;
class ComboOptionsModel;
class Controller;
class MessageCapture;

// The data-sheet values of the selected channel's sensor. Edits stay in the
// form as drafts per channel until they are saved or discarded, so that a
// user can look at other channels without losing them; nothing of a draft is
// stored on disk.
class SensorNameplateForm : public QWidget {
    Q_OBJECT
public:
    explicit SensorNameplateForm(Controller& controller, QWidget* parent = nullptr);
    ~SensorNameplateForm() override;

    void setCalibrationLink(CalibrationPanelLink link) { link_ = std::move(link); }
    const CalibrationPanelLink& calibrationLink() const { return link_; }
    // Save, discard and the save state; the calibration panel adds its apply button here.
    QHBoxLayout* actionRow() const { return actionRow_; }

    // Shows the selected channel's draft or stored nameplate.
    void load();
    // Enables, save state and the calibration panel's draft flag.
    void refreshState();
    // Any bridge draft blocks task starts and device changes.
    bool pendingDraft() const { return !bridgeDrafts_.empty(); }
    void dropBridgeDraft(const std::string& id);
    // Before the configuration table takes a new channel list: drafts of a
    // channel whose physical quantity changed no longer fit its unit.
    void dropDraftsOfChangedQuantities(const ChannelModel& shown, const std::vector<ChannelDescriptor>& incoming);
    // Drafts of channels that left the list wait for them: a channel back
    // from the same device and sensor gets its drafts again, one back from
    // another device or sensor does not. Returns what was dropped, as the
    // user is told it; empty when nothing was.
    QString followChannels(const std::vector<ChannelDescriptor>& channels);
    // Typed values no save has taken yet, waiting ones included.
    bool holdsUnsavedValues() const;
    // The names of the channels whose typed values are not saved.
    QStringList channelsWithUnsavedValues() const;

    const std::map<std::string, BridgeSensorSettings>& bridgeDrafts() const { return bridgeDrafts_; }
    const std::map<VoltageDraftKey, VoltageNameplateSettings>& voltageDrafts() const { return voltageDrafts_; }
    double sensitivityUnitFactor() const { return sensitivityUnitFactor_; }

signals:
    // A user edit changed the drafts; the window refreshes its state.
    void draftMarked();
    // After a save or discard the whole selection is shown again.
    void refreshRequested();

private:
    void build();
    void loadBridge(const ChannelDescriptor& channel, std::uint8_t suggested);
    void loadVoltage(const ChannelDescriptor& channel, std::uint8_t suggested);
    void selectUnit(std::uint8_t code);
    void updateNameplateUnit(InputKind kind);
    void showNameplateSensitivity(InputKind kind, double sensitivity);
    double enteredSensitivity() const;
    void onSensitivityUnitChosen(int index);
    void markDraft();
    void markBridgeDraft(const ChannelDescriptor& channel);
    void markVoltageDraft(const ChannelDescriptor& channel);
    void save();
    void finishDeviceSave(bool saved);
    void endSave(const std::string& channelId, bool saved, const QString& reported);
    void discard();
    void showFailure(const std::string& channelId, const QString& reason);
    std::uint8_t chosenUnit(std::uint8_t none) const;

    Controller& controller_;
    CalibrationPanelLink link_;
    // A bridge nameplate on its way to the device: what the controller
    // reports until the answer comes is the outcome.
    struct DeviceSave {
        std::string channelId;
        QString reported;
        std::unique_ptr<MessageCapture> capture;
    };
    std::unique_ptr<DeviceSave> deviceSave_;
    QHBoxLayout* actionRow_ = nullptr;
    QFormLayout* form_ = nullptr;
    QComboBox* unit_ = nullptr;
    QDoubleSpinBox* sensitivity_ = nullptr;
    QComboBox* sensitivityUnit_ = nullptr;
    ComboOptionsModel* sensitivityUnits_ = nullptr;
    QDoubleSpinBox* range_ = nullptr;
    QDoubleSpinBox* zeroVoltage_ = nullptr;
    QLabel* perUnit_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* discard_ = nullptr;
    QLabel* state_ = nullptr;
    // Beside the save state after a failed save, until the next edit, save
    // or discard, or another channel; the reason in its tooltip.
    QLabel* failure_ = nullptr;
    std::string failedChannel_;
    std::map<std::string, BridgeSensorSettings> bridgeDrafts_;
    std::map<VoltageDraftKey, VoltageNameplateSettings> voltageDrafts_;
    struct WaitingDrafts {
        DraftOwners::Owner owner;
        std::optional<BridgeSensorSettings> bridge;
        std::map<VoltageDraftKey, VoltageNameplateSettings> voltage;
    };
    // By channel id, while the channel's device is away.
    std::map<std::string, WaitingDrafts> waiting_;
    DraftOwners owners_;
    double sensitivityUnitFactor_ = 1.0;
    // The sensitivity last shown and the field's value for it: the field
    // rounds to its decimals and the unit factor does not divide exactly, so
    // an untouched field stands for this value, not for field x factor.
    double shownSensitivity_ = 0.0;
    double shownSensitivityField_ = 0.0;
    bool loadingNameplate_ = false;
};

} // namespace mirast::desktop
