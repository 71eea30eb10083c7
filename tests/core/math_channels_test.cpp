/*
 * Exercises a set of calculated channels, formulas and low-pass filters, from validation at
 * construction to block-by-block processing. Each test builds the set from input descriptors and
 * definitions, then passes sample blocks to process together with the descriptors and examines the
 * values, start indices and flags that come back. Unmatched samples, pending marks, filter state
 * and the last error text persist between process calls until reset, so the order of the calls is
 * part of what is tested. Output descriptors follow the four base inputs, which is why they are
 * read from position 4 on.
 */
#include "core/math_channels.h"

#include "support/fake_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirast {
namespace {

using testing::makeChannel;
using testing::makeRawBlock;
using testing::makeValueBlock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MathChannelDefinition formulaDef(std::string id, std::string name, std::string expression, std::string inputX = {},
                                 std::string inputY = {})
{
    MathChannelDefinition d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.expression = std::move(expression);
    d.inputX = std::move(inputX);
    d.inputY = std::move(inputY);
    return d;
}

MathChannelDefinition filterDef(std::string id, std::string inputX, int divisor = 1, double cutoffHz = 0.0)
{
    // The id serves as the name too, and the expression is plain x because a filter reads nothing
    // but its inputX. Setting lowPass is what turns the definition from a formula into a filter.
    MathChannelDefinition d = formulaDef(id, id, "x", std::move(inputX));
    d.lowPass = LowPassSettings{divisor, cutoffHz};
    return d;
}

std::vector<ChannelDescriptor> baseChannels(SampleRate rate = {})
{
    // Positions matter: tests change entries 0 to 2 by index. ch1 and ch2 share devA and can be
    // combined in one formula, while ch3 on devB runs on another clock.
    std::vector<ChannelDescriptor> channels = {makeChannel("ch1", "devA", rate), makeChannel("ch2", "devA", rate),
                                               makeChannel("ch3", "devB", rate)};
    // Gives ch1 a name that differs from its id, so lookups by name and by id can be told apart.
    channels[0].name = "Force";
    // A channel calculated by the device itself. It appears among the inputs, yet a filter must
    // refuse it as its source.
    ChannelDescriptor companion = makeChannel("ch1/voltage", "devA", rate);
    companion.calculated = true;
    companion.deviceCalculated = true;
    channels.push_back(companion);
    return channels;
}

std::string constructionError(const std::vector<MathChannelDefinition>& definitions,
                              std::vector<ChannelDescriptor> channels = baseChannels())
{
    // An empty result means the constructor accepted the definitions. Other exception types are
    // not caught here and fail the calling test.
    try {
        MathChannels math(std::move(channels), definitions);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

std::string numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

std::vector<double> valuesOf(const SampleBlockPtr& block) { return block->values(); }

TEST(MathChannels, ConstructionRefusesBadDefinitions)
{
    std::vector<MathChannelDefinition> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(formulaDef(numbered("math/f", i), numbered("f", i), "[ch1]"));
    // Disabled definitions count toward the limit of 16 as well, so switching off the seventeenth
    // does not help.
    seventeen.back().enabled = false;
    MathChannelDefinition disabledTwin = formulaDef("math/b", "A", "[ch1]");
    // A disabled definition still occupies its name.
    disabledTwin.enabled = false;
    MathChannelDefinition disabledInput = formulaDef("math/off", "Off", "[ch1]");
    disabledInput.enabled = false;
    MathChannelDefinition ambiguous = formulaDef("math/a", "A", "[Twin]");
    std::vector<ChannelDescriptor> twins = baseChannels();
    // ch2 and ch3 now share a name across two devices, so [Twin] alone cannot be resolved.
    twins[1].name = "Twin";
    twins[2].name = "Twin";
    // At 100 samples per second half the rate is 50, which puts the 60 Hz cutoff of the lowpass
    // call out of range.
    std::vector<ChannelDescriptor> slow = baseChannels({100, 1});
    MathChannelDefinition badDivisor = filterDef("math/lp", "ch1", 3);
    MathChannelDefinition filterWithY = filterDef("math/lp", "ch1");
    filterWithY.inputY = "ch2";
    MathChannelDefinition filterReadingY = filterDef("math/lp", "ch1");
    // The inputY field stays unset here, so the refusal has to come from the expression reading y.
    filterReadingY.expression = "x + y";

    struct Case {
        const char* label;
        std::vector<MathChannelDefinition> definitions;
        std::string message;
        // Rows that leave this out are checked against the base channels.
        std::vector<ChannelDescriptor> channels = baseChannels();
    };
    // An id needs the lower-case prefix math/ and at most 128 bytes; the long one has 5 + 124 =
    // 129. Positions in messages count from 1. For an unknown name the position is just past it:
    // Torque fills 9 to 14 and 15 is reported. A formula named Force that reads [Force] refers to
    // itself, so it is reported as a circular input.
    const Case cases[] = {
        {"17 formulas, one disabled", seventeen, "滤波和运算通道各最多16个"},
        {"id without slash", {formulaDef("math", "A", "[ch1]")}, "运算通道名称/标识为空、重复或过长"},
        {"id in other case", {formulaDef("Math/a", "A", "[ch1]")}, "运算通道名称/标识为空、重复或过长"},
        {"129-byte id",
         {formulaDef(std::string("math/").append(124, 'a'), "A", "[ch1]")},
         "运算通道名称/标识为空、重复或过长"},
        {"id of an input", {formulaDef("ch1", "A", "[ch1]")}, "运算通道名称/标识为空、重复或过长"},
        {"same name twice", {formulaDef("math/a", "A", "[ch1]"), disabledTwin}, "运算通道名称/标识为空、重复或过长"},
        {"empty name", {formulaDef("math/a", "", "[ch1]")}, "运算通道名称/标识为空、重复或过长"},
        {"65-byte unit",
         {[] {
             MathChannelDefinition d = formulaDef("math/a", "A", "[ch1]");
             // Sets a unit one byte above the longest one allowed, 64 bytes.
             d.unit = std::string(65, 'u');
             return d;
         }()},
         "运算通道名称/标识为空、重复或过长"},
        {"2049-byte expression",
         {formulaDef("math/a", "A", std::string(2049, '1'))},
         "运算通道名称/标识为空、重复或过长"},
        {"cycle",
         {formulaDef("math/a", "A", "[math/b]"), formulaDef("math/b", "B", "[math/a]")},
         "运算输入缺失、引用了未启用通道或存在循环引用"},
        {"disabled input",
         {disabledInput, formulaDef("math/a", "A", "[Off] + 1")},
         "运算输入缺失、引用了未启用通道或存在循环引用"},
        {"own name", {formulaDef("math/a", "Force", "[Force] * 2")}, "运算输入缺失、引用了未启用通道或存在循环引用"},
        {"missing filter input", {filterDef("math/lp", "gone")}, "运算输入缺失、引用了未启用通道或存在循环引用"},
        {"filter of a formula",
         {formulaDef("math/a", "A", "[ch1]"), filterDef("math/lp", "math/a")},
         "低通滤波需要一个物理输入通道"},
        {"filter of a filter",
         {filterDef("math/lp1", "ch1"), filterDef("math/lp2", "math/lp1")},
         "低通滤波需要一个物理输入通道"},
        {"filter of a companion", {filterDef("math/lp", "ch1/voltage")}, "低通滤波需要一个物理输入通道"},
        {"filter with inputY", {filterWithY}, "低通滤波需要一个物理输入通道"},
        {"filter reading y", {filterReadingY}, "低通滤波需要一个物理输入通道"},
        {"bad divisor", {badDivisor}, "低通设置无效"},
        {"cutoff beyond the rate", {filterDef("math/lp", "ch1", 1, 2400.0)}, "截止频率超出当前采样率允许范围"},
        {"no channel", {formulaDef("math/a", "Sum", "1 + 2")}, "Sum：公式中请至少引用一个通道"},
        {"two clocks",
         {formulaDef("math/a", "Mix", "[ch1] + [ch3]")},
         "Mix：所引用的通道必须来自同一时钟且采样率相同，不自动跨设备插值"},
        {"syntax", {formulaDef("math/a", "A", "[ch1] 2")}, "存在多余符号（位置 7）"},
        {"unknown name", {formulaDef("math/a", "A", "[ch1] + Torque")}, "未知通道或函数：Torque（位置 15）"},
        {"cutoff at the input rate",
         {formulaDef("math/a", "A", "lowpass([ch1], 60)")},
         "截止频率必须大于0且小于采样率的一半（位置 19）",
         slow},
        {"ambiguous", {ambiguous}, "A：通道名「Twin」在多个设备中重复，请点击通道或用 [设备 · 通道] 指定", twins},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Compares the whole text, so a row also fixes which check answers when a definition is
        // refused.
        EXPECT_EQ(constructionError(c.definitions, c.channels), c.message);
    }
}

TEST(MathChannels, ConstructionAcceptsTheLimits)
{
    std::vector<MathChannelDefinition> definitions;
    // Formulas and filters have separate limits, so 16 of each fit together.
    for (int i = 0; i < 16; ++i) {
        definitions.push_back(formulaDef(numbered("math/f", i), numbered("f", i), "[ch1]"));
        definitions.push_back(filterDef(numbered("math/l", i), "ch1"));
    }
    // The bare prefix with nothing after the slash is a valid id.
    definitions.front().id = "math/";
    EXPECT_EQ(constructionError(definitions), "");

    std::vector<ChannelDescriptor> rates = baseChannels();
    // 9600/2 equals 4800/1 as a value. Rates are compared by that value and not by numerator and
    // denominator, so the two channels can be combined.
    rates[1].rate = {9600, 2};
    EXPECT_EQ(constructionError({formulaDef("math/a", "A", "[ch1] + [ch2]")}, rates), "");
    // A definition may share its name with an input channel it does not read.
    EXPECT_EQ(constructionError({formulaDef("math/a", "ch2", "[ch1]")}), "");
}

TEST(MathChannels, BuildsEveryNodeAfterItsInputs)
{
    // B is defined first but reads A, so it has to wait. A and C can be built at once and keep
    // their relative order, which gives a, c, b after the four inputs.
    MathChannels math(baseChannels(), {formulaDef("math/b", "B", "[math/a] * 2"),
                                       formulaDef("math/a", "A", "[ch1] + 1"), formulaDef("math/c", "C", "[ch2]")});
    const auto& channels = math.channels();
    ASSERT_EQ(channels.size(), 7u);
    EXPECT_EQ(channels[4].id, "math/a");
    EXPECT_EQ(channels[5].id, "math/c");
    EXPECT_EQ(channels[6].id, "math/b");

    // Outputs of earlier nodes feed later nodes within the same call.
    const SampleBlockPtr input = makeRawBlock("ch1", 0, {1, 2, 3});
    const auto outputs = math.process(std::span(&input, 1), channels);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0]->channelId, "math/a");
    EXPECT_EQ(valuesOf(outputs[0]), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(outputs[1]->channelId, "math/b");
    EXPECT_EQ(valuesOf(outputs[1]), (std::vector<double>{4, 6, 8}));
}

TEST(MathChannels, ReferenceToALaterDefinitionWaitsForItInEveryForm)
{
    // The formula reads a channel defined after it, in each of the forms a
    // user may type; it has to wait for that channel, not refuse the name.
    const std::string references[] = {"[math/a]", "[A]", "[a]", "[数字运算 · A]", "[数字运算·a]"};
    for (const std::string& reference : references) {
        SCOPED_TRACE(reference);
        MathChannels math(baseChannels(),
                          {formulaDef("math/b", "B", reference + " * 2"), formulaDef("math/a", "A", "[ch1] + 1")});
        const auto& channels = math.channels();
        ASSERT_EQ(channels.size(), 6u);
        EXPECT_EQ(channels[4].id, "math/a");
        EXPECT_EQ(channels[5].id, "math/b");
        const SampleBlockPtr input = makeRawBlock("ch1", 0, {1, 2});
        const auto outputs = math.process(std::span(&input, 1), channels);
        ASSERT_EQ(outputs.size(), 2u);
        // Both steps ran in one call: (1 + 1) * 2 = 4 and (2 + 1) * 2 = 6.
        EXPECT_EQ(valuesOf(outputs[1]), (std::vector<double>{4, 6}));
    }
}

TEST(MathChannels, OutputDescriptorsDescribeCalculatedChannels)
{
    std::vector<ChannelDescriptor> channels = baseChannels();
    // Gives the input selectable rates so that the empty list on the formula output below proves
    // they are not inherited.
    channels[0].supportedRates = {{4800, 1}, {9600, 1}};
    channels[0].sensor.unit = "kN";
    channels[0].scale.valid = true;
    MathChannelDefinition formula = formulaDef("math/a", "Sum", "[Force] + [ch2]");
    MathChannels math(channels, {formula, filterDef("math/lp", "ch1", 2)});
    const ChannelDescriptor& f = math.channels()[4];
    EXPECT_EQ(f.name, "Sum");
    EXPECT_EQ(f.deviceId, "math");
    EXPECT_EQ(f.deviceName, "数字运算");
    EXPECT_EQ(f.groupId, "math");
    // The clock comes from the inputs although the device is the math one, so results remain tied
    // to the time base of devA.
    EXPECT_EQ(f.clockId, "devA/clock");
    EXPECT_TRUE(f.supportedRates.empty());
    EXPECT_EQ(f.sensor.name, "公式：[Force] + [ch2]");
    EXPECT_EQ(f.sensor.serial, "软件运算");
    // The formula was given no unit and reports 1, whereas the filter below takes kN over from its
    // input.
    EXPECT_EQ(f.sensor.unit, "1");
    EXPECT_EQ(f.scale.revision, "math-1");
    EXPECT_TRUE(f.scale.valid);
    EXPECT_TRUE(f.calculated);

    const ChannelDescriptor& lp = math.channels()[5];
    EXPECT_EQ(lp.name, "Force · 低通");
    EXPECT_EQ(lp.rate, (SampleRate{2400, 1}));
    // Rate equality goes by value and would accept 2400/1 as well. This pins the stored form
    // 4800/2, in which the divisor is multiplied into the denominator and not reduced.
    EXPECT_EQ(lp.rate.denominator, 2u);
    EXPECT_EQ(lp.sensor.name, "Butterworth IIR 低通");
    EXPECT_EQ(lp.sensor.serial, "软件滤波");
    EXPECT_EQ(lp.sensor.unit, "kN");
    EXPECT_EQ(lp.scale.revision, "butterworth8-lowpass-v1");
    // The filtered values need no further scaling, so the output factor is 1.
    EXPECT_EQ(lp.scale.factor, 1.0);
}

TEST(MathChannels, ConstantFormulaRunsAtItsInputX)
{
    // A formula without any channel reference is refused unless inputX names a channel. That
    // channel then supplies the rate, the indices and the number of samples; its values 7 and 8
    // are ignored.
    MathChannels math(baseChannels(), {formulaDef("math/a", "Three", "1 + 2", "ch2")});
    // Copies the block because SampleBlockPtr does not allow changes through it. Time anchor and
    // tag have to be set before the block is handed over.
    auto block = std::make_shared<SampleBlock>(*makeRawBlock("ch2", 10, {7, 8}));
    block->timeAnchor = 5.0;
    block->tag = 42;
    const SampleBlockPtr input = block;
    const auto outputs = math.process(std::span(&input, 1), math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->startIndex, 10u);
    EXPECT_EQ(outputs[0]->rate, (SampleRate{4800, 1}));
    EXPECT_EQ(valuesOf(outputs[0]), (std::vector<double>{3, 3}));
    EXPECT_EQ(outputs[0]->timeAnchor, 5.0);
    EXPECT_EQ(outputs[0]->tag, 42u);
}

TEST(MathChannels, FilterDecimatesByStreamIndex)
{
    struct Case {
        int divisor;
        std::uint64_t start;
        std::size_t size;
    };
    // The input covers stream indices 3 to 12, and a sample is emitted where the index is a
    // multiple of the divisor. Divisor 4 emits 4, 8 and 12, so the output starts at 4 / 4 = 1 with
    // three samples. Divisor 2 emits 4 to 12 in steps of 2 and starts at 2.
    for (const Case c : {Case{1, 3, 10}, Case{2, 2, 5}, Case{4, 1, 3}}) {
        SCOPED_TRACE(c.divisor);
        MathChannels math(baseChannels(), {filterDef("math/lp", "ch1", c.divisor)});
        auto block = std::make_shared<SampleBlock>(*makeRawBlock("ch1", 3, RawSamples(10, 5)));
        block->timeAnchor = 1.0;
        block->samplePeriod = 0.5;
        const SampleBlockPtr input = block;
        const auto outputs = math.process(std::span(&input, 1), math.channels());
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0]->startIndex, c.start);
        EXPECT_EQ(outputs[0]->size(), c.size);
        EXPECT_EQ(outputs[0]->rate, (SampleRate{4800, static_cast<std::uint64_t>(c.divisor)}));
        // A constant input primes the filter at its own level, so the output shows no transient
        // whatever the divisor.
        for (double v : outputs[0]->values())
            EXPECT_NEAR(v, 5.0, 1e-9);
        // Position within the block of the first emitted sample. For divisors 2 and 4 that is
        // stream index 4, one sample after the start at 3, so the time anchor moves from 1.0 to
        // 1.5.
        const double firstInput = c.divisor == 1 ? 0 : c.divisor == 2 ? 1 : 1;
        EXPECT_DOUBLE_EQ(*outputs[0]->timeAnchor, 1.0 + 0.5 * firstInput);
        EXPECT_DOUBLE_EQ(*outputs[0]->samplePeriod, 0.5 * c.divisor);
    }
}

