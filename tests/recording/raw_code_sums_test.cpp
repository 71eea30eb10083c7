#include "recording/raw_code_sums.h"
#include "recording/recording_format.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The exact sums, one code at a time, rounded once.
RawCodeSums exactSums(const RawSamples& codes)
{
    RawCodeSums r;
    const std::int64_t origin = codes[0];
    std::int64_t sum = 0;
    unsigned __int128 squares = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::int64_t d = codes[i] - origin;
        sum += d;
        squares += static_cast<unsigned __int128>(static_cast<__int128>(d) * d);
        const std::size_t k = i / RawCodeSums::kStretch;
        const double x = codes[i];
        if (i % RawCodeSums::kStretch == 0)
            r.stretches[k] = {x, x};
        r.stretches[k] = {std::min(r.stretches[k].low, x), std::max(r.stretches[k].high, x)};
    }
    r.sum = static_cast<double>(sum);
    r.squares = static_cast<double>(squares);
    r.origin = static_cast<double>(origin);
    r.count = codes.size();
    return r;
}

void expectSameSums(const RawCodeSums& a, const RawCodeSums& b)
{
    ASSERT_TRUE(a.known);
    EXPECT_EQ(a.count, b.count);
    expectSameBits(a.origin, b.origin);
    expectSameBits(a.sum, b.sum);
    expectSameBits(a.squares, b.squares);
    for (std::size_t k = 0; k * RawCodeSums::kStretch < a.count; ++k) {
        expectSameBits(a.stretches[k].low, b.stretches[k].low);
        expectSameBits(a.stretches[k].high, b.stretches[k].high);
    }
}

// Byte planes of the codes as the format stores them: the zigzagged step from
// the code before (from 0 for the first), byte k of every step in plane k.
mra::Bytes planesOf(const RawSamples& codes)
{
    const std::size_t n = codes.size();
    mra::Bytes planes(4 * n);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto code = static_cast<std::uint32_t>(codes[i]);
        const std::uint32_t step = code - previous;
        const std::uint32_t zigzag = (step << 1) ^ (0u - (step >> 31));
        for (std::size_t k = 0; k < 4; ++k)
            planes[k * n + i] = static_cast<std::uint8_t>(zigzag >> (8 * k));
        previous = code;
    }
    return planes;
}

// The sums worked out while decoding byte planes, and those of the decoded
// codes, are the exact sums rounded once, across stretch edges, register
// widths, tails, and codes near and far from the first.
TEST(RawCodeSums, DecodingAndSummingGiveTheExactSums)
{
    constexpr auto kLow = std::numeric_limits<std::int32_t>::min();
    constexpr auto kHigh = std::numeric_limits<std::int32_t>::max();
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(kLow, kHigh);
    std::normal_distribution<double> noise(0.0, 3e6);
    std::normal_distribution<double> quiet(0.0, 5e3);
    for (const std::size_t n : {1, 2, 7, 8, 9, 15, 16, 31, 32, 33, 511, 512, 513, 519, 520, 1000, 1024, 4099, 16'384, 262'144}) {
        for (const int kind : {0, 1, 2}) {
            // Quiet codes stay within the lanes' reach, noisy ones leave it
            // now and then, wild ones in most stretches but not all (a
            // stretch of one code).
            SCOPED_TRACE(testing::Message() << n << " kind " << kind);
            const bool wild = kind == 2;
            RawSamples codes(n);
            for (std::size_t i = 0; i < n; ++i)
                codes[i] = wild ? any(random) : static_cast<std::int32_t>(kind == 0 ? quiet(random) : noise(random));
            if (wild && n > 3) {
                codes[n / 2] = kLow;
                codes[n - 1] = kHigh;
            }
            if (wild && n > 2 * RawCodeSums::kStretch)
                std::fill(codes.begin() + RawCodeSums::kStretch, codes.begin() + 2 * RawCodeSums::kStretch, codes[0]);
            const mra::Bytes record = mra::encodeBlock(rawBlock(codes), true);
            RawCodeSums decoded;
            const auto block = mra::decodeBlock(record, 7, mra::FrameType::kInnerXorBlock, &decoded);
            ASSERT_EQ(block->raw(), codes);
            RawCodeSums summed;
            sumRawCodes(codes.data(), n, summed);
            const RawCodeSums exact = exactSums(codes);
            expectSameSums(decoded, exact);
            expectSameSums(summed, exact);
            // Every way this processor has of decoding, with and without sums.
            const mra::Bytes planes = planesOf(codes);
            for (const auto way : {mra::CodeDecoder::kWidest, mra::CodeDecoder::kWide, mra::CodeDecoder::kPortable}) {
                if (!mra::canDecodeWith(way))
                    continue;
                SCOPED_TRACE(testing::Message() << "decoder " << static_cast<int>(way));
                RawCodeSums wayDecoded;
                ASSERT_EQ(mra::decodeRawPlanesWith(way, planes, n, &wayDecoded), codes);
                expectSameSums(wayDecoded, exact);
                ASSERT_EQ(mra::decodeRawPlanesWith(way, planes, n, nullptr), codes);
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
