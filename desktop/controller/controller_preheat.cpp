#include "desktop/controller/controller.h"
#include "desktop/controller/hand_back.h"
#include "desktop/foundation/i18n.h"

#include <QSettings>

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
    preheat.failure = std::make_shared<std::exception_ptr>();
    pendingPreheat_ = preheat;
    const std::uint64_t number = preheat.number;
    pendingPreheat_->job = engine_.beginJob(
        withTableRereading([on, failure = preheat.failure](AcquisitionEngine& engine) {
            try {
                engine.dataSource().setExcitationPreheat(on);
            } catch (...) {
                *failure = std::current_exception();
            }
        }),
        [this, number] { handBack(this, [this, number] { finishPreheat(number); }); });
}

void Controller::finishPreheat(std::uint64_t number)
{
    if (!pendingPreheat_ || pendingPreheat_->number != number)
        return;
    const PendingPreheat preheat = *pendingPreheat_;
    pendingPreheat_.reset();
    // Another request to the devices may have taken them from the switch:
    // then what they have is shown, and nothing is told of the switch.
    const bool cutOff = !engine_.jobIs(preheat.job) || engine_.jobAbandoned();
    if (engine_.jobIs(preheat.job))
        engine_.endJob();
    const bool switched = supportsExcitationPreheat() && engine_->dataSource().excitationPreheatEnabled() == preheat.on;
    if (preheat.told && switched) {
        QSettings settings;
        settings.setValue(QStringLiteral("excitationPreheat/enabled"), preheat.on);
        settings.sync();
        emit message(preheat.on ? uiText("已开启激励预热；停采与标定期间将保持激励不断电。") : uiText("已关闭激励预热。"));
    } else if (preheat.told && !cutOff && *preheat.failure) {
        reportFailures([&] { std::rethrow_exception(*preheat.failure); });
    }
    emit excitationPreheatFinished(switched);
    makeUpTedsHotplug();
    poll();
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
