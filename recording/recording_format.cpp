#include "recording/recording_format.h"

#include "recording/memory_prefault.h"
#include "recording/raw_code_lanes.h"
#include "recording/raw_code_sums.h"

// The block-by-block decompression of a tail index needs the stepwise API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

namespace mirast {
namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1U) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
        for (std::size_t i = 0; i < 256; ++i)
            tables[s][i] = (tables[s - 1][i] >> 8) ^ tables[0][tables[s - 1][i] & 0xFFU];
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

std::uint32_t load32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRAST_X86_TARGETS 1

namespace {

bool canFoldCrc()
{
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

__m128i load(const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// Moves the 128 bits of `x` forward by the distance of `k` onto `next`.
__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i x, __m128i k, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The running register `c` of the table method over `n` more bytes, `n` a
// multiple of 16 and at least 64: four 16-byte lanes folded forward with
// carry-less multiplication, then reduced (Barrett) to 32 bits, after Intel's
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction".
// The checksums of a scan cost about a quarter of its time with tables alone.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldCrc(const std::uint8_t* p, std::size_t n, std::uint32_t c)
{
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    n -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16)
        x1 = fold(x1, k, load(p));
    // 128 bits to 64, then to 32.
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x00), _mm_srli_si128(x, 4));
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask), k, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

} // namespace
#endif

std::uint32_t crc32(std::span<const std::uint8_t> bytes)
{
    const auto& t = kCrcTables;
    std::uint32_t c = 0xFFFFFFFFU;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
#ifdef MIRAST_X86_TARGETS
    if (n >= 64 && canFoldCrc()) {
        const std::size_t folded = n & ~std::size_t{15};
        c = foldCrc(p, folded, c);
        p += folded;
        n -= folded;
    }
#endif
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = c ^ load32(p);
        const std::uint32_t hi = load32(p + 4);
        c = t[7][lo & 0xFFU] ^ t[6][(lo >> 8) & 0xFFU] ^ t[5][(lo >> 16) & 0xFFU] ^ t[4][lo >> 24] ^ t[3][hi & 0xFFU] ^
            t[2][(hi >> 8) & 0xFFU] ^ t[1][(hi >> 16) & 0xFFU] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p)
        c = (c >> 8) ^ t[0][(c ^ *p) & 0xFFU];
    return ~c;
}

namespace mra {
namespace {

constexpr std::uint8_t kTimeAnchorBit = 1;
constexpr std::uint8_t kTagBit = 2;
constexpr std::uint8_t kSamplePeriodBit = 4;
constexpr std::uint64_t kNegativeZeroBits = 0x8000000000000000ULL;
constexpr std::uint64_t kExponentMask = 0x7FF0000000000000ULL;
constexpr std::uint64_t kMinKeyBytes = 20; // id length, one id byte, rate, sample type

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A rate read from a file is file data: a zero part is a damaged recording
// (runtime error, like every other decoding fault), not a caller's mistake.
void requireValidRate(const SampleRate& rate)
{
    if (!rate.valid())
        fail("Invalid sample rate");
}

std::uint64_t sampleWidth(bool raw) { return raw ? 4 : 8; }

std::uint32_t zigzag32(std::uint32_t d)
{
    return (d << 1) ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(d) >> 31);
}
std::uint32_t unzigzag32(std::uint32_t e) { return (e >> 1) ^ (0U - (e & 1U)); }
std::uint64_t zigzag64(std::uint64_t d)
{
    return (d << 1) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(d) >> 63);
}
std::uint64_t unzigzag64(std::uint64_t e) { return (e >> 1) ^ (0ULL - (e & 1ULL)); }

bool isZeroDouble(std::uint64_t bits) { return bits == 0 || bits == kNegativeZeroBits; }

// One context of each kind per thread: creating a context allocates and clears
// its tables, which costs more than a small page takes to decode.
struct ZstdContexts {
    ZSTD_CCtx* compress = nullptr;
    ZSTD_DCtx* decompress = nullptr;
    ~ZstdContexts()
    {
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
};

ZstdContexts& zstdContexts()
{
    thread_local ZstdContexts contexts;
    return contexts;
}

// A payload is valid when it is exactly one zstd frame that declares a content
// size within [1, maxSize] (and above the payload size when `mustGrow`) and
// decompresses to exactly that size.
std::optional<std::size_t> declaredSize(ByteSpan payload, std::uint64_t maxSize, bool mustGrow)
{
    const unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR)
        return std::nullopt;
    if (declared < 1 || declared > maxSize || (mustGrow && declared <= payload.size()))
        return std::nullopt;
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(payload.data(), payload.size());
    if (ZSTD_isError(frameSize) || frameSize != payload.size())
        return std::nullopt;
    return static_cast<std::size_t>(declared);
}

// The thread's decompression context, made at its first use; null when it cannot be made.
ZSTD_DCtx* decompressionContext()
{
    ZstdContexts& contexts = zstdContexts();
    if (!contexts.decompress)
        contexts.decompress = ZSTD_createDCtx();
    return contexts.decompress;
}

bool decompressInto(ByteSpan payload, std::uint8_t* out, std::size_t size)
{
    ZSTD_DCtx* context = decompressionContext();
    if (!context)
        return false;
    const std::size_t produced = ZSTD_decompressDCtx(context, out, size, payload.data(), payload.size());
    return !ZSTD_isError(produced) && produced == size;
}

} // namespace

bool decompressInSteps(ByteSpan payload, std::uint8_t* out, std::size_t size,
                       const std::function<bool(std::size_t)>& step)
{
    ZSTD_DCtx* context = decompressionContext();
    if (!context || ZSTD_isError(ZSTD_decompressBegin(context)))
        return false;
    // Each step hands over the exact bytes of the next frame part; the
    // blocks are decoded in place after the ones before them.
    std::size_t read = 0;
    std::size_t produced = 0;
    while (const std::size_t wanted = ZSTD_nextSrcSizeToDecompress(context)) {
        if (wanted > payload.size() - read)
            return false;
        const std::size_t made =
            ZSTD_decompressContinue(context, out + produced, size - produced, payload.data() + read, wanted);
        if (ZSTD_isError(made))
            return false;
        read += wanted;
        produced += made;
        if (made != 0 && !step(produced))
            return false;
    }
    return read == payload.size() && produced == size;
}

namespace {

bool decompressExact(ByteSpan payload, std::uint64_t maxSize, bool mustGrow, Bytes& out)
{
    const std::optional<std::size_t> declared = declaredSize(payload, maxSize, mustGrow);
    if (!declared)
        return false;
    if (out.capacity() < *declared) {
        out.clear();
        out.reserve(*declared);
        prefaultForWrite(out.data(), out.capacity());
    }
    out.resize(*declared);
    return decompressInto(payload, out.data(), out.size());
}

// Byte k of code i lies at plane k, offset i. The codes are made and spread
// over the planes in one pass: a page's samples are then read once, and no
// array of codes is allocated and cleared for every record.
template <typename T, unsigned Width, typename Code> void writePlanes(std::size_t n, Bytes& out, Code code)
{
    const std::size_t base = out.size();
    out.resize(base + n * Width);
    std::uint8_t* __restrict area = out.data() + base;
    for (std::size_t i = 0; i < n; ++i) {
        const T e = code(i);
        for (unsigned k = 0; k < Width; ++k)
            area[k * n + i] = static_cast<std::uint8_t>(e >> (8 * k));
    }
}

// Sample i of the planes: byte k of its code lies at plane k, offset i.
template <typename T, unsigned Width> T planeCode(const std::uint8_t* area, std::size_t n, std::size_t i)
{
    T e = 0;
    for (unsigned k = 0; k < Width; ++k)
        e |= static_cast<T>(area[k * n + i]) << (8 * k);
    return e;
}

std::uint32_t rawPlaneCode(const std::int32_t* codes, std::size_t i)
{
    const auto s = static_cast<std::uint32_t>(codes[i]);
    const std::uint32_t previous = i == 0 ? 0 : static_cast<std::uint32_t>(codes[i - 1]);
    return zigzag32(s - previous);
}

#ifdef MIRAST_X86_TARGETS
// Eight codes at a time: their zigzagged steps, bytes gathered by plane within
// each half of the register, then the halves' four-byte groups interleaved so
// that each quarter of the register is the eight bytes of one plane.
[[gnu::target("avx2")]] void encodeRawPlanesWide(const std::int32_t* codes, std::size_t n, std::uint8_t* area)
{
    const __m256i byPlane = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                             9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i halves = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 1;
    for (; i + 8 <= n; i += 8) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + i - 1));
        const __m256i step = _mm256_sub_epi32(now, before);
        const __m256i zigzag = _mm256_xor_si256(_mm256_slli_epi32(step, 1), _mm256_srai_epi32(step, 31));
        const __m256i planes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(zigzag, byPlane), halves);
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), planes);
        for (unsigned k = 0; k < 4; ++k)
            std::memcpy(area + k * n + i, &lanes[k], 8);
    }
    const auto put = [codes, n, area](std::size_t j) {
        const std::uint32_t e = rawPlaneCode(codes, j);
        for (unsigned k = 0; k < 4; ++k)
            area[k * n + j] = static_cast<std::uint8_t>(e >> (8 * k));
    };
    put(0);
    for (; i < n; ++i)
        put(i);
}
#endif

