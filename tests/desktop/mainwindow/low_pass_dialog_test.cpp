/*
 * Checks the low-pass filter editor of a single channel: which cutoffs it offers for an output
 * rate, and how a choice goes in and comes out. The output rate is the channel's rate divided by
 * the mode's value, and that rate limits the cutoff list. The dialog tests open the editor on
 * stored settings, operate its two combo boxes by item data and read the outcome from settings().
 */
#include "desktop/mainwindow/low_pass_dialog.h"
#include "qstring_printer.h"

#include "desktop/foundation/i18n.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

ChannelDescriptor channelAt(SampleRate rate)
{
    ChannelDescriptor channel;
    channel.id = "dev/ch1";
    channel.name = "AI1";
    channel.rate = rate;
    return channel;
}

// Keeps the numbers alone, so that whole lists can be compared; 0 is the automatic entry.
std::vector<double> cutoffs(const std::vector<LowPassCutoffOption>& options)
{
    std::vector<double> values;
    for (const LowPassCutoffOption& option : options)
        values.push_back(option.hz);
    return values;
}

class LowPassDialogTest : public ::testing::Test {
protected:
    void SetUp() override { installLanguage(*qApp, QStringLiteral("zh_CN")); }

    static QComboBox* mode(LowPassDialog& dialog) { return dialog.findChild<QComboBox*>(QStringLiteral("lowPassMode")); }
    static QComboBox* cutoff(LowPassDialog& dialog)
    {
        return dialog.findChild<QComboBox*>(QStringLiteral("lowPassCutoff"));
    }
};

TEST_F(LowPassDialogTest, CutoffListFollowsTheOutputRate)
{
    struct Case {
        int divisor;
        std::vector<double> expected;
    };
    // At 100 SPS undivided the list goes up to 40 Hz. Divided by 2 it ends at 10, the last entry
    // below a quarter of 50 SPS (12.5), and divided by 4 it ends at 5, below 6.25. A divisor of 0
    // offers nothing, not even the automatic entry.
    const Case cases[] = {
        {1, {0, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 40}},
        {2, {0, 0.1, 0.2, 0.5, 1, 2, 5, 10}},
        {4, {0, 0.1, 0.2, 0.5, 1, 2, 5}},
        {0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutoffs(lowPassCutoffOptions(100.0, c.divisor)), c.expected) << "divisor " << c.divisor;
    const auto options = lowPassCutoffOptions(100.0, 2);
    // The automatic entry names the cutoff it leads to: 100 / 2 * 0.25 = 12.5 Hz.
    EXPECT_EQ(options.front().text, QStringLiteral("自动 · 12.5 Hz（输出采样率的 25%）"));
    EXPECT_EQ(options.back().text, QStringLiteral("10 Hz"));
}

TEST_F(LowPassDialogTest, OpensOnTheStoredFilter)
{
    LowPassDialog dialog(channelAt({100, 1}), LowPassSettings{2, 5.0}, nullptr);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("lowPassEditor"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("低通滤波 · AI1"));
    EXPECT_EQ(dialog.width(), 440);
    EXPECT_EQ(mode(dialog)->currentData().toInt(), 2);
    EXPECT_EQ(cutoff(dialog)->currentText(), QStringLiteral("5 Hz"));
    ASSERT_TRUE(dialog.settings().has_value());
    EXPECT_EQ(*dialog.settings(), (LowPassSettings{2, 5.0}));
}

// A cutoff the fixed list lacks (for example one written by an earlier
// version) must survive opening and confirming the dialog.
TEST_F(LowPassDialogTest, KeepsAStoredCutoffTheListDoesNotOffer)
{
    LowPassDialog dialog(channelAt({100, 1}), LowPassSettings{1, 7.5}, nullptr);
    EXPECT_EQ(cutoff(dialog)->currentText(), QStringLiteral("7.5 Hz"));
    // The extra entry is put in by size, right after 5 Hz, and not at the end of the list.
    EXPECT_EQ(cutoff(dialog)->itemText(cutoff(dialog)->currentIndex() - 1), QStringLiteral("5 Hz"));
    EXPECT_EQ(*dialog.settings(), (LowPassSettings{1, 7.5}));

    mode(dialog)->setCurrentIndex(mode(dialog)->findData(4));
    EXPECT_EQ(cutoff(dialog)->currentData().toDouble(), 0.0) << "another mode does not offer it";
    EXPECT_EQ(cutoff(dialog)->findText(QStringLiteral("7.5 Hz")), -1);
}

TEST_F(LowPassDialogTest, ModeSwitchKeepsAnOfferedCutoffAndOffEmptiesTheList)
{
    LowPassDialog dialog(channelAt({100, 1}), LowPassSettings{1, 20.0}, nullptr);
    QLabel* output = nullptr;
    // The output label is found by its text, so it must be looked up before a mode switch changes
    // that text. The pointer then follows the label through the later modes.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("100 SPS"))
            output = label;
    ASSERT_NE(output, nullptr);

    mode(dialog)->setCurrentIndex(mode(dialog)->findData(2));
    EXPECT_EQ(cutoff(dialog)->currentData().toDouble(), 0.0) << "20 Hz is above a quarter of 50 SPS";
    EXPECT_EQ(output->text(), QStringLiteral("50 SPS"));
    // 2 Hz is offered at 50 SPS and at 100 SPS, so it outlasts the switch back, where 20 Hz had to
    // fall back to automatic.
    cutoff(dialog)->setCurrentIndex(cutoff(dialog)->findData(2.0));
    mode(dialog)->setCurrentIndex(mode(dialog)->findData(1));
    EXPECT_EQ(cutoff(dialog)->currentData().toDouble(), 2.0);

    // Mode 0 turns the filter off: there is no output rate to show, and settings() is empty
    // instead of holding a zero divisor.
    mode(dialog)->setCurrentIndex(mode(dialog)->findData(0));
    EXPECT_EQ(cutoff(dialog)->count(), 0);
    EXPECT_FALSE(cutoff(dialog)->isEnabled());
    EXPECT_EQ(output->text(), QStringLiteral("—"));
    EXPECT_FALSE(dialog.settings().has_value());
}

} // namespace
} // namespace mirast::desktop
