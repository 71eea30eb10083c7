#include "controller_fixture.h"

#include "desktop/controller/acquisition_awake.h"
#include "desktop/controller/replay_opening.h"
#include "desktop/controller/system_power_events.h"
#include "desktop/controller/task_run.h"
#include "desktop/foundation/i18n.h"
#include "recording/recording_format.h"
#include "recording/recording_reader.h"
#include "support/file_size_limit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace mirast::desktop::testing {
namespace {

const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

constexpr const char* kBridge = "sim-bridge/ch1";

// Hands out pipe ends as inhibitor locks so a test can see them closed, or
// says that no inhibitor exists, or refuses like a logind that says no.
class FakeInhibitor : public SleepInhibitor {
public:
    enum class Answer { lock, none, refuse };
    explicit FakeInhibitor(Answer answer) : answer_(answer) {}
    ~FakeInhibitor() override
    {
        if (readEnd_ >= 0)
            ::close(readEnd_);
    }
    std::optional<int> inhibit() override
    {
        ++calls;
        if (answer_ == Answer::refuse)
            throw std::runtime_error("Inhibit failed: Access denied");
        if (answer_ == Answer::none)
            return std::nullopt;
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        readEnd_ = ends[0];
        lock = ends[1];
        return lock;
    }
    bool lockOpen() const { return lock >= 0 && ::fcntl(lock, F_GETFD) != -1; }

    int calls = 0;
    int lock = -1;

private:
    Answer answer_;
    int readEnd_ = -1;
};

// An interruption by a failed write as the task tells it: the interruption,
// at once the system's reason, then `told` and the file.
bool toldWithFile(const QString& message, const char* told, const QString& path)
{
    const QRegularExpression pattern(QString::fromUtf8("^采集任务已中断。\\S.*（系统错误 %1：[^）]*）%2$")
                                         .arg(EFBIG)
                                         .arg(QRegularExpression::escape(QString::fromUtf8(told) + path)));
    return pattern.match(message).hasMatch();
}

// Whether a replay would find samples in the file; a file cut inside its
// header does not open at all.
bool holdsBlocks(const QString& path)
{
    try {
        return !readRecording(nativePath(path)).blocks.empty();
    } catch (const std::exception&) {
        return false;
    }
}

class ControllerTasks : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        controller_ = simulatorController();
        controller_->setTaskTime({[this] { return wall_; }, clock_.function()});
        controller_->setSleepInhibitor(inhibitor_);
        spy_ = std::make_unique<QSignalSpy>(controller_.get(), &Controller::message);
    }
    void TearDown() override
    {
        spy_.reset();
        controller_.reset();
    }

    AcquisitionTaskSettings settings(AcquisitionTaskMode mode, std::string id = "t1") const
    {
        AcquisitionTaskSettings s;
        s.taskId = std::move(id);
        s.mode = mode;
        s.multipleTasks = true;
        s.channels = {kBridge};
        s.outputDirectory = folder_.path();
        return s;
    }

    // A task that starts at once and records until it is stopped: a trigger
    // task on a rising edge of the bridge, keeping ten minutes after it.
    AcquisitionTaskSettings recordingUntilStopped(AcquisitionTaskMode mode) const
    {
        AcquisitionTaskSettings s = settings(mode);
        s.delaySeconds = 0.0;
        s.durationSeconds.reset();
        s.triggerChannel = kBridge;
        s.condition = {TriggerCondition::kRisingEdge, 25.0, 0.0};
        s.preSeconds = 0.0;
        s.postSeconds = 600.0;
        return s;
    }

    QString lastMessage() const { return spy_->isEmpty() ? QString() : spy_->last().at(0).toString(); }

    const Controller::TaskRun* run(const std::string& id) const
    {
        const auto found = controller_->taskRuns().find(id);
        return found == controller_->taskRuns().end() ? nullptr : &found->second;
    }

    // Ticks the tasks until `condition` holds.
    template <typename Condition>
    bool tickUntil(Condition condition)
    {
        return eventually([&] {
            controller_->advanceAcquisitionTask();
            return condition();
        });
    }

    // Waits until the engine reports the task in `state`, polling the
    // controller without turning the event loop: the controller's own task
    // timer would otherwise act on that state in a tick of its own, before
    // the one the test means.
    bool engineReaches(const std::string& id, std::int32_t state)
    {
        const auto reached = [&] {
            controller_->poll();
            const auto engine = controller_->snapshot().tasks.find(id);
            return engine != controller_->snapshot().tasks.end() && engine->second.state == state;
        };
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!reached() && std::chrono::steady_clock::now() < cap)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return reached();
    }

    // Lets the running stream deliver a fifth of a second more.
    void letSamplesArrive()
    {
        controller_->poll();
        const double from = controller_->snapshot().channels.front().time;
        ASSERT_TRUE(eventually([&] {
            controller_->poll();
            return controller_->snapshot().channels.front().time > from + 0.2;
        }));
    }

    QTemporaryDir folder_;
    QDateTime wall_ = QDateTime(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC);
    std::shared_ptr<FakeInhibitor> inhibitor_ = std::make_shared<FakeInhibitor>(FakeInhibitor::Answer::lock);
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(ControllerTasks, InvalidSettingsAreRefusedWithTheirTextAndLeaveNothingBehind)
{
    struct Case {
        const char* name;
        std::function<void(AcquisitionTaskSettings&)> change;
        const char* text;
    };
    const QDateTime past = wall_.addSecs(-1);
    const std::vector<Case> cases{
        {"missing folder", [&](auto& s) { s.outputDirectory = folder_.filePath("absent"); }, "请选择可写入的记录文件夹。"},
        {"channel twice", [](auto& s) { s.channels = {kBridge, kBridge}; }, "记录通道已变更，请重新选择。"},
        {"unknown channel", [](auto& s) { s.channels = {"gone"}; }, "记录通道已变更，请重新选择。"},
        {"no channel", [](auto& s) { s.channels.clear(); }, "请至少选择一个记录通道。"},
        {"timed without start", [](auto& s) { s.mode = AcquisitionTaskMode::timed; }, "开始时间必须在当前时间之后。"},
        {"timed a second ago",
         [&](auto& s) {
             s.mode = AcquisitionTaskMode::timed;
             s.startsAt = past;
         },
         "开始时间必须在当前时间之后。"},
        {"trigger ending now",
         [&](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = kBridge;
             s.endsAt = wall_;
         },
         "结束时间必须晚于任务的开始时间。"},
        {"interval equal to duration",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::periodic;
             s.intervalSeconds = 60.0;
         },
         "采集周期必须大于每次采集时长。"},
        {"periodic without duration",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::periodic;
             s.durationSeconds.reset();
         },
         "请输入有效的采集时长。"},
        {"countdown below zero",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::countdown;
             s.delaySeconds = -0.5;
         },
         "请输入有效的倒计时。"},
        {"trigger on no channel", [](auto& s) { s.mode = AcquisitionTaskMode::trigger; },
         "请选择一个有效的物理触发通道。"},
        {"at least none",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = kBridge;
             s.triggerLogic = TriggerLogic::atLeastN;
             s.triggerMinMatchCount = 0;
         },
         "至少满足条件数必须在有效范围内。"},
        {"at least more than the rules",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = kBridge;
             s.triggerLogic = TriggerLogic::atLeastN;
             s.triggerMinMatchCount = 2;
         },
         "至少满足条件数必须在有效范围内。"},
        {"negative pre-trigger",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = kBridge;
             s.preSeconds = -1.0;
         },
         "请检查触发阈值、保持时间和前后记录时长。"},
        {"custom end without rules",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = kBridge;
             s.endCondition = 3;
         },
         "请检查结束条件的物理通道和阈值设置。"},
        {"second auto-tare entry too short",
         [](auto& s) { s.autoTareChannels = {{kBridge, 1.0}, {kBridge, 0.1}}; },
         "自动调零时长须在 0.2 至 30 秒之间。"},
        {"common auto-tare too long",
         [](auto& s) {
             s.autoTare = true;
             s.autoTareSeconds = 31.0;
         },
         "自动调零时长须在 0.2 至 30 秒之间。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcquisitionTaskSettings s = settings(AcquisitionTaskMode::timed);
        s.mode = AcquisitionTaskMode::countdown;
        c.change(s);
        const std::size_t errors = linesOf(*controller_, "operation_error").size();
        EXPECT_FALSE(controller_->startAcquisitionTask(s));
        EXPECT_EQ(lastMessage(), QString::fromUtf8(c.text));
        EXPECT_EQ(linesOf(*controller_, "operation_error").size(), errors + 1);
        EXPECT_TRUE(controller_->taskRuns().empty());
        EXPECT_TRUE(controller_->taskStatuses().empty());
        EXPECT_EQ(controller_->acquisitionAwake(), nullptr);
    }
    EXPECT_EQ(inhibitor_->calls, 0);
}

