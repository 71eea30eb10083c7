/*
 * Compiles formula text into a stack program in a single pass, without building a syntax tree.
 * Grammar rules call each other from loosest to tightest binding, and each emits its operands
 * before its operator, so that it leaves exactly one value on the evaluation stack. The cursor,
 * nesting depth, instructions and states all live in the Impl being filled. The first fault throws
 * std::invalid_argument, which abandons the whole compilation.
 */
#include "core/formula_lexer.h"
#include "core/formula_program.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mirast {
namespace {

// Bounds the parser's recursion. expression and unary each take a level, so a plain x uses 2 and
// every pair of parentheses adds 2: 15 pairs reach 32 and a sixteenth fails.
constexpr std::uint64_t kMaxDepth = 32;
constexpr double kMaxWindow = 100000.0;
// Limit on the windows of all avg and rms calls of one formula together; two of the largest size
// just fit.
constexpr std::uint64_t kMaxWindowTotal = 200000;
// peek returns bytes as 0 to 255, so -1 cannot be mistaken for one.
constexpr int kEnd = -1;

enum class Arity { one, two, many };

struct FunctionInfo {
    std::string_view name;
    Op op;
    Arity arity;
};

// Names are in lower case because lookups use the lowered spelling. "log" is the natural
// logarithm, the same as "ln". "sum" and "mean" share Op::add, and variadicArguments tells them
// apart by name; "mean" averages its arguments, while "avg" averages over past samples.
constexpr FunctionInfo kFunctions[] = {
    {"abs", Op::abs, Arity::one},
    {"sqrt", Op::sqrt, Arity::one},
    {"sin", Op::sin, Arity::one},
    {"cos", Op::cos, Arity::one},
    {"tan", Op::tan, Arity::one},
    {"asin", Op::asin, Arity::one},
    {"acos", Op::acos, Arity::one},
    {"atan", Op::atan, Arity::one},
    {"exp", Op::exp, Arity::one},
    {"ln", Op::ln, Arity::one},
    {"log", Op::ln, Arity::one},
    {"log10", Op::log10, Arity::one},
    {"log2", Op::log2, Arity::one},
    {"floor", Op::floor, Arity::one},
    {"ceil", Op::ceil, Arity::one},
    {"round", Op::round, Arity::one},
    {"min", Op::min, Arity::many},
    {"max", Op::max, Arity::many},
    {"sum", Op::add, Arity::many},
    {"mean", Op::add, Arity::many},
    {"pow", Op::power, Arity::two},
    {"sqr", Op::square, Arity::one},
    {"avg", Op::movingAverage, Arity::two},
    {"rms", Op::movingRms, Arity::two},
    {"lowpass", Op::lowPass, Arity::two},
    {"diff", Op::derivative, Arity::one},
    {"derivative", Op::derivative, Arity::one},
    {"integral", Op::integral, Arity::one},
};

const FunctionInfo* findFunction(std::string_view lowerName)
{
    for (const FunctionInfo& function : kFunctions) {
        if (function.name == lowerName)
            return &function;
    }
    return nullptr;
}

// Relies on the order of Op: movingAverage and whatever is declared after it count as stateful and
// are given a State by the parser.
bool isStateful(Op op) { return op >= Op::movingAverage; }

// Recursive-descent compiler that emits the stack program while it parses.
class Parser {
public:
    explicit Parser(Formula::Impl& impl) : f(impl), text(impl.source) {}

    void run()
    {
        expression();
        if (peek() != kEnd)
            fail("存在多余符号");
    }

private:
    // Holds one level of nesting for as long as a rule runs.
    class Level {
    public:
        explicit Level(Parser& parser) : p(parser)
        {
            if (++p.f.depth > kMaxDepth)
                p.fail("公式嵌套过深");
        }
        ~Level() { --p.f.depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Parser& p;
    };

    [[noreturn]] void fail(std::string_view message) const
    {
        // Reports the cursor's place, counted in bytes from 1, so callers move f.position to the
        // fault first where it matters.
        throw std::invalid_argument(std::string(message) + "（位置 " + std::to_string(f.position + 1) + "）");
    }

    [[noreturn]] void fail(std::string_view message, std::string_view detail) const
    {
        fail(std::string(message) + std::string(detail));
    }

    // The next byte after white space, kEnd at the end of the text.
    int peek()
    {
        // The cursor itself moves past the space, so after a match a plain ++f.position consumes
        // the symbol.
        f.position = skipFormulaSpace(text, f.position);
        return f.position < text.size() ? static_cast<unsigned char>(text[f.position]) : kEnd;
    }