TEST(MathChannels, FilterRestartsAfterAnInvalidSample)
{
    // Stream index 5 is invalid, either as a value that is not finite or as a
    // block flagged invalid; the sample emitted at index 8 covers it.
    const ValueSamples samples = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}; // stream indices 3 to 12
    ValueSamples withNaN = samples;
    // Position 2 in the list is stream index 5, since the list starts at index 3.
    withNaN[5 - 3] = kNaN;
    struct Case {
        const char* label;
        SampleBlocks blocks;
        std::uint32_t flagsOfIndex8;
    };
    // The same fault arrives in two forms. A NaN inside an ordinary block yields the computed mark
    // alone, while a flagged block also passes its own flag on. In the second row that block emits
    // nothing, so both its flag and the invalid state must wait for index 8 in the next block.
    const Case cases[] = {
        {"value not finite", {makeValueBlock("ch1", 3, withNaN)}, BlockFlag::kInvalidComputed},
        {"block flagged invalid",
         {makeValueBlock("ch1", 3, {10, 20}), makeValueBlock("ch1", 5, {30}, {}, BlockFlag::kInvalid),
          makeValueBlock("ch1", 6, {40, 50, 60, 70, 80, 90, 100})},
         BlockFlag::kInvalid | BlockFlag::kInvalidComputed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MathChannels math(baseChannels(), {filterDef("math/lp", "ch1", 4)});
        std::vector<double> values;
        // Keeps the flags of the last output block, the one holding index 8 in both rows.
        std::uint32_t lastFlags = 0;
        for (const SampleBlockPtr& block : c.blocks) {
            for (const SampleBlockPtr& output : math.process(std::span(&block, 1), math.channels())) {
                const auto v = output->values();
                values.insert(values.end(), v.begin(), v.end());
                lastFlags = output->flags;
            }
        }
        ASSERT_EQ(values.size(), 3u); // stream indices 4, 8 and 12
        EXPECT_FALSE(std::isnan(values[0]));
        // The sample at index 8 stands for inputs 5 to 8, so one invalid input among them makes it
        // NaN even though the filter has already restarted.
        EXPECT_TRUE(std::isnan(values[1]));
        EXPECT_EQ(lastFlags, c.flagsOfIndex8);
        EXPECT_EQ(math.error("math/lp"), "低通输入存在无效样点");

        // A separate filter with the default cutoff for divisor 4, 4800 / 16 = 300, started on the
        // first valid sample after the fault. Equality at index 12 shows that nothing from before
        // the fault survived.
        LowPass reference = LowPass::design(300.0, 4800.0);
        double expected = 0.0;
        for (std::size_t i = 3; i < samples.size(); ++i) // from stream index 6 on
            expected = reference.process(samples[i]);
        EXPECT_DOUBLE_EQ(values[2], expected);

        // Indices 13 to 16 emit one sample, at 16, with no invalid input behind it, and that
        // clears the error text.
        const SampleBlockPtr next = makeValueBlock("ch1", 13, {1, 2, 3, 4});
        math.process(std::span(&next, 1), math.channels());
        EXPECT_EQ(math.error("math/lp"), "");
    }
}

