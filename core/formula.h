#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace mirast {

// The compiled expression of a calculated channel: parsed once into a small
// stack program, then evaluated sample by sample in time order. It knows
// nothing of channels; it sees an array of input values and a time.
class Formula {
public:
    // Answers the input index a channel reference stands for, or nothing when
    // the name is not a channel. Called only while compiling.
    using Resolver = std::function<std::optional<std::uint64_t>(std::string_view name, bool bracketed)>;

    // Throws std::invalid_argument with the user message (and the byte
    // position for parse errors).
    Formula(std::string_view text, double sampleRateHz, Resolver resolver = {});
    Formula(Formula&& other) noexcept;
    Formula& operator=(Formula&& other) noexcept;
    Formula(const Formula&) = delete;
    Formula& operator=(const Formula&) = delete;
    ~Formula();

    // One evaluation; NaN (with every state reset) when no finite value
    // results. Advances the stateful functions.
    double evaluate(std::span<const double> inputs, double t);
    // Inputs {x, y}, or {x, 0} when the formula does not read y.
    double evaluate(double x, double y, double t);

    bool usesY() const;
    void reset();
    // How many evaluations in a row, the current one included, an input value
    // still reaches through the windows of avg and rms and the difference of
    // diff; 1 without them. Low-pass and integral are not counted: a reset
    // restarts them.
    std::uint64_t reach() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace mirast
