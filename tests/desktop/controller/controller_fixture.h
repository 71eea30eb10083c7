#pragma once

#include "desktop/controller/controller.h"
#include "support/fake_data_source.h"
#include "support/fake_steady_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace mirast::desktop::testing {

// Keeps the run's settings store and data folder inside one temporary home
// (test-mode standard paths lie below $HOME), emptied before every test.
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home_->path().toUtf8());
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<QTemporaryDir> home_;
};

inline QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

inline std::vector<QJsonObject> logLines(const QString& path)
{
    QFile file(path);
    std::vector<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

inline std::vector<std::string> logEvents(const Controller& controller)
{
    std::vector<std::string> events;
    for (const QJsonObject& line : logLines(controller.eventLogPath()))
        events.push_back(line.value("event").toString().toStdString());
    return events;
}

inline std::vector<QJsonObject> linesOf(const Controller& controller, const char* event)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& line : logLines(controller.eventLogPath()))
        if (line.value("event").toString() == QLatin1String(event))
            found.push_back(line);
    return found;
}

// Runs the event loop until `condition` holds; the cap only stops a broken
// test from hanging, nothing waits for it to pass.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < cap) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        std::this_thread::yield();
    }
    return false;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().clear();
        QSettings().sync();
        QDir(appDataFolder()).removeRecursively();
    }

    // A controller whose simulator runs on the test's steady clock.
    std::unique_ptr<Controller> simulatorController()
    {
        return std::make_unique<Controller>(nullptr, noScan(), noTransport(), [this](SimulationScenario scenario) {
            return std::make_unique<AcquisitionEngine>(std::make_unique<Simulator>(scenario, clock_.simulatorTiming()),
                                                       clock_.function());
        });
    }

    // A controller over a scripted source with the given channels; `source`
    // points at the latest one built.
    std::unique_ptr<Controller> fakeController(ChannelList channels)
    {
        return std::make_unique<Controller>(nullptr, noScan(), noTransport(), [this, channels](SimulationScenario) {
            auto fake = std::make_unique<mirast::testing::FakeDataSource>(channels);
            fake->setOnEmptyRead([] {
                std::this_thread::yield();
                return SampleBlocks{};
            });
            source_ = fake.get();
            return std::make_unique<AcquisitionEngine>(std::move(fake), clock_.function());
        });
    }

    static Controller::ScanEndpoints noScan()
    {
        return [] { return std::vector<tqx500::SerialEndpoint>{}; };
    }
    static Controller::OpenTransport noTransport()
    {
        return [](const tqx500::SerialEndpoint&) -> std::unique_ptr<tqx500::Transport> {
            throw std::runtime_error("no device in this test");
        };
    }

    mirast::testing::FakeSteadyClock clock_{std::chrono::milliseconds(1)};
    mirast::testing::FakeDataSource* source_ = nullptr;
};

// A controller test whose local calibration files go to a folder of its own.
class CalibrationFolderTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        qputenv("MIRAST_CALIBRATION_DIR", folder_.path().toUtf8());
    }
    void TearDown() override { qunsetenv("MIRAST_CALIBRATION_DIR"); }

    QTemporaryDir folder_;
};

} // namespace mirast::desktop::testing
