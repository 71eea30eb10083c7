/*
 * Drives the main window through timed self-test runs and turns each outcome into an exit code, a
 * line on stderr for a failure and, in some modes, a JSON report. scheduleSelfTests() maps
 * command-line options to runs built from single-shot timers, which need the event loop. Recording
 * runs start, stop, wait for the writer, reload the file and judge it, in that order. The hardware
 * run keeps its measurements in HardwareRecordingSelfTest between timers, and countReplay() with
 * the two share checks feeds its verdict. The sensor check runs straight through and returns its
 * code.
 */
#include "desktop/mainwindow/self_test_modes.h"

#include "desktop/controller/file_failure.h"
#include "desktop/controller/replay_export.h"
#include "desktop/mainwindow/command_line.h"
#include "desktop/mainwindow/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mirast::desktop {
namespace {

// These are process exit codes, so changing a number changes what the caller of the program sees;
// 0 is left for a pass.
constexpr int kRecordingNotStarted = 2;
// Also used when the demo recording failed, did not finish in time, loaded only in part or holds
// no samples.
constexpr int kReplayNotOpened = 3;
// Covers an acquisition error found before the recording as well as a recording that could not be
// started.
constexpr int kHardwareAcquisitionFailed = 6;
constexpr int kHardwareNotPassed = 7;
constexpr int kHardwareReportUnwritable = 8;
constexpr int kSensorReportUnwritable = 11;
constexpr int kOutputUnwritable = 12;
// A recording is read back only once its writer has finished the file.
constexpr int kWriterWaitMs = 10000;
constexpr int kWriterPollMs = 50;

void quit()
{
    QApplication::exit(0);
}

// exit() only asks the event loop to return, so code after a call to this function still runs.
void failSelfTest(int code, const QString& cause)
{
    tellSelfTestFailure(code, cause);
    QApplication::exit(code);
}

QString unwritten(const QString& path) { return QStringLiteral("%1 could not be written").arg(path); }

// Written whole or not at all: a write the system refuses (a file-size limit,
// a full disk) leaves no part-written file behind.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // The order matters: commit() puts the file in place only after a full write. Otherwise the
    // temporary file is dropped and whatever stood at the path stays.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Encoded in memory and written as bytes: a write the system refuses (a
// file-size limit, a full disk) then fails here, not inside the image
// encoder, which gives up part-way and leaves its buffers behind.
bool saveScreenshot(MainWindow& window, const QString& path)
{
    // The format follows the name's suffix, as saving to the path itself does.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // A name without a suffix fails here, as it names no format; "shot.PNG" gives "png".
    return !format.isEmpty() && buffer.open(QIODevice::WriteOnly) &&
           window.grab().save(&buffer, format.constData()) && writeFile(path, bytes);
}

QByteArray indented(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Needs an open replay whose file is marked complete. When an archive serves the replay, its
// loading must have ended too; without one the mark alone decides.
bool replayComplete(const Controller& controller)
{
    if (controller.replayPath().isEmpty() || !controller.replayFile().complete)
        return false;
    const auto& archive = controller.replayArchive();
    return !archive || !archive->loadProgress().loading;
}

// A failed recording counts as busy only until it is closed; states not named here count as not
// busy.
bool writerBusy(const Controller& controller)
{
    const RecordingStatus& recording = controller.snapshot().recording;
    const std::int32_t state = recording.state;
    // A failed writer still writes the blocks it holds and the file's end:
    // the file is read only once the writer has let go of it.
    return state == RecordingState::kRecording || state == RecordingState::kFinishing ||
           (state == RecordingState::kFailed && !recording.closed);
}

// Calls `then` once the acquisition has ended and the manual writer has left
// its recording and finishing states, or after the bounded wait; the flag
// tells whether the recording finished.
void afterWriterFinished(MainWindow& window, std::function<void(bool)> then)
{
    // The window owns the timer and is the context of the slot, so if the window goes first, the
    // wait ends without calling `then`.
    auto* poll = new QTimer(&window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(kWriterPollMs);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, clock, then] {
        // A device's worker ends the acquisition after the stop has returned.
        const bool busy = window.controller().snapshot().running || writerBusy(window.controller());
        // At one check each 50 ms, the 10000 ms limit allows about 200 checks.
        if (busy && clock->elapsed() < kWriterWaitMs)
            return;
        // Stopped before `then` runs, so that a nested event loop inside it cannot fire this slot
        // again.
        poll->stop();
        poll->deleteLater();
        // A wait that ran out still has busy set and passes false, as does a recording that ended
        // as failed.
        then(!busy && window.controller().snapshot().recording.state == RecordingState::kFinished);
    });
    poll->start();
}

void scheduleConfigScreenshot(MainWindow& window, const QString& path)
{
    QTimer::singleShot(500, &window, [&window, path] {
        // Both files are attempted even if the image fails; when both fail, the message names the
        // image.
        const bool saved = saveScreenshot(window, path);
        const QString metadataPath = path + QStringLiteral(".metadata.json");
        const bool metadata = writeFile(metadataPath, window.controller().metadata().toUtf8());
        // A self-test that could not leave its files behind has not passed.
        if (saved && metadata)
            quit();
        else
            failSelfTest(kOutputUnwritable, unwritten(saved ? metadataPath : path));
    });
}

// The channel count is cast because QJsonValue has no constructor for an unsigned 64-bit number.
// The notice is the status bar's text at the moment of the call.
QJsonObject startupReport(MainWindow& window)
{
    const Controller& controller = window.controller();
    return QJsonObject{
        {QStringLiteral("version"), QString::fromLatin1(kSoftwareVersion)},
        {QStringLiteral("hardwareConnected"), controller.hardwareMode()},
        {QStringLiteral("running"), controller.snapshot().running},
        {QStringLiteral("replayPath"), controller.replayPath()},
        {QStringLiteral("replayComplete"), replayComplete(controller)},
        {QStringLiteral("replayChannels"), static_cast<qint64>(controller.replayChannels().size())},
        {QStringLiteral("notice"), window.statusBar()->currentMessage()},
    };
}

void scheduleStartupScreenshot(MainWindow& window, const QString& path)
{
    // The report is written only after the image has been, so a failure names the first file that
    // could not be written.
    QTimer::singleShot(3500, &window, [&window, path] {
        const QString reportPath = path + QStringLiteral(".json");
        if (!saveScreenshot(window, path))
            failSelfTest(kOutputUnwritable, unwritten(path));
        else if (!writeFile(reportPath, indented(startupReport(window))))
            failSelfTest(kOutputUnwritable, unwritten(reportPath));
        else
            quit();
    });
}

void scheduleScreenshot(MainWindow& window, const QString& path)
{
    window.controller().startPreview();
    QTimer::singleShot(1200, &window, [&window, path] {
        if (saveScreenshot(window, path))
            quit();
        else
            failSelfTest(kOutputUnwritable, unwritten(path));
    });
}

// Empty when the demo recording replays whole with samples; else why not.
QString demoReplayFailure(MainWindow& window, const QString& path, bool finished)
{
    Controller& controller = window.controller();
    // An unfinished recording is not opened at all. Its state tells a writer that failed from a
    // wait that ran out.
    if (!finished) {
        const RecordingStatus recording = controller.snapshot().recording;
        return recording.state == RecordingState::kFailed
                   ? QStringLiteral("The recording failed: ") + recordingFailureText(recording)
                   : QStringLiteral("The recording was not finished in time");
    }
    // The witness hears only failures sent while it exists, so it has to be created before
    // loadRecording().
    const FailureWitness failures(controller);
    if (!window.loadRecording(path))
        return QStringLiteral("The recording could not be opened for replay") +
               (failures.last().isEmpty() ? QString() : QStringLiteral(": ") + failures.last());
    if (!replayComplete(controller))
        return QStringLiteral("The recording was not completely loaded for replay");
    if (countReplay(controller).samples == 0)
        return QStringLiteral("The recording holds no samples");
    return {};
}

// Counted from this call, the preview starts at once, the recording at 200 ms, its stop comes at
// 1400 ms and the end of the preview at 1800 ms, followed by the wait for the writer. All three
// timers are armed together: a recording that does not start ends the run by asking the event loop
// to exit, not by cancelling the later timers.
void scheduleRecordDemo(MainWindow& window, const QString& path)
{
    window.controller().startPreview();
    QTimer::singleShot(200, &window, [&window, path] {
        const FailureWitness failures(window.controller());
        if (!window.controller().startRecording(path))
            failSelfTest(kRecordingNotStarted,
                         QStringLiteral("The recording could not be started at %1").arg(path) +
                             (failures.last().isEmpty() ? QString() : QStringLiteral(": ") + failures.last()));
    });
    QTimer::singleShot(1400, &window, [&window] { window.controller().stopRecording(); });
    QTimer::singleShot(1800, &window, [&window, path] {
        window.controller().stopPreview();
        afterWriterFinished(window, [&window, path](bool finished) {
            // A replay that is cut short or empty does not show the recording worked.
            const QString failure = demoReplayFailure(window, path, finished);
            if (failure.isEmpty())
                quit();
            else
                failSelfTest(kReplayNotOpened, failure);
        });
    });
}

// The recorded channels with the frame length of the connected channel of
// the same id, which the file does not keep.
std::vector<ChannelDescriptor> withFrameSamples(std::vector<ChannelDescriptor> recorded, const ChannelList& live)
{
    // The list is a copy, so the replay's own channels stay unchanged. A channel with no connected
    // counterpart keeps the frame length it came with.
    for (ChannelDescriptor& channel : recorded)
        if (const ChannelDescriptor* connected = channelById(live, channel.id))
            channel.frameSamples = connected->frameSamples;
    return recorded;
}

// The longest time one frame of a device channel takes.
double longestFrameSeconds(const std::vector<ChannelDescriptor>& channels)
{
    // A frame of 400 samples at 1000 Hz takes 0.4 s. Calculated channels and those without a valid
    // rate are skipped; if none remain, the result is 0.
    double longest = 0.0;
    for (const ChannelDescriptor& channel : channels)
        if (!channel.calculated && channel.rate.valid())
            longest = std::max(longest, channel.frameSamples / channel.rate.hertz());
    return longest;
}

QString shortfallReason(const SampleShortfall& shortfall, double recordingSeconds)
{
    return QStringLiteral("Channel %1 holds %2 samples of the %3 that its rate gives over the %4 s recording, "
                          "less than 90 %")
        .arg(QString::fromStdString(shortfall.channelId))
        .arg(shortfall.recorded)
        .arg(shortfall.expected)
        .arg(recordingSeconds, 0, 'f', 2);
}

} // namespace

