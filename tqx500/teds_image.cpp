// Encoding a complete four-page bridge-sensor TEDS image.

#include "core/sensor_units.h"
#include "tqx500/teds_bit_stream.h"
#include "tqx500/teds_codec.h"
#include "tqx500/teds_force_units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirast::tqx500 {
namespace {

constexpr std::size_t kPageSize = 32;
// Page 0 gives 32 - 9 = 23 stream bytes and the other three pages 31 each, 116 bytes or 928 bits
// in total.
constexpr std::size_t kStreamBytes = (kPageSize - 9) + 3 * (kPageSize - 1);
constexpr std::size_t kUserTextStart = 255;
// 95 characters of 7 bits end at bit 255 + 665 = 920. The 8 zero bits left over hold the zero
// character that stops the reader.
constexpr std::size_t kMaxUserTextChars = 95;

void require(bool condition, const char* message)
{
    if (!condition)
        throw std::invalid_argument(message);
}

// A double the 32-bit field cannot hold becomes an infinity instead of an
// undefined conversion.
float toFloat(double value)
{
    // NaN fails this comparison and passes through the cast as NaN; the finiteness checks in
    // checkSpec reject both it and the infinities.
    if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max()))
        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The physical range in its stored unit and the electrical range in V/V, as
// the sensor's 32-bit fields hold them.
struct RangeFields {
    float minPhysical = 0.0F;
    float maxPhysical = 0.0F;
    float minElectrical = 0.0F;
    float maxElectrical = 0.0F;
};

// Converts an extended unit to newtons and scales the electrical range by the larger end of the
// physical one. For -5 to 10 kN at 2 mV/V this gives -5000 to 10000 N and -0.001 to 0.002 V/V. The
// range must not be 0 to 0, since the bound is a divisor.
RangeFields rangeFields(const TedsBridgeWriteSpec& spec)
{
    const auto extended = findExtendedForceUnitByCode(spec.unitCode);
    const double toNewtons = extended ? extended->newtonsPerUnit : 1.0;
    const double minimum = spec.minPhysical * toNewtons;
    const double maximum = spec.maxPhysical * toNewtons;
    const double bound = std::max(std::abs(minimum), std::abs(maximum));
    return {toFloat(minimum), toFloat(maximum), toFloat(minimum / bound * spec.sensitivity / 1000.0),
            toFloat(maximum / bound * spec.sensitivity / 1000.0)};
}

// The sensitivity in mV/V that a reader derives from the stored fields, in
// the reader's own order of operations, so that both agree on its bounds.
double storedSensitivity(const RangeFields& f)
{
    const double minPhysical = f.minPhysical;
    const double maxPhysical = f.maxPhysical;
    const double minElectrical = static_cast<double>(f.minElectrical) * 1000.0;
    const double maxElectrical = static_cast<double>(f.maxElectrical) * 1000.0;
    const double fullScale = std::max(std::abs(minPhysical), std::abs(maxPhysical));
    // Slope times full scale: -5000 to 10000 N with -1 to 2 mV/V gives 3 / 15000 * 10000 = 2 mV/V.
    // Keep this in step with decodeRanges.
    return (maxElectrical - minElectrical) / (maxPhysical - minPhysical) * fullScale;
}

