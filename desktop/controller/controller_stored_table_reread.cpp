#include "desktop/controller/controller.h"
#include "desktop/foundation/channel_naming.h"
#include "desktop/foundation/i18n.h"

#include "tqx500/device_link.h"

namespace mirast::desktop {
namespace {

// A read the device did not answer says nothing of its table; one it
// refused is its answer.
bool unanswered(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const tqx500::DeviceRefusal&) {
        return false;
    } catch (...) {
        return true;
    }
}

} // namespace

// Only a job may reach the device beside the window: the table goes with
// the next one, after the job's own requests, so that the job is not held
// up by a device that still does not answer.
std::function<void(AcquisitionEngine&)> Controller::withTableRereading(std::function<void(AcquisitionEngine&)> job)
{
    takeTableRereading();
    auto rereading = std::make_shared<TableRereading>();
    for (const HardwareContext& context : hardwareContexts_)
        if (context.storedTable && unanswered(context.storedTable->failure))
            rereading->readings.emplace_back(context.lineLost, *context.storedTable);
    if (rereading->readings.empty())
        return job;
    tableRereading_ = rereading;
    return [job = std::move(job), rereading](AcquisitionEngine& engine) {
        job(engine);
        for (auto& [lineLost, reading] : rereading->readings) {
            if (lineLost->load())
                continue;
            try {
                reading.table = engine.readStoredCalibration(reading.channelId);
                reading.failure = nullptr;
            } catch (...) {
                reading.failure = std::current_exception();
            }
        }
        rereading->done.store(true);
    };
}

void Controller::takeTableRereading()
{
    if (!tableRereading_ || !tableRereading_->done.load())
        return;
    const std::shared_ptr<TableRereading> rereading = std::move(tableRereading_);
    tableRereading_.reset();
    // Kept only for the connection it was read on.
    for (const auto& [lineLost, reading] : rereading->readings)
        for (HardwareContext& context : hardwareContexts_)
            if (context.lineLost == lineLost && context.storedTable &&
                context.storedTable->channelId == reading.channelId)
                context.storedTable = reading;
}

void Controller::tellUnreadStoredTable(const std::string& id)
{
    const ChannelDescriptor* channel = findChannel(id);
    if (!channel)
        return;
    for (HardwareContext& context : hardwareContexts_) {
        if (context.deviceId != channel->deviceId || !context.storedTable || context.storedTable->channelId != id ||
            !unanswered(context.storedTable->failure) || context.storedTableUnreadTold)
            continue;
        context.storedTableUnreadTold = true;
        QString reason;
        try {
            std::rethrow_exception(context.storedTable->failure);
        } catch (const std::exception& error) {
            reason = localize(QString::fromUtf8(error.what()));
        } catch (...) {
            reason = localize(QString::fromLatin1(kUnexpectedFailure));
        }
        emit lastingNote(uiText("%1：采集器中保存的标定点表未能读出（%2）。下次对此采集器进行操作时将再次读取。")
                             .arg(distinctChannelName(*channel, channels_), reason));
    }
}

} // namespace mirast::desktop
