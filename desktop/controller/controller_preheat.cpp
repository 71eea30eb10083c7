#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"
#include "desktop/foundation/i18n.h"

#include <QSettings>

#include <algorithm>

namespace mirast::desktop {

bool Controller::supportsExcitationPreheat() const
{
    return engine_ && engine_->dataSource().supportsExcitationPreheat();
}

bool Controller::excitationPreheatEnabled() const
{
    if (pendingPreheat_)
        return pendingPreheat_->on;
    return engine_ && engine_->dataSource().excitationPreheatEnabled();
}

bool Controller::preheatWanted() const
{
    if (pendingPreheat_)
        return pendingPreheat_->on;
    return (hardwareMode_ && engine_ && engine_->dataSource().excitationPreheatEnabled()) ||
           QSettings().value(QStringLiteral("excitationPreheat/enabled"), false).toBool();
}

bool Controller::setExcitationPreheat(bool on)
{
    if (!supportsExcitationPreheat())
        return false;
    return reportFailures([&] {
        // A switch under way gives way to the new one.
        if (pendingWrite_ || pendingConfiguration_ || pendingNameplate_)
            refuseDuringDeviceWrite();
        if (pendingTedsRead_)
            throw std::logic_error(uiString("正在读取 TEDS 电子铭牌，请等待完成。"));
        // The worker holds the devices for the whole of a stop: a switch
        // now would wait for it where nothing can end it sooner.
        if (stopUnderWay())
            throw std::logic_error(uiString("正在停止采集，请等待完成。"));
        // Devices still being opened join as the switch now reads.
        for (auto& [key, attempt] : connectAttempts_)
            attempt.opening->setPreheat(on);
        if (connectionChange_)
            for (PendingOpening& pending : connectionChange_->openings)
                pending.opening->setPreheat(on);
        beginPreheat(on, true);
        emit updated();
    });
}

void Controller::beginPreheat(bool on, bool told)
{
    // A switch still under way is abandoned by the new one; what it was to
    // tell is told with the new one's outcome.
    PendingPreheat preheat;
    preheat.number = ++preheatSwitches_;
    preheat.on = on;
    preheat.told = told || (pendingPreheat_ && pendingPreheat_->told);
    preheat.members = preheatMembers();
    preheat.failures = std::make_shared<std::vector<std::exception_ptr>>(std::max<std::size_t>(preheat.members.size(), 1));
    pendingPreheat_ = preheat;
    const std::uint64_t number = preheat.number;
    // Each device is switched whatever the one before it answered, so that
    // every device's outcome is known.
    pendingPreheat_->job = engine_.beginJob(
        withTableRereading([on, members = preheat.members, failures = preheat.failures](AcquisitionEngine& engine) {
            DataSource& source = engine.dataSource();
            if (members.empty()) {
                try {
                    source.setExcitationPreheat(on);
                } catch (...) {
                    failures->front() = std::current_exception();
                }
                return;
            }
            for (std::size_t i = 0; i < members.size(); ++i) {
                try {
                    source.calibrationSource(members[i].channelId).setExcitationPreheat(on);
                } catch (...) {
                    (*failures)[i] = std::current_exception();
                }
            }
        }),
        [this, number] { handBack(this, [this, number] { finishPreheat(number); }); });
}

// The connected devices that keep a pre-heat, each by its first physical channel.
std::vector<Controller::PreheatMember> Controller::preheatMembers() const
{
    std::vector<PreheatMember> members;
    if (!engine_)
        return members;
    const ChannelList channels = engine_->dataSource().channels();
    for (const HardwareContext& context : hardwareContexts_) {
        const auto channel = std::find_if(channels.begin(), channels.end(), [&](const ChannelDescriptor& c) {
            return c.deviceId == context.deviceId && !c.calculated;
        });
        if (channel != channels.end())
            members.push_back({channel->id, context.endpoint});
    }
    return members;
}

// Whether member `index` took the switch, judged on its own: a group reads
// as pre-heated only when every device is, so "off" would read as done once
// one device is off. A device whose switch failed did not take it, whatever
// it held before: it may not have heard the command at all.
bool Controller::preheatTaken(const PendingPreheat& preheat, std::size_t index) const
{
    if ((*preheat.failures)[index])
        return false;
    try {
        const DataSource& member = engine_->dataSource().calibrationSource(preheat.members[index].channelId);
        return !member.supportsExcitationPreheat() || member.excitationPreheatEnabled() == preheat.on;
    } catch (...) {
        // The device left meanwhile: nothing of it remains to tell.
        return true;
    }
}

void Controller::finishPreheat(std::uint64_t number)
{
    if (!pendingPreheat_ || pendingPreheat_->number != number)
        return;
    const PendingPreheat preheat = *pendingPreheat_;
    pendingPreheat_.reset();
    // Another request to the devices may have taken them from the switch:
    // then what they have is shown.
    const bool cutOff = !engine_.jobIs(preheat.job) || engine_.jobAbandoned();
    if (engine_.jobIs(preheat.job))
        engine_.endJob();
    const bool supported = supportsExcitationPreheat();
    bool switched = supported && engine_->dataSource().excitationPreheatEnabled() == preheat.on;
    for (std::size_t i = 0; i < preheat.members.size(); ++i)
        switched = switched && preheatTaken(preheat, i);
    if (preheat.members.empty())
        switched = switched && !preheat.failures->front();
    if (preheat.told && switched) {
        QSettings settings;
        settings.setValue(QStringLiteral("excitationPreheat/enabled"), preheat.on);
        settings.sync();
        emit message(preheat.on ? uiText("已开启激励预热；停采与标定期间将保持激励不断电。") : uiText("已关闭激励预热。"));
    } else if (preheat.told && supported) {
        tellPreheatUntaken(preheat, cutOff);
    }
    emit excitationPreheatFinished(switched);
    makeUpTedsHotplug();
    poll();
}

// One device: its failure as it was, unless the switch was cut, which the
// switch then shows. Several: each device that did not take the switch is
// named with its failure, and the stored choice follows what the devices
// hold, as the switch reads.
void Controller::tellPreheatUntaken(const PendingPreheat& preheat, bool cutOff)
{
    if (preheat.members.size() <= 1) {
        const std::exception_ptr failure = preheat.failures->front();
        if (!cutOff && failure)
            reportFailures([&] { std::rethrow_exception(failure); });
        return;
    }
    QSettings settings;
    settings.setValue(QStringLiteral("excitationPreheat/enabled"), engine_->dataSource().excitationPreheatEnabled());
    settings.sync();
    for (std::size_t i = 0; i < preheat.members.size(); ++i) {
        const PreheatMember& member = preheat.members[i];
        if (preheatTaken(preheat, i))
            continue;
        const std::exception_ptr own = (*preheat.failures)[i];
        // A switch cut part-way leaves no failure of the device's own.
        const std::runtime_error untaken("激励预热未能切换。");
        try {
            if (own && !cutOff)
                std::rethrow_exception(own);
            throw untaken;
        } catch (const std::exception& error) {
            logEvent("operation_error", {{QStringLiteral("reason"), QString::fromUtf8(error.what())},
                                         {QStringLiteral("port"), QString::fromStdString(member.endpoint.port)}});
            const QString shown = namedOpeningFailure(member.endpoint, error);
            emit message(shown);
            emit failure(shown);
        } catch (...) {
            const QString shown = namedOpeningFailure(member.endpoint, std::runtime_error(kUnexpectedFailure));
            emit message(shown);
            emit failure(shown);
        }
    }
}

bool Controller::awaitExcitationPreheat()
{
    if (!pendingPreheat_)
        return supportsExcitationPreheat() && excitationPreheatEnabled();
    const bool on = pendingPreheat_->on;
    if (engine_.jobIs(pendingPreheat_->job))
        engine_.waitForJob();
    finishPreheat(pendingPreheat_->number);
    return supportsExcitationPreheat() && excitationPreheatEnabled() == on;
}

} // namespace mirast::desktop