TEST(MathChannels, FilterRestartsAtAGap)
{
    struct Case {
        const char* label;
        std::uint64_t start;
        std::uint32_t flags;
    };
    // The first row continues the stream at index 4 but carries the gap flag; the second jumps
    // from 4 to 9 without one. Either is enough to restart the filter and mark the output.
    for (const Case c : {Case{"flagged", 4, BlockFlag::kGapBefore}, Case{"discontinuous", 9, 0}}) {
        SCOPED_TRACE(c.label);
        MathChannels math(baseChannels(), {filterDef("math/lp", "ch1")});
        const SampleBlockPtr first = makeValueBlock("ch1", 0, {0, 0, 0, 0});
        const SampleBlockPtr second = makeValueBlock("ch1", c.start, {7, 0}, {}, c.flags);
        math.process(std::span(&first, 1), math.channels());
        const auto outputs = math.process(std::span(&second, 1), math.channels());
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_TRUE(outputs[0]->flags & BlockFlag::kGapBefore);
        // A restarted filter begins exactly at 7. One still holding the earlier zeros would give a
        // much smaller first value.
        EXPECT_DOUBLE_EQ(outputs[0]->values()[0], 7.0);
    }
}

TEST(MathChannels, FilterGapMarkStaysWithTheFirstSampleEmittedAfterTheGap)
{
    // The block after the gap ends on a sample that is not emitted; the block
    // after it continues the stream and must not be marked as a gap again.
    struct Case {
        int divisor;
        std::uint64_t gapStart;
        std::size_t gapSize;
        std::uint32_t gapOutputFlags; // of the block after the gap, when it emits
        std::uint32_t nextFlags;      // of the block that continues it
    };
    // In the last row the block after the gap covers 13 and 14, neither a multiple of 4. The next
    // block starts at 15 and emits 16 first, so it carries the mark.
    const Case cases[] = {
        {2, 10, 4, BlockFlag::kGapBefore, 0}, // emits 10 and 12; 13 is not
        {4, 10, 8, BlockFlag::kGapBefore, 0}, // emits 12 and 16; 17 is not
        {2, 11, 3, BlockFlag::kGapBefore, 0}, // emits 12; 13 is not
        {2, 10, 5, BlockFlag::kGapBefore, 0}, // ends on an emitted sample
        {4, 13, 2, 0, BlockFlag::kGapBefore}, // emits nothing: the mark moves on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.divisor) + " " + std::to_string(c.gapStart));
        MathChannels math(baseChannels(), {filterDef("math/lp", "ch1", c.divisor)});
        const SampleBlockPtr blocks[] = {
            makeValueBlock("ch1", 0, ValueSamples(6, 1.0)),
            makeValueBlock("ch1", c.gapStart, ValueSamples(c.gapSize, 1.0), {}, BlockFlag::kGapBefore),
            makeValueBlock("ch1", c.gapStart + c.gapSize, ValueSamples(8, 1.0))};
        math.process(std::span(&blocks[0], 1), math.channels());
        const auto afterGap = math.process(std::span(&blocks[1], 1), math.channels());
        // Zero in this column means that the block emits nothing, not that it emits a block
        // without flags.
        if (c.gapOutputFlags != 0) {
            ASSERT_EQ(afterGap.size(), 1u);
            EXPECT_EQ(afterGap[0]->flags, c.gapOutputFlags);
        } else {
            EXPECT_TRUE(afterGap.empty());
        }
        const auto next = math.process(std::span(&blocks[2], 1), math.channels());
        ASSERT_EQ(next.size(), 1u);
        // Tests the complete flag word, so a gap mark repeated on the continuing block would fail
        // here.
        EXPECT_EQ(next[0]->flags, c.nextFlags);
    }
}

