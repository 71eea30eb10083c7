/*
 * Drives a spectrum panel through its public calls and child widgets and checks the texts, choices
 * and geometry that come out. Hand-made channels and spectra go in through setSpectrum; labels and
 * combo boxes are then found by object name and compared with the exact wording shown to the user.
 * Cursor tests first give the plot a spectrum and render it, then pick an x position taken from
 * its plot rectangle. Layout tests also deliver posted events by hand, because no event loop runs
 * between the steps.
 */
#include "desktop/plots/spectrum_panel.h"
#include "desktop/plots/spectrum_plot.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace mirast::desktop {
namespace {

// The name differs from the id, so a title that showed the id instead would fail. The valid scale
// makes readings use the unit N; a test that wants raw counts clears that flag on a copy.
ChannelDescriptor channel(const std::string& id, SampleRate rate = {4800, 1})
{
    ChannelDescriptor d;
    d.id = id;
    d.name = id + " name";
    d.rate = rate;
    d.scale.valid = true;
    d.sensor.unit = "N";
    return d;
}

// Builds a flat spectrum of 0.01 with chosen bins raised. Peak indices are not checked, so each
// must be below the number of bins.
AmplitudeSpectrumPtr spectrum(std::size_t bins, double binHz, std::vector<std::pair<std::size_t, double>> peaks = {})
{
    auto s = std::make_shared<AmplitudeSpectrum>();
    // A one-sided spectrum of n bins stands for 2(n - 1) samples, so 400 bins give 798. The test
    // for zero keeps the unsigned subtraction from wrapping round.
    s->windowSamples = bins > 0 ? (bins - 1) * 2 : 0;
    s->binHz = binHz;
    s->amplitudes.assign(bins, 0.01);
    for (const auto& [bin, amplitude] : peaks) s->amplitudes[bin] = amplitude;
    return s;
}

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

struct PanelFixture {
    explicit PanelFixture(SpectrumPanel::Mode mode = SpectrumPanel::Mode::live) : panel(nullptr, mode)
    {
        panel.resize(600, 320);
    }
    // Yields null when no child has this type and name. The two accessors below use the live
    // names, so a replay fixture has to call find with the replay names itself.
    template <typename T> T* find(const char* name) const { return panel.findChild<T*>(QString::fromLatin1(name)); }
    QComboBox* limits() const { return find<QComboBox>("spectrumFrequencyLimit"); }
    QString reading() const { return find<QLabel>("spectrumReading")->text(); }
    QStringList limitTexts() const
    {
        QStringList texts;
        for (int i = 0; i < limits()->count(); ++i) texts << limits()->itemText(i);
        return texts;
    }
    SpectrumPanel panel;
};

TEST(SpectrumPanel, FrequencyLimitsFollowTheMaximumAndKeepAChoiceThatStillFits)
{
    PanelFixture f;
    EXPECT_FALSE(f.limits()->isEnabled());
    EXPECT_EQ(f.limitTexts(), QStringList{u("全频段")});
    // Without a spectrum the maximum is half the channel's rate.
    const auto at = [&](std::uint64_t rate) {
        // The channel is gone once the lambda returns while the panel stays in use, so this test
        // also relies on the panel not needing the pointer after the call.
        const auto ch = channel("dev/a", {rate, 1});
        f.panel.setSpectrum(&ch, nullptr, true, Qt::red, std::nullopt);
    };
    at(4800);
    const QStringList expected{u("全频段（2400 Hz）"), "25 Hz", "50 Hz", "100 Hz", "250 Hz", "500 Hz", "1000 Hz",
                               "2000 Hz"};
    EXPECT_EQ(f.limitTexts(), expected);
    EXPECT_TRUE(f.limits()->isEnabled());
    // Entries carry their frequency as a double in the item data, which lets the choice be found
    // without depending on its label.
    f.limits()->setCurrentIndex(f.limits()->findData(2000.0));
    at(12800);
    // Half of 12800 is 6400 Hz, so 2000 Hz still fits and stays chosen although the list has grown
    // by one entry.
    EXPECT_EQ(f.limits()->currentData().toDouble(), 2000.0);
    EXPECT_EQ(f.limits()->count(), 9);
    at(2400);
    // At 2400 the maximum is 1200 Hz. The chosen 2000 Hz no longer fits, and the choice falls back
    // to the full band.
    EXPECT_EQ(f.limits()->currentIndex(), 0);
    EXPECT_EQ(f.limits()->currentText(), u("全频段（1200 Hz）"));
    f.panel.syncFrequencyLimits(0);
    EXPECT_FALSE(f.limits()->isEnabled());
}

TEST(SpectrumPanel, ReadingNamesTheMainPeakWithinTheChosenLimit)
{
    PanelFixture f;
    const auto ch = channel("dev/a", {2560, 1});
    // Bin 313 lies just above 1000 Hz and is left out under that limit.
    f.panel.setSpectrum(&ch, spectrum(400, 3.2, {{0, 50.0}, {312, 5.0}, {313, 9.0}}), false, Qt::red, std::nullopt);
    EXPECT_EQ(f.find<QLabel>("spectrumTitle")->text(), u("FFT 频谱 · dev/a name"));
    // Bin 0 holds the largest value, 50, yet is passed over as the constant part. The main peak is
    // bin 313 at 313 × 3.2 = 1001.6 Hz.
    EXPECT_EQ(f.reading(), u("峰值幅度 [N] · Δf 3.2 Hz · 798 点 · 主峰 1001.6 Hz / 9 N"));
    f.limits()->setCurrentIndex(f.limits()->findData(1000.0));
    EXPECT_EQ(f.reading(), u("峰值幅度 [N] · Δf 3.2 Hz · 798 点 · 主峰 998.4 Hz / 5 N"));
    EXPECT_DOUBLE_EQ(f.panel.plot()->limitHz(), 1000.0);

    PanelFixture replay(SpectrumPanel::Mode::replay);
    auto raw = ch;
    raw.scale.valid = false;
    // All three bins are equal, so the first one after bin 0 is named, at 10 Hz. With the scale
    // invalid the unit is count, although the sensor still says N.
    replay.panel.setSpectrum(&raw, spectrum(3, 10.0), false, Qt::red, std::pair{1.5, 2.25});
    EXPECT_EQ(replay.find<QLabel>("replaySpectrumReading")->text(),
              u("峰值幅度 [count] · Δf 10 Hz · 4 点 · 主峰 10 Hz / 0.01 count · 回放窗口 1.500 至 2.250 s"));
}

TEST(SpectrumPanel, WithoutASpectrumThePlotExplainsWhatItWaitsFor)
{
    struct Case {
        SpectrumPanel::Mode mode;
        bool withChannel;
        bool waiting;
        SampleRate rate;
        const char* message;
    };
    // The live hint about 2048 samples needs a channel, the waiting flag and a nonzero rate
    // together; the next three rows each take away one of them. In replay the hint depends on
    // whether there is a channel.
    const Case cases[] = {
        {SpectrumPanel::Mode::live, true, true, {4800, 1}, "等待 2048 个连续有效样本"},
        {SpectrumPanel::Mode::live, true, true, {0, 1}, "开始预览后显示频谱"},
        {SpectrumPanel::Mode::live, true, false, {4800, 1}, "开始预览后显示频谱"},
        {SpectrumPanel::Mode::live, false, true, {4800, 1}, "开始预览后显示频谱"},
        {SpectrumPanel::Mode::replay, false, false, {4800, 1}, "打开记录并选择通道"},
        {SpectrumPanel::Mode::replay, true, false, {4800, 1}, "当前位置附近需要至少 32 个连续有效样本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SpectrumPanel panel(nullptr, c.mode);
        const auto ch = channel("dev/a", c.rate);
        panel.setSpectrum(c.withChannel ? &ch : nullptr, nullptr, c.waiting, Qt::red, std::nullopt);
        EXPECT_EQ(panel.plot()->emptyText(), u(c.message));
    }
    // A spectrum without bins is no spectrum: the hint stays instead of a reading.
    SpectrumPanel panel(nullptr, SpectrumPanel::Mode::live);
    const auto ch = channel("dev/a");
    // Either defect is enough: no bins at all, or four bins with a width of zero.
    for (const auto& broken : {spectrum(0, 1.0), spectrum(4, 0.0)}) {
        panel.setSpectrum(&ch, broken, true, Qt::red, std::nullopt);
        EXPECT_EQ(panel.plot()->emptyText(), u("等待 2048 个连续有效样本"));
        EXPECT_EQ(panel.findChild<QLabel*>("spectrumReading")->text(), u("单边峰值幅度 · Hann 窗 · 去直流"));
    }
    panel.setSpectrum(&ch, spectrum(1, 1.0), true, Qt::red, std::nullopt);
    // A single bin does count as a spectrum, but it is bin 0, so the reading names no main peak.
    EXPECT_EQ(panel.findChild<QLabel*>("spectrumReading")->text(), u("峰值幅度 [N] · Δf 1 Hz · 0 点"));
}

TEST(SpectrumPanel, CursorReadingFollowsThePlotAndAChannelChangeForgetsIt)
{
    PanelFixture f;
    const auto a = channel("dev/a");
    const auto s = spectrum(101, 2.0, {{40, 3.25}});
    f.panel.setSpectrum(&a, s, false, Qt::red, std::nullopt);
    auto* reading = f.find<QLabel>("spectrumCursorReading");
    EXPECT_TRUE(reading->isHidden());
    SpectrumPlot* plot = f.panel.plot();
    plot->resize(500, 260);
    QImage image(plot->size(), QImage::Format_ARGB32);
    plot->render(&image);
    const QRectF r = plot->plotRect();
    // The 101 bins span 0 to 200 Hz, so 40 hundredths of the width is bin 40, or 80 Hz. The
    // rectangle is read after the resize, since an x from another size would hit another bin.
    plot->pickFrequency(r.left() + 40.0 / 100.0 * r.width());
    EXPECT_FALSE(reading->isHidden());
    EXPECT_EQ(reading->text(), u("光标 80.000 Hz · 3.250 N"));
    EXPECT_EQ(reading->toolTip(), reading->text());

    f.panel.setSpectrum(&a, s, false, Qt::red, std::nullopt);
    // New data for the same channel keeps the cursor; the next call changes only the channel, and
    // that alone clears it.
    EXPECT_EQ(plot->cursorBin(), std::optional<std::size_t>(40));
    const auto b = channel("dev/b");
    f.panel.setSpectrum(&b, s, false, Qt::red, std::nullopt);
    EXPECT_FALSE(plot->cursorBin());
    EXPECT_TRUE(reading->isHidden());
}

// Placing the cursor never widens the panel: the reading takes the room the
// controls leave, whole while it fits, and the title gives way first.
TEST(SpectrumPanel, CursorReadingFitsTheHeaderWithoutWideningThePanel)
{
    PanelFixture f;
    f.panel.show();
    const auto a = channel("dev/a channel with a name long enough to fill the header on its own");
    const auto s = spectrum(101, 2.0, {{40, 3.25}});
    f.panel.setSpectrum(&a, s, false, Qt::red, std::nullopt);
    SpectrumPlot* plot = f.panel.plot();
    QCoreApplication::sendPostedEvents();
    // Taken before a cursor exists, as the baseline for the widths compared in the loop.
    const int minimum = f.panel.minimumSizeHint().width();
    QImage image(plot->size(), QImage::Format_ARGB32);
    plot->render(&image);
    plot->pickFrequency(plot->plotRect().left() + 0.4 * plot->plotRect().width());
    auto* title = f.find<QLabel>("spectrumTitle");
    auto* reading = f.find<QLabel>("spectrumCursorReading");
    auto* limits = f.limits();
    const QString full = u("光标 80.000 Hz · 3.250 N");
    const QString fullTitle = u("FFT 频谱 · ") + QString::fromStdString(a.name);
    for (const int width : {600, 460}) {
        SCOPED_TRACE(width);
        f.panel.resize(width, 320);
        QCoreApplication::sendPostedEvents();
        f.panel.layout()->activate();
        // The shown reading adds its gap to the header, not its text.
        EXPECT_LT(f.panel.minimumSizeHint().width(), minimum + reading->fontMetrics().horizontalAdvance(u("光标")));
        EXPECT_LE(f.panel.minimumSizeHint().width(), width);
        // Beside the title when both fit whole, else on a row below it.
        const bool below = reading->geometry().top() > title->geometry().bottom();
        EXPECT_TRUE(below || title->geometry().right() <= reading->geometry().left());
        // On its own row the reading may run to the panel's edge; beside the title it must end
        // before the limit box.
        EXPECT_LE(reading->geometry().right(), below ? width : limits->geometry().left());
        EXPECT_GE(reading->width(), reading->sizeHint().width()) << "the reading is not cut";
        EXPECT_EQ(reading->toolTip(), full);
        EXPECT_EQ(reading->text(), full);
        EXPECT_TRUE(below) << "the long title does not fit beside the reading";
    }
    // A short title stays beside the reading.
    const auto b = channel("b");
    f.panel.setSpectrum(&b, s, false, Qt::red, std::nullopt);
    plot->pickFrequency(plot->plotRect().left() + 0.4 * plot->plotRect().width());
    f.panel.resize(800, 320);
    QCoreApplication::sendPostedEvents();
    f.panel.layout()->activate();
    EXPECT_EQ(title->text(), u("FFT 频谱 · b name"));
    EXPECT_EQ(reading->text(), full);
    EXPECT_LE(title->geometry().right(), reading->geometry().left());
    EXPECT_LE(reading->geometry().right(), limits->geometry().left());
    // Whatever its digits, a reading with room is never cut by rounding.
    for (int step = 1; step < 40; ++step) {
        plot->pickFrequency(plot->plotRect().left() + step * plot->plotRect().width() / 40.0);
        EXPECT_EQ(reading->text(), reading->toolTip()) << step;
    }

    // The title alone is cut only to the room the controls leave it.
    f.panel.setSpectrum(&a, s, false, Qt::red, std::nullopt);
    plot->forgetCursor();
    f.panel.resize(520, 320);
    QCoreApplication::sendPostedEvents();
    // U+2026 is the ellipsis that marks a cut title. The tooltip carries the full title only while
    // it is cut and is empty again once it fits.
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_EQ(title->toolTip(), fullTitle);
    f.panel.resize(1400, 320);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(title->text(), fullTitle) << "the title has its room back";
    EXPECT_TRUE(title->toolTip().isEmpty());
}

// Counts the requests to lay a widget out again.
class LayoutRequests : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) ++count;
        // Returning false lets the event go on to the panel, so counting does not stop the layout
        // from being redone.
        return false;
    }
};

