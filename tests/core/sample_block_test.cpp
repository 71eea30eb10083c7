/*
 * Pins down how sample rates compare and convert, and how a SampleBlock finds a sample and its
 * time. A time comes from the start index and rate, or from an anchor plus either the rate or an
 * explicit sample period. The table for secondsAt fixes both the results and the order of its
 * checks, because callers see only the first failure when several rules are broken at once.
 */
#include "core/sample_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace mirast {
namespace {

TEST(SampleRate, EqualityComparesReducedFractions)
{
    struct Case {
        SampleRate a, b;
        bool equal;
    };
    // Fractions are equal by value, as in 600/2 and 1200/4, only while no part is zero. With a
    // zero the parts must match exactly: 0/1 differs from 0/2 and 1/0 from 2/0, although cross
    // multiplication would call them equal.
    const Case cases[] = {
        {{600, 2}, {300, 1}, true}, {{600, 2}, {1200, 4}, true}, {{4800, 1}, {4801, 1}, false},
        {{0, 1}, {0, 1}, true},     {{0, 1}, {0, 2}, false},     {{1, 0}, {1, 0}, true},
        {{1, 0}, {2, 0}, false},    {{0, 1}, {1, 0}, false},     {{1, 3}, {2, 6}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.numerator << "/" << c.a.denominator << " vs " << c.b.numerator << "/"
                                       << c.b.denominator;
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(SampleRate, HertzRefusesZeroParts)
{
    EXPECT_DOUBLE_EQ((SampleRate{600, 2}.hertz()), 300.0);
    for (SampleRate rate : {SampleRate{4800, 0}, SampleRate{0, 1}}) {
        try {
            rate.hertz();
            FAIL() << "no failure";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid sample rate");
        }
    }
    EXPECT_DOUBLE_EQ(SampleRate{}.hertz(), 4800.0);
}

TEST(SampleBlock, SizeAndRawAtOverBothRepresentations)
{
    SampleBlock ints;
    ints.samples = RawSamples{-8388608, 0, 8388607};
    EXPECT_EQ(ints.size(), 3u);
    EXPECT_DOUBLE_EQ(ints.rawAt(2), 8388607.0);
    EXPECT_THROW(ints.rawAt(3), std::out_of_range);

    SampleBlock doubles;
    doubles.samples = ValueSamples{1.5, -2.5};
    EXPECT_EQ(doubles.size(), 2u);
    EXPECT_DOUBLE_EQ(doubles.rawAt(1), -2.5);
    EXPECT_THROW(doubles.rawAt(2), std::out_of_range);

    // A default block is empty and counts as raw, so holdsRaw says nothing about whether samples
    // exist.
    const SampleBlock empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.holdsRaw());
}

TEST(SampleBlock, SecondsAtChecksInOrder)
{
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::uint64_t startIndex;
        SampleRate rate;
        std::optional<double> anchor;
        std::optional<double> period;
        std::uint64_t index;
        double seconds;    // when error is empty
        std::string error; // exact text
    };
    // The order is: period without anchor, overflow of start index plus index, bad period, then a
    // negative or not-a-number result. Overflow is refused even where an anchor makes the start
    // index irrelevant to the time. Without an anchor, index 0 at start 9600 is 9600 / 4800 = 2 s;
    // with anchor 2.0 and period 0.001, index 5 is 2.005 s.
    const Case cases[] = {
        {"stream index", 9600, {}, std::nullopt, std::nullopt, 0, 2.0, ""},
        {"anchor ignores start index", 9600, {}, 10.5, std::nullopt, 0, 10.5, ""},
        {"anchor plus rate", 5, {1000, 1}, 1.0, std::nullopt, 500, 1.5, ""},
        {"period", 77, {}, 2.0, 0.001, 5, 2.005, ""},
        {"period without anchor", 0, {}, std::nullopt, 0.001, 5, 0, "Sample period requires time anchor"},
        {"period without anchor before overflow",
         kMax,
         {},
         std::nullopt,
         0.001,
         1,
         0,
         "Sample period requires time anchor"},
        {"overflow with period", kMax, {}, 0.0, 0.001, 1, 0, "Sample index overflow"},
        {"overflow before period check", kMax, {}, 0.0, 0.0, 1, 0, "Sample index overflow"},
        {"overflow without period", kMax, {}, std::nullopt, std::nullopt, 1, 0, "Sample index overflow"},
        {"zero period", 0, {}, 2.0, 0.0, 1, 0, "Invalid sample period"},
        {"negative period", 0, {}, 2.0, -0.5, 1, 0, "Invalid sample period"},
        {"infinite period", 0, {}, 2.0, std::numeric_limits<double>::infinity(), 1, 0, "Invalid sample period"},
        {"nan period", 0, {}, 2.0, nan, 1, 0, "Invalid sample period"},
        {"negative anchor", 0, {}, -1.0, std::nullopt, 0, 0, "Invalid sample timestamp"},
        {"nan anchor", 0, {}, nan, std::nullopt, 0, 0, "Invalid sample timestamp"},
        {"negative zero accepted", 0, {}, -0.0, std::nullopt, 0, 0.0, ""},
        {"period with negative result", 0, {}, -1.0, 0.5, 1, 0, "Invalid sample timestamp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBlock block;
        block.startIndex = c.startIndex;
        block.rate = c.rate;
        block.timeAnchor = c.anchor;
        block.samplePeriod = c.period;
        if (c.error.empty()) {
            EXPECT_DOUBLE_EQ(block.secondsAt(c.index), c.seconds);
            continue;
        }
        try {
            block.secondsAt(c.index);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            // One side is a std::string, so this compares the characters and not the pointers.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(SampleBlock, SecondsAtRefusesZeroRateAsInvalidArgument)
{
    // A zero rate surfaces as std::invalid_argument, which derives from std::logic_error. The
    // std::runtime_error handler of the table test would not catch it, hence the separate test.
    SampleBlock block;
    block.rate = {0, 1};
    EXPECT_THROW(block.secondsAt(0), std::invalid_argument);
}

} // namespace
} // namespace mirast
