#pragma once

#include "core/channel_descriptor.h"
#include "core/device_records.h"
#include "core/math_channel_definition.h"
#include "core/simulator.h"
#include "desktop/controller/acquisition_task_settings.h"
#include "desktop/controller/acquisition_task_status.h"
#include "desktop/controller/connection_rules.h"
#include "desktop/controller/device_change_step.h"
#include "desktop/controller/device_opening.h"
#include "desktop/controller/device_retirement.h"
#include "desktop/controller/engine_gate.h"
#include "desktop/controller/loading_calibration_readback.h"
#include "desktop/controller/multipoint_parameters.h"
#include "desktop/controller/nameplate_write.h"
#include "desktop/controller/portable_write.h"
#include "desktop/controller/tqx500_connection_info.h"
#include "engine/acquisition_engine.h"
#include "engine/engine_snapshot.h"
#include "recording/recording_reader.h"
#include "recording/recording_status.h"
#include "recording/replay_archive.h"
#include "tqx500/request_thread_guard.h"
#include "tqx500/serial_endpoint.h"
#include "tqx500/transport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace mirast::desktop {

class AcquisitionAwake;
class SleepInhibitor;
class SystemPowerEvents;

// The one object between the window and the measurement side. It owns the
// acquisition engine, keeps the state every view draws from and answers only
// through its signals. GUI thread only.
//
// Operations are grouped by theme; each theme lives in its own source file
// (controller.cpp, controller_log.cpp, controller_poll.cpp,
// channel_preferences.cpp, processing_settings.cpp, ...).
class Controller : public QObject {
    Q_OBJECT

public:
    using ScanEndpoints = std::function<std::vector<tqx500::SerialEndpoint>()>;
    using OpenTransport = std::function<std::unique_ptr<tqx500::Transport>(const tqx500::SerialEndpoint&)>;
    // Builds the engine of the simulator state. Tests hand in an engine over
    // a scripted source or on a steady clock of their own.
    using SimulatorEngineFactory = std::function<std::unique_ptr<AcquisitionEngine>(SimulationScenario)>;

    // One connected device.
    // A device as a failure names it, also once it has left.
    struct FailedDevice {
        std::string deviceId;
        tqx500::SerialEndpoint endpoint;
        std::string serialNumber;
    };

    struct HardwareContext {
        std::string deviceId;
        tqx500::SerialEndpoint endpoint;
        std::uint32_t calibrationPointLimit = 10;
        QString firmwareTag;
        std::string serialNumber;
        QString displayLabel;
        // The last acquisition ended on an error; the next connection change
        // opens the device afresh instead of keeping it.
        bool failed = false;
        // Set by the device's transport, on whichever thread it was used,
        // once a read or write found the line gone (a hang-up or an I/O
        // error, also when the device came back at once). Such a device no
        // longer counts as connected; automatic connection opens it anew.
        // Shared by every copy of the context.
        std::shared_ptr<std::atomic<bool>> lineLost = std::make_shared<std::atomic<bool>>(false);
        // The poll has seen lineLost set.
        bool lineLossNoticed = false;
        // Why the device's stored calibration was set aside at connection, as
        // the device reported it and in the window's language (translated
        // once, as every refresh shows it); empty once a calibration was
        // saved to it.
        std::string calibrationProblem;
        QString calibrationProblemShown;
        // A device that keeps no calibration itself: this computer's file
        // for its channel exists but cannot be read (why, and the file). It
        // is left as it is; the problem stays until a calibration is saved.
        QString calibrationFileProblem;
        QString calibrationFilePath;
        // The channel whose file that is: another channel's sound file leaves it.
        std::string calibrationFileChannel;
        // A calibration write left unsettled emptied what this connection
        // knew of the device's image: none of it may settle that write.
        bool portableImageUnread = false;
        // The point table an older device stores for its bridge input (or
        // why it could not be read), as read beside the window when the
        // device was opened or by a later 读取 TEDS. Only this program writes
        // that table, and never to a device it holds, so the copy stands for
        // the device until its connection ends.
        std::optional<DeviceOpening::StoredTableReading> storedTable;
        // That table went unanswered and was said to be unread.
        bool storedTableUnreadTold = false;
    };
    // One running acquisition task (task_run.h).
    struct TaskRun;

    // ---- Construction, scenario, channel lists and selection (controller.cpp) ----
    Controller(QObject* parent, ScanEndpoints scanEndpoints, OpenTransport openTransport,
               SimulatorEngineFactory makeSimulatorEngine = {});
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Switches to the simulator with one simulated device or several.
    bool setScenario(bool multiple);
    bool canConfigure() const;
    // The same once a preview the user asked to stop has ended: a device's
    // worker may still wind it down.
    bool canConfigureOnceStopped() const;
    void reloadChannels();
    void selectChannel(std::string id);
    const ChannelDescriptor* selectedChannel() const;
    // Copies the point limit and firmware tag of the device that owns the
    // selected channel.
    void updateHardwareContext();

    // Composes the window's display layout into recording metadata.
    std::function<QJsonObject()> displayLayoutProvider;

    // State the views read.
    const std::vector<ChannelDescriptor>& channels() const { return channels_; }
    const std::vector<ChannelDescriptor>& visibleChannels() const { return visibleChannels_; }
    const std::vector<ChannelDescriptor>& replayChannels() const { return replayChannels_; }
    const std::vector<ChannelDescriptor>& visibleReplayChannels() const { return visibleReplayChannels_; }
    const EngineSnapshot& snapshot() const { return snapshot_; }
    // The engine owned at the time of the call; a device change replaces it.
    const AcquisitionEngine& engine() const { return *engine_; }
    // The same for a change, once a TEDS hot-plug check in flight has ended.
    AcquisitionEngine& exclusiveEngine() { return engine_.exclusive(); }
    const std::string& selectedChannelId() const { return selectedChannelId_; }
    std::uint32_t calibrationPointLimit() const { return calibrationPointLimit_; }
    bool hardwareMode() const { return hardwareMode_; }
    bool multipleDevices() const { return multipleDevices_; }
    const QString& connectionLabel() const { return connectionLabel_; }
    const QString& firmwareTag() const { return firmwareTag_; }
    const std::optional<LoadingCalibrationReadback>& calibrationReadback() const { return calibrationReadback_; }
    const AcquisitionTaskStatus& aggregateTaskStatus() const { return aggregateTaskStatus_; }
    const std::map<std::string, AcquisitionTaskStatus>& taskStatuses() const { return taskStatuses_; }
    const std::map<std::string, TaskRun>& taskRuns() const { return taskRuns_; }
    bool sleeping() const { return sleeping_; }
    const RecordingFile& replayFile() const { return replayFile_; }
    const std::shared_ptr<const ReplayArchive>& replayArchive() const { return replayArchive_; }
    const QString& replayPath() const { return replayPath_; }
    const QDateTime& replayStart() const { return replayStart_; }
    double replayStartOffset() const { return replayStartOffset_; }
    const std::vector<MathChannelDefinition>& mathDefinitions() const { return mathDefinitions_; }
    const std::vector<MathChannelDefinition>& lowPassDefinitions() const { return lowPassDefinitions_; }
    const std::map<std::string, TedsReadout>& tedsReadouts() const { return tedsReadouts_; }
    const std::vector<HardwareContext>& hardwareContexts() const { return hardwareContexts_; }
    // The device whose fault stopped the last acquisition, while the
    // snapshot tells that failure; none when it was no single device's.
    const std::optional<FailedDevice>& failedDevice() const { return interruptionDevice_; }
    // That device by its port and serial, where another device is connected
    // beside it and its failure could be read as the other's; else empty.
    QString failedDeviceName() const;
    // Poll statistics for the self-test report; resetPollStatistics starts a
    // measured run.
    std::uint64_t pollCount() const { return pollCount_; }
    std::int64_t maxPollIntervalMs() const { return maxPollIntervalMs_; }
    void resetPollStatistics();
    // The event log of this run; empty when it could not be opened.
    QString eventLogPath() const;