// What the hardware report's verdict rests on.
struct HardwareVerdict {
    bool loaded = false;
    // The last message the controller sent while the file was being opened; empty when it sent
    // none.
    QString loadMessage;
    bool complete = false;
    bool csv = false;
    // The last failure the controller told during the export; stays empty when the export was
    // skipped.
    QString csvFailure;
    ReplayCount count;
    // Whether the samples reach over enough of the recording time, from spansRecording().
    bool whole = false;
    // The first channel found with too few samples; empty when no checked channel falls short.
    std::optional<SampleShortfall> shortfall;
    RecordingStatus recording; // the manual writer's end
    std::string error;         // the acquisition's, once it stopped

    // `loaded` needs no test of its own, because report() sets complete and csv only for a file
    // that was opened.
    bool passed() const
    {
        return csv && complete && count.rawOnly && count.samples > 0 && whole && !shortfall && error.empty();
    }
};

namespace {

// The first thing that failed, in the order one failure leads to the next:
// the acquisition, the recording's file, the channels, the replay, the export,
// the samples. Empty when the recording passed.
QString failureCause(const HardwareVerdict& v, const Controller& controller, const QString& path, double seconds)
{
    if (!v.error.empty())
        return QStringLiteral("The acquisition ended with an error: ") + QString::fromStdString(v.error);
    if (v.recording.state == RecordingState::kFailed)
        return QStringLiteral("The recording failed: ") + recordingFailureText(v.recording);
    if (controller.channels().empty())
        return QStringLiteral("The device reported no channels");
    // Without a selection report() skips the export, so this has to be named before the CSV
    // failure it causes.
    if (controller.selectedChannelId().empty())
        return QStringLiteral("No channel is selected");
    if (!v.loaded)
        return v.loadMessage.isEmpty() ? QStringLiteral("The recording could not be opened for replay") : v.loadMessage;
    if (!v.complete)
        return QStringLiteral("The recording was not completely loaded for replay");
    if (!v.csv)
        return QStringLiteral("The CSV export to %1 failed").arg(path + QStringLiteral(".csv")) +
               (v.csvFailure.isEmpty() ? QString() : QStringLiteral(": ") + v.csvFailure);
    if (!v.count.rawOnly)
        return QStringLiteral("The recording holds simulated samples");
    if (v.count.samples == 0)
        return QStringLiteral("The recording holds no samples");
    // A recording that ended early tends to lack samples as well, so its short span is named ahead
    // of the shortfall.
    if (!v.whole)
        return QStringLiteral("The recorded samples span %1 s of the %2 s recording, less than 90 %")
            .arg(v.count.spanSeconds, 0, 'f', 2)
            .arg(seconds, 0, 'f', 2);
    if (v.shortfall)
        return shortfallReason(*v.shortfall, seconds);
    return {};
}

} // namespace

