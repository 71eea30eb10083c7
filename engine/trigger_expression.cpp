/*
 * Turns the text of a trigger expression into a postfix program and runs such programs over rule
 * states. Compiling splits the text into tokens, which a recursive-descent parser reads once from
 * left to right, emitting each operator after its operands; running replays those ops on a stack
 * of booleans. The token list closes with an end marker, so the parser looks at the current token
 * without bounds checks. The first error found ends the work with a message for the user, and the
 * caller's output is written only after a complete parse.
 */
#include "engine/trigger_expression.h"

#include <algorithm>
#include <array>
#include <memory>

namespace mirast {
namespace {

constexpr char kNoConditions[] = "至少需要一条触发条件。";
constexpr char kInvalidCharacter[] = "逻辑表达式包含无效字符。";
constexpr char kEmpty[] = "逻辑表达式不能为空。";
constexpr char kMissingClosing[] = "逻辑表达式缺少右括号。";
constexpr char kMissingCondition[] = "逻辑表达式语法不完整，缺少条件编号（如 C1）。";
constexpr char kTrailingTokens[] = "逻辑表达式存在多余符号或缺少运算符。";
constexpr char kTooDeep[] = "逻辑表达式嵌套层数过多（最多 64 层）。";
static_assert(kMaxTriggerExpressionDepth == 64, "the depth message names the limit");

struct ExprToken {
    static constexpr std::int32_t kCondition = 0;
    static constexpr std::int32_t kNot = 1;
    static constexpr std::int32_t kAnd = 2;
    static constexpr std::int32_t kOr = 3;
    static constexpr std::int32_t kOpen = 4;
    static constexpr std::int32_t kClose = 5;
    static constexpr std::int32_t kEnd = 6;