TEST_F(ControllerTasks, GateRefusalsSpeakOnlyThroughMessages)
{
    AcquisitionTaskSettings single = settings(AcquisitionTaskMode::normal);
    single.multipleTasks = false;
    EXPECT_FALSE(controller_->startAcquisitionTask(single));
    EXPECT_EQ(spy_->count(), 0);

    ASSERT_TRUE(controller_->startPreview());
    EXPECT_FALSE(controller_->canStartAcquisitionTask());
    EXPECT_FALSE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请先停止预览和记录，再启动采集任务。"));
    controller_->stopPreview();

    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
    AcquisitionTaskSettings different = settings(AcquisitionTaskMode::countdown);
    different.delaySeconds = 100.0;
    EXPECT_FALSE(controller_->startAcquisitionTask(different));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("该采集任务已在运行中。"));
    EXPECT_TRUE(linesOf(*controller_, "operation_error").empty());
    EXPECT_TRUE(controller_->canStartAcquisitionTask());
}

TEST_F(ControllerTasks, ManualPreviewAndRecordingGiveWayToARunningTask)
{
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
    letSamplesArrive();

    // A second preview is refused by message alone; a manual recording goes
    // through the failure report.
    EXPECT_FALSE(controller_->startPreview());
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请先停止采集任务。"));
    EXPECT_TRUE(linesOf(*controller_, "operation_error").empty());
    EXPECT_FALSE(controller_->startRecording(folder_.filePath("manual.mra")));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请先停止采集任务。"));
    const auto errors = linesOf(*controller_, "operation_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value("reason").toString(), QString::fromUtf8("请先停止采集任务。"));
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath("manual.mra")));
    EXPECT_TRUE(linesOf(*controller_, "recording_started").empty());

    // Either stop button ends the task instead of reaching the engine. A task
    // stopped before its first sample arrived names the file it leaves with
    // nothing to read.
    struct Case {
        const char* name;
        std::function<void(Controller&)> stop;
    };
    const std::vector<Case> cases{{"stopPreview", [](Controller& c) { c.stopPreview(); }},
                                  {"stopRecording", [](Controller& c) { c.stopRecording(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!controller_->aggregateTaskStatus().active) {
            ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
        }
        const QString path = folder_.filePath(run("t1")->baseName + QStringLiteral("-1.mra"));
        c.stop(*controller_);
        EXPECT_FALSE(controller_->aggregateTaskStatus().active);
        const QString message = controller_->acquisitionTaskStatus("t1").message;
        EXPECT_TRUE(message == QString::fromUtf8("采集任务已停止。") ||
                    message == QString::fromUtf8("采集任务已停止。没有可读取的数据写入磁盘，文件已保留：") + path)
            << message.toStdString();
        EXPECT_TRUE(linesOf(*controller_, "acquisition_stop_requested").empty());
        EXPECT_TRUE(linesOf(*controller_, "recording_stop_requested").empty());
    }
}

TEST_F(ControllerTasks, ClosingDuringATaskRecordingFinishesTheFileBeforeTheLastLine)
{
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
    letSamplesArrive();
    const QString log = controller_->eventLogPath();
    spy_.reset();
    controller_.reset();

    EXPECT_FALSE(inhibitor_->lockOpen());
    const QStringList files = QDir(folder_.path()).entryList({QStringLiteral("*.mra")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(readRecording(nativePath(folder_.filePath(files.front()))).complete);
    const auto lines = logLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("event").toString(), QStringLiteral("session_end"));
    EXPECT_EQ(lines.back().value("acquisitionRunning"), QJsonValue(true)) << "as the last snapshot showed it";
}

// A source that hands out ten samples a read, each code its index, until
// told to stop producing; the blocks after that are the stop's own.
class CountingStream {
public:
    static constexpr const char* kChannel = "dev/ai1";
    static constexpr SampleRate kRate{10, 1};

    SampleBlocks next()
    {
        std::lock_guard lock(mutex_);
        if (!producing_)
            return {};
        RawSamples codes;
        for (std::uint64_t i = 0; i < 10; ++i)
            codes.push_back(static_cast<std::int32_t>(next_ + i));
        SampleBlocks blocks{mirast::testing::makeRawBlock(kChannel, next_, std::move(codes), kRate)};
        next_ += 10;
        return blocks;
    }

    // Ends the reads' samples and gives the stop the next `count`; returns
    // the index after the last of them.
    std::uint64_t holdLast(mirast::testing::FakeDataSource& source, std::uint64_t count)
    {
        std::lock_guard lock(mutex_);
        producing_ = false;
        RawSamples codes;
        for (std::uint64_t i = 0; i < count; ++i)
            codes.push_back(static_cast<std::int32_t>(next_ + i));
        source.setFinalBlocks({mirast::testing::makeRawBlock(kChannel, next_, std::move(codes), kRate)});
        return next_ + count;
    }

    std::uint64_t produced() const
    {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    mutable std::mutex mutex_;
    bool producing_ = true;
    std::uint64_t next_ = 0;
};

// The samples of the file's only recording in index order: none missing,
// none twice, each code the index it was sent at.
std::vector<std::uint64_t> recordedIndices(const QString& folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.mra")}, QDir::Files);
    EXPECT_EQ(files.size(), 1);
    if (files.size() != 1)
        return {};
    const RecordingFile file = readRecording(nativePath(QDir(folder).filePath(files.front())));
    EXPECT_TRUE(file.complete) << file.error;
    std::vector<std::uint64_t> indices;
    for (const SampleBlockPtr& block : file.blocks) {
        if (block->channelId != CountingStream::kChannel)
            continue;
        for (std::uint64_t i = 0; i < block->size(); ++i) {
            EXPECT_EQ(block->rawAt(i), static_cast<double>(block->startIndex + i));
            indices.push_back(block->startIndex + i);
        }
    }
    for (std::size_t i = 1; i < indices.size(); ++i)
        EXPECT_EQ(indices[i], indices[i - 1] + 1) << "at " << i;
    return indices;
}

// The device's last frames, which only the acquisition's stop proves whole,
// reach the file whatever ends the recording: the window's close (a
// termination signal closes it too), the user's stop of a task, or the
// window going while a task records. The file ends with the last sample the
// device sent.
TEST_F(ControllerTasks, TheSamplesOnlyTheStopProvesEndEveryRecording)
{
    enum class End { close, taskStop, windowGone };
    struct Case {
        const char* name;
        bool task;
        End end;
    };
    const Case cases[] = {
        {"a close during a manual recording", false, End::close},
        {"a close during a task", true, End::close},
        {"the task stopped", true, End::taskStop},
        {"the window gone during a task", true, End::windowGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        CountingStream stream;
        controller_ = fakeController({mirast::testing::makeChannel(CountingStream::kChannel, "dev",
                                                                   CountingStream::kRate)});
        controller_->setTaskTime({[this] { return wall_; }, clock_.function()});
        controller_->setSleepInhibitor(inhibitor_);
        spy_ = std::make_unique<QSignalSpy>(controller_.get(), &Controller::message);
        source_->setOnEmptyRead([&stream] {
            std::this_thread::yield();
            return stream.next();
        });
        if (c.task) {
            AcquisitionTaskSettings s = settings(AcquisitionTaskMode::normal);
            s.channels = {CountingStream::kChannel};
            s.outputDirectory = folder.path();
            ASSERT_TRUE(controller_->startAcquisitionTask(s));
            ASSERT_TRUE(tickUntil([&] { return run("t1") && run("t1")->phase == Controller::TaskRun::timedRecording; }));
        } else {
            ASSERT_TRUE(controller_->startPreview());
            ASSERT_TRUE(controller_->startRecording(folder.filePath(QStringLiteral("manual.mra"))));
        }
        const std::uint64_t from = stream.produced();
        ASSERT_TRUE(eventually([&] {
            controller_->poll();
            return stream.produced() > from + 20 && controller_->snapshot().channels.front().sampleCount > from + 20;
        }));
        const std::uint64_t end = stream.holdLast(*source_, 7);
        if (c.end == End::close) {
            controller_->stopForClose();
        } else if (c.end == End::taskStop) {
            controller_->stopAcquisitionTask();
        } else {
            spy_.reset();
            controller_.reset();
        }

        const std::vector<std::uint64_t> indices = recordedIndices(folder.path());
        ASSERT_FALSE(indices.empty());
        EXPECT_EQ(indices.back(), end - 1);
        spy_.reset();
        controller_.reset();
    }
}

TEST_F(ControllerTasks, PowerRequestIsTakenOnceAndReleasedWithTheLastTask)
{
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal, "a")));
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal, "b")));
    EXPECT_EQ(inhibitor_->calls, 1);
    EXPECT_TRUE(inhibitor_->lockOpen());
    EXPECT_EQ(controller_->aggregateTaskStatus().message, QString::fromUtf8("运行中 2 个任务"));
    EXPECT_EQ(controller_->aggregateTaskStatus().runningTasks, 2u);
    EXPECT_TRUE(controller_->aggregateTaskStatus().taskId.empty());
    letSamplesArrive();

    controller_->stopAcquisitionTask("a");
    EXPECT_TRUE(inhibitor_->lockOpen());
    EXPECT_TRUE(controller_->snapshot().running) << "task b still records";
    controller_->stopAcquisitionTask("b");
    EXPECT_FALSE(inhibitor_->lockOpen());
    EXPECT_EQ(controller_->acquisitionAwake(), nullptr);
    EXPECT_FALSE(controller_->snapshot().running);
    EXPECT_FALSE(controller_->aggregateTaskStatus().active);
    EXPECT_EQ(controller_->aggregateTaskStatus().files, 2u);
}