// Throws on the first broken rule. The integer limits keep each value within its bit field,
// because a write would silently drop the higher bits. Impedance, excitation, response time and
// calibration values are not checked here; their writers clamp them instead.
void checkSpec(const TedsBridgeWriteSpec& spec)
{
    require(spec.manufacturerId >= 17 && spec.manufacturerId <= 16381, "TEDS 厂商 ID 须在 17 至 16381 之间");
    require(spec.model <= 32767, "TEDS 型号数字码须在 0 至 32767 之间");
    const char letter = spec.versionLetter;
    require(letter == 0 || letter == ' ' || (letter >= 'A' && letter <= 'Z'), "TEDS 版本字母须为空或 A–Z");
    require(spec.versionNumber <= 63, "TEDS 版本号须在 0 至 63 之间");
    require(spec.serial <= 16777215, "TEDS 序列号须在 0 至 16777215 之间");
    require(sensorUnit(spec.unitCode) != nullptr,
            "TEDS 物理单位码无效（须为 IEEE 1451.4 0..45 或设备扩展力单位 46..50）");
    constexpr const char* kRangeInvalid = "TEDS 量程上限必须大于下限";
    constexpr const char* kSensitivityInvalid = "TEDS 灵敏度须在 ±0.000001 至 ±1000 mV/V 之间";
    // Must pass before rangeFields runs: minimum below maximum means that at least one end is
    // nonzero.
    require(std::isfinite(spec.minPhysical) && std::isfinite(spec.maxPhysical) && spec.minPhysical < spec.maxPhysical,
            kRangeInvalid);
    // The sensor keeps the range in 32-bit floats: a range they cannot hold
    // would leave a memory that no reader accepts.
    const RangeFields fields = rangeFields(spec);
    // Two doubles that differ may round to the same float, so the order is tested again on the
    // stored values.
    require(std::isfinite(fields.minPhysical) && std::isfinite(fields.maxPhysical) &&
                fields.minPhysical < fields.maxPhysical,
            kRangeInvalid);
    // A negative sensitivity is allowed; the limits apply to its magnitude.
    const double sensitivity = std::abs(spec.sensitivity);
    require(std::isfinite(spec.sensitivity) && sensitivity >= 0.000001 && sensitivity <= 1000.0, kSensitivityInvalid);
    // Rounding to floats can push a sensitivity at the edge of the limits outside them, so the
    // value a reader will compute is tested too.
    const double stored = std::abs(storedSensitivity(fields));
    require(std::isfinite(stored) && stored >= 0.000001 && stored <= 1000.0, kSensitivityInvalid);
    require(spec.bridgeType <= 2, "TEDS 桥型无效");
}

// Fills 14 + 15 + 5 + 6 + 24 = 64 bits, exactly the 8 bytes of Basic TEDS. The version letter is
// stored as 1 to 26, with 0 for a space or no letter.
void writeBasicTeds(const TedsBridgeWriteSpec& spec, TedsBitStream& basic)
{
    const char letter = spec.versionLetter;
    basic.write(0, 14, spec.manufacturerId);
    basic.write(14, 15, spec.model);
    basic.write(29, 5, letter >= 'A' && letter <= 'Z' ? static_cast<unsigned>(letter - 'A' + 1) : 0U);
    basic.write(34, 6, spec.versionNumber);
    basic.write(40, 24, spec.serial);
}

// A code is written only for a positive finite quotient; anything else
// leaves the field at 0.
std::uint64_t code(double quotient, std::uint64_t maximum)
{
    if (!std::isfinite(quotient) || !(quotient > 0.0))
        return 0;
    // The inner limit keeps std::llround within its range for huge quotients; the outer one fits
    // the result to the field.
    return std::min(static_cast<std::uint64_t>(std::llround(std::min(quotient, 1e12))), maximum);
}

// Inverse of the reader's 0.1 + 0.1 * code: 350 ohms gives 3499. A value of 0.1 or less gives code
// 0, which reads back as 0.1.
std::uint64_t stepCode(double value, std::uint64_t maximum) { return code((value - 0.1) / 0.1, maximum); }

void writeRanges(const TedsBridgeWriteSpec& spec, TedsBitStream& stream)
{
    const RangeFields fields = rangeFields(spec);
    stream.write(0, 2, 0);
    stream.write(2, 8, kTedsBridgeTemplateId);
    // An extended unit is stored as N, matching the newton range from rangeFields; the "UNIT" text
    // pair carries the real unit.
    stream.write(10, 6, findExtendedForceUnitByCode(spec.unitCode) ? kNewtonUnitCode : spec.unitCode);
    stream.writeFloat(16, fields.minPhysical);
    stream.writeFloat(48, fields.maxPhysical);
    // The decoder rejects a template whose bits 80 and 81 hold anything but 2.
    stream.write(80, 2, 2);
    stream.writeFloat(82, fields.minElectrical);
    stream.writeFloat(114, fields.maxElectrical);
}

void writeBridgeFields(const TedsBridgeWriteSpec& spec, TedsBitStream& stream)
{
    stream.write(146, 2, spec.bridgeType);
    stream.write(148, 18, stepCode(spec.impedance, 262143));
    // The code is a logarithm to base 1.3 of the time in microseconds: 0.001 s gives 26.3, stored
    // as 26 and read back as about 0.000917 s. The lower limit keeps zero and negative times out
    // of the logarithm.
    const double responseSteps = std::log(std::max(spec.responseTime, 0.000001) / 0.000001) / std::log(1.3);
    stream.write(166, 6, code(responseSteps, 63));
    stream.write(172, 9, stepCode(spec.excitationNominal, 511));
    stream.write(181, 9, stepCode(spec.excitationMin, 511));
    stream.write(190, 9, stepCode(spec.excitationMax, 511));
}

unsigned initialCode(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 1);
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A' + 1);
    return 0;
}

