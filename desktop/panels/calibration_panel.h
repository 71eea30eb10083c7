#pragma once

#include "core/channel_descriptor.h"
#include "desktop/controller/multipoint_parameters.h"
#include "desktop/panels/calibration_controls.h"
#include "desktop/panels/draft_owners.h"
#include "desktop/panels/multipoint_session.h"
#include "desktop/panels/teds_card.h"
#include "desktop/panels/raw_capture.h"

#include <QBoxLayout>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace mirast::desktop {

class Controller;

// The calibration workspace of the selected channel: sensitivity scaling from
// the nameplate or TEDS on tab 0, a multipoint loading calibration on tab 1.
// Every effect goes through the controller; the panel keeps only drafts and
// view state. Its operations are spread by job over calibration_*.cpp.
class CalibrationPanel : public QWidget {
    Q_OBJECT

public:
    // The method a channel is calibrated with (the voltage variants apart).
    enum class Method { none, bridge, iepe, voltage, engineering };
    enum class VoltageVariant { referenceVoltage, lvdt, referenceValue };

    CalibrationPanel(Controller* controller, QWidget* nameplateForm, QWidget* parent, QHBoxLayout* nameplateActions);
    ~CalibrationPanel() override;

    // A fixed-size (width x 36) container holding only `combo`.
    static QWidget* comboField(QComboBox* combo, int width);

    void applyTheme();
    // Tab 1 while a multipoint draft or capture exists, a table waits for its
    // device or the channel's scale holds calibration points, else tab 0.
    void selectActiveMethod();
    // "取消本次标定": reset(), then the active method's tab from the top of
    // the page.
    void cancel();

    // ---- Context and multipoint parameters (calibration_context.cpp) ----
    void contextChanged();
    void updateLoadingLimits();
    MultipointParameters editedLoadingParameters() const;

    // ---- Point table (calibration_point_table.cpp) ----
    void generate();
    void setCapturePointHeaders(const ChannelDescriptor& channel, QString unit);

    // ---- Capture and refresh (calibration_capture.cpp) ----
    void capture(bool naturalZero);
    void refresh();
    // The controller's tick. While the window shows another page only a
    // running capture is followed (its end is still accepted on the tick it
    // completes); the rest of the page catches up when it is shown again.
    void refreshIfShown();
    bool complete() const;

    // ---- Saving, recalling, cancelling (calibration_storage.cpp) ----
    void saveParameters();
    void saveCalibration();
    void recall();
    void reset();