class DelayRecorder : public SystemPowerEvents {
public:
    void setSleepDelayed(bool delayed) override { delayed_ = delayed; }
    bool sleepDelayed() const override { return delayed_; }

private:
    bool delayed_ = false;
};

TEST_F(ControllerTasks, SuspendIsDelayedWhileTasksRunAndASleepEndsEveryOne)
{
    DelayRecorder power;
    controller_->attachSystemPower(&power);
    EXPECT_FALSE(power.sleepDelayed());
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal, "a")));
    EXPECT_TRUE(power.sleepDelayed());
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal, "b")));
    controller_->stopAcquisitionTask("a");
    EXPECT_TRUE(power.sleepDelayed()) << "task b still runs";
    ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal, "a")));
    letSamplesArrive();
    std::map<std::string, QString> files;
    for (const std::string id : {"a", "b"})
        files[id] = folder_.filePath(run(id)->baseName + QStringLiteral("-1.mra"));

    emit power.sleepAnnounced();
    EXPECT_TRUE(controller_->taskRuns().empty());
    EXPECT_FALSE(power.sleepDelayed());
    EXPECT_FALSE(inhibitor_->lockOpen());
    EXPECT_FALSE(controller_->snapshot().running);
    // The sleep cuts the files short; each task counts its own as incomplete.
    const QString reason = QString::fromUtf8("系统休眠，采集任务已中断。");
    for (const std::string id : {"a", "b"}) {
        EXPECT_EQ(controller_->taskStatuses().at(id).message, reason) << id;
        EXPECT_EQ(controller_->taskStatuses().at(id).incompleteFile, files[id]) << id;
    }
    EXPECT_EQ(linesOf(*controller_, "acquisition_task_ended").size(), 3u);
    controller_->attachSystemPower(nullptr);
}