void encodeRawPlanes(const RawSamples& samples, Bytes& out)
{
    const std::int32_t* __restrict codes = samples.data();
#ifdef MIRAST_X86_TARGETS
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) {
        const std::size_t base = out.size();
        out.resize(base + samples.size() * 4);
        if (!samples.empty())
            encodeRawPlanesWide(codes, samples.size(), out.data() + base);
        return;
    }
#endif
    writePlanes<std::uint32_t, 4>(samples.size(), out, [codes](std::size_t i) { return rawPlaneCode(codes, i); });
}

void encodeValuePlanes(const ValueSamples& samples, bool xorDoubles, Bytes& out)
{
    const double* __restrict values = samples.data();
    const auto bits = [values](std::size_t i) { return std::bit_cast<std::uint64_t>(values[i]); };
    if (xorDoubles) {
        writePlanes<std::uint64_t, 8>(samples.size(), out,
                                      [bits](std::size_t i) { return bits(i) ^ (i == 0 ? 0 : bits(i - 1)); });
        return;
    }
    // The second difference: the delta of each step from the step before.
    writePlanes<std::uint64_t, 8>(samples.size(), out, [bits](std::size_t i) {
        const std::uint64_t previous = i == 0 ? 0 : bits(i - 1);
        const std::uint64_t beforePrevious = i < 2 ? 0 : bits(i - 2);
        return zigzag64((bits(i) - previous) - (previous - beforePrevious));
    });
}

// Replaces each delta by the sum of the deltas up to it (wrapping like the
// codes), four at a time: two shifted additions within the four, then the
// total so far.
[[gnu::always_inline]] inline void sumUp(std::int32_t* out, std::size_t n)
{
    using Four = std::uint32_t __attribute__((vector_size(16)));
    const Four zero = {0, 0, 0, 0};
    Four running = zero;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Four v;
        std::memcpy(&v, out + i, sizeof v);
#ifdef __clang__
        v += __builtin_shufflevector(zero, v, 0, 4, 5, 6);
        v += __builtin_shufflevector(zero, v, 0, 1, 4, 5);
        v += running;
        running = __builtin_shufflevector(v, v, 3, 3, 3, 3);
#else
        v += __builtin_shuffle(zero, v, Four{0, 4, 5, 6});
        v += __builtin_shuffle(zero, v, Four{0, 1, 4, 5});
        v += running;
        running = __builtin_shuffle(v, Four{3, 3, 3, 3});
#endif
        std::memcpy(out + i, &v, sizeof v);
    }
    std::uint32_t total = running[0];
    for (; i < n; ++i) {
        total += static_cast<std::uint32_t>(out[i]);
        out[i] = static_cast<std::int32_t>(total);
    }
}

// Gathers the codes in a loop the compiler turns into vector code, then
// sums the deltas up in place: the scan of a large recording decodes every
// sample here, and a single loop doing both stays scalar.
[[gnu::always_inline]] inline void decodeRawPlanesInto(const std::uint8_t* planes, std::size_t n, std::int32_t* out)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int32_t>(unzigzag32(planeCode<std::uint32_t, 4>(planes, n, i)));
    sumUp(out, n);
}

#ifdef MIRAST_X86_TARGETS
// Eight zigzag deltas: an odd code stands for a negative delta, its half inverted.
[[gnu::target("avx2")]] __m256i unzigzagEight(__m256i e)
{
    return _mm256_xor_si256(_mm256_srli_epi32(e, 1),
                            _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(e, _mm256_set1_epi32(1))));
}

// The deltas of each four codes within a half of the register summed up.
[[gnu::target("avx2")]] __m256i sumUpFours(__m256i d)
{
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
    return _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
}

// Stores the four codes of each half of a register, which stand sixteen samples apart.
[[gnu::target("avx2")]] void storeHalves(std::int32_t* out, __m256i codes)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(codes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(codes, 1));
}

[[gnu::target("avx2")]] __m256i loadBytes(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Ends the sums of a register decoder: the codes after the last whole
// register one by one, the extremes of the last stretch (with those its lanes
// saw when it opened in registers) and the totals.
void finishRawSums(RawCodeSums& sums, rawsums::Totals& totals, const std::int32_t* out, std::size_t groups,
                   std::size_t n, std::size_t stretch, std::optional<RawCodeSums::Extremes> lanes,
                   std::int32_t origin)
{
    auto low = static_cast<std::int32_t>(lanes ? lanes->low : 0.0);
    auto high = static_cast<std::int32_t>(lanes ? lanes->high : 0.0);
    totals.add(out + groups, n - groups, origin);
    for (std::size_t i = groups; i < n; ++i) {
        const bool opens = i % RawCodeSums::kStretch == 0;
        low = opens ? out[i] : std::min(low, out[i]);
        high = opens ? out[i] : std::max(high, out[i]);
    }
    if (groups < n || lanes)
        sums.stretches[stretch] = {static_cast<double>(low), static_cast<double>(high)};
    totals.finish(sums, n, origin);
}

// Thirty-two samples at a time in one pass: the planes' bytes are interleaved
// into codes by unpacking, which works within each half of a register, so
// each register holds four codes of each half of the thirty-two; the deltas are
// summed up four by four within the halves and the totals carried from register
// to register, which takes fewer moves across the halves than summing up each
// eight in sample order, and each half is stored where its samples go. With
// `Summed`, the codes enter the index sums while still in the registers, in
// whatever order they stand.
template <bool Summed>
[[gnu::target("avx2")]] void decodeRawPlanesWide(const std::uint8_t* planes, std::size_t n, std::int32_t* out,
                                                 RawCodeSums* sums)
{
    constexpr std::size_t kStretch = RawCodeSums::kStretch;
    // The first code, from which the sums are taken (there is one whenever sums are asked for).
    std::int32_t origin = 0;
    if constexpr (Summed)
        origin = static_cast<std::int32_t>(unzigzag32(planeCode<std::uint32_t, 4>(planes, n, 0)));
    rawsums::Totals totals;
    rawsums::WideLanes lanes{};
    std::size_t stretch = 0;
    __m256i running = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i p0 = loadBytes(planes + i);
        const __m256i p1 = loadBytes(planes + n + i);
        const __m256i p2 = loadBytes(planes + 2 * n + i);
        const __m256i p3 = loadBytes(planes + 3 * n + i);
        // Halves: samples 0-7 | 16-23 and 8-15 | 24-31 as byte pairs.
        const __m256i low01 = _mm256_unpacklo_epi8(p0, p1);
        const __m256i high01 = _mm256_unpackhi_epi8(p0, p1);
        const __m256i low23 = _mm256_unpacklo_epi8(p2, p3);
        const __m256i high23 = _mm256_unpackhi_epi8(p2, p3);
        // Register k, halves: samples 4k to 4k + 3 | 16 + 4k to 16 + 4k + 3, each
        // four summed up from the four's first delta.
        const __m256i q0 = sumUpFours(unzigzagEight(_mm256_unpacklo_epi16(low01, low23)));
        const __m256i q1 = sumUpFours(unzigzagEight(_mm256_unpackhi_epi16(low01, low23)));
        const __m256i q2 = sumUpFours(unzigzagEight(_mm256_unpacklo_epi16(high01, high23)));
        const __m256i q3 = sumUpFours(unzigzagEight(_mm256_unpackhi_epi16(high01, high23)));
        // The totals of the fours before each, within each half, then the
        // lower half's total carried into the upper half and the total so far into both.
        const __m256i before1 = _mm256_shuffle_epi32(q0, 0xFF);
        const __m256i before2 = _mm256_add_epi32(before1, _mm256_shuffle_epi32(q1, 0xFF));
        const __m256i before3 = _mm256_add_epi32(before2, _mm256_shuffle_epi32(q2, 0xFF));
        const __m256i halves = _mm256_add_epi32(before3, _mm256_shuffle_epi32(q3, 0xFF));
        const __m256i lowerHalf = _mm256_permute2x128_si256(halves, halves, 0x08);
        const __m256i carried = _mm256_add_epi32(lowerHalf, running);
        const __m256i d0 = _mm256_add_epi32(q0, carried);
        const __m256i d1 = _mm256_add_epi32(q1, _mm256_add_epi32(before1, carried));
        const __m256i d2 = _mm256_add_epi32(q2, _mm256_add_epi32(before2, carried));
        const __m256i d3 = _mm256_add_epi32(q3, _mm256_add_epi32(before3, carried));
        const __m256i both = _mm256_add_epi32(halves, lowerHalf);
        running = _mm256_add_epi32(running, _mm256_permute2x128_si256(both, both, 0x11));
        storeHalves(out + i, d0);
        storeHalves(out + i + 4, d1);
        storeHalves(out + i + 8, d2);
        storeHalves(out + i + 12, d3);
        if constexpr (Summed) {
            if (i % kStretch == 0)
                rawsums::openStretch(lanes);
            rawsums::addToLanes(lanes, d0);
            rawsums::addToLanes(lanes, d1);
            rawsums::addToLanes(lanes, d2);
            rawsums::addToLanes(lanes, d3);
            if ((i + 32) % kStretch == 0)
                sums->stretches[stretch++] =
                    rawsums::closeStretch(lanes, totals, out + i + 32 - kStretch, kStretch, origin);
        }
    }
    auto total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(running)));
    const std::size_t groups = i;
    for (; i < n; ++i) {
        total += unzigzag32(planeCode<std::uint32_t, 4>(planes, n, i));
        out[i] = static_cast<std::int32_t>(total);
    }
    if constexpr (Summed) {
        // The open stretch's lanes, then the rest one by one.
        const std::size_t opened = groups - groups % kStretch;
        std::optional<RawCodeSums::Extremes> open;
        if (opened < groups)
            open = rawsums::closeStretch(lanes, totals, out + opened, groups - opened, origin);
        finishRawSums(*sums, totals, out, groups, n, stretch, open, origin);
    }
}
#endif

