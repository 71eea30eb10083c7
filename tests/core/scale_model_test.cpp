/*
 * Exercises the whole path from a sensor nameplate or calibration points to a displayed value and
 * its over-range mark. Builder functions turn settings or points into a ScaleModel, and they
 * either fall back to an unconfigured scale or throw std::invalid_argument with a fixed text.
 * scaledValue then converts an input with that model, while outsideCalibration and
 * outsideInputRange judge the input against the scale and the channel. The last tests join this to
 * SampleBlock, where the scale decides whether the raw sample or the companion block's voltage is
 * used. Small helpers build models so that a case shows only what differs.
 */
#include "core/sample_block.h"
#include "core/scale_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {
namespace {

using Points = std::vector<CalibrationPoint>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs `call` and returns the text of the std::invalid_argument it throws, or
// "<no failure>" / "<other exception>".
std::string invalidArgumentText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    } catch (...) {
        return "<other exception>";
    }
    return "<no failure>";
}

// Compares doubles with plain equality, so an expected factor must be the very same double and not
// merely close. Fields a test leaves untouched in expected are checked against their defaults,
// which catches a builder that sets something extra.
void expectSameScale(const ScaleModel& actual, const ScaleModel& expected)
{
    EXPECT_EQ(actual.revision, expected.revision);
    EXPECT_EQ(actual.factor, expected.factor);
    EXPECT_EQ(actual.offset, expected.offset);
    EXPECT_EQ(actual.valid, expected.valid);
    EXPECT_EQ(actual.points, expected.points);
    EXPECT_EQ(actual.voltageInput, expected.voltageInput);
    EXPECT_EQ(actual.outputRange, expected.outputRange);
    EXPECT_EQ(actual.referenceFrequencyHz, expected.referenceFrequencyHz);
    EXPECT_EQ(actual.baseOffset, expected.baseOffset);
}

// The result the bridge nameplate builders must return when they cannot make a scale. Only the
// revision differs from a default ScaleModel, so a leftover output range or half-computed factor
// fails the comparison.
ScaleModel rawUnconfigured()
{
    ScaleModel scale;
    scale.revision = "raw-unconfigured";
    return scale;
}

// The parameters run sensitivity, range, unit, but the struct is filled as unit, sensitivity,
// range. Keep that in mind when adding cases: nameplate(2.0, 500.0, 59) changes the unit code.
BridgeSensorSettings nameplate(double sensitivity = 2.0, double range = 500.0, std::uint8_t unit = 4)
{
    return BridgeSensorSettings{unit, sensitivity, range, true};
}

SensorProfile sensorWith(std::optional<BridgeSensorSettings> plate)
{
    SensorProfile sensor;
    sensor.bridgeSettings = plate;
    return sensor;
}

ScaleModel factorScale(double factor, double offset = 0.0)
{
    ScaleModel scale;
    scale.factor = factor;
    scale.offset = offset;
    scale.valid = true;
    return scale;
}

// The factor of 1.0 only makes the base model complete; once points are present, scaledValue reads
// the curve and ignores it. The offset still applies on top of the curve.
ScaleModel tableScale(Points points, double offset = 0.0)
{
    ScaleModel scale = factorScale(1.0, offset);
    scale.points = std::move(points);
    return scale;
}

// These texts are matched character by character, so rewording a message in the validation means
// changing it here too.
const char kUnitText[] = "请选择传感器单位";
const char kSensitivityText[] = "传感器灵敏度须为非零数，范围 -100 至 100 mV/V";
const char kRangeText[] = "量程须大于 0，最大为 16777.215（所选单位）";