TEST_F(ControllerTasks, RefusingInhibitorStopsTheStartAndMissingOneIsLoggedOnce)
{
    controller_->setSleepInhibitor(std::make_shared<FakeInhibitor>(FakeInhibitor::Answer::refuse));
    EXPECT_FALSE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("无法阻止系统自动休眠，采集任务未启动。 无法阻止系统休眠：Access denied"));
    EXPECT_TRUE(controller_->taskRuns().empty());
    EXPECT_TRUE(linesOf(*controller_, "operation_error").empty());

    controller_->setSleepInhibitor(std::make_shared<FakeInhibitor>(FakeInhibitor::Answer::none));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
        EXPECT_FALSE(controller_->acquisitionAwake()->active());
        controller_->stopAcquisitionTask();
    }
    EXPECT_EQ(linesOf(*controller_, "idle_sleep_not_preventable").size(), 1u);
}

// Sleep is paused only by a held lock: without an inhibitor on the system the
// waiting trigger task says no more than that it waits, at its start and at
// every tick that finds it still waiting.
TEST_F(ControllerTasks, WaitingTriggerTaskSaysSleepIsPausedOnlyWhileALockIsHeld)
{
    struct Case {
        FakeInhibitor::Answer answer;
        const char* status;
    };
    for (const Case& c : {Case{FakeInhibitor::Answer::lock, "等待触发，自动休眠已暂停。"},
                          Case{FakeInhibitor::Answer::none, "等待触发。"}}) {
        SCOPED_TRACE(c.status);
        controller_->setSleepInhibitor(std::make_shared<FakeInhibitor>(c.answer));
        AcquisitionTaskSettings s = settings(AcquisitionTaskMode::trigger);
        s.triggerChannel = kBridge;
        s.condition = {TriggerCondition::kRisingEdge, 1e9, 0.0};
        ASSERT_TRUE(controller_->startAcquisitionTask(s));
        EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8(c.status));
        controller_->advanceAcquisitionTask();
        ASSERT_NE(run("t1"), nullptr);
        EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8(c.status));
        controller_->stopAcquisitionTask();
    }
}

TEST_F(ControllerTasks, AcquisitionAwakeReleaseIsHarmlessWithoutALock)
{
    AcquisitionAwake awake(inhibitor_);
    awake.release();
    EXPECT_FALSE(awake.active());
    awake.acquire();
    awake.acquire();
    EXPECT_EQ(inhibitor_->calls, 1);
    EXPECT_TRUE(awake.active());
    awake.release();
    EXPECT_FALSE(inhibitor_->lockOpen());
}

TEST_F(ControllerTasks, CountdownWithoutDelayRecordsAtOnceAndStopCountsItsFile)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::countdown);
    s.delaySeconds = 0.0;
    s.durationSeconds.reset();
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    ASSERT_NE(run("t1"), nullptr);
    EXPECT_EQ(run("t1")->phase, Controller::TaskRun::timedRecording) << "a simulator task never stabilizes";
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("正在记录…"));
    const QString base = run("t1")->baseName;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^MIRAST_\\d{8}_\\d{6}_[0-9a-f]{12}$")).match(base).hasMatch())
        << base.toStdString();

    letSamplesArrive();
    controller_->stopAcquisitionTask();
    const AcquisitionTaskStatus status = controller_->acquisitionTaskStatus("t1");
    EXPECT_EQ(status.message, QString::fromUtf8("采集任务已停止。"));
    EXPECT_EQ(status.files, 1u);
    EXPECT_FALSE(status.active);
    EXPECT_TRUE(QFileInfo::exists(folder_.filePath(base + QStringLiteral("-1.mra"))));
    const auto ended = linesOf(*controller_, "acquisition_task_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].value("files").toString(), QStringLiteral("1"));
    const auto started = linesOf(*controller_, "acquisition_task_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].value("mode").toString(), QStringLiteral("countdown"));
}

TEST_F(ControllerTasks, CountdownWaitsWithItsRemainingSeconds)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::countdown);
    s.delaySeconds = 10.0;
    clock_.setStep({});
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("倒计时 10 秒"));
    clock_.advance(std::chrono::milliseconds(8001));
    controller_->advanceAcquisitionTask();
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("倒计时 2 秒"));
    EXPECT_FALSE(controller_->snapshot().running);
}

TEST_F(ControllerTasks, LatePeriodicRecordingSkipsTheMissedPeriods)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::periodic);
    s.intervalSeconds = 10.0;
    s.durationSeconds = 0.1;
    s.repeatCount = 3;
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    ASSERT_EQ(run("t1")->phase, Controller::TaskRun::timedRecording);
    const QString base = run("t1")->baseName;

    wall_ = wall_.addSecs(35);
    ASSERT_TRUE(tickUntil([&] { return run("t1") && run("t1")->phase == Controller::TaskRun::waiting; }));
    const auto missed = linesOf(*controller_, "acquisition_task_periods_missed");
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_EQ(missed[0].value("count").toString(), QStringLiteral("3"));
    const QDateTime next = QDateTime(QDate(2024, 3, 5), QTime(8, 0, 40), Qt::UTC);
    EXPECT_EQ(run("t1")->nextStart, next);
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message,
              QString::fromUtf8("等待开始 · %1 · 已跳过 3 轮")
                  .arg(next.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").files, 1u);
    controller_->poll();
    EXPECT_FALSE(controller_->snapshot().running) << "the stream rests between periods";
    EXPECT_TRUE(QFileInfo::exists(folder_.filePath(base + QStringLiteral("_1-1.mra"))));
}

TEST_F(ControllerTasks, PeriodicTaskEndsBeforeAPeriodThatWouldPassItsEnd)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::periodic);
    s.intervalSeconds = 10.0;
    s.durationSeconds = 0.1;
    s.repeatCount = 0;
    s.endsAt = wall_.addSecs(10);
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    wall_ = wall_.addSecs(1);
    ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("采集任务已到设定的结束时间。"));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").files, 1u);
}

