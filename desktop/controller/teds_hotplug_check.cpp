#include "desktop/controller/teds_hotplug_check.h"

#include <stdexcept>
#include <utility>

namespace mirast::desktop {
namespace {

// The abandon flag of the check running on this thread; null elsewhere.
thread_local const std::atomic<bool>* checkAbandoned = nullptr;

void leaveWhenAbandoned()
{
    if (checkAbandoned && checkAbandoned->load())
        // Told as it stands where a job cut off says anything at all.
        throw std::runtime_error("对采集器的请求已中断。");
}

class AbandonableTransport : public tqx500::Transport {
public:
    explicit AbandonableTransport(std::unique_ptr<tqx500::Transport> inner) : inner_(std::move(inner)) {}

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
    std::unique_ptr<tqx500::Transport> inner_;
};

} // namespace

TedsHotplugCheck::TedsHotplugCheck(std::vector<std::string> channelIds, Read read, std::function<void()> finished)
    : channelIds_(std::move(channelIds)), read_(std::move(read)), finished_(std::move(finished))
{
    readings_.reserve(channelIds_.size());
    thread_ = std::thread([this] { run(); });
}

TedsHotplugCheck::~TedsHotplugCheck()
{
    abandon();
    if (thread_.joinable())
        thread_.join();
}

void TedsHotplugCheck::abandon() noexcept { abandoned_.store(true); }

std::vector<TedsHotplugCheck::Reading> TedsHotplugCheck::takeReadings()
{
    if (thread_.joinable())
        thread_.join();
    return std::move(readings_);
}

void TedsHotplugCheck::run() noexcept
{
    checkAbandoned = &abandoned_;
    for (const std::string& id : channelIds_) {
        if (abandoned_.load())
            break;
        Reading reading{id, std::nullopt};
        try {
            reading.readout = read_(id);
        } catch (...) {
            // A sensor that cannot be read now is tried again on the next check.
        }
        try {
            readings_.push_back(std::move(reading));
        } catch (...) {
            break;
        }
    }
    checkAbandoned = nullptr;
    try {
        finished_();
    } catch (...) {
        // The owner then learns of the end when it abandons the check.
    }
}

void abandonThisThreadWith(const std::atomic<bool>* flag) noexcept { checkAbandoned = flag; }

std::unique_ptr<tqx500::Transport> abandonableTransport(std::unique_ptr<tqx500::Transport> transport)
{
    if (!transport)
        return transport;
    return std::make_unique<AbandonableTransport>(std::move(transport));
}

} // namespace mirast::desktop