TEST(MathChannels, InvalidFormulaValuesAreCountedAndMarked)
{
    MathChannels math(baseChannels(), {formulaDef("math/q", "Q", "[ch1] / [ch2]")});
    const SampleBlocks first = {makeRawBlock("ch1", 0, {1, 2, 3}), makeRawBlock("ch2", 0, {1, 0, 3})};
    auto outputs = math.process(first, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->values()[0], 1.0);
    // 2 / 0 is stored as NaN, and the samples on either side keep their values. The whole block
    // gets the computed mark, and the error text gives the count.
    EXPECT_TRUE(std::isnan(outputs[0]->values()[1]));
    EXPECT_EQ(outputs[0]->values()[2], 1.0);
    EXPECT_EQ(outputs[0]->flags, BlockFlag::kInvalidComputed);
    EXPECT_EQ(math.error("math/q"), "本段有1个无效运算样本（除零/定义域/溢出），已断线");

    const SampleBlocks second = {makeRawBlock("ch1", 3, {4}), makeRawBlock("ch2", 3, {2})};
    outputs = math.process(second, math.channels());
    EXPECT_EQ(outputs[0]->values(), (std::vector<double>{2.0}));
    EXPECT_EQ(outputs[0]->flags, 0u);
    // The error text describes the latest result, so a block without invalid values clears it. An
    // unknown id gives an empty text instead of an exception.
    EXPECT_EQ(math.error("math/q"), "");
    EXPECT_EQ(math.error("math/none"), "");
}