    // ---- Poll, preview and display settings (controller_poll.cpp) ----
    // One poll. Never throws: a failure is reported once through `message`
    // and the plot settings fall back to none, so the next tick can succeed.
    void poll();
    // The poll timer's tick: a poll that tells the views nothing while the
    // acquisition is stopped and the engine reports what it reported on the
    // last tick (at most kQuietTicks in a row, so anything that changes
    // without the engine still shows within a second).
    void pollTick();
    static constexpr int kQuietTicks = 30;
    void preservePowerInterruption(EngineSnapshot& snapshot) const;
    // Marks failed the devices the failing acquisition's error is of.
    void blameFailure();
    // The user let the device on `port` go: a failure no longer names it.
    void forgetFailureOf(const std::string& port);
    // `text` with the acquisition's failure in it naming its device, where
    // failedDeviceName() names it.
    QString withFailedDevice(QString text) const;
    // A failure told while its device was the only one connected is told
    // again, naming the device, once another is connected beside it.
    void noteUnnamedFailure(const QString& text);
    void retellFailureNamed();
    bool startPreview();
    void stopPreview();
    // ---- Excitation pre-heat (controller_preheat.cpp) ----
    bool supportsExcitationPreheat() const;
    // While a switch is under way, what was asked for.
    bool excitationPreheatEnabled() const;
    // The devices are switched on a thread of their own; the outcome is told
    // when it comes, with excitationPreheatFinished. False when refused at once.
    bool setExcitationPreheat(bool on);
    bool excitationPreheatSwitching() const { return pendingPreheat_.has_value(); }
    // Waits for the switch under way and applies its answer: for the
    // command line and tests, never the window. Whether the devices have
    // what was asked for.
    bool awaitExcitationPreheat();
    std::vector<EngineSnapshot> frozenPlotSnapshots(std::span<const double> spans) const;
    void setSpectrumEnabled(bool on);
    void setSpectrumResolution(SpectrumResolution resolution);
    void setPlotDisplayType(int type);
    void setPlotStatisticsSeconds(double seconds);
    void setVisiblePlotChannels(std::vector<std::string> ids, std::vector<PlotRequest> requests);
    bool spectrumEnabled() const { return spectrumEnabled_; }
    SpectrumResolution spectrumResolution() const { return spectrumResolution_; }
    int plotDisplayType() const { return plotDisplayType_; }
    double plotStatisticsSeconds() const { return plotStatisticsSeconds_; }
    const std::vector<std::string>& visiblePlotChannels() const { return visiblePlotChannels_; }
    const std::vector<PlotRequest>& plotRequests() const { return plotRequests_; }

    // ---- Channel preferences (channel_preferences.cpp) ----
    bool renameChannel(const std::string& id, const QString& name);
    bool setPhysicalQuantity(const std::string& id, const QString& category, const QString& label,
                             bool useDefaultUnit);
    // For the selected channel; a voltage input also switches between a
    // direct-voltage and a displacement sensor.
    bool selectCalibrationSensorQuantity(const QString& category);

    // ---- Processing settings: filters and calculated channels (processing_settings.cpp) ----
    QString mathSettingsKey() const;
    bool setMathChannels(std::vector<MathChannelDefinition> definitions);
    bool setLowPass(const std::string& channelId, std::optional<LowPassSettings> settings);
    std::optional<LowPassSettings> lowPass(const std::string& channelId) const;

    // ---- Manual recording and its metadata (controller_recording.cpp) ----
    // The metadata text of a recording started now.
    QString metadata() const;
    bool startRecording(const QString& path);
    void stopRecording();
    // "采集已因故障停止：" and the reason while the last acquisition stopped on
    // a failure and none has started since; empty otherwise.
    QString stoppedOnFailureText() const;
    // The window's close: the recording is stopped as by hand and the
    // acquisition as by its button, then the writers are waited for, so that
    // the log tells how the recordings ended; no poll comes after to tell it.
    void stopForClose();

    // ---- Replay: opening recordings, points and CSV export (controller_replay.cpp) ----
    bool openRecording(const QString& fileName);
    ReplayLoadProgress replayLoadProgress() const;
    // Waits for the loader thread of a large recording to end.
    void cancelReplayLoading();
    void onReplayArchiveProgress();
    // Callable on any thread: the open archive, or a fresh one of a small recording.
    std::function<std::shared_ptr<const ReplayArchive>()> replayArchiveLoader() const;
    std::vector<PlotPoint> replayPoints(const std::string& channelId, std::vector<double>* rawValues) const;
    bool exportCsv(const QString& fileName, std::span<const std::string> channelIds);
    bool exportCsv(const QString& fileName, const std::string& channelId);

    // ---- Acquisition tasks: start (controller_tasks.cpp), metadata
    // (controller_task_metadata.cpp), run (controller_task_run.cpp), tare and
    // gross (controller_tare.cpp) ----
    // The clocks the task logic reads: wall-clock time in UTC and the steady
    // clock of the engine. Empty functions read the system's clocks.
    struct TaskTime {
        std::function<QDateTime()> utcNow;
        std::function<std::chrono::steady_clock::time_point()> steadyNow;
    };
    void setTaskTime(TaskTime time);
    // What keeps the computer awake while tasks run; logind unless replaced.
    void setSleepInhibitor(std::shared_ptr<SleepInhibitor> inhibitor);
    const AcquisitionAwake* acquisitionAwake() const { return acquisitionAwake_.get(); }
    bool canStartAcquisitionTask() const;
    bool startAcquisitionTask(const AcquisitionTaskSettings& settings);
    AcquisitionTaskStatus acquisitionTaskStatus(const std::string& taskId) const;
    QString taskMetadata(const AcquisitionTaskSettings& settings) const;
    void advanceAcquisitionTask();
    void advanceSingleAcquisitionTask(const std::string& taskId);
    // Answers the text that tells the end: `reason`, with the file a failure
    // cut short named after it.
    QString endAcquisitionTask(const std::string& taskId, const QString& reason, bool stopRecording);
    void interruptAcquisitionTask(const std::string& taskId, const QString& reason);
    void stopAcquisitionTask(const std::string& taskId);
    void stopAcquisitionTask();
    void syncAggregatedTaskStatus();
    bool anyOtherTaskNeedsStream(const std::string& taskId) const;
    // Stops the acquisition; a device's stop ends beside the window
    // (streamEnding_ until a poll sees the end).
    void stopStream();
    bool channelRecordedByActiveTask(const std::string& channelId, const std::string& exceptTaskId) const;
    bool canTare() const;
    bool tare();
    bool gross();

    // ---- Input and sensor configuration (controller_input.cpp) ----
    // Returns once the device has been set and read back: for the command
    // line and tests, never the window.
    bool applySettings(const InputSettings& settings);
    // The window's apply: the device is set and read back on a thread of its
    // own while the window turns (inputConfigurationRunning), and the outcome
    // comes with inputConfigurationFinished; false when refused at once.
    bool beginApplySettings(const InputSettings& settings);
    bool inputConfigurationRunning() const { return pendingConfiguration_.has_value(); }
    bool applyInputKind(const std::string& id, InputKind kind, std::optional<double> range);
    bool applyMeasurementType(const std::string& id, MeasurementType type, std::optional<double> range);
    bool applyBridgeInput(const std::string& id, BridgeType type);
    bool applyBridgeExcitation(const std::string& id, double volts);
    // ---- Nameplate save (controller_nameplate_save.cpp) ----
    // Returns once the nameplate is saved: for the command line and tests.
    bool applySensorSettings(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial);
    // The window's save of the selected bridge channel's nameplate. To a
    // device it goes on a thread of its own (nameplateSaveRunning) and the
    // outcome comes with nameplateSaveFinished; to the simulator it is made
    // before this returns. False when refused at once.
    bool beginApplySensorSettings(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial);
    bool nameplateSaveRunning() const { return pendingNameplate_.has_value(); }
    bool setSimulatedVoltage(double volts);
    std::optional<double> simulatedVoltage() const;
    bool setSimulatedIepeRms(double rms, double hz);
    std::optional<double> simulatedIepeRms() const;

