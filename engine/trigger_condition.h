#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirast {

// A test on the scaled value of one channel.
struct TriggerCondition {
    static constexpr std::int32_t kEqual = 0;
    static constexpr std::int32_t kGreater = 1;
    static constexpr std::int32_t kLess = 2;
    static constexpr std::int32_t kBetween = 3;
    static constexpr std::int32_t kOutside = 4;
    static constexpr std::int32_t kRisingEdge = 5;
    static constexpr std::int32_t kFallingEdge = 6;

    std::int32_t type = kGreater;
    double threshold = 0.0;      // lower bound of the range types
    double upperThreshold = 0.0; // used by the range types only

    bool usesRange() const { return type == kBetween || type == kOutside; }
    bool isEdge() const { return type == kRisingEdge || type == kFallingEdge; }

    // Level test of one value; the edge types and unknown types never match.
    bool matches(double x) const;
    // Level test, or for the edge types the crossing from `previous` to `x`.
    bool matchesSample(double x, std::optional<double> previous) const;
    // Finite threshold, and for the range types a finite, ordered upper bound.
    // The type itself is not checked.
    bool valid() const;
};

// Binds a condition to a channel and to a group of rules.
struct TriggerChannelRule {
    std::string channel;
    TriggerCondition condition;
    std::int32_t group = 1; // 0 is read as group 1
};

// How the rules of one rule list combine.
enum class TriggerLogic : std::int32_t {
    any = 0, // each rule triggers on its own
    all = 1,
    atLeastN = 2,   // with a separate count N
    groups = 3,     // every rule of one group (OR of ANDs)
    expression = 4, // a compiled trigger expression over C1..Cn
};

} // namespace mirast