// The whole road of a trigger task over the simulator's force channel: it
// arms, fires on the first upward crossing and writes one segment that holds
// exactly the half second before and the second after the edge.
TEST_F(ControllerTasks, TriggerTaskRecordsTheWindowAroundASimulatedEdge)
{
    constexpr double kThreshold = 25.0;
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::trigger);
    s.triggerChannel = kBridge;
    s.condition = {TriggerCondition::kRisingEdge, kThreshold, 0.0};
    s.preSeconds = 0.5;
    s.postSeconds = 1.0;
    s.repeatCount = 1;
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("等待触发，自动休眠已暂停。"));
    const QString base = run("t1")->baseName;
    ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("采集任务已完成。"));
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").files, 1u);
    EXPECT_EQ(controller_->acquisitionAwake(), nullptr);

    const RecordingFile file = readRecording(nativePath(folder_.filePath(base + QStringLiteral("-1.mra"))));
    ASSERT_TRUE(file.complete) << file.error;
    std::vector<double> values;
    std::optional<std::uint64_t> first;
    std::uint64_t next = 0;
    for (const SampleBlockPtr& block : file.blocks) {
        if (block->channelId != kBridge)
            continue;
        if (!first)
            next = *(first = block->startIndex);
        ASSERT_EQ(block->startIndex, next) << "the segment is contiguous";
        next += block->size();
        for (const std::int32_t code : std::get<RawSamples>(block->samples))
            values.push_back(code * 0.001);
    }
    ASSERT_EQ(values.size(), 7200u) << "1.5 s at 4800 Hz";
    EXPECT_TRUE(s.condition.matchesSample(values[2400], values[2399]));
    for (std::size_t i = 1; i < 2400; ++i)
        ASSERT_FALSE(s.condition.matchesSample(values[i], values[i - 1])) << "earlier edge at " << i;
    const QJsonObject task = QJsonDocument::fromJson(QByteArray::fromStdString(file.metadata))
                                 .object()
                                 .value("acquisitionTask")
                                 .toObject();
    EXPECT_EQ(task.value("condition").toString(), QStringLiteral("rising_edge"));
    EXPECT_EQ(task.value("triggerUnit").toString(), QStringLiteral("N"));
}

// The output folder vanishes after the task was accepted: a timed task is
// refused by the engine when its recording starts, a trigger task fails in
// the engine when its segment opens. Either way the task ends interrupted
// with the reason, counts no file and gives the stream and the power back.
// The trigger task runs on a scripted source whose edge comes only once the
// folder is gone.
TEST_F(ControllerTasks, ATaskWhoseFileCannotBeCreatedEndsInterruptedWithTheReason)
{
    installLanguage(*qApp, QStringLiteral("zh_CN"));
    const SampleRate k100{100, 1};
    ChannelDescriptor scripted = mirast::testing::makeChannel("dev/a", "dev", k100);
    scripted.scale.valid = true;
    scripted.scale.factor = 1.0;
    scripted.sensor.unit = "N";
    struct Case {
        const char* name;
        AcquisitionTaskMode mode;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"timed", AcquisitionTaskMode::timed, QString::fromUtf8("采集任务的输出文件夹、文件名、通道或记录配置无效。")},
        {"trigger", AcquisitionTaskMode::trigger, QString::fromUtf8("无法创建记录文件")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool trigger = c.mode == AcquisitionTaskMode::trigger;
        if (trigger) {
            spy_.reset();
            controller_ = fakeController({scripted});
            controller_->setTaskTime({[this] { return wall_; }, clock_.function()});
            controller_->setSleepInhibitor(inhibitor_);
            spy_ = std::make_unique<QSignalSpy>(controller_.get(), &Controller::message);
        }
        const std::string channel = trigger ? scripted.id : kBridge;
        QTemporaryDir output;
        ASSERT_TRUE(output.isValid());
        AcquisitionTaskSettings s = settings(c.mode);
        s.channels = {channel};
        s.outputDirectory = output.path();
        s.startsAt = wall_.addSecs(1);
        s.durationSeconds = 0.1;
        s.triggerChannel = channel;
        s.condition = {TriggerCondition::kRisingEdge, 25.0, 0.0};
        s.preSeconds = 0.0;
        s.postSeconds = 0.1;
        ASSERT_TRUE(controller_->startAcquisitionTask(s));
        ASSERT_TRUE(QDir(output.path()).removeRecursively());
        wall_ = wall_.addSecs(1);
        if (trigger) {
            RawSamples codes(100, 0);
            std::fill(codes.begin() + 50, codes.end(), 100);
            source_->queueRead({mirast::testing::makeRawBlock(channel, 0, codes, k100)});
        }
        ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));

        const AcquisitionTaskStatus status = controller_->acquisitionTaskStatus("t1");
        EXPECT_EQ(status.message, QString::fromUtf8("采集任务已中断。") + c.reason);
        EXPECT_EQ(status.files, 0u);
        EXPECT_FALSE(status.active);
        EXPECT_EQ(lastMessage(), status.message);
        controller_->poll();
        EXPECT_FALSE(controller_->snapshot().running);
        EXPECT_EQ(controller_->acquisitionAwake(), nullptr);
        const auto ended = linesOf(*controller_, "acquisition_task_ended");
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back().value("message").toString(), status.message);
    }
}

// The disk fills while a task writes: the task ends interrupted with the
// system error, and the file it was writing stays, cut short but readable.
// It counts as kept and is named as the incomplete one, in the status and
// in the event log.
TEST_F(ControllerTasks, ATaskInterruptedByAFullDiskCountsAndNamesTheFileItKept)
{
    struct Case {
        const char* name;
        AcquisitionTaskMode mode;
    };
    const Case cases[] = {{"countdown", AcquisitionTaskMode::countdown}, {"trigger", AcquisitionTaskMode::trigger}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcquisitionTaskSettings s = recordingUntilStopped(c.mode);
        QSignalSpy failures(controller_.get(), &Controller::failure);
        ASSERT_TRUE(controller_->startAcquisitionTask(s));
        const QString path = folder_.filePath(run("t1")->baseName + QStringLiteral("-1.mra"));
        // A first page after the header, so that the file holds samples.
        ASSERT_TRUE(tickUntil([&] { return QFileInfo(path).size() > 0; }));
        const qint64 header = QFileInfo(path).size();
        ASSERT_TRUE(tickUntil([&] { return QFileInfo(path).size() > header; }));
        {
            // The limit holds for the whole process, the event log too: it is
            // lifted once the writer has failed, before the task's end is
            // logged (the task timer would take the end under the limit).
            const mirast::testing::FileSizeLimit full(static_cast<rlim_t>(QFileInfo(path).size()) + 1);
            ASSERT_TRUE(full.active());
            ASSERT_TRUE(engineReaches("t1", TaskState::kFailed));
        }
        ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));

        const AcquisitionTaskStatus status = controller_->acquisitionTaskStatus("t1");
        EXPECT_EQ(status.files, 1u);
        EXPECT_EQ(status.incompleteFile, path);
        // The interruption is told as a failure, a stop by hand is not: the
        // write's reason, then the file in a sentence of its own. The status
        // leaves the file to the line of saved files that names it.
        ASSERT_FALSE(failures.isEmpty());
        const QString notice = failures.last().at(0).toString();
        EXPECT_TRUE(toldWithFile(notice, "。不完整的文件已保留：", path)) << notice.toStdString();
        EXPECT_EQ(status.message + QString::fromUtf8("。不完整的文件已保留：") + path, notice);
        const RecordingFile file = readRecording(nativePath(path));
        EXPECT_FALSE(file.complete);
        EXPECT_FALSE(file.blocks.empty()) << file.error;
        const auto ended = linesOf(*controller_, "acquisition_task_ended");
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.back().value("files").toString(), QStringLiteral("1"));
        EXPECT_EQ(ended.back().value("incompleteFile").toString(), path);

        // The next run of the task starts with nothing kept.
        s.mode = AcquisitionTaskMode::countdown;
        s.delaySeconds = 60.0;
        ASSERT_TRUE(controller_->startAcquisitionTask(s));
        EXPECT_EQ(controller_->acquisitionTaskStatus("t1").files, 0u);
        EXPECT_TRUE(controller_->acquisitionTaskStatus("t1").incompleteFile.isEmpty());
        failures.clear();
        controller_->stopAcquisitionTask();
        EXPECT_TRUE(failures.isEmpty());
    }
}