    void emit(Op op, double value = 0.0, std::uint64_t argument = 0)
    {
        // The same limit sizes the stack array in evaluation, so letting a longer program through
        // would overrun it.
        if (f.program.size() >= kFormulaMaxInstructions)
            fail("公式过长");
        f.program.push_back({op, value, argument});
    }

    // Emitting each operator right after its right operand makes the chain left-associative: 8 - 3
    // - 2 becomes 8 3 subtract 2 subtract, which is 3.
    void expression()
    {
        const Level level(*this);
        product();
        for (;;) {
            const int c = peek();
            if (c != '+' && c != '-')
                return;
            ++f.position;
            product();
            emit(c == '+' ? Op::add : Op::subtract);
        }
    }

    void product()
    {
        unary();
        for (;;) {
            const int c = peek();
            if (c != '*' && c != '/')
                return;
            ++f.position;
            unary();
            emit(c == '*' ? Op::multiply : Op::divide);
        }
    }

    // A sign applies to the whole power that follows: -x^2 emits x, 2, power, negate. The exponent
    // is parsed by unary again, which allows 2^-1 and groups to the right, so 2^3^2 is 2^9 = 512.
    void unary()
    {
        const Level level(*this);
        const int c = peek();
        if (c == '+' || c == '-') {
            ++f.position;
            unary();
            if (c == '-')
                emit(Op::negate);
            return;
        }
        primary();
        if (peek() == '^') {
            ++f.position;
            unary();
            emit(Op::power);
        }
    }

    void primary()
    {
        const int c = peek();
        if (c == kEnd)
            fail("缺少数值或输入变量");
        if (c == '(') {
            ++f.position;
            expression();
            if (peek() != ')')
                fail("缺少右括号");
            ++f.position;
        } else if (c == '[') {
            reference();
        } else if ((c >= '0' && c <= '9') || c == '.') {
            number();
        } else {
            name();
        }
    }

    // Text between the brackets is taken raw up to the first ']', so a channel name may hold
    // spaces, operators or the names of functions and constants.
    void reference()
    {
        const std::size_t start = f.position + 1;
        std::size_t close = start;
        for (; close < text.size() && text[close] != ']'; ++close) {
            if (text[close] == '[') {
                f.position = close;
                fail("通道引用中不能嵌套中括号");
            }
        }
        f.position = close;
        if (close == text.size())
            fail("通道引用缺少右中括号 ]");
        ++f.position;
        const std::string_view inner = trimFormulaSpace(text.substr(start, close - start));
        if (inner.empty())
            fail("通道引用为空");
        // With a resolver, x and y have no special meaning inside brackets; they are looked up
        // like other names.
        if (f.resolver) {
            const std::optional<std::uint64_t> index = f.resolver(inner, true);
            if (!index)
                fail("未知通道：[", std::string(inner) + "]");
            emit(Op::input, 0.0, *index);
            return;
        }
        const std::string lower = lowerAscii(inner);
        if (lower == "x") {
            emit(Op::inputX);
        } else if (lower == "y") {
            emit(Op::inputY);
            f.readsY = true;
        } else {
            fail("未知通道：[", std::string(inner) + "]");
        }
    }

    void number()
    {
        const FormulaNumber scanned = scanFormulaNumber(text, f.position);
        // Moved before the fault tests, so the message points to where scanning stopped.
        f.position = scanned.end;
        if (scanned.fault == FormulaNumber::Fault::missingExponent)
            fail("科学计数法缺少指数");
        if (scanned.fault != FormulaNumber::Fault::none)
            fail("无效数值");
        emit(Op::constant, scanned.value);
    }

    void name()
    {
        const std::size_t length = scanFormulaName(text, f.position);
        if (length == 0)
            fail("不支持的符号");
        const std::string_view written = text.substr(f.position, length);
        f.position += length;
        const std::string lower = lowerAscii(written);
        // The order of tests decides what a name means. A parenthesis makes it a call, then t,
        // time, pi and e win over channels, in either case. A channel called "T" can thus be
        // reached only as [T].
        if (peek() == '(') {
            call(lower, written);
        } else if (lower == "t" || lower == "time") {
            emit(Op::time);
        } else if (lower == "pi") {
            emit(Op::constant, std::numbers::pi);
        } else if (lower == "e") {
            emit(Op::constant, std::numbers::e);
        } else if (f.resolver) {
            resolvedName(lower, written);
        } else if (lower == "x") {
            emit(Op::inputX);
        } else if (lower == "y") {
            emit(Op::inputY);
            f.readsY = true;
        } else {
            unplaced(lower, written, "未知变量或函数：");
        }
    }

    void resolvedName(const std::string& lower, std::string_view written)
    {
        // The resolver gets the name as written, so whether case matters is its decision.
        const std::optional<std::uint64_t> index = f.resolver(written, false);
        if (!index)
            unplaced(lower, written, "未知通道或函数：");
        emit(Op::input, 0.0, *index);
        if (lower == "y")
            f.readsY = true;
    }

