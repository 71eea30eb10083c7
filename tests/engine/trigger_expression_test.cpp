/*
 * Checks expressions such as "C1 && !C2" from text to result. Compiling turns the text into a
 * postfix program plus a list of the conditions it refers to, given the number of conditions that
 * exist; validating returns the same kind of verdict without a program. Evaluating runs the
 * program over a list of rule states. Conditions count from 1 in the text and from 0 in the
 * program. Some tests build programs by hand to see how evaluation treats input that the compiler
 * would not produce.
 */
#include "engine/trigger_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirast {
namespace {

using Op = CompiledTriggerExpression::Op;

// Error messages are compared in full, so their wording is part of the tested behaviour and has to
// change here and in the compiler together. Messages that contain an identifier or a count are
// spelled out in the table of errors.
constexpr char kNoConditions[] = "至少需要一条触发条件。";
constexpr char kInvalidCharacter[] = "逻辑表达式包含无效字符。";
constexpr char kEmpty[] = "逻辑表达式不能为空。";
constexpr char kMissingClosing[] = "逻辑表达式缺少右括号。";
constexpr char kMissingCondition[] = "逻辑表达式语法不完整，缺少条件编号（如 C1）。";
constexpr char kTrailingTokens[] = "逻辑表达式存在多余符号或缺少运算符。";
constexpr char kTooDeep[] = "逻辑表达式嵌套层数过多（最多 64 层）。";

// The index counts from 0, so push(0) stands for C1.
Op push(std::uint64_t index) { return {Op::kPush, index}; }
const Op kNotOp{Op::kNot, 0};
const Op kAndOp{Op::kAnd, 0};
const Op kOrOp{Op::kOr, 0};

// Evaluation accepts a list of this local type, which shows that it needs nothing from a rule
// state except the matched member.
struct RuleState {
    bool matched = false;
};

std::vector<RuleState> states(std::initializer_list<bool> matched)
{
    std::vector<RuleState> list;
    for (bool m : matched)
        list.push_back({m});
    return list;
}

// A depth of 2 gives "((C1))".
std::string nested(std::size_t depth) { return std::string(depth, '(') + "C1" + std::string(depth, ')'); }

TEST(TriggerExpression, CompilesToPostfixWithPrecedence)
{
    struct Case {
        std::string text;
        std::vector<Op> ops;
        std::vector<std::uint64_t> references;
    };
    // NOT binds tighter than AND, and AND tighter than OR; equal operators group from the left.
    // "C1 OR C2 AND C3" therefore pushes all three, then applies AND to the last two and OR to the
    // rest. References are listed once each in ascending order, so "C3 || C1 && C3" gives {0, 2}.
    // The literal with hex escapes is split because an escape takes in every hex digit that
    // follows: \x88 directly before C1 would swallow both characters.
    const std::vector<Case> cases = {
        {"C1 OR C2 AND C3", {push(0), push(1), push(2), kAndOp, kOrOp}, {0, 1, 2}},
        {"NOT C1 AND C2", {push(0), kNotOp, push(1), kAndOp}, {0, 1}},
        {"C1 && C2 || !C3", {push(0), push(1), kAndOp, push(2), kNotOp, kOrOp}, {0, 1, 2}},
        {"C1 & C2 | ~C3", {push(0), push(1), kAndOp, push(2), kNotOp, kOrOp}, {0, 1, 2}},
        {"c1 and not c2", {push(0), push(1), kNotOp, kAndOp}, {0, 1}},
        {"C1 || C2 || C3", {push(0), push(1), kOrOp, push(2), kOrOp}, {0, 1, 2}},
        {"C1 && (C2 || C3)", {push(0), push(1), push(2), kOrOp, kAndOp}, {0, 1, 2}},
        {"!!C2", {push(1), kNotOp, kNotOp}, {1}},
        {"C01", {push(0)}, {0}},
        {"C3 || C1 && C3", {push(2), push(0), push(2), kAndOp, kOrOp}, {0, 2}},
        {"\xEF\xBC\x88"
         "C1 或 C2"
         "\xEF\xBC\x89\xE3\x80\x80且\xE3\x80\x80非 C3",
         {push(0), push(1), kOrOp, push(2), kNotOp, kAndOp},
         {0, 1, 2}},
        {"C1且C2", {push(0), push(1), kAndOp}, {0, 1}},
        {"C1与C2", {push(0), push(1), kAndOp}, {0, 1}},
        {"\tC2\r\n\v\f ", {push(1)}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CompiledTriggerExpression compiled;
        const TriggerExpressionValidation result = compileTriggerExpression(c.text, 3, &compiled);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(compiled.ops, c.ops);
        EXPECT_EQ(compiled.references, c.references);
        EXPECT_TRUE(validateTriggerExpression(c.text, 3).ok);
    }
}

TEST(TriggerExpression, ReportsTheFirstError)
{
    struct Case {
        std::string text;
        // Number of existing conditions. It bounds the valid numbers and also appears in the
        // messages, as in C1~C3 for a count of 3.
        std::uint64_t count;
        std::string error;
    };
    const std::string u3000 = "\xE3\x80\x80";
    // The order of the checks shows in the rows: a count of 0 is reported even for empty text, and
    // a bad token comes before a missing bracket. Numbers start at 1, so c0 is out of range. A
    // number too large for 64 bits must be reported as out of range with its original digits and
    // must not wrap round to a valid one. Letters and digits run together, which makes C1AND a
    // single unknown identifier, and "&&&" reads as two operators with no condition between them.
    const std::vector<Case> cases = {
        {"", 0, kNoConditions},
        {"C1", 0, kNoConditions},
        {"", 3, kEmpty},
        {" \t\r\n", 3, kEmpty},
        {u3000 + u3000, 3, kEmpty},
        {"C4", 3, "条件编号超出范围：C4（当前共 3 条条件）"},
        {"c0", 3, "条件编号超出范围：c0（当前共 3 条条件）"},
        {"C99999999999999999999", 3, "条件编号超出范围：C99999999999999999999（当前共 3 条条件）"},
        {"C18446744073709551615", 3, "条件编号超出范围：C18446744073709551615（当前共 3 条条件）"},
        {"C", 3, "无法识别的标识符：C（请使用 C1~C3 及 && / || / !）"},
        {"X1", 3, "无法识别的标识符：X1（请使用 C1~C3 及 && / || / !）"},
        {"C1AND C2", 3, "无法识别的标识符：C1AND（请使用 C1~C3 及 && / || / !）"},
        {"C1 && xor", 12, "无法识别的标识符：xor（请使用 C1~C12 及 && / || / !）"},
        {"C1 + C2", 3, kInvalidCharacter},
        {"C1 且 C2 和 C3", 3, kInvalidCharacter},
        {"C1 && C2\xE4\xB8", 3, kInvalidCharacter},   // truncated sequence at the end
        {"C1 \xEF\xBC\x8C C2", 3, kInvalidCharacter}, // full-width comma
        {"C1 _ C2", 3, kInvalidCharacter},
        {"(C1 && C2", 3, kMissingClosing},
        {"C1 &&", 3, kMissingCondition},
        {"&& C1", 3, kMissingCondition},
        {"()", 3, kMissingCondition},
        {"C1 &&& C2", 3, kMissingCondition},
        {"!", 3, kMissingCondition},
        {"C1 C2", 3, kTrailingTokens},
        {"C1)", 3, kTrailingTokens},
        {"(C1 && X", 3, "无法识别的标识符：X（请使用 C1~C3 及 && / || / !）"}, // tokens first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TriggerExpressionValidation result = validateTriggerExpression(c.text, c.count);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(TriggerExpression, FailedCompilationKeepsTheOutput)
{
    CompiledTriggerExpression compiled;
    ASSERT_TRUE(compileTriggerExpression("C1 || C2", 2, &compiled).ok);
    // The failure comes after a condition and an operator were read, so a compiler that wrote into
    // the output as it went would leave a damaged program behind.
    EXPECT_FALSE(compileTriggerExpression("C1 ||", 2, &compiled).ok);
    EXPECT_EQ(compiled.ops, (std::vector<Op>{push(0), push(1), kOrOp}));
    EXPECT_EQ(compiled.references, (std::vector<std::uint64_t>{0, 1}));
}

TEST(TriggerExpression, NestingIsBoundedWithItsOwnMessage)
{
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    };
    // The limit itself is allowed and one level more is not. The very deep inputs would exhaust
    // the call stack if the parser went down without counting. The row with opening brackets alone
    // has no closing ones either, but the depth limit is reached on the way in and is reported
    // first.
    const std::vector<Case> cases = {
        {nested(kMaxTriggerExpressionDepth), true, ""},
        {nested(kMaxTriggerExpressionDepth + 1), false, kTooDeep},
        {nested(100000), false, kTooDeep},
        {std::string(100000, '('), false, kTooDeep},
        {std::string(100000, '!') + "C1", true, ""}, // NOT chains do not nest the parser
    };
    for (const Case& c : cases) {
        // Traces the length because the text itself can be more than 200000 characters long.
        SCOPED_TRACE(c.text.size());
        const TriggerExpressionValidation result = validateTriggerExpression(c.text, 1);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(TriggerExpression, EvaluatesOverRuleStates)
{
    struct Case {
        std::string text;
        std::vector<RuleState> rules;
        bool expected;
    };
    // Three conditions are allowed when compiling, but some rows supply a single state. A
    // condition beyond the list reads as false, so its negation is true.
    const std::vector<Case> cases = {
        {"C1 OR C2 AND C3", states({true, false, false}), true},
        {"C1 OR C2 AND C3", states({false, true, false}), false},
        {"(C1 OR C2) AND C3", states({true, false, false}), false},
        {"(C1 OR C2) AND C3", states({false, true, true}), true},
        {"NOT C1 AND C2", states({false, true, false}), true},
        {"NOT C1 AND C2", states({true, true, false}), false},
        {"!!C3", states({false, false, true}), true},
        {"C2", states({true}), false}, // condition beyond the rule states
        {"!C2", states({true}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CompiledTriggerExpression compiled;
        ASSERT_TRUE(compileTriggerExpression(c.text, 3, &compiled).ok);
        EXPECT_EQ(compiled.evaluate(c.rules), c.expected);
    }
}

TEST(TriggerExpression, MalformedProgramsEvaluateFalse)
{
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool expected;
    };
    // A program has a result only if exactly one value is left at the end, and an operator that
    // lacks its operands makes the whole program false. In the second row, merely skipping the NOT
    // would leave the pushed true value as the result. An unknown kind, by contrast, is ignored
    // and the value before it stands.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"not on empty stack", {kNotOp, push(0)}, false},
        {"and with one value", {push(0), kAndOp}, false},
        {"or with one value", {push(0), kOrOp}, false},
        {"two values left", {push(0), push(0)}, false},
        {"unknown kind skipped", {push(0), Op{7, 0}}, true},
        {"long program", std::vector<Op>(1000, push(0)), false},
    };
    // The only state is true, so a false result comes from the shape of the program and not from
    // the rule.
    const std::vector<RuleState> rules = states({true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledTriggerExpression program;
        program.ops = c.ops;
        EXPECT_EQ(program.evaluate(rules), c.expected);
    }
}

TEST(TriggerExpression, EvaluatesProgramsLongerThanTheInlineStack)
{
    std::string text = "C1";
    for (int i = 0; i < 300; ++i)
        text += " && C1";
    CompiledTriggerExpression compiled;
    ASSERT_TRUE(compileTriggerExpression(text, 1, &compiled).ok);
    // Keeps the test meaningful: if the compiler ever shortened such repeated terms, the long
    // program would no longer be exercised and this stops the test.
    ASSERT_GT(compiled.ops.size(), 256u);
    EXPECT_TRUE(compiled.evaluate(states({true})));
    EXPECT_FALSE(compiled.evaluate(states({false})));
}

} // namespace
} // namespace mirast
