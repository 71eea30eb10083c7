/*
 * Checks what polling does to a controller: which lines reach the event log, which notices the
 * user gets, what is written to the last-stop file, and which display settings cause a poll. A
 * preview runs in the engine, and a poll, explicit or from the timer, takes over its state, so
 * tests wait in eventually() until a snapshot or log line shows what they expect. Failures are
 * scripted through source_, which is set when fakeController builds its engine and has to be given
 * its failure before the step that should meet it. The expected Chinese texts depend on the
 * installed language.
 */
#include "controller_fixture.h"
#include "desktop/foundation/i18n.h"
#include "support/file_size_limit.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <future>
#include <limits>
#include <optional>

namespace mirast::desktop::testing {
namespace {

using ControllerPoll = ControllerTest;
using ControllerFailures = ControllerTest;
using DisplaySettings = ControllerTest;

// File below the data folder that a failed acquisition writes; ControllerTest::SetUp deletes the
// folder, so a file found here stems from the running test.
QString lastStopPath()
{
    return QDir(appDataFolder()).filePath("last-acquisition-stop.json");
}

// A file that is missing or holds no JSON object gives an empty object, whose members read as
// undefined, so a check on a value fails instead of the helper.
QJsonObject readJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Starts a preview whose source fails, and polls until the failure ends it.
bool previewRunsUntilItFails(Controller& controller)
{
    // A refused start gives false at once without waiting. eventually() also processes events, so
    // the poll timer may see the failure before the explicit poll does; either way the snapshot
    // shows the end.
    return controller.startPreview() && eventually([&] {
               controller.poll();
               return !controller.snapshot().running;
           });
}

bool hasSamples(const Controller& controller)
{
    for (const ChannelSnapshot& reading : controller.snapshot().channels)
        if (reading.sampleCount > 0)
            return true;
    return false;
}

TEST_F(ControllerPoll, CleanPreviewLogsItsMilestonesInOrder)
{
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    // Stopping before a poll has seen samples would leave acquisition_first_samples out of the
    // log.
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return hasSamples(*controller);
    }));
    controller->stopPreview();
    EXPECT_FALSE(controller->snapshot().running);

    const std::vector<std::string> expected{"session_start", "acquisition_start_requested", "acquisition_first_samples",
                                            "acquisition_stop_requested", "acquisition_stopped"};
    EXPECT_EQ(logEvents(*controller), expected);

    const QJsonObject start = linesOf(*controller, "acquisition_start_requested").front();
    EXPECT_FALSE(start.contains("elapsedSeconds"));
    EXPECT_EQ(start.value("lowPass").toArray().size(), 0);
    const QJsonArray inputs = start.value("inputs").toArray();
    ASSERT_EQ(inputs.size(), 1);
    const QJsonObject input = inputs.at(0).toObject();
    const ChannelDescriptor& channel = controller->channels().front();
    EXPECT_EQ(input.value("id").toString().toStdString(), channel.id);
    EXPECT_DOUBLE_EQ(input.value("configuredSps").toDouble(), channel.rate.hertz());
    EXPECT_EQ(input.value("gain").toInt(), channel.gain);
    EXPECT_EQ(input.value("sixWire").toBool(), channel.sixWire);
    EXPECT_FALSE(input.contains("publishedSamples"));

    const QJsonObject stopped = linesOf(*controller, "acquisition_stopped").front();
    EXPECT_GT(stopped.value("elapsedSeconds").toDouble(), 0.0);
    const QJsonValue published = stopped.value("inputs").toArray().at(0).toObject().value("publishedSamples");
    // Many JSON readers hold numbers as doubles, exact only up to 2^53 = 9007199254740992; a
    // 64-bit count written as text keeps all its digits.
    ASSERT_TRUE(published.isString()); // a decimal text, not a number
    EXPECT_GT(published.toString().toULongLong(), 0u);
}