    // ---- Calibration files, restoring scales and readback
    //      (controller_calibration_restore.cpp, controller_calibration_readback.cpp) ----
    // The selected channel's default calibration file; empty without a selection.
    QString calibrationPath() const;
    // The ".voltage.json" copy on a device when it exists, else calibrationPath().
    QString activeCalibrationPath() const;
    // These never throw; a failure becomes a message.
    void restoreVoltageScale(ChannelDescriptor channel);
    void restoreSimulatedBridgeNameplate(const ChannelDescriptor& channel);
    // For the selected channel: restores its enabled loading calibration, or
    // with `enable` switches it on. True when one was installed.
    bool restoreCalibration(bool enable);
    QJsonObject readCalibrationProfile() const;
    LoadingCalibrationReadback readLoadingData(const QJsonObject& profile);
    // The selected channel's "/voltage" companion fit for microvolt calibration.
    const ChannelDescriptor& loadingVoltageChannel() const;
    bool recallLoadingCalibration();
    // Returns once the calibration is in use, its write to a device and
    // read-back too: for the command line and tests, never the window.
    bool useLoadingScale();
    // The window's: a switch that writes to a device goes on there as a save
    // does (calibrationWriteRunning, then calibrationWriteFinished, its
    // outcome told when handed back); false when refused at once.
    bool beginUseLoadingScale();

    // ---- Multipoint parameters and point capture (controller_multipoint.cpp) ----
    MultipointParameters multipointParameters() const;
    bool saveMultipointParameters(MultipointParameters parameters);
    bool captureCalibrationPoint(double seconds);

    // ---- Saving calibrations and voltage nameplates (controller_calibration_save.cpp) ----
    // Returns once the save has ended, a device's write and read-back too:
    // for the command line and tests, never the window.
    bool saveLoadingCalibration(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                std::optional<double> naturalZero, std::optional<MultipointParameters> parameters);
    // The window's save: one that writes to a device goes on there while the
    // window turns (calibrationWriteRunning) and ends with
    // calibrationWriteFinished; false when refused at once.
    bool beginSaveLoadingCalibration(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                     std::optional<double> naturalZero, std::optional<MultipointParameters> parameters);
    bool saveVoltageNameplate(const VoltageNameplateSettings& settings);

    // ---- TEDS (controller_teds.cpp) ----
    // An empty id means the selected channel.
    bool supportsTeds(const std::string& id = {}) const;
    bool hasTedsOverride(const std::string& id = {}) const;
    std::optional<TedsReadout> tedsReadout(const std::string& id = {}) const;
    // The window's read of the selected channel's TEDS: the device is read
    // on a thread of its own (tedsReadRunning) and the readout applied here
    // when it comes, then deviceRequestChanged tells the end. False when
    // refused at once, which is told as a failure.
    bool beginReadTeds();
    // Returns once the read has ended and its readout is applied: for the
    // command line and tests, never the window.
    bool readTeds();
    bool tedsReadRunning() const { return pendingTedsRead_.has_value(); }
    bool clearTedsOverride();
    // True from a hot-plug tick that found candidates until its readings
    // have been applied or discarded.
    bool tedsHotplugCheckRunning() const;
    // A calibration being written to its device and read back, on a thread
    // of its own: from the start of the save until calibrationWriteFinished.
    bool calibrationWriteRunning() const { return pendingWrite_.has_value(); }
    // The wait text of the device job under way, which refuses what the
    // user asks of the devices meanwhile; empty without one.
    QString deviceJobWaitText() const;
    // Stop preview was asked and the devices have not stopped yet.
    bool stopUnderWay() const { return streamEnding_ && snapshot_.running; }
    // Either of them: the devices are the request's until its answer is applied.
    bool deviceRequestRunning() const
    {
        return pendingWrite_.has_value() || pendingTedsRead_.has_value() || pendingNameplate_.has_value();
    }

    // ---- Nameplate sensitivity scaling (controller_nameplate_scale.cpp) ----
    // As useLoadingScale and beginUseLoadingScale, for the switch back to
    // the nameplate, which switches a device's calibration off.
    bool useNameplateScale();
    bool beginUseNameplateScale();
    // ---- Devices: connections, device list, automatic connection
    //      (controller_devices.cpp, controller_device_list.cpp, controller_auto_connect.cpp) ----
    bool setTqx500Connections(const std::vector<std::string>& ports);
    bool connectTqx500(const QString& port);
    // With `endpoint`, connects only while that exact endpoint is still attached.
    bool connectTqx500(const QString& port, const tqx500::SerialEndpoint* endpoint);
    bool connectTqx500Device(const tqx500::SerialEndpoint& endpoint);
    // The calls above open the devices on the calling thread and return once
    // the change is made: for the command line and callers without a window.
    // The window's own changes wait beside it (controller_connection_change.cpp):
    // the devices are opened on threads of their own, the change is made once
    // each has answered or failed, and connectionChangeFinished tells the end,
    // also of a change that needed no device opened. False when refused at
    // once, which is told as a failure.
    bool beginConnectTqx500(const QString& port, const tqx500::SerialEndpoint* endpoint = nullptr);
    bool beginDisconnectTqx500(const QString& port);
    // A change of the user's or wake recovery waits for a device.
    bool connectionWaiting() const { return connectionChange_.has_value() || recovering_; }
    // The change in progress is the user's, and its devices are being installed.
    bool applyingUserChange() const { return applyingUserChange_; }
    // Ends the wait at once: the openings are abandoned, and their devices
    // wait, as disconnected ones do, until the user connects them or they
    // are plugged in again. Wake recovery ends as if it had given up.
    void cancelConnectionWait();
    bool disconnectTqx500(const QString& port);
    std::vector<tqx500::SerialEndpoint> scanTqx500Endpoints();
    std::vector<Tqx500ConnectionInfo> connectedTqx500Devices() const;
    std::vector<Tqx500ConnectionInfo> availableTqx500Devices() const;
    // Why the channel's last calibration save is not settled yet: it was made
    // with another sensor, and waits for that one to be on the channel again.
    // Empty when nothing waits.
    QString waitingSaveNotice(const std::string& channelId) const;
    // Why the connected device's stored calibration is not in use, in the
    // window's language; empty when nothing was set aside.
    QString storedCalibrationProblem(const std::string& deviceId) const;
    // The line that tells why this computer's calibration file of the
    // connected device is not in use, naming the file; empty when it is
    // missing, readable, or the device keeps its calibration itself.
    QString calibrationFileProblem(const std::string& deviceId) const;
    // Only why, for the places too narrow for the file's name.
    QString calibrationFileReason(const std::string& deviceId) const;
    void setAutoConnectionEnabled(bool enabled);
    bool autoConnectionEnabled() const { return autoConnectTimer_.isActive(); }
    void autoConnectTqx500();
    const std::vector<tqx500::SerialEndpoint>& lastScan() const { return lastScan_; }
    bool portMissing() const { return portMissing_; }
    const tqx500::SerialEndpoint& primaryEndpoint() const { return primaryEndpoint_; }
    // Called before each step that follows the installation of a device
    // change; a probe that throws stands for a failing step.
    void setDeviceChangeProbe(std::function<void(DeviceChangeStep)> probe) { deviceChangeProbe_ = std::move(probe); }
    // The steady clock that times the retries of a device that does not
    // answer; the system's when empty.
    void setConnectionClock(std::function<std::chrono::steady_clock::time_point()> clock)
    {
        connectionClock_ = std::move(clock);
    }
    // The clock that times the batches of a recording too large for memory,
    // called on its loader thread; the system's when empty.
    void setReplayLoadClock(ReplayArchive::Clock clock) { replayLoadClock_ = std::move(clock); }
    // The time of the devices opened from now on: their answer time-outs and
    // pauses. The steady clock unless replaced.
    void setDeviceClock(tqx500::SourceClock clock) { deviceClock_ = std::move(clock); }
    // Automatic connection is opening a device on a thread of its own.
    bool connectionAttemptRunning() const { return !connectAttempts_.empty(); }
    // How many openings wait for a port that a device being let go still holds.
    int openingsWaitingForPorts() const { return retirement_->waitingForPorts(); }
    // How many openings have ended on their own thread and wait for this one
    // to take what they opened.
    int openingsEnded() const;
    // ---- Sleep and wake (controller_sleep.cpp) ----
    void handleSystemSleep();
    void handleSystemWake();
    void recoverWakeConnection();
    bool recovering() const { return recovering_; }
    int wakeAttempts() const { return wakeAttempts_; }
    bool autoConnectHeld() const { return autoConnectHeld_; }
    // Routes the system's sleep and resume announcements to
    // handleSystemSleep (only while a task is active) and handleSystemWake.
    void attachSystemPower(SystemPowerEvents* events);
    // Holds off system sleep while an acquisition task is active, so that the
    // task can end its recording first; call whenever the task set changes.
    void updateSleepInhibitor();

signals:
    void channelsChanged();
    // Formula or filter channels the user deleted; comes just before the
    // channelsChanged of the same change.
    void channelsDeleted(QStringList ids);
    void selectionChanged();
    void updated();
    void replayChanged();
    void replayProgressChanged();
    void tedsApplied(QString channelId);
    void message(QString text);
    // What a change the user did not make (a device connected again, a
    // sensor plugged in) did to what the user made: a calibration save
    // settled, a backup rewritten or not, a tare cleared. The window keeps it
    // until the user has seen it.
    void lastingNotice(QString text);
    // Of the same kind, but nothing the user made was changed: a sensor's
    // nameplate stored in the device stays in force over its TEDS. Told once
    // per device and sensor, in the normal colour, kept until seen. Also
    // automatic connection's note of a device that leaves at every opening.
    void lastingNote(QString text);
    // The message just sent tells of a failure: of an operation the user
    // asked for, of the recording or of the acquisition.
    void failure(QString text);
    // A request refused for a job under way, told with the job's wait text
    // (after its message): a notice that holds for as long as the wait, not
    // a failure.
    void waitRefused(QString text);
    // A failure told earlier is answered: the device whose opening failed has
    // now joined.
    void failureAnswered(QString text);
    // The failure `told`, told while its device was the only one connected,
    // reads as `text` now that another device is beside it: the same,
    // naming the device it is of.
    void failureRetold(QString told, QString text);
    // A change of the user's or wake recovery began or ended its wait.
    void connectionWaitChanged();
    // A request to a device beside the window (a calibration write, a TEDS
    // read) began or ended.
    void deviceRequestChanged();
    // A save begun by beginSaveLoadingCalibration that wrote to a device
    // ended: `written` when the device holds it (its outcome is told as a
    // message, or as a failure).
    void calibrationWriteFinished(bool written);
    // A pre-heat switch ended: `switched` when the devices have what was
    // asked for; otherwise the switch reads what they have.
    void excitationPreheatFinished(bool switched);
    // An apply begun by beginApplySettings ended: `applied` when the device
    // took the settings (told as a message, else as a failure).
    void inputConfigurationFinished(bool applied);
    // A save begun by beginApplySensorSettings that went to its device ended:
    // `saved` when the device holds the nameplate (told as a message, else
    // as a failure).
    void nameplateSaveFinished(bool saved);
    // A change started by beginConnectTqx500 or beginDisconnectTqx500 ended;
    // `failure` is the last failure told while it was made.
    void connectionChangeFinished(bool complete, QString failure);

private:
    // ---- Construction and scenario (controller.cpp) ----
    void openEventLog();
    void setScenarioUnchecked(bool multiple);
    // The simulator in place of devices that left: the program's own change,
    // which leaves the openings of other devices going.
    bool fallBackToSimulator();
    std::unique_ptr<AcquisitionEngine> makeSimulatorEngine(SimulationScenario scenario) const;
    bool manualRecordingBusy() const;