    std::int32_t kind = kEnd;
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
};

// `tokens` is complete, with its end marker, only when `ok`; after an error it holds whatever came
// before the bad spot.
struct ParseResult {
    bool ok = false;
    std::string error;
    std::vector<ExprToken> tokens;
};

struct WideSymbol {
    // Exactly three UTF-8 bytes in every entry: wideSymbolAt compares three and the tokenizer
    // skips three.
    std::string_view bytes;
    std::int32_t kind; // -1: white space
};

// Ideographic space, full-width parentheses and the Chinese operator words.
constexpr std::array<WideSymbol, 7> kWideSymbols{{
    {"\xE3\x80\x80", -1},
    {"\xEF\xBC\x88", ExprToken::kOpen},
    {"\xEF\xBC\x89", ExprToken::kClose},
    {"\xE4\xB8\x94", ExprToken::kAnd},
    {"\xE4\xB8\x8E", ExprToken::kAnd},
    {"\xE6\x88\x96", ExprToken::kOr},
    {"\xE9\x9D\x9E", ExprToken::kNot},
}};

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string upperCase(std::string_view word)
{
    std::string upper(word);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The number after "C" of a condition word; false when it does not fit 64 bits.
bool parseConditionNumber(std::string_view digits, std::uint64_t* number)
{
    std::uint64_t n = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently to a small,
        // valid-looking number. With n = 1844674407370955161 a digit 5 still passes and gives
        // UINT64_MAX, while a digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    *number = n;
    return true;
}

bool isConditionWord(const std::string& upper)
{
    // The size test refuses a bare "C", so parseConditionNumber never gets an empty string, which
    // it would accept as 0.
    return upper.size() >= 2 && upper[0] == 'C' && std::all_of(upper.begin() + 1, upper.end(), isAsciiDigit);
}

// A word of ASCII letters and digits: an operator, a condition or an error.
bool classifyWord(std::string_view word, std::uint64_t offset, std::uint64_t conditionCount, ParseResult* result)
{
    const std::string upper = upperCase(word);
    if (upper == "AND" || upper == "OR" || upper == "NOT") {
        const std::int32_t kind = upper == "AND" ? ExprToken::kAnd : upper == "OR" ? ExprToken::kOr : ExprToken::kNot;
        result->tokens.push_back({kind, 0, offset});
        return true;
    }
    const std::string count = std::to_string(conditionCount);
    if (!isConditionWord(upper)) {
        result->error = "无法识别的标识符：" + std::string(word) + "（请使用 C1~C" + count + " 及 && / || / !）";
        return false;
    }
    std::uint64_t n = 0;
    // Numbers count from 1: C0 must be refused here, or n - 1 below would wrap to a huge index.
    // Leading zeros drop out, so C01 is C1.
    if (!parseConditionNumber(std::string_view(upper).substr(1), &n) || n == 0 || n > conditionCount) {
        result->error = "条件编号超出范围：" + std::string(word) + "（当前共 " + count + " 条条件）";
        return false;
    }
    result->tokens.push_back({ExprToken::kCondition, n - 1, offset});
    return true;
}

const WideSymbol* wideSymbolAt(std::string_view text, std::size_t pos)
{
    if (text.size() - pos < 3)
        return nullptr;
    for (const WideSymbol& symbol : kWideSymbols)
        if (text.compare(pos, 3, symbol.bytes) == 0)
            return &symbol;
    return nullptr;
}

// Here -1 means the byte is no symbol, unlike the -1 of WideSymbol, which marks white space to
// skip.
std::int32_t singleByteKind(char c)
{
    switch (c) {
    case '!':
    case '~':
        return ExprToken::kNot;
    case '&':
        return ExprToken::kAnd;
    case '|':
        return ExprToken::kOr;
    case '(':
        return ExprToken::kOpen;
    case ')':
        return ExprToken::kClose;
    default:
        return -1;
    }
}

ParseResult tokenizeTriggerExpression(std::string_view text, std::uint64_t conditionCount)
{
    ParseResult result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (isAsciiSpace(c)) {
            ++pos;
        } else if (const WideSymbol* symbol = wideSymbolAt(text, pos)) {
            if (symbol->kind >= 0)
                result.tokens.push_back({symbol->kind, 0, pos});
            pos += 3;
        } else if (const std::int32_t kind = singleByteKind(c); kind >= 0) {
            result.tokens.push_back({kind, 0, pos});
            // One sign or two mean the same operator. `&&&` becomes two AND tokens, which the
            // parser then refuses for the missing condition between them.
            const bool doubled = (c == '&' || c == '|') && pos + 1 < text.size() && text[pos + 1] == c;
            pos += doubled ? 2 : 1;
        } else if (isAsciiLetter(c)) {
            std::size_t end = pos;
            // Takes the longest run of letters and digits, so `C1AND` is one unknown word, while
            // `C1&C2` needs no spaces.
            while (end < text.size() && (isAsciiLetter(text[end]) || isAsciiDigit(text[end])))
                ++end;
            if (!classifyWord(text.substr(pos, end - pos), pos, conditionCount, &result))
                return result;
            pos = end;
        } else {
            result.error = kInvalidCharacter;
            return result;
        }
    }
    result.tokens.push_back({ExprToken::kEnd, 0, text.size()});
    result.ok = true;
    return result;
}

// Recursive descent; only parentheses recurse, and their depth is bounded so
// that text typed by a user cannot exhaust the stack. Chains of NOT are
// counted instead of recursed into.
class Parser {
public:
    explicit Parser(const std::vector<ExprToken>& tokens) : tokens_(tokens) {}

    bool parse()
    {
        if (!expression())
            return false;
        // A valid beginning is not enough: `C1 C2` stops at the second condition, and `C1)` at the
        // parenthesis.
        if (current().kind != ExprToken::kEnd)
            return fail(kTrailingTokens);
        return true;
    }

    const std::string& error() const { return error_; }
    std::vector<CompiledTriggerExpression::Op> takeOps() { return std::move(ops_); }

    // `C2 && C1 && C2` pushes 1, 0, 1 and yields 0, 1; the sort is needed because std::unique only
    // drops equal neighbours.
    std::vector<std::uint64_t> references() const
    {
        std::vector<std::uint64_t> indices;
        for (const Op& op : ops_)
            if (op.kind == Op::kPush)
                indices.push_back(op.index);
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        return indices;
    }

private:
    using Op = CompiledTriggerExpression::Op;

    // pos_ never passes the end marker, because the parser steps only over tokens it has
    // recognised as some other kind.
    const ExprToken& current() const { return tokens_[pos_]; }

    bool fail(const char* text)
    {
        error_ = text;
        return false;
    }

    // OR binds loosest and groups to the left. `C1 || C2 && !C3` becomes push 0, push 1, push 2,
    // NOT, AND, OR, since conjunction finishes its own ops before the OR is appended.
    bool expression()
    {
        if (!conjunction())
            return false;
        while (current().kind == ExprToken::kOr) {
            ++pos_;
            if (!conjunction())
                return false;
            ops_.push_back({Op::kOr, 0});
        }
        return true;
    }