TEST_F(ControllerPoll, StartRequestNamesTheFiltersOfItsChannels)
{
    auto controller = simulatorController();
    const std::string id = controller->channels().front().id;
    ASSERT_TRUE(controller->setLowPass(id, LowPassSettings{2, 0.0}));
    ASSERT_TRUE(controller->startPreview());
    controller->stopPreview();
    const QJsonArray lowPass = linesOf(*controller, "acquisition_start_requested").front().value("lowPass").toArray();
    ASSERT_EQ(lowPass.size(), 1);
    const QJsonObject filter = lowPass.at(0).toObject();
    EXPECT_EQ(filter.value("input").toString().toStdString(), id);
    EXPECT_EQ(filter.value("divisor").toInt(), 2);
    const LowPassSettings settings{2, 0.0};
    // The expected cutoff is computed with the channel's own rate, so the check fails if the
    // logged value was worked out from another rate.
    EXPECT_DOUBLE_EQ(filter.value("cutoffHz").toDouble(), settings.cutoff(controller->channels().front().rate.hertz()));
    // The filter output is calculated, so it is no input of the request.
    EXPECT_EQ(linesOf(*controller, "acquisition_start_requested").front().value("inputs").toArray().size(), 1);
}

TEST_F(ControllerPoll, PollKeepsItsStatisticsUntilReset)
{
    auto controller = simulatorController();
    controller->resetPollStatistics();
    controller->poll();
    controller->poll();
    EXPECT_EQ(controller->pollCount(), 2u);
    // Two polls can fall into the same millisecond, so zero is a valid longest interval.
    EXPECT_GE(controller->maxPollIntervalMs(), 0);
    controller->resetPollStatistics();
    EXPECT_EQ(controller->pollCount(), 0u);
    EXPECT_EQ(controller->maxPollIntervalMs(), 0);
}

// The source fails while the poll timer alone drives the controller: the
// failure must surface through the log and the message, not end the program.
TEST_F(ControllerPoll, FinishedManualRecordingIsLoggedAndAnnouncedByFileName)
{
    QTemporaryDir dir;
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(dir.filePath("manual.mra")));
    // At least one block has to be written first: a recording that ends without samples is
    // announced as a failure instead.
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.blocksWritten > 0;
    }));
    controller->stopRecording();
    // The stop is only a request; the writer finishes in its own time, and a later poll has to see
    // kFinished before the completion is logged and announced.
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.state == RecordingState::kFinished;
    }));

    const std::vector<std::string> events = logEvents(*controller);
    // Each search starts where the one before it ended, so the three events must come in this
    // order, with others allowed between them. A missing event gives end(), which the later
    // searches hand on to the last check.
    const auto started = std::find(events.begin(), events.end(), "recording_started");
    const auto requested = std::find(started, events.end(), "recording_stop_requested");
    const auto completed = std::find(requested, events.end(), "recording_completed");
    EXPECT_NE(completed, events.end());
    const QJsonValue blocks = linesOf(*controller, "recording_completed").front().value("blocks");
    ASSERT_TRUE(blocks.isString()); // a decimal text, not a number
    EXPECT_EQ(blocks.toString(), QString::number(controller->snapshot().recording.blocksWritten));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().at(0).toString(), QString::fromUtf8("记录已保存：manual.mra"));
    controller->stopPreview();
}

