#pragma once

// Sensor TEDS (IEEE 1451.4) as the TQX500 hands it over: the read-out and
// memory-page frames, the bridge-sensor template in the raw memory, the
// 128-byte bridge image for writing, and the names of the codes a readout
// carries.

#include "core/device_records.h"
#include "tqx500/protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirast::tqx500 {

inline constexpr std::uint8_t kTedsBridgeTemplateId = 33;
inline constexpr std::size_t kTedsImageSize = 128;

// One page of TEDS memory read with op 54.
struct TedsPage {
    std::uint8_t status = 0;
    std::uint8_t page = 0;
    std::uint8_t byteCount = 0;
    std::uint16_t totalLength = 0;
    std::vector<std::uint8_t> bytes;
};

// What the encoder writes into a bridge-sensor image.
struct TedsBridgeWriteSpec {
    std::uint16_t manufacturerId = 0;
    std::uint16_t model = 0;
    char versionLetter = 0; // 0, a space, or 'A' to 'Z'
    std::uint8_t versionNumber = 0;
    std::uint32_t serial = 0;
    std::string manufacturer;
    std::string modelText;
    std::string typeText;
    std::uint8_t unitCode = 0; // 0 to 50
    double minPhysical = 0.0;
    double maxPhysical = 0.0;
    double sensitivity = 0.0;    // mV/V at full scale
    std::uint8_t bridgeType = 0; // 0 quarter, 1 half, 2 full
    double impedance = 0.0;      // ohms
    double responseTime = 0.0;   // seconds
    double excitationNominal = 0.0;
    double excitationMin = 0.0;
    double excitationMax = 0.0;
    std::uint16_t calibrationDays = 0;
    std::string calibrationInitials;
    std::uint16_t calibrationPeriod = 0;
    std::uint16_t measurementId = 0;
};

// A TEDS read-out frame (type 0x84). Malformed frames throw
// std::invalid_argument; a damaged memory only leaves `bridge` empty.
TedsReadout decodeTeds(const Frame& frame);

// A TEDS memory page frame (type 0x91) answering op 54 with sequence `seq`.
TedsPage decodeTedsPage(const Frame& frame, std::uint16_t seq, std::uint8_t page);

// The standard template id (25 to 43) found in a memory image, or 0.
std::uint8_t extractTedsTemplateId(std::span<const std::uint8_t> memory);

// The bridge template held by a memory image; empty for anything unusable.
// Never throws for bad content.
std::optional<TedsBridgeTemplate> decodeTedsBridgeTemplate(std::span<const std::uint8_t> memory);

// A complete four-page bridge image; std::invalid_argument for a bad spec.
std::array<std::uint8_t, kTedsImageSize> encodeTedsBridgeImage(const TedsBridgeWriteSpec& spec);

// Names of the codes of a readout. The bridge type names are catalog source
// texts that the caller translates.
std::string_view tedsBridgeTypeName(std::uint8_t type);
std::string_view tedsManufacturerName(std::uint16_t id);
std::string_view tedsTemplateName(std::uint8_t id);
std::string_view tedsFamilyName(std::uint8_t family);

} // namespace mirast::tqx500