    // ---- Event log and failure reporting (controller_log.cpp) ----
    void logEvent(const char* name, QJsonObject members = {});
    QString logDeviceText() const;
    void fail(const std::exception& error);
    // Tells of a refused or failed request of the user's as a failure; a
    // refusal with a job's wait text as waitRefused.
    void refuseRequest(const QString& text);
    static bool isWaitText(const QString& text);
    // Refuses what needs a running acquisition while it stopped on a failure.
    void refuseIfStoppedOnFailure() const;
    void writeLastAcquisitionStop(QJsonObject details) const;
    // Runs `operation`; a failure of any kind is reported through `fail`.
    // Returns whether it ran to its end.
    template <typename Operation>
    bool reportFailures(Operation&& operation);

    // ---- Poll (controller_poll.cpp) ----
    EngineSnapshot takeSnapshot() const;
    void logRecordingCompleted(const RecordingStatus& recording);
    void finishRecordingLeftToTheStop();
    void pollGuarded(bool tick);
    void pollUnguarded(bool tick);
    void recoverFromPollFailure(const std::exception& error);
    bool noticeLostLines();
    bool startPreviewImpl();
    QJsonArray lowPassStartDetails() const;

    // ---- Replay (controller_replay.cpp) ----
    void openRecordingUnguarded(const QString& fileName);

    // ---- Channel preferences (channel_preferences.cpp) ----
    // Keeps the sensor's own unit for a channel whose quantity would propose
    // another one. Neither syncs nor announces; the caller reloads.
    void rememberNameplateUnit(const ChannelDescriptor& channel);
    bool selectCalibrationSensorQuantityUnchecked(const QString& category);

    // ---- Input and sensor configuration (controller_input.cpp) ----
    void restoreGroupVoltageScales(const ChannelDescriptor& selected);
    void restoreGroupBridgeCalibrations(const ChannelDescriptor& selected);
    void restoreBridgeCalibration(const std::string& id);
    void applyMeasurementTypeUnchecked(const std::string& id, MeasurementType type, std::optional<double> range,
                                       bool& applied);
    const ChannelDescriptor* findChannel(const std::string& id) const;
    // Throws the wait's text while a device job is under way.
    void refuseDuringDeviceWrite() const;
    // The wait text of the device job under way (a write, a TEDS read, a
    // pre-heat switch, a stop), the source text; none without one.
    const char* deviceJobWaitKey() const;

    // ---- Nameplate save (controller_nameplate_save.cpp) ----
    // A nameplate save: what was asked, and the channel as it was.
    struct NameplateSave {
        std::string channelId;
        std::optional<ChannelDescriptor> before;
        BridgeSensorSettings settings;
        std::optional<std::uint32_t> serial;
    };
    // The nameplate save under way on its own thread.
    struct PendingNameplate {
        std::uint64_t number = 0;
        std::uint64_t job = 0;
        NameplateSave save;
        std::shared_ptr<NameplateWriteAnswer> answer;
        // The note of an earlier write this one replaced: it stands again
        // when this one is refused.
        std::optional<QJsonObject> earlier;
        // This write's note, written on the job's thread before anything
        // goes out, and why it could not be, as thrown.
        std::shared_ptr<NameplateNote> note;
    };
    NameplateSave nameplateSave(const BridgeSensorSettings& settings, std::optional<std::uint32_t> serial) const;
    void saveNameplateHere(const NameplateSave& save);
    void startNameplateSave(NameplateSave save);
    bool finishApplySensorSettings(std::uint64_t number);
    void completeNameplateSave(const NameplateSave& save);
    // ---- Nameplate writes of unknown outcome (controller_unverified_nameplate.cpp) ----
    // Noted before the words go out, so that a write cut off by the
    // program's end is settled at the next connection too; returns the note
    // it replaces.
    std::optional<QJsonObject> noteNameplateBeforeWrite(const NameplateSave& save, NameplateNote& note);
    void forgetUnverifiedNameplate(const std::string& deviceSerial, const std::string& channelId);
    // Settles the device's answer: completes the save the device holds, or
    // throws what is told with the channel scaled as it is settled.
    void applyNameplateWrite(const PendingNameplate& pending, bool cutOff);
    // Run for a newly opened device's channel: says whether a nameplate
    // write left unsettled reached the device, and what scales the channel.
    void settleUnverifiedNameplate(const std::string& channelId);