    // A known function name without a parenthesis, as in "sin x", gets its own message instead of
    // being called unknown.
    [[noreturn]] void unplaced(const std::string& lower, std::string_view written, std::string_view unknown)
    {
        if (findFunction(lower))
            fail("函数后需要左括号");
        fail(unknown, written);
    }

    void call(const std::string& lower, std::string_view written)
    {
        const FunctionInfo* function = findFunction(lower);
        if (!function)
            fail("未知变量或函数：", written);
        ++f.position; // the '(' seen by name()
        expression();
        switch (function->arity) {
        case Arity::many:
            variadicArguments(*function);
            return;
        case Arity::two:
            secondArgument(*function);
            return;
        case Arity::one:
            closeCall();
            // Each call in the text gets its own State, so the two halves of diff(x) + diff(x) do
            // not disturb each other.
            emit(function->op, 0.0, isStateful(function->op) ? addState(0) : 0);
            return;
        }
    }

    void closeCall()
    {
        if (peek() != ')')
            fail("参数数量或括号错误");
        ++f.position;
    }

    void variadicArguments(const FunctionInfo& function)
    {
        std::uint64_t count = 1;
        while (peek() == ',') {
            ++f.position;
            expression();
            // Folds the arguments pairwise: max(a, b, c) emits a, b, max, c, max, which needs no
            // variable-length instruction.
            emit(function.op);
            ++count;
        }
        if (count < 2)
            fail("函数至少需要两个参数");
        closeCall();
        // The sum is on the stack by now: mean(2, 4, 9) divides 15 by the constant 3 and gives 5.
        if (function.name == "mean") {
            emit(Op::constant, static_cast<double>(count));
            emit(Op::divide);
        }
    }

    void secondArgument(const FunctionInfo& function)
    {
        if (peek() != ',')
            fail("函数需要两个参数");
        ++f.position;
        const std::size_t first = f.program.size();
        expression();
        closeCall();
        if (!isStateful(function.op)) {
            emit(function.op);
            return;
        }
        // The parameter must compile to a single constant, as its value is needed now. 5, +5 and
        // (5) pass; 2+3 takes three instructions, -5 takes two, and t is not a constant. The
        // constant stays in the program, and evaluation pops it.
        if (f.program.size() != first + 1 || f.program.back().op != Op::constant)
            fail("窗口或截止频率必须填写正数常量");
        const double parameter = f.program.back().value;
        const std::uint64_t state = function.op == Op::lowPass ? cutoffState(parameter) : windowState(parameter);
        emit(function.op, 0.0, state);
    }

    std::uint64_t windowState(double window)
    {
        // Whole numbers in this range convert to an integer exactly, and a size of at least 1
        // gives windowMean a slot to use.
        if (!(window >= 1.0 && window <= kMaxWindow && window == std::floor(window)))
            fail("窗口样本数必须为1至100000的整数");
        const auto size = static_cast<std::uint64_t>(window);
        f.windowTotal += size;
        // Tested before addState, so an excessive total is refused before its window is allocated.
        if (f.windowTotal > kMaxWindowTotal)
            fail("公式累计窗口过大");
        return addState(size);
    }

    std::uint64_t cutoffState(double cutoffHz)
    {
        // Both ends are excluded: at 1000 samples per second the cutoff must lie below 500.
        if (!(cutoffHz > 0.0 && cutoffHz < f.sampleRateHz * 0.5))
            fail("截止频率必须大于0且小于采样率的一半");
        return addState(0);
    }

    // Returns an index, which the instruction stores as its argument; a pointer would dangle once
    // states grows and reallocates.
    std::uint64_t addState(std::uint64_t windowSize)
    {
        State state;
        state.window.assign(windowSize, 0.0);
        f.states.push_back(std::move(state));
        return f.states.size() - 1;
    }

    Formula::Impl& f;
    std::string_view text;
};

} // namespace

void compileFormula(Formula::Impl& impl)
{
    constexpr std::size_t kMaxTextBytes = 2048;
    // NaN would slip past the <= 0.0 comparison, hence the separate finiteness test. Text of
    // spaces alone passes here and fails in primary.
    if (impl.source.empty() || impl.source.size() > kMaxTextBytes || !std::isfinite(impl.sampleRateHz) ||
        impl.sampleRateHz <= 0.0)
        throw std::invalid_argument("公式为空、过长或采样率无效");
    Parser(impl).run();
    // References are now plain input indexes, so the resolver and whatever it captured can be
    // released.
    impl.resolver = nullptr;
}

} // namespace mirast