// A manual recording the disk stops part-way: the failure names the file it
// left, which keeps its whole pages, or says that none of them reached it.
TEST_F(ControllerPoll, AManualRecordingCutShortNamesTheFileItLeft)
{
    struct Case {
        const char* name;
        bool pageOnDisk;
        const char* told;
    };
    const Case cases[] = {{"a page on disk", true, "）。不完整的文件已保留："},
                          {"the first page cut", false, "）。没有可读取的数据写入磁盘，文件已保留："}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("manual.mra"));
        auto controller = simulatorController();
        QSignalSpy failures(controller.get(), &Controller::failure);
        ASSERT_TRUE(controller->startPreview());
        std::optional<mirast::testing::FileSizeLimit> full;
        // Set before the recording starts, 64 bytes are too few for the first page, so nothing
        // readable gets to the disk.
        if (!c.pageOnDisk)
            full.emplace(64);
        ASSERT_TRUE(controller->startRecording(path));
        if (c.pageOnDisk) {
            ASSERT_TRUE(eventually([&] {
                controller->poll();
                return controller->snapshot().recording.blocksWritten > 0;
            }));
            // One byte above the present size: a file of 4096 bytes, for example, would get a
            // limit of 4097. What is on disk stays, and the next write that needs more room fails
            // part-way.
            full.emplace(static_cast<rlim_t>(QFileInfo(path).size()) + 1);
        }
        ASSERT_TRUE(full->active());
        ASSERT_TRUE(eventually([&] {
            controller->poll();
            return controller->snapshot().recording.state == RecordingState::kFailed;
        }));
        // Lifted before the checks, since a file size limit set by rlimit holds for the whole
        // process and would also cut other files written from here on.
        full.reset();

        ASSERT_FALSE(failures.isEmpty());
        const QString notice = failures.last().at(0).toString();
        EXPECT_TRUE(notice.startsWith(QString::fromUtf8("记录失败："))) << notice.toStdString();
        // Only the start and the end are compared: the text between them holds the reason for the
        // failure, whose wording can differ between systems.
        EXPECT_TRUE(notice.endsWith(QString::fromUtf8(c.told) + path)) << notice.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path));
        controller->stopPreview();
    }
}

// No poll comes after the window's close to see the writer finish, so the
// close itself leaves the log as a stop by hand does.
TEST_F(ControllerPoll, CloseDuringAManualRecordingLogsItsStopAndCompletionAtOnce)
{
    QTemporaryDir dir;
    auto controller = simulatorController();
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(dir.filePath("closed.mra")));
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.blocksWritten > 0;
    }));
    // stopForClose has to wait for the writer and take over its final state itself; the checks
    // below follow without any poll.
    controller->stopForClose();

    EXPECT_FALSE(controller->snapshot().running);
    ASSERT_EQ(controller->snapshot().recording.state, RecordingState::kFinished);
    const std::vector<std::string> events = logEvents(*controller);
    const auto started = std::find(events.begin(), events.end(), "recording_started");
    const auto requested = std::find(started, events.end(), "recording_stop_requested");
    const auto completed = std::find(requested, events.end(), "recording_completed");
    ASSERT_NE(completed, events.end());
    EXPECT_EQ(linesOf(*controller, "recording_completed").front().value("blocks").toString(),
              QString::number(controller->snapshot().recording.blocksWritten));
}

// The views hear of a timer tick only when it may show something new: not
// while a stopped engine reports the same state again, except once after
// kQuietTicks such ticks. An explicit poll always reaches them.
TEST_F(ControllerPoll, TicksOfAnUnchangedStoppedEngineTellTheViewsNothing)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1", "dev", SampleRate{10, 1})});
    QSignalSpy updates(controller.get(), &Controller::updated);
    const auto ticks = [&](int count) {
        updates.clear();
        for (int i = 0; i < count; ++i)
            controller->pollTick();
        return updates.count();
    };
    controller->poll();
    // If kQuietTicks were 3, ticks 1 to 3 would be silent, tick 4 would reach the views, and 5 to
    // 7 would be silent again: the count restarts after the announcement.
    EXPECT_EQ(ticks(Controller::kQuietTicks), 0);
    EXPECT_EQ(ticks(1), 1) << "once after the quiet ticks";
    EXPECT_EQ(ticks(Controller::kQuietTicks), 0);
    updates.clear();
    controller->poll();
    EXPECT_EQ(updates.count(), 1);

    const auto pollsBefore = controller->pollCount();
    ASSERT_TRUE(controller->startPreview());
    // A running engine may have news at any time, so its ticks all reach the views even though no
    // sample is queued yet.
    EXPECT_EQ(ticks(3), 3) << "a running engine";
    source_->queueRead({mirast::testing::makeRawBlock("dev/ai1", 0, RawSamples(10, 5), SampleRate{10, 1})});
    ASSERT_TRUE(eventually([&] {
        controller->pollTick();
        return hasSamples(*controller);
    }));
    controller->stopPreview();
    // The three ticks above and at least one more from the wait raise the count by four or more.
    EXPECT_GT(controller->pollCount(), pollsBefore + 3) << "quiet ticks are polls all the same";
    // stopPreview has already told the views about the stop, so the next tick has nothing to add;
    // the samples stay in the snapshot.
    EXPECT_EQ(ticks(1), 0);
    EXPECT_TRUE(controller->snapshot().channels.front().sampleCount > 0);
}

