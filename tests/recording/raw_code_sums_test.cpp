#include "recording/raw_code_sums.h"
#include "recording/recording_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

namespace mirast {
namespace {

SampleBlock rawBlock(RawSamples codes)
{
    SampleBlock b;
    b.channelId = "c";
    b.rate = {4800, 1};
    b.samples = std::move(codes);
    return b;
}

void expectSameBits(double a, double b) { EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)); }

// The sums worked out while decoding byte planes are bit for bit those of
// the decoded codes, across stretch edges, register widths and tails.
TEST(RawCodeSums, DecodingWorksOutTheSumsOfTheDecodedCodes)
{
    constexpr auto kLow = std::numeric_limits<std::int32_t>::min();
    constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(kLow, kHigh);
    std::normal_distribution<double> noise(0.0, 3e6);
    for (const std::size_t n : {1, 2, 7, 8, 9, 15, 16, 511, 512, 513, 519, 520, 1000, 1024, 4099, 16'384, 262'144}) {
        for (const bool wild : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (wild ? " wild" : " noisy"));
            RawSamples codes(n);
            for (std::size_t i = 0; i < n; ++i)
                codes[i] = wild ? any(random) : static_cast<std::int32_t>(noise(random));
            if (wild && n > 3) {
                codes[n / 2] = kLow;
                codes[n - 1] = kHigh;
            }
            const mra::Bytes record = mra::encodeBlock(rawBlock(codes), true);
            RawCodeSums decoded;
            const auto block = mra::decodeBlock(record, 7, mra::FrameType::kInnerXorBlock, &decoded);
            ASSERT_EQ(block->raw(), codes);
            RawCodeSums summed;
            sumRawCodes(codes.data(), n, summed);
            ASSERT_TRUE(decoded.known);
            EXPECT_EQ(decoded.count, n);
            expectSameBits(decoded.origin, summed.origin);
            expectSameBits(decoded.sum, summed.sum);
            expectSameBits(decoded.squares, summed.squares);
            for (std::size_t k = 0; k * RawCodeSums::kStretch < n; ++k) {
                expectSameBits(decoded.stretches[k].low, summed.stretches[k].low);
                expectSameBits(decoded.stretches[k].high, summed.stretches[k].high);
            }
        }
    }
}

TEST(RawCodeSums, BlocksOfValuesGetNoSums)
{
    SampleBlock b = rawBlock({});
    b.samples = ValueSamples{1.0, 2.0};
    RawCodeSums sums;
    sums.known = true;
    mra::decodeBlock(mra::encodeBlock(b, true), 7, mra::FrameType::kInnerXorBlock, &sums);
    EXPECT_FALSE(sums.known);
}

} // namespace
} // namespace mirast
