/*
 * Carries a multipoint calibration from captured points to a saved and enabled scale. `capture`
 * sets the draft's target, `collect` polls the controller's snapshot until that capture has ended
 * and files the point, and the save methods hand the finished draft to the controller. A save or
 * switch that the controller is still writing to a device parks its reports in `deviceSave_`, and
 * `finishDeviceSave` later settles the outcome. The draft's `parametersSaved` gates the
 * calibration save of inputs other than IEPE and voltage.
 */
#include "desktop/panels/multipoint_session.h"

#include "desktop/controller/controller.h"
#include "desktop/foundation/i18n.h"
#include "desktop/panels/message_capture.h"

#include "core/scale_model.h"

#include <stdexcept>

namespace mirast::desktop {

// Collects what the controller reports during one save or switch; destroying it ends both
// connections. A later text replaces an earlier one in `reported`.
struct MultipointSession::DeviceSave {
    QString reported;
    bool failureTold = false;
    // The switch to the saved calibration, not a save.
    bool switching = false;
    std::unique_ptr<MessageCapture> capture;
    QMetaObject::Connection failed;
    ~DeviceSave() { QObject::disconnect(failed); }
};

// `refusal_` falls back on the member `status_`, which is declared and so initialized before it;
// the parameter `status` has been moved from by then.
MultipointSession::MultipointSession(Controller& controller, StatusReceiver status, StatusReceiver refusal)
    : controller_(controller), status_(std::move(status)), refusal_(refusal ? std::move(refusal) : status_)
{
}

bool MultipointSession::iepe() const
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    return channel && channel->input == InputKind::iepe;
}

bool MultipointSession::pointMode() const
{
    const ChannelDescriptor* channel = controller_.selectedChannel();
    return channel && !channel->calculated &&
           (channel->input == InputKind::iepe || channel->input == InputKind::voltage);
}

