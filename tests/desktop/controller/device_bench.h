#pragma once

// The emulator names a member `emit`; it must be read before Qt's keyword
// macro exists, so it comes first.
#include "support/tqx500_emulator.h"
#include "support/tqx500_emulator_pty.h"
#include "tqx500/serial_transport.h"

#include "controller_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mirast::desktop::testing {

// Emulated TQX500s behind pseudo-terminals, "plugged in" and "unplugged" by
// the test: the scan lists what is plugged in, and a device is opened on its
// terminal as a real serial port. Scans may come from the controller's
// worker task, so the list is guarded.
class DeviceBench {
public:
    struct Device {
        std::shared_ptr<mirast::testing::Tqx500Emulator> emulator;
        std::unique_ptr<mirast::testing::Tqx500EmulatorPty> line;
        tqx500::SerialEndpoint endpoint;
        mirast::testing::Tqx500EmulatorConfig config;
    };

    static mirast::testing::Tqx500EmulatorConfig firmware(std::uint8_t major, std::uint8_t minor, std::uint8_t patch,
                                                          std::string deviceSerial = "EMU-1")
    {
        mirast::testing::Tqx500EmulatorConfig config;
        config.version.major = major;
        config.version.minor = minor;
        config.version.patch = patch;
        config.version.deviceSerial = std::move(deviceSerial);
        return config;
    }

    // A device whose bridge holds a configured 100 kg load cell (unit 4).
    static mirast::testing::Tqx500EmulatorConfig loadCell(std::string deviceSerial)
    {
        mirast::testing::Tqx500EmulatorConfig config = firmware(0, 17, 19, std::move(deviceSerial));
        config.sensor.configured = true;
        config.sensor.unitCode = 4;
        config.sensor.serial = 123;
        config.sensor.sensitivityMicro = 2000000;
        config.sensor.rangeMilli = 100000;
        return config;
    }

    // Plugs a device in; returns its endpoint (the terminal and `usbSerial`).
    tqx500::SerialEndpoint plug(const std::string& usbSerial, const std::string& deviceSerial = "EMU-1")
    {
        return plug(usbSerial, firmware(0, 17, 19, deviceSerial));
    }

    tqx500::SerialEndpoint plug(const std::string& usbSerial, mirast::testing::Tqx500EmulatorConfig config)
    {
        Device device = freshDevice(std::move(config));
        device.endpoint = {device.line->path(), usbSerial};
        const tqx500::SerialEndpoint endpoint = device.endpoint;
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
        attached_.push_back(endpoint);
        return endpoint;
    }

    // Plugs a device in under a port name of its own that links to its
    // terminal, as a real port keeps its name when its device comes back.
    tqx500::SerialEndpoint plugUnderName(const std::string& usbSerial, const std::string& deviceSerial = "EMU-1")
    {
        return plugUnderName(usbSerial, firmware(0, 17, 19, deviceSerial));
    }

    tqx500::SerialEndpoint plugUnderName(const std::string& usbSerial, mirast::testing::Tqx500EmulatorConfig config)
    {
        std::lock_guard lock(mutex_);
        if (!links_)
            links_ = std::make_unique<QTemporaryDir>();
        const std::string name = links_->filePath(QStringLiteral("ttyACM%1").arg(devices_.size())).toStdString();
        Device device = freshDevice(std::move(config));
        std::filesystem::create_symlink(device.line->path(), name);
        device.endpoint = {name, usbSerial};
        devices_.push_back(std::move(device));
        attached_.push_back(devices_.back().endpoint);
        return devices_.back().endpoint;
    }