#ifdef MIRAST_X86_TARGETS
#define MIRAST_WIDEST "avx512f,avx512bw,avx512vl,avx512vbmi"

// Byte b of the sixteen codes of a register, 4 j + k, is byte j of plane k.
alignas(64) constexpr std::array<std::uint8_t, 64> kPlaneInterleave = [] {
    std::array<std::uint8_t, 64> order{};
    for (std::size_t b = 0; b < 64; ++b)
        order[b] = static_cast<std::uint8_t>(16 * (b % 4) + b / 4);
    return order;
}();

// Adds the lanes of a stretch (or of its first part) to the totals, or the
// codes one by one when some code lies beyond the lanes' reach.
[[gnu::target(MIRAST_WIDEST)]] void gatherLanes(rawsums::Totals& totals, __m512i sum, __m512i squares,
                                                std::int32_t low, std::int32_t high, const std::int32_t* codes,
                                                std::size_t count, std::int32_t origin)
{
    if (!rawsums::withinLaneReach(low, high, origin)) {
        totals.add(codes, count, origin);
        return;
    }
    totals.sum += _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(sum)),
                                                           _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(sum, 1))));
    totals.squares += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(squares));
}

// Sixteen samples at a time: the four planes' bytes are interleaved into
// codes by one byte permutation and the deltas summed up across the whole
// register. With `Summed`, the codes enter the sums while still in the
// register: differences from the origin and their squares in whole-number
// lanes, gathered stretch by stretch.
template <bool Summed>
[[gnu::target(MIRAST_WIDEST)]] void decodeRawPlanesWidest(const std::uint8_t* planes, std::size_t n,
                                                           std::int32_t* out, RawCodeSums* sums)
{
    constexpr std::size_t kStretch = RawCodeSums::kStretch;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i ones = _mm512_set1_epi32(-1);
    const __m512i last = _mm512_set1_epi32(15);
    const __m512i interleave = _mm512_load_si512(kPlaneInterleave.data());
    const auto origin = static_cast<std::int32_t>(unzigzag32(planeCode<std::uint32_t, 4>(planes, n, 0)));
    const __m512i o = _mm512_set1_epi32(origin);
    rawsums::Totals totals;
    __m512i sum = zero;
    __m512i squares = zero;
    __m512i running = zero;
    __m512i lo = zero;
    __m512i hi = zero;
    std::size_t stretch = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512i e = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + i)));
        e = _mm512_inserti32x4(e, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + n + i)), 1);
        e = _mm512_inserti32x4(e, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 2 * n + i)), 2);
        e = _mm512_inserti32x4(e, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 3 * n + i)), 3);
        e = _mm512_permutexvar_epi8(interleave, e);
        // An odd code stands for a negative delta: its half, inverted.
        const __mmask16 negative = _mm512_test_epi32_mask(e, one);
        __m512i d = _mm512_srli_epi32(e, 1);
        d = _mm512_mask_xor_epi32(d, negative, d, ones);
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
        d = _mm512_add_epi32(d, running);
        _mm512_storeu_si512(out + i, d);
        running = _mm512_permutexvar_epi32(last, d);
        if constexpr (Summed) {
            const bool opens = i % kStretch == 0;
            lo = opens ? d : _mm512_min_epi32(lo, d);
            hi = opens ? d : _mm512_max_epi32(hi, d);
            const __m512i dx = _mm512_sub_epi32(d, o);
            sum = _mm512_add_epi32(sum, dx);
            const __m512i up = _mm512_srli_epi64(dx, 32);
            squares = _mm512_add_epi64(squares, _mm512_mul_epi32(dx, dx));
            squares = _mm512_add_epi64(squares, _mm512_mul_epi32(up, up));
            if ((i + 16) % kStretch == 0) {
                const std::int32_t low = _mm512_reduce_min_epi32(lo);
                const std::int32_t high = _mm512_reduce_max_epi32(hi);
                sums->stretches[stretch++] = {static_cast<double>(low), static_cast<double>(high)};
                gatherLanes(totals, sum, squares, low, high, out + i + 16 - kStretch, kStretch, origin);
                sum = zero;
                squares = zero;
            }
        }
    }
    auto total = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(running)));
    const std::size_t groups = i;
    for (; i < n; ++i) {
        total += unzigzag32(planeCode<std::uint32_t, 4>(planes, n, i));
        out[i] = static_cast<std::int32_t>(total);
    }
    if constexpr (Summed) {
        // The open stretch's lanes, then the rest one by one.
        const std::size_t opened = groups - groups % kStretch;
        std::optional<RawCodeSums::Extremes> open;
        if (opened < groups) {
            const std::int32_t low = _mm512_reduce_min_epi32(lo);
            const std::int32_t high = _mm512_reduce_max_epi32(hi);
            gatherLanes(totals, sum, squares, low, high, out + opened, groups - opened, origin);
            open = RawCodeSums::Extremes{static_cast<double>(low), static_cast<double>(high)};
        }
        finishRawSums(*sums, totals, out, groups, n, stretch, open, origin);
    }
}
#endif

// Sample buffers of decoded blocks come back here when the block goes, so
// that a scan, which decodes block after block of the same size, neither
// clears every buffer before it overwrites it nor takes fresh memory for it.
class SampleBufferPool {
public:
    static SampleBufferPool& instance()
    {
        // Never destroyed: blocks may still go during exit.
        static auto* pool = new SampleBufferPool;
        return *pool;
    }

    // A buffer of n codes whose values are left as they were.
    RawSamples take(std::size_t n)
    {
        RawSamples samples;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty() && free_.back().capacity() >= n) {
                samples = std::move(free_.back());
                free_.pop_back();
                bytes_ -= samples.capacity() * sizeof(std::int32_t);
            }
        }
        samples.resize(n);
        return samples;
    }

    void give(RawSamples&& samples)
    {
        const std::size_t bytes = samples.capacity() * sizeof(std::int32_t);
        if (bytes < kSmallest)
            return;
        std::lock_guard lock(mutex_);
        if (bytes_ + bytes > kMostBytes)
            return;
        bytes_ += bytes;
        free_.push_back(std::move(samples));
    }

