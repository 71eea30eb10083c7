// The task recorder over the real recording writer: what ends up in the
// segment files.
#include "task_recorder_fixture.h"

#include "recording/recording_reader.h"
#include "recording/recording_writer.h"

#include <fstream>
#include <functional>

namespace mirast::testing {
namespace {

// Takes the blocks in file order and does not look at their channel, so the result is one clean
// time line only for a file that holds a single channel.
std::vector<double> sampleTimes(const RecordingFile& file)
{
    std::vector<double> times;
    for (const SampleBlockPtr& block : file.blocks)
        for (std::uint64_t i = 0; i < block->size(); ++i)
            times.push_back(block->secondsAt(i));
    return times;
}

// Members are built in declaration order and destroyed in reverse, so the writer exists before the
// recorder that is given it and outlives it.
class TaskRecorderFileTest : public TaskRecorderTest {
protected:
    RecordingWriter fileWriter{RecordingWriter::kDefaultQueueLimitBytes};
    TaskRecorder fileRecorder{fileWriter, clock.clock()};

    void SetUp() override
    {
        TaskRecorderTest::SetUp();
        // Set after the base SetUp so that this assignment is the last one; stream then drives the
        // recorder that writes real files.
        target = &fileRecorder;
    }
};

TEST_F(TaskRecorderFileTest, StopWhileRecordingLeavesACompleteSegmentFile)
{
    fileRecorder.startTimed(output({"a"}, R"({"task":1})"), channels, 0.0, 100.0);
    // 35 samples a tenth of a second apart cover 3.5 s, far short of the 100.0 passed to the
    // start, so it is the stop that ends the task.
    stream("a", 0, std::vector<double>(35, 2.5));
    fileRecorder.stop("");
    // The writer works through a queue, so the status and the file are checked only after it has
    // drained.
    fileWriter.wait();
    EXPECT_EQ(fileRecorder.status(), (TaskRecordingStatus{TaskState::kStopped, 1, folder / "run-1.mra", "", 0, "", {}}));

    const RecordingFile file = readRecording(folder / "run-1.mra");
    EXPECT_TRUE(file.complete) << file.error;
    EXPECT_EQ(file.metadata, R"({"task":1})");
    EXPECT_EQ(sampleTimes(file), tenthsFrom(0, 35));
    RecordingReader reader(folder / "run-1.mra");
    EXPECT_TRUE(reader.readTailIndex().has_value());
}

TEST_F(TaskRecorderFileTest, TriggerSegmentsAreCompleteNumberedFiles)
{
    TriggerRecordingConfig config;
    config.channel = "a";
    config.condition = {TriggerCondition::kRisingEdge, 5.0, 0.0};
    config.preSeconds = 0.5;
    config.postSeconds = 1.0;
    config.maxSegments = 2;
    fileRecorder.arm(output({"a", "b"}, R"({"createdAt":"","name":"t"})"), config, channels);

    // The signal steps from 0 to 10 at sample 30 and so crosses the 5.0 threshold there. The
    // second pass starts at 0 again, which gives a new rising edge at sample 90.
    std::vector<double> edge(30, 0.0);
    edge.resize(60, 10.0);
    for (std::uint64_t segment = 0; segment < 2; ++segment) {
        for (std::size_t i = 0; i < edge.size(); i += 10) {
            const std::uint64_t first = segment * 60 + i;
            // Channel b goes in first, so its samples for the same span are already there when the
            // block of a that carries the edge arrives.
            feed(block("b", first, std::vector<double>(10, -1.0)));
            feed(block("a", first,
                       std::vector<double>(edge.begin() + static_cast<std::ptrdiff_t>(i),
                                           edge.begin() + static_cast<std::ptrdiff_t>(i + 10))));
            fileRecorder.update();
        }
        fileWriter.wait();
    }
    EXPECT_EQ(fileRecorder.status(), (TaskRecordingStatus{TaskState::kCompleted, 2, folder / "run-2.mra", "", 0, "", {}}));

    for (std::uint64_t segment = 0; segment < 2; ++segment) {
        SCOPED_TRACE(segment);
        const RecordingFile file = readRecording(folder / ("run-" + std::to_string(segment + 1) + ".mra"));
        EXPECT_TRUE(file.complete) << file.error;
        // The createdAt in each file must differ from the one passed to arm. Only its closing Z is
        // checked, so the test does not depend on the exact time, and the name after it must be
        // unchanged.
        EXPECT_EQ(file.metadata.find(R"("createdAt":"")"), std::string::npos) << file.metadata;
        EXPECT_NE(file.metadata.find(R"(Z","name":"t"})"), std::string::npos) << file.metadata;
        std::vector<double> a;
        std::vector<double> b;
        for (const SampleBlockPtr& block : file.blocks)
            for (std::uint64_t i = 0; i < block->size(); ++i)
                (block->channelId == "a" ? a : b).push_back(block->secondsAt(i));
        // The edge at sample 30 with 0.5 s before and 1.0 s after gives samples 25 to 39, which is
        // 15; the second segment holds 85 to 99. Channel b is cut to the same window although only
        // a triggers.
        EXPECT_EQ(a, tenthsFrom(segment * 60 + 25, 15));
        EXPECT_EQ(b, tenthsFrom(segment * 60 + 25, 15));
    }
}

TEST_F(TaskRecorderFileTest, AnExistingSegmentFileFailsTheStart)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // start is tried.
    std::ofstream(folder / "run-1.mra") << "keep";
    try {
        fileRecorder.startTimed(output(), channels, 0.0, 1.0);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Recording file already exists");
    }
    // The start both throws to its caller and leaves the task in the failed state.
    EXPECT_EQ(fileRecorder.status().state, TaskState::kFailed);
    std::ifstream kept(folder / "run-1.mra");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}


// A later segment that cannot be created opens inside `update`, on the
// worker's pass: the task fails with the writer's text, nothing escapes into
// the acquisition, and what lies at the path is left as it was.
TEST_F(TaskRecorderFileTest, ASegmentThatCannotBeCreatedFailsTheTriggerTask)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> obstruct;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"file exists", [](const std::filesystem::path& dir) { std::ofstream(dir / "run-2.mra") << "keep"; },
         "Recording file already exists"},
        {"folder gone", [](const std::filesystem::path& dir) { std::filesystem::remove_all(dir); },
         "Cannot create recording file"},
    };
    TriggerRecordingConfig config;
    config.channel = "a";
    config.condition = {TriggerCondition::kRisingEdge, 5.0, 0.0};
    config.postSeconds = 0.5;
    // With 0 the task does not complete after its first segment but is armed again, so a second
    // one can be attempted.
    config.maxSegments = 0;
    std::vector<double> edge(20, 0.0);
    edge.resize(40, 10.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(folder);
        RecordingWriter ownWriter{RecordingWriter::kDefaultQueueLimitBytes};
        TaskRecorder task{ownWriter, clock.clock()};
        target = &task;
        task.arm(output(), config, channels);
        stream("a", 0, edge);
        ownWriter.wait();
        ASSERT_EQ(task.status(), (TaskRecordingStatus{TaskState::kArmed, 1, folder / "run-1.mra", "", 0, "", {}}));

        c.obstruct(folder);
        stream("a", 40, edge);
        // The count and the path still describe run-1, because the second segment never opened.
        EXPECT_EQ(task.status(), (TaskRecordingStatus{TaskState::kFailed, 1, folder / "run-1.mra", c.error, 0, "", {}}));
        EXPECT_FALSE(task.active());
        EXPECT_EQ(ownWriter.status().state, RecordingState::kFinished) << "the failed start aborted no file";
        if (std::filesystem::exists(folder / "run-2.mra")) {
            std::ifstream kept(folder / "run-2.mra");
            std::string text;
            kept >> text;
            EXPECT_EQ(text, "keep");
        }
        // The local task is destroyed at the end of this pass, so target must not keep pointing to
        // it.
        target = &fileRecorder;
        // A leftover run-1.mra would make the first segment of the next case fail.
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace mirast::testing
