/*
 * Turns raw TQX500 response frames into TEDS records and maps the codes in them to units and
 * names. A read-out frame passes its shape checks, then fixed-offset header parsing, and its
 * memory bytes then go to the template functions, which recover a missing template id and decode a
 * bridge template. Memory pages take a separate path that checks the answer against the request
 * and returns raw bytes. The lookups keep no state and answer an unknown code with an empty
 * optional or a fallback text.
 */
#include "tqx500/teds_codec.h"

#include "tqx500/teds_force_units.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace mirast::tqx500 {
namespace {

constexpr std::uint8_t kTedsFrameType = 0x84;
constexpr std::uint8_t kTedsPageFrameType = 0x91;
constexpr std::size_t kTedsHeaderSize = 44;
constexpr std::size_t kTedsErrorFrameSize = 4;
constexpr std::size_t kMaxFrameMemory = 64;
constexpr std::size_t kTedsPageFrameSize = 76;
constexpr std::size_t kPageMemoryOffset = 12;
constexpr std::size_t kMaxPageBytes = 64;
constexpr std::size_t kMaxTotalLength = 128;

std::string readText(const Frame& frame, std::size_t offset, std::size_t width)
{
    const auto begin = frame.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(width);
    // The text ends at the first zero byte or at the full width, so an unterminated field is still
    // bounded. The caller must have checked that offset + width lies inside the frame.
    return std::string(begin, std::find(begin, end, std::uint8_t{0}));
}

void readHeaderFields(const Frame& frame, TedsReadout& readout)
{
    // These fixed offsets reach byte 41, so the frame must already be known to hold the 44-byte
    // header.
    readout.status = frame[2];
    readout.templateId = frame[3];
    readout.manufacturerId = readU16(frame, 4);
    readout.model = readU16(frame, 6);
    readout.versionLetter = frame[8] >= 'A' && frame[8] <= 'Z' ? static_cast<char>(frame[8]) : 0;
    readout.versionNumber = frame[9];
    readout.flag = frame[10] != 0;
    // The 32-bit read starts on the flag byte at offset 10; the shift drops 8 bits and leaves a
    // 24-bit serial, the width the image encoder also uses.
    readout.serial = readU32(frame, 10) >> 8;
    readout.text = readText(frame, 14, 20);
    readout.romId = readU64(frame, 34);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The four-iterator form also compares lengths, so "N" does not match "kN". The casts matter
    // because std::tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

TedsReadout decodeTeds(const Frame& frame)
{
    if (frame.size() < kTedsErrorFrameSize || frame[0] != kTedsFrameType)
        throw std::invalid_argument("Unexpected TEDS response shape");
    TedsReadout readout;
    readout.present = true;
    readout.error = frame[1];
    // A device error comes as a bare 4-byte frame. It is returned rather than thrown, with the
    // fields after the error code left at their defaults.
    if (readout.error != 0) {
        if (frame.size() != kTedsErrorFrameSize)
            throw std::invalid_argument("Unexpected short TEDS error frame");
        return readout;
    }
    // This check must come before the length is read from bytes 42 and 43.
    if (frame.size() < kTedsHeaderSize)
        throw std::invalid_argument("Truncated TEDS frame");
    const auto memoryLength = static_cast<std::size_t>(readU16(frame, 42));
    // The declared length must account for the whole frame: 64 memory bytes need exactly 44 + 64 =
    // 108 bytes.
    if (memoryLength > kMaxFrameMemory || frame.size() != kTedsHeaderSize + memoryLength)
        throw std::invalid_argument("TEDS payload length mismatch");

    readHeaderFields(frame, readout);
    readout.memory.assign(frame.begin() + kTedsHeaderSize, frame.end());
    // When the header names no template, the id is searched for in the memory, and the header text
    // gives way to the name of the template found.
    if (readout.templateId == 0 && readout.memory.size() >= 10) {
        if (const std::uint8_t found = extractTedsTemplateId(readout.memory); found != 0) {
            readout.templateId = found;
            readout.text = std::string(tedsTemplateName(found));
        }
    }
    // Runs after the search above, so a recovered id 33 is decoded as well.
    if (readout.templateId == kTedsBridgeTemplateId)
        readout.bridge = decodeTedsBridgeTemplate(readout.memory);
    return readout;
}

TedsPage decodeTedsPage(const Frame& frame, std::uint16_t seq, std::uint8_t page)
{
    // The frame has a fixed size, 12 + 64 = 76 bytes, even when the page carries fewer valid
    // bytes.
    if (frame.size() != kTedsPageFrameSize || frame[0] != kTedsPageFrameType)
        throw std::invalid_argument("Unexpected response shape");
    TedsPage result;
    result.status = frame[1];
    result.page = frame[4];
    result.byteCount = frame[5];
    result.totalLength = readU16(frame, 6);
    // The answer must echo the sequence and page of the request. The byteCount limit also keeps
    // the copy below inside the 64-byte memory area. The status is handed on without being judged
    // here.
    const bool valid = readU16(frame, 2) == seq && page <= 1 && result.page == page &&
                       result.totalLength <= kMaxTotalLength && result.byteCount <= kMaxPageBytes &&
                       readU32(frame, 8) == 0;
    if (!valid)
        throw std::invalid_argument("Invalid TQX500 TEDS page response");
    const auto first = frame.begin() + kPageMemoryOffset;
    result.bytes.assign(first, first + result.byteCount);
    return result;
}

std::optional<ExtendedForceUnit> findExtendedForceUnitByTag(std::string_view tag)
{
    for (const ExtendedForceUnit& unit : kExtendedForceUnits) {
        if (equalsIgnoringCase(unit.tag, tag))
            return unit;
    }
    return std::nullopt;
}

std::optional<ExtendedForceUnit> findExtendedForceUnitByCode(std::uint8_t code)
{
    for (const ExtendedForceUnit& unit : kExtendedForceUnits) {
        if (unit.code == code)
            return unit;
    }
    return std::nullopt;
}

std::string_view tedsBridgeTypeName(std::uint8_t type)
{
    switch (type) {
    case 0:
        return "1/4 桥";
    case 1:
        return "半桥";
    case 2:
        return "全桥";
    default:
        return "未知";
    }
}

std::string_view tedsManufacturerName(std::uint16_t id)
{
    switch (id) {
    case 17:
        return "Vishay";
    case 18:
        return "Bruel & Kjaer";
    case 22:
        return "Honeywell";
    case 25:
        return "Endevco";
    case 28:
        return "Measurement Spec";
    case 29:
        return "Transducer Tech";
    case 30:
        return "PCB Piezotronics";
    case 31:
        return "Kistler";
    case 33:
        return "Futek";
    case 35:
        return "HBM";
    case 102:
        return "Interface";
    case 14000:
        return "MIRAST";
    default:
        return "Unknown";
    }
}

std::string_view tedsTemplateName(std::uint8_t id)
{
    static constexpr std::string_view kStandardTemplates[] = {
        "IEPE accel/force",   "charge amp",   "mic preamp",    "mic + preamp",        "condenser mic",
        "high-level voltage", "current loop", "resistive",     "bridge (load/press)", "LVDT/RVDT",
        "strain gauge",       "thermocouple", "RTD",           "thermistor",          "potentiometer",
        "cal table",          "cal curve",    "freq response", "charge amp 2",
    };
    constexpr std::uint8_t kFirst = 25;
    if (id == 0)
        return "none";
    // The table covers ids 25 to 43 without gaps; id 33 gives index 8, "bridge (load/press)". A
    // new entry must keep that order.
    if (id < kFirst || id >= kFirst + std::size(kStandardTemplates))
        return "unknown";
    return kStandardTemplates[id - kFirst];
}

std::string_view tedsFamilyName(std::uint8_t family)
{
    switch (family) {
    case 0x14:
        return "DS2430A";
    case 0x23:
        return "DS2433";
    case 0x2D:
        return "DS2431/DS28E07";
    default:
        return "Unknown";
    }
}

} // namespace mirast::tqx500