TEST(SpectrumPanel, ReadingsThatTickOnInDigitsAloneLeaveTheLayoutAlone)
{
    PanelFixture f;
    f.panel.show();
    const auto ch = channel("dev/a");
    const auto next = [&](double peak) {
        f.panel.setSpectrum(&ch, spectrum(101, 2.0, {{40, peak}}), false, Qt::red, std::nullopt);
        // Layout requests are posted, not sent at once. Delivering them here means the count is
        // final when next returns.
        QCoreApplication::sendPostedEvents();
    };
    next(3.2516);
    SpectrumPlot* plot = f.panel.plot();
    QImage image(plot->size(), QImage::Format_ARGB32);
    plot->render(&image);
    plot->pickFrequency(plot->plotRect().left() + 0.4 * plot->plotRect().width());
    auto* cursor = f.find<QLabel>("spectrumCursorReading");
    ASSERT_EQ(cursor->text(), u("光标 80.000 Hz · 3.252 N"));
    // Clears the requests caused by placing the cursor before the filter is installed, so they are
    // not counted against the next update.
    QCoreApplication::sendPostedEvents();
    LayoutRequests requests;
    f.panel.installEventFilter(&requests);

    next(3.2587);
    EXPECT_EQ(f.reading(), u("峰值幅度 [N] · Δf 2 Hz · 200 点 · 主峰 80 Hz / 3.2587 N"));
    EXPECT_EQ(cursor->text(), u("光标 80.000 Hz · 3.259 N"));
    // Both readings changed but kept their length: 3.2516 became 3.2587, and 3.252 became 3.259.
    EXPECT_EQ(requests.count, 0);
    // A shorter reading may take less room: the panel is laid out again.
    next(3.25);
    EXPECT_EQ(f.reading(), u("峰值幅度 [N] · Δf 2 Hz · 200 点 · 主峰 80 Hz / 3.25 N"));
    EXPECT_GT(requests.count, 0);
}