    // Unplugs the device under a port name of plugUnderName and plugs it in
    // again at once: its line hangs up and the same device answers under the
    // same name before any scan could miss it. It keeps what it stored (sensor
    // nameplate, tables, portable calibration); a TEDS sensor is plugged into
    // it again by the test. With `changed`, what comes back is another device
    // or sensor, holding nothing of the first.
    void replug(const tqx500::SerialEndpoint& endpoint,
                const std::optional<mirast::testing::Tqx500EmulatorConfig>& changed = std::nullopt)
    {
        std::lock_guard lock(mutex_);
        Device& device =
            *std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.endpoint == endpoint; });
        device.emulator->hangUp();
        mirast::testing::Tqx500EmulatorConfig stored = device.config;
        stored.sensor = device.emulator->sensor();
        Device fresh = freshDevice(changed.value_or(stored));
        if (!changed) {
            fresh.emulator->setBanks(device.emulator->banks());
            fresh.emulator->setCalibration(device.emulator->calibration());
            fresh.emulator->setPortableImage(device.emulator->portableImage());
        }
        const std::string swap = endpoint.port + ".new";
        std::filesystem::create_symlink(fresh.line->path(), swap);
        std::filesystem::rename(swap, endpoint.port);
        device.line.reset(); // its end of the line is closed once this returns
        device.emulator = fresh.emulator;
        device.line = std::move(fresh.line);
        device.config = fresh.config;
    }

    // The emulator behind a plugged-in endpoint, for arming its memory and faults.
    // A terminal freed by an unplugged device may come back for the next one
    // under the same USB serial: the latest device there is the one plugged in.
    std::shared_ptr<mirast::testing::Tqx500Emulator> emulator(const tqx500::SerialEndpoint& endpoint) const
    {
        std::lock_guard lock(mutex_);
        for (auto device = devices_.rbegin(); device != devices_.rend(); ++device)
            if (device->endpoint == endpoint)
                return device->emulator;
        throw std::invalid_argument("no device on " + endpoint.port);
    }

    // The device's answers come `milliseconds` late from now on, each within
    // the host's answer time.
    void answerLate(const tqx500::SerialEndpoint& endpoint, double milliseconds)
    {
        std::lock_guard lock(mutex_);
        for (auto device = devices_.rbegin(); device != devices_.rend(); ++device)
            if (device->endpoint == endpoint) {
                device->line->setAnswerDelay(milliseconds);
                return;
            }
        throw std::invalid_argument("no device on " + endpoint.port);
    }

    // The device hangs up its line and leaves the scan.
    void unplug(const tqx500::SerialEndpoint& endpoint)
    {
        std::lock_guard lock(mutex_);
        std::erase(attached_, endpoint);
        for (Device& device : devices_)
            if (device.endpoint == endpoint)
                device.emulator->hangUp();
    }

    // The scans stop listing the device while its line stays up, as when
    // enumeration misses a port for a moment.
    void hide(const tqx500::SerialEndpoint& endpoint)
    {
        std::lock_guard lock(mutex_);
        std::erase(attached_, endpoint);
    }

    // The device under a port name of plugUnderName hangs up and its port
    // goes, while the scans still list it: what a scan taken just before the
    // port vanished tells. replug() brings a device back under the name.
    void vanish(const tqx500::SerialEndpoint& endpoint)
    {
        std::lock_guard lock(mutex_);
        for (Device& device : devices_)
            if (device.endpoint == endpoint)
                device.emulator->hangUp();
        std::filesystem::remove(endpoint.port);
    }

    // Lists an endpoint without a device behind it.
    void list(const tqx500::SerialEndpoint& endpoint)
    {
        std::lock_guard lock(mutex_);
        attached_.push_back(endpoint);
    }

    // Each opening of the device under a port name of plugUnderName finds it
    // freshly replugged, and its line hangs up at the opening's first
    // command: a device that leaves at every opening.
    void hangUpAtOpenings(const tqx500::SerialEndpoint& endpoint, bool hangsUp)
    {
        std::lock_guard lock(mutex_);
        if (hangsUp)
            hangingUp_.insert(endpoint.port);
        else
            hangingUp_.erase(endpoint.port);
    }

    // As hangUpAtOpenings, and the port also leaves the system's list for
    // the next `scans` scans after each opening: a loose connector, or a
    // device that resets as it is opened.
    void leaveListAtOpenings(const tqx500::SerialEndpoint& endpoint, int scans)
    {
        hangUpAtOpenings(endpoint, scans > 0);
        std::lock_guard lock(mutex_);
        awayScans_[endpoint.port] = {scans, 0};
    }

    void refuseOpening(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        refused_.insert(port);
    }

    void acceptOpening(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        refused_.erase(port);
    }

    // Openings of `port` wait, before the port is opened, until released:
    // a device whose connection is still in progress.
    void holdOpenings(const std::string& port)
    {
        std::lock_guard lock(mutex_);
        held_.insert(port);
    }

    void releaseOpenings()
    {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        released_.notify_all();
    }

    // Stamps every opening with the time `clock` tells.
    void stampOpenings(std::function<std::chrono::steady_clock::time_point()> clock)
    {
        std::lock_guard lock(mutex_);
        clock_ = std::move(clock);
    }

    // When `port` was opened (or its opening refused), in order.
    std::vector<std::chrono::steady_clock::time_point> openings(const std::string& port) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::steady_clock::time_point> times;
        for (const auto& [opened, time] : openings_)
            if (opened == port)
                times.push_back(time);
        return times;
    }

    // Scans wait, once they have counted themselves, until released: a scan
    // still running.
    void holdScans()
    {
        std::lock_guard lock(mutex_);
        scansHeld_ = true;
    }

    void releaseScans()
    {
        {
            std::lock_guard lock(mutex_);
            scansHeld_ = false;
        }
        released_.notify_all();
    }

    void failScans(bool fail)
    {
        std::lock_guard lock(mutex_);
        scanFails_ = fail;
    }

    int scans() const
    {
        std::lock_guard lock(mutex_);
        return scans_;
    }

    Device freshDevice(mirast::testing::Tqx500EmulatorConfig config) const
    {
        Device device;
        device.config = config;
        device.emulator = std::make_shared<mirast::testing::Tqx500Emulator>(std::move(config));
        device.line = std::make_unique<mirast::testing::Tqx500EmulatorPty>(device.emulator);
        return device;
    }

    Controller::ScanEndpoints scanFunction()
    {
        return [this] {
            std::unique_lock lock(mutex_);
            ++scans_;
            released_.wait(lock, [&] { return !scansHeld_; });
            if (scanFails_)
                throw std::runtime_error("scan failed");
            std::vector<tqx500::SerialEndpoint> listed;
            for (const tqx500::SerialEndpoint& endpoint : attached_) {
                const auto away = awayScans_.find(endpoint.port);
                if (away != awayScans_.end() && away->second.left > 0)
                    --away->second.left;
                else
                    listed.push_back(endpoint);
            }
            return listed;
        };
    }

    Controller::OpenTransport openFunction()
    {
        return [this](const tqx500::SerialEndpoint& endpoint) -> std::unique_ptr<tqx500::Transport> {
            {
                std::unique_lock lock(mutex_);
                openings_.emplace_back(endpoint.port, clock_ ? clock_() : std::chrono::steady_clock::now());
                released_.wait(lock, [&] { return !held_.contains(endpoint.port); });
                if (refused_.contains(endpoint.port))
                    throw std::runtime_error("port busy");
            }
            if (hangsUpAtOpening(endpoint.port)) {
                {
                    std::lock_guard lock(mutex_);
                    if (const auto away = awayScans_.find(endpoint.port); away != awayScans_.end())
                        away->second.left = away->second.scans;
                }
                replug(endpoint);
                emulator(endpoint)->script(kIdentityOp, mirast::testing::Tqx500Answer::lostAfter);
            }
            std::shared_ptr<mirast::testing::Tqx500Emulator> device;
            {
                std::lock_guard lock(mutex_);
                for (auto it = devices_.rbegin(); it != devices_.rend() && !device; ++it)
                    if (it->endpoint == endpoint)
                        device = it->emulator;
            }
            return std::make_unique<RecordedLine>(tqx500::openSerialDevice(endpoint), writes_, std::move(device));
        };
    }
    // The thread that sent each command to any device, with the command's
    // op code, in order.
    std::vector<std::pair<std::thread::id, std::uint8_t>> writes() const { return writes_->taken(); }
    void forgetWrites() { writes_->clear(); }

    // The device on `endpoint` got a write on `thread`.
    bool writtenOn(const tqx500::SerialEndpoint& endpoint, std::thread::id thread) const
    {
        const std::vector<std::thread::id> threads = emulator(endpoint)->hostWriteThreads();
        return std::find(threads.begin(), threads.end(), thread) != threads.end();
    }

    std::unique_ptr<Controller> controller()
    {
        return std::make_unique<Controller>(nullptr, scanFunction(), openFunction());
    }

    // The steady clock, moved on by half a second at every reading while a
    // device keeps the host waiting for an answer that will not come or for
    // a commit that does not end: the host's time-out or commit limit comes
    // after a few readings instead of its seconds. An answer on its way is
    // waited for in the steady clock's time.
    tqx500::SourceClock hurriedClock()
    {
        auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);
        const auto now = [this, ahead] {
            if (anyKeepsHostWaiting())
                ahead->fetch_add(500);
            return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load());
        };
        return {now, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
    }

