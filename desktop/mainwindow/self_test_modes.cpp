#include "desktop/mainwindow/self_test_modes.h"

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
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace mirast::desktop {
namespace {

constexpr int kRecordingNotStarted = 2;
constexpr int kReplayNotOpened = 3;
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

void exitWith(int code)
{
    QApplication::exit(code);
}

// Written whole or not at all: a write the system refuses (a file-size limit,
// a full disk) leaves no part-written file behind.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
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
    return !format.isEmpty() && buffer.open(QIODevice::WriteOnly) &&
           window.grab().save(&buffer, format.constData()) && writeFile(path, bytes);
}

QByteArray indented(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool replayComplete(const Controller& controller)
{
    if (controller.replayPath().isEmpty() || !controller.replayFile().complete)
        return false;
    const auto& archive = controller.replayArchive();
    return !archive || !archive->loadProgress().loading;
}

bool writerBusy(const Controller& controller)
{
    const std::int32_t state = controller.snapshot().recording.state;
    return state == RecordingState::kRecording || state == RecordingState::kFinishing;
}

// Calls `then` once the manual writer has left its recording and finishing
// states, or after the bounded wait; the flag tells whether it finished.
void afterWriterFinished(MainWindow& window, std::function<void(bool)> then)
{
    auto* poll = new QTimer(&window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(kWriterPollMs);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, clock, then] {
        const bool busy = writerBusy(window.controller());
        if (busy && clock->elapsed() < kWriterWaitMs)
            return;
        poll->stop();
        poll->deleteLater();
        then(!busy && window.controller().snapshot().recording.state == RecordingState::kFinished);
    });
    poll->start();
}

void scheduleConfigScreenshot(MainWindow& window, const QString& path)
{
    QTimer::singleShot(500, &window, [&window, path] {
        const bool saved = saveScreenshot(window, path);
        const bool metadata =
            writeFile(path + QStringLiteral(".metadata.json"), window.controller().metadata().toUtf8());
        // A self-test that could not leave its files behind has not passed.
        if (saved && metadata)
            quit();
        else
            exitWith(kOutputUnwritable);
    });
}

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
    QTimer::singleShot(3500, &window, [&window, path] {
        if (saveScreenshot(window, path) && writeFile(path + QStringLiteral(".json"), indented(startupReport(window))))
            quit();
        else
            exitWith(kOutputUnwritable);
    });
}

void scheduleScreenshot(MainWindow& window, const QString& path)
{
    window.controller().startPreview();
    QTimer::singleShot(1200, &window, [&window, path] {
        if (saveScreenshot(window, path))
            quit();
        else
            exitWith(kOutputUnwritable);
    });
}

void scheduleRecordDemo(MainWindow& window, const QString& path)
{
    window.controller().startPreview();
    QTimer::singleShot(200, &window, [&window, path] {
        if (!window.controller().startRecording(path))
            exitWith(kRecordingNotStarted);
    });
    QTimer::singleShot(1400, &window, [&window] { window.controller().stopRecording(); });
    QTimer::singleShot(1800, &window, [&window, path] {
        window.controller().stopPreview();
        afterWriterFinished(window, [&window, path](bool finished) {
            // A replay that is cut short or empty does not show the recording worked.
            const bool opened = finished && window.loadRecording(path) && replayComplete(window.controller())
                                && countReplay(window.controller()).samples > 0;
            if (opened)
                quit();
            else
                exitWith(kReplayNotOpened);
        });
    });
}

struct LiveFigures {
    EngineSnapshot snapshot;
    std::uint64_t polls = 0;
    std::int64_t longestIntervalMs = 0;
    double recordingSeconds = 0.0; // from starting to stopping the recording
};

// A device that stalls leaves a short recording behind, which replays and
// exports as well as a whole one; only its length gives it away. One that
// stalls and resumes spreads its blocks over the whole length; only the
// missing samples give it away.
bool spansRecording(const ReplayCount& count, const LiveFigures& live)
{
    return count.spanSeconds >= kMinRecordedShare * live.recordingSeconds;
}

