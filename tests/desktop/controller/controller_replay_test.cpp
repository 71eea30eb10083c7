/*
 * Runs recordings through writing, opening, replay and CSV export, with real files in temporary
 * directories. The controller tests either record the simulator or build a file block by block,
 * open it, and compare messages, points and exported rows with what was written. The opening tests
 * call openReplay and its helpers directly. A finished file within the memory limit is held in
 * memory, while an unfinished one, or one opened with a limit of zero, goes through a
 * ReplayArchive, so several tests run both ways and expect equal results. Each fake clock is
 * declared before its controller, because the controller's engines keep referring to it.
 */
#include "core/scale_model.h"
#include "desktop/controller/controller.h"
#include "desktop/controller/recording_metadata.h"
#include "desktop/controller/replay_export.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/foundation/i18n.h"
#include "metadata_fixture.h"
#include "recording/recording_reader.h"
#include "support/fake_steady_clock.h"
#include "support/replay_recording.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <bit>
#include <cstdlib>
#include <map>
#include <thread>

namespace mirast::desktop {
namespace {

// Builds a controller whose engines run the simulator on the given clock. The factory captures the
// clock by reference, so the clock must outlive the controller; callers get this by declaring it
// first. The endpoint list is empty, so no device is offered.
std::unique_ptr<Controller> simulatedController(testing::FakeSteadyClock& clock)
{
    auto factory = [&clock](SimulationScenario scenario) {
        return std::make_unique<AcquisitionEngine>(std::make_unique<Simulator>(scenario, clock.simulatorTiming()),
                                                   clock.function());
    };
    return std::make_unique<Controller>(nullptr, [] { return std::vector<tqx500::SerialEndpoint>{}; },
                                        [](const tqx500::SerialEndpoint&) -> std::unique_ptr<tqx500::Transport> {
                                            // A test that reached for real hardware would end up
                                            // here and fail with an exception instead of depending
                                            // on the machine it runs on.
                                            throw std::runtime_error("no devices");
                                        },
                                        factory);
}

// Looks the channel up by id in a new snapshot. An unknown id counts as 0, so a wait for growth on
// a misspelled id would never end.
std::uint64_t publishedSamples(const Controller& controller, const std::string& id)
{
    for (const ChannelSnapshot& c : controller.snapshot().channels)
        if (c.id == id)
            return c.sampleCount;
    return 0;
}

// Polls until `done` holds; the simulator runs on the fake clock, so this
// waits for work, never for a time-out.
template <typename Done>
void pollUntil(Controller& controller, Done done)
{
    // The condition is tested before the first poll, so one that already holds costs no poll.
    // Nothing bounds the loop: pass only conditions that the running engine or writer is sure to
    // reach. The yield gives other threads the processor between polls.
    while (!done()) {
        controller.poll();
        std::this_thread::yield();
    }
}

// Returns the bytes as stored, since the file is opened without text translation; the
// byte-for-byte CSV comparison relies on that. A file that cannot be opened reads as empty, which
// the callers' line counts then catch.
std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Records the simulator through the controller, replays the file and exports
// it: the CSV holds exactly the recorded samples, scaled as the engine scaled them.
TEST(ControllerReplay, RecordedSimulatorReplaysAndExportsWhatTheEngineMeasured)
{
    QTemporaryDir dir;
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto controller = simulatedController(clock);
    controller->displayLayoutProvider = [] { return QJsonObject{{"displayLayout", QJsonArray{}}}; };
    // A copy taken before preview starts. Its scale is the reference for the recorded metadata and
    // for each exported value below.
    const ChannelDescriptor live = controller->channels().front();
    const QString path = dir.filePath("manual.mra");

    ASSERT_TRUE(controller->startPreview());
    ASSERT_TRUE(controller->startRecording(path));
    EXPECT_EQ(controller->snapshot().recording.state, RecordingState::kRecording);
    // Preview may have published samples before recording began, so the wait counts from here. It
    // ends after more than 3 * 4800 = 14400 further samples, the same bound the recorded count
    // must pass below.
    const std::uint64_t atStart = publishedSamples(*controller, live.id);
    pollUntil(*controller, [&] { return publishedSamples(*controller, live.id) > atStart + 3 * 4800; });
    controller->stopPreview();
    // Stopping the preview does not by itself mean the file is complete. Polling goes on until the
    // recording reports kFinished, and only then is the file read.
    pollUntil(*controller, [&] { return controller->snapshot().recording.state == RecordingState::kFinished; });

    const RecordingFile recorded = readRecording(nativePath(path));
    ASSERT_TRUE(recorded.complete);
    const ChannelList decoded = decodeMetadata(recorded.metadata);
    ASSERT_EQ(decoded.size(), controller->channels().size());
    EXPECT_EQ(decoded.front().scale.factor, live.scale.factor);

    // Created only now, so the spies see nothing of the recording phase and the count of one
    // replayChanged belongs to openRecording alone.
    QSignalSpy changed(controller.get(), &Controller::replayChanged);
    QSignalSpy messages(controller.get(), &Controller::message);
    ASSERT_TRUE(controller->openRecording(path));
    EXPECT_EQ(changed.count(), 1);
    // takeLast also removes the entry, so the check after the export cannot match this message
    // again.
    EXPECT_EQ(messages.takeLast().at(0).toString(), "记录已打开，使用记录时的配置快照");
    EXPECT_TRUE(controller->replayStart().isValid());

    const QString csv = dir.filePath("manual.csv");
    ASSERT_TRUE(controller->exportCsv(csv, live.id));
    EXPECT_EQ(messages.takeLast().at(0).toString(), "所选通道的完整原生采样数据已导出");
    const QStringList lines = QString::fromStdString(readAll(csv)).split('\n', Qt::SkipEmptyParts);
    // Collects the raw codes of the one exported channel in file order, skipping blocks of other
    // channels. Entry i must then match CSV row i + 1, as row 0 is the header.
    std::vector<double> rawCodes;
    for (const SampleBlockPtr& b : recorded.blocks)
        if (b->channelId == live.id)
            for (std::uint64_t i = 0; i < b->size(); ++i)
                rawCodes.push_back(b->rawAt(i));
    ASSERT_EQ(static_cast<std::size_t>(lines.size()), rawCodes.size() + 1);
    ASSERT_GT(rawCodes.size(), 3u * 4800u);
    double last = 0.0;
    for (std::size_t i = 0; i < rawCodes.size(); ++i) {
        const QStringList row = lines[static_cast<qsizetype>(i + 1)].split(',');
        const double value = std::strtod(row[5].toStdString().c_str(), nullptr);
        // Compares bit patterns, not rounded values: the CSV text must carry enough digits to
        // parse back to the identical double. Even 0.0 and -0.0 would count as different. ASSERT
        // stops at the first bad row instead of reporting thousands.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value),
                  std::bit_cast<std::uint64_t>(scaledValue(rawCodes[i], live.scale))) << i;
        last = value;
    }
    // The engine stopped right after the last recorded block.
    for (const ChannelSnapshot& c : controller->snapshot().channels)
        if (c.id == live.id) {
            EXPECT_EQ(c.value, last);
        }
}

TEST(ControllerReplay, RefusesRecordingWhileStoppedAndKeepsTheReplayOnFailure)
{
    // Message texts depend on the installed language, so it is fixed before they are compared.
    // This dereferences qApp, so a QApplication must already exist.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    QTemporaryDir dir;
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto controller = simulatedController(clock);
    QSignalSpy messages(controller.get(), &Controller::message);
    EXPECT_FALSE(controller->startRecording(dir.filePath("x.mra")));
    EXPECT_EQ(messages.takeLast().at(0).toString(), QString::fromUtf8("请先开始预览"));

    QFile junk(dir.filePath("junk.mra"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a recording");
    junk.close();
    EXPECT_FALSE(controller->openRecording(junk.fileName()));
    EXPECT_EQ(messages.takeLast().at(0).toString(), QString::fromUtf8("不支持的记录格式或版本"));
    EXPECT_TRUE(controller->replayPath().isEmpty());
    const std::string id = "sim/ch1";
    // The failed open left no replay, so there is no recorded channel to choose and the export is
    // refused with its own message.
    EXPECT_FALSE(controller->exportCsv(dir.filePath("none.csv"), id));
    EXPECT_EQ(messages.takeLast().at(0).toString(), "请选择记录中的通道");
}

// A large recording goes through the archive: it is read block by block
// again for the export, which matches the in-memory export byte for byte.
TEST(ControllerReplay, ArchiveAndMemoryGiveTheSameCsv)
{
    QTemporaryDir dir;
    const ChannelList channels{testing::simulatedBridge()};
    const std::filesystem::path path = nativePath(dir.filePath("r.mra"));
    {
        // The enclosing braces destroy the builder before openReplay touches the file.
        testing::ReplayRecordingBuilder builder(path, testing::metadataFor(channels).toStdString(), {4, true, true});
        for (std::uint64_t b = 0; b < 40; ++b) {
            SampleBlock block;
            block.channelId = "sim/ch1";
            // Leaves a hole in the middle: block 19 covers samples 1900 to 1999, and block 20
            // starts at 2007 instead of 2000. Both export routes must treat the 7 absent samples
            // alike.
            block.startIndex = b * 100 + (b >= 20 ? 7 : 0);
            block.rate = {4800, 1};
            RawSamples codes(100);
            // The cast comes before the subtraction, because b and i are unsigned and the
            // difference would otherwise wrap. For b = 1 and i = 2 the code is 7919 + 209458 -
            // 8000000 = -7782623. Neighbouring samples differ, so a swapped or repeated block
            // would show in the CSV.
            for (std::size_t i = 0; i < codes.size(); ++i)
                codes[i] = static_cast<std::int32_t>((b * 7919 + i * 104729) % 16000000) - 8000000;
            block.samples = codes;
            builder.add(block);
        }
        builder.finish();
    }
    const OpenedReplay memory = openReplay(path, {});
    // A memory limit of 0 sends even this small file through the archive, so both routes read the
    // same bytes.
    const OpenedReplay archive = openReplay(path, {}, 0);
    ASSERT_FALSE(memory.archive);
    ASSERT_TRUE(archive.archive);
    EXPECT_TRUE(archive.loading || archive.file.complete)
        << "a copy taken once loading had ended is the whole intact file";
    EXPECT_EQ(memory.file.blocks.size(), 40u);
    const std::vector<std::string> ids{"sim/ch1"};
    const QDateTime start = recordingStartTime(memory.file.metadata);
    // The odd 123 ms checks that the fraction of a second survives being written to and read from
    // the metadata.
    EXPECT_EQ(start, QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    const QString a = dir.filePath("a.csv");
    const QString b = dir.filePath("b.csv");
    // The two exports differ only in where blocks and channels come from. A null archive makes the
    // source use the blocks held in the file object.
    exportReplayCsv(a, {&memory.channels, ids, start, replayTimeOrigin(memory)},
                    replayBlockSource(memory.file, nullptr));
    exportReplayCsv(b, {&archive.channels, ids, start, replayTimeOrigin(archive)},
                    replayBlockSource(archive.file, archive.archive));
    EXPECT_EQ(readAll(a).size(), readAll(b).size());
    EXPECT_EQ(readAll(a), readAll(b));
}

// Background tasks get their own archive for a small recording and share the
// controller's for a large one; neither call changes the controller.
TEST(ControllerReplay, ArchiveLoaderOpensAFreshArchiveOnlyForSmallFiles)
{
    QTemporaryDir dir;
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto controller = simulatedController(clock);
    const std::string metadata = testing::metadataFor({testing::simulatedBridge()}).toStdString();
    // Writes 8 adjoining blocks of 10 samples, starting at 0, 10, up to 70. The flag decides
    // whether the file gets its footer, and with it which route openRecording takes.
    const auto write = [&](const QString& file, bool finished) {
        testing::ReplayRecordingBuilder builder(nativePath(file), metadata, {1, false, false});
        for (std::uint64_t b = 0; b < 8; ++b) {
            SampleBlock block;
            block.channelId = "sim/ch1";
            block.startIndex = b * 10;
            block.rate = {4800, 1};
            // Parentheses matter here: they make ten copies of b, where braces would make a list
            // of two samples.
            block.samples = RawSamples(10, static_cast<std::int32_t>(b));
            builder.add(block);
        }
        if (finished)
            builder.finish();
    };
    const QString small = dir.filePath("small.mra");
    // Without a footer the file cannot be read into memory and is indexed.
    const QString indexed = dir.filePath("indexed.mra");
    write(small, true);
    write(indexed, false);

    ASSERT_TRUE(controller->openRecording(small));
    ASSERT_FALSE(controller->replayArchive());
    // For a recording held in memory, each call of the loader opens another archive, hence two
    // different pointers. The controller must still report none of its own afterwards.
    const auto smallLoader = controller->replayArchiveLoader();
    const std::shared_ptr<const ReplayArchive> first = smallLoader();
    const std::shared_ptr<const ReplayArchive> second = smallLoader();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->channels().size(), 1u);
    EXPECT_FALSE(controller->replayArchive());

    ASSERT_TRUE(controller->openRecording(indexed));
    const std::shared_ptr<const ReplayArchive> archive = controller->replayArchive();
    ASSERT_TRUE(archive);
    // For an indexed recording the loader hands out the very archive the controller holds, so the
    // file is not indexed a second time.
    EXPECT_EQ(controller->replayArchiveLoader()(), archive);
    // A loader taken earlier keeps the recording it was taken for.
    EXPECT_NE(smallLoader(), archive);
    // Progress is read straight after the call with no wait, so the cancel must have taken effect
    // by the time it returns.
    controller->cancelReplayLoading();
    EXPECT_FALSE(controller->replayLoadProgress().loading);
}

// Waits for the archive's loader, which runs on its own; the progress it
// posts is then taken in. Its last report is posted just after it has stopped
// loading: a cancel then stops nothing and only waits for its thread.
void waitForTheLoad(Controller& controller)
{
    // No events are processed in this loop, so the loading state has to be readable without them.
    // A recording held in memory has no archive, which is why the pointer is tested before the
    // cancel.
    while (controller.replayLoadProgress().loading)
        std::this_thread::yield();
    if (const std::shared_ptr<const ReplayArchive> archive = controller.replayArchive())
        archive->cancelLoading();
    QCoreApplication::processEvents();
}

// A recorded block keeps one over-range flag, set when any of its samples was
// over range. Replay points, the readings and statistics the replay view takes
// from an archive, and the export mark only the sample that was; all samples
// of a block only when none of them explains its flag (the device's own).
TEST(ControllerReplay, OverRangeMarksOnlyTheSamplesThatWereOverRange)
{
    QTemporaryDir dir;
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto controller = simulatedController(clock);
    const ChannelDescriptor c = testing::simulatedBridge();
    constexpr std::int32_t kIn = 1000;
    constexpr std::int32_t kOver = 600000;
    // The test rests on these two codes lying on either side of the fixture's calibrated range, so
    // a changed fixture stops it here and not in a confusing mismatch later.
    ASSERT_FALSE(outsideCalibration(kIn, c.scale));
    ASSERT_TRUE(outsideCalibration(kOver, c.scale));
    struct Written {
        RawSamples codes;
        std::uint32_t flags;
    };
    const Written written[] = {
        {{kIn, kIn, kIn, kOver, kIn, kIn}, BlockFlag::kOutsideRange},
        {{kIn, kIn, kIn, kIn}, BlockFlag::kOutsideRange},
        {{kIn, kIn, kIn}, 0},
    };
    // One entry per sample across the three blocks. In samples 0 to 5 only sample 3 is over range
    // and explains the flag, so it alone is marked. Samples 6 to 9 carry the flag with no code
    // over range, so all four are marked. Samples 10 to 12 have no flag and no mark.
    const std::vector<bool> expected{false, false, false, true, false, false, true, true, true, true, false, false, false};
    RawSamples codes;
    for (const Written& w : written)
        codes.insert(codes.end(), w.codes.begin(), w.codes.end());
    const auto write = [&](const QString& file, bool finished) {
        testing::ReplayRecordingBuilder builder(nativePath(file), testing::metadataFor({c}).toStdString(),
                                                {1, false, false});
        // Start indexes accumulate to 0, 6 and 10 without gaps, so a sample's recorded index
        // equals its position in codes and expected.
        std::uint64_t start = 0;
        for (const Written& w : written) {
            SampleBlock block;
            block.channelId = c.id;
            block.startIndex = start;
            block.rate = c.rate;
            block.flags = w.flags;
            block.samples = w.codes;
            builder.add(block);
            start += w.codes.size();
        }
        if (finished)
            builder.finish();
    };

    struct Case {
        const char* name;
        bool finished; // without a footer the file is indexed, not read into memory
    };
    for (const Case k : {Case{"memory", true}, Case{"archive", false}}) {
        SCOPED_TRACE(k.name);
        const QString file = dir.filePath(QString::fromLatin1(k.name) + ".mra");
        write(file, k.finished);
        ASSERT_TRUE(controller->openRecording(file));
        // Confirms that the file really took the route the case is named for; otherwise both
        // passes could test the same code.
        ASSERT_EQ(controller->replayArchive() == nullptr, k.finished);
        waitForTheLoad(*controller);

        const std::vector<PlotPoint> points = controller->replayPoints(c.id, nullptr);
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(points[i].flag, expected[i]) << "point " << i;

        const QString csv = dir.filePath(QString::fromLatin1(k.name) + ".csv");
        ASSERT_TRUE(controller->exportCsv(csv, c.id));
        QStringList lines = QString::fromStdString(readAll(csv)).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(expected.size() + 1));
        // With the header gone, row i is sample i.
        lines.removeFirst();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QStringList row = lines[static_cast<qsizetype>(i)].split(',');
            ASSERT_EQ(row.size(), 8) << "row " << i;
            EXPECT_EQ(row[1].toULongLong(), i);
            EXPECT_EQ(row[4].toDouble(), codes[i]) << "row " << i;
            EXPECT_EQ(row[5].toDouble(), scaledValue(codes[i], c.scale)) << "row " << i;
            // The column is per sample, not per block: sample 4 must show 0 although its block was
            // written with kOutsideRange.
            EXPECT_EQ(row[7], expected[i] ? QStringLiteral("8") : QStringLiteral("0")) << "row " << i;
        }

        // The loader yields an archive in both cases, so the checks below also cover a file the
        // controller holds in memory.
        const auto archive = controller->replayArchiveLoader()();
        ASSERT_TRUE(archive);
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Looks each sample up by the time replayPoints gave it, so the two must agree on
            // sample times as well as on flags.
            const std::optional<ReplaySample> sample = archive->sample(c.id, points[i].t);
            ASSERT_TRUE(sample) << "sample " << i;
            EXPECT_EQ(sample->flag, expected[i]) << "sample " << i;
        }
        struct Window {
            // Both ends are included, so a window from 1 to 3 counts 3 samples.
            std::size_t from, to;
            std::uint8_t flags;
        };
        // The windows probe the edges of the marks. Samples 0 to 2 stop just short of sample 3, 1
        // to 3 end on it, and 4 to 5 lie after it in the same flagged block and must be clear.
        // Samples 5 to 6 cross into the second block and pick up its mark, 6 to 9 are that whole
        // block, and 10 to 12 are clear.
        for (const Window w : {Window{0, 2, 0}, Window{1, 3, 1}, Window{4, 5, 0}, Window{5, 6, 1}, Window{6, 9, 1}, Window{10, 12, 0}}) {
            const WindowStatistics stats = archive->statistics(c.id, points[w.from].t, points[w.to].t);
            EXPECT_EQ(stats.count, w.to - w.from + 1) << w.from;
            EXPECT_EQ(stats.flags, w.flags) << "samples " << w.from << " to " << w.to;
        }
    }
}

