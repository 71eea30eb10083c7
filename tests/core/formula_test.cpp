/*
 * Checks Formula, which compiles a text once in its constructor and is then evaluated sample by
 * sample. Compile errors arrive as invalid_argument with a byte position, while evaluation
 * failures come back as NaN. Names are resolved during compiling, either as the built-in x and y
 * or through a caller's resolver that returns input indexes. The functions avg, rms, diff,
 * derivative, integral and lowpass keep state between evaluations, so their tests feed ordered
 * steps into one formula object. Further tests cover the limits, numerical accuracy over long
 * runs, and reach.
 */
#include "core/formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirast {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text of the invalid_argument thrown while compiling, empty when it compiles.
std::string compileError(std::string_view text, double rate = 4800.0, Formula::Resolver resolver = {})
{
    // Only invalid_argument is turned into text. Any other exception leaves the helper and fails
    // the test that called it.
    try {
        Formula formula(text, rate, std::move(resolver));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

// The chunk is appended to the starting text, so repeated("+1", 3, "1") gives "1+1+1+1": four
// numbers and three additions.
std::string repeated(std::string_view chunk, int count, std::string text = {})
{
    for (int i = 0; i < count; ++i)
        text += chunk;
    return text;
}

// Resolves the names of a fixed table and records every question.
struct TableResolver {
    std::vector<std::pair<std::string, std::uint64_t>> names;
    // Shared, because the function handed to the formula is a separate copy. Through this pointer
    // its questions are still visible in the struct after compiling.
    std::shared_ptr<std::vector<std::pair<std::string, bool>>> asked =
        std::make_shared<std::vector<std::pair<std::string, bool>>>();

    Formula::Resolver function() const
    {
        // The names are copied into the closure, so it does not depend on the struct staying
        // alive. They are compared with exact case, which is why "A" is unknown when the table
        // holds only "a".
        return [names = names, asked = asked](std::string_view name, bool bracketed) -> std::optional<std::uint64_t> {
            asked->emplace_back(std::string(name), bracketed);
            for (const auto& [known, index] : names) {
                if (known == name)
                    return index;
            }
            return std::nullopt;
        };
    }
};

TEST(Formula, EvaluatesOperatorsWithTheirPrecedence)
{
    struct Case {
        std::string text;
        double expected;
    };
    const double x = 3.0, y = 4.0, t = 0.25;
    // The power operator groups to the right and binds tighter than a leading minus: 2^3^2 is 2^9
    // = 512 and -2^2 is -4. Subtraction and division group to the left, so 8/4/2 is 1. Names of
    // variables and constants ignore case, and brackets around x or y may contain spaces.
    const Case cases[] = {
        {"1+2/4", 1.5},         {"-2^2", -4.0},
        {"2^3^2", 512.0},       {"2^-1", 0.5},
        {"(1+2)/3", 1.0},       {"1 - 2 - 3", -4.0},
        {"8/4/2", 1.0},         {"2*3^2", 18.0},
        {"-x^2", -9.0},         {"2*-3", -6.0},
        {"-+-1", 1.0},          {"+x", 3.0},
        {"(2+3)*4", 20.0},      {"1\t+\n2\r*\v3\f", 7.0},
        {"x*2+y", 10.0},        {"[x] + [ Y ]", 7.0},
        {"X*Y", 12.0},          {"t", 0.25},
        {"TIME*4", 1.0},        {"pi", std::numbers::pi},
        {"E", std::numbers::e}, {"5. + .5", 5.5},
        {"5.e1", 50.0},         {"1e3", 1000.0},
        {"2.5E-1", 0.25},       {"1e+2", 100.0},
        {"007", 7.0},           {"2 ^ 0.5", std::sqrt(2.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Formula formula(c.text, 4800.0);
        EXPECT_DOUBLE_EQ(formula.evaluate(x, y, t), c.expected);
    }
}

TEST(Formula, EvaluatesEveryFunction)
{
    struct Case {
        std::string text;
        double expected;
    };
    // Each formula is evaluated once, so the stateful functions show their first-sample results:
    // avg, rms and lowpass return the input (its magnitude for rms), while diff, derivative and
    // integral return 0. Halves round away from zero, and log is the natural logarithm like ln.
    const Case cases[] = {
        {"abs(-3)", 3.0},
        {"sqrt(9)", 3.0},
        {"sin(pi/2)", 1.0},
        {"cos(0)", 1.0},
        {"tan(pi/4)", 1.0},
        {"asin(1)", std::numbers::pi / 2},
        {"acos(1)", 0.0},
        {"atan(1)", std::numbers::pi / 4},
        {"exp(1)", std::numbers::e},
        {"ln(e)", 1.0},
        {"log(e)", 1.0},
        {"log10(1000)", 3.0},
        {"log2(8)", 3.0},
        {"floor(-1.5)", -2.0},
        {"ceil(1.2)", 2.0},
        {"round(2.5)", 3.0},
        {"round(-2.5)", -3.0},
        {"round(1.4)", 1.0},
        {"min(3, 1, 2)", 1.0},
        {"max(3, 1, 2)", 3.0},
        {"min(2,1)", 1.0},
        {"sum(1, 2, 3)", 6.0},
        {"mean(1,2,3,4)", 2.5},
        {"mean(x, y)", 3.5},
        {"pow(2, 10)", 1024.0},
        {"sqr(-3)", 9.0},
        {"SIN(0) + Abs(-1)", 1.0},
        {"avg(x, 5)", 3.0},
        {"rms(-x, 5)", 3.0},
        {"lowpass(x, 10)", 3.0},
        {"diff(x)", 0.0},
        {"derivative(x)", 0.0},
        {"integral(x)", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Formula formula(c.text, 4800.0);
        EXPECT_NEAR(formula.evaluate(3.0, 4.0, 1.0), c.expected, 1e-15);
    }
}

// Infinity is reported as NaN too, whether it comes from a division such as x/(x-3) at x = 3 or
// from overflow such as sqr(1e200). Callers therefore need only one check for an unusable result.
TEST(Formula, ResultsThatAreNotFiniteBecomeNaN)
{
    const char* const texts[] = {
        "1/0",     "x/(x-3)",  "0/0",    "sqrt(-1)",  "ln(0)",        "log(-1)",    "log10(0)",    "log2(-x)",
        "asin(2)", "acos(-2)", "10^400", "exp(1000)", "pow(-8, 1/3)", "sqr(1e200)", "1e300*1e300",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Formula formula(text, 4800.0);
        EXPECT_TRUE(std::isnan(formula.evaluate(3.0, 0.0, 0.0)));
    }
}

TEST(Formula, CompileErrorsNameTheirBytePosition)
{
    struct Case {
        std::string text;
        std::string message;
        double rate = 4800.0;
    };
    // Positions count bytes from 1 and point at the place where parsing stopped, after any spaces.
    // In "abc中文 + 1" the name takes 3 + 6 = 9 bytes and the space is byte 10, so the error is at
    // the plus sign, byte 11. At the end of the text the position is one past the last byte: "1+"
    // reports 3. The window or cutoff argument must be a constant, so even 2*3 is refused.
    const Case cases[] = {
        {"", "公式为空、过长或采样率无效"},
        {repeated("1", 2049), "公式为空、过长或采样率无效"},
        {"x", "公式为空、过长或采样率无效", 0.0},
        {"x", "公式为空、过长或采样率无效", -4800.0},
        {"x", "公式为空、过长或采样率无效", kNaN},
        {"x", "公式为空、过长或采样率无效", kInf},
        {"1 2", "存在多余符号（位置 3）"},
        {"x·y", "存在多余符号（位置 2）"},
        {"(1+2", "缺少右括号（位置 5）"},
        {"1+", "缺少数值或输入变量（位置 3）"},
        {"   ", "缺少数值或输入变量（位置 4）"},
        {"()", "不支持的符号（位置 2）"},
        {"#", "不支持的符号（位置 1）"},
        {"1 + （2）", "不支持的符号（位置 5）"},
        {"【x】", "不支持的符号（位置 1）"},
        {"sin x", "函数后需要左括号（位置 5）"},
        {"x + log", "函数后需要左括号（位置 8）"},
        {"foo(1)", "未知变量或函数：foo（位置 4）"},
        {"x(1)", "未知变量或函数：x（位置 2）"},
        {"Foo", "未知变量或函数：Foo（位置 4）"},
        {"abc中文 + 1", "未知变量或函数：abc中文（位置 11）"},
        {"sin(1, 2)", "参数数量或括号错误（位置 6）"},
        {"pow(2,3", "参数数量或括号错误（位置 8）"},
        {"abs(1", "参数数量或括号错误（位置 6）"},
        {"max(1,2", "参数数量或括号错误（位置 8）"},
        {"min(1)", "函数至少需要两个参数（位置 6）"},
        {"pow(2)", "函数需要两个参数（位置 6）"},
        {"avg(x)", "函数需要两个参数（位置 6）"},
        {"avg(x, 0)", "窗口样本数必须为1至100000的整数（位置 10）"},
        {"avg(x, 2.5)", "窗口样本数必须为1至100000的整数（位置 12）"},
        {"rms(x, 100001)", "窗口样本数必须为1至100000的整数（位置 15）"},
        {"avg(x, -5)", "窗口或截止频率必须填写正数常量（位置 11）"},
        {"avg(x, 2*3)", "窗口或截止频率必须填写正数常量（位置 12）"},
        {"rms(x, x)", "窗口或截止频率必须填写正数常量（位置 10）"},
        {"lowpass(x, t)", "窗口或截止频率必须填写正数常量（位置 14）"},
        {"avg(x,100000) + rms(x,100000) + avg(x,1)", "公式累计窗口过大（位置 41）"},
        {"lowpass(x, 50)", "截止频率必须大于0且小于采样率的一半（位置 15）", 100.0},
        {"lowpass(x, 0)", "截止频率必须大于0且小于采样率的一半（位置 14）", 100.0},
        {".", "无效数值（位置 2）"},
        {"1 + .e3", "无效数值（位置 6）"},
        {"1e999", "无效数值（位置 6）"},
        {"1e", "科学计数法缺少指数（位置 3）"},
        {"2.5E+ 1", "科学计数法缺少指数（位置 6）"},
        {"[z]", "未知通道：[z]（位置 4）"},
        {"[ t ]", "未知通道：[t]（位置 6）"},
        {"[x", "通道引用缺少右中括号 ]（位置 3）"},
        {"[a[b]]", "通道引用中不能嵌套中括号（位置 3）"},
        {"1 + [  ]", "通道引用为空（位置 9）"},
        {repeated("(", 16) + "x" + repeated(")", 16), "公式嵌套过深（位置 17）"},
        {repeated("abs(", 16) + "x" + repeated(")", 16), "公式嵌套过深（位置 65）"},
        {repeated("-", 31) + "x", "公式嵌套过深（位置 32）"},
        {repeated("^2", 31, "2"), "公式嵌套过深（位置 63）"},
        {repeated("+1", 256, "1"), "公式过长（位置 514）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compileError(c.text, c.rate), c.message);
    }
}

TEST(Formula, LimitsAcceptTheirLargestValues)
{
    // These texts are the counterparts of the errors above: 15 nested parentheses compile and 16
    // do not, 30 leading minus signs compile and 31 do not, and 255 additions compile but 256 do
    // not. One x with 2047 spaces is 2048 bytes, the longest text accepted. The two windows of
    // 100000 use up the whole allowance, since adding avg(x,1) to them already fails. A window may
    // be written as 1e5 or (1), and a cutoff as pi, because these are still constants.
    const std::string texts[] = {
        repeated("(", 15) + "x" + repeated(")", 15),
        repeated("abs(", 15) + "x" + repeated(")", 15),
        repeated("-", 30) + "x",
        repeated("+1", 255, "1"),
        repeated(" ", 2047, "x"),
        "avg(x,100000) + rms(x,100000)",
        "avg(x, 1e5) + avg(x, (1))",
        "lowpass(x, pi) - x",
    };
    for (const std::string& text : texts) {
        // Cut to 40 characters so that a failure does not print two thousand spaces.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(compileError(text), "");
    }
    // The cutoff must stay strictly below half the sample rate: at 100 samples per second 49.9
    // passes, while 50 is refused in the error table.
    EXPECT_EQ(compileError("lowpass(x, 49.9)", 100.0), "");
    EXPECT_DOUBLE_EQ(Formula(repeated("+1", 255, "1"), 1.0).evaluate(0.0, 0.0, 0.0), 256.0);
}

TEST(Formula, ResolverAnswersChannelReferences)
{
    TableResolver table;
    table.names = {{"Dev A · Force", 0}, {"Speed", 1}, {"x", 2}, {"Y", 3}};
    Formula formula("[ Dev A · Force ] + Speed * x + t + pi + e + sin(T) + Y", 4800.0, table.function());
    // With a resolver even x and Y are passed to it, in their original case. The time variable,
    // pi, e and function names are settled beforehand and never asked for. Bracketed names arrive
    // trimmed and marked true.
    const std::vector<std::pair<std::string, bool>> asked = {
        {"Dev A · Force", true}, {"Speed", false}, {"x", false}, {"Y", false}};
    EXPECT_EQ(*table.asked, asked);
    EXPECT_TRUE(formula.usesY());
    const double inputs[] = {10.0, 2.0, 3.0, 4.0};
    // The resolver's answers are positions in this array: 10 + 2 * 3 + pi + e + 4, and sin(T) adds
    // 0 because the time is 0.
    EXPECT_DOUBLE_EQ(formula.evaluate(inputs, 0.0), 10.0 + 6.0 + std::numbers::pi + std::numbers::e + 4.0);
    // An index beyond the given inputs cannot be evaluated.
    EXPECT_TRUE(std::isnan(formula.evaluate(std::span(inputs, 3), 0.0)));
    // The two-value form supplies only indexes 0 and 1, while x and Y were resolved to 2 and 3.
    EXPECT_TRUE(std::isnan(formula.evaluate(10.0, 2.0, 0.0)));
}

TEST(Formula, ResolverFailuresUseChannelMessages)
{
    TableResolver table;
    table.names = {{"a", 0}};
    struct Case {
        std::string text, message;
    };
    // With a resolver the message for a bare unknown name speaks of channels, and x loses its
    // built-in meaning, so it is unknown unless the resolver knows it. A name followed by a
    // parenthesis can only be a function and keeps the message used without a resolver.
    const Case cases[] = {
        {"a + foo", "未知通道或函数：foo（位置 8）"},
        {"a + sin", "函数后需要左括号（位置 8）"},
        {"a + [Missing]", "未知通道：[Missing]（位置 14）"},
        {"a + A", "未知通道或函数：A（位置 6）"},
        {"a + x", "未知通道或函数：x（位置 6）"},
        {"a + foo(1)", "未知变量或函数：foo（位置 8）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compileError(c.text, 4800.0, table.function()), c.message);
    }
}

TEST(Formula, ReleasesTheResolverAfterCompiling)
{
    auto token = std::make_shared<int>(0);
    Formula formula("a", 4800.0, [token](std::string_view, bool) { return std::optional<std::uint64_t>(0); });
    // Only the local pointer is left, so the formula has dropped the closure and whatever it
    // captured. Otherwise those objects would live as long as the formula.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Formula, UsesYOnlyWhenTheTextNamesY)
{
    struct Case {
        std::string text;
        bool usesY;
    };
    // The answer depends on the text and not on the result: Y*0 counts as use although it cannot
    // change the value.
    const Case cases[] = {{"x", false}, {"y", true}, {"[Y]", true}, {"x + Y*0", true}, {"x + t", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Formula(c.text, 4800.0).usesY(), c.usesY);
    }
}

TEST(Formula, TwoInputFormRequiresFiniteValuesItReads)
{
    Formula onlyX("x*2", 4800.0);
    // y is not read by this formula, so its NaN is ignored. Time is treated differently: a NaN
    // time fails even though the text does not mention t.
    EXPECT_DOUBLE_EQ(onlyX.evaluate(1.5, kNaN, 0.0), 3.0);
    EXPECT_TRUE(std::isnan(onlyX.evaluate(kInf, 0.0, 0.0)));
    EXPECT_TRUE(std::isnan(onlyX.evaluate(1.0, 0.0, kNaN)));
    Formula withY("x + y", 4800.0);
    EXPECT_TRUE(std::isnan(withY.evaluate(1.0, kNaN, 0.0)));
    EXPECT_DOUBLE_EQ(withY.evaluate(1.0, 2.0, 0.0), 3.0);
    // The array form is stricter than the two-value form: the third input is not used by "x + y",
    // yet its NaN makes the result NaN.
    const double inputs[] = {1.0, 2.0, kNaN};
    EXPECT_TRUE(std::isnan(withY.evaluate(inputs, 0.0)));
}

struct Step {
    double x, t, expected;
};

// The steps share one formula object and run in order, so each expected value depends on the steps
// before it, and a second call continues where the first one ended. The input y is always 0.
void expectSteps(Formula& formula, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const double value = formula.evaluate(steps[i].x, 0.0, steps[i].t);
        if (std::isnan(steps[i].expected))
            EXPECT_TRUE(std::isnan(value)) << value;
        else
            EXPECT_NEAR(value, steps[i].expected, 1e-12 * std::max(1.0, std::fabs(steps[i].expected)));
    }
}

TEST(Formula, StatefulFunctionsFollowTheirSamples)
{
    struct Case {
        std::string text;
        std::vector<Step> steps;
    };
    // The share of the old value that a 1 Hz low-pass keeps after 0.1 s: exp(-2 * pi * 1 * 0.1).
    const double decay = std::exp(-0.2 * std::numbers::pi);
    // A window that is not yet full averages what it has: avg(x, 3) gives 3, then (3 + 6) / 2 =
    // 4.5, then 6, and from then on the oldest sample drops out. diff divides by the elapsed time,
    // so a rise of 2 in 0.5 s gives 4. integral adds trapezoids: from 1 to 3 within one second
    // adds 2. After a failed step the next sample counts as a first one, which makes the results
    // depend on that sample alone.
    const Case cases[] = {
        {"avg(x, 3)", {{3, 0, 3}, {6, 1, 4.5}, {9, 2, 6}, {12, 3, 9}, {0, 4, 7}}},
        {"rms(x, 2)", {{3, 0, 3}, {4, 1, std::sqrt(12.5)}, {-5, 2, std::sqrt(20.5)}}},
        {"avg(x, 1)", {{3, 0, 3}, {-6, 1, -6}}},
        {"diff(x)", {{1, 0, 0}, {3, 0.5, 4}, {2, 1.5, -1}}},
        {"derivative(x)", {{1, 0, 0}, {3, 0.5, 4}}},
        {"integral(x)", {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}, {3, 3, 4}}},
        {"lowpass(x, 1)", {{5, 0, 5}, {0, 0.1, 5 * decay}, {0, 0.2, 5 * decay * decay}}},
        // Time that does not advance ends the evaluation and restarts every state.
        {"diff(x)", {{1, 0, 0}, {2, 0, kNaN}, {5, 1, 0}, {7, 2, 2}}},
        {"integral(x)", {{1, 0, 0}, {1, 1, 1}, {1, 0.5, kNaN}, {2, 3, 0}, {2, 4, 2}}},
        {"lowpass(x, 1)", {{5, 0, 5}, {1, 0, kNaN}, {2, 1, 2}}},
        // A NaN input or a failed operation restarts windows already filled.
        {"avg(x, 3)", {{3, 0, 3}, {6, 1, 4.5}, {kNaN, 2, kNaN}, {9, 3, 9}}},
        {"avg(x, 2) + 1/(x-5)", {{1, 0, 0.75}, {5, 1, kNaN}, {3, 2, 2.5}}},
        {"avg(x, 2) + diff(x)", {{2, 0, 2}, {4, 1, 5}, {6, 1, kNaN}, {8, 2, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Formula formula(c.text, 100.0);
        expectSteps(formula, c.steps);
    }
}

TEST(Formula, ResetAndMoveKeepOrRestartStates)
{
    Formula formula("avg(x, 3) + integral(x)", 4800.0);
    expectSteps(formula, {{3, 0, 3}, {6, 1, 4.5 + 4.5}});
    // Without the reset, 9 would be averaged with 3 and 6 and the integral would go on from 4.5.
    // Afterwards the average is 9 and the integral starts again from 0.
    formula.reset();
    expectSteps(formula, {{9, 2, 9}});

    Formula moved(std::move(formula));
    // The state travels with the move: the average of 9 and 3 is 6, and the trapezoid between them
    // adds 6. The assignment below continues the same history and discards the formula it
    // replaces.
    expectSteps(moved, {{3, 3, 6 + 6}});
    Formula assigned("x", 1.0);
    assigned = std::move(moved);
    expectSteps(assigned, {{6, 4, 6 + 6 + 4.5}});
}

TEST(Formula, MovingWindowSurvivesALargeValuePassingThrough)
{
    // A running sum that drops low-order bits would lose the small squares
    // added while the spike sits in the window and stay wrong afterwards.
    Formula formula("rms(x, 100)", 4800.0);
    // The square of the spike is 1e12, where neighbouring doubles lie about 1.2e-4 apart. Adding
    // 1e-6, the square of the later samples, would leave such a plain sum unchanged.
    formula.evaluate(1e6, 0.0, 0.0);
    double value = 0.0;
    // The spike leaves the window after 100 samples, and the remaining thousands would show any
    // lasting error. The alternating sign does not affect the root mean square.
    for (int i = 1; i <= 10000; ++i)
        value = formula.evaluate(i % 2 ? 1e-3 : -1e-3, 0.0, i);
    EXPECT_NEAR(value, 1e-3, 1e-12);
}

TEST(Formula, OverflowedWindowsGiveNaNAndRecoverOnceTheLargeValuesLeave)
{
    struct Case {
        std::string text;
        std::vector<Step> steps;
    };
    // The square of exp(355) is exp(710), just past the largest double at about exp(709.78), while
    // exp(354) can still be squared.
    const double big = std::exp(355.0);
    // An overflow restarts the state at once: in the first case the window holds 10 samples, yet
    // the very next input 2 gives 2 instead of NaN. The restart also covers the sample that
    // overflowed. In avg(x, 2) the third -1e308 is therefore alone in its window and gives a
    // finite result, and adding 1e308 then yields 0.
    const Case cases[] = {
        // The squares of two 1e154 add up past the largest double.
        {"rms(x, 10)", {{1e154, 0, 1e154}, {1e154, 1, kNaN}, {2, 2, 2}, {2, 3, 2}, {-2, 4, 2}}},
        // A square that is itself infinite.
        {"rms(x, 3)", {{3, 0, 3}, {1e200, 1, kNaN}, {4, 2, 4}, {3, 3, std::sqrt(12.5)}}},
        {"rms(exp(t), 4)", {{0, 354, std::exp(354.0)}, {0, 355, kNaN}, {0, 356, kNaN}}},
        {"rms(x, 4) + 1", {{big, 0, kNaN}, {1, 1, 2}}},
        {"avg(x, 10)", {{1e308, 0, 1e308}, {1e308, 1, kNaN}, {2, 2, 2}, {4, 3, 3}}},
        {"avg(x, 2)", {{-1e308, 0, -1e308}, {-1e308, 1, kNaN}, {-1e308, 2, -1e308}, {1e308, 3, 0}}},
        // The other stateful functions overflow into their own results.
        {"integral(x)", {{1e308, 0, 0}, {0, 1, 5e307}, {1e308, 2, 1e308}, {1e308, 3, kNaN}, {1, 4, 0}, {1, 5, 1}}},
        {"diff(x)", {{-1e308, 0, 0}, {1e308, 1e-10, kNaN}, {1, 2, 0}, {3, 3, 2}}},
        {"lowpass(x, 1)", {{1e308, 0, 1e308}, {-1e308, 1, kNaN}, {2, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Formula formula(c.text, 100.0);
        expectSteps(formula, c.steps);
    }
}

// Compares the running implementations against direct computation over a
// long, irregular signal.
TEST(Formula, StatefulFunctionsAgreeWithDirectComputationOverAMillionSamples)
{
    constexpr std::size_t kSamples = 1000000;
    constexpr double kRate = 4800.0;
    std::vector<double> xs(kSamples), ts(kSamples);
    std::uint64_t seed = 12345;
    double t = 0.0;
    for (std::size_t k = 0; k < kSamples; ++k) {
        // Unsigned arithmetic wraps by definition, so this small generator gives the same signal
        // on every platform, unlike the distributions of the standard library.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The upper 53 bits divided by 2^53 give a number from 0 up to but not including 1, so the
        // noise lies between -0.5 and 0.5.
        const double noise = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        xs[k] = 250.0 + 100.0 * std::sin(0.0007 * static_cast<double>(k)) + 5.0 * noise;
        // The spacing varies between 0.95 and 1.05 sample periods. It stays positive, which
        // matters because time that does not advance would restart the states.
        t += (1.0 + 0.1 * noise) / kRate;
        ts[k] = t;
    }

    struct Window {
        const char* text;
        std::size_t size;
        bool rms;
    };
    for (const Window w : {Window{"avg(x, 1000)", 1000, false}, Window{"rms(x, 4096)", 4096, true},
                           Window{"avg(x, 100000)", 100000, false}, Window{"rms(x, 7)", 7, true}}) {
        SCOPED_TRACE(w.text);
        Formula formula(w.text, kRate);
        for (std::size_t k = 0; k < kSamples; ++k) {
            const double value = formula.evaluate(xs[k], 0.0, ts[k]);
            // Every sample is evaluated to keep the window moving, but only each 997th and the
            // last one are checked, since the direct sum costs up to 100000 additions.
            if (k % 997 != 0 && k + 1 != kSamples)
                continue;
            // At k = 1500 with a window of 1000 the first index is 501, so samples 501 to 1500 are
            // summed. Before the window is full, counting starts at 0, which also avoids unsigned
            // wraparound.
            const std::size_t first = k + 1 > w.size ? k + 1 - w.size : 0;
            long double sum = 0;
            for (std::size_t i = first; i <= k; ++i)
                sum += w.rms ? static_cast<long double>(xs[i]) * xs[i] : xs[i];
            long double expected = sum / static_cast<long double>(k + 1 - first);
            if (w.rms)
                expected = std::sqrt(expected);
            ASSERT_NEAR(value, static_cast<double>(expected), 1e-11 * std::fabs(static_cast<double>(expected)))
                << "sample " << k;
        }
    }

    Formula formula("lowpass(x, 20) + 1000 * diff(x) + integral(x)", kRate);
    // The reference filter starts at the first input and the integral at 0, like the formula's own
    // first evaluation.
    long double filtered = xs[0], integralSum = 0;
    double worst = 0.0;
    for (std::size_t k = 0; k < kSamples; ++k) {
        long double slope = 0;
        if (k > 0) {
            const long double dt = static_cast<long double>(ts[k]) - ts[k - 1];
            // The filter weight is computed from the actual time step and not from the nominal
            // rate, because the spacing is irregular.
            filtered += (xs[k] - filtered) * (1 - std::exp(-2 * std::numbers::pi_v<long double> * 20 * dt));
            slope = (xs[k] - static_cast<long double>(xs[k - 1])) / dt;
            integralSum += dt * (static_cast<long double>(xs[k - 1]) + xs[k]) / 2;
        }
        const long double expected = filtered + 1000 * slope + integralSum;
        const double value = formula.evaluate(xs[k], 0.0, ts[k]);
        // The error is relative, with a floor of 1 in the divisor so that an expected value near
        // zero does not inflate it. Keeping the largest error gives a single check for the whole
        // run.
        worst = std::max(worst, static_cast<double>(std::fabs(value - expected) / std::max(1.0L, std::fabs(expected))));
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(Formula, ReachCountsTheEvaluationsAnInputStaysInTheWindows)
{
    struct Case {
        const char* text;
        std::uint64_t reach;
    };
    // Windows side by side take the larger reach, while nested ones add up less one shared sample:
    // avg(avg(x, 2), 3) reaches 2 + 3 - 1 = 4. diff needs the previous sample and counts 2, so
    // avg(diff(x), 4) gives 5. lowpass and integral hold no window and count 1 although old inputs
    // still influence them. A window over t contains no input and adds nothing.
    const Case cases[] = {
        {"x * 2 + sin(t)", 1},
        {"avg(x, 3)", 3},
        {"rms(x, 4) + avg(x, 2)", 4},
        {"avg(avg(x, 2), 3)", 4},
        {"diff(x)", 2},
        {"avg(diff(x), 4)", 5},
        {"lowpass(x, 20) + integral(x)", 1},
        {"x + avg(t, 50)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Formula(c.text, 4800.0).reach(), c.reach);
    }
}

} // namespace
} // namespace mirast