// A recording stopped before any sample reached it is told as a failure with
// its file's name, never as a saved recording.
TEST_F(ControllerFailures, ARecordingWithoutASampleIsNeverToldAsSaved)
{
    QTemporaryDir dir;
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy messages(controller.get(), &Controller::message);
    QSignalSpy failures(controller.get(), &Controller::failure);
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(dir.filePath("empty.mra")));
    controller->stopRecording();
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.state == RecordingState::kFinished;
    }));
    // The state is kFinished, not kFailed, as the writer met no error; the block count of zero is
    // what makes the notice a failure.
    ASSERT_EQ(controller->snapshot().recording.blocksWritten, 0u);
    const QString told = uiText("记录中没有任何样本：") + QStringLiteral("empty.mra");
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().at(0).toString(), told);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.last().at(0).toString(), told);
    controller->stopPreview();
}

TEST_F(ControllerFailures, ReadFailureSeenByTimerPollsIsReportedOnce)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    // Has to follow fakeController, which sets source_, and precede the start, whose reads are
    // meant to fail.
    source_->failReadWith("设备读取失败");
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->startPreview());
    // No poll is called here: eventually() processes events, so the timer alone brings the failure
    // to the controller.
    ASSERT_TRUE(eventually([&] { return !linesOf(*controller, "acquisition_failed").empty(); }));
    const auto pollsAtFailure = controller->pollCount();
    // Lets more than three further polls see the same failed state; a notice or log line repeated
    // per poll would show up in the counts below.
    ASSERT_TRUE(eventually([&] { return controller->pollCount() > pollsAtFailure + 3; }));

    const auto failed = linesOf(*controller, "acquisition_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().value("reason").toString(), QStringLiteral("设备读取失败"));
    EXPECT_TRUE(failed.front().contains("elapsedSeconds"));
    EXPECT_TRUE(linesOf(*controller, "acquisition_stopped").empty());
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("采集已停止：设备读取失败"));

    const QJsonObject stop = readJsonFile(lastStopPath());
    EXPECT_EQ(stop.value("reason").toString(), QStringLiteral("设备读取失败"));
    EXPECT_EQ(stop.value("device"), QJsonValue(QString())); // the simulator has no connection label
    EXPECT_EQ(stop.value("softwareVersion").toString(), QStringLiteral("1.6.2"));
    EXPECT_EQ(stop.value("inputs").toArray().at(0).toObject().value("id").toString(), QStringLiteral("dev/ai1"));
    EXPECT_TRUE(stop.contains("elapsedSeconds"));
    EXPECT_TRUE(stop.contains("time"));
}