// A request that cannot be opened leaves the recording on screen as it was,
// its background load included.
TEST(ControllerReplay, AFailedOpenLeavesTheShownRecordingLoading)
{
    QTemporaryDir dir;
    testing::FakeSteadyClock clock(std::chrono::milliseconds(1));
    auto controller = simulatedController(clock);
    const ChannelDescriptor c = testing::simulatedBridge();
    const QString shown = dir.filePath("shown.mra");
    {
        // Far more blocks than the loader's first batch; no footer, so it is indexed.
        testing::ReplayRecordingBuilder builder(nativePath(shown), testing::metadataFor({c}).toStdString(),
                                                {16, false, false});
        for (std::uint64_t b = 0; b < 40000; ++b) {
            SampleBlock block;
            block.channelId = c.id;
            block.startIndex = b * 16;
            block.rate = c.rate;
            block.samples = RawSamples(16, static_cast<std::int32_t>(b));
            builder.add(block);
        }
    }
    QFile junk(dir.filePath("junk.mra"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a recording");
    junk.close();

    ASSERT_TRUE(controller->openRecording(shown));
    const auto archive = controller->replayArchive();
    ASSERT_TRUE(archive);
    // The test means something only while the load is still running. On a machine that has
    // finished it by now the result is a skip, not a failure.
    if (!controller->replayLoadProgress().loading)
        GTEST_SKIP() << "the recording had loaded before the failed requests";
    QSignalSpy changed(controller.get(), &Controller::replayChanged);
    // Two kinds of failure: a file that does not exist, and one that exists but holds no
    // recording. Neither may emit replayChanged, alter the path or replace the archive.
    EXPECT_FALSE(controller->openRecording(dir.filePath("missing.mra")));
    EXPECT_FALSE(controller->openRecording(junk.fileName()));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(controller->replayPath(), shown);
    EXPECT_EQ(controller->replayArchive(), archive);

    waitForTheLoad(*controller);
    const ReplayLoadProgress progress = controller->replayLoadProgress();
    // waitForTheLoad ends with a cancel, but only once loading is over, so a cancelled state here
    // would come from one of the failed opens. Equal byte counts show that the load ran to the
    // end.
    EXPECT_FALSE(progress.cancelled);
    EXPECT_EQ(progress.bytesRead, progress.fileSize);
    const std::optional<ReplaySummary> summary = archive->summaryCopy(c.id);
    ASSERT_TRUE(summary && summary->last);
    // 40000 blocks of 16 samples make 640000, so the last one has index 639999.
    EXPECT_DOUBLE_EQ(summary->last->t, c.rate.secondsAt(40000 * 16 - 1)) << "indexed to the end";
}

// Writes the blocks to a finished file, opens it and returns the exception's text, or "opened" if
// there was none. Only openReplay stands inside the try, so a failure while building the file
// escapes and is not mistaken for a refusal. A memoryLimit of 0 selects the archive route.
std::string openError(const std::filesystem::path& path, const SampleBlocks& blocks, const ChannelList& channels,
                      std::uint64_t memoryLimit = kReplayMemoryLimit)
{
    {
        testing::ReplayRecordingBuilder builder(path, testing::metadataFor(channels).toStdString(), {4, true, true});
        for (const SampleBlockPtr& b : blocks)
            builder.add(*b);
        builder.finish();
    }
    try {
        openReplay(path, {}, memoryLimit);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "opened";
}

// Makes a block of already computed values at 4800 samples per second. It sets no time anchor; a
// test that needs one adds it to a copy.
SampleBlockPtr block(const std::string& id, std::uint64_t start, ValueSamples values, std::uint32_t flags = 0)
{
    auto b = std::make_shared<SampleBlock>();
    b->channelId = id;
    b->startIndex = start;
    b->rate = {4800, 1};
    b->flags = flags;
    b->samples = std::move(values);
    return b;
}

TEST(ReplayOpening, ChecksRecordedBlocksAgainstTheirMetadata)
{
    QTemporaryDir dir;
    const ChannelList channels{testing::simulatedBridge(), testing::mathChannel("math/sum")};
    const double nan = std::nan("");
    // Indexes may skip ahead but not go back: after samples 0 and 1 a block at 5 opens, while one
    // at 1 is refused. NaN passes only in the computed channel and only with kInvalidComputed.
    // Infinity is refused even with that flag, and so is a flagged NaN in sim/ch1.
    const struct {
        const char* name;
        SampleBlocks blocks;
        const char* result;
    } cases[] = {
        {"gap", {block("math/sum", 0, {1, 2}), block("math/sum", 5, {3})}, "opened"},
        {"overlap by one", {block("math/sum", 0, {1, 2}), block("math/sum", 1, {3})}, "Recorded sample index is invalid"},
        {"unknown channel", {block("math/other", 0, {1})}, "Recorded blocks do not match metadata"},
        {"NaN without flag", {block("math/sum", 0, {nan})}, "Non-finite recorded sample"},
        {"NaN with flag", {block("math/sum", 0, {nan}, BlockFlag::kInvalidComputed)}, "opened"},
        {"infinity with flag", {block("math/sum", 0, {INFINITY}, BlockFlag::kInvalidComputed)},
         "Non-finite recorded sample"},
        {"NaN in a physical channel", {block("sim/ch1", 0, {nan}, BlockFlag::kInvalidComputed)},
         "Non-finite recorded sample"},
    };
    int n = 0;
    // The counter gives each case a file of its own, c0.mra onwards.
    for (const auto& c : cases)
        EXPECT_EQ(openError(nativePath(dir.filePath(QString("c%1.mra").arg(n++))), c.blocks, channels), c.result)
            << c.name;
}

TEST(ReplayOpening, VoltageScaleWithoutItsCompanionChannelIsRefused)
{
    QTemporaryDir dir;
    // Only the bridge is listed, and no blocks are written, so the refusal has to come from the
    // metadata alone.
    const ChannelList channels{testing::deviceBridge("tqx500/1")};
    EXPECT_EQ(openError(nativePath(dir.filePath("v.mra")), {}, channels), "记录缺少对应的固件校准电压通道");
}

// A small file is checked in memory, a large one by the archive; both refuse
// in the language of the run.
TEST(ReplayOpening, MissingCompanionRefusalIsTranslatedForSmallAndLargeFiles)
{
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        {"zh_CN", "记录缺少对应的固件校准电压通道"},
        {"en", "The recording lacks the corresponding firmware-calibrated voltage channel"},
        {"zh_TW", "記錄缺少對應的韌體校準電壓通道"},
    };
    QTemporaryDir dir;
    const ChannelList channels{testing::deviceBridge("tqx500/1")};
    int n = 0;
    for (const auto& c : cases) {
        installLanguage(*qApp, QString::fromLatin1(c.language));
        // Each language runs once within the memory limit and once with a limit of 0, giving six
        // files. Both checks must produce the same translated sentence.
        for (const std::uint64_t limit : {kReplayMemoryLimit, std::uint64_t{0}}) {
            const auto path = nativePath(dir.filePath(QString("v%1.mra").arg(n++)));
            EXPECT_EQ(openError(path, {}, channels, limit), c.text) << c.language << " limit " << limit;
        }
    }
    // The language belongs to the application and outlasts this test, so it is put back for tests
    // that compare Chinese messages. The loop uses EXPECT, so a mismatch still gets here.
    installLanguage(*qApp, QStringLiteral("zh_CN"));
}

TEST(ReplayOpening, MissingCompanionBlocksAreRebuiltFromTheDeviceTable)
{
    const ChannelList channels{testing::deviceBridge("tqx500/1"), testing::deviceCompanion("tqx500/1")};
    auto raw = std::make_shared<SampleBlock>();
    raw->channelId = "tqx500/1/ch1";
    raw->rate = {4800, 1};
    // Covers zero and both signs. No voltage block is passed in, so the second block in the result
    // must have been made from these codes.
    raw->samples = RawSamples{0, 4000000, -4000000};
    const SampleBlocks attached = attachVoltageCompanions({raw}, channels);
    ASSERT_EQ(attached.size(), 2u);
    EXPECT_EQ(attached[1]->channelId, "tqx500/1/ch1/voltage");
    // The raw block must point to the same object that stands in the list, not to an equal copy.
    EXPECT_EQ(attached[0]->companion, attached[1]);
}

TEST(ReplayOpening, StartTimeAndOriginFallBackWhenMissing)
{
    // A missing key and text that is no date both give an invalid time instead of an exception.
    // Spaces around a proper timestamp are tolerated.
    EXPECT_FALSE(recordingStartTime(R"({"schemaVersion":2})").isValid());
    EXPECT_FALSE(recordingStartTime(R"({"createdAt":"yesterday"})").isValid());
    EXPECT_EQ(recordingStartTime(R"({"createdAt":" 2024-01-02T03:04:05Z "})"),
              QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    OpenedReplay replay;
    replay.file.blocks = {block("a", 5, {1})};
    // Without an anchor the origin is 0, even though the first block starts at sample 5; the start
    // index is not turned into an offset.
    EXPECT_EQ(replayTimeOrigin(replay), 0.0);
    auto anchored = std::make_shared<SampleBlock>(*block("a", 5, {1}));
    anchored->timeAnchor = 2.5;
    // The second block is empty and has no anchor, and it must not pull the origin away from the
    // 2.5 of the first.
    replay.file.blocks = {anchored, block("b", 0, {})};
    EXPECT_EQ(replayTimeOrigin(replay), 2.5);
}

} // namespace
} // namespace mirast::desktop