// The bytes of a recording's header: the magic and the metadata frame.
qint64 headerBytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray start = file.read(static_cast<qint64>(mra::kMagic.size() + mra::kFrameOverhead));
    if (start.size() < static_cast<qint64>(mra::kMagic.size() + mra::kFrameOverhead))
        return -1;
    // The frame's type byte, then its payload length, little-endian.
    const auto* length = reinterpret_cast<const std::uint8_t*>(start.constData()) + mra::kMagic.size() + 1;
    const qint64 payload = length[0] | length[1] << 8 | length[2] << 16 | static_cast<qint64>(length[3]) << 24;
    return static_cast<qint64>(mra::kMagic.size() + mra::kFrameOverhead) + payload;
}

// A limit the file reaches before its first page: no page reaches the disk
// whole, so the file holds nothing a replay can show. It stays on disk but
// is not counted as kept; the interruption says that nothing readable
// reached the disk and names it.
TEST_F(ControllerTasks, ATaskWhoseFileGotNoPageWholeCountsNothingAsSaved)
{
    // The header of the same task's file, learnt from a run without a limit:
    // a first page can be small, so a limit just past the header is the only
    // one that surely cuts it.
    qint64 header = -1;
    {
        ASSERT_TRUE(controller_->startAcquisitionTask(recordingUntilStopped(AcquisitionTaskMode::trigger)));
        const QString path = folder_.filePath(run("t1")->baseName + QStringLiteral("-1.mra"));
        ASSERT_TRUE(tickUntil([&] { return QFileInfo(path).size() > 0; }));
        controller_->stopAcquisitionTask();
        ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));
        header = headerBytesOf(path);
        ASSERT_GT(header, 0);
        ASSERT_TRUE(QFile::remove(path));
    }
    struct Case {
        const char* name;
        AcquisitionTaskMode mode;
        rlim_t limit;
    };
    // Below the header, and past the header but short of any page frame (the
    // metadata's times may change its length by a byte or two).
    const Case cases[] = {{"countdown, header cut", AcquisitionTaskMode::countdown, 64},
                          {"trigger, first page cut", AcquisitionTaskMode::trigger, static_cast<rlim_t>(header) + 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AcquisitionTaskSettings s = recordingUntilStopped(c.mode);
        QSignalSpy failures(controller_.get(), &Controller::failure);
        QString path;
        {
            const mirast::testing::FileSizeLimit full(c.limit);
            ASSERT_TRUE(full.active());
            ASSERT_TRUE(controller_->startAcquisitionTask(s));
            path = folder_.filePath(run("t1")->baseName + QStringLiteral("-1.mra"));
            ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));
        }

        const AcquisitionTaskStatus status = controller_->acquisitionTaskStatus("t1");
        EXPECT_EQ(status.files, 0u);
        EXPECT_TRUE(status.incompleteFile.isEmpty()) << status.incompleteFile.toStdString();
        EXPECT_TRUE(toldWithFile(status.message, "。没有可读取的数据写入磁盘，文件已保留：", path))
            << status.message.toStdString();
        ASSERT_FALSE(failures.isEmpty());
        EXPECT_EQ(failures.last().at(0).toString(), status.message);
        ASSERT_TRUE(QFileInfo::exists(path));
        EXPECT_LE(QFileInfo(path).size(), static_cast<qint64>(c.limit));
        EXPECT_FALSE(holdsBlocks(path));
    }
}

// A start refused after a run that kept files no longer shows that run's
// files beside the refusal: they lie in that run's folder, not the one tried.
TEST_F(ControllerTasks, AStartAttemptLeavesTheLastRunsFilesBehind)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::countdown);
    s.delaySeconds = 0.0;
    s.durationSeconds = 0.2;
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    ASSERT_TRUE(tickUntil([&] { return !run("t1"); }));
    ASSERT_EQ(controller_->acquisitionTaskStatus("t1").files, 1u);

    QSignalSpy updates(controller_.get(), &Controller::updated);
    s.outputDirectory = folder_.filePath("absent");
    EXPECT_FALSE(controller_->startAcquisitionTask(s));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请选择可写入的记录文件夹。"));
    const AcquisitionTaskStatus status = controller_->acquisitionTaskStatus("t1");
    EXPECT_FALSE(status.active);
    EXPECT_EQ(status.files, 0u);
    EXPECT_TRUE(status.incompleteFile.isEmpty());
    EXPECT_TRUE(status.message.isEmpty()) << status.message.toStdString();
    EXPECT_EQ(controller_->aggregateTaskStatus().files, 0u);
    EXPECT_FALSE(updates.isEmpty()) << "the views hear that the last run's files are gone";
}

