#include "desktop/controller/device_opening.h"

#include "tqx500/source.h"

#include <stdexcept>
#include <utility>

namespace mirast::desktop {
namespace {

// The byte stream of an opening that stops at once once the opening is
// abandoned. The flag is the opening's alone: once the source is handed
// over, nothing sets it any more.
class AbandonableLine final : public tqx500::Transport {
public:
    AbandonableLine(std::unique_ptr<tqx500::Transport> inner, std::shared_ptr<std::atomic<bool>> abandoned)
        : inner_(std::move(inner)), abandoned_(std::move(abandoned))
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
        if (abandoned_->load())
            throw std::runtime_error("TQX500 connection abandoned");
    }

    std::unique_ptr<tqx500::Transport> inner_;
    std::shared_ptr<std::atomic<bool>> abandoned_;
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
    : endpoint_(std::move(endpoint)), requests_(requests), open_(std::move(open))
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
    const std::lock_guard lock(mutex_);
    if (!finished_.load())
        abandoned_->store(true);
}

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

// Neither request decides whether the device joins: a device that cannot
// pre-heat is connected cold, and a TEDS that cannot be read is logged by the
// connection. Only an abandoned opening ends here.
void DeviceOpening::prepare(tqx500::Source& source)
{
    if (requests_.preheat && source.supportsExcitationPreheat()) {
        try {
            source.setExcitationPreheat(true);
        } catch (...) {
            if (abandoned_->load())
                throw;
        }
    }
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

void DeviceOpening::run(std::function<void()> finished) noexcept
{
    try {
        if (abandoned_->load())
            throw std::runtime_error("TQX500 connection abandoned");
        auto line = std::make_unique<AbandonableLine>(open_(endpoint_), abandoned_);
        auto source = std::make_unique<tqx500::Source>(std::move(line), endpoint_, requests_.disambiguateBySerial,
                                                       requests_.clock);
        prepare(*source);
        source_ = std::move(source);
    } catch (...) {
        failure_ = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        if (abandoned_->load() && source_) {
            source_.reset();
            failure_ = std::make_exception_ptr(std::runtime_error("TQX500 connection abandoned"));
        }
        finished_.store(true);
    }
    if (finished)
        finished();
}

} // namespace mirast::desktop