TEST(SpectrumPanel, ResolutionChoiceIsSignalledAndItsNewBinWidthDropsTheCursor)
{
    PanelFixture f;
    QSignalSpy spy(&f.panel, &SpectrumPanel::resolutionChanged);
    const auto a = channel("dev/a");
    f.panel.setSpectrum(&a, spectrum(101, 2.0, {{40, 3.0}}), false, Qt::red, std::nullopt);
    SpectrumPlot* plot = f.panel.plot();
    plot->resize(500, 260);
    QImage image(plot->size(), QImage::Format_ARGB32);
    plot->render(&image);
    plot->pickFrequency(plot->plotRect().center().x());
    // Without a cursor at this point, the final check that it is gone would prove nothing.
    ASSERT_TRUE(plot->cursorBin());
    auto* combo = f.find<QComboBox>("spectrumResolution");
    combo->setCurrentIndex(1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SpectrumResolution>(), SpectrumResolution::highResolution);
    // The channel and the 200 Hz top stay the same; only the bins are halved from 2 Hz to 1 Hz. An
    // old bin index would now point at a different frequency.
    f.panel.setSpectrum(&a, spectrum(201, 1.0), false, Qt::red, std::nullopt);
    EXPECT_FALSE(plot->cursorBin());
}

TEST(SpectrumPanel, ObjectNamesFollowTheMode)
{
    SpectrumPanel live(nullptr, SpectrumPanel::Mode::live);
    SpectrumPanel replay(nullptr, SpectrumPanel::Mode::replay);
    EXPECT_EQ(live.objectName(), "liveSpectrumPanel");
    EXPECT_EQ(replay.objectName(), "replaySpectrumPanel");
    // Replay children all carry the replay prefix, whereas the live labels and boxes looked up in
    // the tests above have none.
    for (const char* name : {"replaySpectrumTitle", "replaySpectrumCursorReading", "replaySpectrumResolution",
                             "replaySpectrumFrequencyLimit", "replaySpectrumReading", "replaySpectrumPlot"})
        EXPECT_NE(replay.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_NE(live.findChild<QWidget*>("liveSpectrumPlot"), nullptr);
}

} // namespace
} // namespace mirast::desktop
