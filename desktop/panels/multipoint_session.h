#pragma once

#include "desktop/controller/multipoint_parameters.h"
#include "desktop/panels/calibration_draft.h"
#include "desktop/panels/calibration_saving.h"
#include "desktop/panels/capture_verdict.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mirast::desktop {

class Controller;

// The multipoint calibration steps of the calibration panel that talk to
// the controller: capturing points, following a capture to its end,
// saving the parameters and the calibration, reading a saved one back and
// putting it into use. It keeps the draft; the panel shows it and passes in
// what its editors hold. Results go to the status receiver.
class MultipointSession {
public:
    using StatusReceiver = std::function<void(const QString&)>;

    // `refusal` shows why the controller refused to save the parameters or a
    // calibration; the status receiver stands in for it when it is empty.
    MultipointSession(Controller& controller, StatusReceiver status, StatusReceiver refusal = {});

    CalibrationDraft draft;

    enum class CaptureStart { ignored, started, refused };
    // Starts capturing the natural zero or table row `row` (the current one).
    CaptureStart capture(bool naturalZero, int row, double referenceHz);

    // A capture that ended, as its row is to show it.
    struct Finished {
        int target = CalibrationDraft::kNothing;
        bool accepted = false;
        CaptureVerdict shown; // the new capture, or the point kept from before
        bool shownRejected = false;
    };
    // Follows the running capture in the controller's current snapshot; when
    // it has ended, takes or refuses the point and tells the row what to show.
    std::optional<Finished> collect(bool useNaturalZero);
    // Samples taken and needed while a row is being captured.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress() const;

    // Saves the edited parameters; stops preview first once the draft is
    // complete, since saving the calibration comes next.
    bool saveParameters(const MultipointParameters& parameters, bool useNaturalZero);
    // Saves the captured points against the rows' target texts. A save
    // that writes to a device goes on after this returns false with
    // savingToDevice() set, and ends in finishDeviceSave.
    bool saveCalibration(const QStringList& targets, bool bothDirections, bool useNaturalZero,
                         const MultipointParameters& parameters);
    bool savingToDevice() const { return deviceSave_ != nullptr; }
    // The device's answer to the save or switch under way came: the outcome
    // is told.
    // Whether the calibration was saved.
    bool finishDeviceSave(bool written);
    // Reads the saved calibration back; the draft's captures are dropped.
    std::optional<RecalledTable> recall();
    // Makes the saved calibration the channel's scale. One that writes to a
    // device goes on after this returns false with savingToDevice() set,
    // and is told in finishDeviceSave.
    bool enable();

private:
    bool pointMode() const;
    bool iepe() const;
    void acceptRow(int target, const RawCapture& capture, bool useNaturalZero);

    Controller& controller_;
    StatusReceiver status_;
    StatusReceiver refusal_;
    // While a device save is under way: what the controller reports for it.
    struct DeviceSave;
    std::shared_ptr<DeviceSave> deviceSave_;
};

} // namespace mirast::desktop