// Stream index 3 lies in a block the device marks invalid: every output whose
// windows hold it is invalid, and once it has left them the outputs equal
// those of a window that never saw it.
TEST(MathChannels, InvalidInputSamplesInvalidateTheOutputsTheirWindowsReach)
{
    struct Case {
        const char* expression;
        std::vector<double> expected; // stream indices 0 to 9
    };
    // A window of 3 holds index 3 for outputs 3, 4 and 5, and output 6 is the mean of 5, 6 and 7.
    // Two nested windows of 2 reach equally far, which shows that invalidity passes through inner
    // functions. The first outputs average what has arrived so far: 1, then 1.5.
    const Case cases[] = {
        {"[ch1]", {1, 2, 3, kNaN, 5, 6, 7, 8, 9, 10}},
        {"avg([ch1], 3)", {1, 1.5, 2, kNaN, kNaN, kNaN, 6, 7, 8, 9}},
        {"avg(avg([ch1], 2), 2)", {1, 1.25, 2, kNaN, kNaN, kNaN, 6, 7, 8, 9}},
    };
    // Stream index i holds i + 1; the invalid sample holds 100.
    const SampleBlocks blocks = {makeValueBlock("ch1", 0, {1, 2, 3}), makeValueBlock("ch1", 3, {100}, {}, BlockFlag::kInvalid),
                                 makeValueBlock("ch1", 4, {5, 6}), makeValueBlock("ch1", 6, {7, 8, 9, 10})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        MathChannels math(baseChannels(), {formulaDef("math/f", "F", c.expression)});
        std::vector<double> values;
        for (const SampleBlockPtr& block : blocks) {
            const auto outputs = math.process(std::span(&block, 1), math.channels());
            ASSERT_EQ(outputs.size(), 1u);
            const std::vector<double>& v = outputs[0]->values();
            // The block with indices 4 and 5 arrives unflagged, yet its averages still contain
            // index 3. The computed mark must therefore follow the output values and not the flags
            // of the current input block.
            const bool invalid = std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
            EXPECT_EQ((outputs[0]->flags & BlockFlag::kInvalidComputed) != 0, invalid) << "block at " << block->startIndex;
            values.insert(values.end(), v.begin(), v.end());
        }
        ASSERT_EQ(values.size(), c.expected.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(values[i])) << "index " << i;
            else
                EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << "index " << i;
        }
    }
}