// The failure that stops the acquisition also cuts the recording short, a
// moment before its worker has ended: one notice, at the stop, tells both.
TEST_F(ControllerFailures, AFailureThatCutsARecordingShortTellsBothInOneNotice)
{
    QTemporaryDir dir;
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    // Holds the source's stop until the test releases it, which keeps the engine running after the
    // failed read. Declared after the controller, the promise is destroyed before it: if an ASSERT
    // leaves early, the abandoned promise makes the future ready, so a waiting stop returns and
    // the controller can be destroyed.
    std::promise<void> ending;
    // Shared so that the lambda can take a copy; a plain std::future can only be moved, which
    // would make the lambda impossible to copy.
    std::shared_future<void> ended = ending.get_future().share();
    source_->setOnStop([ended] { ended.wait(); });
    QSignalSpy failures(controller.get(), &Controller::failure);
    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(dir.filePath("cut.mra")));
    source_->failReadWith("设备读取失败");
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return controller->snapshot().recording.state == RecordingState::kFailed;
    }));
    // The stop is still waiting, so the engine counts as running: the log already has the
    // recording's failure, but the user is told nothing yet.
    EXPECT_TRUE(controller->snapshot().running);
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(linesOf(*controller, "recording_failed").size(), 1u);

    ending.set_value();
    ASSERT_TRUE(eventually([&] {
        controller->poll();
        return !controller->snapshot().running;
    }));
    ASSERT_EQ(failures.count(), 1);
    // Whether a page reached the file depends on how far the writer got.
    const QString told = failures.front().front().toString();
    EXPECT_TRUE(told.startsWith(QStringLiteral("采集已停止，记录已中断：设备读取失败。"))) << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("文件已保留：") + QDir::toNativeSeparators(dir.filePath("cut.mra"))))
        << told.toStdString();
    EXPECT_EQ(linesOf(*controller, "recording_failed").size(), 1u);
}

// The reason is translated before the notice is composed, in every language;
// a recording cut by the stop names the file it left; one that failed for a
// reason of its own keeps its own notice.
TEST(AcquisitionStopNotice, TellsTheStopAndTheRecordingInTheWindowsLanguage)
{
    // The reasons decide the wording: a recording error equal to lost, or lost after "Acquisition
    // interrupted: ", means the stop cut the recording; full is unrelated and keeps its own
    // notice.
    const std::string lost = "TQX500 串口读取失败";
    const std::string full = "Recording write failed（系统错误 28：No space left on device）";
    const std::filesystem::path file = "/data/run.mra";
    // recordingNotice is the text the recording's failure would show alone. Where the stop cut the
    // recording, the merged wording replaces it, even if it was shown earlier and is empty here;
    // with an unrelated error it follows the stop text after a semicolon. An empty path leaves out
    // the sentence about the kept file.
    const struct {
        const char* language;
        std::string recordingError;
        std::filesystem::path path;
        std::uint64_t blocks;
        const char* recordingNotice;
        const char* expected;
    } cases[] = {
        {"zh_CN", "", {}, 0, "", "采集已停止：TQX500 串口读取失败"},
        {"zh_CN", "Acquisition interrupted: " + lost, {}, 0, "记录失败：采集已中断：TQX500 串口读取失败",
         "采集已停止，记录已中断：TQX500 串口读取失败"},
        {"zh_CN", lost, {}, 0, "记录失败：TQX500 串口读取失败", "采集已停止，记录已中断：TQX500 串口读取失败"},
        // Cut in an earlier poll: its notice was shown then, the stop tells it again.
        {"zh_CN", "Acquisition interrupted: " + lost, {}, 0, "", "采集已停止，记录已中断：TQX500 串口读取失败"},
        {"zh_CN", "Acquisition interrupted: " + lost, file, 3, "",
         "采集已停止，记录已中断：TQX500 串口读取失败。不完整的文件已保留：/data/run.mra"},
        {"zh_CN", full, file, 3, "记录失败：磁盘已满", "采集已停止：TQX500 串口读取失败；记录失败：磁盘已满"},
        {"en", "", {}, 0, "", "Acquisition stopped: TQX500 serial-port read failed"},
        {"en", "Acquisition interrupted: " + lost, {}, 0, "Recording failed: …",
         "Acquisition stopped and the recording was interrupted: TQX500 serial-port read failed"},
        {"en", "Acquisition interrupted: " + lost, file, 3, "",
         "Acquisition stopped and the recording was interrupted: TQX500 serial-port read failed. "
         "The incomplete file was kept: /data/run.mra"},
        {"en", full, file, 3, "Recording failed: disk full",
         "Acquisition stopped: TQX500 serial-port read failed; Recording failed: disk full"},
        {"zh_TW", "", {}, 0, "", "採集已停止：TQX500 串列埠讀取失敗"},
        {"zh_TW", "Acquisition interrupted: " + lost, {}, 0, "記錄失敗：…", "採集已停止，記錄已中斷：TQX500 串列埠讀取失敗"},
        {"zh_TW", "Acquisition interrupted: " + lost, file, 3, "",
         "採集已停止，記錄已中斷：TQX500 串列埠讀取失敗。不完整的檔案已保留：/data/run.mra"},
        {"zh_TW", full, file, 3, "記錄失敗：磁碟已滿", "採集已停止：TQX500 串列埠讀取失敗；記錄失敗：磁碟已滿"},
    };
    for (const auto& c : cases) {
        installLanguage(*qApp, QString::fromLatin1(c.language));
        RecordingStatus recording;
        if (!c.recordingError.empty()) {
            recording.state = RecordingState::kFailed;
            recording.error = c.recordingError;
            recording.path = c.path;
            recording.blocksWritten = c.blocks;
        }
        EXPECT_EQ(acquisitionStopNotice(lost, recording, QString::fromUtf8(c.recordingNotice)),
                  QString::fromUtf8(c.expected))
            << c.language << ' ' << c.recordingError;
    }
    // The language belongs to the whole process, so it is put back for the checks below and for
    // the tests that run later.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    // Several devices: the reason says whose it is, once.
    const QString device = QStringLiteral("/dev/ttyACM1 · SN 42");
    EXPECT_EQ(acquisitionStopNotice(lost, RecordingStatus{}, QString(), device),
              QStringLiteral("采集已停止：TQX500（/dev/ttyACM1 · SN 42）：TQX500 串口读取失败"));
    // This reason already names its device, so no second label is added, even though the label
    // passed here also has the serial number and so differs from the one in the reason.
    EXPECT_EQ(acquisitionStopNotice("TQX500（/dev/ttyACM1）：TQX500 串口读取失败", RecordingStatus{}, QString(), device),
              QStringLiteral("采集已停止：TQX500（/dev/ttyACM1）：TQX500 串口读取失败"));
}

