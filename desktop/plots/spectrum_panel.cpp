/*
 * Shows one channel's amplitude spectrum as a header with selectors, a reading line and a plot.
 * setSpectrum stores new input and calls refresh, which first rebuilds the frequency limits and
 * then fills the reading and the plot; a choice in either combo box leads to refresh as well.
 * Cursor moves come back from the plot through cursorChanged to refreshCursor. That ends in
 * arrangeHeader, which fits title and cursor reading into the panel's width. The full texts stay
 * in members, since the labels may hold cut ones.
 */
#include "desktop/plots/spectrum_panel.h"

#include "desktop/foundation/i18n.h"
#include "desktop/foundation/quiet_layout.h"
#include "desktop/foundation/theme.h"
#include "desktop/foundation/widget_updates.h"
#include "desktop/plots/plot_frame_header.h"
#include "desktop/plots/spectrum_plot.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mirast::desktop {
namespace {

constexpr double kFrequencyLimits[] = {25, 50, 100, 250, 500, 1000, 2000, 5000, 10000, 15000};

const char* modeName(SpectrumPanel::Mode mode, const char* live, const char* replay)
{
    return mode == SpectrumPanel::Mode::live ? live : replay;
}

QLabel* plainLabel(QWidget* parent, const QString& text, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Without a valid scale the sensor's unit does not apply, so the amplitudes are labelled as
// counts.
QString channelUnit(const ChannelDescriptor& channel)
{
    return channel.scale.valid ? QString::fromStdString(channel.sensor.unit) : QStringLiteral("count");
}

// The first strongest bin above the mean bin among the first `count` bins.
std::optional<std::size_t> mainPeak(const std::vector<double>& amplitudes, std::size_t count)
{
    // Stays empty when count is 0 or 1. The strict comparison keeps the earlier of equal bins:
    // amplitudes 9, 2, 5, 5 give bin 2, as bin 0 is skipped. The caller must keep count within the
    // vector's size.
    std::optional<std::size_t> peak;
    for (std::size_t i = 1; i < count; ++i)
        if (!peak || amplitudes[i] > amplitudes[*peak]) peak = i;
    return peak;
}

} // namespace

// Quiet while a reading's new text takes the room of the old.
class SpectrumPanelLayout : public QuietLayout<QVBoxLayout> {
public:
    using QuietLayout::QuietLayout;
};

SpectrumPanel::SpectrumPanel(QWidget* parent, Mode mode) : QFrame(parent), mode_(mode)
{
    setObjectName(modeName(mode_, "liveSpectrumPanel", "replaySpectrumPanel"));
    setStyleSheet(spectrumPanelStyleSheet(currentTheme()));
    layout_ = new SpectrumPanelLayout(this);
    QVBoxLayout* layout = layout_;
    layout->setContentsMargins(13, 8, 13, 4);
    buildHeader(layout);
    reading_ = plainLabel(this, QString(), modeName(mode_, "spectrumReading", "replaySpectrumReading"));
    reading_->setWordWrap(true);
    layout->addWidget(reading_);
    plot_ = new SpectrumPlot(this);
    plot_->setObjectName(modeName(mode_, "liveSpectrumPlot", "replaySpectrumPlot"));
    // The axis labels take 49 px of the plot's height; what is left for the
    // spectrum itself stays readable, and the panel asks for the rest.
    plot_->setMinimumHeight(140 + 49);
    layout->addWidget(plot_, 1);
    // The plot can call this from inside its own setSpectrum, when the cursor is dropped or
    // follows a peak. The panel's spectrum_ and unit_ are already the new ones by then, so the
    // reading matches the new data.
    plot_->cursorChanged = [this] { refreshCursor(); };
    // Connected after buildHeader has filled both lists, so that filling them neither refreshes a
    // half-built panel nor emits resolutionChanged.
    connect(frequencyLimit_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(resolutionCombo_, &QComboBox::currentIndexChanged, this, [this] {
        // Emitted before the refresh: if a directly connected receiver answers with setSpectrum,
        // its data is already in place when the panel is filled again.
        emit resolutionChanged(resolution());
        refresh();
    });
    refresh();
}

void SpectrumPanel::buildHeader(QVBoxLayout* layout)
{
    auto* header = new QHBoxLayout;
    header_ = header;
    titleText_ = uiText("FFT 频谱");
    title_ = plainLabel(this, titleText_, modeName(mode_, "spectrumTitle", "replaySpectrumTitle"));
    cursorReading_ = plainLabel(this, QString(),
                                modeName(mode_, "spectrumCursorReading", "replaySpectrumCursorReading"));
    stylePlotCursorReading(*cursorReading_);
    cursorReading_->hide();
    // Neither asks the page for room: the header cuts them to what it has.
    title_->setMinimumWidth(1);
    cursorReading_->setMinimumWidth(1);
    header->addWidget(title_);
    header->addWidget(cursorReading_);
    header->addStretch();
    limitLabel_ = plainLabel(this, uiText("频率上限"), nullptr);
    header->addWidget(limitLabel_);
    frequencyLimit_ = new QComboBox(this);
    frequencyLimit_->setObjectName(modeName(mode_, "spectrumFrequencyLimit", "replaySpectrumFrequencyLimit"));
    frequencyLimit_->setAccessibleName(uiText("频率上限"));
    frequencyLimit_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Must match what syncFrequencyLimits builds for a maximum of 0. maxFrequency_ starts at 0, so
    // the first call with 0 returns early and leaves this entry and the disabled state as they
    // are. The data value 0.0 stands for no limit.
    frequencyLimit_->addItem(uiText("全频段"), 0.0);
    frequencyLimit_->setEnabled(false);
    header->addWidget(frequencyLimit_);
    resolutionCombo_ = new QComboBox(this);
    resolutionCombo_->setObjectName(modeName(mode_, "spectrumResolution", "replaySpectrumResolution"));
    resolutionCombo_->setAccessibleName(uiText("频谱模式"));
    resolutionCombo_->setToolTip(uiText("快速响应用较短的采样窗口；高分辨率可区分更接近的频率。"));
    resolutionCombo_->addItem(uiText("快速响应"), 0);
    resolutionCombo_->addItem(uiText("高分辨率"), 1);
    resolutionCombo_->setCurrentIndex(0);
    header->addWidget(resolutionCombo_);
    layout->addLayout(header);
    // Empty until placeCursorReading moves the cursor reading here.
    cursorRow_ = new QHBoxLayout;
    layout->addLayout(cursorRow_);
}

SpectrumResolution SpectrumPanel::resolution() const
{
    return resolutionCombo_->currentData(Qt::UserRole).toInt() == 0 ? SpectrumResolution::fastResponse
                                                                     : SpectrumResolution::highResolution;
}

// The channel may be null, which gives an empty unit and a rate without frequency. What is needed
// from it is copied, so the pointer is not kept after the call.
void SpectrumPanel::setSpectrum(const ChannelDescriptor* channel, AmplitudeSpectrumPtr spectrum, bool waiting,
                                QColor colour, std::optional<std::pair<double, double>> replayRange)
{
    const std::string id = channel ? channel->id : std::string();
    // A cursor belongs to the channel it was set on. This runs before the comparison below, so the
    // cursor goes even when the new channel has the same title, unit and rate.
    if (id != channelId_) {
        channelId_ = id;
        plot_->forgetCursor();
    }
    QString title = uiText("FFT 频谱");
    if (channel && !dataText(channel->name).isEmpty()) title += QStringLiteral(" · ") + dataText(channel->name);
    const QString unit = channel ? channelUnit(*channel) : QString();
    const SampleRate rate = channel ? channel->rate : SampleRate{0, 1};
    // Unchanged input ends here, which spares the labels and the plot on repeated calls. The
    // spectrum is compared by pointer, not by contents: new amplitudes need a new object to be
    // noticed.
    if (title == titleText_ && unit == unit_ && rate.numerator == rate_.numerator
        && rate.denominator == rate_.denominator && spectrum == spectrum_ && waiting == waiting_
        && colour == colour_ && replayRange == replayRange_)
        return;
    titleText_ = title;
    // Fits the new title at once, because the path without a usable spectrum does not call
    // refreshCursor itself.
    arrangeHeader();
    unit_ = unit;
    rate_ = rate;
    spectrum_ = std::move(spectrum);
    waiting_ = waiting;
    colour_ = colour;
    replayRange_ = replayRange;
    refresh();
}

void SpectrumPanel::refresh()
{
    // A rate with a zero part has no frequency; such a channel shows no band.
    double maximum = rate_.valid() ? rate_.hertz() / 2 : 0.0;
    const bool usable = spectrumUsable(spectrum_);
    // The last bin's frequency replaces half the sample rate: 1025 bins of 0.5 Hz end at 512 Hz.
    // The subtraction cannot wrap, as a usable spectrum has at least one bin.
    if (usable) maximum = double(spectrum_->amplitudes.size() - 1) * spectrum_->binHz;
    syncFrequencyLimits(maximum);
    const SpectrumResolution r = resolution();
    if (usable) {
        refreshWithSpectrum(r, maximum);
        return;
    }
    setReading(reading_, uiText("单边峰值幅度 · Hann 窗 · 去直流"));
    // A null spectrum makes the plot drop its cursor, and its callback then hides the cursor
    // reading.
    plot_->setSpectrum(nullptr, 0, r, colour_, emptyMessage(r));
}

void SpectrumPanel::refreshWithSpectrum(SpectrumResolution r, double maximum)
{
    const double chosen = frequencyLimit_->currentData(Qt::UserRole).toDouble();
    const double limit = chosen > 0 && chosen <= maximum ? chosen : maximum;
    const auto& amplitudes = spectrum_->amplitudes;
    // Counts the bins up to the limit, with bin 0 included: 50 Hz at 0.8 Hz per bin gives
    // floor(62.5) + 1 = 63, the last at 49.6 Hz. The comparison is made in double, so a very large
    // quotient is never converted to an integer.
    const double bins = std::floor(limit / spectrum_->binHz) + 1;
    const std::size_t n = bins >= double(amplitudes.size()) ? amplitudes.size() : std::size_t(bins);
    QString text = uiText("峰值幅度 [%1] · Δf %2 Hz · %3 点")
                       .arg(unit_, QString::number(spectrum_->binHz, 'g', 5), QString::number(spectrum_->windowSamples));
    const auto peak = mainPeak(amplitudes, n);
    // An all-zero spectrum still yields a first strongest bin, but zero is not worth naming as a
    // peak.
    if (peak && amplitudes[*peak] > 0)
        text += uiText(" · 主峰 %1 Hz / %2 %3")
                    .arg(QString::number(double(*peak) * spectrum_->binHz, 'g', 5),
                         QString::number(amplitudes[*peak], 'g', 5), unit_);
    if (replayRange_)
        text += uiText(" · 回放窗口 %1 至 %2 s")
                    .arg(QString::number(replayRange_->first, 'f', 3), QString::number(replayRange_->second, 'f', 3));
    setReading(reading_, text);
    plot_->setSpectrum(spectrum_, limit, r, colour_, QString());
    // Needed even when the cursor stays on its bin, since the amplitude there may have changed
    // with the new spectrum.
    refreshCursor();
}

QString SpectrumPanel::emptyMessage(SpectrumResolution r) const
{
    if (mode_ == Mode::replay)
        return channelId_.empty() ? uiText("打开记录并选择通道") : uiText("当前位置附近需要至少 32 个连续有效样本");
    // The number of samples to wait for follows from the rate, so without a valid rate the general
    // prompt is shown instead.
    if (waiting_ && rate_.valid())
        return uiText("等待 %1 个连续有效样本").arg(QString::number(spectrumWindowSamples(rate_, r)));
    return uiText("开始预览后显示频谱");
}

// Rebuilds the list when the maximum changes and keeps the user's choice if it is still offered.
// With a maximum of 480 Hz the entries are the full band, 25, 50, 100 and 250 Hz; an earlier
// choice of 500 Hz falls back to the full band. That choice is then gone and does not return when
// the maximum grows again.
void SpectrumPanel::syncFrequencyLimits(double maxHz)
{
    if (maxHz == maxFrequency_) return;
    maxFrequency_ = maxHz;
    const QVariant remembered = frequencyLimit_->currentData(Qt::UserRole);
    // Clearing and filling the list would otherwise signal index changes and enter refresh again
    // from within refresh.
    const QSignalBlocker blocker(frequencyLimit_);
    frequencyLimit_->clear();
    if (maxHz > 0) {
        frequencyLimit_->addItem(uiText("全频段（%1 Hz）").arg(QString::number(maxHz, 'g', 7)), 0.0);
        for (const double d : kFrequencyLimits)
            if (d < maxHz) frequencyLimit_->addItem(QString::number(d, 'g') + QStringLiteral(" Hz"), d);
    } else {
        frequencyLimit_->addItem(uiText("全频段"), 0.0);
    }
    int index = 0;
    for (int i = 1; remembered.isValid() && i < frequencyLimit_->count(); ++i)
        if (frequencyLimit_->itemData(i, Qt::UserRole).toDouble() == remembered.toDouble()) index = i;
    frequencyLimit_->setCurrentIndex(index);
    frequencyLimit_->setEnabled(maxHz > 0);
}

void SpectrumPanel::refreshCursor()
{
    const auto bin = plot_->cursorBin();
    if (spectrumUsable(spectrum_) && bin && *bin < spectrum_->amplitudes.size()) {
        const QString text = uiText("光标 %1 Hz · %2 %3")
                                 .arg(QString::number(double(*bin) * spectrum_->binHz, 'f', 3),
                                      QString::number(spectrum_->amplitudes[*bin], 'f', 3), unit_);
        cursorText_ = text;
        // The tool tip carries the whole reading, because the label may show it cut.
        setToolTipIfChanged(cursorReading_, plainToolTip(text));
        // Shown before arrangeHeader, which reserves room for the reading only when it is not
        // hidden.
        cursorReading_->show();
        arrangeHeader();
        return;
    }
    cursorText_.clear();
    cursorReading_->hide();
    arrangeHeader();
}

// The controls keep their room. The cursor reading stands beside the title
// while both fit whole, else on a row of its own below; either text is cut
// only when the panel is narrower than it: the header never needs more than
// the panel's width.
void SpectrumPanel::arrangeHeader()
{
    // isHidden, unlike isVisible, gives the label's own state even before the panel is on screen.
    const bool cursor = !cursorReading_->isHidden();
    const int spacing = std::max(header_->spacing(), 0);
    const QMargins margins = layout_->contentsMargins();
    const int inner = width() - margins.left() - margins.right();
    // Three gaps separate the title and the three controls; a cursor reading beside the title
    // costs one more, taken off below.
    int room = inner - 3 * spacing;
    for (const QWidget* fixed : {static_cast<const QWidget*>(limitLabel_), static_cast<const QWidget*>(frequencyLimit_),
                                 static_cast<const QWidget*>(resolutionCombo_)})
        room -= fixed->sizeHint().width();
    int titleRoom = room;
    if (cursor) {
        const QFontMetrics metrics = cursorReading_->fontMetrics();
        // The reading's frame, padding and margin around its text.
        const int box = cursorReading_->sizeHint().width() - metrics.horizontalAdvance(cursorReading_->text());
        const int needed = metrics.horizontalAdvance(cursorText_);
        // With a room of 222, spacing 6, box 14 and a reading of 120, the title keeps 82. A title
        // 80 wide then leaves the reading beside it; one 90 wide sends the reading to its own row,
        // and the title gets the full 222 back.
        const int besideRoom = room - spacing - box - needed;
        const bool beside = besideRoom >= title_->fontMetrics().horizontalAdvance(titleText_);
        placeCursorReading(beside);
        // A text that fits is set whole: eliding it to its own rounded width
        // can cut its last characters.
        const bool whole = beside || needed <= inner - box;
        setReading(cursorReading_,
                   whole ? cursorText_ : metrics.elidedText(cursorText_, Qt::ElideRight, std::max(inner - box, 0)));
        if (beside) titleRoom = besideRoom;
    }
    const QFontMetrics metrics = title_->fontMetrics();
    const QString title = metrics.horizontalAdvance(titleText_) <= titleRoom
                              ? titleText_
                              : metrics.elidedText(titleText_, Qt::ElideRight, std::max(titleRoom, 0));
    if (title_->text() != title) title_->setText(title);
    setToolTipIfChanged(title_, title == titleText_ ? QString() : plainToolTip(titleText_));
}

// Moves the label just when its place changes, so that a resize does not touch the layouts each
// time. Index 1 in the header lies between the title and the stretch.
void SpectrumPanel::placeCursorReading(bool beside)
{
    const bool inHeader = header_->indexOf(cursorReading_) >= 0;
    if (beside == inHeader) return;
    if (beside) {
        cursorRow_->removeWidget(cursorReading_);
        header_->insertWidget(1, cursorReading_);
    } else {
        header_->removeWidget(cursorReading_);
        cursorRow_->addWidget(cursorReading_, 0, Qt::AlignLeft);
    }
}

void SpectrumPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The shown texts were cut for the old width; they are cut anew from the full ones, so a wider
    // panel gets them back whole.
    arrangeHeader();
}

// The readings tick on with each spectrum, mostly in digits alone: then the
// label keeps its room and the window is not laid out again for it.
void SpectrumPanel::setReading(QLabel* label, const QString& text)
{
    const QString before = label->text();
    if (before == text) return;
    const QFontMetrics metrics = label->fontMetrics();
    // Quiet holds for this one setText and is cleared right after it, so that later changes of
    // size reach the layout as usual. Texts of different width, such as 9.5 growing to 10.5, are
    // laid out normally.
    layout_->quiet = digitsOfSameAdvance(metrics, before, text)
                     && metrics.horizontalAdvance(before) == metrics.horizontalAdvance(text);
    label->setText(text);
    layout_->quiet = false;
}

void SpectrumPanel::applyTheme()
{
    // Style sheets hold the colours of the theme they were built from and must be set again; the
    // plot asks for the theme while painting, so a repaint is enough for it.
    setStyleSheet(spectrumPanelStyleSheet(currentTheme()));
    stylePlotCursorReading(*cursorReading_);
    plot_->update();
    update();
}

} // namespace mirast::desktop
