/*
 * Evaluates a compiled formula sample by sample on a small value stack. The constructor has
 * compileFormula fill the Impl with instructions and with one State for each call of a stateful
 * function; every evaluation then walks the instructions in order, and the stateful ones read and
 * advance their State. Time must therefore increase from call to call where time-based functions
 * are used. A value that is not finite, at the input or after an operation, ends the evaluation
 * with NaN and clears all states together.
 */
#include "core/formula.h"

#include "core/formula_program.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace mirast {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Window contents stay as they are: with windowPosition and windowCount back at 0, each old slot
// is overwritten before windowMean could subtract it.
void resetStates(Formula::Impl& f)
{
    for (State& state : f.states) {
        state.windowPosition = 0;
        state.windowCount = 0;
        state.sum = 0.0;
        state.compensation = 0.0;
        state.previous = 0.0;
        state.accumulator = 0.0;
        state.lastTime = 0.0;
        state.primed = false;
    }
}

// Neumaier's compensated addition.
void accumulate(State& state, double value)
{
    const double total = state.sum + value;
    // The digits lost in total belong to the smaller addend, so they are recovered from that one.
    // With sum 1e16 and value 1, total stays 1e16 and compensation gains 1.
    if (std::fabs(state.sum) >= std::fabs(value))
        state.compensation += (state.sum - total) + value;
    else
        state.compensation += (value - total) + state.sum;
    state.sum = total;
}

// Mean of the window after value has entered it.
double windowMean(State& state, double value)
{
    const std::uint64_t size = state.window.size();
    double& slot = state.window[state.windowPosition];
    // A full window gives up its oldest value, which sits in the slot about to be overwritten, so
    // the subtraction comes first. With size 3 and values 3, 6, 9, 12, the fourth call turns the
    // sum 18 into 27 and returns 9.
    if (state.windowCount == size)
        accumulate(state, -slot);
    else
        ++state.windowCount;
    slot = value;
    accumulate(state, value);
    state.windowPosition = state.windowPosition + 1 == size ? 0 : state.windowPosition + 1;
    return (state.sum + state.compensation) / static_cast<double>(state.windowCount);
}

// An overflowed window sum reaches here as NaN or infinity and must stay so:
// only a not-finite result makes the caller reset the window, so mapping it
// to 0 would leave the overflow in the window for good.
double movingRms(State& state, double x)
{
    const double mean = windowMean(state, x * x);
    // Rounding can leave the running sum slightly below 0 after large squares have left the
    // window; sqrt would turn that into NaN.
    return mean < 0.0 ? 0.0 : std::sqrt(mean);
}

// The time-based functions give NaN when time does not advance, which resets
// every state through the caller's finiteness test.
double lowPass(State& state, double x, double cutoffHz, double t)
{
    if (state.primed) {
        const double dt = t - state.lastTime;
        if (!(dt > 0.0))
            return kNaN;
        // expm1 of a negative number is negative, so this moves accumulator towards x by the
        // fraction 1 - exp(-2 pi cutoffHz dt), and stays precise when that fraction is tiny. An
        // exponent of -ln 2 covers half the distance.
        state.accumulator -= (x - state.accumulator) * std::expm1(-2.0 * std::numbers::pi * cutoffHz * dt);
    } else {
        state.accumulator = x;
    }
    state.lastTime = t;
    state.primed = true;
    return state.accumulator;
}

// Slope since the previous sample; the first sample after a reset has no predecessor and gives 0.
double derivative(State& state, double x, double t)
{
    double result = 0.0;
    if (state.primed) {
        const double dt = t - state.lastTime;
        if (!(dt > 0.0))
            return kNaN;
        result = (x - state.previous) / dt;
    }
    state.previous = x;
    state.lastTime = t;
    state.primed = true;
    return result;
}

// Trapezoid rule: x going from 2 to 4 over a dt of 0.5 adds 0.5 * (2 + 4) * 0.5 = 1.5. The first
// sample after a reset adds nothing.
double integral(State& state, double x, double t)
{
    if (state.primed) {
        const double dt = t - state.lastTime;
        if (!(dt > 0.0))
            return kNaN;
        state.accumulator += dt * (state.previous + x) * 0.5;
    }
    state.previous = x;
    state.lastTime = t;
    state.primed = true;
    return state.accumulator;
}