TEST_F(ControllerFailures, LastStopFileIsIndentedAndSurvivesACleanStop)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    source_->failReadWith("read broke");
    ASSERT_TRUE(previewRunsUntilItFails(*controller));
    QFile file(lastStopPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();
    EXPECT_TRUE(written.startsWith("{\n    \"device\": \"\",\n    \"elapsedSeconds\"")) << written.toStdString();

    // setScenario calls the factory again, so source_ now points at the new source; the failure
    // was scripted on the old one only.
    controller->setScenario(false); // a fresh source that reads cleanly
    ASSERT_TRUE(controller->startPreview());
    controller->stopPreview();
    EXPECT_EQ(linesOf(*controller, "acquisition_stopped").size(), 1u);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), written);
}

TEST_F(ControllerFailures, LastStopFileTheDiskRefusesKeepsThePreviousOne)
{
    const QByteArray previous = "{\"reason\": \"earlier\"}\n";
    {
        // SetUp removed the folder, so it has to be made before the file can be opened for
        // writing. The block closes the file, which writes its content out, before the controller
        // starts.
        QDir().mkpath(appDataFolder());
        QFile file(lastStopPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(previous);
    }
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    source_->failReadWith("read broke");
    {
        // 64 bytes hold the earlier text of 22 bytes but not the new report, which takes 40 bytes
        // just up to the name of its second member. The write fails, and the old file has to
        // survive whole. The limit ends with the block, before the file is read.
        const mirast::testing::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.active());
        ASSERT_TRUE(previewRunsUntilItFails(*controller));
    }
    QFile file(lastStopPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), previous);
}