private:
    static constexpr std::size_t kSmallest = 16 * 1024;
    static constexpr std::size_t kMostBytes = 16 << 20;

    std::mutex mutex_;
    std::vector<RawSamples> free_;
    std::size_t bytes_ = 0;
};

struct ReturnSampleBuffer {
    void operator()(SampleBlock* block) const
    {
        if (block->holdsRaw())
            SampleBufferPool::instance().give(std::move(std::get<RawSamples>(block->samples)));
        delete block;
    }
};

bool processorHas(CodeDecoder decoder)
{
#ifdef MIRAST_X86_TARGETS
    static const bool wide = __builtin_cpu_supports("avx2");
    static const bool widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    switch (decoder) {
    case CodeDecoder::kWidest:
        return widest;
    case CodeDecoder::kWide:
        return wide;
    case CodeDecoder::kPortable:
        return true;
    }
    return false;
#else
    return decoder == CodeDecoder::kPortable;
#endif
}

CodeDecoder widestCodeDecoder()
{
    static const CodeDecoder widest = processorHas(CodeDecoder::kWidest) ? CodeDecoder::kWidest
                                      : processorHas(CodeDecoder::kWide) ? CodeDecoder::kWide
                                                                         : CodeDecoder::kPortable;
    return widest;
}

// With `sums`, also the index's sums of the codes (n >= 1). The decoder must
// be one this processor has.
void decodeRawPlanesInto(CodeDecoder decoder, const std::uint8_t* planes, std::size_t n, std::int32_t* out,
                         RawCodeSums* sums)
{
#ifdef MIRAST_X86_TARGETS
    switch (decoder) {
    case CodeDecoder::kWidest:
        if (sums)
            decodeRawPlanesWidest<true>(planes, n, out, sums);
        else
            decodeRawPlanesWidest<false>(planes, n, out, nullptr);
        return;
    case CodeDecoder::kWide:
        if (sums)
            decodeRawPlanesWide<true>(planes, n, out, sums);
        else
            decodeRawPlanesWide<false>(planes, n, out, nullptr);
        return;
    case CodeDecoder::kPortable:
        decodeRawPlanesInto(planes, n, out);
        break;
    }
#else
    decodeRawPlanesInto(planes, n, out);
#endif
    if (sums)
        sumRawCodes(out, n, *sums);
}

RawSamples decodeRawPlanes(ByteSpan area, std::size_t n, RawCodeSums* sums)
{
    // Every code is written below.
    RawSamples samples = SampleBufferPool::instance().take(n);
    decodeRawPlanesInto(widestCodeDecoder(), area.data(), n, samples.data(), sums);
    return samples;
}

ValueSamples decodeValuePlanes(ByteSpan area, std::size_t n, bool xorDoubles)
{
    ValueSamples samples(n);
    const std::uint8_t* planes = area.data();
    std::uint64_t bits = 0;
    std::uint64_t delta = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto e = planeCode<std::uint64_t, 8>(planes, n, i);
        if (xorDoubles) {
            bits ^= e;
        } else {
            delta += unzigzag64(e);
            bits += delta;
        }
        samples[i] = std::bit_cast<double>(bits);
    }
    return samples;
}

RawSamples decodeRawLittleEndian(ByteSpan area, std::size_t n)
{
    RawSamples samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::int32_t>(load32(area.data() + 4 * i));
    return samples;
}

ValueSamples decodeValueLittleEndian(ByteSpan area, std::size_t n)
{
    ValueSamples samples(n);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = getDouble(area, position);
    return samples;
}

// Bit-packed groups of up to 16 fields (version 4 compressed blocks).
class GroupReader {
public:
    GroupReader(ByteSpan area, bool raw) : area_(area), raw_(raw) {}

    template <typename T> std::vector<T> decode(std::size_t n)
    {
        std::vector<T> samples;
        samples.reserve(n);
        std::uint64_t running = 0;
        for (std::size_t remaining = n; remaining > 0;) {
            const std::size_t m = std::min<std::size_t>(16, remaining);
            const unsigned width = readWidth();
            const std::uint64_t dataBytes = (static_cast<std::uint64_t>(width) * m + 7) / 8;
            if (dataBytes > area_.size() - position_)
                fail("Invalid compressed sample group");
            for (std::size_t j = 0; j < m; ++j) {
                const std::uint64_t field = readField(j * width, width);
                running = raw_ ? static_cast<std::uint32_t>(running + unzigzag32(static_cast<std::uint32_t>(field)))
                               : running ^ field;
                samples.push_back(toSample<T>(running));
            }
            checkPadding(width * m, dataBytes);
            position_ += dataBytes;
            remaining -= m;
        }
        if (position_ != area_.size())
            fail("Unexpected compressed sample bytes");
        return samples;
    }

private:
    unsigned readWidth()
    {
        if (position_ >= area_.size())
            fail("Truncated block payload");
        const unsigned width = area_[position_++];
        if (width > (raw_ ? 32U : 64U))
            fail("Invalid compressed sample group");
        return width;
    }

    std::uint64_t readField(std::uint64_t bit, unsigned width) const
    {
        std::uint64_t value = 0;
        for (unsigned taken = 0; taken < width;) {
            const std::uint64_t byte = area_[position_ + (bit >> 3)];
            const unsigned shift = static_cast<unsigned>(bit & 7U);
            const unsigned count = std::min(8U - shift, width - taken);
            value |= ((byte >> shift) & ((1ULL << count) - 1)) << taken;
            taken += count;
            bit += count;
        }
        return value;
    }

    void checkPadding(std::uint64_t usedBits, std::uint64_t dataBytes) const
    {
        const unsigned spare = static_cast<unsigned>(dataBytes * 8 - usedBits);
        if (spare == 0)
            return;
        const std::uint8_t last = area_[position_ + dataBytes - 1];
        if ((last >> (8 - spare)) != 0)
            fail("Invalid compressed sample padding");
    }

    template <typename T> static T toSample(std::uint64_t running)
    {
        if constexpr (std::is_same_v<T, double>)
            return std::bit_cast<double>(running);
        else
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(running));
    }

    ByteSpan area_;
    bool raw_;
    std::uint64_t position_ = 0;
};

void decodeSamples(SampleBlock& block, ByteSpan area, std::size_t n, bool raw, std::uint8_t frameType,
                   RawCodeSums* sums)
{
    switch (frameType) {
    case FrameType::kPackedBlock:
        if (raw)
            block.samples = GroupReader(area, true).decode<std::int32_t>(n);
        else
            block.samples = GroupReader(area, false).decode<double>(n);
        return;
    case FrameType::kInnerDeltaBlock:
    case FrameType::kInnerXorBlock:
        if (raw)
            block.samples = decodeRawPlanes(area, n, sums);
        else
            block.samples = decodeValuePlanes(area, n, frameType == FrameType::kInnerXorBlock);
        return;
    default:
        if (raw)
            block.samples = decodeRawLittleEndian(area, n);
        else
            block.samples = decodeValueLittleEndian(area, n);
        return;
    }
}

std::uint64_t trailerSize(std::uint32_t version) { return version == 1 ? 0 : version == 2 ? 13 : 21; }

void decodeTrailer(SampleBlock& block, ByteSpan record, std::uint64_t position, std::uint32_t version)
{
    if (version < 2)
        return;
    const auto flags = static_cast<std::uint8_t>(get(record, position, 1));
    const std::uint64_t anchor = get(record, position, 8);
    const auto tag = static_cast<std::uint32_t>(get(record, position, 4));
    const std::uint8_t maxFlags = version == 2 ? 3 : 7;
    if (flags > maxFlags || ((flags & kTimeAnchorBit) == 0 && !isZeroDouble(anchor)) ||
        ((flags & kTagBit) == 0 && tag != 0))
        fail("Invalid sample timing flags");
    if (flags & kTimeAnchorBit)
        block.timeAnchor = std::bit_cast<double>(anchor);
    if (flags & kTagBit)
        block.tag = tag;
    if (version < 3)
        return;
    if ((flags & kSamplePeriodBit) && !(flags & kTimeAnchorBit))
        fail("Sample period requires a time anchor");
    const std::uint64_t period = get(record, position, 8);
    if (flags & kSamplePeriodBit)
        block.samplePeriod = std::bit_cast<double>(period);
    else if (!isZeroDouble(period))
        fail("Unexpected sample period");
}

