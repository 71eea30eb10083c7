#include "desktop/mainwindow/self_test_modes.h"
#include "window_fixture.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/theme.h"
#include "desktop/mainwindow/main_window.h"
#include "desktop/mainwindow/named_port_listing.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class SensorSettingsCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = testing::makeFreshSimulatorWindow();
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
};

TEST_F(SensorSettingsCheckTest, ReportsTheSelectedChannelsNameplateWriteBack)
{
    const QString report = dir.filePath(QStringLiteral("sensor.json"));
    const ChannelDescriptor* channel = window->controller().selectedChannel();
    ASSERT_NE(channel, nullptr);
    const bool nameplate = channel->sensor.bridgeSettings && channel->sensor.bridgeSettings->valid;
    const int code = runSensorSettingsCheck(*window, report);
    const QJsonObject written = readObject(report);
    EXPECT_EQ(code, written.value(QStringLiteral("passed")).toBool() ? 0 : 10);
    EXPECT_EQ(written.value(QStringLiteral("passed")).toBool(), nameplate)
        << "the check passes exactly when a valid nameplate could be written back";
    EXPECT_TRUE(written.value(QStringLiteral("serialPreserved")).toBool());
    EXPECT_TRUE(written.value(QStringLiteral("metadata")).isObject());
    EXPECT_FALSE(written.value(QStringLiteral("metadata")).toObject().isEmpty());
}

TEST_F(SensorSettingsCheckTest, AnUnwritableReportEndsWithItsOwnCode)
{
    EXPECT_EQ(runSensorSettingsCheck(*window, dir.filePath(QStringLiteral("missing/sensor.json"))), 11);
}

TEST(NamedPortListing, OffersANamedDeviceFileThatDiscoveryMisses)
{
    const auto discover = [] { return std::vector<tqx500::SerialEndpoint>{{"ttyACM0", "A1"}}; };
    struct Case {
        const char* port;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {"ttyACM0"}},
        {"ttyACM0", {"ttyACM0"}},
        {"ttyACM7", {"ttyACM0"}},
        {"/dev/null", {"ttyACM0", "/dev/null"}},
        {"/no/such/device", {"ttyACM0"}},
        {"/tmp", {"ttyACM0"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ports;
        for (const tqx500::SerialEndpoint& endpoint : withNamedPort(discover, c.port)())
            ports.push_back(endpoint.port);
        EXPECT_EQ(ports, c.expected) << c.port;
    }
}

} // namespace
} // namespace mirast::desktop