TEST_F(ControllerFailures, StopFailureEndsAcquisitionAndIsReported)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    source_->failStopWith("stop broke");
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->startPreview());
    controller->stopPreview();

    EXPECT_FALSE(controller->snapshot().running);
    EXPECT_EQ(controller->snapshot().error, "stop broke");
    const auto failed = linesOf(*controller, "acquisition_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().value("reason").toString(), QStringLiteral("stop broke"));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("采集已停止：stop broke"));
    // A failed stop must still leave the controller stopped; otherwise no setting could be changed
    // and no preview started again.
    EXPECT_TRUE(controller->canConfigure());
    // The next preview starts cleanly and clears the shown error.
    ASSERT_TRUE(controller->startPreview());
    EXPECT_TRUE(controller->snapshot().error.empty());
}

TEST_F(ControllerFailures, PollTheEngineRefusesIsReportedOnceAndDropsThePlotFrames)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    QSignalSpy messages(controller.get(), &Controller::message);
    QSignalSpy updated(controller.get(), &Controller::updated);
    // Nine frames: one more than the engine draws.
    controller->setVisiblePlotChannels({"dev/ai1"}, std::vector<PlotRequest>(9, PlotRequest{{"dev/ai1"}, 1.0}));
    ASSERT_EQ(messages.count(), 1);
    const auto errors = linesOf(*controller, "operation_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(localize(errors.front().value("reason").toString()), messages.front().front().toString());
    // Both lists are emptied; if the refused frames stayed, later ticks would be refused and
    // reported again.
    EXPECT_TRUE(controller->plotRequests().empty());
    EXPECT_TRUE(controller->visiblePlotChannels().empty());

    // The next timer tick polls normally again.
    const auto polls = controller->pollCount();
    ASSERT_TRUE(eventually([&] { return controller->pollCount() > polls && updated.count() > 0; }));
    EXPECT_EQ(messages.count(), 1);
    EXPECT_EQ(linesOf(*controller, "operation_error").size(), 1u);
    ASSERT_TRUE(controller->startPreview());
    controller->stopPreview();
}

TEST_F(DisplaySettings, SettersAcceptOnlyValuesTheEngineTakes)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    // type and seconds are the values expected after the step, and polls says whether it caused a
    // poll. The cases run in order on one controller, so a refused value leaves what earlier cases
    // set: type 5 leaves 3.
    struct Case {
        const char* name;
        std::function<void()> set;
        int type;
        double seconds;
        bool polls;
    };
    // NaN compares false with everything, so a check written as below the minimum or above the
    // maximum would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Controller& c = *controller;
    // The seconds may be as low as 0.001 and as high as 60, both ends included, as 0.0005 and
    // 60.001 are refused. Setting type 3 a second time still polls.
    const std::vector<Case> cases{
        {"type 3", [&] { c.setPlotDisplayType(3); }, 3, 0.1, true},
        {"type 3 again", [&] { c.setPlotDisplayType(3); }, 3, 0.1, true},
        {"type 5", [&] { c.setPlotDisplayType(5); }, 3, 0.1, false},
        {"type -1", [&] { c.setPlotDisplayType(-1); }, 3, 0.1, false},
        {"0.0005 s", [&] { c.setPlotStatisticsSeconds(0.0005); }, 3, 0.1, false},
        {"NaN s", [&] { c.setPlotStatisticsSeconds(nan); }, 3, 0.1, false},
        {"inf s", [&] { c.setPlotStatisticsSeconds(inf); }, 3, 0.1, false},
        {"60.001 s", [&] { c.setPlotStatisticsSeconds(60.001); }, 3, 0.1, false},
        {"60 s", [&] { c.setPlotStatisticsSeconds(60.0); }, 3, 60.0, true},
        {"0.001 s", [&] { c.setPlotStatisticsSeconds(0.001); }, 3, 0.001, true},
    };
    for (const Case& test : cases) {
        const auto polls = c.pollCount();
        test.set();
        EXPECT_EQ(c.plotDisplayType(), test.type) << test.name;
        EXPECT_EQ(c.plotStatisticsSeconds(), test.seconds) << test.name;
        EXPECT_EQ(c.pollCount(), polls + (test.polls ? 1 : 0)) << test.name;
    }
}

