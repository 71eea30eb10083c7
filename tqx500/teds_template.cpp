// Finding and decoding the template stream inside a raw TEDS memory image.

#include "core/sensor_units.h"
#include "tqx500/teds_bit_stream.h"
#include "tqx500/teds_codec.h"
#include "tqx500/teds_force_units.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

namespace mirast::tqx500 {
namespace {

constexpr std::size_t kPageSize = 32;
constexpr std::uint8_t kFirstStandardTemplate = 25;
constexpr std::uint8_t kLastStandardTemplate = 43;

// A page cut short by the end of the memory never counts as checksummed. A page of zeros does,
// since its sum is 0.
bool pageSumsToZero(std::span<const std::uint8_t> memory, std::size_t offset)
{
    if (offset + kPageSize > memory.size())
        return false;
    const auto page = memory.subspan(offset, kPageSize);
    return std::accumulate(page.begin(), page.end(), 0U) % 256 == 0;
}

// Selector 0 (bits 0-1) followed by the 8-bit template id; 0 when the bits
// at `offset` do not announce a standard template.
std::uint8_t standardTemplateAt(std::span<const std::uint8_t> memory, std::size_t offset)
{
    if (offset + 2 > memory.size() || (memory[offset] & 0x03U) != 0)
        return 0;
    // The id takes six bits from the first byte and two from the second. The cast drops the rest
    // of the second byte, where the unit code begins: bytes 0x84 and 0x10 give 33 + 1024, which is
    // cut to 33.
    const auto id = static_cast<std::uint8_t>((memory[offset + 1] << 6) | (memory[offset] >> 2));
    return id >= kFirstStandardTemplate && id <= kLastStandardTemplate ? id : 0;
}

// A page-0 checksum (at byte 8 after the Basic TEDS, or at byte 0 before it)
// puts the stream at byte 9. Only an image without one may hold the stream
// right after the Basic TEDS, at byte 8; testing byte 8 first would read a
// checksum that happens to look like a template id.
bool hasPageChecksum(std::span<const std::uint8_t> memory) { return pageSumsToZero(memory, 0); }

// The pages after page 0 keep their checksum in their first byte; a page
// that does not sum to zero carries no checksum and is taken whole.
std::vector<std::uint8_t> pagedStream(std::span<const std::uint8_t> memory)
{
    // Needs a full page 0, which the checksum test in bridgeStream has already established.
    std::vector<std::uint8_t> stream(memory.begin() + 9, memory.begin() + kPageSize);
    for (std::size_t offset = kPageSize; offset < memory.size(); offset += kPageSize) {
        // Decided page by page, so memory with checksums on some pages still joins into one
        // stream. A 64-byte memory with both pages checksummed gives 23 + 31 = 54 bytes.
        const std::size_t skip = pageSumsToZero(memory, offset) ? 1 : 0;
        const std::size_t end = std::min(offset + kPageSize, memory.size());
        stream.insert(stream.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset + skip),
                      memory.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return stream;
}

// Returns the bytes from the template selector onwards, or an empty vector, which decodeRanges
// then rejects for being too short.
std::vector<std::uint8_t> bridgeStream(std::span<const std::uint8_t> memory)
{
    if (hasPageChecksum(memory)) {
        if (standardTemplateAt(memory, 9) == kTedsBridgeTemplateId)
            return pagedStream(memory);
        return {};
    }
    // Without a page-0 checksum the rest of the memory is taken as it is, with no bytes skipped at
    // page starts.
    for (const std::size_t offset : {std::size_t{8}, std::size_t{9}}) {
        if (standardTemplateAt(memory, offset) == kTedsBridgeTemplateId)
            return {memory.begin() + static_cast<std::ptrdiff_t>(offset), memory.end()};
    }
    return {};
}

// Converts the stored V/V ratio to mV/V, so 0.002 becomes 2.0. The electrical limits and the
// sensitivity in the result are therefore in mV/V.
double electricalVolts(float value) { return static_cast<double>(value) * 1000.0; }

// The fixed part up to the electrical range; false when the template is
// unusable.
bool decodeRanges(const TedsBitStream& stream, TedsBridgeTemplate& result)
{
    // The fields read here end at bit 146; 152 is that length rounded up to 19 whole bytes.
    constexpr std::size_t kCoreBits = 152;
    if (!stream.holds(0, kCoreBits) || stream.read(0, 2) != 0 || stream.read(2, 8) != kTedsBridgeTemplateId)
        return false;
    // Set before the later checks, so after a false return the result is partly filled and must be
    // discarded.
    result.unitCode = static_cast<std::uint8_t>(stream.read(10, 6));
    if (sensorUnit(result.unitCode) == nullptr)
        return false;
    const double minPhysical = stream.readFloat(16);
    const double maxPhysical = stream.readFloat(48);
    // Equal ends are refused as well, since the sensitivity divides by their difference.
    if (!std::isfinite(minPhysical) || !std::isfinite(maxPhysical) || !(minPhysical < maxPhysical) ||
        stream.read(80, 2) != 2)
        return false;
    const double minElectrical = electricalVolts(stream.readFloat(82));
    const double maxElectrical = electricalVolts(stream.readFloat(114));
    if (!std::isfinite(minElectrical) || !std::isfinite(maxElectrical))
        return false;
    const double fullScale = std::max(std::abs(minPhysical), std::abs(maxPhysical));
    if (!(fullScale > 0.0))
        return false;
    // Slope times full scale, which also works for ranges that do not start at 0. The limits below
    // match those the encoder enforces through storedSensitivity.
    const double sensitivity = (maxElectrical - minElectrical) / (maxPhysical - minPhysical) * fullScale;
    if (!std::isfinite(sensitivity) || std::abs(sensitivity) < 0.000001 || std::abs(sensitivity) > 1000.0)
        return false;
    result.minPhysical = minPhysical;
    result.maxPhysical = maxPhysical;
    result.minElectrical = minElectrical;
    result.maxElectrical = maxElectrical;
    result.fullScale = fullScale;
    result.sensitivity = sensitivity;
    return true;
}

// Code 0 means 0.1, not an absent value; code 3499 gives 350.0.
double stepCoded(std::uint64_t code) { return 0.1 + 0.1 * static_cast<double>(code); }

// Returns the bit position where the calibration fields start. These fields are optional: a stream
// too short for them keeps the defaults and still yields a template.
std::size_t decodeBridgeFields(const TedsBitStream& stream, TedsBridgeTemplate& result)
{
    constexpr std::size_t kBridgeFieldsEnd = 199;
    // The fields end at bit 199, which takes 25 whole bytes or 200 bits. On a shorter stream the
    // returned 146 makes the calibration step, which needs 54 more bits, skip itself too.
    if (!stream.holds(0, kBridgeFieldsEnd + 1))
        return 146;
    result.bridgeType = static_cast<std::uint8_t>(stream.read(146, 2));
    result.impedance = stepCoded(stream.read(148, 18));
    // Inverse of the encoder's base-1.3 logarithm; each code step lengthens the time by 30
    // percent.
    result.responseTime = 0.000001 * std::pow(1.3, static_cast<double>(stream.read(166, 6)));
    result.excitationNominal = stepCoded(stream.read(172, 9));
    result.excitationMin = stepCoded(stream.read(181, 9));
    result.excitationMax = stepCoded(stream.read(190, 9));
    return kBridgeFieldsEnd;
}

std::string civilDate(std::uint16_t daysAfterEpoch)
{
    using namespace std::chrono;
    // Day 0 is 1998-01-01, so 31 gives 1998-02-01. The largest count, 65535, falls in 2177, so the
    // year keeps four digits and the text fits the buffer.
    const year_month_day date{sys_days{year{1998} / January / 1} + days{daysAfterEpoch}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// For an empty or blank text the search returns npos, and npos + 1 wraps to 0, so the whole text
// is erased.
void trimTrailingSpaces(std::string& text) { text.erase(text.find_last_not_of(' ') + 1); }

// Reads 16 + 15 + 12 + 11 = 54 bits and returns the position after them, or the unchanged position
// when they do not fit. From bit 199 the text selector is thus expected at bit 253.
std::size_t decodeCalibrationFields(const TedsBitStream& stream, std::size_t position, TedsBridgeTemplate& result)
{
    constexpr std::size_t kCalibrationBits = 54;
    if (!stream.holds(position, kCalibrationBits))
        return position;
    result.calibrationDays = static_cast<std::uint16_t>(stream.read(position, 16));
    // A day count of 0 stands for no calibration date and leaves the text unset.
    if (result.calibrationDays != 0)
        result.calibrationDate = civilDate(result.calibrationDays);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto code = stream.read(position + 16 + 5 * i, 5);
        // A zero code becomes a space so that later initials keep their place: codes 1, 0, 3 read
        // as "A C". Codes 27 to 31 add nothing.
        if (code == 0)
            result.calibrationInitials += ' ';
        else if (code <= 26)
            result.calibrationInitials += static_cast<char>('A' + code - 1);
    }
    trimTrailingSpaces(result.calibrationInitials);
    result.calibrationPeriod = static_cast<std::uint16_t>(stream.read(position + 31, 12));
    result.measurementId = static_cast<std::uint16_t>(stream.read(position + 43, 11));
    return position + kCalibrationBits;
}

std::string decodeUserText(const TedsBitStream& stream, std::size_t position)
{
    constexpr std::size_t kCharBits = 7;
    // Any selector other than 3 means there is no 7-bit text here, and the result is empty.
    if (!stream.holds(position, 2) || stream.read(position, 2) != 3)
        return {};
    std::string text;
    // Stops at a zero or 127 character, or when fewer than 7 bits remain, so text that fills the
    // memory needs no terminator.
    for (std::size_t at = position + 2; stream.holds(at, kCharBits); at += kCharBits) {
        const auto c = stream.read(at, kCharBits);
        if (c == 0 || c == 127)
            break;
        // Control characters are skipped without ending the text.
        if (c >= 32)
            text += static_cast<char>(c);
    }
    trimTrailingSpaces(text);
    return text;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// Applied to keys, so "unit=kN" is recognised too; values keep their case.
std::string upperAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Returns the value of the "UNIT" pair; the other known pairs go into the
// template.
std::string applyUserPairs(TedsBridgeTemplate& result)
{
    std::string unitTag;
    // The view points into result.userText, which must stay unchanged during the loop. Values are
    // copied out before they are stored.
    std::string_view rest = result.userText;
    while (true) {
        const auto end = rest.find(';');
        const std::string_view part = rest.substr(0, end);
        const auto equals = part.find('=');
        // A part needs at least one character on each side of its first "="; other parts, such as
        // free text, are ignored. If a key repeats, the last non-blank value wins.
        if (equals != std::string_view::npos && equals > 0 && equals + 1 < part.size()) {
            const std::string key = upperAscii(trimmed(part.substr(0, equals)));
            std::string value = trimmed(part.substr(equals + 1));
            if (!value.empty()) {
                if (key == "MFR")
                    result.manufacturer = std::move(value);
                else if (key == "MODEL")
                    result.modelText = std::move(value);
                else if (key == "TYPE")
                    result.typeText = std::move(value);
                else if (key == "UNIT")
                    unitTag = std::move(value);
            }
        }
        // The last part has no ";" after it, so the return comes after that part has been handled.
        if (end == std::string_view::npos)
            return unitTag;
        rest.remove_prefix(end + 1);
    }
}

void applyExtendedForceUnit(const std::string& unitTag, TedsBridgeTemplate& result)
{
    // The tag counts only when the template says N, because the range is then in newtons and can
    // be converted.
    if (unitTag.empty() || result.unitCode != kNewtonUnitCode)
        return;
    const auto unit = findExtendedForceUnitByTag(unitTag);
    if (!unit)
        return;
    result.unitCode = unit->code;
    // A range up to 10000 N tagged "kN" becomes 10 with unit code 47. The sensitivity stays, since
    // mV/V at full scale does not depend on the physical unit.
    result.minPhysical /= unit->newtonsPerUnit;
    result.maxPhysical /= unit->newtonsPerUnit;
    result.fullScale /= unit->newtonsPerUnit;
}

} // namespace

std::uint8_t extractTedsTemplateId(std::span<const std::uint8_t> memory)
{
    if (memory.size() < 10)
        return 0;
    // With a valid page checksum byte 8 is never tried, even if byte 9 holds no template.
    if (hasPageChecksum(memory))
        return standardTemplateAt(memory, 9);
    if (const std::uint8_t id = standardTemplateAt(memory, 8); id != 0)
        return id;
    // With exactly 10 bytes this finds nothing, because an id at byte 9 needs byte 10 as well.
    return standardTemplateAt(memory, 9);
}

std::optional<TedsBridgeTemplate> decodeTedsBridgeTemplate(std::span<const std::uint8_t> memory)
{
    if (memory.size() <= 25)
        return std::nullopt;
    const TedsBitStream stream(bridgeStream(memory));
    TedsBridgeTemplate result;
    // The range section is the one mandatory part; the later sections may be missing without
    // losing the template.
    if (!decodeRanges(stream, result))
        return std::nullopt;
    // The order matters: each step returns the bit position at which the next one starts.
    std::size_t position = decodeBridgeFields(stream, result);
    position = decodeCalibrationFields(stream, position, result);
    result.userText = decodeUserText(stream, position);
    // The pairs are parsed from the userText set just above, and the unit found there then
    // rescales the range decoded earlier.
    applyExtendedForceUnit(applyUserPairs(result), result);
    result.decoded = true;
    return result;
}

} // namespace mirast::tqx500