private:
    // The first command an opening sends: who the device is.
    static constexpr std::uint8_t kIdentityOp = 240;

    bool hangsUpAtOpening(const std::string& port) const
    {
        std::lock_guard lock(mutex_);
        return hangingUp_.contains(port);
    }

    struct Writes {
        void add(std::uint8_t op)
        {
            std::lock_guard lock(mutex);
            list.emplace_back(std::this_thread::get_id(), op);
        }
        std::vector<std::pair<std::thread::id, std::uint8_t>> taken() const
        {
            std::lock_guard lock(mutex);
            return list;
        }
        void clear()
        {
            std::lock_guard lock(mutex);
            list.clear();
        }
        mutable std::mutex mutex;
        std::vector<std::pair<std::thread::id, std::uint8_t>> list;
    };
    // The host's line to an emulated device, noting the thread of each write
    // for the bench and for the device written to.
    class RecordedLine final : public tqx500::Transport {
    public:
        RecordedLine(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<Writes> writes,
                     std::shared_ptr<mirast::testing::Tqx500Emulator> device)
            : inner_(std::move(inner)), writes_(std::move(writes)), device_(std::move(device))
        {
        }
        void write(std::span<const std::uint8_t> bytes) override
        {
            if (!bytes.empty())
                writes_->add(bytes.front());
            if (device_)
                device_->noteHostWrite();
            inner_->write(bytes);
        }
        std::vector<std::uint8_t> read() override { return inner_->read(); }

    private:
        std::unique_ptr<tqx500::Transport> inner_;
        std::shared_ptr<Writes> writes_;
        std::shared_ptr<mirast::testing::Tqx500Emulator> device_;
    };

    bool anyKeepsHostWaiting() const
    {
        std::lock_guard lock(mutex_);
        return std::any_of(devices_.begin(), devices_.end(),
                           [](const Device& device) { return device.emulator->keepsHostWaiting(); });
    }

    mutable std::mutex mutex_;
    std::unique_ptr<QTemporaryDir> links_;
    std::vector<Device> devices_;
    std::vector<tqx500::SerialEndpoint> attached_;
    std::set<std::string> refused_;
    std::set<std::string> held_;
    std::set<std::string> hangingUp_;
    struct Away {
        int scans = 0; // after each opening
        int left = 0;  // still to come
    };
    std::map<std::string, Away> awayScans_;
    std::condition_variable released_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> openings_;
    std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
    bool scanFails_ = false;
    bool scansHeld_ = false;
    int scans_ = 0;
};

