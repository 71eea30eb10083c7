#include "device_bench.h"

#include "desktop/controller/replay_opening.h"
#include "desktop/controller/task_run.h"
#include "recording/recording_reader.h"

#include <QDir>

#include <cstdint>
#include <string>
#include <vector>

namespace mirast::desktop::testing {
namespace {

// A code for each sample the device makes that no other sample has.
std::int32_t deviceCode(std::uint64_t sample) { return static_cast<std::int32_t>(100000 + 7 * sample); }

// The bridge samples of the folder's only recording: indices in order,
// without a gap or a repeat, each holding the code the device sent at its
// index. Returns the index after the last.
std::uint64_t recordedEnd(const QString& folder, const std::string& bridge)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.mra")}, QDir::Files);
    EXPECT_EQ(files.size(), 1);
    if (files.size() != 1)
        return 0;
    const RecordingFile file = readRecording(nativePath(QDir(folder).filePath(files.front())));
    EXPECT_TRUE(file.complete) << file.error;
    std::uint64_t next = 0;
    bool first = true;
    for (const SampleBlockPtr& block : file.blocks) {
        if (block->channelId != bridge)
            continue;
        if (!first)
            EXPECT_EQ(block->startIndex, next);
        first = false;
        for (std::uint64_t i = 0; i < block->size(); ++i)
            EXPECT_EQ(block->rawAt(i), static_cast<double>(deviceCode(block->startIndex + i)));
        next = block->startIndex + block->size();
    }
    return next;
}

class DeviceRecordingEnd : public ControllerTest {};

// The device's last frames, which only the acquisition's stop proves whole,
// reach the file on untimed and on plain timed firmware whatever ends the
// recording: the window's close (a termination signal closes the window the
// same way), a task's stop, or the window going while a task records. The
// file ends with the last sample the device sent before it was stopped, for
// each device when two record together.
TEST_F(DeviceRecordingEnd, TheFileEndsWithTheLastSampleTheDeviceSent)
{
    enum class End { close, taskStop, windowGone };
    struct Firmware {
        const char* name;
        std::uint8_t minor, patch;
    };
    struct Case {
        const char* name;
        bool task;
        End end;
    };
    const Firmware firmwares[] = {{"untimed firmware 0.12.3", 12, 3}, {"plain timed firmware 0.17.10", 17, 10}};
    const Case cases[] = {
        {"a close during a manual recording", false, End::close},
        {"a close during a task", true, End::close},
        {"the task stopped", true, End::taskStop},
        {"the window gone during a task", true, End::windowGone},
    };
    const char* const serials[] = {"A", "B"};
    for (const std::size_t devices : {std::size_t{1}, std::size_t{2}}) {
        for (const Firmware& firmware : firmwares) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(devices) + " device(s), " + firmware.name + ", " + c.name);
                QTemporaryDir folder;
                DeviceBench bench;
                for (std::size_t d = 0; d < devices; ++d) {
                    mirast::testing::Tqx500EmulatorConfig config =
                        DeviceBench::firmware(0, firmware.minor, firmware.patch, serials[d]);
                    config.signal = deviceCode;
                    bench.plug(std::string("TQX500-") + serials[d] + "-", config);
                }
                auto controller = bench.controller();
                const QDateTime wall(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC);
                controller->setTaskTime({[wall] { return wall; }, [] { return std::chrono::steady_clock::now(); }});
                ASSERT_TRUE(controller->connectTqx500(QString()));
                // Each device's bridge channel: the first of its channels.
                struct Bridge {
                    std::string id;
                    tqx500::SerialEndpoint endpoint;
                };
                std::vector<Bridge> bridges;
                for (const Controller::HardwareContext& context : controller->hardwareContexts())
                    for (const ChannelDescriptor& channel : controller->channels())
                        if (channel.deviceId == context.deviceId) {
                            bridges.push_back({channel.id, context.endpoint});
                            break;
                        }
                ASSERT_EQ(bridges.size(), devices);
                if (c.task) {
                    AcquisitionTaskSettings task;
                    task.taskId = "t1";
                    task.multipleTasks = true;
                    for (const Bridge& bridge : bridges)
                        task.channels.push_back(bridge.id);
                    task.outputDirectory = folder.path();
                    Messages messages(*controller);
                    ASSERT_TRUE(controller->startAcquisitionTask(task)) << messages.last().toStdString();
                    ASSERT_TRUE(eventually([&] {
                        controller->advanceAcquisitionTask();
                        const auto run = controller->taskRuns().find("t1");
                        return run != controller->taskRuns().end() &&
                               run->second.phase == Controller::TaskRun::timedRecording;
                    }));
                } else {
                    ASSERT_TRUE(controller->startPreview());
                    ASSERT_TRUE(controller->startRecording(folder.filePath(QStringLiteral("manual.mra"))));
                }
                // Several frames recorded, so that frames are held back at the end.
                for (const Bridge& bridge : bridges) {
                    const std::uint64_t from = bench.emulator(bridge.endpoint)->samplesSent();
                    ASSERT_TRUE(eventually([&] {
                        controller->poll();
                        const ChannelSnapshot* reading = controller->snapshot().channel(bridge.id);
                        return reading && reading->sampleCount > from + 8 * 32;
                    }));
                }
                if (c.end == End::close) {
                    controller->stopForClose();
                } else if (c.end == End::taskStop) {
                    controller->stopAcquisitionTask();
                    ASSERT_TRUE(eventually([&] {
                        controller->poll();
                        return !controller->snapshot().running;
                    }));
                }
                controller.reset();

                for (const Bridge& bridge : bridges) {
                    SCOPED_TRACE(bridge.id);
                    EXPECT_FALSE(bench.emulator(bridge.endpoint)->status().acquiring);
                    EXPECT_EQ(recordedEnd(folder.path(), bridge.id), bench.emulator(bridge.endpoint)->samplesSent());
                }
            }
        }
    }
}

} // namespace
} // namespace mirast::desktop::testing
