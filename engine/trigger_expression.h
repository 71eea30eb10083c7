#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirast {

// Outcome of checking or compiling a trigger expression; `error` is the user
// message and empty when `ok`.
struct TriggerExpressionValidation {
    bool ok = false;
    std::string error;
};

// Deepest nesting of parentheses a trigger expression may use.
inline constexpr std::size_t kMaxTriggerExpressionDepth = 64;

// A trigger expression over the conditions C1..Cn in postfix form.
struct CompiledTriggerExpression {
    struct Op {
        static constexpr std::int32_t kPush = 0; // push condition `index`
        static constexpr std::int32_t kNot = 1;
        static constexpr std::int32_t kAnd = 2;
        static constexpr std::int32_t kOr = 3;

        std::int32_t kind = kPush;
        std::uint64_t index = 0; // zero-based condition index of kPush, else 0

        bool operator==(const Op&) const = default;
    };

    std::vector<Op> ops;
    // Zero-based condition indices used, ascending, each once.
    std::vector<std::uint64_t> references;

    // Value of the program over rule states (any indexable list whose elements
    // have a boolean `matched`); condition k is states[k]. A condition beyond
    // the list counts as false; a malformed or empty program is false.
    template <typename RuleStates> bool evaluate(const RuleStates& states) const
    {
        return evaluateWith(states.size(), &states, [](const void* list, std::uint64_t index) {
            return static_cast<bool>((*static_cast<const RuleStates*>(list))[index].matched);
        });
    }

    using MatchedAt = bool (*)(const void* states, std::uint64_t index);
    bool evaluateWith(std::uint64_t stateCount, const void* states, MatchedAt matched) const;
};

// Compiles `text` (UTF-8) for `conditionCount` conditions. Only on success are
// the ops and references of `output` replaced. Nothing is thrown.
TriggerExpressionValidation compileTriggerExpression(std::string_view text, std::uint64_t conditionCount,
                                                     CompiledTriggerExpression* output);

// Checks `text` as compileTriggerExpression does and discards the program.
TriggerExpressionValidation validateTriggerExpression(std::string_view text, std::uint64_t conditionCount);

} // namespace mirast