MultipointSession::CaptureStart MultipointSession::capture(bool naturalZero, int row, double referenceHz)
{
    if (draft.capturing())
        return CaptureStart::ignored;
    // Rows index `draft.captures`: with three entries, 0 to 2 pass and 3 is ignored. After
    // `recall` has emptied the list, no row passes until it is filled again.
    if (!naturalZero && (row < 0 || static_cast<std::size_t>(row) >= draft.captures.size()))
        return CaptureStart::ignored;
    draft.captureTarget = naturalZero ? CalibrationDraft::kNaturalZero : row;
    const bool iepeCapture = iepe();
    if (!iepeCapture)
        draft.calibrationDirty = true;
    // The row keeps its accepted point until a new one is accepted: a
    // refused or rejected capture must not cost the user a good point.
    if (!controller_.captureCalibrationPoint(captureSeconds(iepeCapture, referenceHz))) {
        draft.captureTarget = CalibrationDraft::kNothing;
        status_(captureRefusedText());
        return CaptureStart::refused;
    }
    status_(captureRunningText(controller_.selectedChannel(), iepeCapture, controller_.hardwareMode()));
    return CaptureStart::started;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> MultipointSession::progress() const
{
    const RawCapture c = RawCapture::of(controller_.snapshot());
    // A negative target is no table row, so it gives no progress.
    if (draft.captureTarget < 0 || !c.active)
        return std::nullopt;
    return std::make_pair(c.count, c.target);
}

std::optional<MultipointSession::Finished> MultipointSession::collect(bool useNaturalZero)
{
    if (!draft.capturing())
        return std::nullopt;
    const RawCapture c = RawCapture::of(controller_.snapshot());
    if (!c.finished())
        return std::nullopt;
    Finished finished;
    finished.target = draft.captureTarget;
    // Cleared before the verdict, so that a rejected capture frees the draft for the next one just
    // as an accepted one does.
    draft.captureTarget = CalibrationDraft::kNothing;
    const CaptureVerdict verdict = judgeCapture(c, iepe(), pointMode());
    finished.accepted = verdict.accepted;
    finished.shown = verdict;
    finished.shownRejected = !verdict.accepted;
    const int t = finished.target;
    const bool row = t >= 0 && static_cast<std::size_t>(t) < draft.captures.size();
    if (!verdict.accepted) {
        QString text = verdict.rejection;
        // The conditional yields a temporary copy of the row's point, and the reference keeps it
        // alive to the end of this block.
        const std::optional<RawCapture>& kept = row ? draft.captures[static_cast<std::size_t>(t)] : std::nullopt;
        const bool keptZero = t == CalibrationDraft::kNaturalZero && draft.naturalZero.has_value();
        if (kept) {
            // The row goes on showing its earlier point, judged anew, while `accepted` stays false
            // for the new capture.
            finished.shown = judgeCapture(*kept, iepe(), pointMode());
            finished.shownRejected = false;
        }
        if (kept || keptZero)
            text = uiText("%1（已保留此前接受的读数）").arg(text);
        status_(text);
        return finished;
    }
    if (t == CalibrationDraft::kNaturalZero) {
        draft.naturalZero = c.mean;
        // A new zero changes what the parameters were saved with, so a bridge draft must pass
        // `saveParameters` again before `saveCalibration` goes ahead.
        draft.parametersSaved = false;
        status_(naturalZeroText(c.mean, controller_.hardwareMode()));
    } else if (row) {
        acceptRow(t, c, useNaturalZero);
    }
    return finished;
}

void MultipointSession::acceptRow(int target, const RawCapture& capture, bool useNaturalZero)
{
    // Stored before `draft.complete` is asked below, so that the status text already counts this
    // row.
    draft.captures[static_cast<std::size_t>(target)] = capture;
    draft.calibrationDirty = true;
    draft.parametersSaved = false;
    status_(rowAcceptedText(pointMode(), draft.complete(controller_.selectedChannel(), useNaturalZero)));
}

bool MultipointSession::saveParameters(const MultipointParameters& parameters, bool useNaturalZero)
{
    // Taken once, before the save, and used twice: to stop the preview and to set
    // `parametersSaved`.
    const bool complete = draft.complete(controller_.selectedChannel(), useNaturalZero);
    if (complete)
        controller_.stopPreview();
    QString reported;
    bool saved = false;
    {
        MessageCapture capture(controller_, [&](const QString& text) { reported = text; });
        saved = controller_.saveMultipointParameters(parameters);
    }
    if (!saved) {
        if (!reported.isEmpty())
            refusal_(reported);
        return false;
    }
    // Parameters saved with an incomplete draft do not open the way to `saveCalibration`; they
    // have to be saved again once the points are there.
    draft.parametersSaved = complete;
    status_(uiText("多点标定参数已保存。"));
    return true;
}

bool MultipointSession::saveCalibration(const QStringList& targets, bool bothDirections, bool useNaturalZero,
                                        const MultipointParameters& parameters)
{
    const ChannelDescriptor* selected = controller_.selectedChannel();
    if (!selected)
        return false;
    // Copied, so that the steps below do not depend on the controller's own descriptor staying
    // unchanged during the save.
    const ChannelDescriptor channel = *selected;
    const bool point = channel.input == InputKind::iepe || channel.input == InputKind::voltage;
    // IEPE and voltage need just a complete draft; other inputs also need `parametersSaved`.
    // Neither case tells a receiver anything.
    if (!draft.complete(&channel, useNaturalZero) || (!point && !draft.parametersSaved))
        return false;
    const DraftPoints drafted = draftPoints(targets, draft.captures, channel);
    if (!drafted.error.isEmpty()) {
        refusal_(drafted.error);
        return false;
    }
    // What the controller reports while it saves is the outcome; a refusal
    // goes to its own receiver, so that it cannot pass for a saved calibration.
    // A save that succeeded may still report a failure of its own (the
    // computer's backup copy): that text stays, in the error tone.
    bool failureTold = false;
    const auto save = [&](std::vector<CalibrationPoint> points, std::uint8_t direction, std::optional<double> zero) {
        // Reported while the save runs, here or, for a device, until its answer comes.
        auto reports = std::make_shared<DeviceSave>();
        // The callbacks hold a weak pointer because `reports` owns them through its connections; a
        // shared one would form a cycle and keep it listening for good.
        const std::weak_ptr<DeviceSave> weak = reports;
        reports->capture = std::make_unique<MessageCapture>(controller_, [weak](const QString& text) {
            if (const auto held = weak.lock())
                held->reported = text;
        });
        reports->failed = QObject::connect(&controller_, &Controller::failure, [weak] {
            if (const auto held = weak.lock())
                held->failureTold = true;
        });
        const bool saved = controller_.beginSaveLoadingCalibration(std::move(points), direction, zero, parameters);
        // False here means "not finished yet": the callers below then leave `calibrationDirty`
        // set, and `finishDeviceSave` clears it once the device has confirmed.
        if (saved && controller_.calibrationWriteRunning()) {
            deviceSave_ = std::move(reports);
            status_(uiText("正在将标定写入采集器并读回核对…"));
            return false;
        }
        failureTold = reports->failureTold;
        // Copied out, since the reset on the next line destroys the reports and stops listening
        // before a receiver runs.
        const QString reported = reports->reported;
        reports.reset();
        if (!reported.isEmpty())
            (saved && !failureTold ? status_ : refusal_)(reported);
        return saved;
    };
    if (point) {
        if (!save(drafted.points, 0, std::nullopt))
            return false;
        draft.calibrationDirty = false;
        return true;
    }
    std::vector<CalibrationPoint> corrected;
    try {
        // The zero enters the correction only with `useNaturalZero`, whereas the save below is
        // given `draft.naturalZero` either way. A throw here ends the save before the controller
        // is asked.
        corrected = correctFixtureZero(drafted.points, useNaturalZero ? draft.naturalZero : std::nullopt);
    } catch (const std::exception& error) {
        refusal_(localize(QString::fromUtf8(error.what())));
        return false;
    }
    if (!save(std::move(corrected), directionMode(channel, bothDirections), draft.naturalZero))
        return false;
    draft.calibrationDirty = false;
    const ChannelDescriptor* after = controller_.selectedChannel();
    // After a reported failure the text already shown stays, instead of being followed by the
    // plain success message.
    if (!failureTold)
        status_(bridgeSavedText(after && !after->scale.points.empty()));
    return true;
}

bool MultipointSession::finishDeviceSave(bool written)
{
    if (!deviceSave_)
        return false;
    // Moving it out empties `deviceSave_`, so `savingToDevice()` is already false when the
    // receivers run, and a second call returns at once.
    const std::shared_ptr<DeviceSave> save = std::move(deviceSave_);
    save->capture.reset();
    // A switch leaves the draft as it is, since no captured points were being saved.
    if (save->switching) {
        if (!save->reported.isEmpty())
            (written && !save->failureTold ? status_ : refusal_)(save->reported);
        return written;
    }
    if (!written) {
        if (!save->reported.isEmpty())
            refusal_(save->reported);
        return false;
    }
    draft.calibrationDirty = false;
    // The calibration is on the device, so the result is true, but the accompanying failure is
    // told in place of the success text.
    if (save->failureTold) {
        refusal_(save->reported);
        return true;
    }
    const ChannelDescriptor* after = controller_.selectedChannel();
    status_(bridgeSavedText(after && !after->scale.points.empty()));
    return true;
}

std::optional<RecalledTable> MultipointSession::recall()
{
    {
        QString reported;
        bool recalled = false;
        {
            MessageCapture capture(controller_, [&](const QString& text) { reported = text; });
            recalled = controller_.recallLoadingCalibration();
        }
        if (!reported.isEmpty())
            (recalled ? status_ : refusal_)(reported);
        if (!recalled)
            return std::nullopt;
    }
    const ChannelDescriptor* channel = controller_.selectedChannel();
    const std::optional<LoadingCalibrationReadback>& readback = controller_.calibrationReadback();
    if (!channel || !readback)
        return std::nullopt;
    // Reached only with a channel and a readback at hand, so a failed recall leaves the user's
    // captures untouched.
    draft.captures.clear();
    draft.calibrationDirty = false;
    draft.tableInputSettings.reset();
    draft.naturalZero.reset();
    draft.parametersSaved = false;
    RecalledTable table = recalledTable(*readback, *channel);
    status_(table.status);
    return table;
}

bool MultipointSession::enable()
{
    auto reports = std::make_shared<DeviceSave>();
    // Tells `finishDeviceSave` to report the answer without clearing `calibrationDirty`. `failed`
    // is never connected here, so the receiver is chosen by success alone.
    reports->switching = true;
    const std::weak_ptr<DeviceSave> weak = reports;
    reports->capture = std::make_unique<MessageCapture>(controller_, [weak](const QString& text) {
        if (const auto held = weak.lock())
            held->reported = text;
    });
    const bool enabled = controller_.beginUseLoadingScale();
    if (enabled && controller_.calibrationWriteRunning()) {
        // Told when the device's answer comes, in finishDeviceSave.
        deviceSave_ = std::move(reports);
        status_(uiText("正在将标定写入采集器并读回核对…"));
        return false;
    }
    const QString reported = reports->reported;
    reports.reset();
    if (!reported.isEmpty())
        (enabled ? status_ : refusal_)(reported);
    return enabled;
}

} // namespace mirast::desktop