void checkDimensions(const SampleBlock& block)
{
    const std::uint64_t n = block.size();
    if (block.channelId.empty() || block.channelId.size() > kMaxChannelIdBytes || n < 1 || n > kMaxBlockSamples)
        fail("Invalid sample block dimensions");
    block.rate.hertz();
    block.secondsAt(0);
    block.secondsAt(n - 1);
}

void writeRecord(const SampleBlock& block, bool xorDoubles, Bytes& out)
{
    const bool raw = block.holdsRaw();
    putLe(out, block.channelId.size(), 2);
    out.insert(out.end(), block.channelId.begin(), block.channelId.end());
    putLe(out, block.startIndex, 8);
    putLe(out, block.rate.numerator, 8);
    putLe(out, block.rate.denominator, 8);
    putLe(out, block.flags, 4);
    putLe(out, raw ? 0 : 1, 1);
    putLe(out, block.size(), 4);
    if (raw)
        encodeRawPlanes(block.raw(), out);
    else
        encodeValuePlanes(block.values(), xorDoubles, out);
    std::uint8_t timing = 0;
    timing |= block.timeAnchor ? kTimeAnchorBit : 0;
    timing |= block.tag ? kTagBit : 0;
    timing |= block.samplePeriod ? kSamplePeriodBit : 0;
    putLe(out, timing, 1);
    putDouble(out, block.timeAnchor.value_or(0.0));
    putLe(out, block.tag.value_or(0), 4);
    putDouble(out, block.samplePeriod.value_or(0.0));
}

std::uint64_t recordSize(const SampleBlock& block)
{
    return 56 + block.channelId.size() + block.size() * sampleWidth(block.holdsRaw());
}

// Welford's running mean and sum of squared deviations with the first extremes.
struct Summary {
    bool any = false;
    std::uint32_t valid = 0;
    double min = 0.0, max = 0.0, mean = 0.0, m2 = 0.0;
    std::uint32_t minIndex = 0, maxIndex = 0;

    void add(double x, std::uint32_t index)
    {
        if (!any || x < min) {
            min = x;
            minIndex = index;
        }
        if (!any || x > max) {
            max = x;
            maxIndex = index;
        }
        any = true;
        ++valid;
        const double nextMean = mean + (x - mean) / valid;
        m2 += (x - nextMean) * (x - mean);
        mean = nextMean;
    }
};

using ChannelKey = TailIndexKey;

void putEntry(Bytes& out, const RecordingIndexEntry& e, std::uint16_t key)
{
    putLe(out, key, 2);
    putLe(out, e.location.frameOffset, 8);
    putLe(out, e.location.offsetInPage, 4);
    putLe(out, e.startIndex, 8);
    putLe(out, e.count, 4);
    putLe(out, e.flags, 4);
    std::uint8_t flags = 0;
    flags |= e.timeAnchor ? 1 : 0;
    flags |= e.samplePeriod ? 2 : 0;
    flags |= e.nonFinite ? 4 : 0;
    flags |= e.clipped ? 8 : 0;
    putLe(out, flags, 1);
    putDouble(out, e.timeAnchor.value_or(0.0));
    putDouble(out, e.samplePeriod.value_or(0.0));
    putDouble(out, e.first);
    putDouble(out, e.last);
    putDouble(out, e.min);
    putLe(out, e.minIndex, 4);
    putDouble(out, e.max);
    putLe(out, e.maxIndex, 4);
    putDouble(out, e.mean);
    putDouble(out, e.m2);
    putLe(out, e.validCount, 4);
}

std::vector<ChannelKey> readKeys(ByteSpan content, std::uint64_t& position)
{
    const std::uint64_t keyCount = get(content, position, 4);
    if (keyCount > kMaxTailIndexKeys)
        fail("Invalid tail index channel count");
    // Capacity follows what the content can hold, not what a damaged count claims.
    std::vector<ChannelKey> keys;
    keys.reserve(std::min<std::uint64_t>(keyCount, (content.size() - position) / kMinKeyBytes));
    for (std::uint64_t k = 0; k < keyCount; ++k) {
        ChannelKey& key = keys.emplace_back();
        const std::uint64_t length = get(content, position, 2);
        if (length < 1 || length > kMaxChannelIdBytes || length > content.size() - position)
            fail("Invalid tail index channel ID");
        key.id.assign(reinterpret_cast<const char*>(content.data() + position), length);
        position += length;
        key.rate.numerator = get(content, position, 8);
        key.rate.denominator = get(content, position, 8);
        requireValidRate(key.rate);
        key.sampleType = static_cast<std::uint8_t>(get(content, position, 1));
        if (key.sampleType > 1)
            fail("Invalid tail index sample type");
    }
    return keys;
}

// The index is trusted instead of the pages it stands for, so it must not
// bring in what a block itself could never hold: times a block refuses
// ("Invalid sample timestamp", "Invalid sample period") and extremes of valid
// samples that are not numbers. An index failing this is left unused and
// the pages are scanned instead.
bool plausibleTiming(const RecordingIndexEntry& e)
{
    const bool anchorOk = !e.timeAnchor || (std::isfinite(*e.timeAnchor) && *e.timeAnchor >= 0.0);
    const bool periodOk = !e.samplePeriod || (e.timeAnchor && std::isfinite(*e.samplePeriod) && *e.samplePeriod > 0.0);
    return anchorOk && periodOk;
}

// Only the extremes: the mean and the squared deviations of finite samples
// may still overflow.
bool finiteExtremes(const RecordingIndexEntry& e) { return std::isfinite(e.min) && std::isfinite(e.max); }

// Fills every member of `e`, so that one entry can be read into again and again.
std::uint16_t readEntry(ByteSpan content, std::uint64_t& position, const std::vector<ChannelKey>& keys,
                        RecordingIndexEntry& e)
{
    const std::uint64_t key = get(content, position, 2);
    if (key >= keys.size())
        fail("Invalid tail index channel reference");
    e.channelId = keys[key].id;
    e.rate = keys[key].rate;
    e.sampleType = keys[key].sampleType;
    e.location.frameOffset = get(content, position, 8);
    e.location.offsetInPage = static_cast<std::uint32_t>(get(content, position, 4));
    e.startIndex = get(content, position, 8);
    e.count = static_cast<std::uint32_t>(get(content, position, 4));
    e.flags = static_cast<std::uint32_t>(get(content, position, 4));
    const std::uint64_t flags = get(content, position, 1);
    if (flags > 15)
        fail("Invalid tail index flags");
    const double anchor = getDouble(content, position);
    const double period = getDouble(content, position);
    e.timeAnchor = (flags & 1) ? std::optional(anchor) : std::nullopt;
    e.samplePeriod = (flags & 2) ? std::optional(period) : std::nullopt;
    e.nonFinite = (flags & 4) != 0;
    e.clipped = (flags & 8) != 0;
    e.first = getDouble(content, position);
    e.last = getDouble(content, position);
    e.min = getDouble(content, position);
    e.minIndex = static_cast<std::uint32_t>(get(content, position, 4));
    e.max = getDouble(content, position);
    e.maxIndex = static_cast<std::uint32_t>(get(content, position, 4));
    e.mean = getDouble(content, position);
    e.m2 = getDouble(content, position);
    e.validCount = static_cast<std::uint32_t>(get(content, position, 4));
    const bool indexOutside = e.minIndex >= e.count || e.maxIndex >= e.count;
    if (e.count < 1 || e.count > kMaxBlockSamples || e.validCount > e.count || (indexOutside && e.validCount != 0) ||
        !plausibleTiming(e) || (e.validCount != 0 && !finiteExtremes(e)))
        fail("Invalid tail index entry bounds");
    return static_cast<std::uint16_t>(key);
}

} // namespace

bool canDecodeWith(CodeDecoder decoder) { return processorHas(decoder); }

RawSamples decodeRawPlanesWith(CodeDecoder decoder, ByteSpan area, std::size_t n, RawCodeSums* sums)
{
    if (!processorHas(decoder))
        throw std::invalid_argument("This processor cannot decode raw codes that way");
    if (area.size() / 4 < n)
        throw std::invalid_argument("The sample area is too short for its codes");
    RawSamples samples(n);
    decodeRawPlanesInto(decoder, area.data(), n, samples.data(), sums);
    return samples;
}

