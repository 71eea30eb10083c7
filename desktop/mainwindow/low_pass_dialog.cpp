/*
 * Lets the user choose a low-pass mode and cutoff for one channel. The mode's item data is the
 * divisor of the sample rate, with 0 for off, and the cutoff's item data is its frequency, with
 * 0.0 for automatic. fillCutoffs rebuilds the cutoff list whenever the mode changes, and
 * settings() reads both boxes back from their item data.
 */
#include "desktop/mainwindow/low_pass_dialog.h"

#include "desktop/foundation/i18n.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace mirast::desktop {
namespace {

// Must stay in ascending order: fillCutoffs finds the place of a stored cutoff by the first larger
// one.
constexpr std::array<double, 20> kFixedCutoffs{0.1, 0.2, 0.5, 1,   2,   5,   10,   20,   30,   40,
                                               50,  100, 200, 300, 500, 1000, 2000, 3000, 4000, 10000};

QString hertzText(double hz)
{
    return QStringLiteral("%1 Hz").arg(QString::number(hz, 'g'));
}

// At the full rate a cutoff must lie below half the rate; with a divisor it may reach a quarter of
// the output rate. At 1000 SPS the list ends at 300 Hz for divisor 1, at 100 Hz for 2 (limit 125)
// and at 50 Hz for 4 (limit 62.5).
bool cutoffAllowed(double cutoff, double outputHz, int divisor)
{
    if (divisor == 1)
        return 0.5 * outputHz > cutoff;
    return 0.25 * outputHz >= cutoff;
}

// A rate of 0 rules out every fixed cutoff, which leaves the automatic entry alone.
double channelRateHz(const ChannelDescriptor& channel)
{
    return channel.rate.valid() ? channel.rate.hertz() : 0.0;
}

} // namespace

std::vector<LowPassCutoffOption> lowPassCutoffOptions(double rateHz, int divisor)
{
    std::vector<LowPassCutoffOption> options;
    if (divisor == 0)
        return options;
    const double output = rateHz / divisor;
    // The automatic entry comes first for every divisor but 0; fillCutoffs relies on that.
    options.push_back({uiText("自动 · %1 Hz（输出采样率的 25%）").arg(QString::number(0.25 * output, 'g', 8)), 0.0});
    for (double cutoff : kFixedCutoffs) {
        if (cutoffAllowed(cutoff, output, divisor))
            options.push_back({hertzText(cutoff), cutoff});
    }
    return options;
}

LowPassDialog::LowPassDialog(const ChannelDescriptor& channel, std::optional<LowPassSettings> stored, QWidget* parent)
    : QDialog(parent), rateHz_(channelRateHz(channel)), stored_(stored)
{
    setObjectName(QStringLiteral("lowPassEditor"));
    setWindowTitle(uiText("低通滤波 · ") + dataText(channel.name));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("lowPassMode"));
    mode_->addItem(uiText("关闭"), 0);
    mode_->addItem(uiText("IIR 低通 · 原采样率"), 1);
    mode_->addItem(uiText("抗混叠 IIR · 输出为 1/2 采样率"), 2);
    mode_->addItem(uiText("抗混叠 IIR · 输出为 1/4 采样率"), 4);
    const int index = mode_->findData(stored ? stored->divisor : 0);
    // findData gives -1 for a divisor the box does not offer, which selects the first entry, off.
    mode_->setCurrentIndex(index < 0 ? 0 : index);
    cutoff_ = new QComboBox(this);
    cutoff_->setObjectName(QStringLiteral("lowPassCutoff"));
    outputRate_ = new QLabel(this);
    outputRate_->setTextFormat(Qt::PlainText);
    form->addRow(uiText("模式"), mode_);
    form->addRow(uiText("截止频率"), cutoff_);
    form->addRow(uiText("输出采样率"), outputRate_);
    layout->addLayout(form);
    auto* note = new QLabel(uiText("滤波结果作为独立通道供测量和记录使用。抗混叠模式先低通，再降低输出采样率。"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fillCutoffs(stored ? stored->cutoffHz : 0.0);
    // The selected cutoff is read before the list is cleared, so it survives a mode change if the
    // new mode offers it. Coming from off, the box is empty and reads as 0.0, which selects
    // automatic.
    connect(mode_, &QComboBox::currentIndexChanged, this, [this] { fillCutoffs(cutoff_->currentData().toDouble()); });
    resize(440, sizeHint().height());
}

void LowPassDialog::fillCutoffs(double wanted)
{
    const int divisor = mode_->currentData().toInt();
    cutoff_->clear();
    cutoff_->setEnabled(divisor != 0);
    if (divisor == 0) {
        outputRate_->setText(QStringLiteral("—"));
        return;
    }
    outputRate_->setText(QStringLiteral("%1 SPS").arg(QString::number(rateHz_ / divisor, 'g', 8)));
    std::vector<LowPassCutoffOption> options = lowPassCutoffOptions(rateHz_, divisor);
    // A stored cutoff the list does not offer stays selectable under its own
    // mode, so that confirming the dialog never changes the filter silently.
    const bool storedMode = stored_ && stored_->divisor == divisor && stored_->cutoffHz > 0.0;
    // Comparing doubles exactly works here because the value travels unchanged from the stored
    // settings through the item data.
    if (storedMode && wanted == stored_->cutoffHz) {
        auto offered = [&](const LowPassCutoffOption& option) { return option.hz == wanted; };
        if (std::none_of(options.begin(), options.end(), offered)) {
            // The search skips the automatic entry so that it stays first. A stored 60 Hz goes
            // between 50 and 100; one above all others goes to the end.
            auto at = std::find_if(options.begin() + 1, options.end(),
                                   [&](const LowPassCutoffOption& option) { return option.hz > wanted; });
            options.insert(at, {hertzText(wanted), wanted});
        }
    }
    // Index 0 is automatic and remains selected when the wanted cutoff is not in the list, as with
    // 300 Hz at 1000 SPS after a switch to divisor 2.
    int current = 0;
    for (const LowPassCutoffOption& option : options) {
        // Taken before the item is added, the count is the index it will get.
        if (option.hz == wanted)
            current = cutoff_->count();
        cutoff_->addItem(option.text, option.hz);
    }
    cutoff_->setCurrentIndex(current);
}

// Returns nothing for off; a cutoff of 0.0 in the result means automatic.
std::optional<LowPassSettings> LowPassDialog::settings() const
{
    const int divisor = mode_->currentData().toInt();
    if (divisor == 0)
        return std::nullopt;
    return LowPassSettings{divisor, cutoff_->currentData().toDouble()};
}

} // namespace mirast::desktop