TEST(MathChannels, InputsAreScaledAndRangeChecked)
{
    std::vector<ChannelDescriptor> channels = baseChannels();
    channels[0].scale.valid = true;
    // Raw values are doubled before the formula sees them: raw 1 becomes 2, and [ch1] + 1 gives 3.
    channels[0].scale.factor = 2.0;
    channels[0].scale.outputRange = 10.0;
    channels[1].scale.valid = true;
    channels[1].scale.voltageInput = true;
    MathChannels math(channels, {formulaDef("math/a", "A", "[ch1] + 1"), filterDef("math/lp", "ch1"),
                                 formulaDef("math/v", "V", "[ch2]")});
    struct Case {
        RawSamples raw;
        std::vector<double> formula;
        std::uint32_t flags;
    };
    // Raw 6 scales to 12, beyond the range of 10. The value is still used, giving 13, and the
    // block is flagged; exceeding the range neither clips nor invalidates.
    const Case cases[] = {{{1, 2}, {3, 5}, 0}, {{4, 6}, {9, 13}, BlockFlag::kOutsideRange}};
    std::uint64_t start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(start);
        const SampleBlocks blocks = {makeRawBlock("ch1", start, c.raw), makeRawBlock("ch2", start, c.raw)};
        // Advances after the blocks are built, so the second row continues the stream and no gap
        // mark mixes into its flags.
        start += c.raw.size();
        const auto outputs = math.process(blocks, math.channels());
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_EQ(outputs[0]->values(), c.formula);
        EXPECT_EQ(outputs[0]->flags, c.flags);
        EXPECT_EQ(outputs[1]->flags, c.flags);
        // Without its companion a voltage-scaled input has no value.
        EXPECT_TRUE(std::isnan(outputs[2]->values()[0]));
        EXPECT_EQ(outputs[2]->flags, BlockFlag::kInvalidComputed);
        EXPECT_EQ(math.error("math/v"), "本段有2个无效运算样本（除零/定义域/溢出），已断线");
    }
}

TEST(MathChannels, FormulaAlignsInputsOnTheirStreamIndex)
{
    MathChannels math(baseChannels(), {formulaDef("math/s", "S", "[ch1] + [ch2]")});
    // The inputs overlap on indices 50 to 99. The first half of ch1 is dropped without a gap mark,
    // as no output came before it.
    const SampleBlocks first = {makeRawBlock("ch1", 0, RawSamples(100, 1)),
                                makeRawBlock("ch2", 50, RawSamples(100, 2))};
    auto outputs = math.process(first, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->startIndex, 50u);
    EXPECT_EQ(outputs[0]->size(), 50u);
    EXPECT_EQ(outputs[0]->flags, 0u);

    // ch2 keeps its 50 unused samples.
    const SampleBlocks second = {makeRawBlock("ch1", 100, RawSamples(50, 3))};
    outputs = math.process(second, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->startIndex, 100u);
    // 3 from the new ch1 block plus 2 from the ch2 samples kept since the first call.
    EXPECT_EQ(outputs[0]->values(), std::vector<double>(50, 5.0));
    EXPECT_EQ(outputs[0]->flags, 0u);
}

