/*
 * Checks how one trigger condition judges sample values, without a recorder. Apart from the
 * default condition, each one is built from a type number and thresholds by a small helper and
 * then run through a table of cases. A plain match sees one value and so can only answer level
 * questions; the sample form also takes the previous value, which edge types need to see a
 * crossing. The tables fix the boundary behaviour: strict comparisons, included range ends, NaN
 * and missing history.
 */
#include "engine/trigger_condition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace mirast {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the type as a plain integer so that tests can pass numbers outside the known set, such as
// 9, -1 or 42. The upper threshold may be left out for types that do not compare against a range.
TriggerCondition condition(std::int32_t type, double threshold, double upper = 0.0)
{
    TriggerCondition c;
    c.type = type;
    c.threshold = threshold;
    c.upperThreshold = upper;
    return c;
}

TEST(TriggerCondition, DefaultsToGreaterThanZero)
{
    const TriggerCondition c;
    EXPECT_EQ(c.type, TriggerCondition::kGreater);
    EXPECT_EQ(c.threshold, 0.0);
    EXPECT_EQ(c.upperThreshold, 0.0);
    EXPECT_TRUE(c.matches(0.5));
    EXPECT_FALSE(c.matches(0.0));
}

TEST(TriggerCondition, ClassifiesRangeAndEdgeTypes)
{
    struct Case {
        std::int32_t type;
        bool range;
        bool edge;
    };
    // The numbers are written out instead of the named constants, so a renumbering shows up here.
    // Type 7 lies past the known ones and must count as neither range nor edge.
    const Case cases[] = {
        {0, false, false}, {1, false, false}, {2, false, false}, {3, true, false},
        {4, true, false},  {5, false, true},  {6, false, true},  {7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(condition(c.type, 0).usesRange(), c.range);
        EXPECT_EQ(condition(c.type, 0).isEdge(), c.edge);
    }
}

TEST(TriggerCondition, LevelTests)
{
    struct Case {
        std::int32_t type;
        double threshold;
        double upper;
        double x;
        bool expected;
    };
    // The sum 0.1 + 0.2 is 0.30000000000000004 in double, so it differs from 0.3, while -0.0
    // compares equal to 0.0. Edge types stay false here because a single value shows no crossing,
    // and unknown types match nothing.
    const Case cases[] = {
        {TriggerCondition::kEqual, 1.0, 0, 1.0, true},
        {TriggerCondition::kEqual, 0.3, 0, 0.1 + 0.2, false}, // exact, no tolerance
        {TriggerCondition::kEqual, 0.0, 0, -0.0, true},
        {TriggerCondition::kGreater, 1.0, 0, 1.0, false},
        {TriggerCondition::kGreater, 1.0, 0, 1.5, true},
        {TriggerCondition::kLess, 1.0, 0, 1.0, false},
        {TriggerCondition::kLess, 1.0, 0, 0.5, true},
        {TriggerCondition::kBetween, 1.0, 2.0, 1.0, true}, // both bounds included
        {TriggerCondition::kBetween, 1.0, 2.0, 2.0, true},
        {TriggerCondition::kBetween, 1.0, 2.0, 2.5, false},
        {TriggerCondition::kBetween, 1.0, 2.0, 0.5, false},
        {TriggerCondition::kOutside, 1.0, 2.0, 1.0, false}, // bounds are inside
        {TriggerCondition::kOutside, 1.0, 2.0, 2.0, false},
        {TriggerCondition::kOutside, 1.0, 2.0, 0.5, true},
        {TriggerCondition::kOutside, 1.0, 2.0, 2.5, true},
        {TriggerCondition::kRisingEdge, 1.0, 0, 5.0, false},
        {TriggerCondition::kFallingEdge, 1.0, 0, -5.0, false},
        {9, 1.0, 0, 5.0, false},
        {-1, 1.0, 0, 5.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " x " << c.x);
        const TriggerCondition cond = condition(c.type, c.threshold, c.upper);
        EXPECT_EQ(cond.matches(c.x), c.expected);
        EXPECT_EQ(cond.matchesSample(c.x, std::nullopt), c.expected);
        // Edge types are left out because a previous value of -100 makes a real crossing: from
        // -100 to 5 rises through 1. For level and range types the history must not change the
        // result.
        if (!cond.isEdge()) {
            EXPECT_EQ(cond.matchesSample(c.x, -100.0), c.expected);
        }
    }
}

TEST(TriggerCondition, NaNNeverMatches)
{
    // The outside test is the delicate one: written as the negation of "between" it would accept
    // NaN, since comparisons with NaN are false.
    for (std::int32_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        const TriggerCondition cond = condition(type, 0.0, 1.0);
        EXPECT_FALSE(cond.matches(kNaN));
        EXPECT_FALSE(cond.matchesSample(kNaN, 0.0));
        // A NaN predecessor is on no side of the threshold, so going from it to 0.5 is not a rise
        // through 0.
        if (cond.isEdge()) {
            EXPECT_FALSE(cond.matchesSample(0.5, kNaN));
        }
    }
    EXPECT_FALSE(condition(TriggerCondition::kGreater, kNaN).matches(1.0));
}

TEST(TriggerCondition, EdgesNeedTheCrossingFromThePreviousValue)
{
    struct Case {
        std::int32_t type;
        std::optional<double> previous;
        double x;
        bool expected;
    };
    // An edge needs a previous value on the threshold or on its near side and a new value strictly
    // beyond it. In the series 0.5, 1.0, 1.5 the rise through 1.0 therefore counts once, at 1.5.
    const Case cases[] = {
        {TriggerCondition::kRisingEdge, 0.5, 1.5, true},
        {TriggerCondition::kRisingEdge, 1.0, 1.5, true}, // from the threshold itself
        {TriggerCondition::kRisingEdge, 0.5, 1.0, false},
        {TriggerCondition::kRisingEdge, 1.2, 1.5, false}, // already above
        {TriggerCondition::kRisingEdge, std::nullopt, 1.5, false},
        {TriggerCondition::kFallingEdge, 1.5, 0.5, true},
        {TriggerCondition::kFallingEdge, 1.0, 0.5, true},
        {TriggerCondition::kFallingEdge, 1.5, 1.0, false},
        {TriggerCondition::kFallingEdge, 0.8, 0.5, false},
        {TriggerCondition::kFallingEdge, std::nullopt, 0.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " x " << c.x);
        EXPECT_EQ(condition(c.type, 1.0).matchesSample(c.x, c.previous), c.expected);
    }
}

TEST(TriggerCondition, Validity)
{
    struct Case {
        std::int32_t type;
        double threshold;
        double upper;
        bool expected;
    };
    // The threshold must be finite for the known types tested. Range types also need a finite
    // upper bound that is not below the threshold; equal bounds are allowed and leave a range of
    // one value.
    const Case cases[] = {
        {TriggerCondition::kGreater, 1.0, kNaN, true}, // upper bound unused
        {TriggerCondition::kGreater, kInf, 0, false},     {TriggerCondition::kLess, -kInf, 0, false},
        {TriggerCondition::kEqual, kNaN, 0, false},       {TriggerCondition::kBetween, 1.0, 1.0, true},
        {TriggerCondition::kBetween, 1.0, 0.5, false},    {TriggerCondition::kOutside, 1.0, kInf, false},
        {TriggerCondition::kOutside, 1.0, kNaN, false},   {TriggerCondition::kOutside, -2.0, 2.0, true},
        {TriggerCondition::kRisingEdge, 3.0, -9.0, true}, {42, 1.0, 0, true}, // the type is not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " threshold " << c.threshold);
        EXPECT_EQ(condition(c.type, c.threshold, c.upper).valid(), c.expected);
    }
}

} // namespace
} // namespace mirast