void writeCalibrationFields(const TedsBridgeWriteSpec& spec, TedsBitStream& stream)
{
    stream.write(199, 16, spec.calibrationDays);
    // Missing initials keep the zero bits of the fresh stream, and those past the third are
    // ignored.
    for (std::size_t i = 0; i < 3 && i < spec.calibrationInitials.size(); ++i)
        stream.write(215 + 5 * i, 5, initialCode(spec.calibrationInitials[i]));
    // Without the clamp a period of 4096 would lose its top bit and be stored as 0.
    stream.write(230, 12, std::min<unsigned>(spec.calibrationPeriod, 4095));
    stream.write(242, 11, std::min<unsigned>(spec.measurementId, 2047));
    // The value 3 tells the reader that 7-bit text follows, starting at bit 255.
    stream.write(253, 2, 3);
}

// The separators ";" and "=" and anything outside printable ASCII would
// break the pairs apart when read back.
std::string cleanedValue(std::string_view value)
{
    std::string kept;
    for (const char c : value) {
        if (c >= ' ' && c <= '~' && c != ';' && c != '=')
            kept += c;
    }
    // Outer spaces go because the reader trims them too; a value with nothing left becomes empty
    // and its pair is omitted.
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

std::string userText(const TedsBridgeWriteSpec& spec)
{
    // Joins the non-empty pairs with ";". Manufacturer "MIRAST" with unit code 47 and no other
    // texts gives "MFR=MIRAST;UNIT=kN". The keys must match those in applyUserPairs.
    const auto extended = findExtendedForceUnitByCode(spec.unitCode);
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"MFR", spec.manufacturer},
        {"MODEL", spec.modelText},
        {"TYPE", spec.typeText},
        {"UNIT", extended ? extended->tag : std::string_view{}},
    };
    std::string text;
    for (const auto& [key, value] : pairs) {
        const std::string kept = cleanedValue(value);
        if (kept.empty())
            continue;
        if (!text.empty())
            text += ';';
        text.append(key).append("=").append(kept);
    }
    return text;
}

void writeUserText(const std::string& text, TedsBitStream& stream)
{
    // Seven bits suffice because the text holds printable ASCII. Characters past the 95th are
    // dropped without an error.
    for (std::size_t i = 0; i < text.size() && i < kMaxUserTextChars; ++i)
        stream.write(kUserTextStart + 7 * i, 7, static_cast<unsigned char>(text[i]));
}

// Picks the byte that makes the page sum a multiple of 256: a sum of 300 needs 212, giving 512.
// checksumAt is an index into the whole image and must lie inside the given page.
void sealPage(std::array<std::uint8_t, kTedsImageSize>& image, std::size_t page, std::size_t checksumAt)
{
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(page * kPageSize);
    // Cleared first so that an old checksum does not count towards the new sum.
    image[checksumAt] = 0;
    const unsigned sum = std::accumulate(first, first + kPageSize, 0U);
    image[checksumAt] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
}

} // namespace

std::array<std::uint8_t, kTedsImageSize> encodeTedsBridgeImage(const TedsBridgeWriteSpec& spec)
{
    // Validation comes first because the writers rely on the checked ranges.
    checkSpec(spec);

    TedsBitStream basic(8);
    writeBasicTeds(spec, basic);
    TedsBitStream stream(kStreamBytes);
    writeRanges(spec, stream);
    writeBridgeFields(spec, stream);
    writeCalibrationFields(spec, stream);
    writeUserText(userText(spec), stream);

    std::array<std::uint8_t, kTedsImageSize> image{};
    std::copy(basic.bytes().begin(), basic.bytes().end(), image.begin());
    const auto& bytes = stream.bytes();
    // Page 0 holds the Basic TEDS in bytes 0 to 7, its checksum in byte 8 and the start of the
    // stream from byte 9.
    std::copy(bytes.begin(), bytes.begin() + 23, image.begin() + 9);
    for (std::size_t page = 1; page < 4; ++page) {
        // Each later page takes the next 31 stream bytes behind its checksum byte; page 2 starts
        // at stream byte 54 and image byte 65.
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(23 + 31 * (page - 1));
        std::copy(from, from + 31, image.begin() + static_cast<std::ptrdiff_t>(page * kPageSize + 1));
    }
    // Sealing comes last, since a later change to a page would invalidate its checksum.
    sealPage(image, 0, 8);
    for (std::size_t page = 1; page < 4; ++page)
        sealPage(image, page, page * kPageSize);
    return image;
}

} // namespace mirast::tqx500