    bool conjunction()
    {
        if (!negation())
            return false;
        while (current().kind == ExprToken::kAnd) {
            ++pos_;
            if (!negation())
                return false;
            ops_.push_back({Op::kAnd, 0});
        }
        return true;
    }

    bool negation()
    {
        std::size_t nots = 0;
        for (; current().kind == ExprToken::kNot; ++pos_)
            ++nots;
        if (!primary())
            return false;
        // Appended after the operand, as postfix needs. Each NOT is kept, so `!!C1` gives push 0,
        // NOT, NOT.
        ops_.insert(ops_.end(), nots, Op{Op::kNot, 0});
        return true;
    }

    bool primary()
    {
        const ExprToken& token = current();
        if (token.kind == ExprToken::kCondition) {
            ops_.push_back({Op::kPush, token.index});
            ++pos_;
            return true;
        }
        if (token.kind != ExprToken::kOpen)
            return fail(kMissingCondition);
        // Counts parentheses open at once: the 64th nested one is accepted, the 65th refused, and
        // `(C1) && (C2)` never goes above 1.
        if (depth_ == kMaxTriggerExpressionDepth)
            return fail(kTooDeep);
        ++depth_;
        ++pos_;
        if (!expression())
            return false;
        if (current().kind != ExprToken::kClose)
            return fail(kMissingClosing);
        ++pos_;
        --depth_;
        return true;
    }

    const std::vector<ExprToken>& tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::vector<Op> ops_;
    std::string error_;
};

TriggerExpressionValidation failure(std::string text) { return {false, std::move(text)}; }

// `stack` needs room for ops.size() values, as each push adds one and nothing else grows it. The
// size checks keep a malformed program from reading below the stack's bottom.
bool runProgram(const std::vector<CompiledTriggerExpression::Op>& ops, std::uint64_t stateCount, const void* states,
                CompiledTriggerExpression::MatchedAt matched, bool* stack)
{
    using Op = CompiledTriggerExpression::Op;
    std::size_t size = 0;
    for (const Op& op : ops) {
        switch (op.kind) {
        case Op::kPush:
            // The bounds test guards the call, so `matched` never sees an index past the list. As
            // a condition beyond it counts as false, a NOT over it is true.
            stack[size++] = op.index < stateCount && matched(states, op.index);
            break;
        case Op::kNot:
            if (size == 0)
                return false;
            stack[size - 1] = !stack[size - 1];
            break;
        case Op::kAnd:
        case Op::kOr:
            if (size < 2)
                return false;
            --size;
            stack[size - 1] = op.kind == Op::kAnd ? (stack[size - 1] && stack[size]) : (stack[size - 1] || stack[size]);
            break;
        default:
            break;
        }
    }
    // Leftover values, as from two pushes with no operator, make the program false, and so does an
    // empty one.
    return size == 1 && stack[0];
}

} // namespace

bool CompiledTriggerExpression::evaluateWith(std::uint64_t stateCount, const void* states, MatchedAt matched) const
{
    // Evaluated for every observed sample: keep ordinary programs off the heap.
    // The stack never holds more values than there are ops.
    constexpr std::size_t kInlineStack = 256;
    if (ops.size() <= kInlineStack) {
        std::array<bool, kInlineStack> stack{};
        return runProgram(ops, stateCount, states, matched, stack.data());
    }
    const auto stack = std::make_unique<bool[]>(ops.size());
    return runProgram(ops, stateCount, states, matched, stack.get());
}

TriggerExpressionValidation compileTriggerExpression(std::string_view text, std::uint64_t conditionCount,
                                                     CompiledTriggerExpression* output)
{
    if (conditionCount == 0)
        return failure(kNoConditions);
    ParseResult tokens = tokenizeTriggerExpression(text, conditionCount);
    if (!tokens.ok)
        return failure(std::move(tokens.error));
    // Only the end marker: the text was empty or all white space.
    if (tokens.tokens.size() == 1)
        return failure(kEmpty);
    Parser parser(tokens.tokens);
    if (!parser.parse())
        return failure(parser.error());
    // references() reads the ops that takeOps() moves away, so it has to come first.
    output->references = parser.references();
    output->ops = parser.takeOps();
    return {true, {}};
}

TriggerExpressionValidation validateTriggerExpression(std::string_view text, std::uint64_t conditionCount)
{
    CompiledTriggerExpression discarded;
    return compileTriggerExpression(text, conditionCount, &discarded);
}

} // namespace mirast