QString shortfallReason(const SampleShortfall& shortfall, const LiveFigures& live)
{
    return QStringLiteral("Channel %1 holds %2 samples of the %3 that its rate gives over the %4 s recording, "
                          "less than 90 %")
        .arg(QString::fromStdString(shortfall.channelId))
        .arg(shortfall.recorded)
        .arg(shortfall.expected)
        .arg(live.recordingSeconds, 0, 'f', 2);
}

QJsonObject hardwareReport(MainWindow& window, const LiveFigures& live, bool loaded, const QString& path,
                           bool& passed)
{
    Controller& controller = window.controller();
    const bool complete = loaded && replayComplete(controller);
    const ReplayCount count = countReplay(controller);
    const std::string selected = controller.selectedChannelId();
    const bool csv = loaded && !selected.empty() && controller.exportCsv(path + QStringLiteral(".csv"), selected);
    const std::vector<ChannelDescriptor>& channels = controller.channels();
    const bool whole = spansRecording(count, live);
    const std::optional<SampleShortfall> shortfall =
        sampleShortfall(count, controller.replayChannels(), live.recordingSeconds);
    passed = csv && complete && count.rawOnly && count.samples > 0 && whole && !shortfall
             && live.snapshot.error.empty();
    QJsonObject report{
        {QStringLiteral("passed"), passed},
        {QStringLiteral("device"), controller.connectionLabel()},
        {QStringLiteral("source"), QStringLiteral("tqx500-cdc")},
        {QStringLiteral("complete"), complete},
        {QStringLiteral("samples"), QString::number(count.samples)},
        {QStringLiteral("rawOnly"), count.rawOnly},
        {QStringLiteral("alarmSamples"), QString::number(count.alarmSamples)},
        {QStringLiteral("uiRefreshes"), QString::number(live.polls)},
        {QStringLiteral("longestUiIntervalMs"), QString::number(live.longestIntervalMs)},
        {QStringLiteral("unit"), channels.empty() ? QString() : QString::fromStdString(channels.front().sensor.unit)},
        {QStringLiteral("scaleValid"), !channels.empty() && channels.front().scale.valid},
        {QStringLiteral("error"), QString::fromStdString(live.snapshot.error)},
    };
    if (channels.empty())
        report.insert(QStringLiteral("reason"), QStringLiteral("The device reported no channels"));
    else if (selected.empty())
        report.insert(QStringLiteral("reason"), QStringLiteral("No channel is selected"));
    else if (count.samples > 0 && !whole)
        report.insert(QStringLiteral("reason"),
                      QStringLiteral("The recorded samples span %1 s of the %2 s recording, less than 90 %")
                          .arg(count.spanSeconds, 0, 'f', 2)
                          .arg(live.recordingSeconds, 0, 'f', 2));
    else if (count.samples > 0 && shortfall)
        report.insert(QStringLiteral("reason"), shortfallReason(*shortfall, live));
    return report;
}

void finishHardwareRecording(MainWindow& window, const LiveFigures& live, const QString& path)
{
    afterWriterFinished(window, [&window, live, path](bool) {
        // The controller tells why a recording did not open; the report keeps it.
        QString loadMessage;
        const QMetaObject::Connection listening = QObject::connect(
            &window.controller(), &Controller::message, &window, [&loadMessage](const QString& text) { loadMessage = text; });
        const bool loaded = window.loadRecording(path);
        QObject::disconnect(listening);
        bool passed = false;
        QJsonObject report = hardwareReport(window, live, loaded, path, passed);
        if (!loaded)
            report.insert(QStringLiteral("reason"), loadMessage);
        if (!writeFile(path + QStringLiteral(".report.json"), indented(report))) {
            exitWith(kHardwareReportUnwritable);
            return;
        }
        saveScreenshot(window, path + QStringLiteral(".replay.png"));
        exitWith(passed ? 0 : kHardwareNotPassed);
    });
}