TEST(MathChannels, FormulaDropsBlocksWithoutPartnersAndMarksTheGap)
{
    // Multiplying ch2 by zero makes it matter for alignment alone, while the integral reveals
    // whether state from dropped samples was carried along.
    MathChannels math(baseChannels(), {formulaDef("math/s", "S", "integral([ch1]) + [ch2]*0")});
    const SampleBlocks first = {makeRawBlock("ch1", 0, RawSamples(100, 1)),
                                makeRawBlock("ch2", 200, RawSamples(100, 0))};
    // ch2 starts at 200, so ch1 samples 0 to 99 can never find a partner and are discarded.
    EXPECT_TRUE(math.process(first, math.channels()).empty());
    const SampleBlocks second = {makeRawBlock("ch1", 100, RawSamples(100, 1))};
    EXPECT_TRUE(math.process(second, math.channels()).empty());
    const SampleBlocks third = {makeRawBlock("ch1", 200, RawSamples(100, 1))};
    const auto outputs = math.process(third, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->startIndex, 200u);
    EXPECT_EQ(outputs[0]->size(), 100u);
    // Two whole blocks of ch1 were dropped before this output. Unlike the partial overlap in the
    // alignment test, that is reported as a gap, and the integral starts again from 0.
    EXPECT_EQ(outputs[0]->flags, BlockFlag::kGapBefore);
    EXPECT_EQ(outputs[0]->values()[0], 0.0); // the integral restarted
}

TEST(MathChannels, GapMarkStaysWithTheFirstSampleOfItsBlock)
{
    MathChannels math(baseChannels(), {formulaDef("math/s", "S", "[ch1] + [ch2]")});
    const SampleBlocks first = {makeRawBlock("ch1", 0, RawSamples(10, 1)), makeRawBlock("ch2", 0, RawSamples(10, 1))};
    math.process(first, math.channels());
    // The ch1 block spans 10 to 19 but its partner stops at 14, so the block is used up over two
    // calls.
    const SampleBlocks second = {
        makeRawBlock("ch1", 10, RawSamples(10, 1), {}, BlockFlag::kGapBefore | BlockFlag::kSimulated),
        makeRawBlock("ch2", 10, RawSamples(5, 1))};
    auto outputs = math.process(second, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->flags, BlockFlag::kGapBefore | BlockFlag::kSimulated);
    const SampleBlocks third = {makeRawBlock("ch2", 15, RawSamples(5, 1))};
    outputs = math.process(third, math.channels());
    ASSERT_EQ(outputs.size(), 1u);
    // The simulated flag applies to all samples of the ch1 block and shows again on its remainder.
    // The gap mark belongs to its first sample and must not reappear.
    EXPECT_EQ(outputs[0]->flags, BlockFlag::kSimulated);
}

TEST(MathChannels, QueuesAreBoundedToTwoSecondsOfInput)
{
    struct Case {
        SampleRate rate;
        std::size_t blockSize;
        int blocks;
        std::uint64_t firstKept;
    };
    // Bounds: 9600 samples at 4800/s, 4096 at 1000/s, 262144 at 200000/s.
    const Case cases[] = {{{4800, 1}, 1000, 20, 11000}, {{1000, 1}, 1000, 20, 16000}, {{200000, 1}, 100000, 5, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate.numerator);
        const auto channels = baseChannels(c.rate);
        MathChannels math(channels, {formulaDef("math/s", "S", "[ch1] + [ch2]")});
        for (int i = 0; i < c.blocks; ++i) {
            const SampleBlockPtr block =
                makeRawBlock("ch1", static_cast<std::uint64_t>(i) * c.blockSize, RawSamples(c.blockSize, 1), c.rate);
            // Nothing arrives for ch2 yet, so ch1 piles up without producing output.
            EXPECT_TRUE(math.process(std::span(&block, 1), math.channels()).empty());
        }
        EXPECT_EQ(math.error("math/s"), "输入未同步，已丢弃过期运算缓存并标记缺口");
        // A single partner block covering the whole stream from 0, so the first output index
        // depends purely on what ch1 kept. The block itself is longer than the limit and must
        // still pair up.
        const SampleBlockPtr partner =
            makeRawBlock("ch2", 0, RawSamples(c.blockSize * static_cast<std::size_t>(c.blocks), 1), c.rate);
        const auto outputs = math.process(std::span(&partner, 1), math.channels());
        ASSERT_FALSE(outputs.empty());
        EXPECT_EQ(outputs[0]->startIndex, c.firstKept);
        EXPECT_EQ(outputs[0]->flags, BlockFlag::kGapBefore);
        // Output is flowing again, so the message about discarded samples is gone.
        EXPECT_EQ(math.error("math/s"), "");
    }
}

