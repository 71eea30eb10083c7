#pragma once

// The compiled form of a Formula, shared by its compiler and its evaluator
// only; nothing outside core/formula*.cpp includes this header.

#include "core/formula.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirast {

enum class Op : std::uint32_t {
    constant = 0,
    inputX = 1,
    inputY = 2,
    input = 3,
    time = 4,
    add = 5,
    subtract = 6,
    multiply = 7,
    divide = 8,
    power = 9,
    negate = 10,
    abs = 11,
    sqrt = 12,
    sin = 13,
    cos = 14,
    tan = 15,
    asin = 16,
    acos = 17,
    atan = 18,
    exp = 19,
    ln = 20,
    log10 = 21,
    log2 = 22,
    floor = 23,
    ceil = 24,
    round = 25,
    min = 26,
    max = 27,
    square = 28,
    movingAverage = 29,
    movingRms = 30,
    lowPass = 31,
    derivative = 32,
    integral = 33,
};

struct Instruction {
    Op op = Op::constant;
    double value = 0.0;         // the constant of Op::constant
    std::uint64_t argument = 0; // input index of Op::input, state index of stateful ops
};

// Memory of one stateful function call.
struct State {
    std::vector<double> window; // ring of N values for avg and rms, empty otherwise
    std::uint64_t windowPosition = 0;
    std::uint64_t windowCount = 0;
    double sum = 0.0;
    // Low-order bits lost by the running sum. Without them a large value
    // passing through the window would swallow the small ones added beside it,
    // and the window would stay wrong long after the large value left.
    double compensation = 0.0;
    double previous = 0.0;
    double accumulator = 0.0;
    double lastTime = 0.0;
    bool primed = false;
};

constexpr std::size_t kFormulaMaxInstructions = 512;

struct Formula::Impl {
    std::string source;
    double sampleRateHz = 0.0;
    Resolver resolver;
    std::uint64_t position = 0;
    std::uint64_t depth = 0;
    std::uint64_t windowTotal = 0;
    bool readsY = false;
    std::vector<Instruction> program;
    std::vector<State> states;
};

// Parses impl.source into impl.program and impl.states; throws
// std::invalid_argument with the user message.
void compileFormula(Formula::Impl& impl);

} // namespace mirast