TEST_F(DisplaySettings, SpectrumSettingsPollOnlyWhenTheyMatter)
{
    auto controller = fakeController({mirast::testing::makeChannel("dev/ai1")});
    Controller& c = *controller;
    auto polls = c.pollCount();
    c.setSpectrumResolution(SpectrumResolution::highResolution); // spectrum off: stored, no poll
    EXPECT_EQ(c.spectrumResolution(), SpectrumResolution::highResolution);
    EXPECT_EQ(c.pollCount(), polls);
    c.setSpectrumEnabled(true);
    EXPECT_EQ(c.pollCount(), ++polls);
    c.setSpectrumEnabled(true); // unchanged
    EXPECT_EQ(c.pollCount(), polls);
    // With the spectrum on, a change of resolution polls at once; the same value again does not.
    c.setSpectrumResolution(SpectrumResolution::fastResponse);
    EXPECT_EQ(c.pollCount(), ++polls);
    c.setSpectrumResolution(SpectrumResolution::fastResponse);
    EXPECT_EQ(c.pollCount(), polls);
}

TEST_F(DisplaySettings, AtMostSixteenDistinctChannelsAreShown)
{
    ChannelList channels;
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i) {
        // Starting at 100 gives all ids three digits, so their text order is their numeric order;
        // counting from 0 would sort dev/ai10 before dev/ai2.
        channels.push_back(mirast::testing::makeChannel("dev/ai" + std::to_string(100 + i)));
        ids.push_back(channels.back().id);
    }
    auto controller = fakeController(channels);
    QSignalSpy messages(controller.get(), &Controller::message);
    const std::vector<PlotRequest> requests{PlotRequest{{ids[0]}, 10.0}};

    // Seventeen distinct ids are one too many; the request is refused whole, rather than cut to
    // sixteen, so both lists stay empty.
    controller->setVisiblePlotChannels(ids, requests);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(), QStringLiteral("最多同时显示16个通道"));
    EXPECT_TRUE(controller->visiblePlotChannels().empty());
    EXPECT_TRUE(controller->plotRequests().empty());

    // rbegin() + 1 skips dev/ai116 and leaves dev/ai115 down to dev/ai100. With dev/ai103 added
    // there are 17 entries but 16 distinct ones, so the limit has to be applied after duplicates
    // are removed.
    std::vector<std::string> withDuplicate(ids.rbegin() + 1, ids.rend()); // 16 distinct, descending
    withDuplicate.push_back(ids[3]);
    controller->setVisiblePlotChannels(withDuplicate, requests);
    EXPECT_EQ(messages.count(), 1);
    const std::vector<std::string> expected(ids.begin(), ids.end() - 1);
    EXPECT_EQ(controller->visiblePlotChannels(), expected); // sorted, duplicates gone
    EXPECT_EQ(controller->plotRequests(), requests);
}

TEST_F(DisplaySettings, SimulatorHasNoExcitationPreheat)
{
    auto controller = simulatorController();
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->supportsExcitationPreheat());
    EXPECT_FALSE(controller->excitationPreheatEnabled());
    // The refusal is silent: false without a message, and nothing saved, so a later session does
    // not find a preheat setting that the simulator never took.
    EXPECT_FALSE(controller->setExcitationPreheat(true));
    EXPECT_EQ(messages.count(), 0);
    EXPECT_FALSE(QSettings().contains("excitationPreheat/enabled"));
}

} // namespace
} // namespace mirast::desktop::testing