// The connection has no receiver object, so it lasts until the destructor cuts it or the
// controller goes. The text is shared between witness and slot, and each new failure overwrites
// the one before.
FailureWitness::FailureWitness(Controller& controller) : last_(std::make_shared<QString>())
{
    connection_ =
        QObject::connect(&controller, &Controller::failure, [last = last_](const QString& text) { *last = text; });
}

FailureWitness::~FailureWitness() { QObject::disconnect(connection_); }

void tellSelfTestFailure(int code, const QString& cause)
{
    // The cause is filled in last, so a "%1" inside it stays as text. It reaches fprintf as an
    // argument and not as the format, which leaves its percent signs alone.
    const QByteArray line = QStringLiteral("Self-test failed with exit code %1: %2").arg(code).arg(cause).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

// The steps must run as begin(), startRecording(), endLive() and finish(), since the later ones
// use what the earlier ones measured; finish() also needs the writer to be done with the file. The
// failure witness listens from construction on, so it hears failures of the preview's start too.
HardwareRecordingSelfTest::HardwareRecordingSelfTest(MainWindow& window, QString path, std::function<void(int)> end)
    : window_(window), path_(std::move(path)), end_(std::move(end)), failures_(window.controller())
{
}

// The cause is told only for a nonzero code, so callers may pass one along with 0. The callback
// decides what the code leads to.
void HardwareRecordingSelfTest::end(int code, const QString& cause)
{
    if (code != 0)
        tellSelfTestFailure(code, cause);
    end_(code);
}

void HardwareRecordingSelfTest::begin() { window_.controller().startPreview(); }

// An error already in the snapshot ends the test before the controller is asked to create a file.
// Both that and a refused start end with code 6, and the result is then false.
bool HardwareRecordingSelfTest::startRecording()
{
    Controller& controller = window_.controller();
    const std::string error = controller.snapshot().error;
    bool started = false;
    if (!error.empty()) {
        end(kHardwareAcquisitionFailed,
            QStringLiteral("The acquisition failed before the recording: ") + QString::fromStdString(error));
    } else {
        started = controller.startRecording(path_);
        if (!started)
            end(kHardwareAcquisitionFailed,
                QStringLiteral("The recording could not be started at %1").arg(path_) +
                    (failures_.last().isEmpty() ? QString() : QStringLiteral(": ") + failures_.last()));
    }
    // Started after startRecording() has returned, so the time spent starting adds neither to the
    // expected sample count nor to the poll statistics.
    recording_.start();
    controller.resetPollStatistics();
    return started;
}

void HardwareRecordingSelfTest::endLive()
{
    Controller& controller = window_.controller();
    // Read first, so that polling held up by the screenshot or the stop does not enter the
    // figures.
    polls_ = controller.pollCount();
    longestIntervalMs_ = controller.maxPollIntervalMs();
    const std::string liveError = controller.snapshot().error;
    saveScreenshot(window_, path_ + QStringLiteral(".live.png"));
    controller.stopPreview();
    // The clock is read after the stop, so the time stopPreview() takes is part of the recording
    // time. It is invalid if startRecording() never ran, which gives 0 s.
    recordingSeconds_ = recording_.isValid() ? static_cast<double>(recording_.elapsed()) / 1000.0 : 0.0;
    // A fault in the last moments of the acquisition, or one the device held
    // back until its stop, reaches the snapshot only once it has stopped.
    error_ = controller.snapshot().error;
    // The error seen after the stop wins; the earlier one stands in only when the snapshot has
    // none left.
    if (error_.empty())
        error_ = liveError;
    streamDamage_ = controller.snapshot().streamDamage;
}

void HardwareRecordingSelfTest::finish()
{
    Controller& controller = window_.controller();
    HardwareVerdict verdict;
    // Copied before the replay is loaded, so the verdict holds the writer's state as it stood at
    // this point.
    verdict.recording = controller.snapshot().recording;
    // A fault in the acquisition's last moments, or one the device held back
    // until its stop, is in the snapshot once the acquisition has ended.
    if (!controller.snapshot().error.empty())
        error_ = controller.snapshot().error;
    // Unlike the error above, where a later text replaces the earlier one, damage already noted is
    // kept and only an empty text is filled.
    if (streamDamage_.empty())
        streamDamage_ = controller.snapshot().streamDamage;
    verdict.error = error_;
    // The controller tells why a recording did not open; the report keeps it.
    QString loadMessage;
    // The slot writes to a local variable, so the connection must be cut before this method
    // returns. Listening only around loadRecording() keeps unrelated messages out of the report.
    const QMetaObject::Connection listening = QObject::connect(
        &controller, &Controller::message, &window_, [&loadMessage](const QString& text) { loadMessage = text; });
    verdict.loaded = window_.loadRecording(path_);
    QObject::disconnect(listening);
    verdict.loadMessage = loadMessage;
    report(verdict);
}

// Completes the verdict, writes the report beside the recording and ends the test. The counts, the
// export and the checks must come before passed() and failureCause(), which only read the finished
// verdict.
void HardwareRecordingSelfTest::report(HardwareVerdict& v)
{
    Controller& controller = window_.controller();
    v.complete = v.loaded && replayComplete(controller);
    v.count = countReplay(controller);
    const std::string selected = controller.selectedChannelId();
    {
        // The witness lives only for the export, so a failure told while the file was loading is
        // not taken for the export's.
        FailureWitness exportFailure(controller);
        // The chain stops early: nothing is exported for a file that did not open or when no
        // channel is selected, and csv is then false.
        v.csv = v.loaded && !selected.empty() && controller.exportCsv(path_ + QStringLiteral(".csv"), selected);
        v.csvFailure = exportFailure.last();
    }
    // The frame lengths let both checks below allow for one frame that was still under way at the
    // stop.
    const std::vector<ChannelDescriptor> recorded = withFrameSamples(controller.replayChannels(), controller.channels());
    v.whole = spansRecording(v.count, recordingSeconds_, longestFrameSeconds(recorded));
    v.shortfall = sampleShortfall(v.count, recorded, recordingSeconds_);
    const bool passed = v.passed();
    const QString cause =
        withStreamDamage(failureCause(v, controller, path_, recordingSeconds_), v.error, streamDamage_);
    const std::vector<ChannelDescriptor>& channels = controller.channels();
    // Counts go in as strings, since a reader that keeps JSON numbers as doubles is exact only up
    // to 2^53. Unit and scale come from the first connected channel; without one they read as
    // empty and false.
    QJsonObject report{
        {QStringLiteral("passed"), passed},
        {QStringLiteral("device"), controller.connectionLabel()},
        {QStringLiteral("source"), QStringLiteral("tqx500-cdc")},
        {QStringLiteral("complete"), v.complete},
        {QStringLiteral("samples"), QString::number(v.count.samples)},
        {QStringLiteral("rawOnly"), v.count.rawOnly},
        {QStringLiteral("alarmSamples"), QString::number(v.count.alarmSamples)},
        {QStringLiteral("uiRefreshes"), QString::number(polls_)},
        {QStringLiteral("longestUiIntervalMs"), QString::number(longestIntervalMs_)},
        {QStringLiteral("unit"), channels.empty() ? QString() : QString::fromStdString(channels.front().sensor.unit)},
        {QStringLiteral("scaleValid"), !channels.empty() && channels.front().scale.valid},
        {QStringLiteral("error"), QString::fromStdString(v.error)},
    };
    if (!passed)
        report.insert(QStringLiteral("reason"), cause);
    const QString reportPath = path_ + QStringLiteral(".report.json");
    // A report that cannot be written outranks the verdict: the code is 8 even if the recording
    // passed, and the cause of a failed one is appended to the message.
    if (!writeFile(reportPath, indented(report))) {
        end(kHardwareReportUnwritable, unwritten(reportPath) + (passed ? QString() : QStringLiteral("; ") + cause));
        return;
    }
    // The result is not looked at, so a missing picture does not change the verdict.
    saveScreenshot(window_, path_ + QStringLiteral(".replay.png"));
    end(passed ? 0 : kHardwareNotPassed, cause);
}

namespace {

// Recording starts 400 ms after the call and endLive() follows at 5400 ms, which gives about 5 s
// of samples. Each lambda holds the shared pointer, and that alone keeps the run alive between the
// timers.
void scheduleRecordHardware(MainWindow& window, const QString& path)
{
    auto run = std::make_shared<HardwareRecordingSelfTest>(window, path);
    run->begin();
    QTimer::singleShot(400, &window, [run] { run->startRecording(); });
    QTimer::singleShot(5400, &window, [&window, run] {
        run->endLive();
        // finish() runs whether or not the writer finished in time; the flag is ignored because
        // the verdict is drawn from the writer's state and the file itself.
        QTimer::singleShot(300, &window,
                           [&window, run] { afterWriterFinished(window, [run](bool) { run->finish(); }); });
    });
}

// Two absent settings are equal and a single absent one differs. Values are compared with no
// tolerance, so a value that comes back rounded counts as different.
bool sameBridge(const std::optional<BridgeSensorSettings>& a, const std::optional<BridgeSensorSettings>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->unitCode == b->unitCode && a->sensitivityMvPerV == b->sensitivityMvPerV && a->range == b->range
           && a->valid == b->valid;
}

bool writeBackSensor(Controller& controller, const SensorProfile& before)
{
    // Without valid settings nothing is written. Otherwise the sensor gets its own settings back,
    // and a second attempt is made only if the first one fails.
    if (!before.bridgeSettings || !before.bridgeSettings->valid)
        return false;
    return controller.applySensorSettings(*before.bridgeSettings, std::nullopt)
           || controller.applySensorSettings(*before.bridgeSettings, std::nullopt);
}

} // namespace

// Adds up samples in total and per channel, and measures one span over all channels from the
// earliest block start to the latest block end. Blocks from 0 to 0.5 s and from 0.5 to 1 s give 1
// s in whatever order they come; a hole between blocks does not shorten the span.
ReplayCount countReplay(const Controller& controller)
{
    // A recording read through an archive (a large one, or one cut off before
    // its end) keeps no blocks in the file copy; the archive hands them out.
    ReplayCount count;
    std::optional<double> earliest;
    std::optional<double> latest;
    replayBlockSource(controller.replayFile(), controller.replayArchive())([&](const SampleBlockPtr& block) {
        if (!block)
            return;
        const std::uint64_t n = block->size();
        count.samples += n;
        count.channelSamples[block->channelId] += n;
        // A flag covers its whole block: bit value 1 adds all n samples to alarmSamples, and a
        // single block with bit value 4 clears rawOnly for the entire replay. Both are read before
        // the return for empty blocks.
        if (block->flags & 1u)
            count.alarmSamples += n;
        if (block->flags & 4u)
            count.rawOnly = false;
        // n is unsigned, so n - 1 below would wrap around for an empty block.
        if (n == 0)
            return;
        try {
            const double first = block->secondsAt(0);
            // The end lies one sample period after the last sample: 100 samples at 100 Hz starting
            // at 0 s end at 1 s, not at 0.99 s. A block without a stored period takes it from its
            // rate.
            const double end = block->secondsAt(n - 1) + block->samplePeriod.value_or(1.0 / block->rate.hertz());
            // Both times are worked out before either bound changes, so a block that throws leaves
            // the span untouched while its samples stay counted.
            earliest = earliest ? std::min(*earliest, first) : first;
            latest = latest ? std::max(*latest, end) : end;
        } catch (const std::runtime_error&) {
            // A block without usable times adds nothing to the span.
        }
    });
    // When no block had usable times, or the difference is not finite, spanSeconds keeps its
    // initial value.
    if (earliest && latest && std::isfinite(*latest - *earliest))
        count.spanSeconds = std::max(*latest - *earliest, 0.0);
    return count;
}

// A device that stalls leaves a short recording behind, which replays and
// exports as well as a whole one; only its length gives it away. One that
// stalls and resumes spreads its blocks over the whole length; only the
// missing samples give it away.
bool spansRecording(const ReplayCount& count, double recordingSeconds, double frameSeconds)
{
    // With a share of 0.9, a 5 s recording must reach 4.5 s, so with frames of 0.4 s a span of
    // about 4.1 s is enough.
    return count.spanSeconds + frameSeconds >= kMinRecordedShare * recordingSeconds;
}

std::optional<SampleShortfall> sampleShortfall(const ReplayCount& count, const std::vector<ChannelDescriptor>& channels,
                                               double recordingSeconds)
{
    for (const ChannelDescriptor& channel : channels) {
        // These channels are left out; without a valid rate there is no expected count to compare
        // with.
        if (channel.calculated || !channel.rate.valid())
            continue;
        const auto found = count.channelSamples.find(channel.id);
        // A channel with no blocks in the replay is missing from the map and counts as 0 samples.
        const std::uint64_t recorded = found == count.channelSamples.end() ? 0 : found->second;
        const double expected = channel.rate.hertz() * recordingSeconds;
        // One frame is credited to the channel. With a share of 0.9, 1000 Hz over 5 s expects 5000
        // samples and asks for 4500; with frames of 400, 4200 recorded samples count as 4600 and
        // pass, while 4000 count as 4400 and are returned as a shortfall.
        if (static_cast<double>(recorded + channel.frameSamples) < kMinRecordedShare * expected)
            return SampleShortfall{channel.id, recorded, static_cast<std::uint64_t>(std::llround(expected))};
    }
    return std::nullopt;
}

// Damage is added only to an existing cause, so a run that passed stays without one. An
// acquisition error stands alone.
QString withStreamDamage(const QString& cause, const std::string& acquisitionError, const std::string& streamDamage)
{
    if (cause.isEmpty() || !acquisitionError.empty() || streamDamage.empty())
        return cause;
    return cause + QStringLiteral("; the device's data stream was damaged: ") + QString::fromStdString(streamDamage);
}

int runSensorSettingsCheck(MainWindow& window, const QString& reportPath)
{
    Controller& controller = window.controller();
    const ChannelDescriptor* channel = controller.selectedChannel();
    // The sensor is copied and the channel looked up again after the write. Comparing through the
    // old pointer could show the new values on both sides, or a channel that has been replaced.
    const std::optional<SensorProfile> before = channel ? std::optional(channel->sensor) : std::nullopt;
    const FailureWitness failures(controller);
    const bool written = before && writeBackSensor(controller, *before);
    channel = controller.selectedChannel();
    const std::optional<SensorProfile> after = channel ? std::optional(channel->sensor) : std::nullopt;
    const bool sameSerial = before && after && before->serial == after->serial;
    const bool sameSensor = sameSerial && before->unit == after->unit
                            && sameBridge(before->bridgeSettings, after->bridgeSettings);
    const bool passed = written && sameSensor;
    // The metadata text is nested as an object; text that does not parse as JSON gives an empty
    // one.
    QJsonObject report{
        {QStringLiteral("passed"), passed},
        {QStringLiteral("serialPreserved"), sameSerial},
        {QStringLiteral("metadata"), QJsonDocument::fromJson(controller.metadata().toUtf8()).object()},
    };
    // writeBackSensor() also returns false for missing settings, so that case is named before a
    // failed write. The serial, unit and settings are blamed only after a write that succeeded.
    QString cause;
    // Without a channel there is nothing to verify; the report says why.
    if (!before || !after)
        cause = QStringLiteral("No channel is selected");
    else if (!before->bridgeSettings || !before->bridgeSettings->valid)
        cause = QStringLiteral("The selected channel has no valid bridge nameplate to write back");
    else if (!written)
        cause = QStringLiteral("The sensor settings could not be written back") +
                (failures.last().isEmpty() ? QString() : QStringLiteral(": ") + failures.last());
    else if (!sameSensor)
        cause = QStringLiteral("The sensor read back differs from the one written back");
    if (!passed)
        report.insert(QStringLiteral("reason"), cause);
    // As in the hardware run, a report that cannot be written outranks the verdict and returns its
    // own code.
    if (!writeFile(reportPath, indented(report))) {
        tellSelfTestFailure(kSensorReportUnwritable,
                            unwritten(reportPath) + (passed ? QString() : QStringLiteral("; ") + cause));
        return kSensorReportUnwritable;
    }
    if (!passed)
        tellSelfTestFailure(kSensorCheckNotPassed, cause);
    return passed ? 0 : kSensorCheckNotPassed;
}

// The options are tested one by one and not as alternatives, so several runs can be armed
// together; the first to end asks the event loop to exit for all of them.
void scheduleSelfTests(MainWindow& window, const CommandLine& line)
{
    if (line.isSet(line.configScreenshot)) {
        // The workspace is switched before the timer is armed, so the picture shows the chosen
        // page. The calibration option has an effect here only together with the config
        // screenshot.
        window.setWorkspace(line.isSet(line.calibration) ? 3 : 0);
        scheduleConfigScreenshot(window, line.value(line.configScreenshot));
    }
    if (line.isSet(line.startupScreenshot))
        scheduleStartupScreenshot(window, line.value(line.startupScreenshot));
    if (line.isSet(line.recordHardware))
        scheduleRecordHardware(window, line.value(line.recordHardware));
    if (line.isSet(line.screenshot))
        scheduleScreenshot(window, line.value(line.screenshot));
    if (line.isSet(line.recordDemo))
        scheduleRecordDemo(window, line.value(line.recordDemo));
}

} // namespace mirast::desktop