// The devices' time, moved on by the test on top of the steady clock: an
// answer a hung device never gives is given up once the test moves it past
// the answer time, however long the test takes to get there.
class DeviceTime {
public:
    tqx500::SourceClock clock()
    {
        return {[ahead = ahead_] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead->load()); },
                [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
    }
    // Past every answer time of the requests waiting now.
    void passAnswerTimes() { ahead_->fetch_add(60'000); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> ahead_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

inline std::vector<std::string> channelIds(const std::vector<ChannelDescriptor>& channels)
{
    std::vector<std::string> ids;
    for (const ChannelDescriptor& channel : channels)
        ids.push_back(channel.id);
    return ids;
}

// The acquisition has published samples of the device `deviceId`: its
// start has ended.
inline bool sampled(const Controller& controller, const std::string& deviceId)
{
    for (const ChannelDescriptor& channel : controller.channels()) {
        const ChannelSnapshot* reading = controller.snapshot().channel(channel.id);
        if (channel.deviceId == deviceId && !channel.calculated && reading && reading->sampleCount > 0)
            return true;
    }
    return false;
}

inline std::vector<std::string> connectedPorts(const Controller& controller)
{
    std::vector<std::string> ports;
    for (const Controller::HardwareContext& context : controller.hardwareContexts())
        ports.push_back(context.endpoint.port);
    return ports;
}

// Stops the preview and waits for its end. A device's worker stops it beside
// the window: the stop returns at once and a later poll shows the end.
inline bool stopPreviewToItsEnd(Controller& controller)
{
    controller.stopPreview();
    return QTest::qWaitFor(
        [&] {
            controller.poll();
            return !controller.snapshot().running;
        },
        10000);
}

// The messages a controller emits while the spy lives; with `signal`, the
// texts of another of its signals (its failures, its lasting notices).
class Messages {
public:
    explicit Messages(Controller& controller, void (Controller::*signal)(QString) = &Controller::message)
        : spy_(&controller, signal)
    {
    }
    std::vector<QString> all() const
    {
        std::vector<QString> texts;
        for (const QList<QVariant>& call : spy_)
            texts.push_back(call.at(0).toString());
        return texts;
    }
    QString last() const { return spy_.isEmpty() ? QString() : spy_.last().at(0).toString(); }
    void clear() { spy_.clear(); }

private:
    QSignalSpy spy_;
};

} // namespace mirast::desktop::testing
