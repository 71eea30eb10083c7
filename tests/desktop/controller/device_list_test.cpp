/*
 * Checks the device list a controller offers, which merges the ports found by a scan with the
 * devices it is connected to. Each test puts ports on the bench, by name alone or with an emulated
 * device behind them, creates the controller from that bench, and then scans or connects before
 * reading the list. The list changes only through those controller calls, so a change on the bench
 * needs another scan before it is checked.
 */
#include "device_bench.h"

namespace mirast::desktop::testing {
namespace {

// GoogleTest builds a new fixture for each test, so no port carries over. The controllers are
// locals of the test bodies and are gone before the bench is destroyed.
class DeviceList : public ControllerTest {
protected:
    DeviceBench bench_;
};

TEST_F(DeviceList, AttachedDevicesShowTheSerialTheirUsbIdentityCarries)
{
    struct Case {
        const char* usbSerial;
        const char* label;
    };
    // These strings must outlive the table, which keeps only their c_str() pointers.
    const std::string uid24(24, 'F');
    const std::string uidIdentity = "TQX500-UID-" + uid24;
    const std::string uid23 = "TQX500-UID-" + std::string(23, 'F');
    const std::string uid25 = "TQX500-UID-" + std::string(25, 'F');
    const std::string uidWithHyphen = uidIdentity + "-";
    // An underscore with two hex digits, in either case, stands for a character: AB_2D12- becomes
    // AB-12, with the closing hyphen dropped. UIDs of 23 and 25 characters bracket the length of
    // 24, which is expected to be handled differently.
    const std::vector<Case> cases = {
        {"TQX500-AB_2D12-", "AB-12"},
        {"TQX500-", ""},
        {"TQX500-A_7F", ""},
        {"TQX500-A_1F", ""},
        {"TQX500-X_2dY", "X-Y"},
        {"TQX500-X_2", ""},
        {"TQX500-X_G1", ""},
        {"TQX500-PLAIN", "PLAIN"},
        {"TQX50-AB", ""},
        {"", ""},
        {uidIdentity.c_str(), ""},
        {uidWithHyphen.c_str(), ""},
        {uid23.c_str(), "UID-FFFFFFFFFFFFFFFFFFFFFFF"},
        {uid25.c_str(), "UID-FFFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        bench_.list({"ttyACM" + std::to_string(i), cases[i].usbSerial});
    auto controller = bench_.controller();
    EXPECT_TRUE(controller->availableTqx500Devices().empty());

    controller->scanTqx500Endpoints();
    const auto devices = controller->availableTqx500Devices();
    ASSERT_EQ(devices.size(), cases.size());
    for (const Tqx500ConnectionInfo& device : devices) {
        // The case number is read back from the port name, past the six characters of ttyACM,
        // because list order differs from table order: ttyACM10 sorts before ttyACM2.
        const std::size_t i = std::stoul(device.endpoint.port.substr(6));
        EXPECT_EQ(device.label, cases[i].label) << cases[i].usbSerial;
        EXPECT_FALSE(device.connected);
        EXPECT_TRUE(device.present);
        EXPECT_TRUE(device.id.empty());
    }
}

TEST_F(DeviceList, PortsSortByteWiseWithConnectedAndAttachedInterleaved)
{
    const tqx500::SerialEndpoint real = bench_.plug("TQX500-R-", "REAL");
    bench_.list({"COM3", "TQX500-C3-"});
    bench_.list({"COM10", "TQX500-C10-"});
    bench_.list({real.port, "TQX500-OTHER-"}); // same port, other identity: the connected one wins
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString::fromStdString(real.port)));

    const auto devices = controller->availableTqx500Devices();
    std::vector<std::string> ports;
    for (const Tqx500ConnectionInfo& device : devices)
        ports.push_back(device.endpoint.port);
    std::vector<std::string> expected{"COM10", "COM3", real.port};
    // Byte order puts COM10 before COM3, since '1' is less than '3'; sorting here also places the
    // emulator's port, whatever its name.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ports, expected);
    const auto connected = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.connected; });
    ASSERT_NE(connected, devices.end());
    EXPECT_EQ(connected->label, "REAL");
    EXPECT_EQ(connected->endpoint, real);
    EXPECT_EQ(connected->id, controller->hardwareContexts().front().deviceId);
    EXPECT_EQ(controller->connectedTqx500Devices().size(), 1U);
}

TEST_F(DeviceList, ADisconnectedDeviceKeepsItsReportedSerialWhileItStaysListed)
{
    const tqx500::SerialEndpoint real = bench_.plug("TQX500-USBID-", "REPORTED");
    auto controller = bench_.controller();
    ASSERT_TRUE(controller->connectTqx500(QString()));
    ASSERT_TRUE(controller->disconnectTqx500(QString::fromStdString(real.port)));

    controller->scanTqx500Endpoints();
    auto devices = controller->availableTqx500Devices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_FALSE(devices.front().connected);
    EXPECT_EQ(devices.front().label, "REPORTED");

    bench_.unplug(real);
    // This scan finds the port gone, which ends the reported serial's hold: once listed again, the
    // same port shows USBID from its USB identity.
    controller->scanTqx500Endpoints();
    EXPECT_TRUE(controller->availableTqx500Devices().empty());
    bench_.list(real);
    controller->scanTqx500Endpoints();
    devices = controller->availableTqx500Devices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices.front().label, "USBID");
}

TEST_F(DeviceList, AFailingScanKeepsWhatWasKnown)
{
    bench_.list({"COM1", "TQX500-A-"});
    auto controller = bench_.controller();
    controller->scanTqx500Endpoints();
    // Failing starts only after one good scan, so there is a result to keep when the next scan
    // throws.
    bench_.failScans(true);
    EXPECT_THROW(controller->scanTqx500Endpoints(), std::runtime_error);
    EXPECT_EQ(controller->lastScan().size(), 1U);
    EXPECT_EQ(controller->availableTqx500Devices().size(), 1U);
}

} // namespace
} // namespace mirast::desktop::testing