TEST(ValidateSensorSettings, ChecksUnitThenSensitivityThenRange)
{
    struct Case {
        BridgeSensorSettings settings;
        std::string expected;
    };
    BridgeSensorSettings notFilled = nameplate();
    notFilled.valid = false;
    // Rows with several faults fix the order: unit 255 with zero sensitivity and range reports the
    // unit, and zero sensitivity with range -1 reports the sensitivity. Unit codes 0 and 58 pass
    // and 59 fails. The limits of 100 mV/V either way and 16777.215 are themselves allowed. A
    // nameplate that is not filled in is reported with the unit text.
    const Case cases[] = {
        {nameplate(), "<no failure>"},
        {nameplate(-100.0, 16777.215, 58), "<no failure>"},
        {nameplate(100.0, 0.001, 0), "<no failure>"},
        {notFilled, kUnitText},
        {nameplate(2.0, 500.0, 59), kUnitText},
        {nameplate(0.0, 0.0, 255), kUnitText},
        {nameplate(0.0), kSensitivityText},
        {nameplate(100.0001), kSensitivityText},
        {nameplate(-100.0001), kSensitivityText},
        {nameplate(kNaN), kSensitivityText},
        {nameplate(kInf), kSensitivityText},
        {nameplate(0.0, -1.0), kSensitivityText},
        {nameplate(2.0, 0.0), kRangeText},
        {nameplate(2.0, -1.0), kRangeText},
        {nameplate(2.0, 16777.216), kRangeText},
        {nameplate(2.0, kNaN), kRangeText},
        {nameplate(2.0, kInf), kRangeText},
    };
    for (const Case& c : cases) {
        // The unit code is an 8-bit integer, which a stream would print as a character without the
        // cast.
        SCOPED_TRACE(testing::Message() << int(c.settings.unitCode) << " " << c.settings.sensitivityMvPerV << " "
                                        << c.settings.range << " " << c.settings.valid);
        EXPECT_EQ(invalidArgumentText([&] { validateSensorSettings(c.settings); }), c.expected);
    }
}

TEST(BridgeNameplateScale, SixWireNameplateGivesRatiometricFactor)
{
    // A load of 500 gives 2 mV/V; with gain 32 that is 2 * 32 * 2^23 / 1000 = 536870.912 codes,
    // and 500 / 536870.912 is the factor below. The sample rate plays no part in it.
    const ScaleModel scale = bridgeNameplateScale({{4800, 1}, 32, true}, sensorWith(nameplate(2.0, 500.0)));
    ScaleModel expected;
    expected.revision = "nameplate-ratiometric-adc24";
    expected.factor = 0.000931322574615478515625; // 1000 * 500 / (32 * 2^23 * 2), exact in binary
    expected.valid = true;
    expected.outputRange = 500.0;
    expectSameScale(scale, expected);

    // A negative sensitivity is legal and makes the factor negative, so the sign of the reading is
    // reversed.
    const ScaleModel negative = bridgeNameplateScale({{600, 1}, 1, true}, sensorWith(nameplate(-0.5, 10.0, 58)));
    EXPECT_DOUBLE_EQ(negative.factor, 1000.0 * 10.0 / (1 * 8388608.0 * -0.5));
    EXPECT_TRUE(negative.valid);
}

