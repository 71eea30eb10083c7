#include "desktop/controller/controller.h"

#include "desktop/controller/recording_metadata.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/i18n.h"

namespace mirast::desktop {

QString Controller::metadata() const
{
    RecordingMetadataInput input;
    input.channels = &channels_;
    input.hardwareMode = hardwareMode_;
    input.connectionLabel = connectionLabel_;
    input.lowPassDefinitions = &lowPassDefinitions_;
    input.mathDefinitions = &mathDefinitions_;
    if (displayLayoutProvider)
        input.displayLayout = displayLayoutProvider();
    input.createdAt = QDateTime::currentDateTimeUtc();
    return recordingMetadataText(recordingMetadataObject(input));
}

bool Controller::startRecording(const QString& path)
{
    return reportFailures([&] {
        if (aggregateTaskStatus_.active)
            throw std::logic_error(uiString("请先停止采集任务。"));
        refuseIfStoppedOnFailure();
        // Refused as the engine refuses it, before a device job under way is
        // taken from the devices for nothing.
        if (!snapshot_.running)
            throw std::logic_error("Preview must be running");
        // The samples end with a stop under way: a recording would hold none.
        refuseDuringDeviceWrite();
        engine_.exclusive().startRecording(nativePath(path), metadata().toStdString());
        interruptedRecording_.reset();
        logEvent("recording_started");
        poll();
    });
}

QString Controller::stoppedOnFailureText() const
{
    if (snapshot_.running)
        return {};
    // The acquisition's failure, also once the device it came from has left
    // and no longer shows it.
    const QString error = snapshot_.error.empty() ? interruptionReason_ : QString::fromStdString(snapshot_.error);
    if (error.isEmpty())
        return {};
    return uiText("采集已因故障停止：") + localize(error);
}

void Controller::refuseIfStoppedOnFailure() const
{
    if (const QString text = stoppedOnFailureText(); !text.isEmpty())
        throw std::logic_error(text.toStdString());
}

void Controller::stopRecording()
{
    reportFailures([&] {
        if (aggregateTaskStatus_.active) {
            stopAcquisitionTask();
            return;
        }
        if (snapshot_.recording.state == RecordingState::kRecording)
            logEvent("recording_stop_requested");
        engine_.exclusive().stopRecording();
        poll();
    });
}

void Controller::stopForClose()
{
    // A close during a wait for a device ends the wait at once; each opening
    // leaves at its device's next wait for an answer.
    dropConnectionChange();
    supersedeConnectAttempts();
    abandonConnectAttempts({});
    wakeRecoveryTimer_.stop();
    // The acquisition's own stop ends the recording once the device's last
    // frames, which only the stop proves, are in it: ended here first, the
    // file would miss them.
    if (!aggregateTaskStatus_.active && snapshot_.recording.state == RecordingState::kRecording) {
        if (snapshot_.running)
            logEvent("recording_stop_requested");
        else
            stopRecording();
    }
    stopPreview();
    // A stopped engine has handed every writer its last block.
    if (snapshot_.running)
        return;
    reportFailures([&] { engine_.exclusive().waitForRecording(); });
    poll();
}

// A close leaves a recording's end to the acquisition's stop, which may
// still be under way when the controller goes (a device slow to answer its
// stop): the stop is waited for here, as the engine's end would wait for it
// anyway, so that the log tells how the recording ended.
void Controller::finishRecordingLeftToTheStop()
{
    if (!engine_ || !snapshot_.running || !manualRecordingBusy())
        return;
    AcquisitionEngine& engine = engine_.exclusive();
    engine.stop();
    engine.waitForRecording();
    const RecordingStatus recording = takeSnapshot().recording;
    if (recording.state == RecordingState::kFinished)
        logRecordingCompleted(recording);
    else if (recording.state == RecordingState::kFailed)
        logEvent("recording_failed", {{QStringLiteral("reason"), QString::fromStdString(recording.error)}});
}

} // namespace mirast::desktop