    // ---- Calibration restore and readback (controller_calibration_*.cpp) ----
    bool restoreCalibrationUnchecked(bool enable);
    void readVoltageLoadingData(const QJsonObject& profile, LoadingCalibrationReadback& readback);
    void checkRawCodeBinding(const QJsonObject& profile, const ChannelDescriptor& channel,
                             LoadingCalibrationReadback& readback);
    bool portableCalibrationSupported(const std::string& id) const;
    void recallLoadingCalibrationUnchecked();
    bool useLoadingScaleUnchecked();
    // Puts `scale` into use on channel `id`; its readback is the one shown
    // while that channel is selected.
    void installLoadingScale(const std::string& id, const ScaleModel& scale, LoadingCalibrationReadback readback);
    void announceLoadingScale(const QString& readbackMessage);

    // ---- Saving calibrations (controller_calibration_save.cpp) ----
    void saveLoadingCalibrationUnchecked(std::vector<CalibrationPoint> points, std::uint8_t direction,
                                         std::optional<double> naturalZero,
                                         std::optional<MultipointParameters> parameters);
    void saveVoltageCurve(const ChannelDescriptor& channel, const std::vector<CalibrationPoint>& points,
                          const std::optional<MultipointParameters>& parameters, bool enabled);
    void savePortableLoading(const ChannelDescriptor& channel, const std::vector<CalibrationPoint>& points,
                             std::uint8_t direction, const BridgeSensorSettings& sensor,
                             const std::optional<MultipointParameters>& parameters, const QString& revision,
                             bool enabled);
    void finishPortableLoading(const ChannelDescriptor& channel, const ScaleModel& scale,
                               const std::optional<MultipointParameters>& parameters, bool enabled,
                               const CalibrationWriteFiles& files);
    void saveSimulatedLoading(const ChannelDescriptor& channel, std::vector<CalibrationPoint> points,
                              std::uint8_t direction, std::optional<double> naturalZero,
                              const BridgeSensorSettings& sensor, const std::optional<MultipointParameters>& parameters,
                              const QString& revision, bool enabled);
    void saveVoltageNameplateUnchecked(const VoltageNameplateSettings& settings);

    // ---- TEDS (controller_teds.cpp) ----
    void nameTedsSensors(std::vector<ChannelDescriptor>& channels) const;
    bool applyTedsReadoutToChannel(const std::string& id, const TedsReadout& readout);
    void pollTedsHotplug();
    // Runs a tick of the hot-plug check held back while it could not run.
    void makeUpTedsHotplug();
    void startTedsRead();
    // Applies read `number`'s answer; whether a readout was read and applied.
    bool finishTedsRead(std::uint64_t number);
    bool applyTedsRead(const std::string& id, const TedsReadout& readout);
    // A request of the user's that would reach the devices gives way to a
    // TEDS read still waiting for its device: the read is abandoned and told so.
    void abandonTedsRead();
    // What the device stores for the channel's legacy calibration: read by
    // the TEDS read under way beside the window when it has it, else the copy
    // kept for the device's connection; the device itself only without either.
    StoredCalibration readStoredCalibration(const std::string& id);
    // A fresh read of the device's stored table replaces the one kept for its connection.
    void keepStoredTable(const std::string& id, const StoredCalibration& table, std::exception_ptr failure);
    // ---- Stored tables left unread as their devices joined (controller_stored_table_reread.cpp) ----
    // `job` followed by a read of each device's stored table that went
    // unanswered as it joined; the tables read are kept once the job ends.
    std::function<void(AcquisitionEngine&)> withTableRereading(std::function<void(AcquisitionEngine&)> job);
    // Keeps the tables a job has read again, once it has read them.
    void takeTableRereading();
    // Says, as the device joins, that the table of channel `id` was not read.
    void tellUnreadStoredTable(const std::string& id);
    bool hotplugCandidate(const ChannelDescriptor& channel) const;
    bool hotplugChannel(const std::string& id, const TedsReadout& readout, QString& notice);
    void finishTedsHotplug(std::uint64_t check);
    void applyTedsHotplug(const std::vector<EngineGate::Reading>& readings);
    // True when the channel's enabled loading calibration is in force again.
    bool reinstallStoredCalibration(const std::string& id);
    void logTedsReadout(const char* event, const std::string& id, const TedsReadout& readout);

    // ---- Nameplate sensitivity scaling (controller_nameplate_scale.cpp) ----
    void useNameplateScaleUnchecked();
    // Marks the channel's multipoint calibration as not in use. On a device
    // that writes its image beside the window and runs `then` once it holds
    // it; otherwise `then` is left to the caller. True when it went so.
    bool disableStoredLoadingCalibration(const ChannelDescriptor& channel, std::function<void()> then);
    void installNameplateScale(const ChannelDescriptor& channel, ScaleModel scale);

    // ---- Processing settings (processing_settings.cpp) ----
    bool saveProcessing(std::vector<MathChannelDefinition> math, std::vector<MathChannelDefinition> lowPass);
    void applyProcessing(std::vector<MathChannelDefinition> math, std::vector<MathChannelDefinition> lowPass);
    void restoreMathChannels();
    void restoreStoredProcessing();
    bool processingLocked() const;