TEST(BridgeNameplateScale, UnusableNameplateGivesRawUnconfigured)
{
    struct Case {
        const char* name;
        InputSettings settings;
        std::optional<BridgeSensorSettings> plate;
    };
    BridgeSensorSettings notFilled = nameplate();
    notFilled.valid = false;
    const InputSettings sixWire{{4800, 1}, 32, true};
    // Unlike validateSensorSettings, the builder does not throw on a bad nameplate. The last two
    // rows use inputs that are non-zero and finite, yet the result is unusable: dividing by a
    // sensitivity of 1e-320 gives infinity, and a range of 1e-320 makes the factor round to zero.
    // The computed factor therefore needs its own check.
    const Case cases[] = {
        {"four-wire", {{4800, 1}, 32, false}, nameplate()},
        {"gain 0", {{4800, 1}, 0, true}, nameplate()},
        {"no nameplate", sixWire, std::nullopt},
        {"not filled", sixWire, notFilled},
        {"unit 59", sixWire, nameplate(2.0, 500.0, 59)},
        {"sensitivity 0", sixWire, nameplate(0.0)},
        {"sensitivity NaN", sixWire, nameplate(kNaN)},
        {"sensitivity infinite", sixWire, nameplate(-kInf)},
        {"range 0", sixWire, nameplate(2.0, 0.0)},
        {"range negative", sixWire, nameplate(2.0, -1.0)},
        {"range infinite", sixWire, nameplate(2.0, kInf)},
        {"factor overflows", sixWire, nameplate(1e-320, 500.0)},
        {"factor underflows", sixWire, nameplate(2.0, 1e-320)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameScale(bridgeNameplateScale(c.settings, sensorWith(c.plate)), rawUnconfigured());
    }
}

TEST(BridgeElectricalNameplateScale, FactorPerMicrovoltFromExcitation)
{
    const InputSettings sixWire{{4800, 1}, 32, true};
    const ScaleModel scale = bridgeElectricalNameplateScale(sixWire, sensorWith(nameplate(2.0, 500.0)), 5.0);
    ScaleModel expected;
    expected.revision = "nameplate-electrical-uv-v1";
    // 2 mV/V at 5 V excitation is 10 mV, or 10000 microvolts, at full load, so the factor is 500 /
    // 10000 = 0.05. The gain does not enter the factor, although the next test shows that a gain
    // of 0 is still refused.
    expected.factor = 0.05;
    expected.valid = true;
    expected.voltageInput = true;
    expected.outputRange = 500.0;
    expectSameScale(scale, expected);

    // Follows one sample from end to end: 10'000'000 nanovolts in the companion become 10000
    // microvolts, times 0.05 is 500. The raw code 123 must have no influence, because voltageInput
    // makes the scale read the companion.
    auto companion = std::make_shared<SampleBlock>();
    companion->samples = ValueSamples{10'000'000.0};
    SampleBlock block;
    block.samples = RawSamples{123};
    block.companion = companion;
    EXPECT_DOUBLE_EQ(scaledValue(block.scaleInputAt(0, scale), scale), 500.0);
}

TEST(BridgeElectricalNameplateScale, UnusableExcitationOrNameplateGivesRawUnconfigured)
{
    struct Case {
        InputSettings settings;
        double excitation;
    };
    const Case cases[] = {
        {{{4800, 1}, 32, true}, 0.0},    {{{4800, 1}, 32, true}, -5.0}, {{{4800, 1}, 32, true}, kNaN},
        {{{4800, 1}, 32, true}, kInf},   {{{4800, 1}, 32, false}, 5.0}, {{{4800, 1}, 0, true}, 5.0},
        {{{4800, 1}, 32, true}, 1e-320}, // the factor would overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.excitation << " six-wire " << c.settings.sixWire);
        expectSameScale(bridgeElectricalNameplateScale(c.settings, sensorWith(nameplate()), c.excitation),
                        rawUnconfigured());
    }
    // The excitation is fine here, so only the absent nameplate can cause the fallback.
    expectSameScale(bridgeElectricalNameplateScale({{4800, 1}, 32, true}, sensorWith(std::nullopt), 5.0),
                    rawUnconfigured());
}

TEST(LoadingScale, SortsAndKeepsRisingOrFallingCurves)
{
    struct Case {
        Points given;
        Points sorted;
    };
    // Points are sorted by raw code, not by load, so a falling curve such as 1000 -> 0 and 0 -> 10
    // stays falling after the sort. The second row holds the extreme codes and loads that are
    // still accepted.
    const Case cases[] = {
        {{{1000, 10}, {0, 0}, {500, 5}}, {{0, 0}, {500, 5}, {1000, 10}}},
        {{{-8388608, -2147483.647}, {8388607, 2147483.647}}, {{-8388608, -2147483.647}, {8388607, 2147483.647}}},
        {{{1000, 0}, {0, 10}}, {{0, 10}, {1000, 0}}},
        {{{0, 30}, {200, 20}, {100, 25}, {300, 0}}, {{0, 30}, {100, 25}, {200, 20}, {300, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.size());
        ScaleModel expected;
        expected.revision = "user-cal";
        expected.valid = true;
        expected.points = c.sorted;
        expectSameScale(loadingScale(c.given, "user-cal"), expected);
    }
    // Eleven is the largest accepted count; the next test refuses twelve.
    Points eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back({i * 100.0, i * 1.0});
    EXPECT_EQ(loadingScale(eleven, "r").points.size(), 11u);
}

TEST(LoadingScale, RefusesWithTheFirstFaultOfTheSortedWalk)
{
    const std::string count = "标定需要 2 至 11 个有效加载点";
    const std::string storable = "标定点超出设备可保存的范围";
    const std::string duplicate = "加载点的原始码或载荷重复，无法建立标定曲线";
    const std::string monotonic = "载荷与原始码不单调，请检查加载方向和采集点";
    // These points are rising and within the limits, so nothing but their count can be refused.
    Points twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back({i * 100.0, i * 1.0});
    struct Case {
        const char* name;
        Points points;
        std::string expected;
    };
    // After the count check, the sorted points are examined one after another and the first fault
    // wins. In the row with codes 0, 0 and 9e6, the duplicate at the second point is found before
    // the third is reached. Where one point has both an unstorable code and a repeated load, as
    // with 9e6 and load 10, being unstorable takes precedence. The first two points set the
    // direction that later ones must keep.
    const Case cases[] = {
        {"no points", {}, count},
        {"one point", {{0, 0}}, count},
        {"twelve points", twelve, count},
        {"code above 24 bits", {{0, 0}, {8388608, 10}}, storable},
        {"code below 24 bits", {{-8388609, 0}, {0, 10}}, storable},
        {"load too large", {{0, 0}, {10, 2147483.648}}, storable},
        {"load too small", {{0, -2147483.648}, {10, 0}}, storable},
        {"code NaN", {{0, 0}, {kNaN, 5}, {10, 10}}, storable},
        {"load infinite", {{0, 0}, {10, kInf}}, storable},
        {"equal codes", {{100, 0}, {100, 10}}, duplicate},
        {"equal loads", {{0, 5}, {100, 5}}, duplicate},
        {"direction changes", {{0, 0}, {10, 10}, {20, 5}}, monotonic},
        {"falls then rises", {{0, 10}, {10, 0}, {20, 5}}, monotonic},
        {"duplicate before unstorable", {{0, 0}, {0, 5}, {9e6, 10}}, duplicate},
        {"monotonic before unstorable", {{0, 0}, {10, 10}, {20, 5}, {9e6, 1}}, monotonic},
        {"unstorable before duplicate load", {{0, 0}, {10, 10}, {9e6, 10}}, storable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentText([&] { loadingScale(c.points, "r"); }), c.expected);
    }
}

TEST(IepeRmsScale, FitsAFactorThroughTheOrigin)
{
    // The points are given out of order and come back sorted. The factor is (0.2 * 2 + 0.1 * 1) /
    // (0.04 + 0.01) = 10, the least-squares line through the origin, which is why the offset stays
    // 0.
    const ScaleModel scale = iepeRmsScale({{0.2, 2}, {0.1, 1}}, 159.2, "iepe-cal");
    EXPECT_EQ(scale.revision, "iepe-cal");
    EXPECT_DOUBLE_EQ(scale.factor, 10.0);
    EXPECT_EQ(scale.offset, 0.0);
    EXPECT_TRUE(scale.valid);
    EXPECT_EQ(scale.points, (Points{{0.1, 1}, {0.2, 2}}));
    EXPECT_FALSE(scale.voltageInput);
    EXPECT_FALSE(scale.outputRange);
    EXPECT_EQ(scale.referenceFrequencyHz, 159.2);
    EXPECT_EQ(scale.baseOffset, 0.0);

    // The factor, not the points, converts: 0.15 and values beyond the points alike.
    EXPECT_DOUBLE_EQ(scaledValue(0.15, scale), 1.5);
    EXPECT_DOUBLE_EQ(scaledValue(3.0, scale), 30.0);
    // An input of 3.0 lies far beyond the last point at 0.2 and still counts as inside, because a
    // scale with a reference frequency is not limited by its points.
    EXPECT_FALSE(outsideCalibration(3.0, scale));

    // Σxy / Σx² = (2 + 6) / (1 + 4).
    EXPECT_DOUBLE_EQ(iepeRmsScale({{1, 2}, {2, 3}}, 1.0, "r").factor, 1.6);
}

TEST(IepeRmsScale, RefusesBadPointsOrFrequency)
{
    const std::string invalid = "IEPE 标定需要 2 至 11 个有效的正 RMS 点和参考频率";
    const std::string together = "IEPE 标定的实测电压与参考幅值必须同向递增，且不能重复";
    const std::string fit = "IEPE 标定拟合的灵敏度无效";
    Points twelve;
    // Starts at 1 because a point at zero would be refused with the same text and hide the effect
    // of the count.
    for (int i = 1; i <= 12; ++i)
        twelve.push_back({i * 0.1, i * 1.0});
    struct Case {
        const char* name;
        Points points;
        double hz;
        std::string expected;
    };
    // Only rising pairs are allowed here, while loadingScale also takes falling ones. The points
    // at 1e200 and 2e200 pass the point checks, but the sum of squares becomes infinite and 5e200
    // divided by infinity is 0, so the fitted factor itself has to be checked. The frequency limit
    // of 1 Hz is inclusive.
    const Case cases[] = {
        {"frequency below 1", {{0.1, 1}, {0.2, 2}}, 0.99, invalid},
        {"frequency NaN", {{0.1, 1}, {0.2, 2}}, kNaN, invalid},
        {"frequency infinite", {{0.1, 1}, {0.2, 2}}, kInf, invalid},
        {"one point", {{0.1, 1}}, 100, invalid},
        {"twelve points", twelve, 100, invalid},
        {"zero input", {{0, 1}, {0.2, 2}}, 100, invalid},
        {"negative value", {{0.1, -1}, {0.2, 2}}, 100, invalid},
        {"NaN value", {{0.1, kNaN}, {0.2, 2}}, 100, invalid},
        {"value falls", {{0.1, 2}, {0.2, 1}}, 100, together},
        {"equal inputs", {{0.1, 1}, {0.1, 2}}, 100, together},
        {"equal values", {{0.1, 1}, {0.2, 1}}, 100, together},
        {"sums overflow", {{1e200, 1}, {2e200, 2}}, 100, fit},
        {"accepted at 1 Hz", {{0.1, 1}, {0.2, 2}}, 1.0, "<no failure>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentText([&] { iepeRmsScale(c.points, c.hz, "r"); }), c.expected);
    }
}

TEST(VoltageNameplateScale, FactorAndOffsetFromSensitivity)
{
    struct Case {
        InputKind kind;
        VoltageNameplateSettings settings;
        double factor;
        double offset;
        std::optional<double> outputRange;
    };
    // The engineering row gives 1 / 2 = 0.5, while the voltage and iepe rows give 1000 /
    // sensitivity. The offset cancels the output at the zero voltage: with factor 500 and zero at
    // 0.5, it is -0.5 * 500 = -250. A range of 0 is accepted and means no output range, unlike on
    // a bridge nameplate, where it must be positive.
    const Case cases[] = {
        {InputKind::engineering, {2.0, 0.0, 4, 0.0}, 0.5, 0.0, std::nullopt},
        {InputKind::voltage, {2.0, 0.5, 17, 100.0}, 500.0, -250.0, 100.0},
        {InputKind::voltage, {-4.0, 0.0, 41, 16777.215}, -250.0, 0.0, 16777.215},
        {InputKind::iepe, {100.0, 0.0, 8, 50.0}, 10.0, 0.0, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.settings.sensitivity);
        ScaleModel expected;
        expected.revision = "voltage-nameplate-v1";
        expected.factor = c.factor;
        expected.offset = c.offset;
        expected.valid = true;
        expected.outputRange = c.outputRange;
        // The nameplate's own offset is also kept as baseOffset, so it can be told apart from an
        // offset changed later.
        expected.baseOffset = c.offset;
        const ScaleModel scale = voltageNameplateScale(c.kind, c.settings);
        expectSameScale(scale, expected);
        // Negating a zero product would give -0.0, which EXPECT_EQ treats as equal to 0.0, so the
        // sign bit needs a test of its own.
        EXPECT_FALSE(std::signbit(scale.offset) && scale.offset == 0.0);
    }
}

TEST(VoltageNameplateScale, RefusesAnyBrokenRule)
{
    struct Case {
        const char* name;
        InputKind kind;
        VoltageNameplateSettings settings;
    };
    // All broken rules share one text, so the rows are told apart by their names alone. Iepe is
    // stricter than voltage: it needs a positive sensitivity and a zero voltage of 0. In the last
    // row the factor 1000 / 1e-300 = 1e303 is still finite, and only multiplying it by 1e10
    // overflows, so factor and offset are checked separately.
    const Case cases[] = {
        {"bridge input", InputKind::bridge, {2.0, 0.0, 4, 0.0}},
        {"sensitivity 0", InputKind::voltage, {0.0, 0.0, 4, 0.0}},
        {"sensitivity NaN", InputKind::voltage, {kNaN, 0.0, 4, 0.0}},
        {"zero volts infinite", InputKind::voltage, {2.0, kInf, 4, 0.0}},
        {"unit 59", InputKind::voltage, {2.0, 0.0, 59, 0.0}},
        {"range negative", InputKind::voltage, {2.0, 0.0, 4, -1.0}},
        {"range too large", InputKind::voltage, {2.0, 0.0, 4, 16777.216}},
        {"range NaN", InputKind::voltage, {2.0, 0.0, 4, kNaN}},
        {"iepe zero volts", InputKind::iepe, {2.0, 0.1, 8, 0.0}},
        {"iepe negative sensitivity", InputKind::iepe, {-2.0, 0.0, 8, 0.0}},
        {"factor overflows", InputKind::voltage, {1e-320, 0.0, 4, 0.0}},
        {"offset overflows", InputKind::voltage, {1e-300, 1e10, 4, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidArgumentText([&] { voltageNameplateScale(c.kind, c.settings); }),
                  "Invalid voltage sensor nameplate");
    }
}

TEST(CorrectFixtureZero, MovesThePointsToTheNaturalZero)
{
    // The first point defines the shift for the whole set: a natural zero of 100 is 60 above code
    // 40, so 60 is added to each code and the loads stay as they are. Without a natural zero the
    // points are returned unchanged.
    const Points given{{40, 0}, {1040, 10}, {2040, 20}};
    EXPECT_EQ(correctFixtureZero(given, 100.0), (Points{{100, 0}, {1100, 10}, {2100, 20}}));
    EXPECT_EQ(correctFixtureZero(given, -60.0), (Points{{-60, 0}, {940, 10}, {1940, 20}}));
    EXPECT_EQ(correctFixtureZero(given, std::nullopt), given);

    const std::string firstLoad = "首个加载点必须是零加载点，目标载荷为 0";
    // The first point is checked before the natural zero, so a wrong first load is reported even
    // when the zero is absent or not a number.
    EXPECT_EQ(invalidArgumentText([] { correctFixtureZero({}, 100.0); }), firstLoad);
    EXPECT_EQ(invalidArgumentText([] { correctFixtureZero({{40, 5}, {1040, 10}}, std::nullopt); }), firstLoad);
    EXPECT_EQ(invalidArgumentText([] { correctFixtureZero({{40, 5}}, kNaN); }), firstLoad);
    EXPECT_EQ(invalidArgumentText([&] { correctFixtureZero(given, kNaN); }), "自然零点无效");
    EXPECT_EQ(invalidArgumentText([&] { correctFixtureZero(given, kInf); }), "自然零点无效");
}

TEST(ScaledValue, FactorTableAndPassThrough)
{
    // Carries a curve, a factor of 7 and an offset of 3, so its row proves that an invalid scale
    // returns the input untouched by any of them.
    ScaleModel invalid = tableScale({{0, 0}, {1000, 10}}, 3.0);
    invalid.valid = false;
    invalid.factor = 7.0;
    ScaleModel tableWithFactor = tableScale({{0, 0}, {1000, 10}});
    tableWithFactor.factor = 5.0;
    struct Case {
        const char* name;
        ScaleModel scale;
        double input;
        double expected;
    };
    // Between points the curve is linear: 15 lies halfway from 10 to 20, giving 100 + 5 * 2 = 110.
    // Outside the points the nearest end segment is extended rather than clamped, so 25 gives 130
    // with slope 2 and -5 gives -50 with slope 10. A table wins over a factor, as the result 5
    // with factor 5.0 shows.
    const Case cases[] = {
        {"inside", tableScale({{0, 0}, {1000, 10}}), 500, 5},
        {"first point", tableScale({{0, 0}, {1000, 10}}), 0, 0},
        {"last point", tableScale({{0, 0}, {1000, 10}}), 1000, 10},
        {"above last", tableScale({{0, 0}, {1000, 10}}), 2000, 20},
        {"below first", tableScale({{0, 0}, {1000, 10}}), -1000, -10},
        {"offset added", tableScale({{0, 0}, {1000, 10}}, 2.0), 500, 7},
        {"factor ignored by table", tableWithFactor, 500, 5},
        {"second segment", tableScale({{0, 0}, {10, 100}, {20, 120}}), 15, 110},
        {"inner point", tableScale({{0, 0}, {10, 100}, {20, 120}}), 10, 100},
        {"beyond along last segment", tableScale({{0, 0}, {10, 100}, {20, 120}}), 25, 130},
        {"before along first segment", tableScale({{0, 0}, {10, 100}, {20, 120}}), -5, -50},
        {"falling table", tableScale({{0, 10}, {10, 0}}), 20, -10},
        {"factor and offset", factorScale(2.0, 1.0), 3, 7},
        {"invalid passes through", invalid, 123.5, 123.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(scaledValue(c.input, c.scale), c.expected);
    }
}

TEST(OutsideCalibration, OutputRangeOnTheUntaredValueElseTableEnds)
{
    // Models a tare of 20 on a range of 500. The limit applies to the load before taring: input
    // 520 is outside although 500 is shown, and 495 is inside.
    ScaleModel tared = factorScale(1.0, -20.0);
    tared.outputRange = 500.0;
    ScaleModel invalid = tared;
    invalid.valid = false;
    ScaleModel iepe = tableScale({{0.1, 1}, {0.2, 2}});
    iepe.referenceFrequencyHz = 100.0;
    ScaleModel zeroRangeTable = tableScale({{0, 0}, {1000, 10}});
    zeroRangeTable.outputRange = 0.0;
    ScaleModel rangedTable = tableScale({{0, 0}, {1000, 10}});
    rangedTable.outputRange = 15.0;
    struct Case {
        const char* name;
        ScaleModel scale;
        double input;
        bool outside;
    };
    // A positive output range decides alone, even where the scale has points: 1400 converts to 14
    // and is inside a range of 15, although the table ends at 1000. Limits and table ends
    // themselves count as inside. A scale that is invalid, has a reference frequency, or has
    // neither range nor points never reports outside.
    const Case cases[] = {
        {"untared 495 shown 475", tared, 495, false},
        {"untared 520 shown 500", tared, 520, true},
        {"untared -500", tared, -500, false},
        {"untared -501", tared, -501, true},
        {"not a number", tared, kNaN, true},
        {"infinite", tared, kInf, true},
        {"invalid scale", invalid, 1e9, false},
        {"reference frequency", iepe, 5.0, false},
        {"table below first", tableScale({{0, 0}, {1000, 10}}), -1, true},
        {"table at first", tableScale({{0, 0}, {1000, 10}}), 0, false},
        {"table at last", tableScale({{0, 0}, {1000, 10}}), 1000, false},
        {"table above last", tableScale({{0, 0}, {1000, 10}}), 1001, true},
        {"zero range falls back to table", zeroRangeTable, 1001, true},
        {"range wins over table ends", rangedTable, 1400, false},
        {"range exceeded on table", rangedTable, 1600, true},
        {"factor without range", factorScale(1.0), 1e12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outsideCalibration(c.input, c.scale), c.outside);
    }
}

TEST(OutsideInputRange, BridgeCodesAndVoltageLimits)
{
    ChannelDescriptor bridge;
    bridge.gain = 32;
    bridge.bridgeLimitMvPerV = 2.0;
    ChannelDescriptor unlimited;
    // Copied after the gain and limit of bridge are set, so only the gain differs; the same holds
    // for calculated.
    ChannelDescriptor gainZero = bridge;
    gainZero.gain = 0;
    ChannelDescriptor calculated = bridge;
    calculated.calculated = true;
    ChannelDescriptor voltage;
    voltage.input = InputKind::voltage;
    voltage.voltageLimit = 10.0;
    voltage.bridgeLimitMvPerV = 0.000001;
    ChannelDescriptor iepeUnlimited;
    iepeUnlimited.input = InputKind::iepe;
    struct Case {
        const char* name;
        // Held by reference, so the channels above must be declared before the table and outlive
        // it.
        const ChannelDescriptor& channel;
        double raw;
        bool outside;
    };
    // The bridge threshold in codes is 2.0 * 32 * 2^23 / 1000 = 536870.912, which lies between the
    // two tested codes. Voltage rows follow voltageLimit in both directions, and the bridge limit
    // set on that channel has no effect. With no limit, gain 0 or a calculated channel, nothing is
    // reported.
    const Case cases[] = {
        {"bridge at threshold", bridge, 536870, false},    {"bridge beyond threshold", bridge, 536871, true},
        {"bridge negative beyond", bridge, -536871, true}, {"bridge without limit", unlimited, 8388607, false},
        {"bridge with gain 0", gainZero, 8388607, false},  {"calculated channel", calculated, 1e12, false},
        {"voltage at limit", voltage, -10.0, false},       {"voltage beyond limit", voltage, 10.5, true},
        {"voltage negative beyond", voltage, -10.5, true}, {"iepe without limit", iepeUnlimited, 1e6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outsideInputRange(c.channel, c.raw), c.outside);
    }
}

// Companion samples are in nanovolts, while a voltage scale takes microvolts, so tests pass values
// 1000 times the expected input.
SampleBlockPtr companionBlock(ValueSamples nanovolts, std::uint32_t flags = 0)
{
    auto block = std::make_shared<SampleBlock>();
    block->channelId = "dev/ch1/voltage";
    block->flags = flags;
    block->samples = std::move(nanovolts);
    return block;
}

TEST(SampleBlockScaleInput, RawSampleOrCompanionMicrovolts)
{
    ScaleModel voltageScale = factorScale(1.0);
    voltageScale.voltageInput = true;
    SampleBlock block;
    block.samples = RawSamples{-5, 7};
    EXPECT_EQ(block.scaleInputAt(1, factorScale(2.0)), 7.0);
    // A missing companion gives not-a-number instead of falling back to the raw code, which would
    // be in the wrong unit. An index beyond the block still throws first, as the two checks after
    // this show.
    EXPECT_TRUE(std::isnan(block.scaleInputAt(1, voltageScale)));
    EXPECT_THROW(block.scaleInputAt(2, factorScale(1.0)), std::out_of_range);
    EXPECT_THROW(block.scaleInputAt(2, voltageScale), std::out_of_range);

    block.companion = companionBlock({1500.0, -2'000'000.0});
    EXPECT_EQ(block.scaleInputAt(0, voltageScale), 1.5);
    EXPECT_EQ(block.scaleInputAt(1, voltageScale), -2000.0);
    // Having a companion is not enough to switch the input; the scale must also ask for voltage.
    EXPECT_EQ(block.scaleInputAt(0, factorScale(1.0)), -5.0);

    // The block is now longer than its companion, so index 2 exists in one and not in the other.
    // That throws and does not count as a missing companion.
    block.samples = RawSamples{1, 2, 3};
    EXPECT_THROW(block.scaleInputAt(2, voltageScale), std::out_of_range);
}

TEST(SampleBlockOutsideScale, CalibrationOrFlagsOfBlockAndCompanion)
{
    ScaleModel ranged = factorScale(1.0);
    ranged.outputRange = 10.0;
    ScaleModel voltageScale = factorScale(1.0);
    voltageScale.voltageInput = true;
    ScaleModel voltageTable = tableScale({{0, 0}, {100, 10}});
    voltageTable.voltageInput = true;
    const ScaleModel table = tableScale({{0, 0}, {100, 10}});
    struct Case {
        const char* name;
        std::uint32_t blockFlags;
        // An empty optional means the block has no companion, while 0 means it has one without
        // flags.
        std::optional<std::uint32_t> companionFlags;
        ScaleModel scale;
        double input;
        bool outside;
    };
    // Leaving the calibration always counts. Beyond that, the block's flag matters for a factor
    // scale but not for a raw table, whose ends decide: 50 is inside despite the flag, and 150 is
    // outside. The companion's flag matters only when the scale reads voltage, and then even with
    // a table. Flags other than kOutsideRange have no effect.
    const Case cases[] = {
        {"inside, no flags", 0, std::nullopt, ranged, 5, false},
        {"outside calibration", 0, std::nullopt, ranged, 11, true},
        {"block flag with factor scale", BlockFlag::kOutsideRange, std::nullopt, factorScale(1.0), 5, true},
        {"block flag with table", BlockFlag::kOutsideRange, std::nullopt, table, 50, false},
        {"table end with block flag", BlockFlag::kOutsideRange, std::nullopt, table, 150, true},
        {"companion flag with voltage scale", 0, BlockFlag::kOutsideRange, voltageTable, 50, true},
        {"companion flag, raw scale", 0, BlockFlag::kOutsideRange, table, 50, false},
        {"companion without flag", 0, 0u, voltageScale, 50, false},
        {"other block flags", BlockFlag::kSimulated | BlockFlag::kGapBefore, std::nullopt, factorScale(1.0), 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleBlock block;
        block.flags = c.blockFlags;
        block.samples = RawSamples{0};
        if (c.companionFlags)
            block.companion = companionBlock({0.0}, *c.companionFlags);
        EXPECT_EQ(block.outsideScale(c.input, c.scale), c.outside);
    }
}

} // namespace
} // namespace mirast
