/*
 * Checks the small text rules behind the formula panel: rate labels, widget names for channel
 * chips, names for new rows, which channels a formula may use, and the template formulas. The
 * functions are called directly, with no panel or controller.
 */
#include "desktop/panels/math_formula_rules.h"

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {

TEST(MathFormulaRules, RateTextDropsDecimalsOfWholeRatesOnly)
{
    struct Case {
        SampleRate rate;
        const char* text;
    };
    // Whole rates are found after the division, so 9600/2 shows as 4800. Others keep five
    // significant digits: 1/3 gives 0.33333 and 10000/3 gives 3333.3.
    const Case cases[] = {
        {{4800, 1}, "4800 SPS"}, {{1, 2}, "0.5 SPS"},       {{9600, 2}, "4800 SPS"},
        {{1, 3}, "0.33333 SPS"}, {{10000, 3}, "3333.3 SPS"}, {{0, 1}, "0 SPS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rateText(c.rate), QString::fromUtf8(c.text)) << c.text;
}

TEST(MathFormulaRules, ChipNamesKeepLettersAndDigitsOfAnyScript)
{
    EXPECT_EQ(chipObjectName(QStringLiteral("dev/ch-1 x")), QStringLiteral("mathChannelChip_dev_ch_1_x"));
    // The full-width digit and the accented letter stay; the slash and the middle dot become
    // underscores.
    EXPECT_EQ(chipObjectName(QStringLiteral("通道/２·ä")), QStringLiteral("mathChannelChip_通道_２_ä"));
}

TEST(MathFormulaRules, NextRowNameSkipsNamesInUse)
{
    const QString base = QStringLiteral("运算");
    EXPECT_EQ(nextRowName(base, {}), QStringLiteral("运算1"));
    // The gap at 2 is filled before 4 is considered.
    EXPECT_EQ(nextRowName(base, {QStringLiteral("运算1"), QStringLiteral("运算3")}), QStringLiteral("运算2"));
    // Names in use are compared trimmed and without case, so " math1 " blocks Math1.
    EXPECT_EQ(nextRowName(QStringLiteral("Math"), {QStringLiteral(" math1 "), QStringLiteral("Math2")}),
              QStringLiteral("Math3"));
}

TEST(MathFormulaRules, SourcesAreInputsDeviceCompanionsAndFilterOutputs)
{
    ChannelDescriptor channel;
    EXPECT_TRUE(isFormulaSource(channel));
    // A calculated channel is refused, unless its scale revision marks a filter output or the
    // device itself calculated it; the next lines try each exception alone.
    channel.calculated = true;
    EXPECT_FALSE(isFormulaSource(channel));
    channel.scale.revision = "butterworth8-lowpass-v1";
    EXPECT_TRUE(isFormulaSource(channel));
    channel.scale.revision.clear();
    channel.deviceCalculated = true;
    EXPECT_TRUE(isFormulaSource(channel));
}

TEST(MathFormulaRules, TemplateFormulas)
{
    const QString a = QStringLiteral("[A]");
    const QString b = QStringLiteral("[B]");
    const char* expected[] = {"",
                              "[A] * 2 + 1",
                              "[A] + [B]",
                              "[A] - [B]",
                              "sqrt([A]^2 + [B]^2)",
                              "mean([A], [B])",
                              "avg([A], 20)",
                              "lowpass([A], 10)",
                              "diff([A])",
                              "integral([A])",
                              "rms([A], 20)",
                              ""};
    // The bound is inclusive, so expected needs at least kFormulaTemplateCount + 1 entries. Index
    // 0 stands for no template and gives an empty text.
    for (int index = 0; index <= kFormulaTemplateCount; ++index)
        EXPECT_EQ(templateFormula(index, a, b), QString::fromUtf8(expected[index])) << index;
}

} // namespace
} // namespace mirast::desktop