    // ---- Acquisition tasks (controller_tasks.cpp, controller_task_run.cpp, controller_tare.cpp) ----
    QDateTime taskUtcNow() const;
    std::chrono::steady_clock::time_point taskSteadyNow() const;
    std::int64_t elapsedMs(const std::optional<std::chrono::steady_clock::time_point>& since) const;
    void validateTaskSettings(const AcquisitionTaskSettings& settings, const QDateTime& now,
                              const QDateTime& start) const;
    void validateTriggerSettings(const AcquisitionTaskSettings& settings) const;
    void validateAutoTare(const AcquisitionTaskSettings& settings) const;
    void forgetLastRun(const std::string& taskId);
    bool holdAcquisitionAwake();
    void advanceTaskUnguarded(const std::string& taskId);
    bool advanceTaskRecording(const std::string& taskId, const QDateTime& now);
    void scheduleNextPeriod(const std::string& taskId, const QDateTime& now);
    void advanceTaskWaiting(const std::string& taskId, const QDateTime& now);
    void startTaskNow(const std::string& taskId);
    bool pollTaskAcquisition(const std::string& taskId);
    void advanceTaskStabilizing(const std::string& taskId);
    void decideAutoTare(const std::string& taskId, bool fromWaiting);
    void advanceTaskTaring(const std::string& taskId);
    void recordTaskNow(const std::string& taskId);
    void setTaskStatusText(const std::string& taskId, const QString& text);
    TaskRecordingStatus engineTaskStatus(const std::string& taskId) const;
    QString interruptionText(const std::string& reason) const;
    std::vector<std::string> taskWaitChannels(const AcquisitionTaskSettings& settings) const;
    std::vector<std::string> autoTareCandidates(const AcquisitionTaskSettings& settings) const;
    // Tare, gross and auto-tare change scales that every task's metadata carries.
    void refreshTaskMetadata();
    void installTaredScale(const ChannelDescriptor& channel, double offset);
    // ---- Devices (controller_devices.cpp, controller_device_list.cpp, controller_auto_connect.cpp) ----
    struct OpenedDevices;
    // Returns false when a step after the installation failed; each such
    // failure is reported and the controller is left consistent with the engine.
    bool applyTqx500Connections(const std::vector<std::string>& ports, const std::vector<tqx500::SerialEndpoint>& scan);
    void releaseFailedDevices(const std::vector<std::string>& sorted, const std::vector<tqx500::SerialEndpoint>& scan);
    void openRequestedDevices(OpenedDevices& devices, const std::vector<std::string>& sorted,
                              const std::vector<tqx500::SerialEndpoint>& scan);
    void installDevices(OpenedDevices& devices, bool wasHardware);
    void adoptDeviceState(const OpenedDevices& devices);
    std::vector<std::string> settleDeviceChange(const OpenedDevices& devices, const std::string& previousSelection,
                                                const std::optional<LoadingCalibrationReadback>& previousReadback);
    void restoreNewDeviceChannel(const std::string& id, std::vector<QString>& tedsChannels);
    void readConnectionTeds(const ChannelDescriptor& channel, bool& applied, std::vector<QString>& tedsChannels);
    void reloadChannelsOrBare();
    void adoptEngineProcessing();
    void announceDeviceChange(const std::vector<QString>& tedsChannels);
    void rememberTqx500Endpoints(std::vector<tqx500::SerialEndpoint> endpoints);
    // One scan of the automatic connection: its number counts the scans
    // started, and it was taken at `takenAt` on the connection clock.
    struct TakenScan {
        std::vector<tqx500::SerialEndpoint> endpoints;
        std::uint64_t number = 0;
        std::chrono::steady_clock::time_point takenAt;
    };
    void startAutoScan();
    bool harvestAutoScan(TakenScan& result);
    void actOnScan(const TakenScan& scan);
    bool listsNewcomer(const std::set<std::string>& keys) const;
    void trackMissingPorts(const std::set<std::string>& keys);
    void resolveMissingPorts(const std::set<std::string>& keys, const std::vector<tqx500::SerialEndpoint>& scan);
    void connectNewEndpoints(const TakenScan& scan, bool mayConnect);
    // Tells the connection rules what happened to the device at `key`, at
    // `when` (now and the last scan started when empty), and ends its
    // automatic opening when they say so; returns the rest of what they say.
    ConnectionRules::Actions connectionEvent(const std::string& key, ConnectionRules::Event event,
                                             std::optional<ConnectionRules::When> when = std::nullopt);
    // Scans follow each other quickly for a while, so that a device whose
    // line was just lost is tried again as soon as it is back.
    void scanPromptly();
    void endPromptScans();
    std::set<std::string> lostLineKeys() const;
    std::vector<std::string> connectedPorts() const;
    // ---- Devices opened off the GUI thread (controller_connect_attempts.cpp) ----
    // One device being opened for automatic connection.
    struct ConnectAttempt {
        bool lost = false; // a device that left without the user's choice, retried
        bool abandoned = false; // what it opens is not wanted, whatever it found
        std::uint64_t epoch = 0;
        std::uint64_t order = 0; // when it started: devices join in scan order
        std::shared_ptr<std::atomic<bool>> lineLost;
        std::unique_ptr<DeviceOpening> opening;
    };
    // A device opened elsewhere, waiting to be installed by the change that asked for it.
    struct OpenedSource {
        std::shared_ptr<std::atomic<bool>> lineLost;
        std::unique_ptr<tqx500::Source> source;
        bool disambiguated = false;
        std::optional<DeviceOpening::TedsReading> teds;
        std::optional<DeviceOpening::StoredTableReading> storedTable;
    };
    void startConnectAttempt(const tqx500::SerialEndpoint& endpoint, const std::vector<tqx500::SerialEndpoint>& scan,
                             bool lost);
    void finishConnectAttempts();
    void finishConnectAttempt(const std::string& key, ConnectAttempt attempt);
    bool attemptStillWanted(const std::string& key, const ConnectAttempt& attempt) const;
    // Nothing holds automatic connection from connecting or dropping devices now.
    bool autoConnectionMayConnect() const;
    void installAttempt(const std::string& key, ConnectAttempt& attempt, std::unique_ptr<tqx500::Source> source);
    // Tells what the rules said of a failed attempt.
    void reportAttemptFailure(const ConnectAttempt& attempt, ConnectionRules::Tell tell, const std::exception& error);
    // A device that leaves at every opening, said once by name.
    void tellLeaving(const ConnectionRules::Actions& actions, const tqx500::SerialEndpoint& endpoint);
    void attemptMetDeviceLeaving(const std::string& key, const tqx500::SerialEndpoint& endpoint);
    bool attemptOnPort(const std::string& port) const;
    void abandonConnectAttempts(const std::set<std::string>& keepKeys);
    // A user's change of the connection set: attempts begun before it are not installed.
    void supersedeConnectAttempts();
    DeviceOpening::Open lineWatchedOpen(std::shared_ptr<std::atomic<bool>> lineLost) const;
    // What a connection asks of a device before it joins, as things stand now.
    DeviceOpening::Requests openingRequests(bool disambiguate) const;
    OpenedSource takeOpened(DeviceOpening& opening, const std::shared_ptr<std::atomic<bool>>& lineLost);
    void letGoOpenedSources() noexcept;
    // The user's choice of the simulator ends the automatic openings in
    // progress; their devices wait as disconnected ones do.
    void endOpeningsForUserChoice();
    // Refuses a user's change of devices while another is waiting or while
    // acquisition holds the configuration (`busy` says what to stop). A TEDS
    // read waiting for its device gives way to the change.
    void refuseConnectionChange(const char* busy);
    // Tells a failure of opening the device at `endpoint`, naming it.
    void failOpening(const tqx500::SerialEndpoint& endpoint, const std::exception& error);
    QString namedOpeningFailure(const tqx500::SerialEndpoint& endpoint, const std::exception& error) const;
    // The port, with the device's serial number once known.
    QString deviceName(const tqx500::SerialEndpoint& endpoint) const;
    // A device that joined answers the failure told when it did not.
    void answerOpeningFailure(const std::string& key);
    // ---- Changes of the user's and of wake recovery (controller_connection_change.cpp) ----
    enum class ChangeOrigin { user, wake };
    struct PendingOpening {
        tqx500::SerialEndpoint endpoint;
        std::shared_ptr<std::atomic<bool>> lineLost;
        std::unique_ptr<DeviceOpening> opening;
    };
    struct ConnectionChange {
        ChangeOrigin origin = ChangeOrigin::user;
        std::uint64_t id = 0;
        std::vector<std::string> ports;
        std::vector<tqx500::SerialEndpoint> scan;
        // Tried once while attached: the ports to mark once the change ends.
        bool marksAttempted = false;
        std::vector<PendingOpening> openings;
    };
    // The ports of a connect request, checked; throws the user's message.
    std::vector<std::string> connectRequestPorts(const QString& port, const tqx500::SerialEndpoint* endpoint,
                                                 const std::vector<tqx500::SerialEndpoint>& scan) const;
    ConnectionChange prepareChange(ChangeOrigin origin, std::vector<std::string> ports,
                                   std::vector<tqx500::SerialEndpoint> scan);
    void startChange(ConnectionChange change);
    void finishConnectionChange(std::uint64_t id);
    void concludeChange(ConnectionChange& change);
    // Makes the change once every opening has ended; true when complete.
    bool completeChange(ConnectionChange& change, QString& failureText);
    void markAttempted(const ConnectionChange& change, const std::set<std::string>& refusedPorts);
    bool runChangeHere(ChangeOrigin origin, std::vector<std::string> ports, std::vector<tqx500::SerialEndpoint> scan,
                       bool marksAttempted);
    void finishWakeChange(bool complete);
    // Ends the wait without a word: for a sleep and the window's close.
    void dropConnectionChange();
    void retireOpenings(ConnectionChange& change);
    std::chrono::steady_clock::time_point connectionNow() const;
    // Per-channel state a new device brings along: sensor data read from the
    // TEDS, or the stored calibration and voltage scale
    // (controller_device_restore.cpp).
    bool applyConnectionTeds(const std::string& id, const TedsReadout& readout);
    std::string nameplateNoteKey(const ChannelDescriptor& channel, std::uint32_t sensorSerial) const;
    void restoreConnectedChannel(const ChannelDescriptor& channel);
    void reportStoredCalibrationProblem(const HardwareContext& context);
    // Notes whether the selected channel's calibration file, on a device that
    // keeps none itself, exists but cannot be used; true when so.
    bool noteDamagedCalibrationFile(const ChannelDescriptor& channel);
    // Logs and tells the device's noted file problem; with `channelId`, only
    // when it is that channel's file.
    void reportCalibrationFileProblem(const std::string& deviceId, const std::string& channelId = {});
    // A restore step that failed, shown as a failure without being logged.
    void showRestoreFailure(const std::exception& error);
    // What a reconnection changed that the user made: a calibration save
    // whose outcome is not known (controller_unverified_save.cpp), a
    // nameplate stored for the TEDS sensor on the channel
    // (controller_teds.cpp) and tares dropped with their device
    // (controller_tare.cpp). The notes are told as a lasting notice.
    // The voltage-loading profile of a device-held calibration of `channel`.
    static QJsonObject portableProfile(const ChannelDescriptor& channel, const PortableLoadingCalibration& image);
    const HardwareContext* contextOf(const std::string& deviceId) const;
    void rememberUnverifiedSave(const ChannelDescriptor& channel, const PortableLoadingCalibration& saved,
                                CalibrationWriteFiles& files);
    void forgetUnverifiedSave(const std::string& deviceSerial, const ChannelDescriptor& channel,
                              const std::string& sensorSerial);
    std::map<std::string, QJsonObject> unverifiedSavesOf(const std::string& deviceSerial,
                                                         const ChannelDescriptor& channel) const;
    void noteImageRead(const std::string& deviceId, bool read);
    std::optional<QJsonObject> noteBeforeWrite(const ChannelDescriptor& channel,
                                               const PortableLoadingCalibration& image, CalibrationWriteFiles& files);
    void applyPortableWrite(const ChannelDescriptor& channel, const PortableLoadingCalibration& sent,
                            const std::optional<QJsonObject>& earlier, const PortableWriteAnswer& answer);
    // Writes `image` on a thread of its own and runs `then` here once the
    // device holds it; the answer comes back through finishCalibrationWrite.
    // `files` names a save's backup; its failure is read there by `then`.
    void startCalibrationWrite(const ChannelDescriptor& channel, const PortableLoadingCalibration& image,
                               std::function<void()> then, std::shared_ptr<CalibrationWriteFiles> files = nullptr);
    // Applies write `number`'s answer; whether the device holds the image.
    bool finishCalibrationWrite(std::uint64_t number);
    // Waits for the write under way and applies its answer.
    bool awaitCalibrationWrite();
    // Switches every device's pre-heat to `on` on a thread of its own, in
    // place of a switch under way; `told` for the user's switch.
    void beginPreheat(bool on, bool told);
    void finishPreheat(std::uint64_t number);
    bool finishApplySettings(std::uint64_t number);
    void restoreScalesAfterConfiguration();
    // What the devices should have: what was last asked for, else what the
    // devices connected keep, else the user's stored choice.
    bool preheatWanted() const;
    void settleUnverifiedSave(const std::string& channelId, bool retellWaiting = true);
    void tellSettledSave(const ChannelDescriptor& channel, const QJsonObject& sent);
    // Emits the notes gathered as one lasting notice, and forgets them.
    void tellConnectionNotes();
    bool savedNameplateFor(const std::string& id, const TedsReadout& readout) const;
    bool keepSavedNameplate(const std::string& id, const TedsReadout& readout);
    void noteTaresLeaving(const std::vector<std::string>& deviceIds);
    QString clearedTaresNote();