void putLe(Bytes& out, std::uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putDouble(Bytes& out, double value) { putLe(out, std::bit_cast<std::uint64_t>(value), 8); }

std::uint64_t get(ByteSpan bytes, std::uint64_t& position, std::uint64_t n)
{
    if (position > bytes.size() || n > bytes.size() - position)
        fail("Truncated block payload");
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The tail index of a long recording is read field by field here.
        std::memcpy(&value, bytes.data() + position, n);
        position += n;
        return value;
    }
    for (std::uint64_t i = 0; i < n; ++i)
        value |= static_cast<std::uint64_t>(bytes[position + i]) << (8 * i);
    position += n;
    return value;
}

double getDouble(ByteSpan bytes, std::uint64_t& position) { return std::bit_cast<double>(get(bytes, position, 8)); }

std::uint32_t versionFromMagic(ByteSpan firstBytes)
{
    static constexpr char kPrefix[] = "MRXDEV0";
    const bool prefixMatches =
        firstBytes.size() >= 8 && std::equal(kPrefix, kPrefix + 7, firstBytes.begin(),
                                             [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    if (!prefixMatches || firstBytes[7] < '1' || firstBytes[7] > '7')
        fail("Unsupported recording format or version");
    return firstBytes[7] - '0';
}

bool outerFrameAllowed(std::uint8_t type, std::uint32_t version)
{
    switch (type) {
    case FrameType::kMetadata:
    case FrameType::kFooter:
        return true;
    case FrameType::kBlock:
        return version <= 4;
    case FrameType::kPackedBlock:
        return version == 4;
    case FrameType::kPage:
    case FrameType::kCompressedPage:
        return version >= 5;
    case FrameType::kCompressedMetadata:
        return version >= 6;
    case FrameType::kTailIndex:
        return version >= 7;
    default:
        return false;
    }
}

std::uint64_t footerPayloadSize(std::uint32_t version) { return version <= 3 ? 8 : version <= 6 ? 16 : 24; }

std::optional<Bytes> compress(ByteSpan content)
{
    // A scratch buffer kept by the thread: a fresh bound-sized one would be
    // cleared and faulted in page by page for every call.
    thread_local Bytes scratch;
    scratch.resize(std::max<std::size_t>(scratch.size(), ZSTD_compressBound(content.size())));
    const auto size = compressInto(content, scratch);
    if (!size)
        return std::nullopt;
    return Bytes(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*size));
}

std::optional<std::size_t> compressInto(ByteSpan content, std::span<std::uint8_t> out)
{
    ZstdContexts& contexts = zstdContexts();
    if (!contexts.compress && !(contexts.compress = ZSTD_createCCtx()))
        return std::nullopt;
    const std::size_t size = ZSTD_compressCCtx(contexts.compress, out.data(), out.size(), content.data(),
                                               content.size(), kCompressionLevel);
    if (ZSTD_isError(size))
        return std::nullopt;
    return size;
}

std::size_t compressBound(std::size_t contentSize) { return ZSTD_compressBound(contentSize); }

void appendFrame(Bytes& out, std::uint8_t type, ByteSpan payload)
{
    out.push_back(type);
    putLe(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes encodeFrame(std::uint8_t type, ByteSpan payload)
{
    if (payload.size() > kMaxFramePayload)
        fail("Recording frame exceeds format bound");
    Bytes frame;
    frame.reserve(payload.size() + kFrameOverhead);
    appendFrame(frame, type, payload);
    putLe(frame, crc32(frame), 4);
    return frame;
}

void writeEncodedFrame(std::ostream& out, ByteSpan frame)
{
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    if (out.fail())
        fail("Recording write failed");
}

void writeFrame(std::ostream& out, std::uint8_t type, ByteSpan payload)
{
    writeEncodedFrame(out, encodeFrame(type, payload));
}

std::string readFrameUnchecked(std::istream& in, Bytes& frame, std::uint32_t& checksum)
{
    std::uint8_t head[5];
    in.read(reinterpret_cast<char*>(head), 5);
    if (in.gcount() != 5)
        return "Missing final footer or truncated frame";
    const std::uint64_t length = load32(head + 1);
    if (length > kMaxFramePayload)
        return "Frame length exceeds bound";
    // Resized straight from the last frame read into it: only a longer frame's
    // extra bytes are cleared before the read overwrites them.
    frame.resize(5 + length);
    std::copy(head, head + 5, frame.begin());
    in.read(reinterpret_cast<char*>(frame.data() + 5), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(in.gcount()) != length)
        return "Truncated frame payload";
    std::uint8_t bytes[4];
    in.read(reinterpret_cast<char*>(bytes), 4);
    if (in.gcount() != 4)
        return "Truncated frame checksum";
    checksum = load32(bytes);
    return {};
}

std::string checkFrame(const Bytes& frame, std::uint32_t checksum)
{
    return checksum == crc32(frame) ? std::string() : std::string("Frame checksum mismatch");
}

std::string readFrame(std::istream& in, Bytes& frame)
{
    std::uint32_t checksum = 0;
    std::string error = readFrameUnchecked(in, frame, checksum);
    return error.empty() ? checkFrame(frame, checksum) : error;
}

std::string decodeMetadataFrame(ByteSpan payload)
{
    Bytes text;
    if (!decompressExact(payload, kMaxMetadataBytes, true, text))
        fail("Invalid compressed recording metadata");
    return std::string(text.begin(), text.end());
}

void decodePage(ByteSpan payload, Bytes& content)
{
    if (!decompressExact(payload, kMaxPageContent, true, content)) {
        content.clear();
        fail("Invalid compressed recording page");
    }
}

SampleBlockPtr decodePageBlock(ByteSpan content, std::uint64_t& position, std::uint32_t version, RawCodeSums* sums)
{
    if (position > content.size() || content.size() - position < kInnerFrameOverhead)
        fail("Truncated block payload");
    const std::uint8_t type = content[position];
    const std::uint64_t length = load32(content.data() + position + 1);
    const bool typeAllowed = type == FrameType::kInnerDeltaBlock || (type == FrameType::kInnerXorBlock && version >= 6);
    if (!typeAllowed || length > content.size() - position - kInnerFrameOverhead)
        fail("Invalid sample frame in recording page");
    auto block = decodeBlock(content.subspan(position + kInnerFrameOverhead, length), version, type, sums);
    position += kInnerFrameOverhead + length;
    return block;
}

SampleBlockPtr decodeBlock(ByteSpan record, std::uint32_t version, std::uint8_t frameType, RawCodeSums* sums)
{
    if (sums)
        sums->known = false;
    if (record.size() < 2)
        fail("Truncated block payload");
    std::uint64_t position = 0;
    const std::uint64_t idLength = get(record, position, 2);
    if (idLength < 1 || idLength > kMaxChannelIdBytes || idLength > record.size() - position)
        fail("Invalid channel ID length");
    std::shared_ptr<SampleBlock> block(new SampleBlock, ReturnSampleBuffer{});
    block->channelId.assign(reinterpret_cast<const char*>(record.data() + position), idLength);
    position += idLength;
    block->startIndex = get(record, position, 8);
    block->rate.numerator = get(record, position, 8);
    block->rate.denominator = get(record, position, 8);
    block->flags = static_cast<std::uint32_t>(get(record, position, 4));
    requireValidRate(block->rate);

    const std::uint64_t sampleType = get(record, position, 1);
    const std::uint64_t count = get(record, position, 4);
    const std::uint64_t head = 35 + idLength;
    const std::uint64_t trailer = trailerSize(version);
    if (sampleType > 1 || count < 1 || count > kMaxBlockSamples || record.size() < head + trailer)
        fail("Invalid sample payload length");
    const bool raw = sampleType == 0;
    const std::uint64_t area = record.size() - head - trailer;
    const std::uint64_t full = count * sampleWidth(raw);
    const bool areaFits = frameType == FrameType::kPackedBlock ? version >= 4 && area < full : area == full;
    if (!areaFits)
        fail("Invalid sample payload length");

    decodeSamples(*block, record.subspan(head, area), count, raw, frameType, sums);
    decodeTrailer(*block, record, head + area, version);
    block->secondsAt(0);
    block->secondsAt(count - 1);
    return block;
}

std::size_t tailIndexContentSize(ByteSpan payload)
{
    const std::optional<std::size_t> declared = declaredSize(payload, kMaxTailIndexContent, false);
    if (!declared)
        fail("Invalid compressed recording tail index");
    return *declared;
}

TailIndexContent tailIndexContent(ByteSpan payload)
{
    TailIndexContent content;
    content.size = tailIndexContentSize(payload);
    content.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(content.size);
    prefaultForWrite(content.bytes.get(), content.size);
    if (!decompressInto(payload, content.bytes.get(), content.size))
        fail("Invalid compressed recording tail index");
    return content;
}

std::vector<RecordingIndexEntry> decodeTailIndexFrame(ByteSpan payload)
{
    return decodeTailIndex(tailIndexContent(payload).span());
}

std::vector<RecordingIndexEntry> decodeTailIndex(ByteSpan content)
{
    TailIndexDecoder decoder(content);
    std::vector<RecordingIndexEntry> entries(decoder.size());
    for (RecordingIndexEntry& e : entries)
        decoder.next(e);
    return entries;
}

TailIndexDecoder::TailIndexDecoder(ByteSpan content) : content_(content)
{
    keys_ = readKeys(content_, position_);
    count_ = get(content_, position_, 4);
    if (count_ > kMaxTailIndexEntries)
        fail("Invalid tail index entry count");
    // A count that the content cannot hold fails at its first missing entry.
    if (count_ * kTailIndexEntryBytes > content_.size() - position_)
        count_ = std::min(count_, (content_.size() - position_) / kTailIndexEntryBytes + 1);
    checkEnd();
}

std::uint64_t TailIndexDecoder::headerBytes(ByteSpan start)
{
    constexpr std::uint64_t kDamaged = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t position = 4;
    if (start.size() < position)
        return position;
    std::uint64_t keys = 0;
    for (unsigned k = 0; k < 4; ++k)
        keys |= static_cast<std::uint64_t>(start[k]) << (8 * k);
    if (keys > kMaxTailIndexKeys)
        return kDamaged;
    // Each key: id length, id, rate (numerator, denominator), sample type.
    for (std::uint64_t k = 0; k < keys; ++k) {
        if (start.size() < position + 2)
            return position + 2;
        const std::uint64_t length = start[position] | static_cast<std::uint64_t>(start[position + 1]) << 8;
        if (length < 1 || length > kMaxChannelIdBytes)
            return kDamaged;
        position += 2 + length + 17;
    }
    return position + 4; // the entry count
}

std::uint16_t TailIndexDecoder::next(RecordingIndexEntry& e)
{
    const std::uint16_t key = readEntry(content_, position_, keys_, e);
    ++read_;
    checkEnd();
    return key;
}

void TailIndexDecoder::checkEnd() const
{
    if (read_ == count_ && position_ != content_.size())
        fail("Unexpected trailing tail index bytes");
}

Footer decodeFooter(ByteSpan payload, std::uint32_t version)
{
    if (payload.size() != footerPayloadSize(version))
        fail("Invalid final block count");
    Footer footer;
    std::uint64_t position = 0;
    footer.blockCount = get(payload, position, 8);
    if (version >= 4)
        footer.decodedSize = get(payload, position, 8);
    if (version >= 7)
        footer.tailIndexOffset = get(payload, position, 8);
    return footer;
}

Bytes encodeBlock(const SampleBlock& block, bool xorDoubles)
{
    checkDimensions(block);
    Bytes out;
    out.reserve(recordSize(block));
    writeRecord(block, xorDoubles, out);
    return out;
}

void appendInnerBlockFrame(Bytes& page, const SampleBlock& block)
{
    checkDimensions(block);
    const std::uint64_t size = recordSize(block);
    page.push_back(FrameType::kInnerXorBlock);
    putLe(page, size, 4);
    writeRecord(block, true, page);
}

namespace {

RecordingIndexEntry entryHead(const SampleBlock& block, RecordingLocation location)
{
    RecordingIndexEntry e;
    e.channelId = block.channelId;
    e.rate = block.rate;
    e.sampleType = block.holdsRaw() ? 0 : 1;
    e.location = location;
    e.startIndex = block.startIndex;
    e.count = static_cast<std::uint32_t>(block.size());
    e.flags = block.flags;
    e.timeAnchor = block.timeAnchor;
    e.samplePeriod = block.samplePeriod;
    return e;
}

void finishEntry(RecordingIndexEntry& e, const SampleBlock& block, const Summary& summary)
{
    if (e.count > 0) {
        e.first = block.rawAt(0);
        e.last = block.rawAt(e.count - 1);
    }
    e.min = summary.min;
    e.minIndex = summary.minIndex;
    e.max = summary.max;
    e.maxIndex = summary.maxIndex;
    e.mean = summary.mean;
    e.m2 = summary.m2;
    e.validCount = summary.valid;
}

// One code into a block's summary; `flag` collects clipping.
void summarizeSample(Summary& summary, bool& flag, std::int32_t code, std::uint32_t index)
{
    flag = flag || code >= 8'388'607 || code <= -8'388'608;
    summary.add(static_cast<double>(code), index);
}

// One value into a block's summary; `flag` collects non-finite values.
void summarizeSample(Summary& summary, bool& flag, double value, std::uint32_t index)
{
    if ((std::bit_cast<std::uint64_t>(value) & kExponentMask) == kExponentMask) {
        flag = true;
        return;
    }
    summary.add(value, index);
}

constexpr std::size_t kSummaryLanes = 4;

// Summaries of up to four blocks of one sample type. Each block's running mean
// waits on a division per sample; stepping four blocks side by side lets
// those divisions overlap, while every block still sees exactly its own
// sequence of operations.
template <typename Samples>
void summarizeLanes(const SampleBlock* const* blocks, std::size_t count, Summary* summaries, bool* flags)
{
    std::array<const typename Samples::value_type*, kSummaryLanes> data{};
    std::array<std::size_t, kSummaryLanes> sizes{};
    std::size_t common = count == kSummaryLanes ? std::numeric_limits<std::size_t>::max() : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const auto& samples = std::get<Samples>(blocks[k]->samples);
        data[k] = samples.data();
        sizes[k] = samples.size();
        common = std::min(common, sizes[k]);
    }
    for (std::size_t i = 0; i < common; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        summarizeSample(summaries[0], flags[0], data[0][i], index);
        summarizeSample(summaries[1], flags[1], data[1][i], index);
        summarizeSample(summaries[2], flags[2], data[2][i], index);
        summarizeSample(summaries[3], flags[3], data[3][i], index);
    }
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t i = common; i < sizes[k]; ++i)
            summarizeSample(summaries[k], flags[k], data[k][i], static_cast<std::uint32_t>(i));
}

// Raw codes are all valid, so blocks side by side take the same step at the
// same index and share vector operations. One mean's chain through its
// divisions is long, so eight blocks go side by side to keep the divider busy.
// Every operation is the scalar one lane by lane (no fused multiply-add),
// which keeps each summary bit for bit what Summary::add makes.
constexpr std::size_t kWideLanes = 8;

#ifdef MIRAST_X86_TARGETS
// Four lanes of the running summaries; extremes' indices are held as doubles.
struct WideSummaries {
    __m256d min, max, minIndex, maxIndex, mean, m2;
};

[[gnu::target("avx2")]] inline void addWide(WideSummaries& s, __m256d x, __m256d index, __m256d valid)
{
    const __m256d below = _mm256_cmp_pd(x, s.min, _CMP_LT_OQ);
    const __m256d above = _mm256_cmp_pd(x, s.max, _CMP_GT_OQ);
    s.min = _mm256_blendv_pd(s.min, x, below);
    s.minIndex = _mm256_blendv_pd(s.minIndex, index, below);
    s.max = _mm256_blendv_pd(s.max, x, above);
    s.maxIndex = _mm256_blendv_pd(s.maxIndex, index, above);
    const __m256d step = _mm256_sub_pd(x, s.mean);
    const __m256d nextMean = _mm256_add_pd(s.mean, _mm256_div_pd(step, valid));
    s.m2 = _mm256_add_pd(s.m2, _mm256_mul_pd(_mm256_sub_pd(x, nextMean), step));
    s.mean = nextMean;
}

// Samples i..i+3 of four lanes, one register per sample.
[[gnu::target("avx2")]] inline void loadFour(const std::int32_t* const* data, std::size_t i, __m256d* x)
{
    __m128 r0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[0] + i)));
    __m128 r1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[1] + i)));
    __m128 r2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[2] + i)));
    __m128 r3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[3] + i)));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    x[0] = _mm256_cvtepi32_pd(_mm_castps_si128(r0));
    x[1] = _mm256_cvtepi32_pd(_mm_castps_si128(r1));
    x[2] = _mm256_cvtepi32_pd(_mm_castps_si128(r2));
    x[3] = _mm256_cvtepi32_pd(_mm_castps_si128(r3));
}