TEST(MathChannels, ResetForgetsWhereTheStreamWas)
{
    MathChannels math(baseChannels(), {formulaDef("math/s", "S", "[ch1]"), filterDef("math/lp", "ch1")});
    const SampleBlockPtr first = makeRawBlock("ch1", 0, {1, 2});
    math.process(std::span(&first, 1), math.channels());
    math.reset();
    // The jump from index 2 to 500 would count as a gap in a running stream. After reset it is
    // simply a new start, so both outputs carry no flags.
    const SampleBlockPtr later = makeRawBlock("ch1", 500, {3});
    const auto outputs = math.process(std::span(&later, 1), math.channels());
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0]->flags, 0u);
    EXPECT_EQ(outputs[1]->flags, 0u);

    // Marks a decimating filter gathered for a sample it had not emitted yet
    // belong to the old acquisition.
    MathChannels decimating(baseChannels(), {filterDef("math/lp", "ch1", 4)});
    // Index 5 is not a multiple of 4, so nothing is emitted and the NaN and range flag stay
    // pending inside the filter.
    const SampleBlockPtr invalid = makeValueBlock("ch1", 5, {kNaN}, {}, BlockFlag::kOutsideRange);
    EXPECT_TRUE(decimating.process(std::span(&invalid, 1), decimating.channels()).empty());
    decimating.reset();
    // Continues at index 6 without a jump, so no restart caused by a gap can hide leftovers. The
    // emitted sample at 8 would show the pending marks if reset had kept them.
    const SampleBlockPtr fresh = makeValueBlock("ch1", 6, {2, 2, 2});
    const auto filtered = decimating.process(std::span(&fresh, 1), decimating.channels());
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]->flags, 0u);
    EXPECT_EQ(filtered[0]->values(), (std::vector<double>{2.0}));
    EXPECT_EQ(decimating.error("math/lp"), "");
}

TEST(MathChannels, InconsistentStreamsFail)
{
    MathChannels math(baseChannels(), {formulaDef("math/s", "S", "[ch1] + [ch2]"), filterDef("math/lp", "ch3")});
    // A copy of the descriptors, which lets one row remove an entry while the others use the full
    // list.
    const auto channels = math.channels();
    struct Case {
        const char* label;
        SampleBlocks blocks;
        std::vector<ChannelDescriptor> channels;
        std::string message;
        // Set where a logic_error is expected instead of a runtime_error: bad descriptors count as
        // a caller mistake, bad blocks as a failure of the data.
        bool logic = false;
    };
    std::vector<ChannelDescriptor> withoutCh3 = channels;
    // Position 2 is ch3, the input of the filter.
    withoutCh3.erase(withoutCh3.begin() + 2);
    // The block at the largest index fails because its end, start plus one sample, does not fit in
    // 64 bits. The missing descriptor is noticed even when no blocks are passed.
    const Case cases[] = {
        {"formula rate",
         {makeRawBlock("ch1", 0, {1}, {9600, 1}), makeRawBlock("ch2", 0, {1}, {9600, 1})},
         channels,
         "Calculation input rate changed"},
        {"filter rate", {makeRawBlock("ch3", 0, {1}, {9600, 1})}, channels, "Filter input rate changed"},
        {"null block", {nullptr}, channels, "Invalid calculation source block"},
        {"empty block", {makeRawBlock("ch1", 0, {})}, channels, "Invalid calculation source block"},
        {"index overflow",
         {makeRawBlock("ch1", std::numeric_limits<std::uint64_t>::max(), {1})},
         channels,
         "Invalid calculation source block"},
        {"missing descriptor", {}, withoutCh3, "Missing calculation input descriptor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a new instance, so a call that threw cannot influence the next row.
        MathChannels fresh(baseChannels(), {formulaDef("math/s", "S", "[ch1] + [ch2]"), filterDef("math/lp", "ch3")});
        try {
            fresh.process(c.blocks, c.channels);
            ADD_FAILURE() << "no failure";
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(c.logic);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.logic);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(MathChannels, ReferencedInputsListWhatADefinitionReads)
{
    std::vector<ChannelDescriptor> channels = baseChannels();
    // The open parenthesis makes the expression unparsable. The inputs must still be listed, in
    // the order names in the text, aliases, inputX, inputY.
    MathChannelDefinition broken = formulaDef("math/a", "A", "[Force] + (", "ch2", "ch3");
    broken.inputs = {{"F", "ch1/voltage"}};
    struct Case {
        const char* label;
        MathChannelDefinition definition;
        std::vector<std::string> expected;
    };
    // Results are channel ids in order of first use without repeats, so Force is returned as ch1,
    // with or without brackets. Names that match no channel are left out and raise no error.
    const Case cases[] = {
        {"names and x", formulaDef("math/a", "A", "[Force] + x", "ch2"), {"ch1", "ch2"}},
        {"repeated names", formulaDef("math/a", "A", "[ch2] + [ch2] * Force"), {"ch2", "ch1"}},
        {"filter", filterDef("math/lp", "ch3"), {"ch3"}},
        {"syntax error", broken, {"ch1", "ch1/voltage", "ch2", "ch3"}},
        {"no names", formulaDef("math/a", "A", "1 + 2", "ch2"), {"ch2"}},
        {"unknown names", formulaDef("math/a", "A", "[nothing] + more"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MathChannels::referencedInputs(c.definition, channels), c.expected);
    }
}

} // namespace
} // namespace mirast