TEST_F(ControllerTasks, TaskMetadataDescribesTheTaskSetup)
{
    struct Case {
        const char* name;
        std::function<void(AcquisitionTaskSettings&)> change;
        const char* expected; // compact JSON of "acquisitionTask"
    };
    const std::vector<Case> cases{
        {"timed without duration",
         [&](auto& s) {
             s.mode = AcquisitionTaskMode::timed;
             s.startsAt = QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
             s.durationSeconds.reset();
             s.taskName = QStringLiteral("night");
         },
         R"({"channels":["sim-bridge/ch1"],"durationSeconds":null,"mode":"timed","startsAt":"2024-03-05T09:00:00.000Z","taskId":"t1","taskName":"night"})"},
        {"normal task whose settings still carry the panel's duration",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::normal;
             s.multipleTasks = true;
             s.durationSeconds = 60.0;
         },
         R"({"channels":["sim-bridge/ch1"],"durationSeconds":null,"mode":"normal","taskId":"t1"})"},
        {"trigger by groups with one rule",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerRules = {{kBridge, {TriggerCondition::kBetween, 1.0, 2.0}, 0}};
             s.triggerLogic = TriggerLogic::groups;
             s.postSeconds.reset();
             s.endCondition = 3;
             s.repeatCount = 0;
         },
         R"({"channels":["sim-bridge/ch1"],"condition":"between","holdSeconds":0,"mode":"trigger","postSeconds":null,"preSeconds":1,"repeatCount":0,"taskId":"t1","threshold":1,"triggerChannel":"sim-bridge/ch1","triggerConditions":[{"channel":"sim-bridge/ch1","condition":"between","group":1,"threshold":1,"unit":"N","upperThreshold":2}],"triggerUnit":"N","upperThreshold":2})"},
        {"trigger by expression on an unknown channel",
         [](auto& s) {
             s.mode = AcquisitionTaskMode::trigger;
             s.triggerChannel = "other";
             s.triggerLogic = TriggerLogic::expression;
             s.triggerExpression = "C1";
             s.endCondition = 1;
             s.endThreshold = -3.0;
         },
         R"({"channels":["sim-bridge/ch1"],"condition":"greater","endCondition":"less","endThreshold":-3,"holdSeconds":0,"mode":"trigger","postSeconds":5,"preSeconds":1,"repeatCount":1,"taskId":"t1","threshold":0,"triggerChannel":"other","triggerConditions":[{"channel":"other","condition":"greater","threshold":0,"unit":"count"}],"triggerExpression":"C1","triggerLogic":"expression","triggerUnit":"count"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcquisitionTaskSettings s = settings(AcquisitionTaskMode::timed);
        c.change(s);
        const QJsonObject object = QJsonDocument::fromJson(controller_->taskMetadata(s).toUtf8()).object();
        EXPECT_EQ(QJsonDocument(object.value("acquisitionTask").toObject()).toJson(QJsonDocument::Compact).toStdString(),
                  c.expected);
        ASSERT_EQ(object.value("channels").toArray().size(), 1);
    }
}

// Auto-tare collects its window once the stream runs, shifts the offset by
// the window mean before the recording starts, and never again.
TEST_F(ControllerTasks, AutoTareShiftsTheOffsetOnceBeforeRecording)
{
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::countdown);
    s.delaySeconds = 0.0;
    s.durationSeconds.reset();
    s.autoTareChannels = {{kBridge, 0.2}, {kBridge, 5.0}};
    const double before = channelById(controller_->channels(), kBridge)->scale.offset;
    QSignalSpy channelsChanged(controller_.get(), &Controller::channelsChanged);
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    ASSERT_EQ(run("t1")->phase, Controller::TaskRun::taring);
    ASSERT_EQ(run("t1")->tareChannels.size(), 1u) << "only the first entry of a channel";
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("正在自动调零…"));

    ASSERT_TRUE(tickUntil([&] { return run("t1")->phase != Controller::TaskRun::taring; }));
    EXPECT_EQ(run("t1")->phase, Controller::TaskRun::timedRecording);
    EXPECT_TRUE(run("t1")->tareDone);
    EXPECT_EQ(controller_->acquisitionTaskStatus("t1").message, QString::fromUtf8("正在记录…"));
    EXPECT_EQ(channelsChanged.count(), 1);
    const double after = channelById(controller_->channels(), kBridge)->scale.offset;
    EXPECT_NE(after, before);
    EXPECT_EQ(channelById(controller_->engine().channels(), kBridge)->scale.offset, after);
    controller_->stopAcquisitionTask();
}

// Every auto-tared channel is zeroed by the mean of its own window. With a
// calculated channel present a new scale restarts every channel's display
// history, so the windows must all be read before the first scale changes.
TEST_F(ControllerTest, AutoTareZeroesEveryChannelByItsWindowMean)
{
    const SampleRate k100{100, 1};
    ChannelList channels;
    for (const char* id : {"dev/a", "dev/b"}) {
        ChannelDescriptor c = mirast::testing::makeChannel(id, "dev", k100);
        c.scale.valid = true;
        c.scale.factor = 1.0;
        c.sensor.unit = "N";
        channels.push_back(c);
    }
    MathChannelDefinition sum;
    sum.id = "math/sum";
    sum.name = "sum";
    sum.inputX = "dev/a";
    sum.inputY = "dev/b";
    sum.expression = "x+y";
    struct Case {
        const char* name;
        std::vector<MathChannelDefinition> definitions;
    };
    for (const Case& c : {Case{"physical channels only", {}}, Case{"with a calculated channel", {sum}}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        auto controller = fakeController(channels);
        controller->setTaskTime({[] { return QDateTime(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC); }, clock_.function()});
        ASSERT_TRUE(controller->setMathChannels(c.definitions));
        AcquisitionTaskSettings s;
        s.taskId = "t1";
        s.mode = AcquisitionTaskMode::countdown;
        s.delaySeconds = 0.0;
        s.durationSeconds.reset();
        s.channels = {"dev/a", "dev/b"};
        s.outputDirectory = folder.path();
        s.autoTareChannels = {{"dev/a", 1.0}, {"dev/b", 1.0}};
        ASSERT_TRUE(controller->startAcquisitionTask(s));
        ASSERT_EQ(controller->taskRuns().at("t1").phase, Controller::TaskRun::taring);

        // One second of 0 and 100 in turn, ending on 100: the mean of the
        // one-second window is 50, the latest reading 100.
        RawSamples codes;
        for (int i = 0; i < 100; ++i)
            codes.push_back(i % 2 == 0 ? 0 : 100);
        source_->queueRead({mirast::testing::makeRawBlock("dev/a", 0, codes, k100),
                            mirast::testing::makeRawBlock("dev/b", 0, codes, k100)});
        ASSERT_TRUE(eventually([&] {
            controller->advanceAcquisitionTask();
            const auto found = controller->taskRuns().find("t1");
            return found == controller->taskRuns().end() || found->second.phase != Controller::TaskRun::taring;
        }));
        for (const char* id : {"dev/a", "dev/b"}) {
            SCOPED_TRACE(id);
            EXPECT_DOUBLE_EQ(channelById(controller->channels(), id)->scale.offset, -50.0);
        }
        controller->stopAcquisitionTask();
    }
}

// A calculated channel has no offset of its own to tare; a task that names
// only such a channel records at once and is never held in taring.
TEST_F(ControllerTasks, CalculatedChannelsAreNeitherTaredNorTriggers)
{
    MathChannelDefinition twice;
    twice.id = "math/twice";
    twice.name = "twice";
    twice.inputX = kBridge;
    twice.expression = "x*2";
    ASSERT_TRUE(controller_->setMathChannels({twice}));
    ASSERT_NE(channelById(controller_->visibleChannels(), "math/twice"), nullptr);

    AcquisitionTaskSettings trigger = settings(AcquisitionTaskMode::trigger);
    trigger.triggerChannel = "math/twice";
    EXPECT_FALSE(controller_->startAcquisitionTask(trigger));
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请选择一个有效的物理触发通道。"));

    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::countdown);
    s.delaySeconds = 0.0;
    s.durationSeconds.reset();
    s.autoTareChannels = {{"math/twice", 1.0}};
    const double before = channelById(controller_->channels(), kBridge)->scale.offset;
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    EXPECT_EQ(run("t1")->phase, Controller::TaskRun::timedRecording);
    EXPECT_TRUE(run("t1")->tareDone);
    EXPECT_EQ(channelById(controller_->channels(), kBridge)->scale.offset, before);
    controller_->stopAcquisitionTask();
}