[[gnu::target("avx2")]] inline __m256d loadOne(const std::int32_t* const* data, std::size_t i)
{
    return _mm256_cvtepi32_pd(_mm_setr_epi32(data[0][i], data[1][i], data[2][i], data[3][i]));
}

// The first `common` samples of eight lanes of codes (common >= 1).
[[gnu::target("avx2")]] void summarizeWide(const std::array<const std::int32_t*, kWideLanes>& data,
                                           std::size_t common, Summary* summaries, std::size_t count)
{
    WideSummaries lanes[2];
    for (int h = 0; h < 2; ++h) {
        const __m256d x = loadOne(&data[4 * h], 0);
        lanes[h] = {x, x, _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d step = _mm256_sub_pd(x, lanes[h].mean);
        const __m256d nextMean = _mm256_add_pd(lanes[h].mean, _mm256_div_pd(step, one));
        lanes[h].m2 = _mm256_add_pd(lanes[h].m2, _mm256_mul_pd(_mm256_sub_pd(x, nextMean), step));
        lanes[h].mean = nextMean;
    }
    std::size_t i = 1;
    for (; i + 4 <= common; i += 4) {
        __m256d low[4];
        __m256d high[4];
        loadFour(&data[0], i, low);
        loadFour(&data[4], i, high);
        for (std::size_t j = 0; j < 4; ++j) {
            const __m256d index = _mm256_set1_pd(static_cast<double>(i + j));
            const __m256d valid = _mm256_set1_pd(static_cast<double>(static_cast<std::uint32_t>(i + j + 1)));
            addWide(lanes[0], low[j], index, valid);
            addWide(lanes[1], high[j], index, valid);
        }
    }
    for (; i < common; ++i) {
        const __m256d index = _mm256_set1_pd(static_cast<double>(i));
        const __m256d valid = _mm256_set1_pd(static_cast<double>(static_cast<std::uint32_t>(i + 1)));
        addWide(lanes[0], loadOne(&data[0], i), index, valid);
        addWide(lanes[1], loadOne(&data[4], i), index, valid);
    }
    alignas(32) double out[6][kWideLanes];
    for (int h = 0; h < 2; ++h) {
        _mm256_store_pd(&out[0][4 * h], lanes[h].min);
        _mm256_store_pd(&out[1][4 * h], lanes[h].max);
        _mm256_store_pd(&out[2][4 * h], lanes[h].minIndex);
        _mm256_store_pd(&out[3][4 * h], lanes[h].maxIndex);
        _mm256_store_pd(&out[4][4 * h], lanes[h].mean);
        _mm256_store_pd(&out[5][4 * h], lanes[h].m2);
    }
    for (std::size_t k = 0; k < count; ++k) {
        Summary& summary = summaries[k];
        summary.any = true;
        summary.valid = static_cast<std::uint32_t>(common);
        summary.min = out[0][k];
        summary.max = out[1][k];
        summary.minIndex = static_cast<std::uint32_t>(out[2][k]);
        summary.maxIndex = static_cast<std::uint32_t>(out[3][k]);
        summary.mean = out[4][k];
        summary.m2 = out[5][k];
    }
}
#endif

bool summarizesWide()
{
#ifdef MIRAST_X86_TARGETS
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
#else
    return false;
#endif
}

// Summaries of up to eight blocks of raw codes side by side; lanes without a
// block repeat the first block and are dropped.
void summarizeRawWide(const SampleBlock* const* blocks, std::size_t count, Summary* summaries, bool* flags)
{
    std::array<const std::int32_t*, kWideLanes> data{};
    std::array<std::size_t, kWideLanes> sizes{};
    std::size_t common = std::numeric_limits<std::size_t>::max();
    for (std::size_t k = 0; k < kWideLanes; ++k) {
        const RawSamples& samples = blocks[k < count ? k : 0]->raw();
        data[k] = samples.data();
        sizes[k] = samples.size();
        common = std::min(common, sizes[k]);
    }
#ifdef MIRAST_X86_TARGETS
    if (common > 0)
        summarizeWide(data, common, summaries, count);
#endif
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t i = common; i < sizes[k]; ++i)
            summaries[k].add(static_cast<double>(data[k][i]), static_cast<std::uint32_t>(i));
        // A code at either end of the range is the same as an extreme there.
        flags[k] = summaries[k].any && (summaries[k].max >= 8'388'607.0 || summaries[k].min <= -8'388'608.0);
    }
}

} // namespace

