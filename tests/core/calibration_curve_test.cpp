/*
 * Tests a calibration curve that interpolates linearly between points and is tied to the input
 * settings and sensor it was made with. Construction must refuse unusable points, rates or an
 * empty sensor identity. Evaluation must refuse other conditions with a runtime_error and inputs
 * beyond the end points with an out_of_range. The tests share one set of conditions and change one
 * thing at a time.
 */
#include "core/calibration_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace mirast {
namespace {

using Points = std::vector<CalibrationPoint>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rate is deliberately usable in unreduced form: 600/2 equals 300/1, which the evaluation test
// relies on.
const InputSettings kConditions{{600, 2}, 8, true};

TEST(CalibrationCurve, ConstructorRefusesIncompleteOrDisorderedPoints)
{
    struct Case {
        const char* name;
        Points points;
        InputSettings conditions;
        std::string sensorId;
        std::string expected;
    };
    // Each row has a single fault, so its message can be traced to one rule. The NaN and infinite
    // rows have rising inputs, so a check of order alone would accept them.
    const Case cases[] = {
        {"one point", {{0, 0}}, kConditions, "s1", "Calibration needs points and a sensor identity"},
        {"no sensor", {{0, 0}, {1, 1}}, kConditions, "", "Calibration needs points and a sensor identity"},
        {"zero rate", {{0, 0}, {1, 1}}, {{0, 1}, 8, true}, "s1", "Invalid sample rate"},
        {"zero denominator", {{0, 0}, {1, 1}}, {{600, 0}, 8, true}, "s1", "Invalid sample rate"},
        {"equal inputs", {{0, 0}, {0, 1}}, kConditions, "s1", "Invalid calibration points"},
        {"falling inputs", {{1, 0}, {0, 1}}, kConditions, "s1", "Invalid calibration points"},
        {"value NaN", {{0, 0}, {1, kNaN}}, kConditions, "s1", "Invalid calibration points"},
        {"input infinite", {{0, 0}, {HUGE_VAL, 1}}, kConditions, "s1", "Invalid calibration points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CalibrationCurve(c.points, c.conditions, c.sensorId);
            ADD_FAILURE() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
}

TEST(CalibrationCurve, EvaluatesInsideItsConditions)
{
    const CalibrationCurve curve({{0, 10}, {100, 20}, {300, 0}}, kConditions, "s1");
    // Same frequency as 600/2 but a different fraction, so rates must be compared by value and not
    // field by field.
    const InputSettings sameRate{{300, 1}, 8, true};
    struct Case {
        double x;
        double expected;
    };
    // 50 lies halfway from 10 to 20 and gives 15; 200 lies halfway from 20 down to 0 and gives 10.
    // Only inputs must rise, values may fall. Both end points belong to the range.
    const Case cases[] = {{0, 10}, {50, 15}, {100, 20}, {200, 10}, {300, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(curve.evaluate(c.x, sameRate, "s1"), c.expected);
    }
    EXPECT_EQ(curve.points().size(), 3u);
    EXPECT_EQ(curve.sensorId(), "s1");
    EXPECT_EQ(curve.conditions().gain, 8);
}

TEST(CalibrationCurve, RefusesStaleConditionsAndOutsideInputs)
{
    const CalibrationCurve curve({{0, 10}, {100, 20}}, kConditions, "s1");
    struct Stale {
        const char* name;
        InputSettings settings;
        std::string sensorId;
    };
    // 600/1 shares its numerator with 600/2, so comparing numerators alone would miss it.
    const Stale stale[] = {
        {"other rate", {{600, 1}, 8, true}, "s1"},
        {"other gain", {{600, 2}, 16, true}, "s1"},
        {"four-wire", {{600, 2}, 8, false}, "s1"},
        {"other sensor", kConditions, "s2"},
    };
    for (const Stale& c : stale) {
        SCOPED_TRACE(c.name);
        try {
            // 50 is inside the range, so only the conditions can cause the refusal.
            curve.evaluate(50, c.settings, c.sensorId);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Calibration conditions are stale");
        }
    }
    // NaN compares false with both limits, so a test for below or above the range would let it
    // through. The other two inputs rule out extrapolation even just past the ends.
    for (double x : {-0.001, 100.001, kNaN}) {
        SCOPED_TRACE(x);
        try {
            curve.evaluate(x, kConditions, "s1");
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "Outside calibrated range");
        }
    }
}

} // namespace
} // namespace mirast