void scheduleRecordHardware(MainWindow& window, const QString& path)
{
    window.controller().startPreview();
    auto recording = std::make_shared<QElapsedTimer>();
    QTimer::singleShot(400, &window, [&window, path, recording] {
        Controller& controller = window.controller();
        if (!controller.snapshot().error.empty() || !controller.startRecording(path))
            exitWith(kHardwareAcquisitionFailed);
        recording->start();
        controller.resetPollStatistics();
    });
    QTimer::singleShot(5400, &window, [&window, path, recording] {
        Controller& controller = window.controller();
        LiveFigures live{controller.snapshot(), controller.pollCount(), controller.maxPollIntervalMs()};
        saveScreenshot(window, path + QStringLiteral(".live.png"));
        controller.stopPreview();
        live.recordingSeconds = recording->isValid() ? static_cast<double>(recording->elapsed()) / 1000.0 : 0.0;
        QTimer::singleShot(300, &window, [&window, live, path] { finishHardwareRecording(window, live, path); });
    });
}

bool sameBridge(const std::optional<BridgeSensorSettings>& a, const std::optional<BridgeSensorSettings>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->unitCode == b->unitCode && a->sensitivityMvPerV == b->sensitivityMvPerV && a->range == b->range
           && a->valid == b->valid;
}

bool writeBackSensor(Controller& controller, const SensorProfile& before)
{
    if (!before.bridgeSettings || !before.bridgeSettings->valid)
        return false;
    return controller.applySensorSettings(*before.bridgeSettings, std::nullopt)
           || controller.applySensorSettings(*before.bridgeSettings, std::nullopt);
}

} // namespace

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
        if (block->flags & 1u)
            count.alarmSamples += n;
        if (block->flags & 4u)
            count.rawOnly = false;
        if (n == 0)
            return;
        try {
            const double first = block->secondsAt(0);
            const double end = block->secondsAt(n - 1) + block->samplePeriod.value_or(1.0 / block->rate.hertz());
            earliest = earliest ? std::min(*earliest, first) : first;
            latest = latest ? std::max(*latest, end) : end;
        } catch (const std::runtime_error&) {
            // A block without usable times adds nothing to the span.
        }
    });
    if (earliest && latest && std::isfinite(*latest - *earliest))
        count.spanSeconds = std::max(*latest - *earliest, 0.0);
    return count;
}

std::optional<SampleShortfall> sampleShortfall(const ReplayCount& count, const std::vector<ChannelDescriptor>& channels,
                                               double recordingSeconds)
{
    for (const ChannelDescriptor& channel : channels) {
        if (channel.calculated || !channel.rate.valid())
            continue;
        const auto found = count.channelSamples.find(channel.id);
        const std::uint64_t recorded = found == count.channelSamples.end() ? 0 : found->second;
        const double expected = channel.rate.hertz() * recordingSeconds;
        if (static_cast<double>(recorded) < kMinRecordedShare * expected)
            return SampleShortfall{channel.id, recorded, static_cast<std::uint64_t>(std::llround(expected))};
    }
    return std::nullopt;
}

int runSensorSettingsCheck(MainWindow& window, const QString& reportPath)
{
    Controller& controller = window.controller();
    const ChannelDescriptor* channel = controller.selectedChannel();
    const std::optional<SensorProfile> before = channel ? std::optional(channel->sensor) : std::nullopt;
    const bool written = before && writeBackSensor(controller, *before);
    channel = controller.selectedChannel();
    const std::optional<SensorProfile> after = channel ? std::optional(channel->sensor) : std::nullopt;
    const bool sameSerial = before && after && before->serial == after->serial;
    const bool sameSensor = sameSerial && before->unit == after->unit
                            && sameBridge(before->bridgeSettings, after->bridgeSettings);
    const bool passed = written && sameSensor;
    QJsonObject report{
        {QStringLiteral("passed"), passed},
        {QStringLiteral("serialPreserved"), sameSerial},
        {QStringLiteral("metadata"), QJsonDocument::fromJson(controller.metadata().toUtf8()).object()},
    };
    // Without a channel there is nothing to verify; the report says why.
    if (!before || !after)
        report.insert(QStringLiteral("reason"), QStringLiteral("No channel is selected"));
    if (!writeFile(reportPath, indented(report)))
        return kSensorReportUnwritable;
    return passed ? 0 : kSensorCheckNotPassed;
}

void scheduleSelfTests(MainWindow& window, const CommandLine& line)
{
    if (line.isSet(line.configScreenshot)) {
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