bool allFinite(std::span<const double> values)
{
    for (double value : values) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

// One failure restarts every stateful function of the formula, including those that had already
// taken in this sample.
double fail(Formula::Impl& f)
{
    resetStates(f);
    return kNaN;
}

double run(Formula::Impl& f, std::span<const double> inputs, double t)
{
    if (!std::isfinite(t) || !allFinite(inputs))
        return fail(f);
    // Every instruction pushes at most one value, so the instruction limit
    // bounds the stack.
    std::array<double, kFormulaMaxInstructions> stack;
    double* top = stack.data(); // one past the topmost value
    for (const Instruction& instruction : f.program) {
        // Cases that push a value use continue and skip the finiteness test below: inputs and t
        // were tested on entry, and the compiler emits only finite constants. Computing cases
        // break, so their result is tested at once.
        switch (instruction.op) {
        case Op::constant:
            *top++ = instruction.value;
            continue;
        case Op::inputX:
            if (inputs.empty())
                return fail(f);
            *top++ = inputs[0];
            continue;
        case Op::inputY:
            if (inputs.size() < 2)
                return fail(f);
            *top++ = inputs[1];
            continue;
        case Op::input:
            if (instruction.argument >= inputs.size())
                return fail(f);
            *top++ = inputs[instruction.argument];
            continue;
        case Op::time:
            *top++ = t;
            continue;
        case Op::add:
            // The right operand was pushed last: after --top it is top[0], while the left one at
            // top[-1] is replaced by the result.
            --top;
            top[-1] += top[0];
            break;
        case Op::subtract:
            --top;
            top[-1] -= top[0];
            break;
        case Op::multiply:
            --top;
            top[-1] *= top[0];
            break;
        case Op::divide:
            --top;
            top[-1] = top[0] == 0.0 ? kNaN : top[-1] / top[0];
            break;
        case Op::power:
            --top;
            top[-1] = std::pow(top[-1], top[0]);
            break;
        case Op::min:
            --top;
            top[-1] = std::min(top[-1], top[0]);
            break;
        case Op::max:
            --top;
            top[-1] = std::max(top[-1], top[0]);
            break;
        case Op::negate:
            top[-1] = -top[-1];
            break;
        case Op::abs:
            top[-1] = std::fabs(top[-1]);
            break;
        case Op::sqrt:
            top[-1] = std::sqrt(top[-1]);
            break;
        case Op::sin:
            top[-1] = std::sin(top[-1]);
            break;
        case Op::cos:
            top[-1] = std::cos(top[-1]);
            break;
        case Op::tan:
            top[-1] = std::tan(top[-1]);
            break;
        case Op::asin:
            top[-1] = std::asin(top[-1]);
            break;
        case Op::acos:
            top[-1] = std::acos(top[-1]);
            break;
        case Op::atan:
            top[-1] = std::atan(top[-1]);
            break;
        case Op::exp:
            top[-1] = std::exp(top[-1]);
            break;
        case Op::ln:
            top[-1] = std::log(top[-1]);
            break;
        case Op::log10:
            top[-1] = std::log10(top[-1]);
            break;
        case Op::log2:
            top[-1] = std::log2(top[-1]);
            break;
        case Op::floor:
            top[-1] = std::floor(top[-1]);
            break;
        case Op::ceil:
            top[-1] = std::ceil(top[-1]);
            break;
        case Op::round:
            top[-1] = std::round(top[-1]);
            break;
        case Op::square:
            top[-1] *= top[-1];
            break;
        case Op::movingAverage:
            // Drops the window length, which the program pushes as a constant; the length in force
            // is the size of the State's window.
            --top;
            top[-1] = windowMean(f.states[instruction.argument], top[-1]);
            break;
        case Op::movingRms:
            --top;
            top[-1] = movingRms(f.states[instruction.argument], top[-1]);
            break;
        case Op::lowPass:
            --top;
            top[-1] = lowPass(f.states[instruction.argument], top[-1], top[0], t);
            break;
        case Op::derivative:
            top[-1] = derivative(f.states[instruction.argument], top[-1], t);
            break;
        case Op::integral:
            top[-1] = integral(f.states[instruction.argument], top[-1], t);
            break;
        }
        if (!std::isfinite(top[-1]))
            return fail(f);
    }
    // Each grammar rule leaves exactly one value, so the result is in the bottom slot.
    const double result = stack[0];
    return std::isfinite(result) ? result : fail(f);
}

} // namespace