RecordingIndexEntry summarizeBlock(const SampleBlock& block, RecordingLocation location)
{
    const SampleBlock* blocks[] = {&block};
    std::vector<RecordingIndexEntry> entries;
    summarizeBlocks(blocks, {&location, 1}, entries);
    return std::move(entries.front());
}

void summarizeBlocks(std::span<const SampleBlock* const> blocks, std::span<const RecordingLocation> locations,
                     std::vector<RecordingIndexEntry>& entries)
{
    for (std::size_t first = 0; first < blocks.size();) {
        const bool raw = blocks[first]->holdsRaw();
        const bool wide = raw && summarizesWide();
        const std::size_t lanes = wide ? kWideLanes : kSummaryLanes;
        std::size_t count = 1;
        while (count < lanes && first + count < blocks.size() && blocks[first + count]->holdsRaw() == raw)
            ++count;
        std::array<Summary, kWideLanes> summaries{};
        std::array<bool, kWideLanes> flags{};
        if (wide)
            summarizeRawWide(&blocks[first], count, summaries.data(), flags.data());
        else if (raw)
            summarizeLanes<RawSamples>(&blocks[first], count, summaries.data(), flags.data());
        else
            summarizeLanes<ValueSamples>(&blocks[first], count, summaries.data(), flags.data());
        for (std::size_t k = 0; k < count; ++k) {
            RecordingIndexEntry& e = entries.emplace_back(entryHead(*blocks[first + k], locations[first + k]));
            (raw ? e.clipped : e.nonFinite) = flags[k];
            finishEntry(e, *blocks[first + k], summaries[k]);
        }
        first += count;
    }
}

std::optional<Bytes> encodeTailIndex(const std::vector<RecordingIndexEntry>& entries)
{
    std::vector<ChannelKey> keys;
    std::unordered_map<std::string, std::uint16_t> keyOf;
    std::vector<std::uint16_t> references;
    references.reserve(entries.size());
    for (const auto& e : entries) {
        auto found = keyOf.find(e.channelId);
        if (found == keyOf.end()) {
            if (keys.size() == kMaxTailIndexKeys)
                return std::nullopt;
            found = keyOf.emplace(e.channelId, static_cast<std::uint16_t>(keys.size())).first;
            keys.push_back({e.channelId, e.rate, e.sampleType});
        }
        const ChannelKey& key = keys[found->second];
        if (key.rate.numerator != e.rate.numerator || key.rate.denominator != e.rate.denominator ||
            key.sampleType != e.sampleType)
            return std::nullopt;
        references.push_back(found->second);
    }
    Bytes out;
    putLe(out, keys.size(), 4);
    for (const auto& key : keys) {
        putLe(out, key.id.size(), 2);
        out.insert(out.end(), key.id.begin(), key.id.end());
        putLe(out, key.rate.numerator, 8);
        putLe(out, key.rate.denominator, 8);
        putLe(out, key.sampleType, 1);
    }
    putLe(out, entries.size(), 4);
    out.reserve(out.size() + entries.size() * kTailIndexEntryBytes);
    for (std::size_t i = 0; i < entries.size(); ++i)
        putEntry(out, entries[i], references[i]);
    return out;
}

Bytes encodeFooter(const Footer& footer)
{
    Bytes out;
    putLe(out, footer.blockCount, 8);
    putLe(out, footer.decodedSize, 8);
    putLe(out, footer.tailIndexOffset, 8);
    return out;
}

std::uint64_t decodedBlockSize(const SampleBlock& block)
{
    return block.channelId.size() + block.size() * sampleWidth(block.holdsRaw()) + 65;
}

} // namespace mra
} // namespace mirast