    // ---- Sleep and wake (controller_sleep.cpp) ----
    void finishWakeRecovery();
    void giveUpWakeRecovery();
    void attemptWakeReconnection();
    void interruptForSleep();
    // Ends every task with `reason` and stops its recording (controller_device_restore.cpp).
    void endTasksForSleep(const QString& reason);

    // Members (state of the whole object; the Part of each operation names the ones it keeps).
    // First made and last gone: no device is asked anything from this
    // object's thread while any member lives.
    tqx500::WindowThreadMark windowThread_;
    std::optional<LoadingCalibrationReadback> calibrationReadback_;
    std::map<std::string, TedsReadout> tedsReadouts_;
    std::map<std::string, QString> tedsSignatures_;
    Simulator* simulator_ = nullptr;
    // Devices leaving say goodbye here; shared with the openings that wait
    // for their ports.
    std::shared_ptr<DeviceRetirement> retirement_ = std::make_shared<DeviceRetirement>();
    // Reached for a change only through engine_.exclusive(), which ends a
    // TEDS hot-plug check in flight (engine_gate.h).
    EngineGate engine_;
    std::vector<ChannelDescriptor> channels_;
    std::vector<ChannelDescriptor> visibleChannels_;
    std::vector<ChannelDescriptor> replayChannels_;
    std::vector<ChannelDescriptor> visibleReplayChannels_;
    EngineSnapshot snapshot_;
    std::string selectedChannelId_;
    bool multipleDevices_ = false;
    std::uint32_t calibrationPointLimit_ = 11;
    bool hardwareMode_ = false;
    QString connectionLabel_;
    QString firmwareTag_;
    QTemporaryFile eventLog_;
    QElapsedTimer progressClock_;
    QTimer pollTimer_;
    QTimer autoConnectTimer_;
    // Runs automatic-connection ticks in quick succession (scanPromptly).
    QTimer promptScanTimer_;
    QTimer wakeRecoveryTimer_;
    QTimer tedsHotplugTimer_;
    QTimer taskTimer_;
    AcquisitionTaskStatus aggregateTaskStatus_;
    std::map<std::string, AcquisitionTaskStatus> taskStatuses_;
    std::unique_ptr<AcquisitionAwake> acquisitionAwake_;
    std::map<std::string, TaskRun> taskRuns_;
    TaskTime taskTime_;
    std::shared_ptr<SleepInhibitor> sleepInhibitor_;
    bool idleSleepUnavailableLogged_ = false;
    // Sleep and wake.
    bool sleeping_ = false;
    bool recovering_ = false;
    bool autoConnectWanted_ = false;
    bool autoConnectHeld_ = false;
    // The waiting notice has been given for the wait that is going on; it is
    // given again only once a wait ends and another begins.
    bool waitingAnnounced_ = false;
    int wakeAttempts_ = 0;
    std::optional<tqx500::SerialEndpoint> wakeEndpoint_;
    bool severalDevicesAtSleep_ = false;
    std::string selectionAtSleep_;
    std::vector<HardwareContext> hardwareContexts_;
    tqx500::SerialEndpoint primaryEndpoint_;
    std::optional<RecordingStatus> interruptedRecording_;
    // Why the last acquisition stopped when something the user did not do
    // stopped it (a sleep, a failure): every snapshot tells it, also after
    // the devices changed, until an acquisition starts again.
    QString interruptionReason_;
    // The devices, by endpoint key, whose failure it tells; every device
    // when empty (a sleep).
    std::set<std::string> interruptedBy_;
    // The one device that failure is known to be of. It stays named after
    // the device left, until the next start or until the user lets it go.
    std::optional<FailedDevice> interruptionDevice_;
    // The failure's reason as told without its device, and the texts that
    // told it so, until they are told again naming it.
    QString unnamedReason_;
    QStringList unnamedFailures_;
    ScanEndpoints scanEndpoints_;
    OpenTransport openTransport_;
    SimulatorEngineFactory simulatorEngineFactory_;
    // Connection bookkeeping, keyed by endpointKey().
    std::future<TakenScan> pendingScan_;
    std::uint64_t scansStarted_ = 0;
    // Harvests left at the quick pace of promptScanTimer_.
    int promptScans_ = 0;
    // A hot-plug tick came while the check could not run; it is made up as
    // soon as it can.
    bool tedsHotplugOwed_ = false;
    bool discardPendingScan_ = false;
    std::vector<tqx500::SerialEndpoint> lastScan_;
    // What automatic connection knows of each device position: whether it
    // is tried, retried at the back-off or left alone.
    ConnectionRules connectionRules_;
    std::map<std::string, std::string> knownSerials_;
    // Devices being opened for automatic connection, by endpoint key; each
    // hands itself back through a queued call.
    std::map<std::string, ConnectAttempt> connectAttempts_;
    std::uint64_t attemptsStarted_ = 0;
    // A device opened by an attempt, for the change that installs it.
    std::map<std::string, OpenedSource> openedSources_;
    // The TEDS read of each new device's bridge while it was opened, by
    // channel id, for the change that installs it.
    std::map<std::string, DeviceOpening::TedsReading> connectionTeds_;
    std::uint64_t connectionEpoch_ = 0;
    // The user's change or wake recovery's waiting for its devices.
    std::optional<ConnectionChange> connectionChange_;
    std::uint64_t changesStarted_ = 0;
    bool applyingUserChange_ = false;
    // Failures told of openings, by endpoint key, until the device joins.
    std::map<std::string, QString> openingFailures_;
    std::function<std::chrono::steady_clock::time_point()> connectionClock_;
    tqx500::SourceClock deviceClock_ = tqx500::SourceClock::steady();
    // The port whose device refused the last connection change; empty when
    // the change failed for another reason or did not fail.
    std::string refusedPort_;
    // The poll has announced the failed manual recording it last saw.
    bool recordingFailureShown_ = false;
    bool portMissing_ = false;
    // Replay.
    RecordingFile replayFile_;
    std::shared_ptr<const ReplayArchive> replayArchive_;
    ReplayArchive::Clock replayLoadClock_;
    QString replayPath_;
    QDateTime replayStart_;
    double replayStartOffset_ = 0.0;
    // Poll and display settings.
    QElapsedTimer pollClock_;
    std::uint64_t pollCount_ = 0;
    int plotDisplayType_ = 0;
    double plotStatisticsSeconds_ = 0.1;
    std::vector<MathChannelDefinition> mathDefinitions_;
    std::vector<MathChannelDefinition> lowPassDefinitions_;
    std::vector<std::string> visiblePlotChannels_;
    std::vector<PlotRequest> plotRequests_;
    bool spectrumEnabled_ = false;
    SpectrumResolution spectrumResolution_ = SpectrumResolution::fastResponse;
    std::int64_t maxPollIntervalMs_ = 0;
    // The failure text of the last poll that failed, so that a failure that
    // repeats every tick is reported once; empty after a good poll.
    std::string lastPollFailure_;
    // Ticks in a row that told the views nothing.
    int quietTicks_ = 0;
    // Devices and power.
    std::function<void(DeviceChangeStep)> deviceChangeProbe_;
    QPointer<SystemPowerEvents> powerEvents_;
    // Calibration writes whose outcome is not known, by device serial,
    // channel number and the serial of the sensor they were made for: the
    // profile that was sent.
    std::map<std::tuple<std::string, std::string, std::string>, QJsonObject> unverifiedSaves_;
    // The calibration write under way on its own thread.
    struct PendingCalibrationWrite {
        std::uint64_t number = 0;
        ChannelDescriptor channel;
        PortableLoadingCalibration image;
        std::optional<QJsonObject> earlier;
        std::shared_ptr<PortableWriteAnswer> answer;
        std::shared_ptr<CalibrationWriteFiles> files;
        std::function<void()> then;
        // What the channel's profile read before the write, while the
        // device's image is the write's to change.
        QJsonObject profileBefore;
    };
    std::optional<PendingCalibrationWrite> pendingWrite_;
    // The TEDS read under way on its own thread. What the thread wrote is
    // read here once it has ended.
    struct TedsReadAnswer {
        TedsReadout readout;
        std::exception_ptr failure;
        // A device that keeps its calibration points in the legacy table is
        // read for them too: applying the readout reinstalls the channel's
        // calibration from them, and only this thread may reach the device.
        bool storedWanted = false;
        StoredCalibration stored;
        std::exception_ptr storedFailure;
    };
    struct PendingTedsRead {
        std::uint64_t number = 0;
        std::string channelId;
        std::shared_ptr<TedsReadAnswer> answer;
    };
    std::optional<PendingTedsRead> pendingTedsRead_;
    std::uint64_t tedsReads_ = 0;
    // The answer being applied, with the channel it was read for.
    const TedsReadAnswer* tedsAnswerApplied_ = nullptr;
    std::string tedsAnswerChannel_;
    // The pre-heat switch under way on its own thread.
    // A device the pre-heat switch reaches, by a physical channel of its own.
    struct PreheatMember {
        std::string channelId;
        tqx500::SerialEndpoint endpoint;
    };
    struct PendingPreheat {
        std::uint64_t number = 0;
        std::uint64_t job = 0;
        bool on = false;
        // The user's switch: told and stored once the devices have it.
        bool told = false;
        std::vector<PreheatMember> members;
        // Each member's failure, in the members' order; one for the whole
        // source when there are no members.
        std::shared_ptr<std::vector<std::exception_ptr>> failures;
    };
    std::optional<PendingPreheat> pendingPreheat_;
    std::vector<PreheatMember> preheatMembers() const;
    bool preheatTaken(const PendingPreheat& preheat, std::size_t index) const;
    void tellPreheatUntaken(const PendingPreheat& preheat, bool cutOff);
    // A stop asked of the devices has not ended yet: the engine still reads
    // as running, and a task starts the stream afresh only once it has.
    bool streamEnding_ = false;
    // The input configuration under way on its own thread.
    struct PendingConfiguration {
        std::uint64_t number = 0;
        std::uint64_t job = 0;
        std::shared_ptr<std::exception_ptr> failure;
    };
    std::optional<PendingConfiguration> pendingConfiguration_;
    std::optional<PendingNameplate> pendingNameplate_;
    std::uint64_t nameplateSaves_ = 0;
    // Stored tables read again by a device job, for the connection (its
    // line flag) each was read on; taken once `done` is set.
    struct TableRereading {
        std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, DeviceOpening::StoredTableReading>> readings;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<TableRereading> tableRereading_;
    std::uint64_t configurations_ = 0;
    std::uint64_t preheatSwitches_ = 0;
    std::uint64_t calibrationWrites_ = 0;
    // Nameplate writes whose outcome is not known, by device serial and
    // channel number: what was sent.
    std::map<std::pair<std::string, std::string>, QJsonObject> unverifiedNameplates_;
    // Channels where such a save waits for its sensor: that sensor's serial.
    std::map<std::string, std::string> waitingSaves_;
    // Channels whose tare left with their device.
    std::set<std::string> clearedTares_;
    QStringList connectionNotes_;
    // Device, channel and sensor whose stored nameplate was told to stay in
    // force over the sensor's TEDS.
    std::set<std::string> toldNameplates_;
};

// The text that identifies an attached device position: port, line feed,
// USB serial.
std::string endpointKey(const tqx500::SerialEndpoint& endpoint);

// The acquisition details that several log events carry: "elapsedSeconds"
// and one "inputs" entry per non-calculated channel.
QJsonObject acquisitionDetails(const EngineSnapshot& snapshot, const std::vector<ChannelDescriptor>& channels);

// The notice of an acquisition stopped by `error`. A failed recording cut
// short by the stop itself is said to be interrupted, with the file it left;
// one that failed for its own reason in the same poll, with `recordingNotice`
// as its own notice, is told in it too. A `device` given names the device the
// reason belongs to, where several are connected and the reason names none.
QString acquisitionStopNotice(const std::string& error, const RecordingStatus& recording,
                              const QString& recordingNotice, const QString& device = QString());

// A failure whose text is in the window's language already: told as it is.
struct ShownFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kSoftwareVersion = "1.6.2";
inline constexpr const char* kUnexpectedFailure = "Unexpected failure";

template <typename Operation>
bool Controller::reportFailures(Operation&& operation)
{
    try {
        operation();
        return true;
    } catch (const std::exception& error) {
        fail(error);
    } catch (...) {
        fail(std::runtime_error(kUnexpectedFailure));
    }
    return false;
}

} // namespace mirast::desktop