Formula::Formula(std::string_view text, double sampleRateHz, Resolver resolver) : impl(std::make_unique<Impl>())
{
    impl->source = std::string(text);
    impl->sampleRateHz = sampleRateHz;
    impl->resolver = std::move(resolver);
    compileFormula(*impl);
}

// Defaulted here because unique_ptr needs a complete Impl to destroy it. A moved-from Formula has
// a null impl, which the methods below test for.
Formula::Formula(Formula&& other) noexcept = default;
Formula& Formula::operator=(Formula&& other) noexcept = default;
Formula::~Formula() = default;

double Formula::evaluate(std::span<const double> inputs, double t) { return impl ? run(*impl, inputs, t) : kNaN; }

double Formula::evaluate(double x, double y, double t)
{
    if (!impl)
        return kNaN;
    if (!std::isfinite(x) || !std::isfinite(t) || (impl->readsY && !std::isfinite(y)))
        return fail(*impl);
    // A y the formula does not read becomes 0.0, since a NaN there would fail run's test of all
    // inputs.
    const std::array<double, 2> inputs{x, impl->readsY ? y : 0.0};
    return run(*impl, inputs, t);
}

bool Formula::usesY() const { return impl && impl->readsY; }

// Walks the program as run does, but with reaches on the stack in place of values, so nested
// functions add up.
std::uint64_t Formula::reach() const
{
    if (!impl)
        return 1;
    // The reach of each value on the stack: 0 for one made of constants and
    // time alone.
    std::vector<std::uint64_t> stack;
    const auto pop = [&stack] {
        const std::uint64_t top = stack.empty() ? 0 : stack.back();
        if (!stack.empty())
            stack.pop_back();
        return top;
    };
    for (const Instruction& instruction : impl->program) {
        switch (instruction.op) {
        case Op::constant:
        case Op::time:
            stack.push_back(0);
            break;
        case Op::inputX:
        case Op::inputY:
        case Op::input:
            stack.push_back(1);
            break;
        case Op::add:
        case Op::subtract:
        case Op::multiply:
        case Op::divide:
        case Op::power:
        case Op::min:
        case Op::max: {
            const std::uint64_t b = pop();
            const std::uint64_t a = pop();
            stack.push_back(std::max(a, b));
            break;
        }
        case Op::movingAverage:
        case Op::movingRms: {
            pop(); // the window length, a constant
            const std::uint64_t a = pop();
            const std::uint64_t n = impl->states[instruction.argument].window.size();
            // A window of n results spans n - 1 evaluations more than one result does: avg(x, 10)
            // gives 1 + 10 - 1 = 10, and avg(avg(x, 10), 5) gives 10 + 5 - 1 = 14. Without an
            // input inside, the reach stays 0.
            stack.push_back(a == 0 ? 0 : a + n - 1);
            break;
        }
        case Op::lowPass:
            pop(); // the cutoff, a constant
            break;
        case Op::derivative:
            // The difference also uses the previous operand, so diff(x) gives 2.
            if (!stack.empty() && stack.back() > 0)
                stack.back() += 1;
            break;
        default: // one operand in, one result out
            break;
        }
    }
    return std::max<std::uint64_t>(stack.empty() ? 1 : stack.front(), 1);
}

// Keeps the program and the window sizes, so evaluation can restart at any time value, even an
// earlier one.
void Formula::reset()
{
    if (impl)
        resetStates(*impl);
}

} // namespace mirast