    // ---- Sensor type, sensor SN and active-method marks (calibration_sensitivity_tab.cpp) ----
    void syncSensorTypes();
    void selectSensorType(QComboBox* combo);
    bool hasSensorSerialDraft() const;
    std::optional<std::uint32_t> pendingSensorSerial() const;
    void syncSensorSerials();
    void editSensorSerial(const QString& text);
    void discardSensorSerialDraft();
    void dropSensorSerialDraft(const std::string& channelId);
    void saveSensorSerial();
    // 启用灵敏度换算: on a device, its calibration is switched off beside the window.
    void switchToNameplate();
    void finishSerialSave(bool saved);
    void updateActiveMethodIndicator(bool sensitivityActive, bool multipointActive);

private:
    // Holds the multipoint draft; the members below are its parts, so it
    // comes first.
    MultipointSession session;

public:
    // State the main window reads (captureTarget, calibrationDirty) or writes
    // (nameplateDraftPending) around its own refresh.
    // -1 nothing, -2 the natural zero, 0 or more a row of the point table.
    int& captureTarget = session.draft.captureTarget;
    // A multipoint draft exists that was neither saved, recalled nor cancelled.
    bool& calibrationDirty = session.draft.calibrationDirty;
    // The main window's nameplate form holds unsaved edits.
    bool nameplateDraftPending = false;
    // Asks whether accepted points may be discarded (true: discard); a
    // yes/no message box when empty.
    std::function<bool(const QString& question)> askToDiscardPoints;
    // Accepted points of a draft that no saved calibration holds yet.
    bool holdsUnsavedPoints() const;
    // True at once without accepted points that are not saved yet; else
    // asks through `askToDiscardPoints`.
    bool mayDiscardAcceptedPoints();
    // The outcome of a save made beside the panel (the nameplate form) in
    // its status line; a failure in the error tone.
    void showOutcome(const QString& text, bool failed) { showStatus(text, failed); }
    // Asks `question` through `askToDiscardPoints`, or a yes/no message box
    // titled `title` ("多点标定" when empty).
    bool askToDiscard(const QString& question, const QString& title = QString());
    // Unit, range or reference frequency typed in the multipoint fields and
    // not saved, or limits typed for a table no saved calibration holds.
    bool holdsUnsavedParameters() const;
    // Accepted points not saved yet, in the panel or waiting for their
    // device, go only when the user agrees (the program ends).
    bool mayDiscardAllPoints();
    // Drafts of channels whose device is away.
    bool holdsWaitingPoints() const;

signals:
    void sensorSerialDraftChanged();
    // Drafts that waited for their device were dropped: another device or
    // sensor came in its place. The text says which.
    void draftsDropped(const QString& notice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // ---- Construction (calibration_panel_build.cpp) ----
    void buildTree(QWidget* nameplateForm, QHBoxLayout* nameplateActions);
    QWidget* buildSensitivityPage(QWidget* nameplateForm, QHBoxLayout* nameplateActions);
    QWidget* buildTedsColumn();
    QWidget* buildLoadingPage();
    QWidget* buildLoadingFields();
    QWidget* buildLoadingInstructions();
    QWidget* buildLoadingPoints();
    void alignLabelColumns(QWidget* nameplateForm);
    void connectSignals();
    void connectLoadingEditors();
    bool actionsOverflow(int width) const;
    void setActionsDirection(QBoxLayout::Direction direction);

    // ---- Handlers of the multipoint editors (calibration_capture.cpp) ----
    void editParameterField(QWidget* field);
    void editCapacity(QWidget* field);
    // The point count and the both-directions box: any edit empties the table.
    void editTableShape(QWidget* field);
    int acceptedPointCount() const;
    void rememberFields();
    // False when the user keeps the accepted points; the field then shows its
    // previous value again.
    bool mayDiscardPoints(QWidget* field);
    void toggleNaturalZero();
    void editPoint(QTableWidgetItem* item);
    QString rowLabel(int row) const;
    QStringList rowsWaitingForCapture() const;
    void togglePreview();
    // Capture progress and results in the point table (calibration_capture_rows.cpp).
    // The texts and foreground colours of a row's columns 2 to 4.
    struct RowCells {
        std::array<QString, 3> texts;
        std::array<QVariant, 3> colors;
        static RowCells preparing();
    };
    RowCells rowCells(int row) const;
    void setRowCells(int row, const RowCells& cells);
    void showCaptureResult(const MultipointSession::Finished& finished);
    void pollCapture();
    // Enabled states, captions and hints (calibration_refresh.cpp).
    CalibrationControlInputs controlInputs() const;
    void applyControls(const CalibrationControls& controls);
    // Runs `operation` with the controller's messages shown in "calibrationStatus".
    void withMessageCapture(const std::function<void()>& operation);
    // The same for as long as the connections returned are kept.
    std::vector<QMetaObject::Connection> showControllerMessages();
    // Writes the status line; a refusal reads in the error colour until the
    // next text replaces it.
    void showStatus(const QString& text, bool refusal = false);

    // ---- Point table helpers (calibration_point_table.cpp) ----
    void fillPointTable(const ChannelDescriptor& channel);

    // ---- Drafts waiting for their device (calibration_waiting.cpp) ----
    struct WaitingCalibration;
    WaitingCalibration& waitingEntry(const std::string& channelId);
    // Puts the drafts of channels that left the list aside; returns the
    // notice for the selected channel's table, if it was one of them.
    QString setAsideVanishedDrafts(const std::vector<ChannelDescriptor>& all);
    // Drafts whose channel is back: from the same device and sensor they
    // return (a table once its channel is selected), else they are dropped
    // and told.
    void settleWaitingDrafts(const std::vector<ChannelDescriptor>& all);
    void selectWaitingChannel();
    bool restoreWaitingTable(const ChannelDescriptor& channel);
    std::string identityOf(const ChannelDescriptor& channel) const;
    void putBackTable(WaitingCalibration& waiting);
    void keepFields(WaitingCalibration& waiting);
    void putBackFields(WaitingCalibration& waiting);

    // ---- Context helpers (calibration_context.cpp) ----
    void showForMethod(const ChannelDescriptor* channel);
    void relabelForMethod(const ChannelDescriptor* channel);
    void showSimulatedStimulus(const ChannelDescriptor* channel);
    void applyContextKey(const ChannelDescriptor& channel);
    void markCapturesStale(const ChannelDescriptor& channel);
    void showLimitHint(bool rangeMissing, bool limitCut);
    void writeContextLine(const ChannelDescriptor& channel);
    void setFormRowVisible(QFormLayout* form, QWidget* field, bool visible);
    void setFormRowLabel(QFormLayout* form, QWidget* field, const QString& text);

    // ---- TEDS card and live reading (calibration_teds.cpp) ----
    void refreshTeds();
    void refreshLiveReading();
    // "读取 TEDS": the device is read beside the window; the status line
    // shows the wait, then what the read told when its answer came.
    void readTeds();
    void endTedsReadCapture();

    // ---- Method of the selected channel ----
public:
    static Method methodOf(const ChannelDescriptor* channel);
    static VoltageVariant voltageVariantOf(const ChannelDescriptor& channel);
    // The eleven fields of the channel and its voltage companions' scale revisions.
    static std::string contextKeyOf(const ChannelDescriptor& channel, const std::vector<ChannelDescriptor>& all);

private:
    Controller* controller;
    QWidget* nameplateForm;

    // Context (calibration_context.cpp).
    std::string contextKey;
    std::string contextChannelId;
    MultipointParameters storedParameters;
    // The multipoint fields as they last showed the stored parameters: a
    // unit the list does not hold shows as none.
    MultipointParameters shownStoredParameters;
    std::optional<InputSettings>& tableInputSettings = session.draft.tableInputSettings;

    // What the multipoint fields showed when the last capture started or
    // after their last handled edit.
    struct ShownFields {
        int unitIndex = -1;
        double range = 0.0;
        double referenceFrequency = 0.0;
        double positiveCapacity = 0.0;
        double negativeCapacity = 0.0;
        int pointCount = 0;
        bool bothDirections = false;
    } shownFields;

    // Captures (calibration_capture.cpp).
    std::vector<std::optional<RawCapture>>& captures = session.draft.captures;
    std::optional<double>& naturalZero = session.draft.naturalZero;
    bool& parametersSaved = session.draft.parametersSaved;

    // Sensor type and SN (calibration_sensitivity_tab.cpp).
    std::optional<std::pair<std::string, MeasurementType>> sensorTypeKey;
    std::map<std::string, QString> sensorSerialDrafts;
    // The sensor serial on its way to the device: the channel it was typed
    // for, and the controller's reports shown until the answer has come.
    std::string serialSaveChannel;
    std::vector<QMetaObject::Connection> serialSaveReports;
    // The switch back to the nameplate writing to its device: its outcome
    // is shown here when it comes.
    std::vector<QMetaObject::Connection> nameplateSwitchReports;
    int markedActiveTab = -2;
    // A tick was skipped while the page was hidden.
    bool refreshPending = false;
    bool markedDark = false;

    // The limits as the user typed them. A typed limit stays through changes
    // of the range; the range bounds what is shown of it, and only a limit
    // not typed follows the range's full scale.
    struct TypedLimits {
        std::optional<double> positive;
        std::optional<double> negative;
    } typedLimits;

    // The drafts of a channel whose device is away, as the panel showed
    // them; the table only for the channel that was selected.
    struct WaitingCalibration {
        // Where the table items are complete types.
        WaitingCalibration();
        ~WaitingCalibration();
        WaitingCalibration(WaitingCalibration&&) noexcept;
        WaitingCalibration& operator=(WaitingCalibration&&) noexcept;

        DraftOwners::Owner owner;
        std::optional<QString> serialDraft;
        bool hasTable = false;
        // Limits or parameters typed before any table was generated: they
        // wait as a table does, without one.
        bool hasFields = false;
        std::string identity; // context key and owner of the table or fields
        CalibrationDraft draft;
        MultipointParameters stored;
        TypedLimits typed;
        ShownFields fields;
        int decimals = 0;
        bool naturalZeroTicked = false;
        QStringList headers;
        std::vector<std::vector<std::unique_ptr<QTableWidgetItem>>> rows;
        int currentRow = -1;
        int acceptedPoints() const;
    };
    DraftOwners owners;
    std::map<std::string, WaitingCalibration> waiting;
    // The row being captured as it showed before: a capture cut off by the
    // device leaving puts it back.
    std::optional<std::pair<int, RowCells>> rowBeforeCapture;
    // Where "save calibration" stores, its tooltip while it may save.
    QString storageTip;

    // TEDS (calibration_teds.cpp); made once the widgets exist.
    std::unique_ptr<TedsCard> tedsCard;
    // The controller's messages and failures shown in the status line
    // while a TEDS read of this page's runs.
    QMetaObject::Connection tedsReadShown;
    QMetaObject::Connection tedsReadFailed;

    // Widgets.
    QWidget* workspace = nullptr;
    QLabel* contextLine = nullptr;
    QTabWidget* modes = nullptr;
    QLabel* status = nullptr;
    QBoxLayout* sensitivityRow = nullptr;
    QBoxLayout* loadingRow = nullptr;
    QBoxLayout* loadingActions = nullptr;
    QFormLayout* nameplateFormLayout = nullptr;
    QFormLayout* loadingForm = nullptr;

    QComboBox* nameplateSensorType = nullptr;
    QLineEdit* nameplateSensorSerial = nullptr;
    QLabel* tedsBindingBanner = nullptr;
    QPushButton* applyNameplateScale = nullptr;
    QLabel* tedsInfoLabel = nullptr;
    QLabel* tedsRawInfoLabel = nullptr;
    QPushButton* readTedsButton = nullptr;
    QPushButton* clearTedsButton = nullptr;
    QPushButton* toggleTedsRawButton = nullptr;
    QLabel* scaleMethodInfo = nullptr;

    QComboBox* loadingSensorType = nullptr;
    QLabel* loadingCalibrationMethod = nullptr;
    QLineEdit* loadingSensorSerial = nullptr;
    QPushButton* saveLoadingSensorSerial = nullptr;
    QWidget* loadingSensorSerialRow = nullptr;
    QComboBox* loadingSensorUnit = nullptr;
    QWidget* loadingSensorUnitField = nullptr;
    QDoubleSpinBox* loadingSensorRange = nullptr;
    QSpinBox* calibrationPointCount = nullptr;
    QSpinBox* calibrationDecimals = nullptr;
    QDoubleSpinBox* positiveCalibrationCapacity = nullptr;
    QDoubleSpinBox* negativeCalibrationCapacity = nullptr;
    QLabel* loadingLimitHint = nullptr;
    QDoubleSpinBox* calibrationReferenceFrequency = nullptr;
    QDoubleSpinBox* simulatedCalibrationVoltage = nullptr;
    QCheckBox* calibrationBothDirections = nullptr;
    QCheckBox* useNaturalZero = nullptr;

    QLabel* loadingCalibrationExplanation = nullptr;
    QLabel* calibrationStorageHint = nullptr;
    QLabel* shuntHint = nullptr;

    QWidget* loadingPoints = nullptr;
    QLabel* loadingCalibrationStep = nullptr;
    QPushButton* generateCalibration = nullptr;
    QPushButton* calibrationPreview = nullptr;
    QPushButton* captureCalibrationPoint = nullptr;
    QPushButton* captureNaturalZero = nullptr;
    QWidget* iepeStimulusRow = nullptr;
    QDoubleSpinBox* simulatedCalibrationIepeRms = nullptr;
    QLabel* calibrationLiveReading = nullptr;
    QTableWidget* calibrationPoints = nullptr;
    QPushButton* saveCalibrationParameters = nullptr;
    QPushButton* saveLoadingCalibration = nullptr;
    QPushButton* recallLoadingCalibration = nullptr;
    QPushButton* cancelCalibration = nullptr;
    QPushButton* enableLoadingCalibration = nullptr;
};

} // namespace mirast::desktop
