#include "desktop/controller/device_opening.h"

#include "tqx500/source.h"

#include <stdexcept>
#include <utility>

namespace mirast::desktop {
namespace {

// The byte stream of an opening that stops at once once the opening is
// abandoned, apart from the goodbye the abandoned opening then says. The
// flags are the opening's alone: once the source is handed over, nothing
// sets them any more.
class AbandonableLine final : public tqx500::Transport {
public:
    AbandonableLine(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<std::atomic<bool>> abandoned,
                    std::shared_ptr<std::atomic<bool>> farewell)
        : inner_(std::move(inner)), abandoned_(std::move(abandoned)), farewell_(std::move(farewell))
    {
    }

    void write(std::span<const std::uint8_t> bytes) override
    {
        leaveWhenAbandoned();
        inner_->write(bytes);
    }

    std::vector<std::uint8_t> read() override
    {
        leaveWhenAbandoned();
        return inner_->read();
    }

private:
    void leaveWhenAbandoned() const
    {
        if (abandoned_->load() && !farewell_->load())
            throw std::runtime_error("TQX500 connection abandoned");
    }

    std::unique_ptr<tqx500::Transport> inner_;
    std::shared_ptr<std::atomic<bool>> abandoned_;
    std::shared_ptr<std::atomic<bool>> farewell_;
};

// Marks the device's line lost the moment a read or write finds it gone, on
// whichever thread uses the device.
class LineWatch final : public tqx500::Transport {
public:
    LineWatch(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<std::atomic<bool>> lost)
        : inner_(std::move(inner)), lost_(std::move(lost))
    {
    }

    void write(std::span<const std::uint8_t> bytes) override
    {
        watched([&] { inner_->write(bytes); });
    }

    std::vector<std::uint8_t> read() override
    {
        std::vector<std::uint8_t> bytes;
        watched([&] { bytes = inner_->read(); });
        return bytes;
    }

private:
    template <typename Transfer> void watched(Transfer&& transfer)
    {
        try {
            transfer();
        } catch (const tqx500::LineLost&) {
            lost_->store(true);
            throw;
        }
    }

    std::unique_ptr<tqx500::Transport> inner_;
    std::shared_ptr<std::atomic<bool>> lost_;
};

} // namespace

std::unique_ptr<tqx500::Transport> watchLine(std::unique_ptr<tqx500::Transport> transport,
                                             std::shared_ptr<std::atomic<bool>> lost)
{
    return std::make_unique<LineWatch>(std::move(transport), std::move(lost));
}

DeviceOpening::DeviceOpening(tqx500::SerialEndpoint endpoint, Requests requests, Open open,
                             std::function<void()> finished)
    : endpoint_(std::move(endpoint)), requests_(std::move(requests)), open_(std::move(open)),
      preheat_(requests_.preheat)
{
    thread_ = std::thread([this, finished = std::move(finished)]() mutable { run(std::move(finished)); });
}

DeviceOpening::~DeviceOpening()
{
    abandon();
    if (thread_.joinable())
        thread_.join();
}

void DeviceOpening::abandon() noexcept
{
    // A source once handed over is never cut off: abandoning comes too late then.
    {
        const std::lock_guard lock(mutex_);
        if (finished_.load())
            return;
        abandoned_->store(true);
    }
    if (requests_.wakeOpen)
        requests_.wakeOpen();
}

void DeviceOpening::setPreheat(bool on) noexcept { preheat_.store(on); }

std::unique_ptr<tqx500::Source> DeviceOpening::take()
{
    if (thread_.joinable())
        thread_.join();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
    if (!source_)
        throw std::logic_error("The device opening was already taken");
    return std::move(source_);
}

// No request decides whether the device joins: a device that cannot
// pre-heat is connected cold, a TEDS that cannot be read is logged by the
// connection, and a stored table that cannot be read is told where the
// channel's calibration would have been explained by it. Only an abandoned
// opening ends here.
void DeviceOpening::prepare(tqx500::Source& source)
{
    if (preheat_.load())
        keepPreheat(source);
    readTeds(source);
    readStoredTable(source);
    // The user may have switched pre-heat while the device was read.
    keepPreheat(source);
}

void DeviceOpening::keepPreheat(tqx500::Source& source)
{
    const bool on = preheat_.load();
    if (!source.supportsExcitationPreheat() || source.excitationPreheatEnabled() == on)
        return;
    try {
        source.setExcitationPreheat(on);
    } catch (...) {
        if (abandoned_->load())
            throw;
    }
}

void DeviceOpening::readTeds(tqx500::Source& source)
{
    const ChannelList channels = source.channels();
    if (!requests_.readTeds || channels.empty() || channels.front().input != InputKind::bridge ||
        !source.supportsTeds())
        return;
    TedsReading reading;
    reading.channelId = channels.front().id;
    try {
        reading.readout = source.readTeds();
    } catch (const std::exception& error) {
        if (abandoned_->load())
            throw;
        reading.failure = error.what();
    }
    teds_ = std::move(reading);
}

void DeviceOpening::readStoredTable(tqx500::Source& source)
{
    const ChannelList channels = source.channels();
    // A device that holds a readable calibration image is answered from it;
    // one without (older firmware, or none stored yet) from its table.
    if (!requests_.readStoredTable || channels.empty() || channels.front().input != InputKind::bridge ||
        (source.supportsPortableCalibration() && source.portableCalibration()))
        return;
    StoredTableReading reading;
    reading.channelId = channels.front().id;
    try {
        reading.table = source.readStoredCalibration();
    } catch (...) {
        if (abandoned_->load())
            throw;
        reading.failure = std::current_exception();
    }
    storedTable_ = std::move(reading);
}

void DeviceOpening::run(std::function<void()> finished) noexcept
{
    std::unique_ptr<tqx500::Source> source;
    try {
        if (abandoned_->load())
            throw std::runtime_error("TQX500 connection abandoned");
        auto line = std::make_unique<AbandonableLine>(open_(endpoint_, *abandoned_), abandoned_, farewell_);
        source = std::make_unique<tqx500::Source>(std::move(line), endpoint_, requests_.disambiguateBySerial,
                                                  requests_.clock);
        prepare(*source);
    } catch (...) {
        failure_ = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        if (!abandoned_->load() && !failure_) {
            source_ = std::move(source);
            finished_.store(true);
        } else if (!failure_) {
            failure_ = std::make_exception_ptr(std::runtime_error("TQX500 connection abandoned"));
        }
    }
    if (source) {
        // Let go before it was handed over: the device is left as a
        // disconnected one is. Its source's goodbye switches the excitation
        // off, through the line that refuses everything else, each request
        // bounded by the device's answer time.
        farewell_->store(true);
        source.reset();
    }
    {
        const std::lock_guard lock(mutex_);
        finished_.store(true);
    }
    if (finished)
        finished();
}

} // namespace mirast::desktop
