/*
 * Checks the functions that turn numbers into card texts, without building a deck. Acquisition
 * times, raw codes and intervals go through free functions, while NumericDeck's static valueFor
 * and magnitude pick a field and format it. Input that has no sensible text gives a dash or an
 * empty optional.
 */
#include "desktop/panels/numeric_reading_format.h"
#include "desktop/panels/numeric_deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mirast::desktop {
namespace {

TEST(NumericReadingFormat, AcquisitionTimeShowsHoursMinutesSecondsAndMilliseconds)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are rounded to whole milliseconds before they are split. 359999.9994 s is
    // 359999999.4 ms and rounds down, so it stays just under 100 hours, and hours are not wrapped
    // into days. 1.0e15 s is 1.0e18 ms and fits 64 bits, whose limit is about 9.22e18; 1.0e16 s
    // does not.
    const Case cases[] = {
        {3725.0456, "01:02:05.046"},
        {90000.0, "25:00:00.000"},
        {0.0, "00:00:00.000"},
        {0.0005, "00:00:00.001"}, // halves away from zero
        {-61.5, "00:01:01.500"},  // the sign is shown apart
        {359999.9994, "99:59:59.999"},
        {360000.0, "100:00:00.000"},
        {1.0e15, "277777777777:46:40.000"},
        // Milliseconds that no 64-bit integer holds have no time to show.
        {1.0e16, "—"},
        {-1.0e300, "—"},
        {std::numeric_limits<double>::max(), "—"},
        {std::numeric_limits<double>::infinity(), "—"},
        {std::numeric_limits<double>::quiet_NaN(), "—"},
    };
    for (const Case& c : cases) EXPECT_EQ(acquisitionTimeText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(NumericReadingFormat, RawCodesShowTheirThirtyTwoBitPattern)
{
    struct Case {
        double value;
        bool binary;
        const char* text; // null: not applicable
    };
    // Both ends of the signed 32-bit range have a pattern. One step below it, at -2147483649,
    // there is none, and fractions and infinity have none either.
    const Case cases[] = {
        {-1.0, false, "FFFFFFFF"},
        {-1.0, true, "1111111111111111\n1111111111111111"},
        {255.0, false, "000000FF"},
        {5.0, true, "0000000000000000\n0000000000000101"},
        {-2147483648.0, false, "80000000"},
        {2147483647.0, false, "7FFFFFFF"},
        {12.5, false, nullptr},
        {3000000000.0, false, nullptr},
        {-2147483649.0, true, nullptr},
        {std::numeric_limits<double>::infinity(), false, nullptr},
    };
    for (const Case& c : cases) {
        const auto text = rawCodeText(c.value, c.binary);
        if (c.text == nullptr)
            EXPECT_FALSE(text.has_value()) << c.value;
        else
            EXPECT_EQ(text.value_or(QString()), QString::fromUtf8(c.text)) << c.value;
    }
}

TEST(NumericReadingFormat, IntervalsInShortestSeconds)
{
    const std::pair<int, const char*> cases[] = {{100, "0.1"}, {500, "0.5"}, {1000, "1"}, {2500, "2.5"},
                                                 {60000, "60"}, {123, "0.123"}, {59999, "59.999"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(intervalSecondsText(ms), QString::fromLatin1(text)) << ms;
}

TEST(NumericReadingFormat, ValueForPicksEachTypesField)
{
    // The fields get different numbers, so a type that reads the wrong one is noticed.
    ChannelSnapshot s;
    s.value = 1;
    s.mean = 2;
    s.rms = 3;
    s.std = 4;
    s.min = -5;
    s.max = 6;
    s.overallMax = 7;
    s.overallMin = -8;
    s.time = 9;
    s.raw = 10;
    // Entry 6 is the spread 6 - (-5) = 11. Types 10 and 11 share the raw code and differ only in
    // how it is written.
    const double expected[] = {1, 2, 3, 4, -5, 6, 11, 7, -8, 9, 10, 10};
    for (int type = 0; type < NumericDeck::kTypeCount; ++type)
        EXPECT_EQ(NumericDeck::valueFor(s, type), expected[type]) << type;
    // Types outside the known range fall back to the live value.
    EXPECT_EQ(NumericDeck::valueFor(s, 12), 1.0);
    EXPECT_EQ(NumericDeck::valueFor(s, -1), 1.0);
}

TEST(NumericReadingFormat, MagnitudeIsTheAbsoluteValueInFixedNotation)
{
    EXPECT_EQ(NumericDeck::magnitude(-0.0004, 3), QStringLiteral("0.000"));
    EXPECT_EQ(NumericDeck::magnitude(-12.3456, 2), QStringLiteral("12.35"));
    EXPECT_EQ(NumericDeck::magnitude(7.0, 0), QStringLiteral("7"));
    EXPECT_EQ(NumericDeck::magnitude(1.5, 9), QStringLiteral("1.500000000"));
}

} // namespace
} // namespace mirast::desktop
