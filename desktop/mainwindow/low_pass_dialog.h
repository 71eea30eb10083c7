#pragma once

#include "core/channel_descriptor.h"
#include "core/low_pass_filter.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace mirast::desktop {

// One entry of the cutoff list: its text and the cutoff in Hz (0 automatic).
struct LowPassCutoffOption {
    QString text;
    double hz = 0.0;
};

// The cutoffs a filter of `divisor` offers on a channel sampled at `rateHz`:
// the automatic entry first, then every fixed cutoff the output rate allows.
std::vector<LowPassCutoffOption> lowPassCutoffOptions(double rateHz, int divisor);

// The modal editor of one channel's low-pass filter. It only composes the
// settings; the caller hands them to the controller.
class LowPassDialog : public QDialog {
    Q_OBJECT
public:
    LowPassDialog(const ChannelDescriptor& channel, std::optional<LowPassSettings> stored, QWidget* parent);

    // What OK applies: none for "关闭".
    std::optional<LowPassSettings> settings() const;

private:
    void fillCutoffs(double wanted);

    QComboBox* mode_ = nullptr;
    QComboBox* cutoff_ = nullptr;
    QLabel* outputRate_ = nullptr;
    double rateHz_ = 0.0;
    std::optional<LowPassSettings> stored_;
};

} // namespace mirast::desktop