// A periodic task that rests its stream between recordings must not leave a
// task whose start falls in the same tick believing the stream still runs.
TEST_F(ControllerTasks, TaskStartingAsAPeriodRestsStartsTheStreamAgain)
{
    AcquisitionTaskSettings periodic = settings(AcquisitionTaskMode::periodic, "a");
    periodic.intervalSeconds = 10.0;
    periodic.durationSeconds = 0.1;
    periodic.repeatCount = 0;
    ASSERT_TRUE(controller_->startAcquisitionTask(periodic));
    AcquisitionTaskSettings timed = settings(AcquisitionTaskMode::timed, "b");
    timed.startsAt = wall_.addSecs(1);
    timed.durationSeconds.reset();
    ASSERT_TRUE(controller_->startAcquisitionTask(timed));
    ASSERT_TRUE(engineReaches("a", TaskState::kCompleted));

    wall_ = wall_.addSecs(1);
    controller_->advanceAcquisitionTask();
    EXPECT_EQ(run("a")->phase, Controller::TaskRun::waiting);
    ASSERT_NE(run("b"), nullptr) << controller_->acquisitionTaskStatus("b").message.toStdString();
    EXPECT_EQ(run("b")->phase, Controller::TaskRun::timedRecording);
    EXPECT_TRUE(controller_->snapshot().running);
    controller_->stopAcquisitionTask();
}

class ControllerTare : public ControllerTasks {};

TEST_F(ControllerTare, TareNeedsAFreshReadingAndGrossNeedsNone)
{
    controller_->selectChannel(kBridge);
    EXPECT_FALSE(controller_->tare());
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请先开始预览并取得有效单位读数"));

    ASSERT_TRUE(controller_->startPreview());
    ASSERT_TRUE(eventually([&] {
        controller_->poll();
        return controller_->snapshot().channels.front().sampleCount > 0;
    }));
    const double reading = controller_->snapshot().channels.front().value;
    ASSERT_TRUE(controller_->tare());
    EXPECT_DOUBLE_EQ(controller_->selectedChannel()->scale.offset, -reading);
    // The new scale restarts the display history, so a second tare right away
    // finds no reading yet, unless the worker has already published one taken
    // under the new offset; a refusal must say why.
    const qsizetype messages = spy_->size();
    if (!controller_->tare()) {
        ASSERT_GT(spy_->size(), messages);
        EXPECT_EQ(lastMessage(), QString::fromUtf8("请先开始预览并取得有效单位读数"));
    }

    controller_->stopPreview();
    ASSERT_TRUE(controller_->gross());
    EXPECT_EQ(controller_->selectedChannel()->scale.offset, 0.0);
}

TEST_F(ControllerTare, ReadingsClearedWithTheDisplayHistoryAreNotTared)
{
    // A task start clears the display history; until the next sample the
    // snapshot counts samples but its value is a zero nobody measured.
    controller_->selectChannel(kBridge);
    ASSERT_TRUE(controller_->startPreview());
    ASSERT_TRUE(eventually([&] {
        controller_->poll();
        return controller_->snapshot().channels.front().sampleCount > 0;
    }));
    controller_->stopPreview();
    controller_->exclusiveEngine().clearDisplayHistory();
    controller_->poll();
    ASSERT_GT(controller_->snapshot().channels.front().sampleCount, 0u);
    const double offset = controller_->selectedChannel()->scale.offset;
    EXPECT_FALSE(controller_->tare());
    EXPECT_EQ(lastMessage(), QString::fromUtf8("请先开始预览并取得有效单位读数"));
    EXPECT_EQ(controller_->selectedChannel()->scale.offset, offset);
}

TEST_F(ControllerTare, RecordingTaskBlocksTareOfItsChannel)
{
    controller_->selectChannel(kBridge);
    AcquisitionTaskSettings s = settings(AcquisitionTaskMode::normal);
    ASSERT_TRUE(controller_->startAcquisitionTask(s));
    EXPECT_FALSE(controller_->canTare());
    EXPECT_FALSE(controller_->gross());
    EXPECT_EQ(lastMessage(), QString::fromUtf8("正在记录文件，请等待本次记录完成或停止任务后再调零。"));
    controller_->stopAcquisitionTask();
    EXPECT_TRUE(controller_->canTare());
}


// A task writer that records blocks tare and gross on every channel, also on
// channels it does not record. A manual recording finished earlier leaves its
// writer in the finished state, and must not hide the task writer from that.
TEST_F(ControllerTare, RecordingTaskBlocksTareOfOtherChannelsAfterAManualRecording)
{
    constexpr const char* kOther = "sim-measurements/AI1";
    ASSERT_TRUE(controller_->setScenario(true));
    ASSERT_NE(channelById(controller_->visibleChannels(), kOther), nullptr);
    struct Case {
        const char* name;
        bool manualRecordingBefore;
    };
    // The case without a manual recording comes first: the manual writer
    // stays finished once it has written a file.
    for (const Case& c : {Case{"no manual recording before", false}, Case{"after a manual recording", true}}) {
        SCOPED_TRACE(c.name);
        if (c.manualRecordingBefore) {
            ASSERT_TRUE(controller_->startPreview());
            letSamplesArrive();
            ASSERT_TRUE(controller_->startRecording(folder_.filePath(QStringLiteral("manual.mra"))));
            letSamplesArrive();
            controller_->stopRecording();
            controller_->stopPreview();
            controller_->exclusiveEngine().waitForRecording();
            controller_->poll();
        }
        ASSERT_TRUE(controller_->startAcquisitionTask(settings(AcquisitionTaskMode::normal)));
        letSamplesArrive();
        ASSERT_EQ(controller_->snapshot().tasks.at("t1").state, TaskState::kRecording);
        controller_->selectChannel(kOther);
        const double offset = controller_->selectedChannel()->scale.offset;
        EXPECT_FALSE(controller_->canTare());
        EXPECT_FALSE(controller_->tare());
        EXPECT_EQ(lastMessage(), QString::fromUtf8("正在记录文件，请等待本次记录完成或停止任务后再调零。"));
        EXPECT_EQ(controller_->selectedChannel()->scale.offset, offset);
        controller_->stopAcquisitionTask();
    }
}

} // namespace
} // namespace mirast::desktop::testing
